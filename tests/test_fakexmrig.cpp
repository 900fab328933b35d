// The XMRig stand-in against what a real XMRig answered to the same requests
// (tests/fixtures/xmrig-control): statuses and bodies byte for byte, the
// refusals and how they are logged, pause and resume in the statistics, the
// running configuration before and after a change, the log lines of each
// change, and the lively mode's figures.
#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <csignal>

namespace {

// The fixtures directory is a string macro joined to the literal at compile time. The closing
// slash lets fixture() append a bare file name.
const QString controlDir = QStringLiteral(TOLVA_FIXTURES_DIR "/xmrig-control/");
// Used on both sides: StandIn hands it to the process with --http-access-token and request() sends
// it back. The refused variant in request() has the same length and differs in its last letter.
const QByteArray token = "Tok3n";
// The expected refusal lines in exchanges_data() and exchanges() spell this text out again, so a
// change here has to be made there too.
const QByteArray agent = "Python-urllib/3.11";
// Part of the configuration that steering() compares byte for byte. recordedConfig() adapts just
// the port and the log path, so the pool address has to stay the one in the fixture.
const QString pool = QStringLiteral("127.0.0.1:8039");

QByteArray fixture(const QString &name)
{
    return readFile(controlDir + name);
}

// A default Reply has status 0, which no HTTP response carries, so a request that never connected
// fails a comparison with any real status.
struct Reply {
    int status = 0;
    QByteArray body;
    qsizetype size = 0; // the whole response: status line, headers and body
};

// Wrong and None are separate cases because they are answered differently: a wrong token gives
// 403, a missing one 401.
enum class Auth { Right, Wrong, None };

// One request over a fresh connection, the way a plain HTTP client sends it.
Reply request(int port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
              Auth auth = Auth::Right, bool json = true)
{
    // Everything on this socket blocks, so a test can send one request after another and rely on
    // each being answered before the next goes out.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!s.waitForConnected(5000))
        return {};
    QByteArray req = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + agent + "\r\n";
    // With Auth::None the header is left out altogether instead of being sent empty.
    if (auth != Auth::None)
        req += "Authorization: Bearer " + (auth == Auth::Right ? token : QByteArray("Tok3m")) + "\r\n";
    // Passing json as false is how the 415 refusal is provoked. A GET never carries the header,
    // whatever json says.
    if (json && method != "GET")
        req += "Content-Type: application/json\r\n";
    // Sent for an empty body as well, as "Content-Length: 0", so the server need not guess where
    // the request ends.
    if (method != "GET")
        req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Asking for the connection to be closed lets the loop below read until the server hangs up,
    // with no need to interpret the response's own length header.
    req += "Connection: close\r\n\r\n" + body;
    s.write(req);
    QByteArray raw;
    // Ends when the server disconnects or stays silent for five seconds. In the second case
    // whatever has arrived is still returned.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(5000))
        raw += s.readAll();
    // Bytes can still sit in the socket's buffer when the state has already left ConnectedState.
    // Without this last read the end of the body could be lost.
    raw += s.readAll();
    Reply r;
    // Taken before the headers are split off, because the size in a logged refusal covers the
    // whole response.
    r.size = raw.size();
    const qsizetype end = raw.indexOf("\r\n\r\n");
    // "HTTP/1.1 " is nine characters, so in "HTTP/1.1 403 ..." the three digits start at index 9.
    // An empty response gives an empty string here and thus status 0.
    r.status = raw.mid(9, 3).toInt();
    // The 4 skips the two line ends that close the headers. Without such a blank line the body
    // counts as empty.
    r.body = end < 0 ? QByteArray() : raw.mid(end + 4);
    return r;
}

QJsonObject json(const QByteArray &body)
{
    // Text that is not JSON, or whose top level is not an object, gives an empty object. Lookups
    // in it yield undefined values, so the caller's comparison fails instead of the parse.
    return QJsonDocument::fromJson(body).object();
}

// The names of an object's members, and of its members' members, as paths.
QStringList memberPaths(const QJsonObject &o, const QString &prefix = {})
{
    // For {"a":{"b":1},"c":2} the result is "a", "a/b", "c". Arrays are listed by name but not
    // entered.
    QStringList out;
    for (auto it = o.begin(); it != o.end(); ++it) {
        out << prefix + it.key();
        if (it->isObject())
            out << memberPaths(it->toObject(), prefix + it.key() + QLatin1Char('/'));
    }
    // A fixed order makes two lists comparable with a plain QCOMPARE, whatever order the members
    // had in the text.
    out.sort();
    return out;
}

// A log line with what differs from run to run (time, duration, share
// difficulty, block height) blanked out.
QString masked(QString line)
{
    // Anchored to the start of the line, so a bracket further along stays as it is.
    static const QRegularExpression stamp(QStringLiteral("^\\[[^\\]]+\\]"));
    // The optional space lets "12ms" and "12 ms" both end up as "N ms".
    static const QRegularExpression ms(QStringLiteral("\\b\\d+ ?ms\\b"));
    static const QRegularExpression diff(QStringLiteral("diff \\d+"));
    static const QRegularExpression height(QStringLiteral("height \\d+"));
    // The parameter is a copy, so the chained replacements change that copy in place and leave the
    // caller's line alone.
    return line.replace(stamp, QStringLiteral("[T]"))
        .replace(ms, QStringLiteral("N ms"))
        .replace(diff, QStringLiteral("diff D"))
        .replace(height, QStringLiteral("height H"));
}

QStringList maskedLines(const QByteArray &text)
{
    // Blank lines are dropped, which also removes the empty piece that split() yields after a
    // final line end.
    QStringList out;
    for (const QByteArray &line : text.split('\n'))
        if (!line.isEmpty())
            out << masked(QString::fromUtf8(line));
    return out;
}

// The stand-in, started the way the recorded XMRig was.
class StandIn {
public:
    // Starts the process and blocks until its API port accepts a connection, for at most ten
    // seconds. A test has to check ready before it sends anything. Entries in env have the form
    // "NAME=value".
    explicit StandIn(bool restricted, const QStringList &env = {}, const QStringList &extraArgs = {})
    {
        // The port and the log path have to be settled before the argument list is built, since
        // the process learns both from its command line.
        port = freePort();
        logPath = dir.filePath(QStringLiteral("xmrig-log.txt"));
        // These values come back in the reply to GET /1/config, which is compared with a
        // recording. Changing one of them means the recorded configuration no longer matches.
        QStringList args{QStringLiteral("-o"), pool, QStringLiteral("--tls"),
                         QStringLiteral("-u"), QStringLiteral("krxUSER.rig1"), QStringLiteral("-p"), QStringLiteral("x"),
                         QStringLiteral("--donate-level"), QStringLiteral("1"), QStringLiteral("--threads"), QStringLiteral("1"),
                         QStringLiteral("--randomx-mode"), QStringLiteral("auto"), QStringLiteral("--log-file"), logPath,
                         QStringLiteral("--http-host"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--http-port"), QString::number(port),
                         QStringLiteral("--http-access-token"), QString::fromLatin1(token), QStringLiteral("--no-color"),
                         QStringLiteral("--print-time"), QStringLiteral("5")};
        // Without this flag the API runs restricted, which is what the "restricted:" rows of
        // exchanges_data() ask for.
        if (!restricted)
            args << QStringLiteral("--http-no-restricted");
        // Appended last, so an option given a second time, like --print-time 2 in lively(),
        // follows the built-in 5.
        args << extraArgs;
        // The test's variables are laid over the inherited environment, so the process still finds
        // whatever it needs from the system.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Split at the first "=" alone: the name is the part before it and the value is all the
        // rest, which may contain further "=" signs.
        for (const QString &kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        // QProcess reads the environment when it starts the program, so this has to come before
        // start().
        proc.setProcessEnvironment(e);
        proc.start(fakeXmrigPath(), args);
        proc.waitForStarted();
        // Each attempt uses a fresh socket and merely connects, without sending a request. If the
        // program could not be started, the attempts run out and ready stays false.
        ready = QTest::qWaitFor([this] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            return s.waitForConnected(200);
        }, 10000);
    }
    ~StandIn()
    {
        // Killed outright because a polite SIGTERM is held back while the dataset is being built,
        // as termDuringDataset() shows. The wait then keeps QProcess from being destroyed with its
        // program still running.
        proc.kill();
        proc.waitForFinished();
    }

    QByteArray log() const { return readFile(logPath); }
    // The log's lines after the start-up ones (share lines left out).
    QStringList linesAfterStart() const
    {
        QStringList lines = maskedLines(log());
        // Shares turn up at moments no test controls, so they would upset a line-for-line
        // comparison.
        lines.removeIf([](const QString &l) { return l.contains(QLatin1String("cpu      accepted")); });
        // The list search with an expression wants the whole line to match, hence the ".*" at both
        // ends. This local index hides the member of the same name.
        const qsizetype ready = lines.indexOf(QRegularExpression(QStringLiteral(".*READY threads.*")));
        return ready < 0 ? QStringList() : lines.mid(ready + 1);
    }
    // The recorded configuration with this run's port and log file.
    QByteArray recordedConfig(const QString &name) const
    {
        // Whitespace around the recorded text goes, so that a line end closing the fixture file
        // does not count as part of the response body.
        QByteArray c = fixture(name).trimmed();
        // Replaces literal text, spacing included. If the fixture were reformatted nothing would
        // be replaced, and the comparison would fail on the port.
        c.replace("\"port\": 18999", "\"port\": " + QByteArray::number(port));
        c.replace("<support>/xmrig-log.txt", logPath.toUtf8());
        return c;
    }

    // Declared before proc, so it is destroyed after it: the directory holding the log goes away
    // once the process is gone.
    QTemporaryDir dir;
    QProcess proc;
    QString logPath;
    int port = 0;
    bool ready = false; // its API answers
};

} // namespace

// The recordings are read once and then shared, while each test or table row starts its own
// StandIn. A pause or a changed configuration therefore cannot leak from one case into the next.
class TestFakeXmrig : public QObject {
    Q_OBJECT

