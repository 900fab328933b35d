// Sending e-mail through the operator's SMTP relay, with libcurl, on a
// thread of its own: the event loop only puts messages in a queue.
//
// The queue is bounded, every attempt is bounded in time (connect and
// total), and a failed message is tried again a few times with growing
// waits before it is given up (and logged). The relay's password never
// reaches a log line.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tolva {

struct SmtpRelay {
    enum class Tls { StartTls, Implicit };
    QString host;          // empty: no relay, no e-mail
    int port = 587;
    Tls tls = Tls::StartTls;
    QString user;          // empty: no authentication
    QByteArray password;
    QString from;          // the sender's address
    QString caFile;        // empty: the system's authorities
    int connectTimeoutSecs = 10;
    int totalTimeoutSecs = 60;
    bool configured() const { return !host.isEmpty(); }
};

// One message: the recipient, its subject and its plain-text body.
struct Mail {
    QString to;
    QString subject;
    QString body;
    QByteArray kind;  // what it is, for the metrics and the log: "confirm", "stopped", "back"
};

// The message as it goes over SMTP: headers and body, CRLF line ends.
QByteArray composeMail(const Mail &m, const QString &from, const QByteArray &messageId);

class Mailer {
public:
    // Tries per message, and the waits between them.
    static constexpr int kTries = 4;
    static constexpr int kRetryWaitSecs[kTries - 1] = {60, 300, 900};
    static constexpr size_t kMaxQueued = 10000;

    explicit Mailer(SmtpRelay relay);
    ~Mailer();
    Mailer(const Mailer &) = delete;
    Mailer &operator=(const Mailer &) = delete;

    // False (and logged) when the queue is full.
    bool send(Mail m);

private:
    struct Queued {
        Mail mail;
        int tries = 0;
        std::chrono::steady_clock::time_point due;
    };
    void run();
    // One attempt; false with the reason in *error.
    bool deliver(const Mail &m, QString *error, bool *permanent);

    SmtpRelay m_relay;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Queued> m_queue;
    bool m_stop = false;
    std::atomic<bool> m_stopping{false};  // aborts a transfer under way
    std::thread m_thread;
};

} // namespace tolva
