// tolva-service's accounts under attack and over time: the limits in front of
// the password hashing, the source address behind a trusted proxy, token
// expiry, signing out everywhere, password changes and the database
// password's place. The service runs as its own process on 127.0.0.1, on
// SQLite or, when TOLVA_TEST_BACKEND is "postgres", on TOLVA_TEST_PG_URL.
// Distinct clients are told apart by X-Forwarded-For from 127.0.0.1 (a
// trusted proxy) or by binding the client socket to another 127.0.0.x.
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <functional>
#include <memory>

#include "service_client.h"

using namespace servicetest;

namespace {

// Connections that send requests back to back and count the answers, until
// stopped or `total` requests are sent.
class Flood : public QObject {
public:
    Flood(quint16 port, int connections, int total, std::function<QByteArray(int n)> request)
        : m_port(port), m_left(total), m_request(std::move(request))
    {
        for (int i = 0; i < connections; ++i) {
            auto *s = new QTcpSocket(this);
            m_sockets.append(s);
            QObject::connect(s, &QTcpSocket::connected, this, [this, s] { sendNext(s); });
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            s->connectToHost(QHostAddress::LocalHost, m_port);
        }
    }
    // Hangs up at once, with requests still unanswered.
    void stop()
    {
        m_left = 0;
        for (QTcpSocket *s : std::as_const(m_sockets))
            s->abort();
    }
    int answers() const { return m_answers; }
    int count(int status) const { return m_statuses.value(status); }
    QString summary() const
    {
        QStringList parts;
        for (auto it = m_statuses.begin(); it != m_statuses.end(); ++it)
            parts << QStringLiteral("%1: %2 (%3)").arg(it.key()).arg(it.value()).arg(QString::fromUtf8(m_samples.value(it.key())));
        return parts.join(QStringLiteral(", "));
    }

private:
    void sendNext(QTcpSocket *s)
    {
        if (m_left <= 0) {
            s->disconnectFromHost();
            return;
        }
        --m_left;
        s->write(m_request(m_sent++));
    }
    void read(QTcpSocket *s)
    {
        QByteArray &buf = m_bufs[s];
        buf += s->readAll();
        Reply r;
        while (const qsizetype n = responseLength(buf, &r)) {
            buf.remove(0, n);
            ++m_answers;
            ++m_statuses[r.status];
            if (!m_samples.contains(r.status))
                m_samples.insert(r.status, r.body);
            sendNext(s);
        }
    }

    quint16 m_port;
    int m_left;
    int m_sent = 0;
    int m_answers = 0;
    std::function<QByteArray(int)> m_request;
    QList<QTcpSocket *> m_sockets;
    QHash<QTcpSocket *, QByteArray> m_bufs;
    QHash<int, int> m_statuses;
    QHash<int, QByteArray> m_samples;  // the first answer of each status
};

} // namespace

class TestAccounts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void failedSignInsSlowDown();
    void oneSourceManyAccounts();
    void signUpsPerSource();
    void forwardedForOnlyFromTrustedProxies_data();
    void forwardedForOnlyFromTrustedProxies();
    void rightPasswordDuringAttack_data();
    void rightPasswordDuringAttack();
    void limitHoldsAcrossInstances();
    void parallelAttemptsCountedExactly_data();
    void parallelAttemptsCountedExactly();
    void parallelAttemptsAcrossInstances();
    void deviceSecret();
    void ownerGetsInDuringFlood();
    void knownDeviceHashedFirst();
    void lookAlikeAddresses_data();
    void lookAlikeAddresses();

    void unusedTokenExpires();
    void signOutEverywhere();
    void passwordChange();
    void passwordChangeRefused_data();
    void passwordChangeRefused();
    void signUpPassword_data();
    void signUpPassword();

    void databasePasswordPlace_data();
    void databasePasswordPlace();

private:
    QStringList backendArgs() const;
    // Another instance on the same PostgreSQL database and clock.
    QStringList secondInstanceArgs() const
    {
        return backendArgs() + QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--clock-file"),
                                           m_dir.filePath(QStringLiteral("clock"))};
    }
    Reply call(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
               const QByteArray &token = {}, const QString &source = {}, quint16 port = 0,
               const QHostAddress &from = {}, const Headers &extra = {});
    Reply signIn(const QString &email, const QString &password, const QString &source, quint16 port = 0)
    {
        return call("POST", "/api/login", credentials(email, password), {}, source, port);
    }
    QByteArray signUp(const QString &email, const QString &password, const QString &source);
    // A client address of its own for this run (IPv6, one /64 each).
    QString newSource();
    QString newEmail();
    void setClock(double t);
    QByteArray report(const QByteArray &token);

    bool m_pg = false;
    QTemporaryDir m_dir;
    ServiceProcess m_service;
    double m_clock = 1800000000.0;
    QString m_runId;
    quint16 m_prefix = 0;
    int m_sources = 0;
};

QStringList TestAccounts::backendArgs() const
{
    if (m_pg)
        return {QStringLiteral("--database"), qEnvironmentVariable("TOLVA_TEST_PG_URL")};
    return {QStringLiteral("--data"), m_dir.filePath(QStringLiteral("data"))};
}

