#include "store/internal.h"

#include "fee/policy.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace tolva {

// ---- rigs ------------------------------------------------------------------------

std::vector<std::optional<ReportResult>> Store::storeReports(const std::vector<ReportWrite> &ws)
{
    std::vector<std::optional<ReportResult>> out(ws.size());
    if (ws.empty() || !ensureOpen())
        return out;
    // Group commit: everything for the reports that arrived together in one
    // transaction (on PostgreSQL, one statement). Should that fail, each
    // report is stored on its own, so each is kept whole or not at all.
    if (m_kind == Kind::PostgreSQL)
        storeReportsPg(ws, &out);
    else
        storeReportsSqlite(ws, &out);
    return out;
}

void Store::storeReportsPg(const std::vector<ReportWrite> &ws, std::vector<std::optional<ReportResult>> *out)
{
    std::vector<ReportResult> res(ws.size());
    const auto keep = [&] {
        for (size_t i = 0; i < ws.size(); ++i)
            (*out)[i] = res[i];
    };
    if (writeReportsPg(ws, &res)) {
        keep();
        return;
    }
    // A statement that failed changed nothing: after a lost connection
    // (reconnected by ensureOpen) the same batch is simply sent again.
    if (!ensureOpen())
        return;
    if (writeReportsPg(ws, &res)) {
        keep();
        return;
    }
    if (ws.size() == 1 || !ensureOpen())
        return;
    qCWarning(lcStore) << "batch of" << ws.size() << "reports failed; storing them one by one";
    for (size_t i = 0; i < ws.size(); ++i) {
        std::vector<ReportResult> one(1);
        if (writeReportsPg({ws[i]}, &one))
            (*out)[i] = one[0];
    }
}

void Store::storeReportsSqlite(const std::vector<ReportWrite> &ws, std::vector<std::optional<ReportResult>> *out)
{
    if (ws.size() > 1 && begin()) {
        std::vector<ReportResult> res(ws.size());
        bool ok = true;
        for (size_t i = 0; ok && i < ws.size(); ++i)
            ok = writeReport(ws[i], &res[i]);
        if (ok && commit()) {
            for (size_t i = 0; i < ws.size(); ++i)
                (*out)[i] = res[i];
            return;
        }
        if (ok)
            qCWarning(lcStore) << "batch commit failed; storing reports one by one";
        else
            rollback();
    }
    for (size_t i = 0; i < ws.size(); ++i) {
        if (!begin())
            continue;
        ReportResult r;
        if (!writeReport(ws[i], &r)) {
            rollback();
            continue;
        }
        if (commit())
            (*out)[i] = r;
    }
}

bool Store::writeReport(const ReportWrite &w, ReportResult *res)
{
    const auto found = useToken(w.tokenHash, w.now, w.tokenCutoff);
    if (!found)
        return false;
    const qint64 account = *found;
    res->known = account != 0;
    if (!res->known)
        return true;
    std::optional<StoredRig> stored;
    if (!findRig(account, w.worker, &stored))
        return false;
    qint64 rig = 0;
    if (stored && stored->lastSeen < w.idleBefore) {
        // A rig back after a long silence counts again, if there is room.
        bool free = false;
        if (!rigPlaceFree(account, w, &free))
            return false;
        if (!free) {
            res->tooManyRigs = true;
            return true;
        }
    }
    if (stored) {
        res->owedSecs = stored->owed;
        rig = stored->id;
        if (!updateRig(*stored, w))
            return false;
    } else {
        // A new rig starts at 0 (or its own count), and only while the
        // account has fewer rigs than allowed.
        bool claimed = false;
        if (!claimRigPlace(account, w, &claimed))
            return false;
        if (!claimed) {
            res->tooManyRigs = true;
            return true;
        }
        if (!insertRig(account, w, &rig))
            return false;
    }
    return addHistoryPoint(rig, w, stored ? std::optional<double>(stored->lastSeen) : std::nullopt)
        && deliverNextCommand(rig, w, res);
}

bool Store::findRig(qint64 account, const QString &worker, std::optional<StoredRig> *out)
{
    // One look-up by name gives the rig, its debt as it stood before this
    // report (the reply carries that) and when it last reported; the update
    // then goes by the row's id.
    QSqlQuery &find = prepared("findRig", QStringLiteral("SELECT id, owed, last_seen FROM rigs"
                                                         " WHERE account_id = ? AND worker = ?"));
    find.addBindValue(account);
    find.addBindValue(worker);
    if (!exec(find))
        return false;
    out->reset();
    if (find.next())
        *out = StoredRig{find.value(0).toLongLong(), find.value(1).toDouble(), find.value(2).toDouble()};
    find.finish();
    return true;
}

