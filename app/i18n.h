// The application's texts in the desktop's language.
#pragma once

#include <QLocale>
#include <QString>

namespace i18n {

// Installs the translation for the first language of `locale`'s list of user
// interface languages that the application ships (German, Spanish), and
// returns that language ("de", "es"); returns an empty text and installs
// nothing when English comes first or no listed language is shipped. Call
// once, after the application object is made and before the window is built.
QString install(const QLocale &locale = QLocale::system());

} // namespace i18n
