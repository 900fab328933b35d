// fake-xmrig: a stand-in for XMRig 6.27 in tests and in the local stack.
//
// Takes XMRig's command line, appends XMRig-style lines to --log-file, and
// serves GET /2/summary on --http-host/--http-port, answering only a request
// whose Authorization is exactly "Bearer " + --http-access-token (no header:
// 401, anything else: 403, each with XMRig's small JSON body). Ends with code 0
// on SIGTERM, like XMRig.
//
// Told through its environment:
//   FAKE_XMRIG_HASHRATE       speed in H/s (default 0: no job from the pool yet)
//   FAKE_XMRIG_SHARES_GOOD    "results"."shares_good" (default: one per 10 s of uptime while hashing)
//   FAKE_XMRIG_SHARES_TOTAL   "results"."shares_total" (default: shares_good)
//   FAKE_XMRIG_THREADS_LIST   add "hashrate"."threads" with this many entries (real XMRig has none)
//   FAKE_XMRIG_EXIT_AFTER_MS  exit by itself after this many milliseconds ...
//   FAKE_XMRIG_EXIT_CODE      ... with this code (default 1)
//   FAKE_XMRIG_IGNORE_TERM    1: ignore SIGTERM (only SIGKILL ends it)
//   FAKE_XMRIG_ARGS_FILE      append the command line, one JSON array per run
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

QString argAfter(const QStringList &args, const QString &flag)
{
    const int i = args.indexOf(flag);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

double envNumber(const char *name, double fallback)
{
    bool ok = false;
    const double v = qEnvironmentVariable(name).toDouble(&ok);
    return ok ? v : fallback;
}

class FakeXmrig : public QObject {
public:
    explicit FakeXmrig(const QStringList &args) : m_args(args)
    {
        m_clock.start();
        m_logPath = argAfter(args, QStringLiteral("--log-file"));
        m_token = argAfter(args, QStringLiteral("--http-access-token"));
        m_hashrate = envNumber("FAKE_XMRIG_HASHRATE", 0);

        const QString pool = argAfter(args, QStringLiteral("-o"));
        const int threads = argAfter(args, QStringLiteral("--threads")).toInt();
        const QString host = argAfter(args, QStringLiteral("--http-host"));
        const int port = argAfter(args, QStringLiteral("--http-port")).toInt();

        log(QStringLiteral(" * ABOUT        XMRig/6.27.0 gcc/12.2.0 (built for Linux x86-64, 64 bit)"), false);
        log(QStringLiteral(" * DONATE       %1%").arg(argAfter(args, QStringLiteral("--donate-level"))), false);
        log(QStringLiteral(" * POOL #1      %1 algo auto").arg(pool), false);
        log(QStringLiteral(" * HTTP API     %1:%2 ").arg(host).arg(port), false);
        log(QStringLiteral("net      use pool %1 TLSv1.3 %2").arg(pool, pool.section(QLatin1Char(':'), 0, 0)));
        log(QStringLiteral("net      new job from %1 diff 100 algo rx/0 height 3580001 (23 tx)").arg(pool));
        log(QStringLiteral("cpu      use profile  *  (%1 thread) scratchpad 2048 KB").arg(threads));
        log(QStringLiteral("cpu      READY threads %1/%1 (%1) huge pages 100% %1/%1 memory 2048 KB (3 ms)").arg(threads));

        if (!m_server.listen(QHostAddress(host.isEmpty() ? QStringLiteral("127.0.0.1") : host), quint16(port))) {
            log(QStringLiteral("http     bind failed: %1").arg(m_server.errorString()));
        }
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                serve(s);
        });

        if (m_hashrate > 0) {
            auto *shares = new QTimer(this);
            connect(shares, &QTimer::timeout, this, [this] {
                ++m_good;
                log(QStringLiteral("cpu      accepted (%1/0) diff 100 (1 ms)").arg(m_good));
            });
            shares->start(10000);
        }
    }

