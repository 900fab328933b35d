#include "i18n.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTranslator>

Q_LOGGING_CATEGORY(lcI18n, "tolva.i18n", QtWarningMsg)

namespace i18n {

namespace {
// The translation install() put in place; gone when it is deleted.
QPointer<QTranslator> installed;
} // namespace

QTranslator *install(const QLocale &locale)
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    // The languages in the user's order of preference ("de-DE", "en-US", ...):
    // the first one the application speaks wins, English (the source texts)
    // included.
    const QStringList languages = locale.uiLanguages();
    for (QString language : languages) {
        language.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (language == QLatin1String("C") || language.startsWith(QLatin1String("en")))
            return nullptr;
        auto *translator = new QTranslator(app);
        // Tries tolva_de_DE.qm, then tolva_de.qm.
        if (translator->load(QStringLiteral("tolva_") + language, QStringLiteral(":/i18n"))) {
            QCoreApplication::installTranslator(translator);
            installed = translator;
            // Qt's own texts (a network error, a process that would not
            // start) in the same language where Debian's Qt translations are
            // installed; they go with ours.
            auto *qtTexts = new QTranslator(translator);
            if (qtTexts->load(QLocale(translator->language()), QStringLiteral("qtbase"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                QCoreApplication::installTranslator(qtTexts);
            else
                delete qtTexts;
            qCDebug(lcI18n) << "texts in" << translator->language() << "for" << language;
            return translator;
        }
        delete translator;
    }
    return nullptr;
}

QLocale numbers()
{
    QLocale locale = installed ? QLocale(installed->language()) : QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace i18n
