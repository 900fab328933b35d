// tolva-service for the people who run it: the health check, the metrics
// (read back through a real Prometheus server), the admin command, the
// manual page against --help, and a backup taken while reports are written,
// restored and served. The service runs as its own process on 127.0.0.1, on
// SQLite or, when TOLVA_TEST_BACKEND is "postgres", on TOLVA_TEST_PG_URL.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

#include <cstdio>
#include <functional>
#include <memory>

#include "service_client.h"

using namespace servicetest;

namespace {

// One request on its own connection; status 0 when no answer came.
Reply call(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
           const QByteArray &token = {}, const QByteArray &forwardedFor = {})
{
    // With "Connection: close" each call is one request and one connection. The loop below ends
    // when a whole answer has arrived, when the peer hangs up, or after 60 seconds.
    Headers headers{{"Connection", "close"}};
    if (!token.isEmpty())
        headers.append({"Authorization", "Bearer " + token});
    if (!forwardedFor.isEmpty())
        headers.append({"X-Forwarded-For", forwardedFor});
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(requestBytes(method, target, body, headers));
    QByteArray got;
    Reply r;
    QElapsedTimer t;
    t.start();
    // An answer to HEAD has headers that may announce a length but no body follows, so the parser
    // must be told, or it would wait for bytes that never come.
    const bool head = method == "HEAD";
    while (!responseLength(got, &r, head) && t.elapsed() < 60000 && s.state() == QAbstractSocket::ConnectedState) {
        // Waits in slices of 200 ms, so the length, the time limit and the connection state are
        // looked at again even when nothing arrives.
        s.waitForReadyRead(200);
        got += s.readAll();
    }
    // The loop can also end because the peer closed or the time ran out, so what is still buffered
    // is taken in and parsed once more. If the answer is still incomplete, the caller gets what
    // the parser has filled in so far.
    got += s.readAll();
    responseLength(got, &r, head);
    return r;
}

QByteArray rigReport(const QString &worker)
{
    // Status and hashrate are fixed, so two reports differ only in the rig's name. There is no
    // "received" list here; confirmationsCounted adds one itself.
    return QJsonDocument(QJsonObject{{QStringLiteral("worker"), worker}, {QStringLiteral("status"), QStringLiteral("mining")},
                                     {QStringLiteral("hashrate"), QStringLiteral("1.5 kH/s")}})
        .toJson(QJsonDocument::Compact);
}

// A port nobody listens on right now.
quint16 freePort()
{
    QTcpServer s;
    // Port 0 lets the system choose. The listener closes when the function returns, which leaves
    // the number free for the process that is then told to listen on it.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// What one run of a command printed, and how it ended.
struct Run {
    // Stays -1 when the program did not start, crashed or had to be killed, so it cannot be
    // mistaken for the exit codes 0, 1 and 2 that the tests expect.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the service's executable with these arguments to its end, the event
// loop turning meanwhile (so requests in flight go on).
Run runService(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(QStringLiteral(TOLVA_SERVICE_PATH), args);
    Run r;
    if (!p.waitForStarted())
        return r;
    // Closing the channel after the input gives the command an end of file. A command that reads a
    // password would otherwise wait for more, and with empty input it sees the end at once.
    p.write(input);
    p.closeWriteChannel();
    spinUntil([&p] { return p.state() == QProcess::NotRunning; }, 120000);
    // After two minutes the process is killed and its output dropped; the caller sees only code -1
    // and empty texts.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // The exit code means something only after a normal exit, so a crash is reported as -1 as
    // well.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The value of one sample in an exposition text ("name{labels}" as written).
std::optional<double> sampleValue(const QByteArray &text, const QByteArray &series)
{
    // The space after the name keeps a series from matching a longer one that begins the same way.
    // For "tolva_rig_reports_total 3" the name has 23 characters, so mid(24) leaves "3". Labels
    // must be given in the order in which the service writes them.
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    // No value is different from the value 0: a comparison with an expected count fails if the
    // series is missing altogether.
    return std::nullopt;
}

} // namespace

// Runs the service's executable as an operator would and checks what it answers, prints and
// stores. Qt Test calls initTestCase first and then the slots in the order of their declaration, a
// test with a _data partner once per row. The tests start service processes of their own, but
// those started with serveArgs share one database and one clock file, so accounts of earlier tests
// are still there. That is why tests take fresh addresses from newEmail, and why a test that moves
// the clock must put it back.
class TestOps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void health();
    void healthWhenDatabaseLocked();
    void metricsOffByDefault();
    void metricsScrapedByPrometheus();
    void confirmationsCounted_data();
    void confirmationsCounted();

    void adminAccountsAndSignIns();
    void adminPassword_data();
    void adminPassword();
    void adminRemoveRig();
    void adminSignInLimits();
    void adminRefuses_data();
    void adminRefuses();

    void manualPageListsEveryOption();
    void versionAnswered_data();
    void versionAnswered();
    void backupWhileReporting();
    void postgresRestoredAsTheReadmeSays();

private:
    QStringList backendArgs() const;
    QStringList serveArgs() const;
    QString newEmail();
    Run admin(const QStringList &args, const QByteArray &input = {}) const;
    QByteArray signUp(quint16 port, const QString &email, const QString &password = QStringLiteral("password-1"));
    QByteArray signIn(quint16 port, const QString &email, const QString &password, int *status = nullptr,
                      const QByteArray &source = {});
    void setClock(double t);
    // A metrics token in a file of its own; the file's path.
    QString metricsTokenFile(QByteArray *token);

    // Set once in initTestCase; it decides the arguments in backendArgs and which tests are
    // skipped.
    bool m_pg = false;
    // Holds the SQLite data folder, the clock, the metrics token, the backups and the restored
    // copies. It is deleted together with the test object.
    QTemporaryDir m_dir;
    // Part of e-mail addresses, role names and database names, so that runs against one PostgreSQL
    // server do not meet each other's leftovers.
    QString m_runId;
    // Raised by newEmail and never reset, so no address comes twice in a run. adminSignInLimits
    // also derives its source address from it.
    int m_emails = 0;
};

QStringList TestOps::backendArgs() const
{
    // Used both for serving and for the admin command, so an admin call works on the very database
    // that the running service has open.
    if (m_pg)
        return {QStringLiteral("--database"), qEnvironmentVariable("TOLVA_TEST_PG_URL")};
    return {QStringLiteral("--data"), m_dir.filePath(QStringLiteral("data"))};
}

QStringList TestOps::serveArgs() const
{
    // Port 0 leaves the choice to the system; the tests read the real number from ServiceProcess.
    // The clock file replaces the system's time with one the tests set.
    return backendArgs() + QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--signup-limit"),
                                       QStringLiteral("0"), QStringLiteral("--clock-file"),
                                       m_dir.filePath(QStringLiteral("clock"))};
}

void TestOps::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Any other value, or none, means SQLite.
    m_pg = qEnvironmentVariable("TOLVA_TEST_BACKEND") == QLatin1String("postgres");
    // Id128 writes the UUID as 32 hexadecimal digits without dashes or braces; the first 12 are
    // kept.
    m_runId = QUuid::createUuid().toString(QUuid::Id128).left(12);
    // This is 2027-01-15T08:00:00Z, the time adminAccountsAndSignIns expects as a rig's last
    // report. The file has to exist before the first service starts.
    setClock(1800000000.0);
}

