#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

Host fakeHost(std::shared_ptr<HostState> st)
{
    // The functions share ownership of the state and read it when called, so a change made by a
    // test shows at the next reading. The desktop differs: its pointer is read once, here, so
    // change the object it points to and do not replace the pointer later.
    Host h;
    h.thermal = [st] { return st->thermal; };
    h.onBattery = [st] { return st->onBattery; };
    h.cpuName = [st] { return st->cpuName; };
    h.activeCores = [st] { return st->cores; };
    h.computerName = [st] { return st->computerName; };
    h.uptime = [st] { return st->uptime; };
    h.now = [st] { return st->now; };
    h.desktop = HeldDesktop::maker(st->desktop);
    h.programs = [st] { return st->programs; };
    h.cpuTimes = [st](qint64 minerPid) {
        // Works on a copy: zeroing the miner's share for pid 0 leaves the state's own figure for a
        // later call with a real pid.
        CpuTimes t = st->cpu;
        if (minerPid == 0)
            t.miner = 0;
        return t;
    };
    h.energy = [st] { return st->energy; };
    return h;
}

Endpoints testEndpoints(const QString &dir, const QString &apiBase)
{
    Endpoints e;
    e.apiBase = apiBase;
    // Names under .test are reserved for testing, so no public host answers to them.
    e.websiteHost = QStringLiteral("rigs.example.test");
    e.poolHosts = {QStringLiteral("global.pool.test"), QStringLiteral("eu.pool.test"),
                   QStringLiteral("us.pool.test"),     QStringLiteral("sa.pool.test"),
                   QStringLiteral("sg.pool.test"),     QStringLiteral("hk.pool.test"),
                   QStringLiteral("ru.pool.test"),     QStringLiteral("me.pool.test")};
    e.xmrigURL = QStringLiteral("http://127.0.0.1:9/xmrig.tar.gz");
    e.xmrigSHA = QString(64, QLatin1Char('0'));
    e.poolWebsite = QStringLiteral("pool.example.test");
    e.supportDir = dir;
    // Where the system's XMRig would be: inside the test's folder, empty
    // unless a test places a stand-in there.
    e.systemXmrig = {dir + QStringLiteral("/system/usr/bin/xmrig")};
    return e;
}

int freePort()
{
    QTcpServer s;
    // Port 0 lets the system choose. The socket closes on return, so the port is free but not
    // reserved for the caller.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

QString fakeXmrigPath()
{
    return QStringLiteral(FAKE_XMRIG_PATH);
}

void installFakeXmrig(const QString &dir, const QStringList &env)
{
    QByteArray script = "#!/bin/sh\n";
    // An entry is NAME=value, quoted as a whole: "A=b c" becomes export 'A=b c'. It must hold no
    // single quote, which would end the quoting.
    for (const QString &kv : env)
        script += "export '" + kv.toUtf8() + "'\n";
    script += "exec '" + fakeXmrigPath().toUtf8() + "' \"$@\"\n";
    const QString path = dir + QStringLiteral("/xmrig/xmrig");
    writeFile(path, script);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

bool waitForJobs(AppModel &m, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m.jobs().pending() == 0; }, timeoutMs);
}

bool waitForStop(AppModel &m, int timeoutMs)
{
    return QTest::qWaitFor([&] { return !m.session()->process().child(); }, timeoutMs);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// A missing file and an empty one both give an empty array; check for existence separately where
// that matters.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {

void writeScript(const QString &path, const QByteArray &script)
{
    writeFile(path, script);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

} // namespace

PackagedXmrig::PackagedXmrig(const QString &scratch, const QString &place, Owner owner,
                             const QByteArray &versionAnswer)
    : m_scratch(scratch), m_path(qgetenv("PATH"))
{
    const QByteArray ran = QFile::encodeName(scratch + QStringLiteral("/xmrig-ran"));
    // The arguments are logged before anything else, so a mere --version call counts for ran()
    // too. With an empty place no script is written.
    if (!place.isEmpty())
        writeScript(place, "#!/bin/sh\n"
                           "echo \"$@\" >> '" + ran + "'\n"
                           "if [ \"$1\" = --version ]; then printf '%s' '" + versionAnswer + "'; exit 0; fi\n"
                           "exec '" + QFile::encodeName(fakeXmrigPath()) + "' \"$@\"\n");
    QByteArray answer;
    switch (owner) {
    // Answers for exactly this path; other queries fail as if no package owned the file.
    case Owned:
        answer = "if [ \"$1\" = -S ] && [ \"$2\" = '" + QFile::encodeName(place) + "' ]; then\n"
                 "  echo \"xmrig: $2\"; exit 0\nfi\n"
                 "echo \"dpkg-query: no path found matching pattern $2\" >&2; exit 1\n";
        break;
    case NotOwned:
        answer = "echo \"dpkg-query: no path found matching pattern $2\" >&2; exit 1\n";
        break;
    case Silent:
        // Outlasts a caller's patience, to test its time-out.
        answer = "exec sleep 600\n";
        break;
    }
    const QString bin = scratch + QStringLiteral("/bin");
    writeScript(bin + QStringLiteral("/dpkg-query"), "#!/bin/sh\n" + answer);
    // The new folder goes in front, so its dpkg-query is found first while sh, sleep and the rest
    // stay reachable.
    qputenv("PATH", QFile::encodeName(bin) + ':' + m_path);
}

PackagedXmrig::~PackagedXmrig()
{
    qputenv("PATH", m_path);
}

bool PackagedXmrig::ran() const
{
    return QFile::exists(m_scratch + QStringLiteral("/xmrig-ran"));
}
