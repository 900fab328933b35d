/*
 * Asks XMRig for its summary over HTTP and turns the JSON into separate figures. fetchSummary
 * checks the port, awaits the answer and hands status and body to readSummary, which needs no
 * network and keeps nothing between calls. A field that is absent or of the wrong type stays at
 * its default and does not spoil the others.
 */
#include "poll.h"

#include "core/jsonvalues.h"
#include "miner/xmrighttp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <climits>

namespace {

constexpr int pollTimeoutMs = 2000;

} // namespace

std::optional<MinerSummary> readSummary(int status, const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (status != 200 || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    MinerSummary s;

    const QJsonValue rate = o.value(QLatin1String("hashrate"));
    const QJsonValue total = rate.toObject().value(QLatin1String("total"));
    if (rate.isObject() && total.isArray()) {
        const QJsonArray a = total.toArray();
        // [null, 812.5] gives 812.5 and [null, null] leaves the rate unset, so an unknown rate
        // stays distinct from a measured 0.
        if (!a.isEmpty() && a.at(0).isDouble())
            s.hashrate = a.at(0).toDouble();
        else if (a.size() >= 2 && a.at(1).isDouble())
            s.hashrate = a.at(1).toDouble();
    }

    const QJsonValue results = o.value(QLatin1String("results"));
    if (results.isObject()) {
        const QJsonObject r = results.toObject();
        s.hasResults = true;
        s.sharesGood = jsonInteger(r.value(QLatin1String("shares_good")));
        // A missing total becomes 0 while missing good shares stay unset; hasResults tells that 0
        // from a summary without results.
        s.sharesTotal = jsonInteger(r.value(QLatin1String("shares_total"))).value_or(0);
    }

    // XMRig's version-2 summary has no per-thread list.
    const QJsonValue threadList = rate.toObject().value(QLatin1String("threads"));
    if (rate.isObject() && threadList.isArray())
        s.threads = int(std::min<qsizetype>(threadList.toArray().size(), INT_MAX));

    s.uptime = jsonInteger(o.value(QLatin1String("uptime")));
    // Shown and reported as it is: digits and dots, kept short.
    static const QRegularExpression versionForm(QStringLiteral("\\A[0-9]{1,4}(\\.[0-9]{1,4}){0,3}(-[A-Za-z0-9]{1,16})?\\z"));
    // Text that does not fit the form, such as "6.27.0 beta" with its space, leaves the version
    // empty.
    if (const QString v = o.value(QLatin1String("version")).toString(); versionForm.match(v).hasMatch())
        s.version = v;
    if (const QJsonValue paused = o.value(QLatin1String("paused")); paused.isBool())
        s.paused = paused.toBool();
    return s;
}

QCoro::Task<std::optional<MinerSummary>> fetchSummary(int port, QString token)
{
    // Keeps the cast to quint16 below from wrapping: 65536 would turn into port 0.
    if (port <= 0 || port > 65535)
        co_return std::nullopt;
    const std::optional<XmrigAnswer> x = co_await xmrigGet(quint16(port), token, "/2/summary", pollTimeoutMs);
    if (!x)
        co_return std::nullopt;
    co_return readSummary(x->status, x->body);
}
