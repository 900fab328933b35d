// Storage of accounts, tokens, rigs, their history and queued commands, in
// SQLite (one file, WAL) or PostgreSQL. Every operation that writes more than
// one row runs in one transaction; on any failure nothing is kept.
//
// Store's methods are spread over this folder by what they keep:
// connection.cpp (opening, statements, transactions, settings), schema.cpp,
// accounts.cpp (accounts, tokens, sign-in counts), reports.cpp (reports and
// the rig list), commands.cpp and postgres.cpp (what only PostgreSQL does).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSqlQuery;

namespace tolva {

struct Account {
    qint64 id = 0;
    QString email;
    QString pwhash;
    QString krx;  // empty when not set
    bool disabled = false;  // by an operator: it may not sign in
};

enum class RigStatus { Mining = 0, Paused = 1, Stopped = 2 };
QString statusText(RigStatus s);

// One rig report as the service stores it.
struct ReportWrite {
    QByteArray tokenHash;   // the sender's token, as stored
    QString worker;
    QByteArray reportJson;  // the report object, compact
    double now = 0;         // unix seconds
    RigStatus status = RigStatus::Stopped;
    double hps = 0;
    QString why;            // why a paused rig waits, kept with its history point (empty: none)
    // Owed fee seconds change by this factor times the time since the rig's
    // previous report (capped): pct/(100-pct) while mining for the user, -1
    // while mining in fee mode, 0 otherwise.
    double owedFactor = 0;
    double gapCap = 60;
    // The rig's own count of owed fee seconds, when the report carries one:
    // it replaces the stored debt, and owedFactor is not used.
    std::optional<double> reportedOwed;
    double tokenCutoff = 0; // a token last used before this has expired
    int maxRigs = 100;        // a report for a new rig beyond this many is refused
    // A command delivered this long ago and neither confirmed nor sent goes
    // out again (also when the clock now reads more than this before its
    // delivery: the clock was set back).
    double redeliverAfter = 20;
    // Ids of delivered commands the rig confirms it has received: they go.
    QList<qint64> received;
    double idleBefore = 0;    // a rig last seen before this does not count toward maxRigs
};

struct ReportResult {
    bool known = false;     // the token belongs to an account; nothing else is set otherwise
    bool tooManyRigs = false;  // a new rig beyond the account's limit: nothing was stored
    // The debt as stored before this report (none for a new rig): the rig
    // adds what it has counted itself since the previous reply.
    std::optional<double> owedSecs;
    // The oldest queued command, now marked delivered. It stays stored until
    // the rig confirms it in a later report (or, for a rig that does not
    // confirm, until commandSent() says its reply reached the network);
    // until then a later report (after redeliverAfter) delivers it again.
    std::optional<QString> cmd;
    qint64 cmdId = 0;
    // Commands of this rig that the report's "received" named and that were
    // still stored, now gone: what the rig really confirmed.
    int confirmed = 0;
};

struct HistoryPoint {
    qint64 t = 0;
    double hps = 0;
    RigStatus status = RigStatus::Stopped;
    QString why;  // a pause's reason; empty when none was given or the rig did not wait
};

struct RigView {
    qint64 id = 0;
    QString worker;
    double lastSeen = 0;
    QByteArray reportJson;
    QStringList pendingCmds;
    QList<HistoryPoint> history;
};

enum class QueueResult { Queued, NoSuchRig, TooMany };

// One command queued for every rig of an account that takes remote commands.
struct FleetQueued {
    int queued = 0;     // rigs that got it
    int skipped = 0;    // rigs that take commands but whose queue was full
    int remoteOff = 0;  // rigs whose last report does not take commands
};

// Failed sign-ins counted under one key (a source address, an account, or
// both): how many, and when the last one was.
struct FailureCount {
    int failures = 0;
    double last = 0;
};

// An account's alerts: which kinds it wants and their thresholds, e-mail to
// its address once confirmed, and web push to an address it gave. An account
// that never chose gets these defaults.
struct AlertState {
    bool enabled = false;     // by e-mail
    int quietSecs = 15 * 60;  // "stopped": no report for this long
    bool confirmed = false;   // the address answered the link mailed to it
    bool linkPending = false; // a link was mailed and has not expired
    bool stopped = true;
    bool back = true;         // a rig told "stopped" reports again
    bool slow = false;        // below slowPct % of its usual speed for slowSecs
    int slowPct = 50;
    int slowSecs = 30 * 60;
    bool paused = false;      // paused for more than pausedSecs
    int pausedSecs = 30 * 60;
    bool crashing = true;     // XMRig ended by itself crashExits times in the last hour
    int crashExits = 3;
    QString pushUrl;          // empty: no web push
};

// What switching alerts on asks of the caller.
struct AlertChange {
    bool sendLink = false;   // mail the confirmation link (its token is stored)
    double retryAfter = 0;   // > 0: too many links lately; nothing was changed
};

// A rig the watcher claimed: quiet too long, or back after an alert.
struct AlertRig {
    qint64 account = 0;
    QString worker;
    double lastSeen = 0;
};

// Where an account's alerts go, and whether it wants "back".
struct AlertTarget {
    QString email;         // empty: not by e-mail (off, not confirmed)
    QString pushUrl;       // empty: not by web push
    QByteArray pushSecret;
    bool back = false;
};

// A rig that reported lately, of an account that wants to hear when a rig is
// slow, paused or crashing: its last report, the account's choice, and the
// alerts open for it.
struct HealthRig {
    qint64 rig = 0;
    qint64 account = 0;
    QString worker;
    QByteArray report;
    double lastSeen = 0;
    AlertState choice;  // the kinds and thresholds only
    bool openSlow = false;
    bool openPaused = false;
    bool openCrashing = false;
};

// A token is marked as used at most this often (seconds).
inline constexpr double kTokenUseGranularity = 3600;

class WalCheckpointer;

class Store {
public:
    enum class Kind { SQLite, PostgreSQL };
    // Serving: the one connection that writes (SQLite: with its checkpoint
    // thread) and creates the schema. Reader: another connection to a
    // database a serving store has opened, for reads on a thread of its own;
    // it neither creates nor changes anything.
    enum class Role { Serving, Reader };

