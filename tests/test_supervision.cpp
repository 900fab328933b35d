// The supervisor tick, Start/Stop and the rig report, driven with a fake host,
// the XMRig stand-in as the child and a stand-in service on 127.0.0.1.
#include "stubserver.h"
#include "testenv.h"

#include "miner/control.h"
#include <QNetworkAccessManager>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <ctime>

namespace {

// A well-formed 64-character token. The Rig writes it to the token file, and
// `firstTickWithStoredTokenReportsAndEstimates` compares the bearer header with the same bytes, so
// the two must stay one constant.
const QByteArray token64(64, 'a');
// Fee terms with nothing owed yet, so a rig that gets this answer starts out mining for the user
// and not in a fee period.
const QByteArray feeOn = R"({"active":true,"user":"feeacct","pct":2,"owedSecs":0})";

// One rig: a temporary support folder with the stand-in installed, a signed-in
// model with valid settings, and the stand-in service.
struct Rig {
    // Members are destroyed in reverse order: the model goes first, while the service it calls,
    // the host state it reads and the folder it writes to still exist. Keep `m` last.
    QTemporaryDir dir;
    std::shared_ptr<HostState> st = std::make_shared<HostState>();
    StubServer svc;
    std::unique_ptr<AppModel> m;

    // The fake XMRig, the token file and the service's answers are set up before the model is
    // built, so whatever it looks for while starting up is already there. `xmrigEnv` is taken by
    // value because the fixed variables are appended to it.
    explicit Rig(bool signedIn = true, QStringList xmrigEnv = {})
    {
        // The fake XMRig writes its arguments to this file, which `launchedUsers()` reads back.
        // The 1234 H/s is what it reports as its speed.
        xmrigEnv << QStringLiteral("FAKE_XMRIG_HASHRATE=1234")
                 << QStringLiteral("FAKE_XMRIG_ARGS_FILE=") + dir.filePath(QStringLiteral("args.jsonl"));
        installFakeXmrig(dir.path(), xmrigEnv);
        if (signedIn)
            writeFile(dir.filePath(QStringLiteral("account.token")), token64);
        // Standing answers, given whenever no one-time answer was queued with `next()`. A test
        // that wants a failing service has to replace both the fee and the rig answer, because
        // either can bring fee terms.
        svc.on("/api/fee", StubServer::json(200, feeOn));
        svc.on("/api/estimate", StubServer::json(200, R"({"ok":true,"perHashDay":2.5e-7,"usdPerCoin":160})"));
        // Like the real service, report replies carry the fee terms.
        svc.on("/api/rig", StubServer::json(200, R"({"fee":{"active":true,"user":"feeacct","pct":2}})"));
        svc.on("/api/me", StubServer::json(200, R"({"email":"a@b.test"})"));
        m = std::make_unique<AppModel>(testEndpoints(dir.path(), svc.url(QStringLiteral("/api"))), fakeHost(st));
        // The tests tick by hand against the fake clock. A timer tick in between would upset the
        // request counts and log counts they compare.
        m->tickTimer()->stop();
        // A port of its own for each rig, since some tests have two rigs alive at once and each
        // may run a child.
        m->session()->process().setApiPort(freePort());
        Settings s = m->s();
        s.user = QStringLiteral("krxABC123");
        s.worker = QStringLiteral("rig1");
        m->setS(s);
        waitForJobs(*m);
    }
    // Jobs are drained before the stop, so that one still queued cannot start or steer a child
    // after it.
    ~Rig()
    {
        waitForJobs(*m);
        m->stopProc(QStringLiteral("test over"));
    }

    // Settings are read, changed and written back as a whole, so the model sees one complete
    // change and the fields not touched keep their values.
    void set(const std::function<void(Settings &)> &change)
    {
        Settings s = m->s();
        change(s);
        m->setS(s);
    }

    // The website's command `cmd` arrives with a report's answer, as from the phone.
    void phone(const char *cmd)
    {
        // The command is pasted into the JSON text unescaped, so `cmd` must not contain quotes or
        // backslashes. The answer is used for one report; later ones get the standing answer
        // again.
        svc.next("/api/rig", StubServer::json(200, QByteArray(R"({"cmd":")") + cmd + "\"}"));
        // `report()` ends once the answer is taken in, but a command may have queued further work
        // such as a call to XMRig's API, hence the second wait.
        QCoro::waitFor(m->report());
        waitForJobs(*m);
    }

    // Fee information arrived just now: the service counts as reachable.
    void serviceReached() { m->fee()->change([&](FeeLedger &f) { f.setLastHeard(st->uptime); }); }

    // Ticks and lets the queued jobs run; when a child was started, ticks again
    // (without moving the clocks) until its statistics answer.
    void tick()
    {
        // Decisions are made in the tick itself, while network answers arrive in the jobs after
        // it. What an answer changes is therefore often seen only at the following tick.
        m->tick();
        waitForJobs(*m);
        // Up to 50 rounds of 50 ms of real time, about 2.5 s plus the jobs. The fake clock stands
        // still, so nothing timed falls due in the loop. A child paused through its API is not
        // `running()`, so a tick that leaves one paused goes through all the rounds; without a
        // child there is a single tick.
        for (int i = 0; i < 50 && m->session()->process().child() && !m->session()->running(); ++i) {
            QTest::qWait(50);
            m->tick();
            waitForJobs(*m);
        }
    }

    // Counts lines that begin with `prefix` after the time stamp: "[12:00:00] " is 11 characters.
    // Text further along in a line does not count.
    int logCount(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : m->log())
            n += line.mid(11).startsWith(prefix) ? 1 : 0;
        return n;
    }
    // The pool users of the launches so far, in order. Each line of the file is one launch's
    // arguments as a JSON array, and the value after "-u" is taken. No file means nothing was
    // launched and gives an empty list. A user switched through the API does not appear here.
    QStringList launchedUsers() const
    {
        QStringList users;
        QFile f(dir.filePath(QStringLiteral("args.jsonl")));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty()) {
                    const QJsonArray a = QJsonDocument::fromJson(line).array();
                    for (int i = 0; i + 1 < a.size(); ++i)
                        if (a[i].toString() == QLatin1String("-u"))
                            users << a[i + 1].toString();
                }
        return users;
    }
};

} // namespace

// The object holds no state: each test builds its own rig or facts, so tests can be run singly or
// in another order. A slot ending in `_data` fills the table for the slot of the same name, which
// Qt Test then runs once per row.
class TestSupervision : public QObject {
    Q_OBJECT
private slots:
    void pauseRules_data();
    void pauseRules();
    void heatPauseLastsUntilNominal_data();
    void heatPauseLastsUntilNominal();
    void samePauseLogsOnce();
    void unreachableServiceRetriesAboutOnceAMinute();
    void exitedChildIsLoggedBookedAndRestarted();
    void notWantedTickOnlyPaces();
    void firstTickWithStoredTokenReportsAndEstimates();
    void startRefusedByValidate();
    void startWaitsForTheFeeRefresh();
    void startWhileServiceDown();
    void stopClearsPauseAndRemotePause();
    void reportBody_data();
    void reportBody();
    void remoteCommands_data();
    void remoteCommands();
    void remoteResumeStartsMining();
    void remoteCommandConfirmedAndAppliedOnce();
    void failedReportsLoggedOncePerStreak_data();
    void failedReportsLoggedOncePerStreak();
    void feeCycleSwitchesPoolUser();
    void newPauseRules_data();
    void newPauseRules();
    void busyShareLeavesXmrigOut();
    void miningHoursAcrossClockChanges_data();
    void miningHoursAcrossClockChanges();
    void miningHoursThroughTheTick();
    void listedProgramThroughTheTick();
    void heatSlowsDownBeforePausing();
};