private:
    void log(const QString &line, bool stamped = true)
    {
        if (m_logPath.isEmpty())
            return;
        QFile f(m_logPath);
        if (!f.open(QIODevice::Append))
            return;
        const QString text = stamped
            ? QLatin1Char('[') + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                + QStringLiteral("]  ") + line
            : line;
        f.write(text.toUtf8() + '\n');
    }

    void serve(QTcpSocket *s)
    {
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
            m_buffers[s] += s->readAll();
            const QByteArray &buf = m_buffers[s];
            const int end = buf.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buf.left(end).split('\n');
            const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
            QByteArray auth;
            bool hasAuth = false;
            for (const QByteArray &raw : lines.mid(1)) {
                const int colon = raw.indexOf(':');
                if (colon > 0 && raw.left(colon).trimmed().toLower() == "authorization") {
                    hasAuth = true;
                    auth = raw.mid(colon + 1).trimmed();
                }
            }
            m_buffers.remove(s);
            int status = 200;
            QByteArray body;
            if (request.value(1) != "/2/summary" && request.value(1) != "/1/summary") {
                status = 404;
                body = R"({"status":404,"error":"NOT_FOUND"})";
            } else if (!hasAuth) {
                status = 401;
                body = "{\n    \"status\": 401,\n    \"error\": \"UNAUTHORIZED\"\n}";
            } else if (auth != "Bearer " + m_token.toUtf8()) {
                status = 403;
                body = "{\n    \"status\": 403,\n    \"error\": \"FORBIDDEN\"\n}";
            } else {
                body = summary();
            }
            const char *reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : status == 403 ? "Forbidden" : "Not Found";
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n"
                "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\nConnection: close\r\n\r\n";
            s->write(head + body);
            s->disconnectFromHost();
        });
    }

    QByteArray summary() const
    {
        const qint64 up = m_clock.elapsed() / 1000;
        const int good = qEnvironmentVariableIsSet("FAKE_XMRIG_SHARES_GOOD")
            ? int(envNumber("FAKE_XMRIG_SHARES_GOOD", 0)) : m_good;
        const int total = qEnvironmentVariableIsSet("FAKE_XMRIG_SHARES_TOTAL")
            ? int(envNumber("FAKE_XMRIG_SHARES_TOTAL", 0)) : good;

        // [10 s, 60 s, 15 min] averages; a window not yet filled is null.
        QJsonArray totalRate;
        if (m_hashrate > 0) {
            totalRate = {m_hashrate, up >= 60 ? QJsonValue(m_hashrate) : QJsonValue(QJsonValue::Null),
                         up >= 900 ? QJsonValue(m_hashrate) : QJsonValue(QJsonValue::Null)};
        } else {
            totalRate = {0.0, 0.0, 0.0};
        }
        QJsonObject hashrate{{QStringLiteral("total"), totalRate},
                             {QStringLiteral("highest"), m_hashrate > 0 ? QJsonValue(m_hashrate * 1.06) : QJsonValue(QJsonValue::Null)}};
        if (qEnvironmentVariableIsSet("FAKE_XMRIG_THREADS_LIST")) {
            QJsonArray threads;
            for (int i = 0; i < qEnvironmentVariableIntValue("FAKE_XMRIG_THREADS_LIST"); ++i)
                threads.append(QJsonArray{m_hashrate, QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Null)});
            hashrate.insert(QStringLiteral("threads"), threads);
        }
        const QJsonObject o{
            {QStringLiteral("id"), QStringLiteral("c3a095aee647b080")},
            {QStringLiteral("worker_id"), QStringLiteral("fake")},
            {QStringLiteral("uptime"), up},
            {QStringLiteral("restricted"), true},
            {QStringLiteral("results"), QJsonObject{
                {QStringLiteral("diff_current"), 100},
                {QStringLiteral("shares_good"), good},
                {QStringLiteral("shares_total"), total},
                {QStringLiteral("avg_time"), 6},
                {QStringLiteral("hashes_total"), qint64(m_hashrate * double(up))}}},
            {QStringLiteral("algo"), QStringLiteral("rx/0")},
            {QStringLiteral("version"), QStringLiteral("6.27.0")},
            {QStringLiteral("kind"), QStringLiteral("miner")},
            {QStringLiteral("donate_level"), 1},
            {QStringLiteral("paused"), false},
            {QStringLiteral("hashrate"), hashrate},
        };
        return QJsonDocument(o).toJson(QJsonDocument::Indented);
    }

    QStringList m_args;
    QString m_logPath;
    QString m_token;
    double m_hashrate = 0;
    int m_good = 0;
    QElapsedTimer m_clock;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIntValue("FAKE_XMRIG_IGNORE_TERM") == 1)
        std::signal(SIGTERM, SIG_IGN);
    else
        std::signal(SIGTERM, [](int) { _exit(0); });

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    if (const QString path = qEnvironmentVariable("FAKE_XMRIG_ARGS_FILE"); !path.isEmpty()) {
        QFile f(path);
        if (f.open(QIODevice::Append))
            f.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) + '\n');
    }

    FakeXmrig fake(args);
    if (qEnvironmentVariableIsSet("FAKE_XMRIG_EXIT_AFTER_MS")) {
        const int code = qEnvironmentVariableIsSet("FAKE_XMRIG_EXIT_CODE")
            ? qEnvironmentVariableIntValue("FAKE_XMRIG_EXIT_CODE") : 1;
        QTimer::singleShot(qEnvironmentVariableIntValue("FAKE_XMRIG_EXIT_AFTER_MS"), &app,
                           [code] { ::_exit(code); });
    }
    return app.exec();
}
