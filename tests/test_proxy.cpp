// Several service instances behind a TLS proxy, with the real parts: a
// PostgreSQL database (TOLVA_TEST_PG_URL, from scripts/pg-test.sh), two
// tolva-service instances on it, and Debian's nginx running the site file
// kept in server/deploy/nginx with a certificate from the test's own
// authority. The application model talks to https://127.0.0.1:<port>/api and
// trusts that authority through its CA setting; nginx's access log says which
// instance answered each request.
#include "children.h"
#include "testenv.h"
#include "testpki.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <memory>

#ifndef TOLVA_SERVICE_PATH
#define TOLVA_SERVICE_PATH ""
#endif

namespace {

const QString siteFile = QStringLiteral(TOLVA_SOURCE_DIR "/server/deploy/nginx/tolva-service.conf");

QString nginxPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

// One request seen by nginx, from its access log.
struct Logged {
    QString client;  // the address nginx saw the request from
    QString method;
    QString path;
    int status = 0;
    QString upstream;  // the instance's address, "127.0.0.1:<port>"
};

// A tolva-service instance on the test's database.
class Instance {
public:
    Instance(const QStringList &args, const QString &databaseUrl)
    {
        proc.setProgram(QStringLiteral(TOLVA_SERVICE_PATH));
        proc.setArguments(args);
        // In the environment, not on the command line where `ps` shows it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVA_DATABASE_URL"), databaseUrl);
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(proc);
    }
    ~Instance()
    {
        proc.terminate();
        if (!proc.waitForFinished(10000))
            proc.kill();
        proc.waitForFinished(2000);
    }
    bool start()
    {
        proc.start();
        if (!proc.waitForStarted(10000))
            return false;
        if (!QTest::qWaitFor([this] { return proc.canReadLine() || proc.state() != QProcess::Running; }, 60000))
            return false;
        port = proc.readLine().trimmed().toInt();
        return port > 0;
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    QProcess proc;
    int port = 0;
};

bool portOpen(int port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    return s.waitForConnected(1000);
}

} // namespace

class TestProxy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void signUpReportAndSteerThroughBothInstances();
    void certificateFromAnotherAuthorityIsRefused();
    void signInLimitHoldsAcrossBothInstances();
    void commandOutlivesAHangUp();
    void knownDeviceGetsInDuringAFloodThroughEitherInstance();

private:
    bool createDatabase();
    void dropDatabase();
    QString renderSite(QString *error) const;
    QList<Logged> logged() const;
    // Waits until nginx has logged `count` requests; returns the last one.
    Logged waitForLogged(int count) const;
    // A request through the proxy as the website makes it, with a token.
    QJsonObject website(const QByteArray &method, const QString &path, const QString &token,
                        const QJsonObject &body, int *status, QByteArray *retryAfter = nullptr);
    // One request through the proxy on a connection of its own from `from`,
    // an address of the loopback network (nginx names it to the instances).
    struct RawReply {
        int status = 0;
        QByteArray retryAfter;
        QList<QByteArray> cookies;  // Set-Cookie values
        QJsonObject json;
    };
    RawReply requestFrom(const QString &from, const QString &path, const QJsonObject &body,
                         const QByteArray &headers = {});
    QString api() const { return QStringLiteral("https://127.0.0.1:%1/api").arg(m_proxyPort); }

    QTemporaryDir m_dir;
    TestPki m_pki;
    TestPki m_stranger;
    QString m_adminUrl;  // the server's maintenance database
    QString m_dbName;
    QString m_dbUrl;
    std::unique_ptr<Instance> m_a;
    std::unique_ptr<Instance> m_b;
    QProcess m_nginx;
    int m_proxyPort = 0;
    QNetworkAccessManager m_net;
};

bool TestProxy::createDatabase()
{
    // A database of the test's own on the throw-away server, so that other
    // suites sharing the server see none of this test's accounts and limits.
    const QUrl url(qEnvironmentVariable("TOLVA_TEST_PG_URL"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
    db.setHostName(url.host());
    db.setPort(url.port(5432));
    db.setUserName(url.userName());
    db.setPassword(url.password());
    db.setDatabaseName(url.path().mid(1));
    if (!db.open()) {
        qWarning() << "cannot open" << url.host() << url.port() << db.lastError().text();
        return false;
    }
    m_dbName = QStringLiteral("tolva_proxy_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE DATABASE %1").arg(m_dbName))) {
        qWarning() << q.lastError().text();
        return false;
    }
    QUrl mine = url;
    mine.setPath(QLatin1Char('/') + m_dbName);
    m_dbUrl = mine.toString();
    return true;
}

