#include "pauserules.h"

QString pauseReason(const PauseFacts &f)
{
    if (f.pauseWhenHot
        && (f.thermal >= Thermal::Serious || (f.thermal == Thermal::Fair && f.pausedFor == f.hotReason)))
        return f.hotReason;
    if (f.pauseOnBattery && f.onBattery)
        return pauses::battery;
    if (f.pauseInPowerSaver && f.powerSaver)
        return pauses::powerSaver;
    if (!f.signedIn)
        return pauses::signedOut;
    if (!f.serverRecent)
        return pauses::service;
    if (f.remotePause && f.allowRemote)
        return pauses::phone;
    if (f.awayOnly && f.inUse)
        return f.inUseReason;
    return QString();
}

QString pauses::shown(const QString &reason)
{
    return reason.isEmpty() ? reason : QCoreApplication::translate("Pauses", reason.toUtf8().constData());
}
