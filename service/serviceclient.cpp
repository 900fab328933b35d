#include "serviceclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace {

// The token file (and the device proof's) holds the secret and nothing else.
// The bytes reach their final name only once complete, and are readable by
// the owner alone from the start: the temporary file gets mode 0600 before
// it is moved into place.
void writeSecretFile(const QString &path, const QString &token)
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

// A token or device proof as the service makes them: exactly 64 lowercase
// hexadecimal digits.
bool isSecretShaped(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    return re.match(s).hasMatch();
}

std::optional<QString> readSecretFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString t = QString::fromUtf8(f.readAll()).trimmed();
    if (!isSecretShaped(t))
        return std::nullopt;
    return t;
}

} // namespace

QJsonObject jsonObjectOf(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

ServiceClient::ServiceClient(const Endpoints &endpoints, const QString &tokenPath, QObject *parent)
    : QObject(parent), m_apiBase(endpoints.apiBase), m_endpoints(endpoints), m_tokenPath(tokenPath),
      m_devicePath(QFileInfo(tokenPath).dir().filePath(QStringLiteral("account.device"))),
      m_net(new QNetworkAccessManager(this)), m_token(readSecretFile(tokenPath)),
      m_device(readSecretFile(m_devicePath))
{
}

void ServiceClient::setToken(const std::optional<QString> &token)
{
    if (m_token == token)
        return;
    m_token = token;
    emit tokenChanged();
}

void ServiceClient::storeToken(const QString &token)
{
    setToken(token);
    // A file that cannot be written only costs the sign-in at the next start.
    writeSecretFile(m_tokenPath, token);
}

void ServiceClient::forgetToken()
{
    setToken(std::nullopt);
    QFile::remove(m_tokenPath);
}

QNetworkRequest ServiceClient::request(const QUrl &url, Auth auth) const
{
    QNetworkRequest req(url);
    if (url.scheme() == QLatin1String("https")) {
        if (!m_tls)
            m_tls = m_endpoints.serviceTls();
        req.setSslConfiguration(*m_tls);
    }
    if (auth == Auth::Bearer && m_token)
        req.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
    return req;
}

QCoro::Task<ApiResult> ServiceClient::call(const QString &methodRef, const QString &pathRef,
                                           std::optional<QJsonObject> body)
{
    // Copies taken before the first wait: the caller's strings need not outlive it.
    const QString method = methodRef;
    const QString path = pathRef;

    QNetworkRequest req = request(QUrl(m_apiBase + path), Auth::Bearer);
    std::optional<QByteArray> bytes;
    if (body) {
        // A QJsonObject always encodes; there is no failure to report here.
        bytes = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        req.setRawHeader("Content-Type", "application/json");
    }

    const Exchange x = co_await exchange(m_net, req, method.toUtf8(), m_deadlines.call, bytes);
    if (x.transportFailed)
        co_return ApiResult{{}, ApiError{QStringLiteral("network"), x.errorCode, x.errorText}};

    const QJsonObject reply = jsonObjectOf(x.body);
    if (x.status < 400)
        co_return ApiResult{reply, std::nullopt};

    if (x.status == 401 && path != QLatin1String("/login") && path != QLatin1String("/signup"))
        emit tokenRefused();

    const QJsonValue error = reply.value(QLatin1String("error"));
    const QString message = error.isString() ? error.toString()
                                             : tr("Server error %1").arg(x.status);
    co_return ApiResult{reply, ApiError{QStringLiteral("api"), x.status, message}};
}

QCoro::Task<ApiResult> ServiceClient::signIn(const QString &pathRef, QJsonObject body)
{
    const QString path = pathRef;
    // The service checks the proof against the account signed in to: one
    // kept from another account only earns a new one.
    body.insert(QStringLiteral("device"), m_device.value_or(QString()));
    const ApiResult r = co_await call(QStringLiteral("POST"), path, body);
    const QJsonValue device = r.reply.value(QLatin1String("device"));
    // Anything but a proof the service could take back is not kept: a
    // malformed one would have every later sign-in refused.
    if (r.ok() && r.reply.value(QLatin1String("token")).isString() && device.isString()
        && isSecretShaped(device.toString()) && m_device != device.toString()) {
        m_device = device.toString();
        // A file that cannot be written only costs the proof at the next start.
        writeSecretFile(m_devicePath, *m_device);
    }
    co_return r;
}

QCoro::Task<std::optional<QJsonObject>> ServiceClient::feeTerms()
{
    // Only ASCII letters and digits stay as they are; everything else,
    // "-", ".", "_" and "~" included, is percent-encoded.
    const QByteArray worker = QUrl::toPercentEncoding(m_worker, QByteArray(), "-._~");
    const QNetworkRequest req = request(
        QUrl(m_apiBase + QStringLiteral("/fee?w=") + QString::fromLatin1(worker), QUrl::StrictMode),
        Auth::Bearer);

    const Exchange x = co_await exchange(m_net, req, "GET", m_deadlines.fee);
    if (x.transportFailed || x.status != 200)
        co_return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(x.body);
    if (!doc.isObject())
        co_return std::nullopt;
    co_return doc.object();
}
