/*
 * Publishes one panel item on the given bus through two adaptors, one for the icon and one for its
 * menu, and keeps the panel's watcher told of it. The adaptors hold no copy of the data: they read
 * the item on each call, and the item's setters store a value first and then signal through an
 * adaptor. D-Bus types are registered before anything is exported, and the bus name is claimed
 * last. Each time a watcher appears, readHost() asks about a host, setHostPresent() stores the
 * answer and registerWithWatcher() follows. Clicks come in from the bus and leave as activated()
 * and menuTriggered().
 */
#include "app/statusnotifier.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QVariantMap>

#include <algorithm>
#include <optional>
#include <vector>

Q_LOGGING_CATEGORY(lcTray, "tolva.tray")

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuPath = QStringLiteral("/MenuBar");

} // namespace

// ---- the protocols' types --------------------------------------------------------

// One picture of the icon: width, height and ARGB32 pixels in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    // Four bytes a pixel, row after row without padding: a 22 by 22 picture holds 1936 bytes.
    QByteArray pixels;
};
using SniPixmaps = QList<SniPixmap>;

// Goes over the bus as (sa(iiay)ss). SniItemAdaptor::toolTip() fills it by position, so the order
// of the fields matters there too.
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

// A menu entry with its entries below it: (ia{sv}av), the children each in a variant.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    // A std::vector may be declared while its element type is still incomplete, which lets the
    // struct contain itself.
    std::vector<DBusMenuLayout> children;
};

struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    // Part of the wire format, so it has to be read even though the event handlers act on the id
    // and the event name alone.
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// Q_DECLARE_METATYPE has to stand outside any namespace, so the unnamed one is closed above and
// opened again after the operators.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(DBusMenuLayout)
Q_DECLARE_METATYPE(DBusMenuItemProperties)
Q_DECLARE_METATYPE(DBusMenuEvent)

QDBusArgument &operator<<(QDBusArgument &a, const SniPixmap &p)
{
    a.beginStructure();
    // The order written here gives the signature (iiay); the reading operator must take the fields
    // in the same order.
    a << p.width << p.height << p.pixels;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, SniPixmap &p)
{
    a.beginStructure();
    a >> p.width >> p.height >> p.pixels;
    a.endStructure();
    return a;
}

QDBusArgument &operator<<(QDBusArgument &a, const SniToolTip &t)
{
    a.beginStructure();
    a << t.iconName << t.pixmaps << t.title << t.text;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, SniToolTip &t)
{
    a.beginStructure();
    a >> t.iconName >> t.pixmaps >> t.title >> t.text;
    a.endStructure();
    return a;
}

QDBusArgument &operator<<(QDBusArgument &a, const DBusMenuLayout &l)
{
    a.beginStructure();
    a << l.id << l.properties;
    // The element type is named up front so that an entry without children still sends a
    // well-formed empty array of variants. Each child is then marshalled by this same operator,
    // reached through its registered metatype.
    a.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayout &child : l.children)
        a << QDBusVariant(QVariant::fromValue(child));
    a.endArray();
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, DBusMenuLayout &l)
{
    a.beginStructure();
    a >> l.id >> l.properties;
    a.beginArray();
    // The target may already hold entries, and the loop below only appends.
    l.children.clear();
    while (!a.atEnd()) {
        QDBusVariant v;
        a >> v;
        // A structure inside a variant arrives as a QDBusArgument that is not yet taken apart;
        // qdbus_cast runs this operator on it, and so the tree is read level by level.
        l.children.push_back(qdbus_cast<DBusMenuLayout>(v.variant().value<QDBusArgument>()));
    }
    a.endArray();
    a.endStructure();
    return a;
}

QDBusArgument &operator<<(QDBusArgument &a, const DBusMenuItemProperties &p)
{
    a.beginStructure();
    a << p.id << p.properties;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, DBusMenuItemProperties &p)
{
    a.beginStructure();
    a >> p.id >> p.properties;
    a.endStructure();
    return a;
}

QDBusArgument &operator<<(QDBusArgument &a, const DBusMenuEvent &e)
{
    a.beginStructure();
    // Gives the signature (isvu), the same for a single event and for an element of EventGroup's
    // array.
    a << e.id << e.eventId << e.data << e.timestamp;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, DBusMenuEvent &e)
{
    a.beginStructure();
    a >> e.id >> e.eventId >> e.data >> e.timestamp;
    a.endStructure();
    return a;
}

