// A small HTTP/1.1 GET for XMRig's own API on 127.0.0.1, used by the
// statistics poll every few seconds.
//
// XMRig answers every request with "Connection: close", a Content-Length
// whenever there is a body, and closes the connection after the answer. Qt's
// network access manager handles that correctly but costs a helper thread's
// wake-ups and reads the status line and headers a byte at a time (hundreds
// of system calls a poll); this reads the whole answer in a few large reads
// on the calling thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The Authorization header's value XMRig expects with its --http-access-token:
// exactly "Bearer " and the token.
QByteArray xmrigAuthorization(const QString &token);

struct XmrigAnswer {
    int status = 0;
    QByteArray body;
};

// Bounds of an answer: XMRig's summary is a few kilobytes.
constexpr qsizetype xmrigHeadLimit = 16 * 1024;
constexpr qsizetype xmrigBodyLimit = 256 * 1024;

// GET `path` from 127.0.0.1:`port` with the access token. None when no whole
// HTTP answer arrived within `deadlineMs` (counted from the call to the last
// byte): no connection, a peer that hangs up or goes silent, no status line, a
// head or body over its bound, a body shorter or longer than its
// Content-Length, or a chunked body (XMRig never sends one).
QCoro::Task<std::optional<XmrigAnswer>> xmrigGet(quint16 port, QString token, QByteArray path, int deadlineMs);
