// What operators use: the health check, the admin command's reads and
// changes, and the SQLite backup.
#include "store/internal.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva {

// Shows that the database takes a write and gives it back, then commits. On a false result
// `failed` names the step: connect, write or read; on success it is left alone.
bool Store::healthCheck(double now, QString *failed)
{
    if (!ensureOpen()) {
        *failed = QStringLiteral("connect");
        return false;
    }
    if (!begin()) {
        *failed = QStringLiteral("write");
        return false;
    }
    // Fixed to three decimals because the comparison below is between texts: 1700000000.5 becomes
    // "1700000000.500".
    const QString mark = QString::number(now, 'f', 3);
    // Having written this row, the transaction holds it until its end, so a check by another
    // instance cannot replace the mark before it is read back.
    QSqlQuery &w = prepared("healthWrite", QStringLiteral("INSERT INTO settings(key, value) VALUES('health', ?)"
                                                          " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    w.addBindValue(mark);
    if (!exec(w)) {
        rollback();
        *failed = QStringLiteral("write");
        return false;
    }
    w.finish();
    QSqlQuery &r = prepared("healthRead", QStringLiteral("SELECT value FROM settings WHERE key = 'health'"));
    if (!exec(r)) {
        rollback();
        *failed = QStringLiteral("read");
        return false;
    }
    const bool same = r.next() && r.value(0).toString() == mark;
    r.finish();
    if (!same) {
        rollback();
        // No statement failed on this path, so the reason has to be noted by hand.
        noteFailure(QStringLiteral("the health mark read back differs from the one written"));
        *failed = QStringLiteral("read");
        return false;
    }
    if (!commit()) {
        *failed = QStringLiteral("write");
        return false;
    }
    return true;
}

std::optional<qint64> Store::rigsReportingSince(double since)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("rigsReporting", QStringLiteral("SELECT COUNT(*) FROM rigs WHERE last_seen >= ?"));
    q.addBindValue(since);
    if (!exec(q))
        return std::nullopt;
    const qint64 n = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    return n;
}

std::optional<QList<Store::AccountSummary>> Store::accountSummaries()
{
    if (!ensureOpen())
        return std::nullopt;
    // The `false` asks for the connection without opening it, which ensureOpen() has done.
    // Forward-only spares the driver from keeping rows already passed.
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    q.setForwardOnly(true);
    // The LEFT JOIN keeps accounts without rigs. COUNT(r.id) skips their NULL and gives 0, where
    // COUNT(*) would give 1.
    if (!q.exec(QStringLiteral("SELECT a.email, a.disabled, COUNT(r.id), MAX(r.last_seen), a.created FROM accounts a"
                               " LEFT JOIN rigs r ON r.account_id = a.id"
                               " GROUP BY a.id, a.email, a.disabled, a.created ORDER BY a.email"))) {
        noteFailure(q);
        return std::nullopt;
    }
    QList<AccountSummary> out;
    while (q.next()) {
        AccountSummary a;
        a.email = q.value(0).toString();
        a.disabled = !q.value(1).isNull();
        a.rigs = q.value(2).toLongLong();
        // MAX over no rigs is NULL; 0 tells the caller that there was no report.
        a.lastReport = q.value(3).isNull() ? 0 : q.value(3).toDouble();
        a.created = q.value(4).toDouble();
        out.append(a);
    }
    return out;
}

// Disabling also deletes the account's tokens, in the same transaction, so no disabled account is
// left with a token that still works. Enabling does not bring them back: a new token is needed.
// Returns false when no account has the address.
std::optional<bool> Store::setDisabled(const QString &email, bool disabled, double now)
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    q.prepare(QStringLiteral("UPDATE accounts SET disabled = ? WHERE email = ?"));
    // NULL is what the readers take as enabled. Disabling an account again replaces the earlier
    // time.
    q.addBindValue(disabled ? QVariant(now) : QVariant(QMetaType::fromType<double>()));
    q.addBindValue(email);
    if (!exec(q)) {
        rollback();
        return std::nullopt;
    }
    const bool found = q.numRowsAffected() > 0;
    q.finish();
    if (found && disabled) {
        QSqlQuery t(QSqlDatabase::database(m_connName, false));
        t.prepare(QStringLiteral("DELETE FROM tokens WHERE account_id = (SELECT id FROM accounts WHERE email = ?)"));
        t.addBindValue(email);
        if (!exec(t)) {
            rollback();
            return std::nullopt;
        }
    }
    if (!commit())
        return std::nullopt;
    return found;
}

// Rows with a count of 0 are listed too, such as cleared keys and those made for refused attempts.
std::optional<QList<QPair<QString, FailureCount>>> Store::allFailureCounts()
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT key, failures, last FROM signin_limits ORDER BY key"))) {
        noteFailure(q);
        return std::nullopt;
    }
    QList<QPair<QString, FailureCount>> out;
    while (q.next())
        out.append({q.value(0).toString(), FailureCount{q.value(1).toInt(), q.value(2).toDouble()}});
    return out;
}

// Removes the rows outright, where clearFailures() leaves one with count 0. Either the whole list
// is done or nothing; a key without a row is no error.
bool Store::deleteFailureCounts(const QStringList &keys)
{
    if (!ensureOpen() || !begin())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    q.prepare(QStringLiteral("DELETE FROM signin_limits WHERE key = ?"));
    for (const QString &k : keys) {
        q.addBindValue(k);
        if (!exec(q)) {
            rollback();
            return false;
        }
    }
    q.finish();
    return commit();
}

// Copies into a partial file, flushes it to disk and renames it. When a step fails, `error` gets
// the reason, the partial file is removed and an earlier backup under `file` stays as it was.
bool Store::backup(const QString &file, QString *error)
{
    if (m_kind != Kind::SQLite) {
        *error = QStringLiteral("backup copies SQLite databases only; use pg_dump for PostgreSQL");
        return false;
    }
    if (!ensureOpen()) {
        *error = m_lastError;
        return false;
    }
    // Written beside the target, then renamed over it: a reader of `file`
    // sees the previous copy or the whole new one, never a part.
    const QString partial = file + QStringLiteral(".partial");
    // VACUUM INTO refuses a target that already has content, so what a broken-off run left must go
    // first.
    QFile::remove(partial);
    // Created private: the copy holds e-mail addresses and password hashes.
    const mode_t old = ::umask(077);
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    // One read transaction: a snapshot of the database as it was when the
    // copy began, whatever the service commits meanwhile.
    q.prepare(QStringLiteral("VACUUM INTO ?"));
    q.addBindValue(partial);
    const bool copied = q.exec();
    ::umask(old);
    if (!copied) {
        *error = q.lastError().text();
        QFile::remove(partial);
        return false;
    }
    q.finish();
    const QByteArray path = QFile::encodeName(partial);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // The data must be on disk before the rename: otherwise a crash could leave an incomplete file
    // under the target's name, with the previous copy gone.
    const bool synced = fd >= 0 && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    // Both names lie in one directory, so the rename replaces the target in a single step.
    if (!synced || ::rename(path.constData(), QFile::encodeName(file).constData()) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(file, QString::fromLocal8Bit(strerror(errno)));
        QFile::remove(partial);
        return false;
    }
    return true;
}

} // namespace tolva
