#include "ui.h"

#include "core/host.h"
#include "core/settings.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>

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
}

QColor Ui::text()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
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
    // QString::asprintf formats like the C locale: "." and no grouping.
    return QString::asprintf("%.*f", std::clamp(decimals, 0, 17), value);
}

QString Ui::hashrate(double h)
{
    return fmtH(h);
}

QUrl Ui::fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

bool Ui::pressKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}
