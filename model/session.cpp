#include "session.h"

#include "assign.h"
#include "core/files.h"
#include "jobs.h"
#include "miner/logtail.h"
#include "miner/poll.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <QProcess>

#include <sys/stat.h>

#include <climits>
#include <cmath>

namespace {


int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

// Lifetime hours: an object whose members are all numbers.
std::optional<double> storedHours(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!it.value().isDouble())
            return std::nullopt;
    return o.value(QLatin1String("hours")).toDouble(0);
}

} // namespace

MiningSession::MiningSession(QString supportDir, Hooks hooks, JobQueue *jobs, QNetworkAccessManager *net,
                             QObject *parent)
    : QObject(parent), m_supportDir(std::move(supportDir)), m_hooks(std::move(hooks)), m_jobs(jobs), m_net(net)
{
    m_process = new MinerProcess(this);
    connect(m_process, &MinerProcess::stopped, this, &MiningSession::processStopped);
    loadLife();
}

QString MiningSession::logURL() const { return m_supportDir + QStringLiteral("/miner-log.txt"); }
QString MiningSession::lifeURL() const { return m_supportDir + QStringLiteral("/lifetime.json"); }

// ---- the run ---------------------------------------------------------------------

std::optional<QString> MiningSession::launch(const QString &exe, const QStringList &args, const QString &workDir,
                                             int threads)
{
    if (m_process->child())
        return std::nullopt;
    QFile::remove(logURL());
    m_lastRunEnded = QDateTime();
    return m_process->start(exe, args, workDir, threads, m_hooks.now());
}

void MiningSession::askToStop()
{
    m_process->askToStop();
}

void MiningSession::stop(const QString &reason)
{
    // XMRig winds down while the run's time is booked (a file write).
    askToStop();
    bookMiningTime();
    if (!m_process->child())
        return;
    // A child already winding down keeps the reason it was stopped for.
    if (m_stopReason.isEmpty())
        m_stopReason = reason;
    setRunning(false);
    setHashrate(0);
    m_process->stop();
}

void MiningSession::finish()
{
    m_process->finish();
}

void MiningSession::processStopped()
{
    emit logged(tr("Miner stopped (%1)").arg(m_stopReason));
    m_stopReason.clear();
    m_lastRunEnded = m_hooks.now();
    readLog();
}

void MiningSession::noticeExit()
{
    const std::optional<int> code = m_process->takeExit();
    if (!code)
        return;
    // The run's hours are booked like any other stop, so a crash does not
    // lose them when the restart sets a new launch time.
    bookMiningTime();
    emit logged(tr("Miner exited (code %1). Restarting.").arg(*code));
    m_exitedUnexpectedly = true;
    setRunning(false);
    m_lastRunEnded = m_hooks.now();
    m_exitTimes.removeIf([this](const QDateTime &t) { return t.secsTo(m_lastRunEnded) > 3600; });
    m_exitTimes.append(m_lastRunEnded);
    emit exitedByItself();
}

void MiningSession::endLongPause()
{
    if (m_process->apiPaused() && m_process->apiPausedSince().msecsTo(m_hooks.now()) > apiPauseMaxSecs * 1000)
        stop(tr("paused for %1 minutes: its memory is given back").arg(apiPauseMaxSecs / 60));
}

// ---- steering ---------------------------------------------------------------------

void MiningSession::pauseKeepingMemory(const QString &stopReason)
{
    if (!m_process->live() || m_process->apiPaused() || m_steering == Steering::Pause)
        return;
    // Another change is on its way: the pause cannot wait for it.
    if (m_steering != Steering::None) {
        stop(stopReason);
        return;
    }
    m_jobs->start([this, stopReason] { return steerPause(stopReason); });
    m_steering = Steering::Pause;
}

bool MiningSession::resumeKept()
{
    if (m_process->stopping() || m_steering != Steering::None)
        return true;
    if (!m_process->live())
        return false;
    if (!m_process->apiPaused())
        return true;
    m_jobs->start([this] { return steerResume(); });
    m_steering = Steering::Resume;
    return true;
}

void MiningSession::changeRunning(const QString &reason, bool threadsToo)
{
    if (!m_process->live())
        return;
    // Paused through the API or busy with another change: restarted, with the
    // new settings, when the next tick wants it.
    if (m_steering != Steering::None || m_process->apiPaused()) {
        stop(reason);
        return;
    }
    m_steering = Steering::Config;
    m_jobs->start([this, reason, threadsToo] { return steerConfig(reason, threadsToo); });
}

