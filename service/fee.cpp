// Fee accounting: the fee is paid in mining time. Owed time is counted while
// the miner works for the user; once enough is owed the miner is switched to
// the Tolva fee account until the debt is paid, then switched back.
#include "core/miner.h"
#include "service/exchange.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

constexpr double maxOwedStored = 86400;   // one day
constexpr double maxPeriod = 600;         // ten minutes of fee mining at a time
constexpr double maxStep = 30;            // a longer gap between two steps counts this much
constexpr double threshold = 180;         // owed seconds that start a fee period
constexpr double firstThreshold = 60;     // the same on the first check after Start
constexpr qint64 queryIntervalMs = 1800 * 1000;

bool acceptableUser(const QJsonValue &v)
{
    static const QRegularExpression re(QStringLiteral("\\A[A-Za-z0-9._@-]{3,100}\\z"));
    return v.isString() && re.match(v.toString()).hasMatch();
}

bool acceptablePct(double pct)
{
    return pct > 0 && pct <= 10;
}

double numberOr0(const QJsonValue &v)
{
    return v.isDouble() ? v.toDouble() : 0.0;
}

} // namespace

void Miner::loadFee()
{
    QFile f(feeURL());
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return;
    const QJsonObject o = doc.object();

    const double pct = numberOr0(o.value(QLatin1String("pct")));
    const QJsonValue user = o.value(QLatin1String("user"));
    if (!acceptableUser(user) || !acceptablePct(pct))
        return;

    feeUser = user.toString();
    setFeePct(pct);
    setOwed(std::clamp(numberOr0(o.value(QLatin1String("owed"))), 0.0, maxOwedStored));
    const QJsonValue mode = o.value(QLatin1String("mode"));
    if (mode.isBool() && mode.toBool()) {
        setFeeMode(true);
        setFeeLeft(std::clamp(numberOr0(o.value(QLatin1String("left"))), 0.0, maxPeriod));
    }
}

void Miner::saveFee()
{
    const QJsonObject o{
        {QStringLiteral("pct"), m_feePct},
        {QStringLiteral("user"), feeUser.value_or(QString())},
        {QStringLiteral("owed"), m_owed},
        {QStringLiteral("mode"), m_feeMode},
        {QStringLiteral("left"), m_feeLeft},
    };
    // Replaced whole or not at all: a torn file would lose the fee debt or
    // break off a fee period at the next start.
    writeFileAtomically(feeURL(), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void Miner::applyFeeInfo(std::optional<QJsonObject> info, std::optional<double> owedSecs)
{
    if (!info)
        return;
    lastServerOk = host.uptime();

    const QJsonValue active = info->value(QLatin1String("active"));
    const QJsonValue user = info->value(QLatin1String("user"));
    const QJsonValue pct = info->value(QLatin1String("pct"));

    if (active.isBool() && active.toBool() && acceptableUser(user) && pct.isDouble()
        && acceptablePct(pct.toDouble())) {
        feeUser = user.toString();
        setFeePct(pct.toDouble());
        if (owedSecs) {
            setOwed(std::max(*owedSecs + owedLocal, 0.0));
            owedLocal = 0;
        }
        saveFee();
        return;
    }

    if (active.isBool() && !active.toBool()) {
        feeUser.reset();
        setFeePct(0);
        setOwed(0);
        owedLocal = 0;
        if (m_feeMode) {
            setFeeMode(false);
            if (proc)
                stopProc(QStringLiteral("fee turned off"));
        }
    }
    saveFee();
}

QCoro::Task<> Miner::updateFee(bool now)
{
    const QDateTime at = host.now();
    if (!now && lastFeeCheck.msecsTo(at) <= queryIntervalMs)
        co_return;
    lastFeeCheck = at;

    // Only ASCII letters and digits stay as they are; everything else,
    // "-", ".", "_" and "~" included, is percent-encoded.
    const QByteArray worker = QUrl::toPercentEncoding(reportWorker, QByteArray(), "-._~");
    QNetworkRequest req = serviceRequest(
        QUrl(endpoints.apiBase + QStringLiteral("/fee?w=") + QString::fromLatin1(worker), QUrl::StrictMode));
    if (m_token)
        req.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());

    const Exchange x = co_await exchange(net, req, "GET", feeDeadlineMs);
    if (x.transportFailed || x.status != 200)
        co_return;
    const QJsonDocument doc = QJsonDocument::fromJson(x.body);
    if (!doc.isObject())
        co_return;
    const QJsonObject reply = doc.object();
    const QJsonValue owedSecs = reply.value(QLatin1String("owedSecs"));
    applyFeeInfo(reply, owedSecs.isDouble() ? std::optional<double>(owedSecs.toDouble()) : std::nullopt);
}

void Miner::feeTick(bool mining)
{
    // 1. Time since the last step, at most 30 s; the first step counts nothing.
    const double t = host.uptime();
    const double dt = lastFeeUp ? std::clamp(t - *lastFeeUp, 0.0, maxStep) : 0.0;
    lastFeeUp = t;

    QString reason;
    if (m_feeMode) {
        // 2. Paying.
        if (mining) {
            setFeeLeft(m_feeLeft - dt);
            owedLocal -= dt;
            setOwed(std::max(m_owed - dt, 0.0));
        }
        if (m_feeLeft > 0 && m_feePct > 0) {
            // Refresh the file about every 20 s of fee time.
            if (std::fmod(m_feeLeft, 20.0) < 3)
                saveFee();
            return;
        }
        setFeeMode(false);
        saveFee();
        addLog(QStringLiteral("Tolva fee time finished; back to your account"));
        reason = QStringLiteral("fee time finished");
    } else {
        // 3. Mining for the user.
        if (!(m_feePct > 0) || !feeUser)
            return;
        if (mining) {
            const double x = dt * m_feePct / (100 - m_feePct);
            owedLocal += x;
            setOwed(m_owed + x);
        }
        const bool first = sessionStart;
        sessionStart = false;
        if (m_owed < (first ? firstThreshold : threshold))
            return;

        setFeeMode(true);
        setFeeLeft(std::min(std::ceil(m_owed), maxPeriod));
        saveFee();
        addLog(QString::asprintf("Tolva fee: mining for Tolva for %.1f minutes", m_feeLeft / 60.0));
        reason = QStringLiteral("Tolva fee time");
    }

    // 4. The switch: the next tick starts the miner again for the other account.
    if (proc)
        stopProc(reason);
}
