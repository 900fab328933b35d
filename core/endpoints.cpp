/*
 * Builds the set of addresses and paths from the build-time defaults, then lets environment
 * variables replace them one field at a time. Values with a form that can be checked pass through
 * small predicates first; a refused one leaves the default in place and logs a warning. The TLS
 * setup and the website address are worked out from the struct's fields at each call, so they
 * follow later changes to those fields.
 */
#include "endpoints.h"

#include "build_settings.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>
#include <QUrl>

Q_LOGGING_CATEGORY(lcEndpoints, "tolva.endpoints")

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress addr(host);
    return !addr.isNull() && addr.isLoopback();
}

bool isSha256Hex(const QString &s)
{
    if (s.size() != 64)
        return false;
    for (QChar c : s)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

} // namespace

bool acceptableServiceBase(const QString &text)
{
    // Strict parsing makes malformed text invalid instead of having Qt repair it. The host is
    // tested separately because an address can parse without one.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

QList<QSslCertificate> certificatesIn(const QString &pemFile)
{
    QFile f(pemFile);
    // A certificate file is a few kilobytes; a bundle of every public
    // authority is about 200 KB.
    if (pemFile.isEmpty() || f.size() > 4 * 1024 * 1024 || !f.open(QIODevice::ReadOnly))
        return {};
    QList<QSslCertificate> certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    // Callers take a non-empty list to mean usable certificates, so null entries must not stay in
    // it.
    certs.removeIf([](const QSslCertificate &c) { return c.isNull(); });
    return certs;
}

QString defaultSupportDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Corvane ARM");
}

Endpoints Endpoints::defaults()
{
    Endpoints e;
    e.apiBase = QStringLiteral(TOLVA_DEFAULT_API_BASE);
    e.websiteHost = QStringLiteral(TOLVA_DEFAULT_WEBSITE_HOST);
    e.poolHosts = QString::fromUtf8(TOLVA_DEFAULT_POOL_HOSTS).split(QLatin1Char(','));
    e.xmrigURL = QStringLiteral(TOLVA_DEFAULT_XMRIG_URL);
    e.xmrigSHA = QStringLiteral(TOLVA_DEFAULT_XMRIG_SHA256);
    e.poolWebsite = QStringLiteral(TOLVA_DEFAULT_POOL_WEBSITE);
    e.supportDir = defaultSupportDir();
    e.caFile = QStringLiteral(TOLVA_DEFAULT_CA_FILE);
    e.systemXmrig = {QStringLiteral("/usr/bin/xmrig")};
    return e;
}

Endpoints Endpoints::fromEnvironment()
{
    Endpoints e = defaults();
    // Unset variables and blank ones both come out empty, so neither can clear a default.
    auto env = [](const char *name) { return qEnvironmentVariable(name).trimmed(); };

    if (const QString v = env("TOLVA_API_BASE"); !v.isEmpty()) {
        if (acceptableServiceBase(v))
            e.apiBase = v.endsWith(QLatin1Char('/')) ? v.chopped(1) : v;
        else
            qCWarning(lcEndpoints) << "TOLVA_API_BASE ignored: https is required except on loopback";
    }
    if (const QString v = env("TOLVA_WEBSITE_HOST"); !v.isEmpty())
        e.websiteHost = v;
    if (const QString v = env("TOLVA_POOL_HOSTS"); !v.isEmpty()) {
        QStringList hosts = v.split(QLatin1Char(','));
        for (QString &h : hosts)
            h = h.trimmed();
        // The position in the list selects the region, so a gap cannot just be dropped:
        // "a,b,,d,e,f,g,h" splits into eight entries but is refused for its empty third.
        if (hosts.size() == 8 && !hosts.contains(QString()))
            e.poolHosts = hosts;
        else
            qCWarning(lcEndpoints) << "TOLVA_POOL_HOSTS ignored: eight comma-separated hosts expected";
    }
    if (const QString v = env("TOLVA_XMRIG_URL"); !v.isEmpty())
        e.xmrigURL = v;
    if (const QString v = env("TOLVA_XMRIG_SHA256"); !v.isEmpty()) {
        if (isSha256Hex(v))
            e.xmrigSHA = v;
        else
            qCWarning(lcEndpoints) << "TOLVA_XMRIG_SHA256 ignored: 64 lowercase hexadecimal digits expected";
    }
    if (const QString v = env("TOLVA_POOL_WEBSITE"); !v.isEmpty())
        e.poolWebsite = v;
    // A relative folder is resolved against the working directory now, so a later change of
    // directory does not move it.
    if (const QString v = env("TOLVA_SUPPORT_DIR"); !v.isEmpty())
        e.supportDir = QDir::cleanPath(QDir(v).absolutePath());
    if (const QString v = env("TOLVA_CA_FILE"); !v.isEmpty()) {
        // Read here only as a check; serviceTls() reads the file again when it needs the
        // certificates.
        if (!certificatesIn(v).isEmpty())
            e.caFile = v;
        else
            qCWarning(lcEndpoints) << "TOLVA_CA_FILE ignored: no readable PEM certificate in" << v;
    }
    if (const QString v = env("TOLVA_SYSTEM_XMRIG"); !v.isEmpty()) {
        const QStringList places = v.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        // One relative path refuses the whole list. The emptiness test matters because all_of is
        // true for an empty list, which is what ":" alone gives.
        if (!places.isEmpty() && std::all_of(places.begin(), places.end(), [](const QString &p) {
                return QDir::isAbsolutePath(p);
            }))
            e.systemXmrig = places;
        else
            qCWarning(lcEndpoints) << "TOLVA_SYSTEM_XMRIG ignored: absolute paths separated by \":\" expected";
    }
    return e;
}

QSslConfiguration Endpoints::serviceTls() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (caFile.isEmpty())
        return tls;
    const QList<QSslCertificate> extra = certificatesIn(caFile);
    if (extra.isEmpty())
        qCWarning(lcEndpoints) << "no readable PEM certificate in" << caFile
                               << "- only the system's certificate authorities are trusted";
    // Adding to the default list would stop Qt from loading the system's
    // authorities when it needs them: name both explicitly.
    tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    return tls;
}

QString Endpoints::websiteURL() const
{
    if (websiteHost.isEmpty())
        return {};
    // A loopback website (the local stack) has no certificate: plain http there.
    const QString hostOnly = QUrl(QStringLiteral("http://") + websiteHost).host();
    const bool local = isLoopbackHost(hostOnly);
    return (local ? QStringLiteral("http://") : QStringLiteral("https://")) + websiteHost
        + QStringLiteral("/#rig");
}
