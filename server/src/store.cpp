/*
 * Keeps accounts, login tokens, rigs, their history, queued commands and settings in SQLite or
 * PostgreSQL behind one class. open() connects and creates the schema; after that an operation
 * calls ensureOpen(), fetches its statement from the prepared() cache, binds, runs it through
 * exec() and finishes it, inside begin() and commit() where several statements belong together.
 * Failures go through noteFailure(), which on PostgreSQL marks the connection as suspect so that
 * the next ensureOpen() tests it or reconnects. Callers see a storage failure as false or an empty
 * optional, kept apart from ordinary answers such as an unknown token. Rig reports have two paths
 * that apply the same rules: writeReport() on SQLite and the SQL function tolva_report on
 * PostgreSQL, so a change to one belongs in the other too.
 */
#include "store.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>

// Info is the lowest level shown by default; the warnings logged for storage failures and
// reconnects are above it.
Q_LOGGING_CATEGORY(lcStore, "tolva.store", QtInfoMsg)

namespace tolva {

// The switch has no default, so Stopped and any number outside the enum both end at the last line
// and read as "stopped".
QString statusText(RigStatus s)
{
    switch (s) {
    case RigStatus::Mining: return QStringLiteral("mining");
    case RigStatus::Paused: return QStringLiteral("paused");
    case RigStatus::Stopped: break;
    }
    return QStringLiteral("stopped");
}

namespace {

// Reports save int(status) in the history table and rigs() turns the number back here, so these
// cases have to match the enum's numeric values. Any other stored number, say 7, reads as Stopped.
RigStatus statusFromInt(int v)
{
    switch (v) {
    case 0: return RigStatus::Mining;
    case 1: return RigStatus::Paused;
    default: return RigStatus::Stopped;
    }
}

// Runs in full at every open; IF NOT EXISTS leaves existing tables as they are, so editing a
// column here does not change a database that already has the table. The UNIQUE constraints are
// what the ON CONFLICT clauses further down rely on. Row ids start at 1, which leaves 0 free to
// mean "no such row" in the lookups.
const char *const kSqliteSchema[] = {
    "CREATE TABLE IF NOT EXISTS accounts(id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE,"
    " pwhash TEXT NOT NULL, krx TEXT, created REAL NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tokens(hash TEXT PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, created REAL NOT NULL)",
    "CREATE INDEX IF NOT EXISTS tokens_account ON tokens(account_id)",
    "CREATE TABLE IF NOT EXISTS rigs(id INTEGER PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, worker TEXT NOT NULL,"
    " report TEXT NOT NULL, last_seen REAL NOT NULL, owed REAL NOT NULL DEFAULT 0,"
    " UNIQUE(account_id, worker))",
    "CREATE TABLE IF NOT EXISTS history(rig_id INTEGER NOT NULL REFERENCES rigs(id) ON DELETE CASCADE,"
    " minute INTEGER NOT NULL, t INTEGER NOT NULL, hps REAL NOT NULL, status INTEGER NOT NULL,"
    " PRIMARY KEY(rig_id, minute)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS commands(id INTEGER PRIMARY KEY,"
    " rig_id INTEGER NOT NULL REFERENCES rigs(id) ON DELETE CASCADE, cmd TEXT NOT NULL, created REAL NOT NULL)",
    "CREATE INDEX IF NOT EXISTS commands_rig ON commands(rig_id, id)",
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

// The advisory lock and SET LOCAL last until the transaction ends, so the lock comes first and
// createSchema() runs the list in one transaction. In tolva_report, use_column makes a name that
// could be a column or a variable mean the column. SKIP LOCKED lets two simultaneous reports of
// one rig pass over a command the other is taking. The parameter order must match the call in
// writeReportsPg(); CREATE OR REPLACE updates the body, but a changed parameter list would create
// a second function beside the old one.
const char *const kPostgresSchema[] = {
    // Several instances may start at once on one database.
    "SELECT pg_advisory_xact_lock(7270001)",
    "SET LOCAL client_min_messages TO warning",
    "CREATE TABLE IF NOT EXISTS accounts(id BIGSERIAL PRIMARY KEY, email TEXT NOT NULL UNIQUE,"
    " pwhash TEXT NOT NULL, krx TEXT, created DOUBLE PRECISION NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tokens(hash TEXT PRIMARY KEY,"
    " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, created DOUBLE PRECISION NOT NULL)",
    "CREATE INDEX IF NOT EXISTS tokens_account ON tokens(account_id)",
    "CREATE TABLE IF NOT EXISTS rigs(id BIGSERIAL PRIMARY KEY,"
    " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, worker TEXT NOT NULL,"
    " report TEXT NOT NULL, last_seen DOUBLE PRECISION NOT NULL, owed DOUBLE PRECISION NOT NULL DEFAULT 0,"
    " UNIQUE(account_id, worker))",
    "CREATE TABLE IF NOT EXISTS history(rig_id BIGINT NOT NULL REFERENCES rigs(id) ON DELETE CASCADE,"
    " minute BIGINT NOT NULL, t BIGINT NOT NULL, hps DOUBLE PRECISION NOT NULL, status SMALLINT NOT NULL,"
    " PRIMARY KEY(rig_id, minute))",
    "CREATE TABLE IF NOT EXISTS commands(id BIGSERIAL PRIMARY KEY,"
    " rig_id BIGINT NOT NULL REFERENCES rigs(id) ON DELETE CASCADE, cmd TEXT NOT NULL,"
    " created DOUBLE PRECISION NOT NULL)",
    "CREATE INDEX IF NOT EXISTS commands_rig ON commands(rig_id, id)",
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    // One rig report: the token's account, the rig, its history point, the
    // pruning of points older than a day, and the oldest queued command.
    // Called once per report of a batch, in order, in one statement.
    "CREATE OR REPLACE FUNCTION tolva_report(p_hash TEXT, p_worker TEXT, p_report TEXT,"
    " p_now DOUBLE PRECISION, p_factor DOUBLE PRECISION, p_cap DOUBLE PRECISION, p_hps DOUBLE PRECISION,"
    " p_status SMALLINT)"
    " RETURNS TABLE(o_known BOOLEAN, o_owed DOUBLE PRECISION, o_cmd TEXT) LANGUAGE plpgsql AS $$\n"
    "#variable_conflict use_column\n"
    "DECLARE v_account BIGINT; v_rig BIGINT; v_owed DOUBLE PRECISION; v_cmd TEXT;"
    " v_minute BIGINT := floor(p_now / 60);\n"
    "BEGIN\n"
    " SELECT account_id INTO v_account FROM tokens WHERE hash = p_hash;\n"
    " IF NOT FOUND THEN RETURN QUERY SELECT false, CAST(0 AS DOUBLE PRECISION), CAST(NULL AS TEXT); RETURN; END IF;\n"
    " INSERT INTO rigs AS r (account_id, worker, report, last_seen, owed)"
    " VALUES (v_account, p_worker, p_report, p_now, 0)"
    " ON CONFLICT (account_id, worker) DO UPDATE SET"
    " owed = GREATEST(0, r.owed + p_factor * LEAST(GREATEST(excluded.last_seen - r.last_seen, 0), p_cap)),"
    " report = excluded.report, last_seen = excluded.last_seen"
    " RETURNING r.id, r.owed INTO v_rig, v_owed;\n"
    " INSERT INTO history AS h (rig_id, minute, t, hps, status)"
    " VALUES (v_rig, v_minute, CAST(floor(p_now) AS BIGINT), p_hps, p_status)"
    " ON CONFLICT (rig_id, minute) DO UPDATE SET t = excluded.t, hps = excluded.hps, status = excluded.status;\n"
    " DELETE FROM history WHERE rig_id = v_rig AND minute < v_minute - 1440;\n"
    " DELETE FROM commands WHERE id = (SELECT c.id FROM commands c WHERE c.rig_id = v_rig"
    " ORDER BY c.id LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING cmd INTO v_cmd;\n"
    " RETURN QUERY SELECT true, v_owed, v_cmd;\n"
    "END $$",
};

// A PostgreSQL array literal of texts: {"a","b\\"c"}.
QString pgTextArray(const QStringList &items)
{
    // An empty list gives {}. Every item is quoted, so an empty text, a comma, a brace or the word
    // NULL inside an item stays plain text.
    QString out = QStringLiteral("{");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        QString v = items[i];
        // Backslashes are doubled first; the other way round, the backslash put before a quote
        // would itself be doubled and the quote would end the item early. For example a\b becomes
        // a\\b, and a"b becomes a\"b.
        v.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        out += QLatin1Char('"') + v + QLatin1Char('"');
    }
    return out + QLatin1Char('}');
}

} // namespace

// Fills in the connection settings from the URL without opening anything. On false, *error holds
// the reason and db may be partly filled in, so it should not be opened.
bool configurePostgres(QSqlDatabase &db, const QString &url, QString *error)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != QLatin1String("postgres") && u.scheme() != QLatin1String("postgresql"))) {
        *error = QStringLiteral("not a postgres:// database URL");
        return false;
    }
    // The path carries the database name after one slash: "/tolva" gives "tolva". An empty name or
    // a further slash, as in "/a/b", is refused.
    QString name = u.path();
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the database URL names no database");
        return false;
    }
    // A URL without a host means this machine, and one without a port means 5432.
    db.setHostName(u.host().isEmpty() ? QStringLiteral("127.0.0.1") : u.host());
    db.setPort(u.port(5432));
    db.setDatabaseName(name);
    db.setUserName(u.userName());
    db.setPassword(u.password());
    QStringList options;
    // Values are decoded before the check below, so a semicolon written as %3B is caught as well.
    // Without that check it would split one option into two. A query of
    // sslmode=require&connect_timeout=5 ends up as "sslmode=require;connect_timeout=5".
    const auto items = QUrlQuery(u).queryItems(QUrl::FullyDecoded);
    for (const auto &[k, v] : items) {
        // connect options are "key=value" separated by ';'
        if (k.contains(QLatin1Char(';')) || v.contains(QLatin1Char(';'))) {
            *error = QStringLiteral("unsupported database URL option");
            return false;
        }
        options << k + QLatin1Char('=') + v;
    }
    if (!options.isEmpty())
        db.setConnectOptions(options.join(QLatin1Char(';')));
    return true;
}