bool Store::updateRig(const StoredRig &rig, const ReportWrite &w)
{
    // The rig's own count replaces the debt; without one the debt moves with
    // the time since this rig's last report.
    const double owedNow =
        w.reportedOwed ? *w.reportedOwed : owedAfterGap(rig.owed, w.owedFactor, w.now - rig.lastSeen, w.gapCap);
    // seen_mark follows last_seen at most every 5 minutes (see schema.cpp).
    QSqlQuery &up = prepared("updateRig",
                             QStringLiteral("UPDATE rigs SET owed = ?, report = ?, last_seen = ?, seen_mark = CASE"
                                            " WHEN seen_mark IS NULL OR ? >= seen_mark + 300 OR ? < seen_mark THEN ?"
                                            " ELSE seen_mark END WHERE id = ?"));
    up.addBindValue(owedNow);
    up.addBindValue(QString::fromUtf8(w.reportJson));
    up.addBindValue(w.now);
    up.addBindValue(w.now);
    up.addBindValue(w.now);
    up.addBindValue(w.now);
    up.addBindValue(rig.id);
    if (!exec(up))
        return false;
    up.finish();
    return true;
}

bool Store::claimRigPlace(qint64 account, const ReportWrite &w, bool *claimed)
{
    // A place for one more rig on the account's count of rows, if it has
    // one; when the rows fill the account, rigs silent since idleBefore
    // leave room (the count of rows stays the number of rows).
    QSqlQuery &n = prepared(
        "claimRig",
        QStringLiteral("UPDATE accounts SET rig_count = COALESCE(rig_count, (SELECT COUNT(*) FROM rigs"
                       " WHERE account_id = ?)) + 1 WHERE id = ? AND CASE WHEN COALESCE(rig_count, (SELECT COUNT(*)"
                       " FROM rigs WHERE account_id = ?)) < ? THEN 1 ELSE (SELECT COUNT(*) FROM rigs"
                       " WHERE account_id = ? AND last_seen >= ?) < ? END"));
    n.addBindValue(account);
    n.addBindValue(account);
    n.addBindValue(account);
    n.addBindValue(w.maxRigs);
    n.addBindValue(account);
    n.addBindValue(w.idleBefore);
    n.addBindValue(w.maxRigs);
    if (!exec(n))
        return false;
    *claimed = n.numRowsAffected() >= 1;
    n.finish();
    return true;
}

bool Store::rigPlaceFree(qint64 account, const ReportWrite &w, bool *free)
{
    QSqlQuery &n = prepared("rigsActive", QStringLiteral("SELECT COUNT(*) FROM rigs WHERE account_id = ? AND last_seen >= ?"));
    n.addBindValue(account);
    n.addBindValue(w.idleBefore);
    if (!exec(n) || !n.next())
        return false;
    *free = n.value(0).toLongLong() < w.maxRigs;
    n.finish();
    return true;
}

bool Store::insertRig(qint64 account, const ReportWrite &w, qint64 *rig)
{
    QSqlQuery &ins = prepared("insertRig",
                              QStringLiteral("INSERT INTO rigs(account_id, worker, report, last_seen, seen_mark, owed)"
                                             " VALUES(?, ?, ?, ?, ?, ?)"));
    ins.addBindValue(account);
    ins.addBindValue(w.worker);
    ins.addBindValue(QString::fromUtf8(w.reportJson));
    ins.addBindValue(w.now);
    ins.addBindValue(w.now);
    ins.addBindValue(w.reportedOwed.value_or(0.0));
    if (!exec(ins))
        return false;
    *rig = ins.lastInsertId().toLongLong();
    ins.finish();
    if (*rig == 0) {
        noteFailure(QStringLiteral("rig insert gave no id"));
        return false;
    }
    return true;
}

