#include "store/internal.h"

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
    std::vector<ReportResult> res(ws.size());
    if (m_kind == Kind::PostgreSQL) {
        if (writeReportsPg(ws, &res)) {
            for (size_t i = 0; i < ws.size(); ++i)
                out[i] = res[i];
            return out;
        }
        // A statement that failed changed nothing: after a lost connection
        // (reconnected by ensureOpen) the same batch is simply sent again.
        if (!ensureOpen())
            return out;
        if (writeReportsPg(ws, &res)) {
            for (size_t i = 0; i < ws.size(); ++i)
                out[i] = res[i];
            return out;
        }
        if (ws.size() == 1 || !ensureOpen())
            return out;
        qCWarning(lcStore) << "batch of" << ws.size() << "reports failed; storing them one by one";
        for (size_t i = 0; i < ws.size(); ++i) {
            std::vector<ReportResult> one(1);
            if (writeReportsPg({ws[i]}, &one))
                out[i] = one[0];
        }
        return out;
    }

    if (ws.size() > 1 && begin()) {
        bool ok = true;
        for (size_t i = 0; ok && i < ws.size(); ++i)
            ok = writeReport(ws[i], &res[i]);
        if (ok && commit()) {
            for (size_t i = 0; i < ws.size(); ++i)
                out[i] = res[i];
            return out;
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
            out[i] = r;
    }
    return out;
}

bool Store::writeReport(const ReportWrite &w, ReportResult *res)
{
    const qint64 minute = qint64(std::floor(w.now / 60));
    const auto found = useToken(w.tokenHash, w.now, w.tokenCutoff);
    if (!found)
        return false;
    const qint64 account = *found;
    res->known = account != 0;
    if (!res->known)
        return true;

    QSqlQuery &before = prepared("owedBefore", QStringLiteral("SELECT owed FROM rigs WHERE account_id = ? AND worker = ?"));
    before.addBindValue(account);
    before.addBindValue(w.worker);
    if (!exec(before))
        return false;
    res->owedSecs = before.next() ? std::optional<double>(before.value(0).toDouble()) : std::nullopt;
    before.finish();

    // The rig's own count replaces the debt. Without one, owed seconds move
    // by factor * (time since this rig's last report, never negative, capped)
    // and never go below 0; a new rig starts at 0.
    const QVariant reported = w.reportedOwed ? QVariant(*w.reportedOwed) : QVariant(QMetaType::fromType<double>());
    QSqlQuery &up = prepared(
        "upsertRig",
        QStringLiteral("INSERT INTO rigs(account_id, worker, report, last_seen, owed) VALUES(?, ?, ?, ?, COALESCE(?, 0))"
                       " ON CONFLICT(account_id, worker) DO UPDATE SET"
                       " owed = COALESCE(?, MAX(0, rigs.owed + ? * MIN(MAX(excluded.last_seen - rigs.last_seen, 0), ?))),"
                       " report = excluded.report, last_seen = excluded.last_seen RETURNING id"));
    up.addBindValue(account);
    up.addBindValue(w.worker);
    up.addBindValue(QString::fromUtf8(w.reportJson));
    up.addBindValue(w.now);
    up.addBindValue(reported);
    up.addBindValue(reported);
    up.addBindValue(w.owedFactor);
    up.addBindValue(w.gapCap);
    if (!exec(up))
        return false;
    if (!up.next()) {
        up.finish();
        noteFailure(QStringLiteral("rig upsert returned no row"));
        return false;
    }
    const qint64 rig = up.value(0).toLongLong();
    up.finish();

    QSqlQuery &h = prepared("upsertHistory",
                            QStringLiteral("INSERT INTO history(rig_id, minute, t, hps, status) VALUES(?, ?, ?, ?, ?)"
                                           " ON CONFLICT(rig_id, minute) DO UPDATE SET"
                                           " t = excluded.t, hps = excluded.hps, status = excluded.status"));
    h.addBindValue(rig);
    h.addBindValue(minute);
    h.addBindValue(qint64(std::floor(w.now)));
    h.addBindValue(w.hps);
    h.addBindValue(int(w.status));
    if (!exec(h))
        return false;
    h.finish();

    // A day of points at one a minute; older ones go.
    QSqlQuery &prune = prepared("pruneHistory",
                                QStringLiteral("DELETE FROM history WHERE rig_id = ? AND minute < ?"));
    prune.addBindValue(rig);
    prune.addBindValue(minute - 1440);
    if (!exec(prune))
        return false;
    prune.finish();

    QSqlQuery &pop = prepared("popCommand",
                              QStringLiteral("DELETE FROM commands WHERE id = (SELECT id FROM commands WHERE rig_id = ?"
                                             " ORDER BY id LIMIT 1) RETURNING cmd"));
    pop.addBindValue(rig);
    if (!exec(pop))
        return false;
    res->cmd = pop.next() ? std::optional<QString>(pop.value(0).toString()) : std::nullopt;
    pop.finish();
    return true;
}

