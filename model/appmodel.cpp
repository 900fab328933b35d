// The model's face: start-up and shutdown, the shared state, and every
// decision that touches more than one part. The supervisor tick is in
// model/tick.cpp.
#include "appmodel.h"

#include "assign.h"
#include "core/files.h"
#include "core/jsonvalues.h"
#include "core/pauserules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <tuple>

QDateTime AppModel::farPast()
{
    // The most distant past date the platform offers, in UTC so that no time
    // zone arithmetic can wrap it.
    return QDateTime(QDate(-4713, 1, 2), QTime(0, 0), Qt::UTC);
}

// ---- start-up and shutdown ---------------------------------------------------

AppModel::AppModel(Endpoints e, Host h, QObject *parent)
    : QObject(parent), m_endpoints(std::move(e))
{
    // With dates this far back an interval counted from them has long passed, so the first check,
    // such as the one in updateFee(), is due at once.
    m_pacing = {farPast(), farPast(), farPast()};
    QDir().mkpath(m_endpoints.supportDir);
    // setS() restarts this timer at each change, so a slider dragged through many values leads to
    // one write, 500 ms after the last of them.
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(500);
    connect(m_saveTimer, &QTimer::timeout, this, &AppModel::save);
    m_jobs = new JobQueue(this);
    m_hostWatch = new HostWatch(std::move(h), this);
    m_account = new AccountSession(m_endpoints, m_endpoints.supportDir + QStringLiteral("/account.token"), this);
    m_fee = new FeeState(m_endpoints.supportDir + QStringLiteral("/fee-state.json"), this);
    // The hooks are functions and not values, so the session gets the account, the thread count
    // and the fee state as they are when it asks, not as they were at start-up.
    MiningSession::Hooks hooks;
    hooks.now = [this] { return host().now(); };
    hooks.poolUser = [this] { return poolUser(); };
    hooks.threads = [this] { return threadCount(); };
    hooks.paying = [this] { return m_fee->paying(); };
    hooks.hide = [this](const QString &text) { return m_fee->ledger().hideAccount(text); };
    // What hideAccount() makes of the account, a line break, then the account itself; empty while
    // the ledger has no user.
    hooks.hidden = [this] {
        const std::optional<QString> &user = m_fee->ledger().user();
        return user ? m_fee->ledger().hideAccount(*user) + QLatin1Char('\n') + *user : QString();
    };
    // The session and the installer borrow the job queue and the account client's network access,
    // so both of those must have been created above.
    m_session = new MiningSession(m_endpoints.supportDir, std::move(hooks), m_jobs, m_account->client().net(), this);
    m_install = new InstallController(m_endpoints, m_jobs, m_account->client().net(), this);
    m_notices = new Notices(this);
    m_power = new PowerMeter(host().energy, m_endpoints.supportDir + QStringLiteral("/power.json"), this);

    // The settings are read once the parts exist, since loadSettings() sets the worker name on the
    // account's client. The installer then takes its path from them before it rechecks, and the
    // timer starts last, when everything a tick could touch is connected.
    loadSettings();
    m_install->setSystemPath(m_s.systemXmrig);
    m_install->recheck();
    connectParts();
    m_statusText = statusText();
    startTimer();

    // Account details for a stored sign-in.
    if (m_account->signedIn())
        m_jobs->start([this] { return m_account->loadAccount(); });
}

AppModel::~AppModel() = default;

