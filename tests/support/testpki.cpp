/*
 * Creates TLS test certificates by running the openssl tool three times: for a self-signed
 * authority, for a server key with its signing request, and for the authority's signature on that
 * request. The later steps read files the earlier ones wrote, so their order is fixed and the
 * first failure ends the chain. The caller's result is filled in after the last step has
 * succeeded.
 */
#include "testpki.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

bool openssl(const QStringList &args, QString *error)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (tool.isEmpty()) {
        *error = QStringLiteral("openssl is not installed (scripts/deps.sh test installs it)");
        return false;
    }
    QProcess p;
    // openssl reports its errors on stderr; merged, they end up in the message read below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    // A failed start, a run of over 60 seconds, a crash and a non-zero exit code all count as
    // failure. The first argument names the step in the message, such as "req".
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2").arg(args.value(0), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

} // namespace

bool makeTestPki(const QString &dir, const QString &name, TestPki *out, QString *error)
{
    const QString base = dir + QLatin1Char('/') + name;
    // Filled by position: authority certificate, server certificate, server key, as the struct
    // declares them.
    TestPki pki{base + QStringLiteral("-ca.pem"), base + QStringLiteral("-server.pem"),
                base + QStringLiteral("-server.key")};
    const QString caKey = base + QStringLiteral("-ca.key");
    const QString csr = base + QStringLiteral("-server.csr");
    const QString ext = base + QStringLiteral("-server.ext");
    // -nodes leaves the keys unencrypted, so openssl does not stop to ask for a passphrase.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

    QFile e(ext);
    if (!e.open(QIODevice::WriteOnly)) {
        *error = e.errorString();
        return false;
    }
    // Clients match the address they connect to against subjectAltName, so both the IP address and
    // localhost are listed.
    e.write("basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Closing flushes the text to disk before openssl reads it in the last step.
    e.close();

    const bool ok =
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                    + QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), pki.caCert,
                                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                  QStringLiteral("/CN=%1 test authority").arg(name), QStringLiteral("-addext"),
                                  QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                  QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                error)
        && openssl(QStringList{QStringLiteral("req")} + ecKey
                       + QStringList{QStringLiteral("-keyout"), pki.serverKey, QStringLiteral("-out"), csr,
                                     QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                   error)
        && openssl(QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                               QStringLiteral("-CA"), pki.caCert, QStringLiteral("-CAkey"), caKey,
                               QStringLiteral("-set_serial"), QStringLiteral("1"), QStringLiteral("-days"),
                               QStringLiteral("2"), QStringLiteral("-extfile"), ext, QStringLiteral("-out"),
                               pki.serverCert},
                   error);
    if (ok)
        *out = pki;
    return ok;
}
