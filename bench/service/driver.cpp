// Load driver for tolva-service: rig reports ("POST /api/rig") over many
// keep-alive connections on loopback, with latency percentiles.
//
//   tolva-bench-service --port P[,P2...] [--pid PID[,PID2...]] [--rigs 100000] [--accounts 100] [--connections 64]
//                       [--rate 3400] [--seconds 30] [--max-seconds 15]
//
// Phases:
//   fill    every rig reports once, as fast as the service answers (new rigs)
//   steady  reports at a fixed rate, round robin over the rigs; a report's
//           latency runs from when it was due, so a stalled service is not
//           hidden by the driver waiting for it
//   max     as fast as the service answers, for a fixed time (known rigs)
//
// With --slow-readers N (and --clock-file, the service's own), one more
// account first gets --heavy-rigs rigs with a day of history (the clock file
// moves a minute at a time), and after the steady phase comes a second one
// ("slow"): the same reports while that account lists its rigs on N
// connections that send request after request and never read an answer.
// A reading client of another account lists its rigs meanwhile ("pages").
// No max phase then.
// Several ports: one instance each, all on one database; the connections are
// spread over them. Every request loop is bounded in count and time; only
// 127.0.0.1 is used.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    int status = 0;
    QByteArray body;
};

// One keep-alive connection with at most one request in flight.
class Conn : public QObject {
public:
    using Done = std::function<void(const Result &)>;

    Conn(quint16 port, QObject *parent) : QObject(parent), m_port(port)
    {
        connect(&m_sock, &QTcpSocket::readyRead, this, &Conn::onRead);
        connect(&m_sock, &QTcpSocket::disconnected, this, [this] { fail(); });
        m_sock.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    bool busy() const { return bool(m_done); }

    void send(const QByteArray &request, Done done)
    {
        m_done = std::move(done);
        m_buf.clear();
        if (m_sock.state() != QAbstractSocket::ConnectedState) {
            m_sock.abort();
            m_sock.connectToHost(QHostAddress::LocalHost, m_port);
        }
        m_sock.write(request);
    }

private:
    void onRead()
    {
        m_buf += m_sock.readAll();
        const qsizetype end = m_buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const qsizetype cl = m_buf.indexOf("Content-Length: ");
        const qsizetype clEnd = cl < 0 ? -1 : m_buf.indexOf("\r\n", cl);
        const qint64 length = cl < 0 || cl > end ? 0 : m_buf.mid(cl + 16, clEnd - cl - 16).toLongLong();
        if (m_buf.size() < end + 4 + length)
            return;
        Result r;
        r.status = m_buf.mid(9, 3).toInt();
        r.body = m_buf.mid(end + 4, length);
        m_buf.remove(0, end + 4 + length);
        Done d = std::move(m_done);
        m_done = nullptr;
        d(r);
    }

    void fail()
    {
        if (!m_done)
            return;
        Done d = std::move(m_done);
        m_done = nullptr;
        d(Result{});
    }

    quint16 m_port;
    QTcpSocket m_sock;
    QByteArray m_buf;
    Done m_done;
};

// A connection that sends requests and never reads: its socket reads at
// most a byte, so the answers pile up in the kernel's buffers and then in
// the service's.
class SlowReader : public QObject {
public:
    SlowReader(quint16 port, QByteArray request, QObject *parent)
        : QObject(parent), m_request(std::move(request))
    {
        m_sock.setReadBufferSize(1);
        connect(&m_sock, &QTcpSocket::connected, this, &SlowReader::top);
        connect(&m_sock, &QTcpSocket::bytesWritten, this, &SlowReader::top);
        m_sock.connectToHost(QHostAddress::LocalHost, port);
    }
    qint64 sent = 0;

private:
    void top()
    {
        // A few requests queued at all times, bounded on this side too.
        while (m_sock.state() == QAbstractSocket::ConnectedState && m_sock.bytesToWrite() < 8 * 1024) {
            m_sock.write(m_request);
            ++sent;
        }
    }
    QTcpSocket m_sock;
    QByteArray m_request;
};

QByteArray get(const QByteArray &path, const QByteArray &token)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

QByteArray post(const QByteArray &path, const QByteArray &body, const QByteArray &token)
{
    QByteArray r = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.isEmpty())
        r += "Authorization: Bearer " + token + "\r\n";
    return r + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// CPU seconds (user + system) used so far by process `pid`; 0 without one.
double cpuSeconds(qint64 pid);

// The same, summed over several processes (the instances of one run).
double cpuSeconds(const QList<qint64> &pids)
{
    double sum = 0;
    for (qint64 pid : pids)
        sum += cpuSeconds(pid);
    return sum;
}

double cpuSeconds(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

struct Stats {
    std::vector<double> ms;
    qint64 errors = 0;
    double seconds = 0;
    double cpu = 0;  // the service's CPU seconds during the phase

    double pct(double p) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> s = ms;
        const size_t i = std::min(s.size() - 1, size_t(p / 100.0 * double(s.size())));
        std::nth_element(s.begin(), s.begin() + qsizetype(i), s.end());
        return s[i];
    }
    void print(const char *phase) const
    {
        const double maxMs = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
        std::printf("%-7s %9zu reports %6lld errors %8.1f s %9.0f reports/s   p50 %7.2f ms  p90 %7.2f ms  "
                    "p99 %7.2f ms  max %8.2f ms  service CPU %6.0f us/report\n",
                    phase, ms.size(), errors, seconds, double(ms.size()) / seconds, pct(50), pct(90), pct(99),
                    maxMs, ms.empty() ? 0.0 : cpu / double(ms.size()) * 1e6);
        std::fflush(stdout);
    }
};

class Bench : public QObject {
public:
    QList<qint64> servicePids;
    // The slow-reader scenario.
    int slowReaders = 0;
    int heavyRigs = 100;
    int historyMinutes = 1440;
    QString clockFile;

