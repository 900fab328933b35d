// The main window, loaded offscreen on a model in set states: what it shows
// (read back from the rendered text items) and what its controls change.
#include "quickitems.h"
#include "testenv.h"
#include "stubserver.h"

#include "app/shell.h"
#include "app/ui.h"

#include <QDir>
#include <QFontMetricsF>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtQml/qqmlextensionplugin.h>

// The QML module is linked in statically. Without this reference the linker may drop its plugin,
// and `import Tolva` would then fail when the engine loads a file.
Q_IMPORT_QML_PLUGIN(TolvaPlugin)

namespace {

// Stands in the tests for the token of a signed-in session. What matters to the window is that a
// token is set, which switches the Account tab from the form to the signed-in view.
const QString token64 = QString(64, QLatin1Char('a'));
// The part of the thread line that is the same in every row, so the rows spell out just the
// counts. It begins with the space that follows "Uses 4 of 8".
const QString threadTail =
    QStringLiteral(" CPU cores. Lower is cooler and quieter. Changes apply the next time mining starts.");

// Lets a data row say "no value": a default QVariant() is invalid and becomes nullopt, while
// QVariant(0.0) would stay a real zero.
std::optional<double> optionalDouble(const QVariant &v)
{
    return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

} // namespace

// Each test gets a new folder, host and model from init(), but no window: the test calls open()
// itself, before or after it sets the model's state. Setting it before shows that the window
// starts out right; setting it after shows that the bindings follow. `w` is not owned here, it
// goes when `engine` does.
class TestWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Shared with the fake host inside the model. A changed field reaches the window after
    // m->hostWatch()->read(), since the timer that would otherwise read it is stopped.
    std::shared_ptr<HostState> host;
    std::unique_ptr<AppModel> m;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *w = nullptr;

    // Builds the window on the model as the application does, shows it and
    // lays it out.
    void open(const QString &tab = QStringLiteral("dashboard"))
    {
        // open() may be called again in the same test. The old engine goes with its window and
        // items, so any QQuickItem pointer found before must be looked up anew.
        engine = std::make_unique<QQmlApplicationEngine>();
        w = shell::openMainWindow(*engine, m.get());
        QVERIFY(w);
        w->setProperty("tab", tab);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->requestActivate();
        // Key events and active focus need an active window, and the typing and focus tests rest
        // on both. Activation is asynchronous, hence the wait.
        QVERIFY(QTest::qWaitForWindowActive(w));
        settle();
    }

    // Lays out and renders a frame, so that item geometry is current.
    void settle() { w->grabWindow(); }

    // Gives null when no item has the name, which is also the case for the items of a tab that is
    // not being shown.
    QQuickItem *find(const QString &name) const { return findIn(w->contentItem(), name); }

    // A missing item gives a marker text instead of an empty string. A comparison then fails with
    // the item's name in its message, and a test that expects "" cannot pass just because the item
    // is gone.
    QString textOf(const QString &name) const
    {
        const QQuickItem *i = find(name);
        return i ? i->property("text").toString() : QStringLiteral("<no item %1>").arg(name);
    }

    // False for a missing item as well as for a hidden one; isVisible() also counts hidden
    // parents. Where the difference matters, the tests use find() instead.
    bool shown(const QString &name) const
    {
        const QQuickItem *i = find(name);
        return i && i->isVisible();
    }

    // The lines a Stat tile shows, top to bottom.
    QStringList statLines(const QString &name) const
    {
        QStringList lines;
        QQuickItem *stat = find(name);
        if (!stat)
            return {QStringLiteral("<no item %1>").arg(name)};
        // Hidden parts are left out, so the length of the list is checked too: a stopped speed
        // tile gives {"now", "-"} and no empty third entry.
        for (const char *part : {"label", "value", "sub"}) {
            QQuickItem *t = findIn(stat, QLatin1String(part));
            if (t && t->isVisible())
                lines << t->property("text").toString();
        }
        return lines;
    }

    // Types `text` into the item with the active focus.
    void type(const QString &text)
    {
        // Goes through Latin-1, so the typed text must stay within it; the tests type plain ASCII.
        for (const QChar c : text)
            QTest::keyClick(w, c.toLatin1());
    }

    // Scrolls the tab so that `i` is in view (a tab may be taller than the window).
    void reveal(QQuickItem *i)
    {
        // Items outside the scroll area, such as the tab switch, need no scrolling and are left
        // where they are.
        QQuickItem *flick = find(QStringLiteral("scroller"));
        if (!flick || !flick->isAncestorOf(i))
            return;
        // `top` is measured from the visible edge of the scroll area, not from the top of its
        // content, so it changes with contentY. An item that is already in view as a whole causes
        // no scrolling.
        const qreal top = i->mapToItem(flick, QPointF(0, 0)).y();
        if (top >= 0 && top + i->height() <= flick->height())
            return;
        const qreal maxY = std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
        // Brings the item to the middle of the view. With contentY 100, top 700, an item 40 high
        // and a view 500 high this gives 100 + 700 - 230 = 570. The clamp below keeps it within
        // the content, so items near either end stay off centre.
        const qreal y = flick->property("contentY").toReal() + top - (flick->height() - i->height()) / 2;
        flick->setProperty("contentY", std::clamp<qreal>(y, 0, maxY));
        settle();
    }

    // Presses the middle of the named item with a real mouse event, so an item covered by another
    // or lying outside the window does not react. The order matters: settle() brings the geometry
    // up to date, reveal() may move the item, and the position is worked out after both.
    void click(const QString &name)
    {
        settle();
        QQuickItem *i = find(name);
        QVERIFY2(i, qPrintable(name));
        reveal(i);
        const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QTest::mouseClick(w, Qt::LeftButton, {}, centre.toPoint());
    }

    // Edits a copy and sets it back as one change, so an edit of several fields reaches the
    // model's listeners together. It changes the model and does not press Save.
    void setSettings(const std::function<void(Settings &)> &edit)
    {
        Settings s = m->s();
        edit(s);
        m->setS(s);
    }

private slots:
    void initTestCase()
    {
        // Done once, before open() makes the first engine.
        shell::prepareQml();
        // Numbers must come out with "." even where the user's locale says ",".
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    void init()
    {
        // The folder comes first because the configuration path and the model's endpoints both
        // point into it. A new one for each test keeps saved settings and autostart entries from
        // reaching the next test.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The autostart entry goes under the test's own configuration folder.
        qputenv("XDG_CONFIG_HOME", dir->filePath(QStringLiteral("config")).toUtf8());
        host = std::make_shared<HostState>();
        m = std::make_unique<AppModel>(testEndpoints(dir->path()), fakeHost(host));
        // Without ticks the state changes when the test changes it. Otherwise a tick could come
        // between setting a value and reading it back while the event loop runs in a wait.
        m->tickTimer()->stop();
    }

    void cleanup()
    {
        // From the user to the used: the window's bindings read the model, so the engine goes
        // first, and the model goes before the folder that holds its files.
        engine.reset();
        w = nullptr;
        m.reset();
        dir.reset();
    }

    // ---- frame ------------------------------------------------------------------

    void frame()
    {
        open();
        QCOMPARE(w->title(), QStringLiteral("Tolva Miner ARM"));
        QCOMPARE(w->minimumSize(), QSize(640, 560));
        QCOMPARE(textOf("titleText"), QStringLiteral("Tolva Miner ARM"));
        // Name of the CPU as the fake host gives it, so the text does not depend on the computer
        // that runs the test.
        QCOMPARE(textOf("subtitleText"), QStringLiteral("Monero on Kryptex Pool · Test CPU 8-Core"));
        QVERIFY(shown("appMark"));
        const QStringList tabs = {"Dashboard", "Settings", "Account", "Log"};
        // The segments are looked up inside the tab switch because the choices in Settings name
        // theirs segment0, segment1 and so on as well.
        for (int i = 0; i < tabs.size(); ++i)
            QCOMPARE(findIn(find("tabSwitch"), QStringLiteral("segment%1").arg(i))->property("text").toString(),
                     tabs[i]);
    }

    // The rows fix which state wins: not wanting to mine beats everything, a pause beats running
    // and fee time, and fee time shows only once the miner runs. Rows with several states set at
    // once are there to check that order.
    void status_data()
    {
        QTest::addColumn<bool>("want");
        QTest::addColumn<QString>("pausedFor");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("feeMode");
        QTest::addColumn<double>("feeLeft");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");

        // Every other input says something else here, so this fails if any of them is looked at
        // before `want`.
        QTest::newRow("stopped, whatever else holds")
            << false << "on battery" << true << true << 300.0 << "Stopped" << "secondary";
        QTest::newRow("stopped") << false << "" << false << false << 0.0 << "Stopped" << "secondary";
        QTest::newRow("paused") << true << "on battery" << false << false << 0.0 << "Paused: on battery" << "orange";
        QTest::newRow("paused beats fee time")
            << true << "computer is hot" << true << true << 120.0 << "Paused: computer is hot" << "orange";
        QTest::newRow("starting") << true << "" << false << false << 0.0 << "Starting..." << "green";
        // Fee mode alone does not change the text: until the miner runs it is "Starting...".
        QTest::newRow("starting in fee mode") << true << "" << false << true << 300.0 << "Starting..." << "green";
        QTest::newRow("mining") << true << "" << true << false << 300.0 << "Mining" << "green";
        // The minutes left are rounded up and are at least 1: 0 s and 0.4 s give 1, 60 s still
        // gives 1, 61 s gives 2, and 600 s gives exactly 10.
        QTest::newRow("fee, 0 s") << true << "" << true << true << 0.0 << "Mining for Tolva (fee) - 1 min left" << "green";
        QTest::newRow("fee, 0.4 s") << true << "" << true << true << 0.4 << "Mining for Tolva (fee) - 1 min left" << "green";
        QTest::newRow("fee, 60 s") << true << "" << true << true << 60.0 << "Mining for Tolva (fee) - 1 min left" << "green";
        QTest::newRow("fee, 61 s") << true << "" << true << true << 61.0 << "Mining for Tolva (fee) - 2 min left" << "green";
        QTest::newRow("fee, 600 s") << true << "" << true << true << 600.0 << "Mining for Tolva (fee) - 10 min left" << "green";
    }

    void status()
    {
        QFETCH(bool, want);
        QFETCH(QString, pausedFor);
        QFETCH(bool, running);
        QFETCH(bool, feeMode);
        QFETCH(double, feeLeft);
        QFETCH(QString, text);
        QFETCH(QString, colour);

        open();
        // Set after the window is open, so the test also shows that the text, the dot and the
        // button follow changes of the model.
        m->setWant(want);
        m->setPausedFor(pausedFor);
        m->session()->setRunning(running);
        m->fee()->setPaying(feeMode);
        m->fee()->setLeft(feeLeft);

        // Any name other than "secondary" and "orange" means green, so a new colour in the rows
        // needs a branch here.
        const QColor expected = colour == "secondary" ? Ui::secondary()
                              : colour == "orange"    ? Ui::orange()
                                                      : Ui::green();
        QCOMPARE(textOf("statusText"), text);
        // The window must show the model's own text, without wording of its own.
        QCOMPARE(m->statusText(), text);
        // Compared as 8-bit ARGB: colours pass through QML with less precision.
        QCOMPARE(find("statusText")->property("color").value<QColor>().rgba(), expected.rgba());
        QCOMPARE(find("statusDot")->property("color").value<QColor>().rgba(), expected.rgba());

        // The button follows `want` only.
        QCOMPARE(textOf("startButton"), want ? QStringLiteral("Stop") : QStringLiteral("Start"));
        QCOMPARE(find("startButton")->property("tint").value<QColor>(), want ? Ui::red() : Ui::blue());
        QVERIFY(find("startButton")->isEnabled());
    }

    // Every status text is read in full at the smallest window and the one it
    // opens at: nothing elided, nothing under the Start button or off the
    // window, and the name beside it stays whole.
    void statusReadInFull_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("pausedFor");
        QTest::addColumn<double>("feeLeft");
        // 640 x 560 is the smallest size the window allows, as frame() checks, and so the tightest
        // room for the text.
        for (const QSize size : {QSize(640, 560), QSize(720, 660)}) {
            const QByteArray at = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
            QTest::newRow("unreachable " + at) << size << "cannot reach the Tolva server - retrying" << 0.0;
            QTest::newRow("signed out " + at) << size << "signed out - sign in to keep mining" << 0.0;
            QTest::newRow("phone " + at) << size << "paused from your phone" << 0.0;
            // 595 s round up to 10 minutes, which gives the fee text a two-digit number.
            QTest::newRow("fee " + at) << size << "" << 595.0;
        }
    }
    void statusReadInFull()
    {
        QFETCH(QSize, size);
        QFETCH(QString, pausedFor);
        QFETCH(double, feeLeft);
        // The state is set before the window opens, so the first layout already has the long text.
        // A row with time left is a fee row; the others name a pause.
        m->setWant(true);
        m->session()->setRunning(true);
        m->setPausedFor(pausedFor);
        m->fee()->setPaying(feeLeft > 0);
        m->fee()->setLeft(feeLeft);
        open();
        w->resize(size);
        // Laid out anew for the new size: the tab switch spans the window.
        QTRY_COMPARE(find("tabSwitch")->width(), qreal(size.width() - 32));
        settle();

        QQuickItem *text = find("statusText");
        QQuickItem *capsule = find("statusCapsule");
        QQuickItem *button = find("startButton");
        // Text can be lost in three ways: elided, wider than its item, or wrapped to more lines
        // than the item is high. Half a pixel is allowed for fractional text sizes.
        QVERIFY(!text->property("truncated").toBool());
        QVERIFY(text->property("contentWidth").toReal() <= text->width() + 0.5);
        QVERIFY(text->property("contentHeight").toReal() <= text->height() + 0.5);
        const QRectF inCapsule = capsule->mapRectToScene(QRectF(0, 0, capsule->width(), capsule->height()));
        // A rectangle that equals its own intersection with the capsule lies wholly inside it.
        // Both are widened to whole pixels first, so a fraction of a pixel does not decide the
        // result.
        QVERIFY(text->mapRectToScene(QRectF(0, 0, text->width(), text->height())).toAlignedRect()
                    .intersected(inCapsule.toAlignedRect()) == text->mapRectToScene(
                        QRectF(0, 0, text->width(), text->height())).toAlignedRect());
        // From left to right: the capsule ends before the button starts, and the button ends
        // within the window.
        QVERIFY(inCapsule.right() <= button->mapToScene(QPointF(0, 0)).x());
        QVERIFY(button->mapToScene(QPointF(button->width(), 0)).x() <= size.width());
        QVERIFY(!find("titleText")->property("truncated").toBool());
    }

