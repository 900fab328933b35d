// The model's jobs: asynchronous work queued to run on the main thread after
// the current call returns, in the order started. The face and its parts
// share one queue, so that a test can wait until nothing is left to do.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

class JobQueue : public QObject {
    Q_OBJECT
public:
    using Job = std::function<QCoro::Task<>()>;
    explicit JobQueue(QObject *parent = nullptr) : QObject(parent) {}
    ~JobQueue() override;

    // Queues `job` to run on the main thread after the current one returns.
    void start(Job job);
    // Jobs queued or in flight.
    int pending() const { return m_pending; }

private:
    int m_pending = 0;
    // Jobs started since the last turn of the event loop, run together by one queued call.
    std::vector<Job> m_queued;
};
