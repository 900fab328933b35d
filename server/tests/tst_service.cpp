// tolva-service through real HTTP on 127.0.0.1: the service runs as its own
// process, with SQLite in a temporary folder or, when TOLVA_TEST_BACKEND is
// "postgres", on the database named by TOLVA_TEST_PG_URL. Time is driven
// through the service's --clock-file.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// One HTTP answer in the form every check reads. A status of 0 stands for "no answer": parseRaw
// leaves it so when the header block is incomplete, and callAt gets 0 from Qt when the connection
// ended before a status line came. The crash test and splitAnswers depend on that value, so it
// must not be given another meaning.
struct Reply {
    int status = 0;
    QByteArray body;
    QJsonObject json;
    // A header sent twice keeps its last value, since insert replaces the one before. Both
    // parseRaw and callAt lower the names before inserting, so a lookup spelled "Content-Type"
    // would find nothing.
    QHash<QByteArray, QByteArray> headers;  // lower-case names
};

// Parses one raw HTTP response (the first in `bytes`).
Reply parseRaw(const QByteArray &bytes)
{
    // Works on bytes that may hold a partial answer or several in a row. The blank line splits
    // head from body, the status is the second word of the first line ("HTTP/1.1 404 Not Found"
    // gives 404), and Content-Length decides how much of the rest belongs to this answer.
    Reply r;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // Without the blank line the head is not all here yet, and the default Reply with status 0
    // tells the caller so.
    if (end < 0)
        return r;
    // Splitting at the line feed alone leaves a carriage return at the end of each line; the
    // trimmed() calls on the status line and on the header values take it off again.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.status = first.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype c = lines[i].indexOf(':');
        // A line without a colon gives -1 and one with an empty name gives 0; both are passed
        // over.
        if (c > 0)
            r.headers.insert(lines[i].left(c).trimmed().toLower(), lines[i].mid(c + 1).trimmed());
    }
    // An answer without Content-Length counts as having an empty body, even when bytes follow its
    // head.
    const qsizetype length = r.headers.value("content-length", "0").toLongLong();
    // mid() stops at the end of the data, so a body cut short comes back short instead of failing,
    // and the bytes of a following pipelined answer stay out. Answers to HEAD give an empty body
    // here although their length is not 0.
    r.body = bytes.mid(end + 4, length);
    // A body that is not a JSON object gives an empty object, so checks for a member fail on it
    // rather than having to test the parse first.
    r.json = QJsonDocument::fromJson(r.body).object();
    return r;
}

// The report the tests start from. Several of them edit it as text: badInput_data replaces a value
// up to the next comma or brace and puts members in front of "worker", so no value may contain a
// comma or brace and "worker" in quotes may occur only once. It must also hold only members the
// service keeps unchanged, because reportKeepsRigsPerAccount compares the stored report with the
// one sent.
const QByteArray kReportTemplate = R"({"worker":"my-mac","status":"mining","why":"","hashrate":"1.23 kH/s",
"accepted":12,"minutes":5,"profile":"CPU 50%","gpu":"Test CPU","version":"XMRig 6.27.0","panel":"mac-1.4",
"feeMode":false,"allowRemote":true,"coin":"xmr","cpu":true,"workPct":100,"health":"Cool","lifetimeHours":10.0347})";

// Builds a report by parsing the template and replacing four members. Callers pass an empty speed
// text for paused and stopped rigs. The result is the caller's own copy, so more members can be
// added or changed before it is sent.
QJsonObject report(const QString &worker, const QString &status = QStringLiteral("mining"),
                   const QString &hashrate = QStringLiteral("1.23 kH/s"), bool feeMode = false)
{
    QJsonObject o = QJsonDocument::fromJson(kReportTemplate).object();
    o[QStringLiteral("worker")] = worker;
    o[QStringLiteral("status")] = status;
    o[QStringLiteral("hashrate")] = hashrate;
    o[QStringLiteral("feeMode")] = feeMode;
    return o;
}

// The shape expected of a refusal: a JSON object with a non-empty string "error" that has no line
// feed. A body that is not JSON parsed to an empty object, so its "error" is undefined and the
// check fails as it should.
bool isOneLineError(const Reply &r)
{
    const QJsonValue e = r.json.value(QLatin1String("error"));
    return e.isString() && !e.toString().isEmpty() && !e.toString().contains(QLatin1Char('\n'));
}

} // namespace

// Drives one service process started by initTestCase and shared by the tests, with further
// processes where a test needs its own options, data or crash. Qt Test runs the slots in the order
// declared here, and a few depend on it through the members below: the clock keeps moving forward
// from test to test, and tokens made in one slot are used in another. Each test that counts rigs
// or commands signs up a new account, so that what earlier tests stored does not disturb it.
class TestService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void signUpSignInAndOut();
    void signInRefused_data();
    void signInRefused();
    void tokenRequired_data();
    void tokenRequired();

    void reportKeepsRigsPerAccount();
    void historySpeed_data();
    void historySpeed();
    void historyOnePointAMinuteForADay();
    void owedSecondsFollowReports();
    void feeQuery_data();
    void feeQuery();
    void reportsArrivingTogether();
    void commandsDeliveredOnceOldestFirst();
    void commandRefused_data();
    void commandRefused();
    void reportKeepsKnownMembersBounded();
    void rigsPerAccountCapped();
    // Needs rigsPerAccountCapped to have run before it, because that test leaves the token of an
    // account with 100 rigs in m_manyRigs. Run alone, it fails at its first check.
    void rigListPaged();
    void historyMergedBeforeTheLastHour();
    void historyKeepsPauseReasons();
    void commandSurvivesCrashBeforeAnswer();
    void acknowledgedCommandsSurviveKill();
    void instanceStartsBesideBusyTables();
    void firstVersionDatabaseUpgraded();
    void addressesStoredWithATrailingDot();
    void queueLimitExactUnderParallelRequests();
    void commandKeptUntilConfirmed_data();
    void commandKeptUntilConfirmed();
    void commandDeliveredOnceToParallelReports();
    void rigsRemovedAndIdleRigsLeaveRoom();
    void fleetCommandsForEveryRig();

    // Begins by checking the estimate given on the command line at start-up, so a test that stores
    // another estimate has to come after it.
    void estimateRefreshes();
    void estimatePricesRefused_data();
    void estimatePricesRefused();
    void krxFromSignUpAndAdminCommand();

    void badInput_data();
    void badInput();
    void keepAliveAndPipelining();
    void files_data();
    void files();
    void slowReaderHoldsBoundedReplies();
    void rigListsOfOneAccountCannotCrowdOutOthers();
    void rigListsHeldAfterTooManyFromOneSource();
    void rigListsWeighedByTheirRows();
    void connectionsPerSourceCapped();
    void connectionsFitTheFileLimit();
    void burstOfConnectionsWaitsInBacklog();
    void halfClosedClientIsAnswered();
    void dataFolderPrivate();
    void logCopiedIntoDatabaseWhileServing();
    void requestLog();

private:
    // The arguments that select the database, shared by the service and by admin(), so that an
    // operator command works on the database the running service has open.
    QStringList backendArgs() const;
    Reply call(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const QByteArray &token = {})
    {
        return callAt(m_port, method, path, body, token);
    }
    // Sends one request and waits for its answer by running an event loop. The port is a parameter
    // so that the same call reaches either the shared service or an instance a test has started.
    Reply callAt(quint16 port, const QByteArray &method, const QString &path, const QByteArray &body = {},
                 const QByteArray &token = {});
    // Another service process on the same database (or, on SQLite, on the
    // folder `dataDir`); its port, or 0.
    quint16 startInstance(QProcess *proc, const QStringList &extra = {}, const QString &dataDir = {},
                          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                          bool keepErrors = false);
    // The same with the whole command line given; the port it announced, or 0.
    static quint16 launch(QProcess *proc, const QStringList &args, const QProcessEnvironment &env,
                          bool keepErrors = false);
    // With PostgreSQL the folder is ignored and the instance joins the shared database; with
    // SQLite an empty folder means the shared service's own. A test passing a folder therefore
    // gets fresh tables on SQLite only, and still has to use accounts of its own.
    QStringList instanceArgs(const QString &dataDir) const;
    QByteArray queueCmd(const QByteArray &token, const QString &worker, const QString &cmd) const;
    Reply callJson(const QByteArray &method, const QString &path, const QJsonObject &body,
                   const QByteArray &token = {})
    {
        return call(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    // Returns once the service closes the connection, or at the timeout. A request that leaves the
    // connection open therefore costs the whole timeout, which is why the callers send
    // "Connection: close" or input the service is expected to refuse.
    QByteArray rawExchange(const QByteArray &request, int timeoutMs = 10000);
    QString newEmail() const;
    QByteArray signUp(const QString &email = {}, const QString &password = QStringLiteral("correct horse"));
    Reply sendReport(const QByteArray &token, const QJsonObject &r) { return callJson("POST", "/api/rig", r, token); }
    QJsonArray rigs(const QByteArray &token);
    void setClock(double t);
    // Reads the time of the oldest history point from the database itself, because the rig list
    // shows only the points within its window and cannot tell whether older ones were deleted.
    qint64 oldestStoredPoint(const QByteArray &token, const QString &worker);
    // The estimate as the database holds it (set-estimate's JSON).
    QString storedEstimate();
    int admin(const QStringList &args);

    bool m_pg = false;
    QString m_pgUrl;
    // Declared before the process, so it is destroyed after it: a service still running when the
    // test object goes is ended by the QProcess destructor before its data folder is removed.
    QTemporaryDir m_dir;
    QProcess m_proc;
    quint16 m_port = 0;
    QNetworkAccessManager m_nam;
    // The time last written to the clock file. Tests move it relative to its present value, which
    // keeps it going forward between them. The starting value is a whole multiple of 3600, so it
    // begins on an hour and a minute.
    double m_clock = 1800000000.0;
    // Twelve hexadecimal digits that differ from run to run. They go into addresses and names, so
    // a PostgreSQL database kept from an earlier run does not answer with "address taken".
    QString m_runId;
    QString m_existingEmail;
    QByteArray m_token;  // an account for tests that need any one
    QByteArray m_cmdToken;
    // An account that must stay without rigs: badInput checks after each row that its list is
    // still empty, so a report sent with this token and accepted would fail the rows after it.
    QByteArray m_badToken;
    QByteArray m_manyRigs;  // an account with as many rigs as it may have
};

// The arguments are built again on each call from m_pg, so initTestCase has to read the
// environment before the first use.
QStringList TestService::backendArgs() const
{
    if (m_pg)
        return {QStringLiteral("--database"), m_pgUrl};
    return {QStringLiteral("--data"), m_dir.filePath(QStringLiteral("data"))};
}

// Lays out the folder, writes the clock, starts the service and learns its port, then signs up the
// shared account. The order matters: the files and the clock exist before the process that is told
// where they are, and the account needs the port. When a check here fails, Qt Test skips the other
// tests.
void TestService::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_runId = QUuid::createUuid().toString(QUuid::Id128).left(12);
    m_pg = qEnvironmentVariable("TOLVA_TEST_BACKEND") == QLatin1String("postgres");
    m_pgUrl = qEnvironmentVariable("TOLVA_TEST_PG_URL");

    // The website's files, a file beside them that must stay out of reach,
    // and the release mirror.
    QDir(m_dir.path()).mkpath(QStringLiteral("web/assets"));
    QDir(m_dir.path()).mkpath(QStringLiteral("mirror"));
    // QVERIFY returns from the function it stands in, here only the lambda. A file that cannot be
    // written is recorded as a failure, but the set-up goes on to its next line.
    auto write = [this](const QString &rel, const QByteArray &bytes) {
        QFile f(m_dir.filePath(rel));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("web/index.html"), "<!doctype html><title>Tolva</title>");
    write(QStringLiteral("web/assets/app.js"), "console.log('tolva')");
    write(QStringLiteral("web/assets/main-3F9C2A1B.js"), "console.log('built')");
    write(QStringLiteral("secret.txt"), "not for the web");
    // 300 KiB whose pattern does not repeat every 256 bytes: going 256 further leaves i * 7
    // unchanged in a byte, but i / 251 has grown by 1 or 2. A block sent twice or out of place
    // therefore shows in the comparison. The size is also needed by slowReaderHoldsBoundedReplies,
    // which asks for answers of more than 256 KiB.
    QByteArray archive(300 * 1024, '\0');
    for (int i = 0; i < archive.size(); ++i)
        archive[i] = char(i * 7 + i / 251);
    write(QStringLiteral("mirror/xmrig-6.27.0-linux-static-x64.tar.gz"), archive);
    // Written before the service starts, so the clock file named on its command line is there from
    // the first moment it may read it.
    setClock(m_clock);

    QStringList args = backendArgs();
    // Port 0 lets the system choose a free one, so runs side by side do not collide. The service
    // prints the chosen port as the first line of its standard output, which is read below.
    args << QStringLiteral("--port") << QStringLiteral("0")
         << QStringLiteral("--web-root") << m_dir.filePath(QStringLiteral("web"))
         << QStringLiteral("--mirror") << m_dir.filePath(QStringLiteral("mirror"))
         << QStringLiteral("--fee-pct") << QStringLiteral("2")
         << QStringLiteral("--fee-user") << QStringLiteral("tolva-fee.test")
         << QStringLiteral("--per-hash-day") << QStringLiteral("1.5e-7")
         << QStringLiteral("--usd-per-coin") << QStringLiteral("150.25")
         << QStringLiteral("--clock-file") << m_dir.filePath(QStringLiteral("clock"))
         // Every account here signs up from 127.0.0.1.
         << QStringLiteral("--signup-limit") << QStringLiteral("0");
    // The mirror may hold links to its own files, but none out of it.
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("secret.txt")),
                        m_dir.filePath(QStringLiteral("mirror/xmrig-6.27.0-outside.tar.gz"))));
    // The counterpart of the link above: this one leads to a file within the mirror, so files()
    // can check that a link is judged by where it leads and not refused for being a link.
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("mirror/xmrig-6.27.0-linux-static-x64.tar.gz")),
                        m_dir.filePath(QStringLiteral("mirror/xmrig-6.27.0-linked.tar.gz"))));
    // One line a request would drown the test's own output.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolva.request.info=false"));
    m_proc.setProcessEnvironment(env);
    // The service's messages go straight to the test's own error output, while its standard output
    // stays with the test, which has to read the port from it.
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.setReadChannel(QProcess::StandardOutput);
    m_proc.start(QStringLiteral(TOLVA_SERVICE_PATH), args);
    QVERIFY2(m_proc.waitForStarted(), qPrintable(m_proc.errorString()));
    QElapsedTimer t;
    t.start();
    // Ends on the first of three events: a line to read, 30 seconds gone, or the process no longer
    // running. In the last two cases readLine gives no number and the check below fails, instead
    // of the test waiting for good.
    while (!m_proc.canReadLine() && t.elapsed() < 30000 && m_proc.state() == QProcess::Running)
        m_proc.waitForReadyRead(500);
    const QByteArray line = m_proc.readLine().trimmed();
    bool ok = false;
    m_port = quint16(line.toUInt(&ok));
    // toUInt reports an empty or non-numeric line through ok. The text read is given as the
    // failure message, so that an unexpected first line can be seen.
    QVERIFY2(ok && m_port > 0, line.constData());

    // Kept beside its token because the sign-in tests need an address that is known to be taken,
    // along with the default password of signUp.
    m_existingEmail = newEmail();
    m_token = signUp(m_existingEmail);
    QVERIFY(!m_token.isEmpty());
}

void TestService::cleanupTestCase()
{
    if (m_proc.state() != QProcess::Running)
        return;
    // On Unix this sends SIGTERM, the signal the service is expected to answer with an orderly end
    // within 15 seconds.
    m_proc.terminate();
    QVERIFY(m_proc.waitForFinished(15000));
    // A clean shutdown on SIGTERM, not a crash.
    QCOMPARE(m_proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_proc.exitCode(), 0);
}

void TestService::setClock(double t)
{
    // Keeps the member and the file in step, since tests work out their times from the member
    // while the service sees the file. QFile writes its buffer when it is closed at the end of
    // this method, so the request after this call meets the new time. Processes started through
    // instanceArgs read the same file and move along with it.
    m_clock = t;
    QFile f(m_dir.filePath(QStringLiteral("clock")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::number(t, 'f', 3));
}

QString TestService::newEmail() const
{
    // The counter makes addresses differ within a run and the run id makes them differ between
    // runs; the first is "user1-" followed by the run id.
    static int n = 0;
    return QStringLiteral("user%1-%2@example.test").arg(++n).arg(m_runId);
}

// An operation that fails gives no exception and no early return: the Reply has status 0 when no
// answer came. Callers therefore check the status first, and one test even expects the 0.
Reply TestService::callAt(quint16 port, const QByteArray &method, const QString &path, const QByteArray &body,
                          const QByteArray &token)
{
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    // After 20 seconds Qt aborts the transfer, which still emits finished, so the loop below ends
    // even when the service does not answer.
    req.setTransferTimeout(20000);
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token);
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply *reply = m_nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Should the reply be finished already, its signal has gone by and the loop would wait for a
    // quit that is not coming.
    if (!reply->isFinished())
        loop.exec();
    Reply r;
    // The attribute is empty when no status line was received, and an empty QVariant converts to
    // 0.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.json = QJsonDocument::fromJson(r.body).object();
    for (const auto &h : reply->rawHeaderPairs())
        r.headers.insert(h.first.toLower(), h.second);
    // Handed to the event loop rather than deleted at once, as Qt asks for a reply whose finished
    // signal may have been delivered a moment ago.
    reply->deleteLater();
    return r;
}

QByteArray TestService::rawExchange(const QByteArray &request, int timeoutMs)
{
    // Plain sockets carry what QNetworkAccessManager would not send or would alter: malformed
    // request lines, odd headers, paths with dots. Everything received is returned unparsed, and
    // an empty result means no connection or no answer.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(request);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs) {
        s.waitForReadyRead(200);
        got += s.readAll();
    }
    // Bytes that came in together with the close are still in the socket's buffer after the loop
    // has ended, so the last part would be lost without this read.
    got += s.readAll();
    return got;
}

QByteArray TestService::signUp(const QString &email, const QString &password)
{
    // An empty address asks for a new one. A refused sign-up is reported as a warning and gives an
    // empty token, so a test whose later requests all come back with 401 should be looked at from
    // here.
    const Reply r = callJson("POST", QStringLiteral("/api/signup"),
                             {{QStringLiteral("email"), email.isEmpty() ? newEmail() : email},
                              {QStringLiteral("password"), password}});
    if (r.status != 200)
        qWarning() << "sign-up failed" << r.status << r.body;
    return r.json.value(QLatin1String("token")).toString().toLatin1();
}

QJsonArray TestService::rigs(const QByteArray &token)
{
    // Fetches the first page only, which rigListPaged shows to be 50 rigs. A failed request gives
    // an empty array and a warning, so a check that expects no rigs should be read together with
    // the output.
    const Reply r = call("GET", QStringLiteral("/api/rigs"), {}, token);
    if (r.status != 200)
        qWarning() << "rig list failed" << r.status << r.body;
    return r.json.value(QLatin1String("rigs")).toArray();
}

int TestService::admin(const QStringList &args)
{
    // Runs the service's executable once more with an operator command in front of the database
    // arguments. The result is its exit code, or -1 when it did not start, did not end within 30
    // seconds or crashed, so comparing with 0 accepts an orderly success only.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(TOLVA_SERVICE_PATH), args + backendArgs());
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// ---- accounts ------------------------------------------------------------------

void TestService::signUpSignInAndOut()
{
    // Follows two tokens of one account, one from the sign-up and one from the sign-in, so that it
    // can show that signing out ends one and leaves the other.
    const QString email = newEmail();
    const QByteArray first = signUp(email, QStringLiteral("pass-word-1"));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(first)).hasMatch());

    // Sign-in is case-insensitive in the address and gives a second token.
    Reply r = callJson("POST", QStringLiteral("/api/login"),
                       {{QStringLiteral("email"), email.toUpper()}, {QStringLiteral("password"), QStringLiteral("pass-word-1")}});
    QCOMPARE(r.status, 200);
    const QByteArray second = r.json.value(QLatin1String("token")).toString().toLatin1();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(second)).hasMatch());
    // If both sign-ins shared a token, signing out on one device would sign out the other as well.
    QVERIFY(second != first);

    r = call("GET", QStringLiteral("/api/me"), {}, first);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("email")).toString(), email);
    QVERIFY(!r.json.contains(QLatin1String("krx")));

    // Signing out revokes that token only.
    r = call("POST", QStringLiteral("/api/logout"), {}, first);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("ok")).toBool(), true);
    // The second sign-out gets 401 too, because that endpoint needs a valid token itself and the
    // first call has used this one up.
    QCOMPARE(call("GET", QStringLiteral("/api/me"), {}, first).status, 401);
    QCOMPARE(call("POST", QStringLiteral("/api/logout"), {}, first).status, 401);
    QCOMPARE(call("GET", QStringLiteral("/api/me"), {}, second).status, 200);
}