QCoro::Task<> MiningSession::steerPause(QString stopReason)
{
    QPointer<QProcess> child(m_process->live());
    const bool ok = co_await m_process->pause(m_net);
    m_steering = Steering::None;
    if (!child || child != m_process->live())
        co_return;
    if (!ok) {
        steerFailed(tr("Miner did not follow the pause through its API; stopping it"), stopReason);
        co_return;
    }
    // The run's time ends here: a paused XMRig does not mine.
    bookMiningTime();
    m_process->setApiPaused(true, m_hooks.now());
    setRunning(false);
    setHashrate(0);
    emit logged(tr("Miner paused; it keeps its memory for a quick resume"));
}

QCoro::Task<> MiningSession::steerResume()
{
    QPointer<QProcess> child(m_process->live());
    const bool ok = co_await m_process->resume(m_net);
    m_steering = Steering::None;
    if (!child || child != m_process->live())
        co_return;
    if (!ok) {
        steerFailed(tr("Miner did not follow the resume through its API; restarting it"), tr("restart"));
        co_return;
    }
    m_process->setApiPaused(false, QDateTime());
    m_process->setSince(m_hooks.now());
    emit logged(tr("Miner resumed"));
    pollIfRunning();
}

QCoro::Task<> MiningSession::steerConfig(QString reason, bool threadsToo)
{
    QPointer<QProcess> child(m_process->live());
    const QString user = m_hooks.poolUser();
    const std::optional<int> threads = threadsToo ? std::optional<int>(m_hooks.threads()) : std::nullopt;
    const bool ok = co_await m_process->reconfigure(m_net, user, threads);
    m_steering = Steering::None;
    if (!child || child != m_process->live())
        co_return;
    // Another change came in meanwhile: the configuration must match it.
    if (!ok || user != m_hooks.poolUser()) {
        steerFailed(tr("Miner did not follow the new settings through its API; restarting it"), reason);
        co_return;
    }
    emit logged(tr("Miner switched without a restart (%1)").arg(reason));
    pollIfRunning();
}

void MiningSession::steerFailed(const QString &logLine, const QString &reason)
{
    // Today's way: stop it (the next tick starts it again when wanted). It is
    // never left mining when it should pause.
    emit logged(logLine);
    stop(reason);
}

// ---- the run's time -----------------------------------------------------------------

double MiningSession::unbookedSecs() const
{
    return m_process->unbookedSecs(m_hooks.now());
}

double MiningSession::runSecs() const
{
    const std::optional<QDateTime> since = m_process->since();
    return since ? double(since->msecsTo(m_hooks.now())) / 1000.0 : 0.0;
}

void MiningSession::bookMiningTime()
{
    addToLifetime(m_process->endRun(m_hooks.now()));
}

void MiningSession::bookRunningTime()
{
    addToLifetime(m_process->bookRunning(m_hooks.now()));
}

void MiningSession::addToLifetime(std::optional<double> secs)
{
    if (!secs)
        return;
    setLifetimeHours(m_lifetimeHours + *secs / 3600.0);
    saveLife();
}

void MiningSession::loadLife()
{
    QFile f(lifeURL());
    if (const std::optional<double> hours = storedHours(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()))
        m_lifetimeHours = *hours;
}

