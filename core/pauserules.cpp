/*
 * Decides whether mining should pause by asking an ordered table of rules about one snapshot of
 * facts. decidePause walks the table, passes over rules whose switch is off, and returns the first
 * non-empty reason with that row's mayEndSoon. The only memory between calls is the reason passed
 * back in pausedFor, which lets a heat pause hold longer than it takes to start. Reasons travel in
 * English and are translated for the window by pauses::shown. The helpers below the table read
 * presence, mining hours, program names and heat from plain values.
 */
#include "pauserules.h"

#include <QLocale>

namespace {

// Gives a condition the form decidePause reads: the reason while it holds, an empty string while
// it does not. A reason that is itself empty would therefore never pause.
QString when(bool holds, const QString &reason)
{
    return holds ? reason : QString();
}

// The reasons no one but their rule names.
namespace reasons {
// QT_TRANSLATE_NOOP only marks a text for the translation files, so these values stay English. The
// text is also the lookup key: editing it here loses its translations until those are updated.
const QString hours = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "outside your mining hours"));
const QString game = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "a game is running"));
const QString fullScreen = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "a window is full screen"));
const QString inhibited = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "a program keeps the desktop awake"));
const QString programs = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "a program from your list is running"));
const QString busy = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "other programs keep the processor busy"));
} // namespace reasons

// Callers wrap the literal in QT_TRANSLATE_NOOP, because the extraction tool cannot see a text
// that reaches translate() through a variable.
QString translated(const char *text)
{
    return QCoreApplication::translate("Pauses", text);
}

