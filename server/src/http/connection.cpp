#include "http/connection.h"

#include "base/metrics.h"
#include "http/parser.h"
#include "http/source.h"

#include <QEvent>
#include <QFile>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <sys/socket.h>

// One line per answered request: method, path, status, time taken, source.
Q_LOGGING_CATEGORY(lcRequest, "tolva.request", QtInfoMsg)

namespace tolva {

namespace {

constexpr qint64 kFileChunk = 64 * 1024;
constexpr qsizetype kMaxLoggedPath = 200;
// Pipelined requests answered in one go before other connections are served.
constexpr int kRequestsPerTurn = 8;

// A path for the log: printable ASCII only (anything else percent-encoded,
// as it came), and not too long.
QByteArray loggable(const QByteArray &path)
{
    QByteArray out;
    for (const char c : path.left(kMaxLoggedPath)) {
        if (c > 0x20 && c < 0x7f && c != '%')
            out += c;
        else
            out += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
    }
    if (path.size() > kMaxLoggedPath)
        out += "...";
    return out;
}

} // namespace

void HttpResponder::send(const HttpResponse &response) const
{
    if (m_conn)
        m_conn->reply(m_seq, response);
}

HttpConnection::HttpConnection(QTcpSocket *socket, HttpServer *server, const QHostAddress &source)
    : QObject(server), m_socket(socket), m_server(server), m_source(source)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(server->limits().maxHeaderBytes + server->limits().maxBodyBytes + 4);
    m_idleSince.start();
    Metrics::instance().connectionOpened();
    // QTcpSocket closes the whole connection as soon as it reads the end of
    // the peer's stream, dropping any answer not yet sent. A client may end
    // its sending side right after its request and still wait for the
    // answer, so the end is looked for here first, while an answer is owed.
    for (QSocketNotifier *n : m_socket->findChildren<QSocketNotifier *>()) {
        if (n->type() == QSocketNotifier::Read) {
            m_readNotifier = n;
            n->installEventFilter(this);
        }
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection()
{
    // A request the connection went away from before its answer: status 0.
    if (m_logTimer.isValid())
        logRequest(0);
    delete m_file;
    m_server->released(m_source);
    Metrics::instance().connectionClosed();
}

bool HttpConnection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_readNotifier || event->type() != QEvent::SockAct || !owesAnswer())
        return false;
    if (!m_peerDone) {
        char c = 0;
        if (::recv(int(m_socket->socketDescriptor()), &c, 1, MSG_PEEK | MSG_DONTWAIT) != 0)
            return false;  // data (or an error, which QTcpSocket handles)
        // The peer has finished sending: answer what it sent, then close.
        m_peerDone = true;
        if (!m_busy && !m_file)
            QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
    }
    // Keep QTcpSocket from reading the end (and closing) while answers are owed.
    static_cast<QSocketNotifier *>(m_readNotifier)->setEnabled(false);
    return true;
}

bool HttpConnection::owesAnswer() const
{
    return m_busy || m_held || m_file || !m_buf.isEmpty() || m_socket->bytesAvailable() > 0 || m_socket->bytesToWrite() > 0;
}

void HttpConnection::closeIfPeerDone()
{
    // Nothing more will come: once every whole request is answered and sent,
    // end the connection (an unfinished request is not answered).
    if (!m_peerDone || m_closing || m_busy || m_held || m_file || m_socket->bytesToWrite() > 0)
        return;
    m_closing = true;
    m_socket->disconnectFromHost();
}

void HttpConnection::write(const QByteArray &bytes)
{
    m_queued += bytes.size();
    m_socket->write(bytes);
}

void HttpConnection::onBytesWritten(qint64 n)
{
    m_written += n;
    while (!m_onSent.isEmpty() && m_onSent.constFirst().first <= m_written) {
        const auto fn = m_onSent.takeFirst().second;
        fn();
    }
    pumpFile();
    // Requests waiting behind a full write buffer go on once it drains.
    if (!m_busy && !m_held && !m_file && !m_closing && m_socket->bytesToWrite() < m_server->limits().writeHighWater
        && (!m_buf.isEmpty() || m_socket->bytesAvailable() > 0))
        process();
    closeIfPeerDone();
}

void HttpConnection::logRequest(int status)
{
    const double ms = m_logTimer.isValid() ? double(m_logTimer.nsecsElapsed()) / 1e6 : 0.0;
    Metrics::instance().request(m_logPath, status, ms / 1000.0);
    if (!lcRequest().isInfoEnabled())
        return;
    // Put together as bytes: this runs for every request.
    QByteArray line;
    line.reserve(96);
    line += m_logMethod.isEmpty() ? QByteArray("-") : m_logMethod;
    line += ' ';
    line += m_logPath.isEmpty() ? QByteArray("-") : loggable(m_logPath);
    line += ' ';
    line += QByteArray::number(status);
    line += ' ';
    line += QByteArray::number(ms, 'f', 1);
    line += "ms ";
    line += (m_logClient.isNull() ? m_source : m_logClient).toString().toLatin1();
    qCInfo(lcRequest, "%s", line.constData());
    m_logClient.clear();
    m_logMethod.clear();
    m_logPath.clear();
    m_logTimer.invalidate();
}

