#include "xmrighttp.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QObject>
#include <QTcpSocket>
#include <QTimerEvent>

#include <QCoro/QCoroSignal>

#include <memory>

QByteArray xmrigAuthorization(const QString &token)
{
    return "Bearer " + token.toUtf8();
}

namespace {

// The head of an answer: its status and Content-Length, none when it is not
// a well-formed HTTP/1.x head this client accepts.
struct Head {
    int status = 0;
    std::optional<qsizetype> length;
};

std::optional<Head> readHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    QByteArray first = lines.value(0);
    if (first.endsWith('\r'))
        first.chop(1);
    // "HTTP/1.1 200 OK"; the reason phrase may be empty or missing.
    if (!(first.startsWith("HTTP/1.1 ") || first.startsWith("HTTP/1.0 ")) || first.size() < 12
        || (first.size() > 12 && first.at(12) != ' '))
        return std::nullopt;
    Head out;
    for (int i = 9; i < 12; ++i) {
        const char c = first.at(i);
        if (c < '0' || c > '9')
            return std::nullopt;
        out.status = out.status * 10 + (c - '0');
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding")
            return std::nullopt;
        if (name != "content-length")
            continue;
        if (value.isEmpty() || value.size() > 12)
            return std::nullopt;
        qsizetype n = 0;
        for (const char c : value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (out.length && *out.length != n)
            return std::nullopt;
        out.length = n;
    }
    return out;
}

// One GET on its own connection, driven by the socket's signals on the
// calling thread. done() is emitted once, with answer() set or not.
class Get : public QObject {
    Q_OBJECT
public:
    Get(quint16 port, const QByteArray &request, int deadlineMs) : m_request(request)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this] { m_socket.write(m_request); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { take(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { peerClosed(); });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            // A close by XMRig after its answer is the normal end; disconnected() follows.
            if (e != QAbstractSocket::RemoteHostClosedError)
                finish(std::nullopt);
        });
        m_deadline = startTimer(deadlineMs);
        // XMRig is on this machine: never through a proxy.
        m_socket.setProxy(QNetworkProxy::NoProxy);
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }

    bool isDone() const { return m_done; }
    const std::optional<XmrigAnswer> &answer() const { return m_answer; }

signals:
    void done();

protected:
    void timerEvent(QTimerEvent *e) override
    {
        if (e->timerId() == m_deadline)
            finish(std::nullopt);
    }

private:
    void take()
    {
        if (m_done)
            return;
        m_buffer += m_socket.readAll();
        if (!m_head) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > xmrigHeadLimit)
                    finish(std::nullopt);
                return;
            }
            const std::optional<Head> head = end <= xmrigHeadLimit ? readHead(m_buffer.left(end)) : std::nullopt;
            if (!head || (head->length && *head->length > xmrigBodyLimit)) {
                finish(std::nullopt);
                return;
            }
            m_head = head;
            m_buffer.remove(0, end + 4);
        }
        if (m_buffer.size() > xmrigBodyLimit || (m_head->length && m_buffer.size() > *m_head->length)) {
            finish(std::nullopt);
            return;
        }
        // The whole announced body: no need to wait for XMRig's close.
        if (m_head->length && m_buffer.size() == *m_head->length)
            finish(XmrigAnswer{m_head->status, m_buffer});
    }

    void peerClosed()
    {
        take();
        if (m_done)
            return;
        // Without a Content-Length the body is everything up to the close.
        if (m_head && !m_head->length)
            finish(XmrigAnswer{m_head->status, m_buffer});
        else
            finish(std::nullopt);
    }

    void finish(std::optional<XmrigAnswer> answer)
    {
        if (m_done)
            return;
        m_done = true;
        m_answer = std::move(answer);
        killTimer(m_deadline);
        m_socket.disconnect(this);
        m_socket.abort();
        emit done();
    }

    QTcpSocket m_socket{this};
    QByteArray m_request;
    QByteArray m_buffer;
    std::optional<Head> m_head;
    std::optional<XmrigAnswer> m_answer;
    int m_deadline = 0;
    bool m_done = false;
};

// Deleted from the event loop: done() may come from inside the socket's own
// signal.
struct LaterDelete {
    void operator()(QObject *o) const { o->deleteLater(); }
};

} // namespace

QCoro::Task<std::optional<XmrigAnswer>> xmrigGet(quint16 port, QString token, QByteArray path, int deadlineMs)
{
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nAuthorization: " + xmrigAuthorization(token) + "\r\nConnection: close\r\n\r\n";
    const std::unique_ptr<Get, LaterDelete> get(new Get(port, request, deadlineMs));
    if (!get->isDone())
        co_await qCoro(get.get(), &Get::done);
    co_return get->answer();
}

#include "xmrighttp.moc"
