/*
 * Reads option values and checks them before they are used. option() picks the text, number and
 * wholeNumber turn it into a value, and readAccountLimits combines them to fill the account limits
 * of a ServiceConfig, turning days into seconds.
 */
#include "cli/options.h"

#include "handlers/service.h"

#include <QCommandLineParser>

#include <cstdio>

namespace tolva {

QString option(const QCommandLineParser &p, const QString &name, const char *env, const QString &fallback)
{
    if (p.isSet(name))
        return p.value(name);
    // A variable set to nothing still counts as set, so the fallback isn't used and the numeric
    // readers refuse the empty text.
    if (qEnvironmentVariableIsSet(env))
        return qEnvironmentVariable(env);
    return fallback;
}

bool number(const QString &text, double *out)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok)
        *out = v;
    return ok;
}

bool wholeNumber(const QCommandLineParser &p, const QString &name, const char *env, const QString &fallback,
                 int min, int max, int *out)
{
    // Unlike number(), this writes *out even on failure: text that is no whole number leaves 0
    // there.
    bool ok = false;
    *out = option(p, name, env, fallback).toInt(&ok);
    return ok && *out >= min && *out <= max;
}

bool readAccountLimits(const QCommandLineParser &p, ServiceConfig *cfg, QString *error)
{
    double idleDays = 90;
    if (!number(option(p, QStringLiteral("token-idle-days"), "TOLVA_TOKEN_IDLE_DAYS", QStringLiteral("90")), &idleDays)
        || !(idleDays > 0) || idleDays > 3650) {
        *error = QStringLiteral("--token-idle-days must be a number above 0 and at most 3650");
        return false;
    }
    // Fields are set as each option passes, so after a failure cfg may be partly filled.
    cfg->tokenIdleSecs = idleDays * 86400;
    double rigIdleDays = 30;
    if (!number(option(p, QStringLiteral("rig-idle-days"), "TOLVA_RIG_IDLE_DAYS", QStringLiteral("30")), &rigIdleDays)
        || !(rigIdleDays > 0) || rigIdleDays > 3650) {
        *error = QStringLiteral("--rig-idle-days must be a number above 0 and at most 3650");
        return false;
    }
    cfg->rigIdleSecs = rigIdleDays * 86400;
    if (!wholeNumber(p, QStringLiteral("signup-limit"), "TOLVA_SIGNUP_LIMIT", QStringLiteral("10"), 0, 1000000,
                     &cfg->signUpFree)) {
        *error = QStringLiteral("--signup-limit must be a whole number from 0 to 1000000");
        return false;
    }
    return true;
}

int fail(const QString &text)
{
    std::fprintf(stderr, "tolva-service: %s\n", qPrintable(text));
    return 2;
}

} // namespace tolva
