#include "mail/mailer.h"

#include "base/metrics.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QStringList>

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcMail, "tolva.mail", QtInfoMsg)

namespace tolva {

namespace {

// Header texts are ASCII here but for the address; a line end in a subject
// would start a header of its own.
QByteArray headerText(const QString &s)
{
    QString t = s;
    t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t.toUtf8();
}

QByteArray crlfLines(const QString &text)
{
    QByteArray out;
    for (const QString &line : text.split(QLatin1Char('\n')))
        out += line.toUtf8().replace('\r', "") + "\r\n";
    return out;
}

struct Upload {
    QByteArray data;
    qsizetype at = 0;
};

// A transfer under way ends when the service stops.
int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool> *>(user)->load() ? 1 : 0;
}

size_t readUpload(char *buf, size_t size, size_t n, void *user)
{
    auto *u = static_cast<Upload *>(user);
    const size_t left = size_t(u->data.size() - u->at);
    const size_t take = std::min(left, size * n);
    std::memcpy(buf, u->data.constData() + u->at, take);
    u->at += qsizetype(take);
    return take;
}

QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return raw.toHex();
}

} // namespace

QByteArray composeMail(const Mail &m, const QString &from, const QByteArray &messageId)
{
    QByteArray out;
    out += "From: " + headerText(from) + "\r\n";
    out += "To: " + headerText(m.to) + "\r\n";
    out += "Subject: " + headerText(m.subject) + "\r\n";
    out += "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    out += "Message-ID: <" + messageId + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    // Machine-sent: no vacation replies to it.
    out += "Auto-Submitted: auto-generated\r\n";
    out += "\r\n";
    out += crlfLines(m.body);
    return out;
}

Mailer::Mailer(SmtpRelay relay) : m_relay(std::move(relay))
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_thread = std::thread([this] { run(); });
}

Mailer::~Mailer()
{
    size_t left = 0;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_stopping = true;
        left = m_queue.size();
    }
    m_wake.notify_all();
    m_thread.join();
    if (left > 0)
        qCWarning(lcMail) << left << "e-mail messages were not sent before the service stopped";
}

bool Mailer::send(Mail m)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= kMaxQueued) {
            qCWarning(lcMail).noquote() << "the e-mail queue is full; a" << m.kind << "message to" << m.to
                                        << "is dropped";
            Metrics::instance().mail(m.kind, false);
            return false;
        }
        m_queue.push_back(Queued{std::move(m), 0, std::chrono::steady_clock::now()});
    }
    m_wake.notify_all();
    return true;
}

void Mailer::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stop)
            return;
        // The message due first (retries wait behind new ones).
        auto next = std::min_element(m_queue.begin(), m_queue.end(),
                                     [](const Queued &a, const Queued &b) { return a.due < b.due; });
        if (next == m_queue.end()) {
            m_wake.wait(lock);
            continue;
        }
        if (next->due > std::chrono::steady_clock::now()) {
            m_wake.wait_until(lock, next->due);
            continue;
        }
        Queued q = std::move(*next);
        m_queue.erase(next);
        lock.unlock();

        QString error;
        bool permanent = false;
        const bool ok = deliver(q.mail, &error, &permanent);
        ++q.tries;
        Metrics::instance().mail(q.mail.kind, ok);
        lock.lock();
        if (ok) {
            qCInfo(lcMail).noquote() << "sent a" << q.mail.kind << "message to" << q.mail.to;
            continue;
        }
        if (permanent || q.tries >= kTries) {
            qCWarning(lcMail).noquote() << "could not send a" << q.mail.kind << "message to" << q.mail.to << "("
                                        << error << "); given up after" << q.tries << "tries";
            continue;
        }
        const int wait = kRetryWaitSecs[q.tries - 1];
        qCWarning(lcMail).noquote() << "could not send a" << q.mail.kind << "message to" << q.mail.to << "("
                                    << error << "); next try in" << wait << "s";
        q.due = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
        m_queue.push_back(std::move(q));
    }
}

bool Mailer::deliver(const Mail &m, QString *error, bool *permanent)
{
    CURL *c = curl_easy_init();
    if (!c) {
        *error = QStringLiteral("libcurl could not start");
        return false;
    }
    const bool implicitTls = m_relay.tls == SmtpRelay::Tls::Implicit;
    const QByteArray url = QStringLiteral("%1://%2:%3")
                               .arg(implicitTls ? QLatin1String("smtps") : QLatin1String("smtp"),
                                    m_relay.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + m_relay.host + QLatin1Char(']')
                                                                             : m_relay.host)
                               .arg(m_relay.port)
                               .toUtf8();
    const QByteArray from = '<' + m_relay.from.toUtf8() + '>';
    const QByteArray to = '<' + m.to.toUtf8() + '>';
    const QByteArray domain = m_relay.from.section(QLatin1Char('@'), -1).toUtf8();
    Upload upload{composeMail(m, m_relay.from, randomHex(16) + '@' + domain), 0};
    const QByteArray user = m_relay.user.toUtf8();
    const QByteArray ca = m_relay.caFile.toLocal8Bit();
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist *rcpt = curl_slist_append(nullptr, to.constData());

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // STARTTLS is required, not tried: no mail (or password) in clear text.
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_relay.password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.data.size()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(m_relay.connectTimeoutSecs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(m_relay.totalTimeoutSecs));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &m_stopping);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    const CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    if (rc == CURLE_OK)
        return true;
    *error = QStringLiteral("%1%2").arg(QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc)),
                                        code ? QStringLiteral(", the relay answered %1").arg(code) : QString());
    // The relay refused the recipient or the message for good: trying again
    // gives the same answer (a refused sign-in, 535, may be fixed meanwhile).
    *permanent = code >= 550 && code <= 554;
    return false;
}

} // namespace tolva
