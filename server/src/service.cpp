/*
 * Answers the HTTP requests of the web site and of the mining rigs: accounts and sessions, rig
 * reports and commands, fee terms, the earnings estimate, and files. handle() sends /api paths
 * through a route table to one handler each and the rest to the mirror or the web root. Handlers
 * answer through the responder, and a helper that returns nothing has already sent the error, so
 * its caller just returns. Password hashing runs on a small thread pool and comes back to the
 * service's thread before it touches the store. Rig reports are gathered in a batch and answered
 * only once the batch is stored.
 */
#include "service.h"

#include "crypto.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>

// Messages below info level are off by default, so the debug line about each stored batch appears
// only when the category is turned up.
Q_LOGGING_CATEGORY(lcService, "tolva.service", QtInfoMsg)

namespace tolva {

namespace {

// The trailing slash matters: handle() cuts off exactly this prefix, and what is left must be a
// bare file name.
constexpr QByteArrayView kMirrorPrefix = "/xmrig/xmrig/releases/download/v6.27.0/";
// Counted in UTF-8 bytes, the form that is hashed, so it bounds the input to each hashing.
constexpr int kMaxPasswordBytes = 1024;

// Answers carry session tokens and account data, so no cache along the way may keep them.
HttpResponse json(int status, const QJsonObject &o)
{
    HttpResponse r;
    r.status = status;
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    return r;
}

HttpResponse apiError(int status, const QString &text)
{
    return json(status, QJsonObject{{QStringLiteral("error"), text}});
}

HttpResponse internalError()
{
    return apiError(500, QStringLiteral("The service could not complete the request; try again later."));
}

// The body as a JSON object, or an error text.
bool parseObject(const HttpRequest &req, QJsonObject *out, QString *error)
{
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(req.body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("The request body must be a JSON object.");
        return false;
    }
    *out = doc.object();
    return true;
}

// JSON has one number type, held as a double: 3 and 3.0 both pass, 3.5 does not.
bool isInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && d == std::floor(d);
}

QString normalEmail(const QString &email) { return email.trimmed().toLower(); }

// A plausibility check, not the full address grammar: exactly one '@' with something on both
// sides, and no spaces or control characters. The shortest that passes is "a@b".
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

QByteArray contentTypeFor(const QString &path)
{
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("map"), "application/json"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("txt"), "text/plain; charset=utf-8"},
        {QStringLiteral("webmanifest"), "application/manifest+json"},
        {QStringLiteral("gz"), "application/gzip"},
        {QStringLiteral("zip"), "application/zip"},
    };
    // Only the last suffix counts, in any case: "miner.tar.GZ" looks up "gz". An unknown or
    // missing suffix is sent as plain bytes.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return types.value(suffix, "application/octet-stream");
}

} // namespace

// ---- helpers ---------------------------------------------------------------------

double parseHashrate(const QString &text)
{
    // Units are case-sensitive and the number needs a digit before any point: "1.5 kH/s" gives
    // 1500, while "1.5 kh/s" and ".5 H/s" give 0. Callers cannot tell unreadable text from a true
    // zero.
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]+)?)\\s*(H|kH|MH|GH)/s\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return 0;
    double v = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    if (unit == QLatin1String("kH"))
        v *= 1e3;
    else if (unit == QLatin1String("MH"))
        v *= 1e6;
    else if (unit == QLatin1String("GH"))
        v *= 1e9;
    // A long enough run of digits overflows to infinity, which counts as 0 so that it cannot spoil
    // stored figures.
    return std::isfinite(v) ? v : 0;
}

bool isWorkerName(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    return re.match(s).hasMatch();
}

bool isKrxName(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._@-]{1,128}$"));
    return re.match(s).hasMatch();
}

bool isFeeUser(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._@-]{3,100}$"));
    return re.match(s).hasMatch();
}

bool parseEstimate(const QString &text, Estimate *out)
{
    // Text that is not JSON gives an empty object, whose members are undefined and fail the number
    // test below, so no separate parse check is needed.
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonValue p = o.value(QLatin1String("perHashDay"));
    const QJsonValue u = o.value(QLatin1String("usdPerCoin"));
    if (!p.isDouble() || !u.isDouble() || p.toDouble() < 0 || u.toDouble() < 0)
        return false;
    // *out is written only after both values have passed. reloadEstimate() relies on this: after a
    // failure its estimate still holds the configured values.
    out->perHashDay = p.toDouble();
    out->usdPerCoin = u.toDouble();
    return true;
}

