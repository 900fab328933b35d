#include "handlers/service.h"

#include "handlers/reply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include <csignal>

#include <algorithm>
#include <cmath>

namespace tolva {

namespace {
// A rig never owes more than a day of fee time.
constexpr double kMaxOwedSecs = 86400;
} // namespace

// ---- helpers ---------------------------------------------------------------------

double parseHashrate(const QString &text)
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("\\s*([0-9]+(?:\\.[0-9]+)?)\\s*(H|kH|MH|GH)/s\\s*")));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return 0;
    double v = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    if (unit == QLatin1String("kH"))
        v *= 1e3;
    else if (unit == QLatin1String("MH"))
        v *= 1e6;
    else if (unit == QLatin1String("GH"))
        v *= 1e9;
    return std::isfinite(v) ? v : 0;
}

// A report's text as stored: at most kMaxReportText characters, never
// ending half-way through a surrogate pair.
QString boundedText(const QString &s)
{
    if (s.size() <= kMaxReportText)
        return s;
    QString out = s.left(kMaxReportText);
    if (out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

bool isWorkerName(const QString &s)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,32}")));
    return re.match(s).hasMatch();
}

// ---- rigs ------------------------------------------------------------------------

void Service::rig(const HttpRequest &req, const HttpResponder &resp)
{
    // The token is looked up when the report is stored, with the others
    // that arrived together.
    const auto tokenHash = bearerHash(req, resp);
    if (!tokenHash)
        return;
    const std::optional<QJsonObject> body = bodyObject(req, resp);
    if (!body)
        return;
    const QJsonObject &o = *body;
    const QJsonValue worker = o.value(QLatin1String("worker"));
    if (!worker.isString() || !isWorkerName(worker.toString())) {
        resp.send(apiError(400, QStringLiteral("\"worker\" must be 1 to 32 letters, digits, '_' or '-'.")));
        return;
    }
    const QString statusText = o.value(QLatin1String("status")).toString();
    RigStatus status;
    if (statusText == QLatin1String("mining"))
        status = RigStatus::Mining;
    else if (statusText == QLatin1String("paused"))
        status = RigStatus::Paused;
    else if (statusText == QLatin1String("stopped"))
        status = RigStatus::Stopped;
    else {
        resp.send(apiError(400, QStringLiteral("\"status\" must be \"mining\", \"paused\" or \"stopped\".")));
        return;
    }
    // The other members are optional; when present they must have the type
    // the application sends. Only these are kept, texts cut to a bounded
    // length; anything else in the report is dropped. The report is kept as
    // it came when there is nothing to drop or cut (the object is copied only
    // then).
    static const char *const texts[] = {"why", "hashrate", "profile", "gpu", "version", "panel", "coin", "health"};
    static const char *const integers[] = {"accepted", "minutes", "workPct"};
    static const char *const flags[] = {"feeMode", "allowRemote", "cpu"};
    QJsonObject kept = o;
    qsizetype known = 2;  // worker and status
    for (const char *k : texts) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (v.isUndefined())
            continue;
        if (!v.isString()) {
            resp.send(apiError(400, QStringLiteral("\"%1\" must be a text.").arg(QLatin1String(k))));
            return;
        }
        ++known;
        const QString text = v.toString();
        if (text.size() > kMaxReportText)
            kept.insert(QLatin1String(k), boundedText(text));
    }
    for (const char *k : integers) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (v.isUndefined())
            continue;
        if (!isInteger(v)) {
            resp.send(apiError(400, QStringLiteral("\"%1\" must be a whole number.").arg(QLatin1String(k))));
            return;
        }
        ++known;
    }
    for (const char *k : flags) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (v.isUndefined())
            continue;
        if (!v.isBool()) {
            resp.send(apiError(400, QStringLiteral("\"%1\" must be true or false.").arg(QLatin1String(k))));
            return;
        }
        ++known;
    }
    const QJsonValue hours = o.value(QLatin1String("lifetimeHours"));
    if (!hours.isUndefined()) {
        if (!hours.isDouble()) {
            resp.send(apiError(400, QStringLiteral("\"lifetimeHours\" must be a number.")));
            return;
        }
        ++known;
    }
    // The rig's own debt count is taken below, not stored with the report.
    const QJsonValue owedGiven = o.value(QLatin1String("owedSecs"));
    if (!owedGiven.isUndefined()) {
        if (!(owedGiven.isDouble() && std::isfinite(owedGiven.toDouble()))) {
            resp.send(apiError(400, QStringLiteral("\"owedSecs\" must be a number.")));
            return;
        }
        kept.remove(QLatin1String("owedSecs"));
    }
    if (kept.size() > known) {
        const auto keep = [](const QString &key) {
            static const QSet<QString> names = [] {
                QSet<QString> s{QStringLiteral("worker"), QStringLiteral("status"), QStringLiteral("lifetimeHours")};
                for (const char *k : texts)
                    s.insert(QLatin1String(k));
                for (const char *k : integers)
                    s.insert(QLatin1String(k));
                for (const char *k : flags)
                    s.insert(QLatin1String(k));
                return s;
            }();
            return names.contains(key);
        };
        for (auto it = kept.begin(); it != kept.end();)
            it = keep(it.key()) ? it + 1 : kept.erase(it);
    }

    const bool feeMode = o.value(QLatin1String("feeMode")).toBool();
    ReportWrite w;
    w.tokenHash = *tokenHash;
    w.worker = worker.toString();
    w.reportJson = QJsonDocument(kept).toJson(QJsonDocument::Compact);
    w.now = now();
    w.status = status;
    w.hps = status == RigStatus::Mining ? parseHashrate(o.value(QLatin1String("hashrate")).toString()) : 0;
    w.gapCap = m_cfg.reportGapCap;
    w.tokenCutoff = w.now - m_cfg.tokenIdleSecs;
    w.maxRigs = m_cfg.maxRigs;
    w.redeliverAfter = m_cfg.redeliverAfter;
    if (m_cfg.fee.active && status == RigStatus::Mining)
        w.owedFactor = feeMode ? -1.0 : m_cfg.fee.pct / (100.0 - m_cfg.fee.pct);
    // The rig counts its owed time to the second, tick by tick; the reports'
    // snapshots could only guess it half a minute at a time. Its count is
    // kept, within the one day a rig ever carries.
    if (m_cfg.fee.active && owedGiven.isDouble())
        w.reportedOwed = std::clamp(owedGiven.toDouble(), 0.0, kMaxOwedSecs);
    // Reports that arrive together are stored together, once the event
    // loop has taken in everything that is ready.
    m_batch.push_back(std::move(w));
    m_batchReplies.push_back(resp);
    if (m_batch.size() >= kMaxBatch)
        flushReports();
    else if (!m_flush.isActive())
        m_flush.start();
}

