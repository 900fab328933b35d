/*
 * Opens and keeps one named Qt database connection per store, to SQLite or PostgreSQL, and gives
 * the store's other methods their common steps on it. An operation first calls ensureOpen, then
 * begin if it needs a transaction, then fetches statements through prepared and runs them with
 * exec, ending in commit or rollback. Failures pass through noteFailure, which on PostgreSQL sets
 * m_broken; the next ensureOpen then tests the connection and reopens it if need be. Reopening
 * discards the cached statements, so a reference from prepared must not be kept across ensureOpen.
 */
#include "store/internal.h"

#include "base/metrics.h"
#include "store/checkpoint.h"

#include <QDir>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcStore, "tolva.store", QtInfoMsg)

namespace tolva {

QString statusText(RigStatus s)
{
    // Stopped, and a value outside the three, end in the return after the switch.
    switch (s) {
    case RigStatus::Mining: return QStringLiteral("mining");
    case RigStatus::Paused: return QStringLiteral("paused");
    case RigStatus::Stopped: break;
    }
    return QStringLiteral("stopped");
}

// Connects to nothing yet; open does that. The object's address in the connection name keeps two
// live stores apart in Qt's process-wide list of connections.
Store::Store(const QString &dataDir, const QString &url, Role role)
    : m_kind(url.isEmpty() ? Kind::SQLite : Kind::PostgreSQL), m_role(role), m_dataDir(dataDir), m_url(url),
      m_connName(QStringLiteral("tolva-store-%1").arg(quintptr(this)))
{
}

Store::~Store()
{
    // Waits for the checkpoint thread to end, including a pass it may be in the middle of.
    m_checkpointer.reset();
    // The statements go before their connection: Qt's removeDatabase must not find queries still
    // using it.
    qDeleteAll(m_prepared);
    m_prepared.clear();
    {
        // The inner block ends this handle before removeDatabase, for the same reason. Passing
        // false looks the connection up without opening it.
        QSqlDatabase db = QSqlDatabase::database(m_connName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connName);
}

// Serves both the first opening and a reconnect, so it starts by clearing whatever an earlier
// attempt left, even a failed one, whose connection name stays registered.
bool Store::open(QString *error)
{
    qDeleteAll(m_prepared);
    m_prepared.clear();
    if (QSqlDatabase::contains(m_connName)) {
        QSqlDatabase::database(m_connName, false).close();
        QSqlDatabase::removeDatabase(m_connName);
    }
    if (!(m_kind == Kind::SQLite ? openSqlite(error) : openPostgres(error)))
        return false;
    // Only the serving role creates tables.
    if (m_role == Role::Serving && !createSchema()) {
        *error = m_lastError;
        return false;
    }
    m_broken = false;
    return true;
}

bool Store::openSqlite(QString *error)
{
    if (m_role == Role::Reader)
        return openSqliteReader(error);
    // E-mail addresses and password hashes: the folder and the database's
    // files are for the service's own user only.
    if (!QDir().mkpath(m_dataDir) || ::chmod(QFile::encodeName(m_dataDir).constData(), S_IRWXU) != 0) {
        *error = QStringLiteral("cannot create the data folder %1 (or make it private)").arg(m_dataDir);
        return false;
    }
    const QString file = QDir(m_dataDir).filePath(QStringLiteral("tolva.db"));
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QByteArray path = QFile::encodeName(file + QLatin1String(suffix));
        // A file that does not exist is no error: on a first start there is none, and the log
        // files come and go with use.
        if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 && errno != ENOENT) {
            *error = QStringLiteral("cannot make %1 private").arg(QString::fromLocal8Bit(path));
            return false;
        }
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connName);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    // SQLite creates the database and its journal files with the
    // process's umask (its -wal and -shm follow the database's mode).
    const mode_t oldMask = ::umask(S_IRWXG | S_IRWXO);
    const bool opened = db.open();
    const bool ok = opened && setSqlitePragmas(db, error);
    ::umask(oldMask);
    if (!opened) {
        *error = db.lastError().text();
        return false;
    }
    if (!ok)
        return false;
    // Started only once the database is in WAL mode, and kept when open runs again, since it has a
    // connection of its own.
    if (!m_checkpointer)
        m_checkpointer = std::make_unique<WalCheckpointer>(file);
    return true;
}

