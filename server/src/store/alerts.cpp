// E-mail alerts: the account's choice, the confirmation of its address, and
// the claims of the watcher for quiet rigs. A claim is one UPDATE that marks
// the rigs it returns, so of several instances running the watcher on one
// PostgreSQL database only one gets each rig (the others find it marked when
// they get its row lock).
#include "store/internal.h"

#include <QSqlQuery>
#include <QVariant>

namespace tolva {

std::optional<AlertState> Store::alertState(qint64 account, double now)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("alertState", QStringLiteral("SELECT enabled, quiet_secs, confirmed, token_expires"
                                                         " FROM alerts WHERE account_id = ?"));
    q.addBindValue(account);
    if (!exec(q))
        return std::nullopt;
    AlertState s;
    if (q.next()) {
        s.enabled = q.value(0).toInt() == 1;
        s.quietSecs = q.value(1).toInt();
        s.confirmed = !q.value(2).isNull();
        s.linkPending = !s.confirmed && !q.value(3).isNull() && q.value(3).toDouble() > now;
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
};

std::optional<AlertChange> Store::setAlerts(qint64 account, bool enabled, int quietSecs, const QByteArray &linkHash,
                                            double now, double linkExpires, int linksPerHour)
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    AlertRow row;
    if (!lockAlertRow(account, quietSecs, now, &row)) {
        rollback();
        return std::nullopt;
    }
    const AlertChange change = planAlertChange(&row, enabled, now, linksPerHour);
    if (change.retryAfter > 0) {
        rollback();
        return change;
    }
    if (!writeAlertRow(account, enabled, quietSecs, row, change.sendLink, linkHash, linkExpires)) {
        rollback();
        return std::nullopt;
    }
    if (!commit())
        return std::nullopt;
    return change;
}

