#include "store/internal.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace tolva {

std::optional<QueueResult> Store::queueCommand(qint64 account, const QString &worker, const QString &cmd,
                                               double now, int maxPending, QStringList *pending)
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    // The rig's row lock makes parallel requests (from several instances on
    // PostgreSQL too) count and add one after the other, so the limit holds.
    QSqlQuery &r = prepared("rigIdLocked",
                            m_kind == Kind::PostgreSQL
                                ? QStringLiteral("SELECT id FROM rigs WHERE account_id = ? AND worker = ? FOR NO KEY UPDATE")
                                : QStringLiteral("SELECT id FROM rigs WHERE account_id = ? AND worker = ?"));
    r.addBindValue(account);
    r.addBindValue(worker);
    if (!exec(r)) {
        rollback();
        return std::nullopt;
    }
    const qint64 rig = r.next() ? r.value(0).toLongLong() : 0;
    r.finish();
    if (rig == 0) {
        rollback();
        return QueueResult::NoSuchRig;
    }
    QSqlQuery &n = prepared("pendingCommands", QStringLiteral("SELECT cmd FROM commands WHERE rig_id = ? AND delivered IS NULL ORDER BY id"));
    n.addBindValue(rig);
    if (!exec(n)) {
        rollback();
        return std::nullopt;
    }
    QStringList cmds;
    while (n.next())
        cmds.append(n.value(0).toString());
    n.finish();
    if (cmds.size() >= maxPending) {
        rollback();
        *pending = cmds;
        return QueueResult::TooMany;
    }
    QSqlQuery &ins = prepared("queueCommand",
                              QStringLiteral("INSERT INTO commands(rig_id, cmd, created) VALUES(?, ?, ?)"));
    ins.addBindValue(rig);
    ins.addBindValue(cmd);
    ins.addBindValue(now);
    if (!exec(ins)) {
        rollback();
        return std::nullopt;
    }
    ins.finish();
    if (!commit())
        return std::nullopt;
    cmds.append(cmd);
    *pending = cmds;
    return QueueResult::Queued;
}

namespace {

// Whether a rig's last report takes commands from the website: its
// "allowRemote" is true. The report is stored as the JSON it came in.
QString takesCommands(Store::Kind kind)
{
    return kind == Store::Kind::PostgreSQL ? QStringLiteral("(CAST(r.report AS json) ->> 'allowRemote') = 'true'")
                                           : QStringLiteral("json_extract(r.report, '$.allowRemote') = 1");
}

} // namespace

std::optional<FleetQueued> Store::queueFleetCommand(qint64 account, const QString &cmd, double now,
                                                    double seenSince, int maxPending)
{
    // On PostgreSQL a report batch locks the rigs of its reports in the order
    // they came, this the rigs of one account in the order of their ids: the
    // two can deadlock, and the database then ends one of them. Once more is
    // enough (a batch takes milliseconds).
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ensureOpen() || !begin())
            return std::nullopt;
        FleetQueued out;
        if (!writeFleetCommand(account, cmd, now, seenSince, maxPending, &out))
            rollback();
        else if (commit())  // a failed commit has rolled back
            return out;
        if (m_kind != Kind::PostgreSQL)
            break;
    }
    return std::nullopt;
}

bool Store::writeFleetCommand(qint64 account, const QString &cmd, double now, double seenSince, int maxPending,
                              FleetQueued *out)
{
    // The rigs' rows first, in one order, as queueCommand locks one rig's
    // (SQLite's writer holds the whole database already): all of them, so
    // that a report turning remote commands on meanwhile changes nothing.
    if (m_kind == Kind::PostgreSQL) {
        QSqlQuery &lock = prepared("fleetLock",
                                   QStringLiteral("SELECT r.id FROM rigs r WHERE r.account_id = ? AND r.last_seen >= ?"
                                                  " ORDER BY r.id FOR NO KEY UPDATE"));
        lock.addBindValue(account);
        lock.addBindValue(seenSince);
        if (!exec(lock))
            return false;
        lock.finish();
    }
    QSqlQuery &count = prepared("fleetCount",
                                QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN %1 THEN 1 ELSE 0 END), 0)"
                                               " FROM rigs r WHERE r.account_id = ? AND r.last_seen >= ?")
                                    .arg(takesCommands(m_kind)));
    count.addBindValue(account);
    count.addBindValue(seenSince);
    if (!exec(count) || !count.next())
        return false;
    const int rigs = count.value(0).toInt();
    const int taking = count.value(1).toInt();
    count.finish();
    // Waiting commands are counted as queueCommand counts them: those not
    // delivered yet.
    QSqlQuery &ins = prepared(
        "fleetQueue",
        QStringLiteral("INSERT INTO commands(rig_id, cmd, created) SELECT r.id, ?, ? FROM rigs r"
                       " WHERE r.account_id = ? AND r.last_seen >= ? AND %1 AND (SELECT COUNT(*) FROM commands c"
                       " WHERE c.rig_id = r.id AND c.delivered IS NULL) < ? ORDER BY r.id")
            .arg(takesCommands(m_kind)));
    ins.addBindValue(cmd);
    ins.addBindValue(now);
    ins.addBindValue(account);
    ins.addBindValue(seenSince);
    ins.addBindValue(maxPending);
    if (!exec(ins))
        return false;
    out->queued = std::max(0, ins.numRowsAffected());
    ins.finish();
    out->skipped = taking - out->queued;
    out->remoteOff = rigs - taking;
    return true;
}

} // namespace tolva