void TestAccounts::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_pg = qEnvironmentVariable("TOLVA_TEST_BACKEND") == QLatin1String("postgres");
    m_runId = QUuid::createUuid().toString(QUuid::Id128).left(12);
    // Above 0x100, so that no address of this run falls in fd00:9::/32.
    m_prefix = quint16(QRandomGenerator::global()->bounded(0x100, 0xffff));
    setClock(m_clock);
    QVERIFY(m_service.start(backendArgs()
                            + QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                          QStringLiteral("--clock-file"), m_dir.filePath(QStringLiteral("clock")),
                                          QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1,fd00:9::/32"),
                                          QStringLiteral("--token-idle-days"), QStringLiteral("10"),
                                          QStringLiteral("--signup-limit"), QStringLiteral("3")}));
}

void TestAccounts::cleanupTestCase()
{
    m_service.proc.terminate();
    QVERIFY(m_service.proc.waitForFinished(15000));
    QCOMPARE(m_service.proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service.proc.exitCode(), 0);
}

QString TestAccounts::newSource()
{
    ++m_sources;
    return QStringLiteral("fd%1:%2:%3::1")
        .arg(m_prefix & 0xff, 2, 16, QLatin1Char('0'))
        .arg(m_prefix, 0, 16)
        .arg(m_sources, 0, 16);
}

QString TestAccounts::newEmail()
{
    static int n = 0;
    return QStringLiteral("acct%1-%2@example.test").arg(++n).arg(m_runId);
}

