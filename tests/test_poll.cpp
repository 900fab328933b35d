// The statistics poll: against the XMRig stand-in (right token, wrong token,
// nothing listening) and, for every member rule, against real XMRig answers
// and variations of them served by a stub.
#include "stubserver.h"
#include "testenv.h"

#include "miner/poll.h"
#include "miner/xmrighttp.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include <QCoro/QCoroTask>

#include <memory>

namespace {

struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::unique_ptr<AppModel> m;

    Rig()
    {
        m = std::make_unique<AppModel>(testEndpoints(dir.path()), fakeHost(state));
        m->tickTimer()->stop();
        // A free port instead of the fixed default, so a miner already running on this machine is
        // neither asked nor in the way.
        m->session()->process().setApiPort(freePort());
    }
    ~Rig()
    {
        // Jobs may still use the model, so they have to end before reset(). The folder is a member
        // and is removed only after this body, when the model is gone.
        waitForJobs(*m);
        m.reset();
    }

    // Figures from an earlier poll, which a poll must keep unless told otherwise.
    void earlierFigures(bool running)
    {
        // Tests that check a result pass the opposite of the state they expect, so a poll that
        // leaves running untouched cannot pass.
        m->session()->setRunning(running);
        m->session()->setHashrate(5.5);
        m->session()->setAccepted(3);
        m->session()->setRejected(1);
        m->session()->setThreads(2);
        m->session()->setUptime(7);
    }
    // Fails the test unless the figures are still those of earlierFigures().
    void expectEarlierFigures() const
    {
        // running is left out, since it is the one value a failed poll may change. A failing
        // QCOMPARE leaves only this helper, not the test that called it.
        QCOMPARE(m->session()->hashrate(), 5.5);
        QCOMPARE(m->session()->accepted(), 3);
        QCOMPARE(m->session()->rejected(), 1);
        QCOMPARE(m->session()->threads(), 2);
        QCOMPARE(m->session()->uptime(), 7);
    }
};

QByteArray fixture(const QString &name)
{
    const QByteArray bytes = readFile(QStringLiteral(TOLVA_FIXTURES_DIR "/xmrig/") + name);
    // QVERIFY cannot be used in a function that returns a value. Stopping the program also keeps
    // an empty body from passing for the real answer in rows that expect a failure.
    if (bytes.isEmpty())
        qFatal("fixture %s is missing", qPrintable(name));
    return bytes;
}

// The XMRig stand-in on `port`, answering only `token`.
struct FakeXmrig {
    QProcess p;
    FakeXmrig(int port, const QString &token, const QStringList &env)
    {
        // setProcessEnvironment() replaces the whole environment, so the additions start from a
        // copy of the system's.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString &kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        p.setProgram(fakeXmrigPath());
        p.setArguments({QStringLiteral("--http-host"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("--http-port"), QString::number(port),
                        QStringLiteral("--http-access-token"), token, QStringLiteral("--threads"),
                        QStringLiteral("2")});
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start();
    }
    ~FakeXmrig()
    {
        // The polite request comes first, with 4 s to comply, then the forced end. The last wait
        // lets the process finish before its QProcess is destroyed.
        p.terminate();
        if (!p.waitForFinished(4000))
            p.kill();
        p.waitForFinished(1000);
    }
    bool listening(int port)
    {
        // start() returns before the program has opened its port, so connections are tried until
        // one succeeds, each for up to 200 ms and for about 10 s in all.
        return QTest::qWaitFor([port] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            return s.waitForConnected(200);
        }, 10000);
    }
};

} // namespace

