// fake-xmrig: a stand-in for XMRig 6.27 in tests, benches and the local stack.
//
// Takes XMRig's command line, appends XMRig-style lines to --log-file, and
// serves XMRig's HTTP API on --http-host/--http-port the way XMRig does:
//   - every request needs Authorization exactly "Bearer " + --http-access-token
//     (no header: 401, anything else: 403);
//   - anything but GET is refused with 403 unless --http-no-restricted was
//     given, and needs "Content-Type: application/json" (else 415);
//   - GET /1/summary, /2/summary: the statistics, "paused" included;
//   - GET /1/config: the running configuration (403 while restricted);
//     PUT /1/config: a whole configuration, 204 when it has an enabled pool
//     with a URL, else 400; a new pool user or URL logs in again, a new
//     cpu["*"].threads restarts the workers with that many threads;
//   - POST /json_rpc: "pause" and "resume" (JSON-RPC 2.0), any other method
//     "Method not found".
// Refused requests are logged like XMRig logs them (ip, method, URL, status,
// response bytes, time, user agent). A change takes effect at once. Ends with
// code 0 on SIGTERM, like XMRig (in the lively mode, like XMRig, only once
// the RandomX dataset is built).
//
// Told through its environment:
//   FAKE_XMRIG_HASHRATE       speed in H/s (default 0: no job from the pool yet)
//   FAKE_XMRIG_SHARES_GOOD    "results"."shares_good" (default: one per 10 s of uptime while hashing)
//   FAKE_XMRIG_SHARES_TOTAL   "results"."shares_total" (default: shares_good)
//   FAKE_XMRIG_THREADS_LIST   add "hashrate"."threads" with this many entries (real XMRig has none)
//   FAKE_XMRIG_EXIT_AFTER_MS  exit by itself after this many milliseconds ...
//   FAKE_XMRIG_EXIT_CODE      ... with this code (default 1)
//   FAKE_XMRIG_IGNORE_TERM    1: ignore SIGTERM (only SIGKILL ends it)
//   FAKE_XMRIG_RESTRICTED     1: refuse control calls as if started without
//                             --http-no-restricted
//   FAKE_XMRIG_DEAF           1: answer pause, resume and PUT /1/config as
//                             accepted but do not follow them
//   FAKE_XMRIG_ARGS_FILE      append the command line, one JSON array per run
//   FAKE_XMRIG_LIVELY         1: behave like XMRig while it mines: first the
//                             RandomX dataset (the speed is [0.0, 0.0, 0.0]),
//                             then windows that fill up (null until they do),
//                             a speed that moves on every poll, shares now and
//                             then (a few rejected), a new job every 30 s and
//                             the speed line every --print-time seconds;
//                             SIGTERM during the dataset ends it only once
//                             the dataset is ready
//   FAKE_XMRIG_DATASET_MS     the dataset phase with FAKE_XMRIG_LIVELY (default:
//                             417 ms in light mode, 21297 ms in fast mode)
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// SIGTERM while the dataset is being built waits for the dataset.
volatile std::sig_atomic_t g_building = 0;
// Set by the SIGTERM handler in main() while g_building is 1, and read by the timer in
// startLively() that ends the dataset phase, which then exits with code 0. Both flags are volatile
// sig_atomic_t because the handler can interrupt the main code at any point.
volatile std::sig_atomic_t g_termPending = 0;

