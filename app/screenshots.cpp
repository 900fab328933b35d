#include "screenshots.h"

#include "app/autostart.h"
#include "app/shell.h"
#include "model/appmodel.h"
#include "core/pauserules.h"
#include "service/servicetexts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

struct Scene {
    const char *name;
    const char *tab;  // the tab shown, by name
    std::function<void(AppModel &, QQuickWindow &)> set;
    bool scrolledToEnd = false;  // the tab's last part in view
    const char *scrolledTo = nullptr;  // the item of this name at the top of the view
};

// The window's item named `name`, looked for through the visual tree.
QQuickItem *itemNamed(QQuickWindow &w, const QString &name)
{
    QList<QQuickItem *> items = {w.contentItem()};
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->objectName() == name)
            return items[i];
        items += items[i]->childItems();
    }
    return nullptr;
}

// The window's scroll area.
QQuickItem *scroller(QQuickWindow &w)
{
    return itemNamed(w, QStringLiteral("scroller"));
}

// Scrolls the window's content area to its end.
void scrollToEnd(QQuickWindow &w)
{
    if (QQuickItem *flick = scroller(w)) {
        const qreal end = flick->property("contentHeight").toReal() - flick->height();
        flick->setProperty("contentY", std::max<qreal>(0, end));
    }
}

// Scrolls the window's content area so that the item named `name` is at its top.
void scrollTo(QQuickWindow &w, const char *name)
{
    QQuickItem *flick = scroller(w);
    QQuickItem *target = itemNamed(w, QString::fromLatin1(name));
    if (!flick || !target)
        return;
    auto *content = flick->property("contentItem").value<QQuickItem *>();
    const qreal y = target->mapToItem(content, QPointF(0, 0)).y() - 12;
    const qreal end = flick->property("contentHeight").toReal() - flick->height();
    flick->setProperty("contentY", std::clamp<qreal>(y, 0, std::max<qreal>(0, end)));
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The desktop's facts of the scene being shot.
std::shared_ptr<DesktopFacts> desktopFacts()
{
    static const auto facts = std::make_shared<DesktopFacts>();
    return facts;
}

void mining(AppModel &m)
{
    m.account()->client().setToken(QString(64, QLatin1Char('a')));
    m.account()->setEmail(QStringLiteral("sam@example.com"));
    m.install()->setInstalled(true);
    m.setWant(true);
    m.session()->setRunning(true);
    m.session()->setHashrate(2345.6);
    m.session()->setThreads(4);
    m.session()->setAccepted(128);
    m.session()->setUptime(5460);
    m.session()->setLifetimeHours(12.345);
    m.session()->setEstimate({2.5e-7, 160, {{QStringLiteral("EUR"), 148}}});
    m.session()->setMinerVersion(xmrigVersion);
    m.fee()->setPct(2);
    m.fee()->setOwed(37.6);
    Settings s = m.s();
    s.user = QStringLiteral("krxABC123");
    s.worker = QStringLiteral("studio");
    s.region = QStringLiteral("Europe");
    s.kwhPrice = 0.32;
    s.currency = QStringLiteral("EUR");
    s.powerWatts = 45;
    m.setS(s);
}

// Every scene the screenshots show. A table, one entry a scene: longer than
// a function should be, but read one entry at a time.
QList<Scene> scenes()
{
    return {
        {"dashboard", "dashboard", [](AppModel &m, QQuickWindow &) { mining(m); }},
        {"dashboard-fee", "dashboard", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.fee()->setPaying(true);
             m.fee()->setLeft(250);
         }},
        {"dashboard-first-start", "dashboard", [](AppModel &m, QQuickWindow &) {
             m.setMessage(QCoreApplication::translate(
                 "AppModel", "Sign in to your Tolva account first (Account tab). It keeps your stats and the fee count."));
         }},
        {"settings", "settings", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.setWant(false);
             m.setMessage(QCoreApplication::translate("SettingsTab", "Saved."));
         }},
        {"settings-login", "settings", [](AppModel &m, QQuickWindow &w) {
             mining(m);
             m.setWant(false);
             autostart::set(true, QCoreApplication::applicationFilePath());
             // The tab reads the entry when it is built.
             w.setProperty("tab", "dashboard");
             w.setProperty("tab", "settings");
         }, true},
        // The longest status texts, each at every size: they must be read in full.
        {"status-unreachable", "dashboard", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.setPausedFor(pauses::service);
         }},
        {"status-signed-out", "account", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.account()->client().setToken(std::nullopt);
             m.setPausedFor(pauses::signedOut);
         }},
        {"status-fee", "dashboard", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.fee()->setPaying(true);
             m.fee()->setLeft(595);
         }},
        {"settings-away", "settings", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.setWant(false);
             Settings s = m.s();
             s.setPauseOn(QStringLiteral("awayOnly"), true);
             s.setPauseOn(QStringLiteral("pauseInPowerSaver"), true);
             m.setS(s);
         }},
        {"settings-pause-choices", "settings", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.setWant(false);
             Settings s = m.s();
             for (const char *key : {"hoursOnly", "pauseForPrograms", "pauseWhenBusy"})
                 s.setPauseOn(QString::fromLatin1(key), true);
             s.pausePrograms = {QStringLiteral("steam"), QStringLiteral("blender")};
             s.miningHours = {hourMask({22, 7}), hourMask({22, 7}), hourMask({22, 7}), hourMask({22, 7}),
                              hourMask({22, 7}), hourMask({0, 24}), 0};
             m.setS(s);
         }, false, "hoursSwitch"},
        {"settings-away-unknown", "settings", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.setWant(false);
             *desktopFacts() = DesktopFacts{};
             m.hostWatch()->read();
         }},
        {"status-away-unknown", "dashboard", [](AppModel &m, QQuickWindow &) {
             mining(m);
             Settings s = m.s();
             s.setPauseOn(QStringLiteral("awayOnly"), true);
             m.setS(s);
             *desktopFacts() = DesktopFacts{};
             m.hostWatch()->read();
             m.setPausedFor(pauses::awayUnknown);
         }},
        {"status-in-use", "dashboard", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.setPausedFor(m.host().words.inUseReason);
         }},
        {"settings-electricity", "settings", [](AppModel &m, QQuickWindow &) {
             mining(m);
         }, false, "electricityCard"},
        {"status-power-saver", "settings", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.setPausedFor(pauses::powerSaver);
         }},
        {"status-hot", "settings", [](AppModel &m, QQuickWindow &) {
             mining(m);
             m.setPausedFor(m.host().words.hotReason);
         }},
        {"account", "account", [](AppModel &, QQuickWindow &w) {
             w.setProperty("email", QStringLiteral("sam@example.com"));
             w.setProperty("pw", QStringLiteral("password"));
             w.setProperty("authMsg", serviceTexts::shown(QStringLiteral("Wrong e-mail address or password.")));
         }},
        {"account-signed-in", "account", [](AppModel &m, QQuickWindow &) { mining(m); }},
        {"log", "log", [](AppModel &m, QQuickWindow &) {
             mining(m);
             // The lines the model writes, in the window's language.
             const auto line = [](const char *text) { return QCoreApplication::translate("AppModel", text); };
             const QString battery = pauses::shown(pauses::battery);
             m.addLog(line("Miner started: %1").arg(QStringLiteral(
                 "-o xmr-eu.kryptex.network:8029 --tls -u krxABC123.studio -p x --donate-level 1 --threads 4 --cpu-priority 0 --randomx-mode auto")));
             m.addLog(line("Paused: %1").arg(battery));
             m.addLog(QCoreApplication::translate("MiningSession", "Miner stopped (%1)").arg(line("paused: %1").arg(battery)));
             m.addLog(line("Resuming after: %1").arg(battery));
             QStringList tail;
             for (int i = 0; i < 8; ++i)
                 tail << QStringLiteral("[2026-01-15 12:0%1:00.000]  cpu      accepted (%2/0) diff 120001 (41 ms)")
                             .arg(i).arg(i + 1);
             m.session()->setMinerTail(tail);
         }},
    };
}

