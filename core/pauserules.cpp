#include "pauserules.h"

namespace {

QString when(bool holds, const QString &reason)
{
    return holds ? reason : QString();
}

QList<PauseRule> makeRules()
{
    QList<PauseRule> rules;
    rules.append({QStringLiteral("hot"), QStringLiteral("pauseWhenHot"), true,
                  QT_TRANSLATE_NOOP("Pauses", "Pause when the %1 gets hot"), nullptr, true, {},
                  [](const PauseFacts &f) {
                      const Thermal t = f.host.thermal;
                      return when(t >= Thermal::Serious || (t == Thermal::Fair && f.pausedFor == f.words.hotReason),
                                  f.words.hotReason);
                  }});
    rules.append({QStringLiteral("battery"), QStringLiteral("pauseOnBattery"), true,
                  QT_TRANSLATE_NOOP("Pauses", "Pause on battery"), nullptr, true, {},
                  [](const PauseFacts &f) { return when(f.host.onBattery, pauses::battery); }});
    rules.append({QStringLiteral("powerSaver"), QStringLiteral("pauseInPowerSaver"), false,
                  QT_TRANSLATE_NOOP("Pauses", "Pause in power saver mode"), nullptr, true, {},
                  [](const PauseFacts &f) { return when(f.host.desktop.powerSaver, pauses::powerSaver); }});
    rules.append({QStringLiteral("signedOut"), QString(), false, nullptr, nullptr, false, {},
                  [](const PauseFacts &f) { return when(!f.signedIn, pauses::signedOut); }});
    rules.append({QStringLiteral("service"), QString(), false, nullptr, nullptr, false, {},
                  [](const PauseFacts &f) { return when(!f.serverRecent, pauses::service); }});
    rules.append({QStringLiteral("phone"), QString(), false, nullptr, nullptr, true, {},
                  [](const PauseFacts &f) { return when(f.remotePause && f.s.allowRemote, pauses::phone); }});
    // Where the desktop cannot tell whether the person is there, the choice
    // to mine only while they are away is kept by not mining.
    rules.append({QStringLiteral("awayUnknown"), QStringLiteral("awayOnly"), false, nullptr, nullptr, false, {},
                  [](const PauseFacts &f) { return when(!f.host.desktop.presence.known, pauses::awayUnknown); }});
    rules.append({QStringLiteral("away"), QStringLiteral("awayOnly"), false,
                  QT_TRANSLATE_NOOP("Pauses", "Mine only while I'm away"),
                  QT_TRANSLATE_NOOP("Pauses", "This desktop does not tell when the %1 is in use."), true,
                  [](const PauseFacts &f) { return f.host.desktop.presence.known; },
                  [](const PauseFacts &f) {
                      return when(inUse(f.host.desktop.presence, f.s.awayMinutes), f.words.inUseReason);
                  }});
    return rules;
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
