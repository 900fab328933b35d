// AppModel: the face of the application's model, the one object the window
// is given. It keeps what is shared by everything: what the person wants,
// the pause reason, the message bar, the activity log, the settings, the
// 3-second tick and the job queue; it composes the pause facts and the rig
// report from each part's slice. The state of each concern is a part of its
// own, reached from QML as a constant property (m.session.hashrate):
//   host     HostWatch          (hostwatch.h)  heat, power, the person at the computer
//   session  MiningSession      (session.h)    the XMRig run, its figures, steering, lifetime
//   fee      FeeState           (feestate.h)   the fee ledger and its file
//   account  AccountSession     (account.h)    service client, sign-in, reports, phone
//   install  InstallController  (install.h)    download, the system's XMRig
//
// Layers, each including only those below it (scripts/check-layers.py):
//   app/ → model/ → miner/, service/ → net/ → core/ (→ wire/)
//
// The texts the window alone shows (the message bar, the activity log) are
// in the window's language. Whatever goes to the service stays in English:
// pausedFor is the English reason and pausedForText shows it.
#pragma once

#include "core/endpoints.h"
#include "core/host.h"
#include "core/pauserules.h"
#include "core/settings.h"
#include "model/account.h"
#include "model/feestate.h"
#include "model/hostwatch.h"
#include "model/install.h"
#include "model/jobs.h"
#include "model/notices.h"
#include "model/power.h"
#include "model/session.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

class QTimer;

// When each periodic job was last started (wall clock).
struct Pacing {
    QDateTime report;    // the rig report
    QDateTime estimate;  // the earnings estimate
    QDateTime feeCheck;  // the fee query
};

class AppModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The model is made by the application")

    Q_PROPERTY(Settings s READ s WRITE setS NOTIFY sChanged)
    Q_PROPERTY(bool want READ want WRITE setWant NOTIFY wantChanged)
    // The pause reason in English, as the rig report tells it; pausedForText
    // is the same in the window's language.
    Q_PROPERTY(QString pausedFor READ pausedFor WRITE setPausedFor NOTIFY pausedForChanged)
    Q_PROPERTY(QString pausedForText READ pausedForText NOTIFY pausedForChanged)
    // The pause rules' switches in the order Settings shows them: each
    // {id, key, label, unknown}, the texts in English (context "Pauses").
    Q_PROPERTY(QVariantList pauseSwitches READ pauseSwitchList CONSTANT)
    // What the person can do about the current pause, in the window's
    // language; "" where the status line says enough.
    Q_PROPERTY(QString pauseHint READ pauseHint NOTIFY pausedForChanged)
    // The ids of the switches whose rule the desktop cannot tell now.
    Q_PROPERTY(QStringList pauseUnknown READ pauseUnknown NOTIFY pauseUnknownChanged)
    // "stopped", "paused" or "mining": the status capsule's tone.
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY statusToneChanged)
    // The status line in the window's language, as the window and the
    // panel's icon say it.
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    // Mining was paused by hand until this time (invalid when not).
    Q_PROPERTY(QDateTime pausedUntil READ pausedUntil NOTIFY pausedUntilChanged)
    Q_PROPERTY(QStringList log READ log NOTIFY logChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)

    Q_PROPERTY(HostWatch *host READ hostWatch CONSTANT)
    Q_PROPERTY(MiningSession *session READ session CONSTANT)
    Q_PROPERTY(FeeState *fee READ fee CONSTANT)
    Q_PROPERTY(AccountSession *account READ account CONSTANT)
    Q_PROPERTY(InstallController *install READ install CONSTANT)
    Q_PROPERTY(PowerMeter *power READ power CONSTANT)
    // What mining is worth a day and a month at the current speed, in the
    // chosen currency: {currency, earnDay, earnMonth, powerDay, powerMonth,
    // netDay, netMonth}, a figure undefined when it cannot be worked out,
    // and `known` true once there are a speed and an estimate to work from.
    // Plus {watts, source}: the power used, "measured", "entered" or "" for
    // none.
    Q_PROPERTY(QVariantMap worth READ worth NOTIFY worthChanged)
    // The currencies the service prices the coin in, the chosen one included.
    Q_PROPERTY(QStringList currencies READ currencies NOTIFY worthChanged)

    Q_PROPERTY(QString supportDir READ supportDir CONSTANT)
    Q_PROPERTY(QString websiteHost READ websiteHost CONSTANT)
    Q_PROPERTY(QString websiteURL READ websiteURL CONSTANT)
    Q_PROPERTY(QString poolWebsite READ poolWebsite CONSTANT)
    Q_PROPERTY(QStringList regionNames READ regionNamesList CONSTANT)
    Q_PROPERTY(QStringList regionLabels READ regionLabelsList CONSTANT)

