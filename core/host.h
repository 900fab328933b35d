// The host: everything the model reads about the machine it runs on.
// The model holds one Host value; tests replace its members with their own.
#pragma once

#include "platform.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The platform's thermal levels, in rising order.
enum class Thermal { Nominal = 0, Fair = 1, Serious = 2, Critical = 3 };

// What the desktop tells about the person at the computer.
struct Presence {
    bool known = false;               // some source tells when the computer is in use
    std::optional<double> idleSecs;   // since the person's last input, where the source tells it
    bool locked = false;              // the screen is locked
    bool operator==(const Presence &) const = default;
};

// Everything the desktop's services tell, as last read. A fact whose
// service this desktop does not run is std::nullopt: the desktop cannot tell.
struct DesktopFacts {
    Presence presence;
    bool powerSaver = false;
    std::optional<bool> onBattery;  // UPower's word; else Host::onBattery is read
    std::optional<bool> gameRunning;    // a game asked GameMode for the machine
    std::optional<bool> idleInhibited;  // a program asks the desktop not to go idle (a video playing)
    std::optional<bool> fullScreen;     // the active window fills the screen
    bool operator==(const DesktopFacts &) const = default;
};

// The desktop's services as the model reads them: facts() answers at once
// with the latest readings (and may ask for newer ones); `changed` is sent
// whenever one of them moves between the model's readings.
class DesktopSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual DesktopFacts facts() = 0;

signals:
    void changed();
};

// A desktop whose facts are whatever `facts` holds when they are read: the
// window's screenshots and tests set them from outside.
class HeldDesktop : public DesktopSource {
public:
    explicit HeldDesktop(std::shared_ptr<const DesktopFacts> facts) : m_facts(std::move(facts)) {}
    DesktopFacts facts() override { return *m_facts; }

    static std::function<std::unique_ptr<DesktopSource>()> maker(std::shared_ptr<const DesktopFacts> facts)
    {
        return [facts] { return std::make_unique<HeldDesktop>(facts); };
    }

private:
    std::shared_ptr<const DesktopFacts> m_facts;
};

// Processor time used since boot, in clock ticks.
struct CpuTimes {
    quint64 busy = 0;   // by every program, XMRig included
    quint64 total = 0;  // busy and idle, over every core
    quint64 miner = 0;  // by XMRig (its threads included)
};

// The processor packages' energy counters (powercap, in microjoules), as
// read now. The counters only grow, and start again from 0 past their range.
struct EnergyReading {
    enum class Problem {
        None,        // every counter read
        NoCounters,  // the kernel offers none for this processor
        Unreadable,  // counters exist, but this user may not read them
    } problem = Problem::NoCounters;
    struct Counter {
        quint64 uj = 0;
        quint64 rangeUj = 0;  // the value after which the counter wraps; 0 unknown
    };
    QList<Counter> counters;  // one per package, in a fixed order
};

// One reading of the machine and its desktop: what the pause rules decide on.
struct HostFacts {
    Thermal thermal = Thermal::Nominal;
    bool onBattery = false;
    DesktopFacts desktop;
    // The names of the programs running (as the kernel keeps them: at most
    // 15 characters).
    QSet<QString> programs;
    // The share of all cores other programs used over about the last minute
    // (XMRig left out), 0 to 1; nothing until a minute has been seen.
    std::optional<double> othersBusy;
};

struct Host {
    std::function<Thermal()> thermal;
    std::function<bool()> onBattery;
    std::function<QString()> cpuName;
    std::function<int()> activeCores;
    std::function<QString()> computerName;
    // Monotonic clock: system uptime in seconds, never jumps with the wall clock.
    std::function<double()> uptime;
    // Wall clock.
    std::function<QDateTime()> now;
    // The names of the programs running now.
    std::function<QSet<QString>()> programs;
    // The processor time used so far: all of it, and by the process
    // `minerPid` (0 for none) with its threads, in clock ticks.
    std::function<CpuTimes(qint64 minerPid)> cpuTimes;
    // The processor's energy counters; empty: none to read.
    std::function<EnergyReading()> energy;
    // Makes the reader of the desktop's services; its owner keeps it for
    // good. Empty: a desktop that tells nothing.
    std::function<std::unique_ptr<DesktopSource>()> desktop;
    // The words that name this kind of computer in texts and pause reasons.
    PlatformWords words = buildWords();

    // The real machine. `root` prefixes every /sys and /proc path, so tests can
    // point the probes at a fixture tree; with a root the desktop's services
    // are not asked (they describe the real machine, not the tree).
    static Host system(const QString &root = QString());
};

// Linux probes, each reading below `root` ("" means the real file system).
namespace probes {
// The power supplies and thermal zones below `root`. Their folders change
// only when a device comes or goes, so they are listed at most once every
// `relistSecs` of `clock` (a monotonic clock in seconds; uptime() when empty)
// and, in between, only the readings that move are read again: a supply's
// online state or a battery's status, a zone's temperature. A known file
// that has gone away has the folders listed again at the next reading.
class Sysfs {
public:
    explicit Sysfs(QString root = QString(), std::function<double()> clock = {}, double relistSecs = 60);
    bool onBattery();
    Thermal thermal();

private:
    struct Supply {
        QString value;  // the "online" file of a mains supply, the "status" of a battery
        bool mains = false;
    };
    struct Trip {
        long temp = 0;
        Thermal level = Thermal::Nominal;
    };
    struct Zone {
        QString temp;
        QList<Trip> trips;
    };
    bool due(std::optional<double> &listedAt) const;
    void listSupplies();
    void listZones();

    QString m_root;
    std::function<double()> m_clock;
    double m_relistSecs;
    std::optional<double> m_suppliesListed, m_zonesListed;
    QList<Supply> m_supplies;
    QList<Zone> m_zones;
};

bool onBattery(const QString &root);
QString cpuName(const QString &root);
Thermal thermal(const QString &root);
int activeCores();
// The names of the processes below `root`/proc. A process's name is read
// once, when its id is first seen; ids gone are dropped at the next reading.
class Programs {
public:
    explicit Programs(QString root = QString()) : m_root(std::move(root)) {}
    QSet<QString> names();

private:
    QString m_root;
    QHash<QString, QString> m_byPid;
};
// The packages' energy counters below `root`/sys/class/powercap: the
// top-level zones of a RAPL driver ("intel-rapl:0", "amd-rapl:1") whose name
// is "package-N" (a "psys" zone would count the packages twice, as would the
// MMIO twin of a package). Listed once, and again whenever a counter's file
// goes away.
class Energy {
public:
    explicit Energy(QString root = QString()) : m_root(std::move(root)) {}
    EnergyReading read();

private:
    void list();
    QString m_root;
    bool m_listed = false;
    QList<QString> m_zones;  // folders of the package zones
};
// /proc/stat's processor times, and those of `minerPid`.
CpuTimes cpuTimes(const QString &root, qint64 minerPid);
QString computerName(const QString &root);
double uptime();
} // namespace probes

// Free functions over the real machine.
bool onBattery();
QString cpuName();

// Hashrate in hashes per second as text: "-", "0.50 H/s", "12.3 kH/s"... with
// the decimal mark of `numbers` (the rig report's text keeps the C locale's).
QString fmtH(double h, const QLocale &numbers = QLocale::c());