// Opens the window on a fresh model in a temporary support folder, sets the
// scene at `size` and saves the picture into `out`.
enum class Shot { Saved, NotSaved, NoWindow };
Shot shoot(const Scene &scene, const QSize &size, const QDir &out)
{
    QTemporaryDir support;
    // The autostart entry of a scene stays in its temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(support.filePath(QStringLiteral("config"))));
    Host host = Host::system();
    // The same pictures from any build machine, whatever its processor and
    // whenever it renders them: the header names a fixed processor, and the
    // activity log's times come from a fixed clock.
    host.cpuName = [] { return QStringLiteral("AMD Ryzen 7 7840U"); };
    host.now = [] { return QDateTime(QDate(2026, 1, 15), QTime(12, 7, 14)); };
    host.thermal = [] { return Thermal::Fair; };
    host.onBattery = [] { return false; };
    host.activeCores = [] { return 8; };
    // Energy counters that can be read, not yet compared.
    host.energy = [] { return EnergyReading{EnergyReading::Problem::None, {{1000000, 0}}}; };
    // A desktop that tells when the computer is in use, in balanced power.
    *desktopFacts() = DesktopFacts{Presence{true, 0.0, false}, false, std::nullopt};
    host.desktop = HeldDesktop::maker(desktopFacts());
    Endpoints e = Endpoints::defaults();
    e.supportDir = support.path();
    AppModel m(e, host);
    m.tickTimer()->stop();

    QQmlApplicationEngine engine;
    QQuickWindow *w = shell::openMainWindow(engine, &m);
    if (!w)
        return Shot::NoWindow;
    w->setProperty("tab", QString::fromLatin1(scene.tab));
    scene.set(m, *w);
    w->resize(size);
    w->show();
    settle(1000);  // lets transitions (scroll bar fade) finish
    if (scene.scrolledToEnd) {
        scrollToEnd(*w);
        settle(300);
    }
    if (scene.scrolledTo) {
        scrollTo(*w, scene.scrolledTo);
        settle(300);
    }

    const QImage img = w->grabWindow();
    const QString file = out.filePath(QStringLiteral("%1-%2x%3.png")
                                          .arg(QLatin1String(scene.name))
                                          .arg(size.width())
                                          .arg(size.height()));
    if (img.isNull() || !img.save(file)) {
        qWarning("could not write %s", qPrintable(file));
        return Shot::NotSaved;
    }
    return Shot::Saved;
}

} // namespace

int renderScreenshots(const QString &dirPath)
{
    if (!QDir().mkpath(dirPath)) {
        qCritical("cannot create %s", qPrintable(dirPath));
        return 1;
    }
    const QDir out(dirPath);
    // The smallest window, the size it opens at, and a large one.
    const QList<QSize> sizes = {{640, 560}, {720, 660}, {1100, 800}};

    int failures = 0;
    for (const Scene &scene : scenes()) {
        for (const QSize &size : sizes) {
            const Shot shot = shoot(scene, size, out);
            if (shot == Shot::NoWindow)
                return 1;
            if (shot == Shot::NotSaved)
                ++failures;
        }
    }
    return failures ? 1 : 0;
}
