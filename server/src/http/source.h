// Where a request comes from: the connection's peer, or, behind a reverse
// proxy the operator trusts, the client that proxy reports in
// X-Forwarded-For.
#pragma once

#include "http/message.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

namespace tolva {

// IPv4 peers of a dual-stack socket show up as ::ffff:a.b.c.d; this is the
// IPv4 address they are (any other address as it is).
QHostAddress plainAddress(const QHostAddress &a);

// "127.0.0.1, 10.0.0.0/8, ::1" into subnets; false with an error text on a
// bad entry.
bool parseSubnets(const QString &text, QList<Subnet> *out, QString *error);

// The client's address. X-Forwarded-For is read only when the peer is in
// `trusted`; then the rightmost address in it that is not itself trusted is
// the client (each proxy appends the address it was reached from, and only
// what trusted proxies appended can be believed).
QHostAddress clientAddress(const HttpRequest &req, const QList<Subnet> &trusted);

// The name under which an address is counted and limited: an IPv4 address
// whole, an IPv6 address by its /64 (one host usually holds a whole /64).
QString sourceKey(const QHostAddress &address);

} // namespace tolva
