// The statistics poll: one request to XMRig's own HTTP API, copied into the
// figures the dashboard shows and the rig report sends.
#include "core/miner.h"
#include "service/exchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

#include <climits>
#include <cmath>

namespace {

constexpr int pollTimeoutMs = 2000;

// A JSON number with an integral value that fits the field; anything else
// (text, null, 2.5, 1e30) counts as missing.
std::optional<qint64> integerOf(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(INT_MIN) || d > double(INT_MAX))
        return std::nullopt;
    return qint64(d);
}

int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

} // namespace

QCoro::Task<> Miner::poll()
{
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/2/summary").arg(apiPort)));
    req.setTransferTimeout(pollTimeoutMs);
    req.setRawHeader("Authorization", "Bearer " + apiToken.toUtf8());

    const Exchange x = co_await exchange(net, req, "GET", pollTimeoutMs);
    if (x.transportFailed) {
        setRunning(false);
        co_return;
    }
    // Only a summary counts as our miner answering. XMRig's refusals (401 for
    // no token, 403 for another one) are JSON objects too: a 403 comes from a
    // miner that is not ours, most likely another user's on the same port.
    const QJsonDocument doc = QJsonDocument::fromJson(x.body);
    if (x.status != 200 || !doc.isObject()) {
        setRunning(false);
        co_return;
    }
    setRunning(true);
    const QJsonObject o = doc.object();

    // 1. Speed: the 10-second figure, else the 60-second one.
    const QJsonValue rate = o.value(QLatin1String("hashrate"));
    const QJsonValue total = rate.toObject().value(QLatin1String("total"));
    if (rate.isObject() && total.isArray()) {
        const QJsonArray a = total.toArray();
        if (!a.isEmpty() && a.at(0).isDouble())
            setHashrate(a.at(0).toDouble());
        else if (a.size() >= 2 && a.at(1).isDouble())
            setHashrate(a.at(1).toDouble());
    }

    // 2. Results.
    const QJsonValue results = o.value(QLatin1String("results"));
    if (results.isObject()) {
        const QJsonObject r = results.toObject();
        const qint64 good = integerOf(r.value(QLatin1String("shares_good"))).value_or(m_accepted);
        const qint64 all = integerOf(r.value(QLatin1String("shares_total"))).value_or(0);
        setAccepted(clampToInt(good));
        setRejected(clampToInt(all - good));
    }

    // 3. Threads: however many entries the per-thread list has. XMRig's
    // version-2 summary has no such list; then it runs as many as it was
    // launched with.
    const QJsonValue threadList = rate.toObject().value(QLatin1String("threads"));
    if (rate.isObject() && threadList.isArray())
        setThreads(clampToInt(threadList.toArray().size()));
    else if (launchedThreads > 0)
        setThreads(launchedThreads);

    // 4. Uptime.
    if (const std::optional<qint64> up = integerOf(o.value(QLatin1String("uptime"))))
        setUptime(clampToInt(*up));
}