namespace {

void registerTypes()
{
    // The initialiser of a local static runs once per process, so further items skip the
    // registration. Qt D-Bus cannot marshal these types or work out their signatures before it has
    // run.
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        return true;
    }();
    Q_UNUSED(done);
}

SniPixmaps pixmapsOf(const QList<QImage> &images)
{
    SniPixmaps out;
    for (const QImage &image : images) {
        // Plain ARGB32 undoes premultiplied alpha, which the tray's pictures are painted with;
        // without this, half-transparent edges would be sent too dark.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        SniPixmap p{argb.width(), argb.height(), {}};
        p.pixels.reserve(argb.width() * argb.height() * 4);
        for (int y = 0; y < argb.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x) {
                const QRgb c = line[x];
                // Written channel by channel, the bytes come out as A, R, G, B on any machine.
                // Copying the scan line whole would give B, G, R, A on a little-endian one.
                p.pixels.append(char(qAlpha(c))).append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
            }
        }
        out.append(p);
    }
    return out;
}

// Gives the protocol's spelling, for both the Status property and the NewStatus signal, so the two
// agree. The last return is reached only by a value outside the enumerators.
QString statusName(StatusNotifierItem::Status s)
{
    switch (s) {
    case StatusNotifierItem::Status::Passive:
        return QStringLiteral("Passive");
    case StatusNotifierItem::Status::Active:
        return QStringLiteral("Active");
    case StatusNotifierItem::Status::NeedsAttention:
        return QStringLiteral("NeedsAttention");
    }
    return QStringLiteral("Active");
}

} // namespace

// ---- org.kde.StatusNotifierItem ---------------------------------------------------

class SniItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The item is the parent as well as the source of data: it owns the adaptor, and
    // ExportAdaptors finds adaptors among the children of the registered object.
    explicit SniItemAdaptor(StatusNotifierItem *item) : QDBusAbstractAdaptor(item), m_item(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_item->id(); }
    QString title() const { return m_item->title(); }
    QString status() const { return statusName(m_item->status()); }
    int windowId() const { return 0; }
    // Shared by the properties that would name a themed icon or its path. With no name given, the
    // host has the pixels of IconPixmap to draw from.
    QString empty() const { return QString(); }
    // Converted anew at each read; a host gets the picture of this moment, at the cost of a pass
    // over all pixels.
    SniPixmaps iconPixmap() const { return pixmapsOf(m_item->icon()); }
    SniPixmaps noPixmaps() const { return {}; }
    SniToolTip toolTip() const
    {
        return {QString(), pixmapsOf(m_item->icon()), m_item->toolTipTitle(), m_item->toolTipText()};
    }
    // A click shows the window; the menu is the host's to show from Menu.
    bool itemIsMenu() const { return false; }
    // Must be the path under which the constructor registers the menu object.
    QDBusObjectPath menu() const { return QDBusObjectPath(menuPath); }

public slots:
    void Activate(int, int) { m_item->activate(); }
    // The middle click and the wheel have nothing to do here; the context
    // menu is drawn by the host from the dbusmenu object.
    void SecondaryActivate(int, int) {}
    void ContextMenu(int, int) {}
    void Scroll(int, const QString &) {}

signals:
    // Qt D-Bus relays an adaptor's signals to the bus. Only NewStatus carries the new value; after
    // the others a host reads the property again, so the item must hold the new value before it
    // emits.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    StatusNotifierItem *m_item;
};

// ---- com.canonical.dbusmenu ---------------------------------------------------------

class SniMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // The parent is a separate object, not the item: all adaptors of one object are exported at
    // one path, and the menu needs its own.
    SniMenuAdaptor(QObject *menuObject, StatusNotifierItem *item) : QDBusAbstractAdaptor(menuObject), m_item(item) {}

    uint version() const { return 3; }
    QString textDirection() const
    {
        return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // Parent 0 declares the whole tree changed. The revision has to be raised before this call, or
    // hosts would see the old number.
    void announceLayout() { emit LayoutUpdated(m_item->menuRevision(), 0); }

public slots:
    // Qt D-Bus sends the return value as the first output and the non-const reference as the
    // second, so the reply is revision, then layout. The depth can be ignored because the menu has
    // a single level below the root.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayout &layout)
    {
        Q_UNUSED(recursionDepth);
        layout = layoutOf(parentId, propertyNames);
        return m_item->menuRevision();
    }
    DBusMenuItemPropertiesList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
    {
        // Ids that are not in the menu are left out, so the answer can be shorter than the
        // request.
        DBusMenuItemPropertiesList out;
        for (int id : ids)
            if (const std::optional<QVariantMap> p = propertiesOf(id, propertyNames))
                out.append({id, *p});
        return out;
    }
    QDBusVariant GetProperty(int id, const QString &name)
    {
        return QDBusVariant(propertiesOf(id, {name}).value_or(QVariantMap()).value(name));
    }
    void Event(int id, const QString &eventId, const QDBusVariant &, uint)
    {
        // Other events, such as hovering, are ignored. trigger() itself drops ids that are unknown
        // or disabled.
        if (eventId == QLatin1String("clicked"))
            m_item->trigger(id);
    }
    QList<int> EventGroup(const DBusMenuEventList &events)
    {
        // Collects the ids the menu does not have; the other events are still carried out. With
        // entries 1 to 4, clicks on 2 and 9 trigger 2 and return [9]. Each id is looked up just
        // before its turn, so a menu changed by an earlier click counts for the later ones.
        QList<int> unknown;
        for (const DBusMenuEvent &e : events) {
            if (!propertiesOf(e.id, {}))
                unknown.append(e.id);
            else if (e.eventId == QLatin1String("clicked"))
                m_item->trigger(e.id);
        }
        return unknown;
    }
    // The entries are always up to date: nothing to fetch before showing.
    bool AboutToShow(int) { return false; }
    QList<int> AboutToShowGroup(const QList<int> &, QList<int> &idErrors)
    {
        idErrors.clear();
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);

private:
    // An entry's properties (the root's for 0), only those asked for when
    // names are given; nothing for an id that is not in the menu.
    std::optional<QVariantMap> propertiesOf(int id, const QStringList &names) const
    {
        QVariantMap all;
        if (id == 0) {
            // Tells the host that the root has entries to unfold.
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        } else {
            const auto &menu = m_item->menu();
            const auto it = std::find_if(menu.begin(), menu.end(), [id](const auto &e) { return e.id == id; });
            if (it == menu.end())
                return std::nullopt;
            all.insert(QStringLiteral("type"), QStringLiteral("standard"));
            all.insert(QStringLiteral("label"), it->label);
            all.insert(QStringLiteral("enabled"), it->enabled);
            all.insert(QStringLiteral("visible"), true);
        }
        if (names.isEmpty())
            return all;
        // Names the entry does not have are passed over: asking for "label" and "icon-name" gives
        // the label alone.
        QVariantMap asked;
        for (const QString &n : names)
            if (all.contains(n))
                asked.insert(n, all.value(n));
        return asked;
    }

    // Builds the root with its entries, or a single entry without children. An unknown id gives a
    // layout with that id and no properties; the same name filter applies on both levels.
    DBusMenuLayout layoutOf(int id, const QStringList &names) const
    {
        DBusMenuLayout l;
        l.id = id;
        l.properties = propertiesOf(id, names).value_or(QVariantMap());
        if (id == 0)
            for (const StatusNotifierItem::MenuEntry &e : m_item->menu())
                l.children.push_back({e.id, propertiesOf(e.id, names).value_or(QVariantMap()), {}});
        return l;
    }

    StatusNotifierItem *m_item;
};