void TestService::signInRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    // Known by now, since initTestCase runs before any data function. The two "address taken" rows
    // need an address that exists, and the upper-case one shows that the comparison ignores case.
    const QByteArray existing = m_existingEmail.toUtf8();
    QTest::newRow("password of 7 characters") << "/api/signup" << QByteArray(R"({"email":"n1@x.test","password":"1234567"})") << 400;
    // In a raw string the backslash stays, so JSON decodes the last character to one that takes
    // two bytes in UTF-8. Seven characters make eight bytes, and the refusal shows that the
    // minimum length is counted in characters.
    QTest::newRow("7 characters, 8 bytes") << "/api/signup" << QByteArray(R"({"email":"n1@x.test","password":"123456\u00e9"})") << 400;
    QTest::newRow("no password") << "/api/signup" << QByteArray(R"({"email":"n2@x.test"})") << 400;
    QTest::newRow("address a number") << "/api/signup" << QByteArray(R"({"email":5,"password":"12345678"})") << 400;
    QTest::newRow("not an address") << "/api/signup" << QByteArray(R"({"email":"nobody","password":"12345678"})") << 400;
    QTest::newRow("two @") << "/api/signup" << QByteArray(R"({"email":"a@b@c","password":"12345678"})") << 400;
    QTest::newRow("krx a number") << "/api/signup" << QByteArray(R"({"email":"n3@x.test","password":"12345678","krx":7})") << 400;
    QTest::newRow("krx with a blank") << "/api/signup" << QByteArray(R"({"email":"n3@x.test","password":"12345678","krx":"a b"})") << 400;
    QTest::newRow("body an array") << "/api/signup" << QByteArray(R"(["a@b.c","12345678"])") << 400;
    QTest::newRow("body not JSON") << "/api/login" << QByteArray("email=a@b.c") << 400;
    QTest::newRow("address taken") << "/api/signup" << QByteArray(R"({"email":")" + existing + R"(","password":"another-one"})") << 409;
    QTest::newRow("address taken, other case") << "/api/signup" << QByteArray(R"({"email":")" + existing.toUpper() + R"(","password":"another-one"})") << 409;
    QTest::newRow("wrong password") << "/api/login" << QByteArray(R"({"email":")" + existing + R"(","password":"wrong horse"})") << 401;
    // The same 401 as for a wrong password, so the status does not tell whether an address has an
    // account.
    QTest::newRow("unknown address") << "/api/login" << QByteArray(R"({"email":"ghost@x.test","password":"correct horse"})") << 401;
    QTest::newRow("password a number") << "/api/login" << QByteArray(R"({"email":")" + existing + R"(","password":12345678})") << 400;
}

void TestService::signInRefused()
{
    // Beyond the status and the error text, it makes sure that no refusal carries a token along,
    // which would sign the caller in after all.
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const Reply r = call("POST", path, body);
    QCOMPARE(r.status, status);
    QVERIFY2(isOneLineError(r), r.body.constData());
    QVERIFY(!r.json.contains(QLatin1String("token")));
}

void TestService::tokenRequired_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("authorization");

    // A token that was valid once.
    const QByteArray revoked = signUp();
    QVERIFY(call("POST", QStringLiteral("/api/logout"), {}, revoked).status == 200);

    // Each endpoint is paired with each of the six authorizations below, which makes 36 rows. The
    // bodies are valid, so a 401 can come only from the token and not from a body refused first.
    const struct {
        const char *method, *path, *body;
    } endpoints[] = {
        {"GET", "/api/me", ""},
        {"POST", "/api/logout", ""},
        {"POST", "/api/rig", kReportTemplate.constData()},
        {"GET", "/api/rigs", ""},
        {"POST", "/api/rigs/command", R"({"worker":"my-mac","cmd":"pause"})"},
        {"POST", "/api/rigs/pause-all", ""},
    };
    // The variants differ from a good header in one respect each: none at all, another scheme, the
    // token in capitals, one character short, the right shape but not issued, and issued but
    // signed out.
    const QList<QPair<const char *, QByteArray>> auths = {
        {"none", QByteArray()},
        {"not bearer", "Token " + m_token},
        {"upper-case token", "Bearer " + m_token.toUpper()},
        {"63 characters", "Bearer " + m_token.left(63)},
        {"unknown token", "Bearer " + QByteArray(64, 'a')},
        {"revoked token", "Bearer " + revoked},
    };
    for (const auto &e : endpoints)
        for (const auto &a : auths)
            QTest::addRow("%s %s, %s", e.method, e.path, a.first)
                << QByteArray(e.method) << QString::fromLatin1(e.path) << QByteArray(e.body) << a.second;
}

void TestService::tokenRequired()
{
    // Sent raw so that the header reaches the service exactly as the row has it, and with
    // "Connection: close" so that rawExchange returns as soon as the answer is complete.
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, authorization);
    QByteArray req = method + ' ' + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!authorization.isEmpty())
        req += "Authorization: " + authorization + "\r\n";
    req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const Reply r = parseRaw(rawExchange(req));
    QCOMPARE(r.status, 401);
    QVERIFY2(isOneLineError(r), r.body.constData());
}

// ---- rigs ----------------------------------------------------------------------

void TestService::reportKeepsRigsPerAccount()
{
    // Two accounts report rigs, one of them under the same name, and each list is then compared
    // member by member. The rigs are found by position, which relies on the list being in name
    // order and not in the order of arrival: "Alpha-1" reported after "zeta_rig" and still comes
    // first.
    const QByteArray alice = signUp();
    const QByteArray bob = signUp();
    setClock(m_clock + 100);

    const QJsonObject sent = report(QStringLiteral("zeta_rig"));
    Reply r = sendReport(alice, sent);
    QCOMPARE(r.status, 200);
    const QJsonObject fee = r.json.value(QLatin1String("fee")).toObject();
    QCOMPARE(fee.value(QLatin1String("active")).toBool(), true);
    QCOMPARE(fee.value(QLatin1String("user")).toString(), QStringLiteral("tolva-fee.test"));
    QCOMPARE(fee.value(QLatin1String("pct")).toDouble(), 2.0);
    QVERIFY(!r.json.contains(QLatin1String("owedSecs")));  // a new rig: no stored debt yet
    QVERIFY(!r.json.contains(QLatin1String("cmd")));
    // Sent again at the same clock time, the report now finds a rig already stored, so the reply
    // carries the debt; isDouble also proves that it is a number and not a text.
    QVERIFY(sendReport(alice, sent).json.value(QLatin1String("owedSecs")).isDouble());

    QCOMPARE(sendReport(alice, report(QStringLiteral("Alpha-1"), QStringLiteral("paused"), QString())).status, 200);
    QCOMPARE(sendReport(bob, report(QStringLiteral("bobs"))).status, 200);
    // The same worker name on another account is another rig.
    QCOMPARE(sendReport(bob, report(QStringLiteral("zeta_rig"), QStringLiteral("stopped"), QString())).status, 200);

    const Reply list = call("GET", QStringLiteral("/api/rigs"), {}, alice);
    QCOMPARE(list.status, 200);
    // The service gives whole seconds in "now" and "lastSeen", so the clock is rounded down for
    // the comparison.
    QCOMPARE(list.json.value(QLatin1String("now")).toDouble(), std::floor(m_clock));
    const QJsonArray a = list.json.value(QLatin1String("rigs")).toArray();
    QCOMPARE(a.size(), 2);
    QCOMPARE(a[0].toObject().value(QLatin1String("worker")).toString(), QStringLiteral("Alpha-1"));
    const QJsonObject zeta = a[1].toObject();
    QCOMPARE(zeta.value(QLatin1String("worker")).toString(), QStringLiteral("zeta_rig"));
    QCOMPARE(zeta.value(QLatin1String("lastSeen")).toDouble(), std::floor(m_clock));
    // Compares the whole object, so a member that was dropped, added or changed on its way through
    // storage fails here.
    QCOMPARE(zeta.value(QLatin1String("report")).toObject(), sent);
    QCOMPARE(zeta.value(QLatin1String("pendingCmds")).toArray(), QJsonArray());

    // A later report replaces the last one.
    setClock(m_clock + 33);
    const QJsonObject later = report(QStringLiteral("zeta_rig"), QStringLiteral("paused"), QString());
    QCOMPARE(sendReport(alice, later).status, 200);
    const QJsonArray b = rigs(alice);
    QCOMPARE(b.size(), 2);
    QCOMPARE(b[1].toObject().value(QLatin1String("report")).toObject(), later);
    QCOMPARE(b[1].toObject().value(QLatin1String("lastSeen")).toDouble(), std::floor(m_clock));

    // Both of the other account's rigs are still there, and its "zeta_rig" kept its own status
    // while the rig of the same name was reported twice more on the first account.
    const QJsonArray c = rigs(bob);
    QCOMPARE(c.size(), 2);
    QCOMPARE(c[0].toObject().value(QLatin1String("worker")).toString(), QStringLiteral("bobs"));
    QCOMPARE(c[1].toObject().value(QLatin1String("report")).toObject().value(QLatin1String("status")).toString(),
             QStringLiteral("stopped"));
}

void TestService::historySpeed_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("hashrate");
    QTest::addColumn<double>("hps");

    // The unit scales by a thousand at each step, so "1.23 kH/s" has to come back as 1230 hashes a
    // second. Text that is no speed counts as 0 and is not refused, as the rows with "-" and
    // "fast" show.
    QTest::newRow("kH/s") << "mining" << "1.23 kH/s" << 1230.0;
    QTest::newRow("H/s") << "mining" << "950.5 H/s" << 950.5;
    QTest::newRow("MH/s") << "mining" << "2.5 MH/s" << 2.5e6;
    QTest::newRow("GH/s") << "mining" << "1.1 GH/s" << 1.1e9;
    QTest::newRow("no speed yet") << "mining" << "-" << 0.0;
    QTest::newRow("not a speed") << "mining" << "fast" << 0.0;
    QTest::newRow("paused") << "paused" << "" << 0.0;
    // Only a mining rig has a speed: the text is readable here, but the status makes the point 0.
    QTest::newRow("stopped with a speed text") << "stopped" << "12 kH/s" << 0.0;
}

void TestService::historySpeed()
{
    QFETCH(QString, status);
    QFETCH(QString, hashrate);
    QFETCH(double, hps);
    // A new account in each row, so the history holds exactly the one point this report made.
    const QByteArray token = signUp();
    QCOMPARE(sendReport(token, report(QStringLiteral("rig"), status, hashrate)).status, 200);
    const QJsonArray h = rigs(token).at(0).toObject().value(QLatin1String("history")).toArray();
    QCOMPARE(h.size(), 1);
    QCOMPARE(h[0].toObject().value(QLatin1String("hps")).toDouble(), hps);
    QCOMPARE(h[0].toObject().value(QLatin1String("status")).toString(), status);
    QCOMPARE(h[0].toObject().value(QLatin1String("t")).toDouble(), std::floor(m_clock));
}

void TestService::historyOnePointAMinuteForADay()
{
    const QByteArray token = signUp();
    // The start of a minute that lies more than nine minutes ahead. Starting on a minute makes the
    // offsets below meaningful: 5 and 40 fall into one minute, 65 into the next; being ahead keeps
    // the clock moving forward.
    const double minute = std::floor(m_clock / 60) * 60 + 600;
    auto point = [](const QJsonValue &v) {
        const QJsonObject o = v.toObject();
        return QPair<qint64, double>(qint64(o.value(QLatin1String("t")).toDouble()), o.value(QLatin1String("hps")).toDouble());
    };
    auto history = [&]() { return rigs(token).at(0).toObject().value(QLatin1String("history")).toArray(); };

    // Two reports in one minute make one point, the later one.
    setClock(minute + 5);
    QCOMPARE(sendReport(token, report(QStringLiteral("r"), QStringLiteral("mining"), QStringLiteral("1 kH/s"))).status, 200);
    setClock(minute + 40);
    QCOMPARE(sendReport(token, report(QStringLiteral("r"), QStringLiteral("mining"), QStringLiteral("2 kH/s"))).status, 200);
    QJsonArray h = history();
    QCOMPARE(h.size(), 1);
    QCOMPARE(point(h[0]), qMakePair(qint64(minute + 40), 2000.0));

    setClock(minute + 65);
    QCOMPARE(sendReport(token, report(QStringLiteral("r"), QStringLiteral("paused"), QString())).status, 200);
    h = history();
    QCOMPARE(h.size(), 2);
    QCOMPARE(point(h[0]), qMakePair(qint64(minute + 40), 2000.0));
    QCOMPARE(point(h[1]), qMakePair(qint64(minute + 65), 0.0));
    QCOMPARE(h[1].toObject().value(QLatin1String("status")).toString(), QStringLiteral("paused"));

    // A day later the first point is out of the window, the second still in.
    setClock(minute + 40 + 86400 + 1);
    QCOMPARE(sendReport(token, report(QStringLiteral("r"), QStringLiteral("stopped"), QString())).status, 200);
    h = history();
    QCOMPARE(h.size(), 2);
    QCOMPARE(point(h[0]), qMakePair(qint64(minute + 65), 0.0));
    QCOMPARE(h[1].toObject().value(QLatin1String("status")).toString(), QStringLiteral("stopped"));

    // Points are dropped from storage once their minute is a day old.
    QCOMPARE(oldestStoredPoint(token, QStringLiteral("r")), qint64(minute + 40));
    // Deletion goes by the minute: this is minute 1441 counted from the first, so the points of
    // minute 0 are deleted and those of minute 1 stay stored.
    setClock(minute + 1441 * 60 + 5);
    QCOMPARE(sendReport(token, report(QStringLiteral("r"), QStringLiteral("stopped"), QString())).status, 200);
    QCOMPARE(oldestStoredPoint(token, QStringLiteral("r")), qint64(minute + 65));
    // These are the two latest points. The one at 65 is still stored but is now exactly 86400
    // seconds old, so the list leaves it out: the window of the list ends a little before that of
    // the storage.
    QCOMPARE(history().size(), 2);
}

// A connection straight to the service's database, beside the running
// service; `name` is removed again by the caller.
static QSqlDatabase openDatabase(const QString &name, bool pg, const QString &pgUrl, const QString &sqliteFile,
                                 bool write)
{
    // Opens a named connection on either backend. The QSqlDatabase returned may not be open, so
    // callers check isOpen() where that matters. Before they call removeDatabase with the name,
    // all copies of the connection and all queries on it must be gone, which explains the extra
    // braces around their use.
    QSqlDatabase db;
    if (pg) {
        const QUrl u(pgUrl);
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(u.host());
        // The port in the address is optional; 5432 is PostgreSQL's usual one.
        db.setPort(u.port(5432));
        // The path of the address starts with a slash, which is not part of the database name.
        db.setDatabaseName(u.path().mid(1));
        db.setUserName(u.userName());
        db.setPassword(u.password());
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(sqliteFile);
        // The service has the file open at the same time. A writer waits up to ten seconds for its
        // lock instead of failing at once; a reader is opened so that it cannot change anything by
        // mistake.
        db.setConnectOptions(write ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000")
                                   : QStringLiteral("QSQLITE_OPEN_READONLY"));
    }
    if (!db.open())
        qWarning() << db.lastError().text();
    return db;
}

qint64 TestService::oldestStoredPoint(const QByteArray &token, const QString &worker)
{
    // The result tells three cases apart: -1 when the database could not be opened or the query
    // failed, 0 when the rig has no points, as MIN over no rows is NULL and reads as 0, and
    // otherwise the time in seconds.
    const QString name = QStringLiteral("peek");
    qint64 t = -1;
    {
        // The inner block ends before removeDatabase is called, so the connection and the query
        // are destroyed first; Qt would otherwise warn that the connection is still in use.
        QSqlDatabase db = openDatabase(name, m_pg, m_pgUrl, m_dir.filePath(QStringLiteral("data/tolva.db")), false);
        if (db.isOpen()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT MIN(h.t) FROM history h JOIN rigs r ON r.id = h.rig_id"
                                     " JOIN tokens k ON k.account_id = r.account_id"
                                     " WHERE k.hash = ? AND r.worker = ?"));
            // The tokens table holds the SHA-256 of a token in hexadecimal and not the token
            // itself, so the search has to hash it the same way.
            q.addBindValue(QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex()));
            q.addBindValue(worker);
            if (q.exec() && q.next())
                t = q.value(0).toLongLong();
            else
                qWarning() << q.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return t;
}

void TestService::owedSecondsFollowReports()
{
    // Each reply hands back the debt as it stood before that report: the rig
    // adds what it has counted itself since its previous reply.
    const QByteArray token = signUp();
    // All times below are offsets from this one. A reply shows the debt from before its own
    // report, so the effect of a report is checked by the call after it.
    const double t0 = m_clock + 1000;
    const QString w = QStringLiteral("fee-rig");
    auto send = [&](double t, const QJsonObject &body) {
        setClock(t);
        return sendReport(token, body);
    };
    // The "owedSecs" of the reply, or -1 when the member is left out.
    auto owedIn = [](const Reply &r) {
        // -1 is free to mean "no such member" because a debt is not negative.
        return r.json.contains(QLatin1String("owedSecs")) ? r.json.value(QLatin1String("owedSecs")).toDouble() : -1.0;
    };
    auto owedAfter = [&](double t, const QString &status, bool feeMode) {
        // A refused report gives -2, which none of the expected values equals, so it cannot pass
        // for a missing debt.
        const Reply r = send(t, report(w, status, QStringLiteral("1 kH/s"), feeMode));
        return r.status == 200 ? owedIn(r) : -2.0;
    };
    auto feeQueryOwed = [&](const QString &worker) {
        const Reply q = call("GET", QStringLiteral("/api/fee?w=") + worker, {}, token);
        return q.status == 200 ? owedIn(q) : -2.0;
    };
    // With a fee of 2 percent, 98 seconds of mining for oneself go with 2 seconds for the fee, so
    // each second mined adds 2/98 of a second of debt. The 30 seconds below make about 0.61.
    const double rate = 2.0 / 98.0;

    // Reports without the rig's own count: the service counts from them.
    QCOMPARE(feeQueryOwed(w), -1.0);                                 // a rig not seen yet: no debt to tell
    QCOMPARE(owedAfter(t0, QStringLiteral("mining"), false), -1.0);  // nor in the first reply
    QCOMPARE(owedAfter(t0 + 30, QStringLiteral("mining"), false), 0.0);
    double owed = 30 * rate;
    // A 5-minute gap counts as 60 s.
    QVERIFY(qFuzzyCompare(owedAfter(t0 + 330, QStringLiteral("mining"), false), owed));
    // 300 seconds lie between the two reports but only 60 are counted, so the debt is now that of
    // 90 seconds, about 1.84.
    owed += 60 * rate;
    // Paused or stopped time counts nothing.
    QVERIFY(qFuzzyCompare(owedAfter(t0 + 360, QStringLiteral("paused"), false), owed));
    QVERIFY(qFuzzyCompare(owedAfter(t0 + 390, QStringLiteral("stopped"), false), owed));

    // The fee query tells nothing to a rig that reported lately (it counts
    // its own time), nothing for a rig not seen, and the stored debt to a rig
    // starting up again.
    QCOMPARE(feeQueryOwed(w), -1.0);
    QCOMPARE(feeQueryOwed(QStringLiteral("other")), -1.0);
    // 91 seconds after the last report, at 390. That is long enough for the service to take the
    // rig as starting up and to tell the debt, which it held back a moment before for the same
    // name.
    setClock(t0 + 481);
    QCOMPARE(feeQueryOwed(QStringLiteral("other")), -1.0);
    // The name is sent with its hyphen percent-encoded and must still find "fee-rig".
    QVERIFY(qFuzzyCompare(feeQueryOwed(QStringLiteral("fee%2Drig")), owed));

    QVERIFY(qFuzzyCompare(owedAfter(t0 + 482, QStringLiteral("mining"), false), owed));
    // 92 seconds since the report at 390, again cut to 60, so the debt stands for 150 seconds of
    // mining: about 3.06.
    owed += 60 * rate;
    // Mining in fee mode pays it off, never below 0.
    QVERIFY(qFuzzyCompare(owedAfter(t0 + 483, QStringLiteral("mining"), true), owed));
    // One second in fee mode takes off one whole second and not a share of it, which leaves about
    // 2.06.
    owed -= 1;
    // The reply still tells those 2.06 seconds. The 30 seconds of fee mining this report stands
    // for are more than the debt, so the next reply has to say 0 and not about -28.
    QVERIFY(qFuzzyCompare(owedAfter(t0 + 513, QStringLiteral("mining"), true), owed));
    // A clock that went back counts nothing.
    QCOMPARE(owedAfter(t0 + 500, QStringLiteral("mining"), false), 0.0);
    // Still 0, since the reply comes before the count. But this report adds the 49 seconds since
    // t0 + 500, measured from the earlier time and not from 513, and the next reply shows them.
    QCOMPARE(owedAfter(t0 + 549, QStringLiteral("mining"), false), 0.0);

    // The rig's own count replaces the service's, within a day.
    QJsonObject counted = report(w);
    counted[QStringLiteral("owedSecs")] = 150.25;
    // 49 times 2/98 is exactly 1 second. After telling it, the service stores the 150.25 of this
    // report in place of its own count, as the fee query below shows.
    QVERIFY(qFuzzyCompare(owedIn(send(t0 + 580, counted)), 49 * rate));
    QCOMPARE(feeQueryOwed(w), -1.0);
    setClock(t0 + 671);
    QCOMPARE(feeQueryOwed(w), 150.25);
    // Far more than a day, so it is cut to 86400, which the reply at t0 + 700 tells. The negative
    // count sent there is raised to 0 in the same way.
    counted[QStringLiteral("owedSecs")] = 1e9;
    QCOMPARE(owedIn(send(t0 + 672, counted)), 150.25);
    counted[QStringLiteral("owedSecs")] = -5;
    QCOMPARE(owedIn(send(t0 + 700, counted)), 86400.0);
    setClock(t0 + 791);
    QCOMPARE(feeQueryOwed(w), 0.0);
    // A number out of range is brought into range, but a value of the wrong type refuses the whole
    // report.
    counted[QStringLiteral("owedSecs")] = QStringLiteral("12");
    const Reply bad = send(t0 + 792, counted);
    QCOMPARE(bad.status, 400);
    QVERIFY(isOneLineError(bad));
}

void TestService::feeQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");

    QTest::newRow("signed out") << "w=my%2Dmac" << QByteArray() << 200;
    QTest::newRow("signed in") << "w=my%2Dmac" << ("Bearer " + m_token) << 200;
    // A token that is not known is refused even though the query works without any: the caller
    // believes it is signed in, and an answer as if signed out would hide that it is not.
    QTest::newRow("unknown token") << "w=my%2Dmac" << ("Bearer " + QByteArray(64, 'b')) << 401;
    QTest::newRow("no worker") << "" << QByteArray() << 400;
    QTest::newRow("worker too long") << "w=" + QString(33, QLatin1Char('a')) << QByteArray() << 400;
}

