// The window in another language: which translation the desktop's language
// picks, the translations' placeholders, the model's texts in German while
// the service still hears English, and every tab in German at the smallest
// and the opening size, light and dark, with nothing cut off.
//
// With TOLVA_SCREENSHOT_DIR set, the German and dark windows are also saved
// there as PNG files, to be looked at.
#include "stubserver.h"
#include "quickitems.h"
#include "testenv.h"

#include "app/i18n.h"
#include "app/shell.h"
#include "app/ui.h"
#include "core/pauserules.h"
#include "build_settings.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoro/QCoroTask>

// The window's QML types sit in a statically linked plugin. This macro makes the reference that
// pulls the plugin into the test binary; without it the linker could drop it and the engine would
// not find the module.
Q_IMPORT_QML_PLUGIN(TolvaPlugin)

namespace {

// Walks the visual tree breadth first, root included. The list is both the result and the queue:
// the children of each visited item are appended behind it and get their own turn later.
QList<QQuickItem *> allItems(QQuickItem *root)
{
    QList<QQuickItem *> items = {root};
    // The size is read anew each round, so items appended on the way are visited as well. An index
    // is used because appending can move the list's storage, which would break an iterator.
    for (qsizetype i = 0; i < items.size(); ++i)
        items += items[i]->childItems();
    return items;
}

// The %1...%9 and %n of a text, without repeats.
QSet<QString> markers(const QString &text)
{
    // Takes one character after the percent sign, so "%12" would count as %1. Static, so the
    // pattern is compiled once for all the texts compared.
    static const QRegularExpression re(QStringLiteral("%[1-9n]"));
    // A set ignores order and repeats: a translation may swap %1 and %2 or use %1 twice, but
    // dropping %2 or adding %3 makes the sets differ.
    QSet<QString> found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured());
    return found;
}

// Light text on dark backgrounds. The text colour 0xee has a lightness of 238, far above the 128
// at which nothingCutOff() tells a dark window from a light one. Roles not set here keep what a
// default QPalette gives them.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return p;
}

} // namespace

// Each row gets its own model in its own temporary folder: init() builds them, the test installs a
// translator if it needs one, puts the model into a state and then opens the window on it, and
// cleanup() takes all of it down. The translator and the palette belong to the whole process, so a
// row that left them behind would change the language or the colours of the next one.
class TestI18n : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Shared with the fake host inside the model, so a test can change the machine's state after
    // the model is built, and the next tick() sees it.
    std::shared_ptr<HostState> host;
    // Declared before the engine, because members are destroyed in reverse order and the window
    // must not outlive the model it shows.
    std::unique_ptr<AppModel> m;
    std::unique_ptr<QQmlApplicationEngine> engine;
    // Not deleted here. It goes with the engine, so it is valid from open() until engine.reset().
    QQuickWindow *w = nullptr;
    // Owned by the test and deleted in cleanup(). Null when no translation was loaded, as for
    // English.
    QTranslator *translator = nullptr;

    // Shows the model's main window on one tab at one size. The translator, the palette and the
    // model's state have to be in place before the call, since the tests read the items as they
    // stand right after it.
    void open(const QString &tab, QSize size)
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        w = shell::openMainWindow(*engine, m.get());
        QVERIFY(w);
        // Tab and size are set before show(), so the first frame exposed is already the one to be
        // measured.
        w->setProperty("tab", tab);
        w->resize(size);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The picture is thrown away; grabbing it forces a frame to be rendered, so the pending
        // layout and text work is finished before the caller reads widths and the truncated flag.
        w->grabWindow();
    }

    // Needs open() first, as w is null until then.
    QQuickItem *find(const QString &name) const { return findIn(w->contentItem(), name); }

    // A model with content on every tab, the longest texts where there is a choice.
    void fill()
    {
        // Any token makes the account count as signed in; nothingCutOff() takes this one away
        // again when it wants the sign-in form.
        m->account()->client().setToken(QString(64, QLatin1Char('a')));
        m->account()->setEmail(QStringLiteral("sam@example.com"));
        // The setters write the state straight in, so the mixture need not be one that a real run
        // reaches: the miner is not installed and yet running, with a fee being paid.
        m->install()->setInstalled(false);
        m->setWant(true);
        m->session()->setRunning(true);
        m->fee()->setPaying(true);
        m->fee()->setLeft(595);
        m->session()->setHashrate(2345.6);
        m->session()->setThreads(4);
        m->session()->setAccepted(128);
        m->session()->setRejected(2);
        m->session()->setLifetimeHours(12.345);
        m->session()->setEstimate({2.5e-7, 160});
        m->fee()->setPct(2);
        m->fee()->setOwed(37.6);
        m->setMessage(QStringLiteral("Saved."));
    }

