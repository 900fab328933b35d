#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

Host fakeHost(std::shared_ptr<HostState> st)
{
    Host h;
    h.thermal = [st] { return st->thermal; };
    h.onBattery = [st] { return st->onBattery; };
    h.cpuName = [st] { return st->cpuName; };
    h.activeCores = [st] { return st->cores; };
    h.computerName = [st] { return st->computerName; };
    h.uptime = [st] { return st->uptime; };
    h.now = [st] { return st->now; };
    h.presence = [st] { return st->presence; };
    h.powerSaver = [st] { return st->powerSaver; };
    return h;
}

Endpoints testEndpoints(const QString &dir, const QString &apiBase)
{
    Endpoints e;
    e.apiBase = apiBase;
    e.websiteHost = QStringLiteral("rigs.example.test");
    e.poolHosts = {QStringLiteral("global.pool.test"), QStringLiteral("eu.pool.test"),
                   QStringLiteral("us.pool.test"),     QStringLiteral("sa.pool.test"),
                   QStringLiteral("sg.pool.test"),     QStringLiteral("hk.pool.test"),
                   QStringLiteral("ru.pool.test"),     QStringLiteral("me.pool.test")};
    e.xmrigURL = QStringLiteral("http://127.0.0.1:9/xmrig.tar.gz");
    e.xmrigSHA = QString(64, QLatin1Char('0'));
    e.poolWebsite = QStringLiteral("pool.example.test");
    e.supportDir = dir;
    return e;
}

int freePort()
{
    QTcpServer s;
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
    for (const QString &kv : env)
        script += "export '" + kv.toUtf8() + "'\n";
    script += "exec '" + fakeXmrigPath().toUtf8() + "' \"$@\"\n";
    const QString path = dir + QStringLiteral("/xmrig/xmrig");
    writeFile(path, script);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

bool waitForJobs(Miner &m, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m.pendingJobs() == 0; }, timeoutMs);
}

bool waitForStop(Miner &m, int timeoutMs)
{
    return QTest::qWaitFor([&] { return !m.process().child(); }, timeoutMs);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
