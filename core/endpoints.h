// The endpoints: every address and location the application talks to or keeps
// its files in. Defaults are build settings; TOLVA_* environment variables
// override them so that a local stack or a test can point the model elsewhere.
#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QStringList>

struct Endpoints {
    QString apiBase;        // service origin + "/api", no trailing slash
    QString websiteHost;    // companion website host (shown and opened over https)
    QStringList poolHosts;  // the eight pool hosts, in region-table order
    QString xmrigURL;       // release archive address
    QString xmrigSHA;       // expected SHA-256 of the archive, 64 lowercase hex digits
    QString poolWebsite;    // the pool's website domain
    QString supportDir;     // the folder that holds every file of the application
    QString caFile;         // PEM file of certificate authorities trusted for the service
                            // besides the system's (empty: the system's only)
    QStringList systemXmrig;  // where the system's package manager puts XMRig, in the order looked at

    static Endpoints defaults();
    // Defaults overridden by the environment (TOLVA_API_BASE, TOLVA_WEBSITE_HOST,
    // TOLVA_POOL_HOSTS, TOLVA_XMRIG_URL, TOLVA_XMRIG_SHA256, TOLVA_POOL_WEBSITE,
    // TOLVA_SUPPORT_DIR, TOLVA_CA_FILE, TOLVA_SYSTEM_XMRIG). A value that cannot be used is ignored
    // with a warning.
    static Endpoints fromEnvironment();

    // TLS for service requests: the system's trusted certificate authorities
    // plus those in caFile. Peer verification stays on in every case.
    QSslConfiguration serviceTls() const;

    // The address the Account tab opens: https://<websiteHost>/#rig
    QString websiteURL() const;
};

// Service addresses must be https, except plain http to a loopback host.
bool acceptableServiceBase(const QString &url);

// The certificates of a PEM file; none when it cannot be read or holds none.
QList<QSslCertificate> certificatesIn(const QString &pemFile);

// The per-user data location + "Corvane ARM".
QString defaultSupportDir();