void AppModel::connectParts()
{
    // The status text is derived from several parts. Each signal that can alter it leads to the
    // same refresh, which stays silent when the text comes out equal.
    for (auto signal : {&AppModel::wantChanged, &AppModel::pausedForChanged})
        connect(this, signal, this, &AppModel::refreshStatusText);
    connect(m_session, &MiningSession::runningChanged, this, &AppModel::refreshStatusText);
    connect(m_fee, &FeeState::payingChanged, this, &AppModel::refreshStatusText);
    connect(m_fee, &FeeState::leftChanged, this, &AppModel::refreshStatusText);

    // What needs the person.
    connect(m_session, &MiningSession::exitedByItself, this, [this] {
        // Each exit is handed to exitedAt(), but the notice is raised only when that call answers
        // true, so a single crash passes without one.
        if (m_notices->exitedAt(host().uptime()))
            tell({QStringLiteral("crashLoop"), tr("XMRig keeps crashing"),
                  tr("XMRig exited %1 times in %2 minutes and is not mining. The Log tab shows what it said.")
                      .arg(Notices::crashLoopExits)
                      .arg(int(Notices::crashLoopSecs / 60)),
                  QStringLiteral("log")});
    });
    connect(m_account, &AccountSession::signedOutByService, this, [this] {
        tell({QStringLiteral("signedOut"), tr("Signed out of Tolva"),
              tr("The Tolva service ended this sign-in, so mining is paused. Sign in again in the Account tab."),
              QStringLiteral("account")});
    });
    connect(m_install, &InstallController::failed, this, [this](const QString &why) {
        tell({QStringLiteral("install"), tr("XMRig could not be installed"), why, QStringLiteral("dashboard")});
    });
    for (auto signal : {&AppModel::sChanged})
        connect(this, signal, this, &AppModel::worthChanged);
    connect(m_session, &MiningSession::earningsChanged, this, &AppModel::worthChanged);
    connect(m_power, &PowerMeter::changed, this, &AppModel::worthChanged);
    connect(m_hostWatch, &HostWatch::desktopChanged, this, &AppModel::desktopChanged);
    connect(m_hostWatch, &HostWatch::factsChanged, this, &AppModel::pauseUnknownChanged);
    connect(m_session, &MiningSession::logged, this, &AppModel::addLog);
    connect(m_account, &AccountSession::logged, this, &AppModel::addLog);
    connect(m_install, &InstallController::logged, this, &AppModel::addLog);
    connect(m_install, &InstallController::told, this, &AppModel::setMessage);
    connect(m_install, &InstallController::systemPathChosen, this, &AppModel::chooseSystemXmrig);
    // Fee terms arrive by two ways, here with a report's reply and in updateFee() by a query; both
    // go through applyTerms() and applyFeeOutcome(), so the ledger treats them alike.
    connect(m_account, &AccountSession::feeInfo, this, [this](const QJsonObject &info, std::optional<double> owed) {
        applyFeeOutcome(m_fee->applyTerms(info, owed, host().uptime()));
    });
    connect(m_account, &AccountSession::phoneCommand, this, &AppModel::followPhone);
    connect(m_account, &AccountSession::signedInNow, this, [this] { m_pacing.report = farPast(); });
    connect(m_account, &AccountSession::poolUserKnown, this, [this](const QString &krx) {
        if (!m_s.user.isEmpty())
            return;
        // Reached only when no user is set: a name the person entered is not replaced by the
        // account's. As elsewhere, a copy is changed and given to setS(), which compares,
        // schedules the save and emits; writing to m_s directly would skip all three.
        Settings s = m_s;
        s.user = krx;
        setS(s);
    });
}

void AppModel::loadSettings()
{
    const QString computer = host().computerName();
    // Defaults come first, so that a missing or unreadable file still leaves complete settings.
    m_s = Settings(computer);
    QFile f(settingsURL());
    if (f.open(QIODevice::ReadOnly))
        m_s = Settings::fromJson(f.readAll(), computer);
    // The rig's name towards the service.
    m_account->client().setWorker(validWorkerName(m_s.worker) ? m_s.worker : host().words.workerFallback);
}

void AppModel::startTimer()
{
    // The supervisor timer queues a tick every 3 seconds.
    m_awayTimer = new QTimer(this);
    m_awayTimer->setSingleShot(true);
    m_awayTimer->setTimerType(Qt::PreciseTimer);
    connect(m_awayTimer, &QTimer::timeout, this, &AppModel::desktopChanged);
    m_timer = new QTimer(this);
    m_timer->setInterval(3000);
    connect(m_timer, &QTimer::timeout, this, &AppModel::tick, Qt::QueuedConnection);
    m_timer->start();
}

