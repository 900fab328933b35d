// The rules that pause mining while it is wanted, as one table in order: the
// first rule that holds names the pause. Plain values in, the reason out.
//
// A rule with a switch is shown in Settings (its label, and a line under it
// where the desktop cannot tell what the rule needs) and stores its switch
// under its key in "settings.json". A new reason is a row here, read from a
// fact of HostFacts (core/host.h) that the probes or the desktop reader fill.
#pragma once

#include "host.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

struct PauseFacts {
    Settings s;
    HostFacts host;
    PlatformWords words;        // in English, as the rig report tells the reasons
    QString pausedFor;          // the current pause, if any
    bool signedIn = false;
    bool serverRecent = false;  // fee terms heard lately
    bool remotePause = false;   // the phone asked for a pause
    QDateTime pausedUntil;      // a pause by hand lasts until then
    QDateTime now;              // wall clock (mining hours are read in local time)
};

struct PauseRule {
    // Names its switch and its note in the window ("<id>Switch", "<id>UnknownLine").
    QString id;
    // The switch's member in "settings.json"; "" for a rule without a switch.
    QString key;
    bool byDefault = false;
    // The switch's text in context "Pauses"; %1 is the word for the computer.
    // Several rules may share one switch: the first one shows it.
    const char *label = nullptr;
    // Said under the switch while `known` is false.
    const char *unknown = nullptr;
    // What the person can do about the pause or when it ends, in the
    // window's language, shown on the Dashboard while it lasts; empty (or
    // "") where the status line says enough.
    std::function<QString(const PauseFacts &)> hint;
    // A pause that may end soon keeps XMRig and its dataset, paused through
    // its API; the others stop it.
    bool mayEndSoon = true;
    // Whether the desktop can tell what the rule needs; empty: always.
    std::function<bool(const PauseFacts &)> known;
    // The pause reason in English, or "" while the rule does not hold.
    std::function<QString(const PauseFacts &)> reason;
};

// Every rule, in the order they are asked.
const QList<PauseRule> &pauseRules();
// The rules with a switch, in the order Settings shows them.
QList<const PauseRule *> pauseSwitches();

// A pause reason is kept in English: that is what the rig report tells the
// service and what the rules compare. The window shows it through shown().
// The reasons named outside the rules; the others are in their rows.
namespace pauses {
inline const QString battery = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "on battery"));
inline const QString powerSaver = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "power saver mode"));
inline const QString signedOut = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "signed out - sign in to keep mining"));
inline const QString service = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "cannot reach the Tolva server - retrying"));
inline const QString phone = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "paused from your phone"));
inline const QString byHand = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "paused by you for an hour"));
inline const QString awayUnknown = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "this desktop cannot tell when you are away"));

// `reason` in the window's language (the platform's words for heat and
// presence included); a text not known here is returned as it is.
QString shown(const QString &reason);
} // namespace pauses

struct PauseDecision {
    QString reason;  // "" to mine
    bool mayEndSoon = false;
    bool operator==(const PauseDecision &) const = default;
};

// The first rule that holds, with its switch on. A heat pause that has begun
// lasts until the machine is back to nominal. The person at the computer
// comes last: it is the pause that comes and goes most often, and every other
// reason needs the person's attention or holds whether they are there or not.
PauseDecision decidePause(const PauseFacts &facts);

// The person uses the computer: the desktop tells it, the screen is not
// locked, and they were not away for `awayMinutes`.
bool inUse(const Presence &presence, int awayMinutes);

// Mining hours: whether `local` (a local time) falls in one of the hours of
// `days` (Monday first, bit h for h:00 to h:59), and the start of the next
// such hour after `local` (invalid when no hour is chosen at all).
bool inMiningHours(const QList<int> &days, const QDateTime &local);
QDateTime nextMiningHour(const QList<int> &days, const QDateTime &local);

// A running program named in `list`, or "". The kernel keeps a program's
// name to its first 15 characters: longer names are compared on those.
QString listedProgram(const QStringList &list, const QSet<QString> &running);

// The share of its threads XMRig keeps at `thermal`: with "slow down
// instead of pausing", half while the machine is fair, a quarter while it is
// serious (the pause comes at critical); all of them otherwise.
double heatShare(bool slowWhenHot, Thermal thermal);
