// Life in the background on a session bus of the test's own: the panel's icon
// as a panel sees it through a StatusNotifierWatcher of the test's, its menu
// through dbusmenu, the notifications a notification service of the test's
// receives, and, with the real application on an Xvfb of its own, what
// closing the window does with and without a panel.
#include "app/background.h"
#include "app/shell.h"
#include "app/ui.h"
#include "fakewm.h"
#include "stubserver.h"
#include "testenv.h"
#include "testservers.h"

#include <QCoro/QCoroTask>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

namespace {

// ---- the test's bus and the desktop's services on it ---------------------------

using Daemon = DBusDaemon;

int connections = 0;
QDBusConnection connectTo(const QString &address)
{
    return QDBusConnection::connectToBus(address, QStringLiteral("background-test-%1").arg(++connections));
}

// The panel's side: a StatusNotifierWatcher that a host shows items for.
class Watcher : public QObject {
    Q_OBJECT
public:
    QStringList items;
};
class WatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit WatcherAdaptor(Watcher *w) : QDBusAbstractAdaptor(w), m_w(w) {}
    bool hostRegistered() const { return true; }
    QStringList registered() const { return m_w->items; }
    int protocolVersion() const { return 0; }
public slots:
    void RegisterStatusNotifierItem(const QString &service) { m_w->items.append(service); }
    void RegisterStatusNotifierHost(const QString &) {}
signals:
    void StatusNotifierHostRegistered();
private:
    Watcher *m_w;
};

// A notification service that keeps what it is asked to show.
class NotificationServer : public QObject {
    Q_OBJECT
public:
    struct Shown {
        QString title, body;
        QStringList actions;
    };
    QList<Shown> shown;
};
class NotificationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationAdaptor(NotificationServer *s) : QDBusAbstractAdaptor(s), m_s(s) {}
public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        m_s->shown.append({summary, body, actions});
        return uint(m_s->shown.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
signals:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
private:
    NotificationServer *m_s;
};

// The test's bus with a panel (or none) and a notification service.
struct Desktop {
    Daemon daemon;
    std::optional<QDBusConnection> services;
    Watcher watcher;
    NotificationServer notifications;
    NotificationAdaptor *notificationAdaptor = nullptr;

    bool start(bool panel)
    {
        if (!daemon.start())
            return false;
        services = connectTo(daemon.address);
        if (panel) {
            new WatcherAdaptor(&watcher);
            if (!services->registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, QDBusConnection::ExportAdaptors)
                || !services->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
                return false;
        }
        notificationAdaptor = new NotificationAdaptor(&notifications);
        return services->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                        QDBusConnection::ExportAdaptors)
            && services->registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // A call to the application's item, answered while this thread waits.
    QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                      const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
        m.setArguments(args);
        return services->call(m, QDBus::BlockWithGui, 10000);
    }
    QVariant property(const QString &service, const QString &name)
    {
        const QDBusMessage r = call(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), name});
        return r.arguments().value(0).value<QDBusVariant>().variant();
    }
    // The tooltip's title and text.
    QStringList toolTip(const QString &service)
    {
        const QDBusArgument a = property(service, QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString icon, title, text;
        a.beginStructure();
        a >> icon;
        a.beginArray();
        while (!a.atEnd()) {
            a.beginStructure();
            int w, h;
            QByteArray px;
            a >> w >> h >> px;
            a.endStructure();
        }
        a.endArray();
        a >> title >> text;
        a.endStructure();
        return {title, text};
    }
    // The icon's pictures as (width, pixels).
    QList<QPair<int, QByteArray>> icon(const QString &service)
    {
        const QDBusArgument a = property(service, QStringLiteral("IconPixmap")).value<QDBusArgument>();
        QList<QPair<int, QByteArray>> out;
        a.beginArray();
        while (!a.atEnd()) {
            int w, h;
            QByteArray px;
            a.beginStructure();
            a >> w >> h >> px;
            a.endStructure();
            out.append({w, px});
        }
        a.endArray();
        return out;
    }
    // The menu's entries as "id label" ("id label (off)" when disabled).
    QStringList menu(const QString &service)
    {
        const QDBusMessage r = call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                    QStringLiteral("GetLayout"), {0, -1, QStringList()});
        QStringList out;
        if (r.type() != QDBusMessage::ReplyMessage)
            return {r.errorMessage()};
        const QDBusArgument layout = r.arguments().value(1).value<QDBusArgument>();
        int rootId;
        QVariantMap rootProps;
        layout.beginStructure();
        layout >> rootId >> rootProps;
        layout.beginArray();
        while (!layout.atEnd()) {
            QDBusVariant v;
            layout >> v;
            const QDBusArgument child = v.variant().value<QDBusArgument>();
            int id;
            QVariantMap props;
            child.beginStructure();
            child >> id >> props;
            child.endStructure();
            out.append(QStringLiteral("%1 %2%3").arg(id).arg(props.value(QStringLiteral("label")).toString(),
                                                         props.value(QStringLiteral("enabled")).toBool() ? QString()
                                                                                                         : QStringLiteral(" (off)")));
        }
        layout.endArray();
        layout.endStructure();
        return out;
    }
    bool click(const QString &service, int id)
    {
        const QDBusMessage r = call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                    QStringLiteral("Event"),
                                    {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        return r.type() == QDBusMessage::ReplyMessage;
    }
};

