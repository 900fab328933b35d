#include "fee/policy.h"

#include <algorithm>

namespace tolva {

double owedFactor(const FeeTerms &terms, bool mining, bool feeMode)
{
    if (!terms.active || !mining)
        return 0;
    return feeMode ? -1.0 : terms.pct / (100.0 - terms.pct);
}

std::optional<double> keptOwnCount(const FeeTerms &terms, std::optional<double> reported)
{
    if (!terms.active || !reported)
        return std::nullopt;
    return std::clamp(*reported, 0.0, kMaxOwedSecs);
}

double owedAfterGap(double owed, double factor, double gapSecs, double gapCap)
{
    return std::max(0.0, owed + factor * std::min(std::max(gapSecs, 0.0), gapCap));
}

QJsonObject feeTermsJson(const FeeTerms &terms)
{
    return QJsonObject{{QStringLiteral("active"), terms.active},
                       {QStringLiteral("user"), terms.active ? terms.user : QString()},
                       {QStringLiteral("pct"), terms.active ? terms.pct : 0.0}};
}

std::optional<double> owedForReportReply(const FeeTerms &terms, std::optional<double> storedBefore)
{
    if (!terms.active)
        return 0.0;
    return storedBefore;
}

std::optional<double> owedForFeeQuery(const FeeTerms &terms, std::optional<double> stored, double lastSeen,
                                      double now)
{
    if (!terms.active)
        return 0.0;
    if (stored && now - lastSeen > kReportingLately)
        return stored;
    return std::nullopt;
}

} // namespace tolva
