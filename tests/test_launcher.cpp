// XMRig's command line and the life of the child process, against the XMRig
// stand-in: launch, the log line, stopping politely or by force, booking the
// mining time, and the child never outliving the application.
#include "testenv.h"
#include "miner/installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTcpServer>

#include <QCoro/QCoroTask>

#include <csignal>
#include <sched.h>
#include <unistd.h>

namespace {

// The text that hideAccount puts in place of the fee account's name. Expected log lines and the
// hideFee rows are built from it, so the wording here has to match what the application writes.
const QString feeAccount = QStringLiteral("<Tolva fee account>");

// Whether a process id names a live (not zombie) process.
bool alive(qint64 pid)
{
    // The kernel drops this entry once a process has ended and been reaped, so a failed open
    // counts as not alive.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself hold blanks or a ')', so the last one
    // is looked up. In "42 (a) b) S 1" it is the one after b, and the state letter S follows two
    // characters later.
    const int close = line.lastIndexOf(')');
    // An empty or cut-off read falls back to 'X', the state of a dead process, so the index never
    // runs past the end.
    const char state = close >= 0 && close + 2 < line.size() ? line[close + 2] : 'X';
    return state != 'Z' && state != 'X';
}

// Waits until the stand-in has written its start-up lines (its signal
// handling is in place by then).
bool waitUntilReady(const AppModel &m)
{
    // Gives false after 20 seconds without the line, so callers wrap it in QVERIFY where a start
    // is required. The log is read again on each try, while the event loop keeps running.
    return QTest::qWaitFor([&] { return readFile(m.session()->logURL()).contains("READY threads"); }, 20000);
}

// Helper mode: builds a model, launches the stand-in, writes the child's
// process id to `pidFile` and waits to be killed.
int launchAndWait(const QString &dir, const QString &pidFile)
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it exists, so both
    // are locals declared before it.
    int argc = 1;
    char name[] = "launch-and-wait";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto host = std::make_shared<HostState>();
    AppModel m(testEndpoints(dir), fakeHost(host));
    m.session()->process().setApiPort(freePort());
    m.startProc();
    // The exit codes tell the failures apart for childDiesWithTheApplication, which prints them: 2
    // means no child was launched, 3 means the process id could not be written.
    if (!m.session()->process().child())
        return 2;
    // QSaveFile writes to a temporary file and renames it on commit. The waiting test looks only
    // for the file's existence, so it must never find one that is still empty.
    QSaveFile f(pidFile);
    if (!f.open(QIODevice::WriteOnly))
        return 3;
    f.write(QByteArray::number(m.session()->process().child()->processId()));
    if (!f.commit())
        return 3;
    // pause() returns after a handled signal, hence the loop. The function never returns from
    // here, so neither the model's nor the application's destructor gets a chance to end the child
    // in an orderly way.
    for (;;)
        ::pause();
}

} // namespace

class TestLauncher : public QObject {
    Q_OBJECT

    std::shared_ptr<HostState> host;

    // The host state is shared with the fake host rather than copied, so a test can move the clock
    // on after the model has been built.
    std::unique_ptr<AppModel> makeModel(const QString &dir)
    {
        auto m = std::make_unique<AppModel>(testEndpoints(dir), fakeHost(host));
        m->tickTimer()->stop();  // the tests drive the model themselves
        return m;
    }

    // A model with the stand-in installed and a free API port.
    std::unique_ptr<AppModel> launchable(const QTemporaryDir &dir, const QStringList &env = {})
    {
        installFakeXmrig(dir.path(), env);
        auto m = makeModel(dir.path());
        m->session()->process().setApiPort(freePort());
        // The settings are taken as a copy, changed and handed back as a whole. Changing the copy
        // alone would leave the model as it was.
        Settings s = m->s();
        s.user = QStringLiteral("krxABC123");
        s.worker = QStringLiteral("rig-1");
        m->setS(s);
        return m;
    }

private slots:
    // Qt Test calls this before each test function and each data row, so a clock moved on by one
    // test does not shift the times and log stamps of the next.
    void init()
    {
        host = std::make_shared<HostState>();
    }

    // ---- the command line ---------------------------------------------------

    void args_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<bool>("feeMode");
        QTest::addColumn<QString>("feeUser");  // "-" means absent
        QTest::addColumn<bool>("lowMemory");
        // The expected thread counts fit the smaller of the two percentages applied to the cores,
        // rounded down, and at least 1. Changing that rule means going through the `threads`
        // column of each row.
        QTest::addColumn<int>("cores");
        QTest::addColumn<int>("cpuPercent");
        QTest::addColumn<int>("workPercent");
        QTest::addColumn<QString>("pool");
        QTest::addColumn<QString>("poolUser");
        QTest::addColumn<int>("threads");
        QTest::addColumn<QString>("mode");

