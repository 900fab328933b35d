/*
 * Holds back repeated notices of one cause and counts recent exits to tell a crash loop.
 */
#include "model/notices.h"

Notices::Notices(QObject *parent) : QObject(parent) {}

void Notices::raise(const Notice &n, double uptime, bool on)
{
    if (!on)
        return;
    const auto last = m_last.constFind(n.cause);
    if (last != m_last.constEnd() && uptime - *last < quietSecs)
        return;
    m_last.insert(n.cause, uptime);
    emit raised(n);
}

bool Notices::exitedAt(double uptime)
{
    // Exits at 0, 300 and 600 make a loop; with the third at 601 the first has dropped out.
    m_exits.removeIf([uptime](double t) { return uptime - t > crashLoopSecs; });
    m_exits.append(uptime);
    return m_exits.size() >= crashLoopExits;
}