void TestProxy::dropDatabase()
{
    if (m_dbName.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("admin"));
        QSqlQuery q(db);
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_dbName));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
}

// The production site file, changed only where a test must differ: loopback
// ports instead of 80 and 443, the test's certificate, the instances' ports
// and log files in the test's folder. Every change must find its line, so the
// example and the test cannot drift apart unnoticed.
QString TestProxy::renderSite(QString *error) const
{
    QFile f(siteFile);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = siteFile + QStringLiteral(": ") + f.errorString();
        return {};
    }
    QString site = QString::fromUtf8(f.readAll());
    const QString dir = m_dir.path();
    struct Rule {
        QString pattern;
        QString replacement;
    };
    const QList<Rule> rules{
        {QStringLiteral("^(\\s*)listen \\[::\\]:\\d+[^;]*;"), QStringLiteral("\\1# (no IPv6 in the test)")},
        {QStringLiteral("^(\\s*)listen 80;"), QStringLiteral("\\1listen 127.0.0.1:%1;").arg(freePort())},
        {QStringLiteral("^(\\s*)listen 443 ssl"), QStringLiteral("\\1listen 127.0.0.1:%1 ssl").arg(m_proxyPort)},
        {QStringLiteral("^(\\s*)ssl_certificate\\s+\\S+;"), QStringLiteral("\\1ssl_certificate %1;").arg(m_pki.serverCert)},
        {QStringLiteral("^(\\s*)ssl_certificate_key\\s+\\S+;"),
         QStringLiteral("\\1ssl_certificate_key %1;").arg(m_pki.serverKey)},
        {QStringLiteral("^(\\s*)server 127\\.0\\.0\\.1:8787"), QStringLiteral("\\1server ") + m_a->address()},
        {QStringLiteral("^(\\s*)server 127\\.0\\.0\\.1:8788"), QStringLiteral("\\1server ") + m_b->address()},
        {QStringLiteral("/var/log/nginx/"), dir + QLatin1Char('/')},
    };
    for (const Rule &r : rules) {
        const QRegularExpression re(r.pattern, QRegularExpression::MultilineOption);
        if (!site.contains(re)) {
            *error = QStringLiteral("%1 has no line matching %2").arg(siteFile, r.pattern);
            return {};
        }
        site.replace(re, r.replacement);
    }
    return site;
}

