// Limits in front of the password hashing. Failed sign-ins are counted in
// the database, so every instance on it sees the same counts, under three
// keys: the source address, the account, and the two together. Beyond a
// few free failures each further one makes the next try wait, twice as long
// each time up to a cap; a day without failures starts a count again. The
// account's own count does not hold back a source that has signed in to it
// before, so an attack on an account from elsewhere cannot lock its owner
// out. Sign-ups are counted per source (each one, as each costs a hashing).
#pragma once

#include "store/store.h"

#include <QString>

#include <optional>

namespace tolva {

class SignInLimits {
public:
    // `signUpFree`: sign-ups per source and day before they slow down; 0: no limit.
    SignInLimits(Store *store, int signUpFree) : m_store(store), m_signUpFree(signUpFree) {}

    // Seconds until this source may try to sign in to this account again
    // (0: now); nullopt on a storage failure.
    std::optional<double> signInWait(const QString &email, const QString &source, double now);
    void failed(const QString &email, const QString &source, double now);
    void succeeded(const QString &email, const QString &source, double now);
    // Seconds until this source may sign up again (0: now); nullopt on a
    // storage failure.
    std::optional<double> signUpWait(const QString &source, double now);
    // A sign-up that costs a hashing, whatever its outcome.
    void signUpCounted(const QString &source, double now);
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
    Store *m_store;
    int m_signUpFree;
};

} // namespace tolva
