#include "process.h"

#include "control.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTimer>

#include <chrono>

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

MinerProcess::MinerProcess(QObject *parent) : QObject(parent), m_apiToken(newApiToken())
{
    // A child asked to stop that still runs after its grace is killed.
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    m_killTimer->setTimerType(Qt::PreciseTimer);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (m_child && m_child->state() != QProcess::NotRunning)
            ::kill(pid_t(m_child->processId()), SIGKILL);
    });
}

MinerProcess::~MinerProcess()
{
    if (m_child) {
        m_child->disconnect(this);
        m_child->kill();
        m_child->waitForFinished(1000);
    }
}

void MinerProcess::choosePort()
{
    if (const std::optional<int> port = freeLoopbackPort())
        m_apiPort = *port;
}

std::optional<QString> MinerProcess::start(const QString &program, const QStringList &args, const QString &workDir,
                                           int threads,
                                           const QDateTime &now)
{
    auto *p = new QProcess(this);
    p->setProgram(program);
    p->setArguments(args);
    p->setWorkingDirectory(workDir);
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
    // QProcess knows at once whether the fork and exec worked.
    if (!p->waitForStarted(1000)) {
        const QString why = p->errorString();
        delete p;
        return why;
    }
    connect(p, &QProcess::finished, this, [this, p] {
        if (p == m_child && m_stopAsked)
            exited();
    });
    m_child = p;
    m_stopAsked = false;
    m_hashed = false;
    m_apiPaused = false;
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
    const bool asked = m_stopAsked;
    askToStop();
    m_stopAsked = true;
    if (m_child->state() == QProcess::NotRunning) {
        exited();
        return true;
    }
    if (!asked || !m_killTimer->isActive())
        m_killTimer->start(stopGraceMs());
    return true;
}

void MinerProcess::finish()
{
    if (!m_child || !m_stopAsked)
        return;
    QProcess *p = m_child;
    const int left = m_killTimer->isActive() ? m_killTimer->remainingTime() : 0;
    if (p->state() != QProcess::NotRunning && !p->waitForFinished(left) && p->state() != QProcess::NotRunning) {
        ::kill(pid_t(p->processId()), SIGKILL);
        p->waitForFinished(1000);
    }
    // waitForFinished has emitted finished(), which released the child.
    if (m_child == p)
        exited();
}

void MinerProcess::exited()
{
    m_killTimer->stop();
    release();
    emit stopped();
}

std::optional<int> MinerProcess::takeExit()
{
    // A child asked to stop is released by the stop itself.
    if (!m_child || m_stopAsked || (m_child->state() != QProcess::NotRunning && !m_child->waitForFinished(0)))
        return std::nullopt;
    const int code = m_child->exitCode();
    release();
    return code;
}

void MinerProcess::release()
{
    m_child->disconnect(this);
    m_child->deleteLater();
    m_child = nullptr;
    m_apiPaused = false;
}

void MinerProcess::setApiPaused(bool paused, const QDateTime &now)
{
    m_apiPaused = paused;
    m_apiPausedSince = paused ? now : QDateTime();
}

namespace {

constexpr int followStepMs = 200;

} // namespace

QCoro::Task<bool> MinerProcess::pause(QNetworkAccessManager *net, int followMs)
{
    co_return co_await pauseOrResume(net, true, followMs);
}

QCoro::Task<bool> MinerProcess::resume(QNetworkAccessManager *net, int followMs)
{
    co_return co_await pauseOrResume(net, false, followMs);
}

QCoro::Task<bool> MinerProcess::pauseOrResume(QNetworkAccessManager *net, bool pause, int followMs)
{
    const XmrigApi api{net, m_apiPort, m_apiToken};
    const QPointer<QProcess> child(m_child);
    if (!child)
        co_return false;
    const QString method = pause ? QStringLiteral("pause") : QStringLiteral("resume");
    const bool taken = co_await xmrigRpc(api, method);
    if (!taken)
        co_return false;
    // XMRig shows a pause in its summary's "paused" flag.
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (!child)
            co_return false;
        const std::optional<bool> paused = co_await xmrigPaused(api);
        if (paused && *paused == pause)
            co_return true;
        if (t.elapsed() >= followMs)
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(followStepMs));
    }
}

QCoro::Task<bool> MinerProcess::reconfigure(QNetworkAccessManager *net, QString poolUser, std::optional<int> threads,
                                            int followMs)
{
    const XmrigApi api{net, m_apiPort, m_apiToken};
    const QPointer<QProcess> child(m_child);
    if (!child)
        co_return false;
    const std::optional<QJsonObject> config = co_await xmrigConfig(api);
    if (!config || !child)
        co_return false;
    const bool taken = co_await putXmrigConfig(api, withPoolUser(*config, poolUser, threads));
    if (!taken)
        co_return false;
    // The running configuration shows the change once XMRig has made it.
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (!child)
            co_return false;
        const std::optional<QJsonObject> now = co_await xmrigConfig(api);
        if (now && configHas(*now, poolUser, threads))
            break;
        if (t.elapsed() >= followMs)
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(followStepMs));
    }
    if (threads && child == m_child)
        m_launchedThreads = *threads;
    co_return true;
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