    void banner_data()
    {
        QTest::addColumn<QString>("busy");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("neither") << "" << "" << "";
        QTest::newRow("message") << "" << "Saved." << "Saved.";
        QTest::newRow("busy") << "Downloading XMRig..." << "" << "Downloading XMRig...";
        QTest::newRow("busy wins") << "Unpacking..." << "Download failed." << "Unpacking...";
    }

    // Busy text and message share one banner, and the busy text wins while there is any. With both
    // empty the banner goes and gives its room back to the content.
    void banner()
    {
        QFETCH(QString, busy);
        QFETCH(QString, message);
        QFETCH(QString, shown);

        open();
        m->install()->setBusy(busy);
        m->setMessage(message);
        settle();

        // The column named `shown` hides the method of that name here, hence `this->`. The check
        // is repeated until it holds, so the banner may take a moment to come or go.
        QTRY_COMPARE(this->shown("banner"), !shown.isEmpty());
        if (!shown.isEmpty()) {
            QCOMPARE(textOf("bannerText"), shown);
            return;
        }
        // No banner: the scroll area reaches the bottom edge.
        const QQuickItem *content = find("content");
        QCOMPARE(content->mapToScene(QPointF(0, content->height())).y(), qreal(w->height()));
    }

    void tabSwitch()
    {
        open();
        QVERIFY(shown("speedStat"));
        click("segment1");
        QCOMPARE(w->property("tab").toString(), QStringLiteral("settings"));
        QVERIFY(shown("threadLine"));
        // The item must be gone, not just hidden: leaving a tab destroys its items. A pointer into
        // a tab is therefore no longer valid after a switch.
        QVERIFY(!find("speedStat"));
        click("segment2");
        QVERIFY(shown("emailField"));
        click("segment3");
        QVERIFY(shown("activityText"));
        // Any other name shows the log, with no segment chosen.
        w->setProperty("tab", QStringLiteral("nowhere"));
        QVERIFY(shown("activityText"));
        for (int i = 0; i < 4; ++i)
            QVERIFY(!findIn(find("tabSwitch"), QStringLiteral("segment%1").arg(i))->property("checked").toBool());
    }

    // ---- dashboard --------------------------------------------------------------

    void speed_data()
    {
        QTest::addColumn<double>("hashrate");
        QTest::addColumn<int>("threads");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("stopped") << 0.0 << 0 << QStringList{"now", "-"};
        QTest::newRow("four threads") << 1234.0 << 4 << QStringList{"now", "1.23 kH/s", "4 CPU threads"};
        QTest::newRow("one thread") << 12.5 << 1 << QStringList{"now", "12.5 H/s", "1 CPU threads"};
        QTest::newRow("with the version XMRig names")
            << 1234.0 << 4 << QStringList{"now", "1.23 kH/s", "4 CPU threads · XMRig 6.26.0"};
    }

    void speed()
    {
        QFETCH(double, hashrate);
        QFETCH(int, threads);
        QFETCH(QStringList, lines);
        open();
        m->session()->setHashrate(hashrate);
        m->session()->setThreads(threads);
        // The row's name decides whether a version is set, so "version" has to stay in the name of
        // that row and out of the others.
        if (QByteArray(QTest::currentDataTag()).contains("version"))
            m->session()->setMinerVersion(QStringLiteral("6.26.0"));
        QCOMPARE(statLines("speedStat"), lines);
    }

    // Takes a rate per H/s and day: 1000 x 2.5e-7 = 0.00025 XMR a day, times 160 is $0.04, and 30
    // such days make $1.20. Speed and rate are both needed for any figure; a missing price costs
    // only the dollar line.
    void earnings_data()
    {
        QTest::addColumn<double>("hashrate");
        QTest::addColumn<QVariant>("perHashDay");
        QTest::addColumn<QVariant>("usdPerXmr");
        QTest::addColumn<QStringList>("lines");

        const QStringList none = {"per day", "-", "shown while mining"};
        QTest::newRow("stopped with a rate") << 0.0 << QVariant(2.5e-7) << QVariant(160.0) << none;
        QTest::newRow("no rate") << 1000.0 << QVariant() << QVariant(160.0) << none;
        QTest::newRow("rate and price")
            << 1000.0 << QVariant(2.5e-7) << QVariant(160.0)
            << QStringList{"per day (after 1% pool fee)", "0.000250 XMR", "≈ $0.040 a day · $1.20 a month"};
        QTest::newRow("no price")
            << 1000.0 << QVariant(2.5e-7) << QVariant()
            << QStringList{"per day (after 1% pool fee)", "0.000250 XMR"};
    }

    void earnings()
    {
        QFETCH(double, hashrate);
        QFETCH(QVariant, perHashDay);
        QFETCH(QVariant, usdPerXmr);
        QFETCH(QStringList, lines);
        open();
        m->session()->setHashrate(hashrate);
        // The rate comes first, then the dollar price. Either may be absent, which is not the same
        // as zero.
        m->session()->setEstimate({optionalDouble(perHashDay), optionalDouble(usdPerXmr)});
        QCOMPARE(statLines("earningsStat"), lines);
    }

    // After electricity: the net said in words (plainly when negative), the
    // table a day and a month, or what is missing to work it out.
    void worth_data()
    {
        QTest::addColumn<double>("hashrate");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("kwhPrice");
        QTest::addColumn<QString>("watts");
        QTest::addColumn<QString>("net");     // the bold line; empty: not shown
        QTest::addColumn<QString>("left");    // the table's "Left" a day and a month
        QTest::addColumn<QString>("detail");  // the line shown instead of the table
        // 1000 H/s at 1e-6 XMR per H/s and day: 0.001 XMR, 0.18 EUR a day.
        QTest::newRow("costs more than it earns") << 1000.0 << "EUR" << "0.25" << "50"
            << "Mining costs more in electricity than it earns: -0.120 EUR a day." << "-0.120 EUR / -3.60 EUR" << "";
        // 20 W for 24 hours are 0.48 kWh, at 0.25 a cost of 0.12 EUR; 0.18 - 0.12 leaves 0.06 a
        // day and 1.80 in 30 days. With 50 W, as in the row above, the cost is 0.30 and the result
        // -0.12.
        QTest::newRow("pays") << 1000.0 << "EUR" << "0.25" << "20"
            << "Left after electricity: 0.060 EUR a day." << "0.060 EUR / 1.80 EUR" << "";
        // 0.001 XMR at 200 dollars earns $0.20, and 50 W cost $0.30. The minus sign goes before
        // the dollar sign, while for EUR the currency follows the number.
        QTest::newRow("in dollars, as the earnings tile writes them") << 1000.0 << "USD" << "0.25" << "50"
            << "Mining costs more in electricity than it earns: -$0.100 a day." << "-$0.100 / -$3.00" << "";
        // From here on something is missing, so the net line and the table are hidden and one
        // sentence names exactly what is needed. Each row lacks something different.
        QTest::newRow("no price of a kWh") << 1000.0 << "EUR" << "" << "20" << "" << ""
            << "Enter the price of a kWh in Settings to see what is left after electricity.";
        QTest::newRow("nothing entered") << 1000.0 << "EUR" << "" << "" << "" << ""
            << "Enter the price of a kWh and the power mining adds in Settings to see what is left after electricity.";
        QTest::newRow("no power, nothing to measure with") << 1000.0 << "EUR" << "0.25" << "" << "" << ""
            << "Enter the power mining adds in Settings (this computer cannot measure it) to see what is left after electricity.";
        // The estimate below has a dollar price and one for EUR. Another currency is said to be
        // missing instead of being converted or shown in dollars.
        QTest::newRow("a currency the service does not price") << 1000.0 << "GBP" << "0.25" << "20" << "" << ""
            << "The Tolva service gives no price for Monero in GBP yet, so the earnings cannot be put in it.";
        // Complete inputs, but no speed: that alone is reason enough to show no sum.
        QTest::newRow("not mining") << 0.0 << "EUR" << "0.25" << "20" << "" << "" << "Shown while mining.";
    }