void TestAccounts::setClock(double t)
{
    m_clock = t;
    QFile f(m_dir.filePath(QStringLiteral("clock")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::number(t, 'f', 3));
}

Reply TestAccounts::call(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                         const QByteArray &token, const QString &source, quint16 port, const QHostAddress &from,
                         const Headers &extra)
{
    Headers headers{{"Connection", "close"}};
    headers += extra;
    if (!token.isEmpty())
        headers.append({"Authorization", "Bearer " + token});
    if (!source.isEmpty())
        headers.append({"X-Forwarded-For", source.toLatin1()});
    QTcpSocket s;
    if (!from.isNull())
        s.bind(from);
    s.connectToHost(QHostAddress::LocalHost, port ? port : m_service.port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(requestBytes(method, path, body, headers));
    QByteArray got;
    Reply r;
    QElapsedTimer t;
    t.start();
    // Generous: the hashing may queue behind an attack on a busy machine.
    while (!responseLength(got, &r) && t.elapsed() < 180000 && s.state() == QAbstractSocket::ConnectedState) {
        s.waitForReadyRead(200);
        got += s.readAll();
    }
    got += s.readAll();
    responseLength(got, &r);
    return r;
}

QByteArray TestAccounts::signUp(const QString &email, const QString &password, const QString &source)
{
    const Reply r = call("POST", "/api/signup", credentials(email, password), {}, source);
    if (r.status != 200)
        qWarning() << "sign-up failed" << r.status << r.body;
    return r.json.value(QLatin1String("token")).toString().toLatin1();
}

QByteArray TestAccounts::report(const QByteArray &token)
{
    Reply r = call("POST", "/api/rig", R"({"worker":"rig-1","status":"mining","hashrate":"1 kH/s"})", token);
    return QByteArray::number(r.status);
}

// ---- limits in front of the hashing ---------------------------------------------

void TestAccounts::failedSignInsSlowDown()
{
    const QString email = newEmail();
    const QString home = newSource();
    QVERIFY(!signUp(email, QStringLiteral("right horse"), home).isEmpty());

    // One source guessing one account: five free failures, then a wait that
    // doubles with each further one; the right password waits too.
    const QString guesser = newSource();
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(signIn(email, QStringLiteral("guess %1").arg(i), guesser).status, 401);
    Reply r = signIn(email, QStringLiteral("guess 6"), guesser);
    QCOMPARE(r.status, 429);
    QCOMPARE(r.headers.value("retry-after"), QByteArray("1"));
    QCOMPARE(signIn(email, QStringLiteral("right horse"), guesser).status, 429);
    setClock(m_clock + 1);
    QCOMPARE(signIn(email, QStringLiteral("guess 8"), guesser).status, 401);
    r = signIn(email, QStringLiteral("guess 9"), guesser);
    QCOMPARE(r.status, 429);
    QCOMPARE(r.headers.value("retry-after"), QByteArray("2"));

    // Another source is not held back by that pair's count.
    const QString laptop = newSource();
    QCOMPARE(signIn(email, QStringLiteral("right horse"), laptop).status, 200);

    // Guesses from many sources: beyond ten on the account, sources that
    // never signed in to it wait; those that did (sign-up, sign-in) do not.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(signIn(email, QStringLiteral("spread %1").arg(i), newSource()).status, 401);
    QCOMPARE(signIn(email, QStringLiteral("right horse"), newSource()).status, 429);
    QCOMPARE(signIn(email, QStringLiteral("right horse"), home).status, 200);
    QCOMPARE(signIn(email, QStringLiteral("right horse"), laptop).status, 200);

    // A day without failures starts the counts again.
    setClock(m_clock + 86401);
    QCOMPARE(signIn(email, QStringLiteral("right horse"), guesser).status, 200);
    QCOMPARE(signIn(email, QStringLiteral("right horse"), newSource()).status, 200);
}

void TestAccounts::oneSourceManyAccounts()
{
    const QString email = newEmail();
    QVERIFY(!signUp(email, QStringLiteral("right horse"), newSource()).isEmpty());
    const QString sprayer = newSource();
    for (int i = 0; i < 20; ++i)
        QCOMPARE(signIn(newEmail(), QStringLiteral("password"), sprayer).status, 401);
    const Reply r = signIn(email, QStringLiteral("right horse"), sprayer);
    QCOMPARE(r.status, 429);
    QVERIFY(r.headers.value("retry-after").toInt() >= 1);
    QCOMPARE(signIn(email, QStringLiteral("right horse"), newSource()).status, 200);
}

void TestAccounts::signUpsPerSource()
{
    // This service allows three sign-ups per source and day.
    const QString office = newSource();
    for (int i = 0; i < 3; ++i)
        QVERIFY(!signUp(newEmail(), QStringLiteral("right horse"), office).isEmpty());
    const Reply r = call("POST", "/api/signup", credentials(newEmail(), QStringLiteral("right horse")), {}, office);
    QCOMPARE(r.status, 429);
    QCOMPARE(r.headers.value("retry-after"), QByteArray("10"));
    QVERIFY(!r.json.contains(QLatin1String("token")));
    QVERIFY(!signUp(newEmail(), QStringLiteral("right horse"), newSource()).isEmpty());
}

void TestAccounts::forwardedForOnlyFromTrustedProxies_data()
{
    QTest::addColumn<QString>("from");      // the client socket's own address
    QTest::addColumn<QString>("forwarded"); // %1: a new address on each try
    QTest::addColumn<bool>("oneSource");    // the tries count as one source

    // The service trusts 127.0.0.1 and fd00:9::/32 as proxies.
    QTest::newRow("trusted peer, a client per try") << "127.0.0.1" << "%1" << false;
    QTest::newRow("untrusted peer") << "127.0.0.2" << "%1" << true;
    QTest::newRow("through a second trusted proxy") << "127.0.0.1" << "%1, fd00:9::7" << false;
    QTest::newRow("forged entries before the real client") << "127.0.0.1" << "%1, 2001:db8:77::1" << true;
    QTest::newRow("unreadable entry") << "127.0.0.1" << "%1, not-an-address" << true;
}

void TestAccounts::forwardedForOnlyFromTrustedProxies()
{
    QFETCH(QString, from);
    QFETCH(QString, forwarded);
    QFETCH(bool, oneSource);
    const QString email = newEmail();
    QVERIFY(!signUp(email, QStringLiteral("right horse"), newSource()).isEmpty());
    // Six wrong passwords on one account: from one source the sixth waits;
    // from six sources none does.
    QList<int> statuses;
    for (int i = 0; i < 6; ++i)
        statuses << call("POST", "/api/login", credentials(email, QStringLiteral("wrong horse")), {},
                         forwarded.arg(newSource()), 0, QHostAddress(from))
                        .status;
    QCOMPARE(statuses.mid(0, 5), QList<int>(5, 401));
    QCOMPARE(statuses.last(), oneSource ? 429 : 401);
}

void TestAccounts::rightPasswordDuringAttack_data()
{
    QTest::addColumn<int>("sources");
    QTest::addColumn<bool>("sameAccount");

    QTest::newRow("one source, many accounts") << 1 << false;
    QTest::newRow("many sources, many accounts") << 24 << false;
    QTest::newRow("many sources, the victim's account") << 24 << true;
}

void TestAccounts::rightPasswordDuringAttack()
{
    QFETCH(int, sources);
    QFETCH(bool, sameAccount);
    const QString email = newEmail();
    const QString home = newSource();
    QVERIFY(!signUp(email, QStringLiteral("right horse"), home).isEmpty());

    QStringList attackers;
    for (int i = 0; i < sources; ++i)
        attackers << newSource();
    const QString runId = m_runId;
    // Six connections per attacking source (at least 40), wrong passwords
    // back to back, until the owner is answered (at most 100,000 requests).
    Flood flood(m_service.port, qMax(6 * sources, 40), 100000, [&](int n) {
        const QString target = sameAccount ? email : QStringLiteral("nobody%1-%2@example.test").arg(n).arg(runId);
        return requestBytes("POST", "/api/login", credentials(target, QStringLiteral("wrong %1").arg(n)),
                            {{"X-Forwarded-For", attackers[n % sources].toLatin1()}});
    });
    QVERIFY2(spinUntil([&] { return flood.answers() >= 40; }, 120000), qPrintable(flood.summary()));

    // The owner signs in from home while the attack goes on.
    Reply owner;
    bool answered = false;
    QTcpSocket s;
    QByteArray got;
    connect(&s, &QTcpSocket::readyRead, this, [&] {
        got += s.readAll();
        answered = responseLength(got, &owner) > 0;
    });
    s.connectToHost(QHostAddress::LocalHost, m_service.port);
    s.write(requestBytes("POST", "/api/login", credentials(email, QStringLiteral("right horse")),
                         {{"X-Forwarded-For", home.toLatin1()}}));
    const int answersBefore = flood.answers();
    QVERIFY2(spinUntil([&] { return answered; }, 180000), qPrintable(flood.summary()));
    const int answersDuring = flood.answers() - answersBefore;
    flood.stop();

    QCOMPARE(owner.status, 200);
    QVERIFY(!owner.json.value(QLatin1String("token")).toString().isEmpty());
    QVERIFY2(answersDuring > 0, qPrintable(flood.summary()));
    // The attackers were held back, and cheaply: most tries were refused
    // before any hashing.
    QVERIFY2(flood.count(429) > flood.count(401), qPrintable(flood.summary()));
    if (sources == 1) {
        // Twenty free failures, what was already queued when the limit came
        // (four waiting, two hashing), and as much again when the first
        // wait of a second ended; the next wait is a minute.
        QVERIFY2(flood.count(401) <= 32, qPrintable(flood.summary()));
    }
    // Once the attackers hang up, what they left queued is not hashed for
    // nobody; the owner signs in as usual.
    QCOMPARE(signIn(email, QStringLiteral("right horse"), home).status, 200);
}

void TestAccounts::limitHoldsAcrossInstances()
{
    if (!m_pg)
        QSKIP("two instances share only a PostgreSQL database");
    ServiceProcess second;
    QVERIFY(second.start(secondInstanceArgs()));
    const QString email = newEmail();
    QVERIFY(!signUp(email, QStringLiteral("right horse"), newSource()).isEmpty());
    // Guesses alternate between the instances; the count is one.
    const QString guesser = newSource();
    for (int i = 0; i < 5; ++i)
        QCOMPARE(signIn(email, QStringLiteral("guess %1").arg(i), guesser, i % 2 ? second.port : 0).status, 401);
    QCOMPARE(signIn(email, QStringLiteral("guess"), guesser).status, 429);
    QCOMPARE(signIn(email, QStringLiteral("guess"), guesser, second.port).status, 429);
    // And the sign-in count of one instance holds back the other.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(signIn(email, QStringLiteral("spread %1").arg(i), newSource(), second.port).status, 401);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(signIn(email, QStringLiteral("spread %1").arg(i), newSource()).status, 401);
    QCOMPARE(signIn(email, QStringLiteral("right horse"), newSource(), second.port).status, 429);
    QCOMPARE(signIn(email, QStringLiteral("right horse"), newSource()).status, 429);
}

namespace {

bool busy(const Reply &r) { return r.status == 429 && r.body.contains("at once"); }

QByteArray withDevice(const QString &email, const QString &password, const QString &device)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email},
                                     {QStringLiteral("password"), password},
                                     {QStringLiteral("device"), device}})
        .toJson(QJsonDocument::Compact);
}