// Row order is priority, so moving a row changes which reason is told when several hold. A field
// left out keeps its default: no switch, off by default, may end soon.
QList<PauseRule> makeRules()
{
    // Each row in declaration order: id, key, byDefault, label, unknown, hint,
    // mayEndSoon, known, reason.
    return {
        {.id = QStringLiteral("hot"),
         .key = QStringLiteral("pauseWhenHot"),
         .byDefault = true,
         .label = QT_TRANSLATE_NOOP("Pauses", "Pause when the %1 gets hot"),
         // A heat pause that has begun holds one level below where it
         // begins, and ends below that: at nominal, or, slowing down first,
         // at fair.
         .reason = [](const PauseFacts &f) {
             const Thermal t = f.host.thermal;
             const Thermal from = f.s.slowWhenHot ? Thermal::Critical : Thermal::Serious;
             // Only a pause already given for heat gets the lower limit, so pausedFor must be the
             // same English text as hotReason.
             const bool going = f.pausedFor == f.words.hotReason;
             // Pausing from Serious, the pause starts there, holds at Fair and ends at Nominal.
             // With slowWhenHot it starts at Critical, holds at Serious and ends at Fair. The gap
             // stops mining from flickering around one level; the subtraction needs the levels
             // numbered consecutively from cool to hot.
             return when(t >= from || (going && int(t) == int(from) - 1), f.words.hotReason);
         }},
        {.id = QStringLiteral("battery"),
         .key = QStringLiteral("pauseOnBattery"),
         .byDefault = true,
         .label = QT_TRANSLATE_NOOP("Pauses", "Pause on battery"),
         .reason = [](const PauseFacts &f) { return when(f.host.onBattery, pauses::battery); }},
        {.id = QStringLiteral("powerSaver"),
         .key = QStringLiteral("pauseInPowerSaver"),
         .label = QT_TRANSLATE_NOOP("Pauses", "Pause in power saver mode"),
         .reason = [](const PauseFacts &f) { return when(f.host.desktop.powerSaver, pauses::powerSaver); }},
        {.id = QStringLiteral("signedOut"),
         .mayEndSoon = false,
         .reason = [](const PauseFacts &f) { return when(!f.signedIn, pauses::signedOut); }},
        {.id = QStringLiteral("service"),
         .mayEndSoon = false,
         .reason = [](const PauseFacts &f) { return when(!f.serverRecent, pauses::service); }},
        {.id = QStringLiteral("phone"),
         .reason = [](const PauseFacts &f) { return when(f.remotePause && f.s.allowRemote, pauses::phone); }},
        {.id = QStringLiteral("byHand"),
         .hint = [](const PauseFacts &f) {
             return QCoreApplication::translate("Pauses", "Mining goes on at %1, or when you press Resume in the panel's menu.")
                 .arg(f.pausedUntil.toLocalTime().toString(QStringLiteral("HH:mm")));
         },
         .reason = [](const PauseFacts &f) { return when(f.pausedUntil.isValid() && f.now < f.pausedUntil, pauses::byHand); }},
        {.id = QStringLiteral("hours"),
         .key = QStringLiteral("hoursOnly"),
         .label = QT_TRANSLATE_NOOP("Pauses", "Mine only in the hours I choose"),
         .hint = [](const PauseFacts &f) {
             const QDateTime next = nextMiningHour(f.s.miningHours, f.now.toLocalTime());
             if (!next.isValid())
                 return translated(QT_TRANSLATE_NOOP("Pauses", "No mining hours are chosen in Settings, so mining waits."));
             // The weekday is included because the next chosen hour can be up to a week away.
             return translated(QT_TRANSLATE_NOOP("Pauses", "Mining resumes %1, as your mining hours allow."))
                 .arg(QLocale().toString(next, QStringLiteral("dddd HH:mm")));
         },
         .reason = [](const PauseFacts &f) {
             return when(!inMiningHours(f.s.miningHours, f.now.toLocalTime()), reasons::hours);
         }},
        // A game that asks GameMode for the machine wants all of it.
        {.id = QStringLiteral("game"),
         .key = QStringLiteral("pauseForGames"),
         .byDefault = true,
         .label = QT_TRANSLATE_NOOP("Pauses", "Pause while a game is running"),
         .unknown = QT_TRANSLATE_NOOP("Pauses", "GameMode does not run on this %1, so games are not noticed."),
         .known = [](const PauseFacts &f) { return f.host.desktop.gameRunning.has_value(); },
         .reason = [](const PauseFacts &f) { return when(f.host.desktop.gameRunning.value_or(false), reasons::game); }},
        {.id = QStringLiteral("fullScreen"),
         .key = QStringLiteral("pauseWhenFullScreen"),
         .label = QT_TRANSLATE_NOOP("Pauses", "Pause while a window is full screen"),
         .unknown = QT_TRANSLATE_NOOP("Pauses", "This desktop does not tell when a window is full screen."),
         .known = [](const PauseFacts &f) { return f.host.desktop.fullScreen.has_value(); },
         .reason = [](const PauseFacts &f) { return when(f.host.desktop.fullScreen.value_or(false), reasons::fullScreen); }},
        // Video players ask the desktop not to go idle while they play.
        {.id = QStringLiteral("inhibited"),
         .key = QStringLiteral("pauseWhenInhibited"),
         .label = QT_TRANSLATE_NOOP("Pauses", "Pause while a video plays (a program keeps the desktop awake)"),
         .unknown = QT_TRANSLATE_NOOP("Pauses", "This desktop does not tell when a program keeps it awake."),
         .known = [](const PauseFacts &f) { return f.host.desktop.idleInhibited.has_value(); },
         .reason = [](const PauseFacts &f) {
             // An empty value means the desktop cannot tell, and counts as no. As in the game and
             // full screen rows, mining then goes on.
             return when(f.host.desktop.idleInhibited.value_or(false), reasons::inhibited);
         }},
        {.id = QStringLiteral("programs"),
         .key = QStringLiteral("pauseForPrograms"),
         .label = QT_TRANSLATE_NOOP("Pauses", "Pause while one of these programs runs"),
         .hint = [](const PauseFacts &f) {
             // Shows the name as it stands in the person's list, not as the kernel shortened it.
             return translated(QT_TRANSLATE_NOOP("Pauses", "%1 is running; mining resumes when it ends."))
                 .arg(listedProgram(f.s.pausePrograms, f.host.programs));
         },
         .reason = [](const PauseFacts &f) {
             return when(!listedProgram(f.s.pausePrograms, f.host.programs).isEmpty(), reasons::programs);
         }},
        // While mining is paused for this, XMRig uses nothing: what is left
        // is the others' own load.
        {.id = QStringLiteral("busy"),
         .key = QStringLiteral("pauseWhenBusy"),
         .label = QT_TRANSLATE_NOOP("Pauses", "Pause while other programs keep the processor busy"),
         .reason = [](const PauseFacts &f) {
             // othersBusy is a fraction and busyPercent a percentage: 0.35 against 30 compares 35
             // with 30 and pauses, and an equal value pauses too. Without a reading the rule does
             // not hold.
             return when(f.host.othersBusy && *f.host.othersBusy * 100 >= f.s.busyPercent, reasons::busy);
         }},
        // Where the desktop cannot tell whether the person is there, the
        // choice to mine only while they are away is kept by not mining.
        {.id = QStringLiteral("awayUnknown"),
         .key = QStringLiteral("awayOnly"),
         .hint = [](const PauseFacts &f) {
             return translated(QT_TRANSLATE_NOOP("Pauses",
                                                 "You chose to mine only while you are away, but this desktop does "
                                                 "not tell when the %1 is in use, so mining waits. To mine, turn off "
                                                 "\"Mine only while I'm away\" in Settings."))
                 .arg(f.words.shown().machine);
         },
         .mayEndSoon = false,
         .reason = [](const PauseFacts &f) { return when(!f.host.desktop.presence.known, pauses::awayUnknown); }},
        {.id = QStringLiteral("away"),
         .key = QStringLiteral("awayOnly"),
         .label = QT_TRANSLATE_NOOP("Pauses", "Mine only while I'm away"),
         .unknown = QT_TRANSLATE_NOOP("Pauses", "This desktop does not tell when the %1 is in use."),
         .known = [](const PauseFacts &f) { return f.host.desktop.presence.known; },
         .reason = [](const PauseFacts &f) {
             // Presence is known by the time decidePause gets here: the row above has the same key
             // and would already have named the pause.
             return when(inUse(f.host.desktop.presence, f.s.awayMinutes), f.words.inUseReason);
         }},
    };
}

} // namespace

