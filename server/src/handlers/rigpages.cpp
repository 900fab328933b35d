#include "handlers/rigpages.h"

#include "handlers/reply.h"
#include "store/store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <sys/resource.h>
#include <unistd.h>

namespace tolva {

namespace {

QJsonObject rigJson(const RigView &r)
{
    QJsonArray pending;
    for (const QString &c : r.pendingCmds)
        pending.append(c);
    QJsonArray history;
    for (const HistoryPoint &p : r.history) {
        QJsonObject point{{QStringLiteral("t"), p.t},
                          {QStringLiteral("hps"), p.hps},
                          {QStringLiteral("status"), statusText(p.status)}};
        // Only a pause tells why; most points have nothing to say.
        if (p.status == RigStatus::Paused && !p.why.isEmpty())
            point.insert(QStringLiteral("why"), p.why);
        history.append(point);
    }
    return QJsonObject{{QStringLiteral("worker"), r.worker},
                       {QStringLiteral("lastSeen"), qint64(std::floor(r.lastSeen))},
                       {QStringLiteral("report"), QJsonDocument::fromJson(r.reportJson).object()},
                       {QStringLiteral("pendingCmds"), pending},
                       {QStringLiteral("history"), history}};
}

// Rate buckets that have been full this long are forgotten (a full bucket
// and no bucket are the same).
constexpr int kPruneMs = 60 * 1000;

} // namespace

// Lives on a thread of its own, with its own connection to the database.
class RigPageWorker : public QObject {
public:
    RigPageWorker(const QString &dataDir, const QString &url) : m_dataDir(dataDir), m_url(url) {}

    void lowerPriority(int niceness)
    {
        // On Linux each thread has its own nice value: the event loop keeps
        // the CPU it needs for the reports while pages are built.
        if (niceness > 0 && ::setpriority(PRIO_PROCESS, ::gettid(), niceness) != 0)
            qCWarning(lcService) << "cannot lower the rig list thread's priority";
    }

    // The answer, and the page's rows in `rows`: its rigs, their history
    // points and queued commands (0 when nothing was read).
    HttpResponse build(const RigPageQuery &q, qint64 *rows)
    {
        *rows = 0;
        if (!m_store) {
            auto store = std::make_unique<Store>(m_dataDir, m_url, Store::Role::Reader);
            QString error;
            if (!store->open(&error)) {
                qCWarning(lcService) << "the rig list cannot open the database:" << error;
                return internalError();
            }
            m_store = std::move(store);
        }
        bool more = false;
        const auto rigs = m_store->rigs(q.account, q.now - 86400, q.now, q.after, q.limit, &more);
        if (!rigs)
            return internalError();
        QJsonArray list;
        for (const RigView &r : *rigs) {
            *rows += 1 + r.history.size() + r.pendingCmds.size();
            list.append(rigJson(r));
        }
        QJsonObject out{{QStringLiteral("now"), qint64(std::floor(q.now))}, {QStringLiteral("rigs"), list}};
        if (more)
            out.insert(QStringLiteral("next"), rigs->constLast().worker);
        return json(200, out);
    }

private:
    QString m_dataDir;
    QString m_url;
    std::unique_ptr<Store> m_store;
};

RigPages::RigPages(const Store &store, RigPageLimits limits, QObject *parent)
    : QObject(parent), m_limits(limits)
{
    m_clock.start();
    for (int i = 0; i < qMax(1, m_limits.threads); ++i) {
        auto *thread = new QThread(this);
        thread->setObjectName(QStringLiteral("rig-pages-%1").arg(i));
        auto *worker = new RigPageWorker(store.dataDir(), store.url());
        worker->moveToThread(thread);
        // The worker and its database connection end on their own thread.
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
        const int niceness = m_limits.niceness;
        QMetaObject::invokeMethod(worker, [worker, niceness] { worker->lowerPriority(niceness); },
                                  Qt::QueuedConnection);
        m_threads.push_back(thread);
        m_workers.push_back(worker);
        m_running.emplace_back();
    }
    m_prune.setInterval(kPruneMs);
    connect(&m_prune, &QTimer::timeout, this, &RigPages::pruneBuckets);
    m_prune.start();
}

RigPages::~RigPages()
{
    for (QThread *t : m_threads) {
        t->quit();
        t->wait();
    }
}

double RigPages::waitFor(QHash<QString, Bucket> &buckets, const QString &key, double rate, double burst, double t)
{
    const auto it = buckets.find(key);
    if (it == buckets.end())
        return 0;  // never asked, or so long ago that the bucket was full and forgotten
    it->level = std::min(burst, it->level + (t - it->at) * rate);
    it->at = t;
    return it->level >= 1 ? 0 : (1 - it->level) / rate;
}

void RigPages::take(QHash<QString, Bucket> &buckets, const QString &key, double amount, double rate, double burst)
{
    const double t = seconds();
    const auto it = buckets.find(key);
    if (it == buckets.end()) {
        buckets.insert(key, Bucket{std::min(burst, burst - amount), t});
        return;
    }
    it->level = std::min(burst, std::min(burst, it->level + (t - it->at) * rate) - amount);
    it->at = t;
}

void RigPages::refuse(const HttpResponder &resp, bool hold, double waitSecs, const QString &why)
{
    const qint64 s = qMax<qint64>(1, qint64(std::ceil(waitSecs)));
    HttpResponse r = apiError(429, QStringLiteral("%1; try again in %2 s.").arg(why).arg(s));
    r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(s)));
    if (hold)
        r.holdMs = int(s * 1000);
    resp.send(r);
}

