#include "http.h"
#include "http/parser.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcHttp, "tolva.http", QtInfoMsg)

namespace tolva {

namespace {

constexpr qint64 kFileChunk = 64 * 1024;
constexpr qint64 kWriteHighWater = 256 * 1024;


} // namespace

void HttpResponder::send(const HttpResponse &response) const
{
    if (m_conn)
        m_conn->reply(m_seq, response);
}

// ---- server ---------------------------------------------------------------------

HttpServer::HttpServer(Handler handler, HttpLimits limits, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_limits(limits), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpServer::accept);
    m_sweep.setInterval(2000);
    connect(&m_sweep, &QTimer::timeout, this, &HttpServer::sweep);
}

HttpServer::~HttpServer()
{
    for (const auto &c : std::as_const(m_conns))
        delete c.data();
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server->listen(address, port))
        return false;
    m_sweep.start();
    return true;
}

quint16 HttpServer::port() const { return m_server->serverPort(); }
QString HttpServer::errorString() const { return m_server->errorString(); }

void HttpServer::accept()
{
    while (QTcpSocket *s = m_server->nextPendingConnection()) {
        if (m_conns.size() >= m_limits.maxConnections) {
            // Too many open connections: refuse this one outright rather than
            // let every client slow down.
            s->abort();
            s->deleteLater();
            continue;
        }
        m_conns.append(new HttpConnection(s, this));
    }
}

void HttpServer::sweep()
{
    m_conns.removeIf([](const QPointer<HttpConnection> &c) { return c.isNull(); });
    for (const auto &c : std::as_const(m_conns))
        if (c && c->idleTooLong(m_limits.idleSecs))
            c->close();
}

// ---- connection -----------------------------------------------------------------

HttpConnection::HttpConnection(QTcpSocket *socket, HttpServer *server)
    : QObject(server), m_socket(socket), m_server(server)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(server->limits().maxHeaderBytes + server->limits().maxBodyBytes + 4);
    m_idleSince.start();
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pumpFile);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() { delete m_file; }

bool HttpConnection::idleTooLong(int secs) const
{
    return !m_busy && !m_file && m_idleSince.elapsed() > qint64(secs) * 1000;
}

void HttpConnection::close()
{
    m_closing = true;
    m_socket->abort();
    deleteLater();
}

void HttpConnection::onReadyRead()
{
    if (m_closing) {
        m_socket->readAll();
        return;
    }
    process();
}

