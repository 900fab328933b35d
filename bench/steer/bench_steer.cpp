// How quickly XMRig follows the model when it is steered through its API
// instead of being restarted, and whether the window's thread ever stalls.
//
//  1. pause: seconds from the call (the person's first input) until XMRig
//     uses no CPU for mining;
//  2. resume: seconds from the call (the person is away) until it hashes at
//     full speed again;
//  3. fee switch: seconds of hashing lost per switch to the fee account and
//     back, through the API, and for comparison through a stop and a start;
//  4. the longest stall of the event loop over the steering, stops included;
//  5. the phone's pause and resume: seconds of hashing lost (the phone's
//     pause is the same API pause, kept for a quick resume);
//  6. the person's input heard: milliseconds from a key press on an X server
//     (Xvfb, input sent by xdotool) until the desktop reader tells the model,
//     which then pauses XMRig as in 1.;
//  7. the foreground: the speed of a CPU-bound program beside mining on
//     every core, as a share of its speed alone. XMRig's hashing threads run
//     in the idle scheduling class (--cpu-priority 0); with the stand-in
//     (which hashes nothing) a busy loop per core in that class stands in
//     for them.
//
// With the stand-in (default) "mining" is its summary's own account (not
// paused, speed above zero); with TOLVA_BENCH_XMRIG=/path/to/xmrig it is the
// real XMRig's CPU time (at least 80 % of its threads busy). A real XMRig
// needs a pool: TOLVA_BENCH_POOL=host (TLS on port 8029, as the application
// launches it).
#include "core/desktopstate.h"
#include "model/appmodel.h"
#include "miner/control.h"
#include "miner/process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <atomic>
#include <thread>
#include <csignal>
#include <unistd.h>

namespace {

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The event loop's longest gap between two 10-ms beats.
struct StallWatch {
    QTimer beat;
    QElapsedTimer since;
    qint64 longest = 0;
    StallWatch()
    {
        beat.setInterval(10);
        QObject::connect(&beat, &QTimer::timeout, [this] {
            longest = std::max(longest, since.restart() - 10);
        });
        since.start();
        beat.start();
    }
};

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// CPU seconds used by process `pid` so far.
double cpuOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

struct Probe {
    Probe(AppModel *miner, bool isReal) : m(miner), real(isReal) {}
    AppModel *m;
    bool real;
    QNetworkAccessManager net;

    qint64 pid() const { return m->session()->process().child() ? m->session()->process().child()->processId() : 0; }
    // Whether XMRig mines at full speed right now (real: over the next 250 ms).
    bool mining()
    {
        if (real) {
            const qint64 p = pid();
            const double c0 = cpuOf(p);
            spin(250);
            return p && (cpuOf(p) - c0) / 0.25 >= 0.8 * m->session()->process().launchedThreads();
        }
        const XmrigApi api{&net, m->session()->process().apiPort(), m->session()->process().apiToken()};
        if (!m->session()->process().child())
            return false;
        const std::optional<bool> paused = QCoro::waitFor(xmrigPaused(api));
        return paused && !*paused;
    }
    bool idle()
    {
        if (real) {
            const qint64 p = pid();
            const double c0 = cpuOf(p);
            spin(250);
            return !p || (cpuOf(p) - c0) / 0.25 < 0.05;
        }
        return !mining();
    }
    // Seconds until `done` holds (checked every 50 ms), or -1 after `limit`.
    template <typename F>
    double until(F done, int limitMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limitMs) {
            if (done())
                return double(t.elapsed()) / 1000.0;
            spin(50);
        }
        return -1;
    }
};

// Rounds of a CPU-bound loop one thread completes in `ms` milliseconds.
quint64 foregroundRounds(int ms)
{
    std::atomic<bool> stop{false};
    quint64 rounds = 0;
    std::thread work([&] {
        volatile quint64 x = 1;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 10000; ++i)
                x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            ++rounds;
        }
    });
    spin(ms);  // the event loop turns meanwhile: no stall of ours
    stop = true;
    work.join();
    return rounds;
}

