#include "store/internal.h"

#include <QSqlQuery>
#include <QVariant>

namespace tolva {

// ---- accounts and tokens ---------------------------------------------------------

std::optional<qint64> Store::accountForToken(const QByteArray &tokenHash)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("tokenAccount", QStringLiteral("SELECT account_id FROM tokens WHERE hash = ?"));
    q.addBindValue(QString::fromLatin1(tokenHash));
    if (!exec(q))
        return std::nullopt;
    const qint64 id = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    return id;
}

static std::optional<Account> readAccount(QSqlQuery &q)
{
    if (!q.next())
        return std::nullopt;
    Account a;
    a.id = q.value(0).toLongLong();
    a.email = q.value(1).toString();
    a.pwhash = q.value(2).toString();
    a.krx = q.value(3).toString();
    return a;
}

std::optional<std::optional<Account>> Store::accountByEmail(const QString &email)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("accountByEmail",
                            QStringLiteral("SELECT id, email, pwhash, COALESCE(krx, '') FROM accounts WHERE email = ?"));
    q.addBindValue(email);
    if (!exec(q))
        return std::nullopt;
    std::optional<Account> a = readAccount(q);
    q.finish();
    return a;
}

std::optional<std::optional<Account>> Store::accountById(qint64 id)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("accountById",
                            QStringLiteral("SELECT id, email, pwhash, COALESCE(krx, '') FROM accounts WHERE id = ?"));
    q.addBindValue(id);
    if (!exec(q))
        return std::nullopt;
    std::optional<Account> a = readAccount(q);
    q.finish();
    return a;
}

std::optional<qint64> Store::createAccount(const QString &email, const QString &pwhash, const QString &krx,
                                           const QByteArray &tokenHash, double now)
{
    if (!ensureOpen() || !begin())
        return std::nullopt;
    QSqlQuery &q = prepared("createAccount",
                            QStringLiteral("INSERT INTO accounts(email, pwhash, krx, created) VALUES(?, ?, ?, ?)"
                                           " ON CONFLICT(email) DO NOTHING RETURNING id"));
    q.addBindValue(email);
    q.addBindValue(pwhash);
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
                            QStringLiteral("INSERT INTO tokens(hash, account_id, created) VALUES(?, ?, ?)"));
    t.addBindValue(QString::fromLatin1(tokenHash));
    t.addBindValue(id);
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
    QSqlQuery &t = prepared("addToken",
                            QStringLiteral("INSERT INTO tokens(hash, account_id, created) VALUES(?, ?, ?)"));
    t.addBindValue(QString::fromLatin1(tokenHash));
    t.addBindValue(account);
    t.addBindValue(now);
    const bool ok = exec(t);
    t.finish();
    return ok;
}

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

std::optional<bool> Store::setKrx(const QString &email, const QString &krx)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("setKrx", QStringLiteral("UPDATE accounts SET krx = ? WHERE email = ?"));
    q.addBindValue(krx.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(krx));
    q.addBindValue(email);
    if (!exec(q))
        return std::nullopt;
    const bool found = q.numRowsAffected() > 0;
    q.finish();
    return found;
}

} // namespace tolva
