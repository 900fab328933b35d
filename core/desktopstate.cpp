/*
 * Collects what the desktop tells about its user: idle time, screen lock, battery, power saver,
 * running games, idle inhibitors and a full-screen window. Questions go to D-Bus services
 * asynchronously and to the X server directly; answers land in member fields, and changed() is
 * emitted when they matter to a listener. The constructor subscribes to signals, watches the
 * services come and go and asks for the first state. facts() hands out the fields as they stand
 * and sends questions for the next call. Idle time comes from one source at a time, picked by
 * chooseIdleSource() and decideSource(). Questions carry a round number, so a late answer to a
 * superseded one is dropped.
 */
#include "desktopstate.h"

#include "x11idle.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QLoggingCategory>

#include <iterator>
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
// The constructor and readProfile() loop over this array, so an entry added here is subscribed to,
// watched and read without further changes.
const ProfilesService profilesServices[] = {
    {QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles")},
    {QStringLiteral("org.freedesktop.UPower.PowerProfiles"), QStringLiteral("/org/freedesktop/UPower/PowerProfiles")},
};

const QString gameName = QStringLiteral("com.feralinteractive.GameMode");
const QString gamePath = QStringLiteral("/com/feralinteractive/GameMode");

const QString gsmName = QStringLiteral("org.gnome.SessionManager");
const QString gsmPath = QStringLiteral("/org/gnome/SessionManager");
// Kept as quint32 because Qt derives the D-Bus type from the C++ type; a plain int would be sent
// as a signed argument and not match the method's signature.
constexpr quint32 gsmInhibitIdle = 8;

const QString inhibitName = QStringLiteral("org.freedesktop.PowerManagement");
const QString inhibitPath = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
// Unlike most services here, the interface differs from the bus name, so calls need both.
const QString inhibitIface = QStringLiteral("org.freedesktop.PowerManagement.Inhibit");

// Local services answer at once; one that hangs is given up on after this
// long, without holding anything meanwhile.
constexpr int callTimeoutMs = 1000;

// A missing reply and one that is not a number both become nullopt, which keeps "no answer" apart
// from a true reading of 0 ms.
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

// An unset variable gives an empty string, which later code handles: an empty session type counts
// as X11 in x11Open(), and an empty session id makes watchLogind() ask by process id.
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

// m_supplies takes its root from m_c, because config has already been moved from. This needs m_c
// to be declared before m_supplies, as members are initialised in order of declaration.
DesktopState::DesktopState(Config config, QObject *parent)
    : DesktopSource(parent), m_c(std::move(config)), m_supplies(m_c.root)
{
    if (m_c.session.isConnected()) {
        // The empty service name matches the signal from whichever process sends it on this path,
        // so the subscriptions below work before a service has started and outlive its restart.
        m_c.session.connect(QString(), saverPath, saverName, QStringLiteral("ActiveChanged"), this,
                            SLOT(onScreenSaverActive(bool)));
        m_c.session.connect(QString(), mutterPath, mutterName, QStringLiteral("WatchFired"), this,
                            SLOT(onWatchFired(uint)));
        m_c.session.connect(QString(), gamePath, propsIface, QStringLiteral("PropertiesChanged"), this,
                            SLOT(onActivitySignal()));
        m_c.session.connect(QString(), gsmPath, gsmName, QStringLiteral("InhibitorAdded"), this,
                            SLOT(onActivitySignal()));
        m_c.session.connect(QString(), gsmPath, gsmName, QStringLiteral("InhibitorRemoved"), this,
                            SLOT(onActivitySignal()));
        m_c.session.connect(QString(), inhibitPath, inhibitIface, QStringLiteral("HasInhibitChanged"), this,
                            SLOT(onActivitySignal()));
        m_sessionWatch = new QDBusServiceWatcher(mutterName, m_c.session,
                                                 QDBusServiceWatcher::WatchForOwnerChange, this);
        m_sessionWatch->addWatchedService(saverName);
        connect(m_sessionWatch, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &name) {
            // These three services only feed readActivity(). Any other name is Mutter or the
            // screen saver, where a new or lost owner can change both the lock and the best idle
            // source.
            if (name == gameName || name == gsmName || name == inhibitName) {
                onActivitySignal();
                return;
            }
            watchScreenSaver();
            chooseIdleSource();
        });
        for (const QString &name : {gameName, gsmName, inhibitName})
            m_sessionWatch->addWatchedService(name);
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
                    // logind can bring or take the lock information, which counts in the choice of
                    // idle source. The remaining watched names all concern power.
                    if (name == logindName) {
                        watchLogind();
                        chooseIdleSource();
                    } else {
                        watchPower();
                    }
                    emit changed();
                });
    }
    // On a bus that is not connected, call() answers before it returns, so parts of this may
    // complete within the constructor. decideSource() does nothing until both idle services have
    // answered or failed.
    watchLogind();
    watchScreenSaver();
    watchPower();
    chooseIdleSource();
}