    // Connections are spread round robin over the ports (one per instance).
    Bench(const QList<quint16> &ports, int rigs, int accounts, int conns, double rate, double seconds,
          double maxSeconds)
        : m_rigs(rigs), m_accounts(accounts), m_rate(rate), m_seconds(seconds), m_maxSeconds(maxSeconds)
    {
        for (int i = 0; i < conns; ++i)
            m_conns.push_back(new Conn(ports[i % ports.size()], this));
        m_ports = ports;
    }

    void start() { signUp(); }

private:
    QByteArray reportBody(int rig)
    {
        std::uniform_real_distribution<double> speed(200, 5000);
        const bool mining = (rig + m_round) % 10 != 0;
        QJsonObject o{{"worker", QStringLiteral("rig-%1").arg(rig, 6, 10, QLatin1Char('0'))},
                      {"status", mining ? "mining" : "paused"},
                      {"why", mining ? "" : "on battery"},
                      {"hashrate", mining ? QString::asprintf("%.2f kH/s", speed(m_rng) / 1000) : QString()},
                      {"accepted", rig % 500},
                      {"minutes", 42},
                      {"profile", "CPU 50%"},
                      {"gpu", "Apple M2 Pro"},
                      {"version", "XMRig 6.27.0"},
                      {"panel", "mac-1.4"},
                      {"feeMode", rig % 50 == 0},
                      {"allowRemote", true},
                      {"coin", "xmr"},
                      {"cpu", true},
                      {"workPct", 100},
                      {"health", "Cool"},
                      {"lifetimeHours", 12.5 + rig % 100}};
        return post("/api/rig", QJsonDocument(o).toJson(QJsonDocument::Compact), m_tokens[size_t(rig % m_accounts)]);
    }

    void signUp()
    {
        // A few at a time: each sign-up hashes a password with Argon2.
        const QByteArray run = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        m_tokens.resize(size_t(m_accounts + (slowReaders > 0 ? 1 : 0)));
        std::fprintf(stderr, "signing up %zu accounts...\n", m_tokens.size());
        for (size_t c = 0; c < std::min<size_t>(4, m_conns.size()); ++c)
            signUpNext(m_conns[c], run);
    }

    void signUpNext(Conn *c, const QByteArray &run)
    {
        if (m_nextAccount >= int(m_tokens.size())) {
            if (++m_signUpDone == std::min<int>(4, int(m_conns.size())))
                slowReaders > 0 ? history() : fill();
            return;
        }
        const int i = m_nextAccount++;
        const QByteArray body = "{\"email\":\"bench" + QByteArray::number(i) + "-" + run
                                + "@example.test\",\"password\":\"bench-password\"}";
        c->send(post("/api/signup", body, {}), [this, c, i, run](const Result &r) {
            const QByteArray token = QJsonDocument::fromJson(r.body).object().value("token").toString().toLatin1();
            if (r.status != 200 || token.isEmpty()) {
                std::fprintf(stderr, "sign-up failed: %d %s\n", r.status, r.body.constData());
                QCoreApplication::exit(1);
                return;
            }
            m_tokens[size_t(i)] = token;
            signUpNext(c, run);
        });
    }

