// A test program for test_children: it starts what the tests start, the way
// they start them (the XMRig stand-in, a tolva-service on SQLite, nginx with
// a worker), prints "ready" once all of them answer, waits for a line on its
// standard input (the test has seen them all by then), and then ends the way
// TOLVA_CHILDREN_END says:
//   wait   runs until it is killed from outside
//   abort  abort(), as a crash does
//   hang   a test function that never returns, until QtTest's time-out aborts it
//   fail   a failed check: the clean-up runs, as after any failed test
//   leave  passes, but a stand-in it started detached (as a daemon would be)
//          is left running
#include "children.h"
#include "service_client.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

bool answers(int port)
{
    return QTest::qWaitFor([port] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        return s.waitForConnected(200);
    }, 60000);
}

// nginx's master listens before its worker runs: an answer comes from the worker.
bool workerAnswers(int port)
{
    return QTest::qWaitFor([port] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (!s.waitForConnected(200))
            return false;
        s.write("GET / HTTP/1.0\r\n\r\n");
        return s.waitForReadyRead(1000) && s.readLine().contains(" 204 ");
    }, 60000);
}

QStringList standInArgs(int port)
{
    return {QStringLiteral("--http-host"), QStringLiteral("127.0.0.1"), QStringLiteral("--http-port"),
            QString::number(port), QStringLiteral("--http-access-token"), QStringLiteral("t0ken")};
}

// nginx in the foreground with one worker, on `port`, everything in `dir`.
QStringList nginxArgs(const QString &dir, int port)
{
    QDir().mkpath(dir + QStringLiteral("/tmp"));
    QString temps;
    for (const char *kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        temps += QStringLiteral("    %1_temp_path %2/tmp/%1;\n").arg(QLatin1String(kind), dir);
    writeFile(dir + QStringLiteral("/nginx.conf"),
              QStringLiteral("daemon off;\n"
                             "worker_processes 1;\n"
                             "pid %1/nginx.pid;\n"
                             "error_log %1/error.log warn;\n"
                             "events { worker_connections 16; }\n"
                             "http {\n"
                             "    access_log off;\n"
                             "%2"
                             "    server { listen 127.0.0.1:%3; return 204; }\n"
                             "}\n")
                  .arg(dir, temps)
                  .arg(port)
                  .toUtf8());
    return {QStringLiteral("-p"), dir, QStringLiteral("-e"), dir + QStringLiteral("/error.log"), QStringLiteral("-c"),
            dir + QStringLiteral("/nginx.conf")};
}

} // namespace

class Ending : public QObject {
    Q_OBJECT
public:
    explicit Ending(QByteArray how) : m_how(std::move(how)) {}

private slots:
    void end()
    {
        if (m_how == "abort")
            std::abort();
        if (m_how == "fail")
            QFAIL("failed as told");
        if (m_how == "wait" || m_how == "hang") {
            for (;;)
                QTest::qWait(1000);
        }
    }

private:
    QByteArray m_how;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray how = qgetenv("TOLVA_CHILDREN_END");
    QTemporaryDir dir;

    QProcess standIn;
    const int standInPort = freePort();
    endWithTest(standIn);
    standIn.start(fakeXmrigPath(), standInArgs(standInPort));

    servicetest::ServiceProcess service;
    if (!service.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                        dir.filePath(QStringLiteral("service"))})) {
        std::fprintf(stderr, "tolva-service did not start\n");
        return 1;
    }

    const QString nginxPath = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (nginxPath.isEmpty()) {
        std::fprintf(stderr, "no nginx\n");
        return 1;
    }
    QProcess nginx;
    const int nginxPort = freePort();
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    endWithTest(nginx);
    nginx.start(nginxPath, nginxArgs(dir.filePath(QStringLiteral("nginx")), nginxPort));

    const int detachedPort = freePort();
    if (how == "leave")
        QProcess::startDetached(fakeXmrigPath(), standInArgs(detachedPort));

    if (!answers(standInPort) || !workerAnswers(nginxPort) || (how == "leave" && !answers(detachedPort))) {
        std::fprintf(stderr, "a child does not answer\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin))
        return 1;

    // QtTest reads its limit for a test function when it starts its first.
    if (how == "hang")
        qputenv("QTEST_FUNCTION_TIMEOUT", "1000");
    Ending ending(how);
    const int failed = QTest::qExec(&ending, argc, argv);
    // The clean-up a test does after its checks, failed or not.
    nginx.terminate();
    nginx.waitForFinished(30000);
    return failed;
}

#include "childrenhelper.moc"
