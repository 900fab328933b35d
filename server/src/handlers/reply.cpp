/*
 * Builds replies in layers: the error helpers go through apiError() into json(), so they share its
 * compact body and no-store header, while bodyObject() sends its own refusal, after which the
 * caller must return without answering again.
 */
#include "handlers/reply.h"

#include <QJsonDocument>

#include <cmath>

Q_LOGGING_CATEGORY(lcService, "tolva.service", QtInfoMsg)

namespace tolva {

HttpResponse json(int status, const QJsonObject &o)
{
    HttpResponse r;
    r.status = status;
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    return r;
}

HttpResponse apiError(int status, const QString &text)
{
    return json(status, QJsonObject{{QStringLiteral("error"), text}});
}

HttpResponse internalError()
{
    return apiError(500, QStringLiteral("The service could not complete the request; try again later."));
}

std::optional<QJsonObject> bodyObject(const HttpRequest &req, const HttpResponder &resp)
{
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(req.body, &pe);
    // Valid JSON is not enough: [1] parses without error but is an array, so it is refused too.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        resp.send(apiError(400, QStringLiteral("The request body must be a JSON object.")));
        return std::nullopt;
    }
    return doc.object();
}

bool isInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // 5.0 passes and 5.5 fails, as its floor is 5. Infinity equals its own floor, hence
    // isfinite(). Size is not limited: 1e300 passes, so callers check the range before converting
    // to an integer type.
    return std::isfinite(d) && d == std::floor(d);
}

HttpResponse sessionEnded() { return apiError(401, QStringLiteral("Your session has ended; sign in again.")); }

} // namespace tolva
