// The user's settings record and its file "settings.json", the region table and
// the program-wide constants.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QVariantMap>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

inline const QString appVersion = QStringLiteral("1.4");
inline const QString xmrigVersion = QStringLiteral("6.27.0");
// The fee account's worker suffix on the pool.
inline const QString feeWorkerSuffix = QStringLiteral(".cvfee-mac");
inline const QString bundleId = QStringLiteral("app.corvane.arm");

// Pool region names, in table order, as "settings.json" stores them. The
// hosts are endpoints (build settings).
inline const QStringList regionNames = {
    QStringLiteral(QT_TRANSLATE_NOOP("Regions", "Global")),
    QStringLiteral(QT_TRANSLATE_NOOP("Regions", "Europe")),
    QStringLiteral(QT_TRANSLATE_NOOP("Regions", "North America")),
    QStringLiteral(QT_TRANSLATE_NOOP("Regions", "South America")),
    QStringLiteral(QT_TRANSLATE_NOOP("Regions", "Singapore")),
    QStringLiteral(QT_TRANSLATE_NOOP("Regions", "Hong Kong")),
    QStringLiteral(QT_TRANSLATE_NOOP("Regions", "Russia")),
    QStringLiteral(QT_TRANSLATE_NOOP("Regions", "Middle East"))};
// The same names in the window's language, in the same order.
QStringList regionLabels();

struct Region {
    QString name;
    QString host;
};
// The region table: names zipped with the configured hosts.
QList<Region> regions(const QStringList &poolHosts);
// Host of the first region named exactly `name`, else the Global host.
QString poolHost(const QStringList &poolHosts, const QString &name);

struct Settings {
    Q_GADGET
    QML_VALUE_TYPE(settings)
    Q_PROPERTY(QString user MEMBER user)
    Q_PROPERTY(QString worker MEMBER worker)
    Q_PROPERTY(QString region MEMBER region)
    Q_PROPERTY(int cpuPercent MEMBER cpuPercent)
    Q_PROPERTY(bool allowRemote MEMBER allowRemote)
    Q_PROPERTY(double power MEMBER power)
    Q_PROPERTY(bool lowMemory MEMBER lowMemory)
    Q_PROPERTY(int workPercent MEMBER workPercent)
    Q_PROPERTY(int awayMinutes MEMBER awayMinutes)
    Q_PROPERTY(QStringList pausePrograms MEMBER pausePrograms)
    Q_PROPERTY(int busyPercent MEMBER busyPercent)
    Q_PROPERTY(bool slowWhenHot MEMBER slowWhenHot)
    Q_PROPERTY(QList<int> miningHours MEMBER miningHours)
    // The pause rules' switches by their "settings.json" member.
    Q_PROPERTY(QVariantMap pauseSwitches READ pauseSwitchMap)
    Q_PROPERTY(QString systemXmrig MEMBER systemXmrig)
    Q_PROPERTY(bool notifications MEMBER notifications)
    Q_PROPERTY(bool toldAboutBackground MEMBER toldAboutBackground)
    Q_PROPERTY(double kwhPrice MEMBER kwhPrice)
    Q_PROPERTY(QString currency MEMBER currency)
    Q_PROPERTY(double powerWatts MEMBER powerWatts)
public:
    QString user;
    QString worker;
    QString region = QStringLiteral("Global");
    int cpuPercent = 50;
    bool allowRemote = false;
    double power = 0.15;
    bool lowMemory = false;
    int workPercent = 100;
    // Desktop notifications for what needs the person.
    bool notifications = true;
    // The person was told once that closing the window keeps mining.
    bool toldAboutBackground = false;
    // Electricity: the price of one kWh in `currency` (ISO 4217), and the
    // watts mining adds as the person entered them; 0 for not entered.
    // `power` above is an older member kept as it is.
    double kwhPrice = 0;
    QString currency = QStringLiteral("USD");
    double powerWatts = 0;
    // With the switch "awayOnly": mine only while the person is away from
    // the computer, untouched for `awayMinutes` or its screen locked.
    int awayMinutes = 5;
    // With "pauseWhenHot": take threads away while the computer is warm or
    // hot, and pause only when it is critical.
    bool slowWhenHot = false;
    // With "pauseForPrograms": the programs (by executable name) that pause
    // mining while they run.
    QStringList pausePrograms;
    // With "pauseWhenBusy": the share of the processor (percent) other
    // programs use over a minute that pauses mining.
    int busyPercent = 50;
    // With "hoursOnly": the hours of each weekday (Monday first) in which
    // mining may run, local time; bit h of a day stands for h:00 to h:59.
    QList<int> miningHours = QList<int>(7, allHours);
    static constexpr int allHours = 0xFFFFFF;
    // Every pause rule's switch, by its member in "settings.json"
    // ("pauseOnBattery", "awayOnly"...): always one entry per switch.
    QMap<QString, bool> pauseSwitches;
    // The XMRig of the system's package manager in use, run where it is
    // (its path); empty for the one installed in the support folder.
    QString systemXmrig;

    // A record with every default; the worker name is made from the real
    // computer's name.
    Settings();
    // The same with the worker name made from `computerName`.
    explicit Settings(const QString &computerName);

    // A worker name made from the real computer's name.
    static QString defaultWorker();
    // A worker name made from `computerName`: runs of other characters become
    // "-", "-" trimmed from both ends, at most 32 characters, the
    // platform's fallback ("Linux", "Mac") when empty.
    static QString defaultWorker(const QString &computerName);

    // Reads the file's bytes member by member; anything unreadable gives the
    // field's default. Not a JSON object: a fresh record.
    static Settings fromJson(const QByteArray &bytes, const QString &computerName);
    QJsonObject toJson() const;

    bool pauseOn(const QString &key) const { return pauseSwitches.value(key); }
    void setPauseOn(const QString &key, bool on);
    QVariantMap pauseSwitchMap() const;

    bool operator==(const Settings &o) const = default;
};

// Spaces and tabs off both ends; line breaks stay.
QString trimBlanks(const QString &text);

// The name rules, for the settings, the rig report and the fee terms alike.
// A worker name: 1 to 32 of A-Z a-z 0-9 "_" "-".
bool validWorkerName(const QString &name);
// A pool user (a pool username, a wallet address, the fee account): 3 to 100
// of A-Z a-z 0-9 "." "_" "@" "-".
bool validPoolUser(const QString &name);

inline const QList<int> cpuPercentChoices = {25, 50, 75, 100};
inline const QList<int> workPercentChoices = {100, 90, 80, 70, 60, 50};
inline const QList<int> awayMinutesChoices = {1, 5, 15};
inline const QList<int> busyPercentChoices = {25, 50, 75};
// Bounds of the electricity figures the person enters.
inline constexpr double kwhPriceMax = 1000;
inline constexpr double powerWattsMax = 100000;
// A currency code: three capital letters (ISO 4217).
bool validCurrency(const QString &code);

// The longest list of programs kept, and the longest name in it.
inline constexpr int pauseProgramsMax = 50;
inline constexpr int programNameMax = 64;

// A day's mining hours as one run: the first hour and the hour after the
// last (24 for midnight), the run wrapping past midnight when to <= from;
// {-1, -1} for a day without mining. A day of several runs gives its first.
struct HourRange {
    int from = -1, to = -1;
};
HourRange hourRange(int dayMask);
int hourMask(const HourRange &range);

// A program list as the person types it: names apart by commas, spaces or
// line breaks; blanks dropped, doubles once, at most pauseProgramsMax names
// of at most programNameMax characters.
QStringList programList(const QString &text);