// Writes the same two members that parseEstimate() reads, so the names must change together.
QString estimateJson(const Estimate &e)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("perHashDay"), e.perHashDay},
                                                       {QStringLiteral("usdPerCoin"), e.usdPerCoin}})
                                 .toJson(QJsonDocument::Compact));
}

// ---- service ---------------------------------------------------------------------

struct Service::Route {
    // One row of the table in handleApi(): an exact path, the one method it accepts, and the
    // handler to call.
    QByteArrayView path;
    QByteArrayView method;
    void (Service::*fn)(const HttpRequest &, const HttpResponder &);
};

Service::Service(ServiceConfig config, Store *store, QObject *parent)
    : QObject(parent), m_cfg(std::move(config)), m_store(store), m_estimate(m_cfg.estimate)
{
    // Argon2 takes 64 MiB and a good fraction of a second: two at a time.
    m_hashing.setMaxThreadCount(2);
    // login() verifies against this when the address is unknown. It is the hash of a random token
    // nobody is told, made once here because hashing is slow.
    m_dummyHash = crypto::hashPassword(crypto::newToken());
    // m_estimate already holds the configured values, so a store that fails now still leaves
    // something to serve.
    reloadEstimate();
    // Other instances on the same database may change the estimate too.
    m_estimateTimer.setInterval(30 * 1000);
    connect(&m_estimateTimer, &QTimer::timeout, this, &Service::reloadEstimate);
    m_estimateTimer.start();
    m_flush.setSingleShot(true);
    // A zero interval fires on the next pass of the event loop, after the requests that were
    // already waiting have been handled.
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, &Service::flushReports);
}

Service::~Service()
{
    // Hashing jobs post their results to this object, so they must end while it still exists.
    m_hashing.waitForDone();
    // Reports still in the batch would otherwise be lost, and their senders left without an
    // answer.
    flushReports();
}

void Service::reloadEstimate()
{
    const auto stored = m_store->setting(QString::fromLatin1(kEstimateKey));
    if (!stored)
        return;  // storage failure: keep what we have
    // Starts from the configuration, not from the current estimate: when the stored setting is
    // emptied or malformed, the service goes back to the configured values.
    Estimate e = m_cfg.estimate;
    if (!stored->isEmpty() && !parseEstimate(*stored, &e))
        qCWarning(lcService) << "ignoring a malformed stored estimate:" << *stored;
    // This runs every 30 seconds, so only a change is logged.
    if (e.perHashDay != m_estimate.perHashDay || e.usdPerCoin != m_estimate.usdPerCoin)
        qCInfo(lcService) << "estimate:" << e.perHashDay << "coins per H/s and day," << e.usdPerCoin << "USD per coin";
    m_estimate = e;
}

