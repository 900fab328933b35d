// An icon in the desktop's panel through the StatusNotifierItem protocol (the
// one KDE, Xfce, Cinnamon, MATE and GNOME with its AppIndicator extension
// show), with its menu through the dbusmenu protocol, both over Qt D-Bus.
// It registers with the panel's StatusNotifierWatcher whenever one appears
// on the session bus, and says whether a panel (a host) shows items now.
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

class QDBusServiceWatcher;
class SniItemAdaptor;
class SniMenuAdaptor;

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    struct MenuEntry {
        int id = 0;  // above 0; the menu's root is 0
        QString label;
        bool enabled = true;
        bool operator==(const MenuEntry &) const = default;
    };
    enum class Status { Passive, Active, NeedsAttention };

    // Publishes the item as `id` (the application's name) on `bus`.
    StatusNotifierItem(QDBusConnection bus, QString id, QString title, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // A watcher is on the bus and a host shows its items.
    bool hostPresent() const { return m_hostPresent; }
    // The item's name on the bus ("org.kde.StatusNotifierItem-<pid>-1").
    QString serviceName() const { return m_service; }

    void setStatus(Status s);
    // The icon at a few sizes; the host picks the one that fits.
    void setIcon(const QList<QImage> &sizes);
    void setToolTip(const QString &title, const QString &text);
    // The menu, top to bottom; a change reaches hosts that show it.
    void setMenu(const QList<MenuEntry> &entries);

    // ---- what the D-Bus adaptors read and report -------------------------
    Status status() const { return m_status; }
    const QList<QImage> &icon() const { return m_icon; }
    QString title() const { return m_title; }
    QString id() const { return m_id; }
    QString toolTipTitle() const { return m_tipTitle; }
    QString toolTipText() const { return m_tipText; }
    const QList<MenuEntry> &menu() const { return m_menu; }
    uint menuRevision() const { return m_revision; }
    void activate() { emit activated(); }
    void trigger(int id);

signals:
    void hostPresentChanged();
    // A click on the icon itself.
    void activated();
    // A click on the menu entry `id`.
    void menuTriggered(int id);

private slots:
    // Asks the watcher whether a host shows items now.
    void readHost();

private:
    void registerWithWatcher();
    void setHostPresent(bool present);

    QDBusConnection m_bus;
    const QString m_id;
    const QString m_title;
    QString m_service;
    QDBusServiceWatcher *m_watcher = nullptr;
    SniItemAdaptor *m_itemAdaptor = nullptr;
    SniMenuAdaptor *m_menuAdaptor = nullptr;
    bool m_published = false;
    bool m_registerPending = false;  // register once the host's answer is in
    bool m_hostPresent = false;
    Status m_status = Status::Active;
    QList<QImage> m_icon;
    QString m_tipTitle, m_tipText;
    QList<MenuEntry> m_menu;
    uint m_revision = 1;
};
