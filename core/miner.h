// Miner: the one model object the window sees. It holds the figures the
// window shows (each a notifying property), the user's settings, the activity
// log and the pacing of the periodic jobs, and it owns the parts that do the
// work, each with its own state:
//   ServiceClient (service/serviceclient.h)  network, TLS, token, rig name, requests
//   FeeLedger     (service/feeledger.h)      fee terms, owed time, fee periods
//   MinerProcess  (miner/process.h)          the XMRig child, its API port and token,
//                                            the run's clock, steering through the API
// and uses the stateless helpers beside them (rig report, estimate, poll,
// log tail, installer, pause rules). The model is the only one that changes
// its parts; every change to a figure the window shows goes through a setter
// here, which announces it.
//
// The texts the window alone shows (the message bar, the busy text, the
// activity log) are in the window's language. Whatever goes to the service
// stays in English: pausedFor is the English reason and pausedForText shows it.
#pragma once

#include "endpoints.h"
#include "host.h"
#include "settings.h"

#include "miner/process.h"
#include "miner/systemxmrig.h"
#include "service/feeledger.h"
#include "service/serviceclient.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroQmlTask>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTimer;
struct MinerSummary;

// When each periodic job was last started (wall clock).
struct Pacing {
    QDateTime report;    // the rig report
    QDateTime estimate;  // the earnings estimate
    QDateTime feeCheck;  // the fee query
};

