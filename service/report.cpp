// The rig report: what this machine is doing, sent to the service about every
// half minute; the reply carries the fee terms and commands from the phone.
#include "core/miner.h"

#include <QJsonObject>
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

} // namespace

QJsonObject Miner::reportBody() const
{
    const QDateTime now = host.now();
    QString status;
    if (m_want && m_running)
        status = QStringLiteral("mining");
    else if (!m_want)
        status = QStringLiteral("stopped");
    else
        status = QStringLiteral("paused");

    const double runSecs = mineSince ? double(mineSince->msecsTo(now)) / 1000.0 : 0.0;

    QJsonObject body{
        {QStringLiteral("worker"), reportWorker},
        {QStringLiteral("status"), status},
        {QStringLiteral("why"), m_pausedFor},
        {QStringLiteral("hashrate"), status == QLatin1String("mining") ? fmtH(m_hashrate) : QString()},
        {QStringLiteral("accepted"), m_accepted},
        {QStringLiteral("minutes"), qint64(std::floor(runSecs / 60.0))},
        {QStringLiteral("profile"), QStringLiteral("CPU %1%").arg(m_s.cpuPercent)},
        {QStringLiteral("gpu"), host.cpuName()},
        {QStringLiteral("version"), QStringLiteral("XMRig ") + xmrigVersion},
        {QStringLiteral("panel"), QStringLiteral("mac-") + appVersion},
        {QStringLiteral("feeMode"), m_feeMode},
        {QStringLiteral("allowRemote"), m_s.allowRemote},
        {QStringLiteral("coin"), QStringLiteral("xmr")},
        {QStringLiteral("cpu"), true},
        {QStringLiteral("workPct"), m_s.workPercent},
        {QStringLiteral("health"), healthText(host.thermal())},
        {QStringLiteral("lifetimeHours"), m_lifetimeHours + unbookedSecs() / 3600.0},
    };
    // The owed fee time as counted here, tick by tick, once fee terms are
    // known (before that there is no count to tell). The service keeps it and
    // hands it back as the base that the next reply's local count adds to.
    if (feeUser && m_feePct > 0)
        body.insert(QStringLiteral("owedSecs"), m_owed);
    return body;
}

QCoro::Task<> Miner::report()
{
    const ApiResult r = co_await api(QStringLiteral("POST"), QStringLiteral("/rig"), reportBody());
    // A streak of failures shows in the activity log once at its start and
    // once at its end, not with every report.
    if (!r.ok()) {
        if (reportFailures++ == 0)
            addLog(QStringLiteral("Report failed: ") + r.error->message);
        co_return;
    }
    if (reportFailures > 0) {
        addLog(QStringLiteral("Reports reach the Tolva server again after %1 failed").arg(reportFailures));
        reportFailures = 0;
    }

    const QJsonValue fee = r.reply.value(QLatin1String("fee"));
    const QJsonValue owedSecs = r.reply.value(QLatin1String("owedSecs"));
    applyFeeInfo(fee.isObject() ? std::optional<QJsonObject>(fee.toObject()) : std::nullopt,
                 owedSecs.isDouble() ? std::optional<double>(owedSecs.toDouble()) : std::nullopt);

    const QJsonValue cmdValue = r.reply.value(QLatin1String("cmd"));
    if (!m_s.allowRemote || !cmdValue.isString())
        co_return;
    const QString cmd = cmdValue.toString();

    if (cmd == QLatin1String("pause")) {
        remotePause = true;
        addLog(QStringLiteral("Paused from your phone"));
    } else if (cmd == QLatin1String("resume")) {
        remotePause = false;
        addLog(QStringLiteral("Resumed from your phone"));
        if (!m_want && !validate())
            toggle();
    } else if (const std::optional<int> n = workloadOf(cmd)) {
        Settings s = m_s;
        s.workPercent = *n;
        setS(s);
        save();
        addLog(QStringLiteral("Max workload set to %1% from your phone").arg(*n));
        if (proc)
            stopProc(QStringLiteral("workload changed"));
    }
}
