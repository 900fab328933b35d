// Platform probes on Linux (power supplies, processor name, thermal zones,
// host name, uptime) and the hashrate text.
#include "host.h"

#include "desktopstate.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QThread>

#include <cmath>
#include <ctime>
#include <unistd.h>

namespace {

QByteArray readSmall(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(64 * 1024).trimmed();
}

QString sysPath(const QString &root, const QString &path)
{
    return root.isEmpty() ? path : root + path;
}

} // namespace

namespace probes {

Sysfs::Sysfs(QString root, std::function<double()> clock, double relistSecs)
    : m_root(std::move(root)), m_clock(clock ? std::move(clock) : std::function<double()>(uptime)),
      m_relistSecs(relistSecs)
{
}

bool Sysfs::due(std::optional<double> &listedAt) const
{
    const double now = m_clock();
    if (listedAt && now - *listedAt < m_relistSecs && now >= *listedAt)
        return false;
    listedAt = now;
    return true;
}

// A supply's type and scope never change; what it powers is fixed by them.
void Sysfs::listSupplies()
{
    m_supplies.clear();
    QDir dir(sysPath(m_root, QStringLiteral("/sys/class/power_supply")));
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString base = dir.filePath(name) + QLatin1Char('/');
        const QByteArray type = readSmall(base + QStringLiteral("type"));
        if (type == "Mains" || type == "USB") {
            m_supplies.append({base + QStringLiteral("online"), true});
        } else if (type == "Battery") {
            // Peripheral batteries (mouse, keyboard) do not power the machine.
            if (readSmall(base + QStringLiteral("scope")) == "Device")
                continue;
            m_supplies.append({base + QStringLiteral("status"), false});
        }
    }
}

// On battery when no mains supply is online and a battery is discharging.
// No supply information at all means not on battery.
bool Sysfs::onBattery()
{
    if (due(m_suppliesListed))
        listSupplies();
    bool mainsOnline = false;
    bool discharging = false;
    for (const Supply &supply : std::as_const(m_supplies)) {
        QFile f(supply.value);
        if (!f.open(QIODevice::ReadOnly)) {
            m_suppliesListed.reset();  // the device has gone
            continue;
        }
        const QByteArray value = f.read(64).trimmed();
        if (supply.mains && value == "1")
            mainsOnline = true;
        else if (!supply.mains && value == "Discharging")
            discharging = true;
    }
    return discharging && !mainsOnline;
}

// Each zone's trip points, kept with the level they stand for: critical ->
// critical, hot -> serious, passive -> fair (others, such as a fan's active
// point, and disabled points at 0 or below, do not count).
void Sysfs::listZones()
{
    m_zones.clear();
    QDir dir(sysPath(m_root, QStringLiteral("/sys/class/thermal")));
    const QStringList zones = dir.entryList({QStringLiteral("thermal_zone*")},
                                            QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : zones) {
        const QString base = dir.filePath(name) + QLatin1Char('/');
        Zone zone{base + QStringLiteral("temp"), {}};
        for (int i = 0; i < 32; ++i) {
            const QByteArray type = readSmall(base + QStringLiteral("trip_point_%1_type").arg(i));
            if (type.isEmpty())
                break;
            bool tok = false;
            const long trip = readSmall(base + QStringLiteral("trip_point_%1_temp").arg(i)).toLong(&tok);
            Thermal level = Thermal::Nominal;
            if (type == "critical")
                level = Thermal::Critical;
            else if (type == "hot")
                level = Thermal::Serious;
            else if (type == "passive")
                level = Thermal::Fair;
            if (tok && trip > 0 && level != Thermal::Nominal)
                zone.trips.append({trip, level});
        }
        m_zones.append(zone);
    }
}

