// The watcher for stopped and sick rigs. Every minute each instance claims
// the rigs that went quiet or came back (one UPDATE each, see store/alerts),
// judges the rigs that report of accounts that want to hear when one is
// slow, paused or crashing, and sends each account one message per kind and
// pass, however many of its rigs: by e-mail to a confirmed address, and by
// web push to the address the account gave.
//
// An alert about a sick rig is raised when the rig enters the state (the
// pass that opens its row in rig_alerts, once across instances) and closed,
// silently, once the rig is seen well again; a rig that stays sick raises
// nothing more.
#include "handlers/watch.h"

#include "base/metrics.h"
#include "handlers/reply.h"
#include "handlers/report.h"
#include "handlers/service.h"
#include "wire/rigreport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tolva {

namespace {

// Rigs that reported within this are judged for sickness (one that has not
// is a matter for "stopped").
constexpr double kReportingSecs = 300;
// A run of history points (one a minute while a rig reports) ends at a gap
// longer than this: the rig was off meanwhile.
constexpr qint64 kGapSecs = 300;
// The usual speed: the median of the mining minutes of the last day, known
// once there are this many of them; worked out again after kUsualFreshSecs,
// for at most kUsualPerPass rigs in one pass (the others wait for the next).
constexpr int kUsualMinutes = 60;
constexpr double kUsualFreshSecs = 1800;
constexpr int kUsualPerPass = 200;
// Rigs judged in one pass, in turn by id: a pass keeps the event loop to
// itself, so a large crowd of watched rigs is judged over several passes.
constexpr int kJudgedPerPass = 2000;
// Rigs named in one message; the rest are counted.
constexpr qsizetype kMaxListed = 50;
// A push's "message", in characters, before it is cut.
constexpr qsizetype kMaxPushMessage = 4000;

enum class AlertKind { Back, Stopped, Slow, Paused, Crashing };  // the order of one pass's messages

QString kindName(AlertKind k)
{
    switch (k) {
    case AlertKind::Back: return QStringLiteral("back");
    case AlertKind::Stopped: return QStringLiteral("stopped");
    case AlertKind::Slow: return QStringLiteral("slow");
    case AlertKind::Paused: return QStringLiteral("paused");
    case AlertKind::Crashing: break;
    }
    return QStringLiteral("crashing");
}

QString utcMinute(double t)
{
    return QDateTime::fromSecsSinceEpoch(qint64(t), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

QString speedText(double hps)
{
    if (hps >= 1e6)
        return QString::number(hps / 1e6, 'f', 2) + QStringLiteral(" MH/s");
    if (hps >= 1e3)
        return QString::number(hps / 1e3, 'f', 2) + QStringLiteral(" kH/s");
    return QString::number(hps, 'f', 0) + QStringLiteral(" H/s");
}

// What the watcher reads of a rig's kept report. A member an older
// application does not send is unknown, never a zero.
struct ReportFacts {
    RigStatus status = RigStatus::Stopped;
    QString why;
    double hps = 0;
    std::optional<int> exits;
};

ReportFacts readFacts(const QByteArray &json)
{
    namespace rig = wire::rig;
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    ReportFacts f;
    const QString status = o.value(QLatin1String(rig::status)).toString();
    for (const RigStatus s : {RigStatus::Mining, RigStatus::Paused})
        if (status == statusText(s))
            f.status = s;
    f.why = o.value(QLatin1String(rig::why)).toString().simplified();
    if (f.status == RigStatus::Mining)
        f.hps = parseHashrate(o.value(QLatin1String(rig::hashrate)).toString());
    const QJsonValue exits = o.value(QLatin1String(rig::exits));
    if (isInteger(exits) && exits.toDouble() >= 0 && exits.toDouble() <= 1e6)
        f.exits = int(exits.toDouble());
    return f;
}

// How long the rig's points have met `sick` without a break, up to its
// latest one: from the run's first point to its last, plus the minute the
// last one stands for; 0 when the latest does not.
double runSecs(const QList<HistoryPoint> &points, const std::function<bool(const HistoryPoint &)> &sick)
{
    if (points.isEmpty() || !sick(points.last()))
        return 0;
    qint64 first = points.last().t;
    for (qsizetype i = points.size() - 2; i >= 0 && sick(points[i]) && first - points[i].t <= kGapSecs; --i)
        first = points[i].t;
    return double(points.last().t - first) + 60;
}

std::optional<double> usualSpeed(const QList<HistoryPoint> &points)
{
    std::vector<double> speeds;
    for (const HistoryPoint &p : points)
        if (p.status == RigStatus::Mining && p.hps > 0)
            speeds.push_back(p.hps);
    if (speeds.size() < size_t(kUsualMinutes))
        return std::nullopt;
    std::sort(speeds.begin(), speeds.end());
    const size_t mid = speeds.size() / 2;
    return speeds.size() % 2 ? speeds[mid] : (speeds[mid - 1] + speeds[mid]) / 2;
}

// One rig in an alert: its name and what is said of it (punctuation
// included, empty for nothing).
struct ToldRig {
    QString worker;
    QString detail;
};

struct Words {
    QString subject;
    QString intro;
};

Words words(AlertKind kind, const QList<ToldRig> &rigs, const AlertState &c)
{
    const bool one = rigs.size() == 1;
    const QString first = rigs.first().worker;
    const QString n = QString::number(rigs.size());
    switch (kind) {
    case AlertKind::Back:
        return {one ? QStringLiteral("Your rig is back: %1").arg(first) : QStringLiteral("%1 of your rigs are back").arg(n),
                QStringLiteral("These rigs of your Tolva account report again:")};
    case AlertKind::Stopped:
        return {one ? QStringLiteral("Your rig has stopped: %1").arg(first) : QStringLiteral("%1 of your rigs have stopped").arg(n),
                QStringLiteral("These rigs of your Tolva account have stopped reporting:")};
    case AlertKind::Slow:
        return {one ? QStringLiteral("Your rig is slow: %1").arg(first) : QStringLiteral("%1 of your rigs are slow").arg(n),
                QStringLiteral("These rigs of your Tolva account have mined below %1 % of their usual speed for %2 minutes:")
                    .arg(c.slowPct)
                    .arg(c.slowSecs / 60)};
    case AlertKind::Paused:
        return {one ? QStringLiteral("Your rig is paused: %1").arg(first) : QStringLiteral("%1 of your rigs are paused").arg(n),
                QStringLiteral("These rigs of your Tolva account have been paused for more than %1 minutes:").arg(c.pausedSecs / 60)};
    case AlertKind::Crashing:
        break;
    }
    return {one ? QStringLiteral("XMRig keeps crashing on your rig: %1").arg(first)
                : QStringLiteral("XMRig keeps crashing on %1 of your rigs").arg(n),
            QStringLiteral("XMRig has ended by itself %1 times or more in the last hour on these rigs of your Tolva account:")
                .arg(c.crashExits)};
}

// The rigs, one a line, at most kMaxListed of them.
QString rigLines(const QList<ToldRig> &rigs)
{
    QString out;
    for (qsizetype i = 0; i < rigs.size() && i < kMaxListed; ++i)
        out += QStringLiteral("  %1%2\n").arg(rigs[i].worker, rigs[i].detail);
    if (rigs.size() > kMaxListed)
        out += QStringLiteral("  and %1 more\n").arg(rigs.size() - kMaxListed);
    return out;
}

QByteArray pushBody(const QString &kind, const QList<ToldRig> &rigs, const QString &title, QString message, double t,
                    const QString &url, bool test)
{
    QJsonArray names;
    for (qsizetype i = 0; i < rigs.size() && i < kMaxListed; ++i)
        names.append(rigs[i].worker);
    if (message.size() > kMaxPushMessage)
        message = message.left(kMaxPushMessage - 1) + QChar(0x2026);
    for (;;) {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("kind"), kind},
                                                          {QStringLiteral("rig"), rigs.size() == 1 ? rigs.first().worker : QString()},
                                                          {QStringLiteral("rigs"), names},
                                                          {QStringLiteral("title"), title},
                                                          {QStringLiteral("message"), message},
                                                          {QStringLiteral("time"), qint64(t)},
                                                          {QStringLiteral("url"), url},
                                                          {QStringLiteral("test"), test}})
                                    .toJson(QJsonDocument::Compact);
        // Texts a rig sent that JSON must escape at length: the message is
        // cut further rather than the push refused.
        if (body.size() <= Pusher::kMaxBody || message.size() < 2)
            return body;
        message = message.left(message.size() / 2) + QChar(0x2026);
    }
}

} // namespace

