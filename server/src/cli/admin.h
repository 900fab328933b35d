// `tolva-service admin ...`: what an operator does to accounts, rigs and
// the sign-in limits on the database a service uses (it may be running),
// and SQLite backups. Every change is logged to syslog (the journal) and
// standard error.
#pragma once

#include <QString>
#include <QStringList>

namespace tolva {

class Store;

// Logs an operator's change to syslog (facility authpriv) and standard
// error, with who made it.
void logChange(const QString &what);
// The usage lines, for --help.
QString adminUsage();
// `args` are the words after "admin"; `signUpFree` is the service's
// --signup-limit, for the waits `limits` shows; `now` the current unix time.
// Returns the exit status.
int runAdmin(Store &store, const QStringList &args, int signUpFree, double now);

} // namespace tolva
