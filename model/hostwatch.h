// HostWatch: what the model knows of the machine and the person at it. It
// holds the host seam (probes and clocks; tests replace its members) and owns
// the reader of the desktop's services, takes the readings again at every
// tick, and announces a reading only when it moved. The desktop's own change
// signal comes through `desktopChanged`.
#pragma once

#include "core/host.h"
#include "core/platform.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class HostWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the model")

    Q_PROPERTY(int thermalLevel READ thermalLevel NOTIFY factsChanged)
    Q_PROPERTY(bool onBattery READ onBattery NOTIFY factsChanged)
    Q_PROPERTY(bool powerSaver READ powerSaver NOTIFY factsChanged)
    // Whether the desktop tells when the computer is in use.
    Q_PROPERTY(bool presenceKnown READ presenceKnown NOTIFY factsChanged)
    Q_PROPERTY(QString cpuName READ cpuName CONSTANT)
    Q_PROPERTY(int activeCores READ activeCores CONSTANT)
    // In the window's language (host().words has them in English).
    Q_PROPERTY(PlatformWords words READ shownWords CONSTANT)

public:
    explicit HostWatch(Host host, QObject *parent = nullptr);
    ~HostWatch() override;

    // The probes and clocks; tests replace its members.
    Host &host() { return m_host; }
    const Host &host() const { return m_host; }

    // The latest reading.
    const HostFacts &facts() const { return m_facts; }
    int thermalLevel() const { return int(m_facts.thermal); }
    Thermal thermal() const { return m_facts.thermal; }
    bool onBattery() const { return m_facts.onBattery; }
    bool powerSaver() const { return m_facts.desktop.powerSaver; }
    bool presenceKnown() const { return m_facts.desktop.presence.known; }
    QString cpuName() const { return m_host.cpuName(); }
    int activeCores() const { return m_host.activeCores(); }
    PlatformWords shownWords() const { return m_host.words.shown(); }

    // The readings that cost a walk through /proc, taken only while a rule
    // asks for them.
    struct Wanted {
        bool programs = true;
        bool load = true;
    };
    // Takes the thermal state, the power source, the desktop's view, the
    // programs running and the processor's load again; `minerPid` is XMRig's
    // process (0 for none), whose own load is left out.
    void read(qint64 minerPid, Wanted wanted);
    void read(qint64 minerPid = 0) { read(minerPid, Wanted{true, true}); }

signals:
    // A reading the window shows moved (the idle time alone does not count).
    void factsChanged();
    // The desktop told of a change (lock, power, idle source) between ticks.
    void desktopChanged();

private:
    Host m_host;
    std::unique_ptr<DesktopSource> m_desktop;  // none where the desktop tells nothing
    HostFacts m_facts;
    // Processor times over about the last minute; XMRig's time summed over
    // its runs (a new run starts its count from nothing).
    struct CpuSample {
        double at = 0;  // uptime
        quint64 busy = 0, total = 0, miner = 0;
    };
    QList<CpuSample> m_cpu;
    qint64 m_minerPid = 0;
    quint64 m_minerTicks = 0;  // XMRig's last reading
    quint64 m_minerSum = 0;    // XMRig's time over its runs
    std::optional<double> othersBusy(qint64 minerPid);
};
