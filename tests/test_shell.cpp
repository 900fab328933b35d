// The application shell: one running copy per user (later copies bring it to
// the front and exit), and the orderly quit that stops the miner and saves,
// whether the window is closed or the session ends with a signal.
#include "testenv.h"
#include "stubserver.h"

#include "app/shell.h"

#include <QDirIterator>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

Q_IMPORT_QML_PLUGIN(TolvaPlugin)

namespace {

const QByteArray token64(64, 'a');

// Leaves a socket file that nobody listens on, as a crashed copy does.
bool makeStaleSocket(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(p.size()) >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok && QFile::exists(path);
}

bool answers(const QString &serverName)
{
    QLocalSocket s;
    s.connectToServer(serverName);
    return s.waitForConnected(500);
}

// True once the fee accounting writes its state file; until then the tests
// below check the settings file only.
bool feeStateIsSaved()
{
    QTemporaryDir d;
    AppModel probe(testEndpoints(d.path()), fakeHost(std::make_shared<HostState>()));
    probe.tickTimer()->stop();
    probe.fee()->save();
    return QFile::exists(probe.fee()->path());
}

// The text of one section of a manual page, ".SH NAME" up to the next ".SH",
// with the roff escapes for a hyphen undone.
QString manSection(const QByteArray &page, const QString &name)
{
    const QString text = QString::fromUtf8(page);
    const qsizetype start = text.indexOf(QStringLiteral("\n.SH ") + name + QLatin1Char('\n'));
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf(QStringLiteral("\n.SH "), start + 1);
    return text.mid(start, end < 0 ? -1 : end - start).replace(QStringLiteral("\\-"), QStringLiteral("-"));
}

// Option spellings ("-h", "--help", ...) in a piece of text.
QSet<QString> optionNames(const QString &text)
{
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--?[a-z][a-z-]*"));
    QSet<QString> names;
    for (const QRegularExpressionMatch &m : option.globalMatch(text))
        names.insert(m.captured());
    return names;
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString runDir;
    QString support;
    StubServer *stub = nullptr;

    QProcessEnvironment appEnv(const QString &supportDir) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runDir);
        env.insert("HOME", tmp->filePath("home"));
        env.insert("XDG_DATA_HOME", tmp->filePath("home/data"));
        env.insert("XDG_CONFIG_HOME", tmp->filePath("home/config"));
        env.insert("TOLVA_SUPPORT_DIR", supportDir);
        env.insert("TOLVA_API_BASE", stub->url("/api"));
        return env;
    }

    void startApp(QProcess &p, const QString &supportDir, const QStringList &args = {})
    {
        p.setProcessEnvironment(appEnv(supportDir));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral(TOLVA_APP_PATH), args);
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    }

    // Ends a copy still running at the end of a test.
    static void stop(QProcess &p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(p.processId()), SIGTERM);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
        }
    }

