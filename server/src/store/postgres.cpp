// What only PostgreSQL does: its connection settings from a URL, and a
// batch of reports in one round trip.
#include "store/internal.h"

#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

namespace tolva {

namespace {

// A PostgreSQL array literal of texts: {"a","b\\"c"}. Written in one pass:
// the reports' JSON is full of quotes.
QString pgTextArray(const QStringList &items)
{
    qsizetype size = 2;
    for (const QString &item : items)
        size += item.size() + 3;
    QString out;
    out.reserve(size + size / 8);
    out += QLatin1Char('{');
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        out += QLatin1Char('"');
        const QStringView item(items[i]);
        qsizetype from = 0;
        for (qsizetype j = 0; j < item.size(); ++j) {
            if (item[j] == u'\\' || item[j] == u'"') {
                out += item.sliced(from, j - from);
                out += QLatin1Char('\\');
                from = j;
            }
        }
        out += item.sliced(from);
        out += QLatin1Char('"');
    }
    out += QLatin1Char('}');
    return out;
}

} // namespace

bool configurePostgres(QSqlDatabase &db, const QString &url, QString *error)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != QLatin1String("postgres") && u.scheme() != QLatin1String("postgresql"))) {
        *error = QStringLiteral("not a postgres:// database URL");
        return false;
    }
    QString name = u.path();
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the database URL names no database");
        return false;
    }
    db.setHostName(u.host().isEmpty() ? QStringLiteral("127.0.0.1") : u.host());
    db.setPort(u.port(5432));
    db.setDatabaseName(name);
    db.setUserName(u.userName());
    db.setPassword(u.password());
    QStringList options;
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


namespace {

// The statement that stores a batch of reports.
QString reportsPgStatement()
{
    return
        // set_config(..., true) holds for this statement's own transaction,
        // and the setting in force at commit decides how it commits.
        QStringLiteral("WITH cfg AS (SELECT set_config('synchronous_commit', 'off', true)),"
                       // The senders' tokens and whether their rigs have
                       // commands queued, looked up for the whole batch at
                       // once; then the reports, one call each in the order
                       // they arrived.
                       " b AS MATERIALIZED (SELECT i.*, k.account_id, k.last_used, EXISTS (SELECT 1 FROM rigs g"
                       " JOIN commands c ON c.rig_id = g.id WHERE g.account_id = k.account_id AND g.worker = i.w) AS cmds"
                       " FROM unnest(CAST(? AS TEXT[]), CAST(? AS TEXT[]),"
                       " CAST(? AS TEXT[]), CAST(? AS DOUBLE PRECISION[]), CAST(? AS DOUBLE PRECISION[]),"
                       " CAST(? AS DOUBLE PRECISION[]), CAST(? AS SMALLINT[]), CAST(? AS DOUBLE PRECISION[]), CAST(? AS TEXT[]),"
                       " CAST(? AS TEXT[]))"
                       " WITH ORDINALITY AS i(h, w, rep, t, f, hps, st, given, rec, why, n)"
                       " LEFT JOIN tokens k ON k.hash = i.h)"
                       " SELECT r.o_known, r.o_refused, r.o_owed, r.o_cmd_id, r.o_cmd, r.o_confirmed FROM cfg, (SELECT * FROM b ORDER BY b.n) AS i"
                       " CROSS JOIN LATERAL tolva_report(i.h, i.account_id, i.last_used, i.w, i.rep, i.t, i.f,"
                       " CAST(? AS DOUBLE PRECISION), i.hps, i.st, i.given, CAST(? AS DOUBLE PRECISION), CAST(? AS INTEGER),"
                       " CAST(? AS DOUBLE PRECISION), CAST(i.rec AS BIGINT[]), CAST(? AS DOUBLE PRECISION), i.cmds, i.why) AS r"
                       " ORDER BY i.n");
}

// The batch's reports as ten PostgreSQL arrays, bound in the statement's
// order.
void bindReportColumns(QSqlQuery &q, const std::vector<ReportWrite> &ws)
{
    QStringList hashes, workers, reports, nows, factors, hpss, statuses, owedGiven, received, whys;
    for (const ReportWrite &w : ws) {
        hashes << QString::fromLatin1(w.tokenHash);
        workers << w.worker;
        reports << QString::fromUtf8(w.reportJson);
        nows << QString::number(w.now, 'g', 17);
        factors << QString::number(w.owedFactor, 'g', 17);
        hpss << QString::number(w.hps, 'g', 17);
        statuses << QString::number(int(w.status));
        owedGiven << (w.reportedOwed ? QString::number(*w.reportedOwed, 'g', 17) : QStringLiteral("NULL"));
        QStringList ids;
        for (const qint64 id : w.received)
            ids << QString::number(id);
        received << QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}');
        whys << w.why;
    }
    q.addBindValue(pgTextArray(hashes));
    q.addBindValue(pgTextArray(workers));
    q.addBindValue(pgTextArray(reports));
    q.addBindValue(QLatin1Char('{') + nows.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.addBindValue(QLatin1Char('{') + factors.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.addBindValue(QLatin1Char('{') + hpss.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.addBindValue(QLatin1Char('{') + statuses.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.addBindValue(QLatin1Char('{') + owedGiven.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.addBindValue(pgTextArray(received));
    q.addBindValue(pgTextArray(whys));
}

} // namespace

// One statement for the whole batch. It commits without waiting for the
// disk flush, like SQLite's WAL at synchronous=NORMAL: a database crash may
// lose the last fraction of a second of reports (each rig reports again
// within half a minute, owed seconds move by at most that much, and a
// command's delivery mark lost with it only means it goes out again, which
// does no harm: commands are idempotent). Accounts and tokens
// keep full durability. Otherwise every batch would wait for a disk flush.
bool Store::writeReportsPg(const std::vector<ReportWrite> &ws, std::vector<ReportResult> *res)
{
    QSqlQuery &q = prepared("reportsPg", reportsPgStatement());
    bindReportColumns(q, ws);
    q.addBindValue(ws.front().gapCap);
    q.addBindValue(ws.front().tokenCutoff);
    q.addBindValue(ws.front().maxRigs);
    q.addBindValue(ws.front().redeliverAfter);
    q.addBindValue(ws.front().idleBefore);
    if (!exec(q))
        return false;
    size_t i = 0;
    for (; q.next() && i < ws.size(); ++i) {
        ReportResult &r = (*res)[i];
        r.known = q.value(0).toBool();
        r.tooManyRigs = q.value(1).toBool();
        r.owedSecs = q.value(2).isNull() ? std::nullopt : std::optional<double>(q.value(2).toDouble());
        r.cmdId = q.value(3).isNull() ? 0 : q.value(3).toLongLong();
        r.cmd = q.value(4).isNull() ? std::nullopt : std::optional<QString>(q.value(4).toString());
        r.confirmed = q.value(5).toInt();
    }
    q.finish();
    if (i != ws.size()) {
        noteFailure(QStringLiteral("rig reports returned %1 rows for %2").arg(i).arg(ws.size()));
        return false;
    }
    return true;
}

} // namespace tolva
