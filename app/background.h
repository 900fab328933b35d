// Life in the background: the panel's icon, the desktop's notifications, and
// the rules that tie them to the window. Closing the window keeps mining
// while a panel shows the icon (the first time, a notification says so);
// without one it quits, and a window hidden at start or by a close comes
// back when the panel goes, so that nothing runs without a way back.
#pragma once

#include "app/notifications.h"
#include "app/tray.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>

class AppDelegate;
class AppModel;

class Background : public QObject {
    Q_OBJECT
public:
    // How long a start without a window waits for a panel to show the icon.
    static constexpr int panelWaitMs = 10000;

    // `window` starts hidden when `startHidden`.
    Background(AppModel *m, AppDelegate *delegate, QWindow *window, bool startHidden,
               QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    Tray &tray() { return m_tray; }

private:
    void showIfStranded();
    void closedToBackground();

    AppModel *m_m;
    AppDelegate *m_delegate;
    QPointer<QWindow> m_window;
    Tray m_tray;
    DesktopNotifications m_notifications;
    QTimer m_panelWait;
};