// An empty URL selects SQLite in dataDir. The connection name contains the object's address, so
// two live stores in one process get separate connections. Nothing is opened here; open() has to
// succeed before the other calls. Qt ties a connection to the thread that opened it, so a store
// belongs to one thread.
Store::Store(const QString &dataDir, const QString &url)
    : m_kind(url.isEmpty() ? Kind::SQLite : Kind::PostgreSQL), m_dataDir(dataDir), m_url(url),
      m_connName(QStringLiteral("tolva-store-%1").arg(quintptr(this)))
{
}

Store::~Store()
{
    // The cached queries refer to the connection, so they go before it is closed and removed.
    qDeleteAll(m_prepared);
    m_prepared.clear();
    {
        // The inner block ends the life of this handle before removeDatabase(), which warns and
        // leaves queries unusable when a handle is still around. Passing false stops Qt from
        // opening the connection just to look it up.
        QSqlDatabase db = QSqlDatabase::database(m_connName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connName);
}

// Also serves as reconnect: anything left from an earlier connection is dropped first. That
// invalidates every reference handed out by prepared(), so it must not run while a caller is still
// using one.
bool Store::open(QString *error)
{
    qDeleteAll(m_prepared);
    m_prepared.clear();
    if (QSqlDatabase::contains(m_connName)) {
        QSqlDatabase::database(m_connName, false).close();
        QSqlDatabase::removeDatabase(m_connName);
    }
    if (m_kind == Kind::SQLite) {
        if (!QDir().mkpath(m_dataDir)) {
            *error = QStringLiteral("cannot create the data folder %1").arg(m_dataDir);
            return false;
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connName);
        db.setDatabaseName(QDir(m_dataDir).filePath(QStringLiteral("tolva.db")));
        // Another process may hold the write lock; SQLite then retries for up to 5000 ms before
        // the statement fails as busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            *error = db.lastError().text();
            return false;
        }
        QSqlQuery q(db);
        for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                   "PRAGMA foreign_keys=ON"}) {
            if (!q.exec(QString::fromLatin1(pragma))) {
                *error = q.lastError().text();
                return false;
            }
        }
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connName);
        if (!configurePostgres(db, m_url, error))
            return false;
        if (!db.open()) {
            *error = db.lastError().text();
            return false;
        }
    }
    // createSchema() reports through m_lastError, since its failures pass through noteFailure(),
    // so the text is copied to the caller from there.
    if (!createSchema()) {
        *error = m_lastError;
        return false;
    }
    // Cleared last: a failure at any earlier step leaves the flag as it was or, for a PostgreSQL
    // schema failure, raised.
    m_broken = false;
    return true;
}