QString TestOps::metricsTokenFile(QByteArray *token)
{
    *token = "scrape-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    // The same path each time, so a new call replaces the token of the call before. An empty path
    // tells the caller that the file could not be written.
    const QString path = m_dir.filePath(QStringLiteral("metrics-token"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(*token + '\n');
    return path;
}

void TestOps::setClock(double t)
{
    // Replaces the whole content with seconds since 1970 in three decimals, such as
    // "1800000000.000". The file is closed on return, so the new time is on disk before the test
    // goes on.
    QFile f(m_dir.filePath(QStringLiteral("clock")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::number(t, 'f', 3));
}

QString TestOps::newEmail()
{
    // The counter is raised before use: the first address is "ops1-" followed by the run's id and
    // "@example.test".
    return QStringLiteral("ops%1-%2@example.test").arg(++m_emails).arg(m_runId);
}

Run TestOps::admin(const QStringList &args, const QByteArray &input) const
{
    // The clock file goes along so that the command and the service agree on the time, which
    // matters where times or waits are printed.
    return runService(QStringList{QStringLiteral("admin")} + args + backendArgs()
                          + QStringList{QStringLiteral("--clock-file"), m_dir.filePath(QStringLiteral("clock"))},
                      input);
}

QByteArray TestOps::signUp(quint16 port, const QString &email, const QString &password)
{
    // On failure the answer has no token and an empty one is returned, with status and body in the
    // log. Tests that need the account check for an empty token.
    const Reply r = call(port, "POST", "/api/signup", credentials(email, password));
    if (r.status != 200)
        qWarning() << "sign-up failed" << r.status << r.body;
    return r.json.value(QLatin1String("token")).toString().toLatin1();
}

QByteArray TestOps::signIn(quint16 port, const QString &email, const QString &password, int *status,
                           const QByteArray &source)
{
    // A given source is sent as X-Forwarded-For, which lets a test sign in as if from another
    // address. An empty one sends no such header.
    const Reply r = call(port, "POST", "/api/login", credentials(email, password), {}, source);
    if (status)
        *status = r.status;
    return r.json.value(QLatin1String("token")).toString().toLatin1();
}

void TestOps::health()
{
    ServiceProcess s;
    QVERIFY(s.start(serveArgs()));
    const Reply ok = call(s.port, "GET", "/healthz");
    QCOMPARE(ok.status, 200);
    QCOMPARE(ok.json.value(QLatin1String("ok")).toBool(), true);
    QCOMPARE(ok.json.value(QLatin1String("database")).toString(), QStringLiteral("ok"));
    QCOMPARE(call(s.port, "HEAD", "/healthz").status, 200);
    // The path exists but not for this method, hence 405 and not 404.
    QCOMPARE(call(s.port, "POST", "/healthz", "{}").status, 405);
    // A token, even a wrong one, changes nothing.
    QCOMPARE(call(s.port, "GET", "/healthz", {}, QByteArray(64, 'a')).status, 200);
}

void TestOps::healthWhenDatabaseLocked()
{
    if (m_pg)
        QSKIP("the lock below is SQLite's; PostgreSQL would make the check wait, not fail");
    ServiceProcess s;
    QVERIFY(s.start(serveArgs()));
    // Shows that the service was healthy before the lock, so the 503 below can only come from the
    // lock.
    QCOMPARE(call(s.port, "GET", "/healthz").status, 200);
    {
        // Another process holding the write lock past the service's wait.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        // Must name the file the service uses: the data folder given in backendArgs and "tolva.db"
        // in it.
        db.setDatabaseName(m_dir.filePath(QStringLiteral("data/tolva.db")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        // EXCLUSIVE takes the write lock at once and not at the first write. The transaction stays
        // open while the service is asked.
        QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO settings(key, value) VALUES('lock-test', 'x')"
                                      " ON CONFLICT(key) DO UPDATE SET value = excluded.value")));
        const Reply locked = call(s.port, "GET", "/healthz");
        QCOMPARE(locked.status, 503);
        // The default is true on purpose: if "ok" were missing from the answer, toBool would give
        // true and the comparison would fail.
        QCOMPARE(locked.json.value(QLatin1String("ok")).toBool(true), false);
        QCOMPARE(locked.json.value(QLatin1String("database")).toString(), QStringLiteral("write failed"));
        // Gives the lock back and leaves no "lock-test" row in the database that the next tests
        // share.
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        db.close();
    }
    // Comes after the block because Qt wants the database and query objects gone before their
    // connection is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    // The same process recovers by itself once the lock is gone, without a restart.
    QCOMPARE(call(s.port, "GET", "/healthz").status, 200);
}

void TestOps::metricsOffByDefault()
{
    ServiceProcess s;
    QVERIFY(s.start(serveArgs()));
    QCOMPARE(call(s.port, "GET", "/metrics").status, 404);
}

void TestOps::metricsScrapedByPrometheus()
{
    QByteArray token;
    const QString tokenFile = metricsTokenFile(&token);
    QVERIFY(!tokenFile.isEmpty());
    // A time of its own: no rig of another test (PostgreSQL keeps them)
    // reported within 5 minutes of it.
    setClock(2100000000.0);
    // A guard and not a last line, because a failed QVERIFY returns from the middle of the test.
    // The tests that follow count on the old time.
    const auto restoreClock = qScopeGuard([this] { setClock(1800000000.0); });
    // Picked by the test and not by the service, since the same number has to go into the
    // arguments, the requests and the Prometheus configuration.
    const quint16 metricsPort = freePort();
    ServiceProcess s;
    QVERIFY(s.start(serveArgs()
                    + QStringList{QStringLiteral("--metrics-listen"), QStringLiteral("127.0.0.1:%1").arg(metricsPort),
                                  QStringLiteral("--metrics-token-file"), tokenFile}));

    // What the metrics should then count: three reports of one rig, a
    // command queued, delivered and sent, and a wrong password.
    const QString email = newEmail();
    const QByteArray user = signUp(s.port, email);
    QVERIFY(!user.isEmpty());
    QCOMPARE(call(s.port, "POST", "/api/rig", rigReport(QStringLiteral("m1")), user).status, 200);
    QCOMPARE(call(s.port, "POST", "/api/rigs/command", R"({"worker":"m1","cmd":"pause"})", user).status, 200);
    // The rig fetches commands by reporting: the answer to its second report carries the queued
    // "pause".
    const Reply delivered = call(s.port, "POST", "/api/rig", rigReport(QStringLiteral("m1")), user);
    QCOMPARE(delivered.json.value(QLatin1String("cmd")).toString(), QStringLiteral("pause"));
    // This third report has no "received" list, and the counts below expect it to confirm the
    // command. A list that is present but empty confirms nothing, as the first row of
    // confirmationsCounted shows.
    QCOMPARE(call(s.port, "POST", "/api/rig", rigReport(QStringLiteral("m1")), user).status, 200);
    int status = 0;
    signIn(s.port, email, QStringLiteral("not-the-password"), &status);
    QCOMPARE(status, 401);

    // The token is asked for on both addresses.
    for (const quint16 port : {s.port, metricsPort}) {
        QCOMPARE(call(port, "GET", "/metrics").status, 401);
        QCOMPARE(call(port, "GET", "/metrics", {}, "wrong-token-of-some-length").status, 401);
    }
    // The separate address serves the metrics and not the API, even to a caller with the right
    // token.
    QCOMPARE(call(metricsPort, "GET", "/api/me", {}, token).status, 404);
    const Reply m = call(metricsPort, "GET", "/metrics", {}, token);
    QCOMPARE(m.status, 200);
    QCOMPARE(m.headers.value("content-type"), QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    const QByteArray &text = m.body;
    // The counters can be compared exactly because this process has served nothing but the
    // requests above.
    QCOMPARE(sampleValue(text, "tolva_rig_reports_total"), std::optional<double>(3));
    // A count of rigs that reported lately, not of reports: three reports of "m1" make one rig. It
    // holds only because the clock was moved away from the other tests' reports.
    QCOMPARE(sampleValue(text, "tolva_rigs_reporting"), std::optional<double>(1));
    QCOMPARE(sampleValue(text, R"(tolva_commands_total{stage="queued"})"), std::optional<double>(1));
    QCOMPARE(sampleValue(text, R"(tolva_commands_total{stage="delivered"})"), std::optional<double>(1));
    QCOMPARE(sampleValue(text, R"(tolva_commands_total{stage="confirmed"})"), std::optional<double>(1));
    QCOMPARE(sampleValue(text, R"(tolva_signin_refusals_total{reason="wrong_password"})"), std::optional<double>(1));
    // The command request went to another path, "/api/rigs/command", so it does not raise this
    // count above three.
    QCOMPARE(sampleValue(text, R"(tolva_http_requests_total{route="/api/rig",status="200"})"), std::optional<double>(3));
    QCOMPARE(sampleValue(text, R"(tolva_http_request_duration_seconds_count{route="/api/rig"})"), std::optional<double>(3));
    // Buckets of a Prometheus histogram are cumulative, so the "+Inf" one must equal the count.
    QCOMPARE(sampleValue(text, R"(tolva_http_request_duration_seconds_bucket{route="/api/rig",le="+Inf"})"),
             std::optional<double>(3));
    // The path a client makes up is not a label of its own.
    QCOMPARE(call(s.port, "GET", "/api/no-such-" + m_runId.toLatin1()).status, 404);
    // The run's id in the made-up path acts as a marker: it may not turn up anywhere in the text,
    // and the request must be found under "/api/other" instead. Otherwise clients could create
    // series without end.
    const Reply again = call(s.port, "GET", "/metrics", {}, token);
    QVERIFY(!again.body.contains(m_runId.toLatin1()));
    QVERIFY(sampleValue(again.body, R"(tolva_http_requests_total{route="/api/other",status="404"})").has_value());
    QVERIFY(sampleValue(again.body, "process_resident_memory_bytes").value_or(0) > 0);
    // At least one, because the connection that asks is itself open.
    QVERIFY(sampleValue(again.body, "tolva_http_connections_open").value_or(0) >= 1);

    // promtool's own check of the exposition format.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    // The skip stands here so that the checks above still run on a machine without Prometheus.
    if (prometheus.isEmpty() || promtool.isEmpty())
        QSKIP("prometheus is not installed (Debian package prometheus)");
    QProcess lint;
    lint.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(lint.waitForStarted());
    // The second answer is used because it also holds the series for the unknown path. Closing the
    // channel afterwards tells promtool that the text is complete.
    lint.write(again.body);
    lint.closeWriteChannel();
    QVERIFY(lint.waitForFinished(60000));
    QVERIFY2(lint.exitCode() == 0, lint.readAllStandardOutput() + lint.readAllStandardError());

    // A real Prometheus scrapes both addresses with the token.
    const QString promDir = m_dir.filePath(QStringLiteral("prometheus"));
    QVERIFY(QDir().mkpath(promDir));
    const quint16 promPort = freePort();
    // One arg call replaces both places of %1, so the two jobs share the token file; %2 and %3 are
    // the main and the metrics port. Scraping each second keeps the wait below short.
    const QString config = QStringLiteral(
        "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        "scrape_configs:\n"
        "  - job_name: tolva-main\n    authorization:\n      credentials_file: %1\n"
        "    static_configs:\n      - targets: ['127.0.0.1:%2']\n"
        "  - job_name: tolva-metrics\n    authorization:\n      credentials_file: %1\n"
        "    static_configs:\n      - targets: ['127.0.0.1:%3']\n")
                               .arg(tokenFile).arg(s.port).arg(metricsPort);
    {
        // The block closes the file, so its content is written out before Prometheus is started.
        QFile f(promDir + QStringLiteral("/prometheus.yml"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config.toUtf8());
    }
    QProcess prom;
    // Both output streams in one, so the warning after a failed wait shows everything Prometheus
    // said.
    prom.setProcessChannelMode(QProcess::MergedChannels);
    endWithTest(prom);
    prom.start(prometheus, {QStringLiteral("--config.file=%1/prometheus.yml").arg(promDir),
                            QStringLiteral("--storage.tsdb.path=%1/data").arg(promDir),
                            QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(promPort)});
    QVERIFY(prom.waitForStarted());
    const auto query = [promPort](const QString &q) {
        QUrlQuery uq;
        // The query text can hold spaces and parentheses, as "sum by (job) (...)" does, so it is
        // encoded before it goes into the request line.
        uq.addQueryItem(QStringLiteral("query"), q);
        const Reply r = call(promPort, "GET", "/api/v1/query?" + uq.query(QUrl::FullyEncoded).toLatin1());
        return r.json.value(QLatin1String("data")).toObject().value(QLatin1String("result")).toArray();
    };
    // The value of `q` for a job (empty while not scraped yet).
    const auto valueFor = [&query](const QString &q, const QString &job) {
        // Prometheus gives each result as a "metric" object with the labels and a "value" pair of
        // time and text. So at(1) is the value, and it is compared as a string such as "3".
        for (const QJsonValue &v : query(q)) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("metric")).toObject().value(QLatin1String("job")).toString() == job)
                return o.value(QLatin1String("value")).toArray().at(1).toString();
        }
        return QString();
    };
    // Asks again until both jobs have the three reports. While Prometheus is not listening yet,
    // call returns an empty reply, which ends up as an empty string here and simply means another
    // round.
    const bool scraped = spinUntil([&] {
        return valueFor(QStringLiteral("tolva_rig_reports_total"), QStringLiteral("tolva-main")) == QLatin1String("3")
            && valueFor(QStringLiteral("tolva_rig_reports_total"), QStringLiteral("tolva-metrics")) == QLatin1String("3");
    }, 90000);
    if (!scraped)
        qWarning().noquote() << prom.readAll();
    QVERIFY(scraped);
    QCOMPARE(valueFor(QStringLiteral("up"), QStringLiteral("tolva-main")), QStringLiteral("1"));
    QCOMPARE(valueFor(QStringLiteral("up"), QStringLiteral("tolva-metrics")), QStringLiteral("1"));
    // One queued, one delivered and one confirmed make 3. Summing by job drops the stage label, so
    // there is a single result for each job.
    QCOMPARE(valueFor(QStringLiteral("sum by (job) (tolva_commands_total)"), QStringLiteral("tolva-metrics")),
             QStringLiteral("3"));
    // A request to end and not a kill, so Prometheus can close its storage in the test's folder
    // before that folder goes.
    prom.terminate();
    QVERIFY(prom.waitForFinished(30000));
}

void TestOps::confirmationsCounted_data()
{
    // The "received" lists of the reports a rig sends once it has been handed
    // a command: "mine" is that command's id, "other" the id of a command
    // handed to another account's rig of the same name, a number an id never
    // given.
    QTest::addColumn<QList<QStringList>>("reports");
    QTest::addColumn<int>("confirmed");
    // The numbers run from 7000000000000 to 7000000000019. They do not fit in 32 bits, hence the
    // LL here and toLongLong in the sender.
    QStringList madeUp;
    for (int i = 0; i < 20; ++i)
        madeUp << QString::number(7000000000000LL + i);

    // The double braces make one report with an empty list, not a row without reports.
    QTest::newRow("nothing named") << QList<QStringList>{{}} << 0;
    QTest::newRow("the command handed over") << QList<QStringList>{{QStringLiteral("mine")}} << 1;
    QTest::newRow("twenty made-up ids") << QList<QStringList>{madeUp} << 0;
    // The real id and 19 made-up ones are again twenty, so the row differs from the one before
    // only in the id that counts.
    QTest::newRow("made-up ids beside the real one")
        << QList<QStringList>{QStringList{QStringLiteral("mine")} + madeUp.mid(0, 19)} << 1;
    // One report that names the id twice; the next row has two reports that name it once each. A
    // command is confirmed once in both cases.
    QTest::newRow("named twice in one report") << QList<QStringList>{{QStringLiteral("mine"), QStringLiteral("mine")}} << 1;
    QTest::newRow("named again in the next report")
        << QList<QStringList>{{QStringLiteral("mine")}, {QStringLiteral("mine")}} << 1;
    // Both accounts call their rig "m1", so only the account tells the two commands apart.
    QTest::newRow("another account's command") << QList<QStringList>{{QStringLiteral("other")}} << 0;
}

void TestOps::confirmationsCounted()
{
    QFETCH(QList<QStringList>, reports);
    QFETCH(int, confirmed);
    QByteArray metricsToken;
    const QString tokenFile = metricsTokenFile(&metricsToken);
    QVERIFY(!tokenFile.isEmpty());
    ServiceProcess s;
    QVERIFY(s.start(serveArgs() + QStringList{QStringLiteral("--metrics-token-file"), tokenFile}));
    // A rig that confirms what it takes in, as the application does.
    const auto send = [&s](const QByteArray &token, const QStringList &received) {
        QJsonArray ids;
        // Ids travel as JSON numbers, while the rows and the map below keep them as text.
        for (const QString &id : received)
            ids.append(id.toLongLong());
        QJsonObject r = QJsonDocument::fromJson(rigReport(QStringLiteral("m1"))).object();
        // Inserted even when empty, which is what sets these reports apart from a plain rigReport.
        r.insert(QStringLiteral("received"), ids);
        return call(s.port, "POST", "/api/rig", QJsonDocument(r).toJson(QJsonDocument::Compact), token);
    };
    // Holds two entries for each account: "mine" gives its token and "mine id" the id of the
    // command handed to it. The same goes for "other".
    QHash<QString, QString> idOf;
    for (const QString &who : {QStringLiteral("mine"), QStringLiteral("other")}) {
        const QByteArray token = signUp(s.port, newEmail());
        QVERIFY(!token.isEmpty());
        idOf.insert(who, QString::fromLatin1(token));
        // The first report introduces the rig, then the command is queued, and the answer to the
        // second report hands it over with its "cmdId". Both reports carry an empty list, so
        // nothing is confirmed yet.
        QCOMPARE(send(token, {}).status, 200);
        QCOMPARE(call(s.port, "POST", "/api/rigs/command", R"({"worker":"m1","cmd":"pause"})", token).status, 200);
        const Reply delivered = send(token, {});
        QCOMPARE(delivered.json.value(QLatin1String("cmd")).toString(), QStringLiteral("pause"));
        idOf.insert(who + QStringLiteral(" id"), QString::number(delivered.json.value(QLatin1String("cmdId")).toInteger()));
    }
    const QByteArray mine = idOf.value(QStringLiteral("mine")).toLatin1();
    for (const QStringList &names : std::as_const(reports)) {
        QStringList ids;
        // The placeholder "mine" is looked up as "mine id" and becomes the real number. A made-up
        // id has no entry, so the default returns it unchanged.
        for (const QString &n : names)
            ids << idOf.value(n + QStringLiteral(" id"), n);
        QCOMPARE(send(mine, ids).status, 200);
    }
    const Reply m = call(s.port, "GET", "/metrics", {}, metricsToken);
    QCOMPARE(m.status, 200);
    // One command for each of the two accounts. Every row starts a new process, so counts of
    // earlier rows do not add up here.
    QCOMPARE(sampleValue(m.body, R"(tolva_commands_total{stage="delivered"})"), std::optional<double>(2));
    QCOMPARE(sampleValue(m.body, R"(tolva_commands_total{stage="confirmed"})"), std::optional<double>(confirmed));
}

void TestOps::adminAccountsAndSignIns()
{
    ServiceProcess s;
    QVERIFY(s.start(serveArgs()));
    const QString email = newEmail();
    const QByteArray token = signUp(s.port, email);
    QVERIFY(!token.isEmpty());
    for (const char *w : {"a1", "a2"})
        QCOMPARE(call(s.port, "POST", "/api/rig", rigReport(QString::fromLatin1(w)), token).status, 200);
    // The space after the address keeps a longer one from matching. The padding between columns
    // shrinks to single spaces, so the checks do not depend on column widths. An account that is
    // not listed gives an empty line.
    const auto line = [](const Run &r, const QString &email) {
        for (const QByteArray &l : r.out.split('\n'))
            if (l.startsWith(email.toUtf8() + ' '))
                return l.simplified();
        return QByteArray();
    };
    Run list = admin({QStringLiteral("accounts")});
    QCOMPARE(list.code, 0);
    // e-mail, state, rigs, last report (the service's clock), created
    QVERIFY2(line(list, email).startsWith((email + QStringLiteral(" active 2 2027-01-15T08:00:00Z ")).toUtf8()), list.out);

    // Disabled: signed out at once, and the right password no longer signs in.
    const Run off = admin({QStringLiteral("disable"), email.toUpper()});
    // The address was given in capitals, yet the message below names it as it was signed up: case
    // does not matter when looking for the account.
    QCOMPARE(off.code, 0);
    QVERIFY2(off.err.contains("account " + email.toUtf8() + " disabled"), off.err);
    // The running service must honour at once what another process changed in the database.
    QCOMPARE(call(s.port, "GET", "/api/me", {}, token).status, 401);
    int status = 0;
    signIn(s.port, email, QStringLiteral("password-1"), &status);
    QCOMPARE(status, 403);
    // Only the right password reveals that the account is disabled, with 403. A wrong one gets the
    // same 401 as for any account.
    signIn(s.port, email, QStringLiteral("wrong-password"), &status);
    QCOMPARE(status, 401);
    QVERIFY(line(admin({QStringLiteral("accounts")}), email).contains(" disabled 2 "));

    QCOMPARE(admin({QStringLiteral("enable"), email}).code, 0);
    // Enabling does not bring the old token back into use here; the test signs in anew and keeps
    // this token for the check of "sign-out".
    const QByteArray back = signIn(s.port, email, QStringLiteral("password-1"), &status);
    QCOMPARE(status, 200);

    // Signed out everywhere: every token goes, the password stays.
    const QByteArray second = signIn(s.port, email, QStringLiteral("password-1"));
    const Run out = admin({QStringLiteral("sign-out"), email});
    QCOMPARE(out.code, 0);
    QVERIFY2(out.err.contains("signed out everywhere"), out.err);
    // Two sign-ins gave two tokens, and one command must end both.
    for (const QByteArray &t : {back, second})
        QCOMPARE(call(s.port, "GET", "/api/me", {}, t).status, 401);
    signIn(s.port, email, QStringLiteral("password-1"), &status);
    QCOMPARE(status, 200);
}

void TestOps::adminPassword_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a line") << QByteArray("brand new pass\n") << true;
    QTest::newRow("no final newline") << QByteArray("brand new pass") << true;
    // Both characters of the line end have to go, since the test then signs in with the bare
    // "brand new pass".
    QTest::newRow("a CR LF line") << QByteArray("brand new pass\r\n") << true;
    QTest::newRow("too short") << QByteArray("short\n") << false;
    // 1025 characters before the line end, which the command must refuse and not cut to size.
    QTest::newRow("too long") << QByteArray(1025, 'x') + '\n' << false;
    // The command meets the end of its input at once and must not set an empty password.
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestOps::adminPassword()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, taken);
    ServiceProcess s;
    QVERIFY(s.start(serveArgs()));
    const QString email = newEmail();
    const QByteArray token = signUp(s.port, email);
    const Run r = admin({QStringLiteral("set-password"), email}, input);
    // For refused input any code but 0 will do; the sign-ins below show what really happened to
    // the account.
    QCOMPARE(r.code == 0, taken);
    int status = 0;
    // Exactly one of the two passwords may work: the new one if it was taken, otherwise still the
    // first. In the refused rows "brand new pass" was never set, so it gives 401.
    signIn(s.port, email, QStringLiteral("brand new pass"), &status);
    QCOMPARE(status, taken ? 200 : 401);
    signIn(s.port, email, QStringLiteral("password-1"), &status);
    QCOMPARE(status, taken ? 401 : 200);
    // A new password ends the sessions opened with the old one, while a refused change leaves them
    // alone.
    QCOMPARE(call(s.port, "GET", "/api/me", {}, token).status, taken ? 401 : 200);
    // The password is in no log line.
    QVERIFY(!r.err.contains("brand new"));
}