// Each row sets the switches and the situation and names the expected reason; an empty reason
// means that mining must start. `thermal` is the numeric value of `Thermal`, from 0 for nominal to
// 3 for critical.
void TestSupervision::pauseRules_data()
{
    QTest::addColumn<bool>("pauseWhenHot");
    QTest::addColumn<int>("thermal");
    QTest::addColumn<bool>("pauseOnBattery");
    QTest::addColumn<bool>("battery");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("serverOk");
    QTest::addColumn<bool>("remotePause");
    QTest::addColumn<bool>("allowRemote");
    QTest::addColumn<QString>("reason");

    const QString hot = QStringLiteral("computer is hot");
    QTest::newRow("nothing holds") << true << 0 << true << false << true << true << false << false << "";
    // Fair does not begin a pause. It does prolong one already begun, which
    // `heatPauseLastsUntilNominal` checks.
    QTest::newRow("fair is not hot") << true << 1 << true << false << true << true << false << false << "";
    QTest::newRow("serious") << true << 2 << true << false << true << true << false << false << hot;
    QTest::newRow("critical") << true << 3 << true << false << true << true << false << false << hot;
    QTest::newRow("hot but switched off") << false << 3 << true << false << true << true << false << false << "";
    // Heat and battery both hold here and the reason names heat, which fixes the order of the two
    // rules.
    QTest::newRow("heat before battery") << true << 2 << true << true << true << true << false << false << hot;
    QTest::newRow("battery") << true << 0 << true << true << true << true << false << false << "on battery";
    QTest::newRow("battery switched off") << true << 0 << false << true << true << true << false << false << "";
    // The service is unreachable as well, but signing in is what the person can do about it, so
    // that reason has to win.
    QTest::newRow("signed out before service")
        << true << 0 << true << false << false << false << false << false << "signed out - sign in to keep mining";
    // A pause from the phone is in force too, and the unreachable service comes before it. The
    // phone's command arrived in a successful report, yet the service still counts as unreachable:
    // that answer held no fee terms.
    QTest::newRow("service unreachable")
        << true << 0 << true << false << true << false << true << true << "cannot reach the Tolva server - retrying";
    QTest::newRow("phone") << true << 0 << true << false << true << true << true << true << "paused from your phone";
    QTest::newRow("phone not allowed") << true << 0 << true << false << true << true << true << false << "";
}

void TestSupervision::pauseRules()
{
    QFETCH(bool, pauseWhenHot);
    QFETCH(int, thermal);
    QFETCH(bool, pauseOnBattery);
    QFETCH(bool, battery);
    QFETCH(bool, signedIn);
    QFETCH(bool, serverOk);
    QFETCH(bool, remotePause);
    QFETCH(bool, allowRemote);
    QFETCH(QString, reason);

    Rig rig(signedIn);
    // A refused fee query keeps the service unreachable.
    rig.svc.on("/api/fee", StubServer::json(500, "{}"));
    // The standing report answer carries fee terms, which would make the service count as reached
    // during the tick. It has to fail too for the rows where `serverOk` is false.
    rig.svc.on("/api/rig", StubServer::json(500, "{}"));
    Settings s = rig.m->s();
    s.setPauseOn(QStringLiteral("pauseWhenHot"), pauseWhenHot);
    s.setPauseOn(QStringLiteral("pauseOnBattery"), pauseOnBattery);
    s.allowRemote = allowRemote;
    // The settings go in before the phone's command below, because `allowRemote` is looked at when
    // a command arrives.
    rig.m->setS(s);
    rig.st->thermal = Thermal(thermal);
    rig.st->onBattery = battery;
    if (serverOk)
        rig.serviceReached();
    // The one-time answer takes precedence over the 500 above, so the command gets through even in
    // the rows with a failing service.
    if (remotePause)
        rig.phone("pause");
    rig.m->setWant(true);

    rig.tick();
    QCOMPARE(rig.m->pausedFor(), reason);
    // A child exists exactly when there is no reason to pause. As the pause holds from the first
    // tick, none is started just to be paused.
    QCOMPARE(rig.m->session()->process().child() != nullptr, reason.isEmpty());
    // With an empty reason the prefix is just "Paused: ", so the expected 0 rules out a pause line
    // of whatever reason.
    QCOMPARE(rig.logCount(QStringLiteral("Paused: ") + reason), reason.isEmpty() ? 0 : 1);
    if (!signedIn)
        QCOMPARE(rig.svc.requestsTo("/api/rig").size(), 0);
}

void TestSupervision::heatPauseLastsUntilNominal_data()
{
    // The reason's wording depends on the platform's words, so code that compared it with one
    // fixed text would pass the first row and fail the second.
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("hot");
    QTest::newRow("Linux") << int(Platform::Linux) << "computer is hot";
    QTest::newRow("macOS") << int(Platform::MacOS) << "Mac is hot";
}

// The heat pause holds through "fair" and ends at "nominal"; it recognises its
// own reason whatever the platform calls the computer.
void TestSupervision::heatPauseLastsUntilNominal()
{
    QFETCH(int, platform);
    QFETCH(QString, hot);

    Rig rig;
    // Replaced before the first tick, so that the pause is begun and later recognised with the
    // same words.
    rig.m->host().words = platformWords(Platform(platform), QString());
    rig.serviceReached();
    rig.m->setWant(true);
    // Mining starts at fair. The same level later keeps the pause going, so the outcome depends on
    // whether a heat pause is already on, which stops XMRig from flapping around one threshold.
    rig.st->thermal = Thermal::Fair;
    rig.tick();
    QVERIFY(rig.m->session()->process().child());

    rig.st->thermal = Thermal::Serious;
    rig.st->advance(3);
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), hot);
    // The same XMRig, paused through its API: it cools down without losing
    // its dataset.
    QProcess *child = rig.m->session()->process().child();
    QVERIFY(child);
    // The API call is answered through the event loop, so the flag is waited for rather than read
    // once.
    QTRY_VERIFY(rig.m->session()->process().apiPaused());
    QCOMPARE(rig.logCount(QStringLiteral("Miner paused; it keeps its memory for a quick resume")), 1);

    rig.st->thermal = Thermal::Fair;
    rig.st->advance(3);
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), hot);
    QVERIFY(rig.m->session()->process().apiPaused());

    rig.st->thermal = Thermal::Nominal;
    rig.st->advance(3);
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), QString());
    QTRY_VERIFY(!rig.m->session()->process().apiPaused());
    // The same QProcess object: the resume went to the waiting XMRig and no new one was launched.
    QCOMPARE(rig.m->session()->process().child(), child);
    QCOMPARE(rig.logCount(QStringLiteral("Resuming after: ") + hot), 1);
}

void TestSupervision::samePauseLogsOnce()
{
    Rig rig;
    rig.serviceReached();
    rig.m->setWant(true);
    rig.st->onBattery = true;
    // Three ticks 3 s apart with the battery rule holding throughout. The pause is logged when its
    // reason changes, not at each tick.
    for (int i = 0; i < 3; ++i) {
        rig.tick();
        rig.st->advance(3);
    }
    QCOMPARE(rig.logCount(QStringLiteral("Paused: ")), 1);
    // A new reason while paused is a new line.
    rig.st->thermal = Thermal::Critical;
    // The battery is still in use, but heat ranks before it, so the reason changes and a second
    // line is due.
    rig.tick();
    QCOMPARE(rig.logCount(QStringLiteral("Paused: ")), 2);
    QCOMPARE(rig.m->pausedFor(), QStringLiteral("computer is hot"));
}

