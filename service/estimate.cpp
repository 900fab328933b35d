// The earnings estimate: coins per day per H/s and the coin's price, as the
// service publishes them.
#include "core/miner.h"
#include "service/exchange.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// Qt's HTTP client has no time-out of its own; a fetch that never ends would
// stay pending for good, so the usual platform default of a minute applies.
constexpr int estimateTimeoutMs = 60000;

std::optional<double> numberOf(const QJsonValue &v)
{
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

} // namespace

QCoro::Task<> Miner::loadEstimate()
{
    // Public figures: never sent with the account token.
    QNetworkRequest req = serviceRequest(QUrl(endpoints.apiBase + QStringLiteral("/estimate?coin=xmr")));
    req.setTransferTimeout(estimateTimeoutMs);

    const Exchange x = co_await exchange(net, req, "GET", estimateTimeoutMs);
    if (x.transportFailed)
        co_return;
    // Any status: only the body counts.
    const QJsonDocument doc = QJsonDocument::fromJson(x.body);
    if (!doc.isObject())
        co_return;
    const QJsonObject o = doc.object();
    const QJsonValue ok = o.value(QLatin1String("ok"));
    if (!ok.isBool() || !ok.toBool())
        co_return;

    // Both together: a reply without a price removes an older price.
    setEstPerHashDay(numberOf(o.value(QLatin1String("perHashDay"))));
    setUsdPerXmr(numberOf(o.value(QLatin1String("usdPerCoin"))));
}
