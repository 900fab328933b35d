#include "hostwatch.h"

HostWatch::HostWatch(Host host, QObject *parent) : QObject(parent), m_host(std::move(host))
{
    m_thermal = m_host.thermal();
    m_onBattery = m_host.onBattery();
    if (m_host.presence)
        m_presence = m_host.presence();
    if (m_host.powerSaver)
        m_powerSaver = m_host.powerSaver();
    if (m_host.watch)
        m_host.watch(this, [this] { emit desktopChanged(); });
}

void HostWatch::read()
{
    const Thermal thermal = m_host.thermal();
    const bool battery = m_host.onBattery();
    if (thermal != m_thermal) {
        m_thermal = thermal;
        emit thermalLevelChanged();
    }
    if (battery != m_onBattery) {
        m_onBattery = battery;
        emit onBatteryChanged();
    }
    const bool saver = m_host.powerSaver && m_host.powerSaver();
    if (saver != m_powerSaver) {
        m_powerSaver = saver;
        emit powerSaverChanged();
    }
    const Presence presence = m_host.presence ? m_host.presence() : Presence{};
    const bool knownBefore = m_presence.known;
    m_presence = presence;
    if (presence.known != knownBefore)
        emit presenceKnownChanged();
}

bool HostWatch::inUse(int awayMinutes) const
{
    if (!m_presence.known || m_presence.locked)
        return false;
    // A desktop that tells only the lock: in use until it locks.
    if (!m_presence.idleSecs)
        return true;
    return *m_presence.idleSecs < awayMinutes * 60.0;
}
