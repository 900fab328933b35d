// Looking up a push receiver's host: through the system's resolver
// (getaddrinfo: /etc/hosts, then DNS as /etc/resolv.conf says), or by asking
// one DNS server the operator names, directly. Blocking: called on the push
// threads only.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

namespace tolva {

struct DnsServer {
    QHostAddress address;  // IPv4
    quint16 port = 53;
};

// "192.0.2.53" or "192.0.2.53:5353"; nothing when it is not that.
std::optional<DnsServer> parseDnsServer(const QString &text);

// The addresses `host` stands for (an address literal stands for itself), as
// the URL's host gives it (IDNs in their ASCII form). Empty, with the reason
// in *error, when there are none.
QList<QHostAddress> resolveHost(const QString &host, const std::optional<DnsServer> &server, QString *error);

} // namespace tolva
