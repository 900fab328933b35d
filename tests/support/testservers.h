// Servers a test starts for itself and stops when it goes: a dbus-daemon
// with the session configuration (anyone may own any name) and an Xvfb.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

struct DBusDaemon {
    QProcess proc;
    QString address;

    bool start()
    {
        proc.setProgram(QStringLiteral("dbus-daemon"));
        proc.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        proc.start();
        if (!proc.waitForStarted())
            return false;
        while (!proc.canReadLine())
            if (!proc.waitForReadyRead(10000))
                return false;
        address = QString::fromUtf8(proc.readLine().trimmed());
        return !address.isEmpty();
    }
    ~DBusDaemon()
    {
        proc.terminate();
        proc.waitForFinished(5000);
    }
};

// An Xvfb with `screen` (WIDTHxHEIGHTxDEPTH) and `extra` arguments; its
// display name (":N") once started.
struct XvfbServer {
    QProcess x;
    QByteArray display;

    bool start(const QString &screen = QStringLiteral("1024x768x24"), const QStringList &extra = {})
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        x.setProgram(xvfb);
        x.setArguments(QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                   QStringLiteral("tcp")}
                       + extra + QStringList{QStringLiteral("-screen"), QStringLiteral("0"), screen});
        x.start();
        if (!x.waitForStarted())
            return false;
        while (!x.canReadLine())
            if (!x.waitForReadyRead(20000))
                return false;
        display = ':' + x.readLine().trimmed();
        return true;
    }
    ~XvfbServer()
    {
        x.terminate();
        x.waitForFinished(5000);
    }
};
