// A small HTTP/1.1 server on QTcpServer: keep-alive, pipelined requests
// answered in order, Content-Length bodies with a hard size cap checked before
// the body is read, replies that may be sent later (from another job), and
// file bodies streamed from disk.
#pragma once

#include <QByteArray>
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

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent: path and query
    QByteArray path;    // percent-encoded, without the query
    QByteArray query;   // after '?', without it
    HeaderList headers; // names in lower case, values trimmed
    QByteArray body;
    QHostAddress peer;  // the connection's other end

    QByteArray header(const QByteArray &lowerName) const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    HeaderList headers;
    QString filePath;      // when set, the body is this file's contents
    bool headOnly = false; // answer to HEAD: headers only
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
};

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
    void accept();
    void sweep();

    Handler m_handler;
    HttpLimits m_limits;
    QTcpServer *m_server;
    QTimer m_sweep;
    QList<QPointer<HttpConnection>> m_conns;
};

// Builds an error reply {"error": text}.
HttpResponse errorResponse(int status, const QString &text);
QByteArray reasonPhrase(int status);

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, HttpServer *server);
    ~HttpConnection() override;

    void reply(quint64 seq, const HttpResponse &response);
    bool idleTooLong(int secs) const;
    void close();

private:
    void onReadyRead();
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
    QFile *m_file = nullptr;
    qint64 m_fileLeft = 0;
    QElapsedTimer m_idleSince;
};

} // namespace tolva