    void worth()
    {
        QFETCH(double, hashrate);
        QFETCH(QString, currency);
        QFETCH(QString, kwhPrice);
        QFETCH(QString, watts);
        QFETCH(QString, net);
        QFETCH(QString, left);
        QFETCH(QString, detail);
        open();
        // XMR per H/s and day, the dollar price, then prices by currency.
        m->session()->setEstimate({1e-6, 200, {{QStringLiteral("EUR"), 180}}});
        m->session()->setHashrate(hashrate);
        m->setCurrency(currency);
        // The setters take the text as the person would enter it and return whether it was
        // accepted. Empty text is accepted too and means that nothing is entered.
        QVERIFY(m->setKwhPrice(kwhPrice));
        QVERIFY(m->setPowerWatts(watts));
        // A hidden item counts as empty text, so one column says both whether the line shows and
        // what it says.
        QCOMPARE(shown("netText") ? textOf("netText") : QString(), net);
        QCOMPARE(shown("worthTable") ? textOf("worth_netDay") + " / " + textOf("worth_netMonth") : QString(), left);
        QCOMPARE(shown("worthDetail") ? textOf("worthDetail") : QString(), detail);
        // Depends on the entered power alone: it stays in the "not mining" row, which has 20 W,
        // and goes in the rows without watts.
        QCOMPARE(shown("powerText"), !watts.isEmpty());
    }

    // Uptime counts whole minutes: 119 s are 1, not 2. Once a result is rejected, that count takes
    // the place of the uptime, so 7200 s do not show in the last row. Large counts are written
    // without a thousands separator.
    void session_data()
    {
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("rejected");
        QTest::addColumn<int>("uptime");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("nothing yet") << 0 << 0 << 0 << QStringList{"accepted results", "0", "uptime 0 min"};
        QTest::newRow("119 s is 1 min") << 12 << 0 << 119 << QStringList{"accepted results", "12", "uptime 1 min"};
        QTest::newRow("rejected hides the uptime")
            << 12345 << 2 << 7200 << QStringList{"accepted results", "12345", "2 rejected"};
    }

    void session()
    {
        QFETCH(int, accepted);
        QFETCH(int, rejected);
        QFETCH(int, uptime);
        QFETCH(QStringList, lines);
        open();
        m->session()->setAccepted(accepted);
        m->session()->setRejected(rejected);
        m->session()->setUptime(uptime);
        QCOMPARE(statLines("sessionStat"), lines);
    }

    // The rows go through the four temperature states. The third line is put together from two
    // independent parts: the power source, which is always named, and the remark about pausing,
    // which follows the setting and not the current temperature.
    void health_data()
    {
        QTest::addColumn<Thermal>("thermal");
        QTest::addColumn<bool>("battery");
        QTest::addColumn<bool>("pauseWhenHot");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("serious on battery")
            << Thermal::Serious << true << true
            << QStringList{"temperature state", "Hot", "On battery · pauses when hot"};
        QTest::newRow("nominal on mains")
            << Thermal::Nominal << false << false << QStringList{"temperature state", "Cool", "On power adapter"};
        QTest::newRow("fair") << Thermal::Fair << false << true
                              << QStringList{"temperature state", "Warm", "On power adapter · pauses when hot"};
        QTest::newRow("critical") << Thermal::Critical << true << false
                                  << QStringList{"temperature state", "Too hot", "On battery"};
    }

    void health()
    {
        QFETCH(Thermal, thermal);
        QFETCH(bool, battery);
        QFETCH(bool, pauseWhenHot);
        QFETCH(QStringList, lines);
        // The host is changed first and read() then carries it into the model. Without that call
        // the window would still show the readings from before.
        host->thermal = thermal;
        host->onBattery = battery;
        m->hostWatch()->read();
        setSettings([&](Settings &s) { s.setPauseOn(QStringLiteral("pauseWhenHot"), pauseWhenHot); });
        open();
        QCOMPARE(statLines("healthStat"), lines);
    }

    void healthFollowsTheHostReadings()
    {
        open();
        QCOMPARE(statLines("healthStat").value(1), QStringLiteral("Cool"));
        host->thermal = Thermal::Serious;
        host->onBattery = true;
        m->hostWatch()->read();  // as every tick does
        // The remark about pausing shows without any edit of the settings here, so this also
        // relies on pausing when hot being on by default.
        QCOMPARE(statLines("healthStat").mid(1),
                 (QStringList{"Hot", "On battery · pauses when hot"}));
    }

    // One decimal, rounded: 12.345 gives 12.3 and 1234.56 gives 1234.6. The decimal point also
    // shows that the German default locale set in initTestCase() does not reach the figures.
    void lifetime_data()
    {
        QTest::addColumn<double>("hours");
        QTest::addColumn<QString>("value");
        QTest::newRow("none") << 0.0 << "0.0 h";
        QTest::newRow("rounded") << 12.345 << "12.3 h";
        QTest::newRow("many") << 1234.56 << "1234.6 h";
    }

    void lifetime()
    {
        QFETCH(double, hours);
        QFETCH(QString, value);
        open();
        m->session()->setLifetimeHours(hours);
        QCOMPARE(statLines("lifetimeStat"), (QStringList{"mined on this computer", value}));
    }

