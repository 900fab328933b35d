/*
 * Combines the portal's colour-scheme and accent settings with the application palette into one
 * answer on what to draw. The first instance() call installs an event filter on the application
 * and sends the portal reads without waiting. Replies and later change signals both end in take(),
 * which stores a value and emits changed() if it differs from the old one. dark() and colour()
 * work from m_scheme and the current palette at each call, so users need only ask again after
 * changed(). Until a reply arrives the scheme is NoPreference and the palette decides.
 */
#include "appearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAppearance, "tolva.appearance", QtWarningMsg)

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");
const QString accentKey = QStringLiteral("accent-color");

// The portal wraps a setting's value in one variant more than it needs to
// (Read) or not (SettingChanged): unwrap every layer.
QVariant unwrap(QVariant v)
{
    // A variant holding a variant holding 1 takes two rounds and gives 1; a bare value passes
    // through untouched.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

// The colours used when the palette does not match the desktop's scheme, for
// example a Qt application on a desktop whose Qt theme has no dark palette.
QColor builtIn(bool dark, QPalette::ColorRole role)
{
    switch (role) {
    case QPalette::Window:
        return dark ? QColor(0x24, 0x24, 0x24) : QColor(0xf6, 0xf5, 0xf4);
    case QPalette::Base:
        return dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xff, 0xff, 0xff);
    case QPalette::Highlight:
        return dark ? QColor(0x1b, 0x5f, 0xc4) : QColor(0x35, 0x84, 0xe4);
    case QPalette::HighlightedText:
        return QColor(0xff, 0xff, 0xff);
    // Roles without a case get the text colour, so another background role needs its own case
    // before colour() is asked for it.
    default:
        return dark ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1d, 0x1d, 0x1f);
    }
}

// Compares the two colours instead of using a threshold: text #f2f2f2 (lightness 242) on a window
// of #242424 (36) is dark. Equal lightness counts as light.
bool paletteIsDark(const QPalette &p)
{
    return p.color(QPalette::Active, QPalette::Window).lightness()
        < p.color(QPalette::Active, QPalette::WindowText).lightness();
}

} // namespace

DesktopAppearance *DesktopAppearance::instance()
{
    // Lives as long as the application, whose palette it watches.
    static DesktopAppearance *self = new DesktopAppearance;
    return self;
}

DesktopAppearance::DesktopAppearance()
{
    // This runs once per process, so the application object must exist before the first instance()
    // call; otherwise no filter is installed and palette changes go unseen.
    if (auto *app = QCoreApplication::instance()) {
        setParent(app);
        app->installEventFilter(this);
    }
    readPortal();
}

bool DesktopAppearance::dark() const
{
    switch (m_scheme) {
    case PreferDark:
        return true;
    case PreferLight:
        return false;
    default:
        return paletteIsDark(QGuiApplication::palette());
    }
}

QColor DesktopAppearance::colour(QPalette::ColorRole role) const
{
    const QPalette p = QGuiApplication::palette();
    const bool d = dark();
    // With PreferDark and a light palette, d is true and paletteIsDark(p) false, so Window comes
    // out as the built-in #242424. With NoPreference both sides are the same test, so the palette
    // is used.
    return d == paletteIsDark(p) ? p.color(QPalette::Active, role) : builtIn(d, role);
}

bool DesktopAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application also sees events meant for other objects; checking `watched`
    // keeps this to the application's own event. The event itself is passed on, not consumed.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        emit changed();
    return QObject::eventFilter(watched, event);
}

void DesktopAppearance::readPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribing before reading means a change made between the two is not missed. If it fails,
    // the reads below still go out.
    if (!bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QDBusMessage))))
        qCWarning(lcAppearance) << "cannot follow the portal's settings:" << bus.lastError().message();
    for (const QString &key : {schemeKey, accentKey}) {
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                           QStringLiteral("Read"));
        call << appearanceNamespace << key;
        // Asynchronous: a desktop without a portal must not hold up the start.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
        // `key` is captured by value because the list the loop runs over is gone by the time the
        // reply comes.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *w) {
            // The watcher is still emitting its signal here, so it may only be deleted later; `w`
            // stays usable below.
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                take(key, reply.arguments().constFirst());
            else
                qCDebug(lcAppearance) << "portal has no" << key << ":" << reply.errorMessage();
        });
    }
}

void DesktopAppearance::onSettingChanged(const QDBusMessage &message)
{
    // (namespace, key, value)
    const QList<QVariant> args = message.arguments();
    // The size is tested first because at() needs a valid index.
    if (args.size() == 3 && args.at(0).toString() == appearanceNamespace)
        take(args.at(1).toString(), args.at(2));
}

void DesktopAppearance::take(const QString &key, const QVariant &wrapped)
{
    const QVariant value = unwrap(wrapped);
    if (key == schemeKey) {
        const uint v = value.toUInt();
        // Values other than 1 and 2, including a value that is no number (toUInt() gives 0),
        // become NoPreference.
        const Scheme s = v == PreferDark ? PreferDark : v == PreferLight ? PreferLight : NoPreference;
        if (s == m_scheme)
            return;
        m_scheme = s;
    } else if (key == accentKey) {
        // Three doubles from 0 to 1; anything outside means "no accent".
        QColor c;
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument arg = qvariant_cast<QDBusArgument>(value);
            double r = -1, g = -1, b = -1;
            arg.beginStructure();
            arg >> r >> g >> b;
            arg.endStructure();
            // For example (0.2, 0.4, 0.8) gives #3366cc, while (-1, -1, -1) leaves the colour
            // invalid.
            if (r >= 0 && r <= 1 && g >= 0 && g <= 1 && b >= 0 && b <= 1)
                c = QColor::fromRgbF(float(r), float(g), float(b));
        }
        if (c == m_accent)
            return;
        m_accent = c;
    } else {
        return;
    }
    emit changed();
}
