// Web push: an alert POSTed as JSON to an https address the person gave,
// signed with their account's secret, on threads of their own (libcurl).
//
// Every try looks the host up once, refuses it unless each address it has is
// public (or in a network the operator allows), and connects only to those
// addresses: libcurl gets them pinned for the host, so nothing can answer a
// second lookup differently, while TLS still checks the certificate against
// the host's name (SNI and Host stay the name). Redirects are not followed,
// no proxy is used, certificates are always checked. Tries, times, queue and
// answer sizes are bounded; the secret and the address's path never reach
// the log.
#pragma once

#include "push/address.h"
#include "push/resolver.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tolva {

struct PushConfig {
    QList<Network> allowed;          // networks a push may reach besides public addresses
    QString caFile;                  // extra authorities for receivers' certificates; empty: the system's only
    std::optional<DnsServer> dns;    // ask this server instead of the system's resolver
    int connectTimeoutSecs = 5;
    int totalTimeoutSecs = 10;
    int threads = 4;
};

// One message to one receiver.
struct Push {
    qint64 account = 0;  // pushes of one account go one at a time
    QString url;
    QByteArray secret;   // the account's signing secret
    QByteArray body;     // the JSON
    QByteArray kind;     // for the metrics and the log: "slow", "test"...
};

// What one try came to.
struct PushResult {
    bool delivered = false;  // the receiver answered 2xx
    int status = 0;          // its HTTP status; 0 when it did not answer
    QString error;           // why not, in words for the person (empty when delivered)
    bool permanent = false;  // trying again would not help
};

// The signature header's value for a body sent at `timestamp` (unix seconds
// as text): "sha256=" and the hex HMAC-SHA256 of "<timestamp>.<body>" keyed
// with the secret.
QByteArray pushSignature(const QByteArray &secret, const QByteArray &timestamp, const QByteArray &body);

class Pusher {
public:
    static constexpr int kTries = 3;
    static constexpr int kRetryWaitSecs[kTries - 1] = {30, 120};
    static constexpr size_t kMaxQueued = 10000;
    static constexpr size_t kMaxQueuedPerAccount = 50;
    static constexpr qsizetype kMaxBody = 16 * 1024;
    static constexpr qsizetype kMaxAnswer = 64 * 1024;  // read of a receiver's answer, the rest is not

    explicit Pusher(PushConfig config);
    ~Pusher();
    Pusher(const Pusher &) = delete;
    Pusher &operator=(const Pusher &) = delete;

    // Queues an alert, tried up to kTries times; false (and logged) when the
    // queue, or the account's share of it, is full.
    bool send(Push p);
    // One try ahead of the queued alerts; `done` runs on `context`'s thread
    // with the result (not at all once `context` is gone).
    bool tryNow(Push p, QObject *context, std::function<void(const PushResult &)> done);
    // Only the lookup and the address check of `url`, as a try would make
    // them; `done` gets the reason it would be refused (empty: it would not).
    bool check(qint64 account, const QString &url, QObject *context, std::function<void(const QString &)> done);

private:
    struct Job {
        Push push;
        int tries = 0;
        bool checkOnly = false;
        bool urgent = false;  // a person waits for it
        std::chrono::steady_clock::time_point due;
        QPointer<QObject> context;
        std::function<void(const PushResult &)> done;
    };
    bool enqueue(Job job);
    void run();
    // The job to run next: due, of an account with nothing under way, the
    // urgent ones first, then the account that started one least lately.
    std::deque<Job>::iterator pick(std::chrono::steady_clock::time_point now,
                                   std::chrono::steady_clock::time_point *nextDue);
    PushResult attempt(const Job &job);
    void finish(Job job, const PushResult &r);

    PushConfig m_cfg;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    QHash<qint64, int> m_busy;  // accounts with a try under way
    QHash<qint64, std::chrono::steady_clock::time_point> m_lastStart;
    bool m_stop = false;
    std::atomic<bool> m_stopping{false};  // aborts transfers under way
    std::vector<std::thread> m_threads;
};

} // namespace tolva
