// Which code answers which request: the API's routes by path and method,
// the release mirror, and the website's files for everything else.
#include "handlers/service.h"

#include "handlers/reply.h"

#include <iterator>
#include <span>

namespace tolva {

namespace {

// The release mirror: the same path as the XMRig release downloads.
const QByteArray &mirrorPrefix()
{
    // The closing slash keeps a longer version number from matching and leaves just the file's
    // name after the prefix: with 6.27.0 it ends in "/v6.27.0/".
    static const QByteArray prefix =
        QByteArray("/xmrig/xmrig/releases/download/v") + kMirrorXmrigVersion + '/';
    return prefix;
}

} // namespace

// One path and method with the member function that answers them. The views own nothing: they
// point at the string literals in the table below.
struct Service::Route {
    QByteArrayView path;
    QByteArrayView method;
    void (Service::*fn)(const HttpRequest &, const HttpResponder &);
};

// The order decides: the fixed paths and the API come before the method check, so that POST and
// DELETE reach handleApi; whatever is left must be GET or HEAD.
void Service::handle(const HttpRequest &req, const HttpResponder &resp)
{
    if (req.path == "/healthz") {
        health(req, resp);
        return;
    }
    // Without a token configured the path falls through and is treated like any other website
    // path.
    if (req.path == "/metrics" && !m_cfg.metricsToken.isEmpty()) {
        serveMetrics(req, resp);
        return;
    }
    // The slash is part of the test, so "/apiary" is looked up among the website's files.
    if (req.path == "/api" || req.path.startsWith("/api/")) {
        handleApi(req, resp);
        return;
    }
    const bool head = req.method == "HEAD";
    if (req.method != "GET" && !head) {
        HttpResponse r = apiError(405, QStringLiteral("Method not allowed"));
        r.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        resp.send(r);
        return;
    }
    if (req.path.startsWith(mirrorPrefix())) {
        serveMirror(req, resp, req.path.mid(mirrorPrefix().size()));
        return;
    }
    serveStatic(req, resp);
}

// The table is static, so the pointer stays good after the call; the caller needs the count to
// know where it ends. A path with several methods has a row for each.
const Service::Route *Service::routes(size_t *count)
{
    static const Route table[] = {
        {"/api/login", "POST", &Service::login},
        {"/api/signup", "POST", &Service::signup},
        {"/api/me", "GET", &Service::me},
        {"/api/logout", "POST", &Service::logout},
        {"/api/logout/all", "POST", &Service::logoutEverywhere},
        {"/api/password", "POST", &Service::changePassword},
        {"/api/rig", "POST", &Service::rig},
        {"/api/fee", "GET", &Service::fee},
        {"/api/estimate", "GET", &Service::estimateQuery},
        {"/api/rigs", "GET", &Service::rigList},
        {"/api/rigs", "DELETE", &Service::removeRig},
        {"/api/rigs/command", "POST", &Service::rigCommand},
        {"/api/rigs/pause-all", "POST", &Service::pauseAll},
        {"/api/rigs/resume-all", "POST", &Service::resumeAll},
        {"/api/alerts", "GET", &Service::alertsGet},
        {"/api/alerts", "POST", &Service::alertsSet},
        {"/api/alerts/confirm", "GET", &Service::alertsConfirmPage},
        {"/api/alerts/confirm", "POST", &Service::alertsConfirm},
        {"/api/alerts/secret", "GET", &Service::pushSecretGet},
        {"/api/alerts/secret", "POST", &Service::pushSecretNew},
        {"/api/alerts/test", "POST", &Service::pushTest},
    };
    *count = std::size(table);
    return table;
}

QList<QByteArray> Service::countedPaths()
{
    size_t n = 0;
    const Route *table = routes(&n);
    QList<QByteArray> out{QByteArrayLiteral("/healthz"), QByteArrayLiteral("/metrics")};
    // A path is added once per row, so "/api/rigs", with GET and DELETE, comes out twice.
    for (size_t i = 0; i < n; ++i)
        out.append(table[i].path.toByteArray());
    return out;
}

QByteArray Service::mirrorPathPrefix()
{
    return mirrorPrefix();
}

// A row must match in both path and method. Rows that match in path alone leave their methods in
// the Allow list, which tells a wrong method (405) from an unknown path (404). PUT on /api/rigs
// passes both its rows and is answered with "GET, DELETE".
void Service::handleApi(const HttpRequest &req, const HttpResponder &resp)
{
    size_t n = 0;
    const Route *table = routes(&n);
    QByteArray allow;  // the methods of a known path
    for (const Route &r : std::span(table, n)) {
        if (req.path != r.path)
            continue;
        // The comparison is exact: HEAD on a GET route gets 405 here, unlike on the website's
        // files.
        if (req.method == r.method) {
            (this->*r.fn)(req, resp);
            return;
        }
        allow += (allow.isEmpty() ? "" : ", ") + r.method.toByteArray();
    }
    if (!allow.isEmpty()) {
        HttpResponse e = apiError(405, QStringLiteral("Method not allowed"));
        e.headers.append(qMakePair(QByteArray("Allow"), allow));
        resp.send(e);
        return;
    }
    resp.send(apiError(404, QStringLiteral("Not found")));
}

} // namespace tolva
