// The supervisor tick: notices an exited miner, decides whether mining must
// pause, stops or starts the child, and paces every periodic job.
#include "miner.h"

#include <QProcess>

namespace {

const QString batteryReason = QStringLiteral("on battery");
const QString signedOutReason = QStringLiteral("signed out - sign in to keep mining");
const QString serviceReason = QStringLiteral("cannot reach the Tolva server - retrying");
const QString phoneReason = QStringLiteral("paused from your phone");

// Seconds from `from` to `to` on the wall clock.
double secondsSince(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

void Miner::tick()
{
    const QDateTime now = host.now();

    // 1. Exit check.
    if (proc && (proc->state() == QProcess::NotRunning || proc->waitForFinished(0))) {
        const int code = proc->exitCode();
        // The run's hours are booked like any other stop, so a crash does not
        // lose them when the restart below sets a new launch time.
        bookMiningTime();
        addLog(QStringLiteral("Miner exited (code %1). Restarting.").arg(code));
        proc->deleteLater();
        proc = nullptr;
        setRunning(false);
    }

    if (!m_want) {
        // 2. Not wanted: leave pausedFor alone.
        if (proc)
            startJob([this] { return poll(); });
    } else {
        // 3. Decide the pause reason, first rule that holds.
        QString reason;
        if (m_s.pauseWhenHot) {
            const QString &hotReason = host.words.hotReason;
            const Thermal t = host.thermal();
            if (t >= Thermal::Serious || (t == Thermal::Fair && m_pausedFor == hotReason))
                reason = hotReason;
        }
        if (reason.isEmpty() && m_s.pauseOnBattery && host.onBattery())
            reason = batteryReason;
        if (reason.isEmpty() && !m_token)
            reason = signedOutReason;
        if (reason.isEmpty() && !serverRecent()) {
            if (secondsSince(lastFeeCheck, now) > 60) {
                lastFeeCheck = now;
                startJob([this] { return updateFee(true); });
            }
            reason = serviceReason;
        }
        if (reason.isEmpty() && remotePause && m_s.allowRemote)
            reason = phoneReason;

        if (!reason.isEmpty()) {
            if (m_pausedFor != reason)
                addLog(QStringLiteral("Paused: ") + reason);
            setPausedFor(reason);
            stopProc(QStringLiteral("paused: ") + reason);
            if (proc)
                startJob([this] { return poll(); });
        } else {
            if (!m_pausedFor.isEmpty())
                addLog(QStringLiteral("Resuming after: ") + m_pausedFor);
            setPausedFor(QString());
            if (!proc)
                startProc();
            if (proc)
                startJob([this] { return poll(); });
        }
    }

    // 4. The running time goes into the lifetime hours now and then, not
    // only when mining stops.
    bookRunningTime();

    // 5. XMRig's log tail.
    readLog();

    // 6. Earnings estimate, about once a minute.
    if (secondsSince(lastEst, now) > 60) {
        lastEst = now;
        startJob([this] { return loadEstimate(); });
    }

    // 7. Fee terms; returns at once unless its own interval has run out.
    startJob([this] { return updateFee(false); });

    // 8. Fee accounting only while mining is wanted and not paused.
    if (m_want && m_pausedFor.isEmpty())
        feeTick(m_running);
    else
        lastFeeUp.reset();

    // 9. Rig report, about every half minute while signed in.
    if (m_token && secondsSince(lastReport, now) > 30) {
        lastReport = now;
        startJob([this] { return report(); });
    }
}
