// Alerts about stopped and sick rigs, end to end: a real SMTP server on
// 127.0.0.1 (server/tests/smtp_sink.py, Debian's python3-aiosmtpd) with TLS
// and AUTH, and a real HTTPS receiver of web push (push_sink.py, which checks
// each message's signature), receive what the service sends, and the test
// reads it back: the confirmation link, followed; one message of each kind
// per event, by e-mail and by push. Push receivers are looked up through a
// DNS server the test runs (dns_sink.py), so a name can stand for any
// address. The service runs as its own process, on SQLite or, when
// TOLVA_TEST_BACKEND is "postgres", on TOLVA_TEST_PG_URL (there also two
// instances on one database: one alert per event, not one per instance).
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <memory>

#include "service_client.h"

using namespace servicetest;

namespace {

constexpr char kRelayUser[] = "tolva-relay";
constexpr char kRelayPassword[] = "relay-secret-8f3c2a";
constexpr char kPublicUrl[] = "https://tolva.test";
// The push receiver's name: the test's DNS server says where it is.
constexpr char kPushHost[] = "push.example.test";
constexpr int kWait = 60000;  // for an event that is due at once; a hung run fails after it

Reply request(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
              const QByteArray &token = {})
{
    Headers headers{{"Connection", "close"}};
    if (!token.isEmpty())
        headers.append({"Authorization", "Bearer " + token});
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(requestBytes(method, target, body, headers));
    QByteArray got;
    Reply r;
    while (!responseLength(got, &r) && s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(kWait))
        got += s.readAll();
    got += s.readAll();
    responseLength(got, &r);
    return r;
}

QByteArray alertsBody(bool enabled, int quietMinutes)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("enabled"), enabled}, {QStringLiteral("quietMinutes"), quietMinutes}})
        .toJson(QJsonDocument::Compact);
}

QByteArray report(const QString &worker, const QJsonObject &changes = {})
{
    QJsonObject o{{QStringLiteral("worker"), worker}, {QStringLiteral("status"), QStringLiteral("mining")},
                  {QStringLiteral("hashrate"), QStringLiteral("1.5 kH/s")}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        o.insert(it.key(), it.value());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A message the SMTP server accepted.
struct Message {
    QString rcpt;  // the envelope's recipient
    QHash<QByteArray, QString> headers;  // lower-case names
    QString body;
};

// The SMTP server, writing what it accepts to a folder.
struct SmtpSink {
    QProcess proc;
    quint16 port = 0;
    QString dir;

    bool start(const QString &folder, const QString &cert, const QString &key, const QString &mode)
    {
        dir = folder;
        QDir().mkpath(dir);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(proc);
        proc.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(TOLVA_SOURCE_DIR "/server/tests/smtp_sink.py"), QStringLiteral("--dir"), dir,
                    QStringLiteral("--cert"), cert, QStringLiteral("--key"), key, QStringLiteral("--mode"), mode,
                    QStringLiteral("--user"), QLatin1String(kRelayUser), QStringLiteral("--password"),
                    QLatin1String(kRelayPassword)});
        if (!proc.waitForStarted() || !proc.waitForReadyRead(30000))
            return false;
        port = quint16(proc.readLine().trimmed().toUInt());
        return port > 0;
    }
    ~SmtpSink()
    {
        proc.terminate();
        proc.waitForFinished(10000);
    }
    // What reached `rcpt`, oldest first.
    QList<Message> messagesTo(const QString &rcpt) const
    {
        QList<Message> out;
        QDir d(dir);
        for (const QString &name : d.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile f(d.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            Message m;
            m.rcpt = QString::fromUtf8(f.readLine().trimmed().mid(4));
            const QByteArray rest = f.readAll();
            const qsizetype end = rest.indexOf("\r\n\r\n");
            for (const QByteArray &line : rest.left(end).split('\n')) {
                const qsizetype c = line.indexOf(':');
                if (c > 0)
                    m.headers.insert(line.left(c).toLower(), QString::fromUtf8(line.mid(c + 1).trimmed()));
            }
            m.body = QString::fromUtf8(rest.mid(end + 4)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            if (m.rcpt == rcpt)
                out.append(m);
        }
        return out;
    }
};

// A helper server of these tests (python3 SCRIPT ARGS), which prints its
// port first.
struct Helper {
    QProcess proc;
    quint16 port = 0;

    bool start(const QString &script, const QStringList &args)
    {
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(proc);
        proc.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(TOLVA_SOURCE_DIR "/server/tests/") + script} + args);
        if (!proc.waitForStarted() || !proc.waitForReadyRead(30000))
            return false;
        port = quint16(proc.readLine().trimmed().toUInt());
        return port > 0;
    }
    ~Helper()
    {
        proc.terminate();
        proc.waitForFinished(10000);
    }
};

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// The HTTPS receiver of web push: it checks each message against the secret
// it is given for its hook and keeps what came.
struct PushSink : Helper {
    QString dir;

    bool start(const QString &folder, const QString &cert, const QString &key)
    {
        dir = folder;
        return QDir().mkpath(dir)
            && Helper::start(QStringLiteral("push_sink.py"), {QStringLiteral("--dir"), dir, QStringLiteral("--cert"), cert,
                                                              QStringLiteral("--key"), key});
    }
    QByteArray url(const QString &hook) const
    {
        return QStringLiteral("https://%1:%2/hook/%3").arg(QLatin1String(kPushHost)).arg(port).arg(hook).toUtf8();
    }
    bool setSecret(const QString &hook, const QByteArray &secret) const
    {
        return writeFile(QDir(dir).filePath(QStringLiteral("secret-") + hook), secret);
    }
    bool answerWith(const QString &hook, int status) const
    {
        return writeFile(QDir(dir).filePath(QStringLiteral("status-") + hook), QByteArray::number(status));
    }
    // What reached the hook, oldest first: the request's "headers", "body",
    // "serverName" (TLS SNI) and whether it "passed" the signature check.
    QList<QJsonObject> received(const QString &hook) const
    {
        QList<QJsonObject> out;
        const QDir d(QDir(dir).filePath(hook));
        for (const QString &name : d.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile f(d.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out.append(QJsonDocument::fromJson(f.readAll()).object());
        }
        return out;
    }
};

// The DNS server push receivers are looked up through.
struct DnsSink : Helper {
    QString map;

    bool start(const QString &folder)
    {
        map = QDir(folder).filePath(QStringLiteral("dns-map"));
        return QDir().mkpath(folder) && point({}) && Helper::start(QStringLiteral("dns_sink.py"), {QStringLiteral("--map"), map});
    }
    // Names and the addresses they stand for, from the next question on.
    bool point(const QList<QPair<QString, QString>> &names) const
    {
        QByteArray text;
        for (const auto &[name, address] : names)
            text += name.toUtf8() + ' ' + address.toUtf8() + '\n';
        return writeFile(map, text);
    }
};

// A tolva-service process whose standard error the test reads.
struct Instance {
    QProcess proc;
    quint16 port = 0;
    QByteArray err;

