// Tolva Miner ARM: one window on the one model, one running copy per user.
#include "app/autostart.h"
#include "app/screenshots.h"
#include "app/shell.h"
#include "core/miner.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(TolvaPlugin)

int main(int argc, char *argv[])
{
    shell::chooseRenderer();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tolva Miner ARM"));
    QGuiApplication::setApplicationVersion(appVersion);
    QGuiApplication::setDesktopFileName(bundleId);
    // The menu entry's icon from the installed theme, else the built-in copy.
    QIcon builtinIcon;
    for (int size : {16, 32, 48, 64, 128, 256})
        builtinIcon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(bundleId, builtinIcon));
    QGuiApplication::setQuitOnLastWindowClosed(true);  // closing the window quits

    const QStringList args = QCoreApplication::arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--screenshot")); i >= 0) {
        if (i + 1 >= args.size()) {
            qCritical("usage: tolva-miner-arm --screenshot <folder>");
            return 2;
        }
        shell::prepareQml();
        return renderScreenshots(args.at(i + 1));
    }

    AppDelegate delegate;
    delegate.watchSignals();
    if (!delegate.claimSingleInstance())
        return 0;  // the running copy comes to the front instead

    shell::prepareQml();
    // The model outlives the engine, so no binding ever sees it gone.
    Miner miner(Endpoints::fromEnvironment());
    QQmlApplicationEngine engine;
    QQuickWindow *window = shell::openMainWindow(engine, &miner);
    if (!window)
        return 1;
    delegate.setWindow(window);
    delegate.setMiner(&miner);
    // Launched by the session's autostart entry: press Start as the user would.
    if (args.contains(autostart::startArgument))
        autostart::startMiningOnLaunch(&miner);

    // The delegate's quit rule runs from aboutToQuit, inside exec(), so the
    // miner is stopped and the state saved before exec() returns.
    const int code = QGuiApplication::exec();
    // What is left would only free memory: taking the window, the QML engine
    // and the display connection apart object by object takes a few hundred
    // milliseconds on a busy machine (more with OpenGL), all of it after XMRig
    // has gone. The socket file goes, the output is flushed, the process ends.
    delegate.stopListening();
    std::fflush(nullptr);
    std::_Exit(code);
}
