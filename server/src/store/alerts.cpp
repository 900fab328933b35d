// Alerts: the account's choice, the confirmation of its address, its push
// address and secret, and the claims of the watcher. A claim of a stopped
// rig is one UPDATE that marks the rigs it returns; an alert about a sick rig
// is a row of rig_alerts made by one INSERT. Either way, of several instances
// running the watcher on one PostgreSQL database only one gets each rig (the
// others find it marked, or the row there, when they get its lock).
#include "store/internal.h"

#include <QSqlQuery>
#include <QVariant>

#include <cmath>

namespace tolva {

namespace {

// The columns of an account's choice, in the order readChoice() takes them.
const char kChoiceColumns[] = "a.on_stopped, a.on_back, a.on_slow, a.slow_pct, a.slow_secs, a.on_paused,"
                              " a.paused_secs, a.on_crashing, a.crash_exits";
constexpr int kChoiceCount = 9;

void readChoice(const QSqlQuery &q, int at, AlertState *s)
{
    s->stopped = q.value(at).toInt() == 1;
    s->back = q.value(at + 1).toInt() == 1;
    s->slow = q.value(at + 2).toInt() == 1;
    s->slowPct = q.value(at + 3).toInt();
    s->slowSecs = q.value(at + 4).toInt();
    s->paused = q.value(at + 5).toInt() == 1;
    s->pausedSecs = q.value(at + 6).toInt();
    s->crashing = q.value(at + 7).toInt() == 1;
    s->crashExits = q.value(at + 8).toInt();
}

// Alerts can reach the account: by e-mail once confirmed, or by push (its
// one parameter: whether this service pushes).
const char kReachable[] = "((a.enabled = 1 AND a.confirmed IS NOT NULL) OR (? = 1 AND a.push_url IS NOT NULL))";

// The rig's last report is still the one a decision was made on (the
// stored time, read back and bound again, within a millisecond).
const char kSameReport[] = "EXISTS (SELECT 1 FROM rigs WHERE id = ? AND last_seen > ? - 0.001 AND last_seen < ? + 0.001)";

} // namespace

std::optional<AlertState> Store::alertState(qint64 account, double now)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("alertState", QStringLiteral("SELECT a.enabled, a.quiet_secs, a.confirmed, a.token_expires,"
                                                         " a.push_url, %1 FROM alerts AS a WHERE a.account_id = ?")
                                              .arg(QLatin1String(kChoiceColumns)));
    q.addBindValue(account);
    if (!exec(q))
        return std::nullopt;
    AlertState s;
    if (q.next()) {
        s.enabled = q.value(0).toInt() == 1;
        s.quietSecs = q.value(1).toInt();
        s.confirmed = !q.value(2).isNull();
        s.linkPending = !s.confirmed && !q.value(3).isNull() && q.value(3).toDouble() > now;
        s.pushUrl = q.value(4).toString();
        readChoice(q, 5, &s);
    }
    q.finish();
    return s;
}

// An account's alert row as a change finds it, and as the change leaves it.
struct Store::AlertRow {
    bool wasOn = false;
    double since = 0;
    bool confirmed = false;
    double window = 0;  // the hour in which `mails` links were sent
    int mails = 0;
    bool linkPending = false;
    bool hadPush = false;
};

std::optional<AlertChange> Store::setAlerts(qint64 account, const AlertState &choice, const QByteArray &pushSecret,
                                            const QByteArray &linkHash, double now, double linkExpires, int linksPerHour)
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    AlertRow row;
    if (!lockAlertRow(account, choice.quietSecs, now, &row)) {
        rollback();
        return std::nullopt;
    }
    const AlertChange change = planAlertChange(&row, choice, now, linksPerHour);
    if (change.retryAfter > 0) {
        rollback();
        return change;
    }
    if (!writeAlertRow(account, choice, row, change.sendLink, linkHash, linkExpires, pushSecret)
        || !dropOpenAlerts(account, choice)) {
        rollback();
        return std::nullopt;
    }
    if (!commit())
        return std::nullopt;
    return change;
}