// Unix time in seconds with a fraction: 1700000000123 ms becomes 1700000000.123. A configured
// clock file is read again on each call and takes precedence; if it cannot be opened or does not
// hold a number, the system's clock is used.
double Service::now() const
{
    if (!m_cfg.clockFile.isEmpty()) {
        QFile f(m_cfg.clockFile);
        if (f.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const double t = f.readAll().trimmed().toDouble(&ok);
            if (ok)
                return t;
        }
    }
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// When no fee is active the user and percentage are blanked, so a client never sees terms that do
// not apply.
QJsonObject Service::feeObject() const
{
    const FeeTerms &f = m_cfg.fee;
    return QJsonObject{{QStringLiteral("active"), f.active},
                       {QStringLiteral("user"), f.active ? f.user : QString()},
                       {QStringLiteral("pct"), f.active ? f.pct : 0.0}};
}

void Service::handle(const HttpRequest &req, const HttpResponder &resp)
{
    // Both tests are needed: "/api" alone belongs to the API, but "/apix" is an ordinary file
    // path. API requests leave here before the method check below, because handleApi() checks
    // methods per route.
    if (req.path == "/api" || req.path.startsWith("/api/")) {
        handleApi(req, resp);
        return;
    }
    const bool head = req.method == "HEAD";
    if (req.method != "GET" && !head) {
        HttpResponse r = apiError(405, QStringLiteral("Method not allowed"));
        r.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        resp.send(r);
        return;
    }
    if (req.path.startsWith(kMirrorPrefix)) {
        serveMirror(req, resp, req.path.mid(kMirrorPrefix.size()));
        return;
    }
    serveStatic(req, resp);
}

void Service::handleApi(const HttpRequest &req, const HttpResponder &resp)
{
    static const Route routes[] = {
        {"/api/login", "POST", &Service::login},
        {"/api/signup", "POST", &Service::signup},
        {"/api/me", "GET", &Service::me},
        {"/api/logout", "POST", &Service::logout},
        {"/api/rig", "POST", &Service::rig},
        {"/api/fee", "GET", &Service::fee},
        {"/api/estimate", "GET", &Service::estimateQuery},
        {"/api/rigs", "GET", &Service::rigList},
        {"/api/rigs/command", "POST", &Service::rigCommand},
    };
    for (const Route &r : routes) {
        // Paths must match exactly, so a trailing slash ends in the 404 below. Each path has one
        // row; a second row for the same path with another method would never be reached, since a
        // method mismatch answers at once.
        if (req.path != r.path)
            continue;
        if (req.method != r.method) {
            HttpResponse e = apiError(405, QStringLiteral("Method not allowed"));
            e.headers.append(qMakePair(QByteArray("Allow"), r.method.toByteArray()));
            resp.send(e);
            return;
        }
        (this->*r.fn)(req, resp);
        return;
    }
    resp.send(apiError(404, QStringLiteral("Not found")));
}

namespace {

HttpResponse sessionEnded() { return apiError(401, QStringLiteral("Your session has ended; sign in again.")); }

} // namespace

// Gives the hash under which the store knows the request's token. Without a value the 401 has
// already been sent. Nothing here asks the store, so a result only means that the token has the
// right shape, not that the session exists.
std::optional<QByteArray> Service::bearerHash(const HttpRequest &req, const HttpResponder &resp)
{
    const QByteArray auth = req.header("authorization");
    if (auth.isEmpty()) {
        resp.send(apiError(401, QStringLiteral("Sign in first.")));
        return std::nullopt;
    }
    // "Bearer " is 7 characters and its case does not matter. Any other scheme, or nothing after
    // the prefix, leaves an empty token for the shape check to judge.
    const QByteArray token = auth.size() > 7 && auth.left(7).toLower() == "bearer " ? auth.mid(7).trimmed()
                                                                                    : QByteArray();
    if (!crypto::isTokenShaped(token)) {
        resp.send(apiError(401, QStringLiteral("Your session is not valid; sign in again.")));
        return std::nullopt;
    }
    return crypto::tokenHash(token);
}

// Adds the store's lookup to bearerHash(). An empty optional from the store is a storage failure
// (500), while account 0 means that no session has this token (401); mixing them up would sign
// people out whenever the store has trouble.
std::optional<qint64> Service::authenticate(const HttpRequest &req, const HttpResponder &resp)
{
    const auto hash = bearerHash(req, resp);
    if (!hash)
        return std::nullopt;
    const auto account = m_store->accountForToken(*hash);
    if (!account) {
        resp.send(internalError());
        return std::nullopt;
    }
    if (*account == 0) {
        resp.send(sessionEnded());
        return std::nullopt;
    }
    return *account;
}

// ---- accounts --------------------------------------------------------------------

namespace {

struct Credentials {
    QString email;
    // UTF-8 bytes exactly as typed; unlike the address, the password is not trimmed.
    QByteArray password;
    // Stays empty on login and when sign-up leaves it out.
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
    // An address of spaces counts as missing, but a password of spaces does not, since spaces are
    // part of it.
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
        // Counts code points rather than QString's UTF-16 units: four emoji are 8 units but only 4
        // characters, and are refused. Login skips this check and simply compares what it is
        // given.
        if (p.toString().toUcs4().size() < 8) {
            resp.send(apiError(400, QStringLiteral("The password must have at least 8 characters.")));
            return std::nullopt;
        }
        const QJsonValue k = o.value(QLatin1String("krx"));
        // A missing member, null and "" all mean no name. Any other value must be a string that
        // isKrxName() accepts.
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

// The store gets only the token's hash, so this answer is the one time the token itself can be
// handed out. It is sent only after the hash is stored; otherwise the client would hold a token
// that no request accepts.
void Service::issueToken(qint64 account, const HttpResponder &resp)
{
    const QByteArray token = crypto::newToken();
    if (!m_store->addToken(account, crypto::tokenHash(token), now())) {
        resp.send(internalError());
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}}));
}