void TestService::feeQuery()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    // The request is put together by hand so that the encoded hyphen and the chosen authorization
    // arrive as given. The header block is closed by the empty line added in the call below.
    QByteArray req = "GET /api/fee?" + query.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!authorization.isEmpty())
        req += "Authorization: " + authorization + "\r\n";
    const Reply r = parseRaw(rawExchange(req + "\r\n"));
    QCOMPARE(r.status, status);
    if (status != 200) {
        QVERIFY(isOneLineError(r));
        return;
    }
    QCOMPARE(r.json.value(QLatin1String("active")).toBool(), true);
    QCOMPARE(r.json.value(QLatin1String("user")).toString(), QStringLiteral("tolva-fee.test"));
    QCOMPARE(r.json.value(QLatin1String("pct")).toDouble(), 2.0);
    // Signed out, or a rig the account has not reported: no debt is told, so
    // the rig keeps the one it stored itself.
    QVERIFY(!r.json.contains(QLatin1String("owedSecs")));
}

void TestService::reportsArrivingTogether()
{
    // Reports that reach the service at the same moment are stored together;
    // each still gets its own answer.
    const QByteArray mine = signUp();
    const QByteArray theirs = signUp();
    // The rig has to exist before a command can be queued for it; the first report of a rig
    // creates it.
    QCOMPARE(sendReport(mine, report(QStringLiteral("b0"))).status, 200);
    QCOMPARE(callJson("POST", QStringLiteral("/api/rigs/command"),
                      {{QStringLiteral("worker"), QStringLiteral("b0")}, {QStringLiteral("cmd"), QStringLiteral("pause")}},
                      mine).status, 200);
    setClock(m_clock + 30);

    struct Send {
        QByteArray token;
        QString worker;
        int status;
    };
    // Good reports around one with an unknown token, the same rig twice, and the same rig name on
    // another account. If storing them together let one refusal undo the rest, or mixed up the
    // answers, the statuses below would not match position by position.
    const QList<Send> sends = {
        {mine, QStringLiteral("b0"), 200},   {mine, QStringLiteral("b1"), 200},
        {QByteArray(64, 'c'), QStringLiteral("b2"), 401},
        {mine, QStringLiteral("b0"), 200},   {theirs, QStringLiteral("b0"), 200},
        {mine, QStringLiteral("b3"), 200},
    };
    // All connections are made before the first byte is sent, so that the reports go out as close
    // together as one thread can send them.
    QList<QTcpSocket *> sockets;
    for (const Send &x : sends) {
        auto *s = new QTcpSocket(this);
        s->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(s->waitForConnected(5000));
        sockets << s;
    }
    for (qsizetype i = 0; i < sends.size(); ++i) {
        const QByteArray body = QJsonDocument(report(sends[i].worker)).toJson(QJsonDocument::Compact);
        sockets[i]->write("POST /api/rig HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer "
                          + sends[i].token + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        sockets[i]->flush();
    }
    QList<Reply> replies;
    int cmds = 0;
    for (qsizetype i = 0; i < sends.size(); ++i) {
        QByteArray got;
        QTcpSocket *s = sockets[i];
        // At most 100 waits of 100 ms, so about ten seconds for an answer. The loop ends earlier
        // because each request asks for the connection to be closed.
        for (int n = 0; n < 100 && s->state() == QAbstractSocket::ConnectedState; ++n) {
            s->waitForReadyRead(100);
            got += s->readAll();
        }
        got += s->readAll();
        const Reply r = parseRaw(got);
        QCOMPARE(r.status, sends[i].status);
        if (r.json.value(QLatin1String("cmd")).toString() == QLatin1String("pause"))
            ++cmds;
        delete s;
    }
    // The queued command went out once, whichever of the two b0 reports took it.
    QCOMPARE(cmds, 1);
    const QJsonArray list = rigs(mine);
    QStringList workers;
    for (const QJsonValue &v : list)
        workers << v.toObject().value(QLatin1String("worker")).toString();
    // "b2" is missing because its report had no valid token, and "b0" appears once although it was
    // reported three times.
    QCOMPARE(workers, QStringList({QStringLiteral("b0"), QStringLiteral("b1"), QStringLiteral("b3")}));
    QCOMPARE(rigs(theirs).size(), 1);
}

void TestService::commandsDeliveredOnceOldestFirst()
{
    // The reports here carry no "received", so this is a rig that does not confirm: a command
    // leaves the queue for good with the answer that delivers it.
    const QByteArray token = signUp();
    QCOMPARE(sendReport(token, report(QStringLiteral("phone-rig"))).status, 200);

    auto queue = [&](const QString &cmd) {
        return callJson("POST", QStringLiteral("/api/rigs/command"),
                        {{QStringLiteral("worker"), QStringLiteral("phone-rig")}, {QStringLiteral("cmd"), cmd}}, token);
    };
    Reply r = queue(QStringLiteral("pause"));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("ok")).toBool(), true);
    // The answer to queueing shows the whole queue in order, the same list the rig list gives.
    QCOMPARE(r.json.value(QLatin1String("pendingCmds")).toArray(), QJsonArray({QStringLiteral("pause")}));
    r = queue(QStringLiteral("work:70"));
    QCOMPARE(r.json.value(QLatin1String("pendingCmds")).toArray(),
             QJsonArray({QStringLiteral("pause"), QStringLiteral("work:70")}));
    QCOMPARE(rigs(token).at(0).toObject().value(QLatin1String("pendingCmds")).toArray(),
             QJsonArray({QStringLiteral("pause"), QStringLiteral("work:70")}));

    r = sendReport(token, report(QStringLiteral("phone-rig")));
    QCOMPARE(r.json.value(QLatin1String("cmd")).toString(), QStringLiteral("pause"));
    QCOMPARE(rigs(token).at(0).toObject().value(QLatin1String("pendingCmds")).toArray(),
             QJsonArray({QStringLiteral("work:70")}));
    r = sendReport(token, report(QStringLiteral("phone-rig"), QStringLiteral("paused"), QString()));
    QCOMPARE(r.json.value(QLatin1String("cmd")).toString(), QStringLiteral("work:70"));
    r = sendReport(token, report(QStringLiteral("phone-rig"), QStringLiteral("paused"), QString()));
    QVERIFY(!r.json.contains(QLatin1String("cmd")));
    QCOMPARE(rigs(token).at(0).toObject().value(QLatin1String("pendingCmds")).toArray(), QJsonArray());

    // The queue of one rig is bounded.
    int last = 0;
    // The queue is empty at this point. 25 attempts are more than the 20 commands a queue takes,
    // and the loop stops at the first refusal.
    for (int i = 0; i < 25 && last != 429; ++i)
        last = queue(QStringLiteral("resume")).status;
    QCOMPARE(last, 429);
}

void TestService::commandRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    // Made once, before the first row. The rig "mine" shows that the refusals come from the
    // command and not from a missing rig.
    m_cmdToken = signUp();
    QCOMPARE(sendReport(m_cmdToken, report(QStringLiteral("mine"))).status, 200);
    const QByteArray other = signUp();
    QCOMPARE(sendReport(other, report(QStringLiteral("theirs"))).status, 200);

    QTest::newRow("not JSON") << QByteArray("pause") << 400;
    QTest::newRow("capitals") << QByteArray(R"({"worker":"mine","cmd":"Pause"})") << 400;
    QTest::newRow("trailing blank") << QByteArray(R"({"worker":"mine","cmd":"pause "})") << 400;
    // In the raw string this is JSON's escape, so the command ends in a real line feed. A pattern
    // whose end mark also matches before a final line feed would let it through.
    QTest::newRow("final newline") << QByteArray(R"({"worker":"mine","cmd":"pause\n"})") << 400;
    QTest::newRow("workload 75") << QByteArray(R"({"worker":"mine","cmd":"work:75"})") << 400;
    QTest::newRow("workload 40") << QByteArray(R"({"worker":"mine","cmd":"work:40"})") << 400;
    QTest::newRow("workload empty") << QByteArray(R"({"worker":"mine","cmd":"work:"})") << 400;
    QTest::newRow("workload with percent") << QByteArray(R"({"worker":"mine","cmd":"work:70%"})") << 400;
    QTest::newRow("cmd a number") << QByteArray(R"({"worker":"mine","cmd":5})") << 400;
    QTest::newRow("no worker") << QByteArray(R"({"cmd":"pause"})") << 400;
    QTest::newRow("unknown rig") << QByteArray(R"({"worker":"ghost","cmd":"pause"})") << 404;
    // The same 404 as for a rig that does not exist, so one account cannot learn the names of
    // another's rigs from the answer.
    QTest::newRow("another account's rig") << QByteArray(R"({"worker":"theirs","cmd":"pause"})") << 404;
}

void TestService::commandRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const Reply r = call("POST", QStringLiteral("/api/rigs/command"), body, m_cmdToken);
    QCOMPARE(r.status, status);
    QVERIFY2(isOneLineError(r), r.body.constData());
    // Checked after each row: a refused command must leave nothing behind in the queue.
    QCOMPARE(rigs(m_cmdToken).at(0).toObject().value(QLatin1String("pendingCmds")).toArray(), QJsonArray());
}

// ---- settings ------------------------------------------------------------------

void TestService::estimateRefreshes()
{
    // Runs through three settings of the estimate: from the command line, from an operator command
    // with dollars only, and from one with more currencies. An operator command changes the
    // database; the running service takes the change over when it gets SIGHUP.
    Reply r = call("GET", QStringLiteral("/api/estimate?coin=xmr"));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("ok")).toBool(), true);
    QCOMPARE(r.json.value(QLatin1String("perHashDay")).toDouble(), 1.5e-7);
    QCOMPARE(r.json.value(QLatin1String("usdPerCoin")).toDouble(), 150.25);
    // Set up from --usd-per-coin: US dollars only.
    QCOMPARE(r.json.value(QLatin1String("prices")).toObject(), QJsonObject({{QStringLiteral("USD"), 150.25}}));

    r = call("GET", QStringLiteral("/api/estimate?coin=btc"));
    QCOMPARE(r.status, 400);
    // The default of true makes a missing "ok" fail as well, since the check wants an explicit
    // false.
    QCOMPARE(r.json.value(QLatin1String("ok")).toBool(true), false);

    QVERIFY(admin({QStringLiteral("set-estimate"), QStringLiteral("-1"), QStringLiteral("2")}) != 0);
    QCOMPARE(admin({QStringLiteral("set-estimate"), QStringLiteral("2.5e-7"), QStringLiteral("199.5")}), 0);
    ::kill(pid_t(m_proc.processId()), SIGHUP);
    // The signal is handled some time after kill() returns, so the request is repeated until the
    // new value shows or ten seconds have passed.
    QTRY_COMPARE_WITH_TIMEOUT(
        call("GET", QStringLiteral("/api/estimate?coin=xmr")).json.value(QLatin1String("perHashDay")).toDouble(),
        2.5e-7, 10000);
    // Asked afresh after the wait, so that the remaining members come from an answer given after
    // the change.
    r = call("GET", QStringLiteral("/api/estimate?coin=xmr"));
    QCOMPARE(r.json.value(QLatin1String("usdPerCoin")).toDouble(), 199.5);
    QCOMPARE(r.json.value(QLatin1String("ok")).toBool(), true);
    QCOMPARE(r.json.value(QLatin1String("prices")).toObject(), QJsonObject({{QStringLiteral("USD"), 199.5}}));

    // The coin's price in other currencies, beside the dollars.
    QCOMPARE(admin({QStringLiteral("set-estimate"), QStringLiteral("2.5e-7"), QStringLiteral("199.5"),
                    QStringLiteral("EUR=184.25"), QStringLiteral("CHF=0")}),
             0);
    ::kill(pid_t(m_proc.processId()), SIGHUP);
    // A price of 0 is accepted and handed out like any other, unlike the negative ones refused in
    // estimatePricesRefused.
    const QJsonObject prices{{QStringLiteral("USD"), 199.5}, {QStringLiteral("EUR"), 184.25}, {QStringLiteral("CHF"), 0}};
    QTRY_COMPARE_WITH_TIMEOUT(
        call("GET", QStringLiteral("/api/estimate?coin=xmr")).json.value(QLatin1String("prices")).toObject(), prices, 10000);
    QCOMPARE(call("GET", QStringLiteral("/api/estimate?coin=xmr")).json.value(QLatin1String("usdPerCoin")).toDouble(), 199.5);

    // What is stored stays readable by a version before the prices: the two
    // numbers it reads are where they were.
    const QJsonObject kept = QJsonDocument::fromJson(storedEstimate().toUtf8()).object();
    QCOMPARE(kept.value(QLatin1String("perHashDay")).toDouble(), 2.5e-7);
    QCOMPARE(kept.value(QLatin1String("usdPerCoin")).toDouble(), 199.5);
}

QString TestService::storedEstimate()
{
    // Stays empty when the setting is missing or cannot be read, which the callers tell from a
    // stored estimate with isEmpty().
    QString stored;
    {
        QSqlDatabase db = openDatabase(QStringLiteral("estimate"), m_pg, m_pgUrl,
                                       m_dir.filePath(QStringLiteral("data/tolva.db")), false);
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT value FROM settings WHERE key = 'estimate'")) && q.next())
            stored = q.value(0).toString();
        else
            qWarning() << q.lastError().text();
        // Lets go of the query's statement before the connection is closed, as a query still
        // active would keep the connection in use.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("estimate"));
    return stored;
}

void TestService::estimatePricesRefused_data()
{
    QTest::addColumn<QStringList>("prices");
    QTest::newRow("lower-case code") << QStringList{QStringLiteral("eur=150")};
    QTest::newRow("four letters") << QStringList{QStringLiteral("EURO=150")};
    QTest::newRow("no price") << QStringList{QStringLiteral("EUR=")};
    QTest::newRow("no '='") << QStringList{QStringLiteral("EUR")};
    QTest::newRow("negative") << QStringList{QStringLiteral("EUR=-1")};
    QTest::newRow("not a number") << QStringList{QStringLiteral("EUR=nan")};
    QTest::newRow("infinite") << QStringList{QStringLiteral("EUR=inf")};
    // The dollar price is already given by the second number of the command, so naming it again is
    // a duplicate.
    QTest::newRow("dollars twice") << QStringList{QStringLiteral("USD=200")};
    QTest::newRow("a currency twice") << QStringList{QStringLiteral("EUR=150"), QStringLiteral("EUR=151")};
    QStringList many;
    // Produces 33 different codes that are each well-formed, from "CAA" to "CAZ" and then "CBA" to
    // "CBG", so the number of currencies is the only thing to refuse.
    for (int i = 0; i < 33; ++i)
        many << QStringLiteral("C%1%2=1").arg(QChar(u'A' + i / 26)).arg(QChar(u'A' + i % 26));
    QTest::newRow("33 currencies") << many;
}

void TestService::estimatePricesRefused()
{
    QFETCH(QStringList, prices);
    // Taken before the command so that the row does not depend on which estimate is stored. The
    // two leading numbers of the command are good, and the comparison at the end shows that they
    // are not stored when a price after them is refused.
    const QString before = storedEstimate();
    QVERIFY(!before.isEmpty());
    QVERIFY(admin(QStringList{QStringLiteral("set-estimate"), QStringLiteral("3e-7"), QStringLiteral("201")} + prices) != 0);
    QCOMPARE(storedEstimate(), before);
}

void TestService::krxFromSignUpAndAdminCommand()
{
    // The member is set at sign-up, replaced by the operator, and then removed by giving the
    // command no value. After that the account answer leaves it out altogether instead of giving
    // an empty text.
    const QString email = newEmail();
    Reply r = callJson("POST", QStringLiteral("/api/signup"),
                       {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("12345678")},
                        {QStringLiteral("krx"), QStringLiteral("kx_user.1")}});
    QCOMPARE(r.status, 200);
    const QByteArray token = r.json.value(QLatin1String("token")).toString().toLatin1();
    QCOMPARE(call("GET", QStringLiteral("/api/me"), {}, token).json.value(QLatin1String("krx")).toString(),
             QStringLiteral("kx_user.1"));

    QCOMPARE(admin({QStringLiteral("set-krx"), email, QStringLiteral("other-user")}), 0);
    QCOMPARE(call("GET", QStringLiteral("/api/me"), {}, token).json.value(QLatin1String("krx")).toString(),
             QStringLiteral("other-user"));
    QCOMPARE(admin({QStringLiteral("set-krx"), email}), 0);
    QVERIFY(!call("GET", QStringLiteral("/api/me"), {}, token).json.contains(QLatin1String("krx")));

    // The two refusals differ in cause, an address without an account and a value with a blank in
    // it, and both must show in the exit code.
    QVERIFY(admin({QStringLiteral("set-krx"), QStringLiteral("ghost@x.test"), QStringLiteral("u")}) != 0);
    QVERIFY(admin({QStringLiteral("set-krx"), email, QStringLiteral("bad user")}) != 0);
}

// ---- HTTP ------------------------------------------------------------------------

void TestService::badInput_data()
{
    QTest::addColumn<QByteArray>("request");  // {TOKEN} and {LEN} are filled in
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    // The request head used by most rows. badInput fills in the length of the body actually sent,
    // so these rows are refused for their content and not for a length that does not fit.
    const QByteArray post = "POST /api/rig HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                            "Authorization: Bearer {TOKEN}\r\nContent-Type: application/json\r\n"
                            "Content-Length: {LEN}\r\n\r\n";
    // Replaces one value in the template's text. For "worker" and 7 the pattern matches
    // "worker":"my-mac" and leaves "worker":7. Working on the text allows values that a JSON
    // writer would not produce in that form, such as 1e300.
    auto member = [](const char *key, const char *value) {
        QByteArray b = kReportTemplate;
        const QRegularExpression re(QStringLiteral("\"%1\":[^,}]*").arg(QLatin1String(key)));
        return QString::fromUtf8(b).replace(re, QStringLiteral("\"%1\":%2").arg(QLatin1String(key), QLatin1String(value))).toUtf8();
    };
    m_badToken = signUp();
    QTest::newRow("malformed JSON") << post << QByteArray(R"({"worker":"x",)") << 400;
    QTest::newRow("array") << post << QByteArray("[]") << 400;
    QTest::newRow("empty body") << post << QByteArray() << 400;
    QTest::newRow("worker a number") << post << member("worker", "7") << 400;
    QTest::newRow("worker with a blank") << post << member("worker", "\"my mac\"") << 400;
    QTest::newRow("worker of 33") << post << member("worker", "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"") << 400;
    QTest::newRow("worker with a final newline") << post << member("worker", "\"w1\\n\"") << 400;
    QTest::newRow("status unknown") << post << member("status", "\"running\"") << 400;
    QTest::newRow("feeMode a text") << post << member("feeMode", "\"yes\"") << 400;
    QTest::newRow("accepted a fraction") << post << member("accepted", "1.5") << 400;
    QTest::newRow("minutes a text") << post << member("minutes", "\"5\"") << 400;
    QTest::newRow("lifetimeHours a text") << post << member("lifetimeHours", "\"10\"") << 400;
    QTest::newRow("hashrate a number") << post << member("hashrate", "1230") << 400;
    QTest::newRow("accepted negative") << post << member("accepted", "-3") << 400;
    QTest::newRow("accepted huge") << post << member("accepted", "1e300") << 400;
    QTest::newRow("minutes negative") << post << member("minutes", "-1") << 400;
    QTest::newRow("workPct over 100") << post << member("workPct", "250") << 400;
    QTest::newRow("lifetimeHours negative") << post << member("lifetimeHours", "-0.5") << 400;
    QTest::newRow("lifetimeHours huge") << post << member("lifetimeHours", "1.7e308") << 400;
    // Puts a placeholder with its comma in front of the first member, so a member the template
    // lacks can be added while the text stays valid JSON.
    const QByteArray withPower = QByteArray(kReportTemplate).replace("\"worker\"", "{POWER},\"worker\"");
    QTest::newRow("powerW over 100 kW") << post << QByteArray(withPower).replace("{POWER}", "\"powerW\":1e6") << 400;
    QTest::newRow("kwhPrice a text") << post << QByteArray(withPower).replace("{POWER}", "\"kwhPrice\":\"0.3\"") << 400;
    QTest::newRow("currency in lower case") << post << QByteArray(withPower).replace("{POWER}", "\"currency\":\"eur\"") << 400;
    QTest::newRow("powerSource unknown") << post << QByteArray(withPower).replace("{POWER}", "\"powerSource\":\"guessed\"") << 400;
    QTest::newRow("exits a fraction") << post << QByteArray(withPower).replace("{POWER}", "\"exits\":0.5") << 400;
    const QByteArray withReceived = QByteArray(kReportTemplate).replace("\"worker\"", "\"received\":{IDS},\"worker\"");
    QTest::newRow("received not a list") << post << QByteArray(withReceived).replace("{IDS}", "5") << 400;
    QTest::newRow("received id 0") << post << QByteArray(withReceived).replace("{IDS}", "[0]") << 400;
    QTest::newRow("received id a text") << post << QByteArray(withReceived).replace("{IDS}", "[\"7\"]") << 400;
    // One identifier more than the 20 commands a queue holds.
    QTest::newRow("received 21 ids") << post
                                     << QByteArray(withReceived).replace("{IDS}", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21]")
                                     << 400;
    // Blanks in front of a JSON object are allowed, so the body is valid and only its size can be
    // the reason for refusing it.
    QTest::newRow("body of 70 KiB") << post << QByteArray(70 * 1024, ' ') + kReportTemplate << 413;
    QTest::newRow("unknown API path") << QByteArray("GET /api/rigz HTTP/1.1\r\nConnection: close\r\n\r\n") << QByteArray() << 404;
    QTest::newRow("API root") << QByteArray("GET /api HTTP/1.1\r\nConnection: close\r\n\r\n") << QByteArray() << 404;
    QTest::newRow("GET of the report") << QByteArray("GET /api/rig HTTP/1.1\r\nConnection: close\r\n\r\n") << QByteArray() << 405;
    QTest::newRow("PUT of the account") << QByteArray("PUT /api/me HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n") << QByteArray() << 405;
    QTest::newRow("POST to the website") << QByteArray("POST /index.html HTTP/1.1\r\nConnection: close\r\nContent-Length: {LEN}\r\n\r\n") << QByteArray("{}") << 405;
    QTest::newRow("garbage request line") << QByteArray("HELLO\r\n\r\n") << QByteArray() << 400;
    QTest::newRow("HTTP/2.0") << QByteArray("GET /api/me HTTP/2.0\r\n\r\n") << QByteArray() << 400;
    QTest::newRow("absolute target") << QByteArray("GET http://x/api/me HTTP/1.1\r\n\r\n") << QByteArray() << 400;
    // The head has no Content-Length, and a chunked body is answered with 411, "Length Required",
    // rather than being decoded.
    QTest::newRow("chunked body") << QByteArray("POST /api/rig HTTP/1.1\r\nAuthorization: Bearer {TOKEN}\r\nTransfer-Encoding: chunked\r\n\r\n")
                                  << QByteArray("5\r\nhello\r\n0\r\n\r\n") << 411;
    QTest::newRow("bad Content-Length") << QByteArray("POST /api/rig HTTP/1.1\r\nAuthorization: Bearer {TOKEN}\r\nContent-Length: -1\r\n\r\n") << QByteArray() << 400;
    QTest::newRow("headers of 20 KiB") << QByteArray("GET /api/estimate HTTP/1.1\r\nX-Big: " + QByteArray(20 * 1024, 'x') + "\r\n\r\n") << QByteArray() << 431;
    QTest::newRow("header without colon") << QByteArray("GET /api/estimate HTTP/1.1\r\nnonsense\r\n\r\n") << QByteArray() << 400;
}

void TestService::badInput()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const QByteArray token = m_badToken;
    // Rows that spell out a length of their own have no {LEN} to replace and are sent as they are,
    // which the negative Content-Length depends on.
    request.replace("{TOKEN}", token).replace("{LEN}", QByteArray::number(body.size()));
    const Reply r = parseRaw(rawExchange(request + body));
    QCOMPARE(r.status, status);
    QVERIFY2(isOneLineError(r), r.body.constData());
    // Nothing was stored and the service goes on serving.
    QCOMPARE(rigs(token), QJsonArray());
    QCOMPARE(call("GET", QStringLiteral("/api/estimate?coin=xmr")).status, 200);
}