// Runs the whole list in one transaction, so a failing statement leaves no half-made schema. It
// uses begin() directly and not ensureOpen(), which would call open() and come back here.
bool Store::createSchema()
{
    QSqlDatabase db = QSqlDatabase::database(m_connName, false);
    QSqlQuery q(db);
    if (!begin())
        return false;
    if (m_kind == Kind::SQLite) {
        for (const char *s : kSqliteSchema)
            if (!q.exec(QString::fromLatin1(s))) {
                noteFailure(q);
                rollback();
                return false;
            }
    } else {
        for (const char *s : kPostgresSchema)
            if (!q.exec(QString::fromLatin1(s))) {
                noteFailure(q);
                rollback();
                return false;
            }
    }
    // Releases the last statement before COMMIT runs on the same connection.
    q.finish();
    return commit();
}

void Store::noteFailure(const QSqlQuery &q)
{
    noteFailure(q.lastError().text());
}

void Store::noteFailure(const QString &what)
{
    // Kept for open(), which passes the text on when the schema fails.
    m_lastError = what;
    qCWarning(lcStore) << "storage failure:" << what;
    // A lost PostgreSQL connection shows up as an ordinary failure; check it
    // (and reconnect) before the next operation.
    if (m_kind == Kind::PostgreSQL)
        m_broken = true;
}