// m_hashQueued counts sign-ups and logins from acceptance until their result is back, so it
// includes those being hashed. It has no lock: the results lower it on this object's thread, and
// the handlers that raise it must run there too.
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
    // The input is checked first, so a malformed request gets its own error even when hashing is
    // busy.
    if (!c || hashingBusy(resp))
        return;
    ++m_hashQueued;
    QPointer<Service> self(this);
    // The pool thread only hashes. Everything that touches the store or the members waits for the
    // queued call, which runs on the service's thread. The credentials are copied because the
    // request may be gone by then.
    m_hashing.start([self, c = *c, resp]() {
        const QByteArray hash = crypto::hashPassword(c.password);
        QMetaObject::invokeMethod(
            self.data(),
            [self, c, hash, resp]() {
                if (!self)
                    return;
                // Lowered before any of the returns below, so a failed sign-up frees its place
                // too. A path that missed this would in time leave hashingBusy() refusing
                // everyone.
                --self->m_hashQueued;
                if (hash.isEmpty()) {
                    resp.send(internalError());
                    return;
                }
                const QByteArray token = crypto::newToken();
                // Account and first token go to the store in one call, so a new user is signed in
                // without a second request. An empty result is a storage failure; id 0 means that
                // the address is taken.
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
    // Two layers: the outer optional is empty when the store failed, the inner one when there is
    // no such account.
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
        // The order matters: verifyPassword() must stand first, because && would skip the slow
        // hashing if id were tested before it. The id test then makes an unknown address fail
        // whatever the verification said.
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
    // The session was found a moment ago but its account was not; the client is told to sign in
    // again, as with an ended session.
    if (!*a) {
        resp.send(apiError(401, QStringLiteral("Your session has ended; sign in again.")));
        return;
    }
    QJsonObject o{{QStringLiteral("email"), (*a)->email}};
    // Left out rather than sent empty, so clients must treat "krx" as optional.
    if (!(*a)->krx.isEmpty())
        o.insert(QStringLiteral("krx"), (*a)->krx);
    resp.send(json(200, o));
}

void Service::logout(const HttpRequest &req, const HttpResponder &resp)
{
    if (!authenticate(req, resp))
        return;
    // authenticate() has already accepted this header, so cutting 7 characters and trimming gives
    // the same token that bearerHash() hashed.
    const QByteArray token = req.header("authorization").mid(7).trimmed();
    if (!m_store->revokeToken(crypto::tokenHash(token))) {
        resp.send(internalError());
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true}}));
}

// ---- rigs ------------------------------------------------------------------------

