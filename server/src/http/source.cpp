#include "http/source.h"

#include <algorithm>

#include <arpa/inet.h>

namespace tolva {

namespace {

bool inAny(const QHostAddress &a, const QList<Subnet> &subnets)
{
    for (const Subnet &s : subnets)
        if (a.isInSubnet(s))
            return true;
    return false;
}

// An IPv6 zone: the name or number of an interface, of letters, digits and
// "-._~" (as RFC 6874 allows in a URL).
bool isZone(const QByteArray &zone)
{
    if (zone.isEmpty() || zone.size() > 64)
        return false;
    return std::all_of(zone.cbegin(), zone.cend(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~';
    });
}

// One X-Forwarded-For entry: an IPv4 address as four decimal numbers, or an
// IPv6 address, possibly in brackets and with a zone. Read strictly, the way
// inet_pton() reads them (Qt would also take "1.2.3" or a zone of any text),
// so that only an address, never the rest of the entry, reaches the log and
// the limits' keys. A zone names an interface of the proxy's machine, which
// means nothing here: it is dropped.
QHostAddress hopAddress(QByteArray entry)
{
    entry = entry.trimmed();
    if (entry.startsWith('[')) {
        const qsizetype end = entry.indexOf(']');
        if (end < 0)
            return {};
        entry = entry.mid(1, end - 1);
    }
    if (entry.isEmpty() || entry.size() > 128)
        return {};
    in_addr v4{};
    if (inet_pton(AF_INET, entry.constData(), &v4) == 1)
        return QHostAddress(ntohl(v4.s_addr));
    if (const qsizetype percent = entry.indexOf('%'); percent >= 0) {
        if (!isZone(entry.mid(percent + 1)))
            return {};
        entry.truncate(percent);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, entry.constData(), &v6) != 1)
        return {};
    return plainAddress(QHostAddress(v6.s6_addr));
}

} // namespace

QHostAddress plainAddress(const QHostAddress &a)
{
    bool v4 = false;
    const quint32 ip4 = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4) : a;
}

bool parseSubnets(const QString &text, QList<Subnet> *out, QString *error)
{
    out->clear();
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        Subnet s = QHostAddress::parseSubnet(entry);
        if (s.first.isNull()) {
            QHostAddress a;
            if (!a.setAddress(entry)) {
                *error = QStringLiteral("not an address or subnet: %1").arg(entry);
                return false;
            }
            a = plainAddress(a);
            s = qMakePair(a, a.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128);
        }
        out->append(s);
    }
    return true;
}

QHostAddress clientAddress(const HttpRequest &req, const QList<Subnet> &trusted)
{
    QHostAddress client = plainAddress(req.peer);
    if (trusted.isEmpty() || !inAny(client, trusted))
        return client;
    QList<QByteArray> hops;
    for (const auto &h : req.headers)
        if (h.first == "x-forwarded-for")
            hops += h.second.split(',');
    for (qsizetype i = hops.size() - 1; i >= 0; --i) {
        const QHostAddress hop = hopAddress(hops[i]);
        // What a trusted proxy wrote but cannot be read: the proxy itself
        // is the last address known.
        if (hop.isNull())
            return client;
        client = hop;
        if (!inAny(hop, trusted))
            return hop;
    }
    return client;
}

QString sourceKey(const QHostAddress &address)
{
    const QHostAddress a = plainAddress(address);
    if (a.protocol() != QAbstractSocket::IPv6Protocol)
        return a.toString();
    Q_IPV6ADDR ip6 = a.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        ip6[i] = 0;
    return QHostAddress(ip6).toString() + QStringLiteral("/64");
}

} // namespace tolva
