#include "installer.h"

#include "core/settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <QUuid>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QCoroProcess>
#include <QCoroSignal>

#include <QCoroNetworkReply>

#include <filesystem>
#include <optional>
#include <system_error>

#include <cerrno>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

InstallError dlError(int code)
{
    static const char *const texts[] = {
        "",
        QT_TRANSLATE_NOOP("Installer", "Download failed."),
        QT_TRANSLATE_NOOP("Installer", "The download does not match the official XMRig release, so it was thrown away."),
        QT_TRANSLATE_NOOP("Installer", "Could not unpack the download."),
        QT_TRANSLATE_NOOP("Installer", "xmrig was not in the download."),
    };
    return {QStringLiteral("dl"), code, QCoreApplication::translate("Installer", texts[code])};
}

// `what` names the step with the file's name as %1 and the system's words as %2.
InstallError fsError(const char *what, const QString &path, const std::error_code &ec)
{
    return {QStringLiteral("file"), ec.value(),
            QCoreApplication::translate("Installer", what)
                .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(ec.message().c_str()))};
}

fs::path fsPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Removes a file or folder with everything in it. A symbolic link is removed
// itself, never followed. Failures are ignored: this is housekeeping.
void removeAll(const QString &path)
{
    std::error_code ec;
    fs::remove_all(fsPath(path), ec);
}

// A plain GET of the archive, held in memory.
QCoro::Task<ReleaseDownload> fetch(QPointer<QNetworkAccessManager> net, QUrl url)
{
    QNetworkRequest request(url);
    // Give up on a server that has sent nothing for a minute: without a
    // limit a stalled download would keep the installer busy for good.
    request.setTransferTimeout(60000);
    QPointer<QNetworkReply> reply = net->get(request);
    co_await reply.data();
    if (!reply)
        co_return ReleaseDownload{{}, dlError(1)};
    reply->deleteLater();

    // Qt reports an HTTP error status as a reply error too: a status other
    // than 200 is the installer's "Download failed."; a reply without one
    // (or cut off after a 200) failed in transport and says so itself.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        co_return ReleaseDownload{{}, dlError(1)};
    if (reply->error() != QNetworkReply::NoError)
        co_return ReleaseDownload{{}, InstallError{QStringLiteral("network"), int(reply->error()), reply->errorString()}};
    if (!status.isValid())
        co_return ReleaseDownload{{}, dlError(1)};  // not an HTTP answer at all
    co_return ReleaseDownload{reply->readAll(), std::nullopt};
}

// The first regular file named "xmrig" under `root`. Items of that name that
// are folders or symbolic links are passed over: a link could point anywhere
// outside the scratch folder, and a folder is not an executable. Linked
// folders are not entered for the same reason.
std::optional<QString> findExecutable(const QString &root)
{
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.fileName() != QLatin1String("xmrig"))
            continue;
        if (info.isSymLink() || !info.isFile())
            continue;
        return path;
    }
    return std::nullopt;
}

QString writeFailed(const QFile &f)
{
    return QCoreApplication::translate("Installer", "Could not write \"%1\" (%2).")
        .arg(QFileInfo(f.fileName()).fileName(), f.errorString());
}

// Writes the archive's bytes to a new file at `archivePath`.
std::optional<InstallError> writeArchive(const QString &archivePath, const QByteArray &archive)
{
    QFile f(archivePath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return InstallError{QStringLiteral("file"), int(f.error()), writeFailed(f)};
    if (f.write(archive) != archive.size() || !f.flush()) {
        const QString text = writeFailed(f);
        return InstallError{QStringLiteral("file"), int(f.error()), text};
    }
    return std::nullopt;
}

// Unpacks the archive into `folder` with `unpacker`'s tar, awaited without
// blocking; a tar still running at the bound is killed, and waited for, so
// that nothing writes into the scratch folder once this returns.
QCoro::Task<std::optional<InstallError>> untar(QString archivePath, QString folder, Unpacker unpacker)
{
    QProcess tar;
    tar.setProcessChannelMode(QProcess::ForwardedChannels);
    tar.setStandardInputFile(QProcess::nullDevice());
    tar.start(unpacker.tar,
              {QStringLiteral("-xzf"), QFileInfo(archivePath).absoluteFilePath(), QStringLiteral("-C"),
               QFileInfo(folder).absoluteFilePath()});
    const bool ended = co_await processEnded(&tar, unpacker.bound);
    if (!ended) {
        tar.kill();
        co_await processEnded(&tar, std::chrono::seconds(10));
        co_return InstallError{QStringLiteral("dl"), 5,
                               QCoreApplication::translate(
                                   "Unpacking", "Unpacking the download took too long, so it was stopped. "
                                                "Nothing was installed; try again.")};
    }
    if (tar.error() == QProcess::FailedToStart)
        co_return InstallError{QStringLiteral("process"), int(tar.error()), tar.errorString()};
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        co_return dlError(3);
    co_return std::nullopt;
}

// Tells once that a child process has ended: it exited, crashed or never
// started (which QProcess reports without a finished()).
class ProcessEnd : public QObject {
    Q_OBJECT
public:
    explicit ProcessEnd(QProcess *p)
    {
        connect(p, &QProcess::finished, this, &ProcessEnd::ended);
        connect(p, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                emit ended();
        });
    }
signals:
    void ended();
};

} // namespace