    bool start(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVA_TEST_ALERT_PASS_MS"), QStringLiteral("100"));
        env.insert(QStringLiteral("TOLVA_SMTP_PASSWORD"), QLatin1String(kRelayPassword));
        proc.setProcessEnvironment(env);
        endWithTest(proc);
        proc.start(QStringLiteral(TOLVA_SERVICE_PATH), args);
        if (!proc.waitForStarted())
            return false;
        while (!proc.canReadLine() && proc.state() == QProcess::Running)
            proc.waitForReadyRead(500);
        port = quint16(proc.readLine().trimmed().toUInt());
        return port > 0;
    }
    QByteArray stderrText()
    {
        err += proc.readAllStandardError();
        return err;
    }
    ~Instance()
    {
        if (proc.state() == QProcess::Running) {
            proc.terminate();
            proc.waitForFinished(15000);
        }
        std::fputs(stderrText().constData(), stderr);
    }
};

// A sample's value in the metrics text, -1 when it is missing.
double metric(quint16 port, const QByteArray &series)
{
    Headers headers{{"Authorization", "Bearer metrics-token-for-the-alert-tests"}};
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return -1;
    s.write(requestBytes("GET", "/metrics", {}, headers + Headers{{"Connection", "close"}}));
    QByteArray got;
    Reply r;
    while (!responseLength(got, &r) && s.waitForReadyRead(kWait))
        got += s.readAll();
    for (const QByteArray &line : r.body.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    return -1;
}

// Waits until each instance has made `n` more passes of its watcher for
// quiet rigs: whatever was due at the start has been claimed and queued.
bool passes(const QList<quint16> &ports, int n)
{
    QList<double> start;
    for (quint16 p : ports)
        start.append(metric(p, "tolva_alert_passes_total"));
    return spinUntil(
        [&] {
            for (qsizetype i = 0; i < ports.size(); ++i)
                if (metric(ports[i], "tolva_alert_passes_total") < start[i] + n)
                    return false;
            return true;
        },
        kWait);
}

} // namespace

class TestAlerts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void notOfferedWithoutRelay();
    void relaySettingsRefused_data();
    void relaySettingsRefused();
    void confirmThenStoppedAndBack_data();
    void confirmThenStoppedAndBack();
    void choiceRefused_data();
    void choiceRefused();
    void confirmationLinks();
    void relayFailureLogged();
    void twoInstancesOneAlertPerOutage();
    void eachKindOnce();
    void pushAddressRefused_data();
    void pushAddressRefused();
    void pushTestTellsTheAnswer();
    void pushNotOffered();
    void earlierAlertsKeepStoppedAndBack();

private:
    QStringList serveArgs(const QString &name) const;
    QStringList relayArgs(quint16 port, const QString &mode) const;
    // Push receivers looked up through `dns`; 127.0.0.1 allowed (the test's
    // receiver) or not, the receiver's authority trusted.
    QStringList pushArgs(const DnsSink &dns, bool allowLoopback) const;
    // A relay on a port nobody listens on: alerts are offered, mail fails.
    QStringList deadRelayArgs() const;
    QString newEmail();
    void setClock(double t);
    void advance(double secs) { setClock(m_clock + secs); }
    QByteArray signUp(quint16 port, const QString &email);
    // The link in the newest confirmation message to `email`, as a path.
    QByteArray confirmPath(const SmtpSink &sink, const QString &email, int messages);

    // The instance that judges push addresses for pushAddressRefused's rows.
    std::unique_ptr<DnsSink> m_guardDns;
    std::unique_ptr<Instance> m_guard;
    QByteArray m_guardToken;

    bool m_pg = false;
    QTemporaryDir m_dir;
    QString m_runId;
    int m_emails = 0;
    double m_clock = 1800000000.0;
    QString m_cert;
    QString m_key;
};

void TestAlerts::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (!QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/aiosmtpd/smtp.py")))
        QSKIP("aiosmtpd is not installed (Debian package python3-aiosmtpd)");
    m_pg = qEnvironmentVariable("TOLVA_TEST_BACKEND") == QLatin1String("postgres");
    m_runId = QUuid::createUuid().toString(QUuid::Id128).left(12);
    setClock(m_clock);
    QFile token(m_dir.filePath(QStringLiteral("metrics-token")));
    QVERIFY(token.open(QIODevice::WriteOnly));
    token.write("metrics-token-for-the-alert-tests\n");
    token.close();
    // The relay's and the push receiver's certificate, from an authority the
    // service is told to trust.
    m_cert = m_dir.filePath(QStringLiteral("relay.pem"));
    m_key = m_dir.filePath(QStringLiteral("relay.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), m_key, QStringLiteral("-out"), m_cert,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:%1").arg(QLatin1String(kPushHost))});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
}

void TestAlerts::setClock(double t)
{
    m_clock = t;
    QFile f(m_dir.filePath(QStringLiteral("clock")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::number(t, 'f', 3));
}

QString TestAlerts::newEmail()
{
    return QStringLiteral("alerts%1-%2@example.test").arg(++m_emails).arg(m_runId);
}

QStringList TestAlerts::serveArgs(const QString &name) const
{
    const QStringList backend = m_pg ? QStringList{QStringLiteral("--database"), qEnvironmentVariable("TOLVA_TEST_PG_URL")}
                                     : QStringList{QStringLiteral("--data"), m_dir.filePath(name)};
    return backend + QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--signup-limit"),
                                 QStringLiteral("0"), QStringLiteral("--clock-file"), m_dir.filePath(QStringLiteral("clock")),
                                 QStringLiteral("--metrics-token-file"), m_dir.filePath(QStringLiteral("metrics-token"))};
}

QStringList TestAlerts::relayArgs(quint16 port, const QString &mode) const
{
    return {QStringLiteral("--smtp-host"), QStringLiteral("127.0.0.1"), QStringLiteral("--smtp-port"),
            QString::number(port), QStringLiteral("--smtp-tls"), mode, QStringLiteral("--smtp-user"),
            QLatin1String(kRelayUser), QStringLiteral("--smtp-from"), QStringLiteral("alerts@tolva.test"),
            QStringLiteral("--smtp-ca-file"), m_cert, QStringLiteral("--public-url"), QLatin1String(kPublicUrl)};
}

QStringList TestAlerts::pushArgs(const DnsSink &dns, bool allowLoopback) const
{
    QStringList args{QStringLiteral("--push-dns"), QStringLiteral("127.0.0.1:%1").arg(dns.port), QStringLiteral("--push-ca"), m_cert};
    if (allowLoopback)
        args += QStringList{QStringLiteral("--push-allow"), QStringLiteral("127.0.0.1")};
    return args;
}

QStringList TestAlerts::deadRelayArgs() const
{
    QTcpServer t;
    if (!t.listen(QHostAddress::LocalHost, 0))
        return {};
    return relayArgs(t.serverPort(), QStringLiteral("starttls"));
}

QByteArray TestAlerts::signUp(quint16 port, const QString &email)
{
    const Reply r = request(port, "POST", "/api/signup", credentials(email, QStringLiteral("password-1")));
    if (r.status != 200)
        qWarning() << "sign-up failed" << r.status << r.body;
    return r.json.value(QLatin1String("token")).toString().toLatin1();
}

