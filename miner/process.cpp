#include "process.h"

#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

QString newApiToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toUpper();
}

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

MinerProcess::MinerProcess(QObject *parent) : QObject(parent), m_apiToken(newApiToken()) {}

MinerProcess::~MinerProcess()
{
    if (m_child) {
        m_child->kill();
        m_child->waitForFinished(1000);
    }
}

void MinerProcess::choosePort()
{
    if (const std::optional<int> port = freeLoopbackPort())
        m_apiPort = *port;
}

std::optional<QString> MinerProcess::start(const QString &program, const QStringList &args, int threads,
                                           const QDateTime &now)
{
    auto *p = new QProcess(this);
    p->setProgram(program);
    p->setArguments(args);
    p->setWorkingDirectory(QFileInfo(program).absolutePath());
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
        return why;
    }
    m_child = p;
    m_stopAsked = false;
    m_since = now;
    m_launchedThreads = threads;
    return std::nullopt;
}

void MinerProcess::askToStop()
{
    if (!m_child || m_stopAsked || m_child->state() == QProcess::NotRunning)
        return;
    // SIGTERM: XMRig closes its pool connection and exits.
    m_child->terminate();
    m_stopAsked = true;
}

bool MinerProcess::stop()
{
    if (!m_child)
        return false;
    if (m_child->state() != QProcess::NotRunning) {
        // Returns as soon as the child has exited.
        if (!m_child->waitForFinished(4000) && m_child->state() != QProcess::NotRunning) {
            ::kill(pid_t(m_child->processId()), SIGKILL);
            m_child->waitForFinished(1000);
        }
    }
    release();
    return true;
}

std::optional<int> MinerProcess::takeExit()
{
    if (!m_child || (m_child->state() != QProcess::NotRunning && !m_child->waitForFinished(0)))
        return std::nullopt;
    const int code = m_child->exitCode();
    release();
    return code;
}

void MinerProcess::release()
{
    m_child->deleteLater();
    m_child = nullptr;
}

QDateTime MinerProcess::unbookedSince() const
{
    // A booking from an earlier run lies before this run's launch.
    return m_bookedUpTo.isValid() && m_bookedUpTo > *m_since ? m_bookedUpTo : *m_since;
}

double MinerProcess::unbookedSecs(const QDateTime &now) const
{
    return m_since ? double(unbookedSince().msecsTo(now)) / 1000.0 : 0.0;
}

std::optional<double> MinerProcess::endRun(const QDateTime &now)
{
    if (!m_since)
        return std::nullopt;
    const double secs = unbookedSecs(now);
    m_since.reset();
    return secs;
}

std::optional<double> MinerProcess::bookRunning(const QDateTime &now)
{
    if (!m_since)
        return std::nullopt;
    const double secs = unbookedSecs(now);
    if (secs < bookEverySecs)
        return std::nullopt;
    m_bookedUpTo = now;
    return secs;
}
