// Reading a rig's report (POST /api/rig): which members it may carry, of
// which type, and what of it is kept.
#pragma once

#include "store/store.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolva {

// The most command ids one report may confirm as received.
inline constexpr int kMaxReceivedIds = 20;

// The longest text member of a rig report that is kept (longer ones are cut).
inline constexpr int kMaxReportText = 256;
QString boundedText(const QString &s);
// The longest pause reason kept with a history point: every point of a
// day's history may carry one, and the application's reasons are short.
inline constexpr int kMaxHistoryWhy = 64;

// "1.23 kH/s" -> 1230; anything that is not a speed -> 0.
double parseHashrate(const QString &text);

struct RigReport {
    QString worker;
    RigStatus status = RigStatus::Stopped;
    QJsonObject kept;                 // what is stored: known members only, texts cut
    bool feeMode = false;
    double hps = 0;                   // the speed while mining, else 0
    QString why;                      // a paused rig's reason, cut for its history point; else empty
    std::optional<double> ownCount;  // "owedSecs", the rig's own count of owed fee seconds
    // "received": the ids of delivered commands the rig has taken in. Its
    // presence (even empty) says the rig confirms what it gets, so a
    // command handed to it stays stored until it is confirmed.
    std::optional<QList<qint64>> received;
};

// The report in `o`, or nullopt with the reason (a 400 answer's text) in *error.
std::optional<RigReport> readRigReport(const QJsonObject &o, QString *error);

// Every member a report may carry (wire/rigreport.h names them), in no
// particular order: those readRigReport() keeps and the two it takes apart.
QStringList rigReportMembers();

} // namespace tolva