// While no fee terms arrive, the tick asks for them again once more than 60 s have passed since
// the last query. The clock is fake, so the limit can be checked to the second.
void TestSupervision::unreachableServiceRetriesAboutOnceAMinute()
{
    Rig rig;
    rig.svc.on("/api/fee", StubServer::json(503, "{}"));
    rig.svc.on("/api/rig", StubServer::json(503, "{}"));
    rig.m->setWant(true);

    // Returns the total of fee queries since the rig was built, not those of this step; an
    // unchanged number means the tick asked nothing.
    auto feeQueriesAfter = [&](double seconds) {
        rig.st->advance(seconds);
        rig.tick();
        return rig.svc.requestsTo("/api/fee").size();
    };
    QCOMPARE(feeQueriesAfter(0), 1);
    QCOMPARE(rig.m->pausedFor(), QStringLiteral("cannot reach the Tolva server - retrying"));
    QCOMPARE(feeQueriesAfter(30), 1);
    QCOMPARE(feeQueriesAfter(30), 1);   // exactly 60 s: not more than 60
    QCOMPARE(feeQueriesAfter(3), 2);    // 63 s
    // The 60 s run from the last query, at 63 s, and not from the start: 57 s after it nothing is
    // sent, and 63 s after it, at 126 s, the third query goes out.
    QCOMPARE(feeQueriesAfter(57), 2);
    QCOMPARE(feeQueriesAfter(6), 3);
    QVERIFY(!rig.m->session()->process().child());

    // Fee information arrives: the next tick resumes.
    rig.svc.on("/api/fee", StubServer::json(200, feeOn));
    // This tick sends the query, but it had already decided on the pause when the answer came in.
    // With no child the helper does not tick again, hence the extra tick below.
    feeQueriesAfter(61);
    rig.st->advance(3);
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), QString());
    QVERIFY(rig.m->session()->process().child());
    QCOMPARE(rig.logCount(QStringLiteral("Resuming after: cannot reach the Tolva server - retrying")), 1);
}

void TestSupervision::exitedChildIsLoggedBookedAndRestarted()
{
    // The fake XMRig ends by itself 300 ms after its launch with exit code 1, which plays a crash.
    Rig rig(true, {QStringLiteral("FAKE_XMRIG_EXIT_AFTER_MS=300"), QStringLiteral("FAKE_XMRIG_EXIT_CODE=1")});
    rig.serviceReached();
    rig.m->setWant(true);
    // The model's own tick, not the helper: the helper goes on ticking until the child runs, and
    // could handle the exit before the clock has been moved.
    rig.m->tick();
    waitForJobs(*rig.m);
    QVERIFY(rig.m->session()->process().child());
    // Waits in real time for the process to end. The ended child stays in place until a tick deals
    // with it.
    QVERIFY(QTest::qWaitFor([&] { return rig.m->session()->process().child()->state() == QProcess::NotRunning; }, 10000));

    rig.st->advance(1500);  // 25 minutes of mining before the crash
    // After 1500 s the fee terms heard earlier may be too old, and the tick could pause for an
    // unreachable service instead of restarting the miner.
    rig.serviceReached();
    rig.m->tick();
    const QStringList log = rig.m->log();
    const int exited = log.indexOf(QRegularExpression(QStringLiteral(".*Miner exited \\(code 1\\)\\. Restarting\\.$")));
    QVERIFY2(exited >= 0, qPrintable(log.join('\n')));
    // The restart comes in the same tick, directly after the exit line. `value()` gives an empty
    // string past the end, so a missing line fails the check with the log printed.
    QVERIFY2(log.value(exited + 1).contains(QStringLiteral("Miner started: ")), qPrintable(log.join('\n')));
    QVERIFY(rig.m->session()->process().child());
    // 1500 s / 3600 = 0.41667 h. The time up to the exit is booked and, as the next check shows,
    // written to disk at once.
    QVERIFY(qAbs(rig.m->session()->lifetimeHours() - 1500.0 / 3600) < 1e-9);
    QVERIFY(readFile(rig.m->session()->lifeURL()).startsWith("{\"hours\":0.41666"));
    // The report says why the rig does not mine for now.
    const QJsonObject report = rig.m->reportBody();
    // The new child exists but its statistics have not answered yet, so the rig does not count as
    // mining.
    QCOMPARE(report.value("status").toString(), QStringLiteral("paused"));
    QCOMPARE(report.value("why").toString(), QStringLiteral("the miner exited - restarting"));
    // Counted for the service's alerts: this exit, for an hour.
    QCOMPARE(report.value("exits"), QJsonValue(1));
    // An exit counts for an hour: one second beyond it, at 3601 s, the count is back to 0.
    QCOMPARE(rig.m->session()->exitsInLastHour(rig.st->now.addSecs(3601)), 0);
}

void TestSupervision::notWantedTickOnlyPaces()
{
    Rig rig;
    // A fee step left open from earlier mining. A tick while mining is not wanted has to drop it,
    // or the idle time could be counted as mining later.
    rig.m->fee()->change([&](FeeLedger &f) { f.setLastStep(5.0); });
    rig.tick();
    QVERIFY(!rig.m->session()->process().child());
    QCOMPARE(rig.m->pausedFor(), QString());
    QVERIFY(!rig.m->fee()->ledger().lastStep());
    // The first tick of a signed-in rig sends each of the three queries once, even though nobody
    // has pressed Start.
    QCOMPARE(rig.svc.requestsTo("/api/estimate").size(), 1);
    QCOMPARE(rig.svc.requestsTo("/api/fee").size(), 1);
    QCOMPARE(rig.svc.requestsTo("/api/rig").size(), 1);
    QCOMPARE(rig.launchedUsers().size(), 0);

    // 30 s later: nothing is due; 31 s: the report; 61 s: the estimate.
    rig.st->advance(30);
    rig.tick();
    QCOMPARE(rig.svc.requestsTo("/api/rig").size(), 1);
    rig.st->advance(1);
    rig.tick();
    QCOMPARE(rig.svc.requestsTo("/api/rig").size(), 2);
    QCOMPARE(rig.svc.requestsTo("/api/estimate").size(), 1);
    rig.st->advance(30);
    rig.tick();
    QCOMPARE(rig.svc.requestsTo("/api/estimate").size(), 2);
    // After 61 s there is still just the one fee query, unlike with an unreachable service: the
    // report answers here bring the terms along.
    QCOMPARE(rig.svc.requestsTo("/api/fee").size(), 1);
}

void TestSupervision::firstTickWithStoredTokenReportsAndEstimates()
{
    Rig rig;
    rig.tick();
    const auto reports = rig.svc.requestsTo("/api/rig");
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].header("authorization"), "Bearer " + token64);
    QCOMPARE(rig.svc.requestsTo("/api/estimate").size(), 1);
    // The estimate is asked for without the account's token, which is why it also works for the
    // signed-out rig below.
    QVERIFY(!rig.svc.requestsTo("/api/estimate")[0].hasHeader("authorization"));

    Rig signedOut(false);
    signedOut.tick();
    QCOMPARE(signedOut.svc.requestsTo("/api/rig").size(), 0);
    QCOMPARE(signedOut.svc.requestsTo("/api/estimate").size(), 1);
}

// Start checks the settings before it does anything else: a refusal leaves a message and no saved
// file, no query and no wish to mine.
void TestSupervision::startRefusedByValidate()
{
    Rig rig;
    Settings s = rig.m->s();
    s.user = QStringLiteral("ab");
    rig.m->setS(s);
    rig.m->toggle();
    waitForJobs(*rig.m);
    QCOMPARE(rig.m->message(), QStringLiteral("Enter your Kryptex username (for example krxABC123) or a Monero wallet address."));
    QVERIFY(!rig.m->want());
    // `setS()` alone does not write the file; it would be there only if Start had got past the
    // check.
    QVERIFY(!QFile::exists(rig.m->settingsURL()));
    // This also shows that building the model sends no fee query of its own, which the counts in
    // the other tests rely on.
    QCOMPARE(rig.svc.requestsTo("/api/fee").size(), 0);
}

