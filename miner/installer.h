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

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QProcess;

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

// How the archive is unpacked: the tar program, and how long it may take
// before it is stopped and the install fails.
struct Unpacker {
    QString tar = QStringLiteral("/usr/bin/tar");
    std::chrono::milliseconds bound = std::chrono::seconds(120);
};

// Unpacks the proven archive in a fresh scratch folder below `supportDir` and
// moves the executable into place; tar is awaited without blocking. The
// scratch folder is gone afterwards, whatever the outcome, and a failure
// leaves no "xmrig" folder half made: the executable gets its owner and mode
// in the scratch folder, and its folder takes the place of the old one last.
QCoro::Task<std::optional<InstallError>> unpackAndPlace(QString supportDir, QByteArray archive,
                                                        Unpacker unpacker = {});

// Resumes once `process` has ended (exited, crashed or never started) or
// `bound` has passed, whichever comes first; true when it has ended. The
// event loop runs meanwhile.
QCoro::Task<bool> processEnded(QProcess *process, std::chrono::milliseconds bound);

// The texts the user sees, naming the release. `from` is the download
// address's host when it is not the release's own on GitHub, else empty.
QString downloadingText(const QString &from);
QString installedText();
QString installedLogText(const QString &digest);
