#include "hostwatch.h"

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

void HostWatch::read()
{
    HostFacts f;
    f.thermal = m_host.thermal();
    if (m_desktop)
        f.desktop = m_desktop->facts();
    f.onBattery = f.desktop.onBattery ? *f.desktop.onBattery : m_host.onBattery();
    const bool moved = !sameShown(f, m_facts);
    m_facts = std::move(f);
    if (moved)
        emit factsChanged();
}
