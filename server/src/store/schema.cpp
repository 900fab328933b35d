// The tables, the same in SQLite and PostgreSQL but for their types, and the
// PostgreSQL function that stores one rig report.
#include "store/internal.h"

#include <QSqlQuery>
#include <QVariant>

#include <optional>
#include <span>

namespace tolva {

namespace {

// E-mail alerts about quiet rigs, one row per account that set them: on or
// off, after how many seconds without a report, since when (an outage that
// began before is not reported), when the address was confirmed, the pending
// confirmation (its token's SHA-256 and expiry) and the confirmation mails
// sent in the current hour.
const char kSqliteAlerts[] =
    "CREATE TABLE IF NOT EXISTS alerts(account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,"
    " enabled INTEGER NOT NULL DEFAULT 0, quiet_secs INTEGER NOT NULL, since REAL NOT NULL DEFAULT 0, confirmed REAL,"
    " token_hash TEXT UNIQUE, token_expires REAL, mails_window REAL NOT NULL DEFAULT 0, mails INTEGER NOT NULL DEFAULT 0)";
const char kPostgresAlerts[] =
    "CREATE TABLE IF NOT EXISTS alerts(account_id BIGINT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,"
    " enabled INTEGER NOT NULL DEFAULT 0, quiet_secs INTEGER NOT NULL, since DOUBLE PRECISION NOT NULL DEFAULT 0,"
    " confirmed DOUBLE PRECISION, token_hash TEXT UNIQUE, token_expires DOUBLE PRECISION,"
    " mails_window DOUBLE PRECISION NOT NULL DEFAULT 0, mails INTEGER NOT NULL DEFAULT 0)";
// What the watcher for quiet rigs reads. A rig's `alerted` is when it was
// reported quiet (NULL while it reports); its `seen_mark` is a time at most
// 5 minutes before its last report, moved on only when the report is 5
// minutes past it, so the index on it is written by one report in ten, not
// by every one (on PostgreSQL the others stay HOT updates). The rigs that
// stopped lately are a short range of that index.
// The alerts about sick rigs that are open: one row per rig and kind
// ("slow", "paused", "crashing") from the pass that raised it until the rig
// is seen well again. The key makes the claim: of several instances, the one
// whose insert makes the row sends the alert.
const char kSqliteRigAlerts[] =
    "CREATE TABLE IF NOT EXISTS rig_alerts(rig_id INTEGER NOT NULL REFERENCES rigs(id) ON DELETE CASCADE,"
    " kind TEXT NOT NULL, since REAL NOT NULL, PRIMARY KEY(rig_id, kind)) WITHOUT ROWID";
const char kPostgresRigAlerts[] =
    "CREATE TABLE IF NOT EXISTS rig_alerts(rig_id BIGINT NOT NULL REFERENCES rigs(id) ON DELETE CASCADE,"
    " kind TEXT NOT NULL, since DOUBLE PRECISION NOT NULL, PRIMARY KEY(rig_id, kind))";
const char kAlertsOnIndex[] = "CREATE INDEX IF NOT EXISTS alerts_on ON alerts(account_id) WHERE enabled = 1 AND confirmed IS NOT NULL";
const char kRigsAlertedIndex[] = "CREATE INDEX IF NOT EXISTS rigs_alerted ON rigs(alerted) WHERE alerted IS NOT NULL";
const char kRigsSeenMarkIndex[] = "CREATE INDEX IF NOT EXISTS rigs_seen_mark ON rigs(seen_mark) WHERE alerted IS NULL";

const char *const kSqliteSchema[] = {
    "CREATE TABLE IF NOT EXISTS accounts(id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE,"
    " pwhash TEXT NOT NULL, krx TEXT, created REAL NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tokens(hash TEXT PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, created REAL NOT NULL,"
    " last_used REAL NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS tokens_account ON tokens(account_id)",
    "CREATE TABLE IF NOT EXISTS rigs(id INTEGER PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, worker TEXT NOT NULL,"
    " report TEXT NOT NULL, last_seen REAL NOT NULL, owed REAL NOT NULL DEFAULT 0,"
    " UNIQUE(account_id, worker))",
    "CREATE TABLE IF NOT EXISTS history(rig_id INTEGER NOT NULL REFERENCES rigs(id) ON DELETE CASCADE,"
    " minute INTEGER NOT NULL, t INTEGER NOT NULL, hps REAL NOT NULL, status INTEGER NOT NULL,"
    " PRIMARY KEY(rig_id, minute)) WITHOUT ROWID",
    // delivered: when the command last went out in a report's reply (NULL:
    // still queued). It is deleted once the rig confirms it (or, for a rig
    // that does not confirm, once that reply has reached the network).
    // AUTOINCREMENT: an id is never given twice, even after the newest
    // command was deleted, so a rig's confirmation of one command can never
    // name a later one.
    "CREATE TABLE IF NOT EXISTS commands(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " rig_id INTEGER NOT NULL REFERENCES rigs(id) ON DELETE CASCADE, cmd TEXT NOT NULL, created REAL NOT NULL,"
    " delivered REAL)",
    "CREATE INDEX IF NOT EXISTS commands_rig ON commands(rig_id, id)",
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS signin_limits(key TEXT PRIMARY KEY, failures INTEGER NOT NULL, last REAL NOT NULL)",
    // Devices that signed in before, by the SHA-256 of their secret.
    "CREATE TABLE IF NOT EXISTS signin_devices(hash TEXT PRIMARY KEY, email TEXT NOT NULL, seen REAL NOT NULL)",
    "CREATE INDEX IF NOT EXISTS signin_devices_email ON signin_devices(email, seen)",
    kSqliteAlerts,
    kAlertsOnIndex,
    kSqliteRigAlerts,
};

const char *const kPostgresTables[] = {
    // Several instances may start at once on one database.
    "SELECT pg_advisory_xact_lock(7270001)",
    "SET LOCAL client_min_messages TO warning",
    "CREATE TABLE IF NOT EXISTS accounts(id BIGSERIAL PRIMARY KEY, email TEXT NOT NULL UNIQUE,"
    " pwhash TEXT NOT NULL, krx TEXT, created DOUBLE PRECISION NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tokens(hash TEXT PRIMARY KEY,"
    " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, created DOUBLE PRECISION NOT NULL)",
    "CREATE TABLE IF NOT EXISTS rigs(id BIGSERIAL PRIMARY KEY,"
    " account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, worker TEXT NOT NULL,"
    " report TEXT NOT NULL, last_seen DOUBLE PRECISION NOT NULL, owed DOUBLE PRECISION NOT NULL DEFAULT 0,"
    " UNIQUE(account_id, worker))",
    "CREATE TABLE IF NOT EXISTS history(rig_id BIGINT NOT NULL REFERENCES rigs(id) ON DELETE CASCADE,"
    " minute BIGINT NOT NULL, t BIGINT NOT NULL, hps DOUBLE PRECISION NOT NULL, status SMALLINT NOT NULL,"
    " PRIMARY KEY(rig_id, minute))",
    "CREATE TABLE IF NOT EXISTS commands(id BIGSERIAL PRIMARY KEY,"
    " rig_id BIGINT NOT NULL REFERENCES rigs(id) ON DELETE CASCADE, cmd TEXT NOT NULL,"
    " created DOUBLE PRECISION NOT NULL, delivered DOUBLE PRECISION)",
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS signin_limits(key TEXT PRIMARY KEY, failures INTEGER NOT NULL,"
    " last DOUBLE PRECISION NOT NULL)",
    "CREATE TABLE IF NOT EXISTS signin_devices(hash TEXT PRIMARY KEY, email TEXT NOT NULL,"
    " seen DOUBLE PRECISION NOT NULL)",
    kPostgresAlerts,
    kPostgresRigAlerts,
};

// Columns added since the first version: commands kept until sent, the
// account's number of rigs (NULL until the account's next new rig counts
// them once), its disabling, what the watcher for quiet rigs reads, and the
// reason a paused rig gave, kept with its history point (NULL: none, and
// for every point stored before).
struct AddedColumn {
    const char *table;
    const char *column;
    const char *sqliteType;
    const char *postgresType;
};
const AddedColumn kAddedColumns[] = {
    {"commands", "delivered", "REAL", "DOUBLE PRECISION"},
    {"accounts", "rig_count", "INTEGER", "INTEGER"},
    {"accounts", "disabled", "REAL", "DOUBLE PRECISION"},
    {"rigs", "alerted", "REAL", "DOUBLE PRECISION"},
    {"rigs", "seen_mark", "REAL", "DOUBLE PRECISION"},
    {"history", "why", "TEXT", "TEXT"},
};

// PostgreSQL's indexes, by name.
struct Index {
    const char *name;
    const char *create;
};
const Index kPostgresIndexes[] = {
    {"tokens_account", "CREATE INDEX IF NOT EXISTS tokens_account ON tokens(account_id)"},
    {"commands_rig", "CREATE INDEX IF NOT EXISTS commands_rig ON commands(rig_id, id)"},
    {"signin_devices_email", "CREATE INDEX IF NOT EXISTS signin_devices_email ON signin_devices(email, seen)"},
    {"alerts_on", kAlertsOnIndex},
    {"rigs_alerted", kRigsAlertedIndex},
    {"rigs_seen_mark", kRigsSeenMarkIndex},
};

// Columns of `alerts` added with the kinds beside "stopped" and "back": each
// kind on or off with its threshold (the defaults are what an account had
// before: "stopped" and "back" alone), the web push address, its signing
// secret and the push checks and tests counted in the current hour.
const AddedColumn kAlertColumns[] = {
    {"alerts", "on_stopped", "INTEGER NOT NULL DEFAULT 1", "INTEGER NOT NULL DEFAULT 1"},
    {"alerts", "on_back", "INTEGER NOT NULL DEFAULT 1", "INTEGER NOT NULL DEFAULT 1"},
    {"alerts", "on_slow", "INTEGER NOT NULL DEFAULT 0", "INTEGER NOT NULL DEFAULT 0"},
    {"alerts", "slow_pct", "INTEGER NOT NULL DEFAULT 50", "INTEGER NOT NULL DEFAULT 50"},
    {"alerts", "slow_secs", "INTEGER NOT NULL DEFAULT 1800", "INTEGER NOT NULL DEFAULT 1800"},
    {"alerts", "on_paused", "INTEGER NOT NULL DEFAULT 0", "INTEGER NOT NULL DEFAULT 0"},
    {"alerts", "paused_secs", "INTEGER NOT NULL DEFAULT 1800", "INTEGER NOT NULL DEFAULT 1800"},
    {"alerts", "on_crashing", "INTEGER NOT NULL DEFAULT 0", "INTEGER NOT NULL DEFAULT 0"},
    {"alerts", "crash_exits", "INTEGER NOT NULL DEFAULT 3", "INTEGER NOT NULL DEFAULT 3"},
    {"alerts", "push_url", "TEXT", "TEXT"},
    {"alerts", "push_secret", "TEXT", "TEXT"},
    {"alerts", "push_window", "REAL NOT NULL DEFAULT 0", "DOUBLE PRECISION NOT NULL DEFAULT 0"},
    {"alerts", "push_tries", "INTEGER NOT NULL DEFAULT 0", "INTEGER NOT NULL DEFAULT 0"},
};

const char *const kPostgresReport[] = {
    // One rig report: the token's account (looked up by the calling statement
    // and passed in p_account and p_used, NULL for an unknown token; a token
    // last used before p_cutoff has expired and goes; a used one is marked at
    // most once an hour), the rig (a new one, or one silent since before
    // p_idle, only while the account has fewer than p_max_rigs rigs seen
    // since p_idle; new rigs of one account are added one at a time under its
    // row lock), its history point, the pruning of points older than a day
    // (when the point starts a new minute), the commands the rig confirms
    // (p_received) removed, and the oldest queued command (p_cmds: the rig
    // had commands queued when the calling statement began), marked delivered
    // unless it went out less than p_redeliver seconds ago (checked and
    // marked in one statement, after the rig's row lock, so reports of one
    // rig at two instances never both take it). o_confirmed: how many of
    // the confirmed commands were still stored (what the metrics count).
    // The reply carries the debt as stored before this report (NULL for a new
    // rig); the rig's own count (p_given), when it sends one, replaces it.
    // p_why: a paused rig's reason for its history point ('' for none).
    // A known rig that reported within p_idle, nearly every report, takes one
    // statement for its row: the update reads the row as it was beside it.
    // Called once per report of a batch, in order, in one statement.
    "DROP FUNCTION IF EXISTS tolva_report(TEXT, TEXT, TEXT, DOUBLE PRECISION, DOUBLE PRECISION, DOUBLE PRECISION,"
    " DOUBLE PRECISION, SMALLINT)",
    "DROP FUNCTION IF EXISTS tolva_report(TEXT, TEXT, TEXT, DOUBLE PRECISION, DOUBLE PRECISION, DOUBLE PRECISION,"
    " DOUBLE PRECISION, SMALLINT, DOUBLE PRECISION, DOUBLE PRECISION, INTEGER, DOUBLE PRECISION)",
    "DROP FUNCTION IF EXISTS tolva_report(TEXT, TEXT, TEXT, DOUBLE PRECISION, DOUBLE PRECISION, DOUBLE PRECISION,"
    " DOUBLE PRECISION, SMALLINT, DOUBLE PRECISION, DOUBLE PRECISION, INTEGER, DOUBLE PRECISION, BIGINT[],"
    " DOUBLE PRECISION)",
    // The version before o_confirmed: CREATE OR REPLACE cannot change a
    // function's results, so it goes first (only then, so that a start
    // beside serving instances leaves their function alone).
    "DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_proc WHERE proname = 'tolva_report'"
    " AND pronamespace = CAST(current_schema() AS regnamespace) AND NOT ('o_confirmed' = ANY(proargnames))) THEN"
    " DROP FUNCTION tolva_report(TEXT, BIGINT, DOUBLE PRECISION, TEXT, TEXT, DOUBLE PRECISION, DOUBLE PRECISION,"
    " DOUBLE PRECISION, DOUBLE PRECISION, SMALLINT, DOUBLE PRECISION, DOUBLE PRECISION, INTEGER, DOUBLE PRECISION,"
    " BIGINT[], DOUBLE PRECISION, BOOLEAN); END IF; END $$",
    // Room beside each rig's row for its next version, so that most reports
    // update it in place without touching the table's indexes.
    // The version before p_why is left in place: an instance of the version
    // before still serving beside this one goes on calling it (its points
    // then have no reason), and the call with p_why names this one.
    "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_class WHERE oid = CAST('rigs' AS regclass)"
    " AND reloptions @> ARRAY['fillfactor=70']) THEN ALTER TABLE rigs SET (fillfactor = 70); END IF; END $$",
    "CREATE OR REPLACE FUNCTION tolva_report(p_hash TEXT, p_account BIGINT, p_used DOUBLE PRECISION,"
    " p_worker TEXT, p_report TEXT,"
    " p_now DOUBLE PRECISION, p_factor DOUBLE PRECISION, p_cap DOUBLE PRECISION, p_hps DOUBLE PRECISION,"
    " p_status SMALLINT, p_given DOUBLE PRECISION, p_cutoff DOUBLE PRECISION, p_max_rigs INTEGER,"
    " p_redeliver DOUBLE PRECISION, p_received BIGINT[], p_idle DOUBLE PRECISION, p_cmds BOOLEAN, p_why TEXT,"
    " OUT o_known BOOLEAN, OUT o_refused BOOLEAN, OUT o_owed DOUBLE PRECISION, OUT o_cmd_id BIGINT, OUT o_cmd TEXT,"
    " OUT o_confirmed INTEGER)"
    " LANGUAGE plpgsql AS $$\n"
    "#variable_conflict use_column\n"
    "DECLARE v_rig BIGINT; v_seen DOUBLE PRECISION; v_found BOOLEAN; v_new BOOLEAN;"
    " v_minute BIGINT := floor(p_now / 60);\n"
    "BEGIN\n"
    " o_known := false; o_refused := false; o_owed := 0; o_confirmed := 0;\n"
    " IF p_account IS NULL THEN RETURN; END IF;\n"
    " IF p_used < p_cutoff THEN DELETE FROM tokens WHERE hash = p_hash; RETURN; END IF;\n"
    " IF p_used < p_now - 3600 THEN\n"
    "  UPDATE tokens SET last_used = p_now WHERE hash = p_hash AND last_used < p_now - 3600;\n"
    " END IF;\n"
    " o_known := true;\n"
    " UPDATE rigs AS r SET owed = COALESCE(p_given,"
    " GREATEST(0, r.owed + p_factor * LEAST(GREATEST(p_now - r.last_seen, 0), p_cap))),"
    " report = p_report, last_seen = p_now, seen_mark = CASE WHEN r.seen_mark IS NULL OR p_now >= r.seen_mark + 300"
    " OR p_now < r.seen_mark THEN p_now ELSE r.seen_mark END FROM rigs AS o"
    " WHERE r.account_id = p_account AND r.worker = p_worker AND r.last_seen >= p_idle AND o.id = r.id"
    " RETURNING r.id, o.owed INTO v_rig, o_owed;\n"
    " IF v_rig IS NULL THEN\n"
    "  SELECT owed, last_seen INTO o_owed, v_seen FROM rigs WHERE account_id = p_account AND worker = p_worker;\n"
    "  v_found := FOUND;\n"
    // A rig back after a long silence counts again, if there is room.
    "  IF v_found AND v_seen < p_idle THEN\n"
    "   PERFORM 1 FROM accounts WHERE id = p_account FOR NO KEY UPDATE;\n"
    "   IF (SELECT count(*) FROM rigs WHERE account_id = p_account AND last_seen >= p_idle) >= p_max_rigs THEN"
    " o_refused := true; o_owed := 0; RETURN; END IF;\n"
    "  END IF;\n"
    "  FOR i IN 1..2 LOOP\n"
    "   IF v_found OR i = 2 THEN\n"
    "    UPDATE rigs AS r SET owed = COALESCE(p_given,"
    " GREATEST(0, r.owed + p_factor * LEAST(GREATEST(p_now - r.last_seen, 0), p_cap))),"
    " report = p_report, last_seen = p_now, seen_mark = CASE WHEN r.seen_mark IS NULL OR p_now >= r.seen_mark + 300"
    " OR p_now < r.seen_mark THEN p_now ELSE r.seen_mark END WHERE r.account_id = p_account AND r.worker = p_worker"
    " RETURNING r.id INTO v_rig;\n"
    "    EXIT WHEN FOUND OR i = 2;\n"
    "   END IF;\n"
    "   PERFORM 1 FROM accounts WHERE id = p_account FOR NO KEY UPDATE;\n"
    "  END LOOP;\n"
    "  IF v_rig IS NULL THEN\n"
    "   o_owed := NULL;\n"
    "   UPDATE accounts SET rig_count = COALESCE(rig_count, (SELECT count(*) FROM rigs WHERE account_id = p_account)) + 1"
    "    WHERE id = p_account AND CASE WHEN COALESCE(rig_count, (SELECT count(*) FROM rigs WHERE account_id = p_account))"
    " < p_max_rigs THEN true ELSE (SELECT count(*) FROM rigs WHERE account_id = p_account AND last_seen >= p_idle)"
    " < p_max_rigs END;\n"
    "   IF NOT FOUND THEN o_refused := true; o_owed := 0; RETURN; END IF;\n"
    "   INSERT INTO rigs (account_id, worker, report, last_seen, seen_mark, owed)"
    " VALUES (p_account, p_worker, p_report, p_now, p_now, COALESCE(p_given, 0)) RETURNING id INTO v_rig;\n"
    "  END IF;\n"
    " END IF;\n"
    " INSERT INTO history AS h (rig_id, minute, t, hps, status, why)"
    " VALUES (v_rig, v_minute, CAST(floor(p_now) AS BIGINT), p_hps, p_status, NULLIF(p_why, ''))"
    " ON CONFLICT (rig_id, minute) DO UPDATE SET t = excluded.t, hps = excluded.hps, status = excluded.status,"
    " why = excluded.why"
    " RETURNING h.xmax = 0 INTO v_new;\n"
    " IF v_new THEN DELETE FROM history WHERE rig_id = v_rig AND minute < v_minute - 1440; END IF;\n"
    " IF cardinality(p_received) > 0 THEN\n"
    "  DELETE FROM commands WHERE rig_id = v_rig AND id = ANY(p_received) AND delivered IS NOT NULL;\n"
    "  GET DIAGNOSTICS o_confirmed = ROW_COUNT;\n"
    " END IF;\n"
    " IF p_cmds THEN\n"
    "  UPDATE commands AS c SET delivered = p_now WHERE c.id = (SELECT id FROM commands WHERE rig_id = v_rig"
    " ORDER BY id LIMIT 1) AND (c.delivered IS NULL OR c.delivered <= p_now - p_redeliver"
    " OR c.delivered > p_now + p_redeliver) RETURNING c.id, c.cmd INTO o_cmd_id, o_cmd;\n"
    " END IF;\n"
    "END $$",
};

} // namespace

namespace {

template<size_t N>
bool execAll(QSqlQuery &q, const char *const (&statements)[N])
{
    for (const char *s : statements)
        if (!q.exec(QString::fromLatin1(s)))
            return false;
    return true;
}

// Databases from before tokens expired: a token counts as used when it was made.
bool tokensLastUsed(QSqlQuery &q)
{
    if (!q.exec(QStringLiteral("SELECT 1 FROM pragma_table_info('tokens') WHERE name = 'last_used'")))
        return false;
    const bool has = q.next();
    q.finish();
    return has
        || (q.exec(QStringLiteral("ALTER TABLE tokens ADD COLUMN last_used REAL NOT NULL DEFAULT 0"))
            && q.exec(QStringLiteral("UPDATE tokens SET last_used = created")));
}

bool addColumn(QSqlQuery &q, const AddedColumn &c)
{
    const QString table = QString::fromLatin1(c.table);
    const QString column = QString::fromLatin1(c.column);
    bool has = false;
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        return false;
    while (q.next())
        has = has || q.value(1).toString() == column;
    q.finish();
    return has || q.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, QString::fromLatin1(c.sqliteType)));
}

bool addedColumns(QSqlQuery &q)
{
    for (const std::span<const AddedColumn> list : {std::span<const AddedColumn>(kAddedColumns), std::span<const AddedColumn>(kAlertColumns)})
        for (const AddedColumn &c : list)
            if (!addColumn(q, c))
                return false;
    return q.exec(QString::fromLatin1(kRigsAlertedIndex)) && q.exec(QString::fromLatin1(kRigsSeenMarkIndex));
}

// Databases made before command ids were never reused: the commands move to a
// table whose ids only grow (SQLite reuses the highest rowid once it is gone).
bool uniqueCommandIds(QSqlQuery &q)
{
    if (!q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'commands'")))
        return false;
    const bool done = q.next() && q.value(0).toString().contains(QLatin1String("AUTOINCREMENT"));
    q.finish();
    if (done)
        return true;
    return q.exec(QStringLiteral("ALTER TABLE commands RENAME TO commands_reused_ids"))
        && q.exec(QStringLiteral("CREATE TABLE commands(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                 " rig_id INTEGER NOT NULL REFERENCES rigs(id) ON DELETE CASCADE, cmd TEXT NOT NULL,"
                                 " created REAL NOT NULL, delivered REAL)"))
        && q.exec(QStringLiteral("INSERT INTO commands(id, rig_id, cmd, created, delivered)"
                                 " SELECT id, rig_id, cmd, created, delivered FROM commands_reused_ids"))
        && q.exec(QStringLiteral("DROP TABLE commands_reused_ids"))
        && q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS commands_rig ON commands(rig_id, id)"));
}

// Addresses kept by versions that took "x.test." apart from "x.test": an
// account's address loses its trailing dots, unless another account's
// address would then be the same (both stay as they are, each found as
// typed); the known devices follow. One pass over the accounts at each
// start, which changes nothing once done.
const char *const kTrailingDots[] = {
    "UPDATE accounts SET email = rtrim(email, '.') WHERE email LIKE '%.' AND rtrim(email, '.') NOT LIKE '%@'"
    " AND NOT EXISTS (SELECT 1 FROM accounts AS o WHERE o.id <> accounts.id"
    " AND rtrim(o.email, '.') = rtrim(accounts.email, '.'))",
    "UPDATE signin_devices SET email = rtrim(email, '.') WHERE email LIKE '%.' AND rtrim(email, '.') NOT LIKE '%@'",
};

// A SQLite database made by an earlier version, brought up to this one.
bool upgradeSqlite(QSqlQuery &q)
{
    return tokensLastUsed(q) && addedColumns(q) && uniqueCommandIds(q) && execAll(q, kTrailingDots);
}

// PostgreSQL locks the table for ALTER TABLE and CREATE INDEX even when IF
// NOT EXISTS then finds nothing to do, and holds the lock to the end of the
// transaction: an instance starting beside serving ones would wait for their
// transactions, hold up every query behind it, or deadlock with one of them.
// So each runs only when the catalog lacks what it makes.
std::optional<bool> pgFound(QSqlQuery &q, const QString &sql, const QString &a, const QString &b = {})
{
    if (!q.prepare(sql))
        return std::nullopt;
    q.addBindValue(a);
    if (!b.isNull())
        q.addBindValue(b);
    if (!q.exec())
        return std::nullopt;
    const bool found = q.next();
    q.finish();
    return found;
}

std::optional<bool> pgHasColumn(QSqlQuery &q, const char *table, const char *column)
{
    return pgFound(q,
                   QStringLiteral("SELECT 1 FROM pg_attribute WHERE attrelid = to_regclass(CAST(? AS TEXT))"
                                  " AND attname = ? AND NOT attisdropped"),
                   QString::fromLatin1(table), QString::fromLatin1(column));
}

bool pgAddColumn(QSqlQuery &q, const AddedColumn &c)
{
    const auto has = pgHasColumn(q, c.table, c.column);
    return has && (*has || q.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                      .arg(QString::fromLatin1(c.table), QString::fromLatin1(c.column),
                                           QString::fromLatin1(c.postgresType))));
}

// A PostgreSQL database made by an earlier version, brought up to this one.
bool upgradePostgres(QSqlQuery &q)
{
    // Databases from before tokens expired: a token counts as used when it was made.
    const auto lastUsed = pgHasColumn(q, "tokens", "last_used");
    if (!lastUsed)
        return false;
    if (!*lastUsed
        && !(q.exec(QStringLiteral("ALTER TABLE tokens ADD COLUMN last_used DOUBLE PRECISION NOT NULL DEFAULT 0"))
             && q.exec(QStringLiteral("UPDATE tokens SET last_used = created"))))
        return false;
    for (const std::span<const AddedColumn> list : {std::span<const AddedColumn>(kAddedColumns), std::span<const AddedColumn>(kAlertColumns)})
        for (const AddedColumn &c : list)
            if (!pgAddColumn(q, c))
                return false;
    for (const Index &i : kPostgresIndexes) {
        const auto has = pgFound(q, QStringLiteral("SELECT 1 WHERE to_regclass(CAST(? AS TEXT)) IS NOT NULL"),
                                 QString::fromLatin1(i.name));
        if (!has || (!*has && !q.exec(QString::fromLatin1(i.create))))
            return false;
    }
    return execAll(q, kTrailingDots);
}

} // namespace

bool Store::createSchema()
{
    QSqlDatabase db = QSqlDatabase::database(m_connName, false);
    QSqlQuery q(db);
    if (!begin())
        return false;
    const bool made = m_kind == Kind::SQLite ? execAll(q, kSqliteSchema) && upgradeSqlite(q)
                                             : execAll(q, kPostgresTables) && upgradePostgres(q)
                                                   && execAll(q, kPostgresReport);
    if (!made) {
        noteFailure(q);
        rollback();
        return false;
    }
    q.finish();
    return commit();
}

} // namespace tolva