    struct Recorded {
        int status = 0;
        QByteArray body;
    };
    // Keyed by the label in the recording. value() on an unknown label gives status 0 and an empty
    // body, and a label that occurs twice keeps its later entry.
    QHash<QString, Recorded> m_recorded;

private slots:
    // Reads api-exchanges.txt: "[  40.20] LABEL STATUS BODY", the body running
    // on until the next "[" line.
    void initTestCase()
    {
        const QByteArray text = fixture(QStringLiteral("api-exchanges.txt"));
        // A failure in initTestCase() makes Qt Test skip the other test functions, so they never
        // run against an empty table.
        QVERIFY(!text.isEmpty());
        // "[  40.20] json_rpc pause 200 {" splits into the label "json_rpc pause", the status 200
        // and the first body line "{". The label is matched lazily, so it ends at the first space
        // followed by three digits.
        static const QRegularExpression head(QStringLiteral("^\\[\\s*[\\d.]+\\] (.+?) (\\d{3}) ?(.*)$"));
        QString label;
        for (const QByteArray &raw : text.split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line.startsWith(QLatin1Char('['))) {
                const QRegularExpressionMatch m = head.match(line);
                // A bracketed line of another shape clears the label, and the lines below it are
                // then ignored until the next exchange starts.
                label = m.hasMatch() ? m.captured(1) : QString();
                if (!label.isEmpty())
                    m_recorded.insert(label, {m.captured(2).toInt(), m.captured(3).toUtf8()});
            } else if (!label.isEmpty()) {
                // split() removed the line end, so it is put back to keep a body of several lines
                // identical to the recorded bytes.
                m_recorded[label].body += '\n' + raw;
            }
        }
        // One entry known to span several lines is checked, so a mistake in joining the lines
        // shows up here and not as a puzzling mismatch in a later test.
        QCOMPARE(m_recorded.value(QStringLiteral("json_rpc pause")).status, 200);
        QVERIFY(m_recorded.value(QStringLiteral("json_rpc pause")).body.endsWith("\"id\": 1\n}"));
    }

