// Removing a rig from the account: DELETE /api/rigs?worker=NAME.
#include "handlers/service.h"

#include "handlers/reply.h"
#include "validation/names.h"

#include <QUrlQuery>

namespace tolva {

void Service::removeRig(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    const QUrlQuery q(QString::fromLatin1(req.query));
    const QString worker = q.queryItemValue(QStringLiteral("worker"), QUrl::FullyDecoded);
    if (!isWorkerName(worker)) {
        resp.send(apiError(400, QStringLiteral("\"worker\" must name a rig.")));
        return;
    }
    bool found = false;
    if (!m_store->removeRig(*account, worker, &found)) {
        resp.send(internalError());
        return;
    }
    // Another account's rig of that name is no rig of this account's.
    if (!found) {
        resp.send(apiError(404, QStringLiteral("This account has no rig named %1.").arg(worker)));
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true}}));
}

} // namespace tolva
