#include "handlers/signin.h"

#include "handlers/reply.h"

namespace tolva {

namespace {

struct Limit {
    int free;     // failures that cost nothing
    double base;  // seconds to wait after the last of them
    double cap;   // the longest wait
};
constexpr Limit kPairLimit{5, 1, 900};
constexpr Limit kSourceLimit{20, 1, 900};
constexpr Limit kAccountLimit{10, 1, 900};
constexpr double kFailureWindow = 86400;
constexpr double kKnownSourceSecs = 30 * 86400.0;

QString sourceLimitKey(const QString &source) { return QStringLiteral("s ") + source; }
QString accountKey(const QString &email) { return QStringLiteral("a ") + email; }
QString pairKey(const QString &email, const QString &source) { return QStringLiteral("p ") + email + u' ' + source; }
QString knownKey(const QString &email, const QString &source) { return QStringLiteral("k ") + email + u' ' + source; }
QString signUpKey(const QString &source) { return QStringLiteral("n ") + source; }

double waitFor(const std::optional<FailureCount> &c, const Limit &limit, double now)
{
    if (!c || c->failures < limit.free || now - c->last > kFailureWindow)
        return 0;
    const int doublings = qMin(c->failures - limit.free, 30);
    const double wait = qMin(limit.cap, limit.base * double(qint64(1) << doublings));
    return qMax(0.0, c->last + wait - now);
}

std::optional<FailureCount> countOf(const QHash<QString, FailureCount> &counts, const QString &key)
{
    const auto it = counts.constFind(key);
    return it == counts.constEnd() ? std::nullopt : std::optional<FailureCount>(*it);
}

} // namespace

std::optional<double> SignInLimits::signInWait(const QString &email, const QString &source, double now)
{
    const auto counts = m_store->failureCounts(
        {sourceLimitKey(source), accountKey(email), pairKey(email, source), knownKey(email, source)});
    if (!counts)
        return std::nullopt;
    double wait = qMax(waitFor(countOf(*counts, sourceLimitKey(source)), kSourceLimit, now),
                       waitFor(countOf(*counts, pairKey(email, source)), kPairLimit, now));
    const auto known = countOf(*counts, knownKey(email, source));
    if (!known || known->last < now - kKnownSourceSecs)
        wait = qMax(wait, waitFor(countOf(*counts, accountKey(email)), kAccountLimit, now));
    return wait;
}

void SignInLimits::failed(const QString &email, const QString &source, double now)
{
    if (!m_store->countFailure({sourceLimitKey(source), accountKey(email), pairKey(email, source)}, now, kFailureWindow))
        qCWarning(lcService) << "could not count a failed sign-in:" << m_store->lastError();
}

void SignInLimits::succeeded(const QString &email, const QString &source, double now)
{
    if (!m_store->clearFailures({pairKey(email, source), knownKey(email, source)}, now))
        qCWarning(lcService) << "could not note a sign-in:" << m_store->lastError();
}

std::optional<double> SignInLimits::signUpWait(const QString &source, double now)
{
    if (m_signUpFree <= 0)
        return 0.0;
    const auto counts = m_store->failureCounts({signUpKey(source)});
    if (!counts)
        return std::nullopt;
    const Limit limit{m_signUpFree, 10, 3600};
    return waitFor(countOf(*counts, signUpKey(source)), limit, now);
}

void SignInLimits::signUpCounted(const QString &source, double now)
{
    if (m_signUpFree > 0 && !m_store->countFailure({signUpKey(source)}, now, kFailureWindow))
        qCWarning(lcService) << "could not count a sign-up:" << m_store->lastError();
}

SignInLimits::Key SignInLimits::parseKey(const QString &key)
{
    // "<kind> <email or source>[ <source>]": e-mail addresses hold no spaces.
    const QStringList parts = key.split(u' ');
    Key k;
    if (parts.size() == 2 && parts[0] == QLatin1String("s"))
        k = {Key::Source, {}, parts[1]};
    else if (parts.size() == 2 && parts[0] == QLatin1String("n"))
        k = {Key::SignUps, {}, parts[1]};
    else if (parts.size() == 2 && parts[0] == QLatin1String("a"))
        k = {Key::Account, parts[1], {}};
    else if (parts.size() == 3 && parts[0] == QLatin1String("p"))
        k = {Key::Pair, parts[1], parts[2]};
    else if (parts.size() == 3 && parts[0] == QLatin1String("k"))
        k = {Key::KnownSource, parts[1], parts[2]};
    return k;
}

double SignInLimits::waitOf(const QString &key, const FailureCount &count, double now) const
{
    switch (parseKey(key).kind) {
    case Key::Source: return waitFor(count, kSourceLimit, now);
    case Key::Account: return waitFor(count, kAccountLimit, now);
    case Key::Pair: return waitFor(count, kPairLimit, now);
    case Key::SignUps: return m_signUpFree > 0 ? waitFor(count, Limit{m_signUpFree, 10, 3600}, now) : 0.0;
    default: return 0;
    }
}

void SignInLimits::prune(double now)
{
    if (!m_store->pruneFailures(now - kFailureWindow, now - kKnownSourceSecs))
        qCWarning(lcService) << "could not prune sign-in counts:" << m_store->lastError();
}

} // namespace tolva