class Miner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The model is made by the application")

    Q_PROPERTY(Settings s READ s WRITE setS NOTIFY sChanged)
    Q_PROPERTY(bool installed READ installed WRITE setInstalled NOTIFY installedChanged)
    Q_PROPERTY(QString busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(bool want READ want WRITE setWant NOTIFY wantChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    // The pause reason in English, as the rig report tells it; pausedForText
    // is the same in the window's language.
    Q_PROPERTY(QString pausedFor READ pausedFor WRITE setPausedFor NOTIFY pausedForChanged)
    Q_PROPERTY(QString pausedForText READ pausedForText NOTIFY pausedForChanged)
    Q_PROPERTY(double hashrate READ hashrate WRITE setHashrate NOTIFY hashrateChanged)
    Q_PROPERTY(int accepted READ accepted WRITE setAccepted NOTIFY acceptedChanged)
    Q_PROPERTY(int rejected READ rejected WRITE setRejected NOTIFY rejectedChanged)
    Q_PROPERTY(int threads READ threads WRITE setThreads NOTIFY threadsChanged)
    // Announced when its whole minutes change.
    Q_PROPERTY(int uptime READ uptime WRITE setUptime NOTIFY uptimeChanged)
    Q_PROPERTY(QStringList log READ log NOTIFY logChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QVariant estPerHashDay READ estPerHashDayVariant NOTIFY estPerHashDayChanged)
    Q_PROPERTY(QVariant usdPerXmr READ usdPerXmrVariant NOTIFY usdPerXmrChanged)
    Q_PROPERTY(QVariant token READ tokenVariant NOTIFY tokenChanged)
    Q_PROPERTY(QString account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(double lifetimeHours READ lifetimeHours WRITE setLifetimeHours NOTIFY lifetimeHoursChanged)
    Q_PROPERTY(double feePct READ feePct WRITE setFeePct NOTIFY feePctChanged)
    Q_PROPERTY(bool feeMode READ feeMode WRITE setFeeMode NOTIFY feeModeChanged)
    // Announced when its whole minutes (rounded up) change.
    Q_PROPERTY(double feeLeft READ feeLeft WRITE setFeeLeft NOTIFY feeLeftChanged)
    // Announced when its whole seconds change.
    Q_PROPERTY(double owed READ owed WRITE setOwed NOTIFY owedChanged)
    Q_PROPERTY(QStringList minerTail READ minerTail NOTIFY minerTailChanged)
    // The host's readings, taken again at every tick.
    Q_PROPERTY(int thermalLevel READ thermalLevel NOTIFY thermalLevelChanged)
    Q_PROPERTY(bool onBattery READ onBattery NOTIFY onBatteryChanged)
    Q_PROPERTY(bool powerSaver READ powerSaver NOTIFY powerSaverChanged)
    // Whether the desktop tells when the computer is in use (the away switch
    // means nothing without it).
    Q_PROPERTY(bool presenceKnown READ presenceKnown NOTIFY presenceKnownChanged)

    // Read-only views for the window.
    Q_PROPERTY(QString supportDir READ supportDir CONSTANT)
    Q_PROPERTY(QString websiteHost READ websiteHost CONSTANT)
    Q_PROPERTY(QString websiteURL READ websiteURL CONSTANT)
    Q_PROPERTY(QString poolWebsite READ poolWebsite CONSTANT)
    Q_PROPERTY(QString downloadFrom READ downloadFrom CONSTANT)
    Q_PROPERTY(QString cpuName READ cpuNameNow CONSTANT)
    Q_PROPERTY(int activeCores READ activeCores CONSTANT)
    Q_PROPERTY(QStringList regionNames READ regionNamesList CONSTANT)
    Q_PROPERTY(QStringList regionLabels READ regionLabelsList CONSTANT)
    Q_PROPERTY(PlatformWords words READ platformWordsNow CONSTANT)
    // Whether there is an XMRig archive to download for this build; without
    // one, the install card offers only the system's XMRig.
    Q_PROPERTY(bool canDownload READ canDownload CONSTANT)
    // The last look for the system's XMRig (lookForSystemXmrig).
    Q_PROPERTY(QVariantMap systemXmrig READ systemXmrigMap NOTIFY systemXmrigChanged)

public:
    // Loads the stored state and starts the 3-second supervisor timer.
    explicit Miner(Endpoints endpoints = Endpoints::fromEnvironment(),
                   Host host = Host::system(), QObject *parent = nullptr);
    ~Miner() override;

    // ---- observable fields -------------------------------------------------
    Settings s() const { return m_s; }
    void setS(const Settings &v);
    bool installed() const { return m_installed; }
    void setInstalled(bool v);
    QString busy() const { return m_busy; }
    void setBusy(const QString &v);
    bool want() const { return m_want; }
    void setWant(bool v);
    bool running() const { return m_running; }
    void setRunning(bool v);
    QString pausedFor() const { return m_pausedFor; }
    void setPausedFor(const QString &v);
    QString pausedForText() const;
    double hashrate() const { return m_hashrate; }
    void setHashrate(double v);
    int accepted() const { return m_accepted; }
    void setAccepted(int v);
    int rejected() const { return m_rejected; }
    void setRejected(int v);
    int threads() const { return m_threads; }
    void setThreads(int v);
    int uptime() const { return m_uptime; }
    void setUptime(int v);
    QStringList log() const { return m_log; }
    QString message() const { return m_message; }
    void setMessage(const QString &v);
    std::optional<double> estPerHashDay() const { return m_estPerHashDay; }
    void setEstPerHashDay(std::optional<double> v);
    std::optional<double> usdPerXmr() const { return m_usdPerXmr; }
    void setUsdPerXmr(std::optional<double> v);
    std::optional<QString> token() const { return m_service->token(); }
    void setToken(const std::optional<QString> &v) { m_service->setToken(v); }
    QString account() const { return m_account; }
    void setAccount(const QString &v);
    double lifetimeHours() const { return m_lifetimeHours; }
    void setLifetimeHours(double v);
    double feePct() const { return m_fee.pct(); }
    void setFeePct(double v);
    bool feeMode() const { return m_fee.paying(); }
    void setFeeMode(bool v);
    double feeLeft() const { return m_fee.left(); }
    void setFeeLeft(double v);
    double owed() const { return m_fee.owed(); }
    void setOwed(double v);
    QStringList minerTail() const { return m_minerTail; }
    void setMinerTail(const QStringList &v);
    SystemXmrig systemXmrig() const { return m_systemXmrig; }
    QVariantMap systemXmrigMap() const { return m_systemXmrig.toMap(); }
    void setSystemXmrig(const SystemXmrig &v);
    int thermalLevel() const { return int(m_thermal); }
    bool onBattery() const { return m_onBattery; }
    bool powerSaver() const { return m_powerSaver; }
    bool presenceKnown() const { return m_presence.known; }
    // The person uses the computer: the desktop tells it, the screen is not
    // locked, and they were not away for the chosen time.
    bool inUse() const;

    // ---- the parts -----------------------------------------------------------
    ServiceClient &service() { return *m_service; }
    MinerProcess &process() { return *m_process; }
    const FeeLedger &fee() const { return m_fee; }
    // The one door to the fee state: runs `change` on the ledger and
    // announces every figure that moved.
    void changeFee(const std::function<void(FeeLedger &)> &change);
    // The machine's probes and clocks; tests replace its members.
    Host &host() { return m_host; }
    const Endpoints &endpoints() const { return m_endpoints; }
    // The 3-second supervisor timer.
    QTimer *tickTimer() const { return m_timer; }
    const Pacing &pacing() const { return m_pacing; }
    void setPacing(const Pacing &p) { m_pacing = p; }
    // The website asked for a pause.
    bool remotePause() const { return m_remotePause; }
    void setRemotePause(bool v) { m_remotePause = v; }

    // ---- computed -----------------------------------------------------------
    QString supportDir() const { return m_endpoints.supportDir; }
    // The XMRig that runs: the system's one chosen in the settings, else the
    // one installed in the support folder.
    QString exe() const;
    // Whether exe() is an executable file.
    bool exeIsThere() const;
    bool canDownload() const { return !m_endpoints.xmrigURL.isEmpty(); }
    QString settingsURL() const;
    QString tokenURL() const;
    QString logURL() const;
    QString lifeURL() const;
    QString feeURL() const;
    bool serverRecent() const;
    QString websiteHost() const { return m_endpoints.websiteHost; }
    QString websiteURL() const { return m_endpoints.websiteURL(); }
    QString poolWebsite() const { return m_endpoints.poolWebsite; }
    // Where "Install XMRig" downloads from (host and port) when that is not
    // the release's own address; empty for the release's address.
    QString downloadFrom() const;
    QString cpuNameNow() const { return m_host.cpuName(); }
    int activeCores() const { return m_host.activeCores(); }
    QStringList regionNamesList() const { return regionNames; }
    QStringList regionLabelsList() const { return regionLabels(); }
    // In the window's language (host().words has them in English).
    PlatformWords platformWordsNow() const { return m_host.words.shown(); }
    // The most distant past: any elapsed-time test against it holds at once.
    static QDateTime farPast();

    // ---- start-up and shutdown ---------------------------------------------
    Q_INVOKABLE void shutdown();
    Q_INVOKABLE void addLog(const QString &text);

    // ---- settings -----------------------------------------------------------
    std::optional<QString> validate() const;
    Q_INVOKABLE void save();

    // ---- supervision (core/tick.cpp) ----------------------------------------
    Q_INVOKABLE void tick();
    // Takes the host's thermal state and power source again.
    void readHost();

    // ---- the miner ------------------------------------------------------------
    QStringList args() const;
    // The pool user XMRig mines for now: the person's, or the fee account's.
    QString poolUser() const;
    Q_INVOKABLE int threadCount() const;
    void startProc();
    // Sends XMRig its stop signal (once per child) and returns at once.
    void askProcToStop();
    // Asks XMRig to stop if not yet asked, books the run's time and returns at
    // once; "Miner stopped (`reason`)" is logged when it has exited (SIGKILL
    // after 4 s).
    void stopProc(const QString &reason);
    // Pauses a running XMRig through its API, keeping its dataset; stops it
    // when it does not follow. For pauses that end soon (the person is away).
    void awayPause();
    // Resumes XMRig paused through its API, or starts it; restarts it when it
    // does not follow.
    void awayResume();
    // Brings a running XMRig to the current pool user (and, with
    // `threadsToo`, thread count) through its API; restarts it when it does
    // not follow.
    void changeRunningMiner(const QString &reason, bool threadsToo);
    // Seconds an API pause may last before XMRig is stopped to free its memory.
    static constexpr int apiPauseMaxSecs = 600;
    // Adds the current run's time to the lifetime hours and saves them.
    void bookMiningTime();
    // The same while the run goes on, now and then (MinerProcess::bookEverySecs).
    void bookRunningTime();
    // Seconds of the current run not yet in lifetimeHours (0 when not mining).
    double unbookedSecs() const;
    void saveLife();
    QString hideFee(const QString &text) const { return m_fee.hideAccount(text); }
    QCoro::Task<> install();
    // Looks for the system's XMRig (Endpoints::systemXmrig) and shows what
    // was found; with `use`, takes it in place of an installed one when it
    // is usable.
    QCoro::Task<> lookForSystem(bool use);
    // The system's XMRig runs on its package manager's word, without a
    // digest: Start asks for that word again. False when it is no longer
    // given; then the choice is dropped and the reason shown.
    QCoro::Task<bool> systemXmrigStillVouched();
    void readLog();
    QCoro::Task<> poll();
    Q_INVOKABLE void toggle();

    // ---- account ----------------------------------------------------------------
    // Nothing on success, else a one-line text for the user.
    QCoro::Task<std::optional<QString>> signIn(QString email, QString password, bool create);
    QCoro::Task<> loadAccount();
    QCoro::Task<> signOut();
    void signOutLocal();

    // ---- rig report -------------------------------------------------------------
    QJsonObject reportBody() const;
    QCoro::Task<> report();

    // ---- fee ----------------------------------------------------------------------
    void saveFee();
    void applyFeeInfo(std::optional<QJsonObject> info, std::optional<double> owedSecs);
    QCoro::Task<> updateFee(bool now);
    void feeTick(bool mining);

    // ---- estimate ---------------------------------------------------------------
    QCoro::Task<> loadEstimate();

    // ---- jobs ----------------------------------------------------------------
    // Queues `job` to run on the main thread after the current one returns.
    void startJob(std::function<QCoro::Task<>()> job);
    // Jobs queued or in flight; tests wait for this to reach 0.
    int pendingJobs() const { return m_pendingJobs; }

    // ---- for the window -------------------------------------------------------
    // Sign-in from the Account tab: resolves to "" on success, else the text.
    Q_INVOKABLE QCoro::QmlTask signInFromWindow(const QString &email, const QString &password,
                                                bool create);
    Q_INVOKABLE QCoro::QmlTask signOutFromWindow();
    Q_INVOKABLE void startInstall();
    Q_INVOKABLE void lookForSystemXmrig();
    Q_INVOKABLE void useSystemXmrig();
    // Back from the system's XMRig to the downloaded one (the copy in the
    // support folder, else the install card's download). Not while mining.
    Q_INVOKABLE void stopUsingSystemXmrig();
    Q_INVOKABLE int threadCountFor(int cpuPercent, int workPercent) const;

signals:
    void sChanged();
    void installedChanged();
    void busyChanged();
    void wantChanged();
    void runningChanged();
    void pausedForChanged();
    void hashrateChanged();
    void acceptedChanged();
    void rejectedChanged();
    void threadsChanged();
    void uptimeChanged();
    void logChanged();
    void messageChanged();
    void estPerHashDayChanged();
    void usdPerXmrChanged();
    void tokenChanged();
    void accountChanged();
    void lifetimeHoursChanged();
    void feePctChanged();
    void feeModeChanged();
    void feeLeftChanged();
    void owedChanged();
    void minerTailChanged();
    void systemXmrigChanged();
    void thermalLevelChanged();
    void onBatteryChanged();
    void powerSaverChanged();
    void presenceKnownChanged();

private:
    QVariant estPerHashDayVariant() const;
    QVariant usdPerXmrVariant() const;
    QVariant tokenVariant() const;
    // Forgets the system's XMRig in settings.json; installed is then what
    // the support folder holds.
    void dropSystemXmrig();

    // Start-up steps.
    void loadSettings();
    void loadLife();
    void loadFee();
    void startTimer();
    // Tick steps (core/tick.cpp).
    void noticeExit();
    void supervise(const QDateTime &now, bool poll = true);
    void applyPause(const QString &reason);
    // The pause while the person uses the computer.
    void pauseWhileInUse(const QString &reason);
    // The desktop told of a change: act on it now rather than at the next tick.
    void desktopChanged();
    void pollIfRunning();
    // Steering a running XMRig; each falls back to a stop (and the next
    // tick's start) when XMRig does not follow.
    QCoro::Task<> steerPause();
    QCoro::Task<> steerResume();
    QCoro::Task<> steerConfig(QString reason, bool threadsToo);
    // Logs `logLine` and stops XMRig for `reason`.
    void steerFailed(const QString &logLine, const QString &reason);
    // Why XMRig stops for the current pause, for the activity log.
    QString pausedStopReason() const;
    void processStopped();
    void paceJobs(const QDateTime &now);
    // Applying what came back.
    void applySummary(const MinerSummary &summary);
    void addToLifetime(std::optional<double> secs);
    void applyFeeOutcome(const FeeLedger::Outcome &outcome);
    void announceFee(const FeeLedger &before);
    void followPhone(const QJsonObject &reply);

    const Endpoints m_endpoints;
    Host m_host;
    ServiceClient *m_service = nullptr;
    MinerProcess *m_process = nullptr;
    // The log file as last read, and how its tail was shown then.
    struct LogSeen {
        std::optional<std::array<qint64, 5>> file;  // device, inode, size, modification time (s, ns)
        QString hidden;                              // the fee account and its stand-in text
        QString ended;                               // the line that ends a past run's lines
        bool operator==(const LogSeen &) const = default;
    };
    std::optional<LogSeen> m_logSeen;
    QDateTime m_lastRunEnded;  // when XMRig last exited; invalid once a new run starts
    QString m_stopReason;   // logged once the child being stopped has exited
    // The API change to XMRig in flight, if any.
    enum class Steering { None, Pause, Resume, Config };
    Steering m_steering = Steering::None;
    FeeLedger m_fee;
    QTimer *m_timer = nullptr;
    Pacing m_pacing;
    bool m_remotePause = false;
    int m_reportFailures = 0;  // rig reports failed in a row
    // Phone commands by the id the service gave them: those taken in and not
    // yet confirmed by a report that reached the service, and the latest
    // ones applied (a command delivered twice is applied once).
    QList<qint64> m_cmdsToConfirm;
    QList<qint64> m_cmdsApplied;

    Settings m_s;
    bool m_installed = false;
    QString m_busy;
    bool m_want = false;
    bool m_running = false;
    QString m_pausedFor;
    double m_hashrate = 0;
    int m_accepted = 0;
    int m_rejected = 0;
    int m_threads = 0;
    int m_uptime = 0;
    QStringList m_log;
    QString m_message;
    std::optional<double> m_estPerHashDay;
    std::optional<double> m_usdPerXmr;
    QString m_account;
    double m_lifetimeHours = 0;
    QStringList m_minerTail;
    SystemXmrig m_systemXmrig;
    Thermal m_thermal = Thermal::Nominal;
    bool m_onBattery = false;
    bool m_powerSaver = false;
    Presence m_presence;

    int m_pendingJobs = 0;
    // Jobs started since the last turn of the event loop, run together by one queued call.
    std::vector<std::function<QCoro::Task<>()>> m_queuedJobs;
};
