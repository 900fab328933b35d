// The supervisor tick: notices an exited miner, decides whether mining must
// pause, stops or starts the child, and paces every periodic job.
#include "appmodel.h"

#include "core/pauserules.h"

namespace {

// Seconds from `from` to `to` on the wall clock.
double secondsSince(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

void AppModel::tick()
{
    const QDateTime now = host().now();
    m_hostWatch->read();
    m_session->noticeExit();
    if (m_want)
        supervise(now);
    else
        m_session->pollIfRunning();  // not wanted: pausedFor stays as it is

    // A long pause gives XMRig's memory back: it is stopped, and started
    // again when mining resumes.
    m_session->endLongPause();

    // The running time goes into the lifetime hours now and then, not only
    // when mining stops.
    m_session->bookRunningTime();
    m_session->readLog();
    paceJobs(now);
}

void AppModel::desktopChanged()
{
    // Only the pause rules: XMRig's figures are asked for at the tick.
    m_hostWatch->read();
    if (m_want)
        supervise(host().now(), false);
}

void AppModel::supervise(const QDateTime &now, bool poll)
{
    const PlatformWords &words = host().words;
    PauseFacts facts;
    facts.pauseWhenHot = m_s.pauseWhenHot;
    facts.thermal = m_hostWatch->thermal();
    facts.hotReason = words.hotReason;
    facts.pausedFor = m_pausedFor;
    facts.pauseOnBattery = m_s.pauseOnBattery;
    facts.onBattery = m_hostWatch->onBattery();
    facts.signedIn = m_account->signedIn();
    facts.serverRecent = serverRecent();
    facts.remotePause = m_remotePause;
    facts.allowRemote = m_s.allowRemote;
    facts.pauseInPowerSaver = m_s.pauseInPowerSaver;
    facts.powerSaver = m_hostWatch->powerSaver();
    facts.awayOnly = m_s.awayOnly;
    facts.inUse = m_hostWatch->inUse(m_s.awayMinutes);
    facts.inUseReason = words.inUseReason;
    const QString reason = pauseReason(facts);

    // Without fee terms the service is asked again, at most once a minute.
    if (reason == pauses::service && secondsSince(m_pacing.feeCheck, now) > 60) {
        m_pacing.feeCheck = now;
        m_jobs->start([this] { return updateFee(true); });
    }
    applyPause(reason);
    if (poll)
        m_session->pollIfRunning();
}

void AppModel::applyPause(const QString &reason)
{
    if (!reason.isEmpty()) {
        if (m_pausedFor != reason)
            addLog(tr("Paused: %1").arg(pauses::shown(reason)));
        setPausedFor(reason);
        // The person is back at the computer: XMRig is paused through its
        // API, keeping its dataset, so that it hashes again the moment they
        // leave. The pause falls back to a stop when XMRig does not follow,
        // and a long stay stops it to free its memory.
        if (reason == host().words.inUseReason)
            m_session->pauseKeepingMemory(pausedStopReason());
        else
            stopProc(tr("paused: %1").arg(pauses::shown(reason)));
        return;
    }
    if (!m_pausedFor.isEmpty())
        addLog(tr("Resuming after: %1").arg(pauses::shown(m_pausedFor)));
    setPausedFor(QString());
    if (!m_session->process().apiPaused() || !m_session->resumeKept())
        startProc();
}

QString AppModel::pausedStopReason() const
{
    return m_pausedFor.isEmpty() ? tr("paused") : tr("paused: %1").arg(pauses::shown(m_pausedFor));
}

void AppModel::paceJobs(const QDateTime &now)
{
    // Earnings estimate, about once a minute.
    if (secondsSince(m_pacing.estimate, now) > 60) {
        m_pacing.estimate = now;
        m_jobs->start([this] { return loadEstimate(); });
    }

    // Fee terms; returns at once unless its own interval has run out.
    m_jobs->start([this] { return updateFee(false); });

    // Fee accounting only while mining is wanted and not paused.
    if (m_want && m_pausedFor.isEmpty())
        feeTick(m_session->running());
    else
        m_fee->change([](FeeLedger &f) { f.pauseSteps(); });

    // Rig report, about every half minute while signed in.
    if (m_account->signedIn() && secondsSince(m_pacing.report, now) > 30) {
        m_pacing.report = now;
        m_jobs->start([this] { return report(); });
    }
}