// The device secret a reply sets as the website's cookie; empty without one.
QByteArray deviceCookie(const Reply &r)
{
    const QByteArray c = r.headers.value("set-cookie");
    if (!c.startsWith("tolva_device="))
        return {};
    return c.mid(13, c.indexOf(';') - 13);
}

} // namespace

void TestAccounts::parallelAttemptsCountedExactly_data()
{
    QTest::addColumn<bool>("manySources");
    QTest::addColumn<bool>("manyAccounts");
    QTest::addColumn<int>("allowed");  // wrong passwords hashed before the first wait

    QTest::newRow("many sources, one account") << true << false << 10;
    QTest::newRow("one source, one account") << false << false << 5;
    QTest::newRow("one source, many accounts") << false << true << 20;
}

void TestAccounts::parallelAttemptsCountedExactly()
{
    QFETCH(bool, manySources);
    QFETCH(bool, manyAccounts);
    QFETCH(int, allowed);
    const QString email = newEmail();
    QVERIFY(!signUp(email, QStringLiteral("right horse"), newSource()).isEmpty());
    const QString one = newSource();
    QStringList sources, emails;
    for (int i = 0; i < 40; ++i) {
        sources << (manySources ? newSource() : one);
        emails << (manyAccounts ? newEmail() : email);
    }
    // Forty wrong passwords at once, each on its own connection; the clock
    // stands still, so no wait runs out meanwhile.
    Flood flood(m_service.port, 40, 40, [&](int n) {
        return requestBytes("POST", "/api/login", credentials(emails[n], QStringLiteral("wrong %1").arg(n)),
                            {{"X-Forwarded-For", sources[n].toLatin1()}});
    });
    QVERIFY2(spinUntil([&] { return flood.answers() == 40; }, 120000), qPrintable(flood.summary()));
    QCOMPARE(flood.count(401) + flood.count(429), 40);
    QVERIFY2(flood.count(401) <= allowed, qPrintable(flood.summary()));
    // Tries that found no room to be hashed were not counted: one by one,
    // the rest of the allowance, and not one more.
    int hashed = flood.count(401);
    for (int i = 0; i < 40; ++i) {
        const Reply r = signIn(manyAccounts ? newEmail() : email, QStringLiteral("one more"),
                               manySources ? newSource() : one);
        if (r.status == 429 && !busy(r))
            break;
        QCOMPARE(r.status, 401);
        ++hashed;
    }
    QCOMPARE(hashed, allowed);
}

void TestAccounts::parallelAttemptsAcrossInstances()
{
    if (!m_pg)
        QSKIP("two instances share only a PostgreSQL database");
    ServiceProcess second;
    QVERIFY(second.start(secondInstanceArgs()));
    const QString email = newEmail();
    QVERIFY(!signUp(email, QStringLiteral("right horse"), newSource()).isEmpty());
    QStringList sources;
    for (int i = 0; i < 60; ++i)
        sources << newSource();
    // Thirty sources at each instance, all at once, on one account: ten
    // guesses in all are hashed.
    const auto guess = [&](int offset) {
        return [&, offset](int n) {
            return requestBytes("POST", "/api/login", credentials(email, QStringLiteral("wrong %1").arg(n)),
                                {{"X-Forwarded-For", sources[offset + n].toLatin1()}});
        };
    };
    Flood first(m_service.port, 30, 30, guess(0));
    Flood other(second.port, 30, 30, guess(30));
    QVERIFY2(spinUntil([&] { return first.answers() == 30 && other.answers() == 30; }, 120000),
             qPrintable(first.summary() + QStringLiteral(" / ") + other.summary()));
    QCOMPARE(first.count(401) + other.count(401), 10);
    QCOMPARE(first.count(429) + other.count(429), 50);
}

