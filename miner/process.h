// The XMRig child process. It owns the child, the API port and token it is
// launched with, the thread count of the launch, and the run's clock: when
// the run began and up to when its time is already in the lifetime hours.
// Only the model drives it (start, ask to stop, stop, notice an exit, steer
// through the API); the model adds the seconds it hands back to the lifetime
// hours.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;
class QProcess;
class QTimer;

class MinerProcess : public QObject {
    Q_OBJECT

public:
    explicit MinerProcess(QObject *parent = nullptr);
    // Kills a child still running: the miner never outlives the model.
    ~MinerProcess() override;

    // The child, or none; a child asked to stop stays here until it has exited.
    QProcess *child() const { return m_child; }
    // The child when it runs and has not been asked to stop.
    QProcess *live() const { return m_child && !m_stopAsked ? m_child : nullptr; }
    // A child was asked to stop and has not exited yet.
    bool stopping() const { return m_child && m_stopAsked; }

    // XMRig's HTTP API: a free loopback port chosen at each launch, and a
    // token new every run of the application.
    int apiPort() const { return m_apiPort; }
    void setApiPort(int port) { m_apiPort = port; }
    const QString &apiToken() const { return m_apiToken; }
    // Picks a port nothing listens on for the next launch (keeps the current
    // one when the system has none to give).
    void choosePort();

    // The thread count of the current or last launch.
    int launchedThreads() const { return m_launchedThreads; }
    void setLaunchedThreads(int n) { m_launchedThreads = n; }

    // Launches `program` with `args` in the folder `workDir` at wall time
    // `now`; the error text when it does not start.
    std::optional<QString> start(const QString &program, const QStringList &args, const QString &workDir, int threads,
                                 const QDateTime &now);
    // Sends XMRig its stop signal (once per child) and returns at once.
    void askToStop();
    // Asks the child to stop and returns at once: SIGKILL follows should it
    // still run after `stopGraceMs()`, and stopped() is emitted once it has
    // exited and is released. False when there was none.
    bool stop();
    // At quit: waits for a child asked to stop (the same grace) so that
    // stopped() has been emitted when this returns.
    void finish();
    // XMRig has hashed in this run: its RandomX dataset is built.
    void markHashing() { m_hashed = true; }
    // How long a stopping XMRig is given before SIGKILL: 4 s once it has
    // hashed (it closes its pool connection), 0.4 s before. While it builds
    // its dataset XMRig ignores SIGTERM until the dataset is done, and
    // nothing of that half-built state is worth waiting for.
    int stopGraceMs() const { return m_hashed ? 4000 : 400; }
    // When the child has exited on its own: its exit code, and the child is
    // released. Nothing while it runs or when there is none.
    std::optional<int> takeExit();

    // ---- steering through the API -------------------------------------------
    // Each waits until XMRig shows that it followed (at most `followMs`) and
    // tells whether it did; a refusal, no answer or no change within the time
    // is false. Nothing is changed on this side when it is false.
    QCoro::Task<bool> pause(QNetworkAccessManager *net, int followMs = 3000);
    QCoro::Task<bool> resume(QNetworkAccessManager *net, int followMs = 3000);
    // A new pool user (every pool) and, when given, a thread count, through
    // the running configuration.
    QCoro::Task<bool> reconfigure(QNetworkAccessManager *net, QString poolUser, std::optional<int> threads,
                                  int followMs = 3000);
    // XMRig was paused through the API and not resumed.
    bool apiPaused() const { return m_child && m_apiPaused; }
    // Since when (wall clock) it is paused through the API.
    QDateTime apiPausedSince() const { return m_apiPausedSince; }
    void setApiPaused(bool paused, const QDateTime &now);

    // ---- the run's clock ---------------------------------------------------
    // Launch time of the current run; none when not mining.
    std::optional<QDateTime> since() const { return m_since; }
    void setSince(std::optional<QDateTime> t) { m_since = t; }
    // Seconds of the current run not yet booked (0 when not mining).
    double unbookedSecs(const QDateTime &now) const;
    // The run is over: its unbooked seconds, handed out once.
    std::optional<double> endRun(const QDateTime &now);
    // While the run goes on: its unbooked seconds once `bookEverySecs` have
    // passed since the last booking, so a crash or a power cut loses less.
    std::optional<double> bookRunning(const QDateTime &now);
    static constexpr int bookEverySecs = 30;

signals:
    // A child asked to stop has exited and is released.
    void stopped();

private:
    QDateTime unbookedSince() const;
    QCoro::Task<bool> pauseOrResume(QNetworkAccessManager *net, bool pause, int followMs);
    void release();
    void exited();

    QProcess *m_child = nullptr;
    bool m_stopAsked = false;  // the child has been sent its stop signal
    bool m_hashed = false;     // the child has hashed
    QTimer *m_killTimer = nullptr;
    bool m_apiPaused = false;
    QDateTime m_apiPausedSince;
    int m_apiPort = 18088;
    const QString m_apiToken;
    int m_launchedThreads = 0;
    std::optional<QDateTime> m_since;
    QDateTime m_bookedUpTo;
};
