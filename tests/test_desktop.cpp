// The desktop's state on real buses: two dbus-daemons started here (one plays
// the system bus) with small services that speak GNOME's idle monitor, the
// freedesktop screensaver, logind's session, UPower and the power-profiles
// daemon; the away and power-saver pauses through the model's tick; and the
// X11 screen saver extension of a real Xvfb, with input sent by xdotool.
#include "core/desktopstate.h"
#include "core/pauserules.h"
#include "fakewm.h"
#include "testservers.h"
#include "stubserver.h"
#include "testenv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <atomic>

namespace {

// ---- the desktop's services, as small as they can be --------------------------

// With `hold` set, the idle time is asked but not answered until release().
class FakeMutter : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    std::atomic<quint64> idleMs{0};
    std::atomic<uint> watches{0};
    std::atomic<int> idleAsked{0};
    std::atomic<bool> hold{false};
    // Answers the calls held so far with the idle time now; returns how many.
    int release()
    {
        QMutexLocker lock(&m_mutex);
        for (const QDBusMessage &m : std::as_const(m_held))
            m_bus->send(m.createReply(QVariant::fromValue(quint64(idleMs))));
        const int n = int(m_held.size());
        m_held.clear();
        return n;
    }
public slots:
    quint64 GetIdletime()
    {
        ++idleAsked;
        if (hold) {
            setDelayedReply(true);
            QMutexLocker lock(&m_mutex);
            m_held << message();
            m_bus = connection();
            return 0;
        }
        return idleMs;
    }
    uint AddUserActiveWatch() { return ++watches; }

private:
    QMutex m_mutex;
    QList<QDBusMessage> m_held;
    std::optional<QDBusConnection> m_bus;
};

// GNOME's own screensaver answers on this name too but refuses the idle time:
// `answersIdle` false plays that.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    std::atomic<uint> idleMs{0};
    std::atomic<bool> active{false};
    std::atomic<bool> answersIdle{true};
public slots:
    uint GetSessionIdleTime()
    {
        if (!answersIdle)
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("not implemented"));
        return idleMs;
    }
    bool GetActive() { return active; }
signals:
    void ActiveChanged(bool active);
};

class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    QDBusObjectPath GetSession(const QString &id)
    {
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/") + id);
    }
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_pid")); }
};

class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    std::atomic<bool> locked{false};
    bool lockedHint() const { return locked; }
};

class FakeUPower : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ onBatteryNow)
public:
    std::atomic<bool> onBattery{false};
    bool onBatteryNow() const { return onBattery; }
};

class FakeProfiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    void setProfile(const QString &p)
    {
        QMutexLocker lock(&m_mutex);
        m_profile = p;
    }
    QString activeProfile() const
    {
        QMutexLocker lock(&m_mutex);
        return m_profile;
    }

private:
    mutable QMutex m_mutex;
    QString m_profile = QStringLiteral("balanced");
};

class FakeProfilesNew : public FakeProfiles {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.PowerProfiles")
};

// GameMode: ClientCount is how many games asked for it.
class FakeGameMode : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.feralinteractive.GameMode")
    Q_PROPERTY(int ClientCount READ clientCount)
public:
    std::atomic<int> clients{0};
    int clientCount() const { return clients; }
};

// GNOME's session manager: IsInhibited(flags) for the idle flag (8).
class FakeGnomeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
public:
    std::atomic<bool> idleInhibited{false};
public slots:
    bool IsInhibited(uint flags) { return (flags & 8) && idleInhibited; }
};

// KDE's inhibition service.
class FakeKdeInhibit : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PowerManagement.Inhibit")
public:
    std::atomic<bool> inhibited{false};
public slots:
    bool HasInhibit() { return inhibited; }
};

// ---- a bus of the test's own ------------------------------------------------------

using Daemon = DBusDaemon;

int connectionCount = 0;

QDBusConnection connectTo(const QString &address)
{
    return QDBusConnection::connectToBus(address, QStringLiteral("test-%1").arg(++connectionCount));
}

// Every service of the desktop, each published on demand. The services live
// in a thread of their own and answer whatever the main thread is doing.
struct Desktop {
    Daemon session, system;
    QThread thread;
    std::optional<QDBusConnection> sessionSide, systemSide;
    FakeMutter mutter;
    FakeScreenSaver saver;
    FakeLogind logind;
    FakeSession lockSession;
    FakeUPower upower;
    FakeProfiles profiles;
    FakeProfilesNew profilesNew;
    FakeGameMode gameMode;
    FakeGnomeSession gnomeSession;
    FakeKdeInhibit kdeInhibit;

