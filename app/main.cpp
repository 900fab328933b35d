// Tolva Miner ARM: one window on the one model, one running copy per user.
#include "app/autostart.h"
#include "app/background.h"
#include "app/cli.h"
#include "app/i18n.h"
#include "app/loopwatch.h"
#include "app/screenshots.h"
#include "app/shell.h"
#include "model/appmodel.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

Q_IMPORT_QML_PLUGIN(TolvaPlugin)

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Tolva Miner ARM"));
    QCoreApplication::setApplicationVersion(appVersion);
    // --help, --version and a mistaken command line answer without touching
    // the window system.
    if (const std::optional<int> code = cli::readBeforeDisplay(argc, argv))
        return *code;

    shell::chooseRenderer();
    Application app(argc, argv);
    QGuiApplication::setDesktopFileName(bundleId);
    // The menu entry's icon from the installed theme, else the built-in copy.
    QIcon builtinIcon;
    for (int size : {16, 32, 48, 64, 128, 256})
        builtinIcon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(bundleId, builtinIcon));
    // Closing the window quits, or leaves mining on while the panel shows
    // the icon: the delegate's close rule decides (app/background.h).
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The window speaks the desktop's language where we ship it (also in the
    // screenshots, so LANGUAGE=de renders the German window).
    i18n::install();

    // Qt has taken its own options by now; anything else not understood ends
    // the program before it claims the single running copy or opens a window.
    const std::optional<cli::Options> options = cli::parse(QCoreApplication::arguments());
    if (!options)
        return cli::usageError;
    if (!options->screenshotFolder.isEmpty()) {
        shell::prepareQml();
        return renderScreenshots(options->screenshotFolder);
    }

    AppDelegate delegate;
    delegate.watchSignals();
    if (!delegate.claimSingleInstance())
        return 0;  // the running copy comes to the front instead

    shell::prepareQml();
    // The model outlives the engine, so no binding ever sees it gone.
    AppModel miner(Endpoints::fromEnvironment());
    QQmlApplicationEngine engine;
    QQuickWindow *window = shell::openMainWindow(engine, &miner, !options->hidden);
    if (!window)
        return 1;
    delegate.setWindow(window);
    delegate.setModel(&miner);
    Background background(&miner, &delegate, window, options->hidden);
    // Launched by the session's autostart entry: press Start as the user would.
    if (options->startMining)
        autostart::startMiningOnLaunch(&miner);

    // The delegate's quit rule runs from aboutToQuit, inside exec(), so the
    // miner is stopped and the state saved before exec() returns.
    const int code = QGuiApplication::exec();
    app.reportLoop();
    // What is left would only free memory: taking the window, the QML engine
    // and the display connection apart object by object takes a few hundred
    // milliseconds on a busy machine (more with OpenGL), all of it after XMRig
    // has gone. The socket file goes, the output is flushed, the process ends.
    delegate.stopListening();
    std::fflush(nullptr);
    std::_Exit(code);
}