QCoro::Task<bool> processEnded(QProcess *process, std::chrono::milliseconds bound)
{
    const QDeadlineTimer deadline(bound);
    ProcessEnd end(process);
    while (process->state() != QProcess::NotRunning) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        if (left.count() <= 0)
            co_return false;
        co_await qCoro(&end, &ProcessEnd::ended, left);
    }
    co_return true;
}

QCoro::Task<std::optional<InstallError>> unpackAndPlace(QString supportDir, QByteArray archive, Unpacker unpacker)
{
    const QString scratch = supportDir + QStringLiteral("/unpack-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::error_code ec;
    fs::create_directories(fsPath(scratch), ec);
    if (ec)
        co_return fsError(QT_TRANSLATE_NOOP("Installer", "Could not create the folder \"%1\" (%2)."), scratch, ec);

    auto fail = [&](InstallError e) {
        removeAll(scratch);
        return std::optional<InstallError>(std::move(e));
    };

    const QString archivePath = scratch + QStringLiteral("/x.tar.gz");
    if (std::optional<InstallError> e = writeArchive(archivePath, archive))
        co_return fail(*e);
    archive.clear();
    const QString unpacked = scratch + QStringLiteral("/tree");
    fs::create_directories(fsPath(unpacked), ec);
    if (ec)
        co_return fail(fsError(QT_TRANSLATE_NOOP("Installer", "Could not create the folder \"%1\" (%2)."), unpacked, ec));
    if (std::optional<InstallError> e = co_await untar(archivePath, unpacked, unpacker))
        co_return fail(*e);

    const std::optional<QString> found = findExecutable(unpacked);
    if (!found)
        co_return fail(dlError(4));

    // The new "xmrig" folder is made whole inside the scratch folder first.
    const QString staged = scratch + QStringLiteral("/xmrig");
    const QString stagedExe = staged + QStringLiteral("/xmrig");
    fs::create_directories(fsPath(staged), ec);
    if (ec)
        co_return fail(fsError(QT_TRANSLATE_NOOP("Installer", "Could not create the folder \"%1\" (%2)."), staged, ec));
    fs::rename(fsPath(*found), fsPath(stagedExe), ec);
    if (ec)
        co_return fail(fsError(QT_TRANSLATE_NOOP("Installer", "Could not move \"%1\" (%2)."), stagedExe, ec));
    // tar run by root keeps the owner recorded in the archive; the
    // executable belongs to whoever installs it.
    if (::chown(QFile::encodeName(stagedExe).constData(), ::geteuid(), ::getegid()) != 0)
        co_return fail(fsError(QT_TRANSLATE_NOOP("Installer", "Could not take ownership of \"%1\" (%2)."), stagedExe,
                               std::error_code(errno, std::generic_category())));
    fs::permissions(fsPath(stagedExe), fs::perms(0755), fs::perm_options::replace, ec);
    if (ec)
        co_return fail(fsError(QT_TRANSLATE_NOOP("Installer", "Could not set the permissions of \"%1\" (%2)."), stagedExe, ec));

    const QString dir = supportDir + QStringLiteral("/xmrig");
    removeAll(dir);
    fs::rename(fsPath(staged), fsPath(dir), ec);
    if (ec)
        co_return fail(fsError(QT_TRANSLATE_NOOP("Installer", "Could not move \"%1\" (%2)."), dir, ec));

    removeAll(scratch);
    co_return std::nullopt;
}

QCoro::Task<ReleaseDownload> downloadRelease(QPointer<QNetworkAccessManager> net, QUrl url,
                                             QString expectedSha)
{
    ReleaseDownload download = co_await fetch(net, url);
    if (download.error)
        co_return download;
    download.digest = QString::fromLatin1(QCryptographicHash::hash(download.bytes, QCryptographicHash::Sha256).toHex());
    // Exact text equality: an empty, upper-case or otherwise malformed
    // expected digest never matches, so it refuses every archive.
    if (download.digest != expectedSha)
        download.error = dlError(2);
    co_return download;
}

QString downloadingText(const QString &from)
{
    if (from.isEmpty())
        return QCoreApplication::translate("Installer", "Downloading XMRig %1 from GitHub...").arg(xmrigVersion);
    return QCoreApplication::translate("Installer", "Downloading XMRig %1 from %2...").arg(xmrigVersion, from);
}

QString installedText()
{
    return QCoreApplication::translate("Installer", "XMRig %1 installed and verified.").arg(xmrigVersion);
}

QString installedLogText(const QString &digest)
{
    return QCoreApplication::translate("Installer", "Installed XMRig %1 (SHA-256 %2)").arg(xmrigVersion, digest);
}

#include "installer.moc"
