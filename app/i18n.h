// The application's texts in the desktop's language.
#pragma once

#include <QLocale>

class QTranslator;

namespace i18n {

// Installs the translation for the first language of `locale`'s list of user
// interface languages that the application ships (German, Spanish) and
// returns it (owned by the application object; deleting it uninstalls it).
// Returns nullptr and installs nothing when English comes first or no listed
// language is shipped. Call once, after the application object is made and
// before the window is built.
QTranslator *install(const QLocale &locale = QLocale::system());

// How the window writes numbers: the decimal mark of the language installed
// above ("2,35" in German), without digit grouping; the C locale ("2.35")
// while no translation is installed.
QLocale numbers();

} // namespace i18n
