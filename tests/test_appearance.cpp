// The window's colours follow the desktop: the XDG desktop portal's colour
// scheme and accent colour (a stand-in portal on a private session bus,
// started here), and the application palette, also while the window is open.
#include "testenv.h"

#include "app/appearance.h"
#include "app/shell.h"
#include "app/ui.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TolvaPlugin)

namespace {

struct Rgb {
    double r = 0, g = 0, b = 0;
};

QDBusArgument &operator<<(QDBusArgument &arg, const Rgb &c)
{
    arg.beginStructure();
    arg << c.r << c.g << c.b;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, Rgb &c)
{
    arg.beginStructure();
    arg >> c.r >> c.g >> c.b;
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(Rgb)

// The portal's settings interface, answering from a table the test sets.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QVariantMap values;  // "namespace key" -> value

    // Changes a value and tells the listeners, as the portal does.
    void change(const QString &key, const QVariant &value)
    {
        values.insert(QStringLiteral("org.freedesktop.appearance ") + key, value);
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), key, QDBusVariant(value));
    }

public slots:
    // Read wraps the value in one variant more, as the portal does.
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        const auto it = values.constFind(ns + QLatin1Char(' ') + key);
        if (it == values.constEnd()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
    }

signals:
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
};

class TestAppearance : public QObject {
    Q_OBJECT

    QProcess bus;
    FakePortal portal;

    QPalette darkPalette() const
    {
        QPalette p;
        p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x28));
        p.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xf0));
        p.setColor(QPalette::Base, QColor(0x10, 0x10, 0x18));
        return p;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        qDBusRegisterMetaType<Rgb>();
        // A session bus of the test's own, before anything connects to one.
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        QDBusConnection portalBus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("portal"));
        QVERIFY(portalBus.isConnected());
        portal.values.insert(QStringLiteral("org.freedesktop.appearance color-scheme"), QVariant::fromValue(uint(1)));
        portal.values.insert(QStringLiteral("org.freedesktop.appearance accent-color"),
                             QVariant::fromValue(Rgb{1.0, 0.5, 0.0}));
        QVERIFY(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        shell::prepareQml();
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(5000);
        }
    }

    void cleanup() { QGuiApplication::setPalette(QPalette()); }

    // The portal's scheme wins over a palette that does not match it; with
    // no preference the palette decides. Its accent colour is used while it
    // names one.
    void portalAndPalette()
    {
        Ui ui;
        QSignalSpy changed(&ui, &Ui::coloursChanged);
        DesktopAppearance *look = DesktopAppearance::instance();
        // Read at start: dark, on the light palette of the test platform.
        QTRY_VERIFY(look->dark());
        QVERIFY(!(QGuiApplication::palette().color(QPalette::Window).lightness() < 128));
        QVERIFY(ui.dark());
        QVERIFY(Ui::text().lightness() > 200);
        QVERIFY(ui.windowColour().lightness() < 60);
        QTRY_COMPARE(Ui::accent(), QColor::fromRgbF(1.0f, 0.5f, 0.0f));
        QVERIFY(changed.count() >= 1);

        // Switched while running.
        changed.clear();
        portal.change(QStringLiteral("color-scheme"), QVariant::fromValue(uint(2)));
        QTRY_VERIFY(!look->dark());
        QVERIFY(changed.count() >= 1);
        QVERIFY(Ui::text().lightness() < 60);
        QCOMPARE(Ui::secondary().rgb(), Ui::text().rgb());
        QCOMPARE(Ui::secondary().alphaF(), 0.62f);

        // No preference: the palette's own colours, dark or light.
        portal.change(QStringLiteral("color-scheme"), QVariant::fromValue(uint(0)));
        QTRY_COMPARE(look->scheme(), DesktopAppearance::NoPreference);
        changed.clear();
        QGuiApplication::setPalette(darkPalette());
        QVERIFY(changed.count() >= 1);
        QVERIFY(look->dark());
        QCOMPARE(Ui::text(), QColor(0xe0, 0xe0, 0xf0));
        QCOMPARE(ui.baseColour(), QColor(0x10, 0x10, 0x18));

        // An accent out of range means none: blue again.
        portal.change(QStringLiteral("accent-color"), QVariant::fromValue(Rgb{-1, -1, -1}));
        QTRY_COMPARE(Ui::accent(), Ui::blue());
    }

    // The open window takes the new colours at once.
    void windowFollows()
    {
        QTemporaryDir dir;
        auto host = std::make_shared<HostState>();
        AppModel m(testEndpoints(dir.path()), fakeHost(host));
        m.tickTimer()->stop();
        portal.change(QStringLiteral("color-scheme"), QVariant::fromValue(uint(2)));
        QTRY_VERIFY(!DesktopAppearance::instance()->dark());

        QQmlApplicationEngine engine;
        QQuickWindow *w = shell::openMainWindow(engine, &m);
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QQuickItem *title = nullptr;
        QList<QQuickItem *> items = {w->contentItem()};
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i]->objectName() == QLatin1String("titleText"))
                title = items[i];
            items += items[i]->childItems();
        }
        QVERIFY(title);
        QCOMPARE(title->property("color").value<QColor>(), Ui::text());
        const QColor lightWindow = w->color();
        QVERIFY(lightWindow.lightness() > 200);

        portal.change(QStringLiteral("color-scheme"), QVariant::fromValue(uint(1)));
        QTRY_VERIFY(w->color().lightness() < 60);
        QVERIFY(title->property("color").value<QColor>().lightness() > 200);
        const QImage dark = w->grabWindow();
        QVERIFY(dark.pixelColor(2, dark.height() / 2).lightness() < 60);

        portal.change(QStringLiteral("color-scheme"), QVariant::fromValue(uint(2)));
        QTRY_COMPARE(w->color(), lightWindow);
    }
};

QTEST_MAIN(TestAppearance)
#include "test_appearance.moc"
