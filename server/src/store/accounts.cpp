/*
 * Keeps accounts, their sign-in tokens, the counts that limit sign-in attempts and the devices
 * remembered for an e-mail address. The entry points open the database first; those whose
 * statements must stand or fall together also begin a transaction, and roll it back when a
 * statement fails. Helpers such as useToken() and lockCounts() leave the opening to their caller.
 * Statements are fetched by name, bound in the order of their question marks and finished after
 * use. Where a Store method returns an optional, an empty one means that the database failed,
 * while 0, false or an empty inner optional is a real answer.
 */
#include "store/internal.h"

#include <QSqlQuery>
#include <QVariant>

namespace tolva {

// ---- accounts and tokens ---------------------------------------------------------

std::optional<qint64> Store::accountForToken(const QByteArray &tokenHash, double now, double cutoff)
{
    if (!ensureOpen())
        return std::nullopt;
    return useToken(tokenHash, now, cutoff);
}

// Gives the account id, 0 for an unknown or expired token, or nullopt when a statement failed, so
// a caller can tell a bad token from a broken database. `cutoff` is the oldest last use still
// accepted: with a cutoff of 1000, a token last used at 1000 passes and one at 999 is deleted.
std::optional<qint64> Store::useToken(const QByteArray &tokenHash, double now, double cutoff)
{
    QSqlQuery &q = prepared("tokenUse", QStringLiteral("SELECT account_id, last_used FROM tokens WHERE hash = ?"));
    q.addBindValue(QString::fromLatin1(tokenHash));
    if (!exec(q))
        return std::nullopt;
    if (!q.next()) {
        q.finish();
        return qint64(0);
    }
    const qint64 id = q.value(0).toLongLong();
    const double lastUsed = q.value(1).toDouble();
    // The id and the time are copied out first: after finish() the row can no longer be read.
    q.finish();
    if (lastUsed < cutoff) {
        // Gone for good once it is seen expired: a clock set back later
        // does not bring it back.
        QSqlQuery &d = prepared("tokenExpired", QStringLiteral("DELETE FROM tokens WHERE hash = ?"));
        d.addBindValue(QString::fromLatin1(tokenHash));
        if (!exec(d))
            return std::nullopt;
        d.finish();
        return qint64(0);
    }
    // Marking every use would write on every rig report; the hour this
    // saves is nothing beside the weeks a token may sit unused.
    if (lastUsed < now - kTokenUseGranularity) {
        // The stored time may thus lag behind the real last use by up to kTokenUseGranularity, and
        // the token expires that much sooner. If this update fails the whole lookup fails,
        // although the token was good.
        QSqlQuery &u = prepared("tokenTouch", QStringLiteral("UPDATE tokens SET last_used = ? WHERE hash = ?"));
        u.addBindValue(now);
        u.addBindValue(QString::fromLatin1(tokenHash));
        if (!exec(u))
            return std::nullopt;
        u.finish();
    }
    return id;
}

// Takes columns by position: each SELECT read here must list id, email, pwhash, krx and disabled
// in this order. The caller finishes the query.
static std::optional<Account> readAccount(QSqlQuery &q)
{
    if (!q.next())
        return std::nullopt;
    Account a;
    a.id = q.value(0).toLongLong();
    a.email = q.value(1).toString();
    a.pwhash = q.value(2).toString();
    a.krx = q.value(3).toString();
    // The column holds the time of disabling, or NULL for an enabled account; only whether it is
    // NULL counts here.
    a.disabled = !q.value(4).isNull();
    return a;
}

// The outer optional is empty when the database failed, the inner one when no account has this
// address; test both before reading the account. Disabled accounts are returned too, so the caller
// must look at that flag.
std::optional<std::optional<Account>> Store::accountByEmail(const QString &email)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("accountByEmail",
                            QStringLiteral("SELECT id, email, pwhash, COALESCE(krx, ''), disabled FROM accounts WHERE email = ?"));
    q.addBindValue(email);
    if (!exec(q))
        return std::nullopt;
    std::optional<Account> a = readAccount(q);
    q.finish();
    // An empty `a` becomes the value inside the outer optional, so "no such account" does not turn
    // into "database failed".
    return a;
}

// Has the same two layers of result as accountByEmail(), and its SELECT must keep the same column
// order for readAccount().
std::optional<std::optional<Account>> Store::accountById(qint64 id)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("accountById",
                            QStringLiteral("SELECT id, email, pwhash, COALESCE(krx, ''), disabled FROM accounts WHERE id = ?"));
    q.addBindValue(id);
    if (!exec(q))
        return std::nullopt;
    std::optional<Account> a = readAccount(q);
    q.finish();
    return a;
}

