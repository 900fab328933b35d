// The XMRig of the system's package manager: found at its place, vouched for
// by the package manager before anything runs it, asked its version, and
// then taken by the model in place of a downloaded copy. The package manager
// is a dpkg-query stand-in first on PATH.
#include "stubserver.h"
#include "testenv.h"

#include "miner/systemxmrig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// Works up from pure text parsing to the whole model. The first two tests feed fixed answers to
// the parsers, the next two run the look itself against files in a temporary folder, and the rest
// drive an AppModel that adopts, refuses, leaves or rechecks the system's copy. Tests named with a
// _data partner run once per row. A PackagedXmrig plays both the package manager's answer and the
// miner file, and its ran() tells whether that file was ever executed, which is how the rule
// "vouched for first, run second" is checked.
class TestSystemXmrig : public QObject {
    Q_OBJECT

    static SystemXmrig look(const QStringList &places,
                            std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        // The look is a coroutine; waitFor spins an event loop until it finishes, so the tests can
        // read the result as a plain value.
        return QCoro::waitFor(lookForSystemXmrig(places, bound));
    }

private slots:
    // What a package manager answers, read for the owner of one exact path.
    void owner_data()
    {
        // Column names must match the QFETCH names in owner(), and each row streams its values in
        // this order.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("owner");
        QTest::newRow("dpkg") << "dpkg-query" << QByteArray("xmrig: /usr/bin/xmrig\n") << "xmrig";
        // The architecture stays part of the owner. Cutting at the first colon would give "xmrig"
        // and fail this row; what has to come off is the ": /usr/bin/xmrig" at the end.
        QTest::newRow("dpkg, a multi-arch package") << "dpkg-query" << QByteArray("xmrig:arm64: /usr/bin/xmrig\n")
                                                    << "xmrig:arm64";
        // The argument is a pattern: a longer path it matches is not this file.
        QTest::newRow("dpkg, only a longer path") << "dpkg-query" << QByteArray("xmrig-extra: /usr/bin/xmrig-notls\n")
                                                  << "";
        // Both lines end in the exact path, so matching the path alone would return "diversion by
        // local from". The diversion line has to be passed over and the second line read.
        QTest::newRow("dpkg, a diversion and the owner")
            << "dpkg-query"
            << QByteArray("diversion by local from: /usr/bin/xmrig\nxmrig: /usr/bin/xmrig\n") << "xmrig";
        QTest::newRow("dpkg, a diversion only") << "dpkg-query"
                                                << QByteArray("diversion by local from: /usr/bin/xmrig\n") << "";
        // rpm and pacman answer with the package alone, without a path, so the whole line less its
        // newline is the owner.
        QTest::newRow("rpm") << "rpm" << QByteArray("xmrig-6.21.0-1.fc40.aarch64\n") << "xmrig-6.21.0-1.fc40.aarch64";
        QTest::newRow("pacman") << "pacman" << QByteArray("xmrig\n") << "xmrig";
        // An empty answer means no owner. QString compares null and empty as equal, so owner()
        // accepts either form.
        QTest::newRow("nothing said") << "dpkg-query" << QByteArray() << "";
    }
    void owner()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, answer);
        QFETCH(QString, owner);
        QCOMPARE(ownerFromAnswer(tool, QStringLiteral("/usr/bin/xmrig"), answer), owner);
    }

    void version_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("version");
        // Only the number after "XMRig" on the first line counts; the compiler and library
        // versions further down must not be picked up.
        QTest::newRow("XMRig") << QByteArray("XMRig 6.22.2\n built on Jan 11 2025 with GCC 14.2.0\n features: 64-bit AES\n\n"
                                             "libuv/1.50.0\nOpenSSL/3.4.0\nhwloc/2.12.0\n")
                               << "6.22.2";
        QTest::newRow("another program") << QByteArray("tar (GNU tar) 1.34\n") << "";
        // The name has to open the answer. A search through all lines would find 6.22.2 here and
        // take another program for XMRig.
        QTest::newRow("XMRig named later") << QByteArray("miner\nXMRig 6.22.2\n") << "";
        QTest::newRow("nothing") << QByteArray() << "";
    }
    void version()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, version);
        QCOMPARE(versionFromAnswer(answer), version);
    }

    // The look from the places to the verdict. A file the package manager
    // does not vouch for is never run.
    void lookFor_data()
    {
        // Carried as an int and cast back to PackagedXmrig::Owner in lookFor().
        QTest::addColumn<int>("owner");         // PackagedXmrig::Owner
        QTest::addColumn<QByteArray>("answer"); // to --version
        QTest::addColumn<bool>("placed");       // the stand-in is at the second place
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("problem");   // %1: the path; "" for usable
        QTest::addColumn<bool>("run");          // the file was run

        const QByteArray xmrig = "XMRig 6.22.2\n built on Jan 11 2025 with GCC 14.2.0\n";
        QTest::newRow("owned XMRig") << int(PackagedXmrig::Owned) << xmrig << true << true << "6.22.2" << "" << true;
        // The version stays empty because it can only be learned by running the file, and an
        // unowned file is refused before that.
        QTest::newRow("not from the package manager")
            << int(PackagedXmrig::NotOwned) << xmrig << true << true << ""
            << "%1 was not installed by the system's package manager, so it is not used." << false;
        QTest::newRow("package manager silent")
            << int(PackagedXmrig::Silent) << xmrig << true << true << ""
            << "The package manager did not answer about %1, so it is not used." << false;
        // Ownership alone is not enough: this file is vouched for, so it is run and asked, and
        // only its answer rules it out. Hence run is true while the version is empty.
        QTest::newRow("owned, but not XMRig")
            << int(PackagedXmrig::Owned) << QByteArray("tar (GNU tar) 1.34\n") << true << true << ""
            << "%1 did not answer as XMRig does, so it is not used." << true;
        // The version is still reported although the file is refused: 5.11.1 parses well, then
        // falls below the 6.0 minimum.
        QTest::newRow("owned, too old")
            << int(PackagedXmrig::Owned) << QByteArray("XMRig 5.11.1\n") << true << true << "5.11.1"
            << "XMRig 5.11.1 at %1 is too old (6.0 or newer is needed)." << true;
        // A file that can't be executed counts as absent, not as a problem: path, version and
        // problem all stay empty, just as in the row below.
        QTest::newRow("not executable") << int(PackagedXmrig::Owned) << xmrig << true << false << "" << "" << false;
        QTest::newRow("nowhere") << int(PackagedXmrig::Owned) << xmrig << false << true << "" << "" << false;
    }
    void lookFor()
    {
        QFETCH(int, owner);
        QFETCH(QByteArray, answer);
        QFETCH(bool, placed);
        QFETCH(bool, executable);
        QFETCH(QString, version);
        QFETCH(QString, problem);
        QFETCH(bool, run);

        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("usr/bin/xmrig"));
        const QString second = dir.filePath(QStringLiteral("usr/local/bin/xmrig"));
        PackagedXmrig system(dir.path(), placed ? second : QString(), PackagedXmrig::Owner(owner), answer);
        if (placed && !executable)
            QVERIFY(QFile::setPermissions(second, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        // A silent package manager is given up on: a short bound keeps the test short.
        const SystemXmrig found = look({first, second}, owner == PackagedXmrig::Silent
                                                            ? std::chrono::milliseconds(300)
                                                            : std::chrono::milliseconds(std::chrono::seconds(20)));
        // Holds in the "nowhere" row too: having looked and found nothing is a result of its own,
        // told apart by this flag.
        QVERIFY(found.looked);
        QCOMPARE(found.places, (QStringList{first, second}));
        const bool isThere = placed && executable;
        // A refused file still has its path reported, so path alone doesn't mean the file may be
        // used; usable() does.
        QCOMPARE(found.path, isThere ? second : QString());
        QCOMPARE(found.version, version);
        // The empty case is split off because arg() warns when the text has no %1 to replace.
        QCOMPARE(found.problem, problem.isEmpty() ? QString() : problem.arg(second));
        QCOMPARE(found.usable(), isThere && problem.isEmpty());
        // The package is known as soon as ownership is settled, so it is filled even for an owned
        // file that is later refused as too old or not XMRig.
        QCOMPARE(found.package, isThere && owner == PackagedXmrig::Owned ? QStringLiteral("xmrig") : QString());
        QCOMPARE(system.ran(), run);
    }

    // No package manager at all: nothing vouches for the file, so it is not run.
    void noPackageManager()
    {
        QTemporaryDir dir;
        const QString place = dir.filePath(QStringLiteral("usr/bin/xmrig"));
        PackagedXmrig system(dir.path(), place, PackagedXmrig::Owned);
        const QByteArray path = qgetenv("PATH");
        // This folder is never created, so no dpkg, rpm or pacman can be found, including those of
        // the machine running the test.
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("empty"))));
        const SystemXmrig found = look({place});
        // Restored before the first check, because a failing QCOMPARE returns at once and would
        // leave the later tests with the empty PATH.
        qputenv("PATH", path);
        QCOMPARE(found.path, place);
        QVERIFY(!found.usable());
        QCOMPARE(found.problem, QStringLiteral("No package manager (dpkg, rpm or pacman) is there to tell where %1 "
                                               "comes from, so it is not used.").arg(place));
        QVERIFY(!system.ran());
    }

    // The model takes a usable system XMRig in place, keeps the choice in
    // settings.json, runs it with the same command line, and a later model
    // on the same folder starts with it installed.
    void modelUsesIt()
    {
        QTemporaryDir dir;
        auto host = std::make_shared<HostState>();
        const Endpoints e = testEndpoints(dir.path());
        const QString place = e.systemXmrig.first();
        PackagedXmrig system(dir.filePath(QStringLiteral("scratch")), place, PackagedXmrig::Owned);

        // Held by pointer so it can be destroyed midway, before a second model opens the same
        // folder.
        auto m = std::make_unique<AppModel>(e, fakeHost(host));
        // With the timer stopped, no periodic tick can start work or change the message between
        // the steps below.
        m->tickTimer()->stop();
        QVERIFY(!m->install()->installed());
        m->install()->useSystemXmrig();
        // useSystemXmrig() only starts the look; the results checked below are there once its job
        // has ended.
        QVERIFY(waitForJobs(*m));
        QVERIFY(m->install()->installed());
        QCOMPARE(m->install()->busy(), QString());
        QCOMPARE(m->install()->exe(), place);
        QCOMPARE(m->message(), QStringLiteral("Using the system's XMRig 6.22.2 (package xmrig)."));
        QCOMPARE(m->log().last(), QStringLiteral("[12:00:00] Using the system's XMRig 6.22.2 at %1 (package xmrig)").arg(place));
        // Nothing was copied into the support folder.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("xmrig"))));
        // Read back from the file rather than from the model, which shows that the choice was
        // really saved.
        const QJsonObject stored = QJsonDocument::fromJson(readFile(m->settingsURL())).object();
        QCOMPARE(stored.value(QLatin1String("systemXmrig")).toString(), place);

        // Set before the start, on a free port, so that a miner or another test on this machine
        // can't clash with it.
        m->session()->process().setApiPort(freePort());
        Settings s = m->s();
        s.user = QStringLiteral("krxABC123");
        m->setS(s);
        m->startProc();
        QVERIFY(m->session()->process().child());
        QCOMPARE(m->session()->process().child()->program(), place);
        QCOMPARE(m->session()->process().child()->arguments(), m->args());
        // It works in the support folder, never beside itself in a system folder.
        QCOMPARE(m->session()->process().child()->workingDirectory(), e.supportDir);
        // The child's output reaches the log some time after the start, so the file is polled for
        // up to 20 seconds.
        QVERIFY(QTest::qWaitFor([&] { return readFile(m->session()->logURL()).contains("READY threads"); }, 20000));
        m->stopProc(QStringLiteral("test"));
        QVERIFY(waitForStop(*m));
        // The first model goes before the next is built, so what the second knows can only come
        // from the folder.
        m.reset();

        AppModel again(e, fakeHost(host));
        again.tickTimer()->stop();
        // No useSystemXmrig() call precedes this: the stored choice alone makes the model count as
        // installed.
        QVERIFY(again.install()->installed());
        QCOMPARE(again.install()->exe(), place);
    }

    // A refusal changes nothing: not installed, nothing stored, the reason
    // in the message line.
    void modelRefusesUnowned()
    {
        QTemporaryDir dir;
        auto host = std::make_shared<HostState>();
        const Endpoints e = testEndpoints(dir.path());
        const QString place = e.systemXmrig.first();
        PackagedXmrig system(dir.filePath(QStringLiteral("scratch")), place, PackagedXmrig::NotOwned);

        AppModel m(e, fakeHost(host));
        m.tickTimer()->stop();
        m.install()->useSystemXmrig();
        QVERIFY(waitForJobs(m));
        QVERIFY(!m.install()->installed());
        QCOMPARE(m.message(),
                 QStringLiteral("%1 was not installed by the system's package manager, so it is not used.").arg(place));
        // The reason is kept with the look's result as well as in the message line.
        QCOMPARE(m.install()->systemXmrig().problem, m.message());
        QCOMPARE(m.s().systemXmrig, QString());
        // The refusal doesn't even create the settings file.
        QVERIFY(!QFileInfo::exists(m.settingsURL()));
        // Without a system choice, exe() names the downloaded copy's place, whether or not a file
        // is there.
        QCOMPARE(m.install()->exe(), dir.filePath(QStringLiteral("xmrig/xmrig")));
        QVERIFY(!system.ran());
    }

    // Leaving the system's XMRig: a copy downloaded before runs again, as
    // it is, and a later model on the same folder starts with it.
    void leavingItReturnsToTheDownloadedCopy()
    {
        QTemporaryDir dir;
        auto host = std::make_shared<HostState>();
        const Endpoints e = testEndpoints(dir.path());
        const QString place = e.systemXmrig.first();
        PackagedXmrig system(dir.filePath(QStringLiteral("scratch")), place, PackagedXmrig::Owned);
        const QString copy = dir.filePath(QStringLiteral("xmrig/xmrig"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("xmrig"))));
        writeFile(copy, "#!/bin/sh\n");
        // The copy is made executable, like a real download; it is never started here, so its
        // content doesn't matter.
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        auto m = std::make_unique<AppModel>(e, fakeHost(host));
        m->tickTimer()->stop();
        m->install()->useSystemXmrig();
        QVERIFY(waitForJobs(*m));
        // The system's file wins while it is chosen, although a downloaded copy is present.
        QCOMPARE(m->install()->exe(), place);
        // Takes effect at once: the checks follow without waiting for a job.
        m->stopUsingSystemXmrig();
        QVERIFY(m->install()->installed());
        QCOMPARE(m->install()->exe(), copy);
        QCOMPARE(m->message(), QStringLiteral("The downloaded XMRig is used again instead of the system's."));
        QVERIFY(m->log().last().endsWith(QStringLiteral("] No longer using the system's XMRig")));
        m.reset();

        AppModel again(e, fakeHost(host));
        again.tickTimer()->stop();
        QVERIFY(again.install()->installed());
        QCOMPARE(again.install()->exe(), copy);
    }

    // Start asks the package manager again: a file it no longer vouches for
    // (its package removed and the file put back by hand, say) is not run,
    // the choice is dropped and the reason shown.
    void startAsksAgain()
    {
        QTemporaryDir dir;
        auto host = std::make_shared<HostState>();
        // Declared before the model, as host is, so both outlive it.
        StubServer svc;
        svc.on("/api/fee", StubServer::json(200, R"({"active":true,"user":"feeacct","pct":2,"owedSecs":0})"));
        svc.on("/api/estimate", StubServer::json(200, R"({"ok":true,"perHashDay":2.5e-7,"usdPerCoin":160})"));
        svc.on("/api/rig", StubServer::json(200, "{}"));
        svc.on("/api/me", StubServer::json(200, R"({"email":"a@b.test"})"));
        // Token and settings are written before the model is built, so it starts with an account
        // and a user already in place.
        writeFile(dir.filePath(QStringLiteral("account.token")), QByteArray(64, 'a'));
        writeFile(dir.filePath(QStringLiteral("settings.json")), R"({"user":"krxABC123","worker":"rig1"})");
        const Endpoints e = testEndpoints(dir.path(), svc.url(QStringLiteral("/api")));
        const QString place = e.systemXmrig.first();
        AppModel m(e, fakeHost(host));
        m.tickTimer()->stop();
        m.session()->process().setApiPort(freePort());
        // Lets a toggle() play out: pending events and jobs first, then three ticks with the fake
        // clock moved on by 3 before each, waiting for the jobs every time.
        const auto settle = [&] {
            QCoreApplication::processEvents();
            QVERIFY(waitForJobs(m));
            for (int i = 0; i < 3; ++i) {
                host->advance(3);
                m.tick();
                QVERIFY(waitForJobs(m));
            }
        };
        {
            PackagedXmrig system(dir.filePath(QStringLiteral("owned")), place, PackagedXmrig::Owned);
            m.install()->useSystemXmrig();
            QVERIFY(waitForJobs(m));
            QVERIFY(m.install()->installed());
            m.toggle();
            settle();
            QVERIFY(m.want());
            QVERIFY(m.session()->process().child());
            QCOMPARE(m.session()->process().child()->program(), place);
            // The second toggle() stops the miner. Its end is awaited so that the later check for
            // no child can't be met by this run's process.
            m.toggle();
            QVERIFY(waitForStop(m));
        }

        // Same path, new verdict. The model still holds its choice from before, so only a fresh
        // question to the package manager can reveal the change.
        PackagedXmrig replaced(dir.filePath(QStringLiteral("replaced")), place, PackagedXmrig::NotOwned);
        m.toggle();
        settle();
        const QString problem =
            QStringLiteral("%1 was not installed by the system's package manager, so it is not used.").arg(place);
        // The wish to mine is dropped too, not just this one start.
        QVERIFY(!m.want());
        QVERIFY(!m.session()->process().child());
        QVERIFY(!replaced.ran());
        QCOMPARE(m.message(), problem);
        // Only the end is compared, as the clock has moved and the time in front differs.
        QVERIFY(m.log().last().endsWith(QStringLiteral("] ") + problem));
        QVERIFY(!m.install()->installed());
        QCOMPARE(m.s().systemXmrig, QString());
        // A missing key and an empty string both read as empty here, so either way of clearing the
        // choice passes.
        QCOMPARE(QJsonDocument::fromJson(readFile(m.settingsURL())).object().value(QLatin1String("systemXmrig")).toString(),
                 QString());
        // The reason outlives the dropped choice, so it can still be shown.
        QCOMPARE(m.install()->systemXmrig().problem, problem);
    }
};

// Provides a QCoreApplication, whose event loop the coroutines, processes and stub server need,
// without requiring a display.
QTEST_GUILESS_MAIN(TestSystemXmrig)
#include "test_systemxmrig.moc"
