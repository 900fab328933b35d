// One client connection of the HTTP server: reads requests off the socket,
// hands them to the server's handler one at a time, and writes the replies
// in order. Private to the http folder.
#pragma once

#include "http/server.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>

class QFile;
class QTcpSocket;

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace tolva {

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
    // The steps of process(): the next request's head off the buffer (false:
    // not whole yet, or answered with an error), then the whole request to
    // the handler.
    bool takeHead();
    void dispatch();
    void fail(int status, const QString &text);
    bool parseHead(const QByteArray &head);
    void writeHead(const HttpResponse &r, qint64 length);
    void pumpFile();
    void halfCloseWhenSent();
    void finishResponse();
    void hold(int ms);

    QTcpSocket *m_socket;
    HttpServer *m_server;
    QByteArray m_buf;
    HttpRequest m_req;
    qint64 m_contentLength = 0;
    bool m_headDone = false;
    bool m_busy = false;      // waiting for the handler's reply
    bool m_held = false;      // told to wait: no request is read until the hold ends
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
    QHostAddress m_logClient;  // the request's client, behind a trusted proxy the one it names
    QElapsedTimer m_logTimer;
};

} // namespace tolva
