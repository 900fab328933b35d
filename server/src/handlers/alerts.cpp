// Alert settings: the account's choice (GET and POST /api/alerts), the page
// the e-mail confirmation link opens (GET and POST /api/alerts/confirm), the
// push address's signing secret (/api/alerts/secret) and its test
// (/api/alerts/test). The watcher that sends the alerts is watch.cpp's.
//
// Nothing of this is offered without an SMTP relay. The link's GET only
// shows a button: mail scanners that open links do not confirm anything.
#include "handlers/service.h"

#include "base/crypto.h"
#include "base/metrics.h"
#include "handlers/reply.h"
#include "handlers/watch.h"
#include "mail/mailer.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <memory>
#include <utility>

namespace tolva {

namespace {

// The answer of every alerts address on a service without an SMTP relay.
HttpResponse noAlerts()
{
    return apiError(404, QStringLiteral("This service does not send alerts."));
}

// An address an SMTP envelope can carry as it is.
bool isMailable(const QString &address)
{
    for (QChar c : address)
        if (c.unicode() < 0x21 || c.unicode() == 0x7f || QStringView(u"<>()[]\\,;:\"").contains(c))
            return false;
    return true;
}

HttpResponse page(int status, const QString &title, const QString &content)
{
    HttpResponse r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = QStringLiteral("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                            "<title>%1</title><style>body{font:16px/1.5 system-ui,sans-serif;max-width:32em;"
                            "margin:3em auto;padding:0 1em}button{font:inherit;padding:.5em 1em}</style></head>"
                            "<body><main><h1>%1</h1>%2<p><a href=\"/#rig\">Your rigs</a></p></main></body></html>\n")
                 .arg(title, content)
                 .toUtf8();
    r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    r.headers.append(qMakePair(QByteArray("Content-Security-Policy"),
                               QByteArray("default-src 'none'; style-src 'unsafe-inline'; form-action 'self';"
                                          " frame-ancestors 'none'")));
    r.headers.append(qMakePair(QByteArray("Referrer-Policy"), QByteArray("no-referrer")));
    return r;
}

// A whole number member within [min, max], or absent; false when it is
// there and not that.
bool readWhole(const QJsonObject &body, const char *key, int min, int max, int scale, int *out)
{
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    if (!isInteger(v) || v.toDouble() < min || v.toDouble() > max)
        return false;
    *out = int(v.toDouble()) * scale;
    return true;
}

bool readFlag(const QJsonObject &body, const char *key, bool *out)
{
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isUndefined())
        return true;
    if (!v.isBool())
        return false;
    *out = v.toBool();
    return true;
}

// What POST /api/alerts asks for: "enabled" (e-mail on or off) always, and
// any of the other members; those it leaves out keep their current value.
// Nothing, with the reason, when the body is not that.
std::optional<AlertState> readAlertChoice(const QJsonObject &body, const AlertState &current, QString *error)
{
    AlertState c = current;
    const QJsonValue enabled = body.value(QLatin1String("enabled"));
    if (!enabled.isBool()) {
        *error = QStringLiteral("Send \"enabled\": true or false.");
        return std::nullopt;
    }
    c.enabled = enabled.toBool();
    struct Whole {
        const char *key;
        int min;
        int max;
        int scale;
        int *out;
    };
    const Whole wholes[] = {
        {"quietMinutes", kAlertQuietMinutesMin, kAlertQuietMinutesMax, 60, &c.quietSecs},
        {"slowPct", kSlowPctMin, kSlowPctMax, 1, &c.slowPct},
        {"slowMinutes", kSlowMinutesMin, kSlowMinutesMax, 60, &c.slowSecs},
        {"pausedMinutes", kPausedMinutesMin, kPausedMinutesMax, 60, &c.pausedSecs},
        {"crashExits", kCrashExitsMin, kCrashExitsMax, 1, &c.crashExits},
    };
    for (const Whole &w : wholes)
        if (!readWhole(body, w.key, w.min, w.max, w.scale, w.out)) {
            *error = QStringLiteral("\"%1\" must be a whole number from %2 to %3.").arg(QLatin1String(w.key)).arg(w.min).arg(w.max);
            return std::nullopt;
        }
    const std::pair<const char *, bool *> flags[] = {{"stopped", &c.stopped}, {"back", &c.back}, {"slow", &c.slow},
                                                     {"paused", &c.paused}, {"crashing", &c.crashing}};
    for (const auto &[key, out] : flags)
        if (!readFlag(body, key, out)) {
            *error = QStringLiteral("\"%1\" must be true or false.").arg(QLatin1String(key));
            return std::nullopt;
        }
    const QJsonValue url = body.value(QLatin1String("pushUrl"));
    if (!url.isUndefined()) {
        if (!url.isString()) {
            *error = QStringLiteral("\"pushUrl\" must be a text (empty for none).");
            return std::nullopt;
        }
        c.pushUrl = url.toString().trimmed();
        if (!c.pushUrl.isEmpty()) {
            *error = pushUrlProblem(c.pushUrl);
            if (!error->isEmpty())
                return std::nullopt;
        }
    }
    return c;
}

HttpResponse tooMany(const QString &text, double retryAfter)
{
    HttpResponse r = apiError(429, text);
    r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(qint64(std::ceil(retryAfter)))));
    return r;
}