public:
    // Loads the stored state and starts the 3-second supervisor timer.
    explicit AppModel(Endpoints endpoints = Endpoints::fromEnvironment(),
                      Host host = Host::system(), QObject *parent = nullptr);
    ~AppModel() override;

    // ---- shared state ----------------------------------------------------------
    Settings s() const { return m_s; }
    void setS(const Settings &v);
    bool want() const { return m_want; }
    void setWant(bool v);
    QString pausedFor() const { return m_pausedFor; }
    void setPausedFor(const QString &v);
    QString pausedForText() const;
    QString statusTone() const;
    QString statusText() const;
    QDateTime pausedUntil() const { return m_pausedUntil; }
    QStringList log() const { return m_log; }
    QString message() const { return m_message; }
    void setMessage(const QString &v);
    // The website asked for a pause.
    bool remotePause() const { return m_remotePause; }
    QVariantList pauseSwitchList() const;
    QStringList pauseUnknown() const;
    QString pauseHint() const;
    // Turns a pause rule's switch on or off, by its "settings.json" member.
    Q_INVOKABLE void setPauseSwitch(const QString &key, bool on);
    // The programs that pause mining, as the person types them.
    Q_INVOKABLE void setPausePrograms(const QString &text);
    // A weekday's mining hours (0 Monday) as [from, to]; [-1, -1] for none.
    Q_INVOKABLE QList<int> hourRangeOf(int day) const;
    Q_INVOKABLE void setHourRange(int day, int from, int to);
    // What the pause rules decide on, as things stand.
    PauseFacts pauseFacts() const;
    // Electricity, as the person types it in Settings: a number in the
    // window's language or with a point; false (and nothing changed) when it
    // is not one within bounds. An empty text clears the figure.
    Q_INVOKABLE bool setKwhPrice(const QString &text);
    Q_INVOKABLE bool setPowerWatts(const QString &text);
    Q_INVOKABLE void setCurrency(const QString &code);
    QVariantMap worth() const;
    QStringList currencies() const;
    // The watts mining adds: measured when the counters tell, else as
    // entered; with "measured", "entered" or "" (none known).
    std::pair<double, QString> miningPower() const;

    // ---- the parts ---------------------------------------------------------------
    HostWatch *hostWatch() const { return m_hostWatch; }
    MiningSession *session() const { return m_session; }
    FeeState *fee() const { return m_fee; }
    AccountSession *account() const { return m_account; }
    InstallController *install() const { return m_install; }
    PowerMeter *power() const { return m_power; }
    // What needs the person, for the desktop's notifications.
    Notices *notices() const { return m_notices; }
    // The machine's probes and clocks; tests replace its members.
    Host &host() { return m_hostWatch->host(); }
    const Host &host() const { return m_hostWatch->host(); }
    const Endpoints &endpoints() const { return m_endpoints; }
    JobQueue &jobs() { return *m_jobs; }
    // The 3-second supervisor timer.
    QTimer *tickTimer() const { return m_timer; }
    const Pacing &pacing() const { return m_pacing; }

    // ---- read-only views -------------------------------------------------------
    QString supportDir() const { return m_endpoints.supportDir; }
    QString settingsURL() const;
    QString websiteHost() const { return m_endpoints.websiteHost; }
    QString websiteURL() const { return m_endpoints.websiteURL(); }
    QString poolWebsite() const { return m_endpoints.poolWebsite; }
    QStringList regionNamesList() const { return regionNames; }
    QStringList regionLabelsList() const { return regionLabels(); }
    // The most distant past: any elapsed-time test against it holds at once.
    static QDateTime farPast();

    // ---- actions -------------------------------------------------------------------
    // Start or Stop, as the button does.
    Q_INVOKABLE void toggle();
    // A break by hand: mining pauses for an hour, or until resumeNow().
    Q_INVOKABLE void pauseForAnHour();
    Q_INVOKABLE void resumeNow();
    Q_INVOKABLE void save();
    Q_INVOKABLE void shutdown();
    Q_INVOKABLE void addLog(const QString &text);
    // Back from the system's XMRig to the downloaded one. Not while mining.
    Q_INVOKABLE void stopUsingSystemXmrig();
    Q_INVOKABLE int threadCount() const;
    Q_INVOKABLE int threadCountFor(int cpuPercent, int workPercent) const;
    // Why Start cannot mine now, or nothing.
    std::optional<QString> validate() const;

    // ---- supervision (model/tick.cpp) ------------------------------------------
    Q_INVOKABLE void tick();
    // Fee terms heard lately.
    bool serverRecent() const;

    // ---- composition -------------------------------------------------------------
    // XMRig's command line, and the pool user it mines for now (the
    // person's, or the fee account's).
    QStringList args() const;
    QString poolUser() const;
    QJsonObject reportBody() const;
    QCoro::Task<> report();
    QCoro::Task<> updateFee(bool now);

