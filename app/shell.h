// The application shell: one running copy per user, the main window on the
// one model, and an orderly quit (window closed, Quit, SIGTERM/SIGINT/SIGHUP)
// that stops the miner and saves before the process ends.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSGRendererInterface>
#include <QString>

#include <functional>

class AppModel;
class QLocalServer;
class QQmlApplicationEngine;
class QQuickWindow;
class QSocketNotifier;
class QWindow;

namespace shell {

// The Quick Controls style and the QML types the window needs. Call once,
// before the first QML engine is made.
void prepareQml();

// The Qt Quick renderer the window uses when the user has not picked one with
// QT_QUICK_BACKEND or QSG_RHI_BACKEND (variables set but empty do not count):
// Software, as the window is a few cards of text and needs no GPU; Unknown
// when the user's choice is to stand.
QSGRendererInterface::GraphicsApi defaultGraphicsApi(const QProcessEnvironment &env);
// Applies defaultGraphicsApi() for this process. Call before the first window.
void chooseRenderer();

// Loads the main window onto `engine`, showing the model `m`, shown or not.
// Returns the window, or nullptr when it could not be built.
QQuickWindow *openMainWindow(QQmlApplicationEngine &engine, AppModel *m, bool shown = true);

// Where copies of the application find each other: a local socket named after
// the bundle identifier and the user id, in the user's private runtime folder.
QString instanceServerName();

} // namespace shell

// Answers the desktop's calls on behalf of the application: launch (one
// running copy), quit (stop mining, save) and the end-of-session signals.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // Single-instance rule. True: this is the only copy, and it now listens
    // for later ones. False: another copy runs; it was asked to come to the
    // front and this one should exit at once.
    bool claimSingleInstance(const QString &serverName = shell::instanceServerName());

    // Stops answering later copies and removes the socket file, so that a copy
    // started from now on runs on its own.
    void stopListening();

    // Set once the window shows the model; the delegate never makes a model.
    void setModel(AppModel *m);
    AppModel *model() const { return m_model; }
    // The window a later copy brings to the front.
    void setWindow(QWindow *w);
    // Shows the window, in front, at `tab` when one is named.
    void showWindow(const QString &tab = QString());

    // Close rule: closing the window keeps the application running while
    // `keepRunning` says so (an icon in the panel brings it back), and quits
    // otherwise.
    void setKeepRunning(std::function<bool()> keepRunning) { m_keepRunning = std::move(keepRunning); }

    // Routes SIGTERM, SIGINT and SIGHUP to QCoreApplication::quit() on the
    // main thread, so that they take the same path as closing the window.
    bool watchSignals();

    // Quit rule: runs on the main thread when the application is about to
    // quit and returns only when the miner is stopped and the state saved.
    void willTerminate();

signals:
    // A later copy asked this one to come to the front.
    void activationRequested();
    // The window was closed and the application goes on in the background.
    void closedToBackground();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onNewConnection();
    void bringToFront();
    void onSignalPipe();

    QLocalServer *m_server = nullptr;
    QPointer<AppModel> m_model;
    QPointer<QWindow> m_window;
    QSocketNotifier *m_signalNotifier = nullptr;
    std::function<bool()> m_keepRunning;
    bool m_watchingSignals = false;
};
