#include "validation/names.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>

#include <utility>

namespace tolva {

bool isDefaultIgnorable(char32_t c)
{
    // Default_Ignorable_Code_Point of the Unicode character database
    // (DerivedCoreProperties.txt), whole ranges as listed there.
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},
        {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
        {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0000, 0xE0FFF},
    };
    for (const auto &[first, last] : ranges)
        if (c >= first && c <= last)
            return true;
    return false;
}

QString normalEmail(const QString &email)
{
    const QList<uint> folded = email.normalized(QString::NormalizationForm_KC).toUcs4();
    QList<uint> kept;
    kept.reserve(folded.size());
    for (uint c : folded)
        if (!isDefaultIgnorable(char32_t(c)))
            kept.append(c);
    // Dropping a joiner between a letter and its mark may leave a pair that
    // composes, and lower case may leave one that does not: one more pass.
    QString out = QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size())
                      .toLower()
                      .normalized(QString::NormalizationForm_KC)
                      .trimmed();
    // "x.test." is the fully qualified name of "x.test": the same mailbox.
    if (out.contains(QLatin1Char('@')))
        while (out.endsWith(QLatin1Char('.')))
            out.chop(1);
    return out;
}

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

bool isCurrencyCode(const QString &s)
{
    return s.size() == 3 && std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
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
