#include "store/internal.h"

#include <QSqlQuery>
#include <QVariant>

namespace tolva {

std::optional<QueueResult> Store::queueCommand(qint64 account, const QString &worker, const QString &cmd,
                                               double now, int maxPending, QStringList *pending)
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    QSqlQuery &r = prepared("rigId", QStringLiteral("SELECT id FROM rigs WHERE account_id = ? AND worker = ?"));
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
    QSqlQuery &n = prepared("countCommands", QStringLiteral("SELECT cmd FROM commands WHERE rig_id = ? ORDER BY id"));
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

} // namespace tolva
