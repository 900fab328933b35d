// What the service's tests share: a tolva-service process on 127.0.0.1,
// the bytes of a request and the parsing of an answer.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <functional>

#include "../../tests/support/children.h"

namespace servicetest {

struct Reply {
    int status = 0;
    QByteArray body;
    QJsonObject json;
    QHash<QByteArray, QByteArray> headers;  // lower-case names
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One whole response at the start of `buf`: its length, or 0 while
// incomplete. The answer to HEAD has no body, whatever its Content-Length.
inline qsizetype responseLength(const QByteArray &buf, Reply *out, bool head = false)
{
    const qsizetype end = buf.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    Reply r;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    r.status = lines.value(0).trimmed().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype c = lines[i].indexOf(':');
        if (c > 0)
            r.headers.insert(lines[i].left(c).trimmed().toLower(), lines[i].mid(c + 1).trimmed());
    }
    const qsizetype length = head ? 0 : r.headers.value("content-length", "0").toLongLong();
    if (buf.size() < end + 4 + length)
        return 0;
    r.body = buf.mid(end + 4, length);
    r.json = QJsonDocument::fromJson(r.body).object();
    *out = r;
    return end + 4 + length;
}

inline QByteArray requestBytes(const QByteArray &method, const QByteArray &path, const QByteArray &body, const Headers &headers)
{
    QByteArray req = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &h : headers)
        req += h.first + ": " + h.second + "\r\n";
    if (!body.isEmpty())
        req += "Content-Type: application/json\r\n";
    req += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return req;
}

inline QByteArray credentials(const QString &email, const QString &password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

// A tolva-service process.
struct ServiceProcess {
    QProcess proc;
    quint16 port = 0;

    bool start(const QStringList &args)
    {
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(proc);
        proc.start(QStringLiteral(TOLVA_SERVICE_PATH), args);
        if (!proc.waitForStarted())
            return false;
        QElapsedTimer t;
        t.start();
        while (!proc.canReadLine() && t.elapsed() < 30000 && proc.state() == QProcess::Running)
            proc.waitForReadyRead(500);
        bool ok = false;
        port = quint16(proc.readLine().trimmed().toUInt(&ok));
        return ok && port > 0;
    }
    ~ServiceProcess()
    {
        if (proc.state() == QProcess::Running) {
            proc.terminate();
            proc.waitForFinished(15000);
        }
    }
};

// Runs the event loop until `done` or `ms` pass.
inline bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

} // namespace servicetest