    void exchanges_data()
    {
        QTest::addColumn<bool>("restricted");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        // An Auth value carried as int, a type the test table already knows. exchanges() casts it
        // back.
        QTest::addColumn<int>("auth");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("recorded");
        // The line the recorded XMRig logged for this refusal, if any.
        QTest::addColumn<QString>("logged");

        const QByteArray pause = R"({"method":"pause","id":1,"jsonrpc":"2.0"})";
        const int right = int(Auth::Right), wrong = int(Auth::Wrong), none = int(Auth::None);
        // Written as masked() leaves them. 315 counts the status line, headers and body together,
        // so matching the line also pins the length of the headers.
        const QString refused415 = QStringLiteral("[T] 127.0.0.1 POST /json_rpc 415 315 N ms \"Python-urllib/3.11\"");
        const QString refused403 = QStringLiteral("[T] 127.0.0.1 POST /json_rpc 403 289 N ms \"Python-urllib/3.11\"");
        const QString refused400 = QStringLiteral("[T] 127.0.0.1 PUT /1/config 400 293 N ms \"Python-urllib/3.11\"");
        QTest::newRow("pause without Content-Type") << false << QByteArray("POST") << QByteArray("/json_rpc") << pause
                                                    << right << false << "json_rpc pause without content-type" << refused415;
        QTest::newRow("pause with a wrong token") << false << QByteArray("POST") << QByteArray("/json_rpc") << pause
                                                  << wrong << true << "json_rpc pause wrong token" << refused403;
        QTest::newRow("unknown method") << false << QByteArray("POST") << QByteArray("/json_rpc")
                                        << QByteArray(R"({"method":"stop","id":1,"jsonrpc":"2.0"})")
                                        << right << true << "json_rpc unknown method" << QString();
        QTest::newRow("pause") << false << QByteArray("POST") << QByteArray("/json_rpc") << pause
                               << right << true << "json_rpc pause" << QString();
        QTest::newRow("resume") << false << QByteArray("POST") << QByteArray("/json_rpc")
                                << QByteArray(R"({"method":"resume","id":2,"jsonrpc":"2.0"})")
                                << right << true << "json_rpc resume" << QString();
        // The token and the content type are right here, so the refusal can come from the cut-off
        // body alone.
        QTest::newRow("configuration not JSON") << false << QByteArray("PUT") << QByteArray("/1/config")
                                                << QByteArray("{\"pools\": [") << right << true
                                                << "PUT /1/config invalid body" << refused400;
        // Valid JSON is not enough: an object without any settings is refused with 400 too.
        QTest::newRow("empty configuration") << false << QByteArray("PUT") << QByteArray("/1/config") << QByteArray("{}")
                                             << right << true << "PUT /1/config empty object" << refused400;
        QTest::newRow("restricted: pause") << true << QByteArray("POST") << QByteArray("/json_rpc") << pause
                                           << right << true << "restricted json_rpc pause" << QString();
        QTest::newRow("restricted: read configuration") << true << QByteArray("GET") << QByteArray("/1/config")
                                                        << QByteArray() << right << true
                                                        << "restricted GET /1/config" << QString();
        QTest::newRow("restricted: configuration") << true << QByteArray("PUT") << QByteArray("/1/config") << QByteArray("{}")
                                                   << right << true << "restricted PUT /1/config" << QString();
        // The recording's token refusal, asked without any token: XMRig checks
        // the token before anything else.
        QTest::newRow("pause without a token") << false << QByteArray("POST") << QByteArray("/json_rpc") << pause
                                               << none << true << "json_rpc pause wrong token" << QString();
    }