bool Store::addHistoryPoint(qint64 rig, const ReportWrite &w, std::optional<double> lastSeen)
{
    const qint64 minute = qint64(std::floor(w.now / 60));
    QSqlQuery &h = prepared("upsertHistory",
                            QStringLiteral("INSERT INTO history(rig_id, minute, t, hps, status, why) VALUES(?, ?, ?, ?, ?, ?)"
                                           " ON CONFLICT(rig_id, minute) DO UPDATE SET"
                                           " t = excluded.t, hps = excluded.hps, status = excluded.status,"
                                           " why = excluded.why"));
    h.addBindValue(rig);
    h.addBindValue(minute);
    h.addBindValue(qint64(std::floor(w.now)));
    h.addBindValue(w.hps);
    h.addBindValue(int(w.status));
    // NULL rather than "" for the points without a reason: nearly all of them.
    h.addBindValue(w.why.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(w.why));
    if (!exec(h))
        return false;
    h.finish();

    // A day of points at one a minute; older ones go when a point for a new
    // minute comes in (the first report of a minute). A new rig has none.
    if (!lastSeen || qint64(std::floor(*lastSeen / 60)) == minute)
        return true;
    QSqlQuery &prune = prepared("pruneHistory",
                                QStringLiteral("DELETE FROM history WHERE rig_id = ? AND minute < ?"));
    prune.addBindValue(rig);
    prune.addBindValue(minute - 1440);
    if (!exec(prune))
        return false;
    prune.finish();
    return true;
}

bool Store::dropReceivedCommands(qint64 rig, const QList<qint64> &ids, int *dropped)
{
    // Only this rig's commands, and only those that went out to it; an id
    // named twice, made up or of a command gone already drops nothing.
    QSqlQuery &del = prepared("dropReceived", QStringLiteral("DELETE FROM commands WHERE id = ? AND rig_id = ?"
                                                             " AND delivered IS NOT NULL"));
    for (const qint64 id : ids) {
        del.addBindValue(id);
        del.addBindValue(rig);
        if (!exec(del))
            return false;
        *dropped += std::max(0, del.numRowsAffected());
        del.finish();
    }
    return true;
}

bool Store::deliverNextCommand(qint64 rig, const ReportWrite &w, ReportResult *res)
{
    if (!dropReceivedCommands(rig, w.received, &res->confirmed))
        return false;
    // The oldest command goes out, unless it went out a moment ago (another
    // report of the same rig is on its way back with it, or the rig has not
    // confirmed it yet). Checking and marking is one statement, so two
    // reports of one rig never both take it.
    QSqlQuery &lease = prepared(
        "leaseCommand",
        QStringLiteral("UPDATE commands SET delivered = ? WHERE id = (SELECT id FROM commands WHERE rig_id = ?"
                       " ORDER BY id LIMIT 1) AND (delivered IS NULL OR delivered <= ? OR delivered > ?)"
                       " RETURNING id, cmd"));
    lease.addBindValue(w.now);
    lease.addBindValue(rig);
    lease.addBindValue(w.now - w.redeliverAfter);
    lease.addBindValue(w.now + w.redeliverAfter);
    if (!exec(lease))
        return false;
    if (lease.next()) {
        res->cmdId = lease.value(0).toLongLong();
        res->cmd = lease.value(1).toString();
    }
    lease.finish();
    return true;
}

std::optional<bool> Store::commandSent(qint64 cmdId)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("commandSent", QStringLiteral("DELETE FROM commands WHERE id = ?"));
    q.addBindValue(cmdId);
    if (!exec(q))
        return std::nullopt;
    const bool gone = q.numRowsAffected() > 0;
    q.finish();
    return gone;
}

bool Store::rigDebt(qint64 account, const QString &worker, std::optional<RigDebt> *debt)
{
    if (!ensureOpen())
        return false;
    std::optional<StoredRig> rig;
    if (!findRig(account, worker, &rig))
        return false;
    *debt = rig ? std::optional<RigDebt>(RigDebt{rig->owed, rig->lastSeen}) : std::nullopt;
    return true;
}

