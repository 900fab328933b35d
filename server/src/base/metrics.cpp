/*
 * Counts what the service does and renders it as Prometheus text. Requests go into two hashes
 * under one mutex, keyed by a route name that routeOf narrows to a fixed set; the other events are
 * atomics that need no lock. text() writes the request figures, then the event counters, then the
 * process's own figures. mail() and push() share their kind tables and the index kind * 2 + failed
 * with eventMetrics, so both sides must keep the same order.
 */
#include "base/metrics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace tolva {

namespace {

// 15 significant digits keep a start time such as 1700000000.123 whole, where the default of 6
// would give 1.7e+09, and still print 0.1 as 0.1.
QByteArray num(double v)
{
    return QByteArray::number(v, 'g', 15);
}

// Goes out once per metric, ahead of its samples, however many label sets follow.
void header(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// `labels` arrives already formatted and escaped, with commas between the pairs; when it is empty
// the braces are left out.
void sample(QByteArray &out, const char *name, const QByteArray &labels, const QByteArray &value)
{
    out += name;
    if (!labels.isEmpty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += value;
    out += '\n';
}

// A metric of one sample without labels, whole-numbered.
template<typename Int>
void single(QByteArray &out, const char *name, const char *type, const char *help, Int value)
{
    header(out, name, type, help);
    sample(out, name, {}, QByteArray::number(value));
}

// A label value: backslash, double quote and line feed escaped.
QByteArray label(const char *name, const QByteArray &value)
{
    QByteArray v = value;
    // Backslashes go first: done later, the ones added for quotes and line feeds would be doubled.
    v.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return QByteArray(name) + "=\"" + v + '"';
}

// Set when the program's statics are initialised, so it stays the same from scrape to scrape.
const double kStartTime = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;

// The process's own figures, as other Prometheus clients name them.
void processMetrics(QByteArray &out)
{
    rusage ru = {};
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
        const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
            + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        header(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
        sample(out, "process_cpu_seconds_total", {}, num(cpu));
    }
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        // The first two fields are total and resident size in pages: 1000 pages of 4096 bytes give
        // 4096000. When they can't be read, both metrics are left out rather than shown as 0.
        const QList<QByteArray> f = statm.readAll().split(' ');
        const double page = double(sysconf(_SC_PAGESIZE));
        if (f.size() >= 2) {
            header(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
            sample(out, "process_virtual_memory_bytes", {}, num(f[0].toDouble() * page));
            header(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
            sample(out, "process_resident_memory_bytes", {}, num(f[1].toDouble() * page));
        }
    }
    // Sockets and pipes appear here as links to names that don't exist, which Qt lists only with
    // QDir::System.
    const qsizetype fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
    header(out, "process_open_fds", "gauge", "Number of open file descriptors.");
    sample(out, "process_open_fds", {}, num(double(fds)));
    header(out, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    sample(out, "process_start_time_seconds", {}, num(kStartTime));
}

} // namespace

Metrics &Metrics::instance()
{
    static Metrics m;
    return m;
}

void Metrics::setRoutes(const QList<QByteArray> &paths, const QByteArray &mirrorPrefix)
{
    // request() reads both fields under the same mutex. Counts already made keep the route names
    // they were given.
    QMutexLocker lock(&m_mutex);
    m_routes = QSet<QByteArray>(paths.cbegin(), paths.cend());
    m_mirrorPrefix = mirrorPrefix;
}

// Called with m_mutex held. The listed routes are tried first, so a listed path below /api/ keeps
// its own name.
QByteArray Metrics::routeOf(const QByteArray &path) const
{
    // Labels come from a fixed set, whatever paths clients send.
    if (m_routes.contains(path))
        return path;
    if (path == "/api" || path.startsWith("/api/"))
        return QByteArrayLiteral("/api/other");
    // Any path starts with an empty prefix, so without the first test an unset mirror would claim
    // the whole website.
    if (!m_mirrorPrefix.isEmpty() && path.startsWith(m_mirrorPrefix))
        return QByteArrayLiteral("mirror");
    return QByteArrayLiteral("static");
}

void Metrics::request(const QByteArray &path, int status, double seconds)
{
    QMutexLocker lock(&m_mutex);
    const QByteArray route = routeOf(path);
    ++m_requests[qMakePair(route, status)];
    Latency &l = m_latency[route];
    // Finds the first bound not below the time, since a bucket includes its bound: 0.005 s and
    // 0.003 s both land in the 0.005 bucket. Above 10 s no bucket is raised, and the request shows
    // only in the +Inf line, the sum and the count.
    const auto it = std::lower_bound(kBuckets.cbegin(), kBuckets.cend(), seconds);
    if (it != kBuckets.cend())
        ++l.buckets[size_t(it - kBuckets.cbegin())];
    ++l.count;
    l.sum += seconds;
}

namespace {
constexpr const char *kMailKinds[] = {"confirm", "stopped", "back", "slow", "paused", "crashing"};
constexpr const char *kPushKinds[] = {"stopped", "back", "slow", "paused", "crashing", "test"};
}

// A kind outside the table is not counted. "back" is third here, so a failed one raises
// m_mails[5], while push() has it second and raises m_pushes[3].
void Metrics::mail(const QByteArray &kind, bool sent)
{
    for (size_t i = 0; i < std::size(kMailKinds); ++i)
        if (kind == kMailKinds[i])
            ++m_mails[i * 2 + (sent ? 0 : 1)];
}

void Metrics::push(const QByteArray &kind, bool delivered)
{
    for (size_t i = 0; i < std::size(kPushKinds); ++i)
        if (kind == kPushKinds[i])
            ++m_pushes[i * 2 + (delivered ? 0 : 1)];
}

QByteArray Metrics::text(qint64 rigsActive) const
{
    QByteArray out;
    out.reserve(8192);
    httpMetrics(out);
    eventMetrics(out, rigsActive);
    processMetrics(out);
    return out;
}

void Metrics::httpMetrics(QByteArray &out) const
{
    // Held until the end, so a request's count and its latency are seen together.
    QMutexLocker lock(&m_mutex);
    header(out, "tolva_http_requests_total", "counter", "Answered HTTP requests by route and status (0: the client left first).");
    // A QHash has no order to rely on; sorting keeps the lines in the same order from scrape to
    // scrape.
    QList<QPair<QByteArray, int>> keys = m_requests.keys();
    std::sort(keys.begin(), keys.end());
    for (const auto &k : keys)
        sample(out, "tolva_http_requests_total",
               label("route", k.first) + ',' + label("status", QByteArray::number(k.second)),
               QByteArray::number(m_requests.value(k)));

    header(out, "tolva_http_request_duration_seconds", "histogram", "Time from a request's arrival to its answer, by route.");
    QList<QByteArray> routes = m_latency.keys();
    std::sort(routes.begin(), routes.end());
    for (const QByteArray &r : routes) {
        const Latency &l = m_latency[r];
        const QByteArray rl = label("route", r);
        // The format wants running totals: stored counts of 3, 2, 0 go out as 3, 5, 5. The +Inf
        // line takes l.count, which also holds the requests slower than the last bound.
        quint64 cumulative = 0;
        for (size_t i = 0; i < kBuckets.size(); ++i) {
            cumulative += l.buckets[i];
            sample(out, "tolva_http_request_duration_seconds_bucket", rl + ',' + label("le", num(kBuckets[i])),
                   QByteArray::number(cumulative));
        }
        sample(out, "tolva_http_request_duration_seconds_bucket", rl + ",le=\"+Inf\"", QByteArray::number(l.count));
        sample(out, "tolva_http_request_duration_seconds_sum", rl, num(l.sum));
        sample(out, "tolva_http_request_duration_seconds_count", rl, QByteArray::number(l.count));
    }
}

// Each atomic is read by itself, so the figures may be moments apart.
void Metrics::eventMetrics(QByteArray &out, qint64 rigsActive) const
{
    single(out, "tolva_http_connections_open", "gauge", "Open HTTP connections.", m_connections.load());
    single(out, "tolva_rig_reports_total", "counter", "Rig reports stored.", m_reports.load());
    // An unknown number is left out, since 0 would read as no rig reporting.
    if (rigsActive >= 0)
        single(out, "tolva_rigs_reporting", "gauge", "Rigs that reported in the last 5 minutes.", rigsActive);

    header(out, "tolva_commands_total", "counter", "Remote commands by stage: queued from the website, delivered in a report's reply, confirmed taken in by the rig (dropped from its queue).");
    sample(out, "tolva_commands_total", "stage=\"queued\"", QByteArray::number(m_cmdQueued.load()));
    sample(out, "tolva_commands_total", "stage=\"delivered\"", QByteArray::number(m_cmdDelivered.load()));
    sample(out, "tolva_commands_total", "stage=\"confirmed\"", QByteArray::number(m_cmdConfirmed.load()));

    header(out, "tolva_signin_refusals_total", "counter", "Sign-ins and sign-ups refused, by reason.");
    // Must follow the order of Refusal and have a name for each value before Count, as the loop
    // runs up to Count.
    static const char *const kReasons[] = {"wrong_password", "throttled", "queue_full", "disabled", "signup_limit"};
    for (size_t i = 0; i < size_t(Refusal::Count); ++i)
        sample(out, "tolva_signin_refusals_total", label("reason", kReasons[i]), QByteArray::number(m_refusals[i].load()));

    single(out, "tolva_database_errors_total", "counter", "Failed database operations.", m_dbErrors.load());

    header(out, "tolva_mail_attempts_total", "counter", "E-mail messages handed to the SMTP relay, by kind and result.");
    // Writes a line for each kind and result, also at 0, so the series exist before the first
    // message.
    for (size_t i = 0; i < std::size(kMailKinds); ++i)
        for (int failed = 0; failed < 2; ++failed)
            sample(out, "tolva_mail_attempts_total",
                   label("kind", kMailKinds[i]) + ',' + label("result", failed ? "failed" : "sent"),
                   QByteArray::number(m_mails[i * 2 + size_t(failed)].load()));
    header(out, "tolva_push_attempts_total", "counter", "Web push messages POSTed to receivers, by kind and result.");
    for (size_t i = 0; i < std::size(kPushKinds); ++i)
        for (int failed = 0; failed < 2; ++failed)
            sample(out, "tolva_push_attempts_total",
                   label("kind", kPushKinds[i]) + ',' + label("result", failed ? "failed" : "delivered"),
                   QByteArray::number(m_pushes[i * 2 + size_t(failed)].load()));
    single(out, "tolva_alert_passes_total", "counter", "Passes of the watcher for stopped and sick rigs.", m_alertPasses.load());
}

} // namespace tolva
