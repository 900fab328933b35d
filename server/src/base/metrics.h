// The service's own measurements, kept in memory and written out in the
// Prometheus text exposition format (version 0.0.4) for a scraper. Every
// part of the service counts into the one process-wide Metrics; only the
// figures read from the database at scrape time (rigs reporting lately)
// come from the caller of text().
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <array>
#include <atomic>

namespace tolva {

class Metrics {
public:
    // Why a sign-in or sign-up was refused.
    enum class Refusal { WrongPassword, Throttled, QueueFull, Disabled, SignUpLimit, Count };

    static Metrics &instance();

    // The request paths counted under their own name; any other API path is
    // counted as "/api/other", the mirror as "mirror", the website as "static".
    void setRoutes(const QList<QByteArray> &paths, const QByteArray &mirrorPrefix);

    // One answered request (status 0: the client went away first).
    void request(const QByteArray &path, int status, double seconds);
    void connectionOpened() { ++m_connections; }
    void connectionClosed() { --m_connections; }
    void reportsStored(qint64 n) { m_reports += n; }
    void commandQueued() { ++m_cmdQueued; }
    void commandsQueued(int n) { m_cmdQueued += quint64(std::max(n, 0)); }
    void commandDelivered() { ++m_cmdDelivered; }
    void commandsConfirmed(int n) { m_cmdConfirmed += quint64(std::max(n, 0)); }
    void refused(Refusal why) { ++m_refusals[size_t(why)]; }
    void databaseError() { ++m_dbErrors; }
    // An e-mail attempt ("confirm", or an alert's kind: "stopped", "back",
    // "slow", "paused", "crashing"), a web push attempt (an alert's kind, or
    // "test"), and a pass of the watcher for stopped and sick rigs.
    void mail(const QByteArray &kind, bool sent);
    void push(const QByteArray &kind, bool delivered);
    void alertPass() { ++m_alertPasses; }

    // The exposition text. `rigsActive` is the number of rigs that reported
    // in the last 5 minutes, or negative when it could not be read.
    QByteArray text(qint64 rigsActive) const;

    // The latency histogram's upper bounds, in seconds.
    static constexpr std::array<double, 12> kBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,   0.25,   0.5,   1,    2.5,   10};

private:
    Metrics() = default;
    QByteArray routeOf(const QByteArray &path) const;
    // The parts of text(): the request counts and latencies (under the
    // mutex), then the counters kept as atomics.
    void httpMetrics(QByteArray &out) const;
    void eventMetrics(QByteArray &out, qint64 rigsActive) const;

    struct Latency {
        std::array<quint64, kBuckets.size()> buckets{};  // not cumulative; summed when written
        quint64 count = 0;
        double sum = 0;
    };
    mutable QMutex m_mutex;
    QSet<QByteArray> m_routes;
    QByteArray m_mirrorPrefix;
    QHash<QPair<QByteArray, int>, quint64> m_requests;  // (route, status)
    QHash<QByteArray, Latency> m_latency;               // by route

    std::atomic<qint64> m_connections{0};
    std::atomic<quint64> m_reports{0};
    std::atomic<quint64> m_cmdQueued{0};
    std::atomic<quint64> m_cmdDelivered{0};
    std::atomic<quint64> m_cmdConfirmed{0};
    std::array<std::atomic<quint64>, size_t(Refusal::Count)> m_refusals{};
    std::atomic<quint64> m_dbErrors{0};
    // kind * 2 + failed, for the six kinds of each (metrics.cpp names them)
    std::array<std::atomic<quint64>, 12> m_mails{};
    std::array<std::atomic<quint64>, 12> m_pushes{};
    std::atomic<quint64> m_alertPasses{0};
};

} // namespace tolva
