// Reading the command line's options: each may also come from an
// environment variable, and the command line wins. Shared by serving and the
// verbs.
#pragma once

#include <QString>

class QCommandLineParser;

namespace tolva {

struct ServiceConfig;

// The option `name` when given, else the environment variable `env` when
// set, else `fallback`.
QString option(const QCommandLineParser &p, const QString &name, const char *env, const QString &fallback = {});
// A number in `text`; *out is left alone when there is none.
bool number(const QString &text, double *out);
// A whole-number option within [min, max]; false when it is not one.
bool wholeNumber(const QCommandLineParser &p, const QString &name, const char *env, const QString &fallback,
                 int min, int max, int *out);
// --token-idle-days, --rig-idle-days and --signup-limit, which serving and
// the admin verbs both go by.
bool readAccountLimits(const QCommandLineParser &p, ServiceConfig *cfg, QString *error);

// Prints "tolva-service: text" on standard error; returns the exit status 2.
int fail(const QString &text);

} // namespace tolva