    // An empty url opens "<dataDir>/tolva.db" with SQLite; a
    // postgres:// or postgresql:// url opens PostgreSQL. A store is used on
    // the thread that opened it.
    Store(const QString &dataDir, const QString &url, Role role = Role::Serving);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    bool open(QString *error);
    Kind kind() const { return m_kind; }
    QString dataDir() const { return m_dataDir; }
    QString url() const { return m_url; }
    QString lastError() const { return m_lastError; }

    // The operations return false (or nullopt) on a storage failure; the
    // failure text is in lastError().
    // 0: no such token, or it was last used before `cutoff` (expired). A
    // token in use is marked with `now`, at most once an hour.
    std::optional<qint64> accountForToken(const QByteArray &tokenHash, double now, double cutoff);
    std::optional<std::optional<Account>> accountByEmail(const QString &email);
    std::optional<std::optional<Account>> accountById(qint64 id);
    // 0 when the e-mail address is taken.
    std::optional<qint64> createAccount(const QString &email, const QString &pwhash, const QString &krx,
                                        const QByteArray &tokenHash, double now);
    bool addToken(qint64 account, const QByteArray &tokenHash, double now);
    bool revokeToken(const QByteArray &tokenHash);
    // Revokes every token of the account but `keepHash` (none when empty).
    bool revokeTokens(qint64 account, const QByteArray &keepHash = {});
    // A new password hash; every token but `keepHash` is revoked with it.
    bool setPassword(qint64 account, const QString &pwhash, const QByteArray &keepHash);

