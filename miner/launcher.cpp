// XMRig's command line and the life of the child process: start, stop,
// booking the mining time into the lifetime hours.
#include "core/miner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>

#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A TCP port on 127.0.0.1 that nothing listens on at this moment, or nothing
// when the system has none to give. Each launch gets its own: another
// user's miner on this computer may hold any fixed port, and its API would
// then answer our polls.
std::optional<int> freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return std::nullopt;
    return int(probe.serverPort());
}

} // namespace

int Miner::threadCount() const
{
    return threadCountFor(m_s.cpuPercent, m_s.workPercent);
}

QStringList Miner::args() const
{
    QString user = trimBlanks(m_s.user);
    if (!m_s.worker.isEmpty())
        user += QLatin1Char('.') + m_s.worker;
    if (m_feeMode && feeUser)
        user = *feeUser + feeWorkerSuffix;

    return {
        QStringLiteral("-o"), poolHost(endpoints.poolHosts, m_s.region) + QStringLiteral(":8029"),
        QStringLiteral("--tls"),
        QStringLiteral("-u"), user,
        QStringLiteral("-p"), QStringLiteral("x"),
        QStringLiteral("--donate-level"), QStringLiteral("1"),
        QStringLiteral("--threads"), QString::number(threadCount()),
        QStringLiteral("--randomx-mode"), m_s.lowMemory ? QStringLiteral("light") : QStringLiteral("auto"),
        QStringLiteral("--log-file"), QDir::toNativeSeparators(QFileInfo(logURL()).absoluteFilePath()),
        QStringLiteral("--http-host"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--http-port"), QString::number(apiPort),
        QStringLiteral("--http-access-token"), apiToken,
        QStringLiteral("--no-color"),
        QStringLiteral("--print-time"), QStringLiteral("60"),
    };
}

QString Miner::hideFee(const QString &text) const
{
    if (!feeUser || feeUser->isEmpty())
        return text;
    QString out = text;
    out.replace(*feeUser, QStringLiteral("<Tolva fee account>"), Qt::CaseSensitive);
    return out;
}

void Miner::startProc()
{
    if (proc)
        return;
    QFile::remove(logURL());
    if (const std::optional<int> port = freeLoopbackPort())
        apiPort = *port;

    auto *p = new QProcess(this);
    p->setProgram(exe());
    p->setArguments(args());
    p->setWorkingDirectory(QFileInfo(exe()).absolutePath());
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->setStandardInputFile(QProcess::nullDevice());
    // The miner must never outlive the application: if the application is
    // killed outright, the kernel ends the child too. Should the application
    // die between the fork and the prctl, the child has already been handed to
    // another parent and ends itself.
    const pid_t parent = ::getpid();
    p->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    p->start();
    if (!p->waitForStarted()) {
        const QString why = p->errorString();
        delete p;
        setMessage(QStringLiteral("Could not start the miner: ") + why);
        setWant(false);
        addLog(m_message);
        return;
    }
    proc = p;
    procStopAsked = false;
    mineSince = host.now();
    launchedThreads = threadCount();

    QStringList shown = args();
    shown.removeAll(apiToken);
    addLog(QStringLiteral("Miner started: ") + hideFee(shown.join(QLatin1Char(' '))));
}

QDateTime Miner::unbookedSince() const
{
    // A booking from an earlier run lies before this run's launch.
    return bookedUpTo.isValid() && bookedUpTo > *mineSince ? bookedUpTo : *mineSince;
}

double Miner::unbookedSecs() const
{
    return mineSince ? double(unbookedSince().msecsTo(host.now())) / 1000.0 : 0.0;
}

void Miner::bookMiningTime()
{
    if (!mineSince)
        return;
    setLifetimeHours(m_lifetimeHours + unbookedSecs() / 3600.0);
    mineSince.reset();
    saveLife();
}

void Miner::bookRunningTime()
{
    if (!mineSince)
        return;
    const QDateTime now = host.now();
    const double secs = double(unbookedSince().msecsTo(now)) / 1000.0;
    if (secs < lifeSaveSecs)
        return;
    setLifetimeHours(m_lifetimeHours + secs / 3600.0);
    bookedUpTo = now;
    saveLife();
}

void Miner::askProcToStop()
{
    if (!proc || procStopAsked || proc->state() == QProcess::NotRunning)
        return;
    // SIGTERM: XMRig closes its pool connection and exits.
    proc->terminate();
    procStopAsked = true;
}

void Miner::stopProc(const QString &reason)
{
    // XMRig winds down while the run's time is booked (a file write).
    askProcToStop();
    bookMiningTime();
    if (!proc)
        return;

    if (proc->state() != QProcess::NotRunning) {
        // Returns as soon as the child has exited.
        if (!proc->waitForFinished(4000) && proc->state() != QProcess::NotRunning) {
            ::kill(pid_t(proc->processId()), SIGKILL);
            proc->waitForFinished(1000);
        }
    }
    proc->deleteLater();
    proc = nullptr;
    setRunning(false);
    setHashrate(0);
    addLog(QStringLiteral("Miner stopped (") + reason + QLatin1Char(')'));
}

void Miner::saveLife()
{
    if (!std::isfinite(m_lifetimeHours))
        return;
    const QJsonObject o{{QStringLiteral("hours"), m_lifetimeHours}};
    writeFileAtomically(lifeURL(), QJsonDocument(o).toJson(QJsonDocument::Compact));
}
