// A small HTTP/1.1 server on QTcpServer: keep-alive, pipelined requests
// answered in order, Content-Length bodies with a hard size cap checked before
// the body is read, replies that may be sent later (from another job), and
// file bodies streamed from disk. Each connection is handled in the http
// folder's own connection.cpp; callers see only requests and responders.
#pragma once

#include "http/message.h"
#include "http/responder.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QTcpServer;

namespace tolva {

class HttpConnection;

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

} // namespace tolva
