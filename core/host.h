// The host: everything the model reads about the machine it runs on.
// The model holds one Host value; tests replace its members with their own.
#pragma once

#include "platform.h"

#include <QDateTime>
#include <QString>
#include <functional>

// The platform's thermal levels, in rising order.
enum class Thermal { Nominal = 0, Fair = 1, Serious = 2, Critical = 3 };

struct Host {
    std::function<Thermal()> thermal;
    std::function<bool()> onBattery;
    std::function<QString()> cpuName;
    std::function<int()> activeCores;
    std::function<QString()> computerName;
    // Monotonic clock: system uptime in seconds, never jumps with the wall clock.
    std::function<double()> uptime;
    // Wall clock.
    std::function<QDateTime()> now;
    // The words that name this kind of computer in texts and pause reasons.
    PlatformWords words = buildWords();

    // The real machine. `root` prefixes every /sys and /proc path, so tests can
    // point the probes at a fixture tree.
    static Host system(const QString &root = QString());
};

// Linux probes, each reading below `root` ("" means the real file system).
namespace probes {
bool onBattery(const QString &root);
QString cpuName(const QString &root);
Thermal thermal(const QString &root);
int activeCores();
QString computerName(const QString &root);
double uptime();
} // namespace probes

// Free functions over the real machine.
bool onBattery();
QString cpuName();

// Hashrate in hashes per second as display text: "-", "0.50 H/s", "12.3 kH/s"...
QString fmtH(double h);