// The account's row, made with a new account's choice where there is none
// (the columns' defaults are what an account had before the other kinds).
bool Store::addAlertRow(qint64 account, int quietSecs)
{
    QSqlQuery &add = prepared("alertsAdd", QStringLiteral("INSERT INTO alerts(account_id, quiet_secs, on_crashing) VALUES(?, ?, ?)"
                                                          " ON CONFLICT(account_id) DO NOTHING"));
    add.addBindValue(account);
    add.addBindValue(quietSecs);
    add.addBindValue(AlertState().crashing ? 1 : 0);
    if (!exec(add))
        return false;
    add.finish();
    return true;
}

bool Store::lockAlertRow(qint64 account, int quietSecs, double now, AlertRow *row)
{
    if (!addAlertRow(account, quietSecs))
        return false;
    // Two requests of one account at two instances: one waits for the other.
    QSqlQuery &read = prepared("alertsRead", QStringLiteral("SELECT enabled, since, confirmed, mails_window, mails, token_expires,"
                                                            " push_url FROM alerts WHERE account_id = ?")
                                                 + (m_kind == Kind::PostgreSQL ? QStringLiteral(" FOR UPDATE") : QString()));
    read.addBindValue(account);
    if (!exec(read) || !read.next())
        return false;
    row->wasOn = read.value(0).toInt() == 1;
    row->since = read.value(1).toDouble();
    row->confirmed = !read.value(2).isNull();
    row->window = read.value(3).toDouble();
    row->mails = read.value(4).toInt();
    row->linkPending = !read.value(5).isNull() && read.value(5).toDouble() > now;
    row->hadPush = !read.value(6).isNull();
    read.finish();
    return true;
}

AlertChange Store::planAlertChange(AlertRow *row, const AlertState &choice, double now, int linksPerHour)
{
    AlertChange change;
    // Outages that began while nothing could tell the account are not
    // reported: the watching starts now when e-mail is switched on, or a push
    // address given, with neither channel open before.
    const bool watched = (row->wasOn && row->confirmed) || row->hadPush;
    if (!watched && ((choice.enabled && !row->wasOn) || (!choice.pushUrl.isEmpty() && !row->hadPush)))
        row->since = now;
    // A link when switched on, or when the last one has expired; a new
    // quiet time alone sends none.
    change.sendLink = choice.enabled && !row->confirmed && (!row->wasOn || !row->linkPending);
    if (change.sendLink) {
        if (row->window > now || row->window <= now - 3600) {
            row->window = now;
            row->mails = 0;
        }
        if (row->mails >= linksPerHour) {
            change.sendLink = false;
            change.retryAfter = qMax(1.0, row->window + 3600 - now);
            return change;
        }
        ++row->mails;
    }
    return change;
}

bool Store::writeAlertRow(qint64 account, const AlertState &choice, const AlertRow &row, bool newLink,
                          const QByteArray &linkHash, double linkExpires, const QByteArray &pushSecret)
{
    QSqlQuery &set = prepared("alertsSet",
                              QStringLiteral("UPDATE alerts SET enabled = ?, quiet_secs = ?, since = ?, mails_window = ?,"
                                             " mails = ?, token_hash = CASE WHEN ? = 1 THEN ? ELSE token_hash END,"
                                             " token_expires = CASE WHEN ? = 1 THEN ? ELSE token_expires END,"
                                             " on_stopped = ?, on_back = ?, on_slow = ?, slow_pct = ?, slow_secs = ?,"
                                             " on_paused = ?, paused_secs = ?, on_crashing = ?, crash_exits = ?,"
                                             " push_url = ?, push_secret = CASE WHEN ? = 1 THEN NULL WHEN ? = 1 THEN ?"
                                             " ELSE push_secret END"
                                             " WHERE account_id = ?"));
    const QVariant noText{QMetaType(QMetaType::QString)};
    set.addBindValue(choice.enabled ? 1 : 0);
    set.addBindValue(choice.quietSecs);
    set.addBindValue(row.since);
    set.addBindValue(row.window);
    set.addBindValue(row.mails);
    set.addBindValue(newLink ? 1 : 0);
    set.addBindValue(QString::fromLatin1(linkHash));
    set.addBindValue(newLink ? 1 : 0);
    set.addBindValue(linkExpires);
    for (const bool on : {choice.stopped, choice.back, choice.slow})
        set.addBindValue(on ? 1 : 0);
    set.addBindValue(choice.slowPct);
    set.addBindValue(choice.slowSecs);
    set.addBindValue(choice.paused ? 1 : 0);
    set.addBindValue(choice.pausedSecs);
    set.addBindValue(choice.crashing ? 1 : 0);
    set.addBindValue(choice.crashExits);
    set.addBindValue(choice.pushUrl.isEmpty() ? noText : QVariant(choice.pushUrl));
    set.addBindValue(choice.pushUrl.isEmpty() ? 1 : 0);
    set.addBindValue(pushSecret.isEmpty() ? 0 : 1);
    set.addBindValue(QString::fromLatin1(pushSecret));
    set.addBindValue(account);
    if (!exec(set))
        return false;
    set.finish();
    return true;
}