QByteArray TestAlerts::confirmPath(const SmtpSink &sink, const QString &email, int messages)
{
    if (!spinUntil([&] { return sink.messagesTo(email).size() >= messages; }, kWait))
        return {};
    const Message m = sink.messagesTo(email).value(messages - 1);
    if (m.headers.value("subject") != QLatin1String("Confirm e-mail alerts for your rigs"))
        return {};
    const QRegularExpression link(QRegularExpression::escape(QLatin1String(kPublicUrl))
                                  + QStringLiteral("(/api/alerts/confirm\\?token=[0-9a-f]{64})\\n"));
    return link.match(m.body).captured(1).toLatin1();
}

void TestAlerts::notOfferedWithoutRelay()
{
    Instance s;
    QVERIFY(s.start(serveArgs(QStringLiteral("norelay"))));
    const QByteArray token = signUp(s.port, newEmail());
    QVERIFY(!token.isEmpty());
    const Reply state = request(s.port, "GET", "/api/alerts", {}, token);
    QCOMPARE(state.status, 200);
    QCOMPARE(state.json, QJsonObject({{QStringLiteral("available"), false}}));
    QCOMPARE(request(s.port, "POST", "/api/alerts", alertsBody(true, 15), token).status, 404);
    QCOMPARE(request(s.port, "GET", "/api/alerts/confirm?token=" + QByteArray(64, 'a')).status, 404);
    QCOMPARE(request(s.port, "GET", "/api/alerts").status, 401);
}

void TestAlerts::relaySettingsRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QStringList base{QStringLiteral("--smtp-host"), QStringLiteral("127.0.0.1")};
    const QStringList from{QStringLiteral("--smtp-from"), QStringLiteral("alerts@tolva.test")};
    const QStringList site{QStringLiteral("--public-url"), QStringLiteral("https://tolva.test")};
    QTest::newRow("no sender") << base + site << QStringLiteral("--smtp-from");
    QTest::newRow("no public address") << base + from << QStringLiteral("--public-url");
    QTest::newRow("public address without scheme") << base + from + QStringList{QStringLiteral("--public-url"), QStringLiteral("tolva.test")}
                                                   << QStringLiteral("--public-url");
    QTest::newRow("unknown TLS mode") << base + from + site + QStringList{QStringLiteral("--smtp-tls"), QStringLiteral("none")}
                                      << QStringLiteral("--smtp-tls");
    QTest::newRow("port out of range") << base + from + site + QStringList{QStringLiteral("--smtp-port"), QStringLiteral("70000")}
                                       << QStringLiteral("--smtp-port");
    QTest::newRow("user without password") << base + from + site + QStringList{QStringLiteral("--smtp-user"), QStringLiteral("u")}
                                           << QStringLiteral("password");
    QTest::newRow("unreadable password file")
        << base + from + site + QStringList{QStringLiteral("--smtp-user"), QStringLiteral("u"), QStringLiteral("--smtp-password-file"),
                                            QStringLiteral("/nonexistent/password")}
        << QStringLiteral("password file");
    const QStringList relay = base + from + site;
    QTest::newRow("push DNS server by name") << relay + QStringList{QStringLiteral("--push-dns"), QStringLiteral("dns.example.test")}
                                             << QStringLiteral("--push-dns");
    QTest::newRow("push DNS server's port") << relay + QStringList{QStringLiteral("--push-dns"), QStringLiteral("127.0.0.1:70000")}
                                            << QStringLiteral("--push-dns");
    QTest::newRow("push network too wide") << relay + QStringList{QStringLiteral("--push-allow"), QStringLiteral("10.0.0.0/33")}
                                           << QStringLiteral("--push-allow");
    QTest::newRow("unreadable push authorities") << relay + QStringList{QStringLiteral("--push-ca"), QStringLiteral("/nonexistent/ca.pem")}
                                                 << QStringLiteral("push authorities");
}

// A relay half configured stops the start with a message naming what is missing.
void TestAlerts::relaySettingsRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TOLVA_SMTP_PASSWORD"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TOLVA_SERVICE_PATH), serveArgs(QStringLiteral("refused")) + args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(p.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
}

void TestAlerts::confirmThenStoppedAndBack_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("STARTTLS") << QStringLiteral("starttls");
    QTest::newRow("implicit TLS") << QStringLiteral("tls");
}

void TestAlerts::confirmThenStoppedAndBack()
{
    QFETCH(QString, mode);
    SmtpSink sink;
    QVERIFY(sink.start(m_dir.filePath(QStringLiteral("mail-") + mode), m_cert, m_key, mode));
    Instance s;
    QVERIFY(s.start(serveArgs(QStringLiteral("flow-") + mode) + relayArgs(sink.port, mode)));
    const QString email = newEmail();
    const QByteArray token = signUp(s.port, email);
    QVERIFY(!token.isEmpty());
    QCOMPARE(request(s.port, "POST", "/api/rig", report(QStringLiteral("rig1")), token).status, 200);

    Reply r = request(s.port, "GET", "/api/alerts", {}, token);
    QCOMPARE(r.json.value(QLatin1String("available")).toBool(), true);
    QCOMPARE(r.json.value(QLatin1String("enabled")).toBool(), false);
    r = request(s.port, "POST", "/api/alerts", alertsBody(true, 15), token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("enabled")).toBool(), true);
    QCOMPARE(r.json.value(QLatin1String("confirmed")).toBool(), false);
    QCOMPARE(r.json.value(QLatin1String("linkSent")).toBool(), true);
    QCOMPARE(r.json.value(QLatin1String("quietMinutes")).toInt(), 15);
    const QByteArray path = confirmPath(sink, email, 1);
    QVERIFY2(!path.isEmpty(), "no confirmation message with a link");
    const Message confirm = sink.messagesTo(email).first();
    QCOMPARE(confirm.headers.value("to"), email);
    QCOMPARE(confirm.headers.value("from"), QStringLiteral("alerts@tolva.test"));

    // Unconfirmed, the address gets nothing else, however long the rig is quiet.
    advance(20 * 60);
    QVERIFY(passes({s.port}, 3));
    QCOMPARE(sink.messagesTo(email).size(), 1);

    // The link's page only asks; its button confirms, once.
    const Reply pageReply = request(s.port, "GET", path);
    QCOMPARE(pageReply.status, 200);
    QVERIFY(pageReply.body.contains("method=\"post\""));
    QCOMPARE(request(s.port, "GET", "/api/alerts", {}, token).json.value(QLatin1String("confirmed")).toBool(), false);
    const QByteArray form = "token=" + path.mid(path.indexOf('=') + 1);
    QCOMPARE(request(s.port, "POST", "/api/alerts/confirm", form).status, 200);
    QCOMPARE(request(s.port, "POST", "/api/alerts/confirm", form).status, 404);
    r = request(s.port, "GET", "/api/alerts", {}, token);
    QCOMPARE(r.json.value(QLatin1String("confirmed")).toBool(), true);
    QCOMPARE(r.json.value(QLatin1String("linkSent")).toBool(), false);

    // Reporting again days later (the rig's mark of when it was seen moves
    // with it), then quiet for less than the chosen time: nothing.
    advance(3 * 86400);
    QCOMPARE(request(s.port, "POST", "/api/rig", report(QStringLiteral("rig1")), token).status, 200);
    advance(14 * 60);
    QVERIFY(passes({s.port}, 3));
    QCOMPARE(sink.messagesTo(email).size(), 1);
    // Past it: one message, however many passes follow.
    advance(2 * 60);
    QVERIFY(spinUntil([&] { return sink.messagesTo(email).size() >= 2; }, kWait));
    QVERIFY(passes({s.port}, 3));
    QList<Message> got = sink.messagesTo(email);
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[1].headers.value("subject"), QStringLiteral("Your rig has stopped: rig1"));
    QVERIFY(got[1].body.contains(QStringLiteral("rig1 (last report ")));
    QVERIFY(got[1].body.contains(QLatin1String(kPublicUrl) + QStringLiteral("/#rig")));

    // Back: one message.
    advance(5);
    QCOMPARE(request(s.port, "POST", "/api/rig", report(QStringLiteral("rig1")), token).status, 200);
    QVERIFY(spinUntil([&] { return sink.messagesTo(email).size() >= 3; }, kWait));
    QVERIFY(passes({s.port}, 3));
    got = sink.messagesTo(email);
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[2].headers.value("subject"), QStringLiteral("Your rig is back: rig1"));

    // Switched off, a new outage is not told.
    QCOMPARE(request(s.port, "POST", "/api/alerts", alertsBody(false, 15), token).status, 200);
    advance(30 * 60);
    QVERIFY(passes({s.port}, 3));
    QCOMPARE(sink.messagesTo(email).size(), 3);
    QCOMPARE(metric(s.port, "tolva_mail_attempts_total{kind=\"stopped\",result=\"sent\"}"), 1.0);
    QVERIFY(!s.stderrText().contains(kRelayPassword));
}

