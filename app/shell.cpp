#include "shell.h"

#include "model/appmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <QCoro/QCoroQml>

#include <array>
#include <memory>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcShell, "tolva.shell")

namespace {

// What a later copy sends to the running one.
const QByteArray activateRequest = QByteArrayLiteral("activate\n");

// Self-pipe for the end-of-session signals: the handler only writes one byte;
// the main thread reads it and quits.
int signalFds[2] = {-1, -1};
constexpr std::array<int, 3> quitSignals = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previousActions[3];

void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: with a full pipe a quit is already on its way.
    [[maybe_unused]] const ssize_t n = ::write(signalFds[0], &byte, 1);
    errno = saved;
}

} // namespace

namespace shell {

void prepareQml()
{
    QCoro::Qml::registerTypes();
}

QSGRendererInterface::GraphicsApi defaultGraphicsApi(const QProcessEnvironment &env)
{
    // QMLSCENE_DEVICE is the older name Qt still reads for QT_QUICK_BACKEND.
    for (const char *name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"})
        if (!env.value(QLatin1String(name)).isEmpty())
            return QSGRendererInterface::Unknown;
    return QSGRendererInterface::Software;
}

void chooseRenderer()
{
    const QSGRendererInterface::GraphicsApi api = defaultGraphicsApi(QProcessEnvironment::systemEnvironment());
    if (api != QSGRendererInterface::Unknown)
        QQuickWindow::setGraphicsApi(api);
}

QQuickWindow *openMainWindow(QQmlApplicationEngine &engine, AppModel *m, bool shown)
{
    engine.setInitialProperties({{QStringLiteral("m"), QVariant::fromValue(m)}, {QStringLiteral("visible"), shown}});
    engine.load(QUrl(QStringLiteral("qrc:/Tolva/app/qml/Main.qml")));
    const QList<QObject *> roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.constLast());
}

QString instanceServerName()
{
    // The runtime folder is private to the user (XDG_RUNTIME_DIR, or a 0700
    // folder Qt makes under the temporary folder); the uid in the name keeps
    // users apart even where it is shared.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString name = bundleId + QLatin1Char('-') + QString::number(::getuid());
    return dir.isEmpty() ? name : QDir(dir).filePath(name);
}

} // namespace shell

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::willTerminate);
}

AppDelegate::~AppDelegate()
{
    if (m_watchingSignals) {
        for (size_t i = 0; i < quitSignals.size(); ++i)
            ::sigaction(quitSignals[i], &previousActions[i], nullptr);
        delete m_signalNotifier;
        ::close(signalFds[0]);
        ::close(signalFds[1]);
        signalFds[0] = signalFds[1] = -1;
    }
    stopListening();
}

void AppDelegate::stopListening()
{
    if (m_server)
        m_server->close();  // removes the socket file
}

bool AppDelegate::claimSingleInstance(const QString &serverName)
{
    // Two copies started at the same moment take turns here, so that exactly
    // one of them ends up listening. A lock left by a crashed copy is stale
    // (its process is gone) and QLockFile takes it over.
    QLockFile lock(serverName + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(5000))
        qCWarning(lcShell) << "could not take the instance lock; going on without it";

    {
        QLocalSocket probe;
        probe.connectToServer(serverName);
        if (probe.waitForConnected(1000)) {
            // Another copy answers: ask it to come to the front, then give way.
            probe.write(activateRequest);
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            if (probe.state() != QLocalSocket::UnconnectedState)
                probe.waitForDisconnected(1000);
            return false;
        }
    }

    // Nobody answers: any socket file left is from a copy that crashed.
    QLocalServer::removeServer(serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &AppDelegate::onNewConnection);
    if (!m_server->listen(serverName))
        qCWarning(lcShell) << "cannot listen on" << serverName << ":" << m_server->errorString();
    return true;
}

void AppDelegate::onNewConnection()
{
    while (QLocalSocket *s = m_server->nextPendingConnection()) {
        // A request is a few bytes; collect them until the line is complete.
        auto received = std::make_shared<QByteArray>();
        auto take = [this, s, received] {
            received->append(s->readAll());
            if (received->contains(activateRequest)) {
                received->clear();
                bringToFront();
            }
        };
        connect(s, &QLocalSocket::readyRead, this, take);
        connect(s, &QLocalSocket::disconnected, this, [s, take] {
            take();
            s->deleteLater();
        });
    }
}

void AppDelegate::bringToFront()
{
    showWindow();
    emit activationRequested();
}

void AppDelegate::showWindow(const QString &tab)
{
    if (!m_window)
        return;
    if (!tab.isEmpty())
        m_window->setProperty("tab", tab);
    m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        // The window hides either way; what follows is the rule's.
        if (m_keepRunning && m_keepRunning())
            QMetaObject::invokeMethod(this, &AppDelegate::closedToBackground, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::setModel(AppModel *m)
{
    m_model = m;
}

void AppDelegate::setWindow(QWindow *w)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = w;
    if (m_window)
        m_window->installEventFilter(this);
}

bool AppDelegate::watchSignals()
{
    if (m_watchingSignals)
        return true;
    if (signalFds[0] != -1) {
        qCWarning(lcShell) << "another delegate already watches the quit signals";
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds) != 0) {
        qCWarning(lcShell) << "socketpair failed:" << strerror(errno);
        signalFds[0] = signalFds[1] = -1;
        return false;
    }
    m_signalNotifier = new QSocketNotifier(signalFds[1], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, &AppDelegate::onSignalPipe);

    struct sigaction sa = {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < quitSignals.size(); ++i)
        ::sigaction(quitSignals[i], &sa, &previousActions[i]);
    m_watchingSignals = true;
    return true;
}

void AppDelegate::onSignalPipe()
{
    char buf[64];
    while (::read(signalFds[1], buf, sizeof buf) > 0) {
    }
    QCoreApplication::quit();
}

void AppDelegate::willTerminate()
{
    // Before the window was shown there is no model, and so no child.
    if (!m_model)
        return;
    m_model->shutdown();
}
