/*
 * Decides which XMRig binary runs by one string: an empty m_systemPath means the copy in the
 * support folder, anything else is the system's. The window's requests go through the job queue as
 * coroutines that hold m_busy while they work and clear it when done. A choice made here leaves
 * through systemPathChosen, while a path handed in by setSystemPath() does not emit it, so the two
 * directions do not echo. Each coroutine checks a QPointer after every wait, because the
 * controller may be destroyed in the meantime.
 */
#include "install.h"

#include "assign.h"
#include "jobs.h"
#include "miner/installer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

InstallController::InstallController(const Endpoints &endpoints, JobQueue *jobs, QNetworkAccessManager *net,
                                     QObject *parent)
    : QObject(parent), m_endpoints(endpoints), m_jobs(jobs), m_net(net), m_systemOffered(!canDownload())
{
}

void InstallController::setSystemPath(const QString &path)
{
    // An unchanged path returns without looking at the disk; recheck() is the way to notice a file
    // that came or went under the same path.
    if (path == m_systemPath)
        return;
    m_systemPath = path;
    recheck();
}

void InstallController::recheck()
{
    setInstalled(exeIsThere());
}

QString InstallController::exe() const
{
    return m_systemPath.isEmpty() ? m_endpoints.supportDir + QStringLiteral("/xmrig/xmrig") : m_systemPath;
}

bool InstallController::exeIsThere() const
{
    const QFileInfo info(exe());
    return info.isFile() && info.isExecutable();
}

QString InstallController::workDir() const
{
    return m_systemPath.isEmpty() ? QFileInfo(exe()).absolutePath() : m_endpoints.supportDir;
}

QString InstallController::downloadFrom() const
{
    if (m_endpoints.xmrigURL == Endpoints::defaults().xmrigURL)
        return QString();
    const QUrl url(m_endpoints.xmrigURL);
    // QUrl::port() is -1 when the address names no port, and the host then stands alone; host
    // localhost with port 8080 gives "localhost:8080".
    return url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

void InstallController::choose(const QString &path)
{
    m_systemPath = path;
    emit systemPathChosen(path);
}

QCoro::Task<> InstallController::install()
{
    setBusy(downloadingText(downloadFrom()));
    emit told(QString());

    QPointer<InstallController> self(this);
    const ReleaseDownload download =
        co_await downloadRelease(m_net, QUrl(m_endpoints.xmrigURL), m_endpoints.xmrigSHA);
    if (!self)
        co_return;

    // A failed download skips the unpacking and shares its error branch, so the busy text is
    // cleared below whichever step failed.
    std::optional<InstallError> error = download.error;
    if (!error) {
        setBusy(tr("Unpacking..."));
        error = co_await unpackAndPlace(m_endpoints.supportDir, download.bytes);
        if (!self)
            co_return;
    }

    if (error) {
        emit told(error->message);
        emit logged(tr("Install failed: %1").arg(error->message));
        emit failed(error->message);
    } else {
        // The downloaded copy runs from now on, not the system's.
        if (!m_systemPath.isEmpty())
            choose(QString());
        // Comes after choose(), so that exe() already names the downloaded copy when
        // installedChanged goes out.
        setInstalled(true);
        emit told(installedText());
        emit logged(installedLogText(download.digest));
    }
    setBusy(QString());
}

QCoro::Task<> InstallController::lookForSystem(bool use)
{
    setBusy(QCoreApplication::translate("SystemXmrig", "Looking for the system's XMRig..."));
    QPointer<InstallController> self(this);
    const SystemXmrig found = co_await ::lookForSystemXmrig(m_endpoints.systemXmrig);
    if (!self)
        co_return;
    setSystemXmrig(found);
    setBusy(QString());
    if (!use)
        co_return;
    if (!found.usable()) {
        emit told(found.refusal());
        co_return;
    }
    // Run where it is: the distribution updates it, so it is neither copied
    // nor held to a digest.
    choose(found.path);
    setInstalled(true);
    emit told(QCoreApplication::translate("SystemXmrig", "Using the system's XMRig %1 (package %2).")
                  .arg(found.version, found.package));
    emit logged(QStringLiteral("Using the system's XMRig %1 at %2 (package %3)").arg(found.version, found.path, found.package));
}

QCoro::Task<bool> InstallController::systemXmrigStillVouched()
{
    if (m_systemPath.isEmpty())
        co_return true;
    QPointer<InstallController> self(this);
    // Asks only about the path in use, not the whole configured list, so another copy that passes
    // cannot stand in for this one.
    const QStringList place{m_systemPath};
    const SystemXmrig found = co_await ::lookForSystemXmrig(place);
    if (!self)
        co_return false;
    if (found.usable())
        co_return true;
    const QString reason = found.refusal();
    emit logged(reason);
    setSystemXmrig(found);
    choose(QString());
    // exe() now names the support folder's copy. If that one is there, m_installed stays true, yet
    // the caller still gets false for this start.
    setInstalled(exeIsThere());
    emit told(reason);
    co_return false;
}

void InstallController::startInstall()
{
    m_jobs->start([this] { return install(); });
}

void InstallController::lookForSystemXmrig()
{
    m_jobs->start([this] { return lookForSystem(false); });
}

void InstallController::useSystemXmrig()
{
    m_jobs->start([this] { return lookForSystem(true); });
}

void InstallController::cardShown()
{
    if (!m_installed && m_systemOffered && !m_systemXmrig.looked && m_busy.isEmpty())
        lookForSystemXmrig();
}

bool InstallController::stopUsingSystem(bool mining)
{
    // A running job refuses too, since install() or lookForSystem() may be about to set the path
    // itself.
    if (m_systemPath.isEmpty() || mining || !m_busy.isEmpty())
        return false;
    // A copy downloaded before is used again as it is; without one the
    // install card comes back.
    choose(QString());
    setInstalled(exeIsThere());
    emit told(m_installed ? tr("The downloaded XMRig is used again instead of the system's.")
                          : tr("Install XMRig on the Dashboard to mine again."));
    emit logged(QStringLiteral("No longer using the system's XMRig"));
    return true;
}

void InstallController::setSystemOffered(bool v)
{
    if (!assign(m_systemOffered, v))
        return;
    emit systemOfferedChanged();
    // Switching to the system's XMRig can start the first look at once; switching to the download
    // fails the test in cardShown() and starts nothing.
    cardShown();
}

void InstallController::setInstalled(bool v)
{
    if (!assign(m_installed, v))
        return;
    // Back after the system's XMRig was left: the usual offer first.
    if (!m_installed)
        setSystemOffered(!canDownload());
    // Sent after the offer is settled, so a listener that reads systemOffered here gets the new
    // value.
    emit installedChanged();
}

void InstallController::setBusy(const QString &v) { if (assign(m_busy, v)) emit busyChanged(); }
void InstallController::setSystemXmrig(const SystemXmrig &v) { if (assign(m_systemXmrig, v)) emit systemXmrigChanged(); }