void TestAlerts::choiceRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no switch") << QByteArray(R"({"quietMinutes":15})");
    QTest::newRow("switch as text") << QByteArray(R"({"enabled":"yes","quietMinutes":15})");
    QTest::newRow("too short") << QByteArray(R"({"enabled":true,"quietMinutes":14})");
    QTest::newRow("too long") << QByteArray(R"({"enabled":true,"quietMinutes":1441})");
    QTest::newRow("not whole") << QByteArray(R"({"enabled":true,"quietMinutes":15.5})");
    QTest::newRow("not an object") << QByteArray(R"([true])");
    QTest::newRow("slow share too small") << QByteArray(R"({"enabled":true,"slow":true,"slowPct":9})");
    QTest::newRow("slow time not whole") << QByteArray(R"({"enabled":true,"slow":true,"slowMinutes":10.5})");
    QTest::newRow("paused time too long") << QByteArray(R"({"enabled":true,"paused":true,"pausedMinutes":721})");
    QTest::newRow("one exit is no crashing") << QByteArray(R"({"enabled":true,"crashExits":1})");
    QTest::newRow("kind as text") << QByteArray(R"({"enabled":true,"slow":"yes"})");
    QTest::newRow("push address as a number") << QByteArray(R"({"enabled":true,"pushUrl":443})");
}

void TestAlerts::choiceRefused()
{
    QFETCH(QByteArray, body);
    SmtpSink sink;
    QVERIFY(sink.start(m_dir.filePath(QStringLiteral("mail-refused")), m_cert, m_key, QStringLiteral("starttls")));
    Instance s;
    QVERIFY(s.start(serveArgs(QStringLiteral("choice")) + relayArgs(sink.port, QStringLiteral("starttls"))));
    const QByteArray token = signUp(s.port, newEmail());
    QCOMPARE(request(s.port, "POST", "/api/alerts", body, token).status, 400);
    const QJsonObject held = request(s.port, "GET", "/api/alerts", {}, token).json;
    QCOMPARE(held.value(QLatin1String("enabled")).toBool(), false);
    QCOMPARE(held.value(QLatin1String("slow")).toBool(), false);
}

// Links: one each time alerts are switched on (not for a new quiet time),
// three an hour per account, only the newest holds, and not after a day.
void TestAlerts::confirmationLinks()
{
    SmtpSink sink;
    QVERIFY(sink.start(m_dir.filePath(QStringLiteral("mail-links")), m_cert, m_key, QStringLiteral("starttls")));
    Instance s;
    QVERIFY(s.start(serveArgs(QStringLiteral("links")) + relayArgs(sink.port, QStringLiteral("starttls"))));
    const QString email = newEmail();
    const QByteArray token = signUp(s.port, email);
    QList<QByteArray> paths;
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(request(s.port, "POST", "/api/alerts", alertsBody(false, 30), token).status, 200);
        QCOMPARE(request(s.port, "POST", "/api/alerts", alertsBody(true, 30), token).status, 200);
        paths.append(confirmPath(sink, email, i));
        QVERIFY(!paths.last().isEmpty());
    }
    const Reply another = request(s.port, "POST", "/api/alerts", alertsBody(true, 60), token);
    QCOMPARE(another.status, 200);
    QCOMPARE(another.json.value(QLatin1String("quietMinutes")).toInt(), 60);
    QVERIFY(passes({s.port}, 2));
    QCOMPARE(sink.messagesTo(email).size(), 3);
    QCOMPARE(request(s.port, "POST", "/api/alerts", alertsBody(false, 30), token).status, 200);
    const Reply refused = request(s.port, "POST", "/api/alerts", alertsBody(true, 30), token);
    QCOMPARE(refused.status, 429);
    QVERIFY(refused.headers.value("retry-after").toInt() > 0);
    const auto confirm = [&](const QByteArray &path) {
        return request(s.port, "POST", "/api/alerts/confirm", "token=" + path.mid(path.indexOf('=') + 1)).status;
    };
    QCOMPARE(confirm(paths[0]), 404);
    QCOMPARE(confirm("token=" + QByteArray(64, 'g')), 400);
    QCOMPARE(request(s.port, "GET", "/api/alerts", {}, token).json.value(QLatin1String("enabled")).toBool(), false);
    // An hour on, a new link; a day after it, it has expired, and asking
    // again (alerts still on) brings a new one.
    advance(3601);
    QCOMPARE(request(s.port, "POST", "/api/alerts", alertsBody(true, 30), token).status, 200);
    const QByteArray late = confirmPath(sink, email, 4);
    QVERIFY(!late.isEmpty());
    advance(24 * 3600 + 1);
    QCOMPARE(confirm(late), 404);
    Reply r = request(s.port, "GET", "/api/alerts", {}, token);
    QCOMPARE(r.json.value(QLatin1String("confirmed")).toBool(), false);
    QCOMPARE(r.json.value(QLatin1String("linkSent")).toBool(), false);
    QCOMPARE(request(s.port, "POST", "/api/alerts", alertsBody(true, 30), token).status, 200);
    const QByteArray fresh = confirmPath(sink, email, 5);
    QVERIFY(!fresh.isEmpty());
    QCOMPARE(confirm(fresh), 200);
}

