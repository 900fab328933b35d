/*
 * Decides where a push may go in two stages: first the typed text, before any lookup, then an
 * address its host resolves to. Addresses are matched against tables of subnets, where the first
 * match wins and supplies the wording; an empty string means no objection. addressRefusal words
 * the verdict of refusedAddress, which tries the operator's networks before it falls back on
 * nonPublicReason. The tables are built once and only read afterwards, so threads can share them.
 */
#include "push/address.h"

namespace tolva {

namespace {

struct Range {
    Network net;
    const char *reason;
};

Range range(const char *cidr, const char *reason)
{
    return Range{QHostAddress::parseSubnet(QLatin1String(cidr)), reason};
}

// IANA's special-purpose IPv4 registry, the parts a push must not reach:
// nothing here is a public host on the internet. The broadcast address comes
// before the reserved block that holds it, for the better word.
const QList<Range> &ipv4Ranges()
{
    static const QList<Range> r{
        range("0.0.0.0/8", "an unspecified address"),
        range("10.0.0.0/8", "a private network address"),
        range("100.64.0.0/10", "a shared address of a carrier-grade NAT"),
        range("127.0.0.0/8", "a loopback address"),
        range("169.254.0.0/16", "a link-local address"),
        range("172.16.0.0/12", "a private network address"),
        range("192.0.0.0/24", "a reserved address"),
        range("192.0.2.0/24", "a documentation address"),
        range("192.88.99.0/24", "a reserved address"),
        range("192.168.0.0/16", "a private network address"),
        range("198.18.0.0/15", "a benchmarking address"),
        range("198.51.100.0/24", "a documentation address"),
        range("203.0.113.0/24", "a documentation address"),
        range("224.0.0.0/4", "a multicast address"),
        range("255.255.255.255/32", "the broadcast address"),
        range("240.0.0.0/4", "a reserved address"),
    };
    return r;
}

// The IPv6 ones, after the forms that carry an IPv4 address (judged as that
// address) and before the rule that only global unicast (2000::/3) is public.
const QList<Range> &ipv6Ranges()
{
    // The rows inside 2000::/3, such as 2001:db8::/32 and 3fff::/20, decide the outcome, since the
    // closing global unicast rule would let them through. Rows outside it, such as fc00::/7, would
    // be refused anyway and only give a more exact word.
    static const QList<Range> r{
        range("::/128", "an unspecified address"),
        range("::1/128", "a loopback address"),
        range("64:ff9b:1::/48", "a private network address"),
        range("100::/64", "a reserved address"),
        range("2001:db8::/32", "a documentation address"),
        range("2001::/23", "a reserved address"),
        range("3fff::/20", "a documentation address"),
        range("5f00::/16", "a reserved address"),
        range("fc00::/7", "a private network address"),
        range("fe80::/10", "a link-local address"),
        range("fec0::/10", "a private network address"),
        range("ff00::/8", "a multicast address"),
    };
    return r;
}

// The IPv4 address an IPv6 one carries where a gateway would take it on to
// IPv4: IPv4-mapped (::ffff:a.b.c.d), NAT64's well-known prefix
// (64:ff9b::a.b.c.d) and 6to4 (2002:aabb:ccdd::); none otherwise.
std::optional<QHostAddress> carriedIpv4(const QHostAddress &a)
{
    const Q_IPV6ADDR b = a.toIPv6Address();
    const auto v4At = [&b](int i) {
        return QHostAddress(quint32(b[i]) << 24 | quint32(b[i + 1]) << 16 | quint32(b[i + 2]) << 8 | quint32(b[i + 3]));
    };
    static const Network mapped = QHostAddress::parseSubnet(QStringLiteral("::ffff:0:0/96"));
    static const Network nat64 = QHostAddress::parseSubnet(QStringLiteral("64:ff9b::/96"));
    static const Network sixToFour = QHostAddress::parseSubnet(QStringLiteral("2002::/16"));
    // A /96 prefix fills 12 bytes, so the IPv4 address is the last four; the /16 of 6to4 fills
    // two, so there it starts at byte 2.
    if (a.isInSubnet(mapped) || a.isInSubnet(nat64))
        return v4At(12);
    if (a.isInSubnet(sixToFour))
        return v4At(2);
    return std::nullopt;
}

} // namespace

QString pushUrlProblem(const QString &text)
{
    if (text.toUtf8().size() > kMaxPushUrl)
        return QStringLiteral("The push address is longer than %1 characters.").arg(kMaxPushUrl);
    // Done on the raw text, before QUrl can encode such a character or reject it with a vaguer
    // message.
    for (QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("The push address may not hold spaces or control characters.");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return QStringLiteral("The push address is not a web address.");
    if (url.scheme() != QLatin1String("https"))
        return QStringLiteral("The push address must start with https://.");
    if (url.host().isEmpty())
        return QStringLiteral("The push address must name a host.");
    if (!url.userInfo().isEmpty())
        return QStringLiteral("The push address may not hold a user name or password; put a token in its path or query.");
    if (url.hasFragment())
        return QStringLiteral("The push address may not have a '#' part.");
    // port() is -1 when no port is given, so 0 means that ':0' was typed.
    if (url.port() == 0)
        return QStringLiteral("The push address's port must be from 1 to 65535.");
    return {};
}

QString nonPublicReason(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        for (const Range &r : ipv4Ranges())
            if (address.isInSubnet(r.net))
                return QLatin1String(r.reason);
        return {};
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return QStringLiteral("not an IP address");
    // The zone of a scoped address names an interface of this machine.
    if (!address.scopeId().isEmpty())
        return QStringLiteral("a link-local address");
    // Must come before the 2000::/3 rule: a 6to4 address lies inside that block and would pass as
    // public whatever it carries. The recursion ends after one step, because the carried address
    // is IPv4.
    if (const auto v4 = carriedIpv4(address))
        return nonPublicReason(*v4);
    for (const Range &r : ipv6Ranges())
        if (address.isInSubnet(r.net))
            return QLatin1String(r.reason);
    static const Network global = QHostAddress::parseSubnet(QStringLiteral("2000::/3"));
    return address.isInSubnet(global) ? QString() : QStringLiteral("a reserved address");
}

QString refusedAddress(const QHostAddress &address, const QList<Network> &allowed)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    const QHostAddress plain = isV4 ? QHostAddress(v4) : address;
    for (const Network &n : allowed)
        if (plain.isInSubnet(n))
            return {};
    return nonPublicReason(plain);
}

QString addressRefusal(const QString &host, const QHostAddress &address, const QList<Network> &allowed)
{
    const QString why = refusedAddress(address, allowed);
    if (why.isEmpty())
        return {};
    return QHostAddress(host) == address
               ? QStringLiteral("%1 is %2: pushes go only to public addresses.").arg(host, why)
               : QStringLiteral("%1 stands for %2, %3: pushes go only to public addresses.").arg(host, address.toString(), why);
}

} // namespace tolva
