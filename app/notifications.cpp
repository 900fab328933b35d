/*
 * Sends each notice as an asynchronous D-Bus call and files its tab under the id the server
 * replies with. The server's later signals carry that id: a click looks the tab up and emits
 * opened(), a close drops the entry.
 */
#include "app/notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    m_bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this, SLOT(onAction(uint, QString)));
    m_bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

void DesktopNotifications::show(const Notice &n)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    // The uchar cast makes urgency a D-Bus byte, the type the notification protocol expects; 1 is
    // normal.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("app.corvane.arm")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // Replaces-id 0 asks for a new bubble, actions alternate key and label, and -1 leaves the
    // timeout to the server.
    call << QStringLiteral("Tolva Miner ARM") << uint(0) << QStringLiteral("app.corvane.arm") << n.title << n.body
         << QStringList{QStringLiteral("default"), tr("Open")} << hints << int(-1);
    auto *w = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    // Copied because the reply arrives after show() has returned, when `n` may be gone.
    const QString tab = n.tab;
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, tab](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // Without a notification server the notice is in the log and the
        // window already; nothing else to do.
        const QDBusPendingReply<uint> reply = *call;
        if (!reply.isError())
            m_open.insert(reply.value(), tab);
    });
}

void DesktopNotifications::onAction(uint id, const QString &action)
{
    // The signals also report other programs' notifications, so an unknown id is ignored.
    const auto it = m_open.constFind(id);
    if (it == m_open.constEnd())
        return;
    if (action == QLatin1String("default"))
        emit opened(*it);
}

void DesktopNotifications::onClosed(uint id, uint)
{
    m_open.remove(id);
}
