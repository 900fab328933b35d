// A scriptable HTTP server on 127.0.0.1 for tests: each test says what the
// next replies are and reads back what was requested.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <optional>

class QTcpSocket;

struct StubRequest {
    QByteArray method;
    QByteArray target;   // path with query, as sent
    QByteArray path;     // without the query
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;

    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const;
};

struct StubReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0;       // answer after this long
    bool hang = false;     // never answer (for time-outs)
    bool cutBody = false;  // announce the whole body, send half, close
    int trickleMs = 0;     // send the whole answer one byte at a time, this far apart
    QList<QPair<QByteArray, QByteArray>> headers;  // more header lines (e.g. Location)
    // When set, these bytes are the whole answer (status line, head and body,
    // as given) and the connection is closed after them.
    std::optional<QByteArray> raw;
};

class StubServer : public QObject {
    Q_OBJECT
public:
    explicit StubServer(QObject *parent = nullptr);
    ~StubServer() override;

    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>" + path
    QString url(const QString &path = QString()) const;

    // Replies for requests whose path (without query) equals `path`: one-shot
    // replies queued with next() come first, then the standing reply of on().
    // A path with neither gets 404.
    void on(const QByteArray &path, const StubReply &reply);
    void next(const QByteArray &path, const StubReply &reply);
    static StubReply json(int status, const QByteArray &body) { return StubReply{status, body}; }

    QList<StubRequest> requests;
    QList<StubRequest> requestsTo(const QByteArray &path) const;

signals:
    void requested(const StubRequest &req);

private:
    void onData(QTcpSocket *s);
    void answer(QTcpSocket *s, const StubReply &r);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QByteArray, StubReply> m_standing;
    QHash<QByteArray, QList<StubReply>> m_queued;
};
