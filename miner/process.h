// The XMRig child process. It owns the child, the API port and token it is
// launched with, the thread count of the launch, and the run's clock: when
// the run began and up to when its time is already in the lifetime hours.
// Only the model drives it (start, ask to stop, stop, notice an exit); the
// model adds the seconds it hands back to the lifetime hours.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QProcess;

class MinerProcess : public QObject {
    Q_OBJECT

public:
    explicit MinerProcess(QObject *parent = nullptr);
    // Kills a child still running: the miner never outlives the model.
    ~MinerProcess() override;

    // The running child, or none.
    QProcess *child() const { return m_child; }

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

    // Launches `program` with `args` at wall time `now`; the error text when
    // it does not start.
    std::optional<QString> start(const QString &program, const QStringList &args, int threads,
                                 const QDateTime &now);
    // Sends XMRig its stop signal (once per child) and returns at once.
    void askToStop();
    // Waits for the child to exit (SIGKILL after 4 s) and releases it; false
    // when there was none.
    bool stop();
    // When the child has exited on its own: its exit code, and the child is
    // released. Nothing while it runs or when there is none.
    std::optional<int> takeExit();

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

private:
    QDateTime unbookedSince() const;
    void release();

    QProcess *m_child = nullptr;
    bool m_stopAsked = false;  // the child has been sent its stop signal
    int m_apiPort = 18088;
    const QString m_apiToken;
    int m_launchedThreads = 0;
    std::optional<QDateTime> m_since;
    QDateTime m_bookedUpTo;
};