        QTest::newRow("defaults, Europe")
            << "Europe" << "krxABC123" << "rig-1" << false << "-" << false << 8 << 100 << 50
            << "eu.pool.test:8029" << "krxABC123.rig-1" << 4 << "auto";
        // The smaller percentage decides: 70% of 10 cores is 7 threads, while multiplying 75% by
        // 70% would give 5. Low memory shows up only as the mode "light".
        QTest::newRow("Middle East, low memory")
            << "Middle East" << "krxABC123" << "rig-1" << false << "-" << true << 10 << 75 << 70
            << "me.pool.test:8029" << "krxABC123.rig-1" << 7 << "light";
        // A region that is not known falls back to the global pool. 75% of one core is 0.75, which
        // rounds down to 0 and is raised to 1 so that there is a thread to mine with.
        QTest::newRow("unknown region")
            << "Mars" << "krxABC123" << "rig-1" << false << "-" << false << 1 << 75 << 100
            << "global.pool.test:8029" << "krxABC123.rig-1" << 1 << "auto";
        // Region names are compared with their case, so "europe" ends at the global pool as an
        // unknown name does.
        QTest::newRow("wrong-case region")
            << "europe" << "krxABC123" << "rig-1" << false << "-" << false << 12 << 75 << 100
            << "global.pool.test:8029" << "krxABC123.rig-1" << 9 << "auto";
        // The region is not trimmed before it is looked up, unlike the user name below.
        QTest::newRow("region with a trailing blank")
            << "Europe " << "krxABC123" << "rig-1" << false << "-" << false << 8 << 50 << 100
            << "global.pool.test:8029" << "krxABC123.rig-1" << 4 << "auto";
        // An empty worker also drops the dot, so the pool sees "abc" and not "abc.".
        QTest::newRow("blanks around the user, no worker")
            << "Global" << "  abc " << "" << false << "-" << false << 8 << 50 << 100
            << "global.pool.test:8029" << "abc" << 4 << "auto";
        QTest::newRow("tabs around the user, worker mac")
            << "Global" << "\tabc\t " << "mac" << false << "-" << false << 8 << 50 << 100
            << "global.pool.test:8029" << "abc.mac" << 4 << "auto";
        // Trimming takes blanks and tabs only. Replacing it with QString::trimmed(), which strips
        // line breaks too, would make this row fail.
        QTest::newRow("line break after the user stays")
            << "Global" << "abc\n" << "mac" << false << "-" << false << 8 << 50 << 100
            << "global.pool.test:8029" << "abc\n.mac" << 4 << "auto";
        // The worker name is passed on exactly as typed. Only the user name is trimmed.
        QTest::newRow("worker with blanks kept")
            << "Global" << "abc" << " my rig " << false << "-" << false << 8 << 50 << 100
            << "global.pool.test:8029" << "abc. my rig " << 4 << "auto";
        // In fee mode both halves of the login change: the account becomes the fee user and the
        // worker becomes "cvfee-mac", whatever worker is set.
        QTest::newRow("fee mode with a fee user")
            << "Russia" << "krxABC123" << "rig-1" << true << "feeacct" << false << 8 << 50 << 100
            << "ru.pool.test:8029" << "feeacct.cvfee-mac" << 4 << "auto";
        // Without a fee user there is nobody to pay, so the user's own login is kept even though
        // fee mode is on.
        QTest::newRow("fee mode without a fee user")
            << "Russia" << "krxABC123" << "rig-1" << true << "-" << false << 8 << 50 << 100
            << "ru.pool.test:8029" << "krxABC123.rig-1" << 4 << "auto";
        // The counterpart of the row above: a known fee user changes nothing until fee mode is on.
        // Both conditions are needed.
        QTest::newRow("fee user but not fee mode")
            << "Global" << "krxABC123" << "rig-1" << false << "feeacct" << false << 8 << 50 << 100
            << "global.pool.test:8029" << "krxABC123.rig-1" << 4 << "auto";
        // 2.5 threads become 2: the count is rounded down, not to the nearest number.
        QTest::newRow("25% of 10 cores")
            << "Global" << "u12" << "w" << false << "-" << false << 10 << 25 << 100
            << "global.pool.test:8029" << "u12.w" << 2 << "auto";
        QTest::newRow("all 4 cores")
            << "Global" << "u12" << "w" << false << "-" << false << 4 << 100 << 100
            << "global.pool.test:8029" << "u12.w" << 4 << "auto";
    }
    void args()
    {
        QFETCH(QString, region);
        QFETCH(QString, user);
        QFETCH(QString, worker);
        QFETCH(bool, feeMode);
        QFETCH(QString, feeUser);
        QFETCH(bool, lowMemory);
        QFETCH(int, cores);
        QFETCH(int, cpuPercent);
        QFETCH(int, workPercent);
        QFETCH(QString, pool);
        QFETCH(QString, poolUser);
        QFETCH(int, threads);
        QFETCH(QString, mode);

        QTemporaryDir dir;
        host->cores = cores;
        auto m = makeModel(dir.path());
        Settings s = m->s();
        s.region = region;
        s.user = user;
        s.worker = worker;
        s.lowMemory = lowMemory;
        s.cpuPercent = cpuPercent;
        s.workPercent = workPercent;
        m->setS(s);
        m->fee()->setPaying(feeMode);
        // "-" leaves the ledger without any fee user. An empty string would be a different case,
        // so it cannot serve as the mark for absence.
        if (feeUser != QLatin1String("-"))
            m->fee()->change([&](FeeLedger &f) { f.setUser(feeUser); });

        // The list is compared entry by entry, so the order counts as well. The port is the
        // model's initial one because this test sets none, and the token is read back from the
        // process object since the test does not choose it.
        const QStringList expected = {
            "-o", pool, "--tls", "-u", poolUser, "-p", "x", "--donate-level", "1",
            "--threads", QString::number(threads), "--cpu-priority", "0", "--randomx-mode", mode,
            "--log-file", dir.path() + "/miner-log.txt",
            "--http-host", "127.0.0.1", "--http-port", "18088",
            "--http-access-token", m->session()->process().apiToken(), "--http-no-restricted", "--no-color",
            "--print-time", "60"};
        // Guards the expected list itself. launchesTheMiner checks for the same 27 entries on the
        // child's side, so a new option has to be counted in both places.
        QCOMPARE(expected.size(), 27);
        QCOMPARE(m->args(), expected);
        QCOMPARE(m->threadCount(), threads);
    }

    // The install card and the busy text while downloading name a download
    // address other than the release's own.
    void downloadFrom_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("busy");
        // The release's own address yields an empty name, and downloadingText turns that into
        // "GitHub".
        QTest::newRow("the release") << Endpoints::defaults().xmrigURL << QString()
                                     << QStringLiteral("Downloading XMRig 6.27.0 from GitHub...");
        // A port given in the address is part of the shown name. The next row has none, and there
        // only the host name appears.
        QTest::newRow("local mirror") << QStringLiteral("http://127.0.0.1:8787/xmrig/xmrig-6.27.0.tar.gz")
                                      << QStringLiteral("127.0.0.1:8787")
                                      << QStringLiteral("Downloading XMRig 6.27.0 from 127.0.0.1:8787...");
        QTest::newRow("mirror on its default port") << QStringLiteral("https://mirror.example.org/x.tar.gz")
                                                    << QStringLiteral("mirror.example.org")
                                                    << QStringLiteral("Downloading XMRig 6.27.0 from mirror.example.org...");
    }
    void downloadFrom()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QFETCH(QString, busy);
        QTemporaryDir dir;
        Endpoints e = testEndpoints(dir.path());
        e.xmrigURL = url;
        AppModel m(e, fakeHost(host));
        m.tickTimer()->stop();
        QCOMPARE(m.install()->downloadFrom(), shown);
        // The result of downloadFrom() goes straight into the busy text, so the card and the text
        // are checked to name the same source.
        QCOMPARE(downloadingText(m.install()->downloadFrom()), busy);
    }

    // ---- launching ------------------------------------------------------------

    void launchesTheMiner()
    {
        QTemporaryDir dir;
        const QString argsFile = dir.path() + QStringLiteral("/args.jsonl");
        auto m = launchable(dir, {QStringLiteral("FAKE_XMRIG_ARGS_FILE=") + argsFile});
        // Fee mode is switched on so that the command line holds an account name that the log line
        // has to hide.
        m->fee()->setPaying(true);
        m->fee()->change([&](FeeLedger &f) { f.setUser(QStringLiteral("feeacct")); });
        // Left over on purpose: the check after the launch shows that the new run does not append
        // to the old log.
        writeFile(m->session()->logURL(), "a line of the previous run\n");

        m->startProc();
        QVERIFY2(m->session()->process().child(), qPrintable(m->message()));
        // Noted now because child() is null once the stop is complete, and the process id is still
        // needed to check that the process is gone.
        const qint64 pid = m->session()->process().child()->processId();
        QVERIFY(m->session()->process().since());
        QCOMPARE(*m->session()->process().since(), host->now);
        // A started process does not count as running yet. That changes only when a poll gets an
        // answer from the miner, as eachLaunchItsOwnPort shows.
        QCOMPARE(m->session()->running(), false);
        QCOMPARE(m->log().size(), 1);
        // The log line differs from the real command line in two places: the fee account is
        // replaced, and the value after --http-access-token is left out while the option itself
        // stays.
        QCOMPARE(m->log().constLast(),
                 QStringLiteral("[12:00:00] Miner started: -o global.pool.test:8029 --tls -u ")
                     + feeAccount
                     + QStringLiteral(".cvfee-mac -p x --donate-level 1 --threads 4 --cpu-priority 0 --randomx-mode auto "
                                      "--log-file ")
                     + dir.path()
                     + QStringLiteral("/miner-log.txt --http-host 127.0.0.1 --http-port %1 "
                                      "--http-access-token --http-no-restricted --no-color --print-time 60")
                           .arg(m->session()->process().apiPort()));
        QVERIFY(!m->log().constLast().contains(m->session()->process().apiToken()));
        QVERIFY(!m->log().constLast().contains(QStringLiteral("feeacct")));

        // The child got the whole command line, runs in the executable's
        // folder, and writes a fresh log.
        QVERIFY(waitUntilReady(*m));
        QVERIFY(!readFile(m->session()->logURL()).contains("previous run"));
        const QJsonArray given = QJsonDocument::fromJson(readFile(argsFile).trimmed()).array();
        QCOMPARE(given.toVariantList().size(), 27);
        QCOMPARE(QVariant(given.toVariantList()).toStringList(), m->args());
        // The kernel reports the folder with symbolic links resolved, so the expected path is made
        // canonical too. Otherwise the test would fail where the temporary folder is reached
        // through a link.
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)),
                 QFileInfo(dir.path() + QStringLiteral("/xmrig")).canonicalFilePath());

        m->stopProc(QStringLiteral("Stop button"));
        QVERIFY(waitForStop(*m));
        QCOMPARE(m->log().constLast(), QStringLiteral("[12:00:00] Miner stopped (Stop button)"));
        QVERIFY(!alive(pid));
    }

    void standInAnswersOnlyWithTheToken()
    {
        QTemporaryDir dir;
        auto m = launchable(dir, {QStringLiteral("FAKE_XMRIG_HASHRATE=1500")});
        m->startProc();
        QVERIFY(m->session()->process().child());
        QVERIFY(waitUntilReady(*m));

        QNetworkAccessManager net;
        auto get = [&](const QByteArray &auth) -> std::pair<int, QJsonObject> {
            QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/2/summary").arg(m->session()->process().apiPort())));
            // A null array sends no header at all, which is the 401 case. A header with the wrong
            // token is the 403 case.
            if (!auth.isNull())
                req.setRawHeader("Authorization", auth);
            QNetworkReply *r = net.get(req);
            QSignalSpy done(r, &QNetworkReply::finished);
            // Waiting on the spy runs the event loop, which the request needs to make progress.
            // Without an answer the status stays 0 and the comparison in the test fails.
            done.wait(10000);
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QJsonObject body = QJsonDocument::fromJson(r->readAll()).object();
            // The network manager does not delete finished replies by itself, and deleteLater
            // leaves the reply valid until control is back in the event loop.
            r->deleteLater();
            return {status, body};
        };
        QCOMPARE(get(QByteArray()).first, 401);
        QCOMPARE(get("Bearer wrong").first, 403);
        const auto [status, body] = get("Bearer " + m->session()->process().apiToken().toLatin1());
        QCOMPARE(status, 200);
        // The total is an array of figures, of which the first one is compared.
        QCOMPARE(body.value(QLatin1String("hashrate")).toObject().value(QLatin1String("total"))
                     .toArray().first().toDouble(), 1500.0);
        m->stopProc(QStringLiteral("done"));
    }

    // Two users on one computer, each with a miner: each launch gets a port of
    // its own, and each model reads its own miner's figures, not the other's.
    void eachLaunchItsOwnPort()
    {
        QTemporaryDir dirA, dirB;
        auto a = launchable(dirA, {QStringLiteral("FAKE_XMRIG_HASHRATE=1111")});
        auto b = launchable(dirB, {QStringLiteral("FAKE_XMRIG_HASHRATE=2222")});
        b->session()->process().setApiPort(a->session()->process().apiPort());  // as with one fixed port for everybody

        a->startProc();
        QVERIFY(a->session()->process().child());
        QVERIFY(waitUntilReady(*a));
        // Read after the launch, because launching may choose another port than the one set
        // before.
        const int firstPort = a->session()->process().apiPort();
        b->startProc();
        QVERIFY(b->session()->process().child());
        QVERIFY(waitUntilReady(*b));
        QVERIFY(a->session()->process().apiPort() != b->session()->process().apiPort());
        QVERIFY(a->args().contains(QString::number(a->session()->process().apiPort())));

        // A poll may come before the miner's HTTP server answers, so both are repeated until each
        // model counts as running. waitFor blocks until the coroutine has finished, so the flags
        // are up to date when they are read.
        QVERIFY(QTest::qWaitFor([&] {
            QCoro::waitFor(a->session()->poll());
            QCoro::waitFor(b->session()->poll());
            return a->session()->running() && b->session()->running();
        }, 10000));
        QCOMPARE(a->session()->hashrate(), 1111.0);
        QCOMPARE(b->session()->hashrate(), 2222.0);
        // The miner got the port the poll asks.
        QVERIFY(readFile(b->session()->logURL()).contains(":" + QByteArray::number(b->session()->process().apiPort())));

        // A new launch, a newly chosen port: the old one may have been taken
        // in the meantime.
        a->stopProc(QStringLiteral("Stop button"));
        QVERIFY(waitForStop(*a));
        // Occupies the port of the first run until the test ends, so a launch that simply reused
        // the old number would collide with it.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, quint16(firstPort)));
        a->startProc();
        QVERIFY(a->session()->process().child());
        QVERIFY(a->session()->process().apiPort() != firstPort);
        QVERIFY(waitUntilReady(*a));
        QVERIFY(QTest::qWaitFor([&] {
            QCoro::waitFor(a->session()->poll());
            return a->session()->running();
        }, 10000));
        a->stopProc(QStringLiteral("done"));
        b->stopProc(QStringLiteral("done"));
    }

    // While a run goes on its hours reach "lifetime.json" every half minute:
    // an application killed outright loses less than that. The run's total
    // stays exact when it ends.
    void hoursBookedWhileMining()
    {
        QTemporaryDir dir;
        // Written before the model is built, because the model reads the stored hours when it is
        // created.
        writeFile(dir.path() + QStringLiteral("/lifetime.json"), R"({"hours":2})");
        auto m = launchable(dir);
        QCOMPARE(m->session()->lifetimeHours(), 2.0);
        m->startProc();
        QVERIFY(m->session()->process().child());

        // Reads the file anew on each call, so the checks see what a restarted application would
        // find and not the model's own figure.
        auto hoursOnDisk = [&] {
            return QJsonDocument::fromJson(readFile(m->session()->lifeURL())).object().value(QLatin1String("hours")).toDouble();
        };
        host->advance(27);
        m->tick();
        QCOMPARE(hoursOnDisk(), 2.0);  // not yet half a minute
        host->advance(3);
        m->tick();
        // 27 + 3 seconds reach the half minute, so the file now holds 2 + 30/3600, about 2.0083
        // hours.
        QCOMPARE(hoursOnDisk(), 2.0 + 30.0 / 3600);
        QCOMPARE(m->reportBody().value(QLatin1String("lifetimeHours")).toDouble(), 2.0 + 30.0 / 3600);
        // Whole minutes only: 30 seconds still count as 0. After the loop below it is 5430
        // seconds, or 90.5 minutes, reported as 90.
        QCOMPARE(m->reportBody().value(QLatin1String("minutes")).toInt(), 0);
        for (int i = 0; i < 30; ++i) {  // an hour and a half more, looked at every 3 minutes
            host->advance(180);
            m->tick();
            // Each step of 180 seconds is past the half minute, so each tick writes and the file
            // keeps up with the report. The comparison is fuzzy because the hours are sums of
            // fractions.
            QVERIFY(qFuzzyCompare(hoursOnDisk(), m->reportBody().value(QLatin1String("lifetimeHours")).toDouble()));
        }
        QCOMPARE(m->reportBody().value(QLatin1String("minutes")).toInt(), 90);
        // No tick follows this step, so the report already counts these 10 seconds while the file
        // does not.
        host->advance(10);
        QVERIFY(qFuzzyCompare(m->reportBody().value(QLatin1String("lifetimeHours")).toDouble(),
                              2.0 + (30.0 + 5400 + 10) / 3600));

        // Killed now: a new start finds all but the last 10 seconds.
        QVERIFY(waitForJobs(*m));
        {
            // A second model on the same folder plays the restarted application while the first
            // one still holds its miner.
            auto afterCrash = makeModel(dir.path());
            QVERIFY(qFuzzyCompare(afterCrash->session()->lifetimeHours(), 2.0 + (30.0 + 5400) / 3600));
        }

        // Stopped instead: the whole run, each second once.
        m->stopProc(QStringLiteral("Stop button"));
        // Checked without waiting for the child to exit: stopProc books the time at once. The run
        // is 5440 seconds, and only the part not yet booked may be added, or the earlier half
        // minutes would count twice.
        QVERIFY(qFuzzyCompare(m->session()->lifetimeHours(), 2.0 + (30.0 + 5400 + 10) / 3600));
        QCOMPARE(hoursOnDisk(), m->session()->lifetimeHours());
    }

    // A failed launch must leave nothing half started: no child, no start time, and the wish to
    // mine withdrawn, signalled exactly once.
    void launchFailure()
    {
        QTemporaryDir dir;
        auto m = makeModel(dir.path());  // nothing installed
        m->setWant(true);
        QSignalSpy wantChanged(m.get(), &AppModel::wantChanged);

        m->startProc();
        QVERIFY(!m->session()->process().child());
        QVERIFY(!m->session()->process().since());
        QCOMPARE(m->want(), false);
        QCOMPARE(wantChanged.count(), 1);
        const QString prefix = QStringLiteral("Could not start the miner: ");
        // The reason after the prefix comes from outside the model, so the test asks only that
        // there is one.
        QVERIFY2(m->message().startsWith(prefix) && m->message().size() > prefix.size(),
                 qPrintable(m->message()));
        QCOMPARE(m->log(), QStringList{QStringLiteral("[12:00:00] ") + m->message()});
    }

    void startWhileHeldDoesNothing()
    {
        QTemporaryDir dir;
        auto m = launchable(dir);
        m->startProc();
        QVERIFY(m->session()->process().child());
        QProcess *first = m->session()->process().child();
        const QDateTime since = *m->session()->process().since();
        const QStringList log = m->log();
        // The clock moves on so that a start time wrongly set again would differ from the first
        // one.
        host->advance(60);

        m->startProc();
        QCOMPARE(m->session()->process().child(), first);
        QCOMPARE(*m->session()->process().since(), since);
        QCOMPARE(m->log(), log);
        m->stopProc(QStringLiteral("done"));
    }

    // ---- stopping -------------------------------------------------------------

    void stop_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("ends on the terminate request") << false;
        QTest::newRow("needs SIGKILL") << true;
    }
    void stop()
    {
        QFETCH(bool, ignoresTerm);
        QTemporaryDir dir;
        // A hashrate above zero is what makes the model allow the long grace of 4000 ms. While it
        // is zero the grace is 400 ms, as stopWhileBuildingTheDataset checks.
        QStringList env{QStringLiteral("FAKE_XMRIG_HASHRATE=900")};
        if (ignoresTerm)
            env << QStringLiteral("FAKE_XMRIG_IGNORE_TERM=1");
        auto m = launchable(dir, env);
        m->startProc();
        QVERIFY(m->session()->process().child());
        QVERIFY(waitUntilReady(*m));
        // A poll sees it hashing: its dataset is built.
        m->session()->pollIfRunning();
        waitForJobs(*m);
        QCOMPARE(m->session()->hashrate(), 900.0);
        QCOMPARE(m->session()->process().stopGraceMs(), 4000);
        // The accepted shares outlive a stop, while the hashrate and the running flag go back to
        // zero and false.
        m->session()->setAccepted(7);
        const qint64 pid = m->session()->process().child()->processId();
        // The code starts at -1 so that a missed signal cannot pass for a clean exit with 0.
        QProcess::ExitStatus status = QProcess::NormalExit;
        int code = -1;
        const auto watch = connect(m->session()->process().child(), &QProcess::finished, this, [&](int c, QProcess::ExitStatus s) {
            code = c;
            status = s;
        });

        // Real time, not the fake clock, because the deadline for the kill runs on real timers.
        QElapsedTimer took;
        took.start();
        m->stopProc(QStringLiteral("Stop button"));
        QVERIFY(waitForStop(*m));
        const qint64 ms = took.elapsed();
        // The handler writes to this function's locals through references, so it is cut off as
        // soon as the stop is over.
        disconnect(watch);

        QVERIFY(!m->session()->process().child());
        QVERIFY(!alive(pid));
        QCOMPARE(m->session()->running(), false);
        QCOMPARE(m->session()->hashrate(), 0.0);
        QCOMPARE(m->session()->accepted(), 7);
        QCOMPARE(m->log().constLast(), QStringLiteral("[12:00:00] Miner stopped (Stop button)"));
        if (ignoresTerm) {
            // Killed only once the 4-second deadline has passed.
            QCOMPARE(status, QProcess::CrashExit);
            // 100 ms of slack below the 4000 ms deadline allow for timer inaccuracy.
            QVERIFY2(ms >= 3900, qPrintable(QString::number(ms)));
        } else {
            // Ended by itself on the terminate request; the stop did not sit
            // out the deadline.
            QCOMPARE(status, QProcess::NormalExit);
            QCOMPARE(code, 0);
            QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
        }
    }

    // XMRig ignores SIGTERM while it builds its RandomX dataset (the lively
    // stand-in does as well): a stop or a quit then ends it after the short
    // grace, not after the 4 s a hashing XMRig gets to leave its pool.
    void stopWhileBuildingTheDataset_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("Stop") << false;
        QTest::newRow("quit") << true;
    }
    void stopWhileBuildingTheDataset()
    {
        QFETCH(bool, quit);
        QTemporaryDir dir;
        auto m = launchable(dir, {QStringLiteral("FAKE_XMRIG_LIVELY=1"), QStringLiteral("FAKE_XMRIG_DATASET_MS=60000")});
        m->startProc();
        // Its first job: the dataset is being built.
        QVERIFY(QTest::qWaitFor([&] { return readFile(m->session()->logURL()).contains("new job from"); }, 20000));
        m->session()->pollIfRunning();
        waitForJobs(*m);
        QCOMPARE(m->session()->hashrate(), 0.0);  // still building
        QCOMPARE(m->session()->process().stopGraceMs(), 400);
        const qint64 pid = m->session()->process().child()->processId();

        QElapsedTimer took;
        took.start();
        if (quit) {
            // shutdown() returns only when the child is gone, so this branch needs no waiting
            // before the checks below.
            m->shutdown();
        } else {
            m->stopProc(QStringLiteral("Stop button"));
            QVERIFY(waitForStop(*m));
        }
        const qint64 ms = took.elapsed();
        QVERIFY(!m->session()->process().child());
        QVERIFY(!alive(pid));
        // Killed once the short grace passed, far from the 60 s the dataset
        // would still take and from the 4 s of a hashing XMRig.
        QVERIFY2(ms >= 350 && ms < 3500, qPrintable(QString::number(ms)));
    }

    // XMRig's hashing threads run in the idle scheduling class (what XMRig
    // does with priority 0), its main thread as it is: the stand-in's
    // worker does as XMRig's would.
    void hashingThreadsInTheIdleClass()
    {
        QTemporaryDir dir;
        auto m = launchable(dir, {QStringLiteral("FAKE_XMRIG_HASHRATE=900")});
        QVERIFY(m->args().join(QLatin1Char(' ')).contains(QLatin1String("--cpu-priority 0")));
        m->startProc();
        QVERIFY(waitUntilReady(*m));
        const pid_t pid = pid_t(m->session()->process().child()->processId());
        QCOMPARE(sched_getscheduler(pid), SCHED_OTHER);  // the main thread
        // Each thread has a folder here named after its thread id, and sched_getscheduler accepts
        // such an id like a process id.
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        QStringList idle;
        // The worker thread may start or change its class only after the log says ready, so the
        // look is repeated. The list is cleared each time to hold the current threads only.
        QTRY_VERIFY([&] {
            idle.clear();
            for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (sched_getscheduler(pid_t(tid.toInt())) == SCHED_IDLE)
                    idle << tid;
            return !idle.isEmpty();
        }());
        m->stopProc(QStringLiteral("done"));
        QVERIFY(waitForStop(*m));
    }

    void stopWithNothingHeldChangesNothing()
    {
        QTemporaryDir dir;
        auto m = makeModel(dir.path());
        // Set to values that a real stop would reset, so an unwanted reset would raise a signal.
        // The spies come afterwards and do not count these two calls.
        m->session()->setHashrate(5);
        m->session()->setRunning(true);
        QSignalSpy log(m.get(), &AppModel::logChanged);
        QSignalSpy hours(m->session(), &MiningSession::lifetimeHoursChanged);
        QSignalSpy running(m->session(), &MiningSession::runningChanged);
        QSignalSpy hashrate(m->session(), &MiningSession::hashrateChanged);

        m->stopProc(QStringLiteral("paused: on battery"));
        QCOMPARE(log.count() + hours.count() + running.count() + hashrate.count(), 0);
        QVERIFY(!QFile::exists(m->session()->lifeURL()));
    }

    void stopAfterChildExitedBooksHours()
    {
        QTemporaryDir dir;
        writeFile(dir.path() + QStringLiteral("/lifetime.json"), R"({"hours":1})");
        auto m = makeModel(dir.path());
        QCOMPARE(m->session()->lifetimeHours(), 1.0);
        // A start time without a child is the state after the miner ended by itself: nothing is
        // left to stop, but the time is still to be booked.
        m->session()->process().setSince(host->now);
        host->advance(1800);

        m->stopProc(QStringLiteral("paused: too hot"));
        QCOMPARE(m->session()->lifetimeHours(), 1.5);
        QVERIFY(!m->session()->process().since());
        // 1800 seconds add half an hour to the stored one. The bytes are compared exactly, which
        // fixes the file format too.
        QCOMPARE(readFile(m->session()->lifeURL()), QByteArray(R"({"hours":1.5})"));
        // The "Miner stopped" line belongs to a child that was stopped, and here there was none.
        QVERIFY(m->log().isEmpty());
    }

    void lifetimeAfterTwoRuns()
    {
        QTemporaryDir dir;
        auto m = launchable(dir);
        for (const int minutes : {30, 90}) {
            m->session()->process().setApiPort(freePort());
            m->startProc();
            QVERIFY(m->session()->process().child());
            // No tick runs in between, so each run is booked in one piece by the stop: 0.5 and
            // then 1.5 hours make 2.
            host->advance(minutes * 60);
            m->stopProc(QStringLiteral("Stop button"));
            QVERIFY(waitForStop(*m));
        }
        QVERIFY(qFuzzyCompare(m->session()->lifetimeHours(), 2.0));
        const QJsonObject o = QJsonDocument::fromJson(readFile(m->session()->lifeURL())).object();
        QCOMPARE(o.keys(), QStringList{QStringLiteral("hours")});
        QVERIFY(qFuzzyCompare(o.value(QLatin1String("hours")).toDouble(), 2.0));
        QCOMPARE(o.value(QLatin1String("hours")).toDouble(), m->session()->lifetimeHours());

        auto next = makeModel(dir.path());
        QCOMPARE(next->session()->lifetimeHours(), m->session()->lifetimeHours());
    }

    // ---- the fee account's name -------------------------------------------------

    void hideFee_data()
    {
        QTest::addColumn<QString>("feeUser");  // "-" means absent
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        QTest::newRow("no fee user") << "-" << "-u feeacct.cvfee-mac" << "-u feeacct.cvfee-mac";
        // An empty name must be skipped: QString::replace with an empty search text would insert
        // the replacement around each character.
        QTest::newRow("empty fee user") << "" << "-u abc" << "-u abc";
        QTest::newRow("every occurrence, suffix kept")
            << "feeacct" << "-u feeacct.cvfee-mac net feeacct" << "-u " + feeAccount + ".cvfee-mac net " + feeAccount;
        QTest::newRow("case-sensitive") << "feeacct" << "FEEACCT feeAcct" << "FEEACCT feeAcct";
        // The search goes on behind each match: the first two letters of "aaa" are replaced and
        // the third is left over.
        QTest::newRow("non-overlapping from the start") << "aa" << "aaa" << feeAccount + "a";
        // As a regular expression "a.c" would match "abc" too. Only the literal text may be
        // replaced.
        QTest::newRow("literal, not a pattern") << "a.c" << "abc a.c" << "abc " + feeAccount;
        QTest::newRow("absent from the text") << "feeacct" << "net use pool" << "net use pool";
    }
    void hideFee()
    {
        QFETCH(QString, feeUser);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        auto m = makeModel(dir.path());
        if (feeUser != QLatin1String("-"))
            m->fee()->change([&](FeeLedger &f) { f.setUser(feeUser); });
        QCOMPARE(m->fee()->ledger().hideAccount(text), shown);
    }

    // ---- quitting while mining ------------------------------------------------------

    // XMRig is sent its stop signal before the settings, the fee state and the
    // run's hours are written, so the writes overlap its wind-down instead of
    // following it: by the time its exit is noticed, everything is on disk.
    void shutdownWritesTheStateWhileXMRigWindsDown()
    {
        QTemporaryDir dir;
        auto m = launchable(dir);
        m->setWant(true);
        m->startProc();
        QVERIFY(m->session()->process().child());
        QVERIFY(waitUntilReady(*m));
        const qint64 pid = m->session()->process().child()->processId();
        // Half an hour on the fake clock gives the 0.5 hours and the 12:30:00 stamp expected
        // below.
        host->advance(1800);

        const QStringList files = {m->settingsURL(), m->fee()->path(), m->session()->lifeURL()};
        // None of the files may exist yet, or finding them at the exit would not show that
        // shutdown() wrote them.
        for (const QString &f : files)
            QVERIFY(!QFile::exists(f));
        QStringList onDiskAtExit;
        // Runs at the moment the exit is noticed, still inside shutdown(). The names are collected
        // in the order of `files`, so the comparison says which files were there, not which was
        // written first.
        connect(m->session()->process().child(), &QProcess::stateChanged, this, [&](QProcess::ProcessState state) {
            if (state == QProcess::NotRunning)
                for (const QString &f : files)
                    if (QFile::exists(f))
                        onDiskAtExit << QFileInfo(f).fileName();
        });

        m->shutdown();
        QCOMPARE(onDiskAtExit, QStringList({QStringLiteral("settings.json"), QStringLiteral("fee-state.json"),
                                            QStringLiteral("lifetime.json")}));
        QVERIFY(!m->session()->process().child());
        QVERIFY(!alive(pid));
        QVERIFY(!m->want());
        QVERIFY(qFuzzyCompare(m->session()->lifetimeHours(), 0.5));
        QCOMPARE(m->log().filter(QStringLiteral("Miner stopped")),
                 QStringList{QStringLiteral("[12:30:00] Miner stopped (app closed)")});
    }

    // ---- the miner never outlives the application --------------------------------

    void childDiesWithTheApplication()
    {
        QTemporaryDir dir;
        installFakeXmrig(dir.path());
        const QString pidFile = dir.path() + QStringLiteral("/child.pid");

        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this same test program again in its helper mode. A process of its own is needed
        // because the application has to be killed outright without ending the test run.
        app.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--launch-and-wait"), dir.path(), pidFile});
        QVERIFY(app.waitForStarted());
        // Also stops waiting when the helper has ended, so a failed launch is reported at once
        // with its exit code and not after 30 seconds.
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(pidFile) || app.state() == QProcess::NotRunning; },
                                 30000),
                 "the helper did not launch the stand-in");
        QVERIFY2(QFile::exists(pidFile), qPrintable(QStringLiteral("helper ended with %1").arg(app.exitCode())));
        const qint64 child = readFile(pidFile).toLongLong();
        // An unreadable file gives 0, and kill() with process id 0 would signal the test's own
        // process group.
        QVERIFY(child > 0);
        QVERIFY(alive(child));
        // Let the stand-in replace the launcher script, so the check is on XMRig's stand-in.
        QVERIFY(QTest::qWaitFor([&] { return readFile(dir.path() + QStringLiteral("/miner-log.txt")).contains("READY"); }, 20000));

        ::kill(pid_t(app.processId()), SIGKILL);
        QVERIFY(app.waitForFinished(10000));
        const bool ended = QTest::qWaitFor([&] { return !alive(child); }, 10000);
        if (!ended)
            ::kill(pid_t(child), SIGKILL);
        QVERIFY2(ended, "XMRig outlived the application");
    }
};

int main(int argc, char **argv)
{
    // Decided before anything else: the helper creates its own QCoreApplication, of which a
    // process may have only one, and Qt Test would not know the option. The four arguments are the
    // program, the option, the folder and the file for the process id.
    if (argc == 4 && qstrcmp(argv[1], "--launch-and-wait") == 0)
        return launchAndWait(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestLauncher test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_launcher.moc"
