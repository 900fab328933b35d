// Password hashing off the event loop, on a few threads, with the waiting
// room shared fairly between the sources of the requests: each source waits
// its turn (round robin), may hold only a few places, and when the room is
// full a newcomer takes a place from the source holding the most.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>

namespace tolva {

class HashQueue : public QObject {
    Q_OBJECT
public:
    // Runs on a worker thread; what it returns then runs on the event loop.
    using Work = std::function<std::function<void()>()>;

    HashQueue(int threads, int maxWaiting, int maxPerSource, QObject *parent = nullptr);
    ~HashQueue() override;

    // False when the source already holds its share (or the room is full
    // and no other source holds more). `dropped` runs, on the event loop, if
    // the job later gives up its place to another source's. A job whose
    // `wanted` says false when its turn comes (its client has gone) is
    // skipped without a word.
    // An `urgent` job (the owner's device signing in) goes before the other
    // waiting jobs, beyond its source's share, and when the room is full
    // takes the newest place of the source holding the most, however few
    // that source holds.
    bool add(const QString &source, Work work, std::function<void()> dropped, std::function<bool()> wanted,
             bool urgent = false);
    int waiting() const { return m_waiting; }
    void waitForDone() { m_pool.waitForDone(); }

private:
    struct Job {
        Work work;
        std::function<void()> dropped;
        std::function<bool()> wanted;
    };
    void startNext();

    QThreadPool m_pool;
    int m_threads;
    int m_maxWaiting;
    int m_maxPerSource;
    QHash<QString, std::deque<Job>> m_jobs;  // waiting, per source
    std::deque<QString> m_turns;             // sources with waiting jobs, next to be served first
    int m_waiting = 0;
    int m_running = 0;
};

} // namespace tolva
