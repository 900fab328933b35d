// The Tolva service client and the account sign-in.
#include "core/miner.h"
#include "service/exchange.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace {

QJsonObject objectOrEmpty(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// The token file holds the token and nothing else. The bytes reach their
// final name only once complete, and are readable by the owner alone from
// the start: the temporary file gets mode 0600 before it is moved into place.
void storeToken(const QString &path, const QString &token)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.setPermissions(ownerOnly);
    const QByteArray bytes = token.toUtf8();
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return;
    }
    if (f.commit())
        QFile::setPermissions(path, ownerOnly);
}

} // namespace

QNetworkRequest Miner::serviceRequest(const QUrl &url) const
{
    QNetworkRequest req(url);
    if (url.scheme() == QLatin1String("https")) {
        if (!serviceTls)
            serviceTls = endpoints.serviceTls();
        req.setSslConfiguration(*serviceTls);
    }
    return req;
}

QCoro::Task<ApiResult> Miner::api(const QString &methodRef, const QString &pathRef,
                                  std::optional<QJsonObject> body)
{
    // Copies taken before the first wait: the caller's strings need not outlive it.
    const QString method = methodRef;
    const QString path = pathRef;

    QNetworkRequest req = serviceRequest(QUrl(endpoints.apiBase + path));
    if (m_token)
        req.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
    std::optional<QByteArray> bytes;
    if (body) {
        // A QJsonObject always encodes; there is no failure to report here.
        bytes = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        req.setRawHeader("Content-Type", "application/json");
    }

    const Exchange x = co_await exchange(net, req, method.toUtf8(), apiDeadlineMs, bytes);
    if (x.transportFailed)
        co_return ApiResult{{}, ApiError{QStringLiteral("network"), x.errorCode, x.errorText}};

    const QJsonObject reply = objectOrEmpty(x.body);
    if (x.status < 400)
        co_return ApiResult{reply, std::nullopt};

    // The service no longer accepts the token: the sign-in ends here.
    if (x.status == 401 && path != QLatin1String("/login") && path != QLatin1String("/signup"))
        signOutLocal();

    const QJsonValue error = reply.value(QLatin1String("error"));
    const QString message = error.isString() ? error.toString()
                                             : QStringLiteral("Server error %1").arg(x.status);
    co_return ApiResult{reply, ApiError{QStringLiteral("api"), x.status, message}};
}

QCoro::Task<std::optional<QString>> Miner::signIn(QString email, QString password, bool create)
{
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const QString path = create ? QStringLiteral("/signup") : QStringLiteral("/login");
    const ApiResult r = co_await api(QStringLiteral("POST"), path, body);
    if (!r.ok())
        co_return r.error->message;

    const QJsonValue t = r.reply.value(QLatin1String("token"));
    if (!t.isString())
        co_return QStringLiteral("No token received.");

    const QString token = t.toString();
    setToken(token);
    // A file that cannot be written only costs the sign-in at the next start.
    storeToken(tokenURL(), token);
    co_await loadAccount();
    lastReport = farPast();
    co_return std::nullopt;
}

QCoro::Task<> Miner::loadAccount()
{
    const ApiResult r = co_await api(QStringLiteral("GET"), QStringLiteral("/me"));
    if (!r.ok())
        co_return;

    const QJsonValue email = r.reply.value(QLatin1String("email"));
    setAccount(email.isString() ? email.toString() : QString());

    const QJsonValue krx = r.reply.value(QLatin1String("krx"));
    if (m_s.user.isEmpty() && krx.isString()) {
        Settings s = m_s;
        s.user = krx.toString();
        setS(s);
    }
}

QCoro::Task<> Miner::signOut()
{
    // Whatever the service says, the sign-in ends here.
    co_await api(QStringLiteral("POST"), QStringLiteral("/logout"));
    signOutLocal();
}

void Miner::signOutLocal()
{
    setToken(std::nullopt);
    setAccount(QString());
    QFile::remove(tokenURL());
}
