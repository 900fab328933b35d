/*
 * Carries out an operator's commands on the accounts, rigs and sign-in counts in a Store. A verb
 * makes its Store calls and turns the outcome into an exit status; logChange runs only after a
 * change went through. Where a call returns an optional, no value means the database failed and
 * lastError() says why, while an empty or false one inside it means nothing was found. limitsOf
 * feeds both showLimits and clearLimits, so what is shown is what gets cleared, apart from known
 * sources.
 */
#include "cli/admin.h"

#include "base/crypto.h"
#include "handlers/signin.h"
#include "http/source.h"
#include "store/store.h"
#include "validation/names.h"

#include <QDateTime>
#include <QHostAddress>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

namespace tolva {

namespace {

// 1 stands for a refused or failed command; wrong usage is caught before these functions run and
// returns 2.
int fail(const QString &text)
{
    std::fprintf(stderr, "tolva-service admin: %s\n", qPrintable(text));
    return 1;
}

QString timeText(double t)
{
    // Times of 0 or less print as a dash, not as a date in 1970.
    if (t <= 0)
        return QStringLiteral("-");
    return QDateTime::fromMSecsSinceEpoch(qint64(t * 1000), Qt::UTC).toString(Qt::ISODate);
}

// The account behind an e-mail address; prints why not and returns 0
// when there is none.
qint64 accountId(Store &store, const QString &email)
{
    const auto a = store.accountByEmail(normalEmail(email));
    // In both cases the reason is printed here, so callers just return 1.
    if (!a) {
        fail(store.lastError());
        return 0;
    }
    if (!*a) {
        fail(QStringLiteral("no account with the e-mail address %1").arg(email));
        return 0;
    }
    return (*a)->id;
}

// One line of standard input, without echo on a terminal; at most a little
// more than the longest password allowed.
bool readSecretLine(const char *prompt, QByteArray *out)
{
    // Piped input gets no prompt and no terminal calls, so a script can feed the password.
    const bool tty = ::isatty(STDIN_FILENO);
    termios saved = {};
    if (tty) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        // Only ECHO is dropped, on a copy; `saved` is put back after the read, even when the read
        // fails. TCSAFLUSH throws away what was typed before echo went off.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    char buf[kMaxPasswordBytes + 64];  // longer lines are too long anyway
    const bool got = std::fgets(buf, sizeof buf, stdin) != nullptr;
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!got)
        return false;
    *out = QByteArray(buf);
    // Both line-end characters go, so "abc\r\n" gives "abc". An empty line still counts as read;
    // judging the password is left to the caller.
    if (out->endsWith('\n'))
        out->chop(1);
    if (out->endsWith('\r'))
        out->chop(1);
    return true;
}

// The counts that concern an e-mail address or a source address.
std::optional<QList<QPair<QString, FailureCount>>> limitsOf(Store &store, const QString &who)
{
    const auto all = store.allFailureCounts();
    if (!all)
        return std::nullopt;
    // An address, or the /64 an IPv6 address is counted under.
    const QHostAddress address(who.section(u'/', 0, 0));
    // Text that parses as an IP address is matched as a source, anything else as an e-mail
    // address, so one of the two stays empty. Cutting at the slash above lets an address written
    // with /64 parse too.
    const QString source = address.isNull() ? QString() : sourceKey(address);
    const QString email = address.isNull() ? normalEmail(who) : QString();
    QList<QPair<QString, FailureCount>> out;
    for (const auto &c : *all) {
        const SignInLimits::Key k = SignInLimits::parseKey(c.first);
        // Without the tests for empty, the unused side could match keys that lack that part. A
        // count kept for an account and source together is found from either.
        if ((!email.isEmpty() && k.email == email) || (!source.isEmpty() && k.source == source))
            out.append(c);
    }
    return out;
}

QString describe(const QString &key)
{
    const SignInLimits::Key k = SignInLimits::parseKey(key);
    switch (k.kind) {
    case SignInLimits::Key::Source: return QStringLiteral("failed sign-ins from %1").arg(k.source);
    case SignInLimits::Key::Account: return QStringLiteral("failed sign-ins to %1").arg(k.email);
    case SignInLimits::Key::Pair: return QStringLiteral("failed sign-ins to %1 from %2").arg(k.email, k.source);
    case SignInLimits::Key::KnownSource: return QStringLiteral("%1 signed in to %2 before").arg(k.source, k.email);
    case SignInLimits::Key::SignUps: return QStringLiteral("sign-ups from %1").arg(k.source);
    default: return key;
    }
}

} // namespace

void logChange(const QString &what)
{
    // Under sudo the uid is usually root's, so the name sudo leaves in SUDO_USER tells who typed
    // the command.
    QString by = QStringLiteral("uid %1").arg(::getuid());
    if (qEnvironmentVariableIsSet("SUDO_USER"))
        by += QStringLiteral(" (sudo by %1)").arg(qEnvironmentVariable("SUDO_USER"));
    // One arg() call with both texts fills them in a single pass, so a %2 inside `what` stays as
    // it is.
    const QByteArray line = QStringLiteral("admin: %1, by %2").arg(what, by).toUtf8();
    openlog("tolva-service", LOG_PID, LOG_AUTHPRIV);
    // The fixed format keeps percent signs in the text from being read as conversions.
    syslog(LOG_NOTICE, "%s", line.constData());
    closelog();
    std::fprintf(stderr, "tolva-service %s\n", line.constData());
}