    // Sign-in limits, shared by every instance on the database.
    // Takes a place for one attempt (a count quiet for longer than `window`
    // seconds starts again at 1): locks the `counted` keys (and reads
    // `alsoRead`), asks `allow` with their counts and, when it agrees, counts
    // one more under each counted key, all in one transaction. Instances on
    // one PostgreSQL database wait for each other's rows, so no two take the
    // last free place. Returns whether the attempt was counted.
    using Counts = QHash<QString, FailureCount>;
    std::optional<bool> countIfAllowed(QStringList counted, const QStringList &alsoRead, double now, double window,
                                       const std::function<bool(const Counts &)> &allow);
    // Gives back one attempt under each key (never below 0).
    bool uncount(const QStringList &keys);
    // Sets each key to no failures, last marked `now`.
    bool clearFailures(const QStringList &keys, double now);
    // Devices that signed in to an account, known by the hash of their
    // secret: the account's e-mail address and when it last signed in with
    // it; nullopt on failure, an empty inner optional for an unknown device.
    struct Device {
        QString email;
        double seen = 0;
    };
    std::optional<std::optional<Device>> device(const QByteArray &hash);
    // Marks the device as signed in to `email` at `now`; the account keeps
    // its `keep` devices seen last.
    bool rememberDevice(const QByteArray &hash, const QString &email, double now, int keep);
    // Forgets devices not seen since `before`.
    bool pruneDevices(double before);
    // Drops counts with failures last seen before `failedBefore`, and cleared
    // ones last marked before `clearedBefore`.
    bool pruneFailures(double failedBefore, double clearedBefore);
    // Deletes tokens last used before `cutoff`.
    bool pruneTokens(double cutoff);
    std::optional<bool> setKrx(const QString &email, const QString &krx);

    // Stores reports that arrived together; each result is empty when that
    // report could not be stored.
    std::vector<std::optional<ReportResult>> storeReports(const std::vector<ReportWrite> &ws);
    // A rig's stored debt and when it last reported.
    struct RigDebt {
        double owedSecs = 0;
        double lastSeen = 0;
    };
    // False on a store failure; `debt` is left empty for a rig not seen yet.
    bool rigDebt(qint64 account, const QString &worker, std::optional<RigDebt> *debt);
    // One page of the account's rigs in byte order of their names, those
    // after `after` (empty: from the first), at most `limit`; *more tells
    // whether others follow. The history of the last hour has a point a
    // minute; older points up to `since` are merged five minutes to one.
    std::optional<QList<RigView>> rigs(qint64 account, double since, double now, const QString &after, int limit,
                                       bool *more);
    // Removes the account's rig with its history and commands; false in
    // *found when the account has no rig of that name.
    bool removeRig(qint64 account, const QString &worker, bool *found);
    // The reply carrying this delivered command has been handed to the
    // network (for a rig that does not confirm what it receives): it goes.
    // Whether it was still stored (a rig removed meanwhile took it along);
    // nothing on a storage failure.
    std::optional<bool> commandSent(qint64 cmdId);
    std::optional<QueueResult> queueCommand(qint64 account, const QString &worker, const QString &cmd,
                                            double now, int maxPending, QStringList *pending);
    // Queues `cmd` for each rig of the account that reported since
    // `seenSince` and whose last report takes remote commands, unless that
    // rig has `maxPending` commands waiting already. One transaction; the
    // rigs' rows are locked as queueCommand locks one, so the limit holds
    // beside any other queueing, from any instance.
    std::optional<FleetQueued> queueFleetCommand(qint64 account, const QString &cmd, double now, double seenSince,
                                                 int maxPending);

