// The whole product on one machine: the real model against the real
// tolva-service on 127.0.0.1 with the XMRig stand-in as the miner. The
// service reads its clock from a file that the test keeps in step with the
// model's fake clocks, so half an hour of mining takes seconds.
#include <algorithm>
#include "children.h"
#include "testenv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>

#ifdef TOLVA_SERVICE_PATH

namespace {

class Service {
public:
    Service(const QString &dir, const QStringList &extra)
    {
        clockFile = dir + QStringLiteral("/clock");
        proc.setProgram(QStringLiteral(TOLVA_SERVICE_PATH));
        proc.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                      dir + QStringLiteral("/data"), QStringLiteral("--clock-file"), clockFile}
                          + extra);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(proc);
    }
    ~Service()
    {
        proc.terminate();
        if (!proc.waitForFinished(5000))
            proc.kill();
        proc.waitForFinished(2000);
    }
    bool start(const QDateTime &now)
    {
        setClock(now);
        proc.start();
        if (!proc.waitForStarted(5000))
            return false;
        if (!QTest::qWaitFor([this] { return proc.canReadLine(); }, 20000))
            return false;
        port = proc.readLine().trimmed().toInt();
        return port > 0;
    }
    void setClock(const QDateTime &now)
    {
        writeFile(clockFile, QByteArray::number(double(now.toMSecsSinceEpoch()) / 1000.0, 'f', 3));
    }
    QString api() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(port); }

    // A website call with the account's token.
    QJsonObject call(const QByteArray &method, const QString &path, const QString &token,
                     const QJsonObject &body = {})
    {
        QNetworkRequest req(QUrl(api() + path));
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *r = method == "GET" ? net.get(req)
                                           : net.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // No answer in time reads as an empty object, which the callers' checks refuse.
        if (!QTest::qWaitFor([r] { return r->isFinished(); }, 10000))
            qWarning() << "no answer in 10 s:" << method << path;
        const QJsonObject o = QJsonDocument::fromJson(r->readAll()).object();
        r->deleteLater();
        return o;
    }

    QProcess proc;
    QString clockFile;
    int port = 0;
    QNetworkAccessManager net;
};

