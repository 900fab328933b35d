#include "rigreport.h"

#include "core/settings.h"
#include "wire/rigreport.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace {

QString healthText(Thermal t)
{
    switch (t) {
    case Thermal::Nominal: return QStringLiteral("Cool");
    case Thermal::Fair: return QStringLiteral("Warm");
    case Thermal::Serious: return QStringLiteral("Hot - slowing down");
    case Thermal::Critical: break;
    }
    return QStringLiteral("Too hot");
}

// "work:" followed by a whole decimal number: digits with an optional leading
// sign, nothing else.
std::optional<int> workloadOf(const QString &cmd)
{
    static const QRegularExpression re(QStringLiteral("\\Awork:([+-]?[0-9]+)\\z"));
    const QRegularExpressionMatch m = re.match(cmd);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    if (!ok || !workPercentChoices.contains(n))
        return std::nullopt;
    return n;
}

QString statusOf(const RigFacts &f)
{
    if (f.want && f.running)
        return QStringLiteral("mining");
    if (!f.want)
        return QStringLiteral("stopped");
    return QStringLiteral("paused");
}

} // namespace

QJsonObject rigReportBody(const RigFacts &f)
{
    namespace rig = wire::rig;
    const QString status = statusOf(f);
    QJsonObject body{
        {QLatin1String(rig::worker), f.worker},
        {QLatin1String(rig::status), status},
        {QLatin1String(rig::why), f.pausedFor},
        {QLatin1String(rig::hashrate), status == QLatin1String("mining") ? fmtH(f.hashrate) : QString()},
        {QLatin1String(rig::accepted), f.accepted},
        {QLatin1String(rig::minutes), qint64(std::floor(f.runSecs / 60.0))},
        {QLatin1String(rig::profile), QStringLiteral("CPU %1%").arg(f.cpuPercent)},
        {QLatin1String(rig::gpu), f.cpuName},
        {QLatin1String(rig::version), f.minerVersion.isEmpty() ? QString() : QStringLiteral("XMRig ") + f.minerVersion},
        {QLatin1String(rig::panel), QStringLiteral("mac-") + appVersion},
        {QLatin1String(rig::feeMode), f.feeMode},
        {QLatin1String(rig::allowRemote), f.allowRemote},
        {QLatin1String(rig::coin), QStringLiteral("xmr")},
        {QLatin1String(rig::cpu), true},
        {QLatin1String(rig::workPct), f.workPercent},
        {QLatin1String(rig::health), healthText(f.thermal)},
        {QLatin1String(rig::lifetimeHours), f.lifetimeHours},
        {QLatin1String(rig::exits), f.exits},
        {QLatin1String(rig::kwhPrice), f.kwhPrice},
        {QLatin1String(rig::currency), f.currency},
    };
    if (!f.powerSource.isEmpty()) {
        body.insert(QLatin1String(rig::powerW), f.powerWatts);
        body.insert(QLatin1String(rig::powerSource), f.powerSource);
    }
    // The owed fee time as counted here, tick by tick, once fee terms are
    // known (before that there is no count to tell). The service keeps it and
    // hands it back as the base that the next reply's local count adds to.
    if (f.owedSecs)
        body.insert(QLatin1String(rig::owedSecs), *f.owedSecs);
    // Always sent, empty or not: it tells the service that this rig confirms
    // the commands it takes in.
    QJsonArray received;
    for (const qint64 id : f.receivedCmds)
        received.append(id);
    body.insert(QLatin1String(rig::received), received);
    return body;
}

PhoneCommand phoneCommand(const QString &cmd)
{
    if (cmd == QLatin1String("pause"))
        return {PhoneCommand::Pause};
    if (cmd == QLatin1String("resume"))
        return {PhoneCommand::Resume};
    if (const std::optional<int> n = workloadOf(cmd))
        return {PhoneCommand::Workload, *n};
    return {};
}