// An option's value; given twice, the last one counts, as with XMRig.
QString argAfter(const QStringList &args, const QString &flag)
{
    // Whole arguments are compared, so the value has to be an argument of its own: "--threads 4"
    // is found, "--threads=4" is not. A flag that is missing or stands last without a value gives
    // a null QString, which callers test with isEmpty() or turn into 0 with toInt().
    const qsizetype i = args.lastIndexOf(flag);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

// Reads a number from the environment. A variable that is unset or does not parse as a number
// gives `fallback`, so a typing error looks the same as leaving the variable out. "1e3" is taken
// as 1000.
double envNumber(const char *name, double fallback)
{
    bool ok = false;
    const double v = qEnvironmentVariable(name).toDouble(&ok);
    return ok ? v : fallback;
}

// XMRig writes its JSON with four-space indents and its members in its own
// order (not sorted): per parent member, the names below come first in this
// order, any others follow alphabetically. The statistics keep arrays on one
// line; the configuration writes one element per line.
const QHash<QString, QStringList> configOrder = {
    {QStringLiteral(""), {u"api"_s, u"http"_s, u"autosave"_s, u"background"_s, u"colors"_s, u"title"_s,
        u"randomx"_s, u"cpu"_s, u"opencl"_s, u"cuda"_s, u"log-file"_s, u"donate-level"_s,
        u"donate-over-proxy"_s, u"pools"_s, u"retries"_s, u"retry-pause"_s, u"print-time"_s,
        u"health-print-time"_s, u"dmi"_s, u"syslog"_s, u"tls"_s, u"dns"_s, u"user-agent"_s, u"verbose"_s,
        u"watch"_s, u"pause-on-battery"_s, u"pause-on-active"_s}},
    {QStringLiteral("api"), {u"id"_s, u"worker-id"_s}},
    {QStringLiteral("http"), {u"enabled"_s, u"host"_s, u"port"_s, u"access-token"_s, u"restricted"_s}},
    {QStringLiteral("randomx"), {u"init"_s, u"init-avx2"_s, u"mode"_s, u"1gb-pages"_s, u"rdmsr"_s, u"wrmsr"_s,
        u"cache_qos"_s, u"numa"_s, u"scratchpad_prefetch_mode"_s}},
    {QStringLiteral("cpu"), {u"enabled"_s, u"huge-pages"_s, u"huge-pages-jit"_s, u"hw-aes"_s, u"priority"_s,
        u"memory-pool"_s, u"yield"_s, u"asm"_s, u"argon2-impl"_s, u"*"_s, u"kawpow"_s}},
    {QStringLiteral("*"), {u"intensity"_s, u"threads"_s, u"affinity"_s}},
    {QStringLiteral("opencl"), {u"enabled"_s, u"cache"_s, u"loader"_s, u"platform"_s, u"adl"_s}},
    {QStringLiteral("cuda"), {u"enabled"_s, u"loader"_s, u"nvml"_s}},
    {QStringLiteral("pools"), {u"algo"_s, u"coin"_s, u"url"_s, u"user"_s, u"pass"_s, u"rig-id"_s,
        u"nicehash"_s, u"keepalive"_s, u"enabled"_s, u"tls"_s, u"sni"_s, u"tls-fingerprint"_s, u"daemon"_s,
        u"socks5"_s, u"self-select"_s, u"submit-to-origin"_s}},
    {QStringLiteral("tls"), {u"enabled"_s, u"protocols"_s, u"cert"_s, u"cert_key"_s, u"ciphers"_s,
        u"ciphersuites"_s, u"dhparam"_s}},
    {QStringLiteral("dns"), {u"ip_version"_s, u"ttl"_s}},
};
// Entries are looked up by the name of the nearest named parent alone, not by a path: the members
// of "memory" inside "resources" are found under "memory". A name used at two depths would share
// one entry.
const QHash<QString, QStringList> summaryOrder = {
    {QStringLiteral(""), {u"id"_s, u"worker_id"_s, u"uptime"_s, u"restricted"_s, u"resources"_s, u"features"_s,
        u"results"_s, u"algo"_s, u"connection"_s, u"version"_s, u"kind"_s, u"ua"_s, u"cpu"_s,
        u"donate_level"_s, u"paused"_s, u"algorithms"_s, u"hashrate"_s, u"hugepages"_s}},
    {QStringLiteral("resources"), {u"memory"_s, u"load_average"_s, u"hardware_concurrency"_s}},
    {QStringLiteral("memory"), {u"free"_s, u"total"_s, u"resident_set_memory"_s}},
    {QStringLiteral("results"), {u"diff_current"_s, u"shares_good"_s, u"shares_total"_s, u"avg_time"_s,
        u"avg_time_ms"_s, u"hashes_total"_s, u"best"_s}},
    {QStringLiteral("connection"), {u"pool"_s, u"ip"_s, u"uptime"_s, u"uptime_ms"_s, u"ping"_s, u"failures"_s,
        u"tls"_s, u"tls-fingerprint"_s, u"algo"_s, u"diff"_s, u"accepted"_s, u"rejected"_s, u"avg_time"_s,
        u"avg_time_ms"_s, u"hashes_total"_s}},
    {QStringLiteral("cpu"), {u"brand"_s, u"family"_s, u"model"_s, u"stepping"_s, u"proc_info"_s, u"aes"_s,
        u"avx2"_s, u"x64"_s, u"64_bit"_s, u"l2"_s, u"l3"_s, u"cores"_s, u"threads"_s, u"packages"_s,
        u"nodes"_s, u"backend"_s, u"msr"_s, u"assembly"_s, u"arch"_s, u"flags"_s}},
    {QStringLiteral("hashrate"), {u"total"_s, u"highest"_s}},
};

// A number, string, boolean or null as XMRig writes it: a floating-point
// figure always with a decimal point (0.0), a count without.
QByteArray scalarJson(const QJsonValue &v)
{
    // QJsonValue reports integers and floating-point figures alike as Double, so the type of the
    // variant is what tells a count from a figure. Testing the value instead would turn a speed of
    // 0.0 into a count of 0.
    if (v.isDouble()) {
        if (v.toVariant().typeId() != QMetaType::Double)
            return QByteArray::number(v.toInteger());
        // Fifteen significant digits hide binary rounding noise, so 100.05 stays 100.05. A whole
        // figure such as 250 comes out without a point and gets ".0" added; one in exponent form,
        // such as 1e+20, is already a valid JSON figure and is left alone.
        QByteArray d = QByteArray::number(v.toDouble(), 'g', 15);
        if (!d.contains('.') && !d.contains('e'))
            d += ".0";
        return d;
    }
    // Lets Qt do the quoting and escaping: the value is wrapped in a one-element array, written
    // compactly, and the brackets are cut off, so ["a"] becomes "a" with its quotes. A missing
    // value comes out as null, which jsonRpc() relies on for a request without an id.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

// Tells writeJson() which of the two layouts to produce. It holds a reference to the order table,
// so the table must outlive the style; the callers pass the constants above.
struct JsonStyle {
    const QHash<QString, QStringList> &order;
    bool arraysOnOneLine;
};

// Appends `v` to `out` by recursion. `depth` is the nesting level of the value itself: its closing
// bracket is indented by 4 * depth spaces and its members by four more. The caller has already
// written the text in front of the value, so nothing is indented before the opening bracket.
void writeJson(QByteArray &out, const QJsonValue &v, int depth, const QString &parent, const JsonStyle &style)
{
    const QByteArray inner(4 * (depth + 1), ' ');
    const QByteArray outer(4 * depth, ' ');
    if (v.isArray()) {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) {
            out += "[]";
            return;
        }
        out += style.arraysOnOneLine ? "[" : "[\n";
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!style.arraysOnOneLine)
                out += inner;
            // The array hands on its own parent name, not an index, so an object inside "pools" is
            // ordered by the "pools" entry of the table.
            writeJson(out, a[i], depth + 1, parent, style);
            if (i + 1 < a.size())
                out += style.arraysOnOneLine ? ", " : ",\n";
        }
        out += style.arraysOnOneLine ? QByteArray("]") : "\n" + outer + ']';
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        const QStringList order = style.order.value(parent);
        QStringList keys = o.keys();
        // keys() comes sorted alphabetically and the sort is stable, so members the table does not
        // name keep that order behind the named ones. For "http", the keys access-token, enabled,
        // extra, host become enabled, host, access-token, extra. Two unnamed keys compare as
        // equal; a plain comparison of -1 with an index would put the unnamed ones first.
        std::stable_sort(keys.begin(), keys.end(), [&order](const QString &a, const QString &b) {
            const qsizetype ia = order.indexOf(a), ib = order.indexOf(b);
            if (ia < 0 || ib < 0)
                return ia >= 0 && ib < 0;
            return ia < ib;
        });
        if (keys.isEmpty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // The key goes through scalarJson() too, which gives it quotes and escapes as for a
            // string value.
            out += inner + scalarJson(keys[i]) + ": ";
            writeJson(out, o.value(keys[i]), depth + 1, keys[i], style);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        out += outer + '}';
    } else {
        out += scalarJson(v);
    }
}

// Renders a whole document from depth 0. There is no newline after the last brace, and body sizes
// are taken from exactly this text.
QByteArray xmrigJson(const QJsonObject &o, const JsonStyle &style)
{
    QByteArray out;
    writeJson(out, o, 0, QString(), style);
    return out;
}

// The error body XMRig sends with a status of 400 or more.
QByteArray errorBody(int status)
{
    // A status passed to fail() in answer() needs an entry here as well as in reasonPhrase(): a
    // code missing here would be sent with an empty "error".
    static const QHash<int, QByteArray> names = {
        {400, "BAD_REQUEST"}, {401, "UNAUTHORIZED"}, {403, "FORBIDDEN"}, {404, "NOT_FOUND"},
        {405, "METHOD_NOT_ALLOWED"}, {415, "UNSUPPORTED_MEDIA_TYPE"}};
    return "{\n    \"status\": " + QByteArray::number(status) + ",\n    \"error\": \"" + names.value(status) + "\"\n}";
}

// The text behind the status code in the response line. It is kept apart from errorBody() because
// the body uses upper-case names with underscores, as in "Bad Request" against BAD_REQUEST.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 415: return "Unsupported Media Type";
    default: return "Unknown";
    }
}

// One HTTP request as read off the socket.
struct Request {
    QByteArray method;
    QByteArray url;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    // The lookup is exact and the stored names are in lower case, so `name` has to be given in
    // lower case. This tells a header that is absent from one with an empty value, which is the
    // difference between 401 and 403 in answer().
    bool hasHeader(const char *name) const { return headers.contains(name); }
};

// Parses one complete request from `buf`; nothing while it is incomplete.
std::optional<Request> parseRequest(const QByteArray &buf)
{
    // The blank line ends the headers. Until it has arrived the length of the body is unknown, so
    // the caller keeps its buffer and tries again with more bytes.
    const qsizetype end = buf.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    Request r;
    // Splitting at "\n" leaves a "\r" at the end of the lines, which trimmed() removes. value() is
    // used rather than an index so that a malformed first line gives an empty method or URL
    // instead of an out-of-range access; answer() refuses an empty method with 405.
    const QList<QByteArray> lines = buf.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.url = first.value(1);
    for (const QByteArray &raw : lines.mid(1)) {
        const qsizetype colon = raw.indexOf(':');
        if (colon > 0)
            r.headers.insert(raw.left(colon).trimmed().toLower(), raw.mid(colon + 1).trimmed());
    }
    // Without Content-Length this is 0 and the request is complete at the blank line. With headers
    // ending at offset 100 and a length of 20, the buffer must hold 124 bytes: the 100, the four
    // of the blank line, and the body.
    const qsizetype length = r.headers.value("content-length").toLongLong();
    if (buf.size() < end + 4 + length)
        return std::nullopt;
    r.body = buf.mid(end + 4, length);
    return r;
}