void Service::flushReports()
{
    m_flush.stop();
    if (m_batch.empty())
        return;
    std::vector<ReportWrite> batch;
    std::vector<HttpResponder> replies;
    batch.swap(m_batch);
    replies.swap(m_batchReplies);
    qCDebug(lcService) << "storing" << batch.size() << "reports";
    const auto results = m_store->storeReports(batch);
    for (size_t i = 0; i < replies.size(); ++i) {
        const auto &res = results[i];
        if (!res) {
            replies[i].send(internalError());
            continue;
        }
        if (!res->known) {
            replies[i].send(sessionEnded());
            continue;
        }
        if (res->tooManyRigs) {
            replies[i].send(apiError(403, QStringLiteral("This account already has %1 rigs, the most it may have; "
                                                         "this computer's reports are not kept.")
                                              .arg(m_cfg.maxRigs)));
            continue;
        }
        if (res->cmd && m_cfg.crashAfterDelivery)
            ::raise(SIGKILL);
        // The debt as it stood before this report: the rig adds what it has
        // counted since its previous reply, so each second counts once. A rig
        // seen for the first time gets none and keeps its own figure.
        QJsonObject out{{QStringLiteral("fee"), feeObject()}};
        if (!m_cfg.fee.active)
            out.insert(QStringLiteral("owedSecs"), 0.0);
        else if (res->owedSecs)
            out.insert(QStringLiteral("owedSecs"), *res->owedSecs);
        if (res->cmd)
            out.insert(QStringLiteral("cmd"), *res->cmd);
        HttpResponse reply = json(200, out);
        if (res->cmd) {
            // The command stays stored until this reply has reached the
            // network; should it not, the rig's next report brings it again.
            QPointer<Service> self(this);
            const qint64 id = res->cmdId;
            reply.onSent = [self, id] {
                if (self)
                    self->commandSent(id);
            };
        }
        replies[i].send(reply);
    }
}

void Service::commandSent(qint64 cmdId)
{
    if (!m_store->commandSent(cmdId))
        qCWarning(lcService) << "a sent command stays queued and will go out again:" << m_store->lastError();
}

void Service::rigList(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    // ?after=WORKER continues after that rig; ?limit=N (1 to kMaxRigPage).
    const QUrlQuery query(QString::fromLatin1(req.query));
    const QString after = query.queryItemValue(QStringLiteral("after"), QUrl::FullyDecoded);
    if (query.hasQueryItem(QStringLiteral("after")) && !isWorkerName(after)) {
        resp.send(apiError(400, QStringLiteral("\"after\" must name a rig.")));
        return;
    }
    int limit = kMaxRigPage;
    if (query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit < 1 || limit > kMaxRigPage) {
            resp.send(apiError(400, QStringLiteral("\"limit\" must be a whole number from 1 to %1.").arg(kMaxRigPage)));
            return;
        }
    }
    const double t = now();
    bool more = false;
    const auto rigs = m_store->rigs(*account, t - 86400, t, after, limit, &more);
    if (!rigs) {
        resp.send(internalError());
        return;
    }
    QJsonArray list;
    for (const RigView &r : *rigs) {
        QJsonArray pending;
        for (const QString &c : r.pendingCmds)
            pending.append(c);
        QJsonArray history;
        for (const HistoryPoint &p : r.history)
            history.append(QJsonObject{{QStringLiteral("t"), p.t},
                                       {QStringLiteral("hps"), p.hps},
                                       {QStringLiteral("status"), statusText(p.status)}});
        list.append(QJsonObject{{QStringLiteral("worker"), r.worker},
                                {QStringLiteral("lastSeen"), qint64(std::floor(r.lastSeen))},
                                {QStringLiteral("report"), QJsonDocument::fromJson(r.reportJson).object()},
                                {QStringLiteral("pendingCmds"), pending},
                                {QStringLiteral("history"), history}});
    }
    QJsonObject out{{QStringLiteral("now"), qint64(std::floor(t))}, {QStringLiteral("rigs"), list}};
    if (more)
        out.insert(QStringLiteral("next"), rigs->constLast().worker);
    resp.send(json(200, out));
}

} // namespace tolva
