// Starting with the session: the autostart entry under a temporary
// XDG_CONFIG_HOME, and the launch argument that presses Start once.
#include "stubserver.h"
#include "testenv.h"

#include "app/autostart.h"

#include <QProcess>

namespace {

const QByteArray token64(64, 'a');

// A model on a temporary support folder with the XMRig stand-in and a stand-in
// service; `ready` decides whether Start has everything it needs.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<HostState> st = std::make_shared<HostState>();
    StubServer svc;
    std::unique_ptr<AppModel> m;

    explicit Rig(bool signedIn)
    {
        installFakeXmrig(dir.path(), {QStringLiteral("FAKE_XMRIG_HASHRATE=1234"),
                                      QStringLiteral("FAKE_XMRIG_ARGS_FILE=") + dir.filePath("args.jsonl")});
        if (signedIn)
            writeFile(dir.filePath(QStringLiteral("account.token")), token64);
        writeFile(dir.filePath(QStringLiteral("settings.json")), R"({"user":"krxABC123","worker":"rig1"})");
        svc.on("/api/fee", StubServer::json(200, R"({"active":true,"user":"feeacct","pct":2,"owedSecs":0})"));
        svc.on("/api/estimate", StubServer::json(200, R"({"ok":true,"perHashDay":2.5e-7,"usdPerCoin":160})"));
        svc.on("/api/rig", StubServer::json(200, "{}"));
        svc.on("/api/me", StubServer::json(200, R"({"email":"a@b.test"})"));
        m = std::make_unique<AppModel>(testEndpoints(dir.path(), svc.url(QStringLiteral("/api"))), fakeHost(st));
        m->tickTimer()->stop();
        m->session()->process().setApiPort(freePort());
        waitForJobs(*m);
    }
    ~Rig()
    {
        waitForJobs(*m);
        m->stopProc(QStringLiteral("test over"));
    }

    // Runs the queued work, then a few supervisor ticks.
    void settle()
    {
        QCoreApplication::processEvents();
        waitForJobs(*m);
        for (int i = 0; i < 3; ++i) {
            st->advance(3);
            m->tick();
            waitForJobs(*m);
        }
    }

    int launches() const
    {
        return int(readFile(dir.filePath("args.jsonl")).count('\n'));
    }
};

} // namespace

class TestAutostart : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> config;
    QByteArray savedPath;

    QString entry() const { return config->filePath(QStringLiteral("autostart/app.corvane.arm.desktop")); }