const QByteArray token64(64, 'a');

// A model signed in to a stub service, with the XMRig stand-in installed
// (told by `xmrigEnv`), on a fake host whose clocks the test moves.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<HostState> st = std::make_shared<HostState>();
    StubServer svc;
    std::unique_ptr<AppModel> m;

    explicit Rig(QStringList xmrigEnv = {})
    {
        xmrigEnv << QStringLiteral("FAKE_XMRIG_HASHRATE=1234");
        installFakeXmrig(dir.path(), xmrigEnv);
        writeFile(dir.filePath(QStringLiteral("account.token")), token64);
        svc.on("/api/fee", StubServer::json(200, R"({"active":true,"user":"feeacct","pct":2,"owedSecs":0})"));
        svc.on("/api/estimate", StubServer::json(200, R"({"ok":true,"perHashDay":2.5e-7,"usdPerCoin":160})"));
        svc.on("/api/rig", StubServer::json(200, R"({"fee":{"active":true,"user":"feeacct","pct":2}})"));
        svc.on("/api/me", StubServer::json(200, R"({"email":"a@b.test"})"));
        m = std::make_unique<AppModel>(testEndpoints(dir.path(), svc.url(QStringLiteral("/api"))), fakeHost(st));
        m->tickTimer()->stop();
        m->session()->process().setApiPort(freePort());
        Settings s = m->s();
        s.user = QStringLiteral("krxABC123");
        s.worker = QStringLiteral("rig1");
        m->setS(s);
        waitForJobs(*m);
    }
    ~Rig()
    {
        waitForJobs(*m);
        m->stopProc(QStringLiteral("test over"));
        waitForStop(*m);
    }
    // Three seconds on, one tick, its jobs done.
    void tick()
    {
        st->advance(3);
        m->tick();
        waitForJobs(*m);
    }
    void start()
    {
        m->toggle();
        waitForJobs(*m);
        QTest::qWaitFor([&] { tick(); return m->session()->running(); }, 20000);
    }
};

// The real application on an Xvfb and the test's bus, with its own folders.
struct App {
    QProcess proc;
    QTemporaryDir home;
    App(const QByteArray &display, const QString &bus, const QStringList &args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(display));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("TOLVA_SUPPORT_DIR"), home.filePath(QStringLiteral("support")));
        env.insert(QStringLiteral("TOLVA_API_BASE"), QStringLiteral("http://127.0.0.1:9/api"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("0"));
        proc.setProcessEnvironment(env);
        proc.setProgram(QStringLiteral(TOLVA_APP_PATH));
        proc.setArguments(args);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.setStandardOutputFile(QProcess::nullDevice());
    }
    ~App()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // Another launch of the same user's application.
    int launchAgain()
    {
        QProcess again;
        again.setProcessEnvironment(proc.processEnvironment());
        again.setStandardOutputFile(QProcess::nullDevice());
        again.start(proc.program(), {});
        again.waitForFinished(30000);
        return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
    }
};

using Xvfb = XvfbServer;

const QByteArray title = "Tolva Miner ARM";

} // namespace