void TestSupervision::startWaitsForTheFeeRefresh()
{
    Rig rig;
    // Leftovers of an earlier session: a start must clear the share counts and the old message.
    rig.m->session()->setAccepted(7);
    rig.m->session()->setRejected(2);
    rig.m->setMessage(QStringLiteral("old"));
    StubReply slow = StubServer::json(200, feeOn);
    slow.delayMs = 400;
    rig.svc.next("/api/fee", slow);

    // Returns at once. The message is cleared, the settings saved and the session marked as begun
    // before the fee answer, which takes 400 ms; `want` and the child come only after it.
    rig.m->toggle();
    QCOMPARE(rig.m->message(), QString());
    QVERIFY(QFile::exists(rig.m->settingsURL()));
    QVERIFY(rig.m->fee()->ledger().sessionStart());
    // 150 ms is well inside the 400 ms delay, and `qWait` keeps the event loop turning, so a start
    // that did not wait would show up here.
    QTest::qWait(150);
    QVERIFY(!rig.m->want());  // still waiting for the fee terms
    QVERIFY(!rig.m->session()->process().child());

    QVERIFY(QTest::qWaitFor([&] { return rig.m->want(); }, 5000));
    QVERIFY(rig.m->session()->process().child());     // the tick right after started the miner
    QCOMPARE(rig.m->session()->accepted(), 0);
    QCOMPARE(rig.m->session()->rejected(), 0);
    QCOMPARE(rig.m->fee()->pct(), 2.0);
}

void TestSupervision::startWhileServiceDown()
{
    Rig rig;
    rig.svc.on("/api/fee", StubServer::json(502, "{}"));
    rig.svc.on("/api/rig", StubServer::json(502, "{}"));
    rig.m->toggle();
    QVERIFY(waitForJobs(*rig.m));
    // A failed fee refresh does not cancel Start: the wish to mine stands, and the tick pauses
    // with a reason until the service answers.
    QVERIFY(rig.m->want());
    QCOMPARE(rig.m->pausedFor(), QStringLiteral("cannot reach the Tolva server - retrying"));
    QVERIFY(!rig.m->session()->process().child());
    // The tick that follows Start must not ask a second time; the 60 s to the next try run from
    // Start's query.
    QCOMPARE(rig.svc.requestsTo("/api/fee").size(), 1);  // Start's own refresh only

    rig.st->advance(60);
    rig.tick();
    QCOMPARE(rig.svc.requestsTo("/api/fee").size(), 1);
    rig.st->advance(3);
    rig.tick();
    QCOMPARE(rig.svc.requestsTo("/api/fee").size(), 2);
}

void TestSupervision::stopClearsPauseAndRemotePause()
{
    Rig rig;
    rig.serviceReached();
    rig.m->setWant(true);
    rig.tick();
    QVERIFY(rig.m->session()->process().child());
    rig.m->session()->setAccepted(5);
    rig.set([](Settings &s) { s.allowRemote = true; });
    rig.phone("pause");
    QVERIFY(rig.m->remotePause());
    // `toggle()` acts on the wish to mine, so it means Stop here although the phone has paused the
    // rig.
    rig.m->toggle();
    QVERIFY(!rig.m->want());
    QVERIFY(waitForStop(*rig.m));
    QVERIFY(!rig.m->remotePause());
    // Stop leaves the share counts to be read; they are zeroed by the next Start.
    QCOMPARE(rig.m->session()->accepted(), 5);
    QCOMPARE(rig.logCount(QStringLiteral("Miner stopped (Stop button)")), 1);

    // Paused, no child: Stop clears the reason and writes no stop line.
    rig.st->onBattery = true;
    rig.m->setWant(true);
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), QStringLiteral("on battery"));
    // The wish to mine is on but no XMRig was launched, so there is nothing to stop: the reason
    // goes and the count of stop lines stays at 1.
    rig.m->toggle();
    QCOMPARE(rig.m->pausedFor(), QString());
    QCOMPARE(rig.logCount(QStringLiteral("Miner stopped (Stop button)")), 1);
}

void TestSupervision::reportBody_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("hashrate");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<double>("lifetimeHours");
    // 125 s are 2 whole minutes, rounded down. The lifetime is the booked 10 h plus the 125 s of
    // the current run, about 10.035 h.
    QTest::newRow("mining 125 s") << "mining" << "mining" << "" << "1.23 kH/s" << 2 << 10.0 + 125.0 / 3600;
    QTest::newRow("paused on battery") << "battery" << "paused" << "on battery" << "" << 0 << 10.0;
    QTest::newRow("stopped") << "stopped" << "stopped" << "" << "" << 0 << 10.0;
    // Mining is wanted, no rule holds and XMRig is not running yet: this is reported as a pause
    // with its own reason, so the rig does not look stopped.
    QTest::newRow("starting") << "starting" << "paused" << "starting the miner" << "" << 0 << 10.0;
}

void TestSupervision::reportBody()
{
    QFETCH(QString, state);
    QFETCH(QString, status);
    QFETCH(QString, why);
    QFETCH(QString, hashrate);
    QFETCH(int, minutes);
    QFETCH(double, lifetimeHours);

    Rig rig;
    Settings s = rig.m->s();
    s.cpuPercent = 75;
    s.workPercent = 90;
    rig.m->setS(s);
    rig.m->session()->setLifetimeHours(10);
    rig.m->session()->setAccepted(3);
    rig.st->thermal = Thermal::Serious;
    // Set in every row, while only the mining row expects a speed in the report. A value left from
    // an earlier run must not be sent when XMRig is not mining.
    rig.m->session()->setHashrate(1234);
    // The states are set directly, without a child or a tick, so the body depends on nothing but
    // these values.
    if (state == QLatin1String("mining")) {
        rig.m->setWant(true);
        rig.m->session()->setRunning(true);
        rig.m->session()->process().setSince(rig.st->now.addSecs(-125));
    } else if (state == QLatin1String("battery")) {
        rig.m->setWant(true);
        rig.m->setPausedFor(QStringLiteral("on battery"));
    } else if (state == QLatin1String("starting")) {
        rig.m->setWant(true);
    }

    const QJsonObject b = rig.m->reportBody();
    // The exact number of fields is checked, so one added or dropped shows up here. Optional
    // fields are left out altogether when unknown, not sent as null or 0.
    QCOMPARE(b.size(), 21);
    QCOMPARE(b.value("received"), QJsonValue(QJsonArray()));  // this rig confirms the commands it takes in
    QCOMPARE(b.value("worker").toString(), rig.m->account()->client().worker());
    QCOMPARE(rig.m->account()->client().worker(), QStringLiteral("test-rig"));  // made at start-up; the new worker counts once saved
    QCOMPARE(b.value("status").toString(), status);
    QCOMPARE(b.value("why").toString(), why);
    QCOMPARE(b.value("hashrate").toString(), hashrate);
    QCOMPARE(b.value("accepted").toInt(), 3);
    QVERIFY(b.value("minutes").isDouble());
    QCOMPARE(b.value("minutes").toInt(), minutes);
    QCOMPARE(b.value("profile").toString(), QStringLiteral("CPU 75%"));
    // The `gpu` field carries the processor's name on this rig.
    QCOMPARE(b.value("gpu").toString(), QStringLiteral("Test CPU 8-Core"));
    QCOMPARE(b.value("version").toString(), QStringLiteral("XMRig 6.27.0"));
    QCOMPARE(b.value("panel").toString(), QStringLiteral("mac-1.4"));
    QCOMPARE(b.value("feeMode"), QJsonValue(false));
    QCOMPARE(b.value("allowRemote"), QJsonValue(false));
    QCOMPARE(b.value("coin").toString(), QStringLiteral("xmr"));
    QCOMPARE(b.value("cpu"), QJsonValue(true));
    QCOMPARE(b.value("workPct").toInt(), 90);
    // The heat is reported whatever the rig is doing, in the stopped row as well.
    QCOMPARE(b.value("health").toString(), QStringLiteral("Hot - slowing down"));
    QVERIFY(qAbs(b.value("lifetimeHours").toDouble() - lifetimeHours) < 1e-9);
    QVERIFY(!b.contains("owedSecs"));  // no fee terms known yet: no count to tell
    QCOMPARE(b.value("exits"), QJsonValue(0));
    QCOMPARE(b.value("kwhPrice"), QJsonValue(0));
    QCOMPARE(b.value("currency"), QJsonValue("USD"));
    QVERIFY(!b.contains("powerW") && !b.contains("powerSource"));  // no power known

    // With fee terms, the owed time counted here goes along.
    rig.m->fee()->change([&](FeeLedger &f) { f.setUser(QStringLiteral("feeacct")); });
    rig.m->fee()->setPct(2);
    rig.m->fee()->setOwed(41.5);
    const QJsonObject withFee = rig.m->reportBody();
    // One field more than before, `owedSecs`; its fraction is kept.
    QCOMPARE(withFee.size(), 22);
    QCOMPARE(withFee.value("owedSecs"), QJsonValue(41.5));

    // The electricity as entered, and the version the running XMRig names.
    s = rig.m->s();
    // Watts entered by the person turn up as `powerW` with the source "entered". Without them both
    // fields were absent above.
    s.kwhPrice = 0.3;
    s.currency = QStringLiteral("EUR");
    s.powerWatts = 42;
    rig.m->setS(s);
    rig.m->session()->setMinerVersion(QStringLiteral("6.26.0"));
    const QJsonObject withPower = rig.m->reportBody();
    QCOMPARE(withPower.value("powerW"), QJsonValue(42));
    QCOMPARE(withPower.value("powerSource"), QJsonValue("entered"));
    QCOMPARE(withPower.value("kwhPrice"), QJsonValue(0.3));
    QCOMPARE(withPower.value("currency"), QJsonValue("EUR"));
    QCOMPARE(withPower.value("version"), QJsonValue("XMRig 6.26.0"));
}