// The hottest CPU thermal zone mapped against its own trip points.
// No zones means nominal.
Thermal Sysfs::thermal()
{
    if (due(m_zonesListed))
        listZones();
    Thermal worst = Thermal::Nominal;
    for (const Zone &zone : std::as_const(m_zones)) {
        QFile f(zone.temp);
        if (!f.open(QIODevice::ReadOnly)) {
            m_zonesListed.reset();  // the zone has gone
            continue;
        }
        bool ok = false;
        const long temp = f.read(64).trimmed().toLong(&ok);
        if (!ok)
            continue;
        for (const Trip &trip : zone.trips) {
            if (temp >= trip.temp && trip.level > worst)
                worst = trip.level;
        }
    }
    return worst;
}

void Energy::list()
{
    m_zones.clear();
    m_listed = true;
    static const QRegularExpression topZone(QStringLiteral("\\A[a-z]+-rapl:[0-9]+\\z"));
    QDir dir(sysPath(m_root, QStringLiteral("/sys/class/powercap")));
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (!topZone.match(name).hasMatch())
            continue;
        const QString base = dir.filePath(name) + QLatin1Char('/');
        if (readSmall(base + QStringLiteral("name")).startsWith("package"))
            m_zones << base;
    }
}

EnergyReading Energy::read()
{
    if (!m_listed)
        list();
    EnergyReading r;
    for (int attempt = 0; attempt < 2; ++attempt) {
        r = {};
        if (m_zones.isEmpty())
            return r;
        r.problem = EnergyReading::Problem::None;
        bool gone = false;
        for (const QString &base : std::as_const(m_zones)) {
            QFile f(base + QStringLiteral("energy_uj"));
            if (!f.exists()) {
                gone = true;
                break;
            }
            bool ok = false;
            const quint64 uj = f.open(QIODevice::ReadOnly) ? f.read(64).trimmed().toULongLong(&ok) : 0;
            if (!ok) {
                // On most kernels only root may read the counters.
                r.problem = EnergyReading::Problem::Unreadable;
                r.counters.clear();
                return r;
            }
            r.counters.append({uj, readSmall(base + QStringLiteral("max_energy_range_uj")).toULongLong()});
        }
        if (!gone)
            return r;
        list();
    }
    return r;
}

bool onBattery(const QString &root)
{
    return Sysfs(root).onBattery();
}

Thermal thermal(const QString &root)
{
    return Sysfs(root).thermal();
}

// The "model name" of /proc/cpuinfo; on ARM boards, which often have none, the
// device-tree model or the "Hardware" line stands in.
QString cpuName(const QString &root)
{
    QFile f(sysPath(root, QStringLiteral("/proc/cpuinfo")));
    QString hardware;
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const int colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = line.left(colon).trimmed();
            const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
            if (key == "model name" && !value.isEmpty())
                return value;
            if (key == "Hardware" && hardware.isEmpty())
                hardware = value;
        }
    }
    const QByteArray dtModel = readSmall(sysPath(root, QStringLiteral("/proc/device-tree/model")));
    if (!dtModel.isEmpty())
        return QString::fromUtf8(dtModel).remove(QChar(0)).trimmed();
    return hardware;
}

int activeCores()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : QThread::idealThreadCount();
}

QSet<QString> Programs::names()
{
    QHash<QString, QString> now;
    QDir proc(sysPath(m_root, QStringLiteral("/proc")));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.isEmpty() || !pid.front().isDigit())
            continue;
        const auto known = m_byPid.constFind(pid);
        if (known != m_byPid.cend()) {
            now.insert(pid, *known);
            continue;
        }
        const QByteArray name = readSmall(proc.filePath(pid) + QStringLiteral("/comm"));
        if (!name.isEmpty())
            now.insert(pid, QString::fromUtf8(name));
    }
    m_byPid = std::move(now);
    return QSet<QString>(m_byPid.cbegin(), m_byPid.cend());
}