void TestService::keepAliveAndPipelining()
{
    // One connection carries the first parts of the test one after the other, so each part relies
    // on the previous answers having been read completely.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(s.waitForConnected(5000));
    auto readResponses = [&s](int count) {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        // Counts status lines, not whole answers, so it stops once the head of the last one has
        // begun; the short wait below then collects the rest.
        while (got.count("HTTP/1.1 ") < count && t.elapsed() < 10000) {
            s.waitForReadyRead(200);
            got += s.readAll();
        }
        // Let any body still on its way arrive.
        s.waitForReadyRead(100);
        return got + s.readAll();
    };

    // Two requests in one write: two answers, in order, on the same connection.
    const QByteArray body = QJsonDocument(report(QStringLiteral("piped"))).toJson(QJsonDocument::Compact);
    s.write("GET /api/estimate?coin=xmr HTTP/1.1\r\nHost: x\r\n\r\n"
            "POST /api/rig HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_token
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QByteArray two = readResponses(2);
    // Searching from position 1 passes over the first answer's own status line and finds where the
    // second begins.
    const qsizetype second = two.indexOf("HTTP/1.1 ", 1);
    QVERIFY(second > 0);
    // The estimate was asked for first and has no "fee", so the two checks together prove that the
    // answers kept the order of the requests.
    QVERIFY(parseRaw(two.left(second)).json.contains(QLatin1String("perHashDay")));
    QVERIFY(parseRaw(two.mid(second)).json.contains(QLatin1String("fee")));
    QCOMPARE(s.state(), QAbstractSocket::ConnectedState);

    // A client that waits for "100 Continue" before sending its body gets it.
    s.write("POST /api/rig HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_token
            + "\r\nExpect: 100-continue\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    QByteArray interim;
    // Up to five seconds for the interim answer. The body is held back until then, as such a
    // client would do.
    for (int i = 0; i < 50 && !interim.contains("\r\n\r\n"); ++i) {
        s.waitForReadyRead(100);
        interim += s.readAll();
    }
    QVERIFY2(interim.startsWith("HTTP/1.1 100 Continue\r\n\r\n"), interim.constData());
    s.write(body);
    // The interim answer is 25 bytes long with its blank line. It is cut off because parseRaw
    // would otherwise read 100 as the status.
    QCOMPARE(parseRaw(interim.mid(25) + readResponses(1)).status, 200);

    // "Connection: close" is honoured.
    s.write("GET /api/estimate HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const QByteArray last = readResponses(1);
    QCOMPARE(parseRaw(last).status, 200);
    QCOMPARE(parseRaw(last).headers.value("connection"), QByteArray("close"));
    QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(5000));

    // A client that goes away half-way through a body does not disturb others.
    {
        QTcpSocket cut;
        cut.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(cut.waitForConnected(5000));
        // Promises 500 bytes and sends five, so the service is left waiting for the rest when the
        // connection breaks off.
        cut.write("POST /api/rig HTTP/1.1\r\nAuthorization: Bearer " + m_token + "\r\nContent-Length: 500\r\n\r\n{\"wor");
        QVERIFY(cut.waitForBytesWritten(5000));
        cut.abort();
    }
    QCOMPARE(call("GET", QStringLiteral("/api/estimate")).status, 200);
}

void TestService::files_data()
{
    // The expected body is given as a file and not as text, which lets the archive and its linked
    // name be compared with the same bytes.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("file");  // expected body, relative to the temporary folder
    QTest::addColumn<QByteArray>("contentType");

    const QByteArray mirror = "/xmrig/xmrig/releases/download/v6.27.0/";
    QTest::newRow("site root") << QByteArray("/") << 200 << "web/index.html" << QByteArray("text/html; charset=utf-8");
    QTest::newRow("index by name") << QByteArray("/index.html") << 200 << "web/index.html" << QByteArray("text/html; charset=utf-8");
    QTest::newRow("asset") << QByteArray("/assets/app.js") << 200 << "web/assets/app.js" << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("asset named by its content") << QByteArray("/assets/main-3F9C2A1B.js") << 200 << "web/assets/main-3F9C2A1B.js" << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("asset with a query") << QByteArray("/assets/app.js?v=2") << 200 << "web/assets/app.js" << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("missing file") << QByteArray("/missing.js") << 404 << "" << QByteArray();
    QTest::newRow("folder without index") << QByteArray("/assets/") << 404 << "" << QByteArray();
    QTest::newRow("dot-dot") << QByteArray("/../secret.txt") << 404 << "" << QByteArray();
    // %2e is an encoded dot. The path looks harmless until it is decoded, so the check on where it
    // leads has to come after the decoding.
    QTest::newRow("encoded dot-dot") << QByteArray("/assets/%2e%2e/%2e%2e/secret.txt") << 404 << "" << QByteArray();
    QTest::newRow("release archive") << mirror + "xmrig-6.27.0-linux-static-x64.tar.gz" << 200
                                     << "mirror/xmrig-6.27.0-linux-static-x64.tar.gz" << QByteArray("application/gzip");
    QTest::newRow("release file missing") << mirror + "xmrig-6.27.0-macos-arm64.tar.gz" << 404 << "" << QByteArray();
    QTest::newRow("release dot-dot") << mirror + "%2e%2e%2fsecret.txt" << 404 << "" << QByteArray();
    // Asked for by the name of the link and compared with the file it leads to.
    QTest::newRow("release link inside the mirror") << mirror + "xmrig-6.27.0-linked.tar.gz" << 200
                                                    << "mirror/xmrig-6.27.0-linux-static-x64.tar.gz" << QByteArray("application/gzip");
    QTest::newRow("release link out of the mirror") << mirror + "xmrig-6.27.0-outside.tar.gz" << 404 << "" << QByteArray();
    // The file exists in the mirror, but the path names another release, so the file name alone
    // must not be enough to find it.
    QTest::newRow("other release") << QByteArray("/xmrig/xmrig/releases/download/v6.26.0/xmrig-6.27.0-linux-static-x64.tar.gz")
                                   << 404 << "" << QByteArray();
}

void TestService::files()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QString, file);
    QFETCH(QByteArray, contentType);
    // The target is put into the request line as it stands, so dots and escapes arrive at the
    // service without having been tidied up by a URL class.
    const Reply r = parseRaw(rawExchange("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    QCOMPARE(r.status, status);
    if (status != 200) {
        QVERIFY(isOneLineError(r));
        return;
    }
    QFile f(m_dir.filePath(file));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray expected = f.readAll();
    // The size is compared first because it gives a readable message; the bytes follow in a plain
    // QVERIFY, which does not print 300 KiB on a mismatch.
    QCOMPARE(r.body.size(), expected.size());
    QVERIFY(r.body == expected);
    QCOMPARE(r.headers.value("content-type"), contentType);
    // Content-named assets are kept a year; the rest of the website is
    // checked again each time; release files say nothing.
    const QByteArray cache = target.startsWith("/xmrig/") ? QByteArray()
                             : target.startsWith("/assets/main-") ? QByteArray("public, max-age=31536000, immutable")
                                                                  : QByteArray("no-cache");
    QCOMPARE(r.headers.value("cache-control"), cache);

    // HEAD tells the length without the body.
    const QByteArray head = rawExchange("HEAD " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QCOMPARE(parseRaw(head).headers.value("content-length").toLongLong(), qint64(expected.size()));
    // With nothing after the blank line the answer ends right there, which is the proof that no
    // body was sent.
    QVERIFY(head.endsWith("\r\n\r\n"));
}

// ---- more than one service process ----------------------------------------------

QStringList TestService::instanceArgs(const QString &dataDir) const
{
    // The command line for additional instances. They share the clock file, the website and the
    // fee user with the main service but are given no mirror, fee percentage or sign-up limit, so
    // a test that needs one of these has to pass it itself.
    QStringList args;
    if (m_pg)
        args << QStringLiteral("--database") << m_pgUrl;
    else
        args << QStringLiteral("--data") << (dataDir.isEmpty() ? m_dir.filePath(QStringLiteral("data")) : dataDir);
    return args << QStringLiteral("--port") << QStringLiteral("0") << QStringLiteral("--web-root")
                << m_dir.filePath(QStringLiteral("web")) << QStringLiteral("--fee-user")
                << QStringLiteral("tolva-fee.test") << QStringLiteral("--clock-file")
                << m_dir.filePath(QStringLiteral("clock"));
}

quint16 TestService::startInstance(QProcess *proc, const QStringList &extra, const QString &dataDir,
                                   const QProcessEnvironment &env, bool keepErrors)
{
    // Additional options come last, after the common ones. commandDeliveredOnceToParallelReports
    // uses this to give --clock-file a second time with another file.
    return launch(proc, instanceArgs(dataDir) + extra, env, keepErrors);
}

quint16 TestService::launch(QProcess *proc, const QStringList &args, const QProcessEnvironment &env, bool keepErrors)
{
    // Starts a process and waits for the port on its first line, as initTestCase does for the
    // shared service. It gives 0 for each kind of failure, so callers only test for that; the
    // process stays theirs to stop.
    proc->setProcessEnvironment(env);
    // Kept apart, the error output collects in the QProcess until the test reads it, as requestLog
    // does. Otherwise it goes straight to the console.
    proc->setProcessChannelMode(keepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    proc->setReadChannel(QProcess::StandardOutput);
    proc->start(QStringLiteral(TOLVA_SERVICE_PATH), args);
    if (!proc->waitForStarted())
        return 0;
    QElapsedTimer t;
    t.start();
    // Generous: a loaded machine with a sanitizer build starts slowly.
    while (!proc->canReadLine() && t.elapsed() < 90000 && proc->state() == QProcess::Running)
        proc->waitForReadyRead(500);
    return quint16(proc->readLine().trimmed().toUInt());
}

QByteArray TestService::queueCmd(const QByteArray &token, const QString &worker, const QString &cmd) const
{
    // Gives the bytes of a request rather than sending it, for tests that write many at once or
    // behind others on one connection. slowReaderHoldsBoundedReplies removes the "Connection:
    // close" line by its exact text, so that line must keep its form.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("worker"), worker}, {QStringLiteral("cmd"), cmd}})
                                .toJson(QJsonDocument::Compact);
    return "POST /api/rigs/command HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

namespace {

QProcessEnvironment quietEnvironment()
{
    // Turns off the one log line per request for instances that serve hundreds of them, and leaves
    // their other messages on.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolva.request.info=false"));
    return env;
}

// Reads from `s` until it closes or `count` answers are in.
// Whether the last answer in `bytes` has all of its body, by its
// Content-Length; false when it has none.
bool lastBodyComplete(const QByteArray &bytes)
{
    // Finds the last answer by its status line, so it relies on no body containing "HTTP/1.1 ".
    // Earlier answers are not looked at, as on one connection they must have been completed before
    // the last one began.
    const qsizetype head = bytes.lastIndexOf("HTTP/1.1 ");
    if (head < 0)
        return false;
    const qsizetype end = bytes.indexOf("\r\n\r\n", head);
    if (end < 0)
        return false;
    const Reply r = parseRaw(bytes.mid(head));
    if (!r.headers.contains("content-length"))
        return false;
    // Both positions count from the start of all the bytes. If the blank line of the last answer
    // stands at 300 in 350 bytes, 46 bytes of body are there, which is enough for a Content-Length
    // of 46 or less.
    return bytes.size() - (end + 4) >= r.headers.value("content-length").toLongLong();
}

QByteArray readAnswers(QTcpSocket &s, int count, int timeoutMs = 10000)
{
    // Waits in two steps: first until as many status lines have come as asked for, then until the
    // last body is whole. Asking for more answers than will come makes it wait for the close or
    // the timeout, which halfClosedClientIsAnswered uses to see that no further answer arrives.
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && got.count("HTTP/1.1 ") < count && t.elapsed() < timeoutMs) {
        s.waitForReadyRead(100);
        got += s.readAll();
    }
    // The rest of the last body: up to its Content-Length, or, without one,
    // until the peer is quiet for 100 ms.
    while (s.state() == QAbstractSocket::ConnectedState && !lastBodyComplete(got) && s.waitForReadyRead(100))
        got += s.readAll();
    return got + s.readAll();
}

QList<Reply> splitAnswers(const QByteArray &bytes)
{
    // Takes pipelined answers apart by their Content-Length, the only thing that tells where one
    // ends. A status of 0 means that the rest holds no complete head, and ends the loop.
    QList<Reply> out;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const Reply r = parseRaw(bytes.mid(at));
        if (r.status == 0)
            break;
        out << r;
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
        // headEnd is valid here because parseRaw gives a status other than 0 only after finding
        // the blank line.
        at = headEnd + 4 + r.headers.value("content-length").toLongLong();
    }
    return out;
}

} // namespace

// ---- bounds of one account -----------------------------------------------------

void TestService::reportKeepsKnownMembersBounded()
{
    const QByteArray token = signUp();
    // Sends a report that is too large or odd in several ways and compares everything that was
    // kept with an object built by hand. What is unknown disappears, what is too long is cut, and
    // neither makes the service refuse the report.
    QJsonObject sent = report(QStringLiteral("bounded"));
    sent[QStringLiteral("extra")] = QString(20000, QLatin1Char('x'));
    sent[QStringLiteral("nested")] = QJsonObject{{QStringLiteral("a"), 1}};
    sent[QStringLiteral("owedSecs")] = 12.5;  // taken as the rig's debt, not kept with the report
    // The 256th character is the first half of a pair: the cut leaves the pair out whole.
    sent[QStringLiteral("gpu")] = QString(255, QLatin1Char('g')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(40, QLatin1Char('g'));
    sent[QStringLiteral("why")] = QString(300, QLatin1Char('w'));
    // Exactly at the limit of 256, so it has to come back whole, next to the 300 characters of
    // "why" that come back as 256.
    sent[QStringLiteral("health")] = QString(256, QLatin1Char('h'));
    // Quotes and backslashes come back as sent (PostgreSQL gets reports in
    // array literals, where both are escaped).
    sent[QStringLiteral("profile")] = QStringLiteral("CPU \"50%\" \\ \\\" end\\");
    // The power, its source, the electricity price and the miner's exits.
    const QJsonObject power{{QStringLiteral("powerW"), 65.5}, {QStringLiteral("powerSource"), QStringLiteral("measured")},
                            {QStringLiteral("kwhPrice"), 0.32}, {QStringLiteral("currency"), QStringLiteral("EUR")},
                            {QStringLiteral("exits"), 2}};
    for (auto it = power.constBegin(); it != power.constEnd(); ++it)
        sent.insert(it.key(), it.value());
    QCOMPARE(sendReport(token, sent).status, 200);

    // Starts again from a plain report, so the unknown members and "owedSecs" are absent here and
    // the comparison fails if the service kept one of them.
    QJsonObject expected = report(QStringLiteral("bounded"));
    for (auto it = power.constBegin(); it != power.constEnd(); ++it)
        expected.insert(it.key(), it.value());
    expected[QStringLiteral("gpu")] = QString(255, QLatin1Char('g'));
    expected[QStringLiteral("why")] = QString(256, QLatin1Char('w'));
    expected[QStringLiteral("health")] = QString(256, QLatin1Char('h'));
    expected[QStringLiteral("profile")] = sent.value(QLatin1String("profile"));
    QCOMPARE(rigs(token).at(0).toObject().value(QLatin1String("report")).toObject(), expected);
}

void TestService::rigsPerAccountCapped()
{
    const QByteArray token = signUp();
    for (int i = 0; i < 100; ++i) {
        if (i == 60) {
            // Half-way, the account forgets its rig count, as in a database from
            // before it kept one: its next new rig counts them, and the cap holds.
            {
                // Written behind the running service's back, over a second connection to its
                // database. The row is found through the hash of the token, and exactly one must
                // change, or the rest of the test would prove nothing.
                QSqlDatabase db = openDatabase(QStringLiteral("forget"), m_pg, m_pgUrl,
                                               m_dir.filePath(QStringLiteral("data/tolva.db")), true);
                QSqlQuery q(db);
                q.prepare(QStringLiteral("UPDATE accounts SET rig_count = NULL"
                                         " WHERE id = (SELECT account_id FROM tokens WHERE hash = ?)"));
                q.addBindValue(QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex()));
                QVERIFY2(q.exec() && q.numRowsAffected() == 1, qPrintable(q.lastError().text()));
                q = QSqlQuery();
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("forget"));
        }
        // The numbers are padded to three digits so that the order by name is the order of
        // creation. rigListPaged relies on it when it expects "rig-049" to end the first page.
        QCOMPARE(sendReport(token, report(QStringLiteral("rig-%1").arg(i, 3, 10, QLatin1Char('0')))).status, 200);
    }
    const Reply refused = sendReport(token, report(QStringLiteral("one-too-many")));
    QCOMPARE(refused.status, 403);
    QVERIFY2(isOneLineError(refused), refused.body.constData());
    QVERIFY(refused.json.value(QLatin1String("error")).toString().contains(QLatin1String("100")));
    // The rigs there go on reporting; another account has its own allowance.
    QCOMPARE(sendReport(token, report(QStringLiteral("rig-042"))).status, 200);
    QCOMPARE(sendReport(signUp(), report(QStringLiteral("one-too-many"))).status, 200);
    // Handed over only after all checks, so rigListPaged does not run on an account that was
    // filled only in part.
    m_manyRigs = token;
}

void TestService::rigsRemovedAndIdleRigsLeaveRoom()
{
    // An instance of its own: three rigs an account, a rig silent for a day
    // no longer counts.
    QProcess proc;
    // On SQLite the instance has this folder to itself; on PostgreSQL it shares the database, and
    // the two accounts signed up below keep the test apart from the others.
    const QString data = m_dir.filePath(QStringLiteral("removal"));
    const quint16 port = startInstance(&proc, {QStringLiteral("--max-rigs"), QStringLiteral("3"),
                                               QStringLiteral("--rig-idle-days"), QStringLiteral("1")},
                                       data, quietEnvironment());
    QVERIFY(port);
    // A failed check returns from the test at once, and this still stops the instance. It is
    // declared after the process, so it runs while the QProcess exists.
    const auto cleanup = qScopeGuard([&proc] {
        proc.terminate();
        proc.waitForFinished(15000);
    });
    const auto signUpAt = [&]() {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("email"), newEmail()},
                                                          {QStringLiteral("password"), QStringLiteral("correct horse")}})
                                    .toJson(QJsonDocument::Compact);
        return callAt(port, "POST", QStringLiteral("/api/signup"), body).json.value(QLatin1String("token")).toString().toLatin1();
    };
    const auto reportAt = [&](const QByteArray &token, const QString &worker) {
        return callAt(port, "POST", QStringLiteral("/api/rig"),
                      QJsonDocument(report(worker)).toJson(QJsonDocument::Compact), token).status;
    };
    const auto workers = [&](const QByteArray &token) {
        QStringList out;
        const QJsonArray list = callAt(port, "GET", QStringLiteral("/api/rigs"), {}, token).json.value(QLatin1String("rigs")).toArray();
        for (const QJsonValue &v : list)
            out << v.toObject().value(QLatin1String("worker")).toString();
        return out;
    };
    const auto remove = [&](const QByteArray &token, const QString &worker) {
        return callAt(port, "DELETE", QStringLiteral("/api/rigs?worker=") + worker, {}, token);
    };
    const QByteArray owner = signUpAt();
    const QByteArray other = signUpAt();
    QVERIFY(!owner.isEmpty() && !other.isEmpty());
    // The three rigs fill the account to its limit, which the refusal of "attic" shows. The other
    // account still has room.
    for (const char *w : {"desk", "laptop", "cellar"})
        QCOMPARE(reportAt(owner, QLatin1String(w)), 200);
    QCOMPARE(reportAt(owner, QStringLiteral("attic")), 403);
    QCOMPARE(reportAt(other, QStringLiteral("desk")), 200);
    QCOMPARE(callAt(port, "POST", QStringLiteral("/api/rigs/command"), R"({"worker":"laptop","cmd":"pause"})", owner).status,
             200);

    // Only the owner removes a rig: someone else's is not found, and a rig
    // of the same name in another account stays.
    QCOMPARE(remove(other, QStringLiteral("laptop")).status, 404);
    QCOMPARE(remove(other, QStringLiteral("cellar")).status, 404);
    QCOMPARE(remove({}, QStringLiteral("laptop")).status, 401);
    QCOMPARE(remove(owner, QStringLiteral("bad name!")).status, 400);
    // The answer to a method that is not supported has to name the ones that are, and so shows
    // that DELETE is offered for this path.
    QCOMPARE(callAt(port, "PUT", QStringLiteral("/api/rigs"), {}, owner).headers.value("allow"), QByteArray("GET, DELETE"));
    Reply r = remove(owner, QStringLiteral("laptop"));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("ok")).toBool(), true);
    // Removing twice is not a success the second time: the rig is gone, and the answer says so.
    QCOMPARE(remove(owner, QStringLiteral("laptop")).status, 404);
    QCOMPARE(workers(owner), (QStringList{QStringLiteral("cellar"), QStringLiteral("desk")}));
    QCOMPARE(workers(other), QStringList{QStringLiteral("desk")});
    // Its place is free again, once.
    QCOMPARE(reportAt(owner, QStringLiteral("attic")), 200);
    // "attic" has taken the place that "laptop" left, so the account is full again. Had the
    // removal freed two places, this would be accepted.
    QCOMPARE(reportAt(owner, QStringLiteral("laptop")), 403);

    // A day and more later, the rigs that stayed silent leave room; one that
    // comes back takes a place again, if there is one.
    setClock(m_clock + 86400 + 60);
    // Only "desk" counts again after this report. "cellar" and "attic" have been silent for 86460
    // seconds, more than the one day allowed, so two places are free.
    QCOMPARE(reportAt(owner, QStringLiteral("desk")), 200);
    // A rig of a removed one's name starts afresh: no command of the old one.
    r = callAt(port, "POST", QStringLiteral("/api/rig"), QJsonDocument(report(QStringLiteral("laptop"))).toJson(), owner);
    QCOMPARE(r.status, 200);
    QVERIFY2(!r.json.contains(QLatin1String("cmd")), r.body.constData());
    // The third and last place. "shed" is refused next, and so is "cellar": a silent rig that
    // returns needs a free place like a new one.
    QCOMPARE(reportAt(owner, QStringLiteral("garage")), 200);
    QCOMPARE(reportAt(owner, QStringLiteral("shed")), 403);
    QCOMPARE(reportAt(owner, QStringLiteral("cellar")), 403);
    // Silent rigs are still listed. The five are the three that count and the two that do not.
    QCOMPARE(workers(owner).size(), 5);
    // Removing a silent rig keeps the count of rows right: after it, a new
    // rig fits only where a reporting one leaves room.
    QCOMPARE(remove(owner, QStringLiteral("cellar")).status, 200);
    QCOMPARE(remove(owner, QStringLiteral("attic")).status, 200);
    QCOMPARE(reportAt(owner, QStringLiteral("shed")), 403);
    // "garage" was reporting, so its removal does free a place, in contrast to the two before it.
    QCOMPARE(remove(owner, QStringLiteral("garage")).status, 200);
    QCOMPARE(reportAt(owner, QStringLiteral("shed")), 200);
    QCOMPARE(workers(owner), (QStringList{QStringLiteral("desk"), QStringLiteral("laptop"), QStringLiteral("shed")}));
}