bool Store::rigDebt(qint64 account, const QString &worker, std::optional<RigDebt> *debt)
{
    if (!ensureOpen())
        return false;
    QSqlQuery &q = prepared("owed", QStringLiteral("SELECT owed, last_seen FROM rigs WHERE account_id = ? AND worker = ?"));
    q.addBindValue(account);
    q.addBindValue(worker);
    if (!exec(q))
        return false;
    *debt = q.next() ? std::optional<RigDebt>(RigDebt{q.value(0).toDouble(), q.value(1).toDouble()}) : std::nullopt;
    q.finish();
    return true;
}

std::optional<QList<RigView>> Store::rigs(qint64 account, double since)
{
    if (!ensureOpen())
        return std::nullopt;
    // One read transaction: the three reads see the same state.
    if (!begin(false))
        return std::nullopt;
    QList<RigView> out;
    QHash<qint64, qsizetype> index;
    QSqlQuery &r = prepared("rigList",
                            QStringLiteral("SELECT id, worker, last_seen, report FROM rigs WHERE account_id = ?"));
    r.addBindValue(account);
    if (!exec(r)) {
        rollback();
        return std::nullopt;
    }
    while (r.next()) {
        RigView v;
        v.id = r.value(0).toLongLong();
        v.worker = r.value(1).toString();
        v.lastSeen = r.value(2).toDouble();
        v.reportJson = r.value(3).toString().toUtf8();
        out.append(std::move(v));
    }
    r.finish();
    // Byte order of the worker names (they are ASCII), the same on both databases.
    std::sort(out.begin(), out.end(), [](const RigView &a, const RigView &b) { return a.worker < b.worker; });
    for (qsizetype i = 0; i < out.size(); ++i)
        index.insert(out[i].id, i);

    QSqlQuery &c = prepared("rigCommands",
                            QStringLiteral("SELECT c.rig_id, c.cmd FROM commands c JOIN rigs r ON r.id = c.rig_id"
                                           " WHERE r.account_id = ? ORDER BY c.id"));
    c.addBindValue(account);
    if (!exec(c)) {
        rollback();
        return std::nullopt;
    }
    while (c.next()) {
        const auto it = index.constFind(c.value(0).toLongLong());
        if (it != index.cend())
            out[*it].pendingCmds.append(c.value(1).toString());
    }
    c.finish();

    QSqlQuery &h = prepared("rigHistory",
                            QStringLiteral("SELECT h.rig_id, h.t, h.hps, h.status FROM history h"
                                           " JOIN rigs r ON r.id = h.rig_id"
                                           " WHERE r.account_id = ? AND h.t > ? ORDER BY h.rig_id, h.minute"));
    h.addBindValue(account);
    h.addBindValue(qint64(std::floor(since)));
    if (!exec(h)) {
        rollback();
        return std::nullopt;
    }
    while (h.next()) {
        const auto it = index.constFind(h.value(0).toLongLong());
        if (it == index.cend())
            continue;
        out[*it].history.append(
            HistoryPoint{h.value(1).toLongLong(), h.value(2).toDouble(), statusFromInt(h.value(3).toInt())});
    }
    h.finish();
    if (!commit())
        return std::nullopt;
    return out;
}

} // namespace tolva
