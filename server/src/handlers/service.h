// The Tolva service's HTTP interface: the application's endpoints, the
// website's endpoints, the website's files and the XMRig release mirror.
//
// Service owns what the endpoints share: the configuration, the estimate in
// use, the sign-in limits, the password-hashing queue and the batch of
// reports waiting for the store. Its methods are spread by concern over
// this folder: routes.cpp (which method answers which request),
// accounts.cpp (sign-up, sign-in, sessions, passwords), rigs.cpp (reports
// and the rig list), commands.cpp, fee.cpp (the fee terms and the estimate),
// files.cpp (the website and the mirror), alerts.cpp (the alert settings,
// the push address's secret and test) and watch.cpp (the watcher for stopped
// and sick rigs and the alerts it sends). The sign-in limits are in
// signin.h, what a report may hold in report.h, the reply helpers in
// reply.h; the fee rules are in fee/, the name rules in validation/,
// storage in store/ and HTTP in http/.
#pragma once

#include "fee/policy.h"
#include "handlers/hashqueue.h"
#include "handlers/rigpages.h"
#include "handlers/signin.h"
#include "http/responder.h"
#include "http/source.h"
#include "mail/mailer.h"
#include "push/pusher.h"
#include "store/store.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace tolva {

struct Estimate {
    double perHashDay = 0;
    double usdPerCoin = 0;
    // The coin's price in other currencies, by ISO 4217 code (never "USD":
    // that is usdPerCoin), so that earnings and electricity can be told in
    // one currency.
    QMap<QString, double> prices;
    bool operator==(const Estimate &) const = default;
};

// The most currencies an estimate prices the coin in, besides US dollars.
inline constexpr int kMaxPriceCurrencies = 32;

struct ServiceConfig {
    FeeTerms fee;
    Estimate estimate;      // used while the database holds none
    QString webRoot;
    QString mirrorDir;      // empty: no mirror
    QString clockFile;      // tests: the current unix time is read from this file
    int maxPendingCmds = 20;
    int maxRigs = 100;         // rigs per account
    // Seconds before a delivered command that is neither confirmed nor sent
    // goes out again: above the application's 15 s request deadline (a reply
    // it took in is confirmed, not doubled), below its 30 s report interval.
    double redeliverAfter = 20;
    double rigIdleSecs = 30 * 86400.0;  // a rig silent this long no longer counts toward maxRigs
    bool crashAfterDelivery = false;  // tests: die before answering a report that delivers a command
    double reportGapCap = 60;  // seconds counted at most between two reports of a rig
    QList<Subnet> trustedProxies;  // peers whose X-Forwarded-For is believed
    double tokenIdleSecs = 90 * 86400.0;  // a token unused this long has expired
    int signUpFree = 10;  // sign-ups per source and day before they slow down; 0: no limit
    // Bearer token a scraper must send for /metrics; empty: /metrics is not
    // served on the service's own address (only on a separate metrics one).
    QByteArray metricsToken;
    RigPageLimits rigPages;  // the rig list: its threads and what one account or source may ask for
    // Alerts about stopped and sick rigs: offered only with a relay. Links
    // in messages start with publicUrl (no final '/').
    SmtpRelay smtp;
    QString publicUrl;
    std::optional<PushConfig> push = PushConfig{};  // web push beside e-mail; none: not offered
    int alertPassMs = 60 * 1000;  // how often the watcher looks for stopped and sick rigs
};

// Alerts: the quiet times a person may choose, how long a confirmation link
// holds, how many links an account gets an hour, and the other kinds'
// thresholds.
inline constexpr int kAlertQuietMinutesMin = 15;
inline constexpr int kAlertQuietMinutesMax = 1440;
inline constexpr int kAlertLinkHours = 24;
inline constexpr int kAlertLinksPerHour = 3;
inline constexpr int kSlowPctMin = 10;
inline constexpr int kSlowPctMax = 90;
inline constexpr int kSlowMinutesMin = 10;
inline constexpr int kSlowMinutesMax = 720;
inline constexpr int kPausedMinutesMin = 5;
inline constexpr int kPausedMinutesMax = 720;
inline constexpr int kCrashExitsMin = 2;
inline constexpr int kCrashExitsMax = 20;
// Checks of a new push address and test pushes, per account and hour, and
// how long the request of either waits for the outcome before it answers
// without (a proxy in front waits 30 s).
inline constexpr int kPushTriesPerHour = 10;
inline constexpr int kPushTestAnswerSecs = 25;