void Service::rig(const HttpRequest &req, const HttpResponder &resp)
{
    // The token is looked up when the report is stored, with the others
    // that arrived together.
    const auto tokenHash = bearerHash(req, resp);
    if (!tokenHash)
        return;
    QJsonObject o;
    QString error;
    if (!parseObject(req, &o, &error)) {
        resp.send(apiError(400, error));
        return;
    }
    const QJsonValue worker = o.value(QLatin1String("worker"));
    if (!worker.isString() || !isWorkerName(worker.toString())) {
        resp.send(apiError(400, QStringLiteral("\"worker\" must be 1 to 32 letters, digits, '_' or '-'.")));
        return;
    }
    // A missing or non-string status reads as empty text and ends in the 400 below.
    const QString statusText = o.value(QLatin1String("status")).toString();
    RigStatus status;
    if (statusText == QLatin1String("mining"))
        status = RigStatus::Mining;
    else if (statusText == QLatin1String("paused"))
        status = RigStatus::Paused;
    else if (statusText == QLatin1String("stopped"))
        status = RigStatus::Stopped;
    else {
        resp.send(apiError(400, QStringLiteral("\"status\" must be \"mining\", \"paused\" or \"stopped\".")));
        return;
    }
    // The other members are optional; when present they must have the type
    // the application sends.
    static const char *const texts[] = {"why", "hashrate", "profile", "gpu", "version", "panel", "coin", "health"};
    static const char *const integers[] = {"accepted", "minutes", "workPct"};
    static const char *const flags[] = {"feeMode", "allowRemote", "cpu"};
    for (const char *k : texts) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (!v.isUndefined() && !v.isString()) {
            resp.send(apiError(400, QStringLiteral("\"%1\" must be a text.").arg(QLatin1String(k))));
            return;
        }
    }
    for (const char *k : integers) {
        const QJsonValue v = o.value(QLatin1String(k));
        // A missing member passes, but null does not: it is neither undefined nor a number. The
        // text and flag checks work the same way.
        if (!v.isUndefined() && !isInteger(v)) {
            resp.send(apiError(400, QStringLiteral("\"%1\" must be a whole number.").arg(QLatin1String(k))));
            return;
        }
    }
    for (const char *k : flags) {
        const QJsonValue v = o.value(QLatin1String(k));
        if (!v.isUndefined() && !v.isBool()) {
            resp.send(apiError(400, QStringLiteral("\"%1\" must be true or false.").arg(QLatin1String(k))));
            return;
        }
    }
    // Unlike the integers above, this one may have a fraction.
    const QJsonValue hours = o.value(QLatin1String("lifetimeHours"));
    if (!hours.isUndefined() && !hours.isDouble()) {
        resp.send(apiError(400, QStringLiteral("\"lifetimeHours\" must be a number.")));
        return;
    }

    const bool feeMode = o.value(QLatin1String("feeMode")).toBool();
    ReportWrite w;
    w.tokenHash = *tokenHash;
    w.worker = worker.toString();
    // The whole object is kept, unknown members included, and rigList() hands it back as "report".
    w.reportJson = QJsonDocument(o).toJson(QJsonDocument::Compact);
    w.now = now();
    w.status = status;
    // A paused or stopped rig counts as 0 whatever hashrate it still reports.
    w.hps = status == RigStatus::Mining ? parseHashrate(o.value(QLatin1String("hashrate")).toString()) : 0;
    w.gapCap = m_cfg.reportGapCap;
    // Time mined for the user adds to the debt and time in fee mode pays it off second for second.
    // The divisor is the user's share, not the whole: with pct 1 the factor is 1/99, so 99 s of
    // the user's mining owe 1 s, which is 1% of the 100 s together. pct must be below 100.
    if (m_cfg.fee.active && status == RigStatus::Mining)
        w.owedFactor = feeMode ? -1.0 : m_cfg.fee.pct / (100.0 - m_cfg.fee.pct);
    // Reports that arrive together are stored together, once the event
    // loop has taken in everything that is ready.
    m_batch.push_back(std::move(w));
    // m_batch and m_batchReplies run in parallel: the responder at an index belongs to the report
    // at that index, so both must always grow and empty together.
    m_batchReplies.push_back(resp);
    // A full batch is stored at once. Otherwise the first report starts the timer and later ones
    // join it without restarting it, so a steady stream cannot put off the flush.
    if (m_batch.size() >= kMaxBatch)
        flushReports();
    else if (!m_flush.isActive())
        m_flush.start();
}

void Service::flushReports()
{
    // The batch may be full before the timer fires, or the destructor may call this; a pending
    // shot would then have nothing to do.
    m_flush.stop();
    if (m_batch.empty())
        return;
    std::vector<ReportWrite> batch;
    std::vector<HttpResponder> replies;
    // Both lists are emptied before anything is stored or sent, so a report that comes in
    // meanwhile starts a new batch and cannot disturb the indexes used here.
    batch.swap(m_batch);
    replies.swap(m_batchReplies);
    qCDebug(lcService) << "storing" << batch.size() << "reports";
    // Results are matched to responders by position, so the store must return one per report, in
    // the same order.
    const auto results = m_store->storeReports(batch);
    for (size_t i = 0; i < replies.size(); ++i) {
        const auto &res = results[i];
        if (!res) {
            replies[i].send(internalError());
            continue;
        }
        // rig() checked only the token's shape; here the store says whether it belongs to a
        // session. Each report is judged alone, so one ended session does not affect the others in
        // the batch.
        if (!res->known) {
            replies[i].send(sessionEnded());
            continue;
        }
        QJsonObject out{{QStringLiteral("fee"), feeObject()},
                        {QStringLiteral("owedSecs"), m_cfg.fee.active ? res->owedSecs : 0.0}};
        // A rig learns of queued commands only through the answer to its report, at most one each
        // time.
        if (res->cmd)
            out.insert(QStringLiteral("cmd"), *res->cmd);
        replies[i].send(json(200, out));
    }
}