void TestProxy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString nginx = nginxPath();
    QVERIFY2(!nginx.isEmpty(), "nginx is not installed (scripts/deps.sh test installs it)");
    QString error;
    QVERIFY2(makeTestPki(m_dir.path(), QStringLiteral("proxy"), &m_pki, &error), qPrintable(error));
    QVERIFY2(makeTestPki(m_dir.path(), QStringLiteral("stranger"), &m_stranger, &error), qPrintable(error));
    QVERIFY(createDatabase());

    const QStringList common{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--fee-user"), QStringLiteral("tolva-fee.proxy"),
                             QStringLiteral("--fee-pct"), QStringLiteral("2"),
                             // nginx runs on this machine: its X-Forwarded-For names the client.
                             QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")};
    m_a = std::make_unique<Instance>(common, m_dbUrl);
    m_b = std::make_unique<Instance>(common, m_dbUrl);
    QVERIFY2(m_a->start(), "the first instance did not start");
    QVERIFY2(m_b->start(), "the second instance did not start");

    m_proxyPort = freePort();
    const QString site = renderSite(&error);
    QVERIFY2(!site.isEmpty(), qPrintable(error));
    const QString dir = m_dir.path();
    writeFile(dir + QStringLiteral("/tolva-service.conf"), site.toUtf8());
    // nginx's workers may run as another user (nobody, when the test runs
    // as root): they need to reach their temporary folders.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                   | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    QDir(dir).mkpath(QStringLiteral("tmp"));
    QString temps;
    for (const char *kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        temps += QStringLiteral("    %1_temp_path %2/tmp/%1;\n").arg(QLatin1String(kind), dir);
    const QString main = QStringLiteral("daemon off;\n"
                                        "worker_processes 1;\n"
                                        "pid %1/nginx.pid;\n"
                                        "error_log %1/error.log warn;\n"
                                        "events { worker_connections 256; }\n"
                                        "http {\n"
                                        "    access_log off;\n"
                                        "%2"
                                        "    include %1/tolva-service.conf;\n"
                                        "}\n")
                             .arg(dir, temps);
    writeFile(dir + QStringLiteral("/nginx.conf"), main.toUtf8());

    const QStringList args{QStringLiteral("-p"), dir, QStringLiteral("-e"), dir + QStringLiteral("/error.log"),
                           QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf")};
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(nginx, args + QStringList{QStringLiteral("-t"), QStringLiteral("-q")});
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitCode() == 0, check.readAll().constData());

    m_nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    endWithTest(m_nginx);
    m_nginx.start(nginx, args);
    QVERIFY(m_nginx.waitForStarted(10000));
    QVERIFY2(QTest::qWaitFor([this] { return m_nginx.state() != QProcess::Running || portOpen(m_proxyPort); },
                             30000)
                 && m_nginx.state() == QProcess::Running,
             qPrintable(QString::fromUtf8(readFile(dir + QStringLiteral("/error.log")))));
}

void TestProxy::cleanupTestCase()
{
    if (m_nginx.state() != QProcess::NotRunning) {
        m_nginx.terminate();
        if (!m_nginx.waitForFinished(10000))
            m_nginx.kill();
        m_nginx.waitForFinished(2000);
    }
    m_a.reset();
    m_b.reset();
    dropDatabase();
}

QList<Logged> TestProxy::logged() const
{
    static const QRegularExpression line(
        QStringLiteral("^(\\S+) \\[[^\\]]*\\] \"(\\S+) (\\S+)\" (\\d+) .* upstream=(\\S+) "));
    QList<Logged> out;
    const QByteArray text = readFile(m_dir.path() + QStringLiteral("/tolva-service.access.log"));
    for (const QByteArray &l : text.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(l));
        if (m.hasMatch())
            out.append({m.captured(1), m.captured(2), m.captured(3), m.captured(4).toInt(), m.captured(5)});
    }
    return out;
}

Logged TestProxy::waitForLogged(int count) const
{
    // nginx writes a request's line once the answer has gone out, which may
    // be a moment after the client has it.
    if (!QTest::qWaitFor([&] { return logged().size() >= count; }, 10000))
        return {};
    return logged().value(count - 1);
}

QJsonObject TestProxy::website(const QByteArray &method, const QString &path, const QString &token,
                               const QJsonObject &body, int *status, QByteArray *retryAfter)
{
    Endpoints tls;
    tls.caFile = m_pki.caCert;
    QNetworkRequest req(QUrl(api() + path));
    req.setSslConfiguration(tls.serviceTls());
    req.setTransferTimeout(30000);
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *r = method == "GET" ? m_net.get(req)
                                       : m_net.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!QTest::qWaitFor([r] { return r->isFinished(); }, 30000))
        r->abort();
    *status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (retryAfter)
        *retryAfter = r->rawHeader("Retry-After");
    const QJsonObject o = QJsonDocument::fromJson(r->readAll()).object();
    r->deleteLater();
    return o;
}