QByteArray testPushBody(double t, const QString &rigsUrl)
{
    return pushBody(QStringLiteral("test"), {}, QStringLiteral("Test from Tolva"),
                    QStringLiteral("This address receives the alerts about your rigs. Nothing is wrong."), t, rigsUrl,
                    true);
}

// What one pass found to tell, by account and kind, and the choice of each
// account with a sick rig (its thresholds are in the words).
struct Service::Raised {
    QMap<qint64, QMap<AlertKind, QList<ToldRig>>> byAccount;
    QHash<qint64, AlertState> choices;
    void add(qint64 account, AlertKind kind, ToldRig rig) { byAccount[account][kind].append(std::move(rig)); }
};

void Service::startAlerts()
{
    if (!m_cfg.smtp.configured())
        return;
    m_mailer = std::make_unique<Mailer>(m_cfg.smtp);
    if (m_cfg.push)
        m_pusher = std::make_unique<Pusher>(*m_cfg.push);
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
    Raised raised;
    // Back first: a rig that came back and went quiet again since the last
    // pass gets both messages, in their order.
    if (const auto back = m_store->claimBackRigs())
        for (const AlertRig &r : *back)
            raised.add(r.account, AlertKind::Back, ToldRig{r.worker, {}});
    if (const auto quiet = m_store->claimQuietRigs(t, kAlertQuietMinutesMin * 60, kAlertQuietMinutesMax * 60, m_pusher != nullptr))
        for (const AlertRig &r : *quiet)
            raised.add(r.account, AlertKind::Stopped, ToldRig{r.worker, QStringLiteral(" (last report %1)").arg(utcMinute(r.lastSeen))});
    sickRigsPass(t, &raised);
    deliver(raised, t);
    Metrics::instance().alertPass();
}