// The account and its first token are made in one transaction, so a failure between them leaves no
// account without a token. Returns the new id, or 0 if the address is taken.
std::optional<qint64> Store::createAccount(const QString &email, const QString &pwhash, const QString &krx,
                                           const QByteArray &tokenHash, double now)
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    // The database itself settles two sign-ups for one address: the later insert does nothing and
    // returns no row, which becomes id 0 below. A separate check beforehand would leave a gap
    // between looking and inserting.
    QSqlQuery &q = prepared("createAccount",
                            QStringLiteral("INSERT INTO accounts(email, pwhash, krx, created) VALUES(?, ?, ?, ?)"
                                           " ON CONFLICT(email) DO NOTHING RETURNING id"));
    q.addBindValue(email);
    q.addBindValue(pwhash);
    // An empty krx is stored as NULL, which the account SELECTs turn back into an empty string.
    q.addBindValue(krx.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(krx));
    q.addBindValue(now);
    if (!exec(q)) {
        rollback();
        return std::nullopt;
    }
    const qint64 id = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    if (id == 0) {
        rollback();
        return qint64(0);
    }
    QSqlQuery &t = prepared("addToken",
                            QStringLiteral("INSERT INTO tokens(hash, account_id, created, last_used) VALUES(?, ?, ?, ?)"));
    t.addBindValue(QString::fromLatin1(tokenHash));
    t.addBindValue(id);
    t.addBindValue(now);
    // last_used starts at the creation time, so a token that is never used expires counting from
    // then.
    t.addBindValue(now);
    if (!exec(t)) {
        rollback();
        return std::nullopt;
    }
    t.finish();
    if (!commit())
        return std::nullopt;
    return id;
}

bool Store::addToken(qint64 account, const QByteArray &tokenHash, double now)
{
    if (!ensureOpen())
        return false;
    // Same name and text as in createAccount(); a change to one must be made to the other.
    QSqlQuery &t = prepared("addToken",
                            QStringLiteral("INSERT INTO tokens(hash, account_id, created, last_used) VALUES(?, ?, ?, ?)"));
    t.addBindValue(QString::fromLatin1(tokenHash));
    t.addBindValue(account);
    t.addBindValue(now);
    t.addBindValue(now);
    const bool ok = exec(t);
    t.finish();
    return ok;
}

// True means that the statement ran, not that a token was there: an unknown hash gives true as
// well.
bool Store::revokeToken(const QByteArray &tokenHash)
{
    if (!ensureOpen())
        return false;
    QSqlQuery &q = prepared("revokeToken", QStringLiteral("DELETE FROM tokens WHERE hash = ?"));
    q.addBindValue(QString::fromLatin1(tokenHash));
    const bool ok = exec(q);
    q.finish();
    return ok;
}

// The token to keep in "hash <> ?": never NULL, which would match nothing.
static QString keptToken(const QByteArray &hash)
{
    // For an empty hash the condition becomes hash <> '-', which spares no token as long as none
    // is stored under "-".
    return hash.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(hash);
}

bool Store::revokeTokens(qint64 account, const QByteArray &keepHash)
{
    if (!ensureOpen())
        return false;
    QSqlQuery &q = prepared("revokeTokens", QStringLiteral("DELETE FROM tokens WHERE account_id = ? AND hash <> ?"));
    q.addBindValue(account);
    q.addBindValue(keptToken(keepHash));
    const bool ok = exec(q);
    q.finish();
    return ok;
}

// The new password hash and the removal of the other tokens are one transaction: if either fails,
// the old password and the tokens stay as they were. An empty keepHash drops the account's tokens
// without exception.
bool Store::setPassword(qint64 account, const QString &pwhash, const QByteArray &keepHash)
{
    if (!ensureOpen() || !begin())
        return false;
    QSqlQuery &q = prepared("setPassword", QStringLiteral("UPDATE accounts SET pwhash = ? WHERE id = ?"));
    q.addBindValue(pwhash);
    q.addBindValue(account);
    if (!exec(q)) {
        rollback();
        return false;
    }
    q.finish();
    QSqlQuery &r = prepared("revokeTokens", QStringLiteral("DELETE FROM tokens WHERE account_id = ? AND hash <> ?"));
    r.addBindValue(account);
    r.addBindValue(keptToken(keepHash));
    if (!exec(r)) {
        rollback();
        return false;
    }
    r.finish();
    return commit();
}

// ---- sign-in limits --------------------------------------------------------------

