/*
 * Runs jobs on a thread pool, sharing its threads among sources by turns. A job's work runs on a
 * pool thread; the function it returns runs back on this object's thread, which then starts
 * waiting jobs. A source stands in m_turns exactly once while it has jobs waiting. No lock guards
 * this state, so add() belongs on the object's thread.
 */
#include "handlers/hashqueue.h"

#include <QPointer>

#include <algorithm>

namespace tolva {

HashQueue::HashQueue(int threads, int maxWaiting, int maxPerSource, QObject *parent)
    : QObject(parent), m_threads(threads), m_maxWaiting(maxWaiting), m_maxPerSource(maxPerSource)
{
    m_pool.setMaxThreadCount(threads);
}

// Running work still posts to this object, so it must finish before the members go.
HashQueue::~HashQueue() { m_pool.waitForDone(); }

bool HashQueue::add(const QString &source, Work work, std::function<void()> dropped, std::function<bool()> wanted,
                    bool urgent)
{
    const qsizetype mine = m_jobs.value(source).size();
    if (mine >= m_maxPerSource && !urgent)
        return false;
    if (m_waiting >= m_maxWaiting) {
        // Full: take the newest place of the source holding the most, if it
        // holds at least two more than this source would.
        auto longest = m_jobs.end();
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
            if (longest == m_jobs.end() || it->size() > longest->size())
                longest = it;
        // With 1 job of this source waiting, the longest queue must hold 3: the swap leaves 2 and
        // 2. At 2 the job is refused, or two sources could evict each other in turn.
        if (longest == m_jobs.end() || longest->size() < (urgent ? 1 : mine + 2))
            return false;
        Job evicted = std::move(longest->back());
        longest->pop_back();
        --m_waiting;
        if (longest->empty()) {
            m_turns.erase(std::find(m_turns.begin(), m_turns.end(), longest.key()));
            m_jobs.erase(longest);
        }
        if (evicted.dropped)
            evicted.dropped();
    }
    std::deque<Job> &queue = m_jobs[source];
    Job job{std::move(work), std::move(dropped), std::move(wanted)};
    if (urgent) {
        // This source's turn comes next, with this job first.
        if (!queue.empty())
            m_turns.erase(std::find(m_turns.begin(), m_turns.end(), source));
        m_turns.push_front(source);
        queue.push_front(std::move(job));
    } else {
        if (queue.empty())
            m_turns.push_back(source);
        queue.push_back(std::move(job));
    }
    ++m_waiting;
    startNext();
    return true;
}

void HashQueue::startNext()
{
    // Sources alternate: A with 3 jobs and B with 1 run as A, B, A, A.
    while (m_running < m_threads && !m_turns.empty()) {
        const QString source = m_turns.front();
        m_turns.pop_front();
        auto it = m_jobs.find(source);
        Job job = std::move(it->front());
        it->pop_front();
        if (it->empty())
            m_jobs.erase(it);
        else
            m_turns.push_back(source);
        --m_waiting;
        // Asked only when the turn comes; an unwanted job takes no thread, and dropped is not
        // called.
        if (job.wanted && !job.wanted())
            continue;
        ++m_running;
        QPointer<HashQueue> self(this);
        m_pool.start([self, work = std::move(job.work)]() {
            std::function<void()> done = work();
            QMetaObject::invokeMethod(
                self.data(),
                [self, done = std::move(done)]() {
                    if (!self)
                        return;
                    // Freed before done() runs, so an add() made in there can use the thread.
                    --self->m_running;
                    if (done)
                        done();
                    self->startNext();
                },
                Qt::QueuedConnection);
        });
    }
}

} // namespace tolva