// Replies still on their way need no cancelling: their watchers are children of this object and go
// with it.
DesktopState::~DesktopState()
{
    delete m_x11Input;  // before the connection whose socket it watches
    x11idle::close(m_display);
}

// Runs done once with the first argument of the reply, or with nullopt on an error, a timeout or
// an empty reply. On a disconnected bus done runs before call() returns, otherwise later from the
// event loop, so callers must have their round numbers and flags set before they call.
void DesktopState::call(QDBusConnection &bus, const QString &service, const QString &path, const QString &iface,
                        const QString &method, const QVariantList &args, Reply done)
{
    if (!bus.isConnected()) {
        done(std::nullopt);
        return;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, iface, method);
    msg.setArguments(args);
    // Never start a service that is not running.
    msg.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        // Deleted later because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            done(std::nullopt);
        else
            done(reply.arguments().constFirst());
    });
}

// Properties.Get wraps its value in a D-Bus variant. It is unwrapped here, so callers see the
// plain bool, number or string, and nullopt where the property could not be read.
void DesktopState::property(QDBusConnection &bus, const QString &service, const QString &path,
                            const QString &iface, const QString &name, Reply done)
{
    call(bus, service, path, propsIface, QStringLiteral("Get"), {iface, name},
         [done = std::move(done)](std::optional<QVariant> v) {
             done(v ? std::optional<QVariant>(qvariant_cast<QDBusVariant>(*v).variant()) : std::nullopt);
         });
}

bool DesktopState::x11Open()
{
    if (!m_x11Tried) {
        // Set before the attempt, so that a failure is final: presence and full-screen checks come
        // back here on each reading and must not retry a display that cannot be opened.
        m_x11Tried = true;
        // Under Wayland the X server sees only the input of X11 windows.
        const bool x11Session = m_c.sessionType.isEmpty() || m_c.sessionType == QLatin1String("x11");
        if (x11Session)
            m_display = x11idle::open(m_c.x11Display.toLocal8Bit());
        // The person's return is heard the moment they touch a key or the
        // mouse, not at the next reading.
        if (m_display && x11idle::listenForInput(m_display)) {
            m_x11Input = new QSocketNotifier(x11idle::socket(m_display), QSocketNotifier::Read, this);
            connect(m_x11Input, &QSocketNotifier::activated, this, &DesktopState::x11InputArrived);
        }
    }
    // True even if listening for input failed; the idle time can still be read, and a return is
    // then noticed at the next reading only.
    return m_display != nullptr;
}

void DesktopState::x11InputArrived()
{
    // inputSeen() must come first in this test, even when X11 is not the source: it takes the
    // waiting events off the connection, and unread data would make the notifier fire again and
    // again.
    if (!x11idle::inputSeen(m_display) || m_source != IdleSource::X11)
        return;
    // Only a return is news: the person was away a second or more.
    const std::optional<double> before = m_idleMs;
    // With 5000 ms at the last reading and 3 ms now, the change is announced. With 400 ms before,
    // the new value is stored silently, so steady typing does not flood the listeners.
    m_idleMs = x11idle::idleMs(m_display);
    if (before && *before >= 1000 && m_idleMs && *m_idleMs < *before)
        emit changed();
}

std::optional<double> DesktopState::x11Idle()
{
    if (!x11Open())
        return std::nullopt;
    return x11idle::idleMs(m_display);
}