private slots:
    // Done once for the whole run and ahead of the first engine, which open() creates anew for
    // each window.
    void initTestCase() { shell::prepareQml(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Set before the model is built, so that whatever it looks up under the user's
        // configuration folder lands in the temporary one and not in the settings of whoever runs
        // the test.
        qputenv("XDG_CONFIG_HOME", dir->filePath(QStringLiteral("config")).toUtf8());
        host = std::make_shared<HostState>();
        m = std::make_unique<AppModel>(testEndpoints(dir->path()), fakeHost(host));
        // With the timer stopped, time moves when a test calls tick() itself, and no tick can
        // change the state between an action and its check.
        m->tickTimer()->stop();
    }

    // The order matters. The engine goes first, since its window is bound to the model; w would
    // dangle after that, so it is cleared. The model goes before the folder it may still write to.
    // Deleting the translator also removes it from the application, and deleting a null one does
    // nothing. The default palette at the end undoes a dark row.
    void cleanup()
    {
        engine.reset();
        w = nullptr;
        m.reset();
        dir.reset();
        delete translator;
        translator = nullptr;
        QGuiApplication::setPalette(QPalette());
    }

    // The first of the desktop's languages that is shipped wins; English
    // (the source texts) counts as shipped.
    void languageChoice_data()
    {
        QTest::addColumn<QString>("locale");
        // The language of the translation file expected to be picked, or empty when the source
        // texts stay. A region that has no file of its own gets the one for its language: de_AT
        // loads de_DE, es_MX loads es_ES.
        QTest::addColumn<QString>("loaded");
        QTest::newRow("German") << "de_DE" << "de_DE";
        QTest::newRow("Austrian German") << "de_AT" << "de_DE";
        QTest::newRow("Spanish") << "es_ES" << "es_ES";
        QTest::newRow("Mexican Spanish") << "es_MX" << "es_ES";
        QTest::newRow("English") << "en_US" << "";
        QTest::newRow("British English") << "en_GB" << "";
        QTest::newRow("French: not shipped") << "fr_FR" << "";
        QTest::newRow("C") << "C" << "";
    }

    void languageChoice()
    {
        QFETCH(QString, locale);
        QFETCH(QString, loaded);
        translator = i18n::install(QLocale(locale));
        // A null translator is read as an empty language, so English and a language that is not
        // shipped pass the same comparison.
        QCOMPARE(translator ? translator->language() : QString(), loaded);
        // Looks a text up through the application, which proves that the translator is in use
        // there and not merely loaded. For de_AT, loaded is "de_DE", so "Gestoppt" must come back;
        // for fr_FR it is empty, so "Stopped" stays.
        QCOMPARE(QCoreApplication::translate("AppModel", "Stopped"),
                 loaded.startsWith(QLatin1String("de")) ? QStringLiteral("Gestoppt")
                 : loaded.startsWith(QLatin1String("es")) ? QStringLiteral("Detenido")
                                                          : QStringLiteral("Stopped"));
    }

    // Every text is translated, keeping the placeholders its source has.
    void translationsAreComplete_data()
    {
        // One row for each file found in the source folder, so a translation added later is
        // checked without a change here.
        QTest::addColumn<QString>("file");
        const QDir i18nDir(QStringLiteral(TOLVA_SOURCE_DIR "/app/i18n"));
        const QStringList files = i18nDir.entryList({QStringLiteral("tolva_*.ts")});
        // The two known files must be among them, so a wrong folder fails here instead of yielding
        // a table with no rows.
        QVERIFY(files.contains(QStringLiteral("tolva_de.ts")));
        QVERIFY(files.contains(QStringLiteral("tolva_es.ts")));
        for (const QString &f : files)
            QTest::newRow(qPrintable(f)) << i18nDir.filePath(f);
    }

    // Reads the file as a stream and keeps the last source text until its translation ends. Text
    // between the translation tags gathers in text, and each closed numerusform moves it into
    // forms. A plural message with the forms "%n Minute" and "%n Minuten" thus ends with two
    // entries, both compared with the source's markers; a plain message ends with one.
    void translationsAreComplete()
    {
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(f.readAll());
        QString source;
        QString text;
        QStringList forms;
        bool inTranslation = false;
        int messages = 0;
        QSet<QString> contexts;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("name")) {
                // readElementText() reads past the closing tag as well, so neither names nor
                // sources reach the branches for characters and end tags.
                contexts.insert(xml.readElementText());
            } else if (xml.isStartElement() && xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
                ++messages;
            } else if (xml.isStartElement() && xml.name() == QLatin1String("translation")) {
                // Qt's tools mark unfinished, vanished and obsolete entries with a type attribute,
                // so a finished translation is one without it.
                QVERIFY2(xml.attributes().value(QLatin1String("type")).isEmpty(), qPrintable(source));
                inTranslation = true;
                text.clear();
                forms.clear();
            } else if (xml.isCharacters() && inTranslation) {
                // Appended rather than assigned, because the reader may hand over one text in
                // several pieces. Line breaks between numerus forms are gathered too, which is
                // harmless: the checks trim the text and look at markers alone.
                text += xml.text();
            } else if (xml.isEndElement() && xml.name() == QLatin1String("numerusform")) {
                forms << text;
                text.clear();
            } else if (xml.isEndElement() && xml.name() == QLatin1String("translation")) {
                // Plain text, or the numerus forms one after another.
                inTranslation = false;
                // No numerusform was closed, so the text itself is the single form. An empty
                // translation also ends here and then fails the check for blank text.
                if (forms.isEmpty())
                    forms << text;
                for (const QString &t : std::as_const(forms)) {
                    QVERIFY2(!t.trimmed().isEmpty(), qPrintable(source));
                    // Holds for every form separately: a singular written as "eine Minute" without
                    // the source's %n would fail.
                    QCOMPARE(markers(t), markers(source));
                }
            }
        }
        // atEnd() also turns true on a parse error, so without this check a file broken off
        // halfway would pass on the strength of its first half.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // A floor against a nearly empty file, which would otherwise pass for lack of anything to
        // fail.
        QVERIFY(messages >= 60);
        // The texts of the window's QML and of the C++ sources both.
        for (const char *context : {"Main", "SettingsTab", "AppModel", "MiningSession", "Pauses", "PlatformWords", "Installer", "Regions"})
            QVERIFY2(contexts.contains(QLatin1String(context)), context);
    }

    // The model's pause reasons in German: the status line and the activity
    // log show them translated, the rig report keeps the English reason the
    // service and the website read. The macOS build keeps its own words.
    void pauseReasonShownTranslated_data()
    {
        // The platform travels as an int and is cast back in the test. Both platforms' rows run on
        // whichever machine builds the test, since only the words differ.
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        const int onLinux = int(Platform::Linux);
        const int onMac = int(Platform::MacOS);
        QTest::newRow("on battery") << onLinux << "battery" << "on battery" << "im Akkubetrieb";
        QTest::newRow("power saver") << onLinux << "saver" << "power saver mode" << "Energiesparmodus";
        QTest::newRow("signed out") << onLinux << "signedOut" << "signed out - sign in to keep mining"
                                    << "abgemeldet – zum Weiterminen anmelden";
        QTest::newRow("service unreachable") << onLinux << "service" << "cannot reach the Tolva server - retrying"
                                             << "Tolva-Server nicht erreichbar – neuer Versuch";
        QTest::newRow("hot, Linux") << onLinux << "hot" << "computer is hot" << "Computer ist heiß";
        QTest::newRow("hot, macOS") << onMac << "hot" << "Mac is hot" << "Mac ist heiß";
        QTest::newRow("in use, Linux") << onLinux << "inUse" << "you are using this computer"
                                       << "Sie benutzen diesen Computer";
        QTest::newRow("in use, macOS") << onMac << "inUse" << "you are using this Mac" << "Sie benutzen diesen Mac";
    }

    void pauseReasonShownTranslated()
    {
        QFETCH(int, platform);
        QFETCH(QString, cause);
        QFETCH(QString, english);
        QFETCH(QString, german);
        translator = i18n::install(QLocale(QStringLiteral("de_DE")));
        QVERIFY(translator);
        // Replaces the words the fake host came with before anything asks for a pause reason, so
        // the macOS rows read "Mac" where the Linux ones read "computer".
        m->host().words = platformWords(Platform(platform), QStringLiteral(TOLVA_DEFAULT_XMRIG_URL));

        // Signed in and heard from the service, unless the row is about that.
        if (cause != QLatin1String("signedOut"))
            m->account()->client().setToken(QString(64, QLatin1Char('a')));
        // Setting the time last heard to the host's present uptime makes the service count as
        // heard just now. The "service" row leaves this out and so runs into the unreachable
        // reason.
        if (cause != QLatin1String("service"))
            m->fee()->change([this](FeeLedger &f) { f.setLastHeard(host->uptime); });
        // The machine below is on battery, in power saver mode, hot and in use all at once, and
        // these four settings decide which of that counts. In the "hot" row just pauseWhenHot is
        // on, so heat must be the reason given. In the "signedOut" and "service" rows all four are
        // off, leaving the account or the connection as the cause.
        Settings s = m->s();
        s.setPauseOn(QStringLiteral("pauseOnBattery"), cause == QLatin1String("battery"));
        s.setPauseOn(QStringLiteral("pauseInPowerSaver"), cause == QLatin1String("saver"));
        s.setPauseOn(QStringLiteral("pauseWhenHot"), cause == QLatin1String("hot"));
        s.setPauseOn(QStringLiteral("awayOnly"), cause == QLatin1String("inUse"));
        m->setS(s);
        host->onBattery = true;
        host->desktop->powerSaver = true;
        host->thermal = Thermal::Serious;
        host->desktop->presence = Presence{true, 0.0, false};
        // A pause presumes that mining is wanted; the tick then has to find the reason to hold it
        // back.
        m->setWant(true);
        m->tick();
        QVERIFY(waitForJobs(*m));

        QCOMPARE(m->pausedFor(), english);
        QCOMPARE(m->pausedForText(), german);
        QVERIFY(!m->log().isEmpty());
        // The first 11 characters of a log line are its time stamp with the space after it, as in
        // "[12:00:00] ". Borrowing the stamp of the first line works because the whole row happens
        // at one moment of the fake clock.
        QVERIFY2(m->log().contains(m->log().first().left(11) + QStringLiteral("Pausiert: ") + german),
                 qPrintable(m->log().join(QLatin1Char('\n'))));
        const QJsonObject report = m->reportBody();
        // The report must carry the English text while the same model shows the German one, so the
        // two cannot come from one translated string.
        QCOMPARE(report.value(QLatin1String("why")).toString(), english);
        QCOMPARE(report.value(QLatin1String("status")).toString(), QStringLiteral("paused"));

        // The status line says it in full, even at the smallest size.
        open(QStringLiteral("dashboard"), QSize(640, 560));
        QQuickItem *status = find(QStringLiteral("statusText"));
        QCOMPARE(status->property("text").toString(), QStringLiteral("Pausiert: ") + german);
        QVERIFY(!status->property("truncated").toBool());
        // One pixel of slack for rounding. This catches text that is not elided and yet runs wider
        // than its item, which the truncated flag would not tell.
        QVERIFY(status->property("contentWidth").toReal() <= status->width() + 1);
    }

    // Start refused: the message bar says why in German, in full at the
    // smallest size.
    void startMessageShownTranslated_data()
    {
        // Each row breaks one condition and meets those listed before it. The miner is missing in
        // all four, so the first three also fix the order of the checks: sign-in, pool user and
        // worker name are reported ahead of the install.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("german");
        QTest::newRow("signed out") << false << "krxABC123" << "rig1"
                                    << "Melden Sie sich zuerst bei Ihrem Tolva-Konto an (Reiter „Konto“). "
                                       "Es speichert Ihre Statistik und die Gebührenzählung.";
        QTest::newRow("no pool user") << true << "" << "rig1"
                                      << "Geben Sie Ihren Kryptex-Benutzernamen (zum Beispiel krxABC123) "
                                         "oder eine Monero-Wallet-Adresse ein.";
        QTest::newRow("bad worker name") << true << "krxABC123" << "my rig"
                                         << "Worker-Name: nur Buchstaben, Ziffern, - und _ (höchstens 32).";
        QTest::newRow("not installed") << true << "krxABC123" << "rig1"
                                       << "Installieren Sie zuerst den Miner (Schaltfläche unten).";
    }

    void startMessageShownTranslated()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, user);
        QFETCH(QString, worker);
        QFETCH(QString, german);
        translator = i18n::install(QLocale(QStringLiteral("de_DE")));
        QVERIFY(translator);
        if (signedIn)
            m->account()->client().setToken(QString(64, QLatin1Char('a')));
        Settings s = m->s();
        s.user = user;
        s.worker = worker;
        m->setS(s);
        // The start is refused inside toggle(), which must leave the wish to mine off and put the
        // reason in the message.
        m->toggle();
        QVERIFY(!m->want());
        QCOMPARE(m->message(), german);
        open(QStringLiteral("dashboard"), QSize(640, 560));
        QQuickItem *banner = find(QStringLiteral("bannerText"));
        QCOMPARE(banner->property("text").toString(), german);
        QVERIFY(!banner->property("truncated").toBool());
    }

    // The service's refusals at sign-in, shown in German; texts the
    // application does not know are shown as the service sent them.
    void serviceTextShownTranslated_data()
    {
        // The waiting texts share one pattern with a changing middle. "5 minutes" becomes "5
        // Minuten", while "a while" is no number with a unit and is put into the German sentence
        // as it came. "soon seconds" ends in a known unit but has no number, so it stays whole.
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("german");
        QTest::newRow("wrong password") << "Wrong e-mail address or password." << "E-Mail-Adresse oder Passwort falsch.";
        QTest::newRow("wait minutes") << "Too many tries; wait 5 minutes before the next."
                                      << "Zu viele Versuche; warten Sie 5 Minuten bis zum nächsten.";
        QTest::newRow("wait seconds") << "Too many tries; wait 45 seconds before the next."
                                      << "Zu viele Versuche; warten Sie 45 Sekunden bis zum nächsten.";
        QTest::newRow("value not known") << "Too many tries; wait a while before the next."
                                         << "Zu viele Versuche; warten Sie a while bis zum nächsten.";
        QTest::newRow("unit without a number") << "soon seconds" << "soon seconds";
        QTest::newRow("text not known") << "The moon is in the way." << "The moon is in the way.";
    }

    void serviceTextShownTranslated()
    {
        QFETCH(QString, sent);
        QFETCH(QString, german);
        translator = i18n::install(QLocale(QStringLiteral("de_DE")));
        QVERIFY(translator);
        StubServer svc;
        // The refusal comes as a 401 whose JSON body holds the text under "error", which is where
        // the application has to find it.
        svc.on("/api/login", StubServer::json(401, QJsonDocument(QJsonObject{{QStringLiteral("error"), sent}}).toJson()));
        // A second model, because the address of the service is fixed when a model is built and
        // the stub's port is known only now. Its own subfolder keeps its files apart from those of
        // m.
        AppModel signingIn(testEndpoints(dir->filePath(QStringLiteral("signin")), svc.url(QStringLiteral("/api"))),
                        fakeHost(host));
        signingIn.tickTimer()->stop();
        // waitFor() runs the event loop until the coroutine is done, so the request and the stub's
        // answer can take place meanwhile.
        const std::optional<QString> failure =
            QCoro::waitFor(signingIn.account()->signIn(QStringLiteral("sam@example.com"), QStringLiteral("password"), false));
        // A sign-in that wrongly succeeded yields no failure text, so it compares as empty and the
        // row fails.
        QCOMPARE(failure.value_or(QString()), german);
    }

    // Figures in the window take the language's decimal mark; the rig report's
    // hashrate keeps the point.
    void numbersInTheWindowsLanguage_data()
    {
        // 12345.678 at two places rounds up to 12345,68 and gets no thousands separator; 1234 H/s
        // is shown as 1,23 kH/s.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("fixed");
        QTest::addColumn<QString>("hashrate");
        QTest::newRow("German") << "de_DE" << "12345,68" << "1,23 kH/s";
        QTest::newRow("Spanish") << "es_ES" << "12345,68" << "1,23 kH/s";
        QTest::newRow("English") << "en_US" << "12345.68" << "1.23 kH/s";
    }

    void numbersInTheWindowsLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, fixed);
        QFETCH(QString, hashrate);
        translator = i18n::install(QLocale(language));
        QCOMPARE(Ui::fixed(12345.678, 2), fixed);
        QCOMPARE(Ui::hashrate(1234), hashrate);

        m->account()->client().setToken(QString(64, QLatin1Char('a')));
        m->setWant(true);
        m->session()->setRunning(true);
        m->session()->setHashrate(1234);
        // Checked while the translation is still installed: Ui::hashrate() has just given a comma
        // for the same 1234, and the report must not.
        QCOMPARE(m->reportBody().value(QLatin1String("hashrate")).toString(), QStringLiteral("1.23 kH/s"));

        // Back to the point once the translation is gone.
        delete translator;
        // Cleared so that cleanup() does not delete the translator a second time.
        translator = nullptr;
        QCOMPARE(Ui::fixed(12345.678, 2), QStringLiteral("12345.68"));
    }

    // The region list shows German names; the setting keeps the English one.
    void regionShownTranslated()
    {
        translator = i18n::install(QLocale(QStringLiteral("de_DE")));
        QVERIFY(translator);
        open(QStringLiteral("settings"), QSize(640, 560));
        QQuickItem *box = find(QStringLiteral("regionBox"));
        QVERIFY(box);
        // Entry 2 is picked by its place in the list. The box then shows the German name and the
        // setting holds the English one, so the saved value means the same whatever language the
        // window has.
        QVERIFY(QMetaObject::invokeMethod(box, "pick", Q_ARG(int, 2)));
        QCOMPARE(box->property("displayText").toString(), QStringLiteral("Nordamerika"));
        QCOMPARE(m->s().region, QStringLiteral("North America"));
    }

    // Every tab at the smallest and the opening size, in German (longer
    // words) and in a dark scheme: no text is cut off or spills out of the
    // window.
    void nothingCutOff_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QSize>("size");
        // Four looks at two sizes give eight rows for each tab. English is there in dark too, so
        // the source texts are measured as well.
        const QList<std::pair<QString, bool>> looks = {{"de_DE", false}, {"de_DE", true}, {"es_ES", false}, {"en", true}};
        for (const auto &[language, dark] : looks)
            for (const QString &tab : windowTabs)
                for (const QSize size : {QSize(640, 560), QSize(720, 660)})
                    QTest::addRow("%s %s %s %dx%d", qPrintable(language), dark ? "dark" : "light", qPrintable(tab),
                                  size.width(), size.height())
                        << language << dark << tab << size;
    }

    void nothingCutOff()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        QFETCH(QString, tab);
        QFETCH(QSize, size);
        translator = i18n::install(QLocale(language));
        // Set before open(), so the window's colours are taken from the dark palette from the
        // start.
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        fill();
        if (tab == QLatin1String("account"))
            m->account()->client().setToken(std::nullopt);  // the sign-in form
        open(tab, size);
        // Proves that the scheme asked for is the one in use; otherwise a dark row could pass
        // while looking at a light window.
        QCOMPARE(Ui::text().lightness() > 128, dark);

        const QRectF window(0, 0, w->width(), w->height());
        for (QQuickItem *i : allItems(w->contentItem())) {
            // isVisible() is false for an item inside a hidden parent too, so texts of tabs not
            // shown are skipped. The type is matched by its class name, which also takes in labels
            // derived from it.
            if (!i->isVisible() || !i->inherits("QQuickText"))
                continue;
            const QString text = i->property("text").toString();
            if (text.isEmpty() || i->objectName() == QLatin1String("subtitleText"))
                continue;  // the subtitle gives way to the status by design
            QVERIFY2(!i->property("truncated").toBool(), qPrintable(text));
            // The item's own rectangle in window coordinates. Left and right edges are compared,
            // not the height. QRectF's right() is x plus width, so 640 for the smallest window,
            // and half a pixel is allowed for fractional positions.
            const QRectF r = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
            QVERIFY2(r.left() >= 0 && r.right() <= window.right() + 0.5, qPrintable(text));
            // The item can lie inside the window while its text runs past the item's edge, so the
            // text's own width is compared too.
            QVERIFY2(i->property("contentWidth").toReal() <= i->width() + 1, qPrintable(text));
        }

        const QString out = qEnvironmentVariable("TOLVA_SCREENSHOT_DIR");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            // Reached after the checks, so a failing row saves nothing. Language, scheme, tab and
            // size are all in the name, as in "de_DE-dark-tabsettings-640x560.png", which keeps
            // one row from overwriting another.
            w->grabWindow().save(QDir(out).filePath(QStringLiteral("%1-%2-tab%3-%4x%5.png")
                                                        .arg(language, dark ? "dark" : "light")
                                                        .arg(tab)
                                                        .arg(size.width())
                                                        .arg(size.height())));
        }
    }
};

// Runs with a GUI application object, which windows, palettes and fonts need.
QTEST_MAIN(TestI18n)
#include "test_i18n.moc"