    void exchanges()
    {
        QFETCH(bool, restricted);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, auth);
        QFETCH(bool, json);
        QFETCH(QString, recorded);
        QFETCH(QString, logged);

        // Catches a mistyped label in the table and names it, where the comparison would otherwise
        // run against a default entry with status 0.
        QVERIFY2(m_recorded.contains(recorded), qPrintable(recorded));
        Recorded want = m_recorded.value(recorded);
        // This case has no entry among the recorded exchanges. The row's label just satisfies the
        // check above, and the expected answer comes from a 401 recorded for the summary.
        if (Auth(auth) == Auth::None) {
            want.status = 401;
            want.body = readFile(QStringLiteral(TOLVA_FIXTURES_DIR "/xmrig/summary-401.json"));
        }

        StandIn x(restricted);
        QVERIFY(x.ready);
        const Reply r = request(x.port, method, path, body, Auth(auth), json);
        QCOMPARE(r.status, want.status);
        QCOMPARE(r.body, want.body);

        // XMRig logs refused requests only, with the whole response's size.
        const QStringList after = x.linesAfterStart();
        if (r.status >= 400) {
            // The first arg() call fills %1 and %2 together, and each later one fills the lowest
            // number still open: the status goes to %3 and the size to %4.
            const QString line = QStringLiteral("[T] 127.0.0.1 %1 %2 %3 %4 N ms \"Python-urllib/3.11\"")
                                     .arg(QString::fromLatin1(method), QString::fromLatin1(path))
                                     .arg(r.status).arg(r.size);
            // Compared as a list, so a refusal that was logged twice would fail as well.
            QCOMPARE(after.filter(QStringLiteral("127.0.0.1 ")), QStringList{line});
            // An empty column does not mean that nothing was logged. The line built from the reply
            // has been checked already, and this adds the comparison with the recorded one where
            // there is one.
            if (!logged.isEmpty())
                QCOMPARE(line, logged);
        } else {
            QVERIFY2(after.filter(QStringLiteral("127.0.0.1 ")).isEmpty(), qPrintable(after.join(u'\n')));
        }
    }

    // Pause, resume, a new pool user and two thread changes, in the order of
    // the recording: each followed at once, each logged as XMRig logs it.
    void steering()
    {
        // The final check covers every line logged since start-up, so a request added anywhere in
        // this test that leaves a log line also changes what is expected at the end.
        StandIn x(false, {QStringLiteral("FAKE_XMRIG_HASHRATE=142")});
        QVERIFY(x.ready);

        Reply r = request(x.port, "GET", "/1/config");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, x.recordedConfig(QStringLiteral("config-get.json")));

        r = request(x.port, "GET", "/2/summary");
        QCOMPARE(r.status, 200);
        QJsonObject summary = json(r.body);
        // Keeps the top-level members plus "total" and "highest" one level down: "hashrate/total"
        // stays, "results/hashes_total" goes. The structure is compared, not the values.
        QCOMPARE(memberPaths(summary).filter(QRegularExpression(QStringLiteral("^[^/]*(/total|/highest)?$"))),
                 memberPaths(json(fixture(QStringLiteral("summary-hashing.json"))))
                     .filter(QRegularExpression(QStringLiteral("^[^/]*(/total|/highest)?$"))));
        QCOMPARE(summary.value(QStringLiteral("paused")), QJsonValue(false));
        QCOMPARE(summary.value(QStringLiteral("restricted")), QJsonValue(false));

        // Paused: says so at once, and no hash is done while it lasts.
        QCOMPARE(request(x.port, "POST", "/json_rpc", R"({"method":"pause","id":1,"jsonrpc":"2.0"})").status, 200);
        summary = json(request(x.port, "GET", "/2/summary").body);
        QCOMPARE(summary.value(QStringLiteral("paused")),
                 json(fixture(QStringLiteral("summary-paused.json"))).value(QStringLiteral("paused")));
        // Asks the API anew on each call. toInteger() keeps the full 64 bits, and a missing member
        // reads as 0.
        const auto hashes = [&] {
            return json(request(x.port, "GET", "/2/summary").body)
                .value(QStringLiteral("results")).toObject().value(QStringLiteral("hashes_total")).toInteger();
        };
        const qint64 pausedAt = hashes();
        // At 142 hashes a second a running counter would gain about 170 in this time, so an
        // unchanged total really shows the pause.
        QTest::qWait(1200);
        QCOMPARE(hashes(), pausedAt);

        QCOMPARE(request(x.port, "POST", "/json_rpc", R"({"method":"resume","id":2,"jsonrpc":"2.0"})").status, 200);
        QCOMPARE(json(request(x.port, "GET", "/2/summary").body).value(QStringLiteral("paused")), QJsonValue(false));
        // The total from the pause is the baseline, so the counter has to carry on from there. One
        // that started again from 0 would not pass it soon.
        QVERIFY(QTest::qWaitFor([&] { return hashes() > pausedAt; }, 5000));

        // The fee account's user: the whole configuration put back with one change.
        QByteArray config = x.recordedConfig(QStringLiteral("config-get.json"));
        // Works on the recorded text and not on a parsed object, so member order and spacing reach
        // the server just as they were recorded.
        config.replace("\"user\": \"krxUSER.rig1\"", "\"user\": \"feeacct.cvfee\"");
        r = request(x.port, "PUT", "/1/config", config);
        QCOMPARE(r.status, m_recorded.value(QStringLiteral("PUT /1/config pool user -> feeacct.cvfee")).status);
        QCOMPARE(r.body, QByteArray());
        QCOMPARE(request(x.port, "GET", "/1/config").body, x.recordedConfig(QStringLiteral("config-after-pool-user.json")));

        // Two threads and back to one.
        for (const int threads : {2, 1}) {
            QJsonObject c = json(request(x.port, "GET", "/1/config").body);
            QJsonObject cpu = c.value(QStringLiteral("cpu")).toObject();
            QJsonObject all = cpu.value(QStringLiteral("*")).toObject();
            // Qt's JSON objects are values, so changing the innermost copy has no effect until
            // each level has been inserted back into its parent, from the inside out.
            all.insert(QStringLiteral("threads"), threads);
            cpu.insert(QStringLiteral("*"), all);
            c.insert(QStringLiteral("cpu"), cpu);
            // The status recorded for two threads serves for the way back to one as well.
            QCOMPARE(request(x.port, "PUT", "/1/config", QJsonDocument(c).toJson()).status,
                     m_recorded.value(QStringLiteral("PUT /1/config threads 2")).status);
            QCOMPARE(json(request(x.port, "GET", "/1/config").body)
                         .value(QStringLiteral("cpu")).toObject().value(QStringLiteral("*")).toObject()
                         .value(QStringLiteral("threads")).toInt(),
                     threads);
        }

        // The log, line for line as XMRig wrote it around the same calls.
        const QStringList pauseLog = maskedLines(fixture(QStringLiteral("xmrig-log-pause-resume-reload.txt")));
        // The first recording contributes the lines from the pause up to, but not including, the
        // refused PUT, as this test sends no bad configuration.
        const qsizetype paused = pauseLog.indexOf(QRegularExpression(QStringLiteral(".*miner    paused.*")));
        const qsizetype refused = pauseLog.indexOf(QRegularExpression(QStringLiteral(".*PUT /1/config 400.*")));
        // A line that is not found gives -1, so this also catches a changed fixture before mid()
        // would cut the wrong piece.
        QVERIFY(paused > 0 && refused > paused);
        const QStringList threadLog = maskedLines(fixture(QStringLiteral("xmrig-log-threads.txt")));
        const qsizetype ready = threadLog.indexOf(QRegularExpression(QStringLiteral(".*READY threads 1/1.*")));
        QVERIFY(ready > 0);
        // The order matches the calls above: pause, resume and new pool user from one recording,
        // then the thread changes from the other.
        const QStringList want = pauseLog.mid(paused, refused - paused) + threadLog.mid(ready + 1);
        // Pins the length of the joined recording, so a slice that came out short cannot make the
        // comparison easier to pass.
        QCOMPARE(want.size(), 12);
        QCOMPARE(x.linesAfterStart(), want);
    }

    // A second pause or resume answers OK and changes nothing.
    void pauseTwice()
    {
        StandIn x(false, {QStringLiteral("FAKE_XMRIG_HASHRATE=142")});
        QVERIFY(x.ready);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(request(x.port, "POST", "/json_rpc", R"({"method":"pause","id":1,"jsonrpc":"2.0"})").body,
                     m_recorded.value(QStringLiteral("json_rpc pause")).body);
        QCOMPARE(json(request(x.port, "GET", "/2/summary").body).value(QStringLiteral("paused")), QJsonValue(true));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(request(x.port, "POST", "/json_rpc", R"({"method":"resume","id":2,"jsonrpc":"2.0"})").body,
                     m_recorded.value(QStringLiteral("json_rpc resume")).body);
        // The outer parentheses are needed because QCOMPARE is a macro and would take the commas
        // inside the braces as separators between its own arguments.
        QCOMPARE(x.linesAfterStart(),
                 (QStringList{QStringLiteral("[T]  miner    paused, press  r  to resume"),
                              QStringLiteral("[T]  miner    resumed")}));
    }

    // Like XMRig while it mines: the dataset first ([0.0, 0.0, 0.0]), then
    // the 10-s window fills (null until then), then a figure that moves from
    // poll to poll, speed lines at --print-time and shares now and then.
    void lively()
    {
        StandIn x(false, {QStringLiteral("FAKE_XMRIG_HASHRATE=142"), QStringLiteral("FAKE_XMRIG_LIVELY=1"),
                          QStringLiteral("FAKE_XMRIG_DATASET_MS=4000")},
                  {QStringLiteral("--print-time"), QStringLiteral("2")});
        QVERIFY(x.ready);
        // The three entries are the 10 s, 60 s and 15 min windows, in that order.
        const auto totals = [&] {
            return json(request(x.port, "GET", "/2/summary").body)
                .value(QStringLiteral("hashrate")).toObject().value(QStringLiteral("total")).toArray();
        };
        // True just while the 4000 ms dataset phase lasts, so this has to be asked right after the
        // start.
        QCOMPARE(totals(), (QJsonArray{0.0, 0.0, 0.0}));
        QVERIFY(x.log().contains("randomx  init dataset algo rx/0"));
        QVERIFY(!x.log().contains("dataset ready"));

        QVERIFY(QTest::qWaitFor([&] { return x.log().contains("dataset ready"); }, 20000));
        QCOMPARE(totals(), (QJsonArray{QJsonValue::Null, QJsonValue::Null, QJsonValue::Null}));

        QVERIFY(QTest::qWaitFor([&] { return totals().at(0).isDouble(); }, 30000));
        QList<double> figures;
        for (int i = 0; i < 3; ++i) {
            const QJsonArray t = totals();
            // The loop takes little more than three seconds, far too short for the 60 s and 15 min
            // windows to fill.
            QVERIFY(t.at(1).isNull() && t.at(2).isNull());
            figures << t.at(0).toDouble();
            // Within ten percent of the configured speed, that is between 127.8 and 156.2.
            QVERIFY2(figures.last() > 142 * 0.9 && figures.last() < 142 * 1.1, qPrintable(QString::number(figures.last())));
            QTest::qWait(1100);
        }
        // One repeated figure is tolerated. The check fails when all three are the same.
        QVERIFY2(figures[0] != figures[1] || figures[1] != figures[2], "the speed does not move");

        static const QRegularExpression speed(QStringLiteral(
            "\\]  miner    speed 10s/60s/15m \\d+\\.\\d\\d n/a n/a H/s max \\d+\\.\\d\\d H/s"));
        QVERIFY(QTest::qWaitFor([&] { return QString::fromUtf8(x.log()).contains(speed); }, 10000));
        // The wait is long because shares come at irregular times. "(1/" is the count in the first
        // accepted one.
        QVERIFY(QTest::qWaitFor([&] { return x.log().contains("]  cpu      accepted (1/"); }, 90000));

        // Paused: no more shares, and the figure falls as the window empties.
        QCOMPARE(request(x.port, "POST", "/json_rpc", R"({"method":"pause","id":1,"jsonrpc":"2.0"})").status, 200);
        const double before = totals().at(0).toDouble();
        // Read after the pause was answered, so a share logged just before it is not held against
        // the pause.
        const QByteArray pausedLog = x.log();
        QTest::qWait(2500);
        QVERIFY(totals().at(0).toDouble() < before);
        // The log grows at its end, so skipping the earlier length leaves the lines written during
        // the pause.
        const QByteArray later = x.log().mid(pausedLog.size());
        QVERIFY2(!later.contains("accepted") && !later.contains("rejected"), later.constData());
    }

    // XMRig does not end on SIGTERM while it builds its dataset, only after.
    void termDuringDataset()
    {
        StandIn x(false, {QStringLiteral("FAKE_XMRIG_HASHRATE=142"), QStringLiteral("FAKE_XMRIG_LIVELY=1"),
                          QStringLiteral("FAKE_XMRIG_DATASET_MS=3000")});
        QVERIFY(x.ready);
        // Its API answers a moment before the dataset starts; a SIGTERM in
        // between ends it at once, as it ends XMRig.
        QVERIFY(QTest::qWaitFor([&] { return x.log().contains("init dataset"); }, 10000));
        // Shows that the build is still going on when the signal is sent. Otherwise the test would
        // prove nothing.
        QVERIFY(!x.log().contains("dataset ready"));
        ::kill(pid_t(x.proc.processId()), SIGTERM);
        QVERIFY(x.proc.waitForFinished(20000));
        // A process ended by the signal itself would be reported as CrashExit, so this shows that
        // it handled the signal and returned.
        QCOMPARE(x.proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(x.proc.exitCode(), 0);
        // The full 3000 ms were logged, so the build ran to its end although the signal came in
        // the middle of it.
        QVERIFY(x.log().contains("randomx  dataset ready (3000 ms)"));
    }
};

// Runs with a QCoreApplication and needs no display. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFakeXmrig)
#include "test_fakexmrig.moc"