std::optional<QList<RigView>> Store::rigs(qint64 account, double since, double now, const QString &after,
                                          int limit, bool *more)
{
    *more = false;
    // Every name sorts after the empty one (a null text would bind as NULL).
    const RigPage page{account, after.isEmpty() ? QStringLiteral("") : after, QString()};
    if (!ensureOpen())
        return std::nullopt;
    // One read transaction: the three reads see the same state.
    if (!begin(false))
        return std::nullopt;
    QList<RigView> out;
    if (!readRigPage(page, limit, &out, more)) {
        rollback();
        return std::nullopt;
    }
    if (out.isEmpty()) {
        commit();
        return out;
    }
    QHash<qint64, qsizetype> index;
    for (qsizetype i = 0; i < out.size(); ++i)
        index.insert(out[i].id, i);
    const RigPage read{page.account, page.from, out.constLast().worker};
    if (!readPendingCommands(read, index, &out) || !readHistory(read, since, now, index, &out)) {
        rollback();
        return std::nullopt;
    }
    if (!commit())
        return std::nullopt;
    return out;
}

QString Store::workerOrder() const
{
    // Worker names are ASCII; both databases order them by their bytes.
    return m_kind == Kind::PostgreSQL ? QStringLiteral("r.worker COLLATE \"C\"") : QStringLiteral("r.worker");
}

bool Store::readRigPage(const RigPage &page, int limit, QList<RigView> *out, bool *more)
{
    QSqlQuery &r = prepared("rigPage", QStringLiteral("SELECT r.id, r.worker, r.last_seen, r.report FROM rigs r"
                                                      " WHERE r.account_id = ? AND %1 > ? ORDER BY %1 LIMIT ?")
                                           .arg(workerOrder()));
    r.addBindValue(page.account);
    r.addBindValue(page.from);
    r.addBindValue(limit + 1);
    if (!exec(r))
        return false;
    while (r.next()) {
        RigView v;
        v.id = r.value(0).toLongLong();
        v.worker = r.value(1).toString();
        v.lastSeen = r.value(2).toDouble();
        v.reportJson = r.value(3).toString().toUtf8();
        out->append(std::move(v));
    }
    r.finish();
    if (out->size() > limit) {
        out->resize(limit);
        *more = true;
    }
    return true;
}

bool Store::readPendingCommands(const RigPage &page, const QHash<qint64, qsizetype> &index, QList<RigView> *out)
{
    QSqlQuery &c = prepared("pageCommands",
                            QStringLiteral("SELECT c.rig_id, c.cmd FROM commands c JOIN rigs r ON r.id = c.rig_id"
                                           " WHERE r.account_id = ? AND %1 > ? AND %1 <= ? AND c.delivered IS NULL"
                                           " ORDER BY c.id")
                                .arg(workerOrder()));
    c.addBindValue(page.account);
    c.addBindValue(page.from);
    c.addBindValue(page.last);
    if (!exec(c))
        return false;
    while (c.next()) {
        const auto it = index.constFind(c.value(0).toLongLong());
        if (it != index.cend())
            (*out)[*it].pendingCmds.append(c.value(1).toString());
    }
    c.finish();
    return true;
}

bool Store::readHistory(const RigPage &page, double since, double now, const QHash<qint64, qsizetype> &index,
                        QList<RigView> *out)
{
    // A point a minute for the last hour; before that, five minutes make one
    // point (the last time, the mean speed, the best status, and a pause's
    // reason: only paused points keep one, so a group that is paused as a
    // whole tells one of its reasons). A group is named by its first minute,
    // so the groups come out of the grouping in time order, with no second
    // sort.
    QSqlQuery &h = prepared(
        "pageHistory",
        QStringLiteral("SELECT h.rig_id, CASE WHEN h.minute >= ? THEN h.minute ELSE h.minute / 5 * 5 END,"
                       " MAX(h.t), AVG(h.hps), MIN(h.status), MAX(h.why) FROM history h"
                       " JOIN rigs r ON r.id = h.rig_id"
                       " WHERE r.account_id = ? AND %1 > ? AND %1 <= ? AND h.t > ?"
                       " GROUP BY 1, 2 ORDER BY 1, 2")
            .arg(workerOrder()));
    h.addBindValue(qint64(std::floor(now / 60)) - 60);
    h.addBindValue(page.account);
    h.addBindValue(page.from);
    h.addBindValue(page.last);
    h.addBindValue(qint64(std::floor(since)));
    if (!exec(h))
        return false;
    while (h.next()) {
        const auto it = index.constFind(h.value(0).toLongLong());
        if (it == index.cend())
            continue;
        (*out)[*it].history.append(HistoryPoint{h.value(2).toLongLong(), h.value(3).toDouble(),
                                                statusFromInt(h.value(4).toInt()), h.value(5).toString()});
    }
    h.finish();
    return true;
}

} // namespace tolva
