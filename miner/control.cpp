/*
 * Each coroutine builds a request to XMRig on the loopback address, awaits exchange() and reduces
 * the answer to a bool or an optional, so that a transport failure, a refusal and an unusable body
 * look alike to the caller. withPoolUser() and configHas() touch no network: they edit and check a
 * configuration such as xmrigConfig() returns, which putXmrigConfig() then sends back whole.
 */
#include "control.h"

#include "miner/xmrighttp.h"
#include "net/exchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrl>

namespace {

constexpr int callTimeoutMs = 2000;

QNetworkRequest request(const XmrigApi &api, const char *path)
{
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(api.port).arg(QLatin1String(path))));
    req.setTransferTimeout(callTimeoutMs);
    req.setRawHeader("Authorization", xmrigAuthorization(api.token));
    req.setRawHeader("Content-Type", "application/json");
    return req;
}

// A body that is not a JSON object gives an empty one, so looking up a key in it yields an
// undefined value instead of failing.
QJsonObject objectIn(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

// The arguments are taken by value because the coroutine outlives the call that started it;
// references could dangle across co_await.
QCoro::Task<bool> xmrigRpc(XmrigApi api, QString method)
{
    const QJsonObject call{{QStringLiteral("method"), method},
                           {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("id"), 1}};
    const QNetworkRequest req = request(api, "/json_rpc");
    const QByteArray body = QJsonDocument(call).toJson(QJsonDocument::Compact);
    const Exchange x = co_await exchange(api.net, req, "POST", callTimeoutMs, body);
    // JSON-RPC can report an error under HTTP 200, so the status alone does not prove success; the
    // result object does.
    co_return !x.transportFailed && x.status == 200 && objectIn(x.body).value(QLatin1String("result")).isObject();
}

QCoro::Task<std::optional<QJsonObject>> xmrigConfig(XmrigApi api)
{
    const QNetworkRequest req = request(api, "/1/config");
    const Exchange x = co_await exchange(api.net, req, "GET", callTimeoutMs);
    const QJsonDocument doc = QJsonDocument::fromJson(x.body);
    if (x.transportFailed || x.status != 200 || !doc.isObject())
        co_return std::nullopt;
    co_return doc.object();
}

QCoro::Task<bool> putXmrigConfig(XmrigApi api, QJsonObject config)
{
    const QNetworkRequest req = request(api, "/1/config");
    const QByteArray body = QJsonDocument(config).toJson(QJsonDocument::Compact);
    const Exchange x = co_await exchange(api.net, req, "PUT", callTimeoutMs, body);
    co_return !x.transportFailed && (x.status == 204 || x.status == 200);
}

QCoro::Task<std::optional<bool>> xmrigPaused(XmrigApi api)
{
    const QNetworkRequest req = request(api, "/2/summary");
    const Exchange x = co_await exchange(api.net, req, "GET", callTimeoutMs);
    const QJsonValue paused = objectIn(x.body).value(QLatin1String("paused"));
    // A missing or non-boolean flag gives no value, so that it is not mistaken for "not paused".
    if (x.transportFailed || x.status != 200 || !paused.isBool())
        co_return std::nullopt;
    co_return paused.toBool();
}

QJsonObject withPoolUser(QJsonObject config, const QString &poolUser, std::optional<int> threads)
{
    QJsonArray pools = config.value(QLatin1String("pools")).toArray();
    for (qsizetype i = 0; i < pools.size(); ++i) {
        QJsonObject pool = pools.at(i).toObject();
        pool.insert(QStringLiteral("user"), poolUser);
        // Qt's JSON getters return copies, so each changed object has to be put back into its
        // parent, here and for the CPU profile below.
        pools.replace(i, pool);
    }
    config.insert(QStringLiteral("pools"), pools);
    if (threads) {
        // Missing levels start as empty objects and other keys survive: with threads 4, {"*":
        // {"threads": 2}, "x": 1} becomes {"*": {"threads": 4}, "x": 1}.
        QJsonObject cpu = config.value(QLatin1String("cpu")).toObject();
        QJsonObject profile = cpu.value(QLatin1String("*")).toObject();
        profile.insert(QStringLiteral("threads"), *threads);
        cpu.insert(QStringLiteral("*"), profile);
        config.insert(QStringLiteral("cpu"), cpu);
    }
    return config;
}

bool configHas(const QJsonObject &config, const QString &poolUser, std::optional<int> threads)
{
    const QJsonArray pools = config.value(QLatin1String("pools")).toArray();
    if (pools.isEmpty() || pools.at(0).toObject().value(QLatin1String("user")).toString() != poolUser)
        return false;
    // Without a thread count to compare, the matching pool user is enough.
    if (!threads)
        return true;
    const QJsonValue n = config.value(QLatin1String("cpu")).toObject().value(QLatin1String("*")).toObject().value(
        QLatin1String("threads"));
    // The type is checked first because toInt() turns a non-number into 0, which would match a
    // wanted count of 0.
    return n.isDouble() && n.toInt() == *threads;
}
