#include "handlers/service.h"

#include "base/metrics.h"
#include "fee/policy.h"
#include "handlers/reply.h"
#include "handlers/report.h"
#include "validation/names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <algorithm>
#include <csignal>

#include <cmath>

namespace tolva {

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
    QString error;
    const std::optional<RigReport> report = readRigReport(*body, &error);
    if (!report) {
        resp.send(apiError(400, error));
        return;
    }
    queueReport(reportWrite(*tokenHash, *report), resp, report->received.has_value());
}

ReportWrite Service::reportWrite(const QByteArray &tokenHash, const RigReport &report) const
{
    ReportWrite w;
    w.tokenHash = tokenHash;
    w.worker = report.worker;
    w.reportJson = QJsonDocument(report.kept).toJson(QJsonDocument::Compact);
    w.now = now();
    w.status = report.status;
    w.hps = report.hps;
    w.why = report.why;
    w.gapCap = m_cfg.reportGapCap;
    w.tokenCutoff = w.now - m_cfg.tokenIdleSecs;
    w.maxRigs = m_cfg.maxRigs;
    w.idleBefore = w.now - m_cfg.rigIdleSecs;
    w.redeliverAfter = m_cfg.redeliverAfter;
    w.received = report.received.value_or(QList<qint64>());
    w.owedFactor = owedFactor(m_cfg.fee, report.status == RigStatus::Mining, report.feeMode);
    // The rig counts its owed time to the second, tick by tick; the reports'
    // snapshots could only guess it half a minute at a time. Its count is
    // kept when it sends one.
    w.reportedOwed = keptOwnCount(m_cfg.fee, report.ownCount);
    return w;
}

void Service::queueReport(ReportWrite w, const HttpResponder &resp, bool confirms)
{
    // Reports that arrive together are stored together, once the event
    // loop has taken in everything that is ready.
    m_batch.push_back(std::move(w));
    m_batchReplies.push_back(resp);
    m_batchConfirms.push_back(confirms);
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
    std::vector<bool> confirms;
    batch.swap(m_batch);
    replies.swap(m_batchReplies);
    confirms.swap(m_batchConfirms);
    qCDebug(lcService) << "storing" << batch.size() << "reports";
    const auto results = m_store->storeReports(batch);
    Metrics::instance().reportsStored(std::count_if(results.cbegin(), results.cend(), [](const auto &r) {
        return r && r->known && !r->tooManyRigs;
    }));
    for (size_t i = 0; i < replies.size(); ++i) {
        // A command a confirming rig names in its report has reached it: it
        // counts as confirmed once it is dropped from the queue, as the
        // reply's delivery does for an older app. Ids that name nothing
        // still queued for this rig confirm nothing.
        if (results[i] && confirms[i])
            Metrics::instance().commandsConfirmed(results[i]->confirmed);
        replies[i].send(reportReply(results[i], confirms[i]));
    }
}

HttpResponse Service::reportReply(const std::optional<ReportResult> &res, bool confirms)
{
    if (!res)
        return internalError();
    if (!res->known)
        return sessionEnded();
    if (res->tooManyRigs)
        return apiError(403, QStringLiteral("This account already has %1 rigs, the most it may have; "
                                            "this computer's reports are not kept.")
                                 .arg(m_cfg.maxRigs));
    if (res->cmd && m_cfg.crashAfterDelivery)
        ::raise(SIGKILL);
    // The debt as it stood before this report: the rig adds what it has
    // counted since its previous reply, so each second counts once. A rig
    // seen for the first time gets none and keeps its own figure.
    QJsonObject out{{QStringLiteral("fee"), m_feeTerms}};
    if (const auto owed = owedForReportReply(m_cfg.fee, res->owedSecs))
        out.insert(QStringLiteral("owedSecs"), *owed);
    if (res->cmd) {
        Metrics::instance().commandDelivered();
        out.insert(QStringLiteral("cmd"), *res->cmd);
        out.insert(QStringLiteral("cmdId"), res->cmdId);
    }
    HttpResponse reply = json(200, out);
    if (res->cmd && !confirms) {
        // A rig that does not confirm what it receives: the command stays
        // stored until this reply has reached the network; should it not,
        // the rig's next report brings it again. A rig that confirms keeps
        // it until it names it in a later report.
        QPointer<Service> self(this);
        const qint64 id = res->cmdId;
        reply.onSent = [self, id] {
            if (self)
                self->commandSent(id);
        };
    }
    return reply;
}

void Service::commandSent(qint64 cmdId)
{
    const auto gone = m_store->commandSent(cmdId);
    if (!gone)
        qCWarning(lcService) << "a sent command stays queued and will go out again:" << m_store->lastError();
    else if (*gone)
        Metrics::instance().commandsConfirmed(1);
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
    // Built off the event loop, within what this account and source may ask
    // for. A trusted proxy's connection that brings a client's request
    // (X-Forwarded-For) brings other clients' requests next: never held.
    const QHostAddress peer = plainAddress(req.peer);
    const bool viaProxy = !req.header("x-forwarded-for").isEmpty()
        && std::any_of(m_cfg.trustedProxies.cbegin(), m_cfg.trustedProxies.cend(),
                       [&peer](const Subnet &n) { return peer.isInSubnet(n); });
    m_rigPages.request(RigPageQuery{*account, after, limit, now()}, sourceOf(req), !viaProxy, resp);
}

} // namespace tolva
