#include "app/cli.h"

#include "app/autostart.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace cli {

namespace {

const char programName[] = "tolva-miner-arm";

// The options and their help. One definition serves both readings of the
// command line, so --help always describes what parse() accepts.
struct Grammar {
    QCommandLineParser parser;
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit.")};
    const QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit.")};
    const QCommandLineOption startMining{
        autostart::startArgument.mid(2),
        QStringLiteral("Press Start once the window is up, with the same checks and messages as "
                       "the button. The log-in autostart entry starts the application this way.")};
    const QCommandLineOption hidden{
        autostart::hiddenArgument.mid(2),
        QStringLiteral("Start without a window, with only the icon in the desktop's panel; the window "
                       "shows when no panel shows the icon. The log-in autostart entry can start the "
                       "application this way.")};
    const QCommandLineOption screenshot{
        QStringLiteral("screenshot"),
        QStringLiteral("Render each tab of the window in a few typical states and sizes as PNG "
                       "files into <folder>, then exit."),
        QStringLiteral("folder")};

    Grammar()
    {
        parser.setApplicationDescription(
            QStringLiteral("Mines Monero on the Kryptex pool with XMRig, in one window."));
        // -h, -v and the long names alike; Qt's own options also take one dash.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, version, startMining, hidden, screenshot});
    }
};

// The options a Qt GUI application takes for itself (QGuiApplication and the
// X11 and Wayland platforms), with and without a value.
const QStringList qtValueOptions = {
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qmljsdebugger"), QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowtitle"), QStringLiteral("qwindowicon"), QStringLiteral("geometry"),
    QStringLiteral("title"), QStringLiteral("icon"), QStringLiteral("session"), QStringLiteral("display"),
    QStringLiteral("name"), QStringLiteral("visual"),
};
const QStringList qtFlagOptions = {
    QStringLiteral("reverse"), QStringLiteral("testability"), QStringLiteral("sync"),
    QStringLiteral("nograb"), QStringLiteral("dograb"),
};

QStringList decode(int argc, char *argv[])
{
    QStringList args;
    args.reserve(argc);
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

void refuse(const QString &why)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", programName,
                 qPrintable(why), programName);
}

// What a parsed command line asks for; a mistake is reported and gives nothing.
std::optional<Options> judge(const Grammar &g)
{
    if (const QStringList stray = g.parser.positionalArguments(); !stray.isEmpty()) {
        refuse(QStringLiteral("Unexpected argument '%1'.").arg(stray.constFirst()));
        return std::nullopt;
    }
    Options o;
    o.startMining = g.parser.isSet(g.startMining);
    o.hidden = g.parser.isSet(g.hidden);
    if (g.parser.isSet(g.screenshot)) {
        o.screenshotFolder = g.parser.value(g.screenshot);
        if (o.screenshotFolder.isEmpty()) {
            refuse(QStringLiteral("Missing folder after '--screenshot'."));
            return std::nullopt;
        }
    }
    return o;
}

} // namespace

std::optional<int> readBeforeDisplay(int argc, char *argv[])
{
    Grammar g;
    // Qt has not taken its own options yet: they are known here by name, so
    // that a mistake is answered before any platform plugin is loaded.
    for (const QString &name : qtValueOptions) {
        QCommandLineOption o(name, QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        g.parser.addOption(o);
    }
    for (const QString &name : qtFlagOptions) {
        QCommandLineOption o(name);
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        g.parser.addOption(o);
    }
    const bool understood = g.parser.parse(decode(argc, argv));
    if (g.parser.isSet(g.help)) {
        // The usage line names the program as the user types it, whatever
        // path started it. A core application object needs no display.
        int probeArgc = 1;
        char probeName[sizeof programName];
        std::copy(std::begin(programName), std::end(programName), probeName);
        char *probeArgv[] = {probeName, nullptr};
        QCoreApplication probe(probeArgc, probeArgv);
        std::fputs(qPrintable(g.parser.helpText()), stdout);
        std::fputs("\nQt's own options, such as -platform offscreen, are also accepted.\n", stdout);
        return 0;
    }
    if (g.parser.isSet(g.version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (!understood) {
        refuse(g.parser.errorText());
        return usageError;
    }
    if (!judge(g))
        return usageError;
    return std::nullopt;
}

std::optional<Options> parse(const QStringList &arguments)
{
    Grammar g;
    if (!g.parser.parse(arguments)) {
        refuse(g.parser.errorText());
        return std::nullopt;
    }
    return judge(g);
}

} // namespace cli
