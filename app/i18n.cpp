#include "i18n.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTranslator>

Q_LOGGING_CATEGORY(lcI18n, "tolva.i18n", QtWarningMsg)

namespace i18n {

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
            qCDebug(lcI18n) << "texts in" << translator->language() << "for" << language;
            return translator;
        }
        delete translator;
    }
    return nullptr;
}

} // namespace i18n
