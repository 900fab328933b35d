// The earnings estimate: coins per day per H/s and the coin's price, as the
// service publishes them.
#pragma once

#include <QCoro/QCoroTask>

#include <QMap>
#include <QString>

#include <optional>

class ServiceClient;

struct Estimate {
    std::optional<double> perHashDay;
    std::optional<double> usdPerCoin;
    // The coin's price by currency code ("USD", "EUR"...), USD included
    // whenever usdPerCoin is known.
    QMap<QString, double> prices;

    bool operator==(const Estimate &) const = default;
};

// A service names at most this many currencies; more are not read.
inline constexpr int estimatePricesMax = 64;

// What mining is worth a day at a speed, in one currency: earnings, the
// electricity mining adds, and what is left. A month is 30 days.
struct Worth {
    QString currency;
    std::optional<double> earnings;     // none: the service prices the coin in other currencies only
    std::optional<double> electricity;  // none: no price of a kWh or no power known
    std::optional<double> net() const
    {
        if (!earnings || !electricity)
            return std::nullopt;
        return *earnings - *electricity;
    }
};
inline constexpr double daysInMonth = 30;

// `coinsPerDay` at the current speed; `watts` added by mining, 0 for unknown;
// `kwhPrice` 0 for not entered.
Worth worthPerDay(double coinsPerDay, const Estimate &e, const QString &currency, double kwhPrice, double watts);

// Asks the service for the public figures; none when it does not answer
// with {"ok": true, ...}.
QCoro::Task<std::optional<Estimate>> fetchEstimate(ServiceClient &client);