bool Store::lockAlertRow(qint64 account, int quietSecs, double now, AlertRow *row)
{
    QSqlQuery &add = prepared("alertsAdd", QStringLiteral("INSERT INTO alerts(account_id, quiet_secs) VALUES(?, ?)"
                                                          " ON CONFLICT(account_id) DO NOTHING"));
    add.addBindValue(account);
    add.addBindValue(quietSecs);
    if (!exec(add))
        return false;
    add.finish();
    // Two requests of one account at two instances: one waits for the other.
    QSqlQuery &read = prepared("alertsRead", QStringLiteral("SELECT enabled, since, confirmed, mails_window, mails, token_expires FROM alerts"
                                                            " WHERE account_id = ?")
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
    read.finish();
    return true;
}

AlertChange Store::planAlertChange(AlertRow *row, bool enabled, double now, int linksPerHour)
{
    AlertChange change;
    if (enabled && !row->wasOn)
        row->since = now;
    // A link when switched on, or when the last one has expired; a new
    // quiet time alone sends none.
    change.sendLink = enabled && !row->confirmed && (!row->wasOn || !row->linkPending);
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

bool Store::writeAlertRow(qint64 account, bool enabled, int quietSecs, const AlertRow &row, bool newLink,
                          const QByteArray &linkHash, double linkExpires)
{
    QSqlQuery &set = prepared("alertsSet",
                              QStringLiteral("UPDATE alerts SET enabled = ?, quiet_secs = ?, since = ?, mails_window = ?,"
                                             " mails = ?, token_hash = CASE WHEN ? = 1 THEN ? ELSE token_hash END,"
                                             " token_expires = CASE WHEN ? = 1 THEN ? ELSE token_expires END"
                                             " WHERE account_id = ?"));
    set.addBindValue(enabled ? 1 : 0);
    set.addBindValue(quietSecs);
    set.addBindValue(row.since);
    set.addBindValue(row.window);
    set.addBindValue(row.mails);
    set.addBindValue(newLink ? 1 : 0);
    set.addBindValue(QString::fromLatin1(linkHash));
    set.addBindValue(newLink ? 1 : 0);
    set.addBindValue(linkExpires);
    set.addBindValue(account);
    if (!exec(set))
        return false;
    set.finish();
    return true;
}

std::optional<bool> Store::confirmAlerts(const QByteArray &linkHash, double now)
{
    if (!ensureOpen())
        return std::nullopt;
    // Single use: the token goes in the statement that accepts it.
    QSqlQuery &q = prepared("alertsConfirm",
                            QStringLiteral("UPDATE alerts SET confirmed = ?, since = ?, token_hash = NULL, token_expires = NULL"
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

// The address of each rig's account, where it still wants alerts (empty
// otherwise): confirmed, switched on, and not disabled by an operator.
bool Store::alertAddresses(QList<AlertRig> *rigs)
{
    QHash<qint64, QString> known;
    QSqlQuery &q = prepared("alertAddress",
                            QStringLiteral("SELECT c.email FROM accounts AS c JOIN alerts AS a ON a.account_id = c.id"
                                           " WHERE c.id = ? AND c.disabled IS NULL AND a.enabled = 1"
                                           " AND a.confirmed IS NOT NULL"));
    for (AlertRig &r : *rigs) {
        if (!known.contains(r.account)) {
            q.addBindValue(r.account);
            if (!exec(q))
                return false;
            known.insert(r.account, q.next() ? q.value(0).toString() : QString());
            q.finish();
        }
        r.email = known.value(r.account);
    }
    return true;
}

namespace {

QList<AlertRig> claimed(QSqlQuery &q)
{
    QList<AlertRig> out;
    while (q.next())
        out.append(AlertRig{q.value(0).toLongLong(), QString(), q.value(1).toString(), q.value(2).toDouble()});
    q.finish();
    return out;
}

} // namespace

std::optional<QList<AlertRig>> Store::claimQuietRigs(double now, int minQuietSecs, int maxQuietSecs)
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    // The rigs that stopped reporting between a day before the longest
    // quiet time and the shortest quiet time ago (a range of rigs_seen_mark,
    // which holds the rigs not claimed yet), each checked against its
    // account's choice. A rig silent since before alerts were switched on
    // (or confirmed) is not claimed for that silence.
    // SQLite's RETURNING names the updated table's columns only.
    const QString returning = m_kind == Kind::PostgreSQL ? QStringLiteral("r.account_id, r.worker, r.last_seen")
                                                         : QStringLiteral("account_id, worker, last_seen");
    QSqlQuery &q = prepared("alertsQuiet",
                            QStringLiteral("UPDATE rigs AS r SET alerted = ? FROM alerts AS a"
                                           " WHERE r.seen_mark < ? AND r.seen_mark >= ? AND r.alerted IS NULL"
                                           " AND a.account_id = r.account_id AND a.enabled = 1 AND a.confirmed IS NOT NULL"
                                           " AND r.last_seen < ? - a.quiet_secs"
                                           " AND r.last_seen >= a.since RETURNING ")
                                + returning);
    q.addBindValue(now);
    q.addBindValue(now - minQuietSecs);
    q.addBindValue(now - maxQuietSecs - 86400);
    q.addBindValue(now);
    QList<AlertRig> rigs;
    if (!exec(q)) {
        rollback();
        return std::nullopt;
    }
    rigs = claimed(q);
    if (!alertAddresses(&rigs)) {
        rollback();
        return std::nullopt;
    }
    if (!commit())
        return std::nullopt;
    return rigs;
}

std::optional<QList<AlertRig>> Store::claimBackRigs()
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    QSqlQuery &q = prepared("alertsBack", QStringLiteral("UPDATE rigs SET alerted = NULL"
                                                         " WHERE alerted IS NOT NULL AND last_seen >= alerted"
                                                         " RETURNING account_id, worker, last_seen"));
    if (!exec(q)) {
        rollback();
        return std::nullopt;
    }
    QList<AlertRig> rigs = claimed(q);
    if (!alertAddresses(&rigs)) {
        rollback();
        return std::nullopt;
    }
    if (!commit())
        return std::nullopt;
    return rigs;
}

} // namespace tolva