void TestSupervision::remoteCommands_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<bool>("allowRemote");
    QTest::addColumn<bool>("remotePause");
    QTest::addColumn<int>("workPercent");
    QTest::addColumn<QString>("logLine");
    // Marks the rows where a new workload has to reach the running XMRig. The test then expects
    // the same process with another thread count, not a new one.
    QTest::addColumn<bool>("restarted");

    QTest::newRow("pause") << "pause" << true << true << 100 << "Paused from your phone" << false;
    QTest::newRow("pause not allowed") << "pause" << false << false << 100 << "" << false;
    // Commands are compared exactly, with neither case nor blanks forgiven; anything else is
    // ignored without a word.
    QTest::newRow("pause in capitals") << "PAUSE" << true << false << 100 << "" << false;
    QTest::newRow("pause with a blank") << "pause " << true << false << 100 << "" << false;
    QTest::newRow("work:70") << "work:70" << true << false << 70 << "Max workload set to 70% from your phone" << true;
    // The workload is already 100 here. The command is still carried out in full, with its log
    // line and the switch.
    QTest::newRow("work:100") << "work:100" << true << false << 100 << "Max workload set to 100% from your phone" << true;
    // A leading plus sign is accepted as part of the number, while a blank or a percent sign makes
    // the command invalid.
    QTest::newRow("work:+50") << "work:+50" << true << false << 50 << "Max workload set to 50% from your phone" << true;
    QTest::newRow("work:70 not allowed") << "work:70" << false << false << 100 << "" << false;
    // Between them the rows accept 50, 70 and 100 and refuse 40, 75 and 110. A refused value is
    // not clamped or rounded; the old setting stays.
    QTest::newRow("work:75") << "work:75" << true << false << 100 << "" << false;
    QTest::newRow("work:40") << "work:40" << true << false << 100 << "" << false;
    QTest::newRow("work:110") << "work:110" << true << false << 100 << "" << false;
    QTest::newRow("work: 70") << "work: 70" << true << false << 100 << "" << false;
    QTest::newRow("work:70%") << "work:70%" << true << false << 100 << "" << false;
    QTest::newRow("work:") << "work:" << true << false << 100 << "" << false;
    QTest::newRow("unknown") << "reboot" << true << false << 100 << "" << false;
}

void TestSupervision::remoteCommands()
{
    QFETCH(QString, cmd);
    QFETCH(bool, allowRemote);
    QFETCH(bool, remotePause);
    QFETCH(int, workPercent);
    QFETCH(QString, logLine);
    QFETCH(bool, restarted);

    Rig rig;
    Settings s = rig.m->s();
    s.allowRemote = allowRemote;
    rig.m->setS(s);
    rig.serviceReached();
    rig.m->setWant(true);
    rig.tick();
    QVERIFY(rig.m->session()->process().child());
    // Saved beforehand so that there is a file to compare byte by byte: an ignored command must
    // not rewrite the settings.
    rig.m->save();
    const QByteArray savedBefore = readFile(rig.m->settingsURL());
    const int logBefore = rig.m->log().size();

    const QProcess *child = rig.m->session()->process().child();

    rig.svc.next("/api/rig", StubServer::json(200, QJsonDocument(QJsonObject{{"cmd", cmd}}).toJson()));
    QCoro::waitFor(rig.m->report());
    QVERIFY(waitForJobs(*rig.m));

    QCOMPARE(rig.m->remotePause(), remotePause);
    QCOMPARE(rig.m->s().workPercent, workPercent);
    const QStringList added = rig.m->log().mid(logBefore);
    // An ignored command leaves no trace: no log line, the same file and the child still there.
    if (logLine.isEmpty()) {
        QVERIFY2(added.isEmpty(), qPrintable(added.join('\n')));
        QCOMPARE(readFile(rig.m->settingsURL()), savedBefore);
        QVERIFY(rig.m->session()->process().child());
    } else {
        QVERIFY(added.value(0).endsWith(logLine));
    }
    if (restarted) {
        // The running XMRig takes the new thread count; no restart.
        QCOMPARE(rig.m->session()->process().child(), child);
        QVERIFY2(added.value(1).endsWith(QStringLiteral("Miner switched without a restart (workload changed)")),
                 qPrintable(added.join('\n')));
        // The thread count on record has to follow the switch, or the next tick could take XMRig
        // for running with an old workload.
        QCOMPARE(rig.m->session()->process().launchedThreads(), rig.m->threadCount());
        QCOMPARE(QJsonDocument::fromJson(readFile(rig.m->settingsURL())).object().value("workPercent").toInt(), workPercent);
        rig.tick();
        QVERIFY(rig.m->session()->process().child());
    }
}

void TestSupervision::failedReportsLoggedOncePerStreak_data()
{
    QTest::addColumn<int>("status");  // 0: no answer in time
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");

    QTest::newRow("500, empty body") << 500 << QByteArray() << "Server error 500";
    // The service's own error text is preferred; the bare status is used when the body has none,
    // as in the row above.
    QTest::newRow("503 with its text") << 503 << QByteArray(R"({"error":"Down for maintenance"})") << "Down for maintenance";
    QTest::newRow("no answer in time") << 0 << QByteArray() << "No complete answer within 0.3 seconds";
}

void TestSupervision::failedReportsLoggedOncePerStreak()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);

    Rig rig;
    // 300 ms for a whole call, which gives the "0.3 seconds" in the expected text and keeps the
    // hanging row short.
    rig.m->account()->client().setDeadlines({.call = 300});
    StubReply failing = StubServer::json(status, body);
    // Status 0 is this test's sign for a request that is accepted and then left unanswered until
    // the deadline.
    failing.hang = status == 0;
    auto reportWith = [&](const StubReply &reply) {
        rig.svc.next("/api/rig", reply);
        QCoro::waitFor(rig.m->report());
    };
    const int before = rig.m->log().size();

    for (int i = 0; i < 5; ++i)
        reportWith(failing);
    // Five failures leave one line. Telling each would fill the log while a service is down for
    // long.
    QCOMPARE(rig.m->log().mid(before), QStringList{QStringLiteral("[12:00:00] Report failed: ") + reason});

    reportWith(StubServer::json(200, "{}"));
    reportWith(StubServer::json(200, "{}"));
    // The first success after a streak is logged with the number of failures, 5; the second
    // success adds nothing.
    QCOMPARE(rig.m->log().mid(before + 1),
             QStringList{QStringLiteral("[12:00:00] Reports reach the Tolva server again after 5 failed")});

    // A new streak is told again.
    reportWith(failing);
    reportWith(failing);
    // The recovery ended the streak, so the same reason is logged once more and the repeat after
    // it is silent again.
    QCOMPARE(rig.m->log().mid(before + 2), QStringList{QStringLiteral("[12:00:00] Report failed: ") + reason});
    // Failed reports do not sign the person out.
    QVERIFY(rig.m->account()->token());
}