void Service::sickRigsPass(double t, Raised *raised)
{
    const auto rigs = m_store->healthRigs(t - kReportingSecs, m_pusher != nullptr, m_judgedUpTo, kJudgedPerPass);
    if (!rigs)
        return;
    // The next pass goes on after this one's last rig, or from the first.
    m_judgedUpTo = rigs->size() < kJudgedPerPass ? 0 : rigs->last().rig;
    // Usual speeds that are due again are forgotten: what is kept is at most
    // one for each rig watched lately.
    m_usual.removeIf([t](const auto &u) { return u.value().at > t || t - u.value().at >= kUsualFreshSecs; });
    int workedOut = 0;
    const auto history = [this](qint64 rig, double since) {
        const auto points = m_store->recentHistory(rig, since);
        return points ? *points : QList<HistoryPoint>();
    };
    const auto open = [&](const HealthRig &h, AlertKind kind, const QString &detail) {
        const auto opened = m_store->openRigAlert(h.rig, kindName(kind), h.lastSeen, t);
        if (opened && *opened) {
            raised->add(h.account, kind, ToldRig{h.worker, detail});
            raised->choices.insert(h.account, h.choice);
        }
    };
    const auto close = [&](const HealthRig &h, AlertKind kind) { m_store->closeRigAlert(h.rig, kindName(kind), h.lastSeen); };

    for (const HealthRig &h : *rigs) {
        const ReportFacts f = readFacts(h.report);
        const AlertState &c = h.choice;
        if (c.crashing && f.exits) {
            if (*f.exits >= c.crashExits && !h.openCrashing)
                open(h, AlertKind::Crashing, QStringLiteral(": %1 times in the last hour").arg(*f.exits));
            else if (*f.exits < c.crashExits && h.openCrashing)
                close(h, AlertKind::Crashing);
        }
        if (c.paused) {
            const auto paused = [](const HistoryPoint &p) { return p.status == RigStatus::Paused; };
            if (f.status != RigStatus::Paused) {
                if (h.openPaused)
                    close(h, AlertKind::Paused);
            } else if (!h.openPaused && runSecs(history(h.rig, t - c.pausedSecs - kGapSecs), paused) > c.pausedSecs) {
                open(h, AlertKind::Paused, f.why.isEmpty() ? QStringLiteral(" (no reason given)") : QStringLiteral(": ") + f.why);
            }
        }
        if (!c.slow || f.status != RigStatus::Mining)
            continue;
        std::optional<double> speed;
        const auto known = m_usual.constFind(h.rig);
        if (known != m_usual.cend()) {
            speed = known->hps;
        } else if (workedOut < kUsualPerPass) {
            ++workedOut;
            speed = usualSpeed(history(h.rig, t - 86400));
            if (speed)
                m_usual.insert(h.rig, UsualSpeed{*speed, t});
        }
        if (!speed)
            continue;
        const double below = *speed * c.slowPct / 100.0;
        const auto slow = [below](const HistoryPoint &p) { return p.status == RigStatus::Mining && p.hps < below; };
        if (f.hps >= below) {
            if (h.openSlow)
                close(h, AlertKind::Slow);
        } else if (!h.openSlow && runSecs(history(h.rig, t - c.slowSecs - kGapSecs), slow) >= c.slowSecs) {
            open(h, AlertKind::Slow, QStringLiteral(": %1, usually %2").arg(speedText(f.hps), speedText(*speed)));
        }
    }
}