void MiningSession::saveLife()
{
    if (!std::isfinite(m_lifetimeHours))
        return;
    const QJsonObject o{{QStringLiteral("hours"), m_lifetimeHours}};
    writeFileAtomically(lifeURL(), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// ---- what XMRig tells -------------------------------------------------------------------

void MiningSession::readLog()
{
    // The lines of a run that is over stay readable (they tell why it ended)
    // but say that they are the last run's.
    QString ended;
    if (m_lastRunEnded.isValid() && !m_process->live())
        ended = tr("Last run ended at %1").arg(m_lastRunEnded.toLocalTime().toString(QStringLiteral("HH:mm:ss")));

    // XMRig only appends to its log, often less than once a tick: while the
    // file is the same one, of the same size and time, and the tail would be
    // shown the same way, there is nothing new to read.
    LogSeen seen;
    struct stat st {};
    if (::stat(QFile::encodeName(logURL()).constData(), &st) == 0) {
        seen.file = std::array<qint64, 5>{qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec),
                     qint64(st.st_mtim.tv_nsec)};
        seen.hidden = m_hooks.hidden();
        seen.ended = ended;
        if (m_logSeen && *m_logSeen == seen)
            return;
    }
    m_logSeen.reset();

    std::optional<QStringList> lines = readLogTail(logURL());
    if (!lines)
        return;
    for (QString &line : *lines)
        line = m_hooks.hide(line);
    if (!ended.isEmpty())
        lines->append(ended);
    setMinerTail(*lines);  // notifies only on a real change
    if (seen.file)
        m_logSeen = seen;
}

QCoro::Task<> MiningSession::poll()
{
    const std::optional<MinerSummary> summary =
        co_await fetchSummary(m_process->apiPort(), m_process->apiToken());
    // Only a summary counts as our miner answering: a 403 comes from a miner
    // that is not ours, most likely another user's on the same port.
    if (!summary) {
        setRunning(false);
        co_return;
    }
    // A paused XMRig answers, but does not mine.
    setRunning(!summary->paused.value_or(false));
    applySummary(*summary);
}

void MiningSession::pollIfRunning()
{
    if (m_process->live())
        m_jobs->start([this] { return poll(); });
}

void MiningSession::applySummary(const MinerSummary &summary)
{
    if (summary.hashrate)
        setHashrate(*summary.hashrate);
    if (summary.hashrate && *summary.hashrate > 0)
        m_process->markHashing();
    if (summary.hasResults) {
        // XMRig counts from its own start, fee time included. What it adds
        // while the fee is mined is the fee's; a count lower than the last
        // one is a new XMRig, counting afresh.
        const qint64 goodBefore = qint64(m_accepted) + m_feeGood;
        const qint64 totalBefore = qint64(m_accepted) + m_rejected + m_feeTotal;
        const qint64 good = summary.sharesGood.value_or(goodBefore);
        const qint64 total = summary.sharesTotal;
        const bool paying = m_hooks.paying && m_hooks.paying();
        if (good < goodBefore || total < totalBefore) {
            m_feeGood = paying ? good : 0;
            m_feeTotal = paying ? total : 0;
        } else if (paying) {
            m_feeGood += good - goodBefore;
            m_feeTotal += total - totalBefore;
        }
        setAccepted(clampToInt(good - m_feeGood));
        setRejected(clampToInt((total - m_feeTotal) - (good - m_feeGood)));
    }
    // Without a per-thread list XMRig runs as many as it was launched with.
    if (summary.threads)
        setThreads(*summary.threads);
    else if (m_process->launchedThreads() > 0)
        setThreads(m_process->launchedThreads());
    if (summary.uptime)
        setUptime(clampToInt(*summary.uptime));
    if (!summary.version.isEmpty())
        setMinerVersion(summary.version);
}

void MiningSession::setMinerVersion(const QString &v)
{
    if (assign(m_minerVersion, v))
        emit minerVersionChanged();
}

int MiningSession::exitsInLastHour(const QDateTime &now) const
{
    return int(std::count_if(m_exitTimes.cbegin(), m_exitTimes.cend(),
                             [&now](const QDateTime &t) { return t.secsTo(now) <= 3600; }));
}

// ---- earnings -------------------------------------------------------------------------

QVariant MiningSession::earnings() const
{
    // XMR per day at the current speed, with US dollars per day and per
    // month (30 days) when a price is known.
    if (!m_estimate.perHashDay || !(m_hashrate > 0))
        return QVariant();
    const double xmr = *m_estimate.perHashDay * m_hashrate;
    QVariantMap e{{QStringLiteral("xmr"), xmr}};
    if (m_estimate.usdPerCoin) {
        const double usd = xmr * *m_estimate.usdPerCoin;
        e.insert(QStringLiteral("usd"), usd);
        e.insert(QStringLiteral("usdMonth"), usd * 30);
    }
    return e;
}

void MiningSession::setEstimate(const Estimate &given)
{
    Estimate e = given;
    if (e.usdPerCoin && !e.prices.contains(QStringLiteral("USD")))
        e.prices.insert(QStringLiteral("USD"), *e.usdPerCoin);
    if (e == m_estimate)
        return;
    m_estimate = e;
    emit earningsChanged();
}

// ---- figures ----------------------------------------------------------------------------

void MiningSession::setRunning(bool v)
{
    if (v)
        m_exitedUnexpectedly = false;
    if (assign(m_running, v))
        emit runningChanged();
}
void MiningSession::setHashrate(double v)
{
    if (!assign(m_hashrate, v))
        return;
    emit hashrateChanged();
    if (m_estimate.perHashDay)
        emit earningsChanged();
}
void MiningSession::clearResults()
{
    m_feeGood = m_feeTotal = 0;
    setAccepted(0);
    setRejected(0);
}
void MiningSession::setAccepted(int v) { if (assign(m_accepted, v)) emit acceptedChanged(); }
void MiningSession::setRejected(int v) { if (assign(m_rejected, v)) emit rejectedChanged(); }
void MiningSession::setThreads(int v) { if (assign(m_threads, v)) emit threadsChanged(); }
void MiningSession::setUptime(int v)
{
    // Announced by the minute, as the window shows it.
    const bool minuteMoved = v / 60 != m_uptime / 60;
    m_uptime = v;
    if (minuteMoved)
        emit uptimeChanged();
}
void MiningSession::setLifetimeHours(double v) { if (assign(m_lifetimeHours, v)) emit lifetimeHoursChanged(); }
void MiningSession::setMinerTail(const QStringList &v) { if (assign(m_minerTail, v)) emit minerTailChanged(); }
