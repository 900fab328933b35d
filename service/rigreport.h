// The rig report: what this machine is doing, sent to the service about
// every half minute, and the phone's commands that come back in the reply.
// Built from plain facts; nothing here changes any state.
#pragma once

#include "core/host.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct RigFacts {
    QString worker;
    bool want = false;
    bool running = false;
    QString pausedFor;
    double hashrate = 0;
    int accepted = 0;
    double runSecs = 0;  // seconds since the current child was launched
    int cpuPercent = 0;
    int workPercent = 0;
    bool allowRemote = false;
    QString cpuName;
    bool feeMode = false;
    Thermal thermal = Thermal::Nominal;
    double lifetimeHours = 0;         // the run's unbooked time included
    QString minerVersion;             // "6.27.0"; empty when not known
    int exits = 0;                    // XMRig's exits by itself in the last hour
    // Electricity: the watts mining adds and where the figure comes from
    // ("measured" or "entered"; empty when unknown), and the kWh price.
    double powerWatts = 0;
    QString powerSource;
    double kwhPrice = 0;
    QString currency;
    std::optional<double> owedSecs;   // once fee terms are known
    // Ids of phone commands taken in since the last report that reached the
    // service; the service keeps a command until it is named here.
    QList<qint64> receivedCmds;
};

QJsonObject rigReportBody(const RigFacts &facts);

// A command from the phone, as the report's reply carries it.
struct PhoneCommand {
    enum Kind { None, Pause, Resume, Workload } kind = None;
    int workPercent = 0;  // for Workload
};
PhoneCommand phoneCommand(const QString &cmd);