// The miner's state and its HTTP server in one object, driven by the event loop of one thread, so
// no locking is needed. Requests change the state through pause(), resume() and applyConfig(); the
// speed is never stored as a single figure but worked out from m_segments when asked for. There is
// no Q_OBJECT because the class has no signals or slots of its own and connects to lambdas.
class FakeXmrig : public QObject {
public:
    // The order matters: the clock starts first because times are counted from it, and the members
    // read from the command line must be set before startConfig() and the banners, which copy them
    // into the configuration and the log.
    explicit FakeXmrig(const QStringList &args) : m_args(args)
    {
        m_clock.start();
        m_logPath = argAfter(args, QStringLiteral("--log-file"));
        m_token = argAfter(args, QStringLiteral("--http-access-token"));
        m_restricted = !args.contains(QStringLiteral("--http-no-restricted"))
            || qEnvironmentVariableIntValue("FAKE_XMRIG_RESTRICTED") == 1;
        m_deaf = qEnvironmentVariableIntValue("FAKE_XMRIG_DEAF") == 1;
        m_lively = qEnvironmentVariableIntValue("FAKE_XMRIG_LIVELY") == 1;
        m_baseRate = envNumber("FAKE_XMRIG_HASHRATE", 0);
        m_pool = argAfter(args, QStringLiteral("-o"));
        m_user = argAfter(args, QStringLiteral("-u"));
        // At least 1, since rate() divides by it. A missing or unreadable --threads gives 0 from
        // toInt() and so one thread.
        m_startThreads = qMax(1, argAfter(args, QStringLiteral("--threads")).toInt());
        if (const QString priority = argAfter(args, QStringLiteral("--cpu-priority")); !priority.isEmpty())
            m_priority = priority.toInt();
        m_threads = m_startThreads;
        const int printTime = argAfter(args, QStringLiteral("--print-time")).toInt();
        // A missing, zero or negative --print-time falls back to 60 s, so the speed timer in
        // startLively() does not get an interval of 0.
        m_printTime = printTime > 0 ? printTime : 60;
        const QString host = argAfter(args, QStringLiteral("--http-host"));
        const int port = argAfter(args, QStringLiteral("--http-port")).toInt();
        m_config = startConfig(host.isEmpty() ? QStringLiteral("127.0.0.1") : host, port);

        if (m_lively)
            banner(host, port);
        else
            shortBanner(host, port);

        // A failed bind is logged and the program runs on without its HTTP API; the process
        // staying alive therefore does not show that the port is being served.
        if (!m_server.listen(QHostAddress(host.isEmpty() ? QStringLiteral("127.0.0.1") : host), quint16(port))) {
            log(QStringLiteral("http     bind failed: %1").arg(m_server.errorString()));
        }
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        // Connecting after listen() loses nothing, as connections are announced from the event
        // loop, which main() starts later.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                serve(s);
        });

        // With FAKE_XMRIG_LIVELY hashing begins once the dataset timer fires; otherwise it begins
        // here. With a speed of 0 neither way sets m_hashing, so totals() stays at zeros and no
        // shares are counted.
        if (m_lively) {
            startLively();
        } else if (m_baseRate > 0) {
            // The rate segment from the far past: the 10-s figure is there at once.
            m_segments.push_back({-900000, rate()});
            m_hashing = true;
            auto *shares = new QTimer(this);
            // The timer keeps ticking while paused and just counts nothing, so after a resume the
            // next share falls on the old ten-second grid, not ten seconds after the resume.
            connect(shares, &QTimer::timeout, this, [this] {
                if (m_paused)
                    return;
                ++m_good;
                log(QStringLiteral("cpu      accepted (%1/0) diff 100 (1 ms)").arg(m_good));
            });
            shares->start(10000);
        }
    }

