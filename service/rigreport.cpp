#include "rigreport.h"

#include "core/settings.h"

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
    const QString status = statusOf(f);
    QJsonObject body{
        {QStringLiteral("worker"), f.worker},
        {QStringLiteral("status"), status},
        {QStringLiteral("why"), f.pausedFor},
        {QStringLiteral("hashrate"), status == QLatin1String("mining") ? fmtH(f.hashrate) : QString()},
        {QStringLiteral("accepted"), f.accepted},
        {QStringLiteral("minutes"), qint64(std::floor(f.runSecs / 60.0))},
        {QStringLiteral("profile"), QStringLiteral("CPU %1%").arg(f.cpuPercent)},
        {QStringLiteral("gpu"), f.cpuName},
        {QStringLiteral("version"), QStringLiteral("XMRig ") + xmrigVersion},
        {QStringLiteral("panel"), QStringLiteral("mac-") + appVersion},
        {QStringLiteral("feeMode"), f.feeMode},
        {QStringLiteral("allowRemote"), f.allowRemote},
        {QStringLiteral("coin"), QStringLiteral("xmr")},
        {QStringLiteral("cpu"), true},
        {QStringLiteral("workPct"), f.workPercent},
        {QStringLiteral("health"), healthText(f.thermal)},
        {QStringLiteral("lifetimeHours"), f.lifetimeHours},
    };
    // The owed fee time as counted here, tick by tick, once fee terms are
    // known (before that there is no count to tell). The service keeps it and
    // hands it back as the base that the next reply's local count adds to.
    if (f.owedSecs)
        body.insert(QStringLiteral("owedSecs"), *f.owedSecs);
    // Always sent, empty or not: it tells the service that this rig confirms
    // the commands it takes in.
    QJsonArray received;
    for (const qint64 id : f.receivedCmds)
        received.append(id);
    body.insert(QStringLiteral("received"), received);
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