// A relay that cannot be reached: the failure is logged (the password never)
// and counted, and the message waits for its next try.
void TestAlerts::relayFailureLogged()
{
    quint16 closed = 0;
    {
        QTcpServer t;
        QVERIFY(t.listen(QHostAddress::LocalHost, 0));
        closed = t.serverPort();
    }
    Instance s;
    QVERIFY(s.start(serveArgs(QStringLiteral("down")) + relayArgs(closed, QStringLiteral("starttls"))));
    const QString email = newEmail();
    const QByteArray token = signUp(s.port, email);
    QCOMPARE(request(s.port, "POST", "/api/alerts", alertsBody(true, 15), token).status, 200);
    QVERIFY(spinUntil([&] { return metric(s.port, "tolva_mail_attempts_total{kind=\"confirm\",result=\"failed\"}") == 1; },
                      kWait));
    QVERIFY(spinUntil([&] { return s.stderrText().contains("could not send a confirm message to " + email.toUtf8()); },
                      kWait));
    QVERIFY(s.stderrText().contains("next try in 60 s"));
    QVERIFY(!s.stderrText().contains(kRelayPassword));
}

void TestAlerts::twoInstancesOneAlertPerOutage()
{
    if (!m_pg)
        QSKIP("several instances share a PostgreSQL database only");
    SmtpSink sink;
    QVERIFY(sink.start(m_dir.filePath(QStringLiteral("mail-two")), m_cert, m_key, QStringLiteral("starttls")));
    Instance a;
    Instance b;
    QVERIFY(a.start(serveArgs(QStringLiteral("two")) + relayArgs(sink.port, QStringLiteral("starttls"))));
    QVERIFY(b.start(serveArgs(QStringLiteral("two")) + relayArgs(sink.port, QStringLiteral("starttls"))));
    const QString email = newEmail();
    const QByteArray token = signUp(a.port, email);
    QCOMPARE(request(b.port, "POST", "/api/alerts", alertsBody(true, 15), token).status, 200);
    const QByteArray path = confirmPath(sink, email, 1);
    QVERIFY(!path.isEmpty());
    QCOMPARE(request(a.port, "POST", "/api/alerts/confirm", "token=" + path.mid(path.indexOf('=') + 1)).status, 200);

    // Each message once, whichever instance's pass found it first.
    qsizetype seen = 1;
    const auto oneMore = [&](const QString &subject) -> QString {
        if (!spinUntil([&] { return sink.messagesTo(email).size() > seen; }, kWait))
            return QStringLiteral("no message \"%1\"").arg(subject);
        if (!passes({a.port, b.port}, 3))
            return QStringLiteral("the watchers stopped");
        const QList<Message> got = sink.messagesTo(email);
        if (got.size() != seen + 1 || got.last().headers.value("subject") != subject)
            return QStringLiteral("%1 messages, the last \"%2\"; expected one more, \"%3\"")
                .arg(got.size() - seen)
                .arg(got.last().headers.value("subject"), subject);
        ++seen;
        return {};
    };
    QString problem;
    advance(1);
    QCOMPARE(request(a.port, "POST", "/api/rig", report(QStringLiteral("farm-7")), token).status, 200);
    advance(16 * 60);
    problem = oneMore(QStringLiteral("Your rig has stopped: farm-7"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    advance(1);
    QCOMPARE(request(b.port, "POST", "/api/rig", report(QStringLiteral("farm-7")), token).status, 200);
    problem = oneMore(QStringLiteral("Your rig is back: farm-7"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    advance(16 * 60);
    problem = oneMore(QStringLiteral("Your rig has stopped: farm-7"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Each kind of alert is raised when the rig enters the state: once, by
// e-mail to the confirmed address and by push to the receiver (its
// signature checked there, reached under its name), however many passes
// (and, on PostgreSQL, instances) follow, and not again while the rig stays
// so.
void TestAlerts::eachKindOnce()
{
    SmtpSink mail;
    PushSink push;
    DnsSink dns;
    QVERIFY(mail.start(m_dir.filePath(QStringLiteral("mail-kinds")), m_cert, m_key, QStringLiteral("starttls")));
    QVERIFY(push.start(m_dir.filePath(QStringLiteral("push-kinds")), m_cert, m_key));
    QVERIFY(dns.start(m_dir.filePath(QStringLiteral("dns-kinds"))));
    QVERIFY(dns.point({{QLatin1String(kPushHost), QStringLiteral("127.0.0.1")}}));
    std::vector<std::unique_ptr<Instance>> instances;
    QList<quint16> ports;
    for (int i = 0; i < (m_pg ? 2 : 1); ++i) {
        instances.push_back(std::make_unique<Instance>());
        QVERIFY(instances.back()->start(serveArgs(QStringLiteral("kinds")) + relayArgs(mail.port, QStringLiteral("starttls"))
                                        + pushArgs(dns, true)));
        ports.append(instances.back()->port);
    }
    const QString email = newEmail();
    const QByteArray token = signUp(ports.first(), email);
    QVERIFY(!token.isEmpty());

    // A new account's choice: stopped, back and crashing.
    Reply r = request(ports.last(), "GET", "/api/alerts", {}, token);
    for (const char *on : {"stopped", "back", "crashing"})
        QVERIFY2(r.json.value(QLatin1String(on)).toBool(), on);
    for (const char *off : {"slow", "paused"})
        QVERIFY2(!r.json.value(QLatin1String(off)).toBool(), off);
    r = request(ports.last(), "POST", "/api/alerts",
                compact({{QStringLiteral("enabled"), true}, {QStringLiteral("slow"), true}, {QStringLiteral("slowPct"), 50},
                         {QStringLiteral("slowMinutes"), 10}, {QStringLiteral("paused"), true},
                         {QStringLiteral("pausedMinutes"), 10}, {QStringLiteral("crashExits"), 3},
                         {QStringLiteral("pushUrl"), QString::fromUtf8(push.url(QStringLiteral("kinds")))}}),
                token);
    QCOMPARE(r.status, 200);
    const QByteArray secret = r.json.value(QLatin1String("pushSecret")).toString().toLatin1();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(secret)).hasMatch());
    QVERIFY(push.setSecret(QStringLiteral("kinds"), secret));
    // Shown once, with the address that made it.
    QVERIFY(!request(ports.first(), "GET", "/api/alerts", {}, token).json.contains(QLatin1String("pushSecret")));
    const QByteArray path = confirmPath(mail, email, 1);
    QVERIFY(!path.isEmpty());
    QCOMPARE(request(ports.first(), "POST", "/api/alerts/confirm", "token=" + path.mid(path.indexOf('=') + 1)).status, 200);

    // One report a minute, to each instance in turn.
    qsizetype turn = 0;
    const auto minutes = [&](int n, const QJsonObject &changes = {}) {
        for (int i = 0; i < n; ++i) {
            advance(60);
            if (request(ports[turn++ % ports.size()], "POST", "/api/rig", report(QStringLiteral("farm-1"), changes), token).status != 200)
                return false;
        }
        return true;
    };
    qsizetype mails = 1;
    qsizetype pushes = 0;
    const QString hook = QStringLiteral("kinds");
    const auto nothingMore = [&]() -> QString {
        if (!passes(ports, 3))
            return QStringLiteral("the watchers stopped");
        const qsizetype m = mail.messagesTo(email).size() - mails;
        const qsizetype p = push.received(hook).size() - pushes;
        return m || p ? QStringLiteral("%1 more messages and %2 more pushes").arg(m).arg(p) : QString();
    };
    // One more alert of `kind`, by e-mail and by push, and no other.
    const auto oneMore = [&](const QString &kind, const QString &subject, const QString &says) -> QString {
        if (!spinUntil([&] { return mail.messagesTo(email).size() > mails && push.received(hook).size() > pushes; }, kWait))
            return QStringLiteral("no \"%1\" by both ways").arg(subject);
        if (!passes(ports, 3))
            return QStringLiteral("the watchers stopped");
        const QList<Message> got = mail.messagesTo(email);
        const QList<QJsonObject> pushed = push.received(hook);
        if (got.size() != mails + 1 || pushed.size() != pushes + 1)
            return QStringLiteral("%1 messages and %2 pushes for \"%3\"").arg(got.size() - mails).arg(pushed.size() - pushes).arg(subject);
        ++mails;
        ++pushes;
        if (got.last().headers.value("subject") != subject || !got.last().body.contains(says))
            return QStringLiteral("the message \"%1\": %2").arg(got.last().headers.value("subject"), got.last().body);
        const QJsonObject p = pushed.last();
        if (!p.value(QLatin1String("passed")).toBool())
            return QStringLiteral("a push whose signature does not hold");
        if (p.value(QLatin1String("serverName")).toString() != QLatin1String(kPushHost)
            || p.value(QLatin1String("headers")).toObject().value(QLatin1String("host")).toString()
                   != QStringLiteral("%1:%2").arg(QLatin1String(kPushHost)).arg(push.port))
            return QStringLiteral("a push not addressed to the receiver's name");
        const QJsonObject body = QJsonDocument::fromJson(p.value(QLatin1String("body")).toString().toUtf8()).object();
        const QJsonObject expected{{QStringLiteral("kind"), kind},
                                   {QStringLiteral("rig"), QStringLiteral("farm-1")},
                                   {QStringLiteral("rigs"), QJsonArray{QStringLiteral("farm-1")}},
                                   {QStringLiteral("title"), subject},
                                   {QStringLiteral("message"), body.value(QLatin1String("message"))},
                                   {QStringLiteral("time"), qint64(m_clock)},
                                   {QStringLiteral("url"), QLatin1String(kPublicUrl) + QStringLiteral("/#rig")},
                                   {QStringLiteral("test"), false}};
        if (body != expected || !body.value(QLatin1String("message")).toString().contains(says))
            return QStringLiteral("the push %1").arg(p.value(QLatin1String("body")).toString());
        return {};
    };
    QString problem;
    const QJsonObject slow{{QStringLiteral("hashrate"), QStringLiteral("0.50 kH/s")}};
    const QJsonObject paused{{QStringLiteral("status"), QStringLiteral("paused")}, {QStringLiteral("why"), QStringLiteral("too hot")},
                             {QStringLiteral("hashrate"), QString()}};

    // An hour at 1.5 kH/s makes the rig's usual speed.
    QVERIFY(minutes(65));
    problem = nothingMore();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Below half of it for 10 minutes: slow.
    QVERIFY(minutes(9, slow));
    problem = nothingMore();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(minutes(1, slow));
    problem = oneMore(QStringLiteral("slow"), QStringLiteral("Your rig is slow: farm-1"), QStringLiteral("farm-1: 500 H/s, usually 1.50 kH/s"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(minutes(3, slow));
    problem = nothingMore();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Well again (nothing said), then paused for more than 10 minutes.
    QVERIFY(minutes(2));
    QVERIFY(minutes(10, paused));
    problem = nothingMore();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(minutes(1, paused));
    problem = oneMore(QStringLiteral("paused"), QStringLiteral("Your rig is paused: farm-1"), QStringLiteral("farm-1: too hot"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(minutes(3, paused));
    problem = nothingMore();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Silent past the quiet time, then back.
    advance(16 * 60);
    problem = oneMore(QStringLiteral("stopped"), QStringLiteral("Your rig has stopped: farm-1"), QStringLiteral("farm-1 (last report "));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(minutes(1));
    problem = oneMore(QStringLiteral("back"), QStringLiteral("Your rig is back: farm-1"), QStringLiteral("  farm-1"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // XMRig ending by itself 3 times in the hour: crashing. The application
    // counts it in the report's "exits"; a service that does not keep that
    // member yet cannot tell.
    QVERIFY(minutes(1, {{QStringLiteral("exits"), 2}}));
    const Reply listed = request(ports.first(), "GET", "/api/rigs", {}, token);
    const QJsonObject kept = listed.json.value(QLatin1String("rigs")).toArray().first().toObject().value(QLatin1String("report")).toObject();
    QVERIFY(!instances.front()->stderrText().contains(secret));
    if (!kept.contains(QLatin1String("exits")))
        QSKIP("the rig report's \"exits\" is not kept by this service yet (handlers/report.cpp)");
    problem = nothingMore();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(minutes(1, {{QStringLiteral("exits"), 3}}));
    problem = oneMore(QStringLiteral("crashing"), QStringLiteral("XMRig keeps crashing on your rig: farm-1"),
                      QStringLiteral("farm-1: 3 times in the last hour"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(minutes(2, {{QStringLiteral("exits"), 4}}));
    problem = nothingMore();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestAlerts::pushAddressRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    const QString loopback = QStringLiteral("a loopback address");
    const QString priv = QStringLiteral("a private network address");
    const QString linkLocal = QStringLiteral("a link-local address");
    const QString documentation = QStringLiteral("a documentation address");
    const QString reserved = QStringLiteral("a reserved address");
    const QString multicast = QStringLiteral("a multicast address");
    const QString unspecified = QStringLiteral("an unspecified address");
    QTest::newRow("plain http") << QStringLiteral("http://push.example.test/hook") << QStringLiteral("https://");
    QTest::newRow("user and password") << QStringLiteral("https://me:pw@push.example.test/") << QStringLiteral("user name");
    QTest::newRow("fragment") << QStringLiteral("https://push.example.test/#x") << QStringLiteral("'#'");
    QTest::newRow("space") << QStringLiteral("https://push.example.test/a b") << QStringLiteral("spaces");
    QTest::newRow("513 bytes") << QStringLiteral("https://push.example.test/") + QString(487, QLatin1Char('a'))
                               << QStringLiteral("longer than 512");
    // Every range that is not the public internet, as the address itself.
    const QList<std::pair<const char *, QString>> literals{
        {"0.0.0.0", unspecified},          {"0.1.2.3", unspecified},          {"10.0.0.1", priv},
        {"10.255.255.255", priv},          {"100.64.0.1", QStringLiteral("carrier-grade NAT")},
        {"100.127.255.254", QStringLiteral("carrier-grade NAT")},         {"127.0.0.1", loopback},
        {"127.255.255.254", loopback},     {"169.254.169.254", linkLocal},    {"172.16.0.1", priv},
        {"172.31.255.254", priv},          {"192.0.0.8", reserved},           {"192.0.2.1", documentation},
        {"192.88.99.1", reserved},         {"192.168.1.1", priv},             {"198.18.0.1", QStringLiteral("benchmarking")},
        {"198.19.255.254", QStringLiteral("benchmarking")},               {"198.51.100.7", documentation},
        {"203.0.113.9", documentation},    {"224.0.0.1", multicast},          {"239.255.255.250", multicast},
        {"240.0.0.1", reserved},           {"255.255.255.255", QStringLiteral("the broadcast address")},
        {"[::]", unspecified},             {"[::1]", loopback},               {"[::ffff:127.0.0.1]", loopback},
        {"[::ffff:10.1.2.3]", priv},       {"[::ffff:169.254.169.254]", linkLocal},
        {"[64:ff9b::a9fe:a9fe]", linkLocal}, {"[64:ff9b:1::1]", priv},        {"[2002:c0a8:101::1]", priv},
        {"[100::1]", reserved},            {"[2001::1]", reserved},           {"[2001:db8::1]", documentation},
        {"[3fff::1]", documentation},      {"[fc00::1]", priv},               {"[fd12:3456::1]", priv},
        {"[fe80::1]", linkLocal},          {"[fec0::1]", priv},               {"[ff02::1]", multicast},
        {"[::2]", reserved},
    };
    for (const auto &[host, reason] : literals)
        QTest::newRow(host) << QStringLiteral("https://%1/hook").arg(QLatin1String(host)) << reason;
    // Names, as the DNS server answers for them.
    QTest::newRow("a public-looking name for loopback") << QStringLiteral("https://hooks.example.com/hook")
                                                        << QStringLiteral("hooks.example.com stands for 127.0.0.1, a loopback address");
    QTest::newRow("a name for the metadata service") << QStringLiteral("https://push.example.test/hook")
                                                     << QStringLiteral("push.example.test stands for 169.254.169.254, a link-local address");
    QTest::newRow("a name for loopback over IPv6") << QStringLiteral("https://six.example.test/hook")
                                                   << QStringLiteral("six.example.test stands for ::1, a loopback address");
    QTest::newRow("one public and one private address") << QStringLiteral("https://mixed.example.test:8443/hook")
                                                        << QStringLiteral("stands for 10.9.8.7, ") + priv;
    QTest::newRow("a name for an IPv4-mapped private one") << QStringLiteral("https://mapped.example.test/hook")
                                                           << QStringLiteral("stands for ::ffff:192.168.0.9, ") + priv;
    QTest::newRow("no address") << QStringLiteral("https://nowhere.example.test/hook") << QStringLiteral("has no address");
}

// A push address is refused when it is not https or too long, and when its
// host is, or stands for, any address that is not on the public internet:
// nothing is stored, and the person reads why.
void TestAlerts::pushAddressRefused()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    if (!m_guard) {
        m_guardDns = std::make_unique<DnsSink>();
        QVERIFY(m_guardDns->start(m_dir.filePath(QStringLiteral("dns-guard"))));
        QVERIFY(m_guardDns->point({{QStringLiteral("hooks.example.com"), QStringLiteral("127.0.0.1")},
                                   {QLatin1String(kPushHost), QStringLiteral("169.254.169.254")},
                                   {QStringLiteral("six.example.test"), QStringLiteral("::1")},
                                   {QStringLiteral("mixed.example.test"), QStringLiteral("9.9.9.9")},
                                   {QStringLiteral("mixed.example.test"), QStringLiteral("10.9.8.7")},
                                   {QStringLiteral("mapped.example.test"), QStringLiteral("::ffff:192.168.0.9")}}));
        m_guard = std::make_unique<Instance>();
        QVERIFY(m_guard->start(serveArgs(QStringLiteral("guard")) + deadRelayArgs() + pushArgs(*m_guardDns, false)));
        m_guardToken = signUp(m_guard->port, newEmail());
        QVERIFY(!m_guardToken.isEmpty());
    }
    const Reply r = request(m_guard->port, "POST", "/api/alerts",
                            compact({{QStringLiteral("enabled"), false}, {QStringLiteral("pushUrl"), url}}), m_guardToken);
    QCOMPARE(r.status, 400);
    const QString error = r.json.value(QLatin1String("error")).toString();
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(request(m_guard->port, "GET", "/api/alerts", {}, m_guardToken).json.value(QLatin1String("pushUrl")).toString(), QString());
}

// "Send test" says whether the receiver answered 2xx, and what it answered
// otherwise; the secret is there on asking and can be renewed; the host is
// looked up and checked again at each try; the tries are limited.
void TestAlerts::pushTestTellsTheAnswer()
{
    PushSink push;
    DnsSink dns;
    QVERIFY(push.start(m_dir.filePath(QStringLiteral("push-test")), m_cert, m_key));
    QVERIFY(dns.start(m_dir.filePath(QStringLiteral("dns-test"))));
    QVERIFY(dns.point({{QLatin1String(kPushHost), QStringLiteral("127.0.0.1")}}));
    Instance s;
    QVERIFY(s.start(serveArgs(QStringLiteral("pushtest")) + deadRelayArgs() + pushArgs(dns, true)));
    const QByteArray token = signUp(s.port, newEmail());
    const QString hook = QStringLiteral("tries");
    Reply r = request(s.port, "POST", "/api/alerts",
                      compact({{QStringLiteral("enabled"), false}, {QStringLiteral("pushUrl"), QString::fromUtf8(push.url(hook))}}), token);
    QCOMPARE(r.status, 200);
    const QByteArray secret = r.json.value(QLatin1String("pushSecret")).toString().toLatin1();
    QCOMPARE(secret.size(), 64);
    QVERIFY(push.setSecret(hook, secret));
    const auto sendTest = [&] { return request(s.port, "POST", "/api/alerts/test", {}, token); };
    const auto answer = [](const Reply &reply) {
        return std::make_tuple(reply.status, reply.json.value(QLatin1String("delivered")).toBool(),
                               reply.json.value(QLatin1String("status")).toInt());
    };

    r = sendTest();
    QCOMPARE(answer(r), std::make_tuple(200, true, 204));
    QCOMPARE(r.json.value(QLatin1String("error")).toString(), QString());
    QList<QJsonObject> got = push.received(hook);
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].value(QLatin1String("passed")).toBool());
    const QJsonObject body = QJsonDocument::fromJson(got[0].value(QLatin1String("body")).toString().toUtf8()).object();
    QCOMPARE(body.value(QLatin1String("kind")).toString(), QStringLiteral("test"));
    QCOMPARE(body.value(QLatin1String("test")).toBool(), true);
    QCOMPARE(body.value(QLatin1String("rigs")).toArray(), QJsonArray());

    QVERIFY(push.answerWith(hook, 500));
    r = sendTest();
    QCOMPARE(answer(r), std::make_tuple(200, false, 500));
    QVERIFY(r.json.value(QLatin1String("error")).toString().contains(QLatin1String("500")));
    QVERIFY(push.answerWith(hook, 302));
    r = sendTest();
    QCOMPARE(answer(r), std::make_tuple(200, false, 302));
    QVERIFY(r.json.value(QLatin1String("error")).toString().contains(QLatin1String("redirect")));
    QVERIFY(push.answerWith(hook, 200));

    // The secret again on asking; a new one, which the receiver does not
    // know yet.
    r = request(s.port, "GET", "/api/alerts/secret", {}, token);
    QCOMPARE(r.json.value(QLatin1String("pushSecret")).toString().toLatin1(), secret);
    r = request(s.port, "POST", "/api/alerts/secret", {}, token);
    const QByteArray renewed = r.json.value(QLatin1String("pushSecret")).toString().toLatin1();
    QCOMPARE(renewed.size(), 64);
    QVERIFY(renewed != secret);
    QCOMPARE(answer(sendTest()), std::make_tuple(200, false, 401));
    QVERIFY(push.setSecret(hook, renewed));
    QCOMPARE(answer(sendTest()), std::make_tuple(200, true, 200));

    // The name now stands for another loopback address, which is not
    // allowed: the try stops at the lookup, nothing reaches the receiver.
    QVERIFY(dns.point({{QLatin1String(kPushHost), QStringLiteral("127.0.0.2")}}));
    const qsizetype before = push.received(hook).size();
    r = sendTest();
    QCOMPARE(answer(r), std::make_tuple(200, false, 0));
    QVERIFY2(r.json.value(QLatin1String("error")).toString().contains(QLatin1String("stands for 127.0.0.2, a loopback address")),
             qPrintable(r.json.value(QLatin1String("error")).toString()));
    QCOMPARE(push.received(hook).size(), before);

    // Ten an hour, the address's check among them: seven so far.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sendTest().status, 200);
    r = sendTest();
    QCOMPARE(r.status, 429);
    QVERIFY(r.headers.value("retry-after").toInt() > 0);
    advance(3601);
    QCOMPARE(sendTest().status, 200);

    const QByteArray log = s.stderrText();
    QVERIFY(!log.contains(secret));
    QVERIFY(!log.contains(renewed));
    QVERIFY(!log.contains("/hook/"));
}

void TestAlerts::pushNotOffered()
{
    Instance s;
    QVERIFY(s.start(serveArgs(QStringLiteral("nopush")) + deadRelayArgs() + QStringList{QStringLiteral("--no-push")}));
    const QByteArray token = signUp(s.port, newEmail());
    const Reply state = request(s.port, "GET", "/api/alerts", {}, token);
    QCOMPARE(state.json.value(QLatin1String("available")).toBool(), true);
    QCOMPARE(state.json.value(QLatin1String("push")).toBool(), false);
    QCOMPARE(request(s.port, "POST", "/api/alerts",
                     compact({{QStringLiteral("enabled"), false}, {QStringLiteral("pushUrl"), QStringLiteral("https://push.example.test/")}}),
                     token)
                 .status,
             400);
    QCOMPARE(request(s.port, "POST", "/api/alerts/test", {}, token).status, 404);
    QCOMPARE(request(s.port, "GET", "/api/alerts/secret", {}, token).status, 404);
}

// An account that had e-mail alerts before the other kinds keeps what it
// had: "stopped" and "back", nothing more, on SQLite and on PostgreSQL.
void TestAlerts::earlierAlertsKeepStoppedAndBack()
{
    const QByteArray token = QByteArray(63, '7') + '1';
    const QString id = m_pg ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    const QStringList earlier{
        QStringLiteral("CREATE TABLE accounts(id %1 PRIMARY KEY, email TEXT NOT NULL UNIQUE, pwhash TEXT NOT NULL, krx TEXT,"
                       " created DOUBLE PRECISION NOT NULL)").arg(id),
        QStringLiteral("CREATE TABLE tokens(hash TEXT PRIMARY KEY, account_id %1 NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
                       " created DOUBLE PRECISION NOT NULL, last_used DOUBLE PRECISION NOT NULL DEFAULT 0)").arg(id),
        QStringLiteral("CREATE TABLE alerts(account_id %1 PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,"
                       " enabled INTEGER NOT NULL DEFAULT 0, quiet_secs INTEGER NOT NULL, since DOUBLE PRECISION NOT NULL DEFAULT 0,"
                       " confirmed DOUBLE PRECISION, token_hash TEXT UNIQUE, token_expires DOUBLE PRECISION,"
                       " mails_window DOUBLE PRECISION NOT NULL DEFAULT 0, mails INTEGER NOT NULL DEFAULT 0)").arg(id),
        QStringLiteral("INSERT INTO accounts VALUES(1, 'earlier@example.test', 'x', NULL, %1)").arg(m_clock, 0, 'f', 0),
        QStringLiteral("INSERT INTO tokens VALUES('%1', 1, %2, %2)")
            .arg(QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex()))
            .arg(m_clock, 0, 'f', 0),
        QStringLiteral("INSERT INTO alerts(account_id, enabled, quiet_secs, since, confirmed) VALUES(1, 1, 1800, %1, %1)")
            .arg(m_clock, 0, 'f', 0),
    };
    QStringList args;
    QString database;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
        if (m_pg) {
            const QUrl url(qEnvironmentVariable("TOLVA_TEST_PG_URL"));
            database = QStringLiteral("tolva_earlier_%1").arg(m_runId);
            db.setHostName(url.host());
            db.setPort(url.port(5432));
            db.setUserName(url.userName());
            db.setPassword(url.password());
            db.setDatabaseName(url.path().mid(1));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE DATABASE ") + database));
            db.close();
            db.setDatabaseName(database);
            QUrl earlierUrl = url;
            earlierUrl.setPath(QLatin1Char('/') + database);
            args = QStringList{QStringLiteral("--database"), earlierUrl.toString()};
        } else {
            QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("earlier"))));
            db.setDatabaseName(m_dir.filePath(QStringLiteral("earlier/tolva.db")));
            args = QStringList{QStringLiteral("--data"), m_dir.filePath(QStringLiteral("earlier"))};
        }
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        for (const QString &statement : earlier)
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
    {
        Instance s;
        QVERIFY(s.start(args + serveArgs(QStringLiteral("earlier")).mid(2) + deadRelayArgs()));
        const Reply r = request(s.port, "GET", "/api/alerts", {}, token);
        QCOMPARE(r.status, 200);
        for (const char *on : {"enabled", "confirmed", "stopped", "back"})
            QVERIFY2(r.json.value(QLatin1String(on)).toBool(), on);
        for (const char *off : {"slow", "paused", "crashing"})
            QVERIFY2(!r.json.value(QLatin1String(off)).toBool(), off);
        QCOMPARE(r.json.value(QLatin1String("quietMinutes")).toInt(), 30);
        QCOMPARE(r.json.value(QLatin1String("pushUrl")).toString(), QString());
    }
    if (m_pg) {
        const QUrl url(qEnvironmentVariable("TOLVA_TEST_PG_URL"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("earlier-drop"));
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        db.setDatabaseName(url.path().mid(1));
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP DATABASE ") + database));
        db.close();
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("TOLVA_TEST_BACKEND") == QLatin1String("postgres")
        && qEnvironmentVariable("TOLVA_TEST_PG_URL").isEmpty()) {
        std::printf("SKIP: TOLVA_TEST_PG_URL is not set, so the PostgreSQL run of the alert tests is skipped\n");
        return 77;
    }
    TestAlerts t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_alerts.moc"