void TestOps::adminRemoveRig()
{
    ServiceProcess s;
    // With room for two rigs, "keep" and "gone" fill the account, so a third tells whether a place
    // has been freed.
    QVERIFY(s.start(serveArgs() + QStringList{QStringLiteral("--max-rigs"), QStringLiteral("2")}));
    const QString email = newEmail();
    const QByteArray token = signUp(s.port, email);
    for (const char *w : {"keep", "gone"})
        QCOMPARE(call(s.port, "POST", "/api/rig", rigReport(QString::fromLatin1(w)), token).status, 200);
    // Gives the rig a waiting command, so that its removal has a queue to deal with as well.
    QCOMPARE(call(s.port, "POST", "/api/rigs/command", R"({"worker":"gone","cmd":"pause"})", token).status, 200);
    // Proves that the account is full before the removal; without this the later 200 for "third"
    // would say nothing.
    QCOMPARE(call(s.port, "POST", "/api/rig", rigReport(QStringLiteral("third")), token).status, 403);

    const Run r = admin({QStringLiteral("remove-rig"), email, QStringLiteral("gone")});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.contains("rig gone of " + email.toUtf8() + " removed"), r.err);
    const Reply rigs = call(s.port, "GET", "/api/rigs", {}, token);
    QCOMPARE(rigs.json.value(QLatin1String("rigs")).toArray().size(), 1);
    QCOMPARE(rigs.json.value(QLatin1String("rigs")).toArray().at(0).toObject().value(QLatin1String("worker")).toString(),
             QStringLiteral("keep"));
    // Its place is free again, and the removed rig's queue went with it.
    QCOMPARE(call(s.port, "POST", "/api/rig", rigReport(QStringLiteral("third")), token).status, 200);
    // "keep" and "third" now hold both places, so the removed rig is treated as a new one and
    // refused.
    const Reply comeback = call(s.port, "POST", "/api/rig", rigReport(QStringLiteral("gone")), token);
    QCOMPARE(comeback.status, 403);
    // The rig is no longer there, so removing it again is an error and not a silent success.
    QCOMPARE(admin({QStringLiteral("remove-rig"), email, QStringLiteral("gone")}).code, 1);
}