void TestAccounts::deviceSecret()
{
    const QString email = newEmail();
    const QString password = QStringLiteral("right horse");
    QVERIFY(!signUp(email, password, newSource()).isEmpty());

    // The website gets its secret as a cookie only sign-in sees, out of
    // reach of scripts; marked Secure when the proxy says https.
    Reply r = signIn(email, password, newSource());
    QCOMPARE(r.status, 200);
    const QByteArray cookie = deviceCookie(r);
    QCOMPARE(cookie.size(), 64);
    QVERIFY(!r.json.contains(QLatin1String("device")));
    const QByteArray attributes = r.headers.value("set-cookie").mid(13 + 64);
    QCOMPARE(attributes, QByteArray("; Path=/api/login; Max-Age=7776000; HttpOnly; SameSite=Strict"));
    r = call("POST", "/api/login", credentials(email, password), {}, newSource(), 0, {},
             {{"X-Forwarded-Proto", "https"}});
    QVERIFY(r.headers.value("set-cookie").endsWith("; Secure"));
    r = call("POST", "/api/login", credentials(email, password), {}, {}, 0, QHostAddress(QStringLiteral("127.0.0.2")),
             {{"X-Forwarded-Proto", "https"}});
    QVERIFY2(!r.headers.value("set-cookie").contains("Secure"), "only a trusted proxy tells https");

    // The application asks for its secret with an empty "device" and then
    // sends it back; a proven device keeps its secret.
    r = call("POST", "/api/login", withDevice(email, password, {}), {}, newSource());
    QCOMPARE(r.status, 200);
    const QString appDevice = r.json.value(QLatin1String("device")).toString();
    QCOMPARE(appDevice.size(), 64);
    r = call("POST", "/api/login", withDevice(email, password, appDevice), {}, newSource());
    QCOMPARE(r.json.value(QLatin1String("device")).toString(), appDevice);
    QCOMPARE(call("POST", "/api/login", withDevice(email, password, QStringLiteral("zz")), {}, newSource()).status, 400);

    // Strangers fill the account's count...
    for (int i = 0; i < 10; ++i)
        QCOMPARE(signIn(email, QStringLiteral("wrong %1").arg(i), newSource()).status, 401);
    QCOMPARE(signIn(email, password, newSource()).status, 429);
    // ...which holds back a made-up secret and another account's, not the
    // devices that signed in.
    const QString otherEmail = newEmail();
    QVERIFY(!signUp(otherEmail, password, newSource()).isEmpty());
    const QByteArray otherCookie = deviceCookie(signIn(otherEmail, password, newSource()));
    QCOMPARE(otherCookie.size(), 64);
    const QByteArray madeUp(64, 'a');
    for (const QByteArray &c : {madeUp, otherCookie})
        QCOMPARE(call("POST", "/api/login", credentials(email, password), {}, newSource(), 0, {},
                      {{"Cookie", "theme=dark; tolva_device=" + c}})
                     .status,
                 429);
    r = call("POST", "/api/login", credentials(email, password), {}, newSource(), 0, {},
             {{"Cookie", "theme=dark; tolva_device=" + cookie}});
    QCOMPARE(r.status, 200);
    QCOMPARE(deviceCookie(r), cookie);
    QCOMPARE(call("POST", "/api/login", withDevice(email, password, appDevice), {}, newSource()).status, 200);

    // A device has a count of its own: five free wrong passwords, then it
    // waits too, while the other device does not.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(call("POST", "/api/login", withDevice(email, QStringLiteral("typo %1").arg(i), appDevice), {},
                      newSource())
                     .status,
                 401);
    QCOMPARE(call("POST", "/api/login", withDevice(email, password, appDevice), {}, newSource()).status, 429);
    QCOMPARE(call("POST", "/api/login", credentials(email, password), {}, newSource(), 0, {},
                  {{"Cookie", "tolva_device=" + cookie}})
                 .status,
             200);
}

