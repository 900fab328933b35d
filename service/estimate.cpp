#include "estimate.h"

#include "core/jsonvalues.h"
#include "core/settings.h"
#include "net/exchange.h"
#include "service/serviceclient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// Qt's HTTP client has no time-out of its own; a fetch that never ends would
// stay pending for good, so the usual platform default of a minute applies.
constexpr int estimateTimeoutMs = 60000;

} // namespace

QCoro::Task<std::optional<Estimate>> fetchEstimate(ServiceClient &client)
{
    // Public figures: never sent with the account token.
    QNetworkRequest req = client.request(QUrl(client.apiBase() + QStringLiteral("/estimate?coin=xmr")),
                                         ServiceClient::Auth::None);
    req.setTransferTimeout(estimateTimeoutMs);

    const Exchange x = co_await exchange(client.net(), req, "GET", estimateTimeoutMs);
    if (x.transportFailed)
        co_return std::nullopt;
    // Any status: only the body counts.
    const QJsonDocument doc = QJsonDocument::fromJson(x.body);
    if (!doc.isObject())
        co_return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue ok = o.value(QLatin1String("ok"));
    if (!ok.isBool() || !ok.toBool())
        co_return std::nullopt;

    // Both together: a reply without a price removes an older price.
    Estimate e{jsonNumber(o.value(QLatin1String("perHashDay"))), jsonNumber(o.value(QLatin1String("usdPerCoin"))), {}};
    const QJsonObject prices = o.value(QLatin1String("prices")).toObject();
    for (auto it = prices.begin(); it != prices.end() && e.prices.size() < estimatePricesMax; ++it) {
        const std::optional<double> price = jsonNumber(it.value());
        if (validCurrency(it.key()) && price && *price >= 0)
            e.prices.insert(it.key(), *price);
    }
    // A service from before other currencies names only the dollar price.
    if (e.usdPerCoin && *e.usdPerCoin >= 0)
        e.prices.insert(QStringLiteral("USD"), *e.usdPerCoin);
    co_return e;
}

Worth worthPerDay(double coinsPerDay, const Estimate &e, const QString &currency, double kwhPrice, double watts)
{
    Worth w{currency, std::nullopt, std::nullopt};
    const auto price = e.prices.constFind(currency);
    if (price != e.prices.cend())
        w.earnings = coinsPerDay * *price;
    if (kwhPrice > 0 && watts > 0)
        w.electricity = watts / 1000.0 * 24.0 * kwhPrice;
    return w;
}
