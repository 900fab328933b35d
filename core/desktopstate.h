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
//   a game running          GameMode's ClientCount (com.feralinteractive.GameMode)
//   idle inhibited          GNOME's session manager IsInhibited(idle), else
//                           KDE's PowerManagement.Inhibit HasInhibit: what
//                           video players ask for while they play
//   a full-screen window    the active window's _NET_WM_STATE (X11 sessions only)
// The idle source is chosen once at start and again whenever one of the
// services comes or goes, or stops answering. Every call on a bus is
// asynchronous: nothing here ever waits for a service on the caller's
// thread. presence() answers with the latest idle time and asks the source
// for the next one, which the next call sees; `changed` is sent when a
// reading shows the person back after a second or more away, or passing a
// whole minute away (the unit of the away setting), so that neither waits
// for the next call. The lock, the power source and the profile are read
// when their services appear and kept up to date from their change signals,
// and `changed` is sent when one of them moves or the idle source changes.
// GameMode and the inhibitors are asked again at every reading (one round
// out at a time) and whenever they signal a change; the full-screen state is
// read at every reading, a round trip to the local X server.
// With GNOME's idle monitor the person's return is also told by the monitor
// itself, the moment it happens. The X11 extension is asked directly (a
// round trip to the local X server).
#pragma once

#include "host.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QDBusServiceWatcher;

class DesktopState : public DesktopSource {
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

    DesktopFacts facts() override;

    IdleSource idleSource() const { return m_source; }
    // The person's presence as the chosen sources last told it; asks the
    // idle source for a new reading.
    Presence presence();
    bool onBattery() const;
    bool powerSaver() const { return m_powerSaver; }
    bool locked() const { return m_lockedHint || m_screenSaverActive; }

    // Asks every idle source and chooses again once all have answered (done
    // by itself when a service comes or goes, or stops answering).
    void chooseIdleSource();

private slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &);
    void onScreenSaverActive(bool active);
    void onWatchFired(uint id);
    void onActivitySignal();

private:
    using Reply = std::function<void(std::optional<QVariant>)>;
    // Sends a method call and hands `done` the reply's first argument, or
    // nothing when the call fails or times out (at once without a bus).
    void call(QDBusConnection &bus, const QString &service, const QString &path, const QString &iface,
              const QString &method, const QVariantList &args, Reply done);
    void property(QDBusConnection &bus, const QString &service, const QString &path, const QString &iface,
                  const QString &name, Reply done);
    // Asks the current source for its idle time.
    void readIdle();
    void idleRead(std::optional<double> ms);
    // Picks the source from the last answers of chooseIdleSource().
    void decideSource();
    std::optional<double> x11Idle();
    void watchLogind();
    void readLockedHint(const QString &path, int round);
    void watchScreenSaver();
    void watchPower();
    void readUPower();
    void readProfile(int index, int round);
    // Asks GameMode and the inhibitors; `changed` when an answer moves.
    void readActivity();
    bool x11Open();

    Config m_c;
    mutable probes::Sysfs m_supplies;  // the fallback without UPower
    IdleSource m_source = IdleSource::None;
    QDBusServiceWatcher *m_sessionWatch = nullptr;
    QDBusServiceWatcher *m_systemWatch = nullptr;
    // Each kind of request counts its rounds; an answer to an older round
    // than the latest is dropped.
    int m_choiceRound = 0;
    int m_idleRound = 0;
    int m_logindRound = 0;
    int m_saverRound = 0;
    int m_upowerRound = 0;
    int m_profileRound = 0;
    int m_sourceEpoch = 0;  // counts the changes of the idle source
    // What the last choice learnt from the services on the session bus.
    bool m_chosenOnce = false;
    std::optional<double> m_mutterFound, m_saverFound;
    bool m_idleAsked = false;        // a reading is on its way
    bool m_idleWanted = false;       // and a newer one was asked for meanwhile
    std::optional<double> m_idleMs;  // the latest reading of the current source
    bool m_watchAsked = false;       // AddUserActiveWatch is on its way
    QString m_sessionPath;           // logind's object for our session, once its lock was read
    QString m_lockSignalPath;        // the session object whose changes we listen to
    bool m_lockedHint = false;
    bool m_screenSaverActive = false;
    bool m_screenSaverLock = false;  // the screensaver answers GetActive
    std::optional<bool> m_upowerBattery;
    bool m_powerSaver = false;
    int m_activityRound = 0;
    bool m_activityAsked = false, m_activityWanted = false;
    std::optional<bool> m_gameRunning, m_idleInhibited;
    std::optional<uint> m_activeWatch;  // GNOME's one-shot watch for the person's return
    void *m_display = nullptr;       // the X11 connection (Display *)
    bool m_x11Tried = false;
    class QSocketNotifier *m_x11Input = nullptr;  // XInput2's raw events arrive here
    void x11InputArrived();
};