void HttpConnection::process()
{
    const HttpLimits &lim = m_server->limits();
    // Read no more than one whole request ahead; the rest waits in the
    // socket (and, once its buffer is full, in the sender's TCP window).
    const qint64 cap = lim.maxHeaderBytes + lim.maxBodyBytes + 4;
    while (!m_busy && !m_closing && !m_file) {
        // Only what is there: read(n) would allocate all n bytes up front.
        const qint64 room = qMin(cap - m_buf.size(), m_socket->bytesAvailable());
        if (room > 0)
            m_buf += m_socket->read(room);
        if (!m_headDone) {
            // Blank lines before a request line are allowed and skipped.
            while (m_buf.startsWith("\r\n"))
                m_buf.remove(0, 2);
            const qsizetype end = m_buf.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buf.size() > lim.maxHeaderBytes)
                    fail(431, QStringLiteral("Request headers too large"));
                return;
            }
            if (end > lim.maxHeaderBytes) {
                fail(431, QStringLiteral("Request headers too large"));
                return;
            }
            const QByteArray head = m_buf.left(end);
            m_buf.remove(0, end + 4);
            if (!parseHead(head))
                return;
            m_headDone = true;
        }
        if (m_buf.size() < m_contentLength)
            return;
        m_req.body = m_buf.left(m_contentLength);
        m_buf.remove(0, m_contentLength);
        m_headDone = false;
        m_busy = true;
        HttpResponder responder;
        responder.m_conn = this;
        responder.m_seq = ++m_seq;
        HttpRequest req = std::move(m_req);
        m_req = HttpRequest();
        req.peer = m_socket->peerAddress();
        m_server->handler()(req, responder);
    }
}
bool HttpConnection::parseHead(const QByteArray &head)
{
    RequestHead h;
    const std::optional<ParseError> error = parseRequestHead(head, m_server->limits().maxBodyBytes, &h);
    m_keepAlive10 = h.keepAlive10;
    m_closeAfter = h.closeAfter;
    if (error) {
        fail(error->status, error->text);
        return false;
    }
    m_req = std::move(h.request);
    m_contentLength = h.contentLength;
    if (m_contentLength > 0 && m_buf.size() < m_contentLength
        && m_req.header("expect").toLower() == "100-continue")
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

void HttpConnection::fail(int status, const QString &text)
{
    // The stream can no longer be trusted: answer, then close.
    m_closing = true;
    m_closeAfter = true;
    m_buf.clear();
    const HttpResponse r = errorResponse(status, text);
    writeHead(r, r.body.size());
    m_socket->write(r.body);
    // Closing with unread input would reset the connection and could throw
    // away the answer before the client reads it: send it, end our side,
    // and discard what still comes for a short while.
    m_lingering = true;
    m_socket->flush();
    halfCloseWhenSent();
    QTimer::singleShot(2000, this, &HttpConnection::close);
}

void HttpConnection::halfCloseWhenSent()
{
    if (!m_lingering || m_halfClosed || m_socket->bytesToWrite() > 0)
        return;
    m_halfClosed = true;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}

void HttpConnection::writeHead(const HttpResponse &r, qint64 length)
{
    QByteArray head;
    head.reserve(256);
    head += "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) + "\r\n";
    head += "Content-Type: " + r.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (m_closeAfter)
        head += "Connection: close\r\n";
    else if (m_keepAlive10)
        head += "Connection: keep-alive\r\n";
    for (const auto &h : r.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    m_socket->write(head);
}

void HttpConnection::reply(quint64 seq, const HttpResponse &r)
{
    if (!m_busy || seq != m_seq || m_closing)
        return;
    if (!r.filePath.isEmpty()) {
        auto *f = new QFile(r.filePath);
        if (!f->open(QIODevice::ReadOnly)) {
            delete f;
            const HttpResponse e = errorResponse(404, QStringLiteral("Not found"));
            writeHead(e, e.body.size());
            m_socket->write(e.body);
            finishResponse();
            return;
        }
        writeHead(r, f->size());
        if (r.headOnly) {
            delete f;
            finishResponse();
            return;
        }
        m_file = f;
        m_fileLeft = f->size();
        pumpFile();
        return;
    }
    writeHead(r, r.body.size());
    if (!r.headOnly)
        m_socket->write(r.body);
    finishResponse();
}

void HttpConnection::pumpFile()
{
    halfCloseWhenSent();
    if (!m_file)
        return;
    while (m_fileLeft > 0 && m_socket->bytesToWrite() < kWriteHighWater) {
        const QByteArray chunk = m_file->read(qMin(kFileChunk, m_fileLeft));
        if (chunk.isEmpty()) {
            // The file shrank under us: the length is already promised, so
            // the only honest way out is to close.
            qCWarning(lcHttp) << "file ended early:" << m_file->fileName();
            close();
            return;
        }
        m_socket->write(chunk);
        m_fileLeft -= chunk.size();
    }
    if (m_fileLeft <= 0) {
        delete m_file;
        m_file = nullptr;
        finishResponse();
    }
}

void HttpConnection::finishResponse()
{
    m_busy = false;
    m_idleSince.restart();
    if (m_closeAfter) {
        m_closing = true;
        m_socket->disconnectFromHost();
        return;
    }
    if (!m_buf.isEmpty() || m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

} // namespace tolva