namespace admin {

int listAccounts(Store &store)
{
    const auto accounts = store.accountSummaries();
    if (!accounts)
        return fail(store.lastError());
    std::printf("%-40s %-8s %5s  %-20s  %s\n", "EMAIL", "STATE", "RIGS", "LAST REPORT (UTC)", "CREATED (UTC)");
    for (const auto &a : *accounts)
        std::printf("%-40s %-8s %5lld  %-20s  %s\n", qPrintable(a.email), a.disabled ? "disabled" : "active",
                    qlonglong(a.rigs), qPrintable(timeText(a.lastReport)), qPrintable(timeText(a.created)));
    return 0;
}

int setDisabled(Store &store, const QString &email, bool disabled, double now)
{
    const auto found = store.setDisabled(normalEmail(email), disabled, now);
    if (!found)
        return fail(store.lastError());
    if (!*found)
        return fail(QStringLiteral("no account with the e-mail address %1").arg(email));
    logChange(disabled ? QStringLiteral("account %1 disabled and signed out everywhere").arg(normalEmail(email))
                       : QStringLiteral("account %1 enabled").arg(normalEmail(email)));
    return 0;
}

int setPassword(Store &store, const QString &email)
{
    // Looked up before the prompt, so a mistyped address is reported before a password is asked
    // for.
    const qint64 id = accountId(store, email);
    if (id == 0)
        return 1;
    QByteArray password;
    if (!readSecretLine("New password: ", &password))
        return fail(QStringLiteral("no password on standard input"));
    // Without echo a typing slip goes unseen, so a typed password is asked for twice; piped input
    // needs just one line.
    if (::isatty(STDIN_FILENO)) {
        QByteArray again;
        if (!readSecretLine("Again: ", &again) || again != password)
            return fail(QStringLiteral("the two passwords differ"));
    }
    // The rules look at the decoded text, but the hash below is made from the bytes as read.
    const QString problem = newPasswordProblem(QString::fromUtf8(password));
    if (!problem.isEmpty())
        return fail(problem);
    const QByteArray hash = crypto::hashPassword(password);
    // An empty hash must not be stored: crypto::verifyPassword refuses it whatever the password,
    // which would lock the account out.
    if (hash.isEmpty())
        return fail(QStringLiteral("hashing the password failed (out of memory?)"));
    if (!store.setPassword(id, QString::fromLatin1(hash), {}))
        return fail(store.lastError());
    logChange(QStringLiteral("new password set for %1, every session signed out").arg(normalEmail(email)));
    return 0;
}

int signOut(Store &store, const QString &email)
{
    const qint64 id = accountId(store, email);
    if (id == 0)
        return 1;
    if (!store.revokeTokens(id))
        return fail(store.lastError());
    logChange(QStringLiteral("account %1 signed out everywhere").arg(normalEmail(email)));
    return 0;
}

int removeRig(Store &store, const QString &email, const QString &worker)
{
    const qint64 id = accountId(store, email);
    if (id == 0)
        return 1;
    // The call's own result reports a database failure; a missing rig comes back through `found`.
    bool found = false;
    if (!store.removeRig(id, worker, &found))
        return fail(store.lastError());
    if (!found)
        return fail(QStringLiteral("%1 has no rig named %2").arg(normalEmail(email), worker));
    logChange(QStringLiteral("rig %1 of %2 removed with its history and queued commands").arg(worker, normalEmail(email)));
    return 0;
}

int showLimits(Store &store, const QString &who, int signUpFree, double now)
{
    const auto counts = limitsOf(store, who);
    if (!counts)
        return fail(store.lastError());
    const SignInLimits limits(&store, signUpFree);
    std::printf("%-60s %6s  %-20s  %s\n", "COUNT", "TRIES", "LAST (UTC)", "WAIT");
    for (const auto &c : *counts) {
        // A known source records an earlier sign-in, not failures, so its tries show as a dash.
        const bool known = SignInLimits::parseKey(c.first).kind == SignInLimits::Key::KnownSource;
        const double wait = limits.waitOf(c.first, c.second, now);
        // The wait is rounded up, so 0.2 s shows as 1 s and not as 0 s. The temporary strings live
        // until printf returns.
        std::printf("%-60s %6s  %-20s  %s\n", qPrintable(describe(c.first)),
                    known ? "-" : qPrintable(QString::number(c.second.failures)), qPrintable(timeText(c.second.last)),
                    wait > 0 ? qPrintable(QStringLiteral("%1 s").arg(qint64(std::ceil(wait)))) : "none");
    }
    return 0;
}

int clearLimits(Store &store, const QString &who)
{
    const auto counts = limitsOf(store, who);
    if (!counts)
        return fail(store.lastError());
    // The sources an account's owner signed in from stay known: they are
    // what lets the owner in while others are held back.
    QStringList keys;
    for (const auto &c : *counts)
        if (SignInLimits::parseKey(c.first).kind != SignInLimits::Key::KnownSource)
            keys.append(c.first);
    // With no match the list is empty, and a success is still logged, with 0 counts.
    if (!store.deleteFailureCounts(keys))
        return fail(store.lastError());
    logChange(QStringLiteral("sign-in limits of %1 cleared (%2 counts)").arg(who).arg(keys.size()));
    return 0;
}

int backup(Store &store, const QString &file)
{
    QString error;
    // The reason comes through `error` here, not through lastError().
    if (!store.backup(file, &error))
        return fail(error);
    logChange(QStringLiteral("database copied to %1").arg(file));
    return 0;
}

} // namespace admin

} // namespace tolva
