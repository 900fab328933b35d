/*
 * Delivers signed JSON messages to https receivers from a pool of worker threads that share one
 * queue. send, tryNow and check all go through enqueue; a worker in run takes a job chosen by
 * pick, works on it in attempt without the lock, then hands the result to finish, which reports
 * it, drops the job or queues it again. m_mutex guards the queue and the per-account maps m_busy
 * and m_lastStart, while m_stopping is atomic so that a running transfer can read it. Each attempt
 * looks the host up afresh and ties the connection to the addresses it has checked.
 */
#include "push/pusher.h"

#include "base/metrics.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPush, "tolva.push", QtInfoMsg)

namespace tolva {

namespace {

using Clock = std::chrono::steady_clock;

// What the log may say of a receiver: scheme, host and port. Its path and
// query often hold the receiver's own token.
QString origin(const QUrl &url)
{
    return url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo
                        | QUrl::StripTrailingSlash);
}

// The addresses a try may connect to, for libcurl's socket callback.
struct Pinned {
    QList<QHostAddress> addresses;
    bool strayed = false;  // libcurl asked for another one (it never should)
};

// The last gate before a connection: whatever libcurl resolved, no socket is opened to an address
// outside the checked list. CURL_SOCKET_BAD only looks like a failed connection to libcurl, so
// strayed tells attempt the real cause.
curl_socket_t openPinned(void *user, curlsocktype purpose, curl_sockaddr *addr)
{
    auto *pinned = static_cast<Pinned *>(user);
    if (purpose != CURLSOCKTYPE_IPCXN || !pinned->addresses.contains(QHostAddress(&addr->addr))) {
        pinned->strayed = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(addr->family, addr->socktype, addr->protocol);
}

// The receiver's answer is not needed beyond its status: a little is read
// and dropped, and a long one ends the transfer.
size_t dropAnswer(char *, size_t size, size_t n, void *user)
{
    // The count runs over all calls of one transfer. Returning less than was offered makes libcurl
    // end with CURLE_WRITE_ERROR, which attempt still takes as delivered when the status is 2xx.
    auto *read = static_cast<qsizetype *>(user);
    *read += qsizetype(size * n);
    return *read > Pusher::kMaxAnswer ? 0 : size * n;
}

// A non-zero return makes libcurl abort the transfer, so the destructor need not wait out the full
// timeout.
int stopping(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool> *>(user)->load() ? 1 : 0;
}

// The looked-up addresses of the push's host, each allowed; none, with the
// reason, otherwise.
QList<QHostAddress> checkedAddresses(const QUrl &url, const PushConfig &cfg, PushResult *r)
{
    const QString host = url.host(QUrl::FullyEncoded);
    QString error;
    const QList<QHostAddress> addresses = resolveHost(host, cfg.dns, &error);
    if (addresses.isEmpty()) {
        // Not marked permanent, since a failed lookup may succeed on a later try; a refused
        // address below is.
        r->error = QStringLiteral("The push address's host %1.").arg(error.isEmpty() ? host + QStringLiteral(" has no address") : error);
        return {};
    }
    for (const QHostAddress &a : addresses) {
        // One refused address rejects the host, even if its others are public, because libcurl may
        // connect to any of them. When all pass, the error is left empty, which check reports as
        // success.
        r->error = addressRefusal(host, a, cfg.allowed);
        if (!r->error.isEmpty()) {
            r->permanent = true;
            return {};
        }
    }
    return addresses;
}

QString transferError(CURLcode rc, const char *errbuf, int timeoutSecs)
{
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("The receiver did not answer within %1 s.").arg(timeoutSecs);
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("The receiver could not be reached (%1).").arg(QString::fromUtf8(errbuf));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("The receiver's TLS could not be trusted (%1).").arg(QString::fromUtf8(errbuf));
    default:
        // libcurl does not fill the buffer for every error, hence the fallback to its general text
        // for the code.
        return QStringLiteral("The push failed (%1).").arg(QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    }
}

} // namespace

// HMAC-SHA256 over the timestamp, a dot and the exact body bytes: timestamp 1700000000 and body {}
// sign "1700000000.{}". Since the timestamp is covered, it cannot be changed without breaking the
// signature. The result is "sha256=" and 64 hex digits.
QByteArray pushSignature(const QByteArray &secret, const QByteArray &timestamp, const QByteArray &body)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, secret);
    mac.addData(timestamp);
    mac.addData(".");
    mac.addData(body);
    return "sha256=" + mac.result().toHex();
}