    bool start()
    {
        if (!session.start() || !system.start())
            return false;
        sessionSide = connectTo(session.address);
        systemSide = connectTo(system.address);
        // Signals are sent by hand, as the services' own change signals.
        const auto all = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
        const bool registered = sessionSide->isConnected() && systemSide->isConnected()
            && sessionSide->registerObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), &mutter, all)
            && sessionSide->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, all)
            && systemSide->registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, all)
            && systemSide->registerObject(QStringLiteral("/org/freedesktop/login1/session/c2"), &lockSession, all)
            && systemSide->registerObject(QStringLiteral("/org/freedesktop/login1/session/_pid"), &lockSession, all)
            && systemSide->registerObject(QStringLiteral("/org/freedesktop/UPower"), &upower, all)
            && systemSide->registerObject(QStringLiteral("/net/hadess/PowerProfiles"), &profiles, all)
            && systemSide->registerObject(QStringLiteral("/org/freedesktop/UPower/PowerProfiles"), &profilesNew, all)
            && sessionSide->registerObject(QStringLiteral("/com/feralinteractive/GameMode"), &gameMode, all)
            && sessionSide->registerObject(QStringLiteral("/org/gnome/SessionManager"), &gnomeSession, all)
            && sessionSide->registerObject(QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"), &kdeInhibit, all);
        for (QObject *o : std::initializer_list<QObject *>{&mutter, &saver, &logind, &lockSession, &upower,
                                                           &profiles, &profilesNew, &gameMode, &gnomeSession,
                                                           &kdeInhibit})
            o->moveToThread(&thread);
        thread.start();
        return registered;
    }
    ~Desktop()
    {
        thread.quit();
        thread.wait();
        sessionSide->unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        systemSide->unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(sessionSide->name());
        QDBusConnection::disconnectFromBus(systemSide->name());
    }

    bool publish(const QString &name, bool on = true)
    {
        QDBusConnection &bus = name.startsWith(QLatin1String("org.gnome"))
                || name == QLatin1String("org.freedesktop.ScreenSaver")
                || name == QLatin1String("org.freedesktop.PowerManagement")
                || name == QLatin1String("com.feralinteractive.GameMode")
            ? *sessionSide
            : *systemSide;
        return on ? bus.registerService(name) : bus.unregisterService(name);
    }

    // Sends PropertiesChanged as the service at `path` would.
    void propertyChanged(const QString &path, const QString &iface, const QString &name, const QVariant &value)
    {
        QDBusMessage m = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("PropertiesChanged"));
        m << iface << QVariantMap{{name, value}} << QStringList();
        systemSide->send(m);
    }
    void setLocked(bool on)
    {
        lockSession.locked = on;
        for (const char *id : {"c2", "_pid"})
            propertyChanged(QStringLiteral("/org/freedesktop/login1/session/") + QLatin1String(id),
                            QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("LockedHint"), on);
    }
    void setScreenSaverActive(bool on)
    {
        saver.active = on;
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                    QStringLiteral("org.freedesktop.ScreenSaver"),
                                                    QStringLiteral("ActiveChanged"));
        m << on;
        sessionSide->send(m);
    }

    // A signal of a session-bus service, as it sends it.
    void sessionSignal(const QString &path, const QString &iface, const QString &name, const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createSignal(path, iface, name);
        m.setArguments(args);
        sessionSide->send(m);
    }
    void setGameClients(int n)
    {
        gameMode.clients = n;
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/com/feralinteractive/GameMode"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("PropertiesChanged"));
        m << QStringLiteral("com.feralinteractive.GameMode") << QVariantMap{{QStringLiteral("ClientCount"), n}}
          << QStringList();
        sessionSide->send(m);
    }

    void fireWatch(uint id)
    {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                                    QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                                    QStringLiteral("WatchFired"));
        m << id;
        sessionSide->send(m);
    }

    // The desktop state of a program on these buses.
    DesktopState::Config config(const QString &sessionId = QStringLiteral("c2"), const QString &root = QString())
    {
        DesktopState::Config c;
        c.session = connectTo(session.address);
        c.system = connectTo(system.address);
        c.sessionId = sessionId;
        c.root = root;
        return c;
    }
};