class TestPoll : public QObject {
    Q_OBJECT
private slots:
    void standIn_data()
    {
        QTest::addColumn<QString>("token");  // "right", "wrong", "dead"
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("figures");   // the stand-in's figures taken

        QTest::newRow("right token") << "right" << true << true;
        // Another miner on our port (another user's) refuses our token with
        // 403 and a small JSON object: not our miner answering.
        QTest::newRow("wrong token") << "wrong" << false << false;
        QTest::newRow("nothing listening") << "dead" << false << false;
    }
    void standIn()
    {
        QFETCH(QString, token);
        QFETCH(bool, running);
        QFETCH(bool, figures);

        Rig rig;
        rig.earlierFigures(!running);
        std::unique_ptr<FakeXmrig> xmrig;
        if (token != QLatin1String("dead")) {
            xmrig = std::make_unique<FakeXmrig>(
                rig.m->session()->process().apiPort(), token == QLatin1String("right") ? rig.m->session()->process().apiToken() : QStringLiteral("wrong-token"),
                QStringList{QStringLiteral("FAKE_XMRIG_HASHRATE=1234.5"), QStringLiteral("FAKE_XMRIG_SHARES_GOOD=10"),
                            QStringLiteral("FAKE_XMRIG_SHARES_TOTAL=12"), QStringLiteral("FAKE_XMRIG_THREADS_LIST=6")});
            QVERIFY(xmrig->listening(rig.m->session()->process().apiPort()));
        }

        // waitFor() runs an event loop until the coroutine has ended, so timers and sockets of
        // this thread go on working meanwhile.
        QCoro::waitFor(rig.m->session()->poll());
        QCOMPARE(rig.m->session()->running(), running);
        if (figures) {
            QCOMPARE(rig.m->session()->hashrate(), 1234.5);
            QCOMPARE(rig.m->session()->accepted(), 10);
            QCOMPARE(rig.m->session()->rejected(), 2);
            QCOMPARE(rig.m->session()->threads(), 6);
            QVERIFY(rig.m->session()->uptime() >= 0 && rig.m->session()->uptime() < 60);
        } else {
            rig.expectEarlierFigures();
        }
    }

