// The main window driven with the keyboard alone: Tab from control to
// control, arrows within the tab strip and the segmented choices, Space and
// Enter on switches and buttons, the drop-down opened, chosen and cancelled,
// the focus after sign-in and sign-out, a visible focus ring on whatever has
// the focus, and the layout and arrow keys in a right-to-left language.
#include "quickitems.h"
#include "testenv.h"
#include "stubserver.h"

#include "app/shell.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TolvaPlugin)

namespace {

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<HostState> host;
    std::unique_ptr<StubServer> stub;
    std::unique_ptr<AppModel> m;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *w = nullptr;

    void open(const QString &tab = QStringLiteral("dashboard"))
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        w = shell::openMainWindow(*engine, m.get());
        QVERIFY(w);
        w->setProperty("tab", tab);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->grabWindow();
    }

    QQuickItem *find(const QString &name) const { return findIn(w->contentItem(), name); }

    // The named item that has the keyboard focus: the focused item itself or
    // the control it belongs to (a field's text input).
    QString focused() const
    {
        for (QQuickItem *i = w->activeFocusItem(); i; i = i->parentItem())
            if (!i->objectName().isEmpty() && i->objectName() != QLatin1String("focusRing"))
                return i->objectName();
        return QStringLiteral("<none>");
    }

    // The focus ring of the focused control shows, within the window and
    // inside the scroll area's view when the control is on a tab.
    void checkRing()
    {
        w->grabWindow();
        QQuickItem *item = w->activeFocusItem();
        QVERIFY(item);
        QQuickItem *ring = findIn(item, QStringLiteral("focusRing"));
        if (!ring && item->parentItem())
            ring = findIn(item->parentItem(), QStringLiteral("focusRing"));
        QVERIFY2(ring, qPrintable(focused()));
        QVERIFY2(ring->isVisible(), qPrintable(focused()));
        // A layout that grows as the focus moves (a line appearing above the
        // control) is followed a moment later.
        QQuickItem *content = find(QStringLiteral("content"));
        QRectF r, view;
        const auto inView = [&] {
            w->grabWindow();
            r = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
            view = content->isAncestorOf(item) ? content->mapRectToScene(QRectF(0, 0, content->width(), content->height()))
                                               : QRectF(0, 0, w->width(), w->height());
            return view.contains(r);
        };
        QTRY_VERIFY2(inView(), qPrintable(focused() + QStringLiteral(" ring %1,%2 %3x%4 view %5,%6 %7x%8")
                                                           .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                                           .arg(view.x()).arg(view.y()).arg(view.width()).arg(view.height())));
    }

    // With TOLVA_SCREENSHOT_DIR set, saves the window there to be looked at.
    void shot(const QString &name)
    {
        const QString out = qEnvironmentVariable("TOLVA_SCREENSHOT_DIR");
        if (out.isEmpty())
            return;
        QDir().mkpath(out);
        w->grabWindow().save(QDir(out).filePath(QStringLiteral("keyboard-%1.png").arg(name)));
    }

    void key(int k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(w, Qt::Key(k), mods); }

    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(w, c.toLatin1());
    }

    // Tab from the start of the window to the tab strip.
    void tabToTabStrip()
    {
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("startButton"));
        checkRing();
        key(Qt::Key_Tab);
        QCOMPARE(w->activeFocusItem()->parentItem()->parentItem()->objectName(), QStringLiteral("tabSwitch"));
        checkRing();
    }

    Settings saved() const
    {
        return Settings::fromJson(readFile(m->settingsURL()), QStringLiteral("test-computer"));
    }

