#include "handlers/report.h"

#include "handlers/reply.h"
#include "validation/names.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace tolva {

namespace {

// The optional members by type. When present they must have the type the
// application sends; anything else in a report is dropped.
const char *const kTexts[] = {"why", "hashrate", "profile", "gpu", "version", "panel", "coin", "health"};
const char *const kIntegers[] = {"accepted", "minutes", "workPct"};
const char *const kFlags[] = {"feeMode", "allowRemote", "cpu"};

bool isKnownMember(const QString &key)
{
    static const QSet<QString> names = [] {
        QSet<QString> s{QStringLiteral("worker"), QStringLiteral("status"), QStringLiteral("lifetimeHours")};
        for (const char *k : kTexts)
            s.insert(QLatin1String(k));
        for (const char *k : kIntegers)
            s.insert(QLatin1String(k));
        for (const char *k : kFlags)
            s.insert(QLatin1String(k));
        return s;
    }();
    return names.contains(key);
}

std::optional<RigStatus> readStatus(const QString &text)
{
    for (const RigStatus s : {RigStatus::Mining, RigStatus::Paused, RigStatus::Stopped})
        if (text == statusText(s))
            return s;
    return std::nullopt;
}

bool isText(const QJsonValue &v) { return v.isString(); }
bool isFlag(const QJsonValue &v) { return v.isBool(); }
bool isNumber(const QJsonValue &v) { return v.isDouble(); }

// Checks that each of `keys` present in `o` is of its type; counts those
// present in *known. False with the reason in *error.
template <size_t N>
bool checkTyped(const QJsonObject &o, const char *const (&keys)[N], bool (*valid)(const QJsonValue &),
                const char *rule, qsizetype *known, QString *error)
{
    for (const char *k : keys) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (v.isUndefined())
            continue;
        if (!valid(v)) {
            *error = QStringLiteral("\"%1\" must be %2.").arg(QLatin1String(k), QLatin1String(rule));
            return false;
        }
        ++*known;
    }
    return true;
}

// Checks the optional members' types and counts those present in *known.
bool checkMembers(const QJsonObject &o, qsizetype *known, QString *error)
{
    static const char *const hours[] = {"lifetimeHours"};
    return checkTyped(o, kTexts, isText, "a text", known, error)
        && checkTyped(o, kIntegers, isInteger, "a whole number", known, error)
        && checkTyped(o, kFlags, isFlag, "true or false", known, error)
        && checkTyped(o, hours, isNumber, "a number", known, error);
}

// The numbers' ranges: what a rig can truly report, with room to spare.
// A number outside its range is refused like one of the wrong type.
struct NumberRange {
    const char *key;
    double min;
    double max;
};
const NumberRange kRanges[] = {
    {"accepted", 0, 1e12},      // shares
    {"minutes", 0, 1e9},        // minutes mining since start
    {"workPct", 0, 100},        // percent
    {"lifetimeHours", 0, 1e7},  // about a thousand years
};

bool checkRanges(const QJsonObject &o, QString *error)
{
    for (const NumberRange &r : kRanges) {
        const QJsonValue v = o.value(QLatin1String(r.key));
        if (v.isUndefined())
            continue;
        const double d = v.toDouble();
        if (!(std::isfinite(d) && d >= r.min && d <= r.max)) {
            *error = QStringLiteral("\"%1\" must be from %2 to %3.")
                         .arg(QLatin1String(r.key), QString::number(r.min, 'g', 12), QString::number(r.max, 'g', 12));
            return false;
        }
    }
    return true;
}

// Cuts the long texts in `kept`.
void boundTexts(QJsonObject *kept)
{
    for (const char *k : kTexts) {
        const QJsonValue v = kept->value(QLatin1String(k));
        if (v.isString() && v.toString().size() > kMaxReportText)
            kept->insert(QLatin1String(k), boundedText(v.toString()));
    }
}

// A list of at most kMaxReceivedIds positive whole numbers.
std::optional<QList<qint64>> readReceived(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray a = v.toArray();
    if (a.size() > kMaxReceivedIds)
        return std::nullopt;
    QList<qint64> ids;
    for (const QJsonValue &e : a) {
        // Ids are below 2^53, where a JSON number is still exact.
        if (!isInteger(e) || e.toDouble() < 1 || e.toDouble() > 9007199254740991.0)
            return std::nullopt;
        ids.append(qint64(e.toDouble()));
    }
    return ids;
}

} // namespace

double parseHashrate(const QString &text)
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("\\s*([0-9]+(?:\\.[0-9]+)?)\\s*(H|kH|MH|GH)/s\\s*")));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return 0;
    double v = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    if (unit == QLatin1String("kH"))
        v *= 1e3;
    else if (unit == QLatin1String("MH"))
        v *= 1e6;
    else if (unit == QLatin1String("GH"))
        v *= 1e9;
    return std::isfinite(v) ? v : 0;
}

// A report's text as stored: at most kMaxReportText characters, never
// ending half-way through a surrogate pair.
QString boundedText(const QString &s)
{
    if (s.size() <= kMaxReportText)
        return s;
    QString out = s.left(kMaxReportText);
    if (out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

std::optional<RigReport> readRigReport(const QJsonObject &o, QString *error)
{
    RigReport r;
    const QJsonValue worker = o.value(QLatin1String("worker"));
    if (!worker.isString() || !isWorkerName(worker.toString())) {
        *error = QStringLiteral("\"worker\" must be 1 to 32 letters, digits, '_' or '-'.");
        return std::nullopt;
    }
    r.worker = worker.toString();
    const auto status = readStatus(o.value(QLatin1String("status")).toString());
    if (!status) {
        *error = QStringLiteral("\"status\" must be \"mining\", \"paused\" or \"stopped\".");
        return std::nullopt;
    }
    r.status = *status;
    // The report is kept as it came when there is nothing to drop or cut
    // (the object is copied only then).
    r.kept = o;
    qsizetype known = 2;  // worker and status
    if (!checkMembers(o, &known, error) || !checkRanges(o, error))
        return std::nullopt;
    boundTexts(&r.kept);
    // The rig's own debt count is taken apart, not stored with the report.
    const QJsonValue owed = o.value(QLatin1String("owedSecs"));
    if (!owed.isUndefined()) {
        if (!(owed.isDouble() && std::isfinite(owed.toDouble()))) {
            *error = QStringLiteral("\"owedSecs\" must be a number.");
            return std::nullopt;
        }
        r.kept.remove(QLatin1String("owedSecs"));
        r.ownCount = owed.toDouble();
    }
    // The commands the rig confirms are taken apart too.
    const QJsonValue received = o.value(QLatin1String("received"));
    if (!received.isUndefined()) {
        const auto ids = readReceived(received);
        if (!ids) {
            *error = QStringLiteral("\"received\" must be a list of at most %1 command ids.").arg(kMaxReceivedIds);
            return std::nullopt;
        }
        r.kept.remove(QLatin1String("received"));
        r.received = *ids;
    }
    if (r.kept.size() > known) {
        for (auto it = r.kept.begin(); it != r.kept.end();)
            it = isKnownMember(it.key()) ? it + 1 : r.kept.erase(it);
    }
    r.feeMode = o.value(QLatin1String("feeMode")).toBool();
    r.hps = r.status == RigStatus::Mining ? parseHashrate(o.value(QLatin1String("hashrate")).toString()) : 0;
    return r;
}

} // namespace tolva