    void members_data()
    {
        QTest::addColumn<int>("status");  // -1: body cut short
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("running");
        QTest::addColumn<double>("hashrate");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("rejected");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("uptime");

        // Earlier figures: 5.5 H/s, 3 accepted, 1 rejected, 2 threads, 7 s.
        QTest::newRow("real, mining") << 200 << fixture(QStringLiteral("summary-mining.json")) << true << 21.34 << 21 << 3 << 2 << 130;
        // A 0 that is really reported replaces the earlier figure, unlike a member that is
        // missing.
        QTest::newRow("real, no pool yet") << 200 << fixture(QStringLiteral("summary-no-pool-yet.json")) << true << 0.0 << 0 << 0 << 2 << 13;
        QTest::newRow("real 401") << 401 << fixture(QStringLiteral("summary-401.json")) << false << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("real 403") << 403 << fixture(QStringLiteral("summary-403.json")) << false << 5.5 << 3 << 1 << 2 << 7;

        // The first entry that is a number is used; nulls before it are skipped.
        QTest::newRow("total: null, number, null") << 200 << QByteArray(R"({"hashrate":{"total":[null,42.5,null]}})") << true << 42.5 << 3 << 1 << 2 << 7;
        QTest::newRow("total: first is used") << 200 << QByteArray(R"({"hashrate":{"total":[10,20,30]}})") << true << 10.0 << 3 << 1 << 2 << 7;
        // With no number in the list the earlier 5.5 stays; it does not drop to 0.
        QTest::newRow("total: three nulls") << 200 << QByteArray(R"({"hashrate":{"total":[null,null,null]}})") << true << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("total: one null") << 200 << QByteArray(R"({"hashrate":{"total":[null]}})") << true << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("total: empty") << 200 << QByteArray(R"({"hashrate":{"total":[]}})") << true << 5.5 << 3 << 1 << 2 << 7;
        // A text is not converted, even if it reads like a number, so 13 is taken and not 12.
        QTest::newRow("total: text first") << 200 << QByteArray(R"({"hashrate":{"total":["12",13]}})") << true << 13.0 << 3 << 1 << 2 << 7;
        QTest::newRow("total: a number") << 200 << QByteArray(R"({"hashrate":{"total":12}})") << true << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("hashrate: a number") << 200 << QByteArray(R"({"hashrate":12})") << true << 5.5 << 3 << 1 << 2 << 7;

        QTest::newRow("results 10 of 12") << 200 << QByteArray(R"({"results":{"shares_good":10,"shares_total":12}})") << true << 5.5 << 10 << 2 << 2 << 7;
        QTest::newRow("results 10.0 is integral") << 200 << QByteArray(R"({"results":{"shares_good":10.0,"shares_total":12.0}})") << true << 5.5 << 10 << 2 << 2 << 7;
        // Without a usable good count the earlier 3 stays, and the subtraction uses it: 12 - 3 =
        // 9. The next four rows give the same result for a fraction, a text, a null and a number
        // beyond the range of an int.
        QTest::newRow("results: good missing") << 200 << QByteArray(R"({"results":{"shares_total":12}})") << true << 5.5 << 3 << 9 << 2 << 7;
        QTest::newRow("results: good 10.5") << 200 << QByteArray(R"({"results":{"shares_good":10.5,"shares_total":12}})") << true << 5.5 << 3 << 9 << 2 << 7;
        QTest::newRow("results: good a text") << 200 << QByteArray(R"({"results":{"shares_good":"10","shares_total":12}})") << true << 5.5 << 3 << 9 << 2 << 7;
        QTest::newRow("results: good null") << 200 << QByteArray(R"({"results":{"shares_good":null,"shares_total":12}})") << true << 5.5 << 3 << 9 << 2 << 7;
        QTest::newRow("results: good too big") << 200 << QByteArray(R"({"results":{"shares_good":1e30,"shares_total":12}})") << true << 5.5 << 3 << 9 << 2 << 7;
        // A missing total enters the subtraction as 0, so rejected becomes 0 - 10 = -10; in the
        // next row it is 0 - 3 = -3.
        QTest::newRow("results: total missing") << 200 << QByteArray(R"({"results":{"shares_good":10}})") << true << 5.5 << 10 << -10 << 2 << 7;
        QTest::newRow("results: empty") << 200 << QByteArray(R"({"results":{}})") << true << 5.5 << 3 << -3 << 2 << 7;
        // If results is not an object, neither count is touched and no subtraction takes place.
        QTest::newRow("results: an array") << 200 << QByteArray(R"({"results":[10,12]})") << true << 5.5 << 3 << 1 << 2 << 7;

        // Only the length of the list matters, not what its entries are: the six here are an
        // array, null, a text, a number, an object and an empty array.
        QTest::newRow("threads: 6 of anything") << 200 << QByteArray(R"({"hashrate":{"threads":[[1,null,null],null,"x",4,{},[]]}})") << true << 5.5 << 3 << 1 << 6 << 7;
        // An empty list is still a list and gives 0 threads, whereas in the next row an object is
        // none and leaves the earlier 2.
        QTest::newRow("threads: empty") << 200 << QByteArray(R"({"hashrate":{"threads":[]}})") << true << 5.5 << 3 << 1 << 0 << 7;
        QTest::newRow("threads: an object") << 200 << QByteArray(R"({"hashrate":{"threads":{"a":1}}})") << true << 5.5 << 3 << 1 << 2 << 7;

        QTest::newRow("uptime 99") << 200 << QByteArray(R"({"uptime":99})") << true << 5.5 << 3 << 1 << 2 << 99;
        // Not a whole number, so it is ignored rather than rounded; 10.0 above is accepted because
        // nothing is lost.
        QTest::newRow("uptime 3.5") << 200 << QByteArray(R"({"uptime":3.5})") << true << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("uptime a text") << 200 << QByteArray(R"({"uptime":"99"})") << true << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("uptime null") << 200 << QByteArray(R"({"uptime":null})") << true << 5.5 << 3 << 1 << 2 << 7;
        // The status decides before the body does: even a well-formed object counts only with 200.
        QTest::newRow("500 with an object") << 500 << QByteArray(R"({"uptime":99})") << false << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("403 with a whole summary") << 403 << fixture(QStringLiteral("summary-mining.json")) << false << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("empty object") << 200 << QByteArray("{}") << true << 5.5 << 3 << 1 << 2 << 7;

        QTest::newRow("array") << 200 << QByteArray(R"([{"uptime":99}])") << false << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("plain text") << 200 << QByteArray("uptime 99") << false << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("empty") << 200 << QByteArray() << false << 5.5 << 3 << 1 << 2 << 7;
        QTest::newRow("malformed") << 200 << QByteArray(R"({"uptime":99)") << false << 5.5 << 3 << 1 << 2 << 7;
        // The object itself takes 13 bytes and 40 blanks follow, so a cut among the blanks leaves
        // text that still parses. Only the announced length shows that the end is missing.
        QTest::newRow("cut short") << -1 << QByteArray(R"({"uptime":99})") + QByteArray(40, ' ') << false << 5.5 << 3 << 1 << 2 << 7;
    }
    void members()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, running);
        QFETCH(double, hashrate);
        QFETCH(int, accepted);
        QFETCH(int, rejected);
        QFETCH(int, threads);
        QFETCH(int, uptime);

        StubServer srv;
        // The -1 of the table is no HTTP status: such a row is announced as 200 and then cut by
        // the stub.
        StubReply reply = StubServer::json(status < 0 ? 200 : status, body);
        reply.cutBody = status < 0;
        srv.on("/2/summary", reply);
        Rig rig;
        rig.m->session()->process().setApiPort(srv.port());
        rig.earlierFigures(!running);

        QCoro::waitFor(rig.m->session()->poll());
        // A failed answer must not lead to a second try within the same poll.
        QCOMPARE(srv.requests.size(), 1);
        QCOMPARE(rig.m->session()->running(), running);
        QCOMPARE(rig.m->session()->hashrate(), hashrate);
        QCOMPARE(rig.m->session()->accepted(), accepted);
        QCOMPARE(rig.m->session()->rejected(), rejected);
        QCOMPARE(rig.m->session()->threads(), threads);
        QCOMPARE(rig.m->session()->uptime(), uptime);
    }

    // The version the running XMRig names: shown and reported as it is, so
    // only in the form XMRig gives it.
    void version_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("version");
        QTest::newRow("real summary") << fixture(QStringLiteral("summary-mining.json")) << "6.26.0";
        QTest::newRow("a build with a suffix") << QByteArray(R"({"version":"6.27.0-dev"})") << "6.27.0-dev";
        QTest::newRow("markup") << QByteArray(R"({"version":"<b>6</b>"})") << "";
        // The characters would be allowed in a suffix, so it is the length of 107 characters that
        // rules this one out.
        QTest::newRow("very long") << QJsonDocument(QJsonObject{{"version", "6.27.0-" + QString(100, 'x')}}).toJson() << "";
        // A JSON number is not turned into text, although 6.27 would look like a version.
        QTest::newRow("a number") << QByteArray(R"({"version":6.27})") << "";
        QTest::newRow("none") << QByteArray(R"({"uptime":3})") << "";
    }
    void version()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, version);
        const std::optional<MinerSummary> s = readSummary(200, body);
        // A version that is refused does not spoil the summary: the object is still returned, just
        // with an empty version.
        QVERIFY(s);
        QCOMPARE(s->version, version);
    }

    // XMRig counts its results from its own start, the fee's shares with the
    // person's; the window shows the person's alone. Polls in turn, each with
    // whether the fee is mined then and XMRig's counts.
    void feeSharesAreNotThePersons()
    {
        struct Poll {
            const char *what;
            bool paying;
            int good, total;        // XMRig's counts
            int accepted, rejected;  // the person's
        };
        // The growth since the last poll goes to whoever is mined for at this one. From 10 to 14
        // and on to 16 good shares, 6 are the fee's, so 20 later shows 20 - 6 = 14. Of the 2
        // rejected by then, one fell in the fee period, which leaves 1. Counts that fall, as from
        // 20 to 3, mean a new XMRig, and the fee's part starts again from nothing.
        const Poll polls[] = {
            {"the person's own", false, 10, 11, 10, 1},
            {"fee period begins", true, 14, 15, 10, 1},
            {"fee, one rejected", true, 16, 18, 10, 1},
            {"the person's again", false, 20, 22, 14, 1},
            {"a new XMRig counts afresh", false, 3, 3, 3, 0},
            {"a new XMRig within a fee period", true, 2, 2, 0, 0},
            {"and after it", false, 5, 6, 3, 1},
        };
        StubServer srv;
        Rig rig;
        rig.m->session()->process().setApiPort(srv.port());
        for (const Poll &p : polls) {
            // The answer is exchanged while the same Rig goes on, because the split depends on
            // what the session remembers from poll to poll. The rows therefore only make sense in
            // this order.
            srv.on("/2/summary", StubServer::json(200, QStringLiteral(R"({"results":{"shares_good":%1,"shares_total":%2}})")
                                                           .arg(p.good).arg(p.total).toUtf8()));
            rig.m->fee()->setPaying(p.paying);
            QCoro::waitFor(rig.m->session()->poll());
            // All the polls run in one test function, so the message has to name the step that
            // failed.
            QVERIFY2(rig.m->session()->accepted() == p.accepted && rig.m->session()->rejected() == p.rejected,
                     qPrintable(QStringLiteral("%1: %2 accepted, %3 rejected")
                                    .arg(QLatin1String(p.what)).arg(rig.m->session()->accepted())
                                    .arg(rig.m->session()->rejected())));
        }
        // A new Start clears both.
        rig.m->session()->clearResults();
        // The stub still answers 5 good of 6. After clearing, all of that is new and falls in a
        // fee period, so nothing is the person's; with the old counts remembered, 3 and 1 would
        // remain.
        rig.m->fee()->setPaying(true);
        QCoro::waitFor(rig.m->session()->poll());
        QCOMPARE(rig.m->session()->accepted(), 0);
        QCOMPARE(rig.m->session()->rejected(), 0);
    }

    // XMRig's version-2 summary lists no threads: the count the miner was
    // launched with stands in; a list, where one comes, still wins.
    void threadsFromTheLaunch_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("launched");  // 0: nothing launched in this run of the app
        QTest::addColumn<int>("threads");

        QTest::newRow("real summary, 3 launched") << fixture(QStringLiteral("summary-mining.json")) << 3 << 3;
        QTest::newRow("real, no pool yet, 1 launched") << fixture(QStringLiteral("summary-no-pool-yet.json")) << 1 << 1;
        // With no launch to go by, the 2 threads set by earlierFigures() stay; the 0 must not be
        // shown as a count.
        QTest::newRow("real summary, none launched") << fixture(QStringLiteral("summary-mining.json")) << 0 << 2;
        QTest::newRow("a list of 6 wins over 3 launched") << QByteArray(R"({"hashrate":{"threads":[1,2,3,4,5,6]}})") << 3 << 6;
    }
    void threadsFromTheLaunch()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, launched);
        QFETCH(int, threads);

        StubServer srv;
        srv.on("/2/summary", StubServer::json(200, body));
        Rig rig;
        rig.m->session()->process().setApiPort(srv.port());
        rig.earlierFigures(false);
        // Sets the count a launch would have left behind, so the test needs no miner process.
        rig.m->session()->process().setLaunchedThreads(launched);
        QCoro::waitFor(rig.m->session()->poll());
        QVERIFY(rig.m->session()->running());
        QCOMPARE(rig.m->session()->threads(), threads);
    }

    // Pins down the request itself: one GET without a body on a connection of its own, carrying
    // the session's token, which the miner needs to see before it answers.
    void request()
    {
        StubServer srv;
        srv.on("/2/summary", StubServer::json(200, "{}"));
        Rig rig;
        rig.m->session()->process().setApiPort(srv.port());
        QCoro::waitFor(rig.m->session()->poll());
        QCOMPARE(srv.requests.size(), 1);
        const StubRequest &req = srv.requests.first();
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.target, QByteArray("/2/summary"));
        QCOMPARE(req.header("Authorization"), "Bearer " + rig.m->session()->process().apiToken().toUtf8());
        QCOMPARE(req.header("Host"), "127.0.0.1:" + QByteArray::number(srv.port()));
        QCOMPARE(req.header("Connection"), QByteArray("close"));
        QVERIFY(!req.hasHeader("Content-Type"));
        QVERIFY(req.body.isEmpty());
    }

    // The poll's HTTP on the wire: XMRig's real head and summary, and answers
    // broken in every way a peer can break them, each of which must end the
    // poll as a failed one (not running, earlier figures kept).
    void answers_data()
    {
        QTest::addColumn<QString>("kind");      // "raw", "refused", "hang", "trickle"
        QTest::addColumn<QByteArray>("bytes");  // the whole answer, as sent
        QTest::addColumn<bool>("taken");        // the summary's figures taken

        // As XMRig 6.x writes it: its headers sorted by name, the body's
        // length, then it closes the connection.
        const QByteArray real = fixture(QStringLiteral("summary-mining.json"));
        const QByteArray xmrigHead = "HTTP/1.1 200 OK\r\n"
            "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
            "Access-Control-Allow-Methods: GET, PUT, POST, DELETE\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Connection: close\r\n"
            "Content-Length: " + QByteArray::number(real.size()) + "\r\n"
            "Content-Type: application/json\r\n\r\n";
        // The length is a parameter of its own, so that rows can announce more or fewer bytes than
        // they send.
        const auto head = [](const QByteArray &status, qsizetype length) {
            return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
        };
        const QByteArray small = R"({"uptime":99})";
        QByteArray overBound = small;
        // Blanks after an object are valid JSON, so this body of exactly one byte more than the
        // limit can be refused for its size alone.
        overBound.append(xmrigBodyLimit + 1 - small.size(), ' ');

        QTest::newRow("real XMRig answer") << "raw" << xmrigHead + real << true;
        // Without a length the closing of the connection marks the end of the body, which is a
        // valid answer in HTTP/1.1.
        QTest::newRow("no Content-Length, body to the close") << "raw"
            << "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + real << true;
        QTest::newRow("HTTP/1.0, no reason phrase") << "raw" << "HTTP/1.0 200\r\nContent-Length: "
            + QByteArray::number(real.size()) + "\r\n\r\n" + real << true;
        QTest::newRow("a byte at a time") << "trickle" << head("200 OK", small.size()) + small << true;

        QTest::newRow("connection refused") << "refused" << QByteArray() << false;
        QTest::newRow("no answer in 2 s") << "hang" << QByteArray() << false;
        QTest::newRow("closed without a byte") << "raw" << QByteArray("") << false;
        QTest::newRow("hangs up in the status line") << "raw" << QByteArray("HTTP/1.1 2") << false;
        QTest::newRow("hangs up in the headers") << "raw" << xmrigHead.left(80) << false;
        QTest::newRow("no status line, a body") << "raw" << real << false;
        QTest::newRow("status not a number") << "raw" << "HTTP/1.1 OK\r\nContent-Length: 13\r\n\r\n" + small << false;
        QTest::newRow("not HTTP") << "raw" << "ICY 200 OK\r\nContent-Length: 13\r\n\r\n" + small << false;
        QTest::newRow("404 with a summary") << "raw" << head("404 Not Found", real.size()) + real << false;
        // A single byte is missing, the smallest shortfall there can be.
        QTest::newRow("body shorter than Content-Length") << "raw" << head("200 OK", real.size()) + real.left(real.size() - 1) << false;
        // Whole JSON, so only the length tells it is cut.
        QTest::newRow("object shorter than Content-Length") << "raw" << head("200 OK", small.size() + 5) + small << false;
        // The object is complete after its 13 bytes, yet the two bytes beyond the announced length
        // make the whole answer invalid.
        QTest::newRow("body longer than Content-Length") << "raw" << head("200 OK", small.size()) + small + "  " << false;
        // The number has to fill the whole value: a reader that stops at the first letter would
        // see a correct 13.
        QTest::newRow("Content-Length not a number") << "raw"
            << "HTTP/1.1 200 OK\r\nContent-Length: 13x\r\n\r\n" + small << false;
        // The first of the two lengths would be right, but where they disagree neither may be
        // chosen.
        QTest::newRow("two different Content-Lengths") << "raw"
            << "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Length: 14\r\n\r\n" + small << false;
        // The chunk is correctly formed, with d being 13 in hexadecimal: it is the encoding as
        // such that the poll does not take.
        QTest::newRow("chunked") << "raw"
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nd\r\n" + small + "\r\n0\r\n\r\n" << false;
        QTest::newRow("body over the bound") << "raw" << head("200 OK", overBound.size()) + overBound << false;
        QTest::newRow("body over the bound, no Content-Length") << "raw"
            << "HTTP/1.1 200 OK\r\n\r\n" + overBound << false;
        // The padding alone uses up the limit, so the head exceeds it whatever else it contains.
        QTest::newRow("head over the bound") << "raw"
            << "HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(xmrigHeadLimit, 'x') + "\r\nContent-Length: 13\r\n\r\n" + small << false;
        // Never silent for long, but not done within the 2 s.
        QTest::newRow("whole answer not in 2 s") << "trickle" << xmrigHead + real << false;
    }
    void answers()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, taken);

        StubServer srv;
        StubReply reply;
        if (kind == QLatin1String("hang"))
            reply.hang = true;
        else
            reply.raw = bytes;
        // At one byte every 5 ms, 2 s are enough for some 400 bytes. The small answer has 90 bytes
        // of head and 13 of body and is through in about half a second; the real one is not.
        if (kind == QLatin1String("trickle"))
            reply.trickleMs = 5;
        srv.on("/2/summary", reply);
        Rig rig;
        // For a refused connection the poll goes to a port nobody listens on. The stub is then
        // never asked, which is why its request count is left out for this kind.
        rig.m->session()->process().setApiPort(kind == QLatin1String("refused") ? freePort() : srv.port());
        rig.earlierFigures(!taken);

        QCoro::waitFor(rig.m->session()->poll());
        if (kind != QLatin1String("refused"))
            QCOMPARE(srv.requests.size(), 1);
        QCOMPARE(rig.m->session()->running(), taken);
        if (taken) {
            // The only trickled answer that is taken is the small object with an uptime of 99; the
            // others that are taken carry the real summary with 130.
            QCOMPARE(rig.m->session()->uptime(), kind == QLatin1String("trickle") ? 99 : 130);
            if (kind != QLatin1String("trickle")) {
                QCOMPARE(rig.m->session()->hashrate(), 21.34);
                QCOMPARE(rig.m->session()->accepted(), 21);
                QCOMPARE(rig.m->session()->rejected(), 3);
            }
        } else {
            rig.expectEarlierFigures();
        }
    }

    // XMRig busy and silent: the 2-second time-out ends the poll.
    void noAnswer()
    {
        StubServer srv;
        StubReply hang;
        hang.hang = true;
        srv.on("/2/summary", hang);
        Rig rig;
        rig.m->session()->process().setApiPort(srv.port());
        // Starts as running, so the time-out has to turn it off, while the figures checked below
        // stay as they were.
        rig.earlierFigures(true);
        QCoro::waitFor(rig.m->session()->poll());
        QCOMPARE(rig.m->session()->running(), false);
        QCOMPARE(rig.m->session()->hashrate(), 5.5);
        QCOMPARE(rig.m->session()->uptime(), 7);
    }
};

QTEST_GUILESS_MAIN(TestPoll)
#include "test_poll.moc"