QString AppModel::settingsURL() const { return m_endpoints.supportDir + QStringLiteral("/settings.json"); }

bool AppModel::serverRecent() const
{
    return m_fee->ledger().heardRecently(host().uptime());
}

void AppModel::shutdown()
{
    // XMRig is told first, so that it winds down while the state is written;
    // once it has exited nothing is left but to log it.
    m_session->askToStop();
    setWant(false);
    save();
    m_fee->save();
    stopProc(tr("app closed"));
    // The application is going away: XMRig's exit is waited for here.
    m_session->finish();
}

void AppModel::addLog(const QString &text)
{
    // Shown in local time, while the host's clock value itself may be in another time zone.
    m_log.append(QLatin1Char('[') + host().now().toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                 + QStringLiteral("] ") + text);
    // Only the newest 200 lines are kept; the 201st pushes out the first.
    if (m_log.size() > 200)
        m_log.erase(m_log.begin(), m_log.begin() + (m_log.size() - 200));
    emit logChanged();
}

// ---- settings ----------------------------------------------------------------

std::optional<QString> AppModel::validate() const
{
    // The first obstacle found is the one told, so the order of the checks is the order in which
    // the person is led through them. followPhone() uses the same answer as a plain yes or no.
    if (!m_account->signedIn())
        return tr("Sign in to your Tolva account first (Account tab). It keeps your stats and the fee count.");
    // Blanks around the name are forgiven here because poolUser() trims them too before the name
    // reaches XMRig.
    if (!validPoolUser(trimBlanks(m_s.user)))
        return tr("Enter your Kryptex username (for example krxABC123) or a Monero wallet address.");
    if (!validWorkerName(m_s.worker))
        return tr("Worker name: letters, digits, - and _ only (up to 32).");
    if (!m_install->installed())
        return tr("Install the miner first (button below).");
    return std::nullopt;
}

void AppModel::save()
{
    // This write covers whatever a pending delayed save would have written. An invalid worker name
    // is stored as typed but not passed to the client, which goes on with the name it had.
    m_saveTimer->stop();
    writeFileAtomically(settingsURL(), QJsonDocument(m_s.toJson()).toJson(QJsonDocument::Compact));
    if (validWorkerName(m_s.worker))
        m_account->client().setWorker(m_s.worker);
}

void AppModel::chooseSystemXmrig(const QString &path)
{
    Settings s = m_s;
    s.systemXmrig = path;
    setS(s);
    // Written at once instead of after the delay; save() also stops the timer that setS() has just
    // started.
    save();
}

void AppModel::stopUsingSystemXmrig()
{
    // Either one counts as in use: a process can still be winding down after mining is no longer
    // wanted.
    m_install->stopUsingSystem(m_want || m_session->process().live());
}

// ---- the miner ------------------------------------------------------------------

int AppModel::threadCount() const
{
    const int all = threadCountFor(m_s.cpuPercent, m_s.workPercent);
    // The heat share applies only while the switch for pausing on heat is on; otherwise the full
    // count stands. With 4 threads and a share of 0.6, 2.4 is rounded down to 2. One thread is the
    // least, even at a share of 0.
    const double share = m_s.pauseOn(QStringLiteral("pauseWhenHot")) ? heatShare(m_s.slowWhenHot, m_hostWatch->thermal())
                                                                       : 1.0;
    return std::max(1, int(std::floor(all * share)));
}

int AppModel::threadCountFor(int cpuPercent, int workPercent) const
{
    // The lower percentage decides; the two are not multiplied. 8 active cores at 75 and 50
    // percent give p = 400 and so 4 threads. 2 cores at 30 percent give 60, less than one whole
    // core, which still yields 1 thread.
    const int p = m_hostWatch->activeCores() * std::min(cpuPercent, workPercent);
    return p < 100 ? 1 : p / 100;
}

QString AppModel::poolUser() const
{
    // During a fee period the ledger's user is used as it stands, without the worker name.
    // Otherwise user "krxABC123" and worker "rig1" give "krxABC123.rig1", and an empty worker adds
    // no point.
    if (const std::optional<QString> feeUser = m_fee->ledger().payingUser())
        return *feeUser;
    QString user = trimBlanks(m_s.user);
    if (!m_s.worker.isEmpty())
        user += QLatin1Char('.') + m_s.worker;
    return user;
}