Pusher::Pusher(PushConfig config) : m_cfg(std::move(config))
{
    static std::once_flag once;
    // Global set-up must be finished before any worker uses libcurl, and must run once however
    // many Pushers exist.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    for (int i = 0; i < std::max(1, m_cfg.threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

Pusher::~Pusher()
{
    size_t left = 0;
    {
        // Setting m_stop under the lock keeps a worker from missing it between its test and its
        // wait. The queue count stays true afterwards, as workers take no more jobs and finish no
        // longer requeues.
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_stopping = true;
        left = m_queue.size();
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
    if (left > 0)
        qCWarning(lcPush) << left << "push messages were not sent before the service stopped";
}

// True means only that the message was queued; its outcome goes to the log and the metrics.
bool Pusher::send(Push p)
{
    return enqueue(Job{std::move(p), 0, false, false, Clock::now(), nullptr, {}});
}

// Makes a single try, ahead of ordinary messages, and is never requeued. done is posted to the
// thread of context, and is not called when this returns false.
bool Pusher::tryNow(Push p, QObject *context, std::function<void(const PushResult &)> done)
{
    return enqueue(Job{std::move(p), 0, false, true, Clock::now(), context, std::move(done)});
}

// Runs only the address checks of attempt, which returns before it would need a body or secret.
// done gets an empty string when the address is acceptable.
bool Pusher::check(qint64 account, const QString &url, QObject *context, std::function<void(const QString &)> done)
{
    Push p;
    p.account = account;
    p.url = url;
    p.kind = "check";
    return enqueue(Job{std::move(p), 0, true, true, Clock::now(), context,
                       [done = std::move(done)](const PushResult &r) { done(r.error); }});
}

bool Pusher::enqueue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        const qint64 account = job.push.account;
        // Counts waiting jobs only, not one being sent. Retries are put back by finish without
        // passing these limits, so a full queue does not cost an accepted message its next try.
        const auto mine = std::count_if(m_queue.cbegin(), m_queue.cend(), [account](const Job &j) { return j.push.account == account; });
        if (m_queue.size() >= kMaxQueued || size_t(mine) >= kMaxQueuedPerAccount) {
            qCWarning(lcPush).noquote() << "the push queue is full; a" << job.push.kind << "message of account" << account
                                        << "is dropped";
            if (!job.checkOnly)
                Metrics::instance().push(job.push.kind, false);
            return false;
        }
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_all();
    return true;
}

// Needs m_mutex held. Among due jobs of idle accounts, urgent ones come first, then the account
// whose last start is oldest; ties keep queue order. If account 1 started at 5 s and account 2 has
// no recorded start, account 2 goes next, so a long backlog cannot starve others. nextDue is
// lowered to the earliest future due time.
std::deque<Pusher::Job>::iterator Pusher::pick(Clock::time_point now, Clock::time_point *nextDue)
{
    auto best = m_queue.end();
    const auto started = [this](qint64 account) { return m_lastStart.value(account, Clock::time_point::min()); };
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->due > now) {
            *nextDue = std::min(*nextDue, it->due);
            continue;
        }
        // One job per account at a time. This does not touch nextDue, because the worker that
        // finishes the account's job wakes the others.
        if (m_busy.contains(it->push.account))
            continue;
        if (best == m_queue.end() || (it->urgent && !best->urgent)
            || (it->urgent == best->urgent && started(it->push.account) < started(best->push.account)))
            best = it;
    }
    return best;
}

void Pusher::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stop)
            return;
        Clock::time_point nextDue = Clock::time_point::max();
        const auto it = pick(Clock::now(), &nextDue);
        if (it == m_queue.end()) {
            if (nextDue == Clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, nextDue);
            continue;
        }
        // The job leaves the queue before the lock is released, since other threads may then
        // change the deque and invalidate the iterator.
        Job job = std::move(*it);
        m_queue.erase(it);
        const qint64 account = job.push.account;
        ++m_busy[account];
        m_lastStart[account] = Clock::now();
        lock.unlock();

        const PushResult r = attempt(job);
        ++job.tries;

        lock.lock();
        // The entry must go at zero, because pick tests for the key and not the count; a leftover
        // zero would block the account for good.
        if (--m_busy[account] == 0)
            m_busy.remove(account);
        // Forgotten once nothing of the account is queued, so the map does not grow with every
        // account ever seen.
        if (!std::any_of(m_queue.cbegin(), m_queue.cend(), [account](const Job &j) { return j.push.account == account; }))
            m_lastStart.remove(account);
        finish(std::move(job), r);
        // The account is free again and a retry may have set a new due time, so sleeping workers
        // must choose and time their wait anew.
        m_wake.notify_all();
    }
}

// Called with m_mutex held, as it reads m_stop and may push to the queue.
void Pusher::finish(Job job, const PushResult &r)
{
    const QString where = origin(QUrl(job.push.url));
    if (job.checkOnly || job.urgent) {
        if (!job.checkOnly)
            qCInfo(lcPush).noquote() << QStringLiteral("a %1 of account %2 to %3: %4")
                                            .arg(QString::fromLatin1(job.push.kind))
                                            .arg(job.push.account)
                                            .arg(where, r.delivered ? QStringLiteral("answer %1").arg(r.status) : r.error);
        // Queued, so done runs later in the event loop of context's thread, outside the lock, and
        // may itself call send or check.
        if (job.context && job.done)
            QMetaObject::invokeMethod(job.context.data(), [done = std::move(job.done), r] { done(r); }, Qt::QueuedConnection);
        return;
    }
    if (r.delivered) {
        qCInfo(lcPush).noquote() << QStringLiteral("sent a %1 message of account %2 to %3 (answer %4)")
                                        .arg(QString::fromLatin1(job.push.kind))
                                        .arg(job.push.account)
                                        .arg(where)
                                        .arg(r.status);
        return;
    }
    if (r.permanent || job.tries >= kTries || m_stop) {
        qCWarning(lcPush).noquote() << "could not push a" << job.push.kind << "message of account" << job.push.account
                                    << "to" << where << "(" << r.error << "); given up after" << job.tries << "tries";
        return;
    }
    // tries is at least 1 and below kTries here. With kTries at 3, say, the first failure waits
    // entry 0, the second entry 1, and the third has already given up above.
    const int wait = kRetryWaitSecs[job.tries - 1];
    qCWarning(lcPush).noquote() << "could not push a" << job.push.kind << "message of account" << job.push.account
                                << "to" << where << "(" << r.error << "); next try in" << wait << "s";
    job.due = Clock::now() + std::chrono::seconds(wait);
    m_queue.push_back(std::move(job));
}

