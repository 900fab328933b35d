/*
 * Keeps the running balance of owed fee time and decides when a fee period starts and ends. Terms
 * enter through restore at a start and through applyTerms when the service answers; step then
 * moves the balance with the clock, up while mining for the user and down while paying. The
 * balance is held twice: as the full figure and as the local change since the service last gave
 * its own, so that a new base can be merged. Nothing here writes files or stops the miner; step
 * and applyTerms hand those wishes back in an Outcome.
 */
#include "feeledger.h"

#include "core/jsonvalues.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

constexpr double maxOwedStored = 86400;   // one day
constexpr double maxPeriod = 600;         // ten minutes of fee mining at a time
constexpr double maxStep = 30;            // a longer gap between two steps counts this much
constexpr double threshold = 180;         // owed seconds that start a fee period
constexpr double firstThreshold = 60;     // the same on the first check after Start
constexpr double recentSecs = 1800;       // terms this old still count as heard

bool acceptableUser(const QJsonValue &v)
{
    return v.isString() && validPoolUser(v.toString());
}

// The upper bound also keeps the divisor 100 - pct in step well above zero.
bool acceptablePct(double pct)
{
    return pct > 0 && pct <= 10;
}

} // namespace

void FeeLedger::setTerms(const std::optional<QString> &user, double pct)
{
    m_user = user;
    m_pct = pct;
}

// Every early return comes before the first assignment, so a rejected file leaves the ledger as it
// was.
void FeeLedger::restore(const QByteArray &fileBytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(fileBytes);
    if (!doc.isObject())
        return;
    const QJsonObject o = doc.object();

    const double pct = jsonNumber(o.value(QLatin1String("pct"))).value_or(0.0);
    const QJsonValue user = o.value(QLatin1String("user"));
    if (!acceptableUser(user) || !acceptablePct(pct))
        return;

    setTerms(user.toString(), pct);
    m_owed = std::clamp(jsonNumber(o.value(QLatin1String("owed"))).value_or(0.0), 0.0, maxOwedStored);
    const QJsonValue mode = o.value(QLatin1String("mode"));
    if (mode.isBool() && mode.toBool()) {
        m_paying = true;
        m_left = std::clamp(jsonNumber(o.value(QLatin1String("left"))).value_or(0.0), 0.0, maxPeriod);
        m_period = m_left;
    }
}

// The local count is not stored: after a restart it begins at zero, and the next owed figure from
// the service replaces the stored one.
QByteArray FeeLedger::stored() const
{
    const QJsonObject o{
        {QStringLiteral("pct"), m_pct},
        {QStringLiteral("user"), m_user.value_or(QString())},
        {QStringLiteral("owed"), m_owed},
        {QStringLiteral("mode"), m_paying},
        {QStringLiteral("left"), m_left},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Three cases: valid active terms are adopted, an explicit inactive clears terms and debt, and
// anything else keeps the current figures. All three count as heard and ask for a save.
FeeLedger::Outcome FeeLedger::applyTerms(const QJsonObject &info, std::optional<double> owedSecs,
                                         double uptime)
{
    m_lastHeard = uptime;

    const QJsonValue active = info.value(QLatin1String("active"));
    const QJsonValue user = info.value(QLatin1String("user"));
    const std::optional<double> pct = jsonNumber(info.value(QLatin1String("pct")));
    Outcome out;
    out.save = true;

    if (active.isBool() && active.toBool() && acceptableUser(user) && pct && acceptablePct(*pct)) {
        setTerms(user.toString(), *pct);
        if (owedSecs) {
            // The local count can be negative after paying: a base of 100 with -30 counted here
            // gives 70.
            m_owed = std::max(*owedSecs + m_owedLocal, 0.0);
            m_owedLocal = 0;
        }
        return out;
    }

    if (active.isBool() && !active.toBool()) {
        setTerms(std::nullopt, 0);
        m_owed = 0;
        m_owedLocal = 0;
        if (m_paying) {
            m_paying = false;
            out.switchReason = QCoreApplication::translate("FeeLedger", "fee turned off");
        }
    }
    return out;
}

FeeLedger::Outcome FeeLedger::step(double uptime, bool mining)
{
    // Time since the last step, at most 30 s; the first step counts nothing.
    const double dt = m_lastStep ? std::clamp(uptime - *m_lastStep, 0.0, maxStep) : 0.0;
    m_lastStep = uptime;
    Outcome out;

    if (m_paying) {
        if (mining) {
            m_left -= dt;
            m_owedLocal -= dt;
            m_owed = std::max(m_owed - dt, 0.0);
        }
        if (m_left > 0 && m_pct > 0) {
            // Refresh the file about every 20 s of fee time.
            out.save = std::fmod(m_left, 20.0) < 3;
            return out;
        }
        // Debt beyond the period stays owed: 900 s pays 600, and the remaining 300 is over the
        // threshold, so the next step starts another period.
        m_paying = false;
        out.save = true;
        out.log = QCoreApplication::translate("FeeLedger", "Tolva fee time finished; back to your account");
        out.switchReason = QCoreApplication::translate("FeeLedger", "fee time finished");
        return out;
    }

    // Mining for the user.
    if (!(m_pct > 0) || !m_user)
        return out;
    if (mining) {
        // The fee is a share of total time, not of user time: at 1 percent, 29.7 s for the user
        // owes 0.3 s.
        const double x = dt * m_pct / (100 - m_pct);
        m_owedLocal += x;
        m_owed += x;
    }
    // Used up by the first step that gets here with terms known, even if nothing is being mined.
    const bool first = m_sessionStart;
    m_sessionStart = false;
    if (m_owed < (first ? firstThreshold : threshold))
        return out;

    m_paying = true;
    // Rounded up so the period covers the whole debt: 180.3 owed gives 181 s.
    m_left = std::min(std::ceil(m_owed), maxPeriod);
    m_period = m_left;
    out.save = true;
    out.log = QCoreApplication::translate("FeeLedger", "Tolva fee: mining for Tolva for %1 minutes")
                  .arg(QString::asprintf("%.1f", m_left / 60.0));
    out.switchReason = QCoreApplication::translate("FeeLedger", "Tolva fee time");
    return out;
}

bool FeeLedger::heardRecently(double uptime) const
{
    return m_lastHeard && uptime - *m_lastHeard < recentSecs;
}

std::optional<QString> FeeLedger::payingUser() const
{
    if (m_paying && m_user)
        return *m_user + feeWorkerSuffix;
    return std::nullopt;
}

QString FeeLedger::hideAccount(const QString &text) const
{
    // Replacing an empty string would insert the placeholder between all characters.
    if (!m_user || m_user->isEmpty())
        return text;
    QString out = text;
    out.replace(*m_user, QCoreApplication::translate("FeeLedger", "<Tolva fee account>"), Qt::CaseSensitive);
    return out;
}

std::optional<double> FeeLedger::reportedOwed() const
{
    if (m_user && m_pct > 0)
        return m_owed;
    return std::nullopt;
}
