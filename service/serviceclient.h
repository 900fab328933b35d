// The Tolva service client. It owns the network access, the TLS set-up for
// the service, the rig's credentials towards it (the account token with its
// file, and the rig's worker name) and the request deadlines. Every request
// to the service is made here: its address, TLS, bearer header and the JSON
// of the reply. Only the model changes the credentials.
//
// Besides the token it keeps the device proof: a secret the service hands
// out at a successful sign-in and takes back at the next one, so that this
// installation is not held to the sign-in limit that strangers' wrong
// guesses fill. It lives in `account.device` beside the token's file, as
// private as the token, and is never logged; it changes only with the answer
// to a sign-in.
#pragma once

#include "core/endpoints.h"
#include "core/failure.h"
#include "net/exchange.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;
class QUrl;

// A refused or failed service request: domain "api" with the HTTP status as
// code, or the transport's own error (domain "network").
using ApiError = Failure;

// What `call` gives back: the reply object, or the error.
struct ApiResult {
    QJsonObject reply;
    std::optional<ApiError> error;
    bool ok() const { return !error.has_value(); }
};

class ServiceClient : public QObject {
    Q_OBJECT

public:
    // `tokenPath` is the token's file; a token is read from it at once, and
    // the device proof from `account.device` in the same folder.
    ServiceClient(const Endpoints &endpoints, const QString &tokenPath, QObject *parent = nullptr);

    QNetworkAccessManager *net() const { return m_net; }
    // The service's origin + "/api".
    const QString &apiBase() const { return m_apiBase; }

    // ---- credentials ---------------------------------------------------------
    const std::optional<QString> &token() const { return m_token; }
    void setToken(const std::optional<QString> &token);
    // Keeps `token` and writes it to its file (readable by the owner alone).
    void storeToken(const QString &token);
    // Drops the token and removes its file.
    void forgetToken();
    // The device proof held, if any.
    const std::optional<QString> &device() const { return m_device; }
    // The rig's name towards the service.
    const QString &worker() const { return m_worker; }
    void setWorker(const QString &worker) { m_worker = worker; }

    // ---- deadlines: a whole request, answer included -------------------------
    struct Deadlines {
        int call = 15000;  // account and rig report requests
        int fee = 8000;    // the fee query
    };
    const Deadlines &deadlines() const { return m_deadlines; }
    void setDeadlines(const Deadlines &d) { m_deadlines = d; }

    // ---- requests --------------------------------------------------------------
    enum class Auth { None, Bearer };
    // A request to `url` with the service's TLS settings, and the account
    // token as bearer when asked for and signed in.
    QNetworkRequest request(const QUrl &url, Auth auth) const;
    // `method` to the service's `path`, with `body` as JSON when given.
    // A 401 outside sign-in ends the sign-in (tokenRefused).
    QCoro::Task<ApiResult> call(const QString &method, const QString &path,
                                std::optional<QJsonObject> body = std::nullopt);
    // Signs in (`/login`) or up (`/signup`) with `body` and the device
    // proof (an empty one asks for a first), and keeps the proof the service
    // hands back with a token.
    QCoro::Task<ApiResult> signIn(const QString &path, QJsonObject body);
    // The fee terms for this rig; none unless the service answered 200 with
    // a JSON object.
    QCoro::Task<std::optional<QJsonObject>> feeTerms();

signals:
    void tokenChanged();
    // The service no longer accepts the token.
    void tokenRefused();

private:
    const QString m_apiBase;
    const Endpoints m_endpoints;
    const QString m_tokenPath;
    const QString m_devicePath;
    QNetworkAccessManager *m_net = nullptr;
    // TLS for every request to the service, made at the first https request:
    // a service on plain http (the local stack) never loads the TLS library.
    mutable std::optional<QSslConfiguration> m_tls;
    std::optional<QString> m_token;
    std::optional<QString> m_device;
    QString m_worker;
    Deadlines m_deadlines;
};

// The JSON object in `body`, or an empty one.
QJsonObject jsonObjectOf(const QByteArray &body);