void TestProxy::signUpReportAndSteerThroughBothInstances()
{
    QTemporaryDir support;
    Endpoints e = testEndpoints(support.path(), api());
    e.caFile = m_pki.caCert;
    AppModel m(e, fakeHost(std::make_shared<HostState>()));
    m.tickTimer()->stop();
    Settings s = m.s();
    s.worker = QStringLiteral("proxy-rig");
    s.allowRemote = true;
    m.setS(s);
    m.account()->client().setWorker(s.worker);

    // Sign-up, then the account's details (two requests).
    const std::optional<QString> failure =
        QCoro::waitFor(m.account()->signIn(QStringLiteral("proxy@example.test"), QStringLiteral("correct horse"), true));
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    QVERIFY(m.account()->token());
    QCOMPARE(m.account()->email(), QStringLiteral("proxy@example.test"));
    int seen = 2;
    QCOMPARE(waitForLogged(seen).path, QStringLiteral("/api/me"));
    QCOMPARE(logged().first().path, QStringLiteral("/api/signup"));

    // Reports are spread over both instances and each is answered.
    QSet<QString> reportedThrough;
    for (int i = 0; i < 4; ++i) {
        QCoro::waitFor(m.report());
        const Logged r = waitForLogged(++seen);
        QCOMPARE(r.path, QStringLiteral("/api/rig"));
        QCOMPARE(r.status, 200);
        reportedThrough.insert(r.upstream);
    }
    QCOMPARE(reportedThrough, (QSet<QString>{m_a->address(), m_b->address()}));
    QVERIFY(m.fee()->ledger().lastHeard());

    // A command queued through one instance reaches the rig with a report
    // answered by the other; then the other way round.
    for (const char *cmd : {"pause", "resume"}) {
        int status = 0;
        const QJsonObject queued = website("POST", QStringLiteral("/rigs/command"), *m.account()->token(),
                                           {{"worker", "proxy-rig"}, {"cmd", QLatin1String(cmd)}}, &status);
        QCOMPARE(status, 200);
        QCOMPARE(queued.value("ok"), QJsonValue(true));
        const Logged q = waitForLogged(++seen);
        QCOMPARE(q.path, QStringLiteral("/api/rigs/command"));

        QCoro::waitFor(m.report());
        const Logged r = waitForLogged(++seen);
        QCOMPARE(r.path, QStringLiteral("/api/rig"));
        QVERIFY2(r.upstream != q.upstream, qPrintable(r.upstream));
        QCOMPARE(m.remotePause(), QByteArray(cmd) == "pause");
    }

    // The website sees the rig and no command left waiting for it.
    int status = 0;
    const QJsonObject rigs = website("GET", QStringLiteral("/rigs"), *m.account()->token(), {}, &status);
    QCOMPARE(status, 200);
    const QJsonArray list = rigs.value("rigs").toArray();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].toObject().value("worker").toString(), QStringLiteral("proxy-rig"));

    waitForJobs(m);
    m.shutdown();
}

// A certificate the model has no authority for is refused, proxy or not:
// nothing reaches the instances.
void TestProxy::certificateFromAnotherAuthorityIsRefused()
{
    const int before = logged().size();
    for (const QString &ca : {QString(), m_stranger.caCert}) {
        QTemporaryDir support;
        Endpoints e = testEndpoints(support.path(), api());
        e.caFile = ca;
        AppModel m(e, fakeHost(std::make_shared<HostState>()));
        m.tickTimer()->stop();
        const std::optional<QString> failure =
            QCoro::waitFor(m.account()->signIn(QStringLiteral("refused@example.test"), QStringLiteral("correct horse"), true));
        QVERIFY(failure);
        QVERIFY(!m.account()->token());
        waitForJobs(m);
        m.shutdown();
    }
    QCOMPARE(logged().size(), before);
}

// Wrong passwords for one account from one client are counted in the shared
// database: the limit holds although nginx hands the tries to the two
// instances in turn, so neither alone has seen enough of them.
void TestProxy::signInLimitHoldsAcrossBothInstances()
{
    const QJsonObject account{{"email", "limit@example.test"}, {"password", "the right password"}};
    const QJsonObject wrong{{"email", "limit@example.test"}, {"password", "a wrong password"}};
    const int base = logged().size();
    int status = 0;
    website("POST", QStringLiteral("/signup"), {}, account, &status);
    QCOMPARE(status, 200);
    QCOMPARE(waitForLogged(base + 1).path, QStringLiteral("/api/signup"));

    // Five failures per account and source are free; then the next try
    // waits a second, and each further failure doubles the wait. Counted per
    // instance, the first refusal would come only at the eleventh try.
    int firstRefused = 0;
    QByteArray retryAfter;
    QSet<QString> failedThrough;
    for (int i = 1; i <= 8 && !firstRefused; ++i) {
        website("POST", QStringLiteral("/login"), {}, wrong, &status, &retryAfter);
        const Logged l = waitForLogged(base + 1 + i);
        QCOMPARE(l.path, QStringLiteral("/api/login"));
        if (status == 429) {
            firstRefused = i;
        } else {
            QCOMPARE(status, 401);
            failedThrough.insert(l.upstream);
        }
    }
    QVERIFY2(firstRefused > 0, "eight wrong passwords in a row and none refused");
    QVERIFY2(firstRefused >= 6, "a try refused before five failures");
    QCOMPARE(failedThrough, (QSet<QString>{m_a->address(), m_b->address()}));
    bool ok = false;
    QVERIFY2(retryAfter.toInt(&ok) >= 1 && ok, retryAfter.constData());
}

