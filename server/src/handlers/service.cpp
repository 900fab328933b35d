/*
 * Sets up and winds down what the endpoints share, and finds the account behind a request. The
 * constructor starts the timers for the estimate and the limits and readies the one that flushes
 * reports. bearerHash turns the header into a token hash, which authenticate looks up in the
 * store. Both answer a failed request themselves, so a caller that gets nullopt must return
 * without replying.
 */
#include "handlers/service.h"

#include "base/crypto.h"
#include "handlers/reply.h"

#include <QDateTime>
#include <QFile>

namespace tolva {

// The estimate is read from m_cfg because config has been moved from by then.
Service::Service(ServiceConfig config, Store *store, QObject *parent)
    : QObject(parent), m_cfg(std::move(config)), m_store(store), m_estimate(m_cfg.estimate)
{
    m_dummyHash = crypto::hashPassword(crypto::newToken());
    reloadEstimate();
    // Other instances on the same database may change the estimate too.
    m_estimateTimer.setInterval(30 * 1000);
    connect(&m_estimateTimer, &QTimer::timeout, this, &Service::reloadEstimate);
    m_estimateTimer.start();
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, &Service::flushReports);
    m_pruneTimer.setInterval(10 * 60 * 1000);
    connect(&m_pruneTimer, &QTimer::timeout, this, &Service::pruneLimits);
    m_pruneTimer.start();
    startAlerts();
}

Service::~Service()
{
    // Hashing finishes first; then the reports still waiting are stored and answered, so the store
    // must outlive the service.
    m_hashing.waitForDone();
    flushReports();
}

double Service::now() const
{
    // A file that can't be opened or holds no number falls back to the system clock.
    if (!m_cfg.clockFile.isEmpty()) {
        QFile f(m_cfg.clockFile);
        if (f.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const double t = f.readAll().trimmed().toDouble(&ok);
            if (ok)
                return t;
        }
    }
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

std::optional<QByteArray> Service::bearerHash(const HttpRequest &req, const HttpResponder &resp)
{
    const QByteArray auth = req.header("authorization");
    if (auth.isEmpty()) {
        resp.send(apiError(401, QStringLiteral("Sign in first.")));
        return std::nullopt;
    }
    // "bearer " is 7 characters, matched in any case; other headers leave an empty token.
    const QByteArray token = auth.size() > 7 && auth.left(7).toLower() == "bearer " ? auth.mid(7).trimmed()
                                                                                    : QByteArray();
    if (!crypto::isTokenShaped(token)) {
        resp.send(apiError(401, QStringLiteral("Your session is not valid; sign in again.")));
        return std::nullopt;
    }
    return crypto::tokenHash(token);
}

std::optional<qint64> Service::authenticate(const HttpRequest &req, const HttpResponder &resp)
{
    const auto hash = bearerHash(req, resp);
    if (!hash)
        return std::nullopt;
    const double t = now();
    const auto account = m_store->accountForToken(*hash, t, t - m_cfg.tokenIdleSecs);
    // No value means the lookup itself failed; 0 means no live session has this token.
    if (!account) {
        resp.send(internalError());
        return std::nullopt;
    }
    if (*account == 0) {
        resp.send(sessionEnded());
        return std::nullopt;
    }
    return *account;
}

} // namespace tolva
