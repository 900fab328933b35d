// E-mail alerts about quiet rigs: the account's choice (GET and POST
// /api/alerts), the page the confirmation link opens (GET and POST
// /api/alerts/confirm), and the watcher that mails "stopped" and "back".
//
// Nothing of this is offered without an SMTP relay. The link's GET only
// shows a button: mail scanners that open links do not confirm anything.
#include "handlers/service.h"

#include "base/crypto.h"
#include "base/metrics.h"
#include "handlers/reply.h"
#include "mail/mailer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QUrlQuery>

#include <cmath>

namespace tolva {

namespace {

// The answer of every alerts address on a service without an SMTP relay.
HttpResponse noAlerts()
{
    return apiError(404, QStringLiteral("This service does not send e-mail alerts."));
}

QString utcMinute(double t)
{
    return QDateTime::fromSecsSinceEpoch(qint64(t), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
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

// The names of the rigs, one a line, at most 50 of them.
QString rigLines(const QList<AlertRig> &rigs, bool withLastReport)
{
    QString out;
    for (qsizetype i = 0; i < rigs.size() && i < 50; ++i)
        out += withLastReport ? QStringLiteral("  %1 (last report %2)\n").arg(rigs[i].worker, utcMinute(rigs[i].lastSeen))
                              : QStringLiteral("  %1\n").arg(rigs[i].worker);
    if (rigs.size() > 50)
        out += QStringLiteral("  and %1 more\n").arg(rigs.size() - 50);
    return out;
}

// What POST /api/alerts asks for: on or off, and the quiet time (the
// current one when it names none). Nothing when the body is not that.
struct AlertChoice {
    bool enabled = false;
    int quietSecs = 0;
};

std::optional<AlertChoice> readAlertChoice(const QJsonObject &body, int currentQuietSecs)
{
    const QJsonValue enabled = body.value(QLatin1String("enabled"));
    const QJsonValue minutes = body.value(QLatin1String("quietMinutes"));
    if (!enabled.isBool()
        || (!minutes.isUndefined()
            && (!isInteger(minutes) || minutes.toDouble() < kAlertQuietMinutesMin || minutes.toDouble() > kAlertQuietMinutesMax)))
        return std::nullopt;
    return AlertChoice{enabled.toBool(), minutes.isUndefined() ? currentQuietSecs : int(minutes.toDouble()) * 60};
}

// 429 once an account has had its confirmation links for the hour.
HttpResponse linksUsedUp(double retryAfter)
{
    const qint64 wait = qint64(std::ceil(retryAfter));
    HttpResponse r = apiError(429, QStringLiteral("%1 confirmation messages went out in the last hour; try again in %2 minutes.")
                                       .arg(kAlertLinksPerHour)
                                       .arg((wait + 59) / 60));
    r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(wait)));
    return r;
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

void Service::startAlerts()
{
    if (!m_cfg.smtp.configured())
        return;
    m_mailer = std::make_unique<Mailer>(m_cfg.smtp);
    m_alertTimer.setInterval(m_cfg.alertPassMs);
    connect(&m_alertTimer, &QTimer::timeout, this, &Service::alertPass);
    m_alertTimer.start();
}

QString Service::rigsPageUrl() const
{
    return m_cfg.publicUrl + QStringLiteral("/#rig");
}

void Service::alertPass()
{
    const double t = now();
    // Back first: a rig that came back and went quiet again since the last
    // pass gets both messages, in their order.
    for (const bool back : {true, false}) {
        const auto rigs = back ? m_store->claimBackRigs() : m_store->claimQuietRigs(t, kAlertQuietMinutesMin * 60, kAlertQuietMinutesMax * 60);
        if (!rigs)
            continue;
        QMap<qint64, QList<AlertRig>> byAccount;
        for (const AlertRig &r : *rigs)
            if (!r.email.isEmpty())
                byAccount[r.account].append(r);
        // One message per account and pass, however many of its rigs.
        for (const QList<AlertRig> &list : std::as_const(byAccount)) {
            Mail m;
            m.to = list.first().email;
            if (back) {
                m.kind = "back";
                m.subject = list.size() == 1 ? QStringLiteral("Your rig is back: %1").arg(list.first().worker)
                                             : QStringLiteral("%1 of your rigs are back").arg(list.size());
                m.body = QStringLiteral("These rigs of your Tolva account report again:\n\n%1\n"
                                        "Your rigs: %2\n")
                             .arg(rigLines(list, false), rigsPageUrl());
            } else {
                m.kind = "stopped";
                m.subject = list.size() == 1 ? QStringLiteral("Your rig has stopped: %1").arg(list.first().worker)
                                             : QStringLiteral("%1 of your rigs have stopped").arg(list.size());
                m.body = QStringLiteral("These rigs of your Tolva account have stopped reporting:\n\n%1\n"
                                        "You will get one more message when each of them reports again.\n"
                                        "Your rigs, and the switch for these messages: %2\n")
                             .arg(rigLines(list, true), rigsPageUrl());
            }
            m_mailer->send(std::move(m));
        }
    }
    Metrics::instance().alertPass();
}

QJsonObject Service::alertJson(const AlertState &s)
{
    return QJsonObject{{QStringLiteral("available"), true},
                       {QStringLiteral("enabled"), s.enabled},
                       {QStringLiteral("quietMinutes"), s.quietSecs / 60},
                       {QStringLiteral("confirmed"), s.confirmed},
                       {QStringLiteral("linkSent"), s.linkPending}};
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

void Service::sendAlertState(qint64 account, double t, const HttpResponder &resp)
{
    const auto state = m_store->alertState(account, t);
    if (!state) {
        resp.send(internalError());
        return;
    }
    resp.send(json(200, alertJson(*state)));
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
    const auto choice = readAlertChoice(*body, current->quietSecs);
    if (!choice) {
        resp.send(apiError(400, QStringLiteral("Send \"enabled\" (true or false) and \"quietMinutes\" (a whole number from %1 to %2).")
                                    .arg(kAlertQuietMinutesMin)
                                    .arg(kAlertQuietMinutesMax)));
        return;
    }
    const auto acc = m_store->accountById(*account);
    if (!acc || !*acc) {
        resp.send(internalError());
        return;
    }
    const QString address = (*acc)->email;
    if (choice->enabled && !isMailable(address)) {
        resp.send(apiError(409, QStringLiteral("E-mail alerts cannot be sent to this account's address.")));
        return;
    }
    const QByteArray link = crypto::newToken();
    const auto change = m_store->setAlerts(*account, choice->enabled, choice->quietSecs, crypto::tokenHash(link), t,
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
    sendAlertState(*account, t, resp);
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
