#include "desktopstate.h"

#include "x11idle.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcDesktop, "tolva.desktop")

namespace {

const QString propsIface = QStringLiteral("org.freedesktop.DBus.Properties");

const QString mutterName = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString mutterPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");

const QString saverName = QStringLiteral("org.freedesktop.ScreenSaver");
const QString saverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

const QString logindName = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString logindSession = QStringLiteral("org.freedesktop.login1.Session");

const QString upowerName = QStringLiteral("org.freedesktop.UPower");
const QString upowerPath = QStringLiteral("/org/freedesktop/UPower");

// The power-profiles daemon under its old (Debian 12) and its new name.
struct ProfilesService {
    QString name, path;
};
const ProfilesService profilesServices[] = {
    {QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles")},
    {QStringLiteral("org.freedesktop.UPower.PowerProfiles"), QStringLiteral("/org/freedesktop/UPower/PowerProfiles")},
};

// Local services answer at once; one that hangs must not hold the window.
constexpr int callTimeoutMs = 1000;

std::optional<QVariant> callOne(QDBusConnection &bus, const QString &service, const QString &path,
                                const QString &iface, const QString &method, const QVariantList &args = {})
{
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, iface, method);
    msg.setArguments(args);
    // Never start a service that is not running.
    msg.setAutoStartService(false);
    const QDBusMessage reply = bus.call(msg, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst();
}

std::optional<QVariant> busProperty(QDBusConnection &bus, const QString &service, const QString &path,
                                 const QString &iface, const QString &name)
{
    const std::optional<QVariant> v = callOne(bus, service, path, propsIface, QStringLiteral("Get"),
                                              {iface, name});
    if (!v)
        return std::nullopt;
    return qvariant_cast<QDBusVariant>(*v).variant();
}

std::optional<double> milliseconds(const std::optional<QVariant> &v)
{
    if (!v)
        return std::nullopt;
    bool ok = false;
    const qulonglong ms = v->toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return double(ms);
}

} // namespace

DesktopState::Config DesktopState::Config::fromEnvironment()
{
    Config c;
    c.session = QDBusConnection::sessionBus();
    c.system = QDBusConnection::systemBus();
    c.x11Display = qEnvironmentVariable("DISPLAY");
    c.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    c.sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    return c;
}

DesktopState::DesktopState(Config config, QObject *parent) : QObject(parent), m_c(std::move(config))
{
    if (m_c.session.isConnected()) {
        m_c.session.connect(QString(), saverPath, saverName, QStringLiteral("ActiveChanged"), this,
                            SLOT(onScreenSaverActive(bool)));
        m_c.session.connect(QString(), mutterPath, mutterName, QStringLiteral("WatchFired"), this,
                            SLOT(onWatchFired(uint)));
        m_sessionWatch = new QDBusServiceWatcher(mutterName, m_c.session,
                                                 QDBusServiceWatcher::WatchForOwnerChange, this);
        m_sessionWatch->addWatchedService(saverName);
        connect(m_sessionWatch, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
            watchScreenSaver();
            chooseIdleSource();
        });
    }
    if (m_c.system.isConnected()) {
        QStringList names{logindName, upowerName};
        for (const ProfilesService &p : profilesServices)
            names << p.name;
        m_c.system.connect(QString(), upowerPath, propsIface, QStringLiteral("PropertiesChanged"), this,
                           SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        for (const ProfilesService &p : profilesServices)
            m_c.system.connect(QString(), p.path, propsIface, QStringLiteral("PropertiesChanged"), this,
                               SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        m_systemWatch = new QDBusServiceWatcher(QString(), m_c.system, QDBusServiceWatcher::WatchForOwnerChange, this);
        m_systemWatch->setWatchedServices(names);
        connect(m_systemWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &name) {
                    if (name == logindName) {
                        watchLogind();
                        chooseIdleSource();
                    } else {
                        watchPower();
                    }
                    emit changed();
                });
    }
    watchLogind();
    watchScreenSaver();
    watchPower();
    chooseIdleSource();
}

DesktopState::~DesktopState()
{
    x11idle::close(m_display);
}

std::optional<double> DesktopState::mutterIdle()
{
    return milliseconds(callOne(m_c.session, mutterName, mutterPath, mutterName, QStringLiteral("GetIdletime")));
}

std::optional<double> DesktopState::screenSaverIdle()
{
    return milliseconds(callOne(m_c.session, saverName, saverPath, saverName, QStringLiteral("GetSessionIdleTime")));
}

bool DesktopState::x11Open()
{
    if (!m_x11Tried) {
        m_x11Tried = true;
        // Under Wayland the X server sees only the input of X11 windows.
        const bool x11Session = m_c.sessionType.isEmpty() || m_c.sessionType == QLatin1String("x11");
        if (x11Session)
            m_display = x11idle::open(m_c.x11Display.toLocal8Bit());
    }
    return m_display != nullptr;
}

std::optional<double> DesktopState::x11Idle()
{
    if (!x11Open())
        return std::nullopt;
    return x11idle::idleMs(m_display);
}

void DesktopState::chooseIdleSource()
{
    IdleSource s = IdleSource::None;
    if (mutterIdle())
        s = IdleSource::Mutter;
    else if (screenSaverIdle())
        s = IdleSource::ScreenSaver;
    else if (x11Idle())
        s = IdleSource::X11;
    else if (!m_sessionPath.isEmpty() || m_screenSaverLock)
        s = IdleSource::LockOnly;
    if (s == m_source)
        return;
    qCInfo(lcDesktop) << "idle source" << s;
    m_source = s;
    m_activeWatch.reset();
    emit changed();
}

Presence DesktopState::presence()
{
    // A source that stops answering is replaced at once by the next one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<double> ms;
        switch (m_source) {
        case IdleSource::None:
            return Presence{};
        case IdleSource::LockOnly:
            return Presence{true, std::nullopt, locked()};
        case IdleSource::Mutter:
            ms = mutterIdle();
            // Untouched for a while: be told the moment the person is back.
            if (ms && *ms >= 1000 && !m_activeWatch) {
                if (const auto id = callOne(m_c.session, mutterName, mutterPath, mutterName,
                                            QStringLiteral("AddUserActiveWatch")))
                    m_activeWatch = id->toUInt();
            }
            break;
        case IdleSource::ScreenSaver:
            ms = screenSaverIdle();
            break;
        case IdleSource::X11:
            ms = x11Idle();
            break;
        }
        if (ms)
            return Presence{true, *ms / 1000.0, locked()};
        chooseIdleSource();
    }
    return Presence{m_source != IdleSource::None, std::nullopt, locked()};
}