void TestOps::adminSignInLimits()
{
    ServiceProcess s;
    QVERIFY(s.start(serveArgs()));
    // The counter raised here also makes the source address below. With a count of 5 it is 5 * 16
    // + 1 = 81, or 51 in hexadecimal, which gives "2001:db8:51::7".
    const QString email = newEmail();
    QVERIFY(!signUp(s.port, email).isEmpty());
    // A source of this run (the service trusts 127.0.0.1's X-Forwarded-For).
    const QByteArray source = QStringLiteral("2001:db8:%1::7").arg(m_emails * 16 + 1, 0, 16).toLatin1();
    int status = 0;
    // Five free failures for an account and source, then a wait.
    for (int i = 0; i < 5; ++i) {
        signIn(s.port, email, QStringLiteral("wrong-password"), &status, source);
        QCOMPARE(status, 401);
    }
    // The sixth attempt has the right password and is still refused: while the wait lasts, the
    // password does not help.
    signIn(s.port, email, QStringLiteral("password-1"), &status, source);
    QCOMPARE(status, 429);

    // The limit belongs to a pair of account and source, so asking for either of them must show
    // it.
    for (const QString &who : {email, QString::fromLatin1(source)}) {
        const Run shown = admin({QStringLiteral("limits"), who});
        QCOMPARE(shown.code, 0);
        QVERIFY2(shown.out.contains("failed sign-ins to " + email.toUtf8() + " from "), shown.out);
        // Expects the source, five failures, one more column and a wait of "1 s". The clock file
        // stands still during the test, so the wait does not run down however slow the machine is.
        QVERIFY2(QRegularExpression(QStringLiteral("from \\S+\\s+5\\s+\\S+\\s+1 s")).match(QString::fromUtf8(shown.out)).hasMatch(),
                 shown.out);
    }
    const Run cleared = admin({QStringLiteral("clear-limits"), email});
    QCOMPARE(cleared.code, 0);
    QVERIFY2(cleared.err.contains("sign-in limits of " + email.toUtf8() + " cleared"), cleared.err);
    signIn(s.port, email, QStringLiteral("password-1"), &status, source);
    QCOMPARE(status, 200);
    // Nothing holds the account back any more.
    const Run after = admin({QStringLiteral("limits"), email});
    // The first line is a heading. At least one more is required, or the loop below would pass
    // without checking anything.
    const QList<QByteArray> lines = after.out.trimmed().split('\n');
    QVERIFY(lines.size() >= 2);
    for (const QByteArray &l : lines.mid(1))
        QVERIFY2(l.endsWith("none"), after.out);
}

