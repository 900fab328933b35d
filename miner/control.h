// Steering a running XMRig through its HTTP API: pause and resume, and the
// running configuration read and replaced. XMRig takes these only when it was
// started with --http-no-restricted, with its access token and a JSON
// Content-Type; every call here sends both.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

struct XmrigApi {
    QNetworkAccessManager *net = nullptr;
    int port = 0;
    QString token;
};

// POST /json_rpc with `method` ("pause" or "resume"); true when XMRig answered
// with a result (not a refusal and not a JSON-RPC error).
QCoro::Task<bool> xmrigRpc(XmrigApi api, QString method);
// GET /1/config: the running configuration, none on any refusal or failure.
QCoro::Task<std::optional<QJsonObject>> xmrigConfig(XmrigApi api);
// PUT /1/config with a whole configuration; true on XMRig's 204.
QCoro::Task<bool> putXmrigConfig(XmrigApi api, QJsonObject config);
// The summary's "paused" flag; none when no summary came back.
QCoro::Task<std::optional<bool>> xmrigPaused(XmrigApi api);

// `config` with `poolUser` for every pool and, when given, `threads` for the
// CPU's default profile ("cpu"."*"."threads").
QJsonObject withPoolUser(QJsonObject config, const QString &poolUser, std::optional<int> threads);
// Whether `config` already has that pool user (first pool) and thread count.
bool configHas(const QJsonObject &config, const QString &poolUser, std::optional<int> threads);
