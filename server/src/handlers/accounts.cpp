#include "handlers/service.h"

#include "crypto.h"
#include "handlers/reply.h"
#include "handlers/signin.h"
#include "ops/metrics.h"
#include "validation/names.h"

#include <cmath>

namespace tolva {

namespace {

// What a new password must be; answers 400 itself when it is not.
bool isNewPassword(const QString &password, const HttpResponder &resp)
{
    const QString problem = newPasswordProblem(password);
    if (!problem.isEmpty()) {
        resp.send(apiError(400, problem));
        return false;
    }
    return true;
}

HttpResponse tooSoon(double secs)
{
    const qint64 s = qMax<qint64>(1, qint64(std::ceil(secs)));
    const QString when = s < 120 ? QStringLiteral("%1 seconds").arg(s) : QStringLiteral("%1 minutes").arg((s + 59) / 60);
    HttpResponse r = apiError(429, QStringLiteral("Too many tries; wait %1 before the next.").arg(when));
    r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(s)));
    return r;
}

struct Credentials {
    QString email;
    QByteArray password;
    QString krx;
};

// Reads and checks "email" and "password" (and, on sign-up, "krx").
std::optional<Credentials> readCredentials(const HttpRequest &req, bool signup, const HttpResponder &resp)
{
    const std::optional<QJsonObject> body = bodyObject(req, resp);
    if (!body)
        return std::nullopt;
    const QJsonObject &o = *body;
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
        if (!isNewPassword(p.toString(), resp))
            return std::nullopt;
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

struct PasswordChange {
    QByteArray current;
    QByteArray next;
};

// Reads and checks "password" and "newPassword".
std::optional<PasswordChange> readPasswordChange(const HttpRequest &req, const HttpResponder &resp)
{
    const std::optional<QJsonObject> body = bodyObject(req, resp);
    if (!body)
        return std::nullopt;
    const QJsonValue current = body->value(QLatin1String("password"));
    const QJsonValue next = body->value(QLatin1String("newPassword"));
    if (!current.isString() || !next.isString() || current.toString().isEmpty()) {
        resp.send(apiError(400, QStringLiteral("Enter your current password and the new one.")));
        return std::nullopt;
    }
    if (!isNewPassword(next.toString(), resp))
        return std::nullopt;
    PasswordChange c{current.toString().toUtf8(), next.toString().toUtf8()};
    if (c.current.size() > kMaxPasswordBytes) {
        resp.send(apiError(400, QStringLiteral("The password is too long.")));
        return std::nullopt;
    }
    return c;
}

} // namespace

void Service::issueToken(qint64 account, const HttpResponder &resp)
{
    const QByteArray token = crypto::newToken();
    if (!m_store->addToken(account, crypto::tokenHash(token), now())) {
        resp.send(internalError());
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}}));
}

QString Service::sourceOf(const HttpRequest &req) const
{
    return tolva::sourceKey(clientAddress(req, m_cfg.trustedProxies));
}

std::optional<double> Service::signInWait(const QString &email, const QString &source, const HttpResponder &resp)
{
    const auto wait = m_limits.signInWait(email, source, now());
    if (!wait)
        resp.send(internalError());
    return wait;
}

bool Service::hash(const QString &source, HashQueue::Work work, const HttpResponder &resp)
{
    // Each hashing takes 64 MiB and a fraction of a second: beyond a short
    // queue, ask the client to come back rather than pile up work.
    const auto busy = [resp]() {
        Metrics::instance().refused(Metrics::Refusal::QueueFull);
        HttpResponse r = apiError(429, QStringLiteral("Too many sign-ins at once; try again in a moment."));
        r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
        resp.send(r);
    };
    if (m_hashing.add(source, std::move(work), busy, [resp]() { return resp.connected(); }))
        return true;
    busy();
    return false;
}

void Service::pruneLimits()
{
    const double t = now();
    m_limits.prune(t);
    if (!m_store->pruneTokens(t - m_cfg.tokenIdleSecs))
        qCWarning(lcService) << "could not prune expired tokens:" << m_store->lastError();
}

