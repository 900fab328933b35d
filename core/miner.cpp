// The model: start-up and shutdown, the observable fields, and what the model
// does with its parts. Every decision that touches more than one part is made
// here; the supervisor tick is in core/tick.cpp.
#include "miner.h"

#include "core/files.h"
#include "core/jsonvalues.h"
#include "miner/installer.h"
#include "miner/logtail.h"
#include "miner/poll.h"
#include "pauserules.h"
#include "service/estimate.h"
#include "service/rigreport.h"
#include "service/servicetexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>
#include <QUrl>

#include <climits>
#include <cmath>

Q_LOGGING_CATEGORY(lcMiner, "tolva.miner")

namespace {

template <typename T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lifetime hours: an object whose members are all numbers.
std::optional<double> storedHours(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!it.value().isDouble())
            return std::nullopt;
    return o.value(QLatin1String("hours")).toDouble(0);
}

} // namespace

QDateTime Miner::farPast()
{
    // The most distant past date the platform offers, in UTC so that no time
    // zone arithmetic can wrap it.
    return QDateTime(QDate(-4713, 1, 2), QTime(0, 0), Qt::UTC);
}

// ---- start-up and shutdown ---------------------------------------------------

Miner::Miner(Endpoints e, Host h, QObject *parent)
    : QObject(parent), m_endpoints(std::move(e)), m_host(std::move(h))
{
    m_pacing = {farPast(), farPast(), farPast()};
    QDir().mkpath(m_endpoints.supportDir);
    m_service = new ServiceClient(m_endpoints, tokenURL(), this);
    connect(m_service, &ServiceClient::tokenChanged, this, &Miner::tokenChanged);
    connect(m_service, &ServiceClient::tokenRefused, this, &Miner::signOutLocal);
    m_process = new MinerProcess(this);
    connect(m_process, &MinerProcess::stopped, this, &Miner::processStopped);

    loadSettings();
    loadLife();
    m_installed = exeIsThere();
    loadFee();
    m_thermal = m_host.thermal();
    m_onBattery = m_host.onBattery();
    if (m_host.presence)
        m_presence = m_host.presence();
    if (m_host.powerSaver)
        m_powerSaver = m_host.powerSaver();
    if (m_host.watch)
        m_host.watch(this, [this] { desktopChanged(); });
    startTimer();

    // Account details for a stored sign-in.
    if (token())
        startJob([this] { return loadAccount(); });
}

Miner::~Miner()
{
    if (m_pendingJobs > 0)
        qCWarning(lcMiner) << "model destroyed with" << m_pendingJobs << "jobs pending";
}

void Miner::loadSettings()
{
    const QString computer = m_host.computerName();
    m_s = Settings(computer);
    QFile f(settingsURL());
    if (f.open(QIODevice::ReadOnly))
        m_s = Settings::fromJson(f.readAll(), computer);
    // The rig's name towards the service.
    m_service->setWorker(validWorkerName(m_s.worker) ? m_s.worker : m_host.words.workerFallback);
}

void Miner::loadLife()
{
    if (const std::optional<double> hours = storedHours(fileBytes(lifeURL())))
        m_lifetimeHours = *hours;
}

void Miner::loadFee()
{
    m_fee.restore(fileBytes(feeURL()));
}

void Miner::startTimer()
{
    // The supervisor timer queues a tick every 3 seconds.
    m_timer = new QTimer(this);
    m_timer->setInterval(3000);
    connect(m_timer, &QTimer::timeout, this, &Miner::tick, Qt::QueuedConnection);
    m_timer->start();
}

QString Miner::exe() const
{
    return m_s.systemXmrig.isEmpty() ? m_endpoints.supportDir + QStringLiteral("/xmrig/xmrig") : m_s.systemXmrig;
}
bool Miner::exeIsThere() const
{
    const QFileInfo info(exe());
    return info.isFile() && info.isExecutable();
}
QString Miner::settingsURL() const { return m_endpoints.supportDir + QStringLiteral("/settings.json"); }
QString Miner::tokenURL() const { return m_endpoints.supportDir + QStringLiteral("/account.token"); }
QString Miner::logURL() const { return m_endpoints.supportDir + QStringLiteral("/miner-log.txt"); }
QString Miner::lifeURL() const { return m_endpoints.supportDir + QStringLiteral("/lifetime.json"); }
QString Miner::feeURL() const { return m_endpoints.supportDir + QStringLiteral("/fee-state.json"); }