void TestService::fleetCommandsForEveryRig()
{
    // An instance of its own, where a rig silent for a day no longer counts.
    QProcess proc;
    // Follows one call for all rigs through the cases each rig can be in, then through its limit
    // per account. On PostgreSQL the database is shared, so again only the accounts made here are
    // looked at.
    const quint16 port = startInstance(&proc, {QStringLiteral("--rig-idle-days"), QStringLiteral("1")},
                                       m_dir.filePath(QStringLiteral("fleet")), quietEnvironment());
    QVERIFY(port);
    const auto cleanup = qScopeGuard([&proc] {
        proc.terminate();
        proc.waitForFinished(15000);
    });
    const auto signUpAt = [&]() {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("email"), newEmail()},
                                                          {QStringLiteral("password"), QStringLiteral("correct horse")}})
                                    .toJson(QJsonDocument::Compact);
        return callAt(port, "POST", QStringLiteral("/api/signup"), body).json.value(QLatin1String("token")).toString().toLatin1();
    };
    const auto reportAt = [&](const QByteArray &token, const QString &worker, bool allowRemote) {
        QJsonObject r = report(worker);
        r[QStringLiteral("allowRemote")] = allowRemote;
        return callAt(port, "POST", QStringLiteral("/api/rig"), QJsonDocument(r).toJson(QJsonDocument::Compact), token);
    };
    // The queued commands of each rig by name. A rig that is not listed gives an empty list from
    // value() just as one with an empty queue does.
    const auto pending = [&](const QByteArray &token) {
        QMap<QString, QStringList> out;
        const QJsonArray list = callAt(port, "GET", QStringLiteral("/api/rigs"), {}, token).json.value(QLatin1String("rigs")).toArray();
        for (const QJsonValue &v : list) {
            QStringList cmds;
            for (const QJsonValue &c : v.toObject().value(QLatin1String("pendingCmds")).toArray())
                cmds << c.toString();
            out.insert(v.toObject().value(QLatin1String("worker")).toString(), cmds);
        }
        return out;
    };
    const auto fleet = [&](const char *verb, const QByteArray &token) {
        return callAt(port, "POST", QStringLiteral("/api/rigs/") + QLatin1String(verb), {}, token);
    };
    // Puts the four numbers of an answer in one list so that a failed comparison shows them
    // together. A missing count reads as -1, which differs from a true 0.
    const auto counts = [](const Reply &r) {
        return QList<int>{r.status, r.json.value(QLatin1String("queued")).toInt(-1),
                          r.json.value(QLatin1String("skipped")).toInt(-1), r.json.value(QLatin1String("remoteOff")).toInt(-1)};
    };

    const QByteArray owner = signUpAt();
    const QByteArray other = signUpAt();
    QVERIFY(!owner.isEmpty() && !other.isEmpty());
    // A rig silent for over a day, then the rigs that report: two that take
    // commands, one that does not, one whose queue is full; and another
    // account's rig of the same name.
    QCOMPARE(reportAt(owner, QStringLiteral("yard"), true).status, 200);
    setClock(m_clock + 86400 + 60);
    for (const char *w : {"den", "hall", "full"})
        QCOMPARE(reportAt(owner, QLatin1String(w), true).status, 200);
    QCOMPARE(reportAt(owner, QStringLiteral("loft"), false).status, 200);
    QCOMPARE(reportAt(other, QStringLiteral("den"), true).status, 200);
    // 20 commands fill the queue, so the call below has nowhere to put its own for this rig.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(callAt(port, "POST", QStringLiteral("/api/rigs/command"), R"({"worker":"full","cmd":"work:70"})", owner).status,
                 200);

    // Two queued for "den" and "hall", one skipped for "full" and one with remote control off for
    // "loft". "yard" has been silent for over a day and is in none of the three counts.
    QCOMPARE(counts(fleet("pause-all", owner)), (QList<int>{200, 2, 1, 1}));
    QMap<QString, QStringList> cmds = pending(owner);
    QCOMPARE(cmds.value(QStringLiteral("den")), QStringList{QStringLiteral("pause")});
    QCOMPARE(cmds.value(QStringLiteral("hall")), QStringList{QStringLiteral("pause")});
    QCOMPARE(cmds.value(QStringLiteral("loft")), QStringList());
    QCOMPARE(cmds.value(QStringLiteral("yard")), QStringList());
    QCOMPARE(cmds.value(QStringLiteral("full")).size(), 20);
    QVERIFY(!cmds.value(QStringLiteral("full")).contains(QStringLiteral("pause")));
    QCOMPARE(pending(other).value(QStringLiteral("den")), QStringList());

    // The rig takes it with its next report, as any command.
    QCOMPARE(reportAt(owner, QStringLiteral("den"), true).json.value(QLatin1String("cmd")).toString(), QStringLiteral("pause"));
    QCOMPARE(counts(fleet("resume-all", owner)), (QList<int>{200, 2, 1, 1}));
    // "hall" has not reported since, so both commands wait in the order they were given, while
    // "den" has fetched its "pause" already.
    QCOMPARE(pending(owner).value(QStringLiteral("hall")), (QStringList{QStringLiteral("pause"), QStringLiteral("resume")}));
    // An account without rigs queues nothing.
    QCOMPARE(counts(fleet("pause-all", signUpAt())), (QList<int>{200, 0, 0, 0}));

    QCOMPARE(fleet("pause-all", {}).status, 401);
    QCOMPARE(fleet("resume-all", QByteArray(64, 'a')).status, 401);
    QCOMPARE(callAt(port, "GET", QStringLiteral("/api/rigs/pause-all"), {}, owner).status, 405);

    // Five at once, then one every two seconds (the service's clock here).
    for (int i = 0; i < 3; ++i)
        QCOMPARE(fleet("pause-all", owner).status, 200);
    // The sixth call of this account without the clock having moved: one pause and one resume
    // above and the three just now have used up the five.
    const Reply refused = fleet("resume-all", owner);
    QCOMPARE(refused.status, 429);
    QVERIFY2(isOneLineError(refused), refused.body.constData());
    QCOMPARE(refused.headers.value("retry-after"), QByteArray("2"));
    QCOMPARE(fleet("pause-all", other).status, 200);  // another account's own allowance
    // Two seconds bring back exactly one call, so the first of the two below is served and the
    // second is refused.
    setClock(m_clock + 2);
    QCOMPARE(fleet("resume-all", owner).status, 200);
    QCOMPARE(fleet("resume-all", owner).status, 429);
}

void TestService::rigListPaged()
{
    // Gives a clear failure when the account is missing, instead of a list of comparisons with an
    // empty page.
    QVERIFY(!m_manyRigs.isEmpty());
    // Without a limit: the largest page, and where the next one starts.
    Reply r = call("GET", QStringLiteral("/api/rigs"), {}, m_manyRigs);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("rigs")).toArray().size(), 50);
    // The marker for the next page is the name of the last rig on this one, and "after" asks for
    // what follows it.
    QCOMPARE(r.json.value(QLatin1String("next")).toString(), QStringLiteral("rig-049"));

    QStringList workers;
    QList<int> sizes;
    QString after;
    // Four pages are expected; the bound of ten keeps the test from going round without end should
    // "next" always be present.
    for (int page = 0; page < 10; ++page) {
        r = call("GET", QStringLiteral("/api/rigs?limit=30") + (after.isEmpty() ? QString() : QStringLiteral("&after=") + after),
                 {}, m_manyRigs);
        QCOMPARE(r.status, 200);
        const QJsonArray list = r.json.value(QLatin1String("rigs")).toArray();
        sizes << int(list.size());
        for (const QJsonValue &v : list)
            workers << v.toObject().value(QLatin1String("worker")).toString();
        if (!r.json.contains(QLatin1String("next")))
            break;
        after = r.json.value(QLatin1String("next")).toString();
        // Checks that the marker names the last rig received. A marker further on would skip rigs
        // and an earlier one would repeat them.
        QCOMPARE(after, workers.constLast());
    }
    QCOMPARE(sizes, QList<int>({30, 30, 30, 10}));
    QStringList expected;
    for (int i = 0; i < 100; ++i)
        expected << QStringLiteral("rig-%1").arg(i, 3, 10, QLatin1Char('0'));
    QCOMPARE(workers, expected);

    // Limits just outside the range from 1 to 50, one that is no number, a name with a blank, and
    // an empty name. Because the last is refused, the loop above leaves "after" out for its first
    // page.
    for (const char *query : {"limit=0", "limit=51", "limit=x", "after=a%20b", "after="}) {
        r = call("GET", QStringLiteral("/api/rigs?") + QLatin1String(query), {}, m_manyRigs);
        QCOMPARE(r.status, 400);
        QVERIFY2(isOneLineError(r), query);
    }
}

void TestService::historyMergedBeforeTheLastHour()
{
    const QByteArray token = signUp();
    // Two hours of reports, one a minute, the speed telling the minute.
    const double start = std::floor(m_clock / 3600) * 3600 + 7200;
    // One report in each of minutes 0 to 119 with the minute as its speed in kH/s, so the mean of
    // a merged group tells which minutes went into it.
    for (int m = 0; m < 120; ++m) {
        setClock(start + m * 60 + 10);
        QCOMPARE(sendReport(token, report(QStringLiteral("chart"), QStringLiteral("mining"),
                                          QStringLiteral("%1 kH/s").arg(m))).status, 200);
    }
    const QJsonArray h = rigs(token).at(0).toObject().value(QLatin1String("history")).toArray();
    // Minutes 0-58 as 12 points of five minutes (the last of four), 59-119 one a minute.
    QCOMPARE(h.size(), 12 + 61);
    auto t = [&h](int i) { return qint64(h[i].toObject().value(QLatin1String("t")).toDouble()); };
    auto hps = [&h](int i) { return h[i].toObject().value(QLatin1String("hps")).toDouble(); };
    // A merged point has the time of its last report, not of its middle or its start, so the first
    // stands at minute 4.
    QCOMPARE(t(0), qint64(start + 4 * 60 + 10));
    QCOMPARE(hps(0), 2000.0);  // the mean of minutes 0 to 4
    QCOMPARE(t(11), qint64(start + 58 * 60 + 10));
    // The mean of 55, 56, 57 and 58 is 56.5 kH/s. Dividing by five instead of by the four reports
    // there are would give 45.2.
    QCOMPARE(hps(11), 56500.0);
    QCOMPARE(t(12), qint64(start + 59 * 60 + 10));
    QCOMPARE(hps(12), 59000.0);
    QCOMPARE(t(72), qint64(start + 119 * 60 + 10));
    // Point 11 stands at minute 58 and the one before it at 54, hence 240 seconds there; from
    // minute 58 to 59 it is 60 again.
    for (int i = 1; i < h.size(); ++i)
        QCOMPARE(t(i) - t(i - 1), qint64(i <= 10 ? 300 : i == 11 ? 240 : 60));
}

void TestService::historyKeepsPauseReasons()
{
    const QByteArray token = signUp();
    // On a full hour, so that minutes 0 to 4 and 5 to 9 are each one of the groups of five that
    // are merged.
    const double start = std::floor(m_clock / 3600) * 3600 + 7200;
    const auto at = [&](int minute, const QString &status, const QString &why) {
        setClock(start + minute * 60 + 10);
        QJsonObject r = report(QStringLiteral("pauses"), status, status == QLatin1String("mining") ? QStringLiteral("1 kH/s") : QString());
        r[QStringLiteral("why")] = why;
        return sendReport(token, r).status;
    };
    // Two hours back: five minutes too hot, then five mining but one of them on battery.
    for (int m = 0; m < 5; ++m)
        QCOMPARE(at(m, QStringLiteral("paused"), QStringLiteral("too hot")), 200);
    // Minute 7 is the only pause among five, and its reason must not be given to the group as a
    // whole.
    for (int m = 5; m < 10; ++m)
        QCOMPARE(at(m, m == 7 ? QStringLiteral("paused") : QStringLiteral("mining"), m == 7 ? QStringLiteral("on battery") : QString()),
                 200);
    // Now: a long reason, a stopped rig, a pause without a reason.
    QCOMPARE(at(120, QStringLiteral("paused"), QString(100, QLatin1Char('w'))), 200);
    QCOMPARE(at(121, QStringLiteral("stopped"), QStringLiteral("app closed")), 200);
    QCOMPARE(at(122, QStringLiteral("paused"), QString()), 200);

    const QJsonArray h = rigs(token).at(0).toObject().value(QLatin1String("history")).toArray();
    QCOMPARE(h.size(), 5);
    const auto point = [&h](int i) {
        const QJsonObject o = h[i].toObject();
        // Puts "(none)" for a missing reason, so that an empty "why" in the answer would not be
        // taken for one that was left out.
        return QStringList{o.value(QLatin1String("status")).toString(),
                           o.contains(QLatin1String("why")) ? o.value(QLatin1String("why")).toString() : QStringLiteral("(none)")};
    };
    // Merged five minutes to one, a wholly paused group keeps its reason; a
    // group that mined is "mining", with none.
    QCOMPARE(point(0), (QStringList{QStringLiteral("paused"), QStringLiteral("too hot")}));
    QCOMPARE(point(1), (QStringList{QStringLiteral("mining"), QStringLiteral("(none)")}));
    // Of the 100 characters sent, 64 are kept in the history.
    QCOMPARE(point(2), (QStringList{QStringLiteral("paused"), QString(64, QLatin1Char('w'))}));
    // The report gave a reason, but a reason is kept for a pause only, and a stopped rig has none
    // in its history.
    QCOMPARE(point(3), (QStringList{QStringLiteral("stopped"), QStringLiteral("(none)")}));
    QCOMPARE(point(4), (QStringList{QStringLiteral("paused"), QStringLiteral("(none)")}));
}

// ---- commands across failures -----------------------------------------------------

void TestService::commandSurvivesCrashBeforeAnswer()
{
    // The service dies right after storing a report that takes a command,
    // before answering it: the command is not lost.
    const QString data = m_dir.filePath(QStringLiteral("crash-data"));
    // The environment variable makes this one process end itself at the point the test is about.
    // The second process below is started without it.
    QProcessEnvironment env = quietEnvironment();
    env.insert(QStringLiteral("TOLVA_TEST_CRASH_AFTER_DELIVERY"), QStringLiteral("1"));
    QProcess crashing;
    const quint16 port = startInstance(&crashing, {}, data, env);
    QVERIFY(port > 0);
    const Reply signup = callAt(port, "POST", QStringLiteral("/api/signup"),
                                QJsonDocument(QJsonObject{{QStringLiteral("email"), newEmail()},
                                                          {QStringLiteral("password"), QStringLiteral("correct horse")}})
                                    .toJson(QJsonDocument::Compact));
    const QByteArray token = signup.json.value(QLatin1String("token")).toString().toLatin1();
    QVERIFY(!token.isEmpty());
    const QByteArray body = QJsonDocument(report(QStringLiteral("crashy"))).toJson(QJsonDocument::Compact);
    // This first report creates the rig and takes no command, so it is answered normally; the
    // process ends only at the report that delivers one.
    QCOMPARE(callAt(port, "POST", QStringLiteral("/api/rig"), body, token).status, 200);
    QCOMPARE(callAt(port, "POST", QStringLiteral("/api/rigs/command"),
                    R"({"worker":"crashy","cmd":"pause"})", token).status, 200);
    QCOMPARE(callAt(port, "POST", QStringLiteral("/api/rig"), body, token).status, 0);  // no answer
    // waitForFinished gives false for a process that has already ended, so the state is asked
    // first.
    QVERIFY(crashing.state() == QProcess::NotRunning || crashing.waitForFinished(15000));
    QCOMPARE(crashing.exitStatus(), QProcess::CrashExit);

    QProcess again;
    // A new process on the same folder: what it knows of the command can only have come from the
    // database.
    const quint16 port2 = startInstance(&again, {}, data, quietEnvironment());
    QVERIFY(port2 > 0);
    setClock(m_clock + 30);
    Reply r = callAt(port2, "POST", QStringLiteral("/api/rig"), body, token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("cmd")).toString(), QStringLiteral("pause"));
    // Answered this time: it does not come again.
    setClock(m_clock + 30);
    r = callAt(port2, "POST", QStringLiteral("/api/rig"), body, token);
    QCOMPARE(r.status, 200);
    // The body has no "received" list, so the answer given before is what settles the command.
    QVERIFY(!r.json.contains(QLatin1String("cmd")));
    again.terminate();
    QVERIFY(again.waitForFinished(15000));
}