// Alerts open for kinds the account no longer wants: switched on again
// later, a rig still sick then is told anew.
bool Store::dropOpenAlerts(qint64 account, const AlertState &choice)
{
    QSqlQuery &q = prepared("alertsDropOpen",
                            QStringLiteral("DELETE FROM rig_alerts WHERE rig_id IN (SELECT id FROM rigs WHERE account_id = ?)"
                                           " AND ((kind = 'slow' AND ? = 0) OR (kind = 'paused' AND ? = 0)"
                                           " OR (kind = 'crashing' AND ? = 0))"));
    q.addBindValue(account);
    for (const bool on : {choice.slow, choice.paused, choice.crashing})
        q.addBindValue(on ? 1 : 0);
    if (!exec(q))
        return false;
    q.finish();
    return true;
}

std::optional<bool> Store::confirmAlerts(const QByteArray &linkHash, double now)
{
    if (!ensureOpen())
        return std::nullopt;
    // Single use: the token goes in the statement that accepts it. An account
    // already told by push keeps its watching since then.
    QSqlQuery &q = prepared("alertsConfirm",
                            QStringLiteral("UPDATE alerts SET confirmed = ?, since = CASE WHEN push_url IS NULL THEN ? ELSE since END,"
                                           " token_hash = NULL, token_expires = NULL"
                                           " WHERE token_hash = ? AND token_expires > ?"));
    q.addBindValue(now);
    q.addBindValue(now);
    q.addBindValue(QString::fromLatin1(linkHash));
    q.addBindValue(now);
    if (!exec(q))
        return std::nullopt;
    const bool done = q.numRowsAffected() > 0;
    q.finish();
    return done;
}

std::optional<QByteArray> Store::pushSecret(qint64 account)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("pushSecret", QStringLiteral("SELECT push_secret FROM alerts WHERE account_id = ?"
                                                         " AND push_url IS NOT NULL"));
    q.addBindValue(account);
    if (!exec(q))
        return std::nullopt;
    const QByteArray secret = q.next() ? q.value(0).toString().toLatin1() : QByteArray();
    q.finish();
    return secret;
}

std::optional<bool> Store::setPushSecret(qint64 account, const QByteArray &secret)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("pushSecretSet", QStringLiteral("UPDATE alerts SET push_secret = ? WHERE account_id = ?"
                                                            " AND push_url IS NOT NULL"));
    q.addBindValue(QString::fromLatin1(secret));
    q.addBindValue(account);
    if (!exec(q))
        return std::nullopt;
    const bool done = q.numRowsAffected() > 0;
    q.finish();
    return done;
}

std::optional<double> Store::countPushTry(qint64 account, double now, int perHour)
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    if (!addAlertRow(account, AlertState().quietSecs)) {
        rollback();
        return std::nullopt;
    }
    QSqlQuery &read = prepared("pushTriesRead", QStringLiteral("SELECT push_window, push_tries FROM alerts WHERE account_id = ?")
                                                    + (m_kind == Kind::PostgreSQL ? QStringLiteral(" FOR UPDATE") : QString()));
    read.addBindValue(account);
    if (!exec(read)) {
        rollback();
        return std::nullopt;
    }
    double window = now;
    int tries = 0;
    if (read.next()) {
        window = read.value(0).toDouble();
        tries = read.value(1).toInt();
    }
    read.finish();
    if (window > now || window <= now - 3600) {
        window = now;
        tries = 0;
    }
    if (tries >= perHour) {
        rollback();
        return qMax(1.0, window + 3600 - now);
    }
    QSqlQuery &write = prepared("pushTriesWrite", QStringLiteral("UPDATE alerts SET push_window = ?, push_tries = ?"
                                                                 " WHERE account_id = ?"));
    write.addBindValue(window);
    write.addBindValue(tries + 1);
    write.addBindValue(account);
    if (!exec(write)) {
        rollback();
        return std::nullopt;
    }
    write.finish();
    if (!commit())
        return std::nullopt;
    return 0.0;
}