void Service::deliver(const Raised &raised, double t)
{
    if (raised.byAccount.isEmpty())
        return;
    const auto targets = m_store->alertTargets(raised.byAccount.keys(), m_pusher != nullptr);
    if (!targets) {
        qCWarning(lcService) << "alerts of" << raised.byAccount.size() << "accounts were not sent: their addresses could not be read";
        return;
    }
    for (auto account = raised.byAccount.cbegin(); account != raised.byAccount.cend(); ++account) {
        const AlertTarget target = targets->value(account.key());
        const AlertState choice = raised.choices.value(account.key());
        for (auto kind = account->cbegin(); kind != account->cend(); ++kind) {
            if (kind.key() == AlertKind::Back && !target.back)
                continue;
            const QList<ToldRig> &rigs = kind.value();
            const Words w = words(kind.key(), rigs, choice);
            const QString lines = rigLines(rigs);
            const QString name = kindName(kind.key());
            if (!target.email.isEmpty()) {
                Mail m;
                m.kind = name.toLatin1();
                m.to = target.email;
                m.subject = w.subject;
                m.body = w.intro + QStringLiteral("\n\n") + lines + QLatin1Char('\n');
                if (kind.key() == AlertKind::Stopped && target.back)
                    m.body += QStringLiteral("You will get one more message when each of them reports again.\n");
                m.body += QStringLiteral("Your rigs, and the switch for these messages: %1\n").arg(rigsPageUrl());
                m_mailer->send(std::move(m));
            }
            if (!target.pushUrl.isEmpty() && m_pusher) {
                Push p;
                p.account = account.key();
                p.url = target.pushUrl;
                p.secret = target.pushSecret;
                p.kind = name.toLatin1();
                p.body = pushBody(name, rigs, w.subject, w.intro + QLatin1Char('\n') + lines.chopped(1), t, rigsPageUrl(), false);
                m_pusher->send(std::move(p));
            }
        }
    }
}

} // namespace tolva