void TestAccounts::ownerGetsInDuringFlood()
{
    const QString email = newEmail();
    const QString password = QStringLiteral("right horse");
    QVERIFY(!signUp(email, password, newSource()).isEmpty());
    // The owner has signed in before on the website and in the application.
    const QByteArray cookie = deviceCookie(signIn(email, password, newSource()));
    const QString appDevice =
        call("POST", "/api/login", withDevice(email, password, {}), {}, newSource()).json.value(QLatin1String("device")).toString();
    QVERIFY(!cookie.isEmpty() && !appDevice.isEmpty());

    // A hundred addresses guess the account's password back to back.
    QStringList attackers;
    for (int i = 0; i < 100; ++i)
        attackers << newSource();
    Flood flood(m_service.port, 100, 1000000, [&](int n) {
        return requestBytes("POST", "/api/login", credentials(email, QStringLiteral("guess %1").arg(n)),
                            {{"X-Forwarded-For", attackers[n % 100].toLatin1()}});
    });
    QVERIFY2(spinUntil([&] { return flood.answers() >= 300; }, 120000), qPrintable(flood.summary()));

    // Meanwhile the owner signs in ten times, from addresses new to the
    // account (a phone network), half on the website and half in the app;
    // the attack goes on while each sign-in waits.
    const auto attempt = [&](const QByteArray &body, Headers headers) {
        headers.append({"X-Forwarded-For", newSource().toLatin1()});
        QTcpSocket s;
        QByteArray got;
        Reply r;
        connect(&s, &QTcpSocket::readyRead, this, [&] { got += s.readAll(); });
        s.connectToHost(QHostAddress::LocalHost, m_service.port);
        s.write(requestBytes("POST", "/api/login", body, headers));
        spinUntil([&] { return responseLength(got, &r) > 0; }, 120000);
        return r;
    };
    int in = 0;
    for (int i = 0; i < 10; ++i) {
        const int before = flood.answers();
        const Reply r = i % 2 ? attempt(withDevice(email, password, appDevice), {})
                              : attempt(credentials(email, password), {{"Cookie", "tolva_device=" + cookie}});
        in += r.status == 200 ? 1 : 0;
        QVERIFY2(spinUntil([&] { return flood.answers() > before + 20; }, 60000), qPrintable(flood.summary()));
    }
    // A stranger with the right password waits, as the limit says.
    const Reply stranger = attempt(credentials(email, password), {});
    // What was hashed for the attackers has been answered by now.
    spinUntil([&] { return flood.count(401) >= 10; }, 60000);
    QTest::qWait(500);
    const int answered = flood.answers();
    flood.stop();
    QVERIFY2(in >= 9, qPrintable(QStringLiteral("%1 of 10; %2").arg(in).arg(flood.summary())));
    QCOMPARE(stranger.status, 429);
    // The attack ran all along and got its ten guesses, no more.
    QVERIFY2(answered > 400, qPrintable(flood.summary()));
    QCOMPARE(flood.count(401), 10);
}

void TestAccounts::knownDeviceHashedFirst()
{
    const QString email = newEmail();
    const QString password = QStringLiteral("right horse");
    QVERIFY(!signUp(email, password, newSource()).isEmpty());
    const QByteArray cookie = deviceCookie(signIn(email, password, newSource()));
    QVERIFY(!cookie.isEmpty());

    // Twenty-four sources spray other addresses: each holds its share of the
    // hashing queue, and every hashing answers one of them with 401.
    QStringList sprayers;
    for (int i = 0; i < 24; ++i)
        sprayers << newSource();
    const QString runId = m_runId;
    Flood flood(m_service.port, 6 * 24, 100000, [&](int n) {
        return requestBytes("POST", "/api/login",
                            credentials(QStringLiteral("nobody%1-%2@example.test").arg(n).arg(runId), QStringLiteral("x")),
                            {{"X-Forwarded-For", sprayers[n % 24].toLatin1()}});
    });
    QVERIFY2(spinUntil([&] { return flood.count(401) >= 10; }, 120000), qPrintable(flood.summary()));

    // The owner's device is hashed next, not after a turn of every source.
    Reply owner;
    QTcpSocket s;
    QByteArray got;
    connect(&s, &QTcpSocket::readyRead, this, [&] { got += s.readAll(); });
    s.connectToHost(QHostAddress::LocalHost, m_service.port);
    s.write(requestBytes("POST", "/api/login", credentials(email, password),
                         {{"X-Forwarded-For", newSource().toLatin1()}, {"Cookie", "tolva_device=" + cookie}}));
    const int before = flood.count(401);
    QVERIFY2(spinUntil([&] { return responseLength(got, &owner) > 0; }, 120000), qPrintable(flood.summary()));
    const int hashedMeanwhile = flood.count(401) - before;
    flood.stop();
    QCOMPARE(owner.status, 200);
    // The hashings under way when it arrived, and answers of earlier ones not
    // read yet: a few, where a turn of every source would be 24 or more.
    QVERIFY2(hashedMeanwhile < 12, qPrintable(QStringLiteral("%1 strangers' guesses hashed first").arg(hashedMeanwhile)));
}

void TestAccounts::lookAlikeAddresses_data()
{
    QTest::addColumn<QString>("signedUp");
    QTest::addColumn<QString>("lookAlike");

    QTest::newRow("capitals") << "alice%1@example.test" << "ALICE%1@Example.test";
    QTest::newRow("zero-width space") << "alice%1@example.test" << u"ali\u200Bce%1@example.test"_qs;
    QTest::newRow("zero-width joiner, word joiner") << "alice%1@example.test" << u"al\u200Dice%1@exa\u2060mple.test"_qs;
    QTest::newRow("soft hyphen") << "alice%1@example.test" << u"ali\u00ADce%1@example.test"_qs;
    QTest::newRow("direction mark, variation selector") << "alice%1@example.test" << u"\u200Ealice%1@exam\uFE0Fple.test"_qs;
    QTest::newRow("full-width letters") << "alice%1@example.test" << u"\uFF41lice%1\uFF20example.test"_qs;
    QTest::newRow("combining accent") << u"jos\u00E9%1@example.test"_qs << u"jose\u0301%1@example.test"_qs;
    QTest::newRow("accent signed up combining") << u"rene\u0301%1@example.test"_qs << u"ren\u00C9%1@example.test"_qs;
    QTest::newRow("ligature") << "office%1@example.test" << u"o\uFB03ce%1@example.test"_qs;
    QTest::newRow("Kelvin sign") << "kim%1@example.test" << u"\u212Aim%1@example.test"_qs;
    QTest::newRow("trailing dot of the domain") << "kk%1@example.test" << "kk%1@example.test.";
    QTest::newRow("signed up with the trailing dot") << "kk%1@example.test." << "KK%1@Example.test";
    QTest::newRow("two trailing dots") << "kk%1@example.test" << "kk%1@example.test..";
}