// Must come before prepared() and outside a transaction, because a reconnect throws away the
// cached statements and any open transaction. With the flag down it costs nothing; with it up, one
// SELECT 1 decides between carrying on and reopening. An ordinary SQL error, such as a duplicate
// key, therefore costs one extra round trip and keeps the connection and its cache.
bool Store::ensureOpen()
{
    if (!m_broken)
        return true;
    {
        // The handle and the query live in their own block so that both are gone when open()
        // removes the connection.
        QSqlDatabase db = QSqlDatabase::database(m_connName, false);
        QSqlQuery q(db);
        if (db.isOpen() && q.exec(QStringLiteral("SELECT 1"))) {
            m_broken = false;
            return true;
        }
    }
    qCWarning(lcStore) << "reconnecting to the database";
    QString error;
    if (!open(&error)) {
        // The flag stays up after a failed reconnect, so the next operation tries again.
        m_lastError = error;
        m_broken = true;
        return false;
    }
    return true;
}

// Returns the cached statement for key and prepares it on first use. The SQL is looked at just
// that first time, so one key must go with one SQL text wherever it appears; "tokenAccount" and
// "addToken" are each used in two places. The store owns the query, and the reference holds until
// the next open() or the destructor.
QSqlQuery &Store::prepared(const char *key, const QString &sql)
{
    // The lookup wraps the key's characters without copying them, while the insert below makes its
    // own copy for the cache to keep.
    auto it = m_prepared.find(QByteArray::fromRawData(key, qstrlen(key)));
    if (it != m_prepared.end())
        return **it;
    auto *q = new QSqlQuery(QSqlDatabase::database(m_connName, false));
    // Has to be set before the query is prepared. Rows are read once, front to back, so Qt need
    // not hold on to those already passed.
    q->setForwardOnly(true);
    if (!q->prepare(sql))
        qCWarning(lcStore) << "cannot prepare" << key << q->lastError().text();
    m_prepared.insert(QByteArray(key), q);
    return *q;
}

// On failure the statement is already logged and finished, so a caller outside a transaction can
// return at once; one inside still has to call rollback().
bool Store::exec(QSqlQuery &q)
{
    if (q.exec())
        return true;
    noteFailure(q);
    q.finish();
    return false;
}