void RigPages::request(const RigPageQuery &query, const QString &source, bool holdConnection,
                       const HttpResponder &resp)
{
    if (m_inProgress >= m_limits.waitingMax) {
        refuse(resp, holdConnection, 1, QStringLiteral("The service is busy listing rigs"));
        return;
    }
    if (m_perAccount.value(query.account) >= m_limits.perAccount
        || m_perSource.value(source) >= m_limits.perSource) {
        refuse(resp, holdConnection, 1, QStringLiteral("Too many rig lists at once"));
        return;
    }
    const double t = seconds();
    const QString accountKey = QString::number(query.account);
    const double wait = std::max(
        waitFor(m_accountBuckets, accountKey, m_limits.accountRate, m_limits.accountBurst, t),
        waitFor(m_sourceBuckets, source, m_limits.sourceRate, m_limits.sourceBurst, t));
    if (wait > 0) {
        refuse(resp, holdConnection, wait, QStringLiteral("Too many rig lists"));
        return;
    }
    // Rows owed for pages already built: the next page waits until they are paid.
    const double owed = std::max(
        waitFor(m_accountRows, accountKey, m_limits.accountRows, m_limits.accountRowsBurst, t),
        waitFor(m_sourceRows, source, m_limits.sourceRows, m_limits.sourceRowsBurst, t));
    if (owed > 0) {
        refuse(resp, holdConnection, owed, QStringLiteral("Too many rigs listed"));
        return;
    }
    take(m_accountBuckets, accountKey, 1, m_limits.accountRate, m_limits.accountBurst);
    take(m_sourceBuckets, source, 1, m_limits.sourceRate, m_limits.sourceBurst);
    ++m_inProgress;
    ++m_perAccount[query.account];
    ++m_perSource[source];
    std::deque<Job> &queue = m_waiting[query.account];
    if (queue.empty())
        m_turns.push_back(query.account);
    // Pages asked for at once are charged as they are admitted, as much as
    // the account's last page: the first one admitted leaves the others
    // waiting, rather than all of them passing the same check.
    Job job{query, source, resp, m_lastRows.value(query.account, 0)};
    chargeRows(job, job.rows);
    queue.push_back(std::move(job));
    startNext();
}

void RigPages::startNext()
{
    for (size_t w = 0; w < m_workers.size() && !m_turns.empty(); ++w) {
        if (m_running[w])
            continue;
        // Accounts take turns: one page each, in the order they came.
        Job job;
        bool found = false;
        while (!found && !m_turns.empty()) {
            const qint64 account = m_turns.front();
            m_turns.pop_front();
            const auto it = m_waiting.find(account);
            job = std::move(it->front());
            it->pop_front();
            if (it->empty())
                m_waiting.erase(it);
            else
                m_turns.push_back(account);
            // Nobody to answer: the client has gone, and the page is not built.
            found = job.resp.connected();
            if (!found) {
                chargeRows(job, -job.rows);
                release(job);
            }
        }
        if (!found)
            return;
        m_running[w] = std::move(job);
        RigPageWorker *worker = m_workers[w];
        QPointer<RigPages> self(this);
        const int index = int(w);
        // Only the query crosses to the worker's thread; the answer comes back.
        QMetaObject::invokeMethod(
            worker,
            [self, worker, index, query = m_running[w]->query] {
                qint64 rows = 0;
                const HttpResponse reply = worker->build(query, &rows);
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, index, reply, rows] {
                        if (self)
                            self->done(index, reply, rows);
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
}

void RigPages::done(int worker, const HttpResponse &reply, qint64 rows)
{
    const Job job = std::move(*m_running[size_t(worker)]);
    m_running[size_t(worker)].reset();
    release(job);
    // The page's cost, now that it is known (a client that has gone pays too).
    chargeRows(job, double(rows) - job.rows);
    m_lastRows.insert(job.query.account, double(rows));
    job.resp.send(reply);
    startNext();
}

void RigPages::release(const Job &job)
{
    --m_inProgress;
    if (--m_perAccount[job.query.account] <= 0)
        m_perAccount.remove(job.query.account);
    if (--m_perSource[job.source] <= 0)
        m_perSource.remove(job.source);
}

void RigPages::chargeRows(const Job &job, double rows)
{
    take(m_accountRows, QString::number(job.query.account), rows, m_limits.accountRows, m_limits.accountRowsBurst);
    take(m_sourceRows, job.source, rows, m_limits.sourceRows, m_limits.sourceRowsBurst);
}

void RigPages::pruneBuckets()
{
    const double t = seconds();
    const auto prune = [t](QHash<QString, Bucket> &buckets, double rate, double burst) {
        buckets.removeIf([&](QHash<QString, Bucket>::iterator it) {
            return it->level + (t - it->at) * rate >= burst;
        });
    };
    prune(m_accountBuckets, m_limits.accountRate, m_limits.accountBurst);
    prune(m_sourceBuckets, m_limits.sourceRate, m_limits.sourceBurst);
    prune(m_accountRows, m_limits.accountRows, m_limits.accountRowsBurst);
    prune(m_sourceRows, m_limits.sourceRows, m_limits.sourceRowsBurst);
    // An account whose rows are forgotten starts afresh.
    m_lastRows.removeIf([this](QHash<qint64, double>::iterator it) {
        return !m_accountRows.contains(QString::number(it.key()));
    });
}

} // namespace tolva
