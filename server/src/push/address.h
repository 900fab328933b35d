// Where a web push may go: the receiver's address (https only, bounded in
// length, no user name or password in it), and the network addresses its
// host may resolve to. A push goes only to public unicast addresses, or to
// networks the operator allows: a person's address must not make the service
// reach its own machine, its private network or the cloud's metadata service.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace tolva {

using Network = QPair<QHostAddress, int>;  // an address and its prefix length

// The longest push address a person may give, in bytes as typed.
inline constexpr int kMaxPushUrl = 512;

// What is wrong with a push address as typed, in words for the person who
// typed it; empty when it is an https address the service may use (its host
// is then still to be resolved and checked).
QString pushUrlProblem(const QString &text);

// Why an address is not a public unicast one ("a loopback address", "a
// private network address"...), or empty when it is. An IPv4 address inside
// IPv6 (mapped, NAT64, 6to4) is judged as the IPv4 address it carries.
QString nonPublicReason(const QHostAddress &address);

// Empty when a push may connect to `address`: a public one, or one inside a
// network the operator allows; otherwise why not.
QString refusedAddress(const QHostAddress &address, const QList<Network> &allowed);

// The same, in words for the person who gave `host`, which stands for
// `address` (or is it).
QString addressRefusal(const QString &host, const QHostAddress &address, const QList<Network> &allowed);

} // namespace tolva