    // Alerts (alerts.cpp).
    std::optional<AlertState> alertState(qint64 account, double now);
    // Sets the account's choice (e-mail on or off, the kinds, thresholds and
    // push address). E-mail turned on (or on with no link pending) for an
    // address not yet confirmed makes `linkHash` the pending confirmation
    // (valid until `linkExpires`) unless `linksPerHour` links went out in the
    // last hour, in which case nothing changes. `pushSecret`: kept when
    // empty, else the new signing secret; without a push address none is
    // kept. Open alerts of kinds switched off are dropped.
    std::optional<AlertChange> setAlerts(qint64 account, const AlertState &choice, const QByteArray &pushSecret,
                                         const QByteArray &linkHash, double now, double linkExpires, int linksPerHour);
    // Confirms the address whose pending link has this hash (once; not
    // after it expired). False when there is none.
    std::optional<bool> confirmAlerts(const QByteArray &linkHash, double now);
    // The account's push signing secret; empty when it has no push address.
    std::optional<QByteArray> pushSecret(qint64 account);
    // A new signing secret for an account with a push address; false when it
    // has none.
    std::optional<bool> setPushSecret(qint64 account, const QByteArray &secret);
    // Counts one check or test of the account's push address against
    // `perHour` an hour: 0 when counted, else the seconds until one is free.
    std::optional<double> countPushTry(qint64 account, double now, int perHour);
    // Marks, and returns, the rigs of accounts that want "stopped" (by a
    // confirmed address, or by push when `push`) that have not reported for
    // their quiet time (accounts choose from `minQuietSecs` to
    // `maxQuietSecs`), once per outage: each rig is claimed by one caller,
    // also with several instances on one database. An outage that began a
    // day before the longest quiet time is past.
    std::optional<QList<AlertRig>> claimQuietRigs(double now, int minQuietSecs, int maxQuietSecs, bool push);
    // Rigs claimed quiet that have reported since: unmarked and returned.
    std::optional<QList<AlertRig>> claimBackRigs();
    // Where each account's alerts go now (push addresses only when `push`);
    // accounts disabled by an operator get none.
    std::optional<QHash<qint64, AlertTarget>> alertTargets(const QList<qint64> &accounts, bool push);
    // The rigs seen since `seenSince` of accounts that want any of "slow",
    // "paused" and "crashing" and can be told (a confirmed address, or a
    // push address when `push`): at most `limit` of them, by id after
    // `afterRig`.
    std::optional<QList<HealthRig>> healthRigs(double seenSince, bool push, qint64 afterRig, int limit);
    // A rig's history points from `since` on, oldest first.
    std::optional<QList<HistoryPoint>> recentHistory(qint64 rig, double since);
    // Opens the rig's alert of `kind` unless one is open, and only while the
    // rig's last report is still the one at `lastSeen` (a newer one is judged
    // at the next pass): true when this caller opened it and tells it.
    std::optional<bool> openRigAlert(qint64 rig, const QString &kind, double lastSeen, double now);
    // Closes it, on the same condition.
    bool closeRigAlert(qint64 rig, const QString &kind, double lastSeen);

    std::optional<QString> setting(const QString &key);  // null QString: not set
    bool setSetting(const QString &key, const QString &value);