private:
    // One stretch of constant speed. It lasts until the `t` of the next segment, or up to now for
    // the last one, so no end is stored. The times in m_segments must ascend; hashesAt() stops at
    // the first one that is too late.
    struct Segment {
        qint64 t;    // ms since start
        double rate; // H/s from t on
    };

    // The speed of all threads together, while hashing.
    double rate() const { return m_baseRate * m_threads / m_startThreads; }

    // Milliseconds since the constructor, the time base of m_segments, m_hashStart and m_loginAt.
    // It is independent of the date used for log stamps.
    qint64 now() const { return m_clock.elapsed(); }

    // Opens, appends and closes the file for each line. A line is thus in the file when the call
    // returns, which matters because the program ends through _exit(), where no destructor would
    // flush a file held open. Without --log-file, or when the file cannot be opened, the line is
    // dropped. With `stamped` false the line goes out as given.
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

    // The part of the pool URL before the first colon: "pool:3333" gives "pool".
    QString poolHost() const { return m_pool.section(QLatin1Char(':'), 0, 0); }

    // The start-up lines outside the lively mode, ending with the workers being ready at once. It
    // needs m_pool and m_threads to be set already.
    void shortBanner(const QString &host, int port)
    {
        log(QStringLiteral(" * ABOUT        XMRig/6.27.0 gcc/12.2.0 (built for Linux x86-64, 64 bit)"), false);
        log(QStringLiteral(" * DONATE       %1%").arg(argAfter(m_args, QStringLiteral("--donate-level"))), false);
        log(QStringLiteral(" * POOL #1      %1 algo auto").arg(m_pool), false);
        log(QStringLiteral(" * HTTP API     %1:%2 ").arg(host).arg(port), false);
        log(QStringLiteral("net      use pool %1 TLSv1.3 %2").arg(m_pool, poolHost()));
        log(QStringLiteral("net      new job from %1 diff 100 algo rx/0 height %2 (23 tx)").arg(m_pool).arg(m_height));
        logWorkersReady(3);
    }

    // The longer start-up lines of the lively mode. It stops at the first job: the line for ready
    // workers comes from the dataset timer in startLively(), since until then no thread is
    // hashing.
    void banner(const QString &host, int port)
    {
        log(QStringLiteral(" * ABOUT        XMRig/6.27.0 gcc/12.2.0 (built for Linux x86-64, 64 bit)"), false);
        log(QStringLiteral(" * LIBS         libuv/1.44.2 OpenSSL/3.0.19 hwloc/2.9.0"), false);
        log(QStringLiteral(" * HUGE PAGES   supported"), false);
        log(QStringLiteral(" * 1GB PAGES    disabled"), false);
        log(QStringLiteral(" * CPU          Fake XMRig Processor (1) 64-bit AES VM"), false);
        log(QStringLiteral("                L2:2.0 MB L3:32.0 MB 2C/2T NUMA:1"), false);
        log(QStringLiteral(" * MEMORY       0.6/23.5 GB (2%)"), false);
        log(QStringLiteral(" * DONATE       %1%").arg(argAfter(m_args, QStringLiteral("--donate-level"))), false);
        log(QStringLiteral(" * ASSEMBLY     auto:intel"), false);
        log(QStringLiteral(" * POOL #1      %1 algo auto").arg(m_pool), false);
        log(QStringLiteral(" * COMMANDS     'h' hashrate, 'p' pause, 'r' resume, 's' results, 'c' connection"), false);
        log(QStringLiteral(" * HTTP API     %1:%2 ").arg(host).arg(port), false);
        log(QStringLiteral(" * OPENCL       disabled"), false);
        log(QStringLiteral(" * CUDA         disabled"), false);
        log(QStringLiteral("net      use pool %1 TLSv1.3 %2").arg(m_pool, poolHost()));
        log(QStringLiteral("net      new job from %1 diff 100 algo rx/0 height %2 (23 tx)").arg(m_pool).arg(m_height));
    }

    // Logs the worker start for the current m_threads, so callers must set a new count first.
    // Memory is 2048 KB per thread: 4 threads give 8192 KB. A single arg() call fills in each %1
    // of the line.
    void logWorkersReady(int ms)
    {
        log(QStringLiteral("cpu      use profile  *  (%1 thread%2) scratchpad 2048 KB")
                .arg(m_threads).arg(m_threads == 1 ? QString() : QStringLiteral("s")));
        log(QStringLiteral("cpu      READY threads %1/%1 (%1) huge pages 100% %1/%1 memory %2 KB (%3 ms)")
                .arg(m_threads).arg(2048 * m_threads).arg(ms));
    }

    // --- the speed -------------------------------------------------------

    // Hashes done from the start to `t`, from the rate segments.
    double hashesAt(qint64 t) const
    {
        // Adds speed times duration over the segments, the last one cut off at `t`. With 100 H/s
        // from 0, 0 from 5000 and 100 from 8000 ms, the value at 10000 is 500 + 0 + 200 = 700.
        // Before the first segment it is 0. Callers use the difference of two calls, so hashes
        // before a window cancel out.
        double sum = 0;
        for (size_t i = 0; i < m_segments.size(); ++i) {
            const qint64 from = m_segments[i].t;
            if (from >= t)
                break;
            const qint64 to = i + 1 < m_segments.size() ? qMin(m_segments[i + 1].t, t) : t;
            sum += m_segments[i].rate * double(to - from) / 1000.0;
        }
        return sum;
    }

    // A new rate from now on (pause, resume, thread change).
    void setRate(double r)
    {
        const qint64 t = now();
        // A second change within the same millisecond overwrites the last segment instead of
        // adding one of zero length, which keeps the times strictly ascending.
        if (!m_segments.empty() && m_segments.back().t == t)
            m_segments.back().rate = r;
        else
            m_segments.push_back({t, r});
    }

    // While hashing lively, the rate wanders by a few per cent every second.
    void wander()
    {
        // While paused nothing may be added: a new segment would put a moving speed on top of the
        // 0 that pause() has set. The test for an empty list guards the back() calls below.
        if (!m_lively || !m_hashing || m_paused || m_segments.empty())
            return;
        const qint64 t = now();
        // Catches up on the whole seconds since the last segment, so no timer of its own is
        // needed: after 5 s without a poll five segments are added.
        while (m_segments.back().t + 1000 <= t) {
            // The random part lies in [-0.04, 0.04), so the factor runs from 0.96 to just under
            // 1.04. It is applied to rate() and not to the previous segment, so the deviations do
            // not add up over time.
            const double jitter = 1.0 + (QRandomGenerator::global()->generateDouble() - 0.5) * 0.08;
            m_segments.push_back({m_segments.back().t + 1000, rate() * jitter});
        }
        // Segments older than the longest window are of no use any more.
        while (m_segments.size() > 2 && m_segments[1].t < t - 1000000)
            m_segments.erase(m_segments.begin());
    }

    // The [10 s, 60 s, 15 min] averages: [0.0, 0.0, 0.0] before the first
    // hash, null for a window not filled yet, else rounded to 0.01 H/s.
    QJsonArray totals()
    {
        // The segments must reach up to now before the averages are taken, so this call has to
        // come first. Reading the speed is therefore not free of side effects: it also adds
        // segments and may raise m_highest below.
        wander();
        if (!m_hashing)
            return {0.0, 0.0, 0.0};
        const qint64 t = now();
        QJsonArray out;
        for (const int window : {10, 60, 900}) {
            const qint64 span = qint64(window) * 1000;
            // In the lively mode a window counts from the first hash, otherwise from the program
            // start, with the 10 s one ready at once. Paused time counts as well: a filled window
            // stays filled and its average sinks towards 0.
            const bool filled = m_lively ? t - m_hashStart >= span
                                         : (window == 10 || t / 1000 >= window);
            if (!filled) {
                out.append(QJsonValue::Null);
                continue;
            }
            // Hashes done within the window divided by its length in seconds. After 5 s at 1000
            // H/s and 5 s paused, the 10 s figure is 5000 / 10 = 500. The rounding below turns
            // 1234.5678 into 1234.57.
            const double avg = (hashesAt(t) - hashesAt(t - span)) / double(window);
            out.append(std::round(avg * 100.0) / 100.0);
        }
        // Only the 10 s figure feeds the maximum, and only when it is read. Callers that want both
        // must call totals() before highest().
        if (out[0].isDouble())
            m_highest = qMax(m_highest, out[0].toDouble());
        return out;
    }

    // --- lively mining ---------------------------------------------------

    void startLively()
    {
        const bool light = argAfter(m_args, QStringLiteral("--randomx-mode")) == QLatin1String("light");
        const int datasetMs = int(envNumber("FAKE_XMRIG_DATASET_MS", light ? 417 : 21297));
        log(QStringLiteral("cpu      use argon2 implementation AVX-512F"));
        log(QStringLiteral("msr      msr kernel module is not available"));
        log(QStringLiteral("msr      FAILED TO APPLY MSR MOD, HASHRATE WILL BE LOW"));
        // Building from the moment the log says so: a SIGTERM that follows
        // the line waits for the dataset, as XMRig's does.
        g_building = 1;
        log(QStringLiteral("randomx  init dataset algo rx/0 (2 threads) seed 5b080b6505d11fc6..."));
        if (light) {
            log(QStringLiteral("randomx  fast RandomX mode disabled by config"));
        } else {
            // A third of the dataset time, so this line comes before the "dataset ready" line:
            // with the default of 21297 ms it is logged after 7099 ms.
            const int allocMs = datasetMs / 3;
            QTimer::singleShot(allocMs, this, [this, allocMs] {
                log(QStringLiteral("randomx  allocated 2336 MB (2080+256) huge pages 100% 1168/1168 +JIT (%1 ms)")
                        .arg(allocMs));
            });
        }
        // Fires once and is armed again by scheduleShare() at the end of its handler, which draws
        // a new wait each time. A repeating timer would give evenly spaced shares.
        m_shareTimer.setSingleShot(true);
        connect(&m_shareTimer, &QTimer::timeout, this, [this] {
            // bounded(8) gives 0 to 7, so one draw in eight is a rejected share. It raises m_bad
            // and leaves m_good alone; summary() adds the two for the total.
            if (QRandomGenerator::global()->bounded(8) == 0) {
                ++m_bad;
                log(QStringLiteral("cpu      rejected (%1/%2) diff 100 \"Low difficulty share\" (1 ms)").arg(m_good).arg(m_bad));
            } else {
                ++m_good;
                log(QStringLiteral("cpu      accepted (%1/%2) diff 100 (%3 ms)")
                        .arg(m_good).arg(m_bad).arg(QRandomGenerator::global()->bounded(3)));
            }
            scheduleShare();
        });
        QTimer::singleShot(datasetMs, this, [this, datasetMs] {
            log(QStringLiteral("randomx  dataset ready (%1 ms)").arg(datasetMs));
            // The flag is cleared before the pending one is read. A SIGTERM arriving in between
            // finds g_building at 0 and exits from the handler itself; in the opposite order it
            // would only be noted after the last look at g_termPending, and the process would live
            // on.
            g_building = 0;
            if (g_termPending)
                _exit(0);
            logWorkersReady(3);
            // With no speed set the workers are reported ready but m_hashing stays false, so the
            // speed remains [0.0, 0.0, 0.0] and no share is scheduled.
            if (m_baseRate <= 0)
                return;
            m_hashing = true;
            m_hashStart = now();
            // A pause during the dataset phase set only m_paused, as there was no segment to
            // change. It takes effect here with a first segment of 0, and resume() later adds one
            // with the real speed.
            m_segments.push_back({m_hashStart, m_paused ? 0.0 : rate()});
            scheduleShare();
        });

        auto *jobs = new QTimer(this);
        connect(jobs, &QTimer::timeout, this, [this] {
            log(QStringLiteral("net      new job from %1 diff 100 algo rx/0 height %2 (23 tx)").arg(m_pool).arg(++m_height));
        });
        jobs->start(30000);

        auto *speed = new QTimer(this);
        connect(speed, &QTimer::timeout, this, [this] {
            // No speed line before the first hash. During a pause the lines go on, with averages
            // that sink.
            if (!m_hashing)
                return;
            // Called before highest() in the line below, because it updates the maximum that
            // highest() returns.
            const QJsonArray t = totals();
            const auto figure = [](const QJsonValue &v) {
                return v.isNull() ? QStringLiteral("n/a") : QString::number(v.toDouble(), 'f', 2);
            };
            log(QStringLiteral("miner    speed 10s/60s/15m %1 %2 %3 H/s max %4 H/s")
                    .arg(figure(t[0]), figure(t[1]), figure(t[2]), figure(highest())));
        });
        speed->start(m_printTime * 1000);
    }

    // The next share: on average one every 6 s while hashing, one in eight
    // rejected. Nothing is scheduled while paused.
    void scheduleShare()
    {
        // Does nothing when a share is already due, so calling it twice neither delays that share
        // nor adds another. A paused miner is started again by the call in resume(), one still
        // building its dataset by the dataset timer.
        if (!m_hashing || m_paused || m_shareTimer.isActive())
            return;
        // Draws an exponentially distributed wait with a mean of 6000 ms. The random number is in
        // [0, 1), so the logarithm is never taken of 0. A draw of 0.5 gives 0.693 * 6000, about
        // 4159 ms; the bounds in the next line keep extreme draws between 0.2 and 40 s.
        const double wait = -std::log(1.0 - QRandomGenerator::global()->generateDouble()) * 6000.0;
        m_shareTimer.start(int(qBound(200.0, wait, 40000.0)));
    }

    // The best 10 s average seen so far in the lively mode, null until there is one above 0.
    // Otherwise it is a fixed 6 % above the set speed, so 1000 gives 1060, whatever the thread
    // count; without a speed it is null.
    QJsonValue highest() const
    {
        if (!m_lively)
            return m_baseRate > 0 ? QJsonValue(m_baseRate * 1.06) : QJsonValue(QJsonValue::Null);
        return m_highest > 0 ? QJsonValue(m_highest) : QJsonValue(QJsonValue::Null);
    }

    // --- control ---------------------------------------------------------

    void pause()
    {
        if (m_paused)
            return;
        m_paused = true;
        m_shareTimer.stop();
        if (m_hashing)
            setRate(0);
        log(QStringLiteral("miner    paused, press  r  to resume"));
    }

    // The counterpart of pause(), without effect when not paused. The speed is taken from rate()
    // at this moment, so a thread count changed during the pause counts from here on.
    void resume()
    {
        if (!m_paused)
            return;
        m_paused = false;
        if (m_hashing)
            setRate(rate());
        log(QStringLiteral("miner    resumed"));
        scheduleShare();
    }

    // A configuration that XMRig would take: an enabled pool with a URL.
    static bool acceptable(const QJsonObject &config)
    {
        // A missing or non-array "pools" is read as an empty array and so refused. A pool without
        // "enabled" counts as enabled, one without "url" does not count. One fitting pool is
        // enough.
        for (const QJsonValue &p : config.value(QStringLiteral("pools")).toArray()) {
            const QJsonObject pool = p.toObject();
            if (!pool.value(QStringLiteral("url")).toString().isEmpty()
                && pool.value(QStringLiteral("enabled")).toBool(true))
                return true;
        }
        return false;
    }

    // Expects a configuration that acceptable() has passed, so "pools" is known not to be empty
    // when its first entry is read. Only the pool's URL and user and the thread count are acted
    // on; the other members are stored and given back by GET /1/config.
    void applyConfig(const QJsonObject &incoming)
    {
        // Members the new configuration leaves out keep the values XMRig was started with.
        QJsonObject next = m_config;
        // The merge works on top-level members: a "cpu" object in the new configuration replaces
        // the whole old one, including members it does not repeat. The base is m_config, so what
        // an earlier PUT changed is kept too.
        for (auto it = incoming.begin(); it != incoming.end(); ++it)
            next.insert(it.key(), it.value());
        m_config = next;

        const QJsonObject pool = next.value(QStringLiteral("pools")).toArray().first().toObject();
        const QString url = pool.value(QStringLiteral("url")).toString();
        const QString user = pool.value(QStringLiteral("user")).toString();
        // Compared with the values in use, so sending the same pool again causes no new login.
        // Setting m_loginAt restarts the connection's uptime in summary(), while the uptime of the
        // program runs on.
        if (url != m_pool || user != m_user) {
            // XMRig drops the connection and logs in again at once.
            m_pool = url;
            m_user = user;
            m_loginAt = now();
            log(QStringLiteral(" * POOL #1      %1 algo auto").arg(m_pool), false);
            log(QStringLiteral("net      use pool %1 TLSv1.3 %2").arg(m_pool, poolHost()));
            log(QStringLiteral("net      fingerprint (SHA-256): \"f33ece53d9c058c6a633a20a6daee00b37da0a0d18dcbc5f5393e36b9f13a1e5\""));
            log(QStringLiteral("net      new job from %1 diff 100 algo rx/0 height %2 (23 tx)").arg(m_pool).arg(++m_height));
        }

        const QJsonObject cpu = next.value(QStringLiteral("cpu")).toObject();
        // A missing or non-numeric "threads" falls back to the current count and so changes
        // nothing; zero and negative counts are ignored by the test below.
        const int threads = cpu.value(QStringLiteral("*")).toObject().value(QStringLiteral("threads")).toInt(m_threads);
        if (threads > 0 && threads != m_threads) {
            log(QStringLiteral("cpu      stopped (1 ms)"));
            m_threads = threads;
            logWorkersReady(2);
            wander();
            // While paused the segment of speed 0 must stay. The new count is already in
            // m_threads, and resume() works out its speed from that.
            if (m_hashing && !m_paused)
                setRate(rate());
        }
    }

    // Builds the configuration served by GET /1/config from the command line and fixed values. It
    // is called once from the constructor, after the members it reads are set; later changes go
    // into m_config through applyConfig(), so a new option needs its start value here.
    QJsonObject startConfig(const QString &host, int port) const
    {
        const bool tls = m_args.contains(QStringLiteral("--tls"));
        const QString mode = argAfter(m_args, QStringLiteral("--randomx-mode"));
        const QString token = m_token;
        return QJsonObject{
            {QStringLiteral("api"), QJsonObject{{QStringLiteral("id"), QJsonValue::Null},
                                                {QStringLiteral("worker-id"), QJsonValue::Null}}},
            {QStringLiteral("http"), QJsonObject{{QStringLiteral("enabled"), true},
                                                 {QStringLiteral("host"), host},
                                                 {QStringLiteral("port"), port},
                                                 {QStringLiteral("access-token"), token.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(token)},
                                                 {QStringLiteral("restricted"), m_restricted}}},
            {QStringLiteral("autosave"), true},
            {QStringLiteral("background"), false},
            {QStringLiteral("colors"), !m_args.contains(QStringLiteral("--no-color"))},
            {QStringLiteral("title"), true},
            {QStringLiteral("randomx"), QJsonObject{
                {QStringLiteral("init"), -1}, {QStringLiteral("init-avx2"), -1},
                {QStringLiteral("mode"), mode.isEmpty() ? QStringLiteral("auto") : mode},
                {QStringLiteral("1gb-pages"), false}, {QStringLiteral("rdmsr"), true},
                {QStringLiteral("wrmsr"), true}, {QStringLiteral("cache_qos"), false},
                {QStringLiteral("numa"), true}, {QStringLiteral("scratchpad_prefetch_mode"), 1}}},
            {QStringLiteral("cpu"), QJsonObject{
                {QStringLiteral("enabled"), true}, {QStringLiteral("huge-pages"), true},
                {QStringLiteral("huge-pages-jit"), false}, {QStringLiteral("hw-aes"), QJsonValue::Null},
                {QStringLiteral("priority"), m_priority}, {QStringLiteral("memory-pool"), false},
                {QStringLiteral("yield"), true}, {QStringLiteral("asm"), true},
                {QStringLiteral("argon2-impl"), QJsonValue::Null},
                {QStringLiteral("*"), QJsonObject{{QStringLiteral("intensity"), 1},
                                                  {QStringLiteral("threads"), m_threads},
                                                  {QStringLiteral("affinity"), -1}}},
                {QStringLiteral("kawpow"), false}}},
            {QStringLiteral("opencl"), QJsonObject{
                {QStringLiteral("enabled"), false}, {QStringLiteral("cache"), true},
                {QStringLiteral("loader"), QJsonValue::Null}, {QStringLiteral("platform"), QStringLiteral("AMD")},
                {QStringLiteral("adl"), true}}},
            {QStringLiteral("cuda"), QJsonObject{{QStringLiteral("enabled"), false},
                                                 {QStringLiteral("loader"), QJsonValue::Null},
                                                 {QStringLiteral("nvml"), true}}},
            {QStringLiteral("log-file"), m_logPath.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m_logPath)},
            {QStringLiteral("donate-level"), argAfter(m_args, QStringLiteral("--donate-level")).toInt()},
            {QStringLiteral("donate-over-proxy"), 1},
            {QStringLiteral("pools"), QJsonArray{QJsonObject{
                {QStringLiteral("algo"), QJsonValue::Null}, {QStringLiteral("coin"), QJsonValue::Null},
                {QStringLiteral("url"), m_pool}, {QStringLiteral("user"), m_user},
                {QStringLiteral("pass"), argAfter(m_args, QStringLiteral("-p"))},
                {QStringLiteral("rig-id"), QJsonValue::Null}, {QStringLiteral("nicehash"), false},
                {QStringLiteral("keepalive"), false}, {QStringLiteral("enabled"), true},
                {QStringLiteral("tls"), tls}, {QStringLiteral("sni"), false},
                {QStringLiteral("tls-fingerprint"), QJsonValue::Null}, {QStringLiteral("daemon"), false},
                {QStringLiteral("socks5"), QJsonValue::Null}, {QStringLiteral("self-select"), QJsonValue::Null},
                {QStringLiteral("submit-to-origin"), false}}}},
            {QStringLiteral("retries"), 5},
            {QStringLiteral("retry-pause"), 5},
            {QStringLiteral("print-time"), m_printTime},
            {QStringLiteral("health-print-time"), 60},
            {QStringLiteral("dmi"), true},
            {QStringLiteral("syslog"), false},
            {QStringLiteral("tls"), QJsonObject{
                {QStringLiteral("enabled"), false}, {QStringLiteral("protocols"), QJsonValue::Null},
                {QStringLiteral("cert"), QJsonValue::Null}, {QStringLiteral("cert_key"), QJsonValue::Null},
                {QStringLiteral("ciphers"), QJsonValue::Null}, {QStringLiteral("ciphersuites"), QJsonValue::Null},
                {QStringLiteral("dhparam"), QJsonValue::Null}}},
            {QStringLiteral("dns"), QJsonObject{{QStringLiteral("ip_version"), 0}, {QStringLiteral("ttl"), 30}}},
            {QStringLiteral("user-agent"), QJsonValue::Null},
            {QStringLiteral("verbose"), 0},
            {QStringLiteral("watch"), true},
            {QStringLiteral("pause-on-battery"), false},
            {QStringLiteral("pause-on-active"), false},
        };
    }

    // --- HTTP ------------------------------------------------------------

    void serve(QTcpSocket *s)
    {
        // On the heap because two lambdas share it and it must live beyond this function. It
        // starts when the connection is taken over, so the logged time includes waiting for the
        // request to arrive.
        QElapsedTimer *took = new QElapsedTimer;
        took->start();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        // By the time this signal comes the socket is already being torn down, so `s` serves only
        // as a key for the table here and must not be used as a socket.
        connect(s, &QObject::destroyed, this, [this, s, took] {
            m_buffers.remove(s);
            delete took;
        });
        connect(s, &QTcpSocket::readyRead, s, [this, s, took] {
            // A request may arrive in several pieces, each with its own signal. They are collected
            // until parseRequest() finds a complete request; the buffer is then dropped before the
            // answer is built.
            m_buffers[s] += s->readAll();
            const std::optional<Request> r = parseRequest(m_buffers[s]);
            if (!r)
                return;
            m_buffers.remove(s);
            int status = 200;
            QByteArray body;
            answer(*r, status, body);
            QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n"
                "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
                "Access-Control-Allow-Methods: GET, PUT, POST, DELETE\r\n"
                "Access-Control-Allow-Origin: *\r\n"
                "Connection: close\r\n";
            // A 204 has no body and goes out without Content-Length and Content-Type; "Connection:
            // close" and the disconnect mark the end of the response.
            if (!body.isEmpty())
                head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nContent-Type: application/json\r\n";
            head += "\r\n";
            if (status >= 400) {
                const QByteArray agent = r->headers.value("user-agent", "(null)");
                logRefused(QStringLiteral("%1 %2 %3 %4 %5 %6ms \"%7\"")
                        .arg(s->peerAddress().toString(), QString::fromLatin1(r->method), QString::fromLatin1(r->url))
                        .arg(status).arg(head.size() + body.size()).arg(took->elapsed())
                        .arg(QString::fromLatin1(agent)));
            }
            s->write(head + body);
            // Closes only after the data just written has been sent, so the response is not cut
            // short.
            s->disconnectFromHost();
        });
    }

    // XMRig's line for a refused request has one space after the time stamp.
    void logRefused(const QString &line)
    {
        // log() would put two spaces after its own stamp, so the stamp is built here and the line
        // is passed on as unstamped.
        log(QLatin1Char('[') + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                + QStringLiteral("] ") + line,
            false);
    }

    // Fills in status and body; `status` must come in as 200, since the successful branches with a
    // body leave it alone. The order of the checks decides the code for a request with several
    // problems: an unknown method gets 405 even without a token, and a missing header 401 before
    // the path is looked at, so an unknown path gives 404 only to a request that passes them all.
    void answer(const Request &r, int &status, QByteArray &body)
    {
        const auto fail = [&](int code) {
            status = code;
            body = errorBody(code);
        };
        static const QList<QByteArray> known = {"GET", "POST", "PUT", "DELETE", "HEAD"};
        if (!known.contains(r.method))
            return fail(405);
        if (!r.hasHeader("authorization"))
            return fail(401);
        // The header must match to the letter, including the case of "Bearer". Started without a
        // token, the program refuses each request that carries the header, so the API cannot be
        // used without --http-access-token.
        if (r.headers.value("authorization") != "Bearer " + m_token.toUtf8() || m_token.isEmpty())
            return fail(403);
        if (r.method != "GET") {
            // Comes before the test of the content type, so a restricted miner answers 403
            // whatever type was sent.
            if (m_restricted)
                return fail(403);
            // An exact comparison: "application/json; charset=utf-8" is refused with 415.
            if (r.headers.value("content-type") != "application/json")
                return fail(415);
        }

        // URLs are compared whole, so one with a query such as "/1/summary?x=1" ends in the 404
        // below. The statistics can be read while restricted; the configuration further down
        // cannot.
        if (r.method == "GET" && (r.url == "/2/summary" || r.url == "/1/summary" || r.url == "/api.json")) {
            body = summary();
        } else if (r.method == "GET" && r.url == "/1/config") {
            if (m_restricted)
                return fail(403);
            body = xmrigJson(m_config, {configOrder, false});
        } else if (r.method == "PUT" && r.url == "/1/config") {
            QJsonParseError err;
            const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
            // The body must be a JSON object with a usable pool. The check comes before any
            // change, so a refused configuration leaves the running one as it was, and a miner
            // told to be deaf still refuses a bad one with 400.
            if (err.error != QJsonParseError::NoError || !doc.isObject() || !acceptable(doc.object()))
                return fail(400);
            if (!m_deaf)
                applyConfig(doc.object());
            status = 204;
        } else if (r.method == "POST" && r.url == "/json_rpc") {
            body = jsonRpc(r.body);
        } else {
            fail(404);
        }
    }

    // Builds the reply as text in a fixed order of members: result or error, then "jsonrpc", then
    // "id". A JSON-RPC error still travels with HTTP status 200, since answer() leaves the status
    // alone, so a client has to look at the body.
    QByteArray jsonRpc(const QByteArray &request)
    {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(request, &err);
        const QJsonObject o = doc.object();
        // Taken before the parse result is checked, because error replies carry an id too. After a
        // failed parse the object is empty and the id becomes null, as JSON-RPC 2.0 asks for. A
        // string id keeps its quotes.
        const QByteArray id = scalarJson(o.value(QStringLiteral("id")));
        const QByteArray tail = ",\n    \"jsonrpc\": \"2.0\",\n    \"id\": " + id + "\n}";
        const auto error = [&](int code, const char *message) {
            return "{\n    \"error\": {\n        \"code\": " + QByteArray::number(code) + ",\n        \"message\": \""
                + message + "\"\n    }" + tail;
        };
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            return error(-32700, "Parse error");
        const QString method = o.value(QStringLiteral("method")).toString();
        if (method == QLatin1String("pause")) {
            // A deaf miner gives the same "OK" but changes nothing; a client can notice it only
            // through "paused" in the statistics.
            if (!m_deaf)
                pause();
        } else if (method == QLatin1String("resume")) {
            if (!m_deaf)
                resume();
        } else
            return error(-32601, "Method not found");
        return "{\n    \"result\": {\n        \"status\": \"OK\"\n    }" + tail;
    }

    QByteArray summary()
    {
        const qint64 up = now() / 1000;
        // The variables are read on each call, and a share count set through them is used instead
        // of the counted one. The total then defaults to this value plus the rejected shares, so
        // setting only the good ones to 50 with none rejected gives 50 of 50.
        const int good = qEnvironmentVariableIsSet("FAKE_XMRIG_SHARES_GOOD")
            ? int(envNumber("FAKE_XMRIG_SHARES_GOOD", 0)) : m_good;
        const int total = qEnvironmentVariableIsSet("FAKE_XMRIG_SHARES_TOTAL")
            ? int(envNumber("FAKE_XMRIG_SHARES_TOTAL", 0)) : good + m_bad;
        // Lively figures are worth 100 hashes per good share, matching the difficulty reported
        // below. Otherwise the hashes come from the segments, less those up to time 0, because the
        // first segment begins 900 s before the start and would add 900 s of work nobody did.
        const qint64 hashes = m_lively ? qint64(100) * good : qint64(hashesAt(now()) - hashesAt(0));
        // Whole seconds per good share, rounded down: 95 s and 10 shares give 9, reported as 9000
        // ms. Without a good share it is 0, which avoids the division.
        const int avg = good > 0 ? int(up / good) : 0;

        // The entries of a braced list are evaluated from left to right, so totals() has updated
        // the maximum before highest() reads it. Swapping them would report the maximum of the
        // previous poll.
        QJsonObject hashrate{{QStringLiteral("total"), totals()}, {QStringLiteral("highest"), highest()}};
        if (qEnvironmentVariableIsSet("FAKE_XMRIG_THREADS_LIST")) {
            QJsonArray threads;
            for (int i = 0; i < qEnvironmentVariableIntValue("FAKE_XMRIG_THREADS_LIST"); ++i)
                threads.append(QJsonArray{rate(), QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Null)});
            hashrate.insert(QStringLiteral("threads"), threads);
        }
        // Milliseconds since the last login. It starts out equal to the program's uptime, as
        // m_loginAt is 0, and falls back to 0 when applyConfig() changes the pool or the user.
        const qint64 connected = now() - m_loginAt;
        const QJsonObject o{
            {QStringLiteral("id"), QStringLiteral("c3a095aee647b080")},
            {QStringLiteral("worker_id"), QStringLiteral("fake")},
            {QStringLiteral("uptime"), up},
            {QStringLiteral("restricted"), m_restricted},
            {QStringLiteral("resources"), QJsonObject{
                {QStringLiteral("memory"), QJsonObject{{QStringLiteral("free"), 24690307072.0},
                                                       {QStringLiteral("total"), 25275953152.0},
                                                       {QStringLiteral("resident_set_memory"), 15278080}}},
                {QStringLiteral("load_average"), QJsonArray{0.97, 0.9, 0.56}},
                {QStringLiteral("hardware_concurrency"), 2}}},
            {QStringLiteral("features"), QJsonArray{QStringLiteral("api"), QStringLiteral("asm"), QStringLiteral("http"),
                                                    QStringLiteral("hwloc"), QStringLiteral("tls"),
                                                    QStringLiteral("opencl"), QStringLiteral("cuda")}},
            {QStringLiteral("results"), QJsonObject{
                {QStringLiteral("diff_current"), 100},
                {QStringLiteral("shares_good"), good},
                {QStringLiteral("shares_total"), total},
                {QStringLiteral("avg_time"), m_lively ? avg : 6},
                {QStringLiteral("avg_time_ms"), m_lively ? avg * 1000 : 6000},
                {QStringLiteral("hashes_total"), hashes},
                {QStringLiteral("best"), QJsonArray{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
            {QStringLiteral("algo"), QStringLiteral("rx/0")},
            {QStringLiteral("connection"), QJsonObject{
                {QStringLiteral("pool"), m_pool},
                {QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("uptime"), connected / 1000},
                {QStringLiteral("uptime_ms"), connected},
                {QStringLiteral("ping"), 1},
                {QStringLiteral("failures"), 0},
                {QStringLiteral("tls"), QStringLiteral("TLSv1.3")},
                {QStringLiteral("tls-fingerprint"), QJsonValue::Null},
                {QStringLiteral("algo"), QStringLiteral("rx/0")},
                {QStringLiteral("diff"), 100},
                {QStringLiteral("accepted"), good},
                {QStringLiteral("rejected"), total - good},
                {QStringLiteral("avg_time"), m_lively ? avg : 6},
                {QStringLiteral("avg_time_ms"), m_lively ? avg * 1000 : 6000},
                {QStringLiteral("hashes_total"), hashes}}},
            {QStringLiteral("version"), QStringLiteral("6.27.0")},
            {QStringLiteral("kind"), QStringLiteral("miner")},
            {QStringLiteral("ua"), QStringLiteral("XMRig/6.27.0 (Linux x86_64) libuv/1.44.2 gcc/12.2.0")},
            {QStringLiteral("cpu"), QJsonObject{
                {QStringLiteral("brand"), QStringLiteral("Fake XMRig Processor")},
                {QStringLiteral("aes"), true}, {QStringLiteral("avx2"), true},
                {QStringLiteral("x64"), true}, {QStringLiteral("64_bit"), true},
                {QStringLiteral("cores"), 2}, {QStringLiteral("threads"), 2},
                {QStringLiteral("packages"), 1}, {QStringLiteral("nodes"), 1},
                {QStringLiteral("arch"), QStringLiteral("x86_64")}}},
            {QStringLiteral("donate_level"), argAfter(m_args, QStringLiteral("--donate-level")).toInt()},
            {QStringLiteral("paused"), m_paused},
            {QStringLiteral("algorithms"), QJsonArray{QStringLiteral("rx/0"), QStringLiteral("rx/wow")}},
            {QStringLiteral("hashrate"), hashrate},
            {QStringLiteral("hugepages"), QJsonArray{m_hashing ? 129 : 0, m_hashing ? 129 : 0}},
        };
        return xmrigJson(o, {summaryOrder, true});
    }

    QStringList m_args;
    QString m_logPath;
    QString m_token;
    QString m_pool;
    QString m_user;
    // What GET /1/config returns, starting from startConfig() and merged with each accepted PUT.
    // The values that steer the program are kept in members of their own, and applyConfig()
    // carries over the pool, the user and the thread count.
    QJsonObject m_config;
    bool m_restricted = true;
    bool m_lively = false;
    // True from the first hash on and not reset by a pause; whether the miner is working right now
    // takes this together with m_paused.
    bool m_hashing = false;
    bool m_paused = false;
    bool m_deaf = false;
    double m_baseRate = 0;
    double m_highest = 0;
    // The thread count that FAKE_XMRIG_HASHRATE refers to. It stays fixed after the start while
    // m_threads follows the configuration; rate() needs both.
    int m_startThreads = 1;
    int m_threads = 1;
    QJsonValue m_priority = QJsonValue::Null;  // --cpu-priority, as XMRig's config shows it
    int m_printTime = 60;
    int m_good = 0;
    int m_bad = 0;
    int m_height = 3580001;
    // When the first hash was done in the lively mode; totals() measures from here whether a
    // window is filled.
    qint64 m_hashStart = 0;
    qint64 m_loginAt = 0;
    // The history of the speed in ascending time, from which the averages are worked out. It is
    // empty until hashing begins.
    std::vector<Segment> m_segments;
    QTimer m_shareTimer;
    QElapsedTimer m_clock;
    QTcpServer m_server;
    // Bytes of requests not yet complete, per connection. An entry goes when its request is
    // complete or its socket is destroyed, so a new socket at the same address does not inherit
    // old bytes.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace

int main(int argc, char **argv)
{
    // Installed before anything else so that a SIGTERM during start-up is ignored, or ends the
    // program with code 0, as asked for, instead of killing it by the default action.
    if (qEnvironmentVariableIntValue("FAKE_XMRIG_IGNORE_TERM") == 1)
        std::signal(SIGTERM, SIG_IGN);
    else
        std::signal(SIGTERM, [](int) {
            // The handler keeps to what is allowed inside a signal handler: reading and setting
            // sig_atomic_t flags and calling _exit(), which runs no destructors or exit handlers.
            // Logging from here would not be allowed.
            if (g_building)
                g_termPending = 1;
            else
                _exit(0);
        });

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    // Written before the HTTP server starts, so a test that can reach the API finds the line
    // already there. Appending gives one line per run, and the program name has been cut off.
    if (const QString path = qEnvironmentVariable("FAKE_XMRIG_ARGS_FILE"); !path.isEmpty()) {
        QFile f(path);
        if (f.open(QIODevice::Append))
            f.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) + '\n');
    }

    // XMRig's workers take --cpu-priority: 0 puts them in the idle scheduling
    // class (SCHED_BATCH where refused), the others a nice level; the main
    // thread keeps its own. One sleeping worker stands in for them.
    if (const QString priority = argAfter(args, QStringLiteral("--cpu-priority")); !priority.isEmpty()) {
        const int level = priority.toInt();
        // On Linux both calls below act on the calling thread when given 0, so they have to be
        // made inside the worker; made outside, they would change the main thread. The thread is
        // detached because it never ends, and _exit() takes it down with the process.
        std::thread([level] {
            static const int nice[] = {19, 5, 0, -5, -10, -15};
            // Levels outside 0 to 5 are brought to the nearest end, so 9 is treated as 5 and gets
            // nice -15. Raising the priority usually needs privileges; a refusal is ignored and
            // the thread keeps the nice level it had.
            setpriority(PRIO_PROCESS, 0, nice[std::clamp(level, 0, 5)]);
            if (level == 0) {
                sched_param param{};
                if (sched_setscheduler(0, SCHED_IDLE, &param) != 0)
                    sched_setscheduler(0, SCHED_BATCH, &param);
            }
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }).detach();
    }

    // Made after QCoreApplication, since its timers and its server need the application's event
    // handling.
    FakeXmrig fake(args);
    if (qEnvironmentVariableIsSet("FAKE_XMRIG_EXIT_AFTER_MS")) {
        const int code = qEnvironmentVariableIsSet("FAKE_XMRIG_EXIT_CODE")
            ? qEnvironmentVariableIntValue("FAKE_XMRIG_EXIT_CODE") : 1;
        // Counts from here and uses _exit() directly, so the chosen code comes out even during the
        // dataset phase, when a SIGTERM would have to wait.
        QTimer::singleShot(qEnvironmentVariableIntValue("FAKE_XMRIG_EXIT_AFTER_MS"), &app,
                           [code] { ::_exit(code); });
    }
    // Nothing here asks the loop to quit; the process ends through one of the _exit() calls or by
    // a signal it cannot catch.
    return app.exec();
}
