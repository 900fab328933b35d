#include "settings.h"

#include "host.h"
#include "jsonvalues.h"
#include "pauserules.h"

#include <QCoreApplication>
#include <QDir>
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
    for (const PauseRule &r : pauseRules())
        if (!r.key.isEmpty() && !pauseSwitches.contains(r.key))
            pauseSwitches.insert(r.key, r.byDefault);
}

void Settings::setPauseOn(const QString &key, bool on)
{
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
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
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
    // Members added later: a file written before them reads their defaults.
    for (auto it = s.pauseSwitches.begin(); it != s.pauseSwitches.end(); ++it) {
        const QJsonValue v = o.value(it.key());
        if (v.isBool())
            it.value() = v.toBool();
    }
    integer("awayMinutes", s.awayMinutes);
    text("systemXmrig", s.systemXmrig);
    if (!QDir::isAbsolutePath(s.systemXmrig))
        s.systemXmrig.clear();  // never a name looked up on PATH

    if (!cpuPercentChoices.contains(s.cpuPercent))
        s.cpuPercent = 50;
    if (!workPercentChoices.contains(s.workPercent))
        s.workPercent = 100;
    if (!awayMinutesChoices.contains(s.awayMinutes))
        s.awayMinutes = 5;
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
        {QStringLiteral("systemXmrig"), systemXmrig},
    };
    for (auto it = pauseSwitches.cbegin(); it != pauseSwitches.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

QString trimBlanks(const QString &t)
{
    qsizetype b = 0, e = t.size();
    while (b < e && (t[b] == QLatin1Char(' ') || t[b] == QLatin1Char('\t')))
        ++b;
    while (e > b && (t[e - 1] == QLatin1Char(' ') || t[e - 1] == QLatin1Char('\t')))
        --e;
    return t.mid(b, e - b);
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