// The XMRig release the mirror serves, under the path of its downloads.
inline constexpr char kMirrorXmrigVersion[] = "6.27.0";

// The setting key under which the estimate is kept in the database.
inline constexpr auto kEstimateKey = "estimate";
// The stored form: {"perHashDay", "usdPerCoin"[, "prices": {"EUR": ...}]},
// which versions before the prices read as well (they ignore "prices").
// Reading takes the well-formed prices, at most kMaxPriceCurrencies.
bool parseEstimate(const QString &json, Estimate *out);
QString estimateJson(const Estimate &e);
// A price as the estimate takes it: a finite number, not negative.
bool isPrice(double v);

// The most rigs one GET /api/rigs returns; "next" leads to the rest.
inline constexpr int kMaxRigPage = 50;

// "Pause all" and "Resume all" (each a command for every rig of an
// account): one every 2 s per account on average, 5 at once.
inline constexpr double kFleetCommandSecs = 2;
inline constexpr int kFleetCommandBurst = 5;

struct RigReport;

class Service : public QObject {
    Q_OBJECT
public:
    Service(ServiceConfig config, Store *store, QObject *parent = nullptr);
    ~Service() override;

    void handle(const HttpRequest &req, const HttpResponder &resp);
    // Re-reads the estimate from the database.
    void reloadEstimate();
    Estimate estimate() const { return m_estimate; }
    // The metrics in Prometheus's text format (health.cpp); asks for the
    // bearer token when one is configured.
    void serveMetrics(const HttpRequest &req, const HttpResponder &resp);
    // The paths counted in the request metrics under their own name, and
    // the release mirror's path.
    static QList<QByteArray> countedPaths();
    static QByteArray mirrorPathPrefix();

private:
    struct Route;
    static const Route *routes(size_t *count);
    void health(const HttpRequest &req, const HttpResponder &resp);
    double now() const;
    void handleApi(const HttpRequest &req, const HttpResponder &resp);
    void serveStatic(const HttpRequest &req, const HttpResponder &resp);
    void serveMirror(const HttpRequest &req, const HttpResponder &resp, const QByteArray &name);
    // The stored form of the request's bearer token; answers 401 itself
    // when there is none or it is malformed.
    std::optional<QByteArray> bearerHash(const HttpRequest &req, const HttpResponder &resp);
    std::optional<qint64> authenticate(const HttpRequest &req, const HttpResponder &resp);

    void login(const HttpRequest &req, const HttpResponder &resp);
    void signup(const HttpRequest &req, const HttpResponder &resp);
    void me(const HttpRequest &req, const HttpResponder &resp);
    void logout(const HttpRequest &req, const HttpResponder &resp);
    void logoutEverywhere(const HttpRequest &req, const HttpResponder &resp);
    void changePassword(const HttpRequest &req, const HttpResponder &resp);
    void rig(const HttpRequest &req, const HttpResponder &resp);
    void fee(const HttpRequest &req, const HttpResponder &resp);
    void estimateQuery(const HttpRequest &req, const HttpResponder &resp);
    void rigList(const HttpRequest &req, const HttpResponder &resp);
    void rigCommand(const HttpRequest &req, const HttpResponder &resp);
    void pauseAll(const HttpRequest &req, const HttpResponder &resp);
    void resumeAll(const HttpRequest &req, const HttpResponder &resp);
    void fleetCommand(const HttpRequest &req, const HttpResponder &resp, const QString &cmd);
    void removeRig(const HttpRequest &req, const HttpResponder &resp);
    // Alert settings (alerts.cpp).
    void alertsGet(const HttpRequest &req, const HttpResponder &resp);
    void alertsSet(const HttpRequest &req, const HttpResponder &resp);
    void alertsConfirmPage(const HttpRequest &req, const HttpResponder &resp);
    void alertsConfirm(const HttpRequest &req, const HttpResponder &resp);
    void pushSecretGet(const HttpRequest &req, const HttpResponder &resp);
    void pushSecretNew(const HttpRequest &req, const HttpResponder &resp);
    void pushTest(const HttpRequest &req, const HttpResponder &resp);
    QJsonObject alertJson(const AlertState &s) const;
    // Answers with the account's alert state at t, as GET /api/alerts does,
    // and the push secret when one was just made.
    void sendAlertState(qint64 account, double t, const HttpResponder &resp, const QByteArray &newSecret = {});
    // Stores a choice already checked (its push address too) and answers.
    void applyAlerts(qint64 account, const AlertState &choice, bool newPushAddress, const HttpResponder &resp);
    // The account signed in, on a service that offers push; answers itself otherwise.
    std::optional<qint64> pushAccount(const HttpRequest &req, const HttpResponder &resp);
    bool takePushTry(qint64 account, double t, const HttpResponder &resp);
    // The watcher and what it sends (watch.cpp).
    struct Raised;
    void startAlerts();
    void alertPass();
    void sickRigsPass(double t, Raised *raised);
    void deliver(const Raised &raised, double t);
    QString rigsPageUrl() const;

