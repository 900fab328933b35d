// Installing XMRig: download the pinned release archive, prove it by its
// SHA-256 digest, unpack it with the system's tar and put the executable at
// "xmrig/xmrig" in the support folder.
#pragma once

#include "core/failure.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

// Why an install ended early. The installer's own checks use the domain
// "dl"; every other failure (transport, file system, launching tar) keeps
// its own domain and describes itself.
using InstallError = Failure;

struct ReleaseDownload {
    QByteArray bytes;
    std::optional<InstallError> error;
    QString digest;  // SHA-256 of `bytes`, lowercase hex
};

// Fetches the archive at `url` into memory and compares its digest with
// `expectedSha`; a mismatch is an error.
QCoro::Task<ReleaseDownload> downloadRelease(QPointer<QNetworkAccessManager> net, QUrl url,
                                             QString expectedSha);

// Unpacks the proven archive in a fresh scratch folder below `supportDir` and
// moves the executable into place. The scratch folder is gone afterwards,
// whatever the outcome.
std::optional<InstallError> unpackAndPlace(const QString &supportDir, const QByteArray &archive);

// The texts the user sees, naming the release.
QString downloadingText();
QString installedText();
QString installedLogText(const QString &digest);
