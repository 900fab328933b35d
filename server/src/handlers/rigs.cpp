#include "service.h"

#include "handlers/reply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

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
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]+)?)\\s*(H|kH|MH|GH)/s\\s*$"));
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

bool isWorkerName(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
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
    QJsonObject o;
    QString error;
    if (!parseObject(req, &o, &error)) {
        resp.send(apiError(400, error));
        return;
    }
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
    // the application sends.
    static const char *const texts[] = {"why", "hashrate", "profile", "gpu", "version", "panel", "coin", "health"};
    static const char *const integers[] = {"accepted", "minutes", "workPct"};
    static const char *const flags[] = {"feeMode", "allowRemote", "cpu"};
    for (const char *k : texts) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (!v.isUndefined() && !v.isString()) {
            resp.send(apiError(400, QStringLiteral("\"%1\" must be a text.").arg(QLatin1String(k))));
            return;
        }
    }
    for (const char *k : integers) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (!v.isUndefined() && !isInteger(v)) {
            resp.send(apiError(400, QStringLiteral("\"%1\" must be a whole number.").arg(QLatin1String(k))));
            return;
        }
    }
    for (const char *k : flags) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (!v.isUndefined() && !v.isBool()) {
            resp.send(apiError(400, QStringLiteral("\"%1\" must be true or false.").arg(QLatin1String(k))));
            return;
        }
    }
    const QJsonValue hours = o.value(QLatin1String("lifetimeHours"));
    if (!hours.isUndefined() && !hours.isDouble()) {
        resp.send(apiError(400, QStringLiteral("\"lifetimeHours\" must be a number.")));
        return;
    }
    const QJsonValue owedGiven = o.value(QLatin1String("owedSecs"));
    if (!owedGiven.isUndefined() && !(owedGiven.isDouble() && std::isfinite(owedGiven.toDouble()))) {
        resp.send(apiError(400, QStringLiteral("\"owedSecs\" must be a number.")));
        return;
    }

    const bool feeMode = o.value(QLatin1String("feeMode")).toBool();
    ReportWrite w;
    w.tokenHash = *tokenHash;
    w.worker = worker.toString();
    w.reportJson = QJsonDocument(o).toJson(QJsonDocument::Compact);
    w.now = now();
    w.status = status;
    w.hps = status == RigStatus::Mining ? parseHashrate(o.value(QLatin1String("hashrate")).toString()) : 0;
    w.gapCap = m_cfg.reportGapCap;
    w.tokenCutoff = w.now - m_cfg.tokenIdleSecs;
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
        replies[i].send(json(200, out));
    }
}

void Service::rigList(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    const double t = now();
    const auto rigs = m_store->rigs(*account, t - 86400);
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
    resp.send(json(200, QJsonObject{{QStringLiteral("now"), qint64(std::floor(t))}, {QStringLiteral("rigs"), list}}));
}

} // namespace tolva