std::optional<bool> Store::countIfAllowed(QStringList counted, const QStringList &alsoRead, double now,
                                          double window,
                                          const std::function<bool(const QHash<QString, FailureCount> &)> &allow)
{
    // Reading the counts, asking `allow` and counting the attempt are one transaction; apart, two
    // attempts at once could both see the last free place and both pass. The attempt is counted
    // before its outcome is known, and uncount() can take it back. `allow` runs while the rows are
    // locked, so others wanting them wait for it.
    if (!ensureOpen() || !begin())
        return std::nullopt;
    // Every instance takes the rows in one order, so two never wait for
    // each other's.
    counted.sort();
    // A key left in twice would be raised twice by countAttempt() for one attempt.
    counted.removeDuplicates();
    Counts counts;
    QSqlQuery &read = prepared("failureCount", QStringLiteral("SELECT failures, last FROM signin_limits WHERE key = ?"));
    // Keys in alsoRead bear on the decision but are neither locked nor counted. Those without a
    // row are missing from `counts`, so `allow` must cope with that.
    if (!lockCounts(counted, &counts) || !readCounts(read, alsoRead, &counts)) {
        rollback();
        return std::nullopt;
    }
    // A refused attempt changes neither the count nor `last`, so trying again meanwhile does not
    // restart the window.
    if (!allow(counts)) {
        // The rows made by lockCounts hold no count; pruning takes them.
        return commit() ? std::optional<bool>(false) : std::nullopt;
    }
    if (!countAttempt(counted, now, window)) {
        rollback();
        return std::nullopt;
    }
    if (!commit())
        return std::nullopt;
    return true;
}

// Needs an open transaction, since the row locks last until it ends, and sorted keys, since rows
// are taken in list order.
bool Store::lockCounts(const QStringList &keys, Counts *counts)
{
    // A row is made first where there is none yet: a missing row cannot be
    // locked, and two first attempts would both see nothing.
    QSqlQuery &make = prepared("attemptRow", QStringLiteral("INSERT INTO signin_limits(key, failures, last)"
                                                            " VALUES(?, 0, 0) ON CONFLICT(key) DO NOTHING"));
    for (const QString &key : keys) {
        make.addBindValue(key);
        if (!exec(make))
            return false;
        make.finish();
    }
    // SQLite has no FOR UPDATE, but lets one connection write at a time; the inserts above already
    // made this transaction the writer.
    QSqlQuery &lock = prepared(
        "attemptLock", m_kind == Kind::PostgreSQL
                           ? QStringLiteral("SELECT failures, last FROM signin_limits WHERE key = ? FOR UPDATE")
                           : QStringLiteral("SELECT failures, last FROM signin_limits WHERE key = ?"));
    return readCounts(lock, keys, counts);
}

// Serves the plain and the locking SELECT alike: both take one key and give failures, then last.
// On failure `counts` may be partly filled.
bool Store::readCounts(QSqlQuery &q, const QStringList &keys, Counts *counts)
{
    for (const QString &key : keys) {
        q.addBindValue(key);
        if (!exec(q))
            return false;
        if (q.next())
            counts->insert(key, FailureCount{q.value(0).toInt(), q.value(1).toDouble()});
        q.finish();
    }
    return true;
}

// Changes existing rows only, so lockCounts() must come first. The window runs from the latest
// counted attempt: with window 900, last 1000 and 4 failures, an attempt at 1500 makes 5, while
// one at 2000 starts again at 1, as 1000 > 900. The CASE sees the old `last`, although the same
// statement sets it.
bool Store::countAttempt(const QStringList &keys, double now, double window)
{
    QSqlQuery &q = prepared("countAttempt",
                            QStringLiteral("UPDATE signin_limits SET failures = CASE WHEN ? - last > ? THEN 1"
                                           " ELSE failures + 1 END, last = ? WHERE key = ?"));
    for (const QString &key : keys) {
        q.addBindValue(now);
        q.addBindValue(window);
        q.addBindValue(now);
        q.addBindValue(key);
        if (!exec(q))
            return false;
        q.finish();
    }
    return true;
}

// Leaves `last` as the attempt set it. The failures > 0 condition keeps a count cleared in the
// meantime from falling below zero. The caller must list each key once.
bool Store::uncount(const QStringList &keys)
{
    if (!ensureOpen() || !begin())
        return false;
    QStringList sorted = keys;
    // The same order as in countIfAllowed(), so counting and taking back cannot wait for each
    // other's rows.
    sorted.sort();
    QSqlQuery &q = prepared("uncount", QStringLiteral("UPDATE signin_limits SET failures = failures - 1"
                                                      " WHERE key = ? AND failures > 0"));
    for (const QString &key : std::as_const(sorted)) {
        q.addBindValue(key);
        if (!exec(q)) {
            rollback();
            return false;
        }
        q.finish();
    }
    return commit();
}

