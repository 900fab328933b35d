#include "validation/names.h"

#include <QRegularExpression>

namespace tolva {

QString normalEmail(const QString &email) { return email.trimmed().toLower(); }

bool isEmail(const QString &e)
{
    if (e.size() < 3 || e.size() > 254)
        return false;
    const qsizetype at = e.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != e.lastIndexOf(QLatin1Char('@')) || at == e.size() - 1)
        return false;
    for (QChar c : e)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool isWorkerName(const QString &s)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,32}")));
    return re.match(s).hasMatch();
}

bool isKrxName(const QString &s)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._@-]{1,128}")));
    return re.match(s).hasMatch();
}

bool isFeeUser(const QString &s)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._@-]{3,100}")));
    return re.match(s).hasMatch();
}

bool isRigCommand(const QString &s)
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("pause|resume|work:(50|60|70|80|90|100)")));
    return re.match(s).hasMatch();
}

bool isMirrorFileName(const QString &s)
{
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-][A-Za-z0-9._-]*")));
    return re.match(s).hasMatch();
}

QString newPasswordProblem(const QString &password)
{
    if (password.toUcs4().size() < 8)
        return QStringLiteral("The password must have at least 8 characters.");
    // A lone UTF-16 surrogate has no UTF-8 form: it would be stored as
    // "?", and every other password with a "?" in its place would match.
    if (!password.isValidUtf16())
        return QStringLiteral("The password contains a character that is not valid text.");
    if (password.toUtf8().size() > kMaxPasswordBytes)
        return QStringLiteral("The password is too long.");
    return {};
}

} // namespace tolva
