#include "jobs.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcJobs, "tolva.jobs")

JobQueue::~JobQueue()
{
    if (m_pending > 0)
        qCWarning(lcJobs) << "model destroyed with" << m_pending << "jobs pending";
}

void JobQueue::start(Job job)
{
    ++m_pending;
    // The jobs a tick starts share one queued call (one wake-up of the event
    // loop instead of one each), and still run in the order started.
    m_queued.push_back(std::move(job));
    if (m_queued.size() > 1)
        return;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // Jobs started by these ones go into the next call.
            const std::vector<Job> jobs = std::exchange(m_queued, {});
            for (const auto &job : jobs) {
                // The task runs eagerly up to its first wait; dropping the
                // handle lets the coroutine finish on its own.
                QCoro::connect(job(), this, [this] { --m_pending; });
            }
        },
        Qt::QueuedConnection);
}