PushResult Pusher::attempt(const Job &job)
{
    PushResult r;
    const Push &p = job.push;
    const QString problem = pushUrlProblem(p.url);
    if (!problem.isEmpty()) {
        r.error = problem;
        r.permanent = true;
        return r;
    }
    const QUrl url(p.url, QUrl::StrictMode);
    // On failure the list is empty and r already holds the reason.
    Pinned pinned{checkedAddresses(url, m_cfg, &r)};
    if (pinned.addresses.isEmpty() || job.checkOnly)
        return r;
    if (p.body.size() > kMaxBody) {
        r.error = QStringLiteral("The message is too long to push.");
        r.permanent = true;
        return r;
    }

    CURL *c = curl_easy_init();
    if (!c) {
        r.error = QStringLiteral("The push could not start.");
        return r;
    }
    const QString host = url.host(QUrl::FullyEncoded);
    const int port = url.port(443);
    QStringList pins;
    for (const QHostAddress &a : pinned.addresses)
        pins.append(a.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + a.toString() + QLatin1Char(']') : a.toString());
    const QByteArray pin = QStringLiteral("%1:%2:%3").arg(host).arg(port).arg(pins.join(QLatin1Char(','))).toLatin1();
    // A host that is itself an IP address needs no lookup and so no pin; openPinned still checks
    // it.
    curl_slist *resolve = QHostAddress(host).isNull() ? curl_slist_append(nullptr, pin.constData()) : nullptr;
    const QByteArray target = url.toString(QUrl::FullyEncoded).toLatin1();
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    curl_slist *headers = nullptr;
    // The header and the signature must use the same timestamp, taken anew for each try. The bare
    // "Expect:" removes the header with which libcurl may otherwise wait for a 100 answer before
    // sending the body.
    for (const QByteArray &h : {QByteArray("Content-Type: application/json"), "X-Tolva-Timestamp: " + timestamp,
                                "X-Tolva-Signature: " + pushSignature(p.secret, timestamp, p.body), QByteArray("Expect:")})
        headers = curl_slist_append(headers, h.constData());
    const QByteArray ca = m_cfg.caFile.toLocal8Bit();
    char errbuf[CURL_ERROR_SIZE] = {};
    qsizetype answered = 0;

    curl_easy_setopt(c, CURLOPT_URL, target.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect could lead to a host that was never checked, so a 3xx is reported as a permanent
    // failure instead.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (resolve)
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openPinned);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &pinned);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "tolva-service");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so it must outlive the transfer; run holds the job until
    // attempt returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, p.body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(p.body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, dropAnswer);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answered);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(m_cfg.connectTimeoutSecs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(m_cfg.totalTimeoutSecs));
    // Keeps libcurl from using signals for timeouts, which are not usable with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopping);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &m_stopping);
    // Without this libcurl never calls the progress function, and stopping could not end a
    // transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    const CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // The lists are not copied by libcurl either, so they are freed only after the transfer.
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    curl_easy_cleanup(c);

    r.status = int(code);
    if (pinned.strayed) {
        r.error = QStringLiteral("The push went to an address other than the one checked, and was stopped.");
        r.permanent = true;
    } else if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && code >= 200 && code < 300)) {
        // A status may have arrived before the failure, such as a 200 followed by a timeout in the
        // body; it is cleared so that it does not pass for an answer.
        r.status = 0;
        r.error = transferError(rc, errbuf, m_cfg.totalTimeoutSecs);
    } else if (code >= 200 && code < 300) {
        r.delivered = true;
    } else if (code >= 300 && code < 400) {
        r.error = QStringLiteral("The receiver answered %1, a redirect, which is not followed: give its final address.").arg(code);
        r.permanent = true;
    } else {
        r.error = QStringLiteral("The receiver answered %1.").arg(code);
        // Other 4xx answers would come again for the same message, so 404 is final, while 408, 429
        // and 503 are tried again.
        r.permanent = code >= 400 && code < 500 && code != 408 && code != 429;
    }
    if (!job.checkOnly)
        Metrics::instance().push(p.kind, r.delivered);
    return r;
}

} // namespace tolva
