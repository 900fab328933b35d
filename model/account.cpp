/*
 * Signs the rig in and out, posts its reports and turns a successful reply into signals for the
 * model. A sign-in stores the returned token before /me is asked, and signedInNow follows once
 * that call has ended, whatever its result. A report goes through a fixed order: the post, the
 * removal of the command ids it confirmed, then the reply's fee terms and command, which may add
 * an id for the next report. The id lists are shared by report() and takeCommand() and can change
 * while a request is awaited.
 */
#include "account.h"

#include "core/jsonvalues.h"
#include "service/servicetexts.h"

AccountSession::AccountSession(const Endpoints &endpoints, const QString &tokenPath, QObject *parent)
    : QObject(parent)
{
    m_client = new ServiceClient(endpoints, tokenPath, this);
    connect(m_client, &ServiceClient::tokenChanged, this, &AccountSession::tokenChanged);
    connect(m_client, &ServiceClient::tokenRefused, this, [this] {
        // Read before signOutLocal() drops the token, so that signedOutByService is sent only when
        // there was a sign-in to lose.
        const bool wasIn = signedIn();
        signOutLocal();
        if (wasIn)
            emit signedOutByService();
    });
}

QCoro::Task<std::optional<QString>> AccountSession::signIn(QString email, QString password, bool create)
{
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const QString path = create ? QStringLiteral("/signup") : QStringLiteral("/login");
    const ApiResult r = co_await m_client->signIn(path, body);
    if (!r.ok())
        co_return serviceTexts::shown(r.error->message);

    const QJsonValue t = r.reply.value(QLatin1String("token"));
    // A reply without an error can still lack the token; nothing is stored then and no account
    // details are asked for.
    if (!t.isString())
        co_return tr("No token received.");

    m_client->storeToken(t.toString());
    co_await loadAccount();
    emit signedInNow();
    co_return std::nullopt;
}

QCoro::Task<> AccountSession::loadAccount()
{
    const ApiResult r = co_await m_client->call(QStringLiteral("GET"), QStringLiteral("/me"));
    if (!r.ok())
        co_return;

    const QJsonValue email = r.reply.value(QLatin1String("email"));
    // A reply without an address clears the one held, whereas a failed call above leaves it as it
    // was.
    setEmail(email.isString() ? email.toString() : QString());

    const QJsonValue krx = r.reply.value(QLatin1String("krx"));
    if (krx.isString())
        emit poolUserKnown(krx.toString());
}

QCoro::Task<> AccountSession::signOut()
{
    // Whatever the service says, the sign-in ends here.
    co_await m_client->call(QStringLiteral("POST"), QStringLiteral("/logout"));
    signOutLocal();
}

void AccountSession::signOutLocal()
{
    m_client->setToken(std::nullopt);
    setEmail(QString());
    m_client->forgetToken();
}

QCoro::Task<bool> AccountSession::report(QJsonObject body)
{
    // Copied before the wait: an id that arrives while the request is under way was not in this
    // body, so it must stay for the next one.
    const QList<qint64> confirming = m_cmdsToConfirm;
    const ApiResult r = co_await m_client->call(QStringLiteral("POST"), QStringLiteral("/rig"), body);
    // A streak of failures shows in the activity log once at its start and
    // once at its end, not with every report.
    if (!r.ok()) {
        // The count is compared before it grows: three failures log one line, leave 3 here, and
        // the next success reports 3 and starts again at 0.
        if (m_reportFailures++ == 0)
            emit logged(tr("Report failed: %1").arg(serviceTexts::shown(r.error->message)));
        co_return false;
    }
    if (m_reportFailures > 0) {
        emit logged(tr("Reports reach the Tolva server again after %n failed", nullptr, m_reportFailures));
        m_reportFailures = 0;
    }
    // The service has these now; a report that failed names them again.
    for (const qint64 id : confirming)
        m_cmdsToConfirm.removeOne(id);

    const QJsonValue fee = r.reply.value(QLatin1String("fee"));
    if (fee.isObject())
        emit feeInfo(fee.toObject(), jsonNumber(r.reply.value(QLatin1String("owedSecs"))));
    // After the removal above, not before: if the service repeats a command just confirmed, its id
    // has to be in the list again for the next report.
    takeCommand(r.reply);
    co_return true;
}

void AccountSession::takeCommand(const QJsonObject &reply)
{
    const QJsonValue cmdValue = reply.value(QLatin1String("cmd"));
    if (!cmdValue.isString())
        return;
    // A command the service numbered is confirmed with the next report,
    // applied or not; one that comes again (its reply was taken for lost) is
    // confirmed again but not applied twice.
    const std::optional<double> idValue = jsonNumber(reply.value(QLatin1String("cmdId")));
    // The number comes as a double, which holds whole numbers exactly below 2^53. Anything missing
    // or out of range becomes 0, a command without a number: it is passed on each time it comes
    // and is not confirmed.
    const qint64 id = idValue && *idValue >= 1 && *idValue < 9007199254740992.0 ? qint64(*idValue) : 0;
    if (id) {
        constexpr qsizetype kKept = 20;  // the most ids one report confirms
        if (!m_cmdsToConfirm.contains(id))
            m_cmdsToConfirm.append(id);
        // The oldest id goes first: a 21st pushes out the one that has waited longest.
        while (m_cmdsToConfirm.size() > kKept)
            m_cmdsToConfirm.removeFirst();
        if (m_cmdsApplied.contains(id))
            return;
        m_cmdsApplied.append(id);
        while (m_cmdsApplied.size() > kKept)
            m_cmdsApplied.removeFirst();
    }
    emit phoneCommand(::phoneCommand(cmdValue.toString()));
}

QCoro::Task<std::optional<Estimate>> AccountSession::estimate()
{
    return fetchEstimate(*m_client);
}

namespace {

QCoro::Task<QString> signInText(AccountSession *a, QString email, QString password, bool create)
{
    const std::optional<QString> failure = co_await a->signIn(email, password, create);
    co_return failure.value_or(QString());
}

// The result is no verdict: it is true even when the service could not be reached, because
// signOut() ends the sign-in here in either case.
QCoro::Task<bool> signOutDone(AccountSession *a)
{
    co_await a->signOut();
    co_return true;
}

} // namespace

QCoro::QmlTask AccountSession::signInFromWindow(const QString &email, const QString &password, bool create)
{
    return signInText(this, email, password, create);
}

QCoro::QmlTask AccountSession::signOutFromWindow()
{
    return signOutDone(this);
}

void AccountSession::setEmail(const QString &v)
{
    if (v == m_email)
        return;
    m_email = v;
    emit emailChanged();
}

QVariant AccountSession::tokenVariant() const
{
    // Without a token this is an invalid QVariant, which QML sees as undefined and not as an empty
    // string.
    const std::optional<QString> t = token();
    return t ? QVariant(*t) : QVariant();
}