std::optional<QHash<qint64, AlertTarget>> Store::alertTargets(const QList<qint64> &accounts, bool push)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("alertTargets",
                            QStringLiteral("SELECT c.email, a.enabled, a.confirmed, a.push_url, a.push_secret, a.on_back"
                                           " FROM accounts AS c JOIN alerts AS a ON a.account_id = c.id"
                                           " WHERE c.id = ? AND c.disabled IS NULL"));
    QHash<qint64, AlertTarget> out;
    for (const qint64 account : accounts) {
        if (out.contains(account))
            continue;
        q.addBindValue(account);
        if (!exec(q))
            return std::nullopt;
        AlertTarget t;
        if (q.next()) {
            if (q.value(1).toInt() == 1 && !q.value(2).isNull())
                t.email = q.value(0).toString();
            if (push && !q.value(3).isNull() && !q.value(4).isNull()) {
                t.pushUrl = q.value(3).toString();
                t.pushSecret = q.value(4).toString().toLatin1();
            }
            t.back = q.value(5).toInt() == 1;
        }
        q.finish();
        out.insert(account, t);
    }
    return out;
}

namespace {

QList<AlertRig> claimed(QSqlQuery &q)
{
    QList<AlertRig> out;
    while (q.next())
        out.append(AlertRig{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toDouble()});
    q.finish();
    return out;
}

} // namespace

std::optional<QList<AlertRig>> Store::claimQuietRigs(double now, int minQuietSecs, int maxQuietSecs, bool push)
{
    if (!ensureOpen())
        return std::nullopt;
    // The rigs that stopped reporting between a day before the longest
    // quiet time and the shortest quiet time ago (a range of rigs_seen_mark,
    // which holds the rigs not claimed yet), each checked against its
    // account's choice. A rig silent since before alerts could reach the
    // account is not claimed for that silence.
    // SQLite's RETURNING names the updated table's columns only.
    const QString returning = m_kind == Kind::PostgreSQL ? QStringLiteral("r.account_id, r.worker, r.last_seen")
                                                         : QStringLiteral("account_id, worker, last_seen");
    QSqlQuery &q = prepared("alertsQuiet",
                            QStringLiteral("UPDATE rigs AS r SET alerted = ? FROM alerts AS a"
                                           " WHERE r.seen_mark < ? AND r.seen_mark >= ? AND r.alerted IS NULL"
                                           " AND a.account_id = r.account_id AND a.on_stopped = 1 AND %1"
                                           " AND r.last_seen < ? - a.quiet_secs"
                                           " AND r.last_seen >= a.since RETURNING %2")
                                .arg(QLatin1String(kReachable), returning));
    q.addBindValue(now);
    q.addBindValue(now - minQuietSecs);
    q.addBindValue(now - maxQuietSecs - 86400);
    q.addBindValue(push ? 1 : 0);
    q.addBindValue(now);
    if (!exec(q))
        return std::nullopt;
    return claimed(q);
}

std::optional<QList<AlertRig>> Store::claimBackRigs()
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("alertsBack", QStringLiteral("UPDATE rigs SET alerted = NULL"
                                                         " WHERE alerted IS NOT NULL AND last_seen >= alerted"
                                                         " RETURNING account_id, worker, last_seen"));
    if (!exec(q))
        return std::nullopt;
    return claimed(q);
}