// Starts a new choice and voids one still running: answers of an older round are neither stored
// nor counted. It is called at start, when a service changes owner and when the current source
// stops answering.
void DesktopState::chooseIdleSource()
{
    // Both idle services are asked at once; the choice waits for both.
    const int round = ++m_choiceRound;
    // Shared because both reply handlers hold their own copy of the lambda below but must count
    // down the same number.
    auto left = std::make_shared<int>(2);
    auto answered = [this, round, left] {
        if (round == m_choiceRound && --*left == 0) {
            m_chosenOnce = true;
            decideSource();
        }
    };
    call(m_c.session, mutterName, mutterPath, mutterName, QStringLiteral("GetIdletime"), {},
         [this, round, answered](std::optional<QVariant> v) {
             // Stored before answered() is called, since the second answer decides at once and
             // reads both fields.
             if (round == m_choiceRound)
                 m_mutterFound = milliseconds(v);
             answered();
         });
    call(m_c.session, saverName, saverPath, saverName, QStringLiteral("GetSessionIdleTime"), {},
         [this, round, answered](std::optional<QVariant> v) {
             if (round == m_choiceRound)
                 m_saverFound = milliseconds(v);
             answered();
         });
}

// Takes the first source that gave a reading, in the order Mutter, screen saver, X11. Without one,
// a known lock state still gives LockOnly, else None. Besides chooseIdleSource(), the lock readers
// call it when lock information appears or vanishes, which is why it must wait for the first
// completed choice.
void DesktopState::decideSource()
{
    if (!m_chosenOnce)
        return;
    IdleSource s = IdleSource::None;
    std::optional<double> ms;
    if (m_mutterFound) {
        s = IdleSource::Mutter;
        ms = m_mutterFound;
    } else if (m_saverFound) {
        s = IdleSource::ScreenSaver;
        ms = m_saverFound;
    } else if ((ms = x11Idle())) {
        s = IdleSource::X11;
    } else if (!m_sessionPath.isEmpty() || m_screenSaverLock) {
        s = IdleSource::LockOnly;
    }
    // The source stays, so a running question and the activity watch stay valid; only the reading
    // is refreshed.
    if (s == m_source) {
        if (ms)
            m_idleMs = ms;
        return;
    }
    qCInfo(lcDesktop) << "idle source" << s;
    m_source = s;
    // An activity watch requested from the earlier source may still be answered; the epoch lets
    // idleRead() recognise that id as outdated.
    ++m_sourceEpoch;
    m_idleMs = ms;
    ++m_idleRound;  // a reading of the old source on its way is not this one's
    // The new round drops the answer that would have cleared this flag. Left set, it would keep
    // presence() from ever starting a reading on the new source.
    m_idleAsked = false;
    m_idleWanted = false;
    m_activeWatch.reset();
    m_watchAsked = false;
    emit changed();
}

// Never waits for D-Bus: values from services are the latest answers received, while the X11
// values are read now. Fields without an answer stay unset, as does fullScreen without a display.
DesktopFacts DesktopState::facts()
{
    DesktopFacts f;
    f.presence = presence();
    f.powerSaver = m_powerSaver;
    f.onBattery = onBattery();
    f.gameRunning = m_gameRunning;
    f.idleInhibited = m_idleInhibited;
    if (x11Open())
        f.fullScreen = x11idle::activeFullScreen(m_display);
    onActivitySignal();  // the next reading's answers
    return f;
}

// Keeps at most one set of activity questions under way. Signals that arrive meanwhile merge into
// a single repeat: five during one reading cause one more reading, not five.
void DesktopState::onActivitySignal()
{
    if (m_activityAsked)
        m_activityWanted = true;
    else
        readActivity();
}

