// The messages of the HTTP server: a request as the handlers see it, and the
// reply they give.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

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
    // The connection reads its next request no sooner than this many
    // milliseconds after this reply: a client told to wait (429) waits,
    // whatever it has already sent.
    int holdMs = 0;
};

// Builds an error reply {"error": text}.
HttpResponse errorResponse(int status, const QString &text);
QByteArray reasonPhrase(int status);

} // namespace tolva
