#include "http/server.h"

#include "http/connection.h"
#include "http/source.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <sys/resource.h>

Q_LOGGING_CATEGORY(lcHttp, "tolva.http", QtInfoMsg)

namespace tolva {

namespace {

// Descriptors kept for everything but client connections.
constexpr rlim_t kReservedFiles = 64;
// After accept() fails for want of a resource, listening resumes this much later.
constexpr int kAcceptRetryMs = 200;

} // namespace

int connectionsWithinFileLimit(int wanted)
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return wanted;
    if (lim.rlim_cur != lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    if (lim.rlim_cur == RLIM_INFINITY)
        return wanted;
    const rlim_t room = lim.rlim_cur > 2 * kReservedFiles ? lim.rlim_cur - kReservedFiles : lim.rlim_cur / 2;
    return int(std::min<rlim_t>(rlim_t(wanted), room));
}

// ---- server ---------------------------------------------------------------------

HttpServer::HttpServer(Handler handler, HttpLimits limits, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_limits(limits), m_server(new QTcpServer(this))
{
    m_server->setListenBacklogSize(m_limits.listenBacklog);
    connect(m_server, &QTcpServer::newConnection, this, &HttpServer::accept);
    connect(m_server, &QTcpServer::acceptError, this, &HttpServer::acceptFailed);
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
        const QHostAddress source = plainAddress(s->peerAddress());
        const bool capped = m_limits.maxConnectionsPerSource > 0
            && std::none_of(m_limits.unlimitedSources.cbegin(), m_limits.unlimitedSources.cend(),
                            [&source](const Subnet &n) { return source.isInSubnet(n); });
        int &fromSource = m_perSource[source];
        if (m_open >= m_limits.maxConnections || (capped && fromSource >= m_limits.maxConnectionsPerSource)) {
            // Too many open connections, in all or from this address: refuse
            // this one outright rather than let every client slow down.
            if (fromSource == 0)
                m_perSource.remove(source);
            s->abort();
            s->deleteLater();
            continue;
        }
        ++fromSource;
        ++m_open;
        m_conns.append(new HttpConnection(s, this, source));
    }
}

void HttpServer::acceptFailed(QAbstractSocket::SocketError error)
{
    // QTcpServer stops listening after a failed accept() (no descriptor or
    // memory left, or a connection that went away in the queue). Those pass:
    // listen again shortly, so one bad moment does not end the service.
    if (!m_acceptWarned.isValid() || m_acceptWarned.elapsed() > 10000) {
        m_acceptWarned.start();
        qCWarning(lcHttp) << "accepting a connection failed:" << error << m_server->errorString()
                          << "- open connections:" << m_open;
    }
    QTimer::singleShot(kAcceptRetryMs, m_server, &QTcpServer::resumeAccepting);
}

void HttpServer::released(const QHostAddress &source)
{
    --m_open;
    const auto it = m_perSource.find(source);
    if (it != m_perSource.end() && --*it <= 0)
        m_perSource.erase(it);
}

void HttpServer::sweep()
{
    m_conns.removeIf([](const QPointer<HttpConnection> &c) { return c.isNull(); });
    for (const auto &c : std::as_const(m_conns))
        if (c && c->idleTooLong(m_limits.idleSecs))
            c->close();
}

} // namespace tolva
