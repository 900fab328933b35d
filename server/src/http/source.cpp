#include "http/source.h"

namespace tolva {

namespace {

bool inAny(const QHostAddress &a, const QList<Subnet> &subnets)
{
    for (const Subnet &s : subnets)
        if (a.isInSubnet(s))
            return true;
    return false;
}

// One X-Forwarded-For entry: an address, IPv6 possibly in brackets.
QHostAddress hopAddress(QByteArray entry)
{
    entry = entry.trimmed();
    if (entry.startsWith('[')) {
        const qsizetype end = entry.indexOf(']');
        if (end < 0)
            return {};
        entry = entry.mid(1, end - 1);
    }
    QHostAddress a;
    if (entry.isEmpty() || !a.setAddress(QString::fromLatin1(entry)))
        return {};
    return plainAddress(a);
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
