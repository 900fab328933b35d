/*
 * Connects the window's delegate, the panel icon and the desktop notifications; after construction
 * the work happens in their callbacks. The delegate asks the tray through the keep-running
 * callback, and showIfStranded() runs both when the panel comes or goes and when the start-up wait
 * ends.
 */
#include "app/background.h"

#include "app/shell.h"
#include "model/appmodel.h"

#include <QCoreApplication>

Background::Background(AppModel *m, AppDelegate *delegate, QWindow *window, bool startHidden, QDBusConnection bus,
                       QObject *parent)
    : QObject(parent), m_m(m), m_delegate(delegate), m_window(window),
      m_tray(m, bus, {.showWindow = [delegate] { delegate->showWindow(); },
                      .quit = [] { QCoreApplication::quit(); }}),
      m_notifications(bus)
{
    delegate->setKeepRunning([this] { return m_tray.hostPresent(); });
    connect(delegate, &AppDelegate::closedToBackground, this, &Background::closedToBackground);

    // A notice goes to the desktop unless the person is looking at the window.
    connect(m->notices(), &Notices::raised, this, [this](const Notice &n) {
        // m_window turns null once the window is destroyed; notices then go to the desktop.
        if (!m_window || !m_window->isActive())
            m_notifications.show(n);
    });
    connect(&m_notifications, &DesktopNotifications::opened, delegate, &AppDelegate::showWindow);

    // Without a panel to bring it back, a hidden window shows.
    connect(&m_tray, &Tray::hostPresentChanged, this, &Background::showIfStranded);
    m_panelWait.setSingleShot(true);
    m_panelWait.setInterval(panelWaitMs);
    connect(&m_panelWait, &QTimer::timeout, this, &Background::showIfStranded);
    if (startHidden)
        m_panelWait.start();
}

void Background::showIfStranded()
{
    // While the wait runs this does nothing, so a panel that appears after 3 seconds of a hidden
    // start keeps the window hidden. A single-shot timer is already inactive when its timeout
    // arrives.
    if (m_window && !m_window->isVisible() && !m_tray.hostPresent() && !m_panelWait.isActive())
        m_delegate->showWindow();
}

void Background::closedToBackground()
{
    if (m_m->s().toldAboutBackground)
        return;
    // Changes one field in a copy of the settings and hands the whole back, leaving the others as
    // they were.
    Settings s = m_m->s();
    s.toldAboutBackground = true;
    m_m->setS(s);
    // Said once, whatever the notices' switch: it answers the person's own act.
    m_notifications.show({QStringLiteral("background"), tr("Tolva Miner ARM keeps mining"),
                          tr("Closing the window leaves mining on. The icon in the panel brings the window "
                             "back, and its menu stops mining or quits."),
                          QStringLiteral("dashboard")});
}