// ---- the item ----------------------------------------------------------------------

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id, QString title, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_id(std::move(id)), m_title(std::move(title))
{
    registerTypes();
    // Without a bus the adaptors stay null and no host is ever reported; the setters still store
    // their values and skip the signals.
    if (!m_bus.isConnected())
        return;
    // Counts through the whole process, so each item asks for a name of its own: with process 4321
    // the first is org.kde.StatusNotifierItem-4321-1.
    static int serial = 0;
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);

    m_itemAdaptor = new SniItemAdaptor(this);
    auto *menuObject = new QObject(this);
    m_menuAdaptor = new SniMenuAdaptor(menuObject, this);
    // The chain stops at the first failure. The name comes last, so whoever sees it on the bus
    // finds both objects ready to answer.
    m_published = m_bus.registerObject(itemPath, this, QDBusConnection::ExportAdaptors)
                  && m_bus.registerObject(menuPath, menuObject, QDBusConnection::ExportAdaptors)
                  && m_bus.registerService(m_service);
    if (!m_published) {
        qCWarning(lcTray) << "cannot publish the panel icon:" << m_bus.lastError().message();
        return;
    }

    // The watcher comes and goes with the panel.
    m_watcher = new QDBusServiceWatcher(watcherService, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration
                                            | QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // A new watcher knows nothing of this item, so it must be registered again. The flag is
        // set before the call because the reply handler uses it up.
        m_registerPending = true;
        readHost();
    });
    // With the watcher gone there is nobody to ask, so the host counts as absent at once.
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { setHostPresent(false); });
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(watcherService, watcherPath, watcherService, QLatin1String(signal), this, SLOT(readHost()));
    // The host is asked about first, so that once the item is registered
    // the answer is known here (a close of the window right after finds it).
    m_registerPending = true;
    // The answer arrives through the event loop; hostPresent() is still false when the constructor
    // returns.
    readHost();
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Taken down in reverse order: the name goes first, so nobody is led to an object that has
    // already gone.
    if (m_published) {
        m_bus.unregisterService(m_service);
        m_bus.unregisterObject(menuPath);
        m_bus.unregisterObject(itemPath);
    }
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    // Only the bus name is passed; the object is found at the protocol's usual path, the one in
    // itemPath.
    call << m_service;
    // No answer is needed: without a watcher there is nothing to register with.
    m_bus.asyncCall(call, 5000);
}

void StatusNotifierItem::readHost()
{
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    // The watcher's interface has the same name as its service, so one constant serves for both.
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Being a child of the item, the call watcher is deleted with it, and a late answer cannot
    // reach a destroyed item. The limit is 5000 milliseconds.
    auto *w = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error, be it a missing watcher or a timeout, counts as no host.
        setHostPresent(!reply.isError() && reply.value().variant().toBool());
        // Cleared before registering, so one appearance of the watcher leads to one registration
        // even when several reads are under way. Reads started by a host coming or going leave the
        // flag alone and only refresh the state.
        if (m_registerPending) {
            m_registerPending = false;
            registerWithWatcher();
        }
    });
}

void StatusNotifierItem::setHostPresent(bool present)
{
    if (m_hostPresent == present)
        return;
    // Stored before the signal, so that a slot calling hostPresent() gets the new value.
    m_hostPresent = present;
    emit hostPresentChanged();
}

void StatusNotifierItem::setStatus(Status s)
{
    if (m_status == s)
        return;
    m_status = s;
    if (m_itemAdaptor)
        emit m_itemAdaptor->NewStatus(statusName(s));
}

void StatusNotifierItem::setIcon(const QList<QImage> &sizes)
{
    // QImage compares contents, not just identity, so an equal picture drawn again sends nothing.
    if (m_icon == sizes)
        return;
    m_icon = sizes;
    if (m_itemAdaptor)
        emit m_itemAdaptor->NewIcon();
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &text)
{
    if (m_tipTitle == title && m_tipText == text)
        return;
    m_tipTitle = title;
    m_tipText = text;
    if (m_itemAdaptor)
        emit m_itemAdaptor->NewToolTip();
}

void StatusNotifierItem::setMenu(const QList<MenuEntry> &entries)
{
    if (m_menu == entries)
        return;
    m_menu = entries;
    // Raised before the announcement, so LayoutUpdated and a following GetLayout give the same
    // number; the first change takes it from 1 to 2.
    ++m_revision;
    if (m_menuAdaptor)
        m_menuAdaptor->announceLayout();
}

// Ids come from the bus and may stem from a layout the host has not renewed yet, so a click on a
// removed or disabled entry is dropped here.
void StatusNotifierItem::trigger(int id)
{
    // The handler may change the menu: it is looked at first, then acted on.
    const bool live = std::any_of(m_menu.cbegin(), m_menu.cend(), [id](const MenuEntry &e) { return e.id == id && e.enabled; });
    if (live)
        emit menuTriggered(id);
}

#include "statusnotifier.moc"
