// The supervisor tick: notices an exited miner, decides whether mining must
// pause, stops or starts the child, and paces every periodic job.
#include "appmodel.h"

#include "core/pauserules.h"

#include <QProcess>

#include <cmath>

namespace {

// Seconds from `from` to `to` on the wall clock.
double secondsSince(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

HostWatch::Wanted AppModel::hostReadings() const
{
    return {.programs = m_s.pauseOn(QStringLiteral("pauseForPrograms")) && !m_s.pausePrograms.isEmpty(),
            .load = m_s.pauseOn(QStringLiteral("pauseWhenBusy"))};
}

qint64 AppModel::minerPid() const
{
    const QProcess *child = m_session->process().child();
    return child ? child->processId() : 0;
}

void AppModel::tick()
{
    const QDateTime now = host().now();
    if (m_pausedUntil.isValid() && now >= m_pausedUntil) {
        m_pausedUntil = QDateTime();
        emit pausedUntilChanged();
    }
    m_hostWatch->read(minerPid(), hostReadings());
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
    m_power->sample(host().uptime(), statusTone() == QLatin1String("mining") && m_session->running()
                                         && m_session->hashrate() > 0);
    noticeLasting();
    paceJobs(now);
}

void AppModel::desktopChanged()
{
    // Only the pause rules: XMRig's figures are asked for at the tick.
    m_hostWatch->read(minerPid(), hostReadings());
    if (m_want)
        supervise(host().now(), false);
}

PauseFacts AppModel::pauseFacts() const
{
    PauseFacts facts;
    facts.s = m_s;
    facts.host = m_hostWatch->facts();
    facts.words = host().words;
    facts.pausedFor = m_pausedFor;
    facts.signedIn = m_account->signedIn();
    facts.serverRecent = serverRecent();
    facts.remotePause = m_remotePause;
    facts.pausedUntil = m_pausedUntil;
    facts.now = host().now();
    return facts;
}

void AppModel::supervise(const QDateTime &now, bool poll)
{
    const PauseFacts facts = pauseFacts();
    const PauseDecision pause = decidePause(facts);
    armAwayTimer(facts);

    // Without fee terms the service is asked again, at most once a minute.
    if (pause.reason == pauses::service && secondsSince(m_pacing.feeCheck, now) > 60) {
        m_pacing.feeCheck = now;
        m_jobs->start([this] { return updateFee(true); });
    }
    applyPause(pause);
    if (pause.reason.isEmpty())
        followHeat();
    if (poll)
        m_session->pollIfRunning();
}

void AppModel::followHeat()
{
    // XMRig's threads follow the heat through its API while it mines.
    const MinerProcess &process = m_session->process();
    const int threads = threadCount();
    if (!process.live() || process.apiPaused() || m_session->steering() || process.launchedThreads() == threads)
        return;
    const QString machine = host().words.shown().machine;
    m_session->changeRunning(threads < process.launchedThreads()
                                 ? tr("%1 threads while the %2 is warm").arg(threads).arg(machine)
                                 : tr("back to %1 threads as the %2 cools").arg(threads).arg(machine),
                             true);
}

void AppModel::applyPause(const PauseDecision &pause)
{
    if (!pause.reason.isEmpty()) {
        if (m_pausedFor != pause.reason)
            addLog(tr("Paused: %1").arg(pauses::shown(pause.reason)));
        setPausedFor(pause.reason);
        // A pause that may end soon keeps XMRig and its dataset, paused
        // through its API, so that it hashes again the moment the pause
        // ends. The pause falls back to a stop when XMRig does not follow,
        // and a long one stops it to give its memory back.
        if (pause.mayEndSoon)
            m_session->pauseKeepingMemory(pausedStopReason());
        else
            stopProc(tr("paused: %1").arg(pauses::shown(pause.reason)));
        return;
    }
    if (!m_pausedFor.isEmpty())
        addLog(tr("Resuming after: %1").arg(pauses::shown(m_pausedFor)));
    setPausedFor(QString());
    if (!m_session->process().apiPaused() || !m_session->resumeKept())
        startProc();
}

void AppModel::armAwayTimer(const PauseFacts &facts)
{
    const Presence &p = facts.host.desktop.presence;
    if (!facts.s.pauseOn(QStringLiteral("awayOnly")) || !inUse(p, facts.s.awayMinutes) || !p.idleSecs) {
        m_awayTimer->stop();
        return;
    }
    // The idle time read now, plus what is left of the away time; a little
    // late rather than early, so that the reading then shows the person away.
    const double left = facts.s.awayMinutes * 60.0 - *p.idleSecs;
    m_awayTimer->start(int(std::ceil(left * 1000)) + 100);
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
