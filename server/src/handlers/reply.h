// What every handler answers with: JSON replies and error texts, and the
// reading of a JSON request body.
#pragma once

#include "http/responder.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QString>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcService)

namespace tolva {

// A JSON reply that no cache keeps.
HttpResponse json(int status, const QJsonObject &o);
// {"error": text}
HttpResponse apiError(int status, const QString &text);
HttpResponse internalError();
// 401 for a token that is unknown or revoked.
HttpResponse sessionEnded();
// The body as a JSON object; answers 400 itself when it is not one.
std::optional<QJsonObject> bodyObject(const HttpRequest &req, const HttpResponder &resp);
bool isInteger(const QJsonValue &v);

} // namespace tolva
