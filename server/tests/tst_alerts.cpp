// E-mail alerts about quiet rigs, end to end: a real SMTP server on
// 127.0.0.1 (server/tests/smtp_sink.py, Debian's python3-aiosmtpd) with TLS
// and AUTH receives what the service sends, and the test reads it back: the
// confirmation link, followed; one "stopped" message per outage and one
// "back". The service runs as its own process, on SQLite or, when
// TOLVA_TEST_BACKEND is "postgres", on TOLVA_TEST_PG_URL (there also two
// instances on one database: one message per outage, not one per instance).
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

QByteArray report(const QString &worker)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("worker"), worker}, {QStringLiteral("status"), QStringLiteral("mining")},
                                     {QStringLiteral("hashrate"), QStringLiteral("1.5 kH/s")}})
        .toJson(QJsonDocument::Compact);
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

private:
    QStringList serveArgs(const QString &name) const;
    QStringList relayArgs(quint16 port, const QString &mode) const;
    QString newEmail();
    void setClock(double t);
    void advance(double secs) { setClock(m_clock + secs); }
    QByteArray signUp(quint16 port, const QString &email);
    // The link in the newest confirmation message to `email`, as a path.
    QByteArray confirmPath(const SmtpSink &sink, const QString &email, int messages);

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
    // The relay's certificate, from an authority the service is told to trust.
    m_cert = m_dir.filePath(QStringLiteral("relay.pem"));
    m_key = m_dir.filePath(QStringLiteral("relay.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), m_key, QStringLiteral("-out"), m_cert,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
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
    QCOMPARE(request(s.port, "GET", "/api/alerts", {}, token).json.value(QLatin1String("enabled")).toBool(), false);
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
