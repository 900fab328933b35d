#include "hostwatch.h"

#include <algorithm>

namespace {

// The reading with what changes at every tick (the idle time) left out.
HostFacts shownPart(HostFacts f)
{
    f.desktop.presence.idleSecs.reset();
    return f;
}

bool sameShown(const HostFacts &a, const HostFacts &b)
{
    const HostFacts x = shownPart(a), y = shownPart(b);
    return x.thermal == y.thermal && x.onBattery == y.onBattery && x.desktop == y.desktop;
}

} // namespace

HostWatch::HostWatch(Host host, QObject *parent) : QObject(parent), m_host(std::move(host))
{
    if (m_host.desktop) {
        m_desktop = m_host.desktop();
        connect(m_desktop.get(), &DesktopSource::changed, this, &HostWatch::desktopChanged);
    }
    read();
}

HostWatch::~HostWatch() = default;

void HostWatch::read(qint64 minerPid, Wanted wanted)
{
    HostFacts f;
    f.thermal = m_host.thermal();
    if (m_desktop)
        f.desktop = m_desktop->facts();
    f.onBattery = f.desktop.onBattery ? *f.desktop.onBattery : m_host.onBattery();
    if (m_host.programs && wanted.programs)
        f.programs = m_host.programs();
    if (wanted.load) {
        f.othersBusy = othersBusy(minerPid);
    } else {
        m_cpu.clear();  // a minute from now on, once asked again
    }
    const bool moved = !sameShown(f, m_facts) || f.programs != m_facts.programs;
    m_facts = std::move(f);
    if (moved)
        emit factsChanged();
}

std::optional<double> HostWatch::othersBusy(qint64 minerPid)
{
    if (!m_host.cpuTimes)
        return std::nullopt;
    const CpuTimes now = m_host.cpuTimes(minerPid);
    if (minerPid != m_minerPid) {
        m_minerSum += now.miner;  // a new run: all of its time is new
        m_minerPid = minerPid;
    } else if (now.miner >= m_minerTicks) {
        m_minerSum += now.miner - m_minerTicks;
    }
    m_minerTicks = now.miner;
    const double at = m_host.uptime();
    m_cpu.append({at, now.busy, now.total, m_minerSum});
    // The oldest sample kept is the newest one at least a minute old.
    while (m_cpu.size() > 2 && (at - m_cpu[1].at >= 60 || m_cpu.size() > 400))
        m_cpu.removeFirst();
    const CpuSample &from = m_cpu.constFirst();
    if (at - from.at < 55 || now.total <= from.total)
        return std::nullopt;
    const double busy = double(now.busy - std::min(now.busy, from.busy));
    const double miner = double(m_minerSum - from.miner);
    return std::clamp((busy - miner) / double(now.total - from.total), 0.0, 1.0);
}