bool HttpConnection::idleTooLong(int secs) const
{
    return !m_busy && !m_held && !m_file && m_idleSince.elapsed() > qint64(secs) * 1000;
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
    // Nor while the answers already given have not gone out: a client that
    // sends requests without reading the answers cannot pile them up here.
    // A few requests at a time: then the other connections have their turn
    // before this one goes on with what it has pipelined.
    int taken = 0;
    while (!m_busy && !m_held && !m_closing && !m_file && m_socket->bytesToWrite() < lim.writeHighWater) {
        // Only what is there: read(n) would allocate all n bytes up front.
        const qint64 room = qMin(cap - m_buf.size(), m_socket->bytesAvailable());
        if (room > 0)
            m_buf += m_socket->read(room);
        if (!m_headDone && !takeHead())
            return;
        if (m_buf.size() < m_contentLength) {
            closeIfPeerDone();
            return;
        }
        if (++taken > kRequestsPerTurn) {
            QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
            return;
        }
        dispatch();
    }
}

bool HttpConnection::takeHead()
{
    const qsizetype maxHead = m_server->limits().maxHeaderBytes;
    // Blank lines before a request line are allowed and skipped.
    while (m_buf.startsWith("\r\n"))
        m_buf.remove(0, 2);
    const qsizetype end = m_buf.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buf.size() > maxHead)
            fail(431, QStringLiteral("Request headers too large"));
        else
            closeIfPeerDone();
        return false;
    }
    if (end > maxHead) {
        fail(431, QStringLiteral("Request headers too large"));
        return false;
    }
    const QByteArray head = m_buf.left(end);
    m_buf.remove(0, end + 4);
    if (!parseHead(head))
        return false;
    m_headDone = true;
    return true;
}

void HttpConnection::dispatch()
{
    m_req.body = m_buf.left(m_contentLength);
    m_buf.remove(0, m_contentLength);
    m_headDone = false;
    m_busy = true;
    HttpResponder responder;
    responder.m_conn = this;
    responder.m_seq = ++m_seq;
    HttpRequest req = std::move(m_req);
    m_req = HttpRequest();
    req.peer = m_source;
    m_logMethod = req.method;
    m_logPath = req.path;
    // The per-address limit spares exactly the trusted proxies; their
    // requests are logged under the client they name.
    if (lcRequest().isInfoEnabled())
        m_logClient = clientAddress(req, m_server->limits().unlimitedSources);
    m_logTimer.start();
    m_server->handler()(req, responder);
}

bool HttpConnection::parseHead(const QByteArray &head)
{
    RequestHead h;
    const std::optional<ParseError> error = parseRequestHead(head, m_server->limits().maxBodyBytes, &h);
    m_keepAlive10 = h.keepAlive10;
    m_closeAfter = h.closeAfter;
    m_logMethod = h.request.method;
    m_logPath = h.request.path;
    if (error) {
        fail(error->status, error->text);
        return false;
    }
    m_req = std::move(h.request);
    m_contentLength = h.contentLength;
    if (m_contentLength > 0 && m_buf.size() < m_contentLength
        && m_req.header("expect").toLower() == "100-continue")
        write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

void HttpConnection::fail(int status, const QString &text)
{
    // The stream can no longer be trusted: answer, then close.
    m_closing = true;
    m_closeAfter = true;
    m_buf.clear();
    const HttpResponse r = errorResponse(status, text);
    logRequest(status);
    writeHead(r, r.body.size());
    write(r.body);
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
    // Appended piece by piece: every answer has one, and sums of pieces
    // would each make a temporary array first.
    QByteArray head;
    head.reserve(256);
    head.append("HTTP/1.1 ").append(QByteArray::number(r.status)).append(' ').append(reasonPhrase(r.status));
    head.append("\r\nContent-Type: ").append(r.contentType);
    head.append("\r\nContent-Length: ").append(QByteArray::number(length)).append("\r\n");
    if (m_closeAfter)
        head.append("Connection: close\r\n");
    else if (m_keepAlive10)
        head.append("Connection: keep-alive\r\n");
    for (const auto &h : r.headers)
        head.append(h.first).append(": ").append(h.second).append("\r\n");
    head.append("\r\n");
    write(head);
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
            logRequest(404);
            writeHead(e, e.body.size());
            write(e.body);
            finishResponse();
            return;
        }
        logRequest(r.status);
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
    logRequest(r.status);
    writeHead(r, r.body.size());
    if (!r.headOnly)
        write(r.body);
    if (r.onSent)
        m_onSent.append(qMakePair(m_queued, r.onSent));
    if (r.holdMs > 0)
        hold(r.holdMs);
    finishResponse();
}

void HttpConnection::hold(int ms)
{
    // What the client sent meanwhile stays unread (in the socket, then in
    // its own TCP window): a client that does not wait costs nothing more.
    m_held = true;
    QTimer::singleShot(ms, this, [this] {
        m_held = false;
        m_idleSince.restart();
        if (!m_busy && !m_closing)
            process();
        closeIfPeerDone();
    });
}

void HttpConnection::pumpFile()
{
    halfCloseWhenSent();
    if (!m_file)
        return;
    while (m_fileLeft > 0 && m_socket->bytesToWrite() < m_server->limits().writeHighWater) {
        const QByteArray chunk = m_file->read(qMin(kFileChunk, m_fileLeft));
        if (chunk.isEmpty()) {
            // The file shrank under us: the length is already promised, so
            // the only honest way out is to close.
            qCWarning(lcHttp) << "file ended early:" << m_file->fileName();
            close();
            return;
        }
        write(chunk);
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
    if (!m_buf.isEmpty() || m_socket->bytesAvailable() > 0 || m_peerDone)
        QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

} // namespace tolva