bool DesktopState::onBattery() const
{
    if (m_upowerBattery)
        return *m_upowerBattery;
    return probes::onBattery(m_c.root);
}

void DesktopState::watchLogind()
{
    QString path;
    if (!m_c.sessionId.isEmpty()) {
        if (const auto v = callOne(m_c.system, logindName, logindPath, logindManager, QStringLiteral("GetSession"),
                                   {m_c.sessionId}))
            path = qvariant_cast<QDBusObjectPath>(*v).path();
    }
    if (path.isEmpty()) {
        if (const auto v = callOne(m_c.system, logindName, logindPath, logindManager,
                                   QStringLiteral("GetSessionByPID"), {quint32(getpid())}))
            path = qvariant_cast<QDBusObjectPath>(*v).path();
    }
    std::optional<QVariant> hint;
    if (!path.isEmpty())
        hint = busProperty(m_c.system, logindName, path, logindSession, QStringLiteral("LockedHint"));
    if (!hint)
        path.clear();
    if (path != m_sessionPath) {
        if (!m_sessionPath.isEmpty())
            m_c.system.disconnect(QString(), m_sessionPath, propsIface, QStringLiteral("PropertiesChanged"), this,
                                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        if (!path.isEmpty())
            m_c.system.connect(QString(), path, propsIface, QStringLiteral("PropertiesChanged"), this,
                               SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        m_sessionPath = path;
    }
    m_lockedHint = hint && hint->toBool();
}

void DesktopState::watchScreenSaver()
{
    const std::optional<QVariant> active =
        callOne(m_c.session, saverName, saverPath, saverName, QStringLiteral("GetActive"));
    m_screenSaverLock = active.has_value();
    m_screenSaverActive = active && active->toBool();
}

void DesktopState::watchPower()
{
    readUPower();
    readProfile();
}

void DesktopState::readUPower()
{
    const std::optional<QVariant> v =
        busProperty(m_c.system, upowerName, upowerPath, upowerName, QStringLiteral("OnBattery"));
    if (v)
        m_upowerBattery = v->toBool();
    else
        m_upowerBattery.reset();
}

void DesktopState::readProfile()
{
    bool saver = false;
    for (const ProfilesService &p : profilesServices) {
        const std::optional<QVariant> v = busProperty(m_c.system, p.name, p.path, p.name, QStringLiteral("ActiveProfile"));
        if (v) {
            saver = v->toString() == QLatin1String("power-saver");
            break;
        }
    }
    m_powerSaver = saver;
}

void DesktopState::onPropertiesChanged(const QString &interface, const QVariantMap &props, const QStringList &)
{
    bool moved = false;
    auto take = [&](auto &field, auto value) {
        if (field != value) {
            field = value;
            moved = true;
        }
    };
    if (interface == logindSession && props.contains(QStringLiteral("LockedHint")))
        take(m_lockedHint, props.value(QStringLiteral("LockedHint")).toBool());
    else if (interface == upowerName && props.contains(QStringLiteral("OnBattery")))
        take(m_upowerBattery, std::optional<bool>(props.value(QStringLiteral("OnBattery")).toBool()));
    else if (props.contains(QStringLiteral("ActiveProfile")))
        take(m_powerSaver, props.value(QStringLiteral("ActiveProfile")).toString() == QLatin1String("power-saver"));
    if (moved)
        emit changed();
}

void DesktopState::onWatchFired(uint id)
{
    if (!m_activeWatch || *m_activeWatch != id)
        return;
    m_activeWatch.reset();
    emit changed();
}

void DesktopState::onScreenSaverActive(bool active)
{
    if (active == m_screenSaverActive)
        return;
    m_screenSaverActive = active;
    emit changed();
}
