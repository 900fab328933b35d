#include "handlers/service.h"

#include "base/crypto.h"
#include "base/metrics.h"
#include "handlers/reply.h"
#include "handlers/signin.h"
#include "validation/names.h"

#include <algorithm>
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
    QString typedEmail;  // as typed, only trimmed and in lower case
    QByteArray password;
    QString krx;
    // The application's "device" member: it wants a device secret in the
    // reply, and sends the one it holds (`device`, empty when it has none).
    // The website keeps its secret in a cookie instead.
    bool appDevice = false;
    QString device;
};

constexpr QByteArrayView kDeviceCookie = "tolva_device";

// A device secret is shaped as a token: 64 lowercase hex digits.
bool isDeviceSecret(const QByteArray &s) { return crypto::isTokenShaped(s); }

// The device secret the request carries: the "device" member, else the cookie.
QByteArray deviceSecret(const HttpRequest &req, const Credentials &c)
{
    if (!c.device.isEmpty())
        return c.device.toLatin1();
    for (const auto &h : req.headers) {
        if (h.first != "cookie")
            continue;
        for (QByteArray part : h.second.split(';')) {
            part = part.trimmed();
            if (part.startsWith(kDeviceCookie) && part.mid(kDeviceCookie.size()).startsWith('='))
                return part.mid(kDeviceCookie.size() + 1);
        }
    }
    return {};
}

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
    c.typedEmail = e.toString().trimmed().toLower();
    c.password = p.toString().toUtf8();
    const QJsonValue d = o.value(QLatin1String("device"));
    if (!d.isUndefined() && !d.isNull()) {
        if (!d.isString() || (!d.toString().isEmpty() && !isDeviceSecret(d.toString().toLatin1()))) {
            resp.send(apiError(400, QStringLiteral("The device must be the text the service gave at sign-in.")));
            return std::nullopt;
        }
        c.appDevice = true;
        c.device = d.toString();
    }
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

// The account signing in. One made before addresses were folded to one
// form is found as it was typed, also when another account holds the folded
// form (both were made before the folding: each keeps working as it was).
std::optional<std::optional<Account>> accountSigningIn(Store &store, const Credentials &c)
{
    if (c.typedEmail != c.email) {
        const auto asTyped = store.accountByEmail(c.typedEmail);
        if (!asTyped || *asTyped)
            return asTyped;
    }
    return store.accountByEmail(c.email);
}

} // namespace

namespace {

// Whether the client reached the service over https through a trusted proxy.
bool behindHttps(const HttpRequest &req, const QList<Subnet> &trusted)
{
    const QHostAddress peer = plainAddress(req.peer);
    const bool fromProxy = std::any_of(trusted.begin(), trusted.end(),
                                       [&](const Subnet &s) { return peer.isInSubnet(s); });
    return fromProxy && req.header("x-forwarded-proto").trimmed().toLower() == "https";
}

} // namespace

HttpResponse Service::signedIn(const QByteArray &token, const DeviceReply &device) const
{
    QJsonObject o{{QStringLiteral("token"), QString::fromLatin1(token)}};
    HttpResponse r;
    if (!device.secret.isEmpty()) {
        if (device.app)
            o.insert(QStringLiteral("device"), QString::fromLatin1(device.secret));
        // The website's proof of an earlier sign-in: sent back only to sign
        // in, out of reach of the page's scripts and of other sites.
        QByteArray cookie = kDeviceCookie.toByteArray() + '=' + device.secret + "; Path=/api/login; Max-Age="
                            + QByteArray::number(qint64(kDeviceKnownSecs)) + "; HttpOnly; SameSite=Strict";
        if (device.secure)
            cookie += "; Secure";
        r = json(200, o);
        r.headers.append(qMakePair(QByteArray("Set-Cookie"), cookie));
        return r;
    }
    return json(200, o);
}

QString Service::sourceOf(const HttpRequest &req) const
{
    return tolva::sourceKey(clientAddress(req, m_cfg.trustedProxies));
}

bool Service::hash(const SignInAttempt &attempt, HashQueue::Work work, const HttpResponder &resp)
{
    // Each hashing takes 64 MiB and a fraction of a second: beyond a short
    // queue, ask the client to come back rather than pile up work. An
    // attempt that is not hashed gives its place in the counts back.
    QPointer<Service> self(this);
    const auto busy = [self, attempt, resp]() {
        Metrics::instance().refused(Metrics::Refusal::QueueFull);
        if (self)
            self->m_limits.giveBack(attempt);
        HttpResponse r = apiError(429, QStringLiteral("Too many sign-ins at once; try again in a moment."));
        r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
        resp.send(r);
    };
    // A device that signed in before goes first: the owner does not queue
    // behind a flood of strangers' guesses.
    if (m_hashing.add(attempt.source, std::move(work), busy, [resp]() { return resp.connected(); },
                      !attempt.device.isEmpty()))
        return true;
    busy();
    return false;
}