QJsonObject rigNamed(const QJsonObject &rigs, const QString &worker)
{
    for (const QJsonValue &v : rigs.value(QLatin1String("rigs")).toArray())
        if (v.toObject().value(QLatin1String("worker")).toString() == worker)
            return v.toObject();
    return {};
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void signUpMineSteerAndPayTheFee()
    {
        QTemporaryDir dir;
        auto st = std::make_shared<HostState>();
        st->now = QDateTime::currentDateTime().addSecs(-7200);
        Service svc(dir.path(), {QStringLiteral("--fee-user"), QStringLiteral("feeacct"),
                                 QStringLiteral("--fee-pct"), QStringLiteral("10")});
        QVERIFY(svc.start(st->now));

        const QString support = dir.path() + QStringLiteral("/support");
        installFakeXmrig(support, {QStringLiteral("FAKE_XMRIG_HASHRATE=900"),
                                   QStringLiteral("FAKE_XMRIG_ARGS_FILE=") + dir.path() + QStringLiteral("/args.jsonl")});
        AppModel m(testEndpoints(support, svc.api()), fakeHost(st));
        m.tickTimer()->stop();
        m.session()->process().setApiPort(freePort());

        auto tick = [&](double seconds) {
            st->advance(seconds);
            svc.setClock(st->now);
            m.tick();
            waitForJobs(m);
            for (int i = 0; i < 50 && m.session()->process().child() && !m.session()->running(); ++i) {
                QTest::qWait(50);
                m.tick();
                waitForJobs(m);
            }
        };

        // Sign up.
        const std::optional<QString> failure =
            QCoro::waitFor(m.account()->signIn(QStringLiteral("miner@example.test"), QStringLiteral("correct horse"), true));
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        QVERIFY(m.account()->token());
        QCOMPARE(m.account()->email(), QStringLiteral("miner@example.test"));
        QCOMPARE(readFile(m.supportDir() + QStringLiteral("/account.token")), m.account()->token()->toUtf8());

        // Start mining.
        Settings s = m.s();
        s.user = QStringLiteral("krxE2E123");
        s.worker = QStringLiteral("e2e-rig");
        s.allowRemote = true;
        m.setS(s);
        m.toggle();
        QVERIFY(waitForJobs(m));
        QVERIFY(m.want());
        QCOMPARE(m.fee()->pct(), 10.0);
        tick(0);
        QVERIFY(m.session()->running());
        QCOMPARE(m.pausedFor(), QString());

        // Reports arrive: the website sees the rig mining.
        tick(31);
        QJsonObject rig = rigNamed(svc.call("GET", QStringLiteral("/rigs"), *m.account()->token()), QStringLiteral("e2e-rig"));
        QCOMPARE(rig.value("report").toObject().value("status").toString(), QStringLiteral("mining"));
        QCOMPARE(rig.value("report").toObject().value("hashrate").toString(), QStringLiteral("900.0 H/s"));

        // A pause queued on the website reaches the rig with the next report.
        const QJsonObject queued = svc.call("POST", QStringLiteral("/rigs/command"), *m.account()->token(),
                                            {{"worker", "e2e-rig"}, {"cmd", "pause"}});
        QCOMPARE(queued.value("ok"), QJsonValue(true));
        tick(31);
        QVERIFY(m.remotePause());
        tick(3);
        QCOMPARE(m.pausedFor(), QStringLiteral("paused from your phone"));
        // The same XMRig, paused through its API for a quick resume.
        QProcess *child = m.session()->process().child();
        QVERIFY(child);
        QTRY_VERIFY(m.session()->process().apiPaused());
        tick(31);
        rig = rigNamed(svc.call("GET", QStringLiteral("/rigs"), *m.account()->token()), QStringLiteral("e2e-rig"));
        QCOMPARE(rig.value("report").toObject().value("status").toString(), QStringLiteral("paused"));
        QCOMPARE(rig.value("report").toObject().value("why").toString(), QStringLiteral("paused from your phone"));
        QVERIFY(rig.value("pendingCmds").toArray().isEmpty());

        svc.call("POST", QStringLiteral("/rigs/command"), *m.account()->token(), {{"worker", "e2e-rig"}, {"cmd", "resume"}});
        tick(31);
        tick(3);
        QCOMPARE(m.pausedFor(), QString());
        QTRY_VERIFY(m.session()->running());
        QCOMPARE(m.session()->process().child(), child);

        // Mining for the user at a 10 % fee owes 180 s after 27 minutes: the
        // miner is restarted for the fee account, then back for the user.
        for (int i = 0; i < 80 && !m.fee()->paying(); ++i)
            tick(31);
        QVERIFY(m.fee()->paying());
        tick(3);
        for (int i = 0; i < 20 && m.fee()->paying(); ++i)
            tick(31);
        QVERIFY(!m.fee()->paying());
        tick(3);

        QStringList users;
        QFile args(dir.path() + QStringLiteral("/args.jsonl"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        for (const QByteArray &line : args.readAll().split('\n')) {
            const QJsonArray a = QJsonDocument::fromJson(line).array();
            if (a.size() == 27)
                users << a[4].toString();
        }
        // The switch to the fee account and back happens inside the running
        // XMRig, through its API: every launch is for the user.
        QVERIFY(!users.isEmpty());
        QVERIFY2(!users.contains(QStringLiteral("feeacct.cvfee-mac")), qPrintable(users.join(',')));
        QCOMPARE(users.last(), QStringLiteral("krxE2E123.e2e-rig"));
        const auto logged = [&m](const QString &text) {
            return std::count_if(m.log().cbegin(), m.log().cend(), [&text](const QString &l) { return l.endsWith(text); });
        };
        QVERIFY2(logged(QStringLiteral("Miner switched without a restart (Tolva fee time)")) >= 1,
                 qPrintable(m.log().join('\n')));

        // Sign out: the service forgets the token.
        QCoro::waitFor(m.account()->signOut());
        QVERIFY(!m.account()->token());
        QVERIFY(!QFile::exists(m.supportDir() + QStringLiteral("/account.token")));
        m.shutdown();
    }

    // An hour of mining at a 2 % fee, a tick every 3 seconds and a report
    // about every 33: the owed time the window shows stays within a second of
    // the time really owed after every tick (so after every reply of the
    // service), while the app and the service both take part in counting it,
    // and the fee account gets its share of the hour.
    void owedTimeCountedOnce()
    {
        QTemporaryDir dir;
        auto st = std::make_shared<HostState>();
        st->now = QDateTime::currentDateTime().addSecs(-7200);
        Service svc(dir.path(), {QStringLiteral("--fee-user"), QStringLiteral("feeacct"),
                                 QStringLiteral("--fee-pct"), QStringLiteral("2")});
        QVERIFY(svc.start(st->now));
        const QString support = dir.path() + QStringLiteral("/support");
        installFakeXmrig(support, {QStringLiteral("FAKE_XMRIG_HASHRATE=900")});
        AppModel m(testEndpoints(support, svc.api()), fakeHost(st));
        m.tickTimer()->stop();

        QVERIFY(!QCoro::waitFor(m.account()->signIn(QStringLiteral("fee@example.test"), QStringLiteral("correct horse"), true)));
        Settings s = m.s();
        s.user = QStringLiteral("krxFEE123");
        s.worker = QStringLiteral("fee-rig");
        m.setS(s);

        // The time really owed, from what the miner did at each tick: 2/98 of
        // every second it ran for the user, less every second it ran for the
        // fee account, never below 0.
        const double rate = 2.0 / 98.0;
        double truth = 0, userSecs = 0, feeSecs = 0, worst = 0;
        auto tick = [&] {
            if (m.want() && m.pausedFor().isEmpty() && m.session()->running()) {
                if (m.fee()->paying()) {
                    feeSecs += 3;
                    truth = std::max(truth - 3, 0.0);
                } else {
                    userSecs += 3;
                    truth += 3 * rate;
                }
            }
            st->advance(3);
            svc.setClock(st->now);
            m.tick();
            QVERIFY(waitForJobs(m));
            // A freshly launched miner answers before the next tick (one that
            // is stopping is left to go).
            if (m.session()->process().live() && !m.session()->running()) {
                const int port = m.session()->process().apiPort();
                QVERIFY(QTest::qWaitFor([&m, port] {
                    if (!m.session()->process().live())
                        return true;
                    QTcpSocket sock;
                    sock.connectToHost(QHostAddress::LocalHost, quint16(port));
                    return sock.waitForConnected(200);
                }, 20000));
            }
            worst = std::max(worst, std::abs(m.fee()->owed() - truth));
            QVERIFY2(std::abs(m.fee()->owed() - truth) <= 1.0,
                     qPrintable(QStringLiteral("owed %1, truly %2 after %3 s of mining, fee mode %4")
                                    .arg(m.fee()->owed()).arg(truth).arg(userSecs + feeSecs).arg(m.fee()->paying())));
        };

        m.toggle();
        QVERIFY(waitForJobs(m));
        QVERIFY(m.want());
        QCOMPARE(m.fee()->pct(), 2.0);
        const QDateTime end = st->now.addSecs(3600);

        // 60 s are owed after 49 minutes for the user; a new Start then pays
        // them first.
        while (m.fee()->owed() < 61 && st->now < end && !QTest::currentTestFailed())
            tick();
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!m.fee()->paying());
        m.toggle();
        QVERIFY(!m.want());
        tick();
        m.toggle();
        QVERIFY(waitForJobs(m));
        QVERIFY(m.fee()->paying());
        while (st->now < end && !QTest::currentTestFailed())
            tick();
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!m.fee()->paying());
        QVERIFY(feeSecs > 60);

        // The fee account mined what the user's hour owed it, to the one
        // 3-second step that fee time is paid in.
        const double due = userSecs * rate;
        QVERIFY2(std::abs(feeSecs + m.fee()->owed() - due) <= 3.0,
                 qPrintable(QStringLiteral("fee %1 s + still owed %2 s, due %3 s").arg(feeSecs).arg(m.fee()->owed()).arg(due)));
        qInfo("largest difference from the owed time: %.3f s", worst);

        // Signed out, the fee query tells no debt, and the rig keeps its own.
        const double owedBefore = m.fee()->owed();
        QVERIFY(owedBefore > 1);
        QCoro::waitFor(m.account()->signOut());
        QCoro::waitFor(m.updateFee(true));
        QCOMPARE(m.fee()->owed(), owedBefore);
        QVERIFY(m.serverRecent());
        m.shutdown();
    }

    // Strangers guess the password of the owner's account until the
    // service makes every newcomer wait. The owner's application signed up
    // on this computer long enough ago that its address counts as new (31
    // days), but it kept the device proof from then: it gets in, while the
    // right password from the same address without that proof has to wait.
    void ownersApplicationGetsInDuringAFlood()
    {
        QTemporaryDir dir;
        auto st = std::make_shared<HostState>();
        st->now = QDateTime::currentDateTime().addSecs(-40 * 86400);
        Service svc(dir.path(), {});
        QVERIFY(svc.start(st->now));
        const QString support = dir.path() + QStringLiteral("/support");
        const QString email = QStringLiteral("owner@example.test");
        const QString password = QStringLiteral("correct horse");
        {
            AppModel m(testEndpoints(support, svc.api()), fakeHost(st));
            m.tickTimer()->stop();
            QVERIFY(!QCoro::waitFor(m.account()->signIn(email, password, true)));
            QVERIFY(m.account()->client().device());
            QCoro::waitFor(m.account()->signOut());
            m.shutdown();
        }
        st->advance(31 * 86400.0);
        svc.setClock(st->now);

        // A sign-in as a stranger sends it: through the trusted proxy on
        // 127.0.0.1 with an address of its own, or directly.
        const auto signIn = [&](const QString &pw, const QByteArray &forwardedFor, QByteArray *retryAfter) {
            QNetworkRequest req(QUrl(svc.api() + QStringLiteral("/login")));
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            if (!forwardedFor.isEmpty())
                req.setRawHeader("X-Forwarded-For", forwardedFor);
            QNetworkReply *r = svc.net.post(
                req, QJsonDocument(QJsonObject{{"email", email}, {"password", pw}}).toJson(QJsonDocument::Compact));
            if (!QTest::qWaitFor([r] { return r->isFinished(); }, 30000))
                r->abort();
            *retryAfter = r->rawHeader("Retry-After");
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            r->deleteLater();
            return status;
        };
        bool full = false;
        for (int i = 0; i < 60 && !full; ++i) {
            QByteArray wait;
            const int status = signIn(QStringLiteral("a stranger's guess"),
                                      "198.51.100." + QByteArray::number(1 + i % 40), &wait);
            QVERIFY2(status == 401 || status == 429, qPrintable(QString::number(status)));
            full = status == 429 && wait.toInt() >= 3;
            if (status == 429 && !full) {
                // The strangers keep to the short waits, so the count grows.
                st->advance(qMax(1, wait.toInt()));
                svc.setClock(st->now);
            }
        }
        QVERIFY2(full, "sixty wrong passwords and the account's count never filled");
        QByteArray wait;
        QCOMPARE(signIn(password, {}, &wait), 429);

        AppModel m(testEndpoints(support, svc.api()), fakeHost(st));
        m.tickTimer()->stop();
        const std::optional<QString> proof = m.account()->client().device();
        QVERIFY(proof);
        const std::optional<QString> failure = QCoro::waitFor(m.account()->signIn(email, password, false));
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        QVERIFY(m.account()->token());
        QCOMPARE(m.account()->email(), email);
        // A proven device keeps its proof.
        QCOMPARE(m.account()->client().device(), proof);
        m.shutdown();
    }
};

#else

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void signUpMineSteerAndPayTheFee() { QSKIP("tolva-service is not part of this build"); }
    void owedTimeCountedOnce() { QSKIP("tolva-service is not part of this build"); }
    void ownersApplicationGetsInDuringAFlood() { QSKIP("tolva-service is not part of this build"); }
};

#endif

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
