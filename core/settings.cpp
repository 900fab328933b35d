/*
 * Keeps the settings record: makes its defaults, reads and writes it as JSON, and holds the rules
 * for names, program lists and mining hours. A record starts from the constructor, which gives
 * every pause switch its entry; fromJson() then lays the file's usable values over those defaults,
 * and toJson() writes the same members back. Reading uses the same programList() and
 * validCurrency() as the rest of the program, so a file edited by hand meets the same limits.
 * hourRange() and hourMask() translate between a day's bits and a run of hours.
 */
#include "settings.h"

#include "host.h"
#include "jsonvalues.h"
#include "pauserules.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

QStringList regionLabels()
{
    QStringList labels;
    for (const QString &name : regionNames)
        labels << QCoreApplication::translate("Regions", name.toUtf8().constData());
    return labels;
}

QList<Region> regions(const QStringList &poolHosts)
{
    QList<Region> out;
    // A region past the end of the list gets the first host: with two hosts, the third region and
    // those after it use host 0. An empty list gives empty hosts.
    for (int i = 0; i < regionNames.size(); ++i)
        out.append({regionNames[i], poolHosts.value(i, poolHosts.value(0))});
    return out;
}

QString poolHost(const QStringList &poolHosts, const QString &name)
{
    for (const Region &r : regions(poolHosts))
        if (r.name == name)
            return r.host;
    return poolHosts.value(0);
}

// Only the computer's name is read here: the meta-type system makes default
// records whenever QML or QVariant needs a fresh value, and a whole Host would
// read /proc/cpuinfo each time.
Settings::Settings() : Settings(probes::computerName(QString())) {}

Settings::Settings(const QString &computerName) : worker(defaultWorker(computerName))
{
    // Rules without a key have no switch. When several rules share a key, the first one sets the
    // default.
    for (const PauseRule &r : pauseRules())
        if (!r.key.isEmpty() && !pauseSwitches.contains(r.key))
            pauseSwitches.insert(r.key, r.byDefault);
}

void Settings::setPauseOn(const QString &key, bool on)
{
    // An unknown key is ignored, so the set of switches stays the one the constructor made.
    if (pauseSwitches.contains(key))
        pauseSwitches[key] = on;
}

QVariantMap Settings::pauseSwitchMap() const
{
    QVariantMap out;
    for (auto it = pauseSwitches.cbegin(); it != pauseSwitches.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QString Settings::defaultWorker()
{
    return defaultWorker(probes::computerName(QString()));
}

QString Settings::defaultWorker(const QString &computerName)
{
    static const QRegularExpression others(QStringLiteral("[^A-Za-z0-9_-]+"));
    QString name = computerName.isEmpty() ? buildWords().workerFallback : computerName;
    name.replace(others, QStringLiteral("-"));
    // "-" is itself an allowed character, so several can stand at an end, hence the loops. "my PC
    // (2)" becomes "my-PC-2-" and then "my-PC-2".
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    // A name with no allowed character at all, such as "***", has shrunk to nothing by now.
    if (name.isEmpty())
        name = buildWords().workerFallback;
    return name.left(32);
}

Settings Settings::fromJson(const QByteArray &bytes, const QString &computerName)
{
    Settings s(computerName);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return s;
    const QJsonObject o = doc.object();

    // These helpers leave the field alone when the member is missing or of another type, which is
    // how the default survives.
    auto text = [&](const char *key, QString &field) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString())
            field = v.toString();
    };
    auto flag = [&](const char *key, bool &field) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isBool())
            field = v.toBool();
    };
    auto integer = [&](const char *key, int &field) {
        if (const std::optional<qint64> n = jsonInteger(o.value(QLatin1String(key))))
            field = int(*n);
    };

    text("user", s.user);
    text("worker", s.worker);
    text("region", s.region);
    integer("cpuPercent", s.cpuPercent);
    integer("workPercent", s.workPercent);
    s.power = jsonNumber(o.value(QLatin1String("power"))).value_or(s.power);
    flag("allowRemote", s.allowRemote);
    flag("lowMemory", s.lowMemory);
    flag("notifications", s.notifications);
    flag("toldAboutBackground", s.toldAboutBackground);
    // Members added later: a file written before them reads their defaults.
    for (auto it = s.pauseSwitches.begin(); it != s.pauseSwitches.end(); ++it) {
        // The loop goes over the record's own switches, not the file's members, so an unknown
        // member never becomes a switch.
        const QJsonValue v = o.value(it.key());
        if (v.isBool())
            it.value() = v.toBool();
    }
    integer("awayMinutes", s.awayMinutes);
    integer("busyPercent", s.busyPercent);
    flag("slowWhenHot", s.slowWhenHot);
    const QJsonValue programs = o.value(QLatin1String("pausePrograms"));
    if (programs.isArray()) {
        QStringList names;
        for (const QJsonValue &v : programs.toArray())
            if (v.isString())
                names << v.toString();
        // Joined and split again to apply the limits for typed lists; a name with a space in it
        // comes back as two.
        s.pausePrograms = programList(names.join(QLatin1Char(',')));
    }
    const QJsonValue hours = o.value(QLatin1String("miningHours"));
    if (hours.isArray() && hours.toArray().size() == 7) {
        QList<int> days;
        for (const QJsonValue &v : hours.toArray()) {
            const std::optional<qint64> n = jsonInteger(v);
            // -1 marks an unusable day, as no valid mask is negative. One such day drops the whole
            // week and the default hours stay.
            days << (n && *n >= 0 && *n <= Settings::allHours ? int(*n) : -1);
        }
        if (!days.contains(-1))
            s.miningHours = days;
    }
    // A figure out of bounds is dropped, not clamped: a kwhPrice of 1500 leaves the default 0.
    auto bounded = [&](const char *key, double &field, double max) {
        const std::optional<double> n = jsonNumber(o.value(QLatin1String(key)));
        if (n && *n >= 0 && *n <= max)
            field = *n;
    };
    bounded("kwhPrice", s.kwhPrice, kwhPriceMax);
    bounded("powerWatts", s.powerWatts, powerWattsMax);
    // Read into a local first, so that a bad code cannot replace the default.
    QString currency;
    text("currency", currency);
    if (validCurrency(currency))
        s.currency = currency;
    text("systemXmrig", s.systemXmrig);
    if (!QDir::isAbsolutePath(s.systemXmrig))
        s.systemXmrig.clear();  // never a name looked up on PATH

    // The window's choices are fixed lists; a number outside its list goes back to the same
    // default as in the struct.
    if (!cpuPercentChoices.contains(s.cpuPercent))
        s.cpuPercent = 50;
    if (!workPercentChoices.contains(s.workPercent))
        s.workPercent = 100;
    if (!awayMinutesChoices.contains(s.awayMinutes))
        s.awayMinutes = 5;
    if (!busyPercentChoices.contains(s.busyPercent))
        s.busyPercent = 50;
    return s;
}

