// The application's icon in the desktop's panel: the app's own icon with a
// badge for the state (mining, paused, stopped), a tooltip with the status
// and speed, and a menu: Show window, Start or Stop, Pause for one hour (or
// Resume), Quit. It shows the model; the model decides.
#pragma once

#include "app/statusnotifier.h"

#include <QImage>
#include <QObject>

#include <functional>

class AppModel;

class Tray : public QObject {
    Q_OBJECT
public:
    // The menu's entries, by id on the bus.
    enum Entry { ShowWindow = 1, StartStop, PauseHour, Quit };

    struct Actions {
        std::function<void()> showWindow;
        std::function<void()> quit;
    };

    Tray(AppModel *m, QDBusConnection bus, Actions actions, QObject *parent = nullptr);

    // A panel shows the icon now: closing the window may keep mining.
    bool hostPresent() const { return m_item.hostPresent(); }
    const StatusNotifierItem &item() const { return m_item; }

    // The icon for a status tone ("mining", "paused", "stopped") at `size`
    // pixels: the application's icon with the tone's badge.
    static QImage iconFor(const QString &tone, int size);

signals:
    void hostPresentChanged();

private:
    void refresh();
    void onMenu(int id);

    AppModel *m_m;
    StatusNotifierItem m_item;
    QString m_tone;  // the tone the icon shows
    Actions m_actions;
};
