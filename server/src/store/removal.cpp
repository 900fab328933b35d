// Removing a rig: its row goes, with its history and queued commands (the
// tables' foreign keys cascade), and the account's count of rigs with it.
#include "store/internal.h"

#include <QSqlQuery>
#include <QVariant>

namespace tolva {

bool Store::removeRig(qint64 account, const QString &worker, bool *found)
{
    *found = false;
    if (!ensureOpen() || !begin())
        return false;
    // The account's row first, as a new rig takes it: a report adding a rig
    // and a removal on another instance wait for each other in one order.
    QSqlQuery &lock = prepared("removeRigLock", QStringLiteral("UPDATE accounts SET rig_count = rig_count WHERE id = ?"));
    lock.addBindValue(account);
    if (!exec(lock)) {
        rollback();
        return false;
    }
    lock.finish();
    QSqlQuery &del = prepared("removeRig", QStringLiteral("DELETE FROM rigs WHERE account_id = ? AND worker = ?"));
    del.addBindValue(account);
    del.addBindValue(worker);
    if (!exec(del)) {
        rollback();
        return false;
    }
    *found = del.numRowsAffected() > 0;
    del.finish();
    if (*found) {
        QSqlQuery &n = prepared("removeRigCount", QStringLiteral("UPDATE accounts SET rig_count = rig_count - 1"
                                                                 " WHERE id = ? AND rig_count IS NOT NULL"));
        n.addBindValue(account);
        if (!exec(n)) {
            rollback();
            return false;
        }
        n.finish();
    }
    return commit();
}

} // namespace tolva
