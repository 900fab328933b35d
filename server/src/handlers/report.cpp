#include "handlers/report.h"

#include "handlers/reply.h"
#include "validation/names.h"
#include "wire/rigreport.h"

#include <QJsonArray>
#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace tolva {

namespace rig = wire::rig;

namespace {

// The optional members by type. When present they must have the type the
// application sends; anything else in a report is dropped.
const char *const kTexts[] = {rig::why,   rig::hashrate, rig::profile, rig::gpu,         rig::version,
                              rig::panel, rig::coin,     rig::health,  rig::powerSource, rig::currency};
const char *const kIntegers[] = {rig::accepted, rig::minutes, rig::workPct, rig::exits};
const char *const kFlags[] = {rig::feeMode, rig::allowRemote, rig::cpu};
const char *const kNumbers[] = {rig::lifetimeHours, rig::powerW, rig::kwhPrice};

// The numbers' ranges: what a rig can truly report, with room to spare.
// A number outside its range is refused like one of the wrong type.
struct NumberRange {
    const char *key;
    double min;
    double max;
};
const NumberRange kRanges[] = {
    {rig::accepted, 0, 1e12},      // shares
    {rig::minutes, 0, 1e9},        // minutes mining since start
    {rig::workPct, 0, 100},        // percent
    {rig::lifetimeHours, 0, 1e7},  // about a thousand years
    {rig::exits, 0, 1000},         // miner exits in the last hour: one every few seconds at most
    {rig::powerW, 0, 100000},      // watts mining adds: a rack of machines at most
    {rig::kwhPrice, 0, 1000},      // price of a kWh, in any currency's units
};

// Texts that name one of a few things: anything else is refused, so that
// the website never has to guess what a rig meant.
bool isPowerSource(const QString &s)
{
    return s == QLatin1String("measured") || s == QLatin1String("entered");
}
struct TextForm {
    const char *key;
    bool (*valid)(const QString &);
    const char *rule;  // "must be ..." in the answer
};
const TextForm kForms[] = {
    {rig::powerSource, isPowerSource, "\"measured\" or \"entered\""},
    {rig::currency, isCurrencyCode, "a currency code of three capital letters, such as \"EUR\""},
};

// What one optional member must be. `rank` orders the faults: of several,
// the answer names the one of lowest rank (every wrong type before any
// number out of range, and those before a text of the wrong form, each in
// the order of the tables above).
struct MemberRule {
    bool (*valid)(const QJsonValue &);
    const char *rule;  // "must be ..." in the answer
    int rank;
    const NumberRange *range = nullptr;
    const TextForm *form = nullptr;
    bool text = false;
};

bool isText(const QJsonValue &v) { return v.isString(); }
bool isFlag(const QJsonValue &v) { return v.isBool(); }
bool isNumber(const QJsonValue &v) { return v.isDouble(); }

// The optional members by name. A report is read in one pass over its
// members: looking each known name up in the object would scan its members
// once per name.
const QHash<QString, MemberRule> &memberRules()
{
    static const QHash<QString, MemberRule> rules = [] {
        QHash<QString, MemberRule> m;
        int rank = 0;
        const auto add = [&](const auto &keys, bool (*valid)(const QJsonValue &), const char *rule) {
            for (const char *k : keys)
                m.insert(QLatin1String(k), MemberRule{valid, rule, rank++});
        };
        add(kTexts, isText, "a text");
        add(kIntegers, isInteger, "a whole number");
        add(kFlags, isFlag, "true or false");
        add(kNumbers, isNumber, "a number");
        for (const char *k : kTexts)
            m[QLatin1String(k)].text = true;
        for (const NumberRange &r : kRanges)
            m[QLatin1String(r.key)].range = &r;
        for (const TextForm &f : kForms)
            m[QLatin1String(f.key)].form = &f;
        return m;
    }();
    return rules;
}

// What one pass over a report's members found.
struct MemberScan {
    qsizetype known = 2;  // worker and status
    int faultRank = std::numeric_limits<int>::max();
    QString fault;
    QStringList tooLong;  // texts to cut
    QJsonValue owed{QJsonValue::Undefined};      // "owedSecs", when sent
    QJsonValue received{QJsonValue::Undefined};  // "received", when sent
};

void noteFault(MemberScan *scan, int rank, const QString &text)
{
    if (rank < scan->faultRank) {
        scan->faultRank = rank;
        scan->fault = text;
    }
}

// Checks one member against its rule: its type, its range, its length.
void scanMember(const QString &key, const QJsonValue &v, MemberScan *scan)
{
    const auto &rules = memberRules();
    const auto rule = rules.constFind(key);
    if (rule == rules.cend()) {
        if (key == QLatin1String(rig::owedSecs))
            scan->owed = v;
        else if (key == QLatin1String(rig::received))
            scan->received = v;
        return;
    }
    if (!rule->valid(v)) {
        noteFault(scan, rule->rank, QStringLiteral("\"%1\" must be %2.").arg(key, QLatin1String(rule->rule)));
        return;
    }
    ++scan->known;
    if (const NumberRange *r = rule->range) {
        const double d = v.toDouble();
        if (!(std::isfinite(d) && d >= r->min && d <= r->max))
            noteFault(scan, 1000 + int(r - kRanges),
                      QStringLiteral("\"%1\" must be from %2 to %3.")
                          .arg(key, QString::number(r->min, 'g', 12), QString::number(r->max, 'g', 12)));
    }
    if (const TextForm *f = rule->form; f && !f->valid(v.toString()))
        noteFault(scan, 2000 + int(f - kForms), QStringLiteral("\"%1\" must be %2.").arg(key, QLatin1String(f->rule)));
    if (rule->text && v.toString().size() > kMaxReportText)
        scan->tooLong.append(key);
}

bool isKeptMember(const QString &key)
{
    return memberRules().contains(key) || key == QLatin1String(rig::worker) || key == QLatin1String(rig::status);
}

std::optional<RigStatus> readStatus(const QString &text)
{
    for (const RigStatus s : {RigStatus::Mining, RigStatus::Paused, RigStatus::Stopped})
        if (text == statusText(s))
            return s;
    return std::nullopt;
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

namespace {

// At most `max` characters, never ending half-way through a surrogate pair.
QString cut(const QString &s, qsizetype max)
{
    if (s.size() <= max)
        return s;
    QString out = s.left(max);
    if (out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

} // namespace

// A report's text as stored.
QString boundedText(const QString &s)
{
    return cut(s, kMaxReportText);
}

QStringList rigReportMembers()
{
    QStringList names = memberRules().keys();
    for (const char *k : {rig::worker, rig::status, rig::owedSecs, rig::received})
        names.append(QLatin1String(k));
    return names;
}

std::optional<RigReport> readRigReport(const QJsonObject &o, QString *error)
{
    RigReport r;
    const QJsonValue worker = o.value(QLatin1String(rig::worker));
    if (!worker.isString() || !isWorkerName(worker.toString())) {
        *error = QStringLiteral("\"%1\" must be 1 to 32 letters, digits, '_' or '-'.").arg(QLatin1String(rig::worker));
        return std::nullopt;
    }
    r.worker = worker.toString();
    const auto status = readStatus(o.value(QLatin1String(rig::status)).toString());
    if (!status) {
        *error = QStringLiteral("\"%1\" must be \"mining\", \"paused\" or \"stopped\".").arg(QLatin1String(rig::status));
        return std::nullopt;
    }
    r.status = *status;
    MemberScan scan;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        scanMember(it.key(), it.value(), &scan);
    if (!scan.fault.isEmpty()) {
        *error = scan.fault;
        return std::nullopt;
    }
    // The report is kept as it came when there is nothing to drop or cut
    // (the object is copied only then).
    r.kept = o;
    for (const QString &key : std::as_const(scan.tooLong))
        r.kept.insert(key, boundedText(r.kept.value(key).toString()));
    // The rig's own debt count is taken apart, not stored with the report.
    if (!scan.owed.isUndefined()) {
        if (!(scan.owed.isDouble() && std::isfinite(scan.owed.toDouble()))) {
            *error = QStringLiteral("\"%1\" must be a number.").arg(QLatin1String(rig::owedSecs));
            return std::nullopt;
        }
        r.kept.remove(QLatin1String(rig::owedSecs));
        r.ownCount = scan.owed.toDouble();
    }
    // The commands the rig confirms are taken apart too.
    if (!scan.received.isUndefined()) {
        const auto ids = readReceived(scan.received);
        if (!ids) {
            *error = QStringLiteral("\"%1\" must be a list of at most %2 command ids.")
                         .arg(QLatin1String(rig::received)).arg(kMaxReceivedIds);
            return std::nullopt;
        }
        r.kept.remove(QLatin1String(rig::received));
        r.received = *ids;
    }
    if (r.kept.size() > scan.known) {
        for (auto it = r.kept.begin(); it != r.kept.end();)
            it = isKeptMember(it.key()) ? it + 1 : r.kept.erase(it);
    }
    r.feeMode = o.value(QLatin1String(rig::feeMode)).toBool();
    r.hps = r.status == RigStatus::Mining ? parseHashrate(o.value(QLatin1String(rig::hashrate)).toString()) : 0;
    if (r.status == RigStatus::Paused)
        r.why = cut(o.value(QLatin1String(rig::why)).toString(), kMaxHistoryWhy);
    return r;
}

} // namespace tolva