// A rig's connection is cut after its report reached the service and before
// it read the answer (the application's deadline, a phone network): the
// command that answer carried waits for the rig's next report instead of
// being lost on the way.
void TestProxy::commandOutlivesAHangUp()
{
    const QJsonObject account{{"email", "hangup@example.test"}, {"password", "correct horse"}};
    int status = 0;
    const QString token = website("POST", QStringLiteral("/signup"), {}, account, &status).value("token").toString();
    QCOMPARE(status, 200);
    QJsonObject report{{"worker", "hangup-rig"}, {"status", "mining"}, {"received", QJsonArray()}};
    website("POST", QStringLiteral("/rig"), token, report, &status);
    QCOMPARE(status, 200);
    website("POST", QStringLiteral("/rigs/command"), token, {{"worker", "hangup-rig"}, {"cmd", "pause"}}, &status);
    QCOMPARE(status, 200);

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("hangup"));
        const QUrl url(m_dbUrl);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        db.setDatabaseName(m_dbName);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        const QString stored = QStringLiteral("SELECT c.delivered FROM commands c JOIN rigs r ON r.id = c.rig_id"
                                              " WHERE r.worker = 'hangup-rig'");
        const auto delivered = [&] {
            return q.exec(stored) && q.next() && !q.value(0).isNull();
        };

        const int before = logged().size();
        const QByteArray body = QJsonDocument(report).toJson(QJsonDocument::Compact);
        Endpoints tls;
        tls.caFile = m_pki.caCert;
        QSslSocket s;
        s.setSslConfiguration(tls.serviceTls());
        s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(m_proxyPort));
        QVERIFY2(s.waitForEncrypted(10000), qPrintable(s.errorString()));
        s.write("POST /api/rig HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toLatin1()
                + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\n\r\n" + body);
        QVERIFY(s.waitForBytesWritten(10000));
        // The service has taken the report and handed out the command; the
        // rig goes away without reading its answer.
        QVERIFY(QTest::qWaitFor(delivered, 10000));
        s.abort();
        QCOMPARE(waitForLogged(before + 1).path, QStringLiteral("/api/rig"));
        QVERIFY2(q.exec(stored) && q.next(), "the command was dropped with the lost answer");
        // Time passes: the delivery is older than the wait before handing
        // it out again.
        QVERIFY(q.exec(QStringLiteral("UPDATE commands SET delivered = delivered - 30")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hangup"));

    const QJsonObject again = website("POST", QStringLiteral("/rig"), token, report, &status);
    QCOMPARE(status, 200);
    QCOMPARE(again.value("cmd").toString(), QStringLiteral("pause"));
    // Confirmed: it does not come a third time.
    report["received"] = QJsonArray{again.value("cmdId")};
    const QJsonObject after = website("POST", QStringLiteral("/rig"), token, report, &status);
    QCOMPARE(status, 200);
    QVERIFY(!after.contains("cmd"));
}

TestProxy::RawReply TestProxy::requestFrom(const QString &from, const QString &path, const QJsonObject &body,
                                           const QByteArray &headers)
{
    Endpoints tls;
    tls.caFile = m_pki.caCert;
    QSslSocket s;
    s.setSslConfiguration(tls.serviceTls());
    if (!s.bind(QHostAddress(from)))
        return {};
    s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(m_proxyPort));
    if (!s.waitForEncrypted(10000))
        return {};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    s.write("POST " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n"
            + headers + "\r\n" + bytes);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < 30000) {
        s.waitForReadyRead(200);
        got += s.readAll();
    }
    got += s.readAll();
    RawReply r;
    const qsizetype end = got.indexOf("\r\n\r\n");
    if (end < 0)
        return r;
    const QList<QByteArray> lines = got.left(end).split('\n');
    r.status = lines.value(0).split(' ').value(1).toInt();
    for (const QByteArray &l : lines) {
        const qsizetype colon = l.indexOf(':');
        const QByteArray name = l.left(colon).trimmed().toLower();
        if (name == "set-cookie")
            r.cookies << l.mid(colon + 1).trimmed();
        else if (name == "retry-after")
            r.retryAfter = l.mid(colon + 1).trimmed();
    }
    r.json = QJsonDocument::fromJson(got.mid(end + 4)).object();
    return r;
}

