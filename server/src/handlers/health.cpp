// For whoever runs the service: GET /healthz for a supervisor or load
// balancer, and GET /metrics for a Prometheus scraper.
#include "handlers/service.h"

#include "base/metrics.h"
#include "handlers/reply.h"

#include <sodium.h>

namespace tolva {

namespace {

// GET and HEAD only; answers 405 itself otherwise.
bool isRead(const HttpRequest &req, const HttpResponder &resp)
{
    if (req.method == "GET" || req.method == "HEAD")
        return true;
    HttpResponse r = apiError(405, QStringLiteral("Method not allowed"));
    r.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
    resp.send(r);
    return false;
}

} // namespace

// Cheap enough to be asked every few seconds: one small write and its read
// back. No token, and none of the sign-in limits apply.
void Service::health(const HttpRequest &req, const HttpResponder &resp)
{
    if (!isRead(req, resp))
        return;
    QString failed;
    HttpResponse r;
    if (m_store->healthCheck(now(), &failed)) {
        r = json(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("database"), QStringLiteral("ok")}});
    } else {
        // The details (which may name files or hosts) go to the log only.
        qCWarning(lcService) << "health check: the database failed to" << failed << "-" << m_store->lastError();
        r = json(503, QJsonObject{{QStringLiteral("ok"), false},
                                  {QStringLiteral("database"), QStringLiteral("%1 failed").arg(failed)}});
    }
    r.headOnly = req.method == "HEAD";
    resp.send(r);
}

void Service::serveMetrics(const HttpRequest &req, const HttpResponder &resp)
{
    if (!m_cfg.metricsToken.isEmpty()) {
        const QByteArray auth = req.header("authorization");
        const QByteArray given = auth.startsWith("Bearer ") ? auth.mid(7).trimmed() : QByteArray();
        if (given.size() != m_cfg.metricsToken.size()
            || sodium_memcmp(given.constData(), m_cfg.metricsToken.constData(), size_t(given.size())) != 0) {
            HttpResponse r = apiError(401, QStringLiteral("A bearer token is needed."));
            r.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
            resp.send(r);
            return;
        }
    }
    if (!isRead(req, resp))
        return;
    const auto active = m_store->rigsReportingSince(now() - 300);
    HttpResponse r;
    r.contentType = "text/plain; version=0.0.4; charset=utf-8";
    r.body = Metrics::instance().text(active ? *active : -1);
    r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    r.headOnly = req.method == "HEAD";
    resp.send(r);
}

} // namespace tolva