// Asks three services and applies their answers together when the last is in, so listeners get one
// changed() for the set and no half-updated state.
void DesktopState::readActivity()
{
    const int round = ++m_activityRound;
    m_activityAsked = true;
    m_activityWanted = false;
    struct Answers {
        // Must equal the number of questions sent below; with a higher count m_activityAsked would
        // stay set and no further reading would start.
        int left = 3;
        std::optional<bool> game, gnome, kde;
    };
    auto answers = std::make_shared<Answers>();
    auto answered = [this, round, answers] {
        if (round != m_activityRound || --answers->left > 0)
            return;
        m_activityAsked = false;
        std::optional<bool> inhibited;
        // Unknown only if neither service answered. One answer is enough: GNOME silent and the
        // other true gives true, GNOME false and the other silent gives false.
        if (answers->gnome || answers->kde)
            inhibited = answers->gnome.value_or(false) || answers->kde.value_or(false);
        const bool moved = answers->game != m_gameRunning || inhibited != m_idleInhibited;
        m_gameRunning = answers->game;
        m_idleInhibited = inhibited;
        if (moved)
            emit changed();
        // Something changed while the questions were out, so these answers may predate it.
        if (m_activityWanted)
            readActivity();
    };
    auto flag = [](const std::optional<QVariant> &v) { return v ? std::optional<bool>(v->toBool()) : std::nullopt; };
    property(m_c.session, gameName, gamePath, gameName, QStringLiteral("ClientCount"),
             [answers, answered](std::optional<QVariant> v) {
                 // Two registered clients give true, none gives false, and no answer leaves the
                 // state unknown.
                 answers->game = v ? std::optional<bool>(v->toInt() > 0) : std::nullopt;
                 answered();
             });
    call(m_c.session, gsmName, gsmPath, gsmName, QStringLiteral("IsInhibited"), {gsmInhibitIdle},
         [answers, answered, flag](std::optional<QVariant> v) {
             answers->gnome = flag(v);
             answered();
         });
    call(m_c.session, inhibitName, inhibitPath, inhibitIface, QStringLiteral("HasInhibit"), {},
         [answers, answered, flag](std::optional<QVariant> v) {
             answers->kde = flag(v);
             answered();
         });
}

// For the D-Bus sources this returns the previous answer and sends the next question; for X11 it
// returns a fresh value. A failed X11 reading starts a new choice of source.
Presence DesktopState::presence()
{
    switch (m_source) {
    case IdleSource::None:
        return Presence{};
    case IdleSource::LockOnly:
        return Presence{true, std::nullopt, locked()};
    case IdleSource::X11:
        // A local round trip: read now. Input events the reply brought along
        // are taken too, so that the socket's next wake-up is new input.
        if (const std::optional<double> ms = x11Idle())
            m_idleMs = ms;
        else
            chooseIdleSource();
        x11idle::inputSeen(m_display);
        break;
    case IdleSource::Mutter:
    case IdleSource::ScreenSaver:
        // One reading at a time; one asked for meanwhile follows it, so the
        // tick's question is never answered by an older reading alone.
        if (!m_idleAsked)
            readIdle();
        else
            m_idleWanted = true;
        break;
    }
    // The fields hold milliseconds, Presence takes seconds: 90000 becomes 90.0.
    return Presence{true, m_idleMs ? std::optional<double>(*m_idleMs / 1000.0) : std::nullopt, locked()};
}

// Call only with Mutter or ScreenSaver as the source, since anything but Mutter is sent to the
// screen saver. onWatchFired() may call it while a reading is out; the new round then discards the
// older answer.
void DesktopState::readIdle()
{
    const int round = ++m_idleRound;
    m_idleAsked = true;
    m_idleWanted = false;
    auto take = [this, round](std::optional<QVariant> v) {
        if (round != m_idleRound)
            return;
        m_idleAsked = false;
        idleRead(milliseconds(v));
        // Checked anew because idleRead() may have switched the source, or its changed() may have
        // led a listener to call facts() and so start the next reading already.
        if (m_idleWanted && !m_idleAsked && (m_source == IdleSource::Mutter || m_source == IdleSource::ScreenSaver))
            readIdle();
    };
    if (m_source == IdleSource::Mutter)
        call(m_c.session, mutterName, mutterPath, mutterName, QStringLiteral("GetIdletime"), {}, take);
    else
        call(m_c.session, saverName, saverPath, saverName, QStringLiteral("GetSessionIdleTime"), {}, take);
}