HttpResponse pushTriesUsedUp(double retryAfter)
{
    return tooMany(QStringLiteral("%1 push checks and tests in the last hour; try again in %2 minutes.")
                       .arg(kPushTriesPerHour)
                       .arg((qint64(std::ceil(retryAfter)) + 59) / 60),
                   retryAfter);
}

} // namespace

// Counts a push check or test against the account's hour; false, with the
// answer sent, when the hour's are used up (or the count failed).
bool Service::takePushTry(qint64 account, double t, const HttpResponder &resp)
{
    const auto wait = m_store->countPushTry(account, t, kPushTriesPerHour);
    if (!wait) {
        resp.send(internalError());
        return false;
    }
    if (*wait > 0) {
        resp.send(pushTriesUsedUp(*wait));
        return false;
    }
    return true;
}

namespace {

// 429 once an account has had its confirmation links for the hour.
HttpResponse linksUsedUp(double retryAfter)
{
    return tooMany(QStringLiteral("%1 confirmation messages went out in the last hour; try again in %2 minutes.")
                       .arg(kAlertLinksPerHour)
                       .arg((qint64(std::ceil(retryAfter)) + 59) / 60),
                   retryAfter);
}

// The message with the link that confirms an address for alerts.
Mail confirmationMail(const QString &address, const QByteArray &link, const QString &publicUrl)
{
    Mail m;
    m.kind = "confirm";
    m.to = address;
    m.subject = QStringLiteral("Confirm e-mail alerts for your rigs");
    m.body = QStringLiteral("Someone, probably you, asked the Tolva service to send this address a message when\n"
                            "one of the rigs of the account %1 stops reporting.\n\n"
                            "To confirm, open this link within %2 hours and press the button on its page:\n\n"
                            "%3/api/alerts/confirm?token=%4\n\n"
                            "If it was not you, ignore this message: nothing more is sent here unless the\n"
                            "link is used.\n")
                 .arg(address)
                 .arg(kAlertLinkHours)
                 .arg(publicUrl, QString::fromLatin1(link));
    return m;
}

} // namespace

QJsonObject Service::alertJson(const AlertState &s) const
{
    return QJsonObject{{QStringLiteral("available"), true},
                       {QStringLiteral("enabled"), s.enabled},
                       {QStringLiteral("quietMinutes"), s.quietSecs / 60},
                       {QStringLiteral("confirmed"), s.confirmed},
                       {QStringLiteral("linkSent"), s.linkPending},
                       {QStringLiteral("stopped"), s.stopped},
                       {QStringLiteral("back"), s.back},
                       {QStringLiteral("slow"), s.slow},
                       {QStringLiteral("slowPct"), s.slowPct},
                       {QStringLiteral("slowMinutes"), s.slowSecs / 60},
                       {QStringLiteral("paused"), s.paused},
                       {QStringLiteral("pausedMinutes"), s.pausedSecs / 60},
                       {QStringLiteral("crashing"), s.crashing},
                       {QStringLiteral("crashExits"), s.crashExits},
                       {QStringLiteral("push"), m_pusher != nullptr},
                       {QStringLiteral("pushUrl"), s.pushUrl}};
}

void Service::alertsGet(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    if (!m_mailer) {
        resp.send(json(200, QJsonObject{{QStringLiteral("available"), false}}));
        return;
    }
    sendAlertState(*account, now(), resp);
}

void Service::sendAlertState(qint64 account, double t, const HttpResponder &resp, const QByteArray &newSecret)
{
    const auto state = m_store->alertState(account, t);
    if (!state) {
        resp.send(internalError());
        return;
    }
    QJsonObject o = alertJson(*state);
    // Shown this once; later only on asking (GET /api/alerts/secret).
    if (!newSecret.isEmpty())
        o.insert(QStringLiteral("pushSecret"), QString::fromLatin1(newSecret));
    resp.send(json(200, o));
}

