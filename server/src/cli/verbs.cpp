/*
 * Runs the one-off commands from a single table, kVerbs. run() picks a row by the first word, or
 * by the second after "admin", checks the number of arguments against that row and calls its
 * function with a Call. The help text, the usage errors and the list of names are built from the
 * same rows, so a new verb shows up in them by its row alone. The count check is what lets the
 * functions index args without looking first.
 */
#include "cli/verbs.h"

#include "cli/admin.h"
#include "cli/options.h"
#include "handlers/service.h"
#include "store/store.h"
#include "validation/names.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>

#include <cstdio>

namespace tolva::cli {

namespace {

// The verbs named after this word share their usage text, the account
// limits and the current time.
constexpr char kAdmin[] = "admin";

// Call refers to Verb and Verb's function takes a Call, so one has to be declared ahead.
struct Verb;

// What a verb runs with.
struct Call {
    const Verb &verb;
    Store &store;
    QStringList args;    // the words after the verb's name
    int signUpFree = 0;  // admin verbs: --signup-limit
    double now = 0;      // admin verbs: the current unix time
};

struct Verb {
    const char *group;    // the word before the name (kAdmin), or nullptr
    const char *name;
    const char *args;     // as --help shows them
    qsizetype minArgs;
    qsizetype maxArgs;
    const char *summary;  // its line of --help; a '\n' goes on under the line's column
    int (*run)(Call &);
    const char *usageNote = "";  // the usage error's words after the arguments
};

// "admin backup FILE": the verb as it is typed.
QString shown(const Verb &v)
{
    QStringList words;
    // Missing and empty parts are skipped, so "admin accounts" gets no trailing space.
    for (const char *w : {v.group, v.name, v.args})
        if (w && *w)
            words.append(QString::fromLatin1(w));
    return words.join(u' ');
}

int usage(const Verb &v);

int setKrx(Call &c)
{
    const QString email = c.args[0];
    // value() gives an empty string when the word is missing, and empty means clear, so an
    // explicit "" clears too.
    const QString krx = c.args.value(1);
    if (!krx.isEmpty() && !isKrxName(krx))
        return fail(QStringLiteral("a Kryptex user may contain only letters, digits, '.', '_', '@' and '-'"));
    const auto found = c.store.setKrx(normalEmail(email), krx);
    if (!found)
        return fail(c.store.lastError());
    if (!*found)
        return fail(QStringLiteral("no account with the e-mail address %1").arg(email));
    logChange(krx.isEmpty() ? QStringLiteral("Kryptex user of %1 cleared").arg(normalEmail(email))
                            : QStringLiteral("Kryptex user of %1 set to %2").arg(normalEmail(email), krx));
    return 0;
}

int setEstimate(Call &c)
{
    // Everything is checked before setSetting, so a bad word anywhere leaves the stored estimate
    // as it was.
    Estimate e;
    if (!number(c.args[0], &e.perHashDay) || !number(c.args[1], &e.usdPerCoin) || !isPrice(e.perHashDay)
        || !isPrice(e.usdPerCoin))
        return usage(c.verb);
    // The coin's price in other currencies: CUR=PRICE, each currency once.
    QString prices;
    for (const QString &arg : c.args.mid(2)) {
        const QString code = arg.section(u'=', 0, 0);
        double price = 0;
        // The price is all that follows the first equals sign, so "EUR=1=2" gives "1=2" and is
        // refused as no number.
        if (!arg.contains(u'=') || !isCurrencyCode(code) || !number(arg.section(u'=', 1), &price) || !isPrice(price))
            return usage(c.verb);
        // Dollars have their own argument; taking them here too would leave two prices for one
        // currency.
        if (code == QLatin1String("USD"))
            return fail(QStringLiteral("the price in US dollars is USD_PER_COIN, not a CUR=PRICE"));
        // insert() would let the second price replace the first without a word.
        if (e.prices.contains(code))
            return fail(QStringLiteral("%1 is priced twice").arg(code));
        e.prices.insert(code, price);
        prices += QStringLiteral(", %1 %2").arg(price).arg(code);
    }
    if (!c.store.setSetting(QString::fromLatin1(kEstimateKey), estimateJson(e)))
        return fail(c.store.lastError());
    logChange(QStringLiteral("estimate set to %1 coins per H/s and day, %2 US dollars per coin%3")
                  .arg(e.perHashDay).arg(e.usdPerCoin).arg(prices));
    return 0;
}

// maxArgs follows the constant by itself, but the help text has 32 written out; a changed constant
// stops the build until the text is changed as well.
static_assert(kMaxPriceCurrencies == 32, "set-estimate's line of --help names the most currencies");

// Every verb, in the order --help lists them.
const Verb kVerbs[] = {
    {nullptr, "set-krx", "EMAIL [KRX]", 1, 2, "set or clear an account's Kryptex user", setKrx},
    {nullptr, "set-estimate", "PER_HASH_DAY USD_PER_COIN [CUR=PRICE ...]", 2, 2 + kMaxPriceCurrencies,
     "store the earnings estimate and the coin's price\nin up to 32 other currencies (EUR=151.2); running\n"
     "instances take it within 30 s, or at once on SIGHUP",
     setEstimate, " (numbers, not negative; CUR three capital letters)"},
    {kAdmin, "accounts", "", 0, 0, "list accounts, their rigs and last report",
     [](Call &c) { return admin::listAccounts(c.store); }},
    {kAdmin, "disable", "EMAIL", 1, 1, "refuse the account's sign-ins and sign it out",
     [](Call &c) { return admin::setDisabled(c.store, c.args[0], true, c.now); }},
    {kAdmin, "enable", "EMAIL", 1, 1, "allow the account to sign in again",
     [](Call &c) { return admin::setDisabled(c.store, c.args[0], false, c.now); }},
    {kAdmin, "set-password", "EMAIL", 1, 1, "new password from standard input; signs it out",
     [](Call &c) { return admin::setPassword(c.store, c.args[0]); }},
    {kAdmin, "sign-out", "EMAIL", 1, 1, "revoke every token of the account",
     [](Call &c) { return admin::signOut(c.store, c.args[0]); }},
    {kAdmin, "remove-rig", "EMAIL WORKER", 2, 2, "delete a rig, its history and queued commands",
     [](Call &c) { return admin::removeRig(c.store, c.args[0], c.args[1]); }},
    {kAdmin, "limits", "EMAIL|ADDRESS", 1, 1, "show the sign-in counts that concern it",
     [](Call &c) { return admin::showLimits(c.store, c.args[0], c.signUpFree, c.now); }},
    {kAdmin, "clear-limits", "EMAIL|ADDRESS", 1, 1, "clear them",
     [](Call &c) { return admin::clearLimits(c.store, c.args[0]); }},
    {kAdmin, "backup", "FILE", 1, 1, "consistent copy of the SQLite database (mode 0600)",
     [](Call &c) { return admin::backup(c.store, c.args[0]); }},
};

// A null group matches only ungrouped verbs, so "disable" alone is not found, and neither is
// "admin set-krx".
bool inGroup(const Verb &v, const char *group)
{
    return group ? v.group && qstrcmp(v.group, group) == 0 : !v.group;
}

// The result points into the constant table, so it stays valid; an unknown name gives nullptr.
const Verb *find(const char *group, const QString &name)
{
    for (const Verb &v : kVerbs)
        if (inGroup(v, group) && name == QLatin1String(v.name))
            return &v;
    return nullptr;
}

// The help lines of a group's verbs, which a usage error of any of them shows.
int groupUsage(const char *group)
{
    QString lines;
    for (const Verb &v : kVerbs)
        if (inGroup(v, group))
            lines += helpLine(shown(v), QLatin1String(v.summary));
    std::fprintf(stderr, "usage:\n%s", qPrintable(lines));
    // The same status as fail() from cli/options.h, while the admin functions return 1 for a
    // refusal.
    return 2;
}

// A verb given the wrong arguments: a group's verb shows the whole group.
int usage(const Verb &v)
{
    if (v.group)
        return groupUsage(v.group);
    // usageNote is printed only here, so a note on a verb in a group would not be shown.
    return fail(QStringLiteral("usage: tolva-service ") + shown(v) + QLatin1String(v.usageNote));
}

} // namespace

QString helpLine(const QString &words, const QString &summary)
{
    const QString indent = QStringLiteral("  ");
    // The summary starts after 42 characters: 2 of indent and 40 for the words. "set-krx EMAIL
    // [KRX]" has 19 characters and gets 21 spaces.
    const QString column = indent + words.leftJustified(40);
    const QString pad = QStringLiteral("\n") + QString(indent.size() + 40, u' ');
    // Words too long for their column: the summary starts below them.
    const QString start = words.size() < 40 ? column : indent + words + pad;
    // The words of set-estimate take 54 characters, so its summary begins on a new line. 39 is the
    // longest that still fits, as one space must remain before the summary. Line breaks inside the
    // summary get the same indent.
    return start + QString(summary).replace(u'\n', pad) + u'\n';
}

QString verbsHelp()
{
    QString out;
    for (const Verb &v : kVerbs)
        out += helpLine(shown(v), QLatin1String(v.summary));
    return out;
}

QString verbNames()
{
    QStringList names;
    for (const Verb &v : kVerbs) {
        // A grouped verb counts by its group word, and that word is added once: the table gives
        // "set-krx, set-estimate or admin".
        const QString first = QLatin1String(v.group ? v.group : v.name);
        if (!names.contains(first))
            names.append(first);
    }
    // takeLast needs a list with something in it, which the table's rows ensure. A single name
    // would be returned without "or".
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

int run(Store &store, const QStringList &words, const QCommandLineParser &options)
{
    // value(0) is empty when there are no words, which ends as an unknown command.
    const QString first = words.value(0);
    int signUpFree = 0;
    double now = 0;
    const Verb *verb = nullptr;
    qsizetype named = 1;  // the words that name the verb
    if (first == QLatin1String(kAdmin)) {
        ServiceConfig cfg;
        QString error;
        // Checked before the verb is looked up, so a bad account limit is reported whichever admin
        // verb was typed.
        if (!readAccountLimits(options, &cfg, &error))
            return fail(error);
        signUpFree = cfg.signUpFree;
        // --clock-file: tests only, as when serving.
        now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // If the file can't be opened or holds no number, the real time stays, as number() leaves
        // `now` alone.
        QFile clock(options.value(QStringLiteral("clock-file")));
        if (options.isSet(QStringLiteral("clock-file")) && clock.open(QIODevice::ReadOnly))
            number(QString::fromLatin1(clock.readAll().trimmed()), &now);
        named = 2;
        verb = find(kAdmin, words.value(1));
        if (!verb)
            return groupUsage(kAdmin);
    } else {
        verb = find(nullptr, first);
        if (!verb)
            return fail(QStringLiteral("unknown command %1 (see --help)").arg(first));
    }
    // "admin remove-rig EMAIL WORKER" is 4 words, 2 of them the name, so 2 are given, just what
    // its row asks for. The count can't fall below 0, since a verb was found by those naming
    // words.
    const qsizetype given = words.size() - named;
    if (given < verb->minArgs || given > verb->maxArgs)
        return usage(*verb);
    // Verbs outside the admin group get 0 for both the sign-up limit and the time.
    Call call{*verb, store, words.mid(named), signUpFree, now};
    return verb->run(call);
}

} // namespace tolva::cli
