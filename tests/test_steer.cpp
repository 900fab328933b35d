// Steering a running XMRig through its API (pause, resume, a new pool user or
// thread count) against the stand-in, the fallback to a restart when it
// refuses or does not follow, and a stop that leaves the event loop turning.
#include "testenv.h"

#include "miner/control.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QProcess>

#include <QCoro/QCoroTask>

#include <memory>

namespace {

const QString feeAccount = QStringLiteral("alpha1");

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < line.size() ? line[close + 2] : 'X';
    return state != 'Z' && state != 'X';
}

// Runs a task to its end, turning the event loop meanwhile.
template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::unique_ptr<AppModel> m;
    QNetworkAccessManager net;

    explicit Rig(const QStringList &env = {QStringLiteral("FAKE_XMRIG_HASHRATE=1500")})
    {
        installFakeXmrig(dir.path(), env);
        m = std::make_unique<AppModel>(testEndpoints(dir.path()), fakeHost(state));
        m->tickTimer()->stop();
        m->session()->process().setApiPort(freePort());
        Settings s = m->s();
        s.user = QStringLiteral("krxABC123");
        s.worker = QStringLiteral("rig-1");
        s.cpuPercent = 100;
        s.workPercent = 25;  // 2 of the fake host's 8 cores
        m->setS(s);
    }
    ~Rig()
    {
        waitForJobs(*m);
        m->stopProc(QStringLiteral("test over"));
        waitForStop(*m);
        m.reset();
    }

    // Starts the stand-in and waits until it is ready; its process id.
    qint64 start()
    {
        m->setWant(true);
        m->startProc();
        if (!m->session()->process().child())
            return 0;
        if (!QTest::qWaitFor([&] { return readFile(m->session()->logURL()).contains("READY threads"); }, 20000))
            return 0;
        return m->session()->process().child()->processId();
    }
    qint64 pid() const { return m->session()->process().child() ? m->session()->process().child()->processId() : 0; }

    XmrigApi api() { return {&net, m->session()->process().apiPort(), m->session()->process().apiToken()}; }
    QJsonObject config() { return await(xmrigConfig(api())).value_or(QJsonObject()); }
    QString poolUser() { return config().value(QLatin1String("pools")).toArray().first().toObject().value(QLatin1String("user")).toString(); }
    int threads() { return config().value(QLatin1String("cpu")).toObject().value(QLatin1String("*")).toObject().value(QLatin1String("threads")).toInt(); }
    std::optional<bool> paused() { return await(xmrigPaused(api())); }

    QStringList logWith(const char *text) const { return m->log().filter(QLatin1String(text)); }

    // The fee account's period due now.
    void feeDue()
    {
        m->fee()->change([](FeeLedger &f) {
            f.setUser(feeAccount);
            f.setPct(2);
            f.setOwed(600);
        });
    }
};

} // namespace

class TestSteer : public QObject {
    Q_OBJECT

private slots:
    // ---- followed through the API: the same process goes on ----------------

