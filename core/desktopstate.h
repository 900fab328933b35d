// DesktopState: what the desktop tells about the person and the power, read
// from the desktop's services on the session and system buses.
//   the person's idle time  GNOME's idle monitor, else the freedesktop
//                           screensaver's session idle time, else the X11
//                           screen saver extension (X11 sessions only)
//   the screen lock         logind's session LockedHint, else the
//                           screensaver's active state; the last resort
//                           for telling whether the person is away
//   on battery              UPower's OnBattery, else /sys/class/power_supply
//   power saver             the power-profiles daemon's ActiveProfile
// The idle source is chosen once at start and again whenever one of the
// services comes or goes. Idle times are read when asked for (once a tick);
// the lock, the power source and the profile are kept up to date from their
// change signals, and `changed` is sent when one of them moves. With GNOME's
// idle monitor, `changed` is also sent the moment the person comes back after
// a second or more away.
#pragma once

#include "host.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QDBusServiceWatcher;

class DesktopState : public QObject {
    Q_OBJECT
public:
    enum class IdleSource { None, Mutter, ScreenSaver, X11, LockOnly };
    Q_ENUM(IdleSource)

    struct Config {
        QDBusConnection session{QString()};
        QDBusConnection system{QString()};
        QString x11Display;    // "" for none
        QString sessionType;   // XDG_SESSION_TYPE: the X11 extension only counts for "x11" or ""
        QString sessionId;     // XDG_SESSION_ID, else logind is asked for this process's session
        QString root;          // prefix of /sys for the power-supply fallback
        // This process's environment and buses.
        static Config fromEnvironment();
    };

    explicit DesktopState(Config config, QObject *parent = nullptr);
    ~DesktopState() override;

    IdleSource idleSource() const { return m_source; }
    // The person's presence as the chosen sources tell it now.
    Presence presence();
    bool onBattery() const;
    bool powerSaver() const { return m_powerSaver; }
    bool locked() const { return m_lockedHint || m_screenSaverActive; }

    // Chooses the idle source again (done by itself when a service comes or goes).
    void chooseIdleSource();

signals:
    void changed();

private slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &);
    void onScreenSaverActive(bool active);
    void onWatchFired(uint id);

private:
    std::optional<double> mutterIdle();
    std::optional<double> screenSaverIdle();
    std::optional<double> x11Idle();
    void watchLogind();
    void watchScreenSaver();
    void watchPower();
    void readUPower();
    void readProfile();
    bool x11Open();

    Config m_c;
    IdleSource m_source = IdleSource::None;
    QDBusServiceWatcher *m_sessionWatch = nullptr;
    QDBusServiceWatcher *m_systemWatch = nullptr;
    QString m_sessionPath;           // logind's object for our session
    bool m_lockedHint = false;
    bool m_screenSaverActive = false;
    bool m_screenSaverLock = false;  // the screensaver answers GetActive
    std::optional<bool> m_upowerBattery;
    bool m_powerSaver = false;
    std::optional<uint> m_activeWatch;  // GNOME's one-shot watch for the person's return
    void *m_display = nullptr;       // the X11 connection (Display *)
    bool m_x11Tried = false;
};