void TestService::instanceStartsBesideBusyTables()
{
    if (!m_pg)
        QSKIP("PostgreSQL's table locks only");
    // A serving instance's transaction holds write locks on every table
    // while another instance starts on the same database (a restart, one
    // more instance). The new one must not take a lock that waits for them:
    // it would hold up every query queued behind it, or deadlock with one.
    const QString name = QStringLiteral("busy");
    {
        // The locks belong to this connection's transaction and last until the rollback near the
        // end, so the new instance meets them during its whole start-up.
        QSqlDatabase db = openDatabase(name, true, m_pgUrl, {}, true);
        QVERIFY(db.isOpen());
        QVERIFY(db.transaction());
        QSqlQuery q(db);
        // ROW EXCLUSIVE is the mode that inserts, updates and deletes take. It goes together with
        // itself, so ordinary writes pass, while the stronger locks of most changes to a table's
        // structure would have to wait.
        QVERIFY2(q.exec(QStringLiteral("LOCK TABLE accounts, tokens, rigs, history, commands, settings, signin_limits,"
                                       " signin_devices, alerts IN ROW EXCLUSIVE MODE")),
                 qPrintable(q.lastError().text()));
        // A table lock waited for in this database. Other tests share the
        // database; their row locks and the start-up's advisory lock (an
        // instance of theirs starting too) are not what this looks for.
        const auto waiting = [&] {
            // Returns the first waiting lock as text, with its mode, its table and the statement
            // waiting for it, or an empty string. Asking from the connection that holds the locks
            // does not change them.
            QSqlQuery w(db);
            if (!w.exec(QStringLiteral("SELECT l.mode || ' on ' || CAST(CAST(l.relation AS regclass) AS TEXT) || ': '"
                                       " || COALESCE(a.query, '') FROM pg_locks l"
                                       " LEFT JOIN pg_stat_activity a ON a.pid = l.pid WHERE NOT l.granted"
                                       " AND l.locktype = 'relation' AND l.database = (SELECT oid FROM pg_database"
                                       " WHERE datname = current_database())"))
                || !w.next())
                return QString();
            return w.value(0).toString();
        };
        // Started here by hand and not by launch(), because the wait for the port has to look for
        // blocked locks in between.
        QProcess second;
        second.setProcessEnvironment(quietEnvironment());
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QStringLiteral(TOLVA_SERVICE_PATH), instanceArgs({}));
        QVERIFY(second.waitForStarted());
        QString blocked;
        QElapsedTimer t;
        t.start();
        // Generous: a loaded machine with a sanitizer build starts slowly.
        while (!second.canReadLine() && blocked.isEmpty() && second.state() == QProcess::Running
               && t.elapsed() < 90000) {
            second.waitForReadyRead(100);
            blocked = waiting();
        }
        const bool listening = second.canReadLine() && second.readLine().trimmed().toUInt() > 0;
        second.terminate();
        // Should SIGTERM not end a process that is stuck, it is killed and waited for. This comes
        // before the checks on the outcome, which return from the test when they fail.
        QVERIFY(second.waitForFinished(15000) || (second.kill(), second.waitForFinished()));
        QVERIFY2(blocked.isEmpty(), qPrintable(QStringLiteral("the starting instance waits in: ") + blocked));
        QVERIFY(listening);
        db.rollback();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

namespace {

// The tables as the service's first version made them, with an account, a
// token, a rig and a command queued for it.
const char *const kFirstSqliteTables[] = {
    "CREATE TABLE accounts(id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, pwhash TEXT NOT NULL, krx TEXT,"
    " created REAL NOT NULL)",
    "CREATE TABLE tokens(hash TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " created REAL NOT NULL)",
    "CREATE INDEX tokens_account ON tokens(account_id)",
    "CREATE TABLE rigs(id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " worker TEXT NOT NULL, report TEXT NOT NULL, last_seen REAL NOT NULL, owed REAL NOT NULL DEFAULT 0,"
    " UNIQUE(account_id, worker))",
    "CREATE TABLE history(rig_id INTEGER NOT NULL REFERENCES rigs(id) ON DELETE CASCADE, minute INTEGER NOT NULL,"
    " t INTEGER NOT NULL, hps REAL NOT NULL, status INTEGER NOT NULL, PRIMARY KEY(rig_id, minute)) WITHOUT ROWID",
    "CREATE TABLE commands(id INTEGER PRIMARY KEY, rig_id INTEGER NOT NULL REFERENCES rigs(id) ON DELETE CASCADE,"
    " cmd TEXT NOT NULL, created REAL NOT NULL)",
    "CREATE INDEX commands_rig ON commands(rig_id, id)",
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};
// The same tables with PostgreSQL's types. BIGSERIAL takes identifiers from a sequence that rows
// inserted with an explicit id do not advance, which is why the test sets the sequence itself.
const char *const kFirstPostgresTables[] = {
    "CREATE TABLE accounts(id BIGSERIAL PRIMARY KEY, email TEXT NOT NULL UNIQUE, pwhash TEXT NOT NULL, krx TEXT,"
    " created DOUBLE PRECISION NOT NULL)",
    "CREATE TABLE tokens(hash TEXT PRIMARY KEY, account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " created DOUBLE PRECISION NOT NULL)",
    "CREATE INDEX tokens_account ON tokens(account_id)",
    "CREATE TABLE rigs(id BIGSERIAL PRIMARY KEY, account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " worker TEXT NOT NULL, report TEXT NOT NULL, last_seen DOUBLE PRECISION NOT NULL,"
    " owed DOUBLE PRECISION NOT NULL DEFAULT 0, UNIQUE(account_id, worker))",
    "CREATE TABLE history(rig_id BIGINT NOT NULL REFERENCES rigs(id) ON DELETE CASCADE, minute BIGINT NOT NULL,"
    " t BIGINT NOT NULL, hps DOUBLE PRECISION NOT NULL, status SMALLINT NOT NULL, PRIMARY KEY(rig_id, minute))",
    "CREATE TABLE commands(id BIGSERIAL PRIMARY KEY, rig_id BIGINT NOT NULL REFERENCES rigs(id) ON DELETE CASCADE,"
    " cmd TEXT NOT NULL, created DOUBLE PRECISION NOT NULL)",
    "CREATE INDEX commands_rig ON commands(rig_id, id)",
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

} // namespace

void TestService::firstVersionDatabaseUpgraded()
{
    // A database the first version made and used is brought up to this one
    // by the next start, its data kept; a start after that has nothing to do.
    const QString dataDir = m_dir.filePath(QStringLiteral("first-version"));
    // The test builds the old tables and rows by hand, starts the service on them twice and checks
    // what still works. On PostgreSQL that needs a database of its own, as the shared one already
    // has the present tables.
    QString url = m_pgUrl;
    const QString dbName = QStringLiteral("tolva_first_") + m_runId;
    const QString admin = QStringLiteral("first-admin");
    const QString name = QStringLiteral("first");
    // Declared ahead of the processes, so it runs after they are destroyed when a check fails.
    // PostgreSQL does not drop a database while there are connections to it.
    auto dropDatabase = qScopeGuard([&] {
        if (!m_pg)
            return;
        {
            QSqlDatabase a = openDatabase(admin, true, m_pgUrl, {}, true);
            QSqlQuery(a).exec(QStringLiteral("DROP DATABASE IF EXISTS ") + dbName);
            a.close();
        }
        QSqlDatabase::removeDatabase(admin);
    });
    if (m_pg) {
        QUrl u(m_pgUrl);
        // The same server and user as the test's database, with only the name exchanged. The run
        // id in the name consists of hexadecimal digits, so it needs no quoting in the statements.
        u.setPath(QLatin1Char('/') + dbName);
        url = u.toString();
        bool made = false;
        {
            QSqlDatabase a = openDatabase(admin, true, m_pgUrl, {}, true);
            QSqlQuery q(a);
            made = q.exec(QStringLiteral("CREATE DATABASE ") + dbName);
            if (!made)
                qWarning() << q.lastError().text();
            a.close();
        }
        QSqlDatabase::removeDatabase(admin);
        QVERIFY(made);
    } else {
        QVERIFY(QDir().mkpath(dataDir));
    }

    // Four characters sixteen times make the 64 hexadecimal digits of a token. Knowing it in
    // advance lets its hash be written into the table before any service has run.
    const QByteArray token = QByteArray("f1a5").repeated(16);  // shaped as the service makes them
    const QByteArray body = QJsonDocument(report(QStringLiteral("old-rig"))).toJson(QJsonDocument::Compact);
    {
        QSqlDatabase db = openDatabase(name, m_pg, url, dataDir + QStringLiteral("/tolva.db"), true);
        QVERIFY(db.isOpen());
        QSqlQuery q(db);
        for (const char *sql : m_pg ? QList<const char *>(std::begin(kFirstPostgresTables), std::end(kFirstPostgresTables))
                                    : QList<const char *>(std::begin(kFirstSqliteTables), std::end(kFirstSqliteTables)))
            QVERIFY2(q.exec(QString::fromLatin1(sql)), qPrintable(q.lastError().text()));
        const QString made = QString::number(m_clock - 86400, 'f', 3);
        // The parts of a row refer to each other by fixed identifiers: the token and the rig to
        // account 1, the command to rig 1. The time of the account, token and command lies a day
        // back, that of the rig's last report one minute.
        QStringList rows = {
            QStringLiteral("INSERT INTO accounts(id, email, pwhash, created) VALUES(1, 'first@example.test', 'x', %1)").arg(made),
            QStringLiteral("INSERT INTO tokens(hash, account_id, created) VALUES('%1', 1, %2)")
                .arg(QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex()), made),
            QStringLiteral("INSERT INTO rigs(id, account_id, worker, report, last_seen) VALUES(1, 1, 'old-rig', '%1', %2)")
                .arg(QString::fromUtf8(body), QString::number(m_clock - 60, 'f', 3)),
            QStringLiteral("INSERT INTO commands(id, rig_id, cmd, created) VALUES(7, 1, 'pause', %1)").arg(made),
        };
        if (m_pg)  // as if commands 1 to 6 went before
            rows += QStringLiteral("SELECT setval(pg_get_serial_sequence('commands', 'id'), 7)");
        for (const QString &sql : rows)
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);

    // The command line names the shared database, so its address is replaced by that of the new
    // one. On SQLite the folder is enough.
    QStringList args = instanceArgs(dataDir);
    if (m_pg)
        args[args.indexOf(m_pgUrl)] = url;
    const auto start = [&](QProcess *p) { return launch(p, args, quietEnvironment()); };
    const auto stop = [](QProcess *p) {
        p->terminate();
        return p->waitForFinished(15000) && p->exitCode() == 0;
    };

    // The token made before tokens expired still works; the command queued
    // before commands were kept until sent goes out with its id.
    QProcess upgraded;
    quint16 port = start(&upgraded);
    QVERIFY(port > 0);
    Reply r = callAt(port, "POST", QStringLiteral("/api/rig"), body, token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("cmd")).toString(), QStringLiteral("pause"));
    // The identifier comes from the old row, which proves that the command itself was carried over
    // and not made anew.
    QCOMPARE(r.json.value(QLatin1String("cmdId")).toInteger(), 7);
    r = callAt(port, "GET", QStringLiteral("/api/rigs"), {}, token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("rigs")).toArray().size(), 1);
    // The history keeps a pause's reason now.
    setClock(m_clock + 60);
    // Storing the reason needs a column the tables above do not have, so this report fails if the
    // start did not add it.
    QJsonObject paused = report(QStringLiteral("old-rig"), QStringLiteral("paused"), QString());
    paused[QStringLiteral("why")] = QStringLiteral("on battery");
    QCOMPARE(callAt(port, "POST", QStringLiteral("/api/rig"), QJsonDocument(paused).toJson(QJsonDocument::Compact), token).status,
             200);
    const QJsonArray history = callAt(port, "GET", QStringLiteral("/api/rigs"), {}, token)
                                   .json.value(QLatin1String("rigs")).toArray().at(0).toObject()
                                   .value(QLatin1String("history")).toArray();
    QCOMPARE(history.last().toObject().value(QLatin1String("why")).toString(), QStringLiteral("on battery"));
    // A new command gets an id never given before.
    QCOMPARE(callAt(port, "POST", QStringLiteral("/api/rigs/command"), R"({"worker":"old-rig","cmd":"resume"})", token)
                 .status,
             200);
    // An orderly stop with exit code 0, so the second start meets a finished database and not one
    // that needs recovery.
    QVERIFY(stop(&upgraded));

    QProcess again;
    port = start(&again);
    QVERIFY(port > 0);
    setClock(m_clock + 30);
    QJsonObject confirming = report(QStringLiteral("old-rig"));
    // Confirms the command delivered before the restart, so it is settled and the next one in the
    // queue is free to go.
    confirming[QStringLiteral("received")] = QJsonArray{7};
    r = callAt(port, "POST", QStringLiteral("/api/rig"), QJsonDocument(confirming).toJson(QJsonDocument::Compact), token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("cmd")).toString(), QStringLiteral("resume"));
    // Identifiers must not be used again: a rig that remembers having taken in 7 would otherwise
    // ignore the new command.
    QVERIFY(r.json.value(QLatin1String("cmdId")).toInteger() > 7);
    QVERIFY(stop(&again));
}

void TestService::addressesStoredWithATrailingDot()
{
    // Accounts made before an address's trailing dot was dropped: one alone
    // takes the usual form and is found with or without the dot; one whose
    // other form is another account's keeps its address, and each is found
    // as typed.
    const QString dataDir = m_dir.filePath(QStringLiteral("trailing-dot"));
    QVERIFY(QDir().mkpath(dataDir));
    // Five accounts sign up from one address here, so the limit on sign-ups is switched off as it
    // is for the shared service.
    const auto start = [&](QProcess *p) {
        return startInstance(p, {QStringLiteral("--signup-limit"), QStringLiteral("0")}, dataDir, quietEnvironment());
    };
    const auto stop = [](QProcess *p) {
        p->terminate();
        return p->waitForFinished(15000) && p->exitCode() == 0;
    };
    const auto account = [this](const QString &name) {
        return QStringLiteral("%1-%2@example.test").arg(name, m_runId);
    };
    const auto credentials = [](const QString &email, const QString &password) {
        return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
            .toJson(QJsonDocument::Compact);
    };
    // Stored address (after the rows are changed as older versions kept
    // them) and password.
    const struct {
        // Each account is made under a plain address and changed in the database afterwards, which
        // gives it a real password hash without the test knowing how one is made.
        QString signedUp;
        QString stored;
        QString password;
    } accounts[] = {
        {account(QStringLiteral("dot")), account(QStringLiteral("dot")) + QLatin1Char('.'), QStringLiteral("dot password")},
        {account(QStringLiteral("twin")), account(QStringLiteral("twin")), QStringLiteral("twin password")},
        {account(QStringLiteral("twin-b")), account(QStringLiteral("twin")) + QLatin1Char('.'), QStringLiteral("dotted twin password")},
        {account(QStringLiteral("two")), account(QStringLiteral("two")) + QLatin1Char('.'), QStringLiteral("one dot password")},
        {account(QStringLiteral("two-b")), account(QStringLiteral("two")) + QStringLiteral(".."), QStringLiteral("two dots password")},
    };
    {
        QProcess before;
        // This first process only creates the accounts. It is stopped before the rows are changed,
        // so the change is in place when the next start looks at them.
        const quint16 port = start(&before);
        QVERIFY(port > 0);
        for (const auto &a : accounts)
            QCOMPARE(callAt(port, "POST", QStringLiteral("/api/signup"), credentials(a.signedUp, a.password)).status, 200);
        QVERIFY(stop(&before));
    }
    const QString name = QStringLiteral("dots");
    {
        QSqlDatabase db = openDatabase(name, m_pg, m_pgUrl, dataDir + QStringLiteral("/tolva.db"), true);
        QVERIFY(db.isOpen());
        QSqlQuery q(db);
        for (const auto &a : accounts) {
            // "twin" keeps its address. It is what prevents "twin." from losing its dot, since two
            // accounts cannot share one address.
            if (a.stored == a.signedUp)
                continue;
            QVERIFY(q.prepare(QStringLiteral("UPDATE accounts SET email = ? WHERE email = ?")));
            q.addBindValue(a.stored);
            q.addBindValue(a.signedUp);
            QVERIFY2(q.exec() && q.numRowsAffected() == 1, qPrintable(q.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);

    QProcess after;
    const quint16 port = start(&after);
    QVERIFY(port > 0);
    // Gives the account's address after a sign-in, or the status as text after a refusal, so both
    // outcomes fit in one column of the table below.
    const auto signIn = [&](const QString &email, const QString &password) {
        const Reply r = callAt(port, "POST", QStringLiteral("/api/login"), credentials(email, password));
        if (r.status != 200)
            return QStringLiteral("status %1").arg(r.status);
        return callAt(port, "GET", QStringLiteral("/api/me"), {}, r.json.value(QLatin1String("token")).toString().toLatin1())
            .json.value(QLatin1String("email"))
            .toString();
    };
    const QString dot = account(QStringLiteral("dot"));
    const QString twin = account(QStringLiteral("twin"));
    const QString two = account(QStringLiteral("two"));
    // typed, password: the account's address
    const struct {
        // The passwords tell the accounts apart: "twin." opens only with the password of the
        // dotted account, and the other twin's password gets 401. "two." and "two.." would both
        // become "two", so both keep their dots.
        QString typed;
        QString password;
        QString found;
    } signIns[] = {
        {dot, QStringLiteral("dot password"), dot},
        {dot + QLatin1Char('.'), QStringLiteral("dot password"), dot},
        {dot.toUpper() + QLatin1Char('.'), QStringLiteral("dot password"), dot},
        {twin, QStringLiteral("twin password"), twin},
        {twin + QLatin1Char('.'), QStringLiteral("dotted twin password"), twin + QLatin1Char('.')},
        {twin + QLatin1Char('.'), QStringLiteral("twin password"), QStringLiteral("status 401")},
        {two + QLatin1Char('.'), QStringLiteral("one dot password"), two + QLatin1Char('.')},
        {two + QStringLiteral(".."), QStringLiteral("two dots password"), two + QStringLiteral("..")},
    };
    // The upper-case row passes through both rules at once, the one on case and the one on the
    // dot.
    for (const auto &s : signIns)
        QCOMPARE(signIn(s.typed, s.password), s.found);
    // The joined address is taken in either form.
    for (const QString &taken : {dot, dot + QLatin1Char('.')})
        QCOMPARE(callAt(port, "POST", QStringLiteral("/api/signup"), credentials(taken, QStringLiteral("a new password"))).status,
                 409);
    QVERIFY(stop(&after));
}

void TestService::acknowledgedCommandsSurviveKill()
{
    // Rigs report while commands are queued, and the service is killed a
    // moment after the reports went out; three times over. Every command
    // acknowledged as queued reaches its rig, in order (perhaps twice).
    const QString data = m_dir.filePath(QStringLiteral("kill-data"));
    const QStringList workers = {QStringLiteral("k0"), QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3")};
    const QStringList cmds = {QStringLiteral("pause"), QStringLiteral("resume"), QStringLiteral("work:60"),
                              QStringLiteral("work:90")};
    // "acknowledged" holds what the service promised to deliver and "seen" what the rigs received,
    // each in order by rig. The end of the test compares the two.
    QHash<QString, QStringList> acknowledged, seen;
    QByteArray token;
    // Takes the command from an answer that may be missing because of the kill. An empty or broken
    // answer has status 0 and adds nothing.
    auto take = [&](const QString &worker, const QByteArray &answer) {
        const Reply r = parseRaw(answer);
        if (r.status == 200 && r.json.contains(QLatin1String("cmd")))
            seen[worker] << r.json.value(QLatin1String("cmd")).toString();
    };
    auto reportRequest = [&](const QString &worker) {
        const QByteArray body = QJsonDocument(report(worker)).toJson(QJsonDocument::Compact);
        return "POST /api/rig HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token
               + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    for (int run = 0; run < 3; ++run) {
        QProcess p;
        const quint16 port = startInstance(&p, {}, data, quietEnvironment());
        QVERIFY(port > 0);
        // The account is made in the first round only; the later processes find it in the database
        // the killed one left behind.
        if (token.isEmpty()) {
            token = callAt(port, "POST", QStringLiteral("/api/signup"),
                           QJsonDocument(QJsonObject{{QStringLiteral("email"), newEmail()},
                                                     {QStringLiteral("password"), QStringLiteral("correct horse")}})
                               .toJson(QJsonDocument::Compact))
                        .json.value(QLatin1String("token")).toString().toLatin1();
            QVERIFY(!token.isEmpty());
        }
        setClock(m_clock + 30);
        for (qsizetype i = 0; i < workers.size(); ++i) {
            const QByteArray body = QJsonDocument(report(workers[i])).toJson(QJsonDocument::Compact);
            const Reply r = callAt(port, "POST", QStringLiteral("/api/rig"), body, token);
            QCOMPARE(r.status, 200);
            if (r.json.contains(QLatin1String("cmd")))
                seen[workers[i]] << r.json.value(QLatin1String("cmd")).toString();
            // Shifts by one each round, so "k0" gets pause, resume and work:60. The commands of a
            // rig all differ, which lets the order be told from the names alone.
            const QString cmd = cmds[(run + i) % cmds.size()];
            const QByteArray cmdBody = QJsonDocument(QJsonObject{{QStringLiteral("worker"), workers[i]},
                                                                 {QStringLiteral("cmd"), cmd}})
                                           .toJson(QJsonDocument::Compact);
            if (callAt(port, "POST", QStringLiteral("/api/rigs/command"), cmdBody, token).status == 200)
                acknowledged[workers[i]] << cmd;
        }
        setClock(m_clock + 30);
        // Connected before anything is written, so the reports arrive together and the kill falls
        // on several of them at work.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (const QString &w : workers) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(sockets.back()->waitForConnected(5000));
        }
        for (qsizetype i = 0; i < workers.size(); ++i) {
            sockets[size_t(i)]->write(reportRequest(workers[i]));
            sockets[size_t(i)]->flush();
        }
        // Somewhere between taking the reports in and answering them.
        QThread::usleep(ulong(run) * 2000);
        ::kill(pid_t(p.processId()), SIGKILL);
        // The signal cannot be caught, so the process ends without finishing what it was doing.
        // The next start on the folder has to wait until it is gone.
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(15000));
        // Reads what was sent before the end. A command whose answer was lost does not count as
        // seen and has to come again later.
        for (qsizetype i = 0; i < workers.size(); ++i)
            take(workers[i], readAnswers(*sockets[size_t(i)], 1, 5000));
    }
    // The rigs go on reporting to a service that stays up.
    QProcess last;
    const quint16 port = startInstance(&last, {}, data, quietEnvironment());
    QVERIFY(port > 0);
    for (const QString &w : workers) {
        const QByteArray body = QJsonDocument(report(w)).toJson(QJsonDocument::Compact);
        // Each rig has at most three commands and some may come twice, so 30 reports are plenty;
        // the loop ends at the first answer without a command. The 30 seconds between them let a
        // delivery without confirmation be repeated.
        for (int n = 0; n < 30; ++n) {
            setClock(m_clock + 30);
            const Reply r = callAt(port, "POST", QStringLiteral("/api/rig"), body, token);
            QCOMPARE(r.status, 200);
            if (!r.json.contains(QLatin1String("cmd")))
                break;
            seen[w] << r.json.value(QLatin1String("cmd")).toString();
        }
    }
    last.terminate();
    QVERIFY(last.waitForFinished(15000));
    for (const QString &w : workers) {
        // Each acknowledged command, in order, among those the rig saw.
        qsizetype next = 0;
        // Steps through what the rig saw and moves on at each match. If pause, resume, work:60
        // were promised and pause, pause, resume, work:60 were seen, the second pause is passed
        // over and all three are found. A command lost or out of order leaves next behind.
        for (const QString &c : std::as_const(seen[w]))
            if (next < acknowledged[w].size() && c == acknowledged[w][next])
                ++next;
        QVERIFY2(next == acknowledged[w].size(),
                 qPrintable(QStringLiteral("%1: queued %2, seen %3")
                                .arg(w, acknowledged[w].join(QLatin1Char(',')), seen[w].join(QLatin1Char(',')))));
        // Makes sure that each rig had a command acknowledged in all three rounds, as the
        // comparison above would also pass with empty lists.
        QCOMPARE(acknowledged[w].size(), qsizetype(3));
    }
}

void TestService::queueLimitExactUnderParallelRequests()
{
    // 60 requests at once, five of them "Pause all" for the account of the
    // rig; on PostgreSQL half of them through a second service process on
    // the same database.
    const QByteArray token = signUp();
    QCOMPARE(sendReport(token, report(QStringLiteral("busy"))).status, 200);
    const auto fleetRequest = [&token] {
        return "POST /api/rigs/pause-all HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token
               + "\r\nContent-Length: 0\r\n\r\n";
    };
    QProcess second;
    // On SQLite both halves go to the shared service; on PostgreSQL the limit must hold between
    // two processes that know of each other only through the database.
    quint16 other = m_port;
    if (m_pg) {
        other = startInstance(&second, {}, {}, quietEnvironment());
        QVERIFY(other > 0);
    }
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // All 60 connections are open before the first request is written, so that the requests
    // compete for the queue instead of coming one by one.
    for (int i = 0; i < 60; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, i % 2 ? other : m_port);
        QVERIFY(sockets.back()->waitForConnected(5000));
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
        // Five of them: what an account may send at once.
        sockets[i]->write(i % 12 == 5 ? fleetRequest() : queueCmd(token, QStringLiteral("busy"), QStringLiteral("pause")));
        sockets[i]->flush();
    }
    int queued = 0, full = 0;
    for (size_t i = 0; i < sockets.size(); ++i) {
        const Reply r = parseRaw(readAnswers(*sockets[i], 1));
        // Such a request succeeds whether or not the rig had room. What became of its one rig is
        // told by the counts in the answer, so they are added up here instead of the status.
        if (i % 12 == 5) {
            QCOMPARE(r.status, 200);
            queued += r.json.value(QLatin1String("queued")).toInt();
            full += r.json.value(QLatin1String("skipped")).toInt();
            continue;
        }
        queued += r.status == 200;
        full += r.status == 429;
    }
    // 60 attempts for 20 places: not one more may get in although many saw room at the same time,
    // and not one fewer may be accepted.
    QCOMPARE(queued, 20);
    QCOMPARE(full, 40);
    QCOMPARE(rigs(token).at(0).toObject().value(QLatin1String("pendingCmds")).toArray().size(), 20);
    if (m_pg) {
        second.terminate();
        QVERIFY(second.waitForFinished(15000));
    }
}

namespace {

QByteArray reportRequest(const QByteArray &token, const QJsonObject &report)
{
    // Kept free of the test object so that it can be used for any account and rig; the connection
    // is closed after the answer.
    const QByteArray body = QJsonDocument(report).toJson(QJsonDocument::Compact);
    return "POST /api/rig HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A report of a rig that confirms the commands it has taken in.
QJsonObject confirming(QJsonObject report, const QList<qint64> &received)
{
    // An empty list is not the same as no list. It says that the rig does confirm commands and has
    // none to confirm now, and the service then keeps a delivered command until its identifier
    // comes back.
    QJsonArray ids;
    for (const qint64 id : received)
        ids.append(id);
    report[QStringLiteral("received")] = ids;
    return report;
}

} // namespace

void TestService::commandKeptUntilConfirmed_data()
{
    QTest::addColumn<bool>("confirms");     // the rig's reports carry "received"
    QTest::addColumn<bool>("hangsUp");      // the rig closes its connection before the answer
    QTest::addColumn<double>("later");      // seconds from the delivery to the rig's next report
    QTest::addColumn<bool>("names");        // that report names the delivered command as received
    QTest::addColumn<QString>("expected");  // the command that report gets ("" none)

    // Two commands are queued in each row, pause and then work:70. Getting pause again means that
    // the delivery was taken for lost, getting work:70 means that it was settled, and getting
    // nothing means that the service still waits for the confirmation.
    QTest::newRow("hung up, next report") << true << true << 30.0 << false << "pause";
    QTest::newRow("hung up, a report within the wait") << true << true << 15.0 << false << "";
    QTest::newRow("taken in and confirmed") << true << false << 30.0 << true << "work:70";
    QTest::newRow("confirmed at once") << true << false << 1.0 << true << "work:70";
    // With the row of 30 seconds above, this places the wait between 19 and 30 seconds: a command
    // is not repeated while its first answer may still be on the way.
    QTest::newRow("slow reply still on its way") << true << false << 19.0 << false << "";
    QTest::newRow("another instance's clock 1 s behind") << true << false << -1.0 << false << "";
    // A small step back counts as two clocks that differ, but a large one must not stretch the
    // wait to an hour, so the command is sent again.
    QTest::newRow("clock set back an hour") << true << false << -3600.0 << false << "pause";
    QTest::newRow("rig that does not confirm, answer read") << false << false << 30.0 << false << "work:70";
}

void TestService::commandKeptUntilConfirmed()
{
    QFETCH(bool, confirms);
    QFETCH(bool, hangsUp);
    QFETCH(double, later);
    QFETCH(bool, names);
    QFETCH(QString, expected);

    const QByteArray token = signUp();
    const QString worker = QStringLiteral("confirm-rig");
    const QJsonObject plain = report(worker);
    // Creates the rig and also tells the service whether it is one that confirms.
    QCOMPARE(sendReport(token, confirms ? confirming(plain, {}) : plain).status, 200);
    QCOMPARE(call("POST", QStringLiteral("/api/rigs/command"), R"({"worker":"confirm-rig","cmd":"pause"})", token).status,
             200);
    QCOMPARE(call("POST", QStringLiteral("/api/rigs/command"), R"({"worker":"confirm-rig","cmd":"work:70"})", token)
                 .status,
             200);
    // Well after the report above, so that times are counted from the delivery and nothing earlier
    // plays a part.
    const double base = m_clock + 100;
    setClock(base);

    qint64 id = 0;
    if (hangsUp) {
        // The request goes out whole, then the rig is gone: the answer is
        // handed to the kernel and never read.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(s.waitForConnected(5000));
        s.write(reportRequest(token, confirming(plain, {})));
        QVERIFY(s.waitForBytesWritten(5000));
        s.close();
        // The queue shows only work:70 once the report has been handled and pause is on its way.
        // Going on sooner could send the next report before the first one.
        QTRY_COMPARE_WITH_TIMEOUT(rigs(token).at(0).toObject().value(QLatin1String("pendingCmds")).toArray(),
                                  QJsonArray({QStringLiteral("work:70")}), 10000);
    } else {
        const Reply r = sendReport(token, confirms ? confirming(plain, {}) : plain);
        QCOMPARE(r.json.value(QLatin1String("cmd")).toString(), QStringLiteral("pause"));
        id = r.json.value(QLatin1String("cmdId")).toInteger();
        QVERIFY(id > 0);
    }

    setClock(base + later);
    const Reply next = sendReport(token, confirms ? confirming(plain, names ? QList<qint64>{id} : QList<qint64>{}) : plain);
    QCOMPARE(next.status, 200);
    QCOMPARE(next.json.value(QLatin1String("cmd")).toString(), expected);
    // A repeated command keeps its identifier, which is how a rig that did take it in recognises
    // it. In the rows that hang up the identifier was not read and stays 0.
    if (expected == QLatin1String("pause") && id)
        QCOMPARE(next.json.value(QLatin1String("cmdId")).toInteger(), id);
    // Some rows set the clock back, by as much as an hour. This puts it ahead of where the row
    // started, so later tests find it moving forward.
    setClock(base + 100);
}

void TestService::commandDeliveredOnceToParallelReports()
{
    // Reports of one rig arrive at once, on PostgreSQL at two instances
    // whose clocks differ by a second: each command goes to one of them.
    const QByteArray token = signUp();
    const QString worker = QStringLiteral("twice");
    QCOMPARE(sendReport(token, confirming(report(worker), {})).status, 200);
    const QString behindClock = m_dir.filePath(QStringLiteral("clock-behind"));
    // The second file is always one second behind the first. On SQLite no process reads it.
    auto setClocks = [&](double t) {
        setClock(t);
        QFile f(behindClock);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(t - 1, 'f', 3));
    };
    setClocks(m_clock);
    QProcess second;
    quint16 other = m_port;
    if (m_pg) {
        other = startInstance(&second, {QStringLiteral("--clock-file"), behindClock}, {}, quietEnvironment());
        QVERIFY(other > 0);
    }
    const QStringList cmds = {QStringLiteral("pause"), QStringLiteral("resume"), QStringLiteral("work:60"),
                              QStringLiteral("work:90")};
    QStringList got;
    qint64 lastId = 0;
    for (int round = 0; round < 12; ++round) {
        setClocks(m_clock + 30);
        const QString cmd = cmds[round % cmds.size()];
        QCOMPARE(call("POST", QStringLiteral("/api/rigs/command"),
                      QJsonDocument(QJsonObject{{QStringLiteral("worker"), worker}, {QStringLiteral("cmd"), cmd}})
                          .toJson(QJsonDocument::Compact),
                      token)
                     .status,
                 200);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 4; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, i % 2 ? other : m_port);
            QVERIFY(sockets.back()->waitForConnected(5000));
        }
        // All four reports confirm the command of the round before, so each round starts with one
        // new command and nothing left to settle.
        const QList<qint64> received = lastId ? QList<qint64>{lastId} : QList<qint64>{};
        for (auto &s : sockets) {
            s->write(reportRequest(token, confirming(report(worker), received)));
            s->flush();
        }
        int delivered = 0;
        for (auto &s : sockets) {
            const Reply r = parseRaw(readAnswers(*s, 1));
            QCOMPARE(r.status, 200);
            // Only one of the four finds the command still waiting. The others come while it is on
            // its way, by either of the two clocks, and must go without.
            if (r.json.contains(QLatin1String("cmd"))) {
                ++delivered;
                got << r.json.value(QLatin1String("cmd")).toString();
                lastId = r.json.value(QLatin1String("cmdId")).toInteger();
            }
        }
        QVERIFY2(delivered == 1, qPrintable(QStringLiteral("round %1: %2 deliveries").arg(round).arg(delivered)));
    }
    QStringList queued;
    for (int round = 0; round < 12; ++round)
        queued << cmds[round % cmds.size()];
    // The twelve commands of all rounds in the order they were queued, which excludes one that was
    // skipped and made up for later.
    QCOMPARE(got, queued);
    if (m_pg) {
        second.terminate();
        QVERIFY(second.waitForFinished(15000));
    }
}