    void pauseAndResumeKeepTheProcess()
    {
        Rig rig;
        const qint64 pid = rig.start();
        QVERIFY(pid > 0);
        rig.m->jobs().start([&] { return rig.m->session()->poll(); });
        QVERIFY(waitForJobs(*rig.m));
        QVERIFY(rig.m->session()->running());
        rig.state->advance(60);

        rig.m->session()->pauseKeepingMemory(QStringLiteral("paused"));
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.pid(), pid);
        QVERIFY(rig.m->session()->process().apiPaused());
        QCOMPARE(rig.paused(), std::optional<bool>(true));
        QCOMPARE(rig.m->session()->running(), false);
        QCOMPARE(rig.m->session()->hashrate(), 0.0);
        // The minute of mining is booked; the pause adds nothing to it.
        QVERIFY(qFuzzyCompare(rig.m->session()->lifetimeHours(), 1.0 / 60));
        rig.state->advance(600 - 1);
        QCOMPARE(rig.m->session()->unbookedSecs(), 0.0);
        // A poll of a paused XMRig does not count it as mining.
        rig.m->jobs().start([&] { return rig.m->session()->poll(); });
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.m->session()->running(), false);
        QCOMPARE(rig.logWith("Miner paused").size(), 1);

        rig.m->session()->resumeKept();
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.pid(), pid);
        QVERIFY(!rig.m->session()->process().apiPaused());
        QCOMPARE(rig.paused(), std::optional<bool>(false));
        QVERIFY(QTest::qWaitFor([&] { return rig.m->session()->running(); }, 5000));
        QCOMPARE(rig.logWith("Miner resumed").size(), 1);
        QVERIFY(rig.logWith("Miner stopped").isEmpty());
        QVERIFY(rig.logWith("Miner started").size() == 1);
    }

    // Any pause that stops the child ends an API pause too: XMRig is never
    // left behind; a resume from such a pause starts it afresh.
    void aStoppingPauseEndsAnApiPause()
    {
        Rig rig;
        const qint64 pid = rig.start();
        QVERIFY(pid > 0);
        rig.m->session()->pauseKeepingMemory(QStringLiteral("paused"));
        QVERIFY(waitForJobs(*rig.m));
        QVERIFY(rig.m->session()->process().apiPaused());

        rig.m->stopProc(QStringLiteral("paused: too hot"));
        QVERIFY(waitForStop(*rig.m));
        QVERIFY(!alive(pid));
        QCOMPARE(rig.logWith("Miner stopped"), QStringList{QStringLiteral("[12:00:00] Miner stopped (paused: too hot)")});

        // Nothing is left to resume: the next start launches a new XMRig.
        QVERIFY(!rig.m->session()->resumeKept());
        rig.m->startProc();
        QVERIFY(rig.m->session()->process().child());
        QVERIFY(rig.pid() != pid);
    }

    // Paused for longer than a short absence: XMRig is stopped to give its
    // memory back.
    void aLongApiPauseStopsXMRig()
    {
        Rig rig;
        const qint64 pid = rig.start();
        QVERIFY(pid > 0);
        rig.m->setWant(false);
        rig.m->session()->pauseKeepingMemory(QStringLiteral("paused"));
        QVERIFY(waitForJobs(*rig.m));
        QVERIFY(rig.m->session()->process().apiPaused());

        rig.state->advance(MiningSession::apiPauseMaxSecs - 10);
        rig.m->tick();
        QCOMPARE(rig.pid(), pid);
        rig.state->advance(20);
        rig.m->tick();
        QVERIFY(waitForStop(*rig.m));
        QVERIFY(!alive(pid));
        QCOMPARE(rig.logWith("Miner stopped").size(), 1);
        QVERIFY(rig.logWith("Miner stopped").constFirst().endsWith(QLatin1String("(paused for 10 minutes: its memory is given back)")));
    }

    void feeSwitchKeepsTheProcess()
    {
        Rig rig;
        const qint64 pid = rig.start();
        QVERIFY(pid > 0);
        QCOMPARE(rig.poolUser(), QStringLiteral("krxABC123.rig-1"));

        rig.feeDue();
        rig.m->feeTick(true);
        QVERIFY(rig.m->fee()->paying());
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.pid(), pid);
        QCOMPARE(rig.poolUser(), rig.m->poolUser());
        QVERIFY(rig.poolUser().startsWith(feeAccount));
        QCOMPARE(rig.logWith("without a restart").size(), 1);
        QVERIFY(rig.logWith("without a restart").constFirst().endsWith(QLatin1String("(Tolva fee time)")));
        // The person's account name and the fee account never show in the log.
        QVERIFY(rig.logWith("alpha1").isEmpty());

        // And back once the period is over.
        rig.m->fee()->setLeft(0);
        rig.m->feeTick(true);
        QVERIFY(!rig.m->fee()->paying());
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.pid(), pid);
        QCOMPARE(rig.poolUser(), QStringLiteral("krxABC123.rig-1"));
        QVERIFY(rig.logWith("Miner stopped").isEmpty());
    }

    void workloadChangeKeepsTheProcess()
    {
        Rig rig;
        const qint64 pid = rig.start();
        QVERIFY(pid > 0);
        QCOMPARE(rig.threads(), 2);

        Settings s = rig.m->s();
        s.workPercent = 50;
        rig.m->setS(s);
        rig.m->session()->changeRunning(QStringLiteral("workload changed"), true);
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.pid(), pid);
        QCOMPARE(rig.threads(), 4);
        QCOMPARE(rig.m->session()->process().launchedThreads(), 4);
        QCOMPARE(rig.poolUser(), QStringLiteral("krxABC123.rig-1"));
        QVERIFY(readFile(rig.m->session()->logURL()).contains("READY threads 4/4"));
    }

    // A fee period due when Start is pressed: the first XMRig already mines
    // for the fee account, none is started for the person's account first.
    void startWithTheFeeDue()
    {
        Rig rig;
        rig.m->account()->client().setToken(QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
        rig.feeDue();
        rig.m->fee()->change([&](FeeLedger &f) { f.setLastHeard(rig.state->uptime); });
        rig.m->toggle();
        QVERIFY(waitForJobs(*rig.m));
        QVERIFY2(rig.m->session()->process().child(), qPrintable(rig.m->log().join(QLatin1Char('\n'))));
        QVERIFY(rig.m->fee()->paying());
        QVERIFY(QTest::qWaitFor([&] { return readFile(rig.m->session()->logURL()).contains("READY threads"); }, 20000));
        QVERIFY(rig.poolUser().startsWith(feeAccount));
        QCOMPARE(rig.logWith("Miner started").size(), 1);
        QVERIFY(rig.logWith("Miner stopped").isEmpty());
        QVERIFY(!rig.logWith("Miner started").constFirst().contains(QLatin1String("krxABC123")));
    }

    // ---- not followed: today's stop and start, said in the log ----------------

    void fallback_data()
    {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("stopped");
        const QString refusing = QStringLiteral("FAKE_XMRIG_RESTRICTED=1");
        const QString deaf = QStringLiteral("FAKE_XMRIG_DEAF=1");
        for (const auto &[name, env] : {std::pair{"refused", refusing}, std::pair{"not followed", deaf}}) {
            QTest::addRow("pause %s", name) << env << "pause" << "(paused)";
            QTest::addRow("fee switch %s", name) << env << "fee" << "(Tolva fee time)";
            QTest::addRow("workload %s", name) << env << "threads" << "(workload changed)";
        }
    }
    void fallback()
    {
        QFETCH(QString, env);
        QFETCH(QString, change);
        QFETCH(QString, stopped);
        Rig rig({QStringLiteral("FAKE_XMRIG_HASHRATE=1500"), env});
        const qint64 pid = rig.start();
        QVERIFY(pid > 0);

        if (change == QLatin1String("pause")) {
            rig.m->session()->pauseKeepingMemory(QStringLiteral("paused"));
        } else if (change == QLatin1String("fee")) {
            rig.feeDue();
            rig.m->feeTick(true);
        } else {
            Settings s = rig.m->s();
            s.workPercent = 50;
            rig.m->setS(s);
            rig.m->session()->changeRunning(QStringLiteral("workload changed"), true);
        }
        QVERIFY(waitForJobs(*rig.m));
        QCOMPARE(rig.logWith("through its API;").size(), 1);
        QVERIFY(!rig.m->session()->process().apiPaused());
        QVERIFY(waitForStop(*rig.m));
        QVERIFY(!alive(pid));
        QCOMPARE(rig.logWith("Miner stopped").size(), 1);
        QVERIFY2(rig.logWith("Miner stopped").constFirst().endsWith(stopped),
                 qPrintable(rig.logWith("Miner stopped").constFirst()));

        // The next start has the new settings on its command line.
        if (change != QLatin1String("pause")) {
            rig.m->startProc();
            QVERIFY(rig.m->session()->process().child());
            QCOMPARE(rig.m->session()->process().launchedThreads(), change == QLatin1String("threads") ? 4 : 2);
            QCOMPARE(rig.m->args().contains(rig.m->poolUser()), true);
            QCOMPARE(rig.m->poolUser().startsWith(feeAccount), change == QLatin1String("fee"));
        }
    }

    // The calls themselves: what a refusal or an absent XMRig gives.
    void refusedCalls_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("wrongToken");
        QTest::addColumn<bool>("running");
        QTest::newRow("restricted") << QStringList{QStringLiteral("FAKE_XMRIG_RESTRICTED=1")} << false << true;
        QTest::newRow("wrong token") << QStringList() << true << true;
        QTest::newRow("nobody listening") << QStringList() << false << false;
    }
    void refusedCalls()
    {
        QFETCH(QStringList, env);
        QFETCH(bool, wrongToken);
        QFETCH(bool, running);
        Rig rig(env);
        if (running)
            QVERIFY(rig.start() > 0);
        XmrigApi api = rig.api();
        if (wrongToken)
            api.token = QStringLiteral("NOT") + api.token;
        QCOMPARE(await(xmrigRpc(api, QStringLiteral("pause"))), false);
        QCOMPARE(await(xmrigConfig(api)).has_value(), false);
        QCOMPARE(await(putXmrigConfig(api, QJsonObject{{QStringLiteral("pools"), QJsonArray()}})), false);
        if (running) {
            // Nothing changed behind the refusal.
            QCOMPARE(await(xmrigPaused(rig.api())), std::optional<bool>(false));
            // With its own token the process part is refused only by a restricted XMRig.
            QCOMPARE(await(rig.m->session()->process().pause(&rig.net, 300)), wrongToken);
        }
    }

    // ---- the stop leaves the window's thread free ------------------------------

    void stopDoesNotBlock_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("ends on SIGTERM") << false;
        QTest::newRow("needs SIGKILL") << true;
    }
    void stopDoesNotBlock()
    {
        QFETCH(bool, ignoresTerm);
        QStringList env{QStringLiteral("FAKE_XMRIG_HASHRATE=1500")};
        if (ignoresTerm)
            env << QStringLiteral("FAKE_XMRIG_IGNORE_TERM=1");
        Rig rig(env);
        const qint64 pid = rig.start();
        QVERIFY(pid > 0);
        // Seen hashing: it is given its whole grace. The first poll may come
        // before the stand-in answers (a slow machine, an emulated one).
        QVERIFY(QTest::qWaitFor([&] {
            rig.m->session()->pollIfRunning();
            waitForJobs(*rig.m);
            return rig.m->session()->hashrate() > 0;
        }, 30000));
        QCOMPARE(rig.m->session()->process().stopGraceMs(), 4000);
        int turns = 0;
        QTimer beat;
        beat.setInterval(20);
        connect(&beat, &QTimer::timeout, this, [&] { ++turns; });
        beat.start();

        rig.m->stopProc(QStringLiteral("Stop button"));
        // Back at once, the child still winding down and not reported as a crash.
        QVERIFY(rig.logWith("Miner stopped").isEmpty());
        QVERIFY(rig.m->session()->process().stopping());
        QVERIFY(!rig.m->session()->process().live());
        QCOMPARE(rig.m->session()->running(), false);
        rig.m->setWant(false);
        rig.m->tick();
        QVERIFY(rig.logWith("Miner exited").isEmpty());

        QVERIFY(waitForStop(*rig.m));
        QVERIFY(!alive(pid));
        QCOMPARE(rig.logWith("Miner stopped"), QStringList{QStringLiteral("[12:00:00] Miner stopped (Stop button)")});
        QVERIFY(rig.logWith("Miner exited").isEmpty());
        // The Log tab's XMRig lines are marked as the ended run's.
        QVERIFY(rig.m->session()->minerTail().size() > 1);
        QCOMPARE(rig.m->session()->minerTail().constLast(), QStringLiteral("Last run ended at 12:00:00"));
        // The loop kept turning while XMRig ignored its stop signal.
        if (ignoresTerm)
            QVERIFY2(turns > 20, qPrintable(QString::number(turns)));
    }
};

QTEST_GUILESS_MAIN(TestSteer)
#include "test_steer.moc"