// An unknown hash gives an empty inner optional. The age of the device is not judged here; `seen`
// is handed to the caller for that.
std::optional<std::optional<Store::Device>> Store::device(const QByteArray &hash)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("device", QStringLiteral("SELECT email, seen FROM signin_devices WHERE hash = ?"));
    q.addBindValue(QString::fromLatin1(hash));
    if (!exec(q))
        return std::nullopt;
    std::optional<Device> d;
    if (q.next())
        d = Device{q.value(0).toString(), q.value(1).toDouble()};
    q.finish();
    return d;
}

// A hash already stored gets the new address and time instead of a second row. The trimming below
// belongs to the same transaction.
bool Store::rememberDevice(const QByteArray &hash, const QString &email, double now, int keep)
{
    if (!ensureOpen() || !begin())
        return false;
    QSqlQuery &q = prepared("rememberDevice",
                            QStringLiteral("INSERT INTO signin_devices(hash, email, seen) VALUES(?, ?, ?)"
                                           " ON CONFLICT(hash) DO UPDATE SET email = excluded.email, seen = excluded.seen"));
    q.addBindValue(QString::fromLatin1(hash));
    q.addBindValue(email);
    q.addBindValue(now);
    if (!exec(q)) {
        rollback();
        return false;
    }
    q.finish();
    // Keeps the `keep` devices seen last, the new one competing with the rest: with keep 2 and
    // times 10, 20 and 30, the one at 10 goes. Equal times are ordered by hash, so the choice is
    // definite.
    QSqlQuery &d = prepared("dropOldDevices",
                            QStringLiteral("DELETE FROM signin_devices WHERE email = ? AND hash NOT IN"
                                           " (SELECT hash FROM signin_devices WHERE email = ? ORDER BY seen DESC, hash"
                                           " LIMIT ?)"));
    d.addBindValue(email);
    d.addBindValue(email);
    d.addBindValue(keep);
    if (!exec(d)) {
        rollback();
        return false;
    }
    d.finish();
    return commit();
}

bool Store::pruneDevices(double before)
{
    if (!ensureOpen())
        return false;
    QSqlQuery &q = prepared("pruneDevices", QStringLiteral("DELETE FROM signin_devices WHERE seen < ?"));
    q.addBindValue(before);
    const bool ok = exec(q);
    q.finish();
    return ok;
}

// A cleared key keeps a row with count 0 and the time of clearing, made if there was none;
// pruneFailures() gives such rows a limit of their own.
bool Store::clearFailures(const QStringList &keys, double now)
{
    if (!ensureOpen() || !begin())
        return false;
    QSqlQuery &q = prepared("clearFailures",
                            QStringLiteral("INSERT INTO signin_limits(key, failures, last) VALUES(?, 0, ?)"
                                           " ON CONFLICT(key) DO UPDATE SET failures = 0, last = excluded.last"));
    for (const QString &key : keys) {
        q.addBindValue(key);
        q.addBindValue(now);
        if (!exec(q)) {
            rollback();
            return false;
        }
        q.finish();
    }
    return commit();
}

// With failedBefore 500 and clearedBefore 100, a row last touched at 300 goes if it has failures
// and stays if its count is 0. Rows that lockCounts() made for refused attempts have last 0, so
// they go by the second condition.
bool Store::pruneFailures(double failedBefore, double clearedBefore)
{
    if (!ensureOpen())
        return false;
    QSqlQuery &q = prepared("pruneFailures",
                            QStringLiteral("DELETE FROM signin_limits WHERE (failures > 0 AND last < ?) OR last < ?"));
    q.addBindValue(failedBefore);
    q.addBindValue(clearedBefore);
    const bool ok = exec(q);
    q.finish();
    return ok;
}

// Uses the same strict comparison as useToken(): given the same cutoff, it removes just the tokens
// that would be refused there as expired.
bool Store::pruneTokens(double cutoff)
{
    if (!ensureOpen())
        return false;
    QSqlQuery &q = prepared("pruneTokens", QStringLiteral("DELETE FROM tokens WHERE last_used < ?"));
    q.addBindValue(cutoff);
    const bool ok = exec(q);
    q.finish();
    return ok;
}

std::optional<bool> Store::setKrx(const QString &email, const QString &krx)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("setKrx", QStringLiteral("UPDATE accounts SET krx = ? WHERE email = ?"));
    q.addBindValue(krx.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(krx));
    q.addBindValue(email);
    if (!exec(q))
        return std::nullopt;
    // Both databases count the rows matched, so setting the value an account already has still
    // reports it as found.
    const bool found = q.numRowsAffected() > 0;
    q.finish();
    return found;
}

} // namespace tolva
