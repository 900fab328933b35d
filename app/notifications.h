// The desktop's notifications (org.freedesktop.Notifications on the session
// bus) for the model's notices: one bubble a notice, with a default action
// that opens the window where the problem is.
#pragma once

#include "model/notices.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <functional>

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QDBusConnection bus, QObject *parent = nullptr);

    // Shows `n`; its click opens the window at its tab.
    void show(const Notice &n);

signals:
    // The person clicked a notification: show the window at `tab`.
    void opened(const QString &tab);

private slots:
    void onAction(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    // Our notifications still on screen, by the server's id: their tabs.
    QHash<uint, QString> m_open;
};