void Service::alertsSet(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return;
    if (!m_mailer) {
        resp.send(noAlerts());
        return;
    }
    const auto body = bodyObject(req, resp);
    if (!body)
        return;
    const double t = now();
    const auto current = m_store->alertState(*account, t);
    if (!current) {
        resp.send(internalError());
        return;
    }
    QString error;
    const auto choice = readAlertChoice(*body, *current, &error);
    if (!choice) {
        resp.send(apiError(400, error));
        return;
    }
    const bool newAddress = !choice->pushUrl.isEmpty() && choice->pushUrl != current->pushUrl;
    if (newAddress && !m_pusher) {
        resp.send(apiError(400, QStringLiteral("This service does not send web push.")));
        return;
    }
    if (!newAddress) {
        applyAlerts(*account, *choice, false, resp);
        return;
    }
    // A new push address is checked now, so that the person hears at once
    // when it cannot be used (each push checks again): an address as the
    // host here, a name once it is looked up.
    const QString host = QUrl(choice->pushUrl).host(QUrl::FullyEncoded);
    if (!QHostAddress(host).isNull()) {
        const QString refused = addressRefusal(host, QHostAddress(host), m_cfg.push->allowed);
        if (!refused.isEmpty())
            resp.send(apiError(400, refused));
        else
            applyAlerts(*account, *choice, true, resp);
        return;
    }
    if (!takePushTry(*account, t, resp))
        return;
    const qint64 id = *account;
    const AlertState c = *choice;
    const auto settled = std::make_shared<bool>(false);
    const bool queued = m_pusher->check(id, c.pushUrl, this, [this, id, c, resp, settled](const QString &problem) {
        if (std::exchange(*settled, true))
            return;
        if (!problem.isEmpty())
            resp.send(apiError(400, problem));
        else
            applyAlerts(id, c, true, resp);
    });
    if (!queued) {
        resp.send(apiError(503, QStringLiteral("The push address cannot be checked now; try again later.")));
        return;
    }
    QTimer::singleShot(kPushTestAnswerSecs * 1000, this, [resp, settled] {
        if (!std::exchange(*settled, true))
            resp.send(apiError(503, QStringLiteral("The push address's host could not be looked up in time; nothing was changed.")));
    });
}

void Service::applyAlerts(qint64 account, const AlertState &choice, bool newPushAddress, const HttpResponder &resp)
{
    const double t = now();
    const auto acc = m_store->accountById(account);
    const auto current = m_store->alertState(account, t);
    if (!acc || !*acc || !current) {
        resp.send(internalError());
        return;
    }
    const QString address = (*acc)->email;
    if (choice.enabled && !isMailable(address)) {
        resp.send(apiError(409, QStringLiteral("E-mail alerts cannot be sent to this account's address.")));
        return;
    }
    // A signing secret comes with the first push address; a new address of
    // the same account keeps it.
    const QByteArray secret = newPushAddress && current->pushUrl.isEmpty() ? crypto::newToken() : QByteArray();
    const QByteArray link = crypto::newToken();
    const auto change = m_store->setAlerts(account, choice, secret, crypto::tokenHash(link), t,
                                           t + kAlertLinkHours * 3600.0, kAlertLinksPerHour);
    if (!change) {
        resp.send(internalError());
        return;
    }
    if (change->retryAfter > 0) {
        resp.send(linksUsedUp(change->retryAfter));
        return;
    }
    if (change->sendLink && !m_mailer->send(confirmationMail(address, link, m_cfg.publicUrl))) {
        resp.send(apiError(503, QStringLiteral("The confirmation message cannot be sent now; try again later.")));
        return;
    }
    sendAlertState(account, t, resp, secret);
}

std::optional<qint64> Service::pushAccount(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = authenticate(req, resp);
    if (!account)
        return std::nullopt;
    if (!m_pusher) {
        resp.send(apiError(404, QStringLiteral("This service does not send web push.")));
        return std::nullopt;
    }
    return account;
}

void Service::pushSecretGet(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = pushAccount(req, resp);
    if (!account)
        return;
    const auto secret = m_store->pushSecret(*account);
    if (!secret) {
        resp.send(internalError());
        return;
    }
    if (secret->isEmpty()) {
        resp.send(apiError(404, QStringLiteral("No push address is set.")));
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("pushSecret"), QString::fromLatin1(*secret)}}));
}