    // A report on its way to the store, and the reply once it is stored.
    ReportWrite reportWrite(const QByteArray &tokenHash, const RigReport &report) const;
    void queueReport(ReportWrite w, const HttpResponder &resp, bool confirms);
    void flushReports();
    HttpResponse reportReply(const std::optional<ReportResult> &res, bool confirms);
    // The request's source, as counted by the sign-in limits.
    QString sourceOf(const HttpRequest &req) const;
    // Counts a sign-in attempt before it is hashed: the seconds to wait (0:
    // counted, go on); answers itself when it is not 0, and nullopt after a
    // storage failure.
    std::optional<double> takeAttempt(SignInAttempt *attempt, const HttpResponder &resp);
    // Queues hashing for the attempt's source; answers 429 itself (and gives
    // the attempt back) when there is no room.
    bool hash(const SignInAttempt &attempt, HashQueue::Work work, const HttpResponder &resp);
    // The device secret a successful sign-in hands out.
    struct DeviceReply {
        QByteArray secret;    // empty: none
        bool app = false;     // also in the reply's "device" member
        bool secure = false;  // the cookie only over https
    };
    HttpResponse signedIn(const QByteArray &token, const DeviceReply &device) const;
    // The steps of a sign-in: the device secret it sends counts only for a
    // device this account knows (cleared otherwise; false after a storage
    // failure), and the answer once the password is checked (id 0: wrong).
    bool holdToDevice(QByteArray *secret, SignInAttempt *attempt);
    void passwordChecked(qint64 id, bool disabled, const SignInAttempt &attempt, const DeviceReply &device,
                         const HttpResponder &resp);
    void pruneLimits();

    ServiceConfig m_cfg;
    // The fee terms each report's reply carries: fixed for the service's life.
    const QJsonObject m_feeTerms = feeTermsJson(m_cfg.fee);
    Store *m_store;
    SignInLimits m_limits{m_store, m_cfg.signUpFree};
    Estimate m_estimate;
    QTimer m_estimateTimer;
    // Argon2 takes 64 MiB and a good fraction of a second: two at a time,
    // at most 64 waiting, at most 4 of them from one source.
    HashQueue m_hashing{2, 64, 4};
    QByteArray m_dummyHash; // verified against for unknown e-mail addresses
    QTimer m_pruneTimer;
    // GET /api/rigs pages, built on threads of their own.
    RigPages m_rigPages{*m_store, m_cfg.rigPages};

    void commandSent(qint64 cmdId);
    // Per account: when its fleet commands would be back to a full burst
    // (the limit's theoretical arrival time); only accounts that sent one lately.
    QHash<qint64, double> m_fleetDue;

    static constexpr size_t kMaxBatch = 256;
    std::vector<ReportWrite> m_batch;
    std::vector<HttpResponder> m_batchReplies;
    std::vector<bool> m_batchConfirms;  // the report says which commands it received
    QTimer m_flush;

    std::unique_ptr<Mailer> m_mailer;  // none without a relay
    std::unique_ptr<Pusher> m_pusher;  // none without a relay, or with push off
    QTimer m_alertTimer;
    // Each watched rig's usual speed (the median of its mining minutes of the
    // last day) while it is fresh, and when it was worked out.
    struct UsualSpeed {
        double hps = 0;
        double at = 0;
    };
    QHash<qint64, UsualSpeed> m_usual;
    qint64 m_judgedUpTo = 0;  // the sick-rig pass goes on after this rig
};

} // namespace tolva