// Pass write = false for transactions that just read, so they do not take SQLite's write lock.
// PostgreSQL gets a plain BEGIN either way.
bool Store::begin(bool write)
{
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    // IMMEDIATE: a writing transaction takes the write lock at once, so that
    // a second process (an admin command) waits on the busy timeout instead
    // of failing half-way.
    if (q.exec(m_kind == Kind::SQLite && write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return true;
    noteFailure(q);
    return false;
}

// A failed COMMIT can leave the transaction open, which would make the next BEGIN fail, so it is
// rolled back here. Callers do not roll back again after a false result.
bool Store::commit()
{
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    if (q.exec(QStringLiteral("COMMIT")))
        return true;
    noteFailure(q);
    rollback();
    return false;
}

void Store::rollback()
{
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    // The result is ignored: the failure that led here has been noted already, and a lost
    // connection has nothing left to undo.
    q.exec(QStringLiteral("ROLLBACK"));
}

// ---- accounts and tokens ---------------------------------------------------------

std::optional<qint64> Store::accountForToken(const QByteArray &tokenHash)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("tokenAccount", QStringLiteral("SELECT account_id FROM tokens WHERE hash = ?"));
    q.addBindValue(QString::fromLatin1(tokenHash));
    if (!exec(q))
        return std::nullopt;
    // The value is copied out before finish(), which discards the row and frees the statement for
    // its next use.
    const qint64 id = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    return id;
}

// Reads columns by position, so both account queries must select id, email, pwhash and krx in this
// order. No row gives an empty optional.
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

// The outer optional is empty when storage failed; the inner one is empty when no account has this
// email. The comparison is exact, so the caller has to pass the email in the form it was stored.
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

// Same two-level result as accountByEmail(): the outer level says whether the read worked, the
// inner one whether the account exists.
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

// Adds the account and its first token in one transaction, so neither exists without the other.
// Returns the new id, 0 when the email is taken, or no value when storage failed.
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
    // An empty krx is stored as NULL; the account queries turn it back into an empty string with
    // COALESCE.
    q.addBindValue(krx.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(krx));
    q.addBindValue(now);
    if (!exec(q)) {
        rollback();
        return std::nullopt;
    }
    // ON CONFLICT DO NOTHING returns no row for a duplicate email, which shows up as id 0 and not
    // as an SQL error. The unique constraint decides, so two simultaneous sign-ups cannot both
    // win.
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

// False covers a lost database as well as a constraint error, such as a hash already present or an
// account that does not exist.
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

// True means the delete ran, even if no token had this hash, so revoking twice succeeds both
// times.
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

// No value means storage failed, false means no account has this email. An empty krx clears the
// field to NULL.
std::optional<bool> Store::setKrx(const QString &email, const QString &krx)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("setKrx", QStringLiteral("UPDATE accounts SET krx = ? WHERE email = ?"));
    q.addBindValue(krx.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(krx));
    q.addBindValue(email);
    if (!exec(q))
        return std::nullopt;
    // Both databases count the rows matched by WHERE, so setting the value it already had still
    // counts as found.
    const bool found = q.numRowsAffected() > 0;
    q.finish();
    return found;
}

// ---- rigs ------------------------------------------------------------------------

