// The window in another language: which translation the desktop's language
// picks, the translations' placeholders, and every tab in German at the
// smallest and the opening size, light and dark, with nothing cut off.
//
// With TOLVA_SCREENSHOT_DIR set, the German and dark windows are also saved
// there as PNG files, to be looked at.
#include "testenv.h"

#include "app/i18n.h"
#include "app/shell.h"
#include "app/ui.h"

#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TolvaPlugin)

namespace {

QList<QQuickItem *> allItems(QQuickItem *root)
{
    QList<QQuickItem *> items = {root};
    for (qsizetype i = 0; i < items.size(); ++i)
        items += items[i]->childItems();
    return items;
}

QQuickItem *findIn(QQuickItem *root, const QString &name)
{
    for (QQuickItem *i : allItems(root))
        if (i->objectName() == name)
            return i;
    return nullptr;
}

// The %1...%9 and %n of a text, without repeats.
QSet<QString> markers(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("%[1-9n]"));
    QSet<QString> found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured());
    return found;
}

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

class TestI18n : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<HostState> host;
    std::unique_ptr<Miner> m;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *w = nullptr;
    QTranslator *translator = nullptr;

    void open(int tab, QSize size)
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        w = shell::openMainWindow(*engine, m.get());
        QVERIFY(w);
        w->setProperty("tab", tab);
        w->resize(size);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->grabWindow();
    }

    QQuickItem *find(const QString &name) const { return findIn(w->contentItem(), name); }

    // A model with content on every tab, the longest texts where there is a choice.
    void fill()
    {
        m->setToken(QString(64, QLatin1Char('a')));
        m->setAccount(QStringLiteral("sam@example.com"));
        m->setInstalled(false);
        m->setWant(true);
        m->setRunning(true);
        m->setFeeMode(true);
        m->setFeeLeft(595);
        m->setHashrate(2345.6);
        m->setThreads(4);
        m->setAccepted(128);
        m->setRejected(2);
        m->setLifetimeHours(12.345);
        m->setEstPerHashDay(2.5e-7);
        m->setUsdPerXmr(160);
        m->setFeePct(2);
        m->setOwed(37.6);
        m->setMessage(QStringLiteral("Saved."));
    }

private slots:
    void initTestCase() { shell::prepareQml(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        qputenv("XDG_CONFIG_HOME", dir->filePath(QStringLiteral("config")).toUtf8());
        host = std::make_shared<HostState>();
        m = std::make_unique<Miner>(testEndpoints(dir->path()), fakeHost(host));
        m->tickTimer()->stop();
    }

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
        QCOMPARE(translator ? translator->language() : QString(), loaded);
        QCOMPARE(QCoreApplication::translate("Main", "Stopped"),
                 loaded.startsWith(QLatin1String("de")) ? QStringLiteral("Gestoppt")
                 : loaded.startsWith(QLatin1String("es")) ? QStringLiteral("Detenido")
                                                          : QStringLiteral("Stopped"));
    }

    // Every text is translated, keeping the placeholders its source has.
    void translationsAreComplete_data()
    {
        QTest::addColumn<QString>("file");
        const QDir i18nDir(QStringLiteral(TOLVA_SOURCE_DIR "/app/i18n"));
        const QStringList files = i18nDir.entryList({QStringLiteral("tolva_*.ts")});
        QVERIFY(files.contains(QStringLiteral("tolva_de.ts")));
        QVERIFY(files.contains(QStringLiteral("tolva_es.ts")));
        for (const QString &f : files)
            QTest::newRow(qPrintable(f)) << i18nDir.filePath(f);
    }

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
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
                ++messages;
            } else if (xml.isStartElement() && xml.name() == QLatin1String("translation")) {
                QVERIFY2(xml.attributes().value(QLatin1String("type")).isEmpty(), qPrintable(source));
                inTranslation = true;
                text.clear();
                forms.clear();
            } else if (xml.isCharacters() && inTranslation) {
                text += xml.text();
            } else if (xml.isEndElement() && xml.name() == QLatin1String("numerusform")) {
                forms << text;
                text.clear();
            } else if (xml.isEndElement() && xml.name() == QLatin1String("translation")) {
                // Plain text, or the numerus forms one after another.
                inTranslation = false;
                if (forms.isEmpty())
                    forms << text;
                for (const QString &t : std::as_const(forms)) {
                    QVERIFY2(!t.trimmed().isEmpty(), qPrintable(source));
                    QCOMPARE(markers(t), markers(source));
                }
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(messages >= 60);
    }

    // Every tab at the smallest and the opening size, in German (longer
    // words) and in a dark scheme: no text is cut off or spills out of the
    // window.
    void nothingCutOff_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QSize>("size");
        const QList<std::pair<QString, bool>> looks = {{"de_DE", false}, {"de_DE", true}, {"es_ES", false}, {"en", true}};
        for (const auto &[language, dark] : looks)
            for (int tab = 0; tab < 4; ++tab)
                for (const QSize size : {QSize(640, 560), QSize(720, 660)})
                    QTest::addRow("%s %s tab %d %dx%d", qPrintable(language), dark ? "dark" : "light", tab,
                                  size.width(), size.height())
                        << language << dark << tab << size;
    }

    void nothingCutOff()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        QFETCH(int, tab);
        QFETCH(QSize, size);
        translator = i18n::install(QLocale(language));
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        fill();
        if (tab == 2)
            m->setToken(std::nullopt);  // the sign-in form
        open(tab, size);
        QCOMPARE(Ui::text().lightness() > 128, dark);

        const QRectF window(0, 0, w->width(), w->height());
        for (QQuickItem *i : allItems(w->contentItem())) {
            if (!i->isVisible() || !i->inherits("QQuickText"))
                continue;
            const QString text = i->property("text").toString();
            if (text.isEmpty() || i->objectName() == QLatin1String("subtitleText"))
                continue;  // the subtitle gives way to the status by design
            QVERIFY2(!i->property("truncated").toBool(), qPrintable(text));
            const QRectF r = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
            QVERIFY2(r.left() >= 0 && r.right() <= window.right() + 0.5, qPrintable(text));
            QVERIFY2(i->property("contentWidth").toReal() <= i->width() + 1, qPrintable(text));
        }

        const QString out = qEnvironmentVariable("TOLVA_SCREENSHOT_DIR");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            w->grabWindow().save(QDir(out).filePath(QStringLiteral("%1-%2-tab%3-%4x%5.png")
                                                        .arg(language, dark ? "dark" : "light")
                                                        .arg(tab)
                                                        .arg(size.width())
                                                        .arg(size.height())));
        }
    }
};

QTEST_MAIN(TestI18n)
#include "test_i18n.moc"