void TestOps::adminRefuses_data()
{
    // Code 2 stands for a command line that makes no sense, code 1 for a sensible one that names
    // an account that does not exist.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("says");
    const QString nobody = QStringLiteral("nobody@example.test");
    QTest::newRow("unknown verb") << QStringList{QStringLiteral("explode")} << 2 << QByteArray("usage:");
    QTest::newRow("missing e-mail") << QStringList{QStringLiteral("disable")} << 2 << QByteArray("admin disable EMAIL");
    // The password is read from the input only. A third word is therefore a usage error, and the
    // message is not about the unknown account.
    QTest::newRow("password on the command line")
        << QStringList{QStringLiteral("set-password"), nobody, QStringLiteral("secret-pass")} << 2 << QByteArray("usage:");
    for (const char *verb : {"disable", "enable", "set-password", "sign-out"})
        QTest::newRow(verb) << QStringList{QString::fromLatin1(verb), nobody} << 1 << QByteArray("no account with the e-mail address");
    QTest::newRow("remove-rig") << QStringList{QStringLiteral("remove-rig"), nobody, QStringLiteral("r")} << 1
                                << QByteArray("no account with the e-mail address");
}

void TestOps::adminRefuses()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, says);
    // No input is given, so for "set-password" the unknown account has to be reported, not the
    // missing password.
    const Run r = admin(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(says), r.err);
}

