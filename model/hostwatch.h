// HostWatch: what the model knows of the machine and the person at it. It
// holds the host seam (probes and clocks; tests replace its members), takes
// the readings again at every tick, and announces a reading only when it
// moved. The desktop's own change signal comes through `desktopChanged`.
#pragma once

#include "core/host.h"
#include "core/platform.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class HostWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the model")

    Q_PROPERTY(int thermalLevel READ thermalLevel NOTIFY thermalLevelChanged)
    Q_PROPERTY(bool onBattery READ onBattery NOTIFY onBatteryChanged)
    Q_PROPERTY(bool powerSaver READ powerSaver NOTIFY powerSaverChanged)
    // Whether the desktop tells when the computer is in use (the away switch
    // means nothing without it).
    Q_PROPERTY(bool presenceKnown READ presenceKnown NOTIFY presenceKnownChanged)
    Q_PROPERTY(QString cpuName READ cpuName CONSTANT)
    Q_PROPERTY(int activeCores READ activeCores CONSTANT)
    // In the window's language (host().words has them in English).
    Q_PROPERTY(PlatformWords words READ shownWords CONSTANT)

public:
    explicit HostWatch(Host host, QObject *parent = nullptr);

    // The probes and clocks; tests replace its members.
    Host &host() { return m_host; }
    const Host &host() const { return m_host; }

    int thermalLevel() const { return int(m_thermal); }
    Thermal thermal() const { return m_thermal; }
    bool onBattery() const { return m_onBattery; }
    bool powerSaver() const { return m_powerSaver; }
    bool presenceKnown() const { return m_presence.known; }
    QString cpuName() const { return m_host.cpuName(); }
    int activeCores() const { return m_host.activeCores(); }
    PlatformWords shownWords() const { return m_host.words.shown(); }

    // Takes the thermal state, the power source and the desktop's view again.
    void read();
    // The person uses the computer: the desktop tells it, the screen is not
    // locked, and they were not away for `awayMinutes`.
    bool inUse(int awayMinutes) const;

signals:
    void thermalLevelChanged();
    void onBatteryChanged();
    void powerSaverChanged();
    void presenceKnownChanged();
    // The desktop told of a change (lock, power, idle source) between ticks.
    void desktopChanged();

private:
    Host m_host;
    Thermal m_thermal = Thermal::Nominal;
    bool m_onBattery = false;
    bool m_powerSaver = false;
    Presence m_presence;
};
