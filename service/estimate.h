// The earnings estimate: coins per day per H/s and the coin's price, as the
// service publishes them.
#pragma once

#include <QCoro/QCoroTask>

#include <optional>

class ServiceClient;

struct Estimate {
    std::optional<double> perHashDay;
    std::optional<double> usdPerCoin;
};

// Asks the service for the public figures; none when it does not answer
// with {"ok": true, ...}.
QCoro::Task<std::optional<Estimate>> fetchEstimate(ServiceClient &client);