QStringList AppModel::args() const
{
    // The API port and token are read from the process object, so the port must have been chosen
    // before this list is built.
    const MinerProcess &process = m_session->process();
    return {
        QStringLiteral("-o"), poolHost(m_endpoints.poolHosts, m_s.region) + QStringLiteral(":8029"),
        QStringLiteral("--tls"),
        QStringLiteral("-u"), poolUser(),
        QStringLiteral("-p"), QStringLiteral("x"),
        QStringLiteral("--donate-level"), QStringLiteral("1"),
        QStringLiteral("--threads"), QString::number(threadCount()),
        // XMRig's hashing threads yield the processor: priority 0 puts them
        // in the idle scheduling class (nice 19 where the kernel refuses),
        // so any program the person runs gets the cores first, while its
        // main thread (the pool connection, the API we steer it through)
        // keeps answering on a busy machine.
        QStringLiteral("--cpu-priority"), QStringLiteral("0"),
        QStringLiteral("--randomx-mode"), m_s.lowMemory ? QStringLiteral("light") : QStringLiteral("auto"),
        QStringLiteral("--log-file"), QDir::toNativeSeparators(QFileInfo(m_session->logURL()).absoluteFilePath()),
        QStringLiteral("--http-host"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--http-port"), QString::number(process.apiPort()),
        QStringLiteral("--http-access-token"), process.apiToken(),
        // Pause, resume and a new configuration through the API (loopback only).
        QStringLiteral("--http-no-restricted"),
        QStringLiteral("--no-color"),
        QStringLiteral("--print-time"), QStringLiteral("60"),
    };
}

void AppModel::startProc()
{
    MinerProcess &process = m_session->process();
    // A child that is already there makes the call do nothing, so a repeated call cannot start a
    // second XMRig beside it.
    if (process.child())
        return;
    // Must come before args(), which writes the chosen port into the command line.
    process.choosePort();
    const QStringList arguments = args();
    if (const std::optional<QString> why =
            m_session->launch(m_install->exe(), arguments, m_install->workDir(), threadCount())) {
        // A value here is the reason the launch failed. Mining is then no longer wanted, so a
        // miner that cannot start waits for the person instead of staying due for another start.
        setMessage(tr("Could not start the miner: %1").arg(*why));
        setWant(false);
        addLog(m_message);
        return;
    }
    // The log line must not carry the API token, which would let a reader steer the miner. The
    // option's name stays and only its value is removed; the account after -u is masked by
    // hideAccount().
    QStringList shown = arguments;
    shown.removeAll(process.apiToken());
    addLog(tr("Miner started: %1").arg(m_fee->ledger().hideAccount(shown.join(QLatin1Char(' ')))));
}

void AppModel::stopProc(const QString &reason)
{
    m_session->stop(reason);
}

QCoro::Task<> AppModel::startMining()
{
    // A separate statement: GCC 12 miscompiles co_await inside a condition.
    const bool vouched = co_await m_install->systemXmrigStillVouched();
    // Mining is not yet marked as wanted at this point, so returning here leaves it stopped.
    if (!vouched)
        co_return;
    // Asked whatever the time since the last query. When no reply comes, the terms already held
    // stay in force and the start goes on.
    co_await updateFee(true);
    // A fee period due now starts with the fee account's XMRig.
    feeTick(false);
    // Wanted and not paused must both be set before the tick, which acts on the shared state. It
    // is called directly so that the start does not wait up to 3 seconds for the timer.
    setWant(true);
    setPausedFor(QString());
    m_session->clearResults();
    tick();
}

void AppModel::pauseForAnHour()
{
    // A second call during the pause counts a new hour from now rather than adding one to the
    // rest. The supervisor runs at once below, so the pause does not wait for the next tick.
    m_pausedUntil = host().now().addSecs(3600);
    emit pausedUntilChanged();
    addLog(tr("Paused by you until %1").arg(m_pausedUntil.toLocalTime().toString(QStringLiteral("HH:mm"))));
    if (m_want)
        supervise(host().now(), false);
}

void AppModel::resumeNow()
{
    // An invalid date stands for no pause, so there is nothing to end or announce.
    if (!m_pausedUntil.isValid())
        return;
    m_pausedUntil = QDateTime();
    emit pausedUntilChanged();
    if (m_want)
        supervise(host().now(), false);
}

void AppModel::toggle()
{
    // The button overrides a timed pause in both directions: neither a stop nor a new start leaves
    // the rest of the hour behind.
    if (m_pausedUntil.isValid()) {
        m_pausedUntil = QDateTime();
        emit pausedUntilChanged();
    }
    if (m_want) {
        // The wish is withdrawn before the process is stopped. The phone's pause is cleared as
        // well, or it would hold back the next start.
        setWant(false);
        setPausedFor(QString());
        m_remotePause = false;
        stopProc(tr("Stop button"));
        return;
    }

    m_remotePause = false;
    if (const std::optional<QString> problem = validate()) {
        setMessage(*problem);
        return;
    }
    // Saved before the start, so that the worker name has reached the service client by the time
    // fee terms are asked for and reports are sent.
    save();
    setMessage(QString());
    // The ledger has to know that a session begins before startMining() takes its first fee step.
    m_fee->change([](FeeLedger &f) { f.setSessionStart(true); });
    m_jobs->start([this] { return startMining(); });
}

// ---- rig report -------------------------------------------------------------------

QJsonObject AppModel::reportBody() const
{
    RigFacts f;
    f.worker = m_account->client().worker();
    f.want = m_want;
    f.running = m_session->running();
    f.pausedFor = m_pausedFor;
    // Wanted, not paused, and not mining yet: say why rather than nothing.
    if (m_want && m_pausedFor.isEmpty() && !m_session->running())
        f.pausedFor = m_session->exitedUnexpectedly() ? QStringLiteral("the miner exited - restarting")
                                                      : QStringLiteral("starting the miner");
    f.hashrate = m_session->hashrate();
    f.accepted = m_session->accepted();
    f.runSecs = m_session->runSecs();
    f.cpuPercent = m_s.cpuPercent;
    f.workPercent = m_s.workPercent;
    f.allowRemote = m_s.allowRemote;
    f.cpuName = m_hostWatch->cpuName();
    f.feeMode = m_fee->paying();
    f.thermal = m_hostWatch->host().thermal();
    // Hours already booked plus the part of the run not yet added to them: 10 hours and 1800
    // unbooked seconds are reported as 10.5.
    f.lifetimeHours = m_session->lifetimeHours() + m_session->unbookedSecs() / 3600.0;
    f.owedSecs = m_fee->ledger().reportedOwed();
    f.receivedCmds = m_account->commandsToConfirm();
    f.minerVersion = m_session->minerVersion();
    if (f.minerVersion.isEmpty())  // not asked yet: the one that would run
        f.minerVersion = m_s.systemXmrig.isEmpty() ? xmrigVersion
                                                   : m_install->systemXmrigMap().value(QStringLiteral("version")).toString();
    f.exits = m_session->exitsInLastHour(host().now());
    std::tie(f.powerWatts, f.powerSource) = miningPower();
    f.kwhPrice = m_s.kwhPrice;
    f.currency = m_s.currency;
    return rigReportBody(f);
}

QCoro::Task<> AppModel::report()
{
    // The body is built in the same call that copies the ids to confirm, with no wait between, so
    // both name the same commands. The result is dropped because the session logs failures itself.
    co_await m_account->report(reportBody());
}

void AppModel::followPhone(const PhoneCommand &cmd)
{
    // A command that is not allowed has no effect here, yet its id was already queued, so the
    // service still gets its confirmation.
    if (!m_s.allowRemote)
        return;
    switch (cmd.kind) {
    case PhoneCommand::Pause:
        // This sets a flag and leaves the process alone; the flag lasts until a resume from the
        // phone or a press of the button.
        m_remotePause = true;
        addLog(tr("Paused from your phone"));
        break;
    case PhoneCommand::Resume:
        m_remotePause = false;
        addLog(tr("Resumed from your phone"));
        // toggle() would stop a miner that is already wanted, hence the first test. The second
        // keeps a phone from starting a rig that is not fully set up.
        if (!m_want && !validate())
            toggle();
        break;
    case PhoneCommand::Workload: {
        Settings s = m_s;
        s.workPercent = cmd.workPercent;
        setS(s);
        save();
        addLog(tr("Max workload set to %1% from your phone").arg(cmd.workPercent));
        // The new percentage is already in the settings here, so the thread count the session asks
        // for through its hook is the new one.
        m_session->changeRunning(tr("workload changed"), true);
        break;
    }
    case PhoneCommand::None:
        break;
    }
}

// ---- fee ----------------------------------------------------------------------------

void AppModel::applyFeeOutcome(const FeeLedger::Outcome &outcome)
{
    // The ledger is written before the account is switched, so the change is already on disk if
    // the program ends during the switch.
    if (outcome.save)
        m_fee->save();
    if (!outcome.log.isEmpty())
        addLog(outcome.log);
    // The switch to the other account, made in the running XMRig.
    if (!outcome.switchReason.isEmpty())
        m_session->changeRunning(outcome.switchReason, false);
}

QCoro::Task<> AppModel::updateFee(bool now)
{
    constexpr qint64 queryIntervalMs = 1800 * 1000;
    const QDateTime at = host().now();
    // More than 30 minutes must have passed: at exactly 1,800,000 ms the query is still skipped. A
    // start passes `now` and goes past this test.
    if (!now && m_pacing.feeCheck.msecsTo(at) <= queryIntervalMs)
        co_return;
    // Noted before the request, so that calls made while it runs, and those after a failure, wait
    // the full interval too.
    m_pacing.feeCheck = at;

    const std::optional<QJsonObject> reply = co_await m_account->client().feeTerms();
    if (reply)
        applyFeeOutcome(m_fee->applyTerms(*reply, jsonNumber(reply->value(QLatin1String("owedSecs"))), host().uptime()));
}

void AppModel::feeTick(bool mining)
{
    // Fee time is measured by the host's uptime and not by the time of day that the log and the
    // pauses use.
    applyFeeOutcome(m_fee->step(host().uptime(), mining));
}

QCoro::Task<> AppModel::loadEstimate()
{
    const std::optional<Estimate> e = co_await m_account->estimate();
    // A failed query leaves the earlier estimate in use.
    if (e)
        m_session->setEstimate(*e);
}

// ---- electricity ----------------------------------------------------------------------

namespace {

// A number as typed, with a point or a comma as its decimal mark and no
// grouping: "0.32" and "0,32" alike, whatever the window's language.
std::optional<double> typedNumber(QString text)
{
    text = text.trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    // Signs and exponents do not match, so the result cannot be negative. Both digit groups may be
    // empty: "5." and ".5" pass, and a lone point has to be turned away separately below.
    static const QRegularExpression form(QStringLiteral("\\A[0-9]{0,9}(\\.[0-9]{0,9})?\\z"));
    if (text.isEmpty() || text == QLatin1String(".") || !form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Sets a figure the person typed into `field` when it is a number from 0 to
// `max`; an empty text is 0, not entered.
bool setTypedFigure(AppModel &m, const QString &text, double max, double Settings::*field)
{
    // Clearing the field is a valid entry and stores 0. Text that is no number, or lies above
    // `max`, changes nothing and returns false; `max` itself is accepted.
    const std::optional<double> v = text.trimmed().isEmpty() ? std::optional<double>(0) : typedNumber(text);
    if (!v || *v < 0 || *v > max)
        return false;
    Settings s = m.s();
    // The pointer to member lets one function serve both the price and the power figure, with the
    // same checks.
    s.*field = *v;
    m.setS(s);
    return true;
}

} // namespace

bool AppModel::setKwhPrice(const QString &text)
{
    return setTypedFigure(*this, text, kwhPriceMax, &Settings::kwhPrice);
}

bool AppModel::setPowerWatts(const QString &text)
{
    return setTypedFigure(*this, text, powerWattsMax, &Settings::powerWatts);
}

void AppModel::setCurrency(const QString &code)
{
    // An invalid code is ignored without a message, and the currency in use stays.
    if (!validCurrency(code))
        return;
    Settings s = m_s;
    s.currency = code;
    setS(s);
}

std::pair<double, QString> AppModel::miningPower() const
{
    // A measurement goes before the typed figure: 65 W measured and 90 W entered give 65 and
    // "measured". With neither, the 0 and the empty source mean unknown, not a machine that draws
    // nothing.
    if (m_power->measuredWatts() > 0)
        return {m_power->measuredWatts(), QStringLiteral("measured")};
    if (m_s.powerWatts > 0)
        return {m_s.powerWatts, QStringLiteral("entered")};
    return {0, QString()};
}

QStringList AppModel::currencies() const
{
    // The currencies come from the estimate's prices. The chosen one is added when it is missing
    // there, so the list holds the current choice even before an estimate has arrived.
    QStringList codes = m_session->estimate().prices.keys();
    if (!codes.contains(m_s.currency))
        codes.append(m_s.currency);
    codes.sort();
    return codes;
}

QVariantMap AppModel::worth() const
{
    const auto [watts, source] = miningPower();
    QVariantMap m{{QStringLiteral("currency"), m_s.currency},
                  {QStringLiteral("watts"), watts},
                  {QStringLiteral("source"), source}};
    const Estimate &e = m_session->estimate();
    const double speed = m_session->hashrate();
    // Written as !(speed > 0) so that a NaN is caught as well as 0. The map then has no "known"
    // entry and no amounts, only the currency and the power figures.
    if (!e.perHashDay || !(speed > 0))
        return m;
    const Worth w = worthPerDay(*e.perHashDay * speed, e, m_s.currency, m_s.kwhPrice, watts);
    // A figure that could not be worked out gets no entry, so the window can tell unknown from
    // zero.
    auto put = [&m](const char *day, const char *month, std::optional<double> v) {
        if (!v)
            return;
        m.insert(QLatin1String(day), *v);
        m.insert(QLatin1String(month), *v * daysInMonth);
    };
    put("earnDay", "earnMonth", w.earnings);
    put("powerDay", "powerMonth", w.electricity);
    put("netDay", "netMonth", w.net());
    m.insert(QStringLiteral("known"), true);
    return m;
}

// ---- shared state -----------------------------------------------------------

void AppModel::setS(const Settings &v)
{
    // Equal settings end here, without a save or a signal, so a binding that writes back the value
    // it has just read does not go round in a loop.
    if (!assign(m_s, v))
        return;
    m_install->setSystemPath(m_s.systemXmrig);
    m_saveTimer->start();
    emit sChanged();
}
void AppModel::setWant(bool v)
{
    if (!assign(m_want, v))
        return;
    emit wantChanged();
    emit statusToneChanged();
}
void AppModel::setPausedFor(const QString &v)
{
    // Taken before the change for comparison: going from one pause reason to another keeps the
    // tone "paused" and sends only pausedForChanged.
    const QString tone = statusTone();
    if (!assign(m_pausedFor, v))
        return;
    // Restarted at each change of reason, so noticeLasting() measures how long the present reason
    // has lasted, not the pause as a whole.
    m_pausedSince = host().uptime();
    emit pausedForChanged();
    if (statusTone() != tone)
        emit statusToneChanged();
}
QString AppModel::pausedForText() const { return pauses::shown(m_pausedFor); }

QVariantList AppModel::pauseSwitchList() const
{
    QVariantList out;
    for (const PauseRule *r : pauseSwitches())
        out.append(QVariantMap{{QStringLiteral("id"), r->id},
                               {QStringLiteral("key"), r->key},
                               {QStringLiteral("label"), QString::fromUtf8(r->label)},
                               {QStringLiteral("unknown"), QString::fromUtf8(r->unknown)}});
    return out;
}

QStringList AppModel::pauseUnknown() const
{
    const PauseFacts facts = pauseFacts();
    QStringList out;
    // A rule without a `known` test is taken as known; only one whose test fails on the present
    // facts is listed.
    for (const PauseRule *r : pauseSwitches())
        if (r->known && !r->known(facts))
            out.append(r->id);
    return out;
}

QString AppModel::pauseHint() const
{
    if (m_pausedFor.isEmpty())
        return QString();
    const PauseFacts facts = pauseFacts();
    // The reasons are worked out again from the present facts to find the rule behind the pause.
    // Rules with an empty key have no switch and are tried regardless. If none gives the current
    // reason, there is no hint.
    for (const PauseRule &r : pauseRules())
        if (r.hint && (r.key.isEmpty() || m_s.pauseOn(r.key)) && r.reason(facts) == m_pausedFor)
            return r.hint(facts);
    return QString();
}

void AppModel::setPauseSwitch(const QString &key, bool on)
{
    Settings s = m_s;
    s.setPauseOn(key, on);
    setS(s);
}

void AppModel::setPausePrograms(const QString &text)
{
    Settings s = m_s;
    s.pausePrograms = programList(text);
    setS(s);
}

QList<int> AppModel::hourRangeOf(int day) const
{
    // value() returns a default for a day outside the list, so reading needs no range check;
    // setHourRange() writes by index and must have one.
    const HourRange r = hourRange(m_s.miningHours.value(day));
    return {r.from, r.to};
}

void AppModel::setHourRange(int day, int from, int to)
{
    if (day < 0 || day >= m_s.miningHours.size())
        return;
    Settings s = m_s;
    s.miningHours[day] = hourMask({from, to});
    setS(s);
}
QString AppModel::statusTone() const
{
    // Stopped goes before a pause: a reason left over while mining is not wanted does not show.
    // statusText() keeps the same order, so the tone and the text agree.
    if (!m_want)
        return QStringLiteral("stopped");
    return m_pausedFor.isEmpty() ? QStringLiteral("mining") : QStringLiteral("paused");
}
QString AppModel::statusText() const
{
    if (!m_want)
        return tr("Stopped");
    if (!m_pausedFor.isEmpty())
        return tr("Paused: %1").arg(pausedForText());
    if (!m_session->running())
        return tr("Starting...");
    if (!m_fee->paying())
        return tr("Mining");
    // Seconds are rounded up to minutes, so 61 seconds left show as 2, and the lower bound keeps
    // the text from reading 0 minutes at the very end.
    const int minutes = std::max(1, int(std::ceil(m_fee->left() / 60)));
    return tr("Mining for Tolva (fee) - %n min left", "", minutes);
}

void AppModel::tell(const Notice &n)
{
    m_notices->raise(n, host().uptime(), m_s.notifications);
}

void AppModel::noticeLasting()
{
    // A running process is not enough: it must also show a hashrate before the miner counts as
    // mining again.
    if (m_session->running() && m_session->hashrate() > 0)
        m_notices->minedAgain();
    const QString &hot = host().words.hotReason;
    // Only a pause for heat counts, and only while mining is wanted; a change to another reason in
    // between starts the wait anew through m_pausedSince.
    if (m_want && m_pausedFor == hot && host().uptime() - m_pausedSince >= Notices::longHeatSecs) {
        const QString machine = host().words.shown().machine;
        tell({QStringLiteral("hot"), tr("Mining paused: the %1 is hot").arg(machine),
              tr("Mining has waited %1 minutes for the %2 to cool down. It goes on by itself once it has.")
                  .arg(int((host().uptime() - m_pausedSince) / 60))
                  .arg(machine),
              QStringLiteral("dashboard")});
    }
}

void AppModel::refreshStatusText()
{
    // One change can arrive through several signals, and the comparison lets the window hear of it
    // once.
    if (assign(m_statusText, statusText()))
        emit statusTextChanged();
}

void AppModel::setMessage(const QString &v) { if (assign(m_message, v)) emit messageChanged(); }
