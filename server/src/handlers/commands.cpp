#include "handlers/service.h"

#include "base/metrics.h"
#include "handlers/reply.h"
#include "validation/names.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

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

void Service::pauseAll(const HttpRequest &req, const HttpResponder &resp)
{
    fleetCommand(req, resp, QStringLiteral("pause"));
}

void Service::resumeAll(const HttpRequest &req, const HttpResponder &resp)
{
    fleetCommand(req, resp, QStringLiteral("resume"));
}

// One command for each rig of the account that takes commands from the
// website and has room in its queue; the rigs that do not count toward
// --max-rigs (silent for --rig-idle-days) get none. The body, if any, is not
// read: the path says it all.
void Service::fleetCommand(const HttpRequest &req, const HttpResponder &resp, const QString &cmd)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    // Each call writes a row for every rig of the account: held to a pace.
    // The allowance is a theoretical arrival time: each command moves it on
    // by kFleetCommandSecs, and a command may go while it is no more than a
    // burst ahead of the clock.
    const double t = now();
    const double window = kFleetCommandSecs * (kFleetCommandBurst - 1);
    double due = std::max(m_fleetDue.value(*account, t), t);
    if (due - t > window + kFleetCommandSecs)
        due = t;  // the clock was set back
    if (due - t > window) {
        HttpResponse r = apiError(429, QStringLiteral("Too many commands for all rigs at once; wait a moment."));
        r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(qint64(std::ceil(due - t - window)))));
        resp.send(r);
        return;
    }
    m_fleetDue.insert(*account, due + kFleetCommandSecs);
    if (m_fleetDue.size() > 1024)
        m_fleetDue.removeIf([t](const auto &it) { return it.value() <= t; });

    const auto res = m_store->queueFleetCommand(*account, cmd, t, t - m_cfg.rigIdleSecs, m_cfg.maxPendingCmds);
    if (!res) {
        resp.send(internalError());
        return;
    }
    Metrics::instance().commandsQueued(res->queued);
    resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true},
                                    {QStringLiteral("queued"), res->queued},
                                    {QStringLiteral("skipped"), res->skipped},
                                    {QStringLiteral("remoteOff"), res->remoteOff}}));
}

} // namespace tolva