void TestAccounts::lookAlikeAddresses()
{
    QFETCH(QString, signedUp);
    QFETCH(QString, lookAlike);
    static int n = 0;
    const QString tag = QStringLiteral("%1-%2").arg(++n).arg(m_runId);
    const QString email = signedUp.arg(tag);
    const QString twin = lookAlike.arg(tag);
    QVERIFY(!signUp(email, QStringLiteral("right horse"), newSource()).isEmpty());
    // Nobody gets an account that only looks like this one...
    const Reply r = call("POST", "/api/signup", credentials(twin, QStringLiteral("other horse")), {}, newSource());
    QCOMPARE(r.status, 409);
    // ...and the owner signs in however the address is typed.
    QCOMPARE(signIn(twin, QStringLiteral("right horse"), newSource()).status, 200);
    QCOMPARE(signIn(email, QStringLiteral("other horse"), newSource()).status, 401);
}

// ---- tokens and passwords --------------------------------------------------------

void TestAccounts::unusedTokenExpires()
{
    // Tokens here expire after ten days unused.
    const QString email = newEmail();
    const QString source = newSource();
    const QByteArray website = signUp(email, QStringLiteral("right horse"), source);
    const Reply r = signIn(email, QStringLiteral("right horse"), source);
    QCOMPARE(r.status, 200);
    const QByteArray rig = r.json.value(QLatin1String("token")).toString().toLatin1();
    const double start = m_clock;

    // The rig reports and so keeps its token; the website's sits unused.
    for (double day : {0.0, 3.0, 6.0, 9.0}) {
        setClock(start + day * 86400);
        QCOMPARE(report(rig), QByteArray("200"));
    }
    setClock(start + 10.5 * 86400);
    QCOMPARE(call("GET", "/api/me", {}, website).status, 401);
    QCOMPARE(report(website), QByteArray("401"));
    QCOMPARE(report(rig), QByteArray("200"));
    // Any signed-in call counts as use, not only reports.
    setClock(start + 19 * 86400);
    QCOMPARE(call("GET", "/api/me", {}, rig).status, 200);
    // Then the rig goes quiet for more than ten days.
    setClock(start + 29.5 * 86400);
    QCOMPARE(report(rig), QByteArray("401"));
    QCOMPARE(call("GET", "/api/me", {}, rig).status, 401);
    // The clock is set back to when each token was still fresh: an expired
    // token stays expired (the website's was found so by a sign-in check,
    // the rig's by a report).
    setClock(start + 20 * 86400);
    QCOMPARE(report(rig), QByteArray("401"));
    QCOMPARE(call("GET", "/api/me", {}, rig).status, 401);
    setClock(start + 86400);
    QCOMPARE(call("GET", "/api/me", {}, website).status, 401);
    QCOMPARE(report(website), QByteArray("401"));
    setClock(start + 29.5 * 86400);
}

void TestAccounts::signOutEverywhere()
{
    const QString email = newEmail();
    const QString source = newSource();
    QList<QByteArray> tokens{signUp(email, QStringLiteral("right horse"), source)};
    for (int i = 0; i < 2; ++i)
        tokens << signIn(email, QStringLiteral("right horse"), source).json.value(QLatin1String("token")).toString().toLatin1();
    const QByteArray other = signUp(newEmail(), QStringLiteral("right horse"), newSource());
    QCOMPARE(report(tokens[2]), QByteArray("200"));

    const Reply r = call("POST", "/api/logout/all", {}, tokens[1]);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("ok")).toBool(), true);
    for (const QByteArray &t : tokens) {
        QCOMPARE(call("GET", "/api/me", {}, t).status, 401);
        QCOMPARE(report(t), QByteArray("401"));
    }
    QCOMPARE(call("GET", "/api/me", {}, other).status, 200);
    QCOMPARE(call("GET", "/api/logout/all", {}, other).status, 405);
    QCOMPARE(call("POST", "/api/logout/all").status, 401);
    // Signing in again works as before.
    QCOMPARE(signIn(email, QStringLiteral("right horse"), source).status, 200);
}

void TestAccounts::passwordChange()
{
    const QString email = newEmail();
    const QString source = newSource();
    const QByteArray first = signUp(email, QStringLiteral("old password"), source);
    const QByteArray second = signIn(email, QStringLiteral("old password"), source).json.value(QLatin1String("token")).toString().toLatin1();
    QVERIFY(!second.isEmpty());

    const Reply r = call("POST", "/api/password", R"({"password":"old password","newPassword":"new password"})", first);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json.value(QLatin1String("ok")).toBool(), true);
    // The session that changed it stays; every other one ends.
    QCOMPARE(call("GET", "/api/me", {}, first).status, 200);
    QCOMPARE(call("GET", "/api/me", {}, second).status, 401);
    QCOMPARE(signIn(email, QStringLiteral("old password"), source).status, 401);
    QCOMPARE(signIn(email, QStringLiteral("new password"), source).status, 200);
}