std::optional<QList<HealthRig>> Store::healthRigs(double seenSince, bool push, qint64 afterRig, int limit)
{
    if (!ensureOpen())
        return std::nullopt;
    // From the (few) accounts that want these kinds to their rigs, by the
    // rigs' (account, worker) key.
    const auto open = [](const char *kind) {
        return QStringLiteral("CASE WHEN EXISTS (SELECT 1 FROM rig_alerts AS o WHERE o.rig_id = r.id AND o.kind = '%1')"
                              " THEN 1 ELSE 0 END")
            .arg(QLatin1String(kind));
    };
    QSqlQuery &q = prepared("healthRigs",
                            QStringLiteral("SELECT r.id, r.account_id, r.worker, r.report, r.last_seen, %1, %2, %3, %4"
                                           " FROM alerts AS a JOIN accounts AS c ON c.id = a.account_id"
                                           " JOIN rigs AS r ON r.account_id = a.account_id"
                                           " WHERE (a.on_slow = 1 OR a.on_paused = 1 OR a.on_crashing = 1) AND %5"
                                           " AND c.disabled IS NULL AND r.last_seen >= ? AND r.id > ? ORDER BY r.id LIMIT ?")
                                .arg(QLatin1String(kChoiceColumns), open("slow"), open("paused"), open("crashing"),
                                     QLatin1String(kReachable)));
    q.addBindValue(push ? 1 : 0);
    q.addBindValue(seenSince);
    q.addBindValue(afterRig);
    q.addBindValue(limit);
    if (!exec(q))
        return std::nullopt;
    QList<HealthRig> out;
    while (q.next()) {
        HealthRig h;
        h.rig = q.value(0).toLongLong();
        h.account = q.value(1).toLongLong();
        h.worker = q.value(2).toString();
        h.report = q.value(3).toString().toUtf8();
        h.lastSeen = q.value(4).toDouble();
        readChoice(q, 5, &h.choice);
        h.openSlow = q.value(5 + kChoiceCount).toInt() == 1;
        h.openPaused = q.value(6 + kChoiceCount).toInt() == 1;
        h.openCrashing = q.value(7 + kChoiceCount).toInt() == 1;
        out.append(h);
    }
    q.finish();
    return out;
}

std::optional<QList<HistoryPoint>> Store::recentHistory(qint64 rig, double since)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("recentHistory", QStringLiteral("SELECT t, hps, status FROM history WHERE rig_id = ? AND minute >= ?"
                                                            " ORDER BY minute"));
    q.addBindValue(rig);
    q.addBindValue(qint64(std::floor(since / 60)));
    if (!exec(q))
        return std::nullopt;
    QList<HistoryPoint> out;
    while (q.next())
        out.append(HistoryPoint{q.value(0).toLongLong(), q.value(1).toDouble(), statusFromInt(q.value(2).toInt())});
    q.finish();
    return out;
}

std::optional<bool> Store::openRigAlert(qint64 rig, const QString &kind, double lastSeen, double now)
{
    if (!ensureOpen())
        return std::nullopt;
    // SQLite reads "ON CONFLICT" after a SELECT only behind a WHERE.
    QSqlQuery &q = prepared("rigAlertOpen",
                            QStringLiteral("INSERT INTO rig_alerts(rig_id, kind, since)"
                                           " SELECT CAST(? AS BIGINT), CAST(? AS TEXT), CAST(? AS DOUBLE PRECISION)"
                                           " WHERE %1 ON CONFLICT(rig_id, kind) DO NOTHING")
                                .arg(QLatin1String(kSameReport)));
    q.addBindValue(rig);
    q.addBindValue(kind);
    q.addBindValue(now);
    q.addBindValue(rig);
    q.addBindValue(lastSeen);
    q.addBindValue(lastSeen);
    if (!exec(q))
        return std::nullopt;
    const bool opened = q.numRowsAffected() > 0;
    q.finish();
    return opened;
}

bool Store::closeRigAlert(qint64 rig, const QString &kind, double lastSeen)
{
    if (!ensureOpen())
        return false;
    QSqlQuery &q = prepared("rigAlertClose",
                            QStringLiteral("DELETE FROM rig_alerts WHERE rig_id = ? AND kind = ? AND %1")
                                .arg(QLatin1String(kSameReport)));
    q.addBindValue(rig);
    q.addBindValue(kind);
    q.addBindValue(rig);
    q.addBindValue(lastSeen);
    q.addBindValue(lastSeen);
    if (!exec(q))
        return false;
    q.finish();
    return true;
}

} // namespace tolva