// ---- connections ---------------------------------------------------------------

void TestService::slowReaderHoldsBoundedReplies()
{
    // A client sends request after request and never reads: the service
    // stops taking its requests once their answers pile up unsent. (Large
    // answers from the release mirror: rig lists are limited per account
    // before this would show.)
    const QByteArray token = signUp();
    QCOMPARE(sendReport(token, report(QStringLiteral("big-00"))).status, 200);
    const QByteArray download = "GET /xmrig/xmrig/releases/download/v6.27.0/xmrig-6.27.0-linux-static-x64.tar.gz"
                                " HTTP/1.1\r\nHost: x\r\n\r\n";
    // Measures one whole answer, head included, on a connection of its own, so that the number of
    // requests can be worked out from its real size.
    const qsizetype answerBytes = rawExchange(QByteArray(download).replace("Host: x", "Host: x\r\nConnection: close")).size();
    QVERIFY(answerBytes > 256 * 1024);
    // Far more answers than the sockets' buffers on both sides can hold,
    // then a request with an effect.
    const int count = int(16 * 1024 * 1024 / answerBytes) + 1;
    QByteArray pipeline;
    for (int i = 0; i < count; ++i)
        pipeline += download;
    QByteArray cmd = queueCmd(token, QStringLiteral("big-00"), QStringLiteral("pause"));
    // The command must not end the connection, as it is the last of a pipeline whose answers are
    // still to be read.
    cmd.replace("Connection: close\r\n", "");
    QTcpSocket s;
    // Qt stops reading from the system once it holds 4096 bytes, so the system's buffers fill up
    // and the service can no longer send.
    s.setReadBufferSize(4096);
    s.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(s.waitForConnected(5000));
    s.write(pipeline + cmd);
    QVERIFY(s.waitForBytesWritten(10000));

    // Looks at the queue over another connection. The command at the end of the pipeline is the
    // mark: it shows in the queue when the service has read that far.
    auto pending = [&] {
        const Reply r = call("GET", QStringLiteral("/api/rigs?limit=1"), {}, token);
        return r.json.value(QLatin1String("rigs")).toArray().at(0).toObject().value(QLatin1String("pendingCmds")).toArray();
    };
    // Answering all of them takes well under this; held back, the command is never reached.
    for (int i = 0; i < 30; ++i) {
        // Three seconds in all, with a look every 100 ms. The reply buffers are the only thing
        // that holds the service back during that time.
        QTest::qWait(100);
        QCOMPARE(pending(), QJsonArray());
    }

    // Once the client reads, everything is answered in order.
    s.setReadBufferSize(0);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.count("HTTP/1.1 ") < count + 1 && t.elapsed() < 60000) {
        s.waitForReadyRead(200);
        got += s.readAll();
    }
    // Each download and the command got a 200, so holding back delayed the requests and lost none.
    QCOMPARE(got.count("HTTP/1.1 200 OK"), count + 1);
    QCOMPARE(pending(), QJsonArray({QStringLiteral("pause")}));
}

void TestService::rigListsOfOneAccountCannotCrowdOutOthers()
{
    // One account lists its rigs on 50 connections at once, each from an
    // address of its own (behind the trusted proxy), each sending request
    // after request and reading nothing. Meanwhile other clients' reports and
    // rig lists are answered, and the account gets only its share: most of
    // its requests are refused with a time to wait.
    const QByteArray heavy = signUp();
    // The six texts at their full 256 characters and five history points for each of 50 rigs make
    // a page as costly as the account can make it with little effort.
    QJsonObject big = report(QStringLiteral("x"));
    for (const char *k : {"why", "profile", "gpu", "version", "panel", "health"})
        big[QLatin1String(k)] = QString(256, QLatin1Char(k[0]));
    for (int minute = 0; minute < 5; ++minute) {
        setClock(m_clock + 60);
        for (int i = 0; i < 50; ++i) {
            big[QStringLiteral("worker")] = QStringLiteral("heavy-%1").arg(i, 2, 10, QLatin1Char('0'));
            QCOMPARE(sendReport(heavy, big).status, 200);
        }
    }
    // 40 requests for one connection. The %1 is exchanged for a different client address on each,
    // so a limit by address alone would not hold this account back.
    QByteArray pipeline;
    for (int i = 0; i < 40; ++i)
        pipeline += "GET /api/rigs HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + heavy
                    + "\r\nX-Forwarded-For: %1\r\n\r\n";

    // All 50 arrive together: the service is stopped while they connect.
    struct Resume {
        // Lets the process go on whichever way the test ends. Left stopped, it could not answer
        // the tests after this one or act on the signal to end.
        qint64 pid;
        ~Resume() { ::kill(pid_t(pid), SIGCONT); }
    } resume{m_proc.processId()};
    // While stopped, the process accepts nothing, but the system still completes the connections,
    // and the requests wait in its buffers until SIGCONT.
    QCOMPARE(::kill(pid_t(m_proc.processId()), SIGSTOP), 0);
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 50; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->setReadBufferSize(4096);
        flood.back()->connectToHost(QHostAddress::LocalHost, m_port);
    }
    for (int i = 0; i < 50; ++i) {
        QVERIFY(flood[size_t(i)]->waitForConnected(5000));
        flood[size_t(i)]->write(QByteArray(pipeline).replace("%1", "198.51.100." + QByteArray::number(i + 1)));
        flood[size_t(i)]->flush();
    }
    ::kill(pid_t(m_proc.processId()), SIGCONT);

    // Others are served while the flood goes on (the clients' waits are
    // bounded: 20 s each).
    setClock(m_clock + 10);
    // Sent while the answers of the flood are still being made. A status other than 200 would mean
    // that another account pays for it.
    QCOMPARE(sendReport(m_token, report(QStringLiteral("bystander"))).status, 200);
    const Reply list = call("GET", QStringLiteral("/api/rigs"), {}, m_token);
    QCOMPARE(list.status, 200);
    QVERIFY(!list.json.value(QLatin1String("rigs")).toArray().isEmpty());

    // The first answer on each flooding connection: a few pages, the rest
    // refused with the time to wait.
    int pages = 0;
    int refused = 0;
    // Reads only as far as the head of the first answer on each connection. parseRaw takes the
    // status from that, even when the body is cut off.
    for (auto &s : flood) {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.contains("\r\n\r\n") && s->state() == QAbstractSocket::ConnectedState && t.elapsed() < 20000) {
            s->waitForReadyRead(100);
            got += s->read(4096);
        }
        const Reply first = parseRaw(got);
        if (first.status == 200) {
            ++pages;
        } else {
            QCOMPARE(first.status, 429);
            QVERIFY(first.headers.value("retry-after").toInt() >= 1);
            ++refused;
        }
    }
    // Each of the 50 connections is counted either as a page or as refused, so at most 8 pages and
    // at least 42 refusals are the same demand seen from both sides.
    QVERIFY2(pages >= 1 && pages <= 8, qPrintable(QString::number(pages)));
    QVERIFY2(refused >= 42, qPrintable(QString::number(refused)));
    flood.clear();

    // The account is not locked out once it asks for less.
    bool served = false;
    QElapsedTimer t;
    t.start();
    // The requests of the flood may have used up the account's share for some seconds, so a small
    // request is repeated for up to 20 seconds until it is served.
    while (!served && t.elapsed() < 20000) {
        served = call("GET", QStringLiteral("/api/rigs?limit=1"), {}, heavy).status == 200;
        if (!served)
            QTest::qWait(250);
    }
    QVERIFY(served);
}

namespace {

// A client connection from an address of its own on the loopback network
// (the whole of 127.0.0.0/8 reaches the service on 127.0.0.1), reading
// pipelined answers one by one.
struct PipelinedClient {
    // The buffer outlives a single call of next(), because one read may bring the end of one
    // answer together with the start of another.
    QTcpSocket socket;
    QByteArray buffer;

    bool connect(const QString &from, quint16 port)
    {
        // Binding before connecting sets the address the service sees as the source. The port is
        // left to the system.
        if (!socket.bind(QHostAddress(from)))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    }
    // The next whole answer; status 0 when none came within `ms`.
    Reply next(int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            // An answer is taken only when its head and all of its announced body are in the
            // buffer; it is then removed, so the next call starts at the following one.
            if (end >= 0) {
                const Reply head = parseRaw(buffer.left(end + 4));
                const qsizetype length = head.headers.value("content-length", "0").toLongLong();
                if (buffer.size() >= end + 4 + length) {
                    const Reply r = parseRaw(buffer.left(end + 4 + length));
                    buffer.remove(0, end + 4 + length);
                    return r;
                }
            }
            // Comes after the look at the buffer, so whole answers that arrived before a close are
            // still handed out one after the other.
            if (t.elapsed() > ms || socket.state() != QAbstractSocket::ConnectedState)
                return {};
            socket.waitForReadyRead(100);
            buffer += socket.readAll();
        }
    }
};

} // namespace

void TestService::rigListsHeldAfterTooManyFromOneSource()
{
    // A client of its own address (no proxy) lists the rigs of six accounts
    // on one connection, request after request, without waiting for the
    // answers. Each account asks for 50 pages, fewer than its own burst of
    // 60, so only the source's limit can refuse: its burst of 120 pages is
    // served, then comes a refusal with the time to wait, and the connection
    // reads nothing more until that time is over. Held, the client finds the
    // rate refilled when its next request is read: every refusal is followed
    // by a page, where a client that was not held would meet refusal after
    // refusal. Another address is served in full meanwhile.
    QList<QByteArray> tokens;
    for (int i = 0; i < 7; ++i) {
        tokens << signUp();
        QVERIFY(!tokens.last().isEmpty());
    }
    // Takes the accounts in turn. With six of them and 300 requests each is asked for 50 pages,
    // which stays under the limit per account.
    const auto pipeline = [](const QList<QByteArray> &tokens, int count) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += "GET /api/rigs?limit=1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + tokens[i % tokens.size()]
                   + "\r\n\r\n";
        return out;
    };
    constexpr int sent = 300;
    PipelinedClient flood;
    QVERIFY(flood.connect(QStringLiteral("127.0.0.2"), m_port));
    flood.socket.write(pipeline(tokens.mid(0, 6), sent));

    int answered = 0;
    int firstRefused = -1;
    QList<int> statuses;
    // Ends at the first refusal and keeps its position. More than 120 pages may be served before
    // it, since the allowance refills while the answers are made; fewer may not.
    while (firstRefused < 0 && answered < sent) {
        const Reply r = flood.next();
        QVERIFY2(r.status == 200 || r.status == 429, qPrintable(QString::number(r.status)));
        if (r.status == 429) {
            firstRefused = answered;
            bool ok = false;
            QVERIFY2(r.headers.value("retry-after").toInt(&ok) >= 1 && ok, r.headers.value("retry-after").constData());
        }
        statuses << r.status;
        ++answered;
    }
    QVERIFY2(firstRefused >= 0, "300 pages in a row from one address and none refused");
    QVERIFY2(firstRefused >= 120, qPrintable(QStringLiteral("refused after %1 pages").arg(firstRefused)));

    // While that address waits, another one is served every page it asks for.
    PipelinedClient other;
    QVERIFY(other.connect(QStringLiteral("127.0.0.3"), m_port));
    // The seventh account has not been used yet, so neither its own limit nor that of the new
    // address has been touched.
    other.socket.write(pipeline({tokens[6]}, 50));
    for (int i = 0; i < 50; ++i)
        QCOMPARE(other.next().status, 200);

    // The held connection goes on: up to its second refusal and the answer
    // after it, never two refusals in a row.
    int refusals = 1;
    bool afterSecond = false;
    while (answered < sent && !afterSecond) {
        const Reply r = flood.next();
        QVERIFY2(r.status == 200 || r.status == 429, qPrintable(QString::number(r.status)));
        // Set from the count before this answer is added, so it becomes true only at the answer
        // that follows the second refusal, which the comparison of neighbours needs.
        afterSecond = refusals >= 2;
        refusals += r.status == 429;
        statuses << r.status;
        ++answered;
    }
    QVERIFY2(afterSecond, "the connection was not served again after its first wait");
    // Two refusals side by side would mean that the connection was read on during the waiting time
    // instead of being held.
    for (qsizetype i = 1; i < statuses.size(); ++i)
        QVERIFY2(!(statuses[i] == 429 && statuses[i - 1] == 429),
                 qPrintable(QStringLiteral("two refusals in a row, answers %1 and %2").arg(i).arg(i + 1)));
}

