// The model's start-up, shutdown, activity log, observable fields and jobs.
#include "miner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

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

QString newApiToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toUpper();
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

QDateTime Miner::farPast()
{
    // The most distant past date the platform offers, in UTC so that no time
    // zone arithmetic can wrap it.
    return QDateTime(QDate(-4713, 1, 2), QTime(0, 0), Qt::UTC);
}

Miner::Miner(Endpoints e, Host h, QObject *parent)
    : QObject(parent), apiToken(newApiToken()), endpoints(std::move(e)),
      host(std::move(h))
{
    // 1. Start values.
    lastReport = lastEst = lastFeeCheck = farPast();
    net = new QNetworkAccessManager(this);
    QDir().mkpath(endpoints.supportDir);

    // 2. Settings.
    const QString computer = host.computerName();
    m_s = Settings(computer);
    {
        QFile f(settingsURL());
        if (f.open(QIODevice::ReadOnly))
            m_s = Settings::fromJson(f.readAll(), computer);
    }

    // 3. The rig's name towards the service.
    reportWorker = validWorker(m_s.worker) ? m_s.worker : host.words.workerFallback;

    // 4. The account token: exactly 64 lowercase hexadecimal digits.
    {
        QFile f(tokenURL());
        if (f.open(QIODevice::ReadOnly)) {
            const QString t = QString::fromUtf8(f.readAll()).trimmed();
            static const QRegularExpression re(QStringLiteral("\\A[0-9a-f]{64}\\z"));
            if (re.match(t).hasMatch())
                m_token = t;
        }
    }

    // 5. Lifetime hours: an object whose members are all numbers.
    {
        QFile f(lifeURL());
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
            if (doc.isObject()) {
                const QJsonObject o = doc.object();
                bool allNumbers = true;
                for (auto it = o.begin(); it != o.end(); ++it)
                    allNumbers = allNumbers && it.value().isDouble();
                if (allNumbers)
                    m_lifetimeHours = o.value(QLatin1String("hours")).toDouble(0);
            }
        }
    }

    // 6. Installed?
    const QFileInfo exeInfo(exe());
    m_installed = exeInfo.isFile() && exeInfo.isExecutable();

    // 7. Fee state.
    loadFee();

    // 8. The supervisor timer queues a tick every 3 seconds.
    timer = new QTimer(this);
    timer->setInterval(3000);
    connect(timer, &QTimer::timeout, this, &Miner::tick, Qt::QueuedConnection);
    timer->start();

    // 9. Account details for a stored sign-in.
    if (m_token)
        startJob([this] { return loadAccount(); });
}

Miner::~Miner()
{
    if (m_pendingJobs > 0)
        qCWarning(lcMiner) << "model destroyed with" << m_pendingJobs << "jobs pending";
    if (proc) {
        proc->kill();
        proc->waitForFinished(1000);
    }
}

QString Miner::exe() const { return endpoints.supportDir + QStringLiteral("/xmrig/xmrig"); }
QString Miner::settingsURL() const { return endpoints.supportDir + QStringLiteral("/settings.json"); }
QString Miner::tokenURL() const { return endpoints.supportDir + QStringLiteral("/account.token"); }
QString Miner::logURL() const { return endpoints.supportDir + QStringLiteral("/miner-log.txt"); }
QString Miner::lifeURL() const { return endpoints.supportDir + QStringLiteral("/lifetime.json"); }
QString Miner::feeURL() const { return endpoints.supportDir + QStringLiteral("/fee-state.json"); }

bool Miner::serverRecent() const
{
    return lastServerOk && host.uptime() - *lastServerOk < 1800;
}

void Miner::shutdown()
{
    // XMRig is told first, so that it winds down while the state is written;
    // once it has exited nothing is left but to log it.
    askProcToStop();
    setWant(false);
    save();
    saveFee();
    stopProc(QStringLiteral("app closed"));
}

void Miner::addLog(const QString &text)
{
    m_log.append(QLatin1Char('[') + host.now().toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                 + QStringLiteral("] ") + text);
    if (m_log.size() > 200)
        m_log.erase(m_log.begin(), m_log.begin() + (m_log.size() - 200));
    emit logChanged();
}

void Miner::startJob(std::function<QCoro::Task<>()> job)
{
    ++m_pendingJobs;
    QMetaObject::invokeMethod(
        this,
        [this, job = std::move(job)]() {
            // The task runs eagerly up to its first wait; dropping the handle
            // lets the coroutine finish on its own.
            QCoro::connect(job(), this, [this] { --m_pendingJobs; });
        },
        Qt::QueuedConnection);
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

int Miner::threadCountFor(int cpuPercent, int workPercent) const
{
    const int p = host.activeCores() * std::min(cpuPercent, workPercent);
    return p < 100 ? 1 : p / 100;
}

// ---- observable fields -----------------------------------------------------

void Miner::setS(const Settings &v) { if (assign(m_s, v)) emit sChanged(); }
void Miner::setInstalled(bool v) { if (assign(m_installed, v)) emit installedChanged(); }
void Miner::setBusy(const QString &v) { if (assign(m_busy, v)) emit busyChanged(); }
void Miner::setWant(bool v) { if (assign(m_want, v)) emit wantChanged(); }
void Miner::setRunning(bool v) { if (assign(m_running, v)) emit runningChanged(); }
void Miner::setPausedFor(const QString &v) { if (assign(m_pausedFor, v)) emit pausedForChanged(); }
void Miner::setHashrate(double v) { if (assign(m_hashrate, v)) emit hashrateChanged(); }
void Miner::setAccepted(int v) { if (assign(m_accepted, v)) emit acceptedChanged(); }
void Miner::setRejected(int v) { if (assign(m_rejected, v)) emit rejectedChanged(); }
void Miner::setThreads(int v) { if (assign(m_threads, v)) emit threadsChanged(); }
void Miner::setUptime(int v) { if (assign(m_uptime, v)) emit uptimeChanged(); }
void Miner::setMessage(const QString &v) { if (assign(m_message, v)) emit messageChanged(); }
void Miner::setEstPerHashDay(std::optional<double> v) { if (assign(m_estPerHashDay, v)) emit estPerHashDayChanged(); }
void Miner::setUsdPerXmr(std::optional<double> v) { if (assign(m_usdPerXmr, v)) emit usdPerXmrChanged(); }
void Miner::setToken(const std::optional<QString> &v) { if (assign(m_token, v)) emit tokenChanged(); }
void Miner::setAccount(const QString &v) { if (assign(m_account, v)) emit accountChanged(); }
void Miner::setLifetimeHours(double v) { if (assign(m_lifetimeHours, v)) emit lifetimeHoursChanged(); }
void Miner::setFeePct(double v) { if (assign(m_feePct, v)) emit feePctChanged(); }
void Miner::setFeeMode(bool v) { if (assign(m_feeMode, v)) emit feeModeChanged(); }
void Miner::setFeeLeft(double v) { if (assign(m_feeLeft, v)) emit feeLeftChanged(); }
void Miner::setOwed(double v) { if (assign(m_owed, v)) emit owedChanged(); }
void Miner::setMinerTail(const QStringList &v) { if (assign(m_minerTail, v)) emit minerTailChanged(); }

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
    return m_token ? QVariant(*m_token) : QVariant();
}
