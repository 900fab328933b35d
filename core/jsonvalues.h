// Reading numbers out of JSON from files and from the network: a member that
// is not a number (text, null, true, missing) reads as nothing, never as 0.
#pragma once

#include <QJsonValue>

#include <climits>
#include <cmath>
#include <optional>

// The value when `v` is a JSON number.
inline std::optional<double> jsonNumber(const QJsonValue &v)
{
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

// The value when `v` is a JSON number with a whole value in the range of an
// int; 2.5, 1e30 and everything that is not a number read as nothing.
inline std::optional<qint64> jsonInteger(const QJsonValue &v)
{
    const std::optional<double> d = jsonNumber(v);
    if (!d || !std::isfinite(*d) || *d != std::floor(*d) || *d < double(INT_MIN) || *d > double(INT_MAX))
        return std::nullopt;
    return qint64(*d);
}