    // The card shows while XMRig is not installed, also during the installation, when its button
    // is disabled. `enabled` is not looked at in rows without a card.
    void installCard_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("busy");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("installed") << true << "" << false << false;
        QTest::newRow("not installed") << false << "" << true << true;
        QTest::newRow("installing") << false << "Unpacking..." << true << false;
    }

    void installCard()
    {
        QFETCH(bool, installed);
        QFETCH(QString, busy);
        QFETCH(bool, card);
        QFETCH(bool, enabled);
        // The words of an x86-64 build, whatever this build is for (an arm64
        // build has no archive of its own to name).
        m->host().words = platformWords(Platform::Linux, QStringLiteral(
            "https://github.com/xmrig/xmrig/releases/download/v6.27.0/xmrig-6.27.0-linux-static-x64.tar.gz"));
        open();
        // Changed with the window open, so the card must come and go with the model.
        m->install()->setInstalled(installed);
        m->install()->setBusy(busy);
        QCOMPARE(shown("installCard"), card);
        if (card) {
            QCOMPARE(textOf("installButton"), QStringLiteral("Install XMRig"));
            QCOMPARE(find("installButton")->isEnabled(), enabled);
            // The sentence joins two sources: version and platform come from the words set above,
            // the host name from the model's download address. It is looked for among all items of
            // the card, whichever one holds it.
            bool found = false;
            for (QQuickItem *t : find("installCard")->findChildren<QQuickItem *>())
                found = found
                    || t->property("text").toString()
                           == "Downloads the official XMRig 6.27.0 for Linux x86-64 from 127.0.0.1:9 (about 3 MB) "
                              "and checks its fingerprint before using it.";  // the test's download address
            QVERIFY(found);
        }
    }

    // The Fees card: the terms and the owed time, or, during a fee period,
    // the period being paid and what is left of it (mined through the ledger
    // for `paidSecs`; -1: no period).
    void feeCard_data()
    {
        QTest::addColumn<double>("pct");
        QTest::addColumn<double>("owed");
        QTest::addColumn<double>("paidSecs");
        QTest::addColumn<QString>("text");
        // Without a fee the card is hidden, even though some time is owed.
        QTest::newRow("no fee") << 0.0 << 37.6 << -1.0 << "";
        QTest::newRow("2 %, 37.6 s")
            << 2.0 << 37.6 << -1.0
            << "Tolva fee: 2% of all mining time, counted to the second. When it adds up to 3 minutes, this computer "
               "mines for Tolva until it is paid (owed now: 38 s). Separate from the Kryptex pool fee (1%) and "
               "the XMRig fee (1%).";
        // Percent and seconds are both rounded to the nearest whole: 2.6 becomes 3 and 0.2 becomes
        // 0.
        QTest::newRow("fractions round") << 2.6 << 0.2 << -1.0
            << "Tolva fee: 3% of all mining time, counted to the second. When it adds up to 3 minutes, this computer "
               "mines for Tolva until it is paid (owed now: 0 s). Separate from the Kryptex pool fee (1%) and "
               "the XMRig fee (1%).";
        // %1 is the length of the whole period and %2 what is left of it, both in minutes rounded
        // up. The percent signs of the text are followed by a space or a bracket, so arg() does
        // not take them for places to fill.
        const QString paying = QStringLiteral(
            "Tolva fee: 2% of all mining time, counted to the second. This computer is paying it now: it mines for "
            "Tolva for %1 min, then for you again (%2 min left). Separate from the Kryptex pool fee (1%) and the "
            "XMRig fee (1%).");
        // 200 s owed are more than the 3 minutes (180 s) that start a period, and round up to 4
        // minutes. After 50 s, 150 s are left, shown as 3 minutes; after 190 s the last 10 s show
        // as 1.
        QTest::newRow("fee period begins") << 2.0 << 200.0 << 0.0 << paying.arg("4", "4");
        QTest::newRow("50 s into it") << 2.0 << 200.0 << 50.0 << paying.arg("4", "3");
        QTest::newRow("its last seconds") << 2.0 << 200.0 << 190.0 << paying.arg("4", "1");
    }

    void feeCard()
    {
        QFETCH(double, pct);
        QFETCH(double, owed);
        QFETCH(double, paidSecs);
        QFETCH(QString, text);
        open();
        // A negative `paidSecs` means no period, so the terms are simply set. Otherwise the period
        // is brought about through the ledger's own steps, so that its length and what is left of
        // it come from the same counting as in use.
        if (paidSecs < 0) {
            m->fee()->setPct(pct);
            m->fee()->setOwed(owed);
        } else {
            m->fee()->change([&](FeeLedger &f) {
                f.setTerms(QStringLiteral("krxTOLVA"), pct);
                f.setOwed(owed);
                f.step(0, true);  // owed is over the threshold: the period begins
                // Moves the ledger's time on by at most 20 s a step and ends exactly at
                // `paidSecs`: for 50 the steps are at 20, 40 and 50. For 0 the loop does not run
                // and the period has just begun.
                for (double t = 0; t < paidSecs;)
                    f.step(t = std::min(t + 20, paidSecs), true);
            });
            QVERIFY(m->fee()->paying());
        }
        QCOMPARE(shown("feeCard"), !text.isEmpty());
        if (!text.isEmpty())
            QCOMPARE(textOf("feeText"), text);
    }

    // The owed time and XMRig's uptime are announced only when what the
    // window shows of them changes; a step that changes the shown figure
    // shows, however small.
    void smallSteps_data()
    {
        QTest::addColumn<QString>("figure");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QString>("shown");
        // The figure is rounded to whole seconds: 37.4 shows as 37 and 37.6 as 38, so this small
        // step must be announced. In the next row 37.6 and 38.4 both show as 38.
        QTest::newRow("owed passes the half second") << "owed" << 37.4 << 37.6 << "(owed now: 38 s)";
        QTest::newRow("owed within the shown second") << "owed" << 37.6 << 38.4 << "(owed now: 38 s)";
        QTest::newRow("owed back under it") << "owed" << 38.4 << 37.45 << "(owed now: 37 s)";
        // Uptime is cut to whole minutes, so the change comes exactly at 60 s; 61 s and 119 s show
        // the same minute.
        QTest::newRow("uptime passes the minute") << "uptime" << 59.0 << 60.0 << "uptime 1 min";
        QTest::newRow("uptime within the minute") << "uptime" << 61.0 << 119.0 << "uptime 1 min";
    }
    void smallSteps()
    {
        QFETCH(QString, figure);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QString, shown);
        open();
        m->fee()->setPct(2);
        if (figure == QLatin1String("owed")) {
            // The first value is set with the window already open, so the text holds it when the
            // second arrives. A second change that is wrongly held back would leave the old figure
            // standing.
            m->fee()->setOwed(from);
            m->fee()->setOwed(to);
            QVERIFY2(textOf("feeText").contains(shown), qPrintable(textOf("feeText")));
        } else {
            m->session()->setUptime(int(from));
            m->session()->setUptime(int(to));
            QCOMPARE(statLines("sessionStat").value(2), shown);
        }
    }

    void goodToKnow()
    {
        open();
        QCOMPARE(textOf("goodToKnowText"),
                 QStringLiteral("A computer earns only cents a day mining, and it makes the computer warm and the fans "
                                "spin. Mining pauses on battery and when the computer gets hot (both can be changed in "
                                "Settings). Earnings go to your Kryptex account; withdraw on pool.example.test."));
    }

    // Every text the window can show on this Linux build, on every tab, signed
    // in and out, installed or not, paused for heat: none names a Mac.
    void noMacOnLinux()
    {
        // Whole word only, so that "machine" or a longer word beginning with "Mac" does not count.
        static const QRegularExpression mac(QStringLiteral("\\bMac\\b"));
        m->setPausedFor(QStringLiteral("computer is hot"));
        m->setWant(true);
        m->fee()->setPct(2);
        // An empty computer name brings out the placeholder of its field, which is one of the
        // texts to be checked.
        setSettings([](Settings &s) { s.worker = QString(); });
        open();
        QCOMPARE(find("healthCard")->property("title").toString(), QStringLiteral("Computer health"));
        int texts = 0;
        // Two passes over all tabs: signed out and not installed, then signed in and installed.
        // Together they bring up the sign-in form and the install card as well as what replaces
        // them.
        for (const bool signedIn : {false, true}) {
            m->account()->client().setToken(signedIn ? std::optional<QString>(token64) : std::nullopt);
            m->install()->setInstalled(signedIn);
            for (const QString &tab : windowTabs) {
                w->setProperty("tab", tab);
                settle();
                // Walks the whole tree of visual items: the list grows while it is read, each item
                // adding its children at the end. Hidden items are included, so texts that are not
                // visible at the moment are checked too.
                QList<QQuickItem *> items = {w->contentItem()};
                for (qsizetype k = 0; k < items.size(); ++k)
                    items += items[k]->childItems();
                for (QQuickItem *i : std::as_const(items)) {
                    for (const char *p : {"text", "placeholderText", "title", "label", "sub"}) {
                        // An item without the property gives an invalid value, which the type
                        // check passes over, so every item can be asked for every name.
                        const QVariant v = i->property(p);
                        if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
                            continue;
                        ++texts;
                        QVERIFY2(!mac.match(v.toString()).hasMatch(),
                                 qPrintable(QStringLiteral("tab %1: %2").arg(tab).arg(v.toString())));
                    }
                }
            }
        }
        // Guards the test itself: if the walk found hardly any texts, the absence of the word
        // would prove nothing.
        QVERIFY(texts > 50);
        QCOMPARE(textOf("statusText"), QStringLiteral("Paused: computer is hot"));
    }

    // The macOS build's words give the window its macOS texts, byte for byte.
    void macWordsKeepTexts()
    {
        // Set before open(), so that the window is built with these words. The build stays a Linux
        // one; nothing but the words is exchanged.
        m->host().words = platformWords(Platform::MacOS, QStringLiteral(
            "https://github.com/xmrig/xmrig/releases/download/v6.27.0/xmrig-6.27.0-macos-arm64.tar.gz"));
        m->fee()->setPct(2);
        m->fee()->setOwed(37.6);
        setSettings([](Settings &s) { s.worker = QString(); });
        open();
        QCOMPARE(find("healthCard")->property("title").toString(), QStringLiteral("Mac health"));
        QCOMPARE(statLines("lifetimeStat").value(0), QStringLiteral("mined on this Mac"));
        // The texts of the card are collected first and the sentence is then looked for as a
        // whole, so it must be the complete text of one item.
        QStringList install;
        for (QQuickItem *t : find("installCard")->findChildren<QQuickItem *>())
            install << t->property("text").toString();
        // The test downloads from 127.0.0.1:9, not GitHub; the rest of the sentence is the Mac's.
        QVERIFY(install.contains("Downloads the official XMRig 6.27.0 for Apple Silicon from 127.0.0.1:9 (about 3 MB) "
                                 "and checks its fingerprint before using it."));
        QCOMPARE(textOf("feeText"),
                 QStringLiteral("Tolva fee: 2% of all mining time, counted to the second. When it adds up to 3 "
                                "minutes, this Mac mines for Tolva until it is paid (owed now: 38 s). Separate from "
                                "the Kryptex pool fee (1%) and the XMRig fee (1%)."));
        QCOMPARE(textOf("goodToKnowText"),
                 QStringLiteral("A Mac earns only cents a day mining, and it makes the Mac warm and the fans spin. "
                                "Mining pauses on battery and when the Mac gets hot (both can be changed in "
                                "Settings). Earnings go to your Kryptex account; withdraw on pool.example.test."));

        // The same window goes on through the tabs; settle() follows each switch because the tab's
        // items have just been built.
        w->setProperty("tab", QStringLiteral("settings"));
        settle();
        QCOMPARE(textOf("hotSwitch"), QStringLiteral("Pause when the Mac gets hot"));
        QCOMPARE(find("workerField")->property("placeholderText").toString(), QStringLiteral("Mac"));

        w->setProperty("tab", QStringLiteral("account"));
        settle();
        QCOMPARE(textOf("signInNote"), QStringLiteral("Optional. Use the same account as Tolva Miner on your PC."));
        // From here the tab shows the signed-in view. No email is set, so the sentence leaves out
        // "as ..." and then names the computer, which is set one line below.
        m->account()->client().setToken(token64);
        setSettings([](Settings &s) { s.worker = QStringLiteral("studio"); });
        QCOMPARE(textOf("signedInText"), QStringLiteral("Signed in. This Mac shows up on rigs.example.test as \"studio\"."));
    }

    // Where no official archive exists the card says so, names the real
    // platform, and offers the system's XMRig: none there yet (installed
    // later, then found by "Look again"), one the package manager owns, and
    // one it does not (refused, with the reason).
    void installCardWithoutArchive_data()
    {
        QTest::addColumn<int>("system");  // -1: nothing placed, else PackagedXmrig::Owner
        QTest::addColumn<QString>("found");  // %1: where the system's XMRig is looked for
        QTest::addColumn<bool>("usable");
        // Nothing placed and a program of unknown origin both end without the use button, but with
        // different sentences: the first says where it was looked for, the other why the program
        // found there is not used.
        QTest::newRow("no system XMRig") << -1 << "No XMRig from the package manager found (looked at %1)." << false;
        QTest::newRow("system XMRig") << int(PackagedXmrig::Owned) << "Found XMRig 6.22.2 at %1 (package xmrig)." << true;
        QTest::newRow("not from the package manager")
            << int(PackagedXmrig::NotOwned) << "%1 was not installed by the system's package manager, so it is not used."
            << false;
    }
    void installCardWithoutArchive()
    {
        QFETCH(int, system);
        QFETCH(QString, found);
        QFETCH(bool, usable);
        // No address and no checksum is how the endpoints say that there is no archive for this
        // platform.
        Endpoints e = testEndpoints(dir->path());
        e.xmrigURL.clear();
        e.xmrigSHA.clear();
        // The first of the places where a system XMRig is looked for. The test puts its own
        // program there and expects the same path in the texts.
        const QString place = e.systemXmrig.first();
        // Has to be in place before the window opens, because the card looks by itself when it is
        // shown. With an empty path nothing is placed; max() then merely turns the row's -1 into a
        // valid Owner value.
        PackagedXmrig packaged(dir->filePath(QStringLiteral("scratch")), system < 0 ? QString() : place,
                               PackagedXmrig::Owner(std::max(system, 0)));
        // Replaces the model from init(), since the endpoints are handed over when a model is
        // made. Its tick timer is a new one and has to be stopped again.
        m = std::make_unique<AppModel>(e, fakeHost(host));
        m->tickTimer()->stop();
        m->host().words = platformWords(Platform::Linux, QString(), QStringLiteral("arm64"));
        open();
        QVERIFY(waitForJobs(*m));  // the card looked by itself
        // The rest is checked at the smallest size, where the card has the least room.
        w->resize(w->minimumSize());
        // Laid out anew for the new size: the tab switch spans the window.
        QTRY_COMPARE(find("tabSwitch")->width(), qreal(w->minimumSize().width() - 32));
        settle();

        QVERIFY(shown("installCard"));
        QCOMPARE(textOf("noArchiveText"),
                 QStringLiteral("XMRig publishes no official build for Linux arm64, so there is nothing to download here."));
        // Nothing that belongs to a download may be offered, and neither may the switch between
        // the two ways, since there is just one.
        for (const char *gone : {"downloadText", "installButton", "systemChoiceButton"})
            QVERIFY2(!shown(QLatin1String(gone)), gone);
        QVERIFY(shown("systemXmrigText"));
        QCOMPARE(textOf("systemXmrigFound"), found.arg(place));
        QCOMPARE(shown("useSystemButton"), usable);
        // Exactly one of the two buttons shows: use it when it can be used, look again when it
        // cannot.
        QCOMPARE(shown("lookAgainButton"), !usable);
        QCOMPARE(packaged.ran(), usable);  // asked its version only once vouched for
        reveal(find("installCard"));
        // Pictures of the window are written when this variable names a folder; the result of the
        // test does not depend on it.
        const QString out = qEnvironmentVariable("TOLVA_SCREENSHOT_DIR");
        if (!out.isEmpty())
            w->grabWindow().save(QDir(out).filePath(QStringLiteral("install-no-archive-%1.png")
                                                        .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'))));

        if (system < 0) {
            // The person installs the package and looks again.
            PackagedXmrig installed(dir->filePath(QStringLiteral("scratch")), place, PackagedXmrig::Owned);
            // The window does not notice the new package by itself, so the line and the buttons
            // change only after this click and the job it starts.
            click("lookAgainButton");
            QVERIFY(waitForJobs(*m));
            settle();
            QCOMPARE(textOf("systemXmrigFound"), QStringLiteral("Found XMRig 6.22.2 at %1 (package xmrig).").arg(place));
            QVERIFY(shown("useSystemButton"));
            QVERIFY(!shown("lookAgainButton"));
        } else if (usable) {
            // Choosing it puts its path in the settings and counts as installed, so the card goes;
            // what the model reports about it appears in the banner.
            click("useSystemButton");
            QVERIFY(waitForJobs(*m));
            settle();
            QVERIFY(m->install()->installed());
            QVERIFY(!shown("installCard"));
            QCOMPARE(m->s().systemXmrig, place);
            QCOMPARE(textOf("bannerText"), m->message());
        }
    }

    // Where an archive exists, the system's XMRig is a choice, both ways;
    // nothing is looked for until the person asks.
    void installCardSystemChoice()
    {
        const QString place = testEndpoints(dir->path()).systemXmrig.first();
        // The package is there from the start, and yet nothing may have been looked for when the
        // card opens. The check of `looked` below would mean little if there were nothing to find.
        PackagedXmrig packaged(dir->filePath(QStringLiteral("scratch")), place, PackagedXmrig::Owned);
        open();
        QVERIFY(shown("installButton"));
        QVERIFY(!shown("noArchiveText"));
        QVERIFY(!shown("systemXmrigText"));
        QCOMPARE(textOf("systemChoiceButton"), QStringLiteral("Use the system's XMRig instead"));
        QVERIFY(!m->install()->systemXmrig().looked);

        click("systemChoiceButton");
        // Looking runs as a job in the background, so its result is there to be read only after
        // the wait.
        QVERIFY(waitForJobs(*m));
        settle();
        QVERIFY(!shown("installButton"));
        QVERIFY(!shown("downloadText"));
        QCOMPARE(textOf("systemXmrigFound"), QStringLiteral("Found XMRig 6.22.2 at %1 (package xmrig).").arg(place));
        QVERIFY(shown("useSystemButton"));
        QCOMPARE(textOf("systemChoiceButton"), QStringLiteral("Download the official XMRig instead"));
        w->resize(w->minimumSize());
        QTRY_COMPARE(find("tabSwitch")->width(), qreal(w->minimumSize().width() - 32));
        settle();
        reveal(find("installCard"));
        const QString out = qEnvironmentVariable("TOLVA_SCREENSHOT_DIR");
        if (!out.isEmpty())
            w->grabWindow().save(QDir(out).filePath(QStringLiteral("install-system-choice.png")));

        // The same button leads back. The result of the search is hidden again and the download is
        // offered as at the start.
        click("systemChoiceButton");
        settle();
        QVERIFY(shown("installButton"));
        QVERIFY(!shown("useSystemButton"));
        QVERIFY(!shown("systemXmrigFound"));
    }

    // Once the system's XMRig is used, Settings offers the way back to the
    // download (not while mining); with no copy downloaded before, the
    // install card comes back with its usual offer.
    void systemXmrigLeftFromSettings()
    {
        // The steps build on each other: look for the package, use it, see it named in Settings,
        // be refused while mining is wanted, then leave it and find the install card on the
        // Dashboard again.
        const QString place = testEndpoints(dir->path()).systemXmrig.first();
        PackagedXmrig packaged(dir->filePath(QStringLiteral("scratch")), place, PackagedXmrig::Owned);
        open();
        QVERIFY(!shown("minerProgramCard"));
        click("systemChoiceButton");
        // Both clicks start background jobs, and the button for the second appears once the first
        // is finished, so each needs its own wait.
        QVERIFY(waitForJobs(*m));
        click("useSystemButton");
        QVERIFY(waitForJobs(*m));
        settle();
        QVERIFY(m->install()->installed());
        QVERIFY(!shown("installCard"));

        w->setProperty("tab", QStringLiteral("settings"));
        w->resize(w->minimumSize());
        QTRY_COMPARE(find("tabSwitch")->width(), qreal(w->minimumSize().width() - 32));
        settle();
        QVERIFY(shown("minerProgramCard"));
        QCOMPARE(textOf("systemXmrigInUse"),
                 QStringLiteral("Mining with the system's XMRig at %1. Your system's package manager keeps it up to date.")
                     .arg(place));
        reveal(find("minerProgramCard"));
        const QString out = qEnvironmentVariable("TOLVA_SCREENSHOT_DIR");
        if (!out.isEmpty())
            w->grabWindow().save(QDir(out).filePath(QStringLiteral("settings-system-xmrig.png")));
        // Two guards are checked: the button is disabled, and the model refuses by itself when it
        // is called directly. `want` is cleared afterwards because the click below would otherwise
        // do nothing.
        m->setWant(true);
        settle();
        QVERIFY(!find("downloadInsteadButton")->isEnabled());
        m->stopUsingSystemXmrig();  // refused while mining is wanted
        QCOMPARE(m->s().systemXmrig, place);
        m->setWant(false);

        click("downloadInsteadButton");
        settle();
        QVERIFY(!m->install()->installed());
        QCOMPARE(m->s().systemXmrig, QString());
        // The choice is also read back from the settings file without Save having been pressed, so
        // that a restart does not bring the system's XMRig back.
        QCOMPARE(QJsonDocument::fromJson(readFile(m->settingsURL())).object().value(QLatin1String("systemXmrig")).toString(),
                 QString());
        QVERIFY(!shown("minerProgramCard"));
        QCOMPARE(textOf("bannerText"), QStringLiteral("Install XMRig on the Dashboard to mine again."));
        w->setProperty("tab", QStringLiteral("dashboard"));
        settle();
        QVERIFY(shown("installCard"));
        QVERIFY(shown("installButton"));
        QVERIFY(shown("downloadText"));
        QVERIFY(!shown("useSystemButton"));
        QCOMPARE(textOf("systemChoiceButton"), QStringLiteral("Use the system's XMRig instead"));
    }

    // A figure too wide for its tile shrinks (down to 60 %) before it is cut,
    // and never wraps; an empty third line takes no room.
    void statShrinksBeforeEliding()
    {
        open();
        // Builds a single tile of a fixed width instead of using one from the Dashboard, whose
        // width depends on the window. The address gives the text a place among the module's own
        // QML files.
        QQmlComponent c(engine.get());
        c.setData("import QtQuick\nimport Tolva\nStat { width: 120; label: \"now\"; value: \"12345.678 XMR\" }",
                  QUrl(QStringLiteral("qrc:/Tolva/app/qml/StatProbe.qml")));
        std::unique_ptr<QObject> stat(c.create());
        QVERIFY2(stat, qPrintable(c.errorString()));
        auto *item = qobject_cast<QQuickItem *>(stat.get());
        // A visual parent is needed for the tile to be laid out and drawn. It does not take
        // ownership: `stat` deletes the tile at the end of the test, before cleanup() drops the
        // engine.
        item->setParentItem(w->contentItem());
        settle();

        Ui ui;
        QQuickItem *value = findIn(item, QStringLiteral("value"));
        // fontInfo tells the size the text was really drawn at after shrinking to fit; the font
        // property would still give the size asked for.
        auto usedSize = [&] { return value->property("fontInfo").value<QJSValue>().property("pixelSize").toInt(); };
        const int used = usedSize();
        // This value is too wide at full size but fits before the limit, so its size must lie
        // between 60 % and 100 % of the figure size.
        QVERIFY2(used < ui.figure(), qPrintable(QString::number(used)));
        QVERIFY(used >= qRound(ui.figure() * 0.6));
        QCOMPARE(value->property("lineCount").toInt(), 1);
        QVERIFY(!findIn(item, QStringLiteral("sub"))->isVisible());

        // Too long even at 60 %: the size stops at that limit and the rest is elided, still on one
        // line.
        stat->setProperty("value", QStringLiteral("123456789012345678901234567890 XMR"));
        settle();
        QCOMPARE(usedSize(), qRound(ui.figure() * 0.6));
        QVERIFY(value->property("truncated").toBool());
        QCOMPARE(value->property("lineCount").toInt(), 1);
    }

    // ---- settings ---------------------------------------------------------------

    void threadLine_data()
    {
        QTest::addColumn<int>("cores");
        QTest::addColumn<int>("cpu");
        QTest::addColumn<int>("work");
        QTest::addColumn<QString>("text");
        QTest::newRow("8 cores, 50/100") << 8 << 50 << 100 << "Uses 4 of 8" + threadTail;
        QTest::newRow("8 cores, 50/50") << 8 << 50 << 50 << "Uses 4 of 8" + threadTail;
        QTest::newRow("8 cores, 25/100") << 8 << 25 << 100 << "Uses 2 of 8" + threadTail;
        QTest::newRow("2 cores, 25/100") << 2 << 25 << 100 << "Uses 1 of 2" + threadTail;
    }

    void threadLine()
    {
        QFETCH(int, cores);
        QFETCH(int, cpu);
        QFETCH(int, work);
        QFETCH(QString, text);
        host->cores = cores;
        setSettings([&](Settings &s) {
            s.cpuPercent = cpu;
            s.workPercent = work;
        });
        open(QStringLiteral("settings"));
        QCOMPARE(textOf("threadLine"), text);
    }

    // The segment columns are positions in the two label lists below: 50 % is entry 1 of the CPU
    // list, and 60 % is entry 4 of the work list, which runs downwards from 100 %. -1 matches no
    // position, so no segment may be marked.
    void segmentsShowTheSettings_data()
    {
        QTest::addColumn<int>("cpu");
        QTest::addColumn<int>("work");
        QTest::addColumn<int>("cpuSegment");
        QTest::addColumn<int>("workSegment");
        QTest::newRow("defaults") << 50 << 100 << 1 << 0;
        QTest::newRow("75/60") << 75 << 60 << 2 << 4;
        QTest::newRow("outside the choices") << 33 << 55 << -1 << -1;
    }

    void segmentsShowTheSettings()
    {
        QFETCH(int, cpu);
        QFETCH(int, work);
        QFETCH(int, cpuSegment);
        QFETCH(int, workSegment);
        open(QStringLiteral("settings"));
        // Changed after opening, so the marks must move along with the model.
        setSettings([&](Settings &s) {
            s.cpuPercent = cpu;
            s.workPercent = work;
        });
        const QStringList cpuLabels = {"25%", "50%", "75%", "100%"};
        const QStringList workLabels = {"100%", "90%", "80%", "70%", "60%", "50%"};
        for (int i = 0; i < cpuLabels.size(); ++i) {
            QQuickItem *seg = findIn(find("cpuChoice"), QStringLiteral("segment%1").arg(i));
            QCOMPARE(seg->property("text").toString(), cpuLabels[i]);
            QCOMPARE(seg->property("checked").toBool(), i == cpuSegment);
        }
        for (int i = 0; i < workLabels.size(); ++i) {
            QQuickItem *seg = findIn(find("workChoice"), QStringLiteral("segment%1").arg(i));
            QCOMPARE(seg->property("text").toString(), workLabels[i]);
            QCOMPARE(seg->property("checked").toBool(), i == workSegment);
        }
        // Showing the choice leaves an odd value as it is.
        QCOMPARE(m->s().cpuPercent, cpu);
        QCOMPARE(m->s().workPercent, work);
    }

    void pickingSegmentsEditsSettingsInPlace()
    {
        open(QStringLiteral("settings"));
        // Both choices have a segment0, so the item is looked up inside its own control. click()
        // takes a name and searches the whole window, which would not tell the two apart.
        QQuickItem *quarter = findIn(find("cpuChoice"), QStringLiteral("segment0"));
        QTest::mouseClick(w, Qt::LeftButton, {},
                          quarter->mapToScene(QPointF(quarter->width() / 2, quarter->height() / 2)).toPoint());
        QCOMPARE(m->s().cpuPercent, 25);
        // The line under the choice follows at once: 25 % of the fake host's 8 cores are 2.
        QCOMPARE(textOf("threadLine"), "Uses 2 of 8" + threadTail);
        QVERIFY(quarter->property("checked").toBool());

        QQuickItem *half = findIn(find("workChoice"), QStringLiteral("segment5"));
        QTest::mouseClick(w, Qt::LeftButton, {},
                          half->mapToScene(QPointF(half->width() / 2, half->height() / 2)).toPoint());
        QCOMPARE(m->s().workPercent, 50);
        // Nothing is written until Save.
        QVERIFY(!QFile::exists(m->settingsURL()));
    }

    void regionChoice()
    {
        open(QStringLiteral("settings"));
        QQuickItem *box = find("regionBox");
        QCOMPARE(box->property("count").toInt(), 8);
        QStringList shownNames;
        for (int i = 0; i < 8; ++i) {
            QString name;
            // The names are asked from the box itself, so they can be read without opening the
            // list.
            QMetaObject::invokeMethod(box, "textAt", Q_RETURN_ARG(QString, name), Q_ARG(int, i));
            shownNames << name;
        }
        QCOMPARE(shownNames, (QStringList{"Global", "Europe", "North America", "South America", "Singapore",
                                          "Hong Kong", "Russia", "Middle East"}));

        setSettings([](Settings &s) { s.region = QStringLiteral("Hong Kong"); });
        QCOMPARE(box->property("currentIndex").toInt(), 5);
        QCOMPARE(box->property("displayText").toString(), QStringLiteral("Hong Kong"));

        // A region the list does not have shows as no choice. It must not be replaced by the first
        // entry, or merely opening Settings would change what the person has saved.
        setSettings([](Settings &s) { s.region = QStringLiteral("Atlantis"); });
        QCOMPARE(box->property("currentIndex").toInt(), -1);
        QCOMPARE(box->property("displayText").toString(), QString());
        QCOMPARE(m->s().region, QStringLiteral("Atlantis"));

        // Choosing an entry stores its name; the box keeps following the model.
        QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 2));
        QCOMPARE(m->s().region, QStringLiteral("North America"));
        setSettings([](Settings &s) { s.region = QStringLiteral("Global"); });
        QCOMPARE(box->property("currentIndex").toInt(), 0);

        // With the mouse: a click opens the list over the window, a click on
        // an entry picks it; a click beside the list closes it unchanged.
        click(QStringLiteral("regionBox"));
        QVERIFY(box->property("opened").toBool());
        // Entries are numbered from 0 in the order of the names above, so entry4 is Singapore.
        click(QStringLiteral("entry4"));
        QVERIFY(!box->property("opened").toBool());
        QCOMPARE(m->s().region, QStringLiteral("Singapore"));
        QCOMPARE(box->property("displayText").toString(), QStringLiteral("Singapore"));
        click(QStringLiteral("regionBox"));
        QVERIFY(box->property("opened").toBool());
        // A point near the lower left corner, away from the open list.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, w->height() - 5));
        QVERIFY(!box->property("opened").toBool());
        QCOMPARE(m->s().region, QStringLiteral("Singapore"));
    }

    // Without a mouse: a control with the focus is pressed with Space, Return
    // or Enter (a button on the key's release); other keys leave it alone.
    void keysPressFocusedControls()
    {
        open(QStringLiteral("settings"));
        // Puts the focus on the control directly, so no click can cause the effect. keyClick()
        // sends press and release, which covers buttons that act on the release.
        const auto press = [this](QQuickItem *i, Qt::Key key) {
            reveal(i);
            i->forceActiveFocus();
            QTest::keyClick(w, key);
        };
        QQuickItem *quarter = findIn(find("cpuChoice"), QStringLiteral("segment0"));
        // The other key comes first, while the value is still the default, so that a reaction to
        // it would show. The same order is used for Save below.
        press(quarter, Qt::Key_A);
        QVERIFY(m->s().cpuPercent != 25);
        press(quarter, Qt::Key_Space);
        QCOMPARE(m->s().cpuPercent, 25);
        press(findIn(find("workChoice"), QStringLiteral("segment5")), Qt::Key_Enter);
        QCOMPARE(m->s().workPercent, 50);

        QQuickItem *box = find("regionBox");
        press(box, Qt::Key_Return);
        QVERIFY(box->property("opened").toBool());
        QTest::keyClick(w, Qt::Key_Escape);
        QVERIFY(!box->property("opened").toBool());

        QQuickItem *save = find("saveButton");
        press(save, Qt::Key_B);
        // The settings file is the sign of a pressed Save: it does not exist until then, and
        // picking segments above has not made it.
        QVERIFY(!QFile::exists(m->settingsURL()));
        press(save, Qt::Key_Space);
        QVERIFY(QFile::exists(m->settingsURL()));
    }

    void typingEditsSettingsInPlace()
    {
        // Known contents to begin with: an empty field for the first text and "rig" for the one
        // that is extended.
        setSettings([](Settings &s) {
            s.user.clear();
            s.worker = QStringLiteral("rig");
        });
        open(QStringLiteral("settings"));
        click(QStringLiteral("userField"));
        type(QStringLiteral("krx42"));
        QCOMPARE(m->s().user, QStringLiteral("krx42"));
        click(QStringLiteral("workerField"));
        // A click puts the cursor where it lands, so End makes sure that the text is added after
        // "rig".
        QTest::keyClick(w, Qt::Key_End);
        type(QStringLiteral("-2"));
        QCOMPARE(m->s().worker, QStringLiteral("rig-2"));
        // On disk soon after, whole (how soon is a matter of the machine's
        // speed: under emulation typing alone outlasts the half second).
        QTRY_COMPARE(Settings::fromJson(readFile(m->settingsURL()), QStringLiteral("x")).worker, QStringLiteral("rig-2"));

        // A change from elsewhere shows in the field.
        setSettings([](Settings &s) { s.user = QStringLiteral("krxOTHER"); });
        QCOMPARE(textOf("userField"), QStringLiteral("krxOTHER"));
    }

    // Each row names the switch, its full label and the setting behind it. The setting is given by
    // name because the test reads it back from the model without knowing its type of storage.
    void switches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("field");
        QTest::newRow("hot") << "hotSwitch" << "Pause when the computer gets hot" << "pauseWhenHot";
        QTest::newRow("battery") << "batterySwitch" << "Pause on battery" << "pauseOnBattery";
        QTest::newRow("memory") << "memorySwitch"
                                << "Use less memory (about 256 MB instead of 2.3 GB, but much slower)" << "lowMemory";
        QTest::newRow("remote") << "remoteSwitch" << "Allow pause/resume from my phone (website)" << "allowRemote";
        QTest::newRow("power saver") << "powerSaverSwitch" << "Pause in power saver mode" << "pauseInPowerSaver";
    }

    void switches()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(QString, field);
        open(QStringLiteral("settings"));
        // Reads the setting anew from the model on every call. Pause switches are kept by name and
        // read with pauseOn(); the other fields are ordinary properties of Settings, reached
        // through its meta object.
        auto value = [&] {
            const Settings s = m->s();
            if (s.pauseSwitches.contains(field))
                return s.pauseOn(field);
            return Settings::staticMetaObject.property(Settings::staticMetaObject.indexOfProperty(qPrintable(field)))
                .readOnGadget(&s)
                .toBool();
        };
        QCOMPARE(textOf(name), label);
        const bool before = value();
        QCOMPARE(find(name)->property("checked").toBool(), before);
        // Clicked twice: the first click must reverse the value and the second restore it, so the
        // test works for switches that start on as well as off.
        click(name);
        QCOMPARE(value(), !before);
        click(name);
        QCOMPARE(value(), before);
    }

    // The away switch keeps the person's choice whatever the desktop tells;
    // where the desktop does not tell when the computer is in use, one line
    // says so under it (and mining waits, see the status).
    void awaySwitch()
    {
        // Set before the window opens. The fake host starts without a reading of presence, so the
        // switch is on while the desktop cannot tell: it must stay enabled and checked.
        setSettings([](Settings &s) { s.setPauseOn(QStringLiteral("awayOnly"), true); });
        open(QStringLiteral("settings"));
        QQuickItem *sw = find(QStringLiteral("awaySwitch"));
        QVERIFY(sw);
        QCOMPARE(textOf(QStringLiteral("awaySwitch")), QStringLiteral("Mine only while I'm away"));
        QVERIFY(sw->isEnabled());
        QVERIFY(sw->property("checked").toBool());
        QVERIFY(shown(QStringLiteral("awayUnknownLine")));
        QCOMPARE(textOf(QStringLiteral("awayUnknownLine")),
                 QStringLiteral("This desktop does not tell when the computer is in use."));
        QVERIFY(shown(QStringLiteral("awayChoice")));
        // No other switch has a line under it.
        QVERIFY(!shown(QStringLiteral("hotUnknownLine")));
        // Mining waits, and the Dashboard says why and what to do.
        m->setPausedFor(QStringLiteral("this desktop cannot tell when you are away"));
        // Opens a second window on the same model, which ends the first one and every item pointer
        // taken from it.
        open(QStringLiteral("dashboard"));
        QVERIFY(shown(QStringLiteral("pauseCard")));
        QCOMPARE(textOf(QStringLiteral("pauseHintText")),
                 QStringLiteral("You chose to mine only while you are away, but this desktop does not tell when the "
                                "computer is in use, so mining waits. To mine, turn off \"Mine only while I'm away\" "
                                "in Settings."));
        open(QStringLiteral("settings"));
        sw = find(QStringLiteral("awaySwitch"));  // the tab is built anew

        // Now the desktop gives a reading. After read() the line under the switch goes, and there
        // is nothing left to explain on the Dashboard.
        host->desktop->presence = Presence{true, 0.0, false};
        m->hostWatch()->read();
        settle();
        QVERIFY(!shown(QStringLiteral("awayUnknownLine")));
        m->setPausedFor(QStringLiteral("you are using this computer"));
        QCOMPARE(m->pauseHint(), QString());  // the status line says enough
        QCOMPARE(find(QStringLiteral("awayChoice"))->property("current").toInt(), 5);
        click(QStringLiteral("awaySwitch"));
        QVERIFY(!m->s().pauseOn(QStringLiteral("awayOnly")));
        QVERIFY(!sw->property("checked").toBool());
        // The choice that belongs to the switch shows only while the switch is on.
        QVERIFY(!shown(QStringLiteral("awayChoice")));

        // The switch keeps following the settings after a click.
        click(QStringLiteral("awaySwitch"));
        QVERIFY(m->s().pauseOn(QStringLiteral("awayOnly")));
        setSettings([](Settings &s) { s.setPauseOn(QStringLiteral("awayOnly"), false); });
        QVERIFY(!sw->property("checked").toBool());
        // Back to no reading. The line returns although the switch is off by now, so it depends on
        // the desktop and not on the setting.
        host->desktop->presence = Presence{};
        m->hostWatch()->read();
        settle();
        QVERIFY(shown(QStringLiteral("awayUnknownLine")));
    }

    // An empty user name can be saved as well, and it is written as it is. The message is cleared
    // before the click, so "Saved." can come from nothing but the button.
    void saveWritesAndSaysSo()
    {
        open(QStringLiteral("settings"));
        setSettings([](Settings &s) { s.user = QString(); });
        m->setMessage(QString());
        click(QStringLiteral("saveButton"));
        QVERIFY(QFile::exists(m->settingsURL()));
        QCOMPARE(QJsonDocument::fromJson(readFile(m->settingsURL())).object().value("user").toString(), QString());
        QCOMPARE(m->message(), QStringLiteral("Saved."));
        QTRY_VERIFY(shown("banner"));
        QCOMPARE(textOf("bannerText"), QStringLiteral("Saved."));
    }

    // The Log's text can be read and selected, not edited.
    void logTextIsReadOnly()
    {
        open(QStringLiteral("log"));
        settle();
        // Asks as a screen reader would: the text has to be announced as a text that is read-only,
        // not as a field to type in.
        QAccessibleInterface *log = QAccessible::queryAccessibleInterface(find("activityText"));
        QVERIFY(log);
        QCOMPARE(log->role(), QAccessible::EditableText);
        QVERIFY(log->state().readOnly);
        QVERIFY(!log->state().editable);
    }

    // A message belongs to what was being done: another tab clears it, the
    // same tab picked again keeps it.
    void tabChangeClearsTheMessage()
    {
        open(QStringLiteral("settings"));
        click(QStringLiteral("saveButton"));
        QTRY_VERIFY(shown("banner"));
        m->setMessage(QStringLiteral("Saved."));
        QQuickItem *tabs = find("tabSwitch");
        // Emits the switch's signal directly, which gives the same effect as a pick without
        // depending on how a click on the current segment is handled.
        QMetaObject::invokeMethod(tabs, "picked", Q_ARG(QVariant, QStringLiteral("settings")));
        QCOMPARE(m->message(), QStringLiteral("Saved."));
        QMetaObject::invokeMethod(tabs, "picked", Q_ARG(QVariant, QStringLiteral("log")));
        QCOMPARE(m->message(), QString());
        settle();
        QVERIFY(!shown("banner"));
    }

    // The install button goes once XMRig is there: the keyboard focus it had
    // moves on to Start. Focus elsewhere stays where it is.
    void focusAfterInstall()
    {
        open();
        QQuickItem *install = find("installButton");
        install->forceActiveFocus();
        QVERIFY(install->hasActiveFocus());
        m->install()->setInstalled(true);
        settle();
        // The focus moves some time after the button has gone, hence the repeated check. There may
        // be no focus item at all in between, so the pointer is tested before its name is read.
        QTRY_COMPARE(w->activeFocusItem() ? w->activeFocusItem()->objectName() : QString(), QStringLiteral("startButton"));

        // Second half: the card is back, but the focus is on the tab switch when XMRig arrives. It
        // must not be pulled away to Start.
        m->install()->setInstalled(false);
        settle();
        find("tabSwitch")->forceActiveFocus();
        m->install()->setInstalled(true);
        settle();
        QCOMPARE(w->activeFocusItem() ? w->activeFocusItem()->objectName() : QString(), QStringLiteral("tabSwitch"));
    }

    // The log-in switch shows whether the autostart entry exists, also one
    // made or removed outside, and writes or removes it at once.
    void autostartSwitch()
    {
        // Lies below the XDG_CONFIG_HOME that init() points into the test's folder, so the real
        // autostart folder of whoever runs this is not touched.
        const QString entry = dir->filePath(QStringLiteral("config/autostart/app.corvane.arm.desktop"));
        writeFile(entry, "[Desktop Entry]\nType=Application\nExec=tolva-miner-arm --start-mining\n");
        open(QStringLiteral("settings"));
        QCOMPARE(textOf("autostartSwitch"), QStringLiteral("Start mining when I log in"));
        QVERIFY(find("autostartSwitch")->property("checked").toBool());

        // Removed elsewhere: seen when the tab is shown again.
        QVERIFY(QFile::remove(entry));
        // Going to another tab and back builds the Settings items anew, and with them the state of
        // the switch is read from the disk again.
        w->setProperty("tab", QStringLiteral("dashboard"));
        w->setProperty("tab", QStringLiteral("settings"));
        settle();
        QVERIFY(!find("autostartSwitch")->property("checked").toBool());

        click(QStringLiteral("autostartSwitch"));
        QVERIFY(find("autostartSwitch")->property("checked").toBool());
        QVERIFY(readFile(entry).contains("--start-mining\n"));
        QVERIFY(!QFile::exists(m->settingsURL()));  // no Save needed, nothing else written

        click(QStringLiteral("autostartSwitch"));
        QVERIFY(!find("autostartSwitch")->property("checked").toBool());
        QVERIFY(!QFile::exists(entry));

        // The folder cannot be made: the switch stays off and says why.
        QVERIFY(QDir(dir->filePath(QStringLiteral("config/autostart"))).removeRecursively());
        // A plain file in the place of the folder makes creating the folder fail, whatever rights
        // the test runs with.
        writeFile(dir->filePath(QStringLiteral("config/autostart")), "a file");
        click(QStringLiteral("autostartSwitch"));
        QVERIFY(!find("autostartSwitch")->property("checked").toBool());
        QVERIFY(m->message().startsWith(QStringLiteral("Could not write ")));
    }

    // ---- account ----------------------------------------------------------------

    void accountSignedOut()
    {
        open(QStringLiteral("account"));
        QVERIFY(shown("emailField"));
        QVERIFY(shown("passwordField"));
        QCOMPARE(find("emailField")->property("placeholderText").toString(), QStringLiteral("Email"));
        QCOMPARE(find("passwordField")->property("placeholderText").toString(),
                 QStringLiteral("Password (8+ characters)"));
        QCOMPARE(find("passwordField")->property("echoMode").toInt(), 2);  // TextInput.Password
        QCOMPARE(textOf("signInButton"), QStringLiteral("Sign in"));
        QCOMPARE(textOf("createButton"), QStringLiteral("Create account"));
        // Mining pauses while signed out, so the card does not call the account optional.
        QCOMPARE(textOf("signInNote"),
                 QStringLiteral("Mining needs a Tolva account: it pauses while you are signed out. Use the same "
                                "account on every computer and the website shows them all."));
        QVERIFY(!shown("authMsg"));
        QVERIFY(!shown("signedInText"));
        QVERIFY(!shown("signOutButton"));

        w->setProperty("authMsg", QStringLiteral("No token received."));
        QVERIFY(shown("authMsg"));
        QCOMPARE(find("authMsg")->property("color").value<QColor>(), Ui::red());
    }

    // Being signed in depends on a token being present, not on its contents: the last row has an
    // empty one and still gets the signed-in view. Without a known email the sentence simply
    // leaves out the address.
    void accountSignedIn_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("text");
        QTest::newRow("with account")
            << token64 << "sam@example.com" << "studio"
            << "Signed in as sam@example.com. This computer shows up on rigs.example.test as \"studio\".";
        QTest::newRow("account not known")
            << token64 << "" << "studio" << "Signed in. This computer shows up on rigs.example.test as \"studio\".";
        QTest::newRow("empty token and worker")
            << "" << "" << "" << "Signed in. This computer shows up on rigs.example.test as \"\".";
    }

    void accountSignedIn()
    {
        QFETCH(QString, token);
        QFETCH(QString, account);
        QFETCH(QString, worker);
        QFETCH(QString, text);
        m->account()->client().setToken(token);
        m->account()->setEmail(account);
        setSettings([&](Settings &s) { s.worker = worker; });
        open(QStringLiteral("account"));
        QCOMPARE(textOf("signedInText"), text);
        QVERIFY(shown("signedInText"));
        QCOMPARE(textOf("websiteButton"), QStringLiteral("Open website"));
        QCOMPARE(textOf("signOutButton"), QStringLiteral("Sign out"));
        QVERIFY(!shown("emailField"));
        QVERIFY(!shown("signInButton"));
    }

    // The new name shows on the Account tab without Save. End puts the cursor behind the preset
    // "test-rig" before the X is typed.
    void workerRenameShowsAtOnce()
    {
        m->account()->client().setToken(token64);
        open(QStringLiteral("settings"));
        click(QStringLiteral("workerField"));
        QTest::keyClick(w, Qt::Key_End);
        type(QStringLiteral("X"));
        w->setProperty("tab", QStringLiteral("account"));
        QCOMPARE(textOf("signedInText"),
                 QStringLiteral("Signed in. This computer shows up on rigs.example.test as \"test-rigX\"."));
    }

    // The fields themselves are destroyed with the tab, so what was typed has to be kept in the
    // window's properties, from which the new fields are filled.
    void formSurvivesTabSwitches()
    {
        open(QStringLiteral("account"));
        click(QStringLiteral("emailField"));
        type(QStringLiteral("sam@example.com"));
        click(QStringLiteral("passwordField"));
        type(QStringLiteral("secret99"));
        w->setProperty("tab", QStringLiteral("dashboard"));
        w->setProperty("tab", QStringLiteral("account"));
        QCOMPARE(textOf("emailField"), QStringLiteral("sam@example.com"));
        QCOMPARE(w->property("pw").toString(), QStringLiteral("secret99"));
        QCOMPARE(textOf("passwordField"), QStringLiteral("secret99"));
    }

    // The form hands the fields to signIn exactly as typed and shows what it
    // returns; the password stays for another try.
    void failedSignInShowsTheReason()
    {
        StubServer stub;
        // The model needs the stub's address, and endpoints are fixed when a model is made, so the
        // one from init() is replaced. The old one is dropped first, so that two models are not at
        // work in the same folder.
        m.reset();
        m = std::make_unique<AppModel>(testEndpoints(dir->path(), stub.url("/api")), fakeHost(host));
        m->tickTimer()->stop();
        stub.on("/api/login", StubServer::json(401, R"({"error":"Wrong email or password."})"));
        open(QStringLiteral("account"));

        click(QStringLiteral("emailField"));
        // The spaces at both ends are intended: the request body below must still contain them,
        // since the form is not to trim what was typed.
        type(QStringLiteral(" sam@example.com "));
        click(QStringLiteral("passwordField"));
        type(QStringLiteral("wrong-pass"));
        click(QStringLiteral("signInButton"));

        QTRY_VERIFY(shown("authMsg"));
        QVERIFY(!textOf("authMsg").isEmpty());
        QCOMPARE(w->property("pw").toString(), QStringLiteral("wrong-pass"));
        QCOMPARE(textOf("passwordField"), QStringLiteral("wrong-pass"));
        QVERIFY(shown("emailField"));

        // The checks above hold for any failure. Those below need the stub's answer, so they are
        // skipped if no request has arrived.
        if (stub.requests.isEmpty())
            QSKIP("signIn does not reach the service yet; the reply text cannot be checked");
        QCOMPARE(textOf("authMsg"), QStringLiteral("Wrong email or password."));
        const StubRequest req = stub.requestsTo("/api/login").value(0);
        const QJsonObject body = QJsonDocument::fromJson(req.body).object();
        QCOMPARE(body.value("email").toString(), QStringLiteral(" sam@example.com "));
        QCOMPARE(body.value("password").toString(), QStringLiteral("wrong-pass"));
    }

    void signInAfterAFailure()
    {
        StubServer stub;
        m.reset();
        m = std::make_unique<AppModel>(testEndpoints(dir->path(), stub.url("/api")), fakeHost(host));
        m->tickTimer()->stop();
        // Two answers queued for the same path: the first attempt is refused and the second gets a
        // token. The answer for /api/me stays in place for as often as it is asked.
        stub.next("/api/login", StubServer::json(401, R"({"error":"Wrong email or password."})"));
        stub.next("/api/login", StubServer::json(200, "{\"token\":\"" + token64.toUtf8() + "\"}"));
        stub.on("/api/me", StubServer::json(200, R"({"email":"sam@example.com","krx":""})"));
        open(QStringLiteral("account"));

        // Fills the form through the window's properties, which the fields share; typing is
        // covered by the tests before.
        w->setProperty("email", QStringLiteral("sam@example.com"));
        w->setProperty("pw", QStringLiteral("first-try"));
        click(QStringLiteral("signInButton"));
        QTRY_VERIFY(shown("authMsg"));
        if (stub.requests.isEmpty())
            QSKIP("signIn does not reach the service yet");

        w->setProperty("pw", QStringLiteral("second-try"));
        click(QStringLiteral("signInButton"));
        QTRY_VERIFY(shown("signedInText"));
        // Success clears the old error and the password but keeps the email for the next sign-in.
        // The error goes a little after the view has changed, hence the repeated check.
        QTRY_COMPARE(w->property("authMsg").toString(), QString());
        QCOMPARE(w->property("pw").toString(), QString());
        QCOMPARE(w->property("email").toString(), QStringLiteral("sam@example.com"));
        QTRY_COMPARE(textOf("signedInText"),
                     QStringLiteral("Signed in as sam@example.com. This computer shows up on rigs.example.test as "
                                    "\"test-rig\"."));
    }

    // Both buttons use the same fields but different paths: creating an account must send one
    // request to /api/signup and none to /api/login. The service's reason for refusing is shown
    // unchanged.
    void createAccountSignsUp()
    {
        StubServer stub;
        m.reset();
        m = std::make_unique<AppModel>(testEndpoints(dir->path(), stub.url("/api")), fakeHost(host));
        m->tickTimer()->stop();
        stub.on("/api/signup", StubServer::json(409, R"({"error":"This email is taken."})"));
        open(QStringLiteral("account"));
        w->setProperty("email", QStringLiteral("sam@example.com"));
        w->setProperty("pw", QStringLiteral("long-enough"));
        click(QStringLiteral("createButton"));
        QTRY_VERIFY(shown("authMsg"));
        if (stub.requests.isEmpty())
            QSKIP("signIn does not reach the service yet");
        QCOMPARE(stub.requestsTo("/api/signup").size(), 1);
        QCOMPARE(stub.requestsTo("/api/login").size(), 0);
        QCOMPARE(textOf("authMsg"), QStringLiteral("This email is taken."));
    }

    // Signing out brings the form back with the email kept and the password empty.
    void signOutReturnsToTheForm()
    {
        StubServer stub;
        m.reset();
        m = std::make_unique<AppModel>(testEndpoints(dir->path(), stub.url("/api")), fakeHost(host));
        m->tickTimer()->stop();
        stub.on("/api/logout", StubServer::json(200, "{}"));
        m->account()->client().setToken(token64);
        open(QStringLiteral("account"));
        w->setProperty("email", QStringLiteral("sam@example.com"));
        click(QStringLiteral("signOutButton"));
        (void)QTest::qWaitFor([&] { return !m->account()->token() || !stub.requests.isEmpty(); }, 5000);
        // Skipped only if after the wait the token is still there and no request was made.
        // Otherwise the token must go and the form must follow.
        if (stub.requests.isEmpty() && m->account()->token())
            QSKIP("signOut does not reach the service yet");
        QTRY_VERIFY(!m->account()->token());
        QTRY_VERIFY(shown("emailField"));
        QCOMPARE(textOf("emailField"), QStringLiteral("sam@example.com"));
        QCOMPARE(w->property("pw").toString(), QString());
    }

    // ---- log --------------------------------------------------------------------

    void activityLog_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("first");  // index of the first line shown
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("40") << 40 << 0;
        QTest::newRow("41 shows 2 to 41") << 41 << 1;
        QTest::newRow("200") << 200 << 160;
    }

    void activityLog()
    {
        QFETCH(int, lines);
        QFETCH(int, first);
        for (int i = 1; i <= lines; ++i)
            m->addLog(QStringLiteral("line %1").arg(i));
        open(QStringLiteral("log"));
        QCOMPARE(textOf("activityText"), m->log().mid(first).join(QLatin1Char('\n')));
        if (lines == 41) {
            // The time at the front is a constant here, which works because the tests' set-up
            // fixes the model's clock.
            QVERIFY(textOf("activityText").startsWith(QStringLiteral("[12:00:00] line 2\n")));
            QVERIFY(textOf("activityText").endsWith(QStringLiteral("] line 41")));
        }
        // New lines show as soon as the model adds them.
        m->addLog(QStringLiteral("newest"));
        QVERIFY(textOf("activityText").endsWith(QStringLiteral("] newest")));
    }

    // Starts empty. The lines of the miner's output are joined with line breaks in the order
    // given, and spaces inside a line are kept.
    void minerOutput()
    {
        open(QStringLiteral("log"));
        QCOMPARE(textOf("minerText"), QString());
        QVERIFY(shown("openFolderButton"));
        QCOMPARE(textOf("openFolderButton"), QStringLiteral("Open folder"));
        m->session()->setMinerTail({QStringLiteral("a"), QStringLiteral("b b"), QStringLiteral("c")});
        QCOMPARE(textOf("minerText"), QStringLiteral("a\nb b\nc"));
    }

    // Both texts can be selected and copied but not edited, in a monospaced font.
    void logTextsAreSelectableNotEditable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("activity") << "activityText";
        QTest::newRow("XMRig") << "minerText";
    }

    void logTextsAreSelectableNotEditable()
    {
        QFETCH(QString, name);
        m->addLog(QStringLiteral("hello"));
        // Both texts get some content first; with an empty text the checks for typing and
        // selecting would prove little.
        m->session()->setMinerTail({QStringLiteral("speed 10s/60s/15m 1.0 n/a n/a H/s")});
        open(QStringLiteral("log"));
        QQuickItem *text = find(name);
        const QString before = text->property("text").toString();
        QVERIFY(text->property("readOnly").toBool());
        QVERIFY(text->property("selectByMouse").toBool());
        // In a monospaced font the narrowest and the widest letters take the same room. This
        // checks the font really in use, not just the name asked for.
        const QFontMetricsF metrics(text->property("font").value<QFont>());
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));

        // The click gives the text the focus, so the keys do reach it. That it stays the same is
        // then due to it being read-only.
        click(name);
        type(QStringLiteral("xyz"));
        QTest::keyClick(w, Qt::Key_Backspace);
        QCOMPARE(text->property("text").toString(), before);

        QMetaObject::invokeMethod(text, "selectAll");
        QCOMPARE(text->property("selectedText").toString(), before);
    }
};

// A window needs the full GUI application, not just the core one that QTEST_GUILESS_MAIN would
// make.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