void DesktopState::idleRead(std::optional<double> ms)
{
    // A source that stops answering is replaced by the next one; its last
    // reading stands until then.
    if (!ms) {
        chooseIdleSource();
        return;
    }
    const std::optional<double> before = m_idleMs;
    m_idleMs = ms;
    // Untouched for a while: be told the moment the person is back.
    if (m_source == IdleSource::Mutter && *ms >= 1000 && !m_activeWatch && !m_watchAsked) {
        m_watchAsked = true;
        const int epoch = m_sourceEpoch;
        call(m_c.session, mutterName, mutterPath, mutterName, QStringLiteral("AddUserActiveWatch"), {},
             [this, epoch](std::optional<QVariant> id) {
                 // decideSource() has already cleared the flags for the new source, so an id of
                 // the old one must not touch them.
                 if (epoch != m_sourceEpoch)
                     return;
                 m_watchAsked = false;
                 if (id)
                     m_activeWatch = id->toUInt();
             });
    }
    // A first reading has nothing to be compared with.
    if (!before)
        return;
    // From 65000 to 200 ms the person is back.
    const bool back = *before >= 1000 && *ms < *before;
    // Growing idle time is announced only when it enters a new whole minute: 59000 to 61000 ms
    // goes from minute 0 to 1 and is told, 61000 to 64000 ms stays in minute 1 and is not.
    const bool minutePassed = *ms > *before && qint64(*ms) / 60000 != qint64(*before) / 60000;
    if (back || minutePassed)
        emit changed();
}

// UPower's answer wins, also when it is false; m_supplies is consulted only while UPower has given
// none.
bool DesktopState::onBattery() const
{
    if (m_upowerBattery)
        return *m_upowerBattery;
    return m_supplies.onBattery();
}

void DesktopState::watchLogind()
{
    // Our session's object: by its id where the session tells it, else by
    // this process.
    const int round = ++m_logindRound;
    // Used when no session id is known and also when logind does not find the given id. A failure
    // here passes an empty path on, which clears the lock information.
    auto byPid = [this, round] {
        call(m_c.system, logindName, logindPath, logindManager, QStringLiteral("GetSessionByPID"),
             {quint32(getpid())}, [this, round](std::optional<QVariant> v) {
                 if (round == m_logindRound)
                     readLockedHint(v ? qvariant_cast<QDBusObjectPath>(*v).path() : QString(), round);
             });
    };
    if (m_c.sessionId.isEmpty()) {
        byPid();
        return;
    }
    call(m_c.system, logindName, logindPath, logindManager, QStringLiteral("GetSession"), {m_c.sessionId},
         [this, round, byPid](std::optional<QVariant> v) {
             if (round != m_logindRound)
                 return;
             const QString path = v ? qvariant_cast<QDBusObjectPath>(*v).path() : QString();
             if (path.isEmpty())
                 byPid();
             else
                 readLockedHint(path, round);
         });
}