void TestSupervision::remoteResumeStartsMining()
{
    Rig rig;
    Settings s = rig.m->s();
    s.allowRemote = true;
    rig.m->setS(s);
    rig.phone("pause");
    QVERIFY(rig.m->remotePause());
    rig.svc.next("/api/rig", StubServer::json(200, R"({"cmd":"resume"})"));
    QCoro::waitFor(rig.m->report());
    // The flag is lifted while the answer is handled. The start itself runs as a job, because it
    // asks for the fee terms first, so `want` is checked after the wait.
    QVERIFY(!rig.m->remotePause());
    QVERIFY(waitForJobs(*rig.m));
    QVERIFY(rig.m->want());
    QVERIFY(rig.m->session()->process().child());

    // Already mining: only the flag and the line.
    rig.phone("pause");
    // Taken after the second pause, so a launch caused by the resume would change the count. No
    // tick comes between, and the child is there all along.
    const int started = rig.logCount(QStringLiteral("Miner started: "));
    rig.svc.next("/api/rig", StubServer::json(200, R"({"cmd":"resume"})"));
    QCoro::waitFor(rig.m->report());
    waitForJobs(*rig.m);
    QVERIFY(!rig.m->remotePause());
    QCOMPARE(rig.logCount(QStringLiteral("Resumed from your phone")), 2);
    QCOMPARE(rig.logCount(QStringLiteral("Miner started: ")), started);

    // Stopped with settings that do not validate: the pause is lifted, nothing starts.
    Rig bad;
    Settings bs = bad.m->s();
    bs.allowRemote = true;
    bs.worker = QStringLiteral("no blanks allowed");
    bad.m->setS(bs);
    bad.svc.next("/api/rig", StubServer::json(200, R"({"cmd":"resume"})"));
    QCoro::waitFor(bad.m->report());
    waitForJobs(*bad.m);
    QVERIFY(!bad.m->want());
    // The Start button explains refused settings in a message; a resume from afar must not put one
    // on a screen where nobody pressed anything.
    QCOMPARE(bad.m->message(), QString());
}

void TestSupervision::remoteCommandConfirmedAndAppliedOnce()
{
    Rig rig;
    Settings s = rig.m->s();
    s.allowRemote = true;
    rig.m->setS(s);
    // Returns the `received` list of the report just sent. The report is put together before its
    // answer arrives, so a command's number shows up one report later than the command.
    auto reportWith = [&](const StubReply &reply) {
        rig.svc.next("/api/rig", reply);
        QCoro::waitFor(rig.m->report());
        return QJsonDocument::fromJson(rig.svc.requestsTo("/api/rig").constLast().body).object().value("received");
    };
    const StubReply work = StubServer::json(200, R"({"cmd":"work:70","cmdId":41})");
    const StubReply nothing = StubServer::json(200, "{}");
    StubReply failing = StubServer::json(503, "{}");

    QCOMPARE(reportWith(work), QJsonValue(QJsonArray()));
    QCOMPARE(rig.m->s().workPercent, 70);
    // Its reply was taken for lost: the same command comes again, and is
    // confirmed again but not applied twice.
    Settings changed = rig.m->s();
    changed.workPercent = 90;
    rig.m->setS(changed);
    // Confirms 41 from the report before. Its answer brings 41 again, and the 90% set meanwhile
    // shows that a number already seen is not applied a second time.
    QCOMPARE(reportWith(work), QJsonValue(QJsonArray{41}));
    QCOMPARE(rig.m->s().workPercent, 90);
    QCOMPARE(rig.logCount(QStringLiteral("Max workload set to 70% from your phone")), 1);
    // A report that fails names it again; once one gets through, it is done.
    QCOMPARE(reportWith(failing), QJsonValue(QJsonArray{41}));
    QCOMPARE(reportWith(nothing), QJsonValue(QJsonArray{41}));
    // The list is emptied once a report naming the number has succeeded; the failed one in between
    // did not count.
    QCOMPARE(reportWith(nothing), QJsonValue(QJsonArray()));
    // A command taken in while remote control is off is confirmed, not applied.
    Settings off = rig.m->s();
    off.allowRemote = false;
    rig.m->setS(off);
    QCOMPARE(reportWith(StubServer::json(200, R"({"cmd":"pause","cmdId":42})")), QJsonValue(QJsonArray()));
    QVERIFY(!rig.m->remotePause());
    // Confirming means that the command was received, not that it was carried out. Otherwise the
    // service would go on sending one that this rig refuses.
    QCOMPARE(reportWith(nothing), QJsonValue(QJsonArray{42}));
}

void TestSupervision::feeCycleSwitchesPoolUser()
{
    Rig rig;
    // A 10 % fee: every 30 s of mining for the user owes 3.33 s; 180 s are owed
    // after 27 minutes.
    rig.svc.on("/api/fee", StubServer::json(200, R"({"active":true,"user":"feeacct","pct":10,"owedSecs":0})"));
    // Report answers carry fee terms as well. Left at the standing 2%, they would replace the 10%
    // this test reckons with.
    rig.svc.on("/api/rig", StubServer::json(200, R"({"fee":{"active":true,"user":"feeacct","pct":10}})"));
    rig.m->toggle();
    QVERIFY(waitForJobs(*rig.m));
    QVERIFY(rig.m->want());
    rig.tick();
    QVERIFY(rig.m->session()->running());
    QVERIFY(!rig.m->fee()->paying());

    // 180 s / 3.33 s makes about 54 steps of 30 s. The limit of 70 leaves room and ends the loop
    // if the fee period does not come.
    for (int i = 0; i < 70 && !rig.m->fee()->paying(); ++i) {
        rig.st->advance(30);
        rig.tick();
    }
    QVERIFY(rig.m->fee()->paying());
    QVERIFY(rig.m->fee()->owed() >= 180);
    // The running XMRig mines for the fee account now: no restart.
    QCOMPARE(rig.logCount(QStringLiteral("Miner switched without a restart (Tolva fee time)")), 1);
    // The 3.0 minutes are the 180 s owed when the period begins.
    QCOMPARE(rig.logCount(QStringLiteral("Tolva fee: mining for Tolva for 3.0 minutes")), 1);
    QNetworkAccessManager net;
    const XmrigApi api{&net, rig.m->session()->process().apiPort(), rig.m->session()->process().apiToken()};
    const std::optional<QJsonObject> config = QCoro::waitFor(xmrigConfig(api));
    QVERIFY(config);
    QCOMPARE(config->value("pools").toArray().first().toObject().value("user").toString(),
             QStringLiteral("feeacct.cvfee-mac"));

    // Pay it off: 30 s steps while the fee miner runs.
    for (int i = 0; i < 12 && rig.m->fee()->paying(); ++i) {
        // 180 s are paid off in about 6 such steps, so the limit of 12 is twice what is needed.
        rig.st->advance(30);
        rig.tick();
    }
    QVERIFY(!rig.m->fee()->paying());
    QCOMPARE(rig.logCount(QStringLiteral("Tolva fee time finished; back to your account")), 1);
    QCOMPARE(rig.logCount(QStringLiteral("Miner switched without a restart (fee time finished)")), 1);
    rig.tick();

    // One launch, for the person's account; the switches were made in it.
    QCOMPARE(rig.launchedUsers(), (QStringList{QStringLiteral("krxABC123.rig1")}));
    QCOMPARE(rig.logCount(QStringLiteral("Miner stopped")), 0);
    // The same port and token still answer after both switches, as they belong to the one XMRig
    // launched at the start.
    const std::optional<QJsonObject> back = QCoro::waitFor(xmrigConfig(api));
    QVERIFY(back);
    QCOMPARE(back->value("pools").toArray().first().toObject().value("user").toString(),
             QStringLiteral("krxABC123.rig1"));
    // The activity log never shows the fee account's name.
    QVERIFY(!rig.m->log().join('\n').contains(QStringLiteral("feeacct")));
}