QString Miner::downloadFrom() const
{
    if (m_endpoints.xmrigURL == Endpoints::defaults().xmrigURL)
        return QString();
    const QUrl url(m_endpoints.xmrigURL);
    return url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

bool Miner::serverRecent() const
{
    return m_fee.heardRecently(m_host.uptime());
}

void Miner::shutdown()
{
    // XMRig is told first, so that it winds down while the state is written;
    // once it has exited nothing is left but to log it.
    askProcToStop();
    setWant(false);
    save();
    saveFee();
    stopProc(tr("app closed"));
    // The application is going away: XMRig's exit is waited for here.
    m_process->finish();
}

void Miner::addLog(const QString &text)
{
    m_log.append(QLatin1Char('[') + m_host.now().toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                 + QStringLiteral("] ") + text);
    if (m_log.size() > 200)
        m_log.erase(m_log.begin(), m_log.begin() + (m_log.size() - 200));
    emit logChanged();
}

void Miner::startJob(std::function<QCoro::Task<>()> job)
{
    ++m_pendingJobs;
    // The jobs a tick starts share one queued call (one wake-up of the event
    // loop instead of one each), and still run in the order started.
    m_queuedJobs.push_back(std::move(job));
    if (m_queuedJobs.size() > 1)
        return;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // Jobs started by these ones go into the next call.
            const std::vector<std::function<QCoro::Task<>()>> jobs = std::exchange(m_queuedJobs, {});
            for (const auto &job : jobs) {
                // The task runs eagerly up to its first wait; dropping the
                // handle lets the coroutine finish on its own.
                QCoro::connect(job(), this, [this] { --m_pendingJobs; });
            }
        },
        Qt::QueuedConnection);
}

// ---- settings ----------------------------------------------------------------

std::optional<QString> Miner::validate() const
{
    if (!token())
        return tr("Sign in to your Tolva account first (Account tab). It keeps your stats and the fee count.");
    if (!validPoolUser(trimBlanks(m_s.user)))
        return tr("Enter your Kryptex username (for example krxABC123) or a Monero wallet address.");
    if (!validWorkerName(m_s.worker))
        return tr("Worker name: letters, digits, - and _ only (up to 32).");
    if (!m_installed)
        return tr("Install the miner first (button below).");
    return std::nullopt;
}

void Miner::save()
{
    writeFileAtomically(settingsURL(), QJsonDocument(m_s.toJson()).toJson(QJsonDocument::Compact));
    if (validWorkerName(m_s.worker))
        m_service->setWorker(m_s.worker);
}

// ---- the miner ------------------------------------------------------------------

int Miner::threadCount() const
{
    return threadCountFor(m_s.cpuPercent, m_s.workPercent);
}

int Miner::threadCountFor(int cpuPercent, int workPercent) const
{
    const int p = m_host.activeCores() * std::min(cpuPercent, workPercent);
    return p < 100 ? 1 : p / 100;
}

QString Miner::poolUser() const
{
    if (const std::optional<QString> feeUser = m_fee.payingUser())
        return *feeUser;
    QString user = trimBlanks(m_s.user);
    if (!m_s.worker.isEmpty())
        user += QLatin1Char('.') + m_s.worker;
    return user;
}