CpuTimes cpuTimes(const QString &root, qint64 minerPid)
{
    CpuTimes t;
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice";
    // guest time is already in user and nice.
    const QByteArray stat = readSmall(sysPath(root, QStringLiteral("/proc/stat")));
    const QList<QByteArray> first = stat.left(stat.indexOf('\n')).simplified().split(' ');
    if (first.size() >= 9 && first[0] == "cpu") {
        for (int i = 1; i <= 8; ++i) {
            const quint64 v = first[i].toULongLong();
            t.total += v;
            if (i != 4 && i != 5)  // idle and iowait
                t.busy += v;
        }
    }
    if (minerPid > 0) {
        // After the name in parentheses (which may hold spaces): utime and
        // stime are the 12th and 13th fields from the state on.
        const QByteArray own = readSmall(sysPath(root, QStringLiteral("/proc/%1/stat").arg(minerPid)));
        const qsizetype close = own.lastIndexOf(')');
        if (close > 0) {
            const QList<QByteArray> f = own.mid(close + 2).split(' ');
            if (f.size() > 12)
                t.miner = f[11].toULongLong() + f[12].toULongLong();
        }
    }
    return t;
}

// The pretty host name when set, else the host name.
QString computerName(const QString &root)
{
    QFile f(sysPath(root, QStringLiteral("/etc/machine-info")));
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &raw : f.readAll().split('\n')) {
            const QByteArray line = raw.trimmed();
            if (!line.startsWith("PRETTY_HOSTNAME="))
                continue;
            QString v = QString::fromUtf8(line.mid(16)).trimmed();
            if (v.size() >= 2 && (v.startsWith(QLatin1Char('"')) || v.startsWith(QLatin1Char('\'')))
                && v.endsWith(v.front()))
                v = v.mid(1, v.size() - 2);
            if (!v.isEmpty())
                return v;
        }
    }
    if (!root.isEmpty()) {
        const QByteArray h = readSmall(root + QStringLiteral("/etc/hostname"));
        return QString::fromUtf8(h);
    }
    return QHostInfo::localHostName();
}

double uptime()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace probes

Host Host::system(const QString &root)
{
    Host h;
    auto sysfs = std::make_shared<probes::Sysfs>(root);
    h.thermal = [sysfs] { return sysfs->thermal(); };
    h.onBattery = [sysfs] { return sysfs->onBattery(); };
    if (root.isEmpty()) {
        // The desktop's services; power comes from UPower where it runs.
        // The reader is made by the model's host watch, which owns it (the
        // buses need the application object).
        h.desktop = [] { return std::make_unique<DesktopState>(DesktopState::Config::fromEnvironment()); };
    }
    auto programs = std::make_shared<probes::Programs>(root);
    h.programs = [programs] { return programs->names(); };
    h.cpuTimes = [root](qint64 minerPid) { return probes::cpuTimes(root, minerPid); };
    auto energy = std::make_shared<probes::Energy>(root);
    h.energy = [energy] { return energy->read(); };
    const QString cpu = probes::cpuName(root);  // fixed for the life of the process
    h.cpuName = [cpu] { return cpu; };
    h.activeCores = [] { return probes::activeCores(); };
    h.computerName = [root] { return probes::computerName(root); };
    h.uptime = [] { return probes::uptime(); };
    // In UTC: every sum and comparison of local times looks the time zone up
    // again (a stat of /etc/localtime); texts convert to local time.
    h.now = [] { return QDateTime::currentDateTimeUtc(); };
    return h;
}

bool onBattery()
{
    return probes::onBattery(QString());
}

QString cpuName()
{
    return probes::cpuName(QString());
}

QString fmtH(double h, const QLocale &numbers)
{
    if (!(h > 0))
        return QStringLiteral("-");
    static const char *const units[] = {"H/s", "kH/s", "MH/s", "GH/s"};
    int unit = 0;
    while (unit < 3 && h >= 1000) {
        h /= 1000;
        ++unit;
    }
    return numbers.toString(h, 'f', h < 10 ? 2 : 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}