// Milliseconds from a key press on a fresh Xvfb until the desktop reader
// tells of the person's return; -1 where Xvfb or xdotool is missing.
double inputHeardMs()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        return -1;
    QProcess x;
    x.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                   QStringLiteral("+extension"), QStringLiteral("MIT-SCREEN-SAVER")});
    if (!x.waitForStarted())
        return -1;
    while (!x.canReadLine())
        if (!x.waitForReadyRead(20000))
            return -1;
    const QString display = QLatin1Char(':') + QString::fromLatin1(x.readLine().trimmed());
    double ms = -1;
    {
        DesktopState::Config c;
        c.x11Display = display;
        c.sessionType = QStringLiteral("x11");
        DesktopState state(c);
        state.facts();
        spin(1500);  // away a little while
        state.facts();
        QElapsedTimer t;
        bool heard = false;
        QObject::connect(&state, &DesktopSource::changed, [&] {
            if (!heard)
                ms = double(t.nsecsElapsed()) / 1e6;
            heard = true;
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        QProcess input;
        input.setProcessEnvironment(env);
        t.start();
        input.start(xdotool, {QStringLiteral("key"), QStringLiteral("shift")});
        QElapsedTimer wait;
        wait.start();
        while (!heard && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        input.waitForFinished(5000);
    }
    x.terminate();
    x.waitForFinished(5000);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString realXmrig = qEnvironmentVariable("TOLVA_BENCH_XMRIG");
    const bool real = !realXmrig.isEmpty();

    QTemporaryDir dir;
    Endpoints e = Endpoints::defaults();
    e.supportDir = dir.path();
    e.apiBase = QStringLiteral("http://127.0.0.1:%1/api").arg(freePort());
    if (real && qEnvironmentVariableIsSet("TOLVA_BENCH_POOL"))
        e.poolHosts = QStringList(8, qEnvironmentVariable("TOLVA_BENCH_POOL"));

    QDir().mkpath(dir.filePath(QStringLiteral("xmrig")));
    const QString exe = dir.filePath(QStringLiteral("xmrig/xmrig"));
    QFile::copy(real ? realXmrig : QStringLiteral(FAKE_XMRIG_PATH), exe);
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    qputenv("FAKE_XMRIG_HASHRATE", "850");

    StallWatch stalls;
    AppModel m(e);
    m.tickTimer()->stop();
    Settings s = m.s();
    s.user = QStringLiteral("krxBENCH1");
    s.worker = QStringLiteral("bench");
    s.cpuPercent = 100;
    s.workPercent = 1;  // one thread
    m.setS(s);
    Probe probe(&m, real);

    m.setWant(true);
    m.startProc();
    const double startSecs = probe.until([&] { return probe.mining(); }, 120000);
    printf("%s: full hashing %.2f s after the start\n", real ? "xmrig" : "stand-in", startSecs);
    if (startSecs < 0)
        return 1;
    const qint64 pid = probe.pid();

    auto settle = [&] { return probe.until([&] { return m.jobs().pending() == 0; }, 20000); };

    m.session()->pauseKeepingMemory(QStringLiteral("paused"));
    const double pauseSecs = probe.until([&] { return probe.idle(); });
    settle();
    printf("pause:  no mining %.2f s after the person's first input (same process: %s)\n", pauseSecs,
           probe.pid() == pid ? "yes" : "no");

    spin(2000);
    m.session()->resumeKept();
    const double resumeSecs = probe.until([&] { return probe.mining(); });
    settle();
    printf("resume: full hashing %.2f s after the person left (same process: %s)\n", resumeSecs,
           probe.pid() == pid ? "yes" : "no");

    // A switch to the fee account and back through the API: the hashing lost
    // is the time XMRig is not mining after each change.
    const auto lostPerSwitch = [&](bool restart) {
        double lost = 0;
        for (const bool paying : {true, false}) {
            m.fee()->change([&](FeeLedger &f) {
                f.setUser(QStringLiteral("benchfee"));
                f.setPaying(paying);
            });
            if (restart)
                m.stopProc(QStringLiteral("Tolva fee time"));
            else
                m.session()->changeRunning(QStringLiteral("Tolva fee time"), false);
            QElapsedTimer t;
            t.start();
            // A restart: the next tick starts XMRig once the old one is gone.
            while (restart && m.session()->process().child())
                spin(20);
            if (restart)
                m.startProc();
            settle();
            probe.until([&] { return probe.mining(); }, 120000);
            lost += double(t.elapsed()) / 1000.0;
        }
        return lost / 2;
    };
    printf("fee switch through the API: %.2f s of hashing lost per switch (same process: ", lostPerSwitch(false));
    printf("%s)\n", probe.pid() == pid ? "yes" : "no");
    printf("fee switch by a restart:    %.2f s of hashing lost per switch\n", lostPerSwitch(true));

    // The phone's pause and resume: XMRig kept, paused through its API.
    {
        const qint64 before = probe.pid();
        m.session()->pauseKeepingMemory(QStringLiteral("paused: paused from your phone"));
        settle();
        QElapsedTimer t;
        t.start();
        m.session()->resumeKept();
        settle();
        probe.until([&] { return probe.mining(); });
        printf("phone pause and resume: %.2f s of hashing lost (same process: %s)\n", double(t.elapsed()) / 1000.0,
               probe.pid() == before ? "yes" : "no");
    }

    m.stopProc(QStringLiteral("bench over"));
    probe.until([&] { return !m.session()->process().child(); }, 10000);
    // The measurements below wait for programs of their own on purpose.
    printf("longest event-loop stall: %lld ms (goal: none over 100 ms)\n", qlonglong(stalls.longest));

    const double heard = inputHeardMs();
    if (heard < 0)
        printf("input heard: not measured (needs Xvfb and xdotool)\n");
    else
        printf("input heard: %.0f ms from a key press on X11 to the model (xdotool's own start included)\n", heard);

    // The foreground program alone, then beside mining on every core.
    {
        const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
        const quint64 alone = foregroundRounds(3000);
        MinerProcess miner;
        const QString program = real ? exe : QStringLiteral("/bin/sh");
        const QStringList args = real
            ? QStringList{QStringLiteral("--bench=10M"), QStringLiteral("--threads=%1").arg(cores),
                          QStringLiteral("--cpu-priority=0"), QStringLiteral("--no-color")}
            : QStringList{QStringLiteral("-c"),
                          QStringLiteral("for i in $(seq %1); do chrt --idle 0 sh -c 'while :; do :; done' & done; wait")
                              .arg(cores)};
        if (const std::optional<QString> failed = miner.start(program, args, dir.path(), cores, QDateTime::currentDateTimeUtc())) {
            printf("foreground: could not start the miner (%s)\n", qPrintable(*failed));
        } else {
            spin(real ? 30000 : 1000);  // a real XMRig builds its dataset first
            const quint64 beside = foregroundRounds(3000);
            // The stand-in's loops are the shell's children.
            QProcess::execute(QStringLiteral("/usr/bin/pkill"), {QStringLiteral("-KILL"), QStringLiteral("-P"),
                                                                QString::number(miner.child()->processId())});
            miner.stop();
            miner.finish();
            printf("foreground: %.2f of its speed beside mining on all %d cores (goal: 0.9 at least)\n",
                   double(beside) / double(std::max<quint64>(alone, 1)), cores);
        }
    }
    m.shutdown();
    return 0;
}
