// The fee, taken in mining time: its terms, how a rig's owed seconds move
// between reports, and which debt figure a reply tells the rig. The handlers
// and the store both go by these rules (the PostgreSQL report function in
// store/schema.cpp repeats owedAfterGap in SQL, and must stay in step).
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tolva {

struct FeeTerms {
    bool active = false;
    QString user;
    double pct = 0;
};

// A rig never owes more than a day of fee time.
inline constexpr double kMaxOwedSecs = 86400;
// A rig that reported within this many seconds (about three reports) is
// running and counting its own owed time.
inline constexpr double kReportingLately = 90;

// How owed seconds move per second between two reports: pct/(100-pct) while
// mining for the user, -1 while mining in fee mode, 0 otherwise.
double owedFactor(const FeeTerms &terms, bool mining, bool feeMode);
// The rig's own count as kept: within the one day a rig ever carries, and
// only while a fee applies.
std::optional<double> keptOwnCount(const FeeTerms &terms, std::optional<double> reported);
// The debt after a report without the rig's own count: `factor` times the
// time since the previous report (never negative, at most `gapCap`), and
// never below 0.
double owedAfterGap(double owed, double factor, double gapSecs, double gapCap);

// {"active", "user", "pct"} as the clients read the terms.
QJsonObject feeTermsJson(const FeeTerms &terms);
// The debt a report's reply tells: 0 without a fee; otherwise the debt as
// stored before the report, none for a rig seen for the first time.
std::optional<double> owedForReportReply(const FeeTerms &terms, std::optional<double> storedBefore);
// The debt GET /api/fee tells: 0 without a fee; otherwise the stored debt,
// but only to a rig that has not reported lately (one that has counts its
// own time), and none for a rig not seen yet.
std::optional<double> owedForFeeQuery(const FeeTerms &terms, std::optional<double> stored, double lastSeen,
                                      double now);

} // namespace tolva
