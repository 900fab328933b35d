// Miner: the one model object. It owns the settings, the XMRig child process,
// the figures read from XMRig, the activity log, the account sign-in, the fee
// accounting and the earnings estimate. The window observes it.
//
// Operations are defined in the file of the subsystem that owns them:
//   core/      miner.cpp (start-up, shutdown, activity log), settings.cpp
//              (validate, save), tick.cpp (supervisor tick)
//   miner/     launcher.cpp, installer.cpp, logtail.cpp, poll.cpp, control.cpp
//   service/   api.cpp (client and account), report.cpp, fee.cpp, estimate.cpp
#pragma once

#include "endpoints.h"
#include "host.h"
#include "settings.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroQmlTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
class QUrl;
class QProcess;
class QTimer;

// A refused or failed service request: domain "api" with the HTTP status as
// code, or the transport's own error (domain "network").
struct ApiError {
    QString domain;
    int code = 0;
    QString message;
};

// What `api` gives back: the reply object, or the error.
struct ApiResult {
    QJsonObject reply;
    std::optional<ApiError> error;
    bool ok() const { return !error.has_value(); }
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
    Q_PROPERTY(QString pausedFor READ pausedFor WRITE setPausedFor NOTIFY pausedForChanged)
    Q_PROPERTY(double hashrate READ hashrate WRITE setHashrate NOTIFY hashrateChanged)
    Q_PROPERTY(int accepted READ accepted WRITE setAccepted NOTIFY acceptedChanged)
    Q_PROPERTY(int rejected READ rejected WRITE setRejected NOTIFY rejectedChanged)
    Q_PROPERTY(int threads READ threads WRITE setThreads NOTIFY threadsChanged)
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
    Q_PROPERTY(double feeLeft READ feeLeft WRITE setFeeLeft NOTIFY feeLeftChanged)
    Q_PROPERTY(double owed READ owed WRITE setOwed NOTIFY owedChanged)
    Q_PROPERTY(QStringList minerTail READ minerTail NOTIFY minerTailChanged)

    // Read-only views for the window.
    Q_PROPERTY(QString supportDir READ supportDir CONSTANT)
    Q_PROPERTY(QString websiteHost READ websiteHost CONSTANT)
    Q_PROPERTY(QString websiteURL READ websiteURL CONSTANT)
    Q_PROPERTY(QString poolWebsite READ poolWebsite CONSTANT)
    Q_PROPERTY(QString cpuName READ cpuNameNow CONSTANT)
    Q_PROPERTY(int activeCores READ activeCores CONSTANT)
    Q_PROPERTY(QStringList regionNames READ regionNamesList CONSTANT)
    Q_PROPERTY(PlatformWords words READ platformWordsNow CONSTANT)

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
    std::optional<QString> token() const { return m_token; }
    void setToken(const std::optional<QString> &v);
    QString account() const { return m_account; }
    void setAccount(const QString &v);
    double lifetimeHours() const { return m_lifetimeHours; }
    void setLifetimeHours(double v);
    double feePct() const { return m_feePct; }
    void setFeePct(double v);
    bool feeMode() const { return m_feeMode; }
    void setFeeMode(bool v);
    double feeLeft() const { return m_feeLeft; }
    void setFeeLeft(double v);
    double owed() const { return m_owed; }
    void setOwed(double v);
    QStringList minerTail() const { return m_minerTail; }
    void setMinerTail(const QStringList &v);

    // ---- plain fields -------------------------------------------------------
    QProcess *proc = nullptr;          // the running XMRig child
    bool procStopAsked = false;        // `proc` has been sent its stop signal
    int apiPort = 18088;               // XMRig's HTTP API port, a free one chosen at each launch
    int launchedThreads = 0;           // the thread count of the current or last launch
    const QString apiToken;            // XMRig's HTTP API token, new every run
    QTimer *timer = nullptr;           // the 3-second supervisor timer
    QDateTime lastReport;              // when the last rig report was started
    QDateTime lastEst;                 // when the last estimate fetch was started
    std::optional<QDateTime> mineSince;  // launch time of the current child
    QDateTime bookedUpTo;              // a run's time is in lifetimeHours up to here
    QString reportWorker;              // rig name towards the service
    bool remotePause = false;          // the website asked for a pause
    std::optional<QString> feeUser;    // pool user of the fee account
    double owedLocal = 0;              // owed time counted here since the service last said
    bool sessionStart = false;         // mining was just started by hand
    int reportFailures = 0;            // rig reports failed in a row
    QDateTime lastFeeCheck;            // when the service was last asked for the fee
    std::optional<double> lastFeeUp;   // monotonic time of the last fee step
    std::optional<double> lastServerOk;  // monotonic time fee information last arrived
    int apiDeadlineMs = 15000;         // a whole service request, answer included
    int feeDeadlineMs = 8000;          // a whole fee query, answer included