// An Xvfb of the test's own with the screen saver extension.
struct Xvfb : XvfbServer {
    bool start() { return XvfbServer::start(QStringLiteral("640x480x24"), {QStringLiteral("+extension"), QStringLiteral("MIT-SCREEN-SAVER")}); }
};

using Source = DesktopState::IdleSource;

const QByteArray token64(64, 'a');

// A signed-in model with valid settings and the XMRig stand-in installed,
// whose desktop is a DesktopState on the test's buses and whose clocks the
// test moves.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<HostState> st = std::make_shared<HostState>();
    StubServer svc;
    std::unique_ptr<AppModel> m;

    explicit Rig(DesktopState::Config config)
    {
        installFakeXmrig(dir.path(), {QStringLiteral("FAKE_XMRIG_HASHRATE=1234")});
        writeFile(dir.filePath(QStringLiteral("account.token")), token64);
        svc.on("/api/fee", StubServer::json(200, R"({"active":true,"user":"feeacct","pct":2,"owedSecs":0})"));
        svc.on("/api/estimate", StubServer::json(200, R"({"ok":true,"perHashDay":2.5e-7,"usdPerCoin":160})"));
        svc.on("/api/rig", StubServer::json(200, R"({"fee":{"active":true,"user":"feeacct","pct":2}})"));
        svc.on("/api/me", StubServer::json(200, R"({"email":"a@b.test"})"));
        Host host = fakeHost(st);
        // The model's host watch owns the reader, as in the application.
        host.desktop = [config] { return std::make_unique<DesktopState>(config); };
        m = std::make_unique<AppModel>(testEndpoints(dir.path(), svc.url(QStringLiteral("/api"))), host);
        m->tickTimer()->stop();
        m->session()->process().setApiPort(freePort());
        Settings s = m->s();
        s.user = QStringLiteral("krxABC123");
        s.worker = QStringLiteral("rig1");
        m->setS(s);
        waitForJobs(*m);
        m->fee()->change([&](FeeLedger &f) { f.setLastHeard(st->uptime); });
    }
    ~Rig()
    {
        waitForJobs(*m);
        m->stopProc(QStringLiteral("test over"));
        m.reset();
    }
    void set(const std::function<void(Settings &)> &change)
    {
        Settings s = m->s();
        change(s);
        m->setS(s);
    }
    // Ticks and lets the queued jobs run; when a child was started, ticks
    // again (without moving the clocks) until its statistics answer, so that
    // XMRig can be steered through its API.
    void tick()
    {
        st->advance(3);
        m->tick();
        waitForJobs(*m);
        for (int i = 0; i < 50 && m->session()->process().live() && !m->session()->running()
                        && !m->session()->process().apiPaused();
             ++i) {
            QTest::qWait(50);
            m->tick();
            waitForJobs(*m);
        }
    }
    int logCount(const QString &text) const
    {
        int n = 0;
        for (const QString &line : m->log())
            n += line.mid(11) == text ? 1 : 0;
        return n;
    }
};

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
    }

    void idleSourceOrder_data()
    {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<bool>("saverAnswersIdle");
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<int>("source");
        QTest::addColumn<double>("idleSecs");

        const QString mutter = QStringLiteral("org.gnome.Mutter.IdleMonitor");
        const QString saver = QStringLiteral("org.freedesktop.ScreenSaver");
        const QString logind = QStringLiteral("org.freedesktop.login1");
        QTest::newRow("GNOME's idle monitor first") << QStringList{mutter, saver, logind} << true << "c2" << int(Source::Mutter) << 42.0;
        QTest::newRow("then the screensaver's idle time") << QStringList{saver, logind} << true << "c2" << int(Source::ScreenSaver) << 7.0;
        QTest::newRow("a screensaver without idle time: the lock")
            << QStringList{saver, logind} << false << "c2" << int(Source::LockOnly) << -1.0;
        QTest::newRow("logind's lock, session by id") << QStringList{logind} << true << "c2" << int(Source::LockOnly) << -1.0;
        QTest::newRow("logind's lock, session by process") << QStringList{logind} << true << "" << int(Source::LockOnly) << -1.0;
        QTest::newRow("the screensaver's lock alone") << QStringList{saver} << false << "c2" << int(Source::LockOnly) << -1.0;
        QTest::newRow("nothing tells") << QStringList{} << true << "c2" << int(Source::None) << -1.0;
    }
    void idleSourceOrder()
    {
        QFETCH(QStringList, services);
        QFETCH(bool, saverAnswersIdle);
        QFETCH(QString, sessionId);
        QFETCH(int, source);
        QFETCH(double, idleSecs);

        Desktop d;
        QVERIFY(d.start());
        d.mutter.idleMs = 42000;
        d.saver.idleMs = 7000;
        d.saver.answersIdle = saverAnswersIdle;
        for (const QString &name : services)
            QVERIFY(d.publish(name));

        DesktopState state(d.config(sessionId));
        QTRY_COMPARE(int(state.idleSource()), source);
        const Presence p = state.presence();
        QCOMPARE(p.known, source != int(Source::None));
        QCOMPARE(p.idleSecs.value_or(-1.0), idleSecs);
        QVERIFY(!p.locked);

        // The lock, told by logind or by the screensaver, whichever is there.
        if (services.contains(QStringLiteral("org.freedesktop.login1"))) {
            QSignalSpy changed(&state, &DesktopState::changed);
            d.setLocked(true);
            QTRY_VERIFY(state.presence().locked);
            QVERIFY(changed.count() >= 1);
            d.setLocked(false);
            QTRY_VERIFY(!state.presence().locked);
        }
        if (services.contains(QStringLiteral("org.freedesktop.ScreenSaver"))) {
            d.setScreenSaverActive(true);
            QTRY_VERIFY(state.presence().locked);
            d.setScreenSaverActive(false);
            QTRY_VERIFY(!state.presence().locked);
        }
    }

    // A source that goes away is replaced by the next one; one that comes
    // back is taken again.
    void sourceChosenAgainWhenOneGoes()
    {
        Desktop d;
        QVERIFY(d.start());
        d.mutter.idleMs = 1000;
        d.saver.idleMs = 250000;
        QVERIFY(d.publish(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        QVERIFY(d.publish(QStringLiteral("org.freedesktop.ScreenSaver")));
        DesktopState state(d.config());
        QTRY_COMPARE(state.idleSource(), Source::Mutter);

        QVERIFY(d.publish(QStringLiteral("org.gnome.Mutter.IdleMonitor"), false));
        QTRY_COMPARE(state.idleSource(), Source::ScreenSaver);
        QCOMPARE(state.presence().idleSecs, std::optional<double>(250.0));

        // Gone before the watcher told: a reading that fails finds the next source.
        QVERIFY(d.publish(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        QTRY_COMPARE(state.idleSource(), Source::Mutter);
        QVERIFY(d.publish(QStringLiteral("org.gnome.Mutter.IdleMonitor"), false));
        QTRY_COMPARE(state.presence().idleSecs, std::optional<double>(250.0));
        QCOMPARE(state.idleSource(), Source::ScreenSaver);

        QVERIFY(d.publish(QStringLiteral("org.freedesktop.ScreenSaver"), false));
        QTRY_COMPARE(state.idleSource(), Source::None);
        QVERIFY(!state.presence().known);
    }

    void power_data()
    {
        QTest::addColumn<QString>("profilesName");
        QTest::newRow("Debian 12's power-profiles daemon") << "net.hadess.PowerProfiles";
        QTest::newRow("the newer name") << "org.freedesktop.UPower.PowerProfiles";
    }
    void power()
    {
        QFETCH(QString, profilesName);
        Desktop d;
        QVERIFY(d.start());
        // Without UPower the power supplies under /sys say "on battery".
        QTemporaryDir root;
        writeFile(root.filePath(QStringLiteral("sys/class/power_supply/BAT0/type")), "Battery\n");
        writeFile(root.filePath(QStringLiteral("sys/class/power_supply/BAT0/status")), "Discharging\n");
        d.upower.onBattery = false;
        d.profiles.setProfile(QStringLiteral("power-saver"));
        d.profilesNew.setProfile(QStringLiteral("power-saver"));
        QVERIFY(d.publish(QStringLiteral("org.freedesktop.UPower")));
        QVERIFY(d.publish(profilesName));

        DesktopState state(d.config(QStringLiteral("c2"), root.path()));
        QTRY_VERIFY(!state.onBattery());  // UPower's word over the supplies'
        QTRY_VERIFY(state.powerSaver());

        QSignalSpy changed(&state, &DesktopState::changed);
        d.upower.onBattery = true;
        d.propertyChanged(QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.UPower"),
                          QStringLiteral("OnBattery"), true);
        QTRY_VERIFY(state.onBattery());
        QCOMPARE(changed.count(), 1);

        const QString path = profilesName == QLatin1String("net.hadess.PowerProfiles")
            ? QStringLiteral("/net/hadess/PowerProfiles")
            : QStringLiteral("/org/freedesktop/UPower/PowerProfiles");
        d.propertyChanged(path, profilesName, QStringLiteral("ActiveProfile"), QStringLiteral("balanced"));
        QTRY_VERIFY(!state.powerSaver());
        QCOMPARE(changed.count(), 2);

        // UPower gone: the power supplies are read again, at every reading.
        writeFile(root.filePath(QStringLiteral("sys/class/power_supply/BAT0/status")), "Charging\n");
        QVERIFY(state.onBattery());  // UPower's last word
        QVERIFY(d.publish(QStringLiteral("org.freedesktop.UPower"), false));
        QTRY_VERIFY(!state.onBattery());
        writeFile(root.filePath(QStringLiteral("sys/class/power_supply/BAT0/status")), "Discharging\n");
        QVERIFY(state.onBattery());
    }

    // Pause order: each row has the away rule and the power-saver rule
    // holding beside one of the others.
    void pauseOrder_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("reason");
        QTest::newRow("heat first") << "hot" << "computer is hot";
        QTest::newRow("battery before power saver") << "battery" << "on battery";
        QTest::newRow("power saver before signed out") << "signedOut" << "power saver mode";
        QTest::newRow("phone before the person") << "phoneNoSaver" << "paused from your phone";
        QTest::newRow("the person last") << "none" << "you are using this computer";
    }
    void pauseOrder()
    {
        QFETCH(QString, other);
        QFETCH(QString, reason);
        PauseFacts f;
        for (const QString &key : {QStringLiteral("pauseWhenHot"), QStringLiteral("pauseOnBattery"),
                                   QStringLiteral("pauseInPowerSaver"), QStringLiteral("awayOnly")})
            f.s.setPauseOn(key, true);
        f.words = platformWords(Platform::Linux, QString());
        f.signedIn = f.serverRecent = f.s.allowRemote = true;
        f.host.desktop.presence = Presence{true, 0.0, false};  // in use
        f.host.desktop.powerSaver = other != QLatin1String("phoneNoSaver") && other != QLatin1String("none");
        f.host.thermal = other == QLatin1String("hot") ? Thermal::Critical : Thermal::Nominal;
        f.host.onBattery = other == QLatin1String("battery");
        f.signedIn = other != QLatin1String("signedOut");
        f.remotePause = other == QLatin1String("phoneNoSaver");
        QCOMPARE(decidePause(f).reason, reason);
        f.s.setPauseOn(QStringLiteral("awayOnly"), false);
        QCOMPARE(decidePause(f).reason, other == QLatin1String("none") ? QString() : reason);
    }

    // Mining waits while the person uses the computer, starts after the chosen
    // time untouched or at once when the screen locks, and gives the computer
    // back at the first input.
    void awayPauseThroughTheTick()
    {
        Desktop d;
        QVERIFY(d.start());
        d.mutter.idleMs = 2000;
        QVERIFY(d.publish(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        QVERIFY(d.publish(QStringLiteral("org.freedesktop.login1")));
        Rig rig(d.config());
        QTRY_VERIFY(rig.m->hostWatch()->presenceKnown());
        rig.set([](Settings &s) { s.setPauseOn(QStringLiteral("awayOnly"), true); s.awayMinutes = 5; });
        rig.m->setWant(true);

        const QString inUse = QStringLiteral("you are using this computer");
        rig.tick();
        QCOMPARE(rig.m->pausedFor(), inUse);
        QVERIFY(!rig.m->session()->process().child());
        QCOMPARE(rig.logCount(QStringLiteral("Paused: ") + inUse), 1);
        const QJsonObject body = rig.m->reportBody();
        QCOMPARE(body.value(QLatin1String("status")).toString(), QStringLiteral("paused"));
        QCOMPARE(body.value(QLatin1String("why")).toString(), inUse);

        // Just short of five minutes untouched: still paused, logged once.
        d.mutter.idleMs = 299000;
        rig.tick();
        QCOMPARE(rig.m->pausedFor(), inUse);
        QCOMPARE(rig.logCount(QStringLiteral("Paused: ") + inUse), 1);

        // The tick asks; the answer passes the fifth minute and is acted on
        // as it comes.
        d.mutter.idleMs = 300000;
        rig.tick();
        QTRY_COMPARE(rig.m->pausedFor(), QString());
        QVERIFY(rig.m->session()->process().child());
        const qint64 pid = rig.m->session()->process().child()->processId();
        QCOMPARE(rig.logCount(QStringLiteral("Resuming after: ") + inUse), 1);

        // Back at the keyboard: GNOME tells at once, without a tick, and
        // XMRig is paused through its API: the same process keeps its dataset.
        QVERIFY(d.mutter.watches >= 1);
        waitForJobs(*rig.m);
        // XMRig answers on its API before it can be paused through it (one
        // that does not yet is stopped instead, which test_steer covers).
        for (int i = 0; i < 100 && !rig.m->session()->running(); ++i) {
            QTest::qWait(50);
            rig.tick();
            waitForJobs(*rig.m);
        }
        QVERIFY(rig.m->session()->running());
        d.mutter.idleMs = 400;
        d.fireWatch(d.mutter.watches);
        QTRY_COMPARE(rig.m->pausedFor(), inUse);
        QTRY_VERIFY(rig.m->session()->process().apiPaused());
        QVERIFY(rig.m->session()->process().child());
        QCOMPARE(rig.m->session()->process().child()->processId(), pid);
        QCOMPARE(rig.logCount(QStringLiteral("Paused: ") + inUse), 2);

        // The lock resumes at once, without waiting for the tick, in the
        // same process.
        d.setLocked(true);
        QTRY_VERIFY(!rig.m->session()->process().apiPaused());
        QCOMPARE(rig.m->pausedFor(), QString());
        QVERIFY(rig.m->session()->process().child());
        QCOMPARE(rig.m->session()->process().child()->processId(), pid);
        waitForJobs(*rig.m);

        // The minutes follow the setting.
        d.setLocked(false);
        QTRY_COMPARE(rig.m->pausedFor(), inUse);
        rig.set([](Settings &s) { s.awayMinutes = 1; });
        d.mutter.idleMs = 61000;
        rig.tick();
        QTRY_COMPARE(rig.m->pausedFor(), QString());

        // Switched off, the person may use the computer while it mines.
        d.mutter.idleMs = 0;
        rig.set([](Settings &s) { s.setPauseOn(QStringLiteral("awayOnly"), false); });
        rig.tick();
        QCOMPARE(rig.m->pausedFor(), QString());
        QVERIFY(rig.m->session()->process().child());
    }

    // On a desktop that tells nothing mining waits: the person asked to mine
    // only while away, and nothing can tell when they are.
    void awaySwitchWithoutSource()
    {
        Desktop d;
        QVERIFY(d.start());
        Rig rig(d.config());
        QVERIFY(!rig.m->hostWatch()->presenceKnown());
        QVERIFY(rig.m->pauseUnknown().contains(QStringLiteral("away")));
        rig.set([](Settings &s) { s.setPauseOn(QStringLiteral("awayOnly"), true); });
        rig.m->setWant(true);
        rig.tick();
        QCOMPARE(rig.m->pausedFor(), QStringLiteral("this desktop cannot tell when you are away"));
        QVERIFY(!rig.m->session()->process().child());

        // A source that appears later is taken up.
        QSignalSpy unknown(rig.m.get(), &AppModel::pauseUnknownChanged);
        QVERIFY(d.publish(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        QTRY_VERIFY(rig.m->hostWatch()->presenceKnown());
        QVERIFY(unknown.count() >= 1);
        QVERIFY(!rig.m->pauseUnknown().contains(QStringLiteral("away")));
        QCOMPARE(rig.m->pausedFor(), QStringLiteral("you are using this computer"));
    }

    void powerSaverPause()
    {
        Desktop d;
        QVERIFY(d.start());
        d.profiles.setProfile(QStringLiteral("power-saver"));
        QVERIFY(d.publish(QStringLiteral("net.hadess.PowerProfiles")));
        Rig rig(d.config());
        rig.m->setWant(true);
        rig.tick();
        QTRY_VERIFY(rig.m->hostWatch()->powerSaver());
        QCOMPARE(rig.m->pausedFor(), QString());  // off by default

        rig.set([](Settings &s) { s.setPauseOn(QStringLiteral("pauseInPowerSaver"), true); });
        rig.tick();
        QCOMPARE(rig.m->pausedFor(), QStringLiteral("power saver mode"));
        // Paused through the API: the profile may change back any moment.
        QTRY_VERIFY(rig.m->session()->process().apiPaused());
        QVERIFY(rig.m->session()->process().child());
        QCOMPARE(rig.logCount(QStringLiteral("Paused: power saver mode")), 1);

        d.profiles.setProfile(QStringLiteral("performance"));
        d.propertyChanged(QStringLiteral("/net/hadess/PowerProfiles"), QStringLiteral("net.hadess.PowerProfiles"),
                          QStringLiteral("ActiveProfile"), QStringLiteral("performance"));
        QTRY_COMPARE(rig.m->pausedFor(), QString());
        QTRY_VERIFY(!rig.m->session()->process().apiPaused());
        QVERIFY(rig.m->session()->process().child());
    }

    // A game (GameMode) and a program keeping the desktop awake (GNOME's
    // session manager, else KDE's inhibition service) pause mining while
    // they last, XMRig kept and paused through its API; where none of these
    // services runs, Settings says the desktop cannot tell.
    void activityPauses()
    {
        Desktop d;
        QVERIFY(d.start());
        Rig rig(d.config());
        rig.set([](Settings &s) { s.setPauseOn(QStringLiteral("pauseWhenInhibited"), true); });
        rig.m->setWant(true);
        rig.tick();
        QCOMPARE(rig.m->pausedFor(), QString());
        QVERIFY(rig.m->session()->process().child());
        QVERIFY(rig.m->pauseUnknown().contains(QStringLiteral("game")));
        QVERIFY(rig.m->pauseUnknown().contains(QStringLiteral("inhibited")));
        auto apiPaused = [&] { return rig.m->session()->process().apiPaused(); };

        QVERIFY(d.publish(QStringLiteral("com.feralinteractive.GameMode")));
        QTRY_VERIFY(!rig.m->pauseUnknown().contains(QStringLiteral("game")));
        QCOMPARE(rig.m->pausedFor(), QString());
        d.setGameClients(1);
        QTRY_COMPARE(rig.m->pausedFor(), QStringLiteral("a game is running"));
        QTRY_VERIFY(apiPaused());
        d.setGameClients(0);
        QTRY_COMPARE(rig.m->pausedFor(), QString());
        QTRY_VERIFY(!apiPaused());
        // Switched off, a game changes nothing.
        rig.set([](Settings &s) { s.setPauseOn(QStringLiteral("pauseForGames"), false); });
        d.setGameClients(2);
        QTRY_VERIFY(rig.m->hostWatch()->facts().desktop.gameRunning.value_or(false));
        rig.tick();
        QCOMPARE(rig.m->pausedFor(), QString());

        // GNOME: asked when it appears, again at each change of its inhibitors.
        d.gnomeSession.idleInhibited = true;
        QVERIFY(d.publish(QStringLiteral("org.gnome.SessionManager")));
        QTRY_COMPARE(rig.m->pausedFor(), QStringLiteral("a program keeps the desktop awake"));
        QVERIFY(!rig.m->pauseUnknown().contains(QStringLiteral("inhibited")));
        d.gnomeSession.idleInhibited = false;
        d.sessionSignal(QStringLiteral("/org/gnome/SessionManager"), QStringLiteral("org.gnome.SessionManager"),
                        QStringLiteral("InhibitorRemoved"),
                        {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/gnome/SessionManager/Inhibitor1")))});
        QTRY_COMPARE(rig.m->pausedFor(), QString());

        // KDE's service alone.
        QVERIFY(d.publish(QStringLiteral("org.gnome.SessionManager"), false));
        d.kdeInhibit.inhibited = true;
        QVERIFY(d.publish(QStringLiteral("org.freedesktop.PowerManagement")));
        QTRY_COMPARE(rig.m->pausedFor(), QStringLiteral("a program keeps the desktop awake"));
        d.kdeInhibit.inhibited = false;
        d.sessionSignal(QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                        QStringLiteral("org.freedesktop.PowerManagement.Inhibit"), QStringLiteral("HasInhibitChanged"),
                        {false});
        QTRY_COMPARE(rig.m->pausedFor(), QString());
        QTRY_VERIFY(!apiPaused());
        QCOMPARE(rig.logCount(QStringLiteral("Paused: a program keeps the desktop awake")), 2);
    }

    // An idle source slow to answer holds nothing: its latest reading stands
    // meanwhile, one question is out at a time however often the state is
    // read, and the answer is taken when it comes.
    void slowIdleSourceHoldsNothing()
    {
        Desktop d;
        QVERIFY(d.start());
        d.mutter.idleMs = 5000;
        QVERIFY(d.publish(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        DesktopState::Config c = d.config();
        QDBusConnection bus = c.session;
        DesktopState state(std::move(c));
        QTRY_COMPARE(state.idleSource(), Source::Mutter);

        d.mutter.hold = true;
        d.mutter.idleMs = 9000;
        const int before = d.mutter.idleAsked;
        for (int i = 0; i < 5; ++i) {
            const Presence p = state.presence();
            QVERIFY(p.known);
            QCOMPARE(p.idleSecs, std::optional<double>(5.0));
            QCoreApplication::processEvents();
        }
        // A call on the same connection is answered after every call sent
        // before it has reached the service.
        QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("AddUserActiveWatch"));
        QCOMPARE(bus.call(ping).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(d.mutter.idleAsked - before, 1);
        QCOMPARE(state.idleSource(), Source::Mutter);

        d.mutter.hold = false;
        QCOMPARE(d.mutter.release(), 1);
        QTRY_COMPARE(state.presence().idleSecs, std::optional<double>(9.0));
        QCOMPARE(state.idleSource(), Source::Mutter);
    }

    // A real X server: the active window's full-screen state, as a window
    // manager sets it (the test plays the window manager); no active window
    // named at all means the desktop cannot tell.
    void x11FullScreen()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        Xvfb x;
        QVERIFY(x.start());
        const QByteArray display = x.display;

        DesktopState::Config c;
        c.x11Display = QString::fromLatin1(display);
        c.sessionType = QStringLiteral("x11");
        DesktopState state(c);
        QCOMPARE(state.facts().fullScreen, std::nullopt);  // no window manager

        FakeWindowManager wm(display);
        QVERIFY(wm.connected());
        const unsigned long video = wm.window(true);
        const unsigned long other = wm.window(false);
        wm.activate(video);
        QCOMPARE(state.facts().fullScreen, std::optional<bool>(true));
        wm.activate(other);
        QCOMPARE(state.facts().fullScreen, std::optional<bool>(false));
        wm.activate(0);
        QCOMPARE(state.facts().fullScreen, std::optional<bool>(false));
        // A window gone while it is still named active: no error, no pause.
        wm.activate(video);
        wm.destroy(video);
        QCOMPARE(state.facts().fullScreen, std::optional<bool>(false));
        wm.forgetActive();
        QCOMPARE(state.facts().fullScreen, std::nullopt);
    }

    // A real X server with the screen saver extension: its idle time grows
    // while nothing happens and input resets it.
    void x11IdleTime()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!xdotool.isEmpty(), "xdotool is needed beside Xvfb");
        Xvfb x;
        QVERIFY(x.start());
        const QString display = QString::fromLatin1(x.display);

        DesktopState::Config c;  // no buses: the X server is the only source
        c.x11Display = display;
        c.sessionType = QStringLiteral("x11");
        DesktopState state(c);
        QCOMPARE(state.idleSource(), Source::X11);

        QTest::qWait(1500);
        const double before = state.presence().idleSecs.value_or(-1);
        QVERIFY2(before >= 1.0, qPrintable(QString::number(before)));

        QSignalSpy changed(&state, &DesktopSource::changed);
        QProcess input;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        input.setProcessEnvironment(env);
        // Moved by the mouse (xdotool's absolute move only warps the
        // pointer, which no person does and XInput2 does not report).
        input.start(xdotool, {QStringLiteral("mousemove_relative"), QStringLiteral("17"), QStringLiteral("23")});
        QVERIFY(input.waitForFinished(10000));
        QCOMPARE(input.exitCode(), 0);
        // Heard as it happens (XInput2's raw events), before anything asks.
        QTRY_COMPARE(changed.count(), 1);
        const double after = state.presence().idleSecs.value_or(-1);
        QVERIFY2(after >= 0 && after < before, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));

        // A Wayland session's X server sees only its own windows' input.
        c.sessionType = QStringLiteral("wayland");
        DesktopState wayland(c);
        QCOMPARE(wayland.idleSource(), Source::None);
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "test_desktop.moc"
