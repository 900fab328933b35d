// The rules that pause mining while it is wanted, in order: the first rule
// that holds names the pause. Plain values in, the reason out.
#pragma once

#include "host.h"

#include <QCoreApplication>
#include <QString>

struct PauseFacts {
    bool pauseWhenHot = false;
    Thermal thermal = Thermal::Nominal;
    QString hotReason;        // the platform's words for a hot machine
    QString pausedFor;        // the current pause, if any
    bool pauseOnBattery = false;
    bool onBattery = false;
    bool pauseInPowerSaver = false;
    bool powerSaver = false;
    bool signedIn = false;
    bool serverRecent = false;  // fee terms heard lately
    bool remotePause = false;
    bool allowRemote = false;
    bool awayOnly = false;
    bool inUse = false;         // the desktop tells that the person uses the computer
    QString inUseReason;        // the platform's words for that
};

// A pause reason is kept in English: that is what the rig report tells the
// service and what the rules compare. The window shows it through shown().
namespace pauses {
inline const QString battery = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "on battery"));
inline const QString powerSaver = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "power saver mode"));
inline const QString signedOut = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "signed out - sign in to keep mining"));
inline const QString service = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "cannot reach the Tolva server - retrying"));
inline const QString phone = QString::fromUtf8(QT_TRANSLATE_NOOP("Pauses", "paused from your phone"));

// `reason` in the window's language (the platform's words for heat and
// presence included); a text not known here is returned as it is.
QString shown(const QString &reason);
} // namespace pauses

// The pause reason, or "" to mine. A heat pause that has begun lasts until
// the machine is back to nominal. The person at the computer comes last: it
// is the pause that comes and goes most often, and every other reason needs
// the person's attention or holds whether they are there or not.
QString pauseReason(const PauseFacts &facts);