private slots:
    void init()
    {
        config = std::make_unique<QTemporaryDir>();
        QVERIFY(config->isValid());
        qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
        savedPath = qgetenv("PATH");
    }

    void cleanup()
    {
        qputenv("PATH", savedPath);
        qunsetenv("XDG_CONFIG_HOME");
        config.reset();
    }

    // On writes the entry where the desktop looks for it; off removes it.
    void onWritesOffRemoves()
    {
        QCOMPARE(autostart::entryPath(), entry());
        QVERIFY(!autostart::isOn());
        QCOMPARE(autostart::set(false, "/usr/bin/tolva-miner-arm"), QString());  // nothing to remove

        QCOMPARE(autostart::set(true, "/opt/tolva/tolva-miner-arm"), QString());
        QVERIFY(autostart::isOn());
        const QByteArray text = readFile(entry());
        const QList<QByteArray> lines = text.split('\n');
        QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Name=Tolva Miner ARM"));
        QVERIFY(lines.contains("Exec=/opt/tolva/tolva-miner-arm --start-mining"));
        QVERIFY(lines.contains("Icon=app.corvane.arm"));
        QVERIFY(!text.contains("Hidden"));

        // Turning it on again rewrites, and an entry the desktop disabled is enabled again.
        writeFile(entry(), text + "Hidden=true\n");
        QVERIFY(!autostart::isOn());
        QCOMPARE(autostart::set(true, "/opt/tolva/tolva-miner-arm"), QString());
        QCOMPARE(readFile(entry()), text);

        QCOMPARE(autostart::set(false, "/opt/tolva/tolva-miner-arm"), QString());
        QVERIFY(!QFile::exists(entry()));
        QVERIFY(!autostart::isOn());
    }

    // Without XDG_CONFIG_HOME the entry goes under ~/.config.
    void defaultConfigFolder()
    {
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(autostart::entryPath(),
                 QDir::homePath() + QStringLiteral("/.config/autostart/app.corvane.arm.desktop"));
    }

    void cannotWrite()
    {
        writeFile(config->filePath("autostart"), "a file where the folder belongs");
        const QString failure = autostart::set(true, "/usr/bin/tolva-miner-arm");
        QVERIFY(failure.startsWith(QStringLiteral("Could not write ")));
        QVERIFY(!autostart::isOn());
    }

    // The desktop's own autostart settings switch an entry off without
    // removing it; such an entry does not count as on.
    void entryMadeElsewhere_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("on");
        const QByteArray head = "[Desktop Entry]\nType=Application\nExec=tolva-miner-arm --start-mining\n";
        QTest::newRow("plain") << head << true;
        QTest::newRow("hidden") << head + "Hidden=true\n" << false;
        QTest::newRow("hidden with blanks") << head + "Hidden = true\n" << false;
        QTest::newRow("not hidden") << head + "Hidden=false\n" << true;
        QTest::newRow("GNOME disabled") << head + "X-GNOME-Autostart-enabled=false\n" << false;
        QTest::newRow("GNOME enabled") << head + "X-GNOME-Autostart-enabled=true\n" << true;
        QTest::newRow("hidden in another group") << head + "[Desktop Action x]\nHidden=true\n" << true;
        QTest::newRow("empty file") << QByteArray() << true;
    }
    void entryMadeElsewhere()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, on);
        writeFile(entry(), text);
        QCOMPARE(autostart::isOn(), on);
    }

    // The entry names the program by its bare name when the search path finds
    // this very program, else by its absolute path, quoted as Exec requires.
    void execCommand_data()
    {
        QTest::addColumn<QString>("program");  // relative to a temporary folder
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<QString>("exec");     // "<dir>" stands for that folder
        QTest::newRow("installed") << "bin/tolva-miner-arm" << true << "tolva-miner-arm";
        QTest::newRow("build folder") << "build/tolva-miner-arm" << false << "<dir>/build/tolva-miner-arm";
        QTest::newRow("another copy on the path") << "build/tolva-miner-arm" << true << "<dir>/build/tolva-miner-arm";
        QTest::newRow("space") << "my build/tolva-miner-arm" << false << "\"<dir>/my build/tolva-miner-arm\"";
        QTest::newRow("dollar and percent")
            << "a$b%c/tolva-miner-arm" << false << "\"<dir>/a\\\\$b%%c/tolva-miner-arm\"";
    }
    void execCommand()
    {
        QFETCH(QString, program);
        QFETCH(bool, onPath);
        QFETCH(QString, exec);
        QTemporaryDir d;
        const QString dir = QFileInfo(d.path()).canonicalFilePath();
        for (const QString p : {QStringLiteral("bin/tolva-miner-arm"), program}) {
            writeFile(dir + '/' + p, "#!/bin/sh\n");
            QFile::setPermissions(dir + '/' + p, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", (onPath ? dir + "/bin:" : QString()).toUtf8() + savedPath);
        QCOMPARE(autostart::execCommand(dir + '/' + program), QString(exec).replace("<dir>", dir));
    }

    // Launched with the argument: one Start through the normal path, which
    // saves the settings, asks for the fee terms and starts XMRig once.
    void startArgumentStartsOnce()
    {
        Rig rig(true);
        autostart::startMiningOnLaunch(rig.m.get());
        QVERIFY(!rig.m->want());  // not before the event loop runs
        rig.settle();
        QVERIFY2(rig.m->want(), qPrintable(rig.m->message()));
        QVERIFY(rig.m->session()->process().child());
        QCOMPARE(rig.m->message(), QString());
        QCOMPARE(rig.m->log().filter(QStringLiteral("Miner started: ")).size(), 1);
        QTRY_COMPARE(rig.launches(), 1);
        rig.settle();
        QCOMPARE(rig.launches(), 1);
    }

    // Something missing: the same message as the Start button gives, no miner.
    void startArgumentTakesTheNormalChecks()
    {
        Rig rig(false);
        autostart::startMiningOnLaunch(rig.m.get());
        rig.settle();
        QVERIFY(!rig.m->want());
        QVERIFY(!rig.m->session()->process().child());
        QCOMPARE(rig.m->message(),
                 QStringLiteral("Sign in to your Tolva account first (Account tab). It keeps your stats and the fee count."));
        QCOMPARE(rig.launches(), 0);
    }

    // Mining already wanted (started by hand first): the argument does not
    // press Stop.
    void startArgumentNeverStops()
    {
        Rig rig(true);
        rig.m->toggle();
        rig.settle();
        QVERIFY(rig.m->want());
        autostart::startMiningOnLaunch(rig.m.get());
        rig.settle();
        QVERIFY(rig.m->want());
        QVERIFY(rig.m->session()->process().child());
        QCOMPARE(rig.m->log().filter(QStringLiteral("Miner started: ")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
