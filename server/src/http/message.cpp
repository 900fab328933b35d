/*
 * Looks up request headers and builds the phrases and JSON bodies for replies, shared by the
 * parser and the connection.
 */
#include "http/message.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tolva {

// Exact byte comparison, so callers must pass a lower-case name. The first of several equal
// headers wins; an absent one gives a null array.
QByteArray HttpRequest::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return {};
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // Keeps the status line complete for a code not listed: 418 goes out as "418 Status".
    default: return "Status";
    }
}

HttpResponse errorResponse(int status, const QString &text)
{
    HttpResponse r;
    r.status = status;
    // QJsonDocument escapes quotes and control characters in the text; the response's default
    // content type already says JSON.
    r.body = QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact);
    return r;
}

} // namespace tolva