bool Store::openSqliteReader(QString *error)
{
    // The serving store has made the folder, the file and its log; this
    // connection only reads them (WAL: beside the writer, not waiting for it).
    const QString file = QDir(m_dataDir).filePath(QStringLiteral("tolva.db"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connName);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // Makes SQLite refuse writes on this connection.
    if (!q.exec(QStringLiteral("PRAGMA query_only=1"))) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

bool Store::setSqlitePragmas(QSqlDatabase &db, QString *error)
{
    QSqlQuery q(db);
    // The log is copied back into the database by the checkpoint thread;
    // this connection does it itself only should that thread fall far
    // behind (or could not open the database).
    const QString autoCheckpoint =
        QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(4 * WalCheckpointer::kRestartFrames);
    // The automatic checkpoint comes to 4 * 4096 = 16384 frames, or 64 MiB of 4 KiB pages, four
    // times the size at which the thread restarts the log. Foreign keys are a per-connection
    // setting in SQLite, so each opening has to turn them on again.
    for (const QString &pragma : {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL"),
                                  QStringLiteral("PRAGMA foreign_keys=ON"), autoCheckpoint}) {
        if (!q.exec(pragma)) {
            *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

bool Store::openPostgres(QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connName);
    if (!configurePostgres(db, m_url, error))
        return false;
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

void Store::noteFailure(const QSqlQuery &q)
{
    noteFailure(q.lastError().text());
}

void Store::noteFailure(const QString &what)
{
    m_lastError = what;
    Metrics::instance().databaseError();
    qCWarning(lcStore) << "storage failure:" << what;
    // A lost PostgreSQL connection shows up as an ordinary failure; check it
    // (and reconnect) before the next operation.
    if (m_kind == Kind::PostgreSQL)
        m_broken = true;
}

bool Store::ensureOpen()
{
    if (!m_broken)
        return true;
    {
        // Most failures, such as a violated constraint, leave the connection usable, so a trivial
        // query decides. The block ends db and q before open removes the connection they refer to.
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
        m_lastError = error;
        // Still marked broken, so the next operation tries to reconnect again.
        m_broken = true;
        return false;
    }
    return true;
}

// The key alone identifies a statement: sql is read only on the first call, so one key must always
// come with the same text. Callers share the one query object and should finish it before it is
// used again.
QSqlQuery &Store::prepared(const char *key, const QString &sql)
{
    auto it = m_prepared.find(QByteArray::fromRawData(key, qstrlen(key)));
    if (it != m_prepared.end())
        return **it;
    auto *q = new QSqlQuery(QSqlDatabase::database(m_connName, false));
    q->setForwardOnly(true);
    if (!q->prepare(sql))
        qCWarning(lcStore) << "cannot prepare" << key << q->lastError().text();
    // The lookup wraps the caller's characters without copying; the stored key is a copy of its
    // own.
    m_prepared.insert(QByteArray(key), q);
    return *q;
}

// Does not roll back on failure; a caller inside a transaction has to.
bool Store::exec(QSqlQuery &q)
{
    if (q.exec())
        return true;
    noteFailure(q);
    q.finish();
    return false;
}

bool Store::begin(bool write)
{
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    // IMMEDIATE: a writing transaction takes the write lock at once, so that
    // a second process (an admin command) waits on the busy timeout instead
    // of failing half-way.
    if (q.exec(m_kind == Kind::SQLite && write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return true;
    // No transaction is open after this, so callers return without a rollback.
    noteFailure(q);
    return false;
}

bool Store::commit()
{
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    if (q.exec(QStringLiteral("COMMIT")))
        return true;
    noteFailure(q);
    // A COMMIT can fail and leave the transaction open, as when SQLite is busy, and the next BEGIN
    // would then fail. Callers must not roll back again.
    rollback();
    return false;
}

void Store::rollback()
{
    QSqlQuery q(QSqlDatabase::database(m_connName, false));
    // The result is ignored: the transaction may already be gone, and the failure that led here
    // has been noted.
    q.exec(QStringLiteral("ROLLBACK"));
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
    // Stays a null string when the key has no row, which callers can tell from nullopt, a storage
    // failure.
    QString v;
    if (q.next())
        v = q.value(0).toString();
    q.finish();
    return v;
}

// Calls no begin, so outside a caller's transaction the single statement commits by itself.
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
