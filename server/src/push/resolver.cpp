/*
 * Turns a host name into the addresses a push may connect to. resolveHost() answers address
 * literals itself and sends other names either to getaddrinfo or, when the operator named a DNS
 * server, to that server with an A and then an AAAA question. Both ways give a list without
 * duplicates; an empty one means the host cannot be used.
 */
#include "push/resolver.h"

#include <QUrl>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cstring>

namespace tolva {

namespace {

QList<QHostAddress> systemLookup(const QByteArray &host, QString *error)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // With one socket type asked for, getaddrinfo does not repeat each address for stream,
    // datagram and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (rc != 0) {
        *error = QStringLiteral("%1 could not be looked up (%2)").arg(QString::fromLatin1(host), QString::fromUtf8(gai_strerror(rc)));
        return {};
    }
    QList<QHostAddress> out;
    for (const addrinfo *i = found; i; i = i->ai_next) {
        const QHostAddress a(i->ai_addr);
        if (!a.isNull() && !out.contains(a))
            out.append(a);
    }
    ::freeaddrinfo(found);
    return out;
}

// One question (A or AAAA) to the operator's DNS server; the answer's
// records of that type, whatever name they are for (a CNAME chain ends in
// them).
bool askServer(res_state st, const QByteArray &host, int type, QList<QHostAddress> *out, QString *error)
{
    unsigned char answer[4096];
    const int n = ::res_nquery(st, host.constData(), ns_c_in, type, answer, sizeof answer);
    if (n < 0) {
        // NXDOMAIN and "no such record" both end here; the other type may
        // still have an answer.
        if (st->res_h_errno != HOST_NOT_FOUND && st->res_h_errno != NO_DATA)
            *error = QStringLiteral("the DNS server gave no answer for %1").arg(QString::fromLatin1(host));
        return st->res_h_errno == HOST_NOT_FOUND || st->res_h_errno == NO_DATA;
    }
    ns_msg msg;
    if (::ns_initparse(answer, n, &msg) != 0) {
        *error = QStringLiteral("the DNS server's answer for %1 could not be read").arg(QString::fromLatin1(host));
        return false;
    }
    for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
        ns_rr rr;
        if (::ns_parserr(&msg, ns_s_an, i, &rr) != 0)
            return false;
        if (ns_rr_class(rr) != ns_c_in || ns_rr_type(rr) != type)
            continue;
        QHostAddress a;
        if (type == ns_t_a && ns_rr_rdlen(rr) == 4) {
            quint32 v4 = 0;
            std::memcpy(&v4, ns_rr_rdata(rr), 4);
            a = QHostAddress(ntohl(v4));
        } else if (type == ns_t_aaaa && ns_rr_rdlen(rr) == 16) {
            a = QHostAddress(ns_rr_rdata(rr));
        }
        if (!a.isNull() && !out->contains(a))
            out->append(a);
    }
    return true;
}

QList<QHostAddress> serverLookup(const QByteArray &host, const DnsServer &server, QString *error)
{
    struct __res_state st;
    std::memset(&st, 0, sizeof st);
    if (::res_ninit(&st) != 0) {
        *error = QStringLiteral("the DNS resolver could not start");
        return {};
    }
    // Only the operator's server, two tries of 2 s each per question, and the
    // name as given (no search domains appended).
    st._u._ext.nscount = 0;
    st.nscount = 1;
    st.nsaddr_list[0] = {};
    st.nsaddr_list[0].sin_family = AF_INET;
    st.nsaddr_list[0].sin_port = htons(server.port);
    st.nsaddr_list[0].sin_addr.s_addr = htonl(server.address.toIPv4Address());
    st.retrans = 2;
    st.retry = 2;
    st.options &= ~(RES_DNSRCH | RES_DEFNAMES);
    QList<QHostAddress> out;
    // A name without A records still counts as answered, so the AAAA question follows. A real
    // failure of either question drops the addresses already found, so the caller never works with
    // half an answer.
    const bool ok = askServer(&st, host, ns_t_a, &out, error) && askServer(&st, host, ns_t_aaaa, &out, error);
    ::res_nclose(&st);
    if (!ok)
        return {};
    if (out.isEmpty())
        *error = QStringLiteral("%1 has no address").arg(QString::fromLatin1(host));
    return out;
}

} // namespace

std::optional<DnsServer> parseDnsServer(const QString &text)
{
    const QUrl url(QStringLiteral("dns://") + text.trimmed());
    DnsServer s;
    if (!url.isValid() || !url.path().isEmpty() || !s.address.setAddress(url.host())
        || s.address.protocol() != QAbstractSocket::IPv4Protocol || url.port() == 0)
        return std::nullopt;
    s.port = quint16(url.port(53));
    return s;
}

QList<QHostAddress> resolveHost(const QString &host, const std::optional<DnsServer> &server, QString *error)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return {literal};
    const QByteArray name = host.toLatin1();
    // 253 characters is the longest name DNS can carry in text form.
    if (name.isEmpty() || name.size() > 253) {
        *error = QStringLiteral("not a host name");
        return {};
    }
    return server ? serverLookup(name, *server, error) : systemLookup(name, error);
}

} // namespace tolva