void TestOps::manualPageListsEveryOption()
{
    const Run help = runService({QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    QSet<QString> helpOptions;
    QSet<QString> helpVariables;
    // Takes the long name at the start of a help line, with or without a short one before it: "
    // -v, --version" gives "version". The multiline option makes ^ match at each line and not only
    // at the start of the text.
    const QRegularExpression option(QStringLiteral("^\\s+(?:-\\w, )?--([a-z][a-z-]*)"), QRegularExpression::MultilineOption);
    for (auto it = option.globalMatch(QString::fromUtf8(help.out)); it.hasNext();)
        helpOptions.insert(it.next().captured(1));
    // The help text names a variable after an opening bracket, as in "[TOLVA_...". Only the name
    // is captured.
    const QRegularExpression variable(QStringLiteral("\\[(TOLVA_[A-Z_]+)"));
    for (auto it = variable.globalMatch(QString::fromUtf8(help.out)); it.hasNext();)
        helpVariables.insert(it.next().captured(1));
    // Guards the expressions themselves: if the help changed its layout and nothing matched, the
    // comparisons below could pass on empty sets.
    QVERIFY(helpOptions.contains(QStringLiteral("max-conns-per-source")));
    QVERIFY(helpVariables.size() > 10);

    QFile man(QStringLiteral(TOLVA_SOURCE_DIR "/packaging/tolva-service.8"));
    QVERIFY(man.open(QIODevice::ReadOnly));
    // Manual pages write a hyphen as "\-". Turning these into plain ones lets the options be found
    // by the same spelling as in the help.
    const QString page = QString::fromUtf8(man.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    QSet<QString> manOptions;
    // An option's entry is a ".TP" line followed by a ".B", ".BI" or ".BR" line; the first long
    // name on that second line is taken. Options mentioned in running text do not count as
    // documented.
    const QRegularExpression manOption(QStringLiteral("^\\.TP\n\\.B[IR]? [^\n]*?--([a-z][a-z-]*)"),
                                       QRegularExpression::MultilineOption);
    for (auto it = manOption.globalMatch(page); it.hasNext();)
        manOptions.insert(it.next().captured(1));
    // Compared as whole sets, so it fails for an option the page lacks as well as for one the
    // program no longer has.
    QCOMPARE(manOptions, helpOptions);
    for (const QString &v : std::as_const(helpVariables))
        QVERIFY2(page.contains(v), qPrintable(v + QStringLiteral(" is not in the manual page")));

    // The unit's settings file shows every variable the service reads.
    QFile defaults(QStringLiteral(TOLVA_SOURCE_DIR "/packaging/tolva-service.default"));
    QVERIFY(defaults.open(QIODevice::ReadOnly));
    const QString settings = QString::fromUtf8(defaults.readAll());
    // The leading # is optional, so a setting that is shown but commented out counts too.
    for (const QString &v : std::as_const(helpVariables))
        QVERIFY2(QRegularExpression(QStringLiteral("^#?%1=").arg(v), QRegularExpression::MultilineOption).match(settings).hasMatch(),
                 qPrintable(v + QStringLiteral(" is not in tolva-service.default")));
}

void TestOps::versionAnswered_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")};
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")};
    // Asking for the version must win over serving. A service that started instead would run until
    // runService kills it, and the code would be -1.
    QTest::newRow("among serving options") << QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                                          QStringLiteral("--version")};
    QTest::newRow("with a verb") << QStringList{QStringLiteral("admin"), QStringLiteral("accounts"), QStringLiteral("--version")};
}

void TestOps::versionAnswered()
{
    QFETCH(QStringList, args);
    // Answered before anything is opened: the data folder is not made.
    const QString data = m_dir.filePath(QStringLiteral("version-%1").arg(QTest::currentDataTag()));
    // The data folder is named explicitly, so that the check below knows which folder must not
    // appear.
    const Run r = runService(args + QStringList{QStringLiteral("--data"), data});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("tolva-service " TOLVA_VERSION "\n"));
    QCOMPARE(r.err, QByteArray());
    QVERIFY(!QFileInfo::exists(data));
    // The manual page's header names the same version.
    QFile man(QStringLiteral(TOLVA_SOURCE_DIR "/packaging/tolva-service.8"));
    QVERIFY(man.open(QIODevice::ReadOnly));
    // Only the first line is read, so the version must stand in the header itself, in quotes.
    QVERIFY(man.readLine().contains("\"tolva-service " TOLVA_VERSION "\""));
}