    // ---- closed loop ----
    void closedLoop(const char *name, std::function<bool()> more, std::function<void()> next)
    {
        m_stats = Stats();
        m_cpu0 = cpuSeconds(servicePids);
        m_clock.start();
        m_phase = name;
        m_inFlight = 0;
        m_more = std::move(more);
        m_next = std::move(next);
        for (Conn *c : m_conns)
            issueClosed(c);
    }

    void issueClosed(Conn *c)
    {
        if (!m_more()) {
            if (m_inFlight == 0) {
                m_stats.seconds = double(m_clock.nsecsElapsed()) / 1e9;
                m_stats.cpu = cpuSeconds(servicePids) - m_cpu0;
                m_stats.print(m_phase);
                QTimer::singleShot(0, this, m_next);
            }
            return;
        }
        const int rig = m_cursor++ % m_rigs;
        const qint64 t0 = m_clock.nsecsElapsed();
        ++m_inFlight;
        c->send(reportBody(rig), [this, c, t0](const Result &r) {
            --m_inFlight;
            record(r, t0);
            issueClosed(c);
        });
    }

    void record(const Result &r, qint64 t0)
    {
        if (r.status != 200) {
            ++m_stats.errors;
            if (m_stats.errors < 5)
                std::fprintf(stderr, "error %d %s\n", r.status, r.body.constData());
        }
        m_stats.ms.push_back(double(m_clock.nsecsElapsed() - t0) / 1e6);
    }

    // ---- the slow-reader scenario ----
    void setClock(double t)
    {
        QFile f(clockFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QByteArray::number(t, 'f', 3));
    }

    QByteArray heavyReport(int rig)
    {
        QJsonObject o{{"worker", QStringLiteral("heavy-%1").arg(rig, 4, 10, QLatin1Char('0'))},
                      {"status", "mining"},
                      {"hashrate", QString::asprintf("%.2f kH/s", 1.0 + rig % 7)},
                      {"version", "XMRig 6.27.0"},
                      {"gpu", "Apple M2 Pro"},
                      {"profile", "CPU 50%"}};
        return post("/api/rig", QJsonDocument(o).toJson(QJsonDocument::Compact), m_tokens.back());
    }

    // The heavy account's rigs report once a minute for a day (the service's
    // clock moved by the driver), so its rig list is as long as it gets.
    void history()
    {
        m_clock0 = double(QDateTime::currentSecsSinceEpoch()) - historyMinutes * 60.0;
        std::fprintf(stderr, "%d rigs of one account report once a minute for %d minutes...\n", heavyRigs,
                     historyMinutes);
        m_minute = 0;
        m_cursor = 0;
        setClock(m_clock0);
        m_stats = Stats();
        m_clock.start();
        m_inFlight = 0;
        for (Conn *c : m_conns)
            historyNext(c);
    }

    void historyNext(Conn *c)
    {
        if (m_cursor >= heavyRigs) {
            if (m_inFlight > 0)
                return;  // the minute ends with its last answer
            // Bounded in time too: 600 s at most, whatever history is laid by then.
            if (++m_minute >= historyMinutes || m_clock.elapsed() > 600 * 1000) {
                std::fprintf(stderr, "history: %lld reports in %.1f s, %lld errors\n", qint64(m_stats.ms.size()),
                             double(m_clock.nsecsElapsed()) / 1e9, m_stats.errors);
                // From now on the service's clock runs with the real one.
                m_clockOffset = m_clock0 + m_minute * 60.0 - double(QDateTime::currentMSecsSinceEpoch()) / 1000;
                connect(&m_clockTick, &QTimer::timeout, this, [this] {
                    setClock(double(QDateTime::currentMSecsSinceEpoch()) / 1000 + m_clockOffset);
                });
                m_clockTick.start(100);
                m_cursor = 0;
                QTimer::singleShot(0, this, [this] { fill(); });
                return;
            }
            setClock(m_clock0 + m_minute * 60.0);
            m_cursor = 0;
            for (Conn *other : m_conns)
                historyNext(other);
            return;
        }
        if (c->busy())
            return;
        const int rig = m_cursor++;
        const qint64 t0 = m_clock.nsecsElapsed();
        ++m_inFlight;
        c->send(heavyReport(rig), [this, c, t0](const Result &r) {
            --m_inFlight;
            record(r, t0);
            historyNext(c);
        });
    }

