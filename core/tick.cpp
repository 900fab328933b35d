// The supervisor tick: notices an exited miner, decides whether mining must
// pause, stops or starts the child, and paces every periodic job.
#include "miner.h"

#include "pauserules.h"

namespace {

// Seconds from `from` to `to` on the wall clock.
double secondsSince(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

void Miner::tick()
{
    const QDateTime now = m_host.now();
    readHost();
    noticeExit();
    if (m_want)
        supervise(now);
    else
        pollIfRunning();  // not wanted: pausedFor stays as it is

    // A long pause gives XMRig's memory back: it is stopped, and started
    // again when mining resumes.
    if (m_process->apiPaused() && secondsSince(m_process->apiPausedSince(), now) > apiPauseMaxSecs)
        stopProc(tr("paused for long"));

    // The running time goes into the lifetime hours now and then, not only
    // when mining stops.
    bookRunningTime();
    readLog();
    paceJobs(now);
}

void Miner::readHost()
{
    const Thermal thermal = m_host.thermal();
    const bool battery = m_host.onBattery();
    if (thermal != m_thermal) {
        m_thermal = thermal;
        emit thermalLevelChanged();
    }
    if (battery != m_onBattery) {
        m_onBattery = battery;
        emit onBatteryChanged();
    }
    const bool saver = m_host.powerSaver && m_host.powerSaver();
    if (saver != m_powerSaver) {
        m_powerSaver = saver;
        emit powerSaverChanged();
    }
    const Presence presence = m_host.presence ? m_host.presence() : Presence{};
    const bool knownBefore = m_presence.known;
    m_presence = presence;
    if (presence.known != knownBefore)
        emit presenceKnownChanged();
}

bool Miner::inUse() const
{
    if (!m_presence.known || m_presence.locked)
        return false;
    // A desktop that tells only the lock: in use until it locks.
    if (!m_presence.idleSecs)
        return true;
    return *m_presence.idleSecs < m_s.awayMinutes * 60.0;
}

void Miner::desktopChanged()
{
    // Only the pause rules: XMRig's figures are asked for at the tick.
    readHost();
    if (m_want)
        supervise(m_host.now(), false);
}

void Miner::noticeExit()
{
    const std::optional<int> code = m_process->takeExit();
    if (!code)
        return;
    // The run's hours are booked like any other stop, so a crash does not
    // lose them when the restart sets a new launch time.
    bookMiningTime();
    addLog(tr("Miner exited (code %1). Restarting.").arg(*code));
    setRunning(false);
    m_lastRunEnded = m_host.now();
}

void Miner::supervise(const QDateTime &now, bool poll)
{
    PauseFacts facts;
    facts.pauseWhenHot = m_s.pauseWhenHot;
    facts.thermal = m_thermal;
    facts.hotReason = m_host.words.hotReason;
    facts.pausedFor = m_pausedFor;
    facts.pauseOnBattery = m_s.pauseOnBattery;
    facts.onBattery = m_onBattery;
    facts.signedIn = token().has_value();
    facts.serverRecent = serverRecent();
    facts.remotePause = m_remotePause;
    facts.allowRemote = m_s.allowRemote;
    facts.pauseInPowerSaver = m_s.pauseInPowerSaver;
    facts.powerSaver = m_powerSaver;
    facts.awayOnly = m_s.awayOnly;
    facts.inUse = inUse();
    facts.inUseReason = m_host.words.inUseReason;
    const QString reason = pauseReason(facts);

    // Without fee terms the service is asked again, at most once a minute.
    if (reason == pauses::service && secondsSince(m_pacing.feeCheck, now) > 60) {
        m_pacing.feeCheck = now;
        startJob([this] { return updateFee(true); });
    }
    applyPause(reason);
    if (poll)
        pollIfRunning();
}

void Miner::applyPause(const QString &reason)
{
    if (reason == m_host.words.inUseReason) {
        pauseWhileInUse(reason);
        return;
    }
    if (!reason.isEmpty()) {
        if (m_pausedFor != reason)
            addLog(tr("Paused: %1").arg(pauses::shown(reason)));
        setPausedFor(reason);
        stopProc(tr("paused: %1").arg(pauses::shown(reason)));
        return;
    }
    if (!m_pausedFor.isEmpty())
        addLog(tr("Resuming after: %1").arg(pauses::shown(m_pausedFor)));
    setPausedFor(QString());
    if (m_process->apiPaused())
        awayResume();
    else
        startProc();
}

void Miner::pauseWhileInUse(const QString &reason)
{
    // The person is back at the computer: XMRig is paused through its API,
    // keeping its dataset, so that it hashes again the moment they leave.
    // awayPause() falls back to a stop when XMRig does not follow, and a
    // long stay stops it to free its memory.
    if (m_pausedFor != reason)
        addLog(tr("Paused: %1").arg(pauses::shown(reason)));
    setPausedFor(reason);
    awayPause();
}

void Miner::pollIfRunning()
{
    if (m_process->live())
        startJob([this] { return poll(); });
}

void Miner::paceJobs(const QDateTime &now)
{
    // Earnings estimate, about once a minute.
    if (secondsSince(m_pacing.estimate, now) > 60) {
        m_pacing.estimate = now;
        startJob([this] { return loadEstimate(); });
    }

    // Fee terms; returns at once unless its own interval has run out.
    startJob([this] { return updateFee(false); });

    // Fee accounting only while mining is wanted and not paused.
    if (m_want && m_pausedFor.isEmpty())
        feeTick(m_running);
    else
        changeFee([](FeeLedger &f) { f.pauseSteps(); });

    // Rig report, about every half minute while signed in.
    if (token() && secondsSince(m_pacing.report, now) > 30) {
        m_pacing.report = now;
        startJob([this] { return report(); });
    }
}