// An empty path means no session was found. The round belongs to the watchLogind() call that
// started the search, so a newer search makes this one end without effect.
void DesktopState::readLockedHint(const QString &found, int round)
{
    auto take = [this, round, found](std::optional<QVariant> hint) {
        if (round != m_logindRound)
            return;
        // m_sessionPath is set only when the hint could be read, so a non-empty path stands for
        // "logind can tell the lock". decideSource() relies on that for LockOnly, hence the second
        // call when it flips. A hint that cannot be read counts as unlocked.
        const bool lockKnownBefore = !m_sessionPath.isEmpty();
        m_sessionPath = hint ? found : QString();
        const bool lockedHint = hint && hint->toBool();
        const bool moved = lockedHint != m_lockedHint;
        m_lockedHint = lockedHint;
        // The lock as the last resort comes or goes with it.
        if (lockKnownBefore != !m_sessionPath.isEmpty())
            decideSource();
        if (moved)
            emit changed();
    };
    // Listen to the session's changes before reading its lock: the bus
    // takes the match before it answers the read, so a lock between the two
    // is not lost.
    if (found != m_lockSignalPath) {
        // The old session's subscription has to go: onPropertiesChanged() looks at the interface
        // and not at the path, so it would take that session's lock for ours.
        if (!m_lockSignalPath.isEmpty())
            m_c.system.disconnect(QString(), m_lockSignalPath, propsIface, QStringLiteral("PropertiesChanged"), this,
                                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        if (!found.isEmpty())
            m_c.system.connect(QString(), found, propsIface, QStringLiteral("PropertiesChanged"), this,
                               SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        m_lockSignalPath = found;
    }
    if (found.isEmpty()) {
        // Goes through take() all the same, so that an earlier path and lock are cleared and
        // announced.
        take(std::nullopt);
        return;
    }
    property(m_c.system, logindName, found, logindSession, QStringLiteral("LockedHint"), take);
}

void DesktopState::watchScreenSaver()
{
    const int round = ++m_saverRound;
    call(m_c.session, saverName, saverPath, saverName, QStringLiteral("GetActive"), {},
         [this, round](std::optional<QVariant> active) {
             if (round != m_saverRound)
                 return;
             // Two separate facts: any answer, even false, shows that the service can tell the
             // lock and may make LockOnly possible, while its value says whether the saver is
             // active now.
             const bool lockBefore = m_screenSaverLock;
             const bool activeBefore = m_screenSaverActive;
             m_screenSaverLock = active.has_value();
             m_screenSaverActive = active && active->toBool();
             if (lockBefore != m_screenSaverLock)
                 decideSource();
             if (activeBefore != m_screenSaverActive)
                 emit changed();
         });
}

// Raising the round restarts the search at the first profile service and stops an older one at its
// next answer.
void DesktopState::watchPower()
{
    readUPower();
    readProfile(0, ++m_profileRound);
}

void DesktopState::readUPower()
{
    const int round = ++m_upowerRound;
    property(m_c.system, upowerName, upowerPath, upowerName, QStringLiteral("OnBattery"),
             [this, round](std::optional<QVariant> v) {
                 if (round != m_upowerRound)
                     return;
                 // A failed read is stored as nullopt instead of being ignored, so that
                 // onBattery() falls back to m_supplies once UPower is gone.
                 const std::optional<bool> battery = v ? std::optional<bool>(v->toBool()) : std::nullopt;
                 if (battery == m_upowerBattery)
                     return;
                 m_upowerBattery = battery;
                 emit changed();
             });
}

// Walks the array one reply at a time under one round number: no answer from index 0 leads to
// index 1, and none from there to index 2, the end of the array.
void DesktopState::readProfile(int index, int round)
{
    // The old name first; the new one where the old does not answer.
    if (index >= int(std::size(profilesServices))) {
        // No service answered, so a power saver mode seen earlier no longer holds.
        if (m_powerSaver) {
            m_powerSaver = false;
            emit changed();
        }
        return;
    }
    const ProfilesService &p = profilesServices[index];
    property(m_c.system, p.name, p.path, p.name, QStringLiteral("ActiveProfile"),
             [this, index, round](std::optional<QVariant> v) {
                 if (round != m_profileRound)
                     return;
                 if (!v) {
                     readProfile(index + 1, round);
                     return;
                 }
                 const bool saver = v->toString() == QLatin1String("power-saver");
                 if (saver != m_powerSaver) {
                     m_powerSaver = saver;
                     emit changed();
                 }
             });
}

// Shared by logind, UPower and both profile services. Profiles are recognised by the property
// alone, as their interface name differs between the two. Only values carried in the signal are
// used; the list of invalidated names is ignored.
void DesktopState::onPropertiesChanged(const QString &interface, const QVariantMap &props, const QStringList &)
{
    bool moved = false;
    // Generic because the fields are bool or optional<bool>. An unset battery field differs from a
    // reported false, so the first value counts as a change; several changes in one signal still
    // give one changed().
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
    // Only the watch we hold counts; other ids are ignored.
    if (!m_activeWatch || *m_activeWatch != id)
        return;
    // The person is back: a fresh reading tells the model (see idleRead).
    m_activeWatch.reset();
    readIdle();
}

// Updates only the active state; whether the service can tell the lock at all is settled by
// watchScreenSaver(). Repeated signals with the same value stay silent.
void DesktopState::onScreenSaverActive(bool active)
{
    if (active == m_screenSaverActive)
        return;
    m_screenSaverActive = active;
    emit changed();
}
