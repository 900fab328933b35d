#include "ui.h"

#include "appearance.h"
#include "i18n.h"
#include "core/host.h"
#include "core/settings.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>

#include <cmath>

namespace {

// True when the ten digits of `font` all advance by the same width, so that
// a changing figure does not jitter.
bool hasEvenDigits(const QFont &font)
{
    const QFontMetricsF fm(font);
    const qreal w = fm.horizontalAdvance(QLatin1Char('0'));
    for (char c = '1'; c <= '9'; ++c)
        if (!qFuzzyCompare(fm.horizontalAdvance(QLatin1Char(c)), w))
            return false;
    return true;
}

} // namespace

Ui::Ui(QObject *parent) : QObject(parent)
{
    const QFont app = QGuiApplication::font();
    const QFontInfo info(app);
    // Desktop fonts are usually 9 to 11 points; never go below a readable 13 px.
    m_body = std::max<qreal>(13, info.pixelSize());

    // The family's name only: the font itself is loaded when the Log tab
    // first shows text in it.
    m_fixedFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();

    // Figures use the desktop font when its digits are already even (most
    // sans fonts on Linux: DejaVu, Noto, Cantarell); otherwise the monospaced font.
    QFont bold = app;
    bold.setBold(true);
    bold.setPixelSize(int(figure()));
    m_figureFamily = hasEvenDigits(bold) ? QFontInfo(app).family() : m_fixedFamily;

    connect(DesktopAppearance::instance(), &DesktopAppearance::changed, this, &Ui::coloursChanged);
}

QColor Ui::text()
{
    return DesktopAppearance::instance()->colour(QPalette::WindowText);
}

QColor Ui::accent()
{
    const QColor a = DesktopAppearance::instance()->accent();
    return a.isValid() ? a : blue();
}

bool Ui::dark() const
{
    return DesktopAppearance::instance()->dark();
}

QColor Ui::windowColour() const
{
    return DesktopAppearance::instance()->colour(QPalette::Window);
}

QColor Ui::baseColour() const
{
    return DesktopAppearance::instance()->colour(QPalette::Base);
}

QColor Ui::highlightColour() const
{
    return DesktopAppearance::instance()->colour(QPalette::Highlight);
}

QColor Ui::highlightedTextColour() const
{
    return DesktopAppearance::instance()->colour(QPalette::HighlightedText);
}

QColor Ui::secondary()
{
    QColor c = text();
    c.setAlphaF(0.62f);
    return c;
}

QString Ui::xmrigVersion()
{
    return ::xmrigVersion;
}

QString Ui::fixed(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 17);
    // An amount that rounds to zero is shown without a sign: "0.000", not "-0.000".
    if (value < 0 && std::abs(value) * std::pow(10.0, decimals) < 0.5)
        value = 0;
    return i18n::numbers().toString(value, 'f', decimals);
}

QString Ui::money(double value, int decimals, const QString &currency)
{
    const QString digits = fixed(std::abs(value), decimals);
    const QString zero = fixed(0, decimals);
    const QString amount = currency == QLatin1String("USD")
                               ? QCoreApplication::translate("Ui", "$%1").arg(digits)
                               : QCoreApplication::translate("Ui", "%1 %2").arg(digits, currency);
    return value < 0 && digits != zero ? QLatin1Char('-') + amount : amount;
}

QString Ui::hashrate(double h)
{
    return fmtH(h, i18n::numbers());
}

QUrl Ui::fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

bool Ui::pressKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool Ui::within(const QQuickItem *item, const QQuickItem *ancestor)
{
    return item && ancestor && (item == ancestor || ancestor->isAncestorOf(item));
}

QColor Ui::tint(const QColor &colour, qreal alpha)
{
    QColor c = colour;
    c.setAlphaF(float(std::clamp<qreal>(alpha, 0, 1)));
    return c;
}

QString Ui::fill(const QString &pattern, const QStringList &args)
{
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const int n = pattern.at(i + 1).digitValue();
            if (n >= 1 && n <= args.size()) {
                out += args.at(n - 1);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

