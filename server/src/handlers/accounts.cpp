#include "service.h"

#include "crypto.h"
#include "handlers/reply.h"

#include <QRegularExpression>

namespace tolva {

namespace {

constexpr int kMaxPasswordBytes = 1024;

QString normalEmail(const QString &email) { return email.trimmed().toLower(); }

bool isEmail(const QString &e)
{
    if (e.size() < 3 || e.size() > 254)
        return false;
    const qsizetype at = e.indexOf(QLatin1Char('@'));
    if (at <= 0 || at != e.lastIndexOf(QLatin1Char('@')) || at == e.size() - 1)
        return false;
    for (QChar c : e)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    return true;
}

struct Credentials {
    QString email;
    QByteArray password;
    QString krx;
};

// Reads and checks "email" and "password" (and, on sign-up, "krx").
std::optional<Credentials> readCredentials(const HttpRequest &req, bool signup, const HttpResponder &resp)
{
    QJsonObject o;
    QString error;
    if (!parseObject(req, &o, &error)) {
        resp.send(apiError(400, error));
        return std::nullopt;
    }
    const QJsonValue e = o.value(QLatin1String("email"));
    const QJsonValue p = o.value(QLatin1String("password"));
    if (!e.isString() || !p.isString() || e.toString().trimmed().isEmpty() || p.toString().isEmpty()) {
        resp.send(apiError(400, QStringLiteral("Enter your e-mail address and your password.")));
        return std::nullopt;
    }
    Credentials c;
    c.email = normalEmail(e.toString());
    c.password = p.toString().toUtf8();
    if (!isEmail(c.email)) {
        resp.send(apiError(400, QStringLiteral("That does not look like an e-mail address.")));
        return std::nullopt;
    }
    if (c.password.size() > kMaxPasswordBytes) {
        resp.send(apiError(400, QStringLiteral("The password is too long.")));
        return std::nullopt;
    }
    if (signup) {
        if (p.toString().toUcs4().size() < 8) {
            resp.send(apiError(400, QStringLiteral("The password must have at least 8 characters.")));
            return std::nullopt;
        }
        const QJsonValue k = o.value(QLatin1String("krx"));
        if (!k.isUndefined() && !k.isNull()) {
            if (!k.isString() || (!k.toString().isEmpty() && !isKrxName(k.toString()))) {
                resp.send(apiError(400, QStringLiteral("The Kryptex user name may contain only letters, digits, "
                                                       "'.', '_', '@' and '-'.")));
                return std::nullopt;
            }
            c.krx = k.toString();
        }
    }
    return c;
}

} // namespace

bool isKrxName(const QString &s)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._@-]{1,128}")));
    return re.match(s).hasMatch();
}

void Service::issueToken(qint64 account, const HttpResponder &resp)
{
    const QByteArray token = crypto::newToken();
    if (!m_store->addToken(account, crypto::tokenHash(token), now())) {
        resp.send(internalError());
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}}));
}

bool Service::hashingBusy(const HttpResponder &resp)
{
    // Each hashing takes 64 MiB and a fraction of a second: beyond a short
    // queue, ask the client to come back rather than pile up work.
    if (m_hashQueued < kMaxHashQueue)
        return false;
    resp.send(apiError(429, QStringLiteral("Too many sign-ins at once; try again in a moment.")));
    return true;
}

void Service::signup(const HttpRequest &req, const HttpResponder &resp)
{
    auto c = readCredentials(req, true, resp);
    if (!c || hashingBusy(resp))
        return;
    ++m_hashQueued;
    QPointer<Service> self(this);
    m_hashing.start([self, c = *c, resp]() {
        const QByteArray hash = crypto::hashPassword(c.password);
        QMetaObject::invokeMethod(
            self.data(),
            [self, c, hash, resp]() {
                if (!self)
                    return;
                --self->m_hashQueued;
                if (hash.isEmpty()) {
                    resp.send(internalError());
                    return;
                }
                const QByteArray token = crypto::newToken();
                const auto id = self->m_store->createAccount(c.email, QString::fromLatin1(hash), c.krx,
                                                             crypto::tokenHash(token), self->now());
                if (!id) {
                    resp.send(internalError());
                } else if (*id == 0) {
                    resp.send(apiError(409, QStringLiteral("An account with this e-mail address already exists.")));
                } else {
                    resp.send(json(200, QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}}));
                }
            },
            Qt::QueuedConnection);
    });
}

void Service::login(const HttpRequest &req, const HttpResponder &resp)
{
    auto c = readCredentials(req, false, resp);
    if (!c || hashingBusy(resp))
        return;
    const auto found = m_store->accountByEmail(c->email);
    if (!found) {
        resp.send(internalError());
        return;
    }
    // An unknown address costs the same hashing as a wrong password, so the
    // answer's timing does not tell which addresses have accounts.
    const qint64 id = *found ? (*found)->id : 0;
    const QByteArray hash = *found ? (*found)->pwhash.toLatin1() : m_dummyHash;
    ++m_hashQueued;
    QPointer<Service> self(this);
    m_hashing.start([self, id, hash, password = c->password, resp]() {
        const bool ok = crypto::verifyPassword(hash, password) && id != 0;
        QMetaObject::invokeMethod(
            self.data(),
            [self, ok, id, resp]() {
                if (!self)
                    return;
                --self->m_hashQueued;
                if (!ok) {
                    resp.send(apiError(401, QStringLiteral("Wrong e-mail address or password.")));
                    return;
                }
                self->issueToken(id, resp);
            },
            Qt::QueuedConnection);
    });
}

void Service::me(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    const auto a = m_store->accountById(*account);
    if (!a) {
        resp.send(internalError());
        return;
    }
    if (!*a) {
        resp.send(apiError(401, QStringLiteral("Your session has ended; sign in again.")));
        return;
    }
    QJsonObject o{{QStringLiteral("email"), (*a)->email}};
    if (!(*a)->krx.isEmpty())
        o.insert(QStringLiteral("krx"), (*a)->krx);
    resp.send(json(200, o));
}

void Service::logout(const HttpRequest &req, const HttpResponder &resp)
{
    if (!authenticate(req, resp))
        return;
    const QByteArray token = req.header("authorization").mid(7).trimmed();
    if (!m_store->revokeToken(crypto::tokenHash(token))) {
        resp.send(internalError());
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true}}));
}

} // namespace tolva