signals:
    void sChanged();
    void wantChanged();
    void pausedForChanged();
    void statusToneChanged();
    void statusTextChanged();
    void pausedUntilChanged();
    void logChanged();
    void messageChanged();
    void pauseUnknownChanged();
    void worthChanged();

public:
    // Launches XMRig with the current command line (nothing when it runs),
    // and stops it for `reason`.
    void startProc();
    void stopProc(const QString &reason);
    // One fee step; `mining` counts owed time.
    void feeTick(bool mining);
    QCoro::Task<> loadEstimate();

private:
    // Announces the status line when what it says has changed.
    void refreshStatusText();
    // Raises a notice for what needs the person, as the settings allow.
    void tell(const Notice &n);
    // The notices that depend on how long something lasts.
    void noticeLasting();
    void connectParts();
    void loadSettings();
    void startTimer();
    // The asynchronous half of Start: mining is wanted only once the fee
    // terms have been asked for.
    QCoro::Task<> startMining();
    void applyFeeOutcome(const FeeLedger::Outcome &outcome);
    void followPhone(const PhoneCommand &cmd);
    void chooseSystemXmrig(const QString &path);
    // Tick steps (model/tick.cpp).
    void desktopChanged();
    qint64 minerPid() const;
    HostWatch::Wanted hostReadings() const;
    void supervise(const QDateTime &now, bool poll = true);
    void applyPause(const PauseDecision &pause);
    void armAwayTimer(const PauseFacts &facts);
    void followHeat();
    // Why XMRig stops for the current pause, for the activity log.
    QString pausedStopReason() const;
    void paceJobs(const QDateTime &now);

    const Endpoints m_endpoints;
    JobQueue *m_jobs = nullptr;
    HostWatch *m_hostWatch = nullptr;
    AccountSession *m_account = nullptr;
    FeeState *m_fee = nullptr;
    MiningSession *m_session = nullptr;
    InstallController *m_install = nullptr;
    Notices *m_notices = nullptr;
    PowerMeter *m_power = nullptr;
    QTimer *m_timer = nullptr;
    // Fires when the person will have been away for the chosen time, so
    // that mining starts then and not at the next tick.
    QTimer *m_awayTimer = nullptr;
    // Writes settings.json half a second after the last change, so that a
    // crash loses at most that half second and typing is not one write a key.
    QTimer *m_saveTimer = nullptr;
    Pacing m_pacing;
    bool m_remotePause = false;
    QDateTime m_pausedUntil;
    double m_pausedSince = 0;  // monotonic time the current pause began
    QString m_statusText;

    Settings m_s;
    bool m_want = false;
    QString m_pausedFor;
    QStringList m_log;
    QString m_message;
};
