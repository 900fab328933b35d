#include "servicetexts.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// The service's texts, byte for byte as it sends them; %1 stands for a value.
const char *const serviceTextsTable[] = {
    QT_TRANSLATE_NOOP("ServiceTexts", "Enter your e-mail address and your password."),
    QT_TRANSLATE_NOOP("ServiceTexts", "That does not look like an e-mail address."),
    QT_TRANSLATE_NOOP("ServiceTexts", "The password must have at least 8 characters."),
    QT_TRANSLATE_NOOP("ServiceTexts", "The password contains a character that is not valid text."),
    QT_TRANSLATE_NOOP("ServiceTexts", "The password is too long."),
    QT_TRANSLATE_NOOP("ServiceTexts", "An account with this e-mail address already exists."),
    QT_TRANSLATE_NOOP("ServiceTexts", "Wrong e-mail address or password."),
    QT_TRANSLATE_NOOP("ServiceTexts", "This account is disabled; ask the service's operator."),
    QT_TRANSLATE_NOOP("ServiceTexts", "Too many sign-ins at once; try again in a moment."),
    QT_TRANSLATE_NOOP("ServiceTexts", "Too many tries; wait %1 before the next."),
    QT_TRANSLATE_NOOP("ServiceTexts", "%1 seconds"),
    QT_TRANSLATE_NOOP("ServiceTexts", "%1 minutes"),
    QT_TRANSLATE_NOOP("ServiceTexts", "Sign in first."),
    QT_TRANSLATE_NOOP("ServiceTexts", "Your session is not valid; sign in again."),
    QT_TRANSLATE_NOOP("ServiceTexts", "Your session has ended; sign in again."),
    QT_TRANSLATE_NOOP("ServiceTexts", "The request body must be a JSON object."),
    QT_TRANSLATE_NOOP("ServiceTexts", "The service could not complete the request; try again later."),
};

QString translated(const char *source)
{
    return QCoreApplication::translate("ServiceTexts", source);
}

} // namespace

QString serviceTexts::shown(const QString &text)
{
    for (const char *source : serviceTextsTable) {
        const QString pattern = QString::fromUtf8(source);
        const qsizetype at = pattern.indexOf(QLatin1String("%1"));
        if (at < 0) {
            if (text == pattern)
                return translated(source);
            continue;
        }
        // The text around %1 must match; what stands in its place is the value.
        const QString before = pattern.left(at);
        const QString after = pattern.mid(at + 2);
        if (text.size() <= before.size() + after.size() || !text.startsWith(before) || !text.endsWith(after))
            continue;
        const QString value = text.mid(before.size(), text.size() - before.size() - after.size());
        // A number is left as it is; a value that is itself a known text
        // ("5 minutes") is translated too. A text that starts with its value
        // ("%1 seconds") is a unit, and takes only a number.
        static const QRegularExpression number(QStringLiteral("\\A[0-9]+\\z"));
        const bool isNumber = number.match(value).hasMatch();
        if (before.isEmpty() && !isNumber)
            continue;
        return translated(source).arg(isNumber ? value : shown(value));
    }
    return text;
}
