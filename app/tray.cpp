/*
 * Joins the application's model to the panel item. Changes in the model run refresh(), which works
 * out picture, tooltip and menu and hands them to the item; clicks come back and call the model or
 * one of the given actions. A click does not touch the menu itself: the model's signals bring the
 * next refresh.
 */
#include "app/tray.h"

#include "app/ui.h"
#include "model/appmodel.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

Tray::Tray(AppModel *m, QDBusConnection bus, Actions actions, QObject *parent)
    : QObject(parent), m_m(m), m_item(std::move(bus), QStringLiteral("tolva-miner-arm"), QStringLiteral("Tolva Miner ARM")),
      m_actions(std::move(actions))
{
    connect(&m_item, &StatusNotifierItem::hostPresentChanged, this, &Tray::hostPresentChanged);
    // Called without a check, so both actions must be set: an empty std::function throws.
    connect(&m_item, &StatusNotifierItem::activated, this, [this] { m_actions.showWindow(); });
    connect(&m_item, &StatusNotifierItem::menuTriggered, this, &Tray::onMenu);
    for (auto signal : {&AppModel::statusTextChanged, &AppModel::statusToneChanged, &AppModel::wantChanged,
                        &AppModel::pausedUntilChanged})
        connect(m_m, signal, this, &Tray::refresh);
    connect(m_m->session(), &MiningSession::hashrateChanged, this, &Tray::refresh);
    // Fills the item before any signal of the model arrives.
    refresh();
}

QImage Tray::iconFor(const QString &tone, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The application's own icon, from the nearest size at or above.
    for (int have : {16, 32, 48, 64, 128, 256}) {
        // Size 22 skips 16 and takes 32, and anything above 128 takes 256. A picture that fails to
        // load passes the turn to the next larger one.
        if (have < size && have != 256)
            continue;
        const QImage base(QStringLiteral(":/icons/%1.png").arg(have));
        if (!base.isNull()) {
            p.drawImage(QRect(0, 0, size, size), base);
            break;
        }
    }
    // The badge in the lower corner: a dot in the tone's colour, with two
    // bars while paused, ringed so that it stands out on any panel.
    const qreal d = size * 0.5;
    const QRectF badge(size - d, size - d, d, d);
    const QColor colour = tone == QLatin1String("mining")   ? Ui::green()
                        : tone == QLatin1String("paused")   ? Ui::orange()
                                                            : QColor(0x8e, 0x8e, 0x93);
    // The ring grows with the icon, 3 pixels at 48, but never gets thinner than 1.
    p.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
    p.setBrush(colour);
    p.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
    if (tone == QLatin1String("paused")) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const qreal w = d * 0.16, h = d * 0.45;
        const QPointF c = badge.center();
        // The bars run from 1.6 to 0.6 widths left of the centre and from 0.6 to 1.6 right of it,
        // leaving an even gap of 1.2 widths.
        p.drawRect(QRectF(c.x() - w * 1.6, c.y() - h / 2, w, h));
        p.drawRect(QRectF(c.x() + w * 0.6, c.y() - h / 2, w, h));
    }
    p.end();
    return image;
}

void Tray::refresh()
{
    const QString tone = m_m->statusTone();
    // The picture follows the tone only: drawn again when that changes, not
    // at every poll's new speed.
    if (tone != m_tone) {
        m_tone = tone;
        m_item.setIcon({iconFor(tone, 22), iconFor(tone, 32), iconFor(tone, 48)});
    }

    QString text = m_m->statusText();
    const double speed = m_m->session()->hashrate();
    if (tone == QLatin1String("mining") && m_m->session()->running() && speed > 0)
        text += QStringLiteral(" · ") + Ui::hashrate(speed);
    m_item.setToolTip(QStringLiteral("Tolva Miner ARM"), text);

    const bool byHand = m_m->pausedUntil().isValid();
    // Built anew each time; setMenu() drops an equal list, so a mere change of speed sends no new
    // layout.
    m_item.setMenu({
        {ShowWindow, tr("Show window")},
        {StartStop, m_m->want() ? tr("Stop mining") : tr("Start mining")},
        {PauseHour, byHand ? tr("Resume now") : tr("Pause for one hour"), m_m->want()},
        {Quit, tr("Quit")},
    });
}

void Tray::onMenu(int id)
{
    switch (id) {
    case ShowWindow:
        m_actions.showWindow();
        break;
    case StartStop: {
        // Read before toggle(), while it still tells a start from a stop.
        const bool starting = !m_m->want();
        m_m->toggle();
        // Start that cannot mine says why in the window.
        if (starting && !m_m->message().isEmpty())
            m_actions.showWindow();
        break;
    }
    case PauseHour:
        // The same test as for the label in refresh(), made again on the model's state at the
        // click.
        if (m_m->pausedUntil().isValid())
            m_m->resumeNow();
        else
            m_m->pauseForAnHour();
        break;
    case Quit:
        m_actions.quit();
        break;
    }
}