// Makes a main function with a QCoreApplication, so no display is needed. The test functions
// defined below it belong to the same class and run like the others.
QTEST_GUILESS_MAIN(TestSupervision)
#include "test_supervision.moc"

// The newer rules, each on its own and beside the others: the first that
// holds names the pause, with its switch on.
void TestSupervision::newPauseRules_data()
{
    // The switches named are on and the others are off, whatever their defaults.
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("reason");
    const QStringList all{QStringLiteral("pauseForGames"), QStringLiteral("pauseWhenFullScreen"),
                          QStringLiteral("pauseWhenInhibited"), QStringLiteral("pauseForPrograms"),
                          QStringLiteral("pauseWhenBusy")};
    QTest::newRow("a game") << all << "game" << "a game is running";
    QTest::newRow("a game, switched off") << QStringList() << "game" << "";
    QTest::newRow("full screen") << all << "fullScreen" << "a window is full screen";
    // Another rule's switch is on, so this shows that each rule looks at its own switch.
    QTest::newRow("full screen, switched off") << QStringList{QStringLiteral("pauseForGames")} << "fullScreen" << "";
    QTest::newRow("kept awake") << all << "inhibited" << "a program keeps the desktop awake";
    QTest::newRow("listed program") << all << "program" << "a program from your list is running";
    QTest::newRow("listed program, long name") << all << "longProgram" << "a program from your list is running";
    QTest::newRow("unlisted program") << all << "otherProgram" << "";
    QTest::newRow("busy") << all << "busy" << "other programs keep the processor busy";
    QTest::newRow("not busy enough") << all << "almostBusy" << "";
    // Both rules hold and both switches are on; the game is named because its rule comes first.
    QTest::newRow("game before full screen") << all << "game+fullScreen" << "a game is running";
    QTest::newRow("unknown is no pause") << all << "unknown" << "";
}

void TestSupervision::newPauseRules()
{
    QFETCH(QStringList, switches);
    QFETCH(QString, situation);
    QFETCH(QString, reason);
    PauseFacts f;
    f.words = platformWords(Platform::Linux, QString());
    // The rules on signing in and the service come first and would hide the ones tested here.
    f.signedIn = f.serverRecent = true;
    f.now = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
    // `keys()` returns a separate list, so the switches can be changed while the loop goes through
    // it.
    for (const QString &key : f.s.pauseSwitches.keys())
        f.s.setPauseOn(key, switches.contains(key));
    f.s.pausePrograms = {QStringLiteral("blender"), QStringLiteral("a-very-long-program-name")};
    f.s.busyPercent = 50;
    DesktopFacts &d = f.host.desktop;
    // Matched by part of the text so that "game+fullScreen" sets both facts; the situations that
    // stand alone are compared whole.
    d.gameRunning = situation.contains(QLatin1String("game"));
    d.fullScreen = situation.contains(QLatin1String("fullScreen"));
    d.idleInhibited = situation == QLatin1String("inhibited");
    if (situation == QLatin1String("unknown"))
        d.gameRunning = d.fullScreen = d.idleInhibited = std::nullopt;
    // Programs present in every row, so an ordinary list of processes does not pause by itself.
    f.host.programs = {QStringLiteral("bash"), QStringLiteral("Xorg")};
    if (situation == QLatin1String("program"))
        f.host.programs << QStringLiteral("blender");
    if (situation == QLatin1String("longProgram"))
        f.host.programs << QStringLiteral("a-very-long-pro");  // the kernel's 15 characters
    // "blend" is the start of "blender" but shorter than 15 characters, so it was not cut off by
    // the kernel and must not match.
    if (situation == QLatin1String("otherProgram"))
        f.host.programs << QStringLiteral("blend");
    // The limit of 50% is included: 0.5 pauses and 0.49 does not.
    f.host.othersBusy = situation == QLatin1String("busy") ? 0.5 : situation == QLatin1String("almostBusy") ? 0.49 : 0.1;
    const PauseDecision pause = decidePause(f);
    QCOMPARE(pause.reason, reason);
    QCOMPARE(pause.mayEndSoon, !reason.isEmpty());
}

// The others' share of the processor over a minute: XMRig's own time left
// out, across a restart of XMRig (its count starts again from nothing).
void TestSupervision::busyShareLeavesXmrigOut()
{
    Rig rig;
    rig.serviceReached();
    rig.set([](Settings &s) { s.setPauseOn(QStringLiteral("pauseWhenBusy"), true); s.busyPercent = 50; });
    rig.m->setWant(true);
    rig.tick();
    QVERIFY(rig.m->session()->process().child());
    // The share needs a minute of readings. Until then it is unknown, and an unknown share does
    // not pause.
    QCOMPARE(rig.m->hostWatch()->facts().othersBusy, std::nullopt);  // not a minute yet

    // A minute of 8 cores (48000 ticks): XMRig took 30000, the others 6000.
    for (int i = 1; i <= 20; ++i) {
        rig.st->cpu.total += 2400;
        rig.st->cpu.busy += 1800;
        rig.st->cpu.miner += 1500;
        rig.st->advance(3);
        rig.tick();
    }
    QVERIFY(rig.m->hostWatch()->facts().othersBusy);
    // 300 of 2400 ticks per step are the others': 1800 busy less XMRig's 1500, or 12.5%. With
    // XMRig counted in, it would be 75% and the rig would pause because of its own mining.
    QVERIFY(qAbs(*rig.m->hostWatch()->facts().othersBusy - 0.125) < 0.01);
    QCOMPARE(rig.m->pausedFor(), QString());

    // XMRig restarted: its count begins again; the others now take 60%.
    rig.m->stopProc(QStringLiteral("restart"));
    QVERIFY(waitForStop(*rig.m));
    // The new process counts from zero while the machine's counters run on. Subtracting the old
    // count from the new one would give XMRig a negative time and the others far too much.
    rig.st->cpu.miner = 0;
    // Now 1740 busy less XMRig's 300 leaves 1440 of 2400, or 60%. 21 steps are 63 s, enough for a
    // full minute of the new load; the loop ends as soon as the pause is there.
    for (int i = 1; i <= 21 && rig.m->pausedFor().isEmpty(); ++i) {
        rig.st->cpu.total += 2400;
        rig.st->cpu.busy += 1440 + 300;
        rig.st->cpu.miner += 300;
        rig.st->advance(3);
        rig.tick();
    }
    QCOMPARE(rig.m->pausedFor(), QStringLiteral("other programs keep the processor busy"));
    QVERIFY(*rig.m->hostWatch()->facts().othersBusy >= 0.5);
}

// Mining hours in local time, right across both clock changes of 2026 in
// Berlin: every day from 22:00 to 07:00.
void TestSupervision::miningHoursAcrossClockChanges_data()
{
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<bool>("in");
    QTest::addColumn<QDateTime>("next");  // the next hour that may mine, in UTC
    auto utc = [](int month, int day, int h, int m) { return QDateTime(QDate(2026, month, day), QTime(h, m), Qt::UTC); };
    QTest::newRow("Saturday 21:30 CET") << utc(3, 28, 20, 30) << false << utc(3, 28, 21, 0);
    // Already inside the hours, `next` is the start of the following hour and not the current one.
    // Here 02:00 CET does not exist; the clock goes to 03:00 CEST, which is 01:00 UTC.
    QTest::newRow("Sunday 01:30 CET") << utc(3, 29, 0, 30) << true << utc(3, 29, 1, 0);
    QTest::newRow("Sunday 03:30 CEST, the hour after the gap") << utc(3, 29, 1, 30) << true << utc(3, 29, 2, 0);
    QTest::newRow("Sunday 07:30 CEST") << utc(3, 29, 5, 30) << false << utc(3, 29, 20, 0);
    // The hour from 02:00 comes twice this night. From the first one, `next` is 03:00 CET, or
    // 02:00 UTC, and not the repeated 02:00 at 01:00 UTC.
    QTest::newRow("Sunday 02:30 CEST, the first") << utc(10, 25, 0, 30) << true << utc(10, 25, 2, 0);
    QTest::newRow("Sunday 02:30 CET, the second") << utc(10, 25, 1, 30) << true << utc(10, 25, 2, 0);
    QTest::newRow("Sunday 07:30 CET") << utc(10, 25, 6, 30) << false << utc(10, 25, 21, 0);
}