void Service::signup(const HttpRequest &req, const HttpResponder &resp)
{
    auto c = readCredentials(req, true, resp);
    if (!c)
        return;
    const QString source = sourceOf(req);
    const auto wait = m_limits.signUpWait(source, now());
    if (!wait) {
        resp.send(internalError());
        return;
    }
    if (*wait > 0) {
        Metrics::instance().refused(Metrics::Refusal::SignUpLimit);
        resp.send(tooSoon(*wait));
        return;
    }
    QPointer<Service> self(this);
    const bool queued = hash(source, [self, c = *c, source, resp]() -> std::function<void()> {
        const QByteArray hash = crypto::hashPassword(c.password);
        return [self, c, source, hash, resp]() {
            if (!self)
                return;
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
                self->m_limits.succeeded(c.email, source, self->now());
                resp.send(json(200, QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}}));
            }
        };
    }, resp);
    // Counted once it costs a hashing, whatever its outcome.
    if (queued)
        m_limits.signUpCounted(source, now());
}

void Service::login(const HttpRequest &req, const HttpResponder &resp)
{
    auto c = readCredentials(req, false, resp);
    if (!c)
        return;
    const QString source = sourceOf(req);
    const auto wait = signInWait(c->email, source, resp);
    if (!wait)
        return;
    if (*wait > 0) {
        Metrics::instance().refused(Metrics::Refusal::Throttled);
        resp.send(tooSoon(*wait));
        return;
    }
    const auto found = m_store->accountByEmail(c->email);
    if (!found) {
        resp.send(internalError());
        return;
    }
    // An unknown address costs the same hashing as a wrong password, so the
    // answer's timing does not tell which addresses have accounts.
    const qint64 id = *found ? (*found)->id : 0;
    const bool disabled = *found && (*found)->disabled;
    const QByteArray stored = *found ? (*found)->pwhash.toLatin1() : m_dummyHash;
    QPointer<Service> self(this);
    hash(source, [self, id, disabled, stored, email = c->email, source, password = c->password, resp]() -> std::function<void()> {
        const bool ok = crypto::verifyPassword(stored, password) && id != 0;
        return [self, ok, id, disabled, email, source, resp]() {
            if (!self)
                return;
            if (!ok) {
                Metrics::instance().refused(Metrics::Refusal::WrongPassword);
                self->m_limits.failed(email, source, self->now());
                resp.send(apiError(401, QStringLiteral("Wrong e-mail address or password.")));
                return;
            }
            self->m_limits.succeeded(email, source, self->now());
            // Told only to whoever knows the password.
            if (disabled) {
                Metrics::instance().refused(Metrics::Refusal::Disabled);
                resp.send(apiError(403, QStringLiteral("This account is disabled; ask the service's operator.")));
                return;
            }
            self->issueToken(id, resp);
        };
    }, resp);
}

void Service::changePassword(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    const auto change = readPasswordChange(req, resp);
    if (!change)
        return;
    const QByteArray &currentBytes = change->current;
    const auto a = m_store->accountById(*account);
    if (!a || !*a) {
        resp.send(a ? sessionEnded() : internalError());
        return;
    }
    // The current password is guessed no faster here than at sign-in.
    const QString email = (*a)->email;
    const QString source = sourceOf(req);
    const auto wait = signInWait(email, source, resp);
    if (!wait)
        return;
    if (*wait > 0) {
        Metrics::instance().refused(Metrics::Refusal::Throttled);
        resp.send(tooSoon(*wait));
        return;
    }
    const QByteArray keep = crypto::tokenHash(req.header("authorization").mid(7).trimmed());
    QPointer<Service> self(this);
    hash(source, [self, id = *account, stored = (*a)->pwhash.toLatin1(), email, source, keep,
                  currentBytes, next = change->next, resp]() -> std::function<void()> {
        if (!crypto::verifyPassword(stored, currentBytes)) {
            return [self, email, source, resp]() {
                if (!self)
                    return;
                Metrics::instance().refused(Metrics::Refusal::WrongPassword);
                self->m_limits.failed(email, source, self->now());
                // Not 401: the session itself is fine.
                resp.send(apiError(403, QStringLiteral("The current password is not right.")));
            };
        }
        const QByteArray hash = crypto::hashPassword(next);
        return [self, id, email, source, keep, hash, resp]() {
            if (!self)
                return;
            if (hash.isEmpty() || !self->m_store->setPassword(id, QString::fromLatin1(hash), keep)) {
                resp.send(internalError());
                return;
            }
            self->m_limits.succeeded(email, source, self->now());
            resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true}}));
        };
    }, resp);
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
        resp.send(sessionEnded());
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

void Service::logoutEverywhere(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    if (!m_store->revokeTokens(*account)) {
        resp.send(internalError());
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true}}));
}

} // namespace tolva
