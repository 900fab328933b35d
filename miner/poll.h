// The statistics poll: one request to XMRig's own HTTP API and the figures
// read from its summary.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// What a summary tells; a figure the summary lacks is none.
struct MinerSummary {
    std::optional<double> hashrate;     // the 10-second figure, else the 60-second one
    std::optional<qint64> sharesGood;
    qint64 sharesTotal = 0;
    bool hasResults = false;            // the summary has a "results" object
    std::optional<int> threads;         // entries of the per-thread list
    std::optional<qint64> uptime;
    std::optional<bool> paused;         // paused through the API
    QString version;                    // XMRig's own version, "6.27.0"; empty when not named
};

// The summary in an answer: none unless it is a 200 with a JSON object (XMRig's
// refusals, 401 for no token and 403 for another one, are JSON objects too).
std::optional<MinerSummary> readSummary(int status, const QByteArray &body);

// Asks the XMRig API on 127.0.0.1:`port` with `token`; none when no summary
// came back within two seconds.
QCoro::Task<std::optional<MinerSummary>> fetchSummary(int port, QString token);
