// Starting with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/app.corvane.arm.desktop) that launches the
// application with --start-mining, and what that argument does at launch.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;

namespace autostart {

// The desktop id shared with the installed menu entry (the bundle identifier).
inline const QString desktopId = QStringLiteral("app.corvane.arm");
// The argument that makes a launch press Start by itself.
inline const QString startArgument = QStringLiteral("--start-mining");
// The argument that starts with no window, only the panel's icon.
inline const QString hiddenArgument = QStringLiteral("--hidden");

// $XDG_CONFIG_HOME/autostart/app.corvane.arm.desktop (~/.config when unset).
QString entryPath();

// The command the entry runs: the bare program name when that is what the
// search path finds, else the absolute path of `program`, quoted as desktop
// entries require.
QString execCommand(const QString &program);

// The whole entry for `program`, starting it without a window when `hidden`.
QByteArray entryText(const QString &program, bool hidden = false);

// True while an entry exists that the desktop will start: a file the desktop
// marks hidden or disabled (as its own autostart settings do) counts as off.
bool isOn();
// The entry starts the application without a window.
bool startsHidden();

// Writes the entry for `program` (starting it without a window when
// `hidden`), or removes it. Returns "" on success, else a one-line text for
// the user.
QString set(bool on, const QString &program, bool hidden = false);

// Presses Start on `m` once the event loop runs, as the user would: the same
// checks and messages. Does nothing when mining is already wanted.
void startMiningOnLaunch(AppModel *m);

} // namespace autostart

// The Settings tab's switch: whether the entry exists, and turning it on or off.
class Autostart : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool on READ on NOTIFY onChanged)
    // The entry starts mining with no window, only the panel's icon.
    Q_PROPERTY(bool hidden READ hidden NOTIFY onChanged)

public:
    explicit Autostart(QObject *parent = nullptr);

    bool on() const { return m_on; }
    bool hidden() const { return m_hidden; }
    // Reads the entry again (it may have been changed outside).
    Q_INVOKABLE void refresh();
    // Writes or removes the entry for this program; "" or the failure text.
    Q_INVOKABLE QString setOn(bool on);
    // Rewrites the entry to start with or without the window; "" or the
    // failure text. Only while the entry is on.
    Q_INVOKABLE QString setHidden(bool hidden);

signals:
    void onChanged();

private:
    bool m_on = false;
    bool m_hidden = false;
};
