// Shared test set-up: a temporary support folder, endpoints pointing at
// 127.0.0.1, and a host whose readings and clocks the test controls.
#pragma once

#include "model/appmodel.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

// What the fake host reports; change the members at any time.
struct HostState {
    Thermal thermal = Thermal::Nominal;
    bool onBattery = false;
    QString cpuName = QStringLiteral("Test CPU 8-Core");
    int cores = 8;
    QString computerName = QStringLiteral("test-rig");
    double uptime = 100000;  // monotonic seconds
    QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(12, 0, 0));
    // By default a desktop that tells nothing of the person.
    std::shared_ptr<DesktopFacts> desktop = std::make_shared<DesktopFacts>();
    // The programs running, and the processor times so far (`miner` is
    // XMRig's, handed out only when XMRig is asked for).
    QSet<QString> programs;
    CpuTimes cpu;
    // The energy counters as read now; none by default.
    EnergyReading energy;

    // Moves both clocks forward.
    void advance(double seconds)
    {
        uptime += seconds;
        now = now.addMSecs(qint64(seconds * 1000));
    }
};

// A Host reading from `state` (kept alive by the Host's functions).
Host fakeHost(std::shared_ptr<HostState> state);

// Endpoints with the support folder in `dir`, the service at `apiBase`.
Endpoints testEndpoints(const QString &dir, const QString &apiBase = QStringLiteral("http://127.0.0.1:9/api"));

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();

// Path of the built XMRig stand-in.
QString fakeXmrigPath();

// Installs the XMRig stand-in as "xmrig/xmrig" in the support folder `dir`:
// a small shell script that runs the stand-in with the environment given.
void installFakeXmrig(const QString &dir, const QStringList &env = {});

// Waits (processing events) until the model has no pending jobs.
bool waitForJobs(AppModel &m, int timeoutMs = 20000);

// Waits (processing events) until the model's XMRig has exited and is released.
bool waitForStop(AppModel &m, int timeoutMs = 10000);

// Writes a file, creating its folder.
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// The system's XMRig as a package manager would have put it there: a
// stand-in at `place` that answers --version with `versionAnswer` and
// otherwise runs the XMRig stand-in, and a dpkg-query stand-in first on
// PATH (PATH is restored on destruction) that answers for `place` as told.
class PackagedXmrig {
public:
    enum Owner { Owned, NotOwned, Silent };
    PackagedXmrig(const QString &scratch, const QString &place, Owner owner,
                  const QByteArray &versionAnswer = "XMRig 6.22.2\n built on Jan 11 2025 with GCC 14.2.0\n");
    ~PackagedXmrig();
    PackagedXmrig(const PackagedXmrig &) = delete;
    PackagedXmrig &operator=(const PackagedXmrig &) = delete;

    // Whether the XMRig stand-in was run at all (with --version or to mine).
    bool ran() const;

private:
    QString m_scratch;
    QByteArray m_path;
};
