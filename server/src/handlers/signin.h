// Limits in front of the password hashing. Attempts are counted in the
// database, so every instance on it sees the same counts, and each attempt
// takes its place in the count before it is hashed (a successful one gives
// it back), so attempts sent at once are held to the same limit as attempts
// sent one by one. Strangers' attempts are counted under three keys: the
// source address, the account, and the two together. Beyond a few free
// attempts each further one makes the next try wait, twice as long each time
// up to a cap; a day without attempts starts a count again. The account's own
// count does not hold back a source that has signed in to it before, and an
// attempt that carries the secret of a device that signed in to the account
// before is counted under that device alone, so an attack on an account from
// elsewhere cannot lock its owner out. Sign-ups are counted per source (each
// one, as each costs a hashing).
#pragma once

#include "store/store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tolva {

// One attempt that has taken its place in the counts.
struct SignInAttempt {
    QString email;
    QString source;
    QByteArray device;    // the hash of a device secret proven for this account; empty: none
    QStringList counted;  // the keys it was counted under
};

class SignInLimits {
public:
    // `signUpFree`: sign-ups per source and day before they slow down; 0: no limit.
    SignInLimits(Store *store, int signUpFree) : m_store(store), m_signUpFree(signUpFree) {}

    // Whether `deviceHash` belongs to a device that signed in to `email`
    // lately; nullopt on a storage failure.
    std::optional<bool> deviceKnown(const QByteArray &deviceHash, const QString &email, double now);
    // Seconds until this attempt may be made (0: it has been counted and
    // may be hashed); nullopt on a storage failure.
    std::optional<double> takeSignIn(SignInAttempt *attempt, double now);
    // The attempt was not hashed after all (no room to hash it).
    void giveBack(const SignInAttempt &attempt);
    // The right password: the attempt is given back, the source becomes
    // known to the account and the device's count starts again.
    void succeeded(const SignInAttempt &attempt, double now);
    // Remembers a device that has just signed in.
    bool rememberDevice(const QByteArray &deviceHash, const QString &email, double now);
    // Seconds until this source may sign up (0: the sign-up has been
    // counted); nullopt on a storage failure.
    std::optional<double> takeSignUp(SignInAttempt *attempt, double now);
    // Drops counts that no longer hold anything back.
    void prune(double now);

    // A stored count as an operator sees it (the admin command): what it
    // counts, and the seconds it still holds back a try (0: none).
    struct Key {
        enum Kind { Source, Account, Pair, KnownSource, SignUps, Other } kind = Other;
        QString email;   // Account, Pair, KnownSource
        QString source;  // Source, Pair, KnownSource, SignUps
    };
    static Key parseKey(const QString &key);
    double waitOf(const QString &key, const FailureCount &count, double now) const;

private:
    using Counts = Store::Counts;
    // Counts the attempt under `keys` when `waitOf` the counts (of `keys`
    // and `alsoRead`) is 0; else the wait.
    std::optional<double> take(SignInAttempt *attempt, const QStringList &keys, const QStringList &alsoRead, double now,
                               const std::function<double(const Counts &)> &waitOf);

    Store *m_store;
    int m_signUpFree;
};

// A device is known for this long after its last sign-in.
inline constexpr double kDeviceKnownSecs = 90 * 86400.0;
// Devices kept per account, the most recently signed in.
inline constexpr int kDevicesPerAccount = 20;

} // namespace tolva