    const Endpoints endpoints;
    // TLS for every request to the service, made at the first https request:
    // a service on plain http (the local stack) never loads the TLS library.
    mutable std::optional<QSslConfiguration> serviceTls;
    Host host;
    QNetworkAccessManager *net = nullptr;

    // ---- computed -----------------------------------------------------------
    QString supportDir() const { return endpoints.supportDir; }
    QString exe() const;
    QString settingsURL() const;
    QString tokenURL() const;
    QString logURL() const;
    QString lifeURL() const;
    QString feeURL() const;
    Thermal thermal() const { return host.thermal(); }
    bool serverRecent() const;
    QString websiteHost() const { return endpoints.websiteHost; }
    QString websiteURL() const { return endpoints.websiteURL(); }
    QString poolWebsite() const { return endpoints.poolWebsite; }
    QString cpuNameNow() const { return host.cpuName(); }
    int activeCores() const { return host.activeCores(); }
    QStringList regionNamesList() const { return regionNames; }
    PlatformWords platformWordsNow() const { return host.words; }
    // The most distant past: any elapsed-time test against it holds at once.
    static QDateTime farPast();

    // ---- start-up and shutdown (core/miner.cpp) ----------------------------
    Q_INVOKABLE void shutdown();
    Q_INVOKABLE void addLog(const QString &text);

    // ---- settings (core/settings.cpp) ---------------------------------------
    static bool validWorker(const QString &name);
    std::optional<QString> validate() const;
    Q_INVOKABLE void save();

    // ---- supervision (core/tick.cpp) ----------------------------------------
    Q_INVOKABLE void tick();

    // ---- launcher (miner/launcher.cpp) --------------------------------------
    QStringList args() const;
    Q_INVOKABLE int threadCount() const;
    void startProc();
    // Sends XMRig its stop signal (once per child) and returns at once.
    void askProcToStop();
    // Asks XMRig to stop if not yet asked, books the run's time while it winds
    // down, waits for it to exit (SIGKILL after 4 s) and logs `reason`.
    void stopProc(const QString &reason);
    // Adds the current run's time to the lifetime hours and saves them.
    void bookMiningTime();
    // The same while the run goes on, once `lifeSaveSecs` have passed since the
    // last booking: a crash or a power cut loses less than that.
    void bookRunningTime();
    static constexpr int lifeSaveSecs = 30;
    // Seconds of the current run not yet in lifetimeHours (0 when not mining).
    double unbookedSecs() const;
    QDateTime unbookedSince() const;
    void saveLife();
    QString hideFee(const QString &text) const;

    // ---- installer (miner/installer.cpp) ------------------------------------
    QCoro::Task<> install();

    // ---- XMRig log tail (miner/logtail.cpp) ---------------------------------
    void readLog();

    // ---- statistics poll (miner/poll.cpp) -----------------------------------
    QCoro::Task<> poll();

    // ---- Start and Stop (miner/control.cpp) ---------------------------------
    Q_INVOKABLE void toggle();

    // ---- service client and account (service/api.cpp) ----------------------
    // A request to the service's `url` with the service's TLS settings.
    QNetworkRequest serviceRequest(const QUrl &url) const;
    QCoro::Task<ApiResult> api(const QString &method, const QString &path,
                               std::optional<QJsonObject> body = std::nullopt);
    // Nothing on success, else a one-line text for the user.
    QCoro::Task<std::optional<QString>> signIn(QString email, QString password, bool create);
    QCoro::Task<> loadAccount();
    QCoro::Task<> signOut();
    void signOutLocal();

    // ---- rig report (service/report.cpp) ------------------------------------
    QJsonObject reportBody() const;
    QCoro::Task<> report();

    // ---- fee accounting (service/fee.cpp) -----------------------------------
    void loadFee();
    void saveFee();
    void applyFeeInfo(std::optional<QJsonObject> info, std::optional<double> owedSecs);
    QCoro::Task<> updateFee(bool now);
    void feeTick(bool mining);

    // ---- estimate (service/estimate.cpp) ------------------------------------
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
    Q_INVOKABLE int thermalLevel() const { return int(host.thermal()); }
    Q_INVOKABLE bool onBatteryNow() const { return host.onBattery(); }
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

private:
    QVariant estPerHashDayVariant() const;
    QVariant usdPerXmrVariant() const;
    QVariant tokenVariant() const;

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
    std::optional<QString> m_token;
    QString m_account;
    double m_lifetimeHours = 0;
    double m_feePct = 0;
    bool m_feeMode = false;
    double m_feeLeft = 0;
    double m_owed = 0;
    QStringList m_minerTail;

    int m_pendingJobs = 0;
};

// Replaces a file's bytes atomically (a crash leaves the old or the new file,
// never a torn one). Returns false on any failure.
bool writeFileAtomically(const QString &path, const QByteArray &bytes);