void Service::pushSecretNew(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = pushAccount(req, resp);
    if (!account)
        return;
    const QByteArray secret = crypto::newToken();
    const auto done = m_store->setPushSecret(*account, secret);
    if (!done) {
        resp.send(internalError());
        return;
    }
    if (!*done) {
        resp.send(apiError(404, QStringLiteral("No push address is set.")));
        return;
    }
    resp.send(json(200, QJsonObject{{QStringLiteral("pushSecret"), QString::fromLatin1(secret)}}));
}

void Service::pushTest(const HttpRequest &req, const HttpResponder &resp)
{
    const auto account = pushAccount(req, resp);
    if (!account)
        return;
    const double t = now();
    const auto state = m_store->alertState(*account, t);
    const auto secret = m_store->pushSecret(*account);
    if (!state || !secret) {
        resp.send(internalError());
        return;
    }
    if (state->pushUrl.isEmpty() || secret->isEmpty()) {
        resp.send(apiError(404, QStringLiteral("Give a push address first.")));
        return;
    }
    if (!takePushTry(*account, t, resp))
        return;
    Push p;
    p.account = *account;
    p.url = state->pushUrl;
    p.secret = *secret;
    p.kind = "test";
    p.body = testPushBody(t, rigsPageUrl());
    // The answer comes with the try's outcome, or after kPushTestAnswerSecs
    // with none.
    const auto answered = std::make_shared<bool>(false);
    const auto answer = [resp, answered](bool delivered, int status, const QString &error) {
        if (*answered)
            return;
        *answered = true;
        resp.send(json(200, QJsonObject{{QStringLiteral("delivered"), delivered},
                                        {QStringLiteral("status"), status},
                                        {QStringLiteral("error"), error}}));
    };
    const bool queued = m_pusher->tryNow(std::move(p), this, [answer](const PushResult &r) { answer(r.delivered, r.status, r.error); });
    if (!queued) {
        resp.send(apiError(503, QStringLiteral("The test cannot be sent now; try again later.")));
        return;
    }
    QTimer::singleShot(kPushTestAnswerSecs * 1000, this, [answer] {
        answer(false, 0, QStringLiteral("No outcome within %1 s: the receiver, or the lookup of its name, is too slow.")
                             .arg(kPushTestAnswerSecs));
    });
}

void Service::alertsConfirmPage(const HttpRequest &req, const HttpResponder &resp)
{
    if (!m_mailer) {
        resp.send(noAlerts());
        return;
    }
    const QByteArray token = QUrlQuery(QString::fromLatin1(req.query)).queryItemValue(QStringLiteral("token")).toLatin1();
    if (!crypto::isTokenShaped(token)) {
        resp.send(page(400, QStringLiteral("Not a confirmation link"),
                       QStringLiteral("<p>This link is not whole; open the one in the message again.</p>")));
        return;
    }
    resp.send(page(200, QStringLiteral("Confirm e-mail alerts"),
                   QStringLiteral("<p>Press the button to receive a message when one of your rigs stops reporting, "
                                  "and when it is back.</p><form method=\"post\" action=\"/api/alerts/confirm\">"
                                  "<input type=\"hidden\" name=\"token\" value=\"%1\">"
                                  "<button type=\"submit\">Confirm</button></form>")
                       .arg(QString::fromLatin1(token))));
}

void Service::alertsConfirm(const HttpRequest &req, const HttpResponder &resp)
{
    if (!m_mailer) {
        resp.send(noAlerts());
        return;
    }
    // The page's form: token=<64 hex digits>.
    const QByteArray token = QUrlQuery(QString::fromLatin1(req.body)).queryItemValue(QStringLiteral("token")).toLatin1();
    if (!crypto::isTokenShaped(token)) {
        resp.send(page(400, QStringLiteral("Not a confirmation link"),
                       QStringLiteral("<p>This link is not whole; open the one in the message again.</p>")));
        return;
    }
    const auto done = m_store->confirmAlerts(crypto::tokenHash(token), now());
    if (!done) {
        resp.send(page(500, QStringLiteral("Not confirmed"), QStringLiteral("<p>The service could not confirm it now; try again later.</p>")));
        return;
    }
    if (!*done) {
        resp.send(page(404, QStringLiteral("Link expired"),
                       QStringLiteral("<p>This link has been used or has expired. Switch alerts off and on again on "
                                      "your rigs page for a new one.</p>")));
        return;
    }
    resp.send(page(200, QStringLiteral("E-mail alerts confirmed"),
                   QStringLiteral("<p>You will receive a message when one of your rigs stops reporting, and when it is back.</p>")));
}

} // namespace tolva