class TestBackground : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
    }

    // The icon registers with the panel's watcher, says what the miner does
    // in its tooltip and picture, and its menu follows.
    void iconFollowsTheMiner()
    {
        Desktop desk;
        QVERIFY(desk.start(true));
        Rig rig;
        AppDelegate delegate;
        QWindow window;
        delegate.setWindow(&window);
        Background bg(rig.m.get(), &delegate, &window, false, connectTo(desk.daemon.address));
        QTRY_COMPARE(desk.watcher.items.size(), 1);
        const QString item = desk.watcher.items.constFirst();
        QCOMPARE(item, bg.tray().item().serviceName());
        QTRY_VERIFY(bg.tray().hostPresent());

        QCOMPARE(desk.toolTip(item), (QStringList{"Tolva Miner ARM", "Stopped"}));
        QCOMPARE(desk.menu(item), (QStringList{"1 Show window", "2 Start mining", "3 Pause for one hour (off)", "4 Quit"}));
        const auto stoppedIcon = desk.icon(item);
        QCOMPARE(stoppedIcon.size(), 3);
        QCOMPARE(stoppedIcon[1].first, 32);
        QCOMPARE(stoppedIcon[1].second.size(), 32 * 32 * 4);

        rig.start();
        QTRY_VERIFY(desk.toolTip(item).value(1).startsWith("Mining · "));
        QCOMPARE(desk.toolTip(item).value(1), QStringLiteral("Mining · ") + Ui::hashrate(rig.m->session()->hashrate()));
        QCOMPARE(desk.menu(item), (QStringList{"1 Show window", "2 Stop mining", "3 Pause for one hour", "4 Quit"}));
        const auto miningIcon = desk.icon(item);
        QVERIFY(miningIcon[1].second != stoppedIcon[1].second);

        // Pause for one hour, from the menu: paused by hand, and Resume.
        QVERIFY(desk.click(item, 3));
        QCOMPARE(rig.m->pausedFor(), QStringLiteral("paused by you for an hour"));
        QTRY_COMPARE(desk.toolTip(item).value(1), QStringLiteral("Paused: paused by you for an hour"));
        QCOMPARE(desk.menu(item).value(2), QStringLiteral("3 Resume now"));
        QVERIFY(desk.icon(item)[1].second != miningIcon[1].second);
        // The hour passes: mining goes on by itself.
        rig.st->advance(3600);
        rig.m->fee()->change([&](FeeLedger &f) { f.setLastHeard(rig.st->uptime); });
        rig.tick();
        QCOMPARE(rig.m->pausedFor(), QString());
        QTRY_COMPARE(desk.menu(item).value(2), QStringLiteral("3 Pause for one hour"));
        // Paused again, and resumed from the menu before the hour is out.
        QVERIFY(desk.click(item, 3));
        QCOMPARE(rig.m->pausedFor(), QStringLiteral("paused by you for an hour"));
        QVERIFY(desk.click(item, 3));
        QCOMPARE(rig.m->pausedFor(), QString());

        // Stop from the menu.
        QVERIFY(desk.click(item, 2));
        QVERIFY(!rig.m->want());
        QTRY_COMPARE(desk.toolTip(item).value(1), QStringLiteral("Stopped"));
        QVERIFY(!window.isVisible());
        // Show window, from the menu and by a click on the icon.
        QVERIFY(desk.click(item, 1));
        QVERIFY(window.isVisible());
        window.hide();
        desk.call(item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                  QStringLiteral("Activate"), {0, 0});
        QVERIFY(window.isVisible());
    }

    // Start from the menu that cannot mine shows the window, which says why.
    void startThatCannotMineShowsTheWindow()
    {
        Desktop desk;
        QVERIFY(desk.start(true));
        Rig rig;
        QFile::remove(rig.dir.filePath(QStringLiteral("account.token")));
        rig.m->account()->signOutLocal();
        AppDelegate delegate;
        QWindow window;
        delegate.setWindow(&window);
        Background bg(rig.m.get(), &delegate, &window, false, connectTo(desk.daemon.address));
        QTRY_COMPARE(desk.watcher.items.size(), 1);
        QVERIFY(desk.click(desk.watcher.items.constFirst(), 2));
        QVERIFY(!rig.m->want());
        QVERIFY(rig.m->message().startsWith("Sign in to your Tolva account first"));
        QVERIFY(window.isVisible());
    }

    // XMRig that keeps exiting: one notification, which opens the Log; the
    // next exits within the hour add none. A normal fee period adds none.
    void notifications()
    {
        Desktop desk;
        QVERIFY(desk.start(true));
        Rig rig({QStringLiteral("FAKE_XMRIG_EXIT_AFTER_MS=300")});
        AppDelegate delegate;
        QWindow window;
        delegate.setWindow(&window);
        Background bg(rig.m.get(), &delegate, &window, false, connectTo(desk.daemon.address));
        rig.m->toggle();
        waitForJobs(*rig.m);
        for (int i = 0; i < 40 && rig.m->log().filter(QStringLiteral("Miner exited")).size() < 6; ++i) {
            QTest::qWait(200);
            rig.tick();
        }
        QVERIFY(rig.m->log().filter(QStringLiteral("Miner exited")).size() >= 6);
        QTRY_COMPARE(desk.notifications.shown.size(), 1);
        QCOMPARE(desk.notifications.shown[0].title, QStringLiteral("XMRig keeps crashing"));
        QCOMPARE(desk.notifications.shown[0].body,
                 QStringLiteral("XMRig exited 3 times in 10 minutes and is not mining. The Log tab shows what it said."));
        QCOMPARE(desk.notifications.shown[0].actions, (QStringList{"default", "Open"}));
        // Its click opens the window at the Log.
        emit desk.notificationAdaptor->ActionInvoked(1, QStringLiteral("default"));
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(window.property("tab").toString(), QStringLiteral("log"));
        QTest::qWait(200);
        QCOMPARE(desk.notifications.shown.size(), 1);
        rig.m->toggle();  // stop
        waitForStop(*rig.m);
    }

    // The other causes, each told once: a heat pause that lasts half an
    // hour (and not again within the hour), the service ending the sign-in,
    // an install that fails.
    void whatNeedsThePerson()
    {
        Desktop desk;
        QVERIFY(desk.start(true));
        const auto shownTitles = [&] {
            QStringList t;
            for (const auto &n : desk.notifications.shown)
                t << n.title;
            return t;
        };
        {
            Rig rig;
            AppDelegate delegate;
            QWindow window;
            delegate.setWindow(&window);
            Background bg(rig.m.get(), &delegate, &window, false, connectTo(desk.daemon.address));
            rig.start();
            rig.st->thermal = Thermal::Critical;
            rig.tick();
            QCOMPARE(rig.m->pausedFor(), rig.m->host().words.hotReason);
            // `steps` ten-minute steps of heat, the service heard meanwhile.
            const auto hot = [&](int steps) {
                for (int i = 0; i < steps; ++i) {
                    rig.st->advance(597);
                    rig.m->fee()->change([&](FeeLedger &f) { f.setLastHeard(rig.st->uptime); });
                    rig.tick();
                }
            };
            hot(2);
            QTest::qWait(200);
            QCOMPARE(desk.notifications.shown.size(), 0);  // 20 minutes: not yet
            hot(1);
            QTRY_COMPARE(shownTitles(), QStringList{"Mining paused: the computer is hot"});
            QCOMPARE(desk.notifications.shown[0].body,
                     QStringLiteral("Mining has waited 30 minutes for the computer to cool down. It goes on by itself once it has."));
            hot(5);  // within the hour: no second one
            QTest::qWait(200);
            QCOMPARE(desk.notifications.shown.size(), 1);
            hot(2);  // an hour on, still hot: once more
            QTRY_COMPARE(desk.notifications.shown.size(), 2);
            rig.m->toggle();
        }
        desk.notifications.shown.clear();
        {
            Rig rig;
            AppDelegate delegate;
            QWindow window;
            delegate.setWindow(&window);
            Background bg(rig.m.get(), &delegate, &window, false, connectTo(desk.daemon.address));
            rig.svc.on("/api/rig", StubServer::json(401, R"({"error":"expired"})"));
            QCoro::waitFor(rig.m->report());
            QVERIFY(!rig.m->account()->signedIn());
            QTRY_COMPARE(shownTitles(), QStringList{"Signed out of Tolva"});
            // Its click opens the Account tab.
            emit desk.notificationAdaptor->ActionInvoked(1, QStringLiteral("default"));
            QTRY_COMPARE(window.property("tab").toString(), QStringLiteral("account"));
        }
        // A failed install (the test's download address leads nowhere): told,
        // unless the window in front with the focus already says it, or the
        // person turned notices off in Settings.
        enum Case { Told, WindowFocused, NoticesOff };
        for (const Case c : {Told, WindowFocused, NoticesOff}) {
            desk.notifications.shown.clear();
            Rig rig;
            if (c == NoticesOff) {
                Settings s = rig.m->s();
                s.notifications = false;
                rig.m->setS(s);
            }
            AppDelegate delegate;
            QWindow window;
            delegate.setWindow(&window);
            Background bg(rig.m.get(), &delegate, &window, false, connectTo(desk.daemon.address));
            if (c == WindowFocused) {
                window.show();
                window.requestActivate();
                QVERIFY(QTest::qWaitForWindowActive(&window));
            }
            rig.m->install()->startInstall();
            QVERIFY(waitForJobs(*rig.m, 60000));
            QVERIFY(!rig.m->message().isEmpty());
            if (c == Told) {
                QTRY_COMPARE(shownTitles(), QStringList{"XMRig could not be installed"});
                QCOMPARE(desk.notifications.shown[0].body, rig.m->message());
            } else {
                QTest::qWait(300);
                QCOMPARE(desk.notifications.shown.size(), 0);
            }
        }
    }

    void feePeriodNotifiesNothing()
    {
        Desktop desk;
        QVERIFY(desk.start(true));
        Rig rig;
        AppDelegate delegate;
        QWindow window;
        delegate.setWindow(&window);
        Background bg(rig.m.get(), &delegate, &window, false, connectTo(desk.daemon.address));
        rig.start();
        rig.m->fee()->change([](FeeLedger &f) { f.setOwed(200); });
        for (int i = 0; i < 200 && !rig.m->fee()->paying(); ++i)
            rig.tick();
        QVERIFY(rig.m->fee()->paying());
        for (int i = 0; i < 200 && rig.m->fee()->paying(); ++i)
            rig.tick();
        QVERIFY(!rig.m->fee()->paying());
        QTest::qWait(300);
        QCOMPARE(desk.notifications.shown.size(), 0);
    }

    // The real application: closing its window quits without a panel, and
    // keeps it running with one; then a second launch shows the window again
    // and the menu's Quit ends it. A hidden start stays hidden with a panel
    // and shows the window without one.
    void closingTheWindow_data()
    {
        QTest::addColumn<bool>("panel");
        QTest::newRow("no panel: closing quits") << false;
        QTest::newRow("a panel: closing keeps mining") << true;
    }
    void closingTheWindow()
    {
        QFETCH(bool, panel);
        Xvfb x;
        if (!x.start())
            QSKIP("Xvfb is not installed");
        Desktop desk;
        QVERIFY(desk.start(panel));
        FakeWindowManager wm(x.display);
        QVERIFY(wm.connected());
        App app(x.display, desk.daemon.address);
        app.proc.start();
        QVERIFY(app.proc.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(wm.viewable(wm.windowNamed(title)), 60000);
        if (panel)
            QTRY_COMPARE_WITH_TIMEOUT(desk.watcher.items.size(), 1, 30000);

        wm.askToClose(wm.windowNamed(title));
        if (!panel) {
            QVERIFY(app.proc.waitForFinished(30000));
            QCOMPARE(app.proc.exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.proc.exitCode(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!wm.viewable(wm.windowNamed(title)), 30000);
        // Told once that mining goes on.
        QTRY_COMPARE_WITH_TIMEOUT(desk.notifications.shown.size(), 1, 30000);
        QCOMPARE(desk.notifications.shown[0].title, QStringLiteral("Tolva Miner ARM keeps mining"));
        QTest::qWait(1000);
        QCOMPARE(app.proc.state(), QProcess::Running);

        // Launched again: the running copy shows its window, the new one ends.
        QCOMPARE(app.launchAgain(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(wm.viewable(wm.windowNamed(title)), 30000);
        // Closed again: no second notice.
        wm.askToClose(wm.windowNamed(title));
        QTRY_VERIFY_WITH_TIMEOUT(!wm.viewable(wm.windowNamed(title)), 30000);
        QTest::qWait(500);
        QCOMPARE(desk.notifications.shown.size(), 1);

        QVERIFY(desk.click(desk.watcher.items.constFirst(), 4));  // Quit
        QVERIFY(app.proc.waitForFinished(30000));
        QCOMPARE(app.proc.exitCode(), 0);
    }

    void hiddenStart_data()
    {
        QTest::addColumn<bool>("panel");
        QTest::newRow("a panel: no window") << true;
        QTest::newRow("no panel: the window comes up") << false;
    }
    void hiddenStart()
    {
        QFETCH(bool, panel);
        Xvfb x;
        if (!x.start())
            QSKIP("Xvfb is not installed");
        Desktop desk;
        QVERIFY(desk.start(panel));
        FakeWindowManager wm(x.display);
        App app(x.display, desk.daemon.address, {QStringLiteral("--hidden")});
        app.proc.start();
        QVERIFY(app.proc.waitForStarted());
        if (panel) {
            QTRY_COMPARE_WITH_TIMEOUT(desk.watcher.items.size(), 1, 30000);
            // Past the wait for a panel, still only the icon.
            QTest::qWait(Background::panelWaitMs + 2000);
            QVERIFY(!wm.viewable(wm.windowNamed(title)));
            QVERIFY(desk.click(desk.watcher.items.constFirst(), 1));  // Show window
        }
        QTRY_VERIFY_WITH_TIMEOUT(wm.viewable(wm.windowNamed(title)), Background::panelWaitMs + 30000);
        QCOMPARE(app.proc.state(), QProcess::Running);
    }
};

QTEST_MAIN(TestBackground)
#include "test_background.moc"
