// Notices: what needs the person while they may not be looking at the window
// (XMRig keeps crashing, a long heat pause, signed out by the service, the
// miner cannot be installed). The model raises them; each cause is passed
// on at most once an hour, and not at all while the person turned notices
// off. The desktop's notifications show them (app/).
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

struct Notice {
    QString cause;  // one of the causes below
    QString title;  // in the window's language
    QString body;
    QString tab;    // where the window shows the problem: "dashboard", "account", "log"
    bool operator==(const Notice &) const = default;
};

class Notices : public QObject {
    Q_OBJECT
public:
    static constexpr double quietSecs = 3600;  // one notice per cause an hour
    // How many exits of XMRig within how long make a crash loop.
    static constexpr int crashLoopExits = 3;
    static constexpr double crashLoopSecs = 600;
    // How long a heat pause lasts before the person hears of it.
    static constexpr double longHeatSecs = 1800;

    explicit Notices(QObject *parent = nullptr);

    // Passes `n` on unless `on` is false or its cause was passed on less than
    // an hour before `uptime` (monotonic seconds).
    void raise(const Notice &n, double uptime, bool on);
    // XMRig exited by itself at `uptime`; true when that makes a crash loop.
    bool exitedAt(double uptime);
    // XMRig mined again: earlier exits no longer count.
    void minedAgain() { m_exits.clear(); }

signals:
    void raised(const Notice &n);

private:
    QHash<QString, double> m_last;
    QList<double> m_exits;
};