void TestService::rigListsWeighedByTheirRows()
{
    // Pages are weighed by their rows (a rig and each history point count
    // one), not only counted. An instance allows 10 rows a second per account
    // (50 at once) and 20 per source (100 at once). Two accounts' pages hold
    // 80 rows each, a third account's 2: each heavy page leaves its account
    // owing rows, and the account is refused until they are paid, though it
    // has asked for one page of the 60 the page limit lets through; the
    // light account is served from the same address until two heavy pages
    // leave the address owing rows too, and from another address meanwhile.
    // Pages asked for at once are charged before they are built.
    QProcess proc;
    // Without a folder of its own it works on the shared service's database. The accounts and
    // reports go in through the shared service, and only the lists are asked for here, where the
    // low limit applies.
    const quint16 port = startInstance(&proc, {QStringLiteral("--rig-list-rows"), QStringLiteral("10")}, {},
                                       quietEnvironment());
    QVERIFY(port != 0);
    struct Stop {
        QProcess &p;
        ~Stop() { p.terminate(); p.waitForFinished(15000); }
    } stop{proc};

    const QByteArray heavy1 = signUp();
    const QByteArray heavy2 = signUp();
    const QByteArray light = signUp();
    const QByteArray medium = signUp();
    // Three reports for each of 20 rigs make 20 + 60 = 80 rows for both heavy accounts. The medium
    // one has 10 rigs reported in two of the rounds, 10 + 20 = 30, and the light one a rig with
    // one point, 2.
    for (int minute = 0; minute < 3; ++minute) {
        setClock(m_clock + 60);
        for (int i = 0; i < 20; ++i) {
            const QString worker = QStringLiteral("w-%1").arg(i, 2, 10, QLatin1Char('0'));
            QCOMPARE(sendReport(heavy1, report(worker)).status, 200);
            QCOMPARE(sendReport(heavy2, report(worker)).status, 200);
            if (i < 10 && minute > 0)
                QCOMPARE(sendReport(medium, report(worker)).status, 200);
        }
    }
    QCOMPARE(sendReport(light, report(QStringLiteral("alone"))).status, 200);

    // One connection a request, so that a refusal's hold does not delay the next.
    const auto list = [port](const QByteArray &token, const char *from) {
        PipelinedClient c;
        if (!c.connect(QString::fromLatin1(from), port))
            return Reply{};
        c.socket.write("GET /api/rigs HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token
                       + "\r\n\r\n");
        return c.next();
    };
    // Counts as the service is meant to: one for each rig and one for each point of its history.
    const auto rows = [](const Reply &r) {
        qsizetype n = 0;
        for (const QJsonValue &rig : r.json.value(QLatin1String("rigs")).toArray())
            n += 1 + rig.toObject().value(QLatin1String("history")).toArray().size();
        return n;
    };
    const auto retryAfter = [](const Reply &r) { return r.headers.value("retry-after").toInt(); };

    // Takes 80 rows from both allowances: the account goes from 50 to -30 and the address from 100
    // to 20. It is served because there was something left when it asked.
    Reply r = list(heavy1, "127.0.0.7");
    QCOMPARE(r.status, 200);
    QCOMPARE(rows(r), 80);
    // heavy1 owes 30 rows: about 3 s at 10 a second, from any address.
    r = list(heavy1, "127.0.0.8");
    QCOMPARE(r.status, 429);
    // 30 rows at 10 a second take 3 seconds; the range from 1 to 4 allows for rounding and for the
    // time already gone.
    const int wait = retryAfter(r);
    QVERIFY2(wait >= 1 && wait <= 4, qPrintable(QString::number(wait)));
    QElapsedTimer waited;
    waited.start();
    // 127.0.0.7 has 20 of its 100 rows left: enough for a light page and a heavy one.
    r = list(light, "127.0.0.7");
    QCOMPARE(r.status, 200);
    QCOMPARE(rows(r), 2);
    // The address had about 18 rows left after the light page. This one takes 80 and puts it about
    // 62 below zero, some three seconds at 20 rows a second.
    QCOMPARE(list(heavy2, "127.0.0.7").status, 200);
    // Now the address owes rows: the light account is refused there, served elsewhere.
    r = list(light, "127.0.0.7");
    QCOMPARE(r.status, 429);
    QVERIFY2(retryAfter(r) >= 1 && retryAfter(r) <= 4, r.headers.value("retry-after").constData());
    // The account itself has hardly used anything, so from another address it is served at once:
    // the refusal before was the address's alone.
    QCOMPARE(list(light, "127.0.0.8").status, 200);

    // Once the time given has passed, the heavy account is served again.
    QTest::qWait(qMax<qint64>(0, wait * 1000 - waited.elapsed() + 100));
    r = list(heavy1, "127.0.0.8");
    QCOMPARE(r.status, 200);
    QCOMPARE(rows(r), 80);

    // Pages asked for at once: each is charged the account's last page (30
    // rows) as it is admitted, so of four, with 20 rows left, one is built.
    r = list(medium, "127.0.0.9");
    QCOMPARE(r.status, 200);
    QCOMPARE(rows(r), 30);
    std::vector<std::unique_ptr<PipelinedClient>> together;
    for (int i = 0; i < 4; ++i) {
        together.push_back(std::make_unique<PipelinedClient>());
        QVERIFY(together.back()->connect(QStringLiteral("127.0.0.9"), port));
    }
    for (auto &c : together)
        c->socket.write("GET /api/rigs HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + medium
                        + "\r\n\r\n");
    // The first of the four admitted is charged 30 rows and takes the account below zero before
    // its page is built, so the other three are refused. Which one comes first is open, hence the
    // sorting.
    QList<int> statuses;
    for (auto &c : together)
        statuses << c->next().status;
    std::sort(statuses.begin(), statuses.end());
    QCOMPARE(statuses, QList<int>({200, 429, 429, 429}));
}

void TestService::connectionsPerSourceCapped()
{
    // One address holds the most connections it may (256); the next one from
    // it is refused while another address is served.
    auto open = [this](const char *from) {
        // Port 0 leaves the choice of the local port to the system, so many connections can come
        // from the same address.
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QString::fromLatin1(from)), 0);
        s->connectToHost(QHostAddress::LocalHost, m_port);
        return s;
    };
    auto answered = [](QTcpSocket &s) {
        // A connection that succeeds is not yet proof, since the system completes it before the
        // service decides. Only an answer with status 200 counts.
        if (!s.waitForConnected(5000))
            return false;
        s.write("GET /api/estimate HTTP/1.1\r\nHost: x\r\n\r\n");
        return parseRaw(readAnswers(s, 1, 5000)).status == 200;
    };
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // The sockets are kept in the list so that all 256 stay open; each has had one answer, so the
    // service has certainly taken it in.
    for (int i = 0; i < 256; ++i) {
        held.push_back(open("127.0.0.3"));
        QVERIFY2(answered(*held.back()), qPrintable(QString::number(i)));
    }
    auto extra = open("127.0.0.3");
    QVERIFY(!answered(*extra));
    auto elsewhere = open("127.0.0.4");
    QVERIFY(answered(*elsewhere));
    // A place freed is a place for the next one as soon as the service sees
    // the close (well before the 60 s idle sweep). A try may reach the
    // service before the close does, so try again, one connection at a
    // time: each closed try is itself a close the service has to see.
    held.front()->abort();
    bool served = false;
    QElapsedTimer t;
    t.start();
    while (!served && t.elapsed() < 15000) {
        // An attempt that was refused is closed at the end of its round, before the next is made,
        // so the attempts do not add up to new connections over the limit.
        auto next = open("127.0.0.3");
        served = answered(*next);
        if (served)
            held.push_back(std::move(next));
        else
            QTest::qWait(50);
    }
    QVERIFY(served);
    // A trusted proxy (loopback, by default) brings every client: not capped.
    std::vector<std::unique_ptr<QTcpSocket>> viaProxy;
    // 260 is more than the 256 another address may have, so being answered to the last shows that
    // the limit is not applied here.
    for (int i = 0; i < 260; ++i) {
        viaProxy.push_back(open("127.0.0.1"));
        QVERIFY2(answered(*viaProxy.back()), qPrintable(QString::number(i)));
    }
}

void TestService::connectionsFitTheFileLimit()
{
    // A service allowed 200 open files, and more connections than that from
    // ten addresses: those beyond what fits are refused, and once they are
    // gone the service takes new ones again. (Running out of descriptors in
    // accept() would stop it listening for good.)
    QProcess other;
    // Runs in the new process before the service's program is loaded, so the limit holds for that
    // process and leaves the test with its own.
    other.setChildProcessModifier([] {
        const rlimit few{200, 200};
        ::setrlimit(RLIMIT_NOFILE, &few);
    });
    const quint16 port = startInstance(&other, {}, m_dir.filePath(QStringLiteral("data-files")), quietEnvironment());
    QVERIFY(port > 0);
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    // 26 connections from each of ten addresses stay far below the limit per address, so what
    // refuses some of them can only be the total.
    for (int i = 0; i < 260; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i % 10)), 0);
        crowd.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    int answered = 0;
    for (auto &s : crowd) {
        if (!s->waitForConnected(5000))
            continue;
        s->write("GET /api/estimate HTTP/1.1\r\nHost: x\r\n\r\n");
        answered += parseRaw(readAnswers(*s, 1, 2000)).status == 200;
    }
    // Below 200, since the service needs descriptors of its own as well, and at least 100, so that
    // it does not turn away far more than it has to.
    QVERIFY2(answered >= 100 && answered < 200, qPrintable(QString::number(answered)));
    crowd.clear();
    bool served = false;
    QElapsedTimer t;
    t.start();
    while (!served && t.elapsed() < 15000) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(5000)) {
            s.write("GET /api/estimate HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            // A service that had stopped listening would fail each attempt until the 15 seconds
            // are over. Failing at first is allowed, as it has to notice the closed connections.
            served = parseRaw(readAnswers(s, 1, 2000)).status == 200;
        }
        if (!served)
            QTest::qWait(100);
    }
    QVERIFY(served);
    other.terminate();
    QVERIFY(other.waitForFinished(15000));
}

void TestService::burstOfConnectionsWaitsInBacklog()
{
    // While the service is busy (here: stopped), connections wait in the
    // kernel's queue instead of being turned away.
    struct Resume {
        // Sends SIGCONT again on every way out, which does no harm to a process that is already
        // running.
        qint64 pid;
        ~Resume() { ::kill(pid_t(pid), SIGCONT); }
    } resume{m_proc.processId()};
    QCOMPARE(::kill(pid_t(m_proc.processId()), SIGSTOP), 0);
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // 200 connections from one address are within the limit per address, so none may be refused
    // for that reason.
    for (int i = 0; i < 200; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->bind(QHostAddress(QStringLiteral("127.0.0.5")), 0);
        sockets.back()->connectToHost(QHostAddress::LocalHost, m_port);
    }
    QElapsedTimer t;
    t.start();
    // The five seconds are shared by all connections: each waits for what is left of them, but at
    // least one millisecond. They can connect only if the system's queue holds all 200, since the
    // stopped service accepts none.
    int connected = 0;
    for (auto &s : sockets)
        connected += s->waitForConnected(int(qMax<qint64>(1, 5000 - t.elapsed())));
    ::kill(pid_t(m_proc.processId()), SIGCONT);
    QCOMPARE(connected, 200);
    for (auto &s : sockets)
        s->write("GET /api/estimate HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    int ok = 0;
    for (auto &s : sockets)
        ok += parseRaw(readAnswers(*s, 1)).status == 200;
    QCOMPARE(ok, 200);
}

void TestService::halfClosedClientIsAnswered()
{
    // The client sends its requests, ends its side and waits: every whole
    // request is answered, the unfinished one is not, then the service closes.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(s.waitForConnected(5000));
    const QByteArray login = QJsonDocument(QJsonObject{{QStringLiteral("email"), m_existingEmail},
                                                       {QStringLiteral("password"), QStringLiteral("correct horse")}})
                                 .toJson(QJsonDocument::Compact);
    const QByteArray body = QJsonDocument(report(QStringLiteral("half"))).toJson(QJsonDocument::Compact);
    // Four requests in one write: a sign-in, an estimate, a report and the start of a fourth that
    // breaks off inside a header name. The sign-in comes first, so its answer must not be
    // overtaken by the quicker ones behind it.
    s.write("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(login.size()) + "\r\n\r\n"
            + login + "GET /api/estimate HTTP/1.1\r\nHost: x\r\n\r\n"
            + "POST /api/rig HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_token + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body + "GET /api/me HTTP/1.1\r\nHo");
    QVERIFY(s.waitForBytesWritten(5000));
    // QTcpSocket offers no way to end only the sending side, so the system call is made on its
    // descriptor. Reading goes on as before.
    QCOMPARE(::shutdown(int(s.socketDescriptor()), SHUT_WR), 0);
    // Asks for one answer more than is due, so the reading goes on until the service closes and a
    // fourth answer would be seen.
    const QList<Reply> answers = splitAnswers(readAnswers(s, 4));
    QCOMPARE(answers.size(), 3);
    QCOMPARE(answers[0].status, 200);
    QVERIFY(answers[0].json.contains(QLatin1String("token")));
    QVERIFY(answers[1].json.contains(QLatin1String("perHashDay")));
    QVERIFY(answers[2].json.contains(QLatin1String("fee")));
    QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(5000));
}

// ---- the operator's side ---------------------------------------------------------

void TestService::dataFolderPrivate()
{
    if (m_pg)
        QSKIP("SQLite's files only");
    // Gives the permission bits, or -1 when the file is missing, so a missing file fails the
    // comparison too.
    auto mode = [](const QString &path) {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const QString data = m_dir.filePath(QStringLiteral("data"));
    QCOMPARE(mode(data), 0700);
    // The log and its index are files of their own beside the database and hold the same data, so
    // they need the same permissions. They exist while the service has the database open.
    for (const char *f : {"tolva.db", "tolva.db-wal", "tolva.db-shm"})
        QCOMPARE(mode(QDir(data).filePath(QLatin1String(f))), 0600);

    // A folder from before is made private when the service starts on it.
    const QString old = m_dir.filePath(QStringLiteral("old-data"));
    QVERIFY(QDir().mkpath(old));
    // An empty file is a valid new database for SQLite, so the service can start on it and the
    // test needs only its permissions.
    QFile db(QDir(old).filePath(QStringLiteral("tolva.db")));
    QVERIFY(db.open(QIODevice::WriteOnly));
    db.close();
    QCOMPARE(::chmod(QFile::encodeName(old).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(db.fileName()).constData(), 0644), 0);
    QProcess p;
    // The instance has reported its port by the time the permissions are looked at, so the change
    // must be made before it begins to serve.
    QVERIFY(startInstance(&p, {}, old, quietEnvironment()) > 0);
    QCOMPARE(mode(old), 0700);
    QCOMPARE(mode(db.fileName()), 0600);
    p.terminate();
    QVERIFY(p.waitForFinished(15000));
}

void TestService::logCopiedIntoDatabaseWhileServing()
{
    if (m_pg)
        QSKIP("SQLite's files only");
    // A report goes into SQLite's write-ahead log; the service's checkpoint
    // thread copies it into the database file within a moment, while the
    // service keeps running (not only after a thousand pages of log, between
    // two requests).
    const QByteArray token = signUp();
    // The name includes the run id, so the row found in the copy can only be the one just sent.
    const QString worker = QStringLiteral("ckpt-%1").arg(m_runId.left(8));
    QCOMPARE(sendReport(token, report(worker)).status, 200);
    const QString copy = m_dir.filePath(QStringLiteral("db-alone.db"));
    const auto inDatabaseFile = [&] {
        // QFile::copy does not overwrite an existing file, so the copy from the last attempt has
        // to go first.
        QFile::remove(copy);
        if (!QFile::copy(m_dir.filePath(QStringLiteral("data/tolva.db")), copy))
            return false;
        bool found = false;
        {
            // Only the database file was copied, without its log, so the row is found only if it
            // has been moved over. It is opened for writing because SQLite creates helper files
            // beside a database in this mode even to read it.
            QSqlDatabase db = openDatabase(QStringLiteral("alone"), false, {}, copy, true);
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM rigs WHERE worker = ?"));
            q.addBindValue(worker);
            // A copy taken while the service was writing may not be readable. That counts as "not
            // yet" like a missing row, and the next attempt takes a new copy.
            found = q.exec() && q.next() && q.value(0).toInt() == 1;
            q = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("alone"));
        return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(inDatabaseFile(), 10000);
    QFile::remove(copy);
}

void TestService::requestLog()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable may come from the environment the test was started in; with it set, the lines
    // this test looks for might be left out.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    const quint16 port = startInstance(&p, {}, m_dir.filePath(QStringLiteral("log-data")), env, true);
    QVERIFY(port > 0);
    const QString password = QStringLiteral("never-in-a-log-42");
    const Reply signup = callAt(port, "POST", QStringLiteral("/api/signup"),
                                QJsonDocument(QJsonObject{{QStringLiteral("email"), newEmail()},
                                                          {QStringLiteral("password"), password}})
                                    .toJson(QJsonDocument::Compact));
    QCOMPARE(signup.status, 200);
    const QByteArray token = signup.json.value(QLatin1String("token")).toString().toLatin1();
    // The worker's name stands in the query of the address. It must not appear in the log, so the
    // expected line has the path only.
    QCOMPARE(callAt(port, "GET", QStringLiteral("/api/fee?w=hidden-worker"), {}, token).status, 200);
    QCOMPARE(callAt(port, "GET", QStringLiteral("/missing.js"), {}).status, 404);
    // Through a trusted proxy (loopback by default) the line names the client.
    QCOMPARE(parseRaw([&] {
                 QTcpSocket s;
                 s.connectToHost(QHostAddress::LocalHost, port);
                 s.waitForConnected(5000);
                 s.write("GET /api/estimate?coin=xmr HTTP/1.1\r\nX-Forwarded-For: 203.0.113.9\r\nConnection: close\r\n\r\n");
                 return readAnswers(s, 1);
             }()).status, 200);
    QCOMPARE(parseRaw([&] {
                 QTcpSocket s;
                 s.connectToHost(QHostAddress::LocalHost, port);
                 s.waitForConnected(5000);
                 // The path holds a control character, which makes the request line invalid. The
                 // line logged for it is looked for by its status alone.
                 s.write("BREW /pot\x01 HTTP/1.1\r\n\r\n");
                 return readAnswers(s, 1);
             }()).status, 400);
    // What the proxy names, and what the line says: only an address read
    // whole, written in its one usual form; anything else names the proxy.
    const struct {
        const char *forwarded;
        const char *logged;
    } named[] = {
        {"198.51.100.23", "198.51.100.23"},
        {"2001:DB8:0:0::7", "2001:db8::7"},
        {"[2001:db8::8]", "2001:db8::8"},
        {"::ffff:198.51.100.4", "198.51.100.4"},
        {"fe80::1%1", "fe80::1"},              // the zone is an interface of the proxy's machine
        {"fe80::1%eth0", "fe80::1"},
        {"fe80::1%1 GET /admin 200", "127.0.0.1"},
        {"198.51.100.5 GET /admin 200", "127.0.0.1"},
        {"fe80::1%", "127.0.0.1"},
        {"198.51.100.6%1", "127.0.0.1"},
        {"010.0.0.1", "127.0.0.1"},            // octal or decimal: not one address
        {"198.51.100", "127.0.0.1"},
        {"not-an-address", "127.0.0.1"},
        {"192.0.2.1, 198.51.100.24", "198.51.100.24"},
    };
    for (size_t i = 0; i < std::size(named); ++i) {
        QCOMPARE(parseRaw([&] {
                     QTcpSocket s;
                     s.connectToHost(QHostAddress::LocalHost, port);
                     s.waitForConnected(5000);
                     // The number in the path ties each log line to its entry, so the order of the
                     // lines does not matter. The paths do not exist, hence the 404.
                     s.write("GET /forwarded-" + QByteArray::number(qulonglong(i)) + " HTTP/1.1\r\nX-Forwarded-For: "
                             + named[i].forwarded + "\r\nConnection: close\r\n\r\n");
                     return readAnswers(s, 1);
                 }()).status, 404);
    }
    p.terminate();
    QVERIFY(p.waitForFinished(15000));
    // Read after the process has ended, so that everything it wrote is here, including the lines
    // of the last requests.
    const QString log = QString::fromUtf8(p.readAllStandardError());
    for (size_t i = 0; i < std::size(named); ++i) {
        // The last group takes everything up to the end of the line, so text added after the
        // address would be captured as well and fail the comparison.
        const QRegularExpression line(QStringLiteral("GET /forwarded-%1 404 [0-9.]+ms (.*)\n").arg(i));
        const QRegularExpressionMatch m = line.match(log);
        QVERIFY2(m.hasMatch(), qPrintable(log));
        QCOMPARE(m.captured(1), QString::fromLatin1(named[i].logged));
    }
    for (const char *line : {"POST /api/signup 200 [0-9.]+ms 127\\.0\\.0\\.1\\n", "GET /api/fee 200 [0-9.]+ms 127\\.0\\.0\\.1\\n",
                             "GET /missing.js 404 [0-9.]+ms 127\\.0\\.0\\.1\\n", "GET /api/estimate 200 [0-9.]+ms 203\\.0\\.113\\.9\\n", " 400 [0-9.]+ms 127\\.0\\.0\\.1\\n"})
        QVERIFY2(QRegularExpression(QLatin1String(line)).match(log).hasMatch(), qPrintable(log));
    // The password, the token and the query value were each part of a request that was logged.
    // Finding one of them anywhere in the output fails, not only in the lines about requests.
    for (const QString &secret : {password, QString::fromLatin1(token), QStringLiteral("hidden-worker")})
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

int main(int argc, char **argv)
{
    // Written out in place of Qt's macro because of the check below. The sockets, processes and
    // event loops of the tests need an application object, which has to exist before the test
    // object.
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("TOLVA_TEST_BACKEND") == QLatin1String("postgres")
        && qEnvironmentVariable("TOLVA_TEST_PG_URL").isEmpty()) {
        std::printf("SKIP: TOLVA_TEST_PG_URL is not set, so the PostgreSQL run of the service tests is skipped "
                    "(scripts/pg-test.sh starts a throw-away server and sets it).\n");
        // Leaves with a status of its own, so that whatever runs the tests can tell a skipped run
        // from a passed one, which ends with 0.
        return 77;
    }
    TestService t;
    // Returns the number of failed tests as the exit status, so 0 means that all of them passed.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_service.moc"