    void slowPhase()
    {
        std::fprintf(stderr, "the heavy account lists rigs on %d connections that never read...\n", slowReaders);
        for (int i = 0; i < slowReaders; ++i)
            m_slow.push_back(new SlowReader(m_ports[size_t(i) % m_ports.size()], get("/api/rigs", m_tokens.back()), this));
        // A reading client of another account lists its rigs meanwhile.
        m_pager = new Conn(m_ports[0], this);
        m_pages = Stats();
        m_pageStatus.clear();
        QTimer::singleShot(1000, this, [this] {
            m_slowPhase = true;
            steady();
            nextPage();
        });
    }

    void nextPage()
    {
        if (!m_slowPhase)
            return;
        const qint64 t0 = m_clock.nsecsElapsed();
        m_pager->send(get("/api/rigs", m_tokens[0]), [this, t0](const Result &r) {
            m_pages.ms.push_back(double(m_clock.nsecsElapsed() - t0) / 1e6);
            ++m_pageStatus[r.status];
            QTimer::singleShot(250, this, [this] { nextPage(); });
        });
    }

    void endSlowPhase()
    {
        m_slowPhase = false;
        qint64 sent = 0;
        for (SlowReader *s : m_slow)
            sent += s->sent;
        std::printf("slow readers: %d connections sent %lld rig list requests, read none\n", slowReaders, sent);
        m_pages.seconds = m_stats.seconds;
        std::printf("pages   %9zu lists (another account, one at a time)", m_pages.ms.size());
        for (auto it = m_pageStatus.cbegin(); it != m_pageStatus.cend(); ++it)
            std::printf("  %d: %d", it.key(), it.value());
        std::printf("   p50 %7.2f ms  p99 %7.2f ms  max %8.2f ms\n", m_pages.pct(50), m_pages.pct(99),
                    m_pages.ms.empty() ? 0.0 : *std::max_element(m_pages.ms.begin(), m_pages.ms.end()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    void fill()
    {
        std::fprintf(stderr, "%d rigs report once...\n", m_rigs);
        m_cursor = 0;
        // Bounded in time too: a slow service gets 300 s for the fill.
        closedLoop("fill", [this] { return m_cursor < m_rigs && m_clock.elapsed() < 300 * 1000; },
                   [this] { steady(); });
    }

    // ---- open loop at a fixed rate ----
    void steady()
    {
        ++m_round;
        m_stats = Stats();
        m_phase = m_slowPhase ? "slow" : "steady";
        m_issued = 0;
        m_inFlight = 0;
        m_total = qint64(m_rate * m_seconds);
        m_cpu0 = cpuSeconds(servicePids);
        m_clock.start();
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        if (!m_tickConnected)
            connect(&m_tick, &QTimer::timeout, this, &Bench::pump);
        m_tickConnected = true;
        m_tick.start();
    }

    void pump()
    {
        if (!m_tick.isActive())
            return;  // the phase has ended; late answers change nothing
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 due = std::min(m_total, qint64(double(now) / 1e9 * m_rate));
        while (m_issued < due)
            m_waiting.push_back(qint64(double(m_issued++) / m_rate * 1e9));
        for (Conn *c : m_conns) {
            if (m_waiting.empty())
                break;
            if (c->busy())
                continue;
            const qint64 t0 = m_waiting.front();
            m_waiting.pop_front();
            const int rig = m_cursor++ % m_rigs;
            ++m_inFlight;
            c->send(reportBody(rig), [this, t0](const Result &r) {
                --m_inFlight;
                record(r, t0);
                if (m_issued >= m_total && m_waiting.empty() && m_inFlight == 0)
                    endSteady();
                else
                    pump();
            });
        }
        // Bounded in time whatever happens: give up 30 s after the end.
        if (now > qint64((m_seconds + 30) * 1e9)) {
            std::fprintf(stderr, "steady phase overran; %zu reports still waiting\n", m_waiting.size());
            m_stats.errors += qint64(m_waiting.size()) + m_inFlight;
            endSteady();
        }
    }

    void endSteady()
    {
        if (!m_tick.isActive())
            return;
        m_tick.stop();
        m_stats.seconds = double(m_clock.nsecsElapsed()) / 1e9;
        m_stats.cpu = cpuSeconds(servicePids) - m_cpu0;
        std::printf("%s target: %.0f reports/s\n", m_phase, m_rate);
        m_stats.print(m_phase);
        m_waiting.clear();
        if (m_slowPhase) {
            endSlowPhase();
            return;
        }
        if (slowReaders > 0) {
            QTimer::singleShot(200, this, [this] { slowPhase(); });
            return;
        }
        QTimer::singleShot(200, this, [this] { maxPhase(); });
    }

    void maxPhase()
    {
        if (m_inFlight > 0) {  // stragglers of an overrun
            QTimer::singleShot(200, this, [this] { maxPhase(); });
            return;
        }
        ++m_round;
        closedLoop("max", [this] { return m_clock.nsecsElapsed() < qint64(m_maxSeconds * 1e9); },
                   [] { QCoreApplication::exit(0); });
    }

    int m_rigs, m_accounts;
    double m_rate, m_seconds, m_maxSeconds;
    std::vector<Conn *> m_conns;
    QList<quint16> m_ports;
    // The slow-reader scenario.
    double m_clock0 = 0, m_clockOffset = 0;
    int m_minute = 0;
    QTimer m_clockTick;
    std::vector<SlowReader *> m_slow;
    Conn *m_pager = nullptr;
    Stats m_pages;
    QMap<int, int> m_pageStatus;
    bool m_slowPhase = false;
    bool m_tickConnected = false;
    std::vector<QByteArray> m_tokens;
    int m_nextAccount = 0;
    int m_signUpDone = 0;
    int m_round = 0;
    qint64 m_cursor = 0;
    std::mt19937 m_rng{42};

    const char *m_phase = "";
    double m_cpu0 = 0;
    Stats m_stats;
    QElapsedTimer m_clock;
    int m_inFlight = 0;
    std::function<bool()> m_more;
    std::function<void()> m_next;

    QTimer m_tick;
    qint64 m_issued = 0, m_total = 0;
    std::deque<qint64> m_waiting;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    p.addOptions({{"port", "tolva-service port on 127.0.0.1; several instances: ports separated by commas", "n"},
                  {"rigs", "rigs (default 100000)", "n", "100000"},
                  {"accounts", "accounts the rigs belong to (default 100)", "n", "100"},
                  {"connections", "keep-alive connections (default 64)", "n", "64"},
                  {"rate", "steady reports per second (default 3400)", "n", "3400"},
                  {"seconds", "steady phase length (default 30)", "s", "30"},
                  {"max-seconds", "max phase length (default 15)", "s", "15"},
                  {"slow-readers", "after the steady phase, one more while one account lists rigs on this many "
                                   "connections that never read (needs --clock-file)", "n", "0"},
                  {"heavy-rigs", "rigs of that account (default 100)", "n", "100"},
                  {"history-minutes", "minutes of history those rigs get first (default 1440)", "n", "1440"},
                  {"clock-file", "the service's --clock-file", "file"},
                  {"pid", "the service's process id (several: separated by commas), to report its CPU time "
                          "per report", "n"}});
    p.process(app);
    QList<quint16> ports;
    for (const QString &v : p.value("port").split(u',', Qt::SkipEmptyParts)) {
        const int port = v.toInt();
        if (port <= 0 || port > 65535)
            p.showHelp(2);
        ports.append(quint16(port));
    }
    if (ports.isEmpty())
        p.showHelp(2);
    Bench b(ports, std::max(1, p.value("rigs").toInt()), std::max(1, p.value("accounts").toInt()),
            std::max(1, p.value("connections").toInt()), std::max(1.0, p.value("rate").toDouble()),
            std::max(1.0, p.value("seconds").toDouble()), std::max(1.0, p.value("max-seconds").toDouble()));
    for (const QString &v : p.value("pid").split(u',', Qt::SkipEmptyParts))
        b.servicePids.append(v.toLongLong());
    b.slowReaders = std::max(0, p.value("slow-readers").toInt());
    b.heavyRigs = std::max(1, p.value("heavy-rigs").toInt());
    b.historyMinutes = std::max(1, p.value("history-minutes").toInt());
    b.clockFile = p.value("clock-file");
    if (b.slowReaders > 0 && b.clockFile.isEmpty())
        p.showHelp(2);
    QTimer::singleShot(0, &b, [&b] { b.start(); });
    return app.exec();
}
