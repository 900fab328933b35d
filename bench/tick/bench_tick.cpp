// What supervision costs next to the miner.
//
//  1. One tick() with a running XMRig stand-in and a 50 MB XMRig log file:
//     CPU time of the tick itself and of the jobs it queues (statistics poll,
//     fee and estimate pacing), per tick.
//  2. The model's own CPU use over a minute (or --seconds N) of supervised
//     mining with its real 3-second timer, as a share of one core.
//
// The service address points at a closed port on 127.0.0.1: requests fail at
// once, as they would for a rig whose service is down, and fee information is
// marked as fresh so that mining is not paused.
#include "model/appmodel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void waitJobs(AppModel &m)
{
    QElapsedTimer t;
    t.start();
    while (m.jobs().pending() > 0 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addOption({QStringLiteral("fake-xmrig"), QStringLiteral("XMRig stand-in"), QStringLiteral("path"),
                 QStringLiteral(FAKE_XMRIG_PATH)});
    p.addOption({QStringLiteral("ticks"), QStringLiteral("ticks to time"), QStringLiteral("n"), QStringLiteral("200")});
    p.addOption({QStringLiteral("seconds"), QStringLiteral("length of the supervised run"), QStringLiteral("s"),
                 QStringLiteral("60")});
    p.addHelpOption();
    p.process(app);

    QTemporaryDir dir;
    Endpoints e = Endpoints::defaults();
    e.supportDir = dir.path();
    e.apiBase = QStringLiteral("http://127.0.0.1:%1/api").arg(freePort());

    // The stand-in as the installed miner.
    QDir().mkpath(dir.filePath(QStringLiteral("xmrig")));
    const QString exe = dir.filePath(QStringLiteral("xmrig/xmrig"));
    QFile::copy(p.value(QStringLiteral("fake-xmrig")), exe);
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    QFile tok(dir.filePath(QStringLiteral("account.token")));
    tok.open(QIODevice::WriteOnly);
    tok.write(QByteArray(64, 'a'));
    tok.close();
    qputenv("FAKE_XMRIG_HASHRATE", "850");

    AppModel m(e);
    m.tickTimer()->stop();
    m.session()->process().setApiPort(freePort());
    Settings s = m.s();
    s.user = QStringLiteral("krxBENCH1");
    s.setPauseOn(QStringLiteral("pauseOnBattery"), false);
    s.setPauseOn(QStringLiteral("pauseWhenHot"), false);
    m.setS(s);
    m.fee()->change([&](FeeLedger &f) { f.setLastHeard(m.host().uptime() + 1e9); });  // fee information counts as fresh throughout
    m.setWant(true);
    m.tick();
    waitJobs(m);
    for (int i = 0; i < 100 && !m.session()->running(); ++i) {
        QThread::msleep(20);
        m.tick();
        waitJobs(m);
    }
    if (!m.session()->process().child() || !m.session()->running()) {
        fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }

    // A 50 MB log, as after weeks of mining.
    {
        QFile log(m.session()->logURL());
        log.open(QIODevice::Append);
        QByteArray line = "[2026-12-15 12:59:21.482]  cpu      accepted (1/0) diff 100 (0 ms)\n";
        QByteArray chunk;
        while (chunk.size() < 1 << 20)
            chunk += line;
        for (qint64 written = 0; written < 50LL << 20; written += chunk.size())
            log.write(chunk);
    }

    const int ticks = p.value(QStringLiteral("ticks")).toInt();
    double tickOnly = 0, withJobs = 0;
    for (int i = 0; i < ticks; ++i) {
        const double t0 = cpuSeconds();
        m.tick();
        const double t1 = cpuSeconds();
        waitJobs(m);
        const double t2 = cpuSeconds();
        tickOnly += t1 - t0;
        withJobs += t2 - t0;
    }
    printf("tick with a running miner and a 50 MB log (%d ticks):\n", ticks);
    printf("  tick() alone          %8.1f us CPU per tick\n", tickOnly / ticks * 1e6);
    printf("  tick() and its jobs   %8.1f us CPU per tick\n", withJobs / ticks * 1e6);

    // A supervised run on the real timer.
    const int seconds = p.value(QStringLiteral("seconds")).toInt();
    QFile::resize(m.session()->logURL(), 0);
    const double c0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    m.tickTimer()->start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = cpuSeconds() - c0;
    printf("supervised mining for %d s (model only, no window):\n", seconds);
    printf("  %.3f s CPU = %.3f %% of one core (child still running: %s)\n", cpu,
           cpu / (double(wall.elapsed()) / 1000.0) * 100.0, m.session()->process().child() ? "yes" : "no");

    m.shutdown();
    return 0;
}