void TestAccounts::passwordChangeRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");

    QTest::newRow("no token") << QByteArray(R"({"password":"right horse","newPassword":"new password"})") << false << 401;
    QTest::newRow("wrong current password") << QByteArray(R"({"password":"wrong horse","newPassword":"new password"})") << true << 403;
    QTest::newRow("new one too short") << QByteArray(R"({"password":"right horse","newPassword":"1234567"})") << true << 400;
    QTest::newRow("new one with a lone surrogate") << QByteArray(R"({"password":"right horse","newPassword":"abcdefg\ud800h"})") << true << 400;
    QTest::newRow("no current password") << QByteArray(R"({"newPassword":"new password"})") << true << 400;
    QTest::newRow("not JSON") << QByteArray("password=x") << true << 400;
}

void TestAccounts::passwordChangeRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, withToken);
    QFETCH(int, status);
    const QString email = newEmail();
    const QString source = newSource();
    const QByteArray token = signUp(email, QStringLiteral("right horse"), source);
    const Reply r = call("POST", "/api/password", body, withToken ? token : QByteArray(), source);
    QCOMPARE(r.status, status);
    QVERIFY(r.json.value(QLatin1String("error")).isString());
    // Nothing changed: the password and the session are as they were.
    QCOMPARE(call("GET", "/api/me", {}, token).status, 200);
    QCOMPARE(signIn(email, QStringLiteral("right horse"), source).status, 200);
}

void TestAccounts::signUpPassword_data()
{
    QTest::addColumn<QByteArray>("password");  // as JSON text
    QTest::addColumn<int>("status");

    QTest::newRow("lone high surrogate") << QByteArray(R"("abcdefgh\ud800")") << 400;
    QTest::newRow("lone low surrogate") << QByteArray(R"("\udc00abcdefgh")") << 400;
    QTest::newRow("surrogates swapped") << QByteArray(R"("abcdefgh\ude00\ud83d")") << 400;
    QTest::newRow("a whole pair") << QByteArray(R"("abcdefgh\ud83d\ude00")") << 200;
}

void TestAccounts::signUpPassword()
{
    QFETCH(QByteArray, password);
    QFETCH(int, status);
    const QString email = newEmail();
    const QString source = newSource();
    const QByteArray body = R"({"email":")" + email.toUtf8() + R"(","password":)" + password + "}";
    Reply r = call("POST", "/api/signup", body, {}, source);
    QCOMPARE(r.status, status);
    if (status != 200)
        return;
    // The password is kept exactly: the same one signs in, one with "?" in
    // place of the emoji does not.
    r = call("POST", "/api/login", body, {}, source);
    QCOMPARE(r.status, 200);
    QCOMPARE(signIn(email, QStringLiteral("abcdefgh?"), source).status, 401);
}

void TestAccounts::databasePasswordPlace_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("env");      // TOLVA_DATABASE_URL
    QTest::addColumn<QString>("file");     // written to a file given as --database-file
    QTest::addColumn<bool>("warned");

    // Nothing listens on port 1: the service fails to connect, after the check.
    const QString url = QStringLiteral("postgres://tolva:s3cret-pw@127.0.0.1:1/tolva");
    QTest::newRow("password in an option") << QStringList{QStringLiteral("--database"), url} << QString() << QString() << true;
    QTest::newRow("no password in the option")
        << QStringList{QStringLiteral("--database"), QStringLiteral("postgres://tolva@127.0.0.1:1/tolva")} << QString() << QString() << false;
    QTest::newRow("in the environment") << QStringList() << url << QString() << false;
    QTest::newRow("in a file") << QStringList() << QString() << url << false;
}

void TestAccounts::databasePasswordPlace()
{
    QFETCH(QStringList, args);
    QFETCH(QString, env);
    QFETCH(QString, file);
    QFETCH(bool, warned);
    if (!file.isEmpty()) {
        const QString path = m_dir.filePath(QStringLiteral("database-url"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file.toUtf8() + "\n");
        f.close();
        args << QStringLiteral("--database-file") << path;
    }
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("TOLVA_DATABASE_URL"));
    e.remove(QStringLiteral("TOLVA_DATABASE_URL_FILE"));
    if (!env.isEmpty())
        e.insert(QStringLiteral("TOLVA_DATABASE_URL"), env);
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(TOLVA_SERVICE_PATH), args + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 2);
    // It tried the database it was given, wherever from.
    QVERIFY2(err.contains(QLatin1String("cannot open the database")), qPrintable(err));
    QCOMPARE(err.contains(QLatin1String("password is on the command line")), warned);
    QVERIFY2(!err.contains(QLatin1String("s3cret-pw")), qPrintable(err));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("TOLVA_TEST_BACKEND") == QLatin1String("postgres")
        && qEnvironmentVariable("TOLVA_TEST_PG_URL").isEmpty()) {
        std::printf("SKIP: TOLVA_TEST_PG_URL is not set, so the PostgreSQL run of the account tests is skipped "
                    "(scripts/pg-test.sh starts a throw-away server and sets it).\n");
        return 77;
    }
    TestAccounts t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_accounts.moc"