const QList<PauseRule> &pauseRules()
{
    // Built once, on the first call, and never changed, so the pointers pauseSwitches hands out
    // stay valid.
    static const QList<PauseRule> rules = makeRules();
    return rules;
}

// Chooses by label, not by key. The two awayOnly rows give one switch because only the second has
// a label; labelling both would list it twice.
QList<const PauseRule *> pauseSwitches()
{
    QList<const PauseRule *> out;
    for (const PauseRule &r : pauseRules())
        if (r.label)
            out.append(&r);
    return out;
}

PauseDecision decidePause(const PauseFacts &f)
{
    for (const PauseRule &r : pauseRules()) {
        // A rule without a key cannot be switched off, so being signed out, for example, is always
        // asked about.
        if (!r.key.isEmpty() && !f.s.pauseOn(r.key))
            continue;
        const QString reason = r.reason(f);
        if (!reason.isEmpty())
            return {reason, r.mayEndSoon};
    }
    // No rule holds: the empty reason means mine.
    return {};
}

bool inUse(const Presence &p, int awayMinutes)
{
    // A locked screen counts as away at once, whatever the idle time. Unknown presence also gives
    // false here; the awayUnknown row deals with that case.
    if (!p.known || p.locked)
        return false;
    // A desktop that tells only the lock: in use until it locks.
    if (!p.idleSecs)
        return true;
    // With 5 minutes the limit is 300 seconds: 299 is still in use, 300 is away.
    return *p.idleSecs < awayMinutes * 60.0;
}

QString pauses::shown(const QString &reason)
{
    // The temporary byte array lives until the end of the full expression, so the pointer is good
    // for the whole translate() call.
    return reason.isEmpty() ? reason : QCoreApplication::translate("Pauses", reason.toUtf8().constData());
}

bool inMiningHours(const QList<int> &days, const QDateTime &local)
{
    // Qt counts Monday as 1 and Sunday as 7, and gives 0 for an invalid date, which becomes -1 and
    // fails the range test below.
    const int day = local.date().dayOfWeek() - 1;
    // Wednesday 14:30 reads bit 14 of days[2]. A day missing from a short list has no mining
    // hours.
    return day >= 0 && day < days.size() && (days[day] >> local.time().hour()) & 1;
}

QDateTime nextMiningHour(const QList<int> &days, const QDateTime &local)
{
    // Hour by hour on the local calendar, so that a day with a clock change
    // still has its hours where the person put them.
    QDate date = local.date();
    // The current hour has already begun, so the search starts with the next one. At 23 this gives
    // 24, which the loop turns into hour 0 of the next day.
    int hour = local.time().hour() + 1;
    // Eight days reach past the same hour next week. With only Monday 9:00 chosen and the time
    // Monday 9:30, the search starts at 10:00 and finds next Monday 9:00 at step 167.
    for (int step = 0; step <= 8 * 24; ++step, ++hour) {
        if (hour == 24) {
            hour = 0;
            date = date.addDays(1);
        }
        const int day = date.dayOfWeek() - 1;
        if (day >= 0 && day < days.size() && (days[day] >> hour) & 1) {
            // Keeps UTC when given UTC, so both sides read the same clock; other times are taken
            // in the system's zone.
            const QDateTime at(date, QTime(hour, 0), local.timeSpec() == Qt::UTC ? Qt::UTC : Qt::LocalTime);
            // Around a clock change a wall-clock hour may not map to a later moment; such an hour
            // is passed over.
            if (at > local)
                return at;
        }
    }
    return QDateTime();
}

// The list's order decides when several programs run. The comparison is case-sensitive, and
// "averylongprogramname" is looked up as "averylongprogra".
QString listedProgram(const QStringList &list, const QSet<QString> &running)
{
    for (const QString &name : list)
        if (running.contains(name.left(15)))
            return name;
    return QString();
}

double heatShare(bool slowWhenHot, Thermal thermal)
{
    if (!slowWhenHot)
        return 1.0;
    switch (thermal) {
    case Thermal::Nominal:
        return 1.0;
    case Thermal::Fair:
        return 0.5;
    // The hot rule pauses at Critical only while its switch is on; with it off, mining goes on at
    // this quarter.
    case Thermal::Serious:
    case Thermal::Critical:
        return 0.25;
    }
    // Reached only by a value outside the named levels, which leaves the share whole.
    return 1.0;
}