    // For operators (admin.cpp): the health check, the admin command, backups.
    // Writes a mark and reads it back in one transaction; false, with the
    // failing step in *failed, when the database cannot do either.
    bool healthCheck(double now, QString *failed);
    std::optional<qint64> rigsReportingSince(double since);
    struct AccountSummary {
        QString email;
        bool disabled = false;
        qint64 rigs = 0;
        double lastReport = 0;  // 0: no rig has reported
        double created = 0;
    };
    std::optional<QList<AccountSummary>> accountSummaries();
    // False when there is no such account. Disabling also revokes every token.
    std::optional<bool> setDisabled(const QString &email, bool disabled, double now);
    // Every sign-in count, by key.
    std::optional<QList<QPair<QString, FailureCount>>> allFailureCounts();
    bool deleteFailureCounts(const QStringList &keys);
    // SQLite only: a consistent copy of the database into `file` (mode 0600),
    // taken while others go on writing.
    bool backup(const QString &file, QString *error);

private:
    struct Q;
    bool exec(QSqlQuery &q);
    QSqlQuery &prepared(const char *key, const QString &sql);
    bool begin(bool write = true);
    bool commit();
    void rollback();
    bool openSqlite(QString *error);
    bool openSqliteReader(QString *error);
    bool setSqlitePragmas(QSqlDatabase &db, QString *error);
    bool openPostgres(QString *error);
    bool createSchema();
    // The steps of storing one report, in its transaction.
    struct StoredRig {
        qint64 id = 0;
        double owed = 0;
        double lastSeen = 0;
    };
    bool writeReport(const ReportWrite &w, ReportResult *res);
    bool findRig(qint64 account, const QString &worker, std::optional<StoredRig> *out);
    bool updateRig(const StoredRig &rig, const ReportWrite &w);
    bool claimRigPlace(qint64 account, const ReportWrite &w, bool *claimed);
    bool rigPlaceFree(qint64 account, const ReportWrite &w, bool *free);
    bool insertRig(qint64 account, const ReportWrite &w, qint64 *rig);
    bool addHistoryPoint(qint64 rig, const ReportWrite &w, std::optional<double> lastSeen);
    bool dropReceivedCommands(qint64 rig, const QList<qint64> &ids, int *dropped);
    bool writeFleetCommand(qint64 account, const QString &cmd, double now, double seenSince, int maxPending,
                           FleetQueued *out);
    bool deliverNextCommand(qint64 rig, const ReportWrite &w, ReportResult *res);
    // The reads of one page of rigs: the names after `from`, up to and
    // including `last` (the page's last name, once it is known).
    struct RigPage {
        qint64 account = 0;
        QString from;
        QString last;
    };
    QString workerOrder() const;
    bool readRigPage(const RigPage &page, int limit, QList<RigView> *out, bool *more);
    bool readPendingCommands(const RigPage &page, const QHash<qint64, qsizetype> &index, QList<RigView> *out);
    bool readHistory(const RigPage &page, double since, double now, const QHash<qint64, qsizetype> &index,
                     QList<RigView> *out);
    std::optional<qint64> useToken(const QByteArray &tokenHash, double now, double cutoff);
    void storeReportsPg(const std::vector<ReportWrite> &ws, std::vector<std::optional<ReportResult>> *out);
    void storeReportsSqlite(const std::vector<ReportWrite> &ws, std::vector<std::optional<ReportResult>> *out);
    bool writeReportsPg(const std::vector<ReportWrite> &ws, std::vector<ReportResult> *res);
    // The steps of countIfAllowed, in its transaction: the counted keys'
    // rows made and locked (the other keys read with readCounts), one more
    // counted.
    bool lockCounts(const QStringList &keys, Counts *counts);
    bool readCounts(QSqlQuery &q, const QStringList &keys, Counts *counts);
    bool countAttempt(const QStringList &keys, double now, double window);
    // The steps of changing an account's alerts, in its transaction: its row
    // made where there is none and locked, the link it may send this hour
    // counted, the row written (a new link's hash only with newLink).
    struct AlertRow;
    bool addAlertRow(qint64 account, int quietSecs);
    bool lockAlertRow(qint64 account, int quietSecs, double now, AlertRow *row);
    static AlertChange planAlertChange(AlertRow *row, const AlertState &choice, double now, int linksPerHour);
    bool writeAlertRow(qint64 account, const AlertState &choice, const AlertRow &row, bool newLink,
                       const QByteArray &linkHash, double linkExpires, const QByteArray &pushSecret);
    bool dropOpenAlerts(qint64 account, const AlertState &choice);
    void noteFailure(const QSqlQuery &q);
    void noteFailure(const QString &what);
    bool ensureOpen();

    Kind m_kind;
    Role m_role;
    QString m_dataDir;
    QString m_url;
    QString m_connName;
    QString m_lastError;
    bool m_broken = false;
    QHash<QByteArray, QSqlQuery *> m_prepared;
    std::unique_ptr<WalCheckpointer> m_checkpointer;  // SQLite only
};

// "postgres://user:pass@host:port/db?sslmode=..." into the QPSQL settings of db.
bool configurePostgres(QSqlDatabase &db, const QString &url, QString *error);

} // namespace tolva