void TestOps::backupWhileReporting()
{
    if (m_pg)
        QSKIP("PostgreSQL is backed up with pg_dump");
    ServiceProcess s;
    QVERIFY(s.start(serveArgs()));
    // What was acknowledged before the backup began: accounts, rigs and
    // their queued commands.
    struct Expected {
        QString email;
        QMap<QString, QStringList> pending;  // by rig
    };
    QList<Expected> expected;
    // Three accounts with three rigs and two commands each make 18 queued commands that the copy
    // must contain.
    for (int a = 0; a < 3; ++a) {
        Expected e{newEmail(), {}};
        const QByteArray token = signUp(s.port, e.email);
        QVERIFY(!token.isEmpty());
        for (int r = 0; r < 3; ++r) {
            const QString worker = QStringLiteral("b%1").arg(r);
            QCOMPARE(call(s.port, "POST", "/api/rig", rigReport(worker), token).status, 200);
            // No report follows from these rigs, because the answer to a report hands out a
            // command and the queue would no longer match what is noted here.
            for (const char *cmd : {"pause", "work:70"}) {
                const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("worker"), worker},
                                                                  {QStringLiteral("cmd"), QString::fromLatin1(cmd)}})
                                            .toJson(QJsonDocument::Compact);
                QCOMPARE(call(s.port, "POST", "/api/rigs/command", body, token).status, 200);
                e.pending[worker].append(QString::fromLatin1(cmd));
            }
        }
        expected.append(e);
    }

    // Reports keep coming from another account's rigs while the copy is taken.
    const QByteArray busy = signUp(s.port, newEmail());
    int answered = 0;
    int sent = 0;
    QList<QTcpSocket *> sockets;
    QHash<QTcpSocket *, QByteArray> bufs;
    bool running = true;
    // Eight connections with one request under way on each: the next report goes out only when the
    // answer to the last has come.
    for (int c = 0; c < 8; ++c) {
        auto *sock = new QTcpSocket(this);
        sockets.append(sock);
        const auto next = [&, sock] {
            // The remainder limits the names to "busy0" up to "busy39", so the load rewrites the
            // same forty rigs and does not add new ones for ever.
            if (running)
                sock->write(requestBytes("POST", "/api/rig", rigReport(QStringLiteral("busy%1").arg(sent++ % 40)),
                                    {{"Authorization", "Bearer " + busy}}));
        };
        connect(sock, &QTcpSocket::connected, sock, next);
        connect(sock, &QTcpSocket::readyRead, sock, [&, sock, next] {
            bufs[sock] += sock->readAll();
            Reply r;
            // One read can bring part of an answer or more than one. A length of 0 means that the
            // rest is still to come; otherwise exactly that many bytes are taken off the buffer.
            while (const qsizetype n = responseLength(bufs[sock], &r)) {
                bufs[sock].remove(0, n);
                // Only accepted reports count, so the waits below cannot be met by refusals.
                if (r.status == 200)
                    ++answered;
                next();
            }
        });
        sock->connectToHost(QHostAddress::LocalHost, s.port);
    }
    // Makes sure that writing is in full swing before the backup begins.
    QVERIFY(spinUntil([&] { return answered >= 200; }, 60000));
    const int before = answered;
    const QString copy = m_dir.filePath(QStringLiteral("backups/tolva-copy.db"));
    QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
    // runService keeps the event loop turning, so the eight connections go on reporting while the
    // command copies.
    const Run b = admin({QStringLiteral("backup"), copy});
    QVERIFY2(b.code == 0, b.err);
    QVERIFY2(b.err.contains("database copied to " + copy.toUtf8()), b.err);
    // The number was noted before the backup, so answers given during the copy count as well. A
    // service blocked for good by the backup would never get there.
    QVERIFY(spinUntil([&] { return answered >= before + 100; }, 60000));
    // Stops new requests first. The sockets then go before this function returns, because their
    // handlers refer to its local variables.
    running = false;
    qDeleteAll(sockets);
    sockets.clear();
    // The copy holds the accounts' data, so group and others may neither read nor write it.
    QCOMPARE(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    // The working name used while copying must be gone once the command has reported success.
    QVERIFY(!QFile::exists(copy + QStringLiteral(".partial")));

    // Restored into a new data folder and served.
    s.proc.terminate();
    QVERIFY(s.proc.waitForFinished(15000));
    const QString restored = m_dir.filePath(QStringLiteral("restored"));
    QVERIFY(QDir().mkpath(restored));
    // The service looks for "tolva.db" in its data folder, so the copy takes that name. The folder
    // is new, which matters because QFile::copy does not overwrite.
    QVERIFY(QFile::copy(copy, restored + QStringLiteral("/tolva.db")));
    ServiceProcess r;
    QVERIFY(r.start({QStringLiteral("--data"), restored, QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--clock-file"), m_dir.filePath(QStringLiteral("clock"))}));
    QCOMPARE(call(r.port, "GET", "/healthz").status, 200);
    for (const Expected &e : std::as_const(expected)) {
        int status = 0;
        // Signing in with the first password shows that the accounts came over with their
        // credentials.
        const QByteArray token = signIn(r.port, e.email, QStringLiteral("password-1"), &status);
        QCOMPARE(status, 200);
        const Reply rigs = call(r.port, "GET", "/api/rigs", {}, token);
        QMap<QString, QStringList> found;
        for (const QJsonValue &v : rigs.json.value(QLatin1String("rigs")).toArray()) {
            QStringList cmds;
            for (const QJsonValue &c : v.toObject().value(QLatin1String("pendingCmds")).toArray())
                cmds.append(c.toString());
            found.insert(v.toObject().value(QLatin1String("worker")).toString(), cmds);
        }
        // Compares rigs and queues as a whole: a missing or extra rig fails, and so do commands
        // that are lost, doubled or in another order.
        QCOMPARE(found, e.pending);
    }
}

// The README's PostgreSQL backup and restore, run line by line as it is
// written, against a service whose role may not create databases: a line
// that starts with "sudo -u postgres" runs as the cluster's superuser (the
// role of TOLVA_TEST_PG_URL here), every other line as the service's role.
void TestOps::postgresRestoredAsTheReadmeSays()
{
    if (!m_pg)
        QSKIP("the PostgreSQL steps; SQLite's backup is backupWhileReporting");
    QFile readme(QStringLiteral(TOLVA_SOURCE_DIR "/server/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    // Searches with the line break, so only a line that begins with the command matches. The block
    // then runs to the closing fence; dump + 1 skips the first break and the length leaves out the
    // last.
    const qsizetype dump = text.indexOf(QLatin1String("\npg_dump "));
    QVERIFY(dump > 0);
    const qsizetype blockEnd = text.indexOf(QLatin1String("\n```"), dump);
    QVERIFY(blockEnd > dump);
    QStringList steps;
    for (const QString &line : text.mid(dump + 1, blockEnd - dump - 1).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(QLatin1Char('#')))
            steps << line.trimmed();
    // Fails if the block has shrunk or was cut wrongly, since with no steps the loop below would
    // do nothing.
    QVERIFY2(steps.size() >= 3, qPrintable(steps.join(QLatin1Char('\n'))));

    // The README's service role is "tolva" and its new database
    // "tolva_restored"; here they are names of this run.
    const QUrl super(qEnvironmentVariable("TOLVA_TEST_PG_URL"));
    // A prefix of letters, because an SQL name without quotes cannot begin with a digit, and lower
    // case, because PostgreSQL folds such names to it.
    const QString role = QStringLiteral("svc_") + m_runId.toLower();
    const QString rolePassword = QUuid::createUuid().toString(QUuid::Id128);
    const QString source = QStringLiteral("src_") + m_runId.toLower();
    const QString restored = QStringLiteral("restored_") + m_runId.toLower();
    // Sends the statements one by one, as CREATE DATABASE cannot run inside a transaction. After
    // the first failure the rest are passed over and the result is false. The inner block ends the
    // connection's objects before the connection is removed.
    const auto superSql = [&super](const QStringList &statements) {
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("super"));
            db.setHostName(super.host());
            db.setPort(super.port(5432));
            // The path of the URL is "/name"; mid(1) drops the slash.
            db.setDatabaseName(super.path().mid(1));
            db.setUserName(super.userName());
            db.setPassword(super.password());
            ok = db.open();
            QSqlQuery q(db);
            for (const QString &sql : statements)
                if (ok && !q.exec(sql)) {
                    qWarning() << sql << q.lastError().text();
                    ok = false;
                }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("super"));
        return ok;
    };
    // Keeps the server's address from the superuser's URL and changes the user, the password and
    // the database.
    const auto roleUrl = [&](const QString &db) {
        QUrl u(super);
        u.setUserName(role);
        u.setPassword(rolePassword);
        u.setPath(QLatin1Char('/') + db);
        return u.toString();
    };
    // The databases go before the role, since PostgreSQL does not drop a role that still owns one.
    // Being declared before the service processes, the guard runs after they are destroyed, and a
    // database with open connections could not be dropped. IF EXISTS covers a test that failed
    // early.
    const auto cleanUp = qScopeGuard([&] {
        superSql({QStringLiteral("DROP DATABASE IF EXISTS ") + restored, QStringLiteral("DROP DATABASE IF EXISTS ") + source,
                  QStringLiteral("DROP ROLE IF EXISTS ") + role});
    });
    // The role comes first because the database names it as its owner.
    QVERIFY(superSql({QStringLiteral("CREATE ROLE %1 LOGIN NOCREATEDB NOCREATEROLE NOSUPERUSER PASSWORD '%2'")
                          .arg(role, rolePassword),
                      QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(source, role)}));

    // The service on its own role: an account, a rig and a queued command.
    const QString email = newEmail();
    // Declared outside the block because the last check uses it on the restored database.
    QByteArray token;
    {
        ServiceProcess s;
        QVERIFY(s.start({QStringLiteral("--database"), roleUrl(source), QStringLiteral("--port"), QStringLiteral("0"),
                         QStringLiteral("--clock-file"), m_dir.filePath(QStringLiteral("clock"))}));
        token = signUp(s.port, email);
        QVERIFY(!token.isEmpty());
        QCOMPARE(call(s.port, "POST", "/api/rig", rigReport(QStringLiteral("kept")), token).status, 200);
        QCOMPARE(call(s.port, "POST", "/api/rigs/command", R"({"worker":"kept","cmd":"pause"})", token).status, 200);
    }

    // The steps run in this folder, so files they name without a path stay inside the test's own
    // folder.
    const QString work = m_dir.filePath(QStringLiteral("pg-restore"));
    QVERIFY(QDir().mkpath(work));
    for (QString step : std::as_const(steps)) {
        const bool asSuperuser = step.startsWith(QLatin1String("sudo -u postgres "));
        // The prefix is cut off and not run: the change of user is made through PGUSER and
        // PGPASSWORD below, so the test needs no sudo.
        if (asSuperuser)
            step.remove(0, int(qstrlen("sudo -u postgres ")));
        step.replace(QLatin1String("postgres://tolva@127.0.0.1/"),
                     QStringLiteral("postgres://%1@127.0.0.1:%2/").arg(role).arg(super.port(5432)));
        // The trailing space is part of the match, so only the plain name "tolva" is replaced and
        // not a longer one that begins with it.
        step.replace(QLatin1String("--owner=tolva "), QStringLiteral("--owner=%1 ").arg(role));
        step.replace(QLatin1String("tolva_restored"), restored);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // PostgreSQL's own tools read these variables, so lines without a host, port or user still
        // reach the test's server.
        env.insert(QStringLiteral("PGHOST"), super.host());
        env.insert(QStringLiteral("PGPORT"), QString::number(super.port(5432)));
        env.insert(QStringLiteral("PGUSER"), asSuperuser ? super.userName() : role);
        env.insert(QStringLiteral("PGPASSWORD"), asSuperuser ? super.password() : rolePassword);
        // Points to the database to be saved, for lines that refer to this variable.
        env.insert(QStringLiteral("TOLVA_DATABASE_URL"), roleUrl(source));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // A shell is needed for variables, quotes and redirections. Each line gets a shell of its
        // own, so nothing set in one line is known in the next; only files in the folder carry
        // over.
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), step});
        QVERIFY(p.waitForStarted());
        spinUntil([&p] { return p.state() == QProcess::NotRunning; }, 120000);
        QVERIFY2(p.state() == QProcess::NotRunning, qPrintable(step));
        // Stops at the first step that fails and shows the line as it was run, together with its
        // output.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                 qPrintable(step + QStringLiteral("\n") + QString::fromUtf8(p.readAll())));
    }

    // The restored database serves the same account, rig and command.
    ServiceProcess r;
    QVERIFY(r.start({QStringLiteral("--database"), roleUrl(restored), QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--clock-file"), m_dir.filePath(QStringLiteral("clock"))}));
    int status = 0;
    const QByteArray again = signIn(r.port, email, QStringLiteral("password-1"), &status);
    QCOMPARE(status, 200);
    const QJsonArray rigs = call(r.port, "GET", "/api/rigs", {}, again).json.value(QLatin1String("rigs")).toArray();
    QCOMPARE(rigs.size(), 1);
    QCOMPARE(rigs.at(0).toObject().value(QLatin1String("worker")).toString(), QStringLiteral("kept"));
    // The queue must hold "pause" and nothing else.
    QCOMPARE(rigs.at(0).toObject().value(QLatin1String("pendingCmds")).toArray(), QJsonArray{QStringLiteral("pause")});
    // The token was issued before the dump and still works, so open sessions are restored too and
    // users need not sign in again.
    QCOMPARE(call(r.port, "GET", "/api/me", {}, token).status, 200);
}

int main(int argc, char **argv)
{
    // Needed before the tests, as processes, sockets and spinUntil rely on Qt's event loop.
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("TOLVA_TEST_BACKEND") == QLatin1String("postgres")
        && qEnvironmentVariable("TOLVA_TEST_PG_URL").isEmpty()) {
        std::printf("SKIP: TOLVA_TEST_PG_URL is not set, so the PostgreSQL run of the operator tests is skipped\n");
        // An exit code of 77 is commonly read by test runners as skipped, so a run without a
        // server counts neither as passed nor as failed.
        return 77;
    }
    TestOps t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ops.moc"
