#include "handlers/service.h"

#include "base/metrics.h"
#include "handlers/reply.h"
#include "validation/names.h"

#include <QJsonArray>

namespace tolva {

void Service::rigCommand(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    const std::optional<QJsonObject> body = bodyObject(req, resp);
    if (!body)
        return;
    const QJsonObject &o = *body;
    const QJsonValue worker = o.value(QLatin1String("worker"));
    const QJsonValue cmd = o.value(QLatin1String("cmd"));
    if (!worker.isString() || !isWorkerName(worker.toString())) {
        resp.send(apiError(400, QStringLiteral("\"worker\" must name a rig.")));
        return;
    }
    if (!cmd.isString() || !isRigCommand(cmd.toString())) {
        resp.send(apiError(400, QStringLiteral("\"cmd\" must be \"pause\", \"resume\" or \"work:N\" with N one of "
                                               "50, 60, 70, 80, 90, 100.")));
        return;
    }
    QStringList pending;
    const auto res = m_store->queueCommand(*account, worker.toString(), cmd.toString(), now(),
                                           m_cfg.maxPendingCmds, &pending);
    if (!res) {
        resp.send(internalError());
        return;
    }
    if (*res == QueueResult::NoSuchRig) {
        resp.send(apiError(404, QStringLiteral("This account has no rig named %1.").arg(worker.toString())));
        return;
    }
    if (*res == QueueResult::TooMany) {
        resp.send(apiError(429, QStringLiteral("Too many commands are waiting for this rig; wait for it to report.")));
        return;
    }
    Metrics::instance().commandQueued();
    resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true},
                                    {QStringLiteral("pendingCmds"), QJsonArray::fromStringList(pending)}}));
}

} // namespace tolva
