#include "pauserules.h"

namespace {

QString when(bool holds, const QString &reason)
{
    return holds ? reason : QString();
}

QList<PauseRule> makeRules()
{
    // Fields in declaration order: id, key, byDefault, label, unknown, hint,
    // mayEndSoon, known, reason.
    return {
        {.id = QStringLiteral("hot"),
         .key = QStringLiteral("pauseWhenHot"),
         .byDefault = true,
         .label = QT_TRANSLATE_NOOP("Pauses", "Pause when the %1 gets hot"),
         .reason = [](const PauseFacts &f) {
             const Thermal t = f.host.thermal;
             return when(t >= Thermal::Serious || (t == Thermal::Fair && f.pausedFor == f.words.hotReason),
                         f.words.hotReason);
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
        // Where the desktop cannot tell whether the person is there, the
        // choice to mine only while they are away is kept by not mining.
        {.id = QStringLiteral("awayUnknown"),
         .key = QStringLiteral("awayOnly"),
         .hint = QT_TRANSLATE_NOOP("Pauses",
                                   "You chose to mine only while you are away, but this desktop does not tell when "
                                   "the %1 is in use, so mining waits. To mine, turn off \"Mine only while I'm "
                                   "away\" in Settings."),
         .mayEndSoon = false,
         .reason = [](const PauseFacts &f) { return when(!f.host.desktop.presence.known, pauses::awayUnknown); }},
        {.id = QStringLiteral("away"),
         .key = QStringLiteral("awayOnly"),
         .label = QT_TRANSLATE_NOOP("Pauses", "Mine only while I'm away"),
         .unknown = QT_TRANSLATE_NOOP("Pauses", "This desktop does not tell when the %1 is in use."),
         .known = [](const PauseFacts &f) { return f.host.desktop.presence.known; },
         .reason = [](const PauseFacts &f) {
             return when(inUse(f.host.desktop.presence, f.s.awayMinutes), f.words.inUseReason);
         }},
    };
}

} // namespace

const QList<PauseRule> &pauseRules()
{
    static const QList<PauseRule> rules = makeRules();
    return rules;
}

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
        if (!r.key.isEmpty() && !f.s.pauseOn(r.key))
            continue;
        const QString reason = r.reason(f);
        if (!reason.isEmpty())
            return {reason, r.mayEndSoon};
    }
    return {};
}

bool inUse(const Presence &p, int awayMinutes)
{
    if (!p.known || p.locked)
        return false;
    // A desktop that tells only the lock: in use until it locks.
    if (!p.idleSecs)
        return true;
    return *p.idleSecs < awayMinutes * 60.0;
}

QString pauses::shown(const QString &reason)
{
    return reason.isEmpty() ? reason : QCoreApplication::translate("Pauses", reason.toUtf8().constData());
}