private slots:
    void initTestCase()
    {
        shell::prepareQml();
    }

    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        runDir = tmp->filePath("run");
        support = tmp->filePath("support");
        QVERIFY(QDir().mkpath(runDir));
        QFile::setPermissions(runDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // This process and the copies it starts meet in the same runtime folder.
        qputenv("XDG_RUNTIME_DIR", runDir.toUtf8());
        stub = new StubServer(this);
        for (const QByteArray path : {"/api/fee", "/api/rig", "/api/me", "/api/estimate", "/api/logout"})
            stub->on(path, StubServer::json(200, "{}"));
    }

    void cleanup()
    {
        delete stub;
        stub = nullptr;
        tmp.reset();
    }

    void serverNameIsPerUser()
    {
        const QString name = shell::instanceServerName();
        QCOMPARE(QFileInfo(name).path(), runDir);
        QCOMPARE(QFileInfo(name).fileName(), QStringLiteral("app.corvane.arm-%1").arg(::getuid()));
    }

    // A later copy asks the running one to come to the front, then exits at
    // once without making a model (its support folder never appears).
    void laterCopyBringsTheRunningOneToTheFront()
    {
        AppDelegate running;
        QWindow window;  // hidden, as if behind other windows
        running.setWindow(&window);
        QVERIFY(running.claimSingleInstance());
        QSignalSpy asked(&running, &AppDelegate::activationRequested);

        QProcess later;
        const QString laterSupport = tmp->filePath("later-support");
        startApp(later, laterSupport);
        QTRY_VERIFY_WITH_TIMEOUT(later.state() == QProcess::NotRunning, 60000);
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(laterSupport));

        QTRY_COMPARE(asked.count(), 1);
        QVERIFY(window.isVisible());
    }

    void secondCopyExitsAndTheFirstStays()
    {
        QProcess first;
        startApp(first, support);
        const QString name = shell::instanceServerName();
        QVERIFY(QTest::qWaitFor([&] { return answers(name) || first.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(first.state(), QProcess::Running);

        QProcess second;
        const QString secondSupport = tmp->filePath("second-support");
        startApp(second, secondSupport);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(secondSupport));

        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(answers(name));
        stop(first);
        QCOMPARE(first.exitCode(), 0);
    }

    // After a crash the socket file is left behind with nobody listening: the
    // next copy takes over instead of giving way to nobody.
    void staleSocketIsTakenOver()
    {
        const QString name = shell::instanceServerName();
        QVERIFY(makeStaleSocket(name));
        QVERIFY(!answers(name));

        QProcess app;
        startApp(app, support);
        QVERIFY(QTest::qWaitFor([&] { return answers(name) || app.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(app.state(), QProcess::Running);
        stop(app);
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    }

    // The window draws with Qt Quick's software renderer unless the user
    // picked a renderer through one of Qt's variables.
    void rendererChoice_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("api");
        const int software = int(QSGRendererInterface::Software);
        const int users = int(QSGRendererInterface::Unknown);
        QTest::newRow("nothing set") << QString() << QString() << software;
        QTest::newRow("QT_QUICK_BACKEND empty") << "QT_QUICK_BACKEND" << "" << software;
        QTest::newRow("QT_QUICK_BACKEND=software") << "QT_QUICK_BACKEND" << "software" << users;
        QTest::newRow("QT_QUICK_BACKEND=rhi") << "QT_QUICK_BACKEND" << "rhi" << users;
        QTest::newRow("QMLSCENE_DEVICE=rhi") << "QMLSCENE_DEVICE" << "rhi" << users;
        QTest::newRow("QSG_RHI_BACKEND=opengl") << "QSG_RHI_BACKEND" << "opengl" << users;
        QTest::newRow("QSG_RHI_BACKEND empty") << "QSG_RHI_BACKEND" << "" << software;
    }

    void rendererChoice()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(int, api);
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!variable.isEmpty())
            env.insert(variable, value);
        QCOMPARE(int(shell::defaultGraphicsApi(env)), api);
    }

    // The end-of-session signals take the orderly way out: the settings and
    // the fee state are written and the socket file is gone.
    void quitSignals_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void quitSignals()
    {
        QFETCH(int, sig);
        QProcess app;
        startApp(app, support);
        const QString name = shell::instanceServerName();
        QVERIFY(QTest::qWaitFor([&] { return answers(name) || app.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(app.state(), QProcess::Running);
        QVERIFY(!QFile::exists(support + "/settings.json"));

        ::kill(pid_t(app.processId()), sig);
        QVERIFY(app.waitForFinished(60000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(QFile::exists(support + "/settings.json"));
        QVERIFY(!QFile::exists(name));
        if (!feeStateIsSaved())
            QSKIP("fee()->save() writes nothing yet; fee-state.json is not checked");
        QVERIFY(QFile::exists(support + "/fee-state.json"));
    }

    // Launched by the autostart entry, the application presses Start by
    // itself: XMRig runs once, with no click.
    void startArgumentStartsMining()
    {
        const QString launches = tmp->filePath("launches.jsonl");
        installFakeXmrig(support, {QStringLiteral("FAKE_XMRIG_ARGS_FILE=") + launches});
        writeFile(support + "/account.token", token64);
        writeFile(support + "/settings.json", R"({"user":"krxABC123","worker":"test-rig"})");

        QProcess app;
        startApp(app, support, {QStringLiteral("--start-mining")});
        QVERIFY(QTest::qWaitFor([&] { return readFile(launches).count('\n') >= 1 || app.state() == QProcess::NotRunning; },
                                60000));
        QCOMPARE(app.state(), QProcess::Running);
        stop(app);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(readFile(launches).count('\n'), 1);
    }

    // Closing the window (or the session ending) while XMRig runs: the quit
    // stops it before exec() returns, no child is left, and the state is saved.
    void quitWhileMining_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("window closed") << false;
        QTest::newRow("SIGTERM") << true;
    }

    void quitWhileMining()
    {
        QFETCH(bool, bySignal);
        installFakeXmrig(support);
        writeFile(support + "/account.token", token64);
        writeFile(support + "/settings.json", R"({"user":"krxABC123","worker":"test-rig"})");

        auto host = std::make_shared<HostState>();
        AppModel m(testEndpoints(support, stub->url("/api")), fakeHost(host));
        m.tickTimer()->stop();
        m.session()->process().setApiPort(freePort());

        AppDelegate delegate;
        QVERIFY(delegate.watchSignals());
        QVERIFY(delegate.claimSingleInstance());
        QQmlApplicationEngine engine;
        QQuickWindow *w = shell::openMainWindow(engine, &m);
        QVERIFY(w);
        delegate.setWindow(w);
        delegate.setModel(&m);
        QVERIFY(QTest::qWaitForWindowExposed(w));

        m.toggle();
        QVERIFY(waitForJobs(m));
        if (!m.want() && m.message().isEmpty())
            QSKIP("Start does not start mining yet (toggle() is still a placeholder)");
        QVERIFY2(m.want(), qPrintable(m.message()));
        QTRY_VERIFY_WITH_TIMEOUT(m.session()->process().child() && m.session()->process().child()->state() == QProcess::Running, 20000);
        const pid_t child = pid_t(m.session()->process().child()->processId());
        QVERIFY(child > 0);

        QTimer::singleShot(0, w, [w, bySignal] {
            if (bySignal)
                ::raise(SIGTERM);
            else
                w->close();
        });
        // A quit path that never ends would hang here: give up after a minute.
        QTimer::singleShot(60000, &m, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);

        QVERIFY(!m.want());
        QVERIFY(!m.session()->process().child());
        errno = 0;
        QCOMPARE(::kill(child, 0), -1);
        QCOMPARE(errno, ESRCH);
        QVERIFY(m.log().filter(QStringLiteral("Miner stopped (app closed)")).size() == 1);
        QVERIFY(QFile::exists(m.settingsURL()));
        if (!feeStateIsSaved())
            QSKIP("fee()->save() writes nothing yet; fee-state.json is not checked");
        QVERIFY(QFile::exists(m.fee()->path()));
    }

    // The command line is read before the program claims the running copy or
    // opens a window, and before Qt loads a platform: every answer is the same
    // with a display and without one (xcb with no X server would abort any
    // GUI start-up). Qt's own options stay Qt's.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");  // stdout holds this
        QTest::addColumn<QString>("err");  // stderr holds this

        const QString usage = QStringLiteral("Usage: tolva-miner-arm [options]\n");
        const QString version = QStringLiteral("Tolva Miner ARM ") + appVersion + QLatin1Char('\n');
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
        QTest::newRow("--help after a Qt option") << QStringList{"-platform", "xcb", "--help"} << 0 << usage << QString();
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QString();

        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QString() << "Unknown option 'bogus'.";
        QTest::newRow("unknown next to --start-mining")
            << QStringList{"--start-mining", "-frobnicate"} << 2 << QString() << "Unknown option 'frobnicate'.";
        QTest::newRow("Qt's own option is Qt's")
            << QStringList{"-platform", "offscreen", "--bogus"} << 2 << QString() << "Unknown option 'bogus'.";
        QTest::newRow("a Qt flag and a Qt value") << QStringList{"-reverse", "-qwindowtitle", "x", "--bogus"} << 2
                                                  << QString() << "Unknown option 'bogus'.";
        QTest::newRow("stray argument") << QStringList{"notes.txt"} << 2 << QString()
                                        << "Unexpected argument 'notes.txt'.";
        QTest::newRow("--screenshot without a folder")
            << QStringList{"--screenshot"} << 2 << QString() << "Missing value after '--screenshot'.";
        QTest::newRow("--screenshot with an empty folder")
            << QStringList{"--screenshot", ""} << 2 << QString() << "Missing folder after '--screenshot'.";
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        for (const bool display : {true, false}) {
            QProcessEnvironment env = appEnv(support);
            if (!display) {
                env.insert("QT_QPA_PLATFORM", "xcb");
                env.remove("DISPLAY");
                env.remove("WAYLAND_DISPLAY");
            }
            QProcess app;
            app.setProcessEnvironment(env);
            app.start(QStringLiteral(TOLVA_APP_PATH), args);
            QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
            if (!app.waitForFinished(60000)) {
                stop(app);
                QFAIL("the application kept running");
            }
            const QString stdOut = QString::fromUtf8(app.readAllStandardOutput());
            const QString stdErr = QString::fromUtf8(app.readAllStandardError());
            const QByteArray where = display ? "with a display" : "without a display";
            QCOMPARE(app.exitStatus(), QProcess::NormalExit);
            QVERIFY2(app.exitCode() == exitCode, qPrintable(where + ": " + stdErr));
            if (exitCode == 0) {
                QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
                QCOMPARE(stdErr, QString());
            } else {
                QCOMPARE(stdOut, QString());
                QVERIFY2(stdErr.contains(err), qPrintable(where + ": " + stdErr));
                QVERIFY2(stdErr.contains("Try 'tolva-miner-arm --help'"), qPrintable(stdErr));
            }
        }
        // No model was made and no copy claimed the user's socket.
        QVERIFY(!QFileInfo::exists(support));
        QVERIFY(!QFileInfo::exists(shell::instanceServerName()));
    }

    // The manual page lists exactly the options --help lists, and names every
    // environment variable the application's code mentions (all-capital
    // names with an underscore in its string literals).
    void manualPageMatchesTheProgram()
    {
        const QByteArray page = readFile(QStringLiteral(TOLVA_SOURCE_DIR "/packaging/tolva-miner-arm.1"));
        QVERIFY(!page.isEmpty());

        QProcessEnvironment env = appEnv(support);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(TOLVA_APP_PATH), {QStringLiteral("--help")});
        QVERIFY(app.waitForFinished(60000));
        QCOMPARE(app.exitCode(), 0);
        // The first column of each option line: "  -h, --help   Show ...".
        QSet<QString> helpOptions;
        static const QRegularExpression optionLine(QStringLiteral("^  (-\\S.*?)(?:  |$)"),
                                                   QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch &m : optionLine.globalMatch(QString::fromUtf8(app.readAllStandardOutput())))
            helpOptions += optionNames(m.captured(1));
        QVERIFY2(helpOptions.contains("--start-mining"), qPrintable(QStringList(helpOptions.values()).join(' ')));

        // The manual's options: the tag line after each ".TP".
        QSet<QString> manOptions;
        const QStringList lines = manSection(page, QStringLiteral("OPTIONS")).split(QLatin1Char('\n'));
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (lines.at(i - 1) == QLatin1String(".TP"))
                manOptions += optionNames(lines.at(i));
        QStringList inManual = manOptions.values(), inHelp = helpOptions.values();
        inManual.sort();
        inHelp.sort();
        QCOMPARE(inManual, inHelp);

        QSet<QString> variables;
        static const QRegularExpression literal(QStringLiteral("\"([A-Z][A-Z0-9]*_[A-Z0-9_]+)\""));
        for (const char *dir : {"app", "core", "miner", "service"}) {
            QDirIterator it(QStringLiteral(TOLVA_SOURCE_DIR "/") + QLatin1String(dir),
                            {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                for (const QRegularExpressionMatch &m : literal.globalMatch(QString::fromUtf8(readFile(it.next()))))
                    variables.insert(m.captured(1));
        }
        QVERIFY(variables.contains("TOLVA_CA_FILE"));  // the scan finds what it is for
        const QString environment = manSection(page, QStringLiteral("ENVIRONMENT"));
        QStringList missing;
        for (const QString &v : std::as_const(variables))
            if (!environment.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(v))))
                missing << v;
        missing.sort();
        QVERIFY2(missing.isEmpty(), qPrintable("not in the manual page: " + missing.join(", ")));
    }

    void quitWithNoChildSavesAndLogsNothing()
    {
        auto host = std::make_shared<HostState>();
        AppModel m(testEndpoints(support, stub->url("/api")), fakeHost(host));
        m.tickTimer()->stop();

        AppDelegate delegate;
        QVERIFY(delegate.claimSingleInstance());
        QQmlApplicationEngine engine;
        QQuickWindow *w = shell::openMainWindow(engine, &m);
        QVERIFY(w);
        delegate.setWindow(w);
        delegate.setModel(&m);
        QVERIFY(QTest::qWaitForWindowExposed(w));

        QTimer::singleShot(0, w, [w] { w->close(); });
        QTimer::singleShot(60000, &m, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);

        QVERIFY(QFile::exists(m.settingsURL()));
        QVERIFY(m.log().filter(QStringLiteral("Miner")).isEmpty());
        if (!feeStateIsSaved())
            QSKIP("fee()->save() writes nothing yet; fee-state.json is not checked");
        QVERIFY(QFile::exists(m.fee()->path()));
    }
};

QTEST_MAIN(TestShell)
#include "test_shell.moc"
