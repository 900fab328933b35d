// A small HTTP/1.1 server on QTcpServer: keep-alive, pipelined requests
// answered in order, Content-Length bodies with a hard size cap checked before
// the body is read, replies that may be sent later (from another job), and
// file bodies streamed from disk.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>

#include <functional>

class QFile;
class QTcpServer;
class QTcpSocket;

namespace tolva {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;
// An address and its prefix length: 10.0.0.0/8.
using Subnet = QPair<QHostAddress, int>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent: path and query
    QByteArray path;    // percent-encoded, without the query
    QByteArray query;   // after '?', without it
    HeaderList headers; // names in lower case, values trimmed
    QByteArray body;
    QHostAddress peer;  // the connection's source address

    QByteArray header(const QByteArray &lowerName) const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    HeaderList headers;
    QString filePath;      // when set, the body is this file's contents
    bool headOnly = false; // answer to HEAD: headers only
    // Called once the whole reply has been handed to the network (not when
    // the connection is lost first).
    std::function<void()> onSent;
};

class HttpConnection;

// Sends the one reply to a request. Copies share the request; a reply for a
// connection that has gone away is dropped.
class HttpResponder {
public:
    void send(const HttpResponse &response) const;
    // False once the client's connection has gone: nobody awaits the reply.
    bool connected() const { return !m_conn.isNull(); }

private:
    friend class HttpConnection;
    QPointer<HttpConnection> m_conn;
    quint64 m_seq = 0;
};

struct HttpLimits {
    int maxHeaderBytes = 16 * 1024;
    qint64 maxBodyBytes = 64 * 1024;
    int idleSecs = 60;        // a connection must finish a request within this
    int maxConnections = 10000;
    int maxConnectionsPerSource = 256;  // open connections from one address; 0: no limit
    // Peers the per-address limit does not apply to: the trusted reverse
    // proxies, through which every client comes.
    QList<Subnet> unlimitedSources;
    int listenBacklog = 1024;  // connections the kernel holds before they are accepted
    // Unsent reply bytes a connection may hold; beyond this no further
    // request of that connection is read or answered until the peer reads.
    qint64 writeHighWater = 256 * 1024;
};

// Every open connection takes a file descriptor. Raises this process's
// descriptor limit as far as the system lets it and returns how many
// connections fit under it (at most `wanted`), with room left for the
// database, the files being sent and the logs.
int connectionsWithinFileLimit(int wanted);

class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest &, HttpResponder)>;

    HttpServer(Handler handler, HttpLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    QString errorString() const;

    const HttpLimits &limits() const { return m_limits; }
    const Handler &handler() const { return m_handler; }

private:
    friend class HttpConnection;
    void accept();
    void acceptFailed(QAbstractSocket::SocketError error);
    void sweep();
    void released(const QHostAddress &source);

    Handler m_handler;
    HttpLimits m_limits;
    QTcpServer *m_server;
    QTimer m_sweep;
    QList<QPointer<HttpConnection>> m_conns;  // for the idle sweep; may hold ended ones
    int m_open = 0;                           // connections not yet ended
    QHash<QHostAddress, int> m_perSource;
    QElapsedTimer m_acceptWarned;
};

// Builds an error reply {"error": text}.
HttpResponse errorResponse(int status, const QString &text);
QByteArray reasonPhrase(int status);

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, HttpServer *server, const QHostAddress &source);
    ~HttpConnection() override;

    void reply(quint64 seq, const HttpResponse &response);
    bool idleTooLong(int secs) const;
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onReadyRead();
    void onBytesWritten(qint64 n);
    void write(const QByteArray &bytes);
    bool owesAnswer() const;
    void closeIfPeerDone();
    void logRequest(int status);
    void process();
    void fail(int status, const QString &text);
    bool parseHead(const QByteArray &head);
    void writeHead(const HttpResponse &r, qint64 length);
    void pumpFile();
    void halfCloseWhenSent();
    void finishResponse();

    QTcpSocket *m_socket;
    HttpServer *m_server;
    QByteArray m_buf;
    HttpRequest m_req;
    qint64 m_contentLength = 0;
    bool m_headDone = false;
    bool m_busy = false;      // waiting for the handler's reply
    bool m_closing = false;   // no more requests on this connection
    bool m_closeAfter = false;
    bool m_keepAlive10 = false;
    bool m_lingering = false;
    bool m_halfClosed = false;
    quint64 m_seq = 0;
    bool m_peerDone = false;  // the peer sent all it will send (half-closed)
    QFile *m_file = nullptr;
    qint64 m_fileLeft = 0;
    QElapsedTimer m_idleSince;
    QHostAddress m_source;
    QObject *m_readNotifier = nullptr;
    qint64 m_queued = 0;   // bytes handed to the socket so far
    qint64 m_written = 0;  // bytes the socket has handed to the network so far
    QList<QPair<qint64, std::function<void()>>> m_onSent;  // called once m_written reaches the mark
    // The request being answered, for the request log.
    QByteArray m_logMethod;
    QByteArray m_logPath;
    QElapsedTimer m_logTimer;
};

} // namespace tolva
