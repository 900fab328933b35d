/*
 * A small HTTP server on the loopback address that gives prepared replies and records what it was
 * asked. Bytes gather in one buffer per socket until a request is complete; the request is then
 * matched by path, recorded, announced through requested(), and answered at once, late or not at
 * all. Replies are looked up as each request arrives, so on() and next() must come before the
 * request they are meant for.
 */
#include "stubserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

bool StubRequest::hasHeader(const QByteArray &name) const
{
    // onData() stores names in lower case, so lowering `name` makes the match ignore case.
    for (const auto &h : headers)
        if (h.first == name.toLower())
            return true;
    return false;
}

QByteArray StubRequest::header(const QByteArray &name) const
{
    // The first of several equal headers wins; an empty result can also be a header with no value,
    // which hasHeader() tells apart.
    for (const auto &h : headers)
        if (h.first == name.toLower())
            return h.second;
    return {};
}

StubServer::StubServer(QObject *parent) : QObject(parent)
{
    // Port 0 lets the system pick a free one; url() carries the result.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                m_buffers.remove(s);
                s->deleteLater();
            });
        }
    });
}

StubServer::~StubServer()
{
    // Connections still open are deleted with m_server, after the other
    // members are gone, and a dying socket still emits disconnected():
    // detach them from this object first.
    for (QTcpSocket *s : m_server.findChildren<QTcpSocket *>())
        s->disconnect(this);
}

QString StubServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port()) + path;
}

void StubServer::on(const QByteArray &path, const StubReply &reply)
{
    m_standing[path] = reply;
}

void StubServer::next(const QByteArray &path, const StubReply &reply)
{
    // Queued replies are used up one per request, in order, before the standing one applies again.
    m_queued[path].append(reply);
}

QList<StubRequest> StubServer::requestsTo(const QByteArray &path) const
{
    QList<StubRequest> out;
    for (const StubRequest &r : requests)
        if (r.path == path)
            out.append(r);
    return out;
}

void StubServer::onData(QTcpSocket *s)
{
    QByteArray &buf = m_buffers[s];
    buf += s->readAll();
    for (;;) {
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        StubRequest req;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        // Replies are keyed without the query: "/fee?w=a" is looked up as "/fee", while `target`
        // keeps the whole.
        req.path = req.target.left(req.target.indexOf('?') < 0 ? req.target.size() : req.target.indexOf('?'));
        qsizetype length = 0;
        for (const QByteArray &raw : lines.mid(1)) {
            const int colon = raw.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = raw.left(colon).trimmed().toLower();
            const QByteArray value = raw.mid(colon + 1).trimmed();
            req.headers.append({name, value});
            if (name == "content-length")
                length = value.toLongLong();
        }
        // The body is still arriving, so the buffer stays untouched and the next readyRead parses
        // it from the start. With the blank line at 50 and a length of 20, 74 bytes are needed.
        if (buf.size() < end + 4 + length)
            return;
        req.body = buf.mid(end + 4, length);
        buf.remove(0, end + 4 + length);

        StubReply reply{404, R"({"error":"not found"})"};
        if (auto q = m_queued.find(req.path); q != m_queued.end() && !q->isEmpty())
            reply = q->takeFirst();
        else if (auto st = m_standing.find(req.path); st != m_standing.end())
            reply = *st;
        requests.append(req);
        // The reply is already chosen here, so a slot that calls on() or next() affects later
        // requests only.
        emit requested(req);

        if (reply.hang)
            return;
        if (reply.delayMs > 0) {
            // The socket may disconnect and be deleted during the delay; the guard is then null
            // and nothing is sent.
            QPointer<QTcpSocket> guard(s);
            QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
                if (guard)
                    answer(guard, reply);
            });
        } else {
            answer(s, reply);
        }
    }
}

void StubServer::answer(QTcpSocket *s, const StubReply &r)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " Status\r\n";
    if (!r.contentType.isEmpty())
        head += "Content-Type: " + r.contentType + "\r\n";
    for (const auto &h : r.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    const QByteArray whole = r.raw ? *r.raw : head + r.body;
    if (r.cutBody) {
        // The header still promises the full length: of a 10-byte body 5 arrive. The flush comes
        // first because abort() discards unsent bytes.
        s->write(head + r.body.left(r.body.size() / 2));
        s->flush();
        s->abort();
        return;
    }
    if (r.trickleMs > 0) {
        // Never silent for long, never done soon.
        auto *timer = new QTimer(s);
        // Shared, so that each tick finds what the last one left. One byte goes out per tick, and
        // the tick after the last byte closes the connection.
        auto rest = std::make_shared<QByteArray>(whole);
        connect(timer, &QTimer::timeout, s, [s, timer, rest] {
            if (rest->isEmpty()) {
                timer->stop();
                s->disconnectFromHost();
                return;
            }
            s->write(rest->left(1));
            rest->remove(0, 1);
        });
        timer->start(r.trickleMs);
        return;
    }
    s->write(whole);
    // Closes only after the pending bytes are written.
    s->disconnectFromHost();
}