QJsonObject Settings::toJson() const
{
    QJsonObject o{
        {QStringLiteral("user"), user},
        {QStringLiteral("worker"), worker},
        {QStringLiteral("region"), region},
        {QStringLiteral("cpuPercent"), cpuPercent},
        {QStringLiteral("allowRemote"), allowRemote},
        {QStringLiteral("power"), power},
        {QStringLiteral("lowMemory"), lowMemory},
        {QStringLiteral("workPercent"), workPercent},
        {QStringLiteral("awayMinutes"), awayMinutes},
        {QStringLiteral("busyPercent"), busyPercent},
        {QStringLiteral("slowWhenHot"), slowWhenHot},
        {QStringLiteral("pausePrograms"), QJsonArray::fromStringList(pausePrograms)},
        {QStringLiteral("systemXmrig"), systemXmrig},
        {QStringLiteral("notifications"), notifications},
        {QStringLiteral("toldAboutBackground"), toldAboutBackground},
        {QStringLiteral("kwhPrice"), kwhPrice},
        {QStringLiteral("currency"), currency},
        {QStringLiteral("powerWatts"), powerWatts},
    };
    // The switches sit beside the other members, so a rule's key must not equal one of their
    // names: insert() would overwrite it.
    for (auto it = pauseSwitches.cbegin(); it != pauseSwitches.cend(); ++it)
        o.insert(it.key(), it.value());
    QJsonArray hours;
    for (const int day : miningHours)
        hours.append(day);
    o.insert(QStringLiteral("miningHours"), hours);
    return o;
}

QString trimBlanks(const QString &t)
{
    qsizetype b = 0, e = t.size();
    while (b < e && (t[b] == QLatin1Char(' ') || t[b] == QLatin1Char('\t')))
        ++b;
    // Stopping at b keeps the range from turning inside out when the text is all blanks; the
    // result is then empty.
    while (e > b && (t[e - 1] == QLatin1Char(' ') || t[e - 1] == QLatin1Char('\t')))
        --e;
    return t.mid(b, e - b);
}

bool validCurrency(const QString &code)
{
    if (code.size() != 3)
        return false;
    for (const QChar c : code)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            return false;
    return true;
}

// \A and \z: "$" would also accept a text that ends in a line break.
bool validWorkerName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("\\A[A-Za-z0-9_-]{1,32}\\z"));
    return re.match(name).hasMatch();
}

bool validPoolUser(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("\\A[A-Za-z0-9._@-]{3,100}\\z"));
    return re.match(name).hasMatch();
}

QStringList programList(const QString &text)
{
    static const QRegularExpression apart(QStringLiteral("[,\\s]+"));
    QStringList out;
    for (const QString &name : text.split(apart, Qt::SkipEmptyParts)) {
        // A name that is too long is left out, not cut, since a shortened name would match another
        // program. Doubles are compared with case.
        if (name.size() > programNameMax || out.contains(name))
            continue;
        out << name;
        if (out.size() == pauseProgramsMax)
            break;
    }
    return out;
}

HourRange hourRange(int mask)
{
    mask &= Settings::allHours;
    if (mask == 0)
        return {};
    if (mask == Settings::allHours)
        return {0, 24};
    // Adding 24 before the remainder makes hour -1 mean 23, and hours from 24 on wrap into the
    // next morning.
    auto on = [mask](int h) { return (mask >> ((h + 24) % 24)) & 1; };
    int from = 0;
    // Looks for an hour that is on after one that is off. The empty and full masks had to return
    // earlier, as neither has such an edge and the loop would not end.
    while (!(on(from) && !on(from - 1)))
        ++from;
    int to = from;
    while (on(to))
        ++to;
    // With hours 22, 23, 0 and 1 set, from is 22 and to runs up to 26, giving {22, 2}. Exactly 24
    // stays, so 22 and 23 alone give {22, 24}.
    return {from, to > 24 ? to - 24 : to};
}

int hourMask(const HourRange &r)
{
    // Also turns the {-1, -1} of a day without mining back into 0.
    if (r.from < 0 || r.from > 23 || r.to < 1 || r.to > 24)
        return 0;
    int mask = 0;
    for (int h = r.from; h != r.to; h = (h + 1) % 24) {
        mask |= 1 << h;
        // h wraps from 23 to 0 and never reaches 24, so a run up to midnight has to end here.
        if (r.to == 24 && h == 23)
            break;
    }
    return mask;
}