private slots:
    void initTestCase() { shell::prepareQml(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        qputenv("XDG_CONFIG_HOME", dir->filePath(QStringLiteral("config")).toUtf8());
        host = std::make_shared<HostState>();
        stub = std::make_unique<StubServer>();
        m = std::make_unique<AppModel>(testEndpoints(dir->path(), stub->url("/api")), fakeHost(host));
        m->tickTimer()->stop();
    }

    void cleanup()
    {
        engine.reset();
        w = nullptr;
        m.reset();
        stub.reset();
        dir.reset();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }

    // The tab strip is one stop of Tab; the arrows, Home and End switch the
    // tab and move the focus along.
    void tabStrip()
    {
        open(QStringLiteral("dashboard"));
        tabToTabStrip();
        QCOMPARE(focused(), QStringLiteral("segment0"));
        const QList<std::pair<int, int>> steps = {
            {Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Right, 3}, {Qt::Key_Right, 3},
            {Qt::Key_Left, 2},  {Qt::Key_Home, 0},  {Qt::Key_Left, 0},  {Qt::Key_End, 3},
        };
        for (const auto &[k, tab] : steps) {
            key(k);
            QCOMPARE(w->property("tab").toString(), windowTabs.at(tab));
            QCOMPARE(focused(), QStringLiteral("segment%1").arg(tab));
            checkRing();
        }
        QVERIFY(find(QStringLiteral("activityText")));
        // Tab leaves the strip for the tab's first control.
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("activityText"));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("minerText"));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("openFolderButton"));
        checkRing();
        key(Qt::Key_Backtab);
        key(Qt::Key_Backtab);
        key(Qt::Key_Backtab);
        QCOMPARE(focused(), QStringLiteral("segment3"));
    }

    // Every control of the Settings tab, in order, with keys only; Save
    // writes what was chosen.
    void settingsTab()
    {
        Settings s = m->s();
        s.user.clear();
        s.worker.clear();
        s.region = QStringLiteral("Global");
        s.cpuPercent = 50;
        s.workPercent = 100;
        s.setPauseOn(QStringLiteral("pauseWhenHot"), true);
        s.setPauseOn(QStringLiteral("pauseOnBattery"), true);
        s.lowMemory = false;
        m->setS(s);
        open(QStringLiteral("settings"));
        tabToTabStrip();
        QCOMPARE(focused(), QStringLiteral("segment1"));

        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("userField"));
        checkRing();
        type(QStringLiteral("krx42"));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("workerField"));
        type(QStringLiteral("den"));

        // The drop-down: Down picks the next entry at once; Space opens the
        // list, Down and Enter choose; Escape closes it unchanged.
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("regionBox"));
        checkRing();
        QQuickItem *box = find(QStringLiteral("regionBox"));
        key(Qt::Key_Down);
        QCOMPARE(m->s().region, QStringLiteral("Europe"));
        QVERIFY(!box->property("opened").toBool());
        key(Qt::Key_Space);
        QVERIFY(box->property("opened").toBool());
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        QVERIFY(!box->property("opened").toBool());
        QCOMPARE(m->s().region, QStringLiteral("South America"));
        QCOMPARE(focused(), QStringLiteral("regionBox"));
        key(Qt::Key_Down, Qt::AltModifier);
        QVERIFY(box->property("opened").toBool());
        key(Qt::Key_Up);
        key(Qt::Key_Escape);
        QVERIFY(!box->property("opened").toBool());
        QCOMPARE(m->s().region, QStringLiteral("South America"));
        QCOMPARE(focused(), QStringLiteral("regionBox"));

        // The segmented choices: one Tab stop each, at the chosen segment.
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("segment1"));
        QCOMPARE(w->activeFocusItem()->parentItem()->parentItem()->objectName(), QStringLiteral("cpuChoice"));
        checkRing();
        shot(QStringLiteral("segment"));
        key(Qt::Key_Right);
        QCOMPARE(m->s().cpuPercent, 75);
        key(Qt::Key_Tab);
        QCOMPARE(w->activeFocusItem()->parentItem()->parentItem()->objectName(), QStringLiteral("workChoice"));
        QCOMPARE(focused(), QStringLiteral("segment0"));
        key(Qt::Key_End);
        QCOMPARE(m->s().workPercent, 50);

        // The switches: Space, Return and Enter each flip the one with the focus.
        const QList<std::tuple<QString, int, std::function<bool()>>> switches = {
            {QStringLiteral("hotSwitch"), Qt::Key_Space, [this] { return m->s().pauseOn(QStringLiteral("pauseWhenHot")); }},
            {QStringLiteral("batterySwitch"), Qt::Key_Return, [this] { return m->s().pauseOn(QStringLiteral("pauseOnBattery")); }},
            {QStringLiteral("powerSaverSwitch"), Qt::Key_Space, [this] { return m->s().pauseOn(QStringLiteral("pauseInPowerSaver")); }},
            {QStringLiteral("hoursSwitch"), Qt::Key_Space, [this] { return m->s().pauseOn(QStringLiteral("hoursOnly")); }},
            {QStringLiteral("gameSwitch"), Qt::Key_Space, [this] { return m->s().pauseOn(QStringLiteral("pauseForGames")); }},
            {QStringLiteral("fullScreenSwitch"), Qt::Key_Space, [this] { return m->s().pauseOn(QStringLiteral("pauseWhenFullScreen")); }},
            {QStringLiteral("inhibitedSwitch"), Qt::Key_Space, [this] { return m->s().pauseOn(QStringLiteral("pauseWhenInhibited")); }},
            {QStringLiteral("programsSwitch"), Qt::Key_Space, [this] { return m->s().pauseOn(QStringLiteral("pauseForPrograms")); }},
            {QStringLiteral("busySwitch"), Qt::Key_Space, [this] { return m->s().pauseOn(QStringLiteral("pauseWhenBusy")); }},
            {QStringLiteral("awaySwitch"), Qt::Key_Space, [this] { return m->s().pauseOn(QStringLiteral("awayOnly")); }},
            {QStringLiteral("memorySwitch"), Qt::Key_Enter, [this] { return m->s().lowMemory; }},
        };
        for (const auto &[name, k, value] : switches) {
            key(Qt::Key_Tab);
            QCOMPARE(focused(), name);
            checkRing();
            const bool before = value();
            key(k);
            QCOMPARE(value(), !before);
            QCOMPARE(find(name)->property("checked").toBool(), !before);
            // The hours: a row per weekday, each a choice of its own.
            if (name == QLatin1String("hoursSwitch")) {
                QVERIFY(value());
                key(Qt::Key_Tab);
                QCOMPARE(focused(), QStringLiteral("hoursFrom0"));
                QCOMPARE(m->s().miningHours[0], Settings::allHours);
                key(Qt::Key_Down);  // Mondays from 01:00
                QCOMPARE(m->s().miningHours[0], hourMask({1, 24}));
                key(Qt::Key_Tab);
                QCOMPARE(focused(), QStringLiteral("hoursTo0"));
                key(Qt::Key_Up);  // to 23:00
                QCOMPARE(m->s().miningHours[0], hourMask({1, 23}));
                key(Qt::Key_Backtab);
                key(Qt::Key_Backtab);
                QCOMPARE(focused(), name);
                key(Qt::Key_Space);  // off again: the rows go
                QVERIFY(!value());
            }
            // The programs: a field for their names.
            if (name == QLatin1String("programsSwitch")) {
                key(Qt::Key_Tab);
                QCOMPARE(focused(), QStringLiteral("programsField"));
                type(QStringLiteral("steam, blender"));
                QCOMPARE(m->s().pausePrograms, (QStringList{QStringLiteral("steam"), QStringLiteral("blender")}));
                key(Qt::Key_Backtab);
                QCOMPARE(focused(), name);
                key(Qt::Key_Space);
                QVERIFY(!value());
            }
            // The threshold of the others' load.
            if (name == QLatin1String("busySwitch")) {
                key(Qt::Key_Tab);
                QCOMPARE(w->activeFocusItem()->parentItem()->parentItem()->objectName(), QStringLiteral("busyChoice"));
                key(Qt::Key_Right);
                QCOMPARE(m->s().busyPercent, 75);
                key(Qt::Key_Backtab);
                QCOMPARE(focused(), name);
                key(Qt::Key_Space);
                QVERIFY(!value());
            }
            // The away switch now on, its minutes come next.
            if (name == QLatin1String("awaySwitch")) {
                key(Qt::Key_Tab);
                QCOMPARE(w->activeFocusItem()->parentItem()->parentItem()->objectName(), QStringLiteral("awayChoice"));
                key(Qt::Key_Right);
                QCOMPARE(m->s().awayMinutes, 15);
            }
        }
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("remoteSwitch"));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("notificationsSwitch"));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("autostartSwitch"));
        // "Start hidden" waits for the log-in switch: off, it takes no focus.
        // The electricity figures: typed with a comma, kept as a number.
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("kwhPriceField"));
        type(QStringLiteral("0,3"));
        QCOMPARE(m->s().kwhPrice, 0.3);
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("currencyBox"));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("powerWattsField"));
        type(QStringLiteral("lots"));
        QCOMPARE(m->s().powerWatts, 0.0);
        const QQuickItem *wrong = find(QStringLiteral("electricityWrong"));
        QVERIFY(wrong && wrong->isVisible());
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("saveButton"));
        QVERIFY(!wrong->isVisible());  // the field shows the figure kept again
        checkRing();  // scrolled into view
        shot(QStringLiteral("save"));

        // Each change is on disk soon after it is made, Save or not.
        QTRY_COMPARE(saved().cpuPercent, 75);
        QFile::remove(m->settingsURL());
        key(Qt::Key_Return);
        QVERIFY(QFile::exists(m->settingsURL()));
        QCOMPARE(m->message(), QStringLiteral("Saved."));
        const Settings written = saved();
        QCOMPARE(written.user, QStringLiteral("krx42"));
        QCOMPARE(written.worker, QStringLiteral("den"));
        QCOMPARE(written.region, QStringLiteral("South America"));
        QCOMPARE(written.cpuPercent, 75);
        QCOMPARE(written.workPercent, 50);
        QCOMPARE(written.pauseOn(QStringLiteral("pauseWhenHot")), false);
        QCOMPARE(written.pauseOn(QStringLiteral("pauseOnBattery")), false);
        QCOMPARE(written.lowMemory, true);
    }

    // Start with the keyboard, with its focus ring on the filled button.
    void startButton()
    {
        open(QStringLiteral("dashboard"));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("startButton"));
        checkRing();
        shot(QStringLiteral("start"));
        QVERIFY(m->message().isEmpty());
        key(Qt::Key_Space);
        // No username yet: Start says why instead of starting.
        QTRY_VERIFY(!m->message().isEmpty());
        QVERIFY(!m->want());
        QCOMPARE(focused(), QStringLiteral("startButton"));
    }

    // Sign in and out with keys only; the focus goes where the form went.
    void accountTab()
    {
        stub->next("/api/login", StubServer::json(401, R"({"error":"Wrong email or password."})"));
        stub->next("/api/login", StubServer::json(200, "{\"token\":\"" + QByteArray(64, 'a') + "\"}"));
        stub->on("/api/me", StubServer::json(200, R"({"email":"sam@example.com","krx":""})"));
        stub->on("/api/logout", StubServer::json(200, "{}"));
        open(QStringLiteral("account"));
        tabToTabStrip();
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("emailField"));
        type(QStringLiteral("sam@example.com"));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("passwordField"));
        checkRing();
        type(QStringLiteral("first-try"));
        key(Qt::Key_Return);
        QTRY_COMPARE(w->property("authMsg").toString(), QStringLiteral("Wrong email or password."));
        // A failure leaves the focus in the form.
        QCOMPARE(focused(), QStringLiteral("passwordField"));

        key(Qt::Key_Return);
        QTRY_VERIFY(m->account()->token().has_value());
        QTRY_COMPARE(focused(), QStringLiteral("websiteButton"));
        QVERIFY(w->activeFocusItem()->isVisible());
        checkRing();

        key(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("signOutButton"));
        key(Qt::Key_Space);
        QTRY_VERIFY(!m->account()->token().has_value());
        QTRY_COMPARE(focused(), QStringLiteral("emailField"));
        QVERIFY(w->activeFocusItem()->isVisible());
        QCOMPARE(w->property("email").toString(), QStringLiteral("sam@example.com"));
    }

    // A click gives the focus to the control it lands on.
    void clickFocuses_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("name");
        QTest::newRow("start button") << "dashboard" << "startButton";
        QTest::newRow("switch") << "settings" << "batterySwitch";
        QTest::newRow("drop-down") << "settings" << "regionBox";
        QTest::newRow("save button") << "settings" << "saveButton";
        QTest::newRow("text field") << "settings" << "userField";
    }

    void clickFocuses()
    {
        QFETCH(QString, tab);
        QFETCH(QString, name);
        open(tab);
        QQuickItem *i = find(name);
        QVERIFY(i);
        QVERIFY(!i->hasActiveFocus());
        // Scrolled into view first, as a person would: the Settings tab is
        // taller than the window.
        if (QQuickItem *flick = find(QStringLiteral("scroller")); flick && flick->isAncestorOf(i)) {
            const qreal top = i->mapToItem(flick, QPointF(0, 0)).y();
            if (top < 0 || top + i->height() > flick->height()) {
                const qreal maxY = std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
                const qreal y = flick->property("contentY").toReal() + top - (flick->height() - i->height()) / 2;
                flick->setProperty("contentY", std::clamp<qreal>(y, 0, maxY));
                QTest::qWait(50);
            }
        }
        // The drop-down opens on the click; the press already focused it.
        QTest::mousePress(w, Qt::LeftButton, {}, i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint());
        QCOMPARE(focused(), name);
        QTest::mouseRelease(w, Qt::LeftButton, {}, i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint());
    }

    // Right to left: the header is mirrored and the arrows follow the reading
    // direction.
    void rightToLeft()
    {
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        open(QStringLiteral("settings"));
        QQuickItem *title = find(QStringLiteral("titleText"));
        QQuickItem *start = find(QStringLiteral("startButton"));
        QVERIFY(start->mapToScene(QPointF(0, 0)).x() < title->mapToScene(QPointF(0, 0)).x());
        QQuickItem *tabs = find(QStringLiteral("tabSwitch"));
        QQuickItem *first = findIn(tabs, QStringLiteral("segment0"));
        QQuickItem *second = findIn(tabs, QStringLiteral("segment1"));
        QVERIFY(first->mapToScene(QPointF(0, 0)).x() > second->mapToScene(QPointF(0, 0)).x());

        tabToTabStrip();
        QCOMPARE(focused(), QStringLiteral("segment1"));
        key(Qt::Key_Left);
        QCOMPARE(w->property("tab").toString(), QStringLiteral("account"));
        key(Qt::Key_Right);
        key(Qt::Key_Right);
        QCOMPARE(w->property("tab").toString(), QStringLiteral("dashboard"));
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
