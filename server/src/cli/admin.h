// `tolva-service admin ...`: what an operator does to accounts, rigs and
// the sign-in limits on the database a service uses (it may be running),
// and SQLite backups. Every change is logged to syslog (the journal) and
// standard error. The verbs' names and arguments are in the table of
// cli/verbs.cpp.
#pragma once

#include <QString>

namespace tolva {

class Store;

// Logs an operator's change to syslog (facility authpriv) and standard
// error, with who made it.
void logChange(const QString &what);

// Each returns the exit status: 0 when done, 1 when refused, with the
// reason on standard error. `now` is the current unix time; `signUpFree`
// the service's --signup-limit, for the waits `limits` shows.
namespace admin {

int listAccounts(Store &store);
int setDisabled(Store &store, const QString &email, bool disabled, double now);
int setPassword(Store &store, const QString &email);
int signOut(Store &store, const QString &email);
int removeRig(Store &store, const QString &email, const QString &worker);
int showLimits(Store &store, const QString &who, int signUpFree, double now);
int clearLimits(Store &store, const QString &who);
int backup(Store &store, const QString &file);

} // namespace admin

} // namespace tolva