QStringList Miner::args() const
{
    return {
        QStringLiteral("-o"), poolHost(m_endpoints.poolHosts, m_s.region) + QStringLiteral(":8029"),
        QStringLiteral("--tls"),
        QStringLiteral("-u"), poolUser(),
        QStringLiteral("-p"), QStringLiteral("x"),
        QStringLiteral("--donate-level"), QStringLiteral("1"),
        QStringLiteral("--threads"), QString::number(threadCount()),
        QStringLiteral("--randomx-mode"), m_s.lowMemory ? QStringLiteral("light") : QStringLiteral("auto"),
        QStringLiteral("--log-file"), QDir::toNativeSeparators(QFileInfo(logURL()).absoluteFilePath()),
        QStringLiteral("--http-host"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--http-port"), QString::number(m_process->apiPort()),
        QStringLiteral("--http-access-token"), m_process->apiToken(),
        // Pause, resume and a new configuration through the API (loopback only).
        QStringLiteral("--http-no-restricted"),
        QStringLiteral("--no-color"),
        QStringLiteral("--print-time"), QStringLiteral("60"),
    };
}

void Miner::startProc()
{
    if (m_process->child())
        return;
    QFile::remove(logURL());
    m_lastRunEnded = QDateTime();
    m_process->choosePort();

    const QStringList arguments = args();
    // XMRig may write beside itself (its configuration after a change through
    // its API): a system XMRig works in the support folder, not in /usr/bin.
    const QString workDir = m_s.systemXmrig.isEmpty() ? QFileInfo(exe()).absolutePath() : m_endpoints.supportDir;
    if (const std::optional<QString> why = m_process->start(exe(), arguments, workDir, threadCount(), m_host.now())) {
        setMessage(tr("Could not start the miner: %1").arg(*why));
        setWant(false);
        addLog(m_message);
        return;
    }
    QStringList shown = arguments;
    shown.removeAll(m_process->apiToken());
    addLog(tr("Miner started: %1").arg(hideFee(shown.join(QLatin1Char(' ')))));
}

void Miner::askProcToStop()
{
    m_process->askToStop();
}

void Miner::stopProc(const QString &reason)
{
    // XMRig winds down while the run's time is booked (a file write).
    askProcToStop();
    bookMiningTime();
    if (!m_process->child())
        return;
    // A child already winding down keeps the reason it was stopped for.
    if (m_stopReason.isEmpty())
        m_stopReason = reason;
    setRunning(false);
    setHashrate(0);
    m_process->stop();
}

void Miner::processStopped()
{
    addLog(tr("Miner stopped (%1)").arg(m_stopReason));
    m_stopReason.clear();
    m_lastRunEnded = m_host.now();
    readLog();
}

void Miner::awayPause()
{
    if (!m_process->live() || m_process->apiPaused() || m_steering == Steering::Pause)
        return;
    // Another change is on its way: the pause cannot wait for it.
    if (m_steering != Steering::None) {
        stopProc(pausedStopReason());
        return;
    }
    startJob([this] { return steerPause(); });
    m_steering = Steering::Pause;
}

void Miner::awayResume()
{
    if (m_process->stopping() || m_steering != Steering::None)
        return;
    if (!m_process->live()) {
        startProc();
        return;
    }
    if (!m_process->apiPaused())
        return;
    startJob([this] { return steerResume(); });
    m_steering = Steering::Resume;
}

QCoro::Task<> Miner::steerPause()
{
    QPointer<QProcess> child(m_process->live());
    const bool ok = co_await m_process->pause(m_service->net());
    m_steering = Steering::None;
    if (!child || child != m_process->live())
        co_return;
    if (!ok) {
        steerFailed(tr("Miner did not follow the pause through its API; stopping it"), pausedStopReason());
        co_return;
    }
    // The run's time ends here: a paused XMRig does not mine.
    bookMiningTime();
    m_process->setApiPaused(true, m_host.now());
    setRunning(false);
    setHashrate(0);
    addLog(tr("Miner paused; it keeps its memory for a quick resume"));
}

QCoro::Task<> Miner::steerResume()
{
    QPointer<QProcess> child(m_process->live());
    const bool ok = co_await m_process->resume(m_service->net());
    m_steering = Steering::None;
    if (!child || child != m_process->live())
        co_return;
    if (!ok) {
        steerFailed(tr("Miner did not follow the resume through its API; restarting it"), tr("restart"));
        co_return;
    }
    m_process->setApiPaused(false, QDateTime());
    m_process->setSince(m_host.now());
    addLog(tr("Miner resumed"));
    pollIfRunning();
}

QCoro::Task<> Miner::steerConfig(QString reason, bool threadsToo)
{
    QPointer<QProcess> child(m_process->live());
    const QString user = poolUser();
    const std::optional<int> threads = threadsToo ? std::optional<int>(threadCount()) : std::nullopt;
    const bool ok = co_await m_process->reconfigure(m_service->net(), user, threads);
    m_steering = Steering::None;
    if (!child || child != m_process->live())
        co_return;
    // Another change came in meanwhile: the configuration must match it.
    if (!ok || user != poolUser()) {
        steerFailed(tr("Miner did not follow the new settings through its API; restarting it"), reason);
        co_return;
    }
    addLog(tr("Miner switched without a restart (%1)").arg(reason));
    pollIfRunning();
}

void Miner::steerFailed(const QString &logLine, const QString &reason)
{
    // Today's way: stop it (the next tick starts it again when wanted). It is
    // never left mining when it should pause.
    addLog(logLine);
    stopProc(reason);
}

QString Miner::pausedStopReason() const
{
    return m_pausedFor.isEmpty() ? tr("paused") : tr("paused: %1").arg(pauses::shown(m_pausedFor));
}

double Miner::unbookedSecs() const
{
    return m_process->unbookedSecs(m_host.now());
}

void Miner::bookMiningTime()
{
    addToLifetime(m_process->endRun(m_host.now()));
}

void Miner::bookRunningTime()
{
    addToLifetime(m_process->bookRunning(m_host.now()));
}

void Miner::addToLifetime(std::optional<double> secs)
{
    if (!secs)
        return;
    setLifetimeHours(m_lifetimeHours + *secs / 3600.0);
    saveLife();
}

void Miner::saveLife()
{
    if (!std::isfinite(m_lifetimeHours))
        return;
    const QJsonObject o{{QStringLiteral("hours"), m_lifetimeHours}};
    writeFileAtomically(lifeURL(), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QCoro::Task<> Miner::install()
{
    setBusy(downloadingText(downloadFrom()));
    setMessage(QString());

    QPointer<Miner> self(this);
    const ReleaseDownload download =
        co_await downloadRelease(m_service->net(), QUrl(m_endpoints.xmrigURL), m_endpoints.xmrigSHA);
    if (!self)
        co_return;

    std::optional<InstallError> error = download.error;
    if (!error) {
        setBusy(tr("Unpacking..."));
        error = co_await unpackAndPlace(supportDir(), download.bytes);
        if (!self)
            co_return;
    }

    if (error) {
        setMessage(error->message);
        addLog(tr("Install failed: %1").arg(error->message));
    } else {
        // The downloaded copy runs from now on, not the system's.
        if (!m_s.systemXmrig.isEmpty()) {
            Settings s = m_s;
            s.systemXmrig.clear();
            setS(s);
            save();
        }
        setInstalled(true);
        setMessage(installedText());
        addLog(installedLogText(download.digest));
    }
    setBusy(QString());
}

QCoro::Task<> Miner::lookForSystem(bool use)
{
    setBusy(QCoreApplication::translate("SystemXmrig", "Looking for the system's XMRig..."));
    QPointer<Miner> self(this);
    const SystemXmrig found = co_await ::lookForSystemXmrig(m_endpoints.systemXmrig);
    if (!self)
        co_return;
    setSystemXmrig(found);
    setBusy(QString());
    if (!use)
        co_return;
    if (!found.usable()) {
        setMessage(found.refusal());
        co_return;
    }
    // Run where it is: the distribution updates it, so it is neither copied
    // nor held to a digest.
    Settings s = m_s;
    s.systemXmrig = found.path;
    setS(s);
    save();
    setInstalled(true);
    setMessage(QCoreApplication::translate("SystemXmrig", "Using the system's XMRig %1 (package %2).")
                   .arg(found.version, found.package));
    addLog(QStringLiteral("Using the system's XMRig %1 at %2 (package %3)").arg(found.version, found.path, found.package));
}

QCoro::Task<bool> Miner::systemXmrigStillVouched()
{
    if (m_s.systemXmrig.isEmpty())
        co_return true;
    QPointer<Miner> self(this);
    const QStringList place{m_s.systemXmrig};
    const SystemXmrig found = co_await ::lookForSystemXmrig(place);
    if (!self)
        co_return false;
    if (found.usable())
        co_return true;
    const QString reason = found.refusal();
    addLog(reason);
    setSystemXmrig(found);
    dropSystemXmrig();
    setMessage(reason);
    co_return false;
}

void Miner::dropSystemXmrig()
{
    Settings s = m_s;
    s.systemXmrig.clear();
    setS(s);
    save();
    setInstalled(exeIsThere());
}

void Miner::readLog()
{
    // The lines of a run that is over stay readable (they tell why it ended)
    // but say that they are the last run's.
    QString ended;
    if (m_lastRunEnded.isValid() && !m_process->live())
        ended = tr("Last run ended at %1").arg(m_lastRunEnded.toLocalTime().toString(QStringLiteral("HH:mm:ss")));

    // XMRig only appends to its log, often less than once a tick: while the
    // file is the same one, of the same size and time, and the tail would be
    // shown the same way, there is nothing new to read.
    LogSeen seen;
    struct stat st {};
    if (::stat(QFile::encodeName(logURL()).constData(), &st) == 0) {
        seen.file = std::array<qint64, 5>{qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec),
                     qint64(st.st_mtim.tv_nsec)};
        seen.hidden = m_fee.user() ? hideFee(*m_fee.user()) + QLatin1Char('\n') + *m_fee.user() : QString();
        seen.ended = ended;
        if (m_logSeen && *m_logSeen == seen)
            return;
    }
    m_logSeen.reset();

    std::optional<QStringList> lines = readLogTail(logURL());
    if (!lines)
        return;
    for (QString &line : *lines)
        line = hideFee(line);
    if (!ended.isEmpty())
        lines->append(ended);
    setMinerTail(*lines);  // notifies only on a real change
    if (seen.file)
        m_logSeen = seen;
}

QCoro::Task<> Miner::poll()
{
    const std::optional<MinerSummary> summary =
        co_await fetchSummary(m_process->apiPort(), m_process->apiToken());
    // Only a summary counts as our miner answering: a 403 comes from a miner
    // that is not ours, most likely another user's on the same port.
    if (!summary) {
        setRunning(false);
        co_return;
    }
    // A paused XMRig answers, but does not mine.
    setRunning(!summary->paused.value_or(false));
    applySummary(*summary);
}

void Miner::applySummary(const MinerSummary &summary)
{
    if (summary.hashrate)
        setHashrate(*summary.hashrate);
    if (summary.hasResults) {
        const qint64 good = summary.sharesGood.value_or(m_accepted);
        setAccepted(clampToInt(good));
        setRejected(clampToInt(summary.sharesTotal - good));
    }
    // Without a per-thread list XMRig runs as many as it was launched with.
    if (summary.threads)
        setThreads(*summary.threads);
    else if (m_process->launchedThreads() > 0)
        setThreads(m_process->launchedThreads());
    if (summary.uptime)
        setUptime(clampToInt(*summary.uptime));
}

namespace {

// The asynchronous half of Start: mining is wanted only once the fee terms
// have been asked for.
QCoro::Task<> startMining(Miner *m)
{
    // A separate statement: GCC 12 miscompiles co_await inside a condition.
    const bool vouched = co_await m->systemXmrigStillVouched();
    if (!vouched)
        co_return;
    co_await m->updateFee(true);
    // A fee period due now starts with the fee account's XMRig.
    m->feeTick(false);
    m->setWant(true);
    m->setPausedFor(QString());
    m->setAccepted(0);
    m->setRejected(0);
    m->tick();
}

} // namespace

void Miner::toggle()
{
    if (m_want) {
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
    save();
    setMessage(QString());
    changeFee([](FeeLedger &f) { f.setSessionStart(true); });
    startJob([this] { return startMining(this); });
}

// ---- account --------------------------------------------------------------------

QCoro::Task<std::optional<QString>> Miner::signIn(QString email, QString password, bool create)
{
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const QString path = create ? QStringLiteral("/signup") : QStringLiteral("/login");
    const ApiResult r = co_await m_service->signIn(path, body);
    if (!r.ok())
        co_return serviceTexts::shown(r.error->message);

    const QJsonValue t = r.reply.value(QLatin1String("token"));
    if (!t.isString())
        co_return tr("No token received.");

    m_service->storeToken(t.toString());
    co_await loadAccount();
    m_pacing.report = farPast();
    co_return std::nullopt;
}

QCoro::Task<> Miner::loadAccount()
{
    const ApiResult r = co_await m_service->call(QStringLiteral("GET"), QStringLiteral("/me"));
    if (!r.ok())
        co_return;

    const QJsonValue email = r.reply.value(QLatin1String("email"));
    setAccount(email.isString() ? email.toString() : QString());

    const QJsonValue krx = r.reply.value(QLatin1String("krx"));
    if (m_s.user.isEmpty() && krx.isString()) {
        Settings s = m_s;
        s.user = krx.toString();
        setS(s);
    }
}

QCoro::Task<> Miner::signOut()
{
    // Whatever the service says, the sign-in ends here.
    co_await m_service->call(QStringLiteral("POST"), QStringLiteral("/logout"));
    signOutLocal();
}

void Miner::signOutLocal()
{
    m_service->setToken(std::nullopt);
    setAccount(QString());
    m_service->forgetToken();
}

// ---- rig report -------------------------------------------------------------------

QJsonObject Miner::reportBody() const
{
    const QDateTime now = m_host.now();
    const std::optional<QDateTime> since = m_process->since();
    RigFacts f;
    f.worker = m_service->worker();
    f.want = m_want;
    f.running = m_running;
    f.pausedFor = m_pausedFor;
    f.hashrate = m_hashrate;
    f.accepted = m_accepted;
    f.runSecs = since ? double(since->msecsTo(now)) / 1000.0 : 0.0;
    f.cpuPercent = m_s.cpuPercent;
    f.workPercent = m_s.workPercent;
    f.allowRemote = m_s.allowRemote;
    f.cpuName = m_host.cpuName();
    f.feeMode = m_fee.paying();
    f.thermal = m_host.thermal();
    f.lifetimeHours = m_lifetimeHours + unbookedSecs() / 3600.0;
    f.owedSecs = m_fee.reportedOwed();
    f.receivedCmds = m_cmdsToConfirm;
    return rigReportBody(f);
}

QCoro::Task<> Miner::report()
{
    const QList<qint64> confirming = m_cmdsToConfirm;
    const ApiResult r = co_await m_service->call(QStringLiteral("POST"), QStringLiteral("/rig"), reportBody());
    // A streak of failures shows in the activity log once at its start and
    // once at its end, not with every report.
    if (!r.ok()) {
        if (m_reportFailures++ == 0)
            addLog(tr("Report failed: %1").arg(serviceTexts::shown(r.error->message)));
        co_return;
    }
    if (m_reportFailures > 0) {
        addLog(tr("Reports reach the Tolva server again after %n failed", nullptr, m_reportFailures));
        m_reportFailures = 0;
    }
    // The service has these now; a report that failed names them again.
    for (const qint64 id : confirming)
        m_cmdsToConfirm.removeOne(id);

    const QJsonValue fee = r.reply.value(QLatin1String("fee"));
    applyFeeInfo(fee.isObject() ? std::optional<QJsonObject>(fee.toObject()) : std::nullopt,
                 jsonNumber(r.reply.value(QLatin1String("owedSecs"))));
    followPhone(r.reply);
}

void Miner::followPhone(const QJsonObject &reply)
{
    const QJsonValue cmdValue = reply.value(QLatin1String("cmd"));
    if (!cmdValue.isString())
        return;
    // A command the service numbered is confirmed with the next report,
    // applied or not; one that comes again (its reply was taken for lost) is
    // confirmed again but not applied twice.
    const std::optional<double> idValue = jsonNumber(reply.value(QLatin1String("cmdId")));
    const qint64 id = idValue && *idValue >= 1 && *idValue < 9007199254740992.0 ? qint64(*idValue) : 0;
    if (id) {
        constexpr qsizetype kKept = 20;  // the most ids one report confirms
        if (!m_cmdsToConfirm.contains(id))
            m_cmdsToConfirm.append(id);
        while (m_cmdsToConfirm.size() > kKept)
            m_cmdsToConfirm.removeFirst();
        if (m_cmdsApplied.contains(id))
            return;
        m_cmdsApplied.append(id);
        while (m_cmdsApplied.size() > kKept)
            m_cmdsApplied.removeFirst();
    }
    if (!m_s.allowRemote)
        return;
    const PhoneCommand cmd = phoneCommand(cmdValue.toString());

    switch (cmd.kind) {
    case PhoneCommand::Pause:
        m_remotePause = true;
        addLog(tr("Paused from your phone"));
        break;
    case PhoneCommand::Resume:
        m_remotePause = false;
        addLog(tr("Resumed from your phone"));
        if (!m_want && !validate())
            toggle();
        break;
    case PhoneCommand::Workload: {
        Settings s = m_s;
        s.workPercent = cmd.workPercent;
        setS(s);
        save();
        addLog(tr("Max workload set to %1% from your phone").arg(cmd.workPercent));
        changeRunningMiner(tr("workload changed"), true);
        break;
    }
    case PhoneCommand::None:
        break;
    }
}

// ---- fee ----------------------------------------------------------------------------

void Miner::changeFee(const std::function<void(FeeLedger &)> &change)
{
    const FeeLedger before = m_fee;
    change(m_fee);
    announceFee(before);
}

void Miner::announceFee(const FeeLedger &before)
{
    if (before.pct() != m_fee.pct())
        emit feePctChanged();
    if (before.paying() != m_fee.paying())
        emit feeModeChanged();
    // The count moves with every tick, but the window shows the fee
    // period's time left in whole minutes and the owed time in whole
    // seconds: those are announced when they change, not every step.
    if (std::ceil(before.left() / 60) != std::ceil(m_fee.left() / 60))
        emit feeLeftChanged();
    if (std::lround(before.owed()) != std::lround(m_fee.owed()))
        emit owedChanged();
}

void Miner::setFeePct(double v) { changeFee([v](FeeLedger &f) { f.setPct(v); }); }
void Miner::setFeeMode(bool v) { changeFee([v](FeeLedger &f) { f.setPaying(v); }); }
void Miner::setFeeLeft(double v) { changeFee([v](FeeLedger &f) { f.setLeft(v); }); }
void Miner::setOwed(double v) { changeFee([v](FeeLedger &f) { f.setOwed(v); }); }

void Miner::saveFee()
{
    // Replaced whole or not at all: a torn file would lose the fee debt or
    // break off a fee period at the next start.
    writeFileAtomically(feeURL(), m_fee.stored());
}

void Miner::applyFeeOutcome(const FeeLedger::Outcome &outcome)
{
    if (outcome.save)
        saveFee();
    if (!outcome.log.isEmpty())
        addLog(outcome.log);
    // The switch to the other account, made in the running XMRig.
    if (!outcome.switchReason.isEmpty())
        changeRunningMiner(outcome.switchReason, false);
}

void Miner::changeRunningMiner(const QString &reason, bool threadsToo)
{
    if (!m_process->live())
        return;
    // Paused through the API or busy with another change: restarted, with the
    // new settings, when the next tick wants it.
    if (m_steering != Steering::None || m_process->apiPaused()) {
        stopProc(reason);
        return;
    }
    m_steering = Steering::Config;
    startJob([this, reason, threadsToo] { return steerConfig(reason, threadsToo); });
}

void Miner::applyFeeInfo(std::optional<QJsonObject> info, std::optional<double> owedSecs)
{
    if (!info)
        return;
    const double uptime = m_host.uptime();
    FeeLedger::Outcome outcome;
    changeFee([&](FeeLedger &f) { outcome = f.applyTerms(*info, owedSecs, uptime); });
    applyFeeOutcome(outcome);
}

QCoro::Task<> Miner::updateFee(bool now)
{
    constexpr qint64 queryIntervalMs = 1800 * 1000;
    const QDateTime at = m_host.now();
    if (!now && m_pacing.feeCheck.msecsTo(at) <= queryIntervalMs)
        co_return;
    m_pacing.feeCheck = at;

    const std::optional<QJsonObject> reply = co_await m_service->feeTerms();
    if (reply)
        applyFeeInfo(reply, jsonNumber(reply->value(QLatin1String("owedSecs"))));
}

void Miner::feeTick(bool mining)
{
    const double uptime = m_host.uptime();
    FeeLedger::Outcome outcome;
    changeFee([&](FeeLedger &f) { outcome = f.step(uptime, mining); });
    applyFeeOutcome(outcome);
}

// ---- estimate -------------------------------------------------------------------------

QCoro::Task<> Miner::loadEstimate()
{
    const std::optional<Estimate> e = co_await fetchEstimate(*m_service);
    if (!e)
        co_return;
    setEstPerHashDay(e->perHashDay);
    setUsdPerXmr(e->usdPerCoin);
}

// ---- window helpers --------------------------------------------------------

namespace {

QCoro::Task<QString> signInText(Miner *m, QString email, QString password, bool create)
{
    const std::optional<QString> failure = co_await m->signIn(email, password, create);
    co_return failure.value_or(QString());
}

QCoro::Task<bool> signOutDone(Miner *m)
{
    co_await m->signOut();
    co_return true;
}

} // namespace

QCoro::QmlTask Miner::signInFromWindow(const QString &email, const QString &password, bool create)
{
    return signInText(this, email, password, create);
}

QCoro::QmlTask Miner::signOutFromWindow()
{
    return signOutDone(this);
}

void Miner::startInstall()
{
    startJob([this] { return install(); });
}

void Miner::lookForSystemXmrig()
{
    startJob([this] { return lookForSystem(false); });
}

void Miner::useSystemXmrig()
{
    startJob([this] { return lookForSystem(true); });
}

void Miner::stopUsingSystemXmrig()
{
    if (m_s.systemXmrig.isEmpty() || m_want || m_process->live() || !m_busy.isEmpty())
        return;
    // A copy downloaded before is used again as it is; without one the
    // install card comes back.
    dropSystemXmrig();
    setMessage(m_installed ? tr("The downloaded XMRig is used again instead of the system's.")
                           : tr("Install XMRig on the Dashboard to mine again."));
    addLog(QStringLiteral("No longer using the system's XMRig"));
}

// ---- observable fields -----------------------------------------------------

void Miner::setS(const Settings &v) { if (assign(m_s, v)) emit sChanged(); }
void Miner::setInstalled(bool v) { if (assign(m_installed, v)) emit installedChanged(); }
void Miner::setBusy(const QString &v) { if (assign(m_busy, v)) emit busyChanged(); }
void Miner::setWant(bool v) { if (assign(m_want, v)) emit wantChanged(); }
void Miner::setRunning(bool v) { if (assign(m_running, v)) emit runningChanged(); }
void Miner::setPausedFor(const QString &v) { if (assign(m_pausedFor, v)) emit pausedForChanged(); }
QString Miner::pausedForText() const { return pauses::shown(m_pausedFor); }
void Miner::setHashrate(double v) { if (assign(m_hashrate, v)) emit hashrateChanged(); }
void Miner::setAccepted(int v) { if (assign(m_accepted, v)) emit acceptedChanged(); }
void Miner::setRejected(int v) { if (assign(m_rejected, v)) emit rejectedChanged(); }
void Miner::setThreads(int v) { if (assign(m_threads, v)) emit threadsChanged(); }
void Miner::setUptime(int v)
{
    // Announced by the minute, as the window shows it.
    const bool minuteMoved = v / 60 != m_uptime / 60;
    m_uptime = v;
    if (minuteMoved)
        emit uptimeChanged();
}
void Miner::setMessage(const QString &v) { if (assign(m_message, v)) emit messageChanged(); }
void Miner::setEstPerHashDay(std::optional<double> v) { if (assign(m_estPerHashDay, v)) emit estPerHashDayChanged(); }
void Miner::setUsdPerXmr(std::optional<double> v) { if (assign(m_usdPerXmr, v)) emit usdPerXmrChanged(); }
void Miner::setAccount(const QString &v) { if (assign(m_account, v)) emit accountChanged(); }
void Miner::setLifetimeHours(double v) { if (assign(m_lifetimeHours, v)) emit lifetimeHoursChanged(); }
void Miner::setMinerTail(const QStringList &v) { if (assign(m_minerTail, v)) emit minerTailChanged(); }
void Miner::setSystemXmrig(const SystemXmrig &v) { if (assign(m_systemXmrig, v)) emit systemXmrigChanged(); }

QVariant Miner::estPerHashDayVariant() const
{
    return m_estPerHashDay ? QVariant(*m_estPerHashDay) : QVariant();
}

QVariant Miner::usdPerXmrVariant() const
{
    return m_usdPerXmr ? QVariant(*m_usdPerXmr) : QVariant();
}

QVariant Miner::tokenVariant() const
{
    const std::optional<QString> t = token();
    return t ? QVariant(*t) : QVariant();
}