std::optional<double> Service::takeAttempt(SignInAttempt *attempt, const HttpResponder &resp)
{
    const auto wait = m_limits.takeSignIn(attempt, now());
    if (!wait)
        resp.send(internalError());
    else if (*wait > 0) {
        Metrics::instance().refused(Metrics::Refusal::Throttled);
        resp.send(tooSoon(*wait));
    }
    return wait;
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
    SignInAttempt attempt{c->email, sourceOf(req), {}, {}};
    // Counted before it is hashed, whatever its outcome.
    const auto wait = m_limits.takeSignUp(&attempt, now());
    if (!wait) {
        resp.send(internalError());
        return;
    }
    if (*wait > 0) {
        Metrics::instance().refused(Metrics::Refusal::SignUpLimit);
        resp.send(tooSoon(*wait));
        return;
    }
    const DeviceReply device{crypto::newToken(), c->appDevice, behindHttps(req, m_cfg.trustedProxies)};
    QPointer<Service> self(this);
    hash(attempt, [self, c = *c, attempt, device, resp]() -> std::function<void()> {
        const QByteArray hash = crypto::hashPassword(c.password);
        return [self, c, attempt, device, hash, resp]() {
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
                // The sign-up stays counted; the source and this device are
                // known to the account from now on.
                self->m_limits.succeeded(SignInAttempt{c.email, attempt.source, {}, {}}, self->now());
                const bool remembered = self->m_limits.rememberDevice(crypto::tokenHash(device.secret), c.email,
                                                                      self->now());
                resp.send(self->signedIn(token, remembered ? device : DeviceReply{}));
            }
        };
    }, resp);
}

void Service::login(const HttpRequest &req, const HttpResponder &resp)
{
    auto c = readCredentials(req, false, resp);
    if (!c)
        return;
    SignInAttempt attempt{c->email, sourceOf(req), {}, {}};
    QByteArray secret = deviceSecret(req, *c);
    if (!holdToDevice(&secret, &attempt)) {
        resp.send(internalError());
        return;
    }
    const auto wait = takeAttempt(&attempt, resp);
    if (!wait || *wait > 0)
        return;
    const auto found = accountSigningIn(*m_store, *c);
    if (!found) {
        m_limits.giveBack(attempt);
        resp.send(internalError());
        return;
    }
    // An unknown address costs the same hashing as a wrong password, so the
    // answer's timing does not tell which addresses have accounts.
    const qint64 id = *found ? (*found)->id : 0;
    const bool disabled = *found && (*found)->disabled;
    const QByteArray stored = *found ? (*found)->pwhash.toLatin1() : m_dummyHash;
    // A device that proved itself keeps its secret; any other gets a new one.
    const DeviceReply device{secret.isEmpty() ? crypto::newToken() : secret, c->appDevice,
                             behindHttps(req, m_cfg.trustedProxies)};
    QPointer<Service> self(this);
    hash(attempt, [self, id, disabled, stored, attempt, device, password = c->password, resp]() -> std::function<void()> {
        const bool ok = crypto::verifyPassword(stored, password) && id != 0;
        return [self, ok, id, disabled, attempt, device, resp]() {
            if (self)
                self->passwordChecked(ok ? id : 0, disabled, attempt, device, resp);
        };
    }, resp);
}

bool Service::holdToDevice(QByteArray *secret, SignInAttempt *attempt)
{
    // A device that signed in to this account before is held to its own
    // count, not to the one strangers fill.
    if (!isDeviceSecret(*secret))
        secret->clear();
    const QByteArray deviceHash = secret->isEmpty() ? QByteArray() : crypto::tokenHash(*secret);
    const auto known = m_limits.deviceKnown(deviceHash, attempt->email, now());
    if (!known)
        return false;
    if (*known)
        attempt->device = deviceHash;
    else
        secret->clear();
    return true;
}

void Service::passwordChecked(qint64 id, bool disabled, const SignInAttempt &attempt, const DeviceReply &device,
                              const HttpResponder &resp)
{
    if (id == 0) {
        // The attempt stays counted.
        Metrics::instance().refused(Metrics::Refusal::WrongPassword);
        resp.send(apiError(401, QStringLiteral("Wrong e-mail address or password.")));
        return;
    }
    m_limits.succeeded(attempt, now());
    // Told only to whoever knows the password.
    if (disabled) {
        Metrics::instance().refused(Metrics::Refusal::Disabled);
        resp.send(apiError(403, QStringLiteral("This account is disabled; ask the service's operator.")));
        return;
    }
    const QByteArray token = crypto::newToken();
    if (!m_store->addToken(id, crypto::tokenHash(token), now())) {
        resp.send(internalError());
        return;
    }
    const bool remembered = m_limits.rememberDevice(crypto::tokenHash(device.secret), attempt.email, now());
    resp.send(signedIn(token, remembered ? device : DeviceReply{}));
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
    SignInAttempt attempt{(*a)->email, sourceOf(req), {}, {}};
    const auto wait = takeAttempt(&attempt, resp);
    if (!wait || *wait > 0)
        return;
    const QByteArray keep = crypto::tokenHash(req.header("authorization").mid(7).trimmed());
    QPointer<Service> self(this);
    hash(attempt, [self, id = *account, stored = (*a)->pwhash.toLatin1(), attempt, keep,
                   currentBytes, next = change->next, resp]() -> std::function<void()> {
        if (!crypto::verifyPassword(stored, currentBytes)) {
            return [resp]() {
                // Not 401: the session itself is fine. The attempt stays counted.
                Metrics::instance().refused(Metrics::Refusal::WrongPassword);
                resp.send(apiError(403, QStringLiteral("The current password is not right.")));
            };
        }
        const QByteArray hash = crypto::hashPassword(next);
        return [self, id, attempt, keep, hash, resp]() {
            if (!self)
                return;
            if (hash.isEmpty() || !self->m_store->setPassword(id, QString::fromLatin1(hash), keep)) {
                resp.send(internalError());
                return;
            }
            self->m_limits.succeeded(attempt, self->now());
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