std::vector<std::optional<ReportResult>> Store::storeReports(const std::vector<ReportWrite> &ws)
{
    // One slot per report, in the order of ws. A slot left empty means that report was not stored;
    // a report with an unknown token does get a result, with known set to false.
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
        // A single report has now been tried twice on its own, so splitting the batch would send
        // the same statement again.
        if (ws.size() == 1 || !ensureOpen())
            return out;
        qCWarning(lcStore) << "batch of" << ws.size() << "reports failed; storing them one by one";
        for (size_t i = 0; i < ws.size(); ++i) {
            std::vector<ReportResult> one(1);
            // Each call is a single statement and so its own transaction; one bad report leaves
            // its slot empty and the others still go in.
            if (writeReportsPg({ws[i]}, &one))
                out[i] = one[0];
        }
        return out;
    }

    // A lone report goes straight to the loop below, which does the same work. If begin() fails
    // here, the reports are tried there too.
    if (ws.size() > 1 && begin()) {
        bool ok = true;
        for (size_t i = 0; ok && i < ws.size(); ++i)
            ok = writeReport(ws[i], &res[i]);
        // Results are handed out once the commit has succeeded. Before that a later failure could
        // still undo them, and a caller would pass on a command that is still queued.
        if (ok && commit()) {
            for (size_t i = 0; i < ws.size(); ++i)
                out[i] = res[i];
            return out;
        }
        // ok still true means the commit failed, and commit() has already rolled back. Otherwise a
        // report failed with the transaction open, and it has to be closed before the loop can
        // begin its own.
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

// One statement for the whole batch. It commits without waiting for the
// disk flush, like SQLite's WAL at synchronous=NORMAL: a database crash may
// lose the last fraction of a second of reports (each rig reports again
// within half a minute, owed seconds move by at most that much, and commands
// are idempotent, so one delivered again does no harm). Accounts and tokens
// keep full durability. Otherwise every batch would wait for a disk flush.
bool Store::writeReportsPg(const std::vector<ReportWrite> &ws, std::vector<ReportResult> *res)
{
    QStringList hashes, workers, reports, nows, factors, hpss, statuses;
    for (const ReportWrite &w : ws) {
        hashes << QString::fromLatin1(w.tokenHash);
        workers << w.worker;
        reports << QString::fromUtf8(w.reportJson);
        // Seventeen significant digits bring a double back exactly; fewer would shift the times
        // from which the gaps are computed.
        nows << QString::number(w.now, 'g', 17);
        factors << QString::number(w.owedFactor, 'g', 17);
        hpss << QString::number(w.hps, 'g', 17);
        statuses << QString::number(int(w.status));
    }
    // cfg appears in FROM because PostgreSQL does not run a SELECT in a WITH clause that nothing
    // refers to. WITH ORDINALITY numbers the array positions as n, and sorting by it returns the
    // rows in the order of ws, so results can be matched by position.
    QSqlQuery &q = prepared(
        "reportsPg",
        // set_config(..., true) holds for this statement's own transaction,
        // and the setting in force at commit decides how it commits.
        QStringLiteral("WITH cfg AS (SELECT set_config('synchronous_commit', 'off', true))"
                       " SELECT r.o_known, r.o_owed, r.o_cmd FROM cfg, unnest(CAST(? AS TEXT[]), CAST(? AS TEXT[]),"
                       " CAST(? AS TEXT[]), CAST(? AS DOUBLE PRECISION[]), CAST(? AS DOUBLE PRECISION[]),"
                       " CAST(? AS DOUBLE PRECISION[]), CAST(? AS SMALLINT[]))"
                       " WITH ORDINALITY AS i(h, w, rep, t, f, hps, st, n)"
                       " CROSS JOIN LATERAL tolva_report(i.h, i.w, i.rep, i.t, i.f, CAST(? AS DOUBLE PRECISION),"
                       " i.hps, i.st) AS r ORDER BY i.n"));
    q.addBindValue(pgTextArray(hashes));
    q.addBindValue(pgTextArray(workers));
    q.addBindValue(pgTextArray(reports));
    // Numbers contain no commas, quotes or backslashes, so they are joined as they are and skip
    // pgTextArray().
    q.addBindValue(QLatin1Char('{') + nows.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.addBindValue(QLatin1Char('{') + factors.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.addBindValue(QLatin1Char('{') + hpss.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.addBindValue(QLatin1Char('{') + statuses.join(QLatin1Char(',')) + QLatin1Char('}'));
    // One cap serves the whole batch, while writeReport() uses each report's own. Reports in a
    // batch need the same gapCap for both databases to give the same result.
    q.addBindValue(ws.front().gapCap);
    if (!exec(q))
        return false;
    size_t i = 0;
    for (; q.next() && i < ws.size(); ++i) {
        ReportResult &r = (*res)[i];
        r.known = q.value(0).toBool();
        r.owedSecs = q.value(1).toDouble();
        r.cmd = q.value(2).isNull() ? std::nullopt : std::optional<QString>(q.value(2).toString());
    }
    q.finish();
    if (i != ws.size()) {
        noteFailure(QStringLiteral("rig reports returned %1 rows for %2").arg(i).arg(ws.size()));
        return false;
    }
    return true;
}

// Stores one report inside a transaction the caller has begun, and leaves commit or rollback to
// the caller. False means a storage failure; an unknown token returns true with known = false and
// writes nothing, so it does not spoil the rest of a batch.
bool Store::writeReport(const ReportWrite &w, ReportResult *res)
{
    // Two reports in the same minute share one history row and the later one replaces the earlier.
    // With now = 125.7 the minute is 2 and the stored t is 125.
    const qint64 minute = qint64(std::floor(w.now / 60));
    QSqlQuery &t = prepared("tokenAccount", QStringLiteral("SELECT account_id FROM tokens WHERE hash = ?"));
    t.addBindValue(QString::fromLatin1(w.tokenHash));
    if (!exec(t))
        return false;
    const qint64 account = t.next() ? t.value(0).toLongLong() : 0;
    t.finish();
    res->known = account != 0;
    if (!res->known)
        return true;

    // Owed seconds move by factor * (time since this rig's last report,
    // never negative, capped) and never go below 0; a new rig starts at 0.
    QSqlQuery &up = prepared(
        "upsertRig",
        QStringLiteral("INSERT INTO rigs(account_id, worker, report, last_seen, owed) VALUES(?, ?, ?, ?, 0)"
                       " ON CONFLICT(account_id, worker) DO UPDATE SET"
                       " owed = MAX(0, rigs.owed + ? * MIN(MAX(excluded.last_seen - rigs.last_seen, 0), ?)),"
                       " report = excluded.report, last_seen = excluded.last_seen RETURNING id, owed"));
    // The last two values are used when the rig already exists. Example: 10 seconds owed, last
    // seen at 1000, now 1030, cap 20. The gap of 30 is cut to 20, so a factor of 0.5 gives 10 + 10
    // = 20, and a factor of -1 gives 10 - 20 = -10, raised to 0.
    up.addBindValue(account);
    up.addBindValue(w.worker);
    up.addBindValue(QString::fromUtf8(w.reportJson));
    up.addBindValue(w.now);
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
    res->owedSecs = up.value(1).toDouble();
    // Finished before the commit, because SQLite refuses to commit while a writing statement still
    // has rows to return.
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
    // 1440 is the number of minutes in a day: at minute 5000, rows below 3560 are deleted and 3560
    // itself stays.
    prune.addBindValue(minute - 1440);
    if (!exec(prune))
        return false;
    prune.finish();

    // Takes the oldest command off the queue and reads it in the same statement. If the
    // transaction is rolled back, the command is back in the queue for the next report.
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

// A rig that has not reported yet, or an unknown worker, owes 0.0; no value means the read failed.
std::optional<double> Store::owedSecs(qint64 account, const QString &worker)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("owed", QStringLiteral("SELECT owed FROM rigs WHERE account_id = ? AND worker = ?"));
    q.addBindValue(account);
    q.addBindValue(worker);
    if (!exec(q))
        return std::nullopt;
    const double owed = q.next() ? q.value(0).toDouble() : 0.0;
    q.finish();
    return owed;
}

// Builds each rig from three queries, for rigs, commands and history, joined in memory through
// index. History holds the points later than since. An account without rigs gives an empty list,
// not a failure.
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
    // Filled after the sort, since it maps a rig id to its position in out; sorting later would
    // attach commands and history to the wrong rigs.
    for (qsizetype i = 0; i < out.size(); ++i)
        index.insert(out[i].id, i);

    // Ordering by command id gives the order in which they were queued, which is also the order in
    // which reports take them.
    QSqlQuery &c = prepared("rigCommands",
                            QStringLiteral("SELECT c.rig_id, c.cmd FROM commands c JOIN rigs r ON r.id = c.rig_id"
                                           " WHERE r.account_id = ? ORDER BY c.id"));
    c.addBindValue(account);
    if (!exec(c)) {
        rollback();
        return std::nullopt;
    }
    while (c.next()) {
        // A row whose rig is not in the list from the first query is passed over, here and in the
        // history loop.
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
    // t holds whole seconds, so since is rounded down: 100.9 becomes t > 100, and the first point
    // returned can be 101.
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

// Looks up the rig, checks the limit and adds the command in one writing transaction; on SQLite
// that keeps another process from adding a command between the count and the insert. *pending is
// set for Queued and TooMany and left untouched for NoSuchRig or a storage failure.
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
    // The limit counts commands already waiting: with maxPending 5, the fifth is accepted and a
    // sixth is refused with the five waiting ones in *pending.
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
    // The list is extended after the commit, so it shows the new command just when it is really
    // stored.
    cmds.append(cmd);
    *pending = cmds;
    return QueueResult::Queued;
}

// ---- settings --------------------------------------------------------------------

std::optional<QString> Store::setting(const QString &key)
{
    if (!ensureOpen())
        return std::nullopt;
    QSqlQuery &q = prepared("getSetting", QStringLiteral("SELECT value FROM settings WHERE key = ?"));
    q.addBindValue(key);
    if (!exec(q))
        return std::nullopt;
    QString v;
    if (q.next())
        v = q.value(0).toString();
    q.finish();
    return v;
}

// Inserts the key or replaces its value in one statement, so no earlier check for the key is
// needed.
bool Store::setSetting(const QString &key, const QString &value)
{
    if (!ensureOpen())
        return false;
    QSqlQuery &q = prepared("setSetting",
                            QStringLiteral("INSERT INTO settings(key, value) VALUES(?, ?)"
                                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    q.addBindValue(key);
    q.addBindValue(value);
    const bool ok = exec(q);
    q.finish();
    return ok;
}

} // namespace tolva