void Service::fee(const HttpRequest &req, const HttpResponder &resp)
{
    const QString w = QUrlQuery(QString::fromLatin1(req.query)).queryItemValue(QStringLiteral("w"), QUrl::FullyDecoded);
    if (!isWorkerName(w)) {
        resp.send(apiError(400, QStringLiteral("\"w\" must name the rig: 1 to 32 letters, digits, '_' or '-'.")));
        return;
    }
    // The terms are the same for everybody; the debt is the signed-in
    // account's rig's.
    double owed = 0;
    // Without the header the terms come with a debt of 0. A header that is present must be valid:
    // a bad token gets 401 rather than a misleading 0.
    if (!req.header("authorization").isEmpty()) {
        const auto account = authenticate(req, resp);
        if (!account)
            return;
        const auto o = m_store->owedSecs(*account, w);
        if (!o) {
            resp.send(internalError());
            return;
        }
        owed = *o;
    }
    QJsonObject out = feeObject();
    out.insert(QStringLiteral("owedSecs"), m_cfg.fee.active ? owed : 0.0);
    resp.send(json(200, out));
}

void Service::estimateQuery(const HttpRequest &req, const HttpResponder &resp)
{
    const QUrlQuery q(QString::fromLatin1(req.query));
    // Leaving "coin" out is fine, but an empty "coin=" counts as present and is refused. Unlike
    // the other handlers' errors, this one carries "ok": false beside the text.
    if (q.hasQueryItem(QStringLiteral("coin")) && q.queryItemValue(QStringLiteral("coin")) != QLatin1String("xmr")) {
        resp.send(json(400, QJsonObject{{QStringLiteral("ok"), false},
                                        {QStringLiteral("error"), QStringLiteral("Only coin=xmr is known.")}}));
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true},
                                    {QStringLiteral("perHashDay"), m_estimate.perHashDay},
                                    {QStringLiteral("usdPerCoin"), m_estimate.usdPerCoin}}));
}

void Service::rigList(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    // Read once, so that the start of the history, 86400 s (24 hours) back, and the "now" in the
    // answer come from the same moment. Clients can measure a rig's silence against "now" without
    // trusting their own clock.
    const double t = now();
    const auto rigs = m_store->rigs(*account, t - 86400);
    if (!rigs) {
        resp.send(internalError());
        return;
    }
    QJsonArray list;
    for (const RigView &r : *rigs) {
        QJsonArray pending;
        for (const QString &c : r.pendingCmds)
            pending.append(c);
        QJsonArray history;
        for (const HistoryPoint &p : r.history)
            history.append(QJsonObject{{QStringLiteral("t"), p.t},
                                       {QStringLiteral("hps"), p.hps},
                                       {QStringLiteral("status"), statusText(p.status)}});
        // The stored report is parsed again so that it nests as an object rather than as quoted
        // text; one that cannot be read becomes an empty object.
        list.append(QJsonObject{{QStringLiteral("worker"), r.worker},
                                {QStringLiteral("lastSeen"), qint64(std::floor(r.lastSeen))},
                                {QStringLiteral("report"), QJsonDocument::fromJson(r.reportJson).object()},
                                {QStringLiteral("pendingCmds"), pending},
                                {QStringLiteral("history"), history}});
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("now"), qint64(std::floor(t))}, {QStringLiteral("rigs"), list}}));
}