namespace {
// Runs with the time zone `zone`, restored at the end of the scope.
struct TimeZone {
    QByteArray before;
    // Tells a variable that was not set from one set to an empty text, so that the old state is
    // put back exactly.
    bool had;
    explicit TimeZone(const char *zone) : before(qgetenv("TZ")), had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it read earlier; without this call local times could go on
        // using the old one.
        tzset();
    }
    // A failed check returns from the test function early. Restoring in the destructor keeps the
    // changed zone out of the tests that follow.
    ~TimeZone()
    {
        if (had)
            qputenv("TZ", before);
        else
            qunsetenv("TZ");
        tzset();
    }
};
} // namespace

void TestSupervision::miningHoursAcrossClockChanges()
{
    QFETCH(QDateTime, utc);
    QFETCH(bool, in);
    QFETCH(QDateTime, next);
    TimeZone berlin("Europe/Berlin");
    // The range runs over midnight: hours 22 and 23 and 0 to 6, with 07:00 itself outside. The
    // same mask serves for all seven days.
    const QList<int> nights(7, hourMask({22, 7}));
    QCOMPARE(inMiningHours(nights, utc.toLocalTime()), in);
    const QDateTime found = nextMiningHour(nights, utc.toLocalTime());
    // Compared in UTC, because in autumn one local time can stand for two moments.
    QCOMPARE(found.toUTC(), next);
}

void TestSupervision::miningHoursThroughTheTick()
{
    // Declared before the rig, so the zone is restored only after the model is gone.
    TimeZone berlin("Europe/Berlin");
    Rig rig;
    rig.serviceReached();
    // Weekdays only, 22:00 to 07:00; no mining at the weekend.
    rig.set([](Settings &s) {
        s.setPauseOn(QStringLiteral("hoursOnly"), true);
        // Monday to Friday have the nightly hours, Saturday and Sunday none. A mask covers its own
        // calendar day, so Friday's night ends at midnight and does not run on into Saturday.
        s.miningHours = QList<int>(5, hourMask({22, 7})) << 0 << 0;
    });
    // Just the wall clock is set. The service's last answer is measured by uptime, so these jumps
    // of hours do not make it look unreachable.
    rig.st->now = QDateTime(QDate(2026, 3, 27), QTime(20, 30), Qt::UTC);  // Friday 21:30 CET
    rig.m->setWant(true);
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), QStringLiteral("outside your mining hours"));
    QVERIFY(!rig.m->session()->process().child());
    QCOMPARE(rig.m->pauseHint(), QStringLiteral("Mining resumes Friday 22:00, as your mining hours allow."));

    rig.st->now = QDateTime(QDate(2026, 3, 27), QTime(21, 0), Qt::UTC);
    // 21:00 UTC is 22:00 CET: mining resumes right at the start of the hour.
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), QString());
    QVERIFY(rig.m->session()->process().child());

    // Saturday 07:00: the weekend is off, XMRig kept, paused through its API.
    rig.st->now = QDateTime(QDate(2026, 3, 28), QTime(6, 0), Qt::UTC);
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), QStringLiteral("outside your mining hours"));
    QTRY_VERIFY(rig.m->session()->process().apiPaused());
    // Monday's hours are its own: 00:00 to 07:00 and 22:00 to midnight.
    QCOMPARE(rig.m->pauseHint(), QStringLiteral("Mining resumes Monday 00:00, as your mining hours allow."));

    // No hour chosen at all.
    rig.set([](Settings &s) { s.miningHours = QList<int>(7, 0); });
    // No tick in between: the hint is worked out from the settings when it is asked for.
    QCOMPARE(rig.m->pauseHint(), QStringLiteral("No mining hours are chosen in Settings, so mining waits."));
}

// A program of the person's list, seen by the real probe of /proc.
void TestSupervision::listedProgramThroughTheTick()
{
    Rig rig;
    rig.serviceReached();
    // Shared with the function set below, which keeps the probe alive for as long as the host can
    // call it.
    auto programs = std::make_shared<probes::Programs>();
    rig.m->host().programs = [programs] { return programs->names(); };
    const QString name = QStringLiteral("tolva-listed");
    rig.set([&](Settings &s) {
        s.setPauseOn(QStringLiteral("pauseForPrograms"), true);
        s.pausePrograms = {QStringLiteral("blender"), name};
    });
    rig.m->setWant(true);
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), QString());
    QVERIFY(rig.m->session()->process().child());

    // A copy of `sleep` under the listed name gives a harmless process with that name. At 12
    // characters it fits the kernel's 15 and is seen in full.
    const QString copy = rig.dir.filePath(name);
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), copy));
    QProcess listed;
    listed.start(copy, {QStringLiteral("60")});
    QVERIFY(listed.waitForStarted());
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), QStringLiteral("a program from your list is running"));
    QCOMPARE(rig.m->pauseHint(), QStringLiteral("tolva-listed is running; mining resumes when it ends."));
    QTRY_VERIFY(rig.m->session()->process().apiPaused());

    listed.kill();
    // Waiting also reaps the process; a killed one that nobody has waited for would still have its
    // entry in /proc.
    listed.waitForFinished();
    rig.tick();
    QCOMPARE(rig.m->pausedFor(), QString());
    QTRY_VERIFY(!rig.m->session()->process().apiPaused());
}

// "Slow down first": XMRig's threads follow the heat through its API, the
// same process all along; the pause comes only when the machine is critical
// and ends a level cooler.
void TestSupervision::heatSlowsDownBeforePausing()
{
    Rig rig;
    rig.serviceReached();
    rig.set([](Settings &s) {
        s.slowWhenHot = true;
        s.cpuPercent = 100;
        s.workPercent = 100;  // all 8 cores of the fake host
    });
    rig.m->setWant(true);
    rig.tick();
    QProcess *child = rig.m->session()->process().child();
    QVERIFY(child);
    auto threads = [&] { return rig.m->session()->process().launchedThreads(); };
    QCOMPARE(threads(), 8);

    struct Step {
        Thermal thermal;
        int threads;     // 0: paused
    };
    // Of 8 threads, fair leaves half and serious a quarter. Serious comes twice with different
    // results: 2 threads on the way up, still paused on the way down from critical, until fair
    // ends the pause.
    const Step steps[] = {{Thermal::Fair, 4},    {Thermal::Serious, 2}, {Thermal::Critical, 0},
                          {Thermal::Serious, 0}, {Thermal::Fair, 4},    {Thermal::Nominal, 8}};
    for (const Step &step : steps) {
        rig.st->thermal = step.thermal;
        rig.serviceReached();
        rig.tick();
        rig.tick();  // a resume first, the threads at the next tick
        const QString where = QStringLiteral("thermal %1").arg(int(step.thermal));
        if (step.threads == 0) {
            QVERIFY2(rig.m->pausedFor() == QStringLiteral("computer is hot"), qPrintable(where));
            QTRY_VERIFY(rig.m->session()->process().apiPaused());
        } else {
            QVERIFY2(rig.m->pausedFor().isEmpty(), qPrintable(where));
            // The new count is recorded when XMRig's API has taken it, which needs the event loop,
            // so it is waited for.
            QTRY_COMPARE(threads(), step.threads);
        }
        QCOMPARE(rig.m->session()->process().child(), child);
    }
    // Just the first step down to 4 has this wording. The later fair step also ends at 4 but comes
    // from the pause and is not logged as slowing down.
    QCOMPARE(rig.logCount(QStringLiteral("Miner switched without a restart (4 threads while the computer is warm)")), 1);
    QCOMPARE(rig.logCount(QStringLiteral("Miner switched without a restart (back to 8 threads as the computer cools)")), 1);
    QCOMPARE(rig.logCount(QStringLiteral("Miner started")), 1);
}