// The owner's browser signed up through one instance and holds the cookie
// of a known device. Strangers on forty addresses guess the account's
// password until its count makes every newcomer wait. The right password
// without the cookie waits like them; with it the owner gets in, again and
// again, through either instance, although strangers keep guessing between
// the owner's sign-ins. Each of the owner's sign-ins comes from an address
// new to the account (a laptop that moves between networks), so that only
// the cookie can let it through.
void TestProxy::knownDeviceGetsInDuringAFloodThroughEitherInstance()
{
    const QString email = QStringLiteral("owner@example.test");
    const RawReply made = requestFrom(QStringLiteral("127.0.0.5"), QStringLiteral("/api/signup"),
                                      {{"email", email}, {"password", "the owner's password"}});
    QCOMPARE(made.status, 200);
    QByteArray cookie;
    for (const QByteArray &c : made.cookies)
        if (c.startsWith("tolva_device="))
            cookie = c.left(c.indexOf(';'));
    QVERIFY2(!cookie.isEmpty(), made.cookies.join(" | ").constData());
    const auto loggedFrom = [this](const QString &client) {
        QList<Logged> out;
        for (const Logged &l : logged())
            if (l.client == client)
                out << l;
        return out;
    };
    QVERIFY(QTest::qWaitFor([&] { return loggedFrom(QStringLiteral("127.0.0.5")).size() == 1; }, 10000));
    const QString signedUpAt = loggedFrom(QStringLiteral("127.0.0.5")).first().upstream;

    // The flood: wrong passwords until a newcomer is told to wait 3 s or
    // more (the strangers keep to the short waits they are told, so that
    // the count grows).
    const QJsonObject wrong{{"email", email}, {"password", "a stranger's guess"}};
    int strangers = 0;
    const auto guess = [&] {
        const RawReply r = requestFrom(QStringLiteral("127.0.0.%1").arg(10 + strangers++ % 40),
                                       QStringLiteral("/api/login"), wrong);
        if (r.status != 401 && r.status != 429)
            qWarning() << "a stranger's guess got" << r.status;
        return r;
    };
    bool full = false;
    for (int i = 0; i < 60 && !full; ++i) {
        const RawReply r = guess();
        QVERIFY(r.status == 401 || r.status == 429);
        full = r.status == 429 && r.retryAfter.toInt() >= 3;
        if (r.status == 429 && !full)
            QTest::qWait(1000 * qMax(1, r.retryAfter.toInt()));
    }
    QVERIFY2(full, "sixty wrong passwords and the account's count never filled");

    // The right password from a newcomer without the cookie is held back too.
    const RawReply held = requestFrom(QStringLiteral("127.0.0.60"), QStringLiteral("/api/login"),
                                      {{"email", email}, {"password", "the owner's password"}});
    QCOMPARE(held.status, 429);

    // The owner, between strangers' guesses (one, then two: nginx takes the
    // instances in turn, so the owner's sign-ins reach both).
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i <= round % 2; ++i) {
            const RawReply r = guess();
            QVERIFY(r.status == 401 || r.status == 429);
        }
        const RawReply in = requestFrom(QStringLiteral("127.0.0.%1").arg(6 + round), QStringLiteral("/api/login"),
                                        {{"email", email}, {"password", "the owner's password"}},
                                        "Cookie: " + cookie + "\r\n");
        QCOMPARE(in.status, 200);
        QVERIFY(!in.json.value("token").toString().isEmpty());
    }
    // Addresses 127.0.0.6 to 127.0.0.9: the owner's four sign-ins.
    QSet<QString> ownerThrough;
    for (int round = 0; round < 4; ++round) {
        const QString client = QStringLiteral("127.0.0.%1").arg(6 + round);
        QVERIFY(QTest::qWaitFor([&] { return loggedFrom(client).size() == 1; }, 10000));
        const Logged l = loggedFrom(client).first();
        QCOMPARE(l.path, QStringLiteral("/api/login"));
        QCOMPARE(l.status, 200);
        ownerThrough.insert(l.upstream);
    }
    const QString other = signedUpAt == m_a->address() ? m_b->address() : m_a->address();
    QVERIFY2(ownerThrough.contains(other), "the owner never signed in through the instance that did not set the cookie");
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QByteArray(TOLVA_SERVICE_PATH).isEmpty()) {
        std::printf("SKIP: tolva-service is not part of this build\n");
        return 77;
    }
    if (qEnvironmentVariable("TOLVA_TEST_PG_URL").isEmpty()) {
        std::printf("SKIP: TOLVA_TEST_PG_URL is not set; scripts/pg-test.sh runs this test with a PostgreSQL "
                    "server\n");
        return 77;
    }
    TestProxy t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "test_proxy.moc"