void Service::rigCommand(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    QJsonObject o;
    QString error;
    if (!parseObject(req, &o, &error)) {
        resp.send(apiError(400, error));
        return;
    }
    const QJsonValue worker = o.value(QLatin1String("worker"));
    const QJsonValue cmd = o.value(QLatin1String("cmd"));
    if (!worker.isString() || !isWorkerName(worker.toString())) {
        resp.send(apiError(400, QStringLiteral("\"worker\" must name a rig.")));
        return;
    }
    // A closed list, since the text is passed on to the rig as it stands: "work:70" is accepted,
    // "work:75" and "work" are not.
    static const QRegularExpression cmdRe(QStringLiteral("^(pause|resume|work:(50|60|70|80|90|100))$"));
    if (!cmd.isString() || !cmdRe.match(cmd.toString()).hasMatch()) {
        resp.send(apiError(400, QStringLiteral("\"cmd\" must be \"pause\", \"resume\" or \"work:N\" with N one of "
                                               "50, 60, 70, 80, 90, 100.")));
        return;
    }
    QStringList pending;
    // The store enforces the limit on waiting commands and fills in the pending list that a
    // successful answer returns.
    const auto res = m_store->queueCommand(*account, worker.toString(), cmd.toString(), now(),
                                           m_cfg.maxPendingCmds, &pending);
    if (!res) {
        resp.send(internalError());
        return;
    }
    if (*res == QueueResult::NoSuchRig) {
        resp.send(apiError(404, QStringLiteral("This account has no rig named %1.").arg(worker.toString())));
        return;
    }
    if (*res == QueueResult::TooMany) {
        resp.send(apiError(429, QStringLiteral("Too many commands are waiting for this rig; wait for it to report.")));
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("ok"), true},
                                    {QStringLiteral("pendingCmds"), QJsonArray::fromStringList(pending)}}));
}

// ---- files -----------------------------------------------------------------------

void Service::serveMirror(const HttpRequest &req, const HttpResponder &resp, const QByteArray &rawName)
{
    // No slash or backslash and no leading dot, so "..", ".hidden" and "a/b" are refused and a
    // name can only mean an entry directly in the mirror directory.
    static const QRegularExpression nameRe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    // Decoded before it is matched, so "a%2Fb" is judged as "a/b" and refused.
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(rawName));
    if (m_cfg.mirrorDir.isEmpty() || !nameRe.match(name).hasMatch()) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    const QFileInfo fi(QDir(m_cfg.mirrorDir).filePath(name));
    // A directory can have a name that matches, so this asks for a regular, readable file.
    if (!fi.isFile() || !fi.isReadable()) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    HttpResponse r;
    r.filePath = fi.absoluteFilePath();
    r.contentType = contentTypeFor(name);
    r.headOnly = req.method == "HEAD";
    resp.send(r);
}

void Service::serveStatic(const HttpRequest &req, const HttpResponder &resp)
{
    // Canonical, with links resolved, because it is compared below with another canonical path. It
    // is empty when the web root does not exist, and every request then gets 404.
    const QString root = QFileInfo(m_cfg.webRoot).canonicalFilePath();
    QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(req.path));
    // "/" becomes "/index.html" and "/docs/" becomes "/docs/index.html". "/docs" without the slash
    // names a directory and ends in 404.
    if (path.endsWith(QLatin1Char('/')))
        path += QLatin1String("index.html");
    // Empty parts are dropped, so "//a///b" means "a/b".
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    bool clean = !root.isEmpty() && !segments.isEmpty();
    // This looks at the decoded path, so "%2e%2e" is caught as ".." too. A NUL is refused because
    // system calls would end the path there.
    for (const QString &s : segments)
        clean = clean && s != QLatin1String("..") && s != QLatin1String(".") && !s.contains(QLatin1Char('\\'))
                && !s.contains(QChar(0));
    if (!clean) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    const QFileInfo fi(root + QLatin1Char('/') + segments.join(QLatin1Char('/')));
    const QString real = fi.canonicalFilePath();
    // Links are followed in the canonical path, so a link that leads out of the web root fails the
    // prefix test. The added slash keeps a neighbour out: with root "/srv/web", the path
    // "/srv/web2/x" does not match.
    if (!fi.isFile() || real.isEmpty() || !real.startsWith(root + QLatin1Char('/'))) {
        resp.send(apiError(404, QStringLiteral("Not found")));
        return;
    }
    HttpResponse r;
    // Sends the resolved path that was just checked, not the one asked for; the content type
    // likewise follows the name of a link's target.
    r.filePath = real;
    r.contentType = contentTypeFor(real);
    r.headOnly = req.method == "HEAD";
    resp.send(r);
}

} // namespace tolva
