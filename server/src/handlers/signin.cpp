/*
 * Works out how many seconds a sign-in or sign-up has to wait, from counts the store keeps under
 * text keys, and counts the attempt when the wait is 0. takeSignIn and takeSignUp pick the keys
 * and the rule for the wait, and take applies them and notes in the attempt which keys it was
 * counted under. giveBack and succeeded undo the count from that note, so they need the same
 * SignInAttempt that was passed to the take.
 */
#include "handlers/signin.h"

#include "handlers/reply.h"

namespace tolva {

namespace {

struct Limit {
    int free;     // attempts that cost nothing
    double base;  // seconds to wait after the last of them
    double cap;   // the longest wait
};
constexpr Limit kPairLimit{5, 1, 900};
constexpr Limit kSourceLimit{20, 1, 900};
constexpr Limit kAccountLimit{10, 1, 900};
constexpr Limit kDeviceLimit{5, 1, 900};
constexpr double kFailureWindow = 86400;
constexpr double kKnownSourceSecs = 30 * 86400.0;

// The leading letter keeps the kinds of key apart: a pair and a known source differ in nothing
// else. parseKey splits on these letters and spaces, so a change here has to be made there too.
QString sourceLimitKey(const QString &source) { return QStringLiteral("s ") + source; }
QString accountKey(const QString &email) { return QStringLiteral("a ") + email; }
QString pairKey(const QString &email, const QString &source) { return QStringLiteral("p ") + email + u' ' + source; }
QString knownKey(const QString &email, const QString &source) { return QStringLiteral("k ") + email + u' ' + source; }
QString deviceKey(const QByteArray &device) { return QStringLiteral("d ") + QString::fromLatin1(device); }
QString signUpKey(const QString &source) { return QStringLiteral("n ") + source; }

double waitFor(const std::optional<FailureCount> &c, const Limit &limit, double now)
{
    // A count older than the window is ignored here even while its row is still stored, so the
    // limits do not depend on when prune runs.
    if (!c || c->failures < limit.free || now - c->last > kFailureWindow)
        return 0;
    // With 5 free and a base of 1, a count of 5 gives 1 second, 8 gives 8, and 15 would give 1024,
    // which a cap of 900 cuts. The bound of 30 keeps the shift within a qint64 however high the
    // count goes.
    const int doublings = qMin(c->failures - limit.free, 30);
    const double wait = qMin(limit.cap, limit.base * double(qint64(1) << doublings));
    return qMax(0.0, c->last + wait - now);
}

std::optional<FailureCount> countOf(const Store::Counts &counts, const QString &key)
{
    const auto it = counts.constFind(key);
    return it == counts.constEnd() ? std::nullopt : std::optional<FailureCount>(*it);
}

} // namespace

std::optional<bool> SignInLimits::deviceKnown(const QByteArray &deviceHash, const QString &email, double now)
{
    if (deviceHash.isEmpty())
        return false;
    const auto d = m_store->device(deviceHash);
    if (!d)
        return std::nullopt;
    // The store answered, but may have found no such device: that is a plain false, unlike the
    // nullopt of a failed read.
    return *d && (*d)->email == email && (*d)->seen >= now - kDeviceKnownSecs;
}

std::optional<double> SignInLimits::take(SignInAttempt *a, const QStringList &keys, const QStringList &alsoRead,
                                         double now, const std::function<double(const Counts &)> &waitOf)
{
    double wait = 0;
    a->counted = keys;
    const auto counted = m_store->countIfAllowed(keys, alsoRead, now, kFailureWindow, [&](const Counts &c) {
        // Kept outside the callback because the store's answer tells only whether the attempt was
        // counted, not how long to wait.
        wait = waitOf(c);
        return wait <= 0;
    });
    if (!counted)
        return std::nullopt;
    // A refused attempt holds no place, so a later giveBack must find nothing to take off.
    if (!*counted)
        a->counted.clear();
    // 0 means "counted" to the caller, so a refusal is reported as at least a millisecond.
    return *counted ? 0.0 : qMax(wait, 0.001);
}

std::optional<double> SignInLimits::takeSignIn(SignInAttempt *a, double now)
{
    if (!a->device.isEmpty()) {
        // The owner's device answers for its own attempts only.
        const QString device = deviceKey(a->device);
        return take(a, {device}, {}, now,
                    [&](const Counts &c) { return waitFor(countOf(c, device), kDeviceLimit, now); });
    }
    const QString source = sourceLimitKey(a->source);
    const QString account = accountKey(a->email);
    const QString pair = pairKey(a->email, a->source);
    const QString known = knownKey(a->email, a->source);
    // The known key is read but not counted: its time tells when this source last signed in, and
    // giveBack must leave it alone.
    return take(a, {source, account, pair}, {known}, now, [&](const Counts &c) {
        double wait = qMax(waitFor(countOf(c, source), kSourceLimit, now), waitFor(countOf(c, pair), kPairLimit, now));
        const auto k = countOf(c, known);
        // The account's count applies only to a source with no sign-in in the last 30 days; the
        // source and pair limits hold for both.
        if (!k || k->last < now - kKnownSourceSecs)
            wait = qMax(wait, waitFor(countOf(c, account), kAccountLimit, now));
        return wait;
    });
}

// The attempt keeps its keys afterwards, so a second call would take it off twice; succeeded
// already makes this call.
void SignInLimits::giveBack(const SignInAttempt &a)
{
    if (!a.counted.isEmpty() && !m_store->uncount(a.counted))
        qCWarning(lcService) << "could not give back a sign-in attempt:" << m_store->lastError();
}

void SignInLimits::succeeded(const SignInAttempt &a, double now)
{
    giveBack(a);
    // The source and account counts are not cleared, they only lose this one attempt: a right
    // password does not wipe out the failures counted there for others.
    QStringList clear{pairKey(a.email, a.source), knownKey(a.email, a.source)};
    if (!a.device.isEmpty())
        clear << deviceKey(a.device);
    if (!m_store->clearFailures(clear, now))
        qCWarning(lcService) << "could not note a sign-in:" << m_store->lastError();
}

bool SignInLimits::rememberDevice(const QByteArray &deviceHash, const QString &email, double now)
{
    if (m_store->rememberDevice(deviceHash, email, now, kDevicesPerAccount))
        return true;
    qCWarning(lcService) << "could not remember a device:" << m_store->lastError();
    return false;
}

std::optional<double> SignInLimits::takeSignUp(SignInAttempt *a, double now)
{
    // Without a limit nothing is counted, and the attempt's keys stay as they were.
    if (m_signUpFree <= 0)
        return 0.0;
    const QString key = signUpKey(a->source);
    // waitOf builds the same limit again for sign-up keys; the two must agree, or the wait shown
    // differs from the one applied.
    const Limit limit{m_signUpFree, 10, 3600};
    return take(a, {key}, {}, now, [&](const Counts &c) { return waitFor(countOf(c, key), limit, now); });
}

SignInLimits::Key SignInLimits::parseKey(const QString &key)
{
    // "<kind> <email or source>[ <source>]": e-mail addresses hold no spaces.
    const QStringList parts = key.split(u' ');
    // A key that fits no form below keeps the kind Other, for which waitOf gives 0.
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
    // Two cutoffs, because a known source has to outlast the one-day window of the failure counts.
    // If the first prune fails the second is skipped, so the error logged belongs to the call that
    // failed.
    if (!m_store->pruneFailures(now - kFailureWindow, now - kKnownSourceSecs)
        || !m_store->pruneDevices(now - kDeviceKnownSecs))
        qCWarning(lcService) << "could not prune sign-in counts:" << m_store->lastError();
}

} // namespace tolva
