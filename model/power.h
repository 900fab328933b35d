// The power mining adds, measured from the processor's energy counters:
// the average draw while mining against the average while not mining, over
// the same recent hour. The last measurement is kept in "power.json" in the
// support folder, so that a rig that mines from the moment it starts (and
// so never pauses long enough to measure again) keeps it.
#pragma once

#include "core/host.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>
#include <optional>

class PowerMeter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the model")
    // The watts mining adds, as last measured; 0 until a measurement exists.
    Q_PROPERTY(double measuredWatts READ measuredWatts NOTIFY changed)
    // "measured" (once a measurement exists, even if the counters can no
    // longer be read), "measuring" (counters read, not enough of both
    // states yet), "noCounters" or "unreadable".
    Q_PROPERTY(QString state READ state NOTIFY changed)

public:
    // A reading at most this often, and none for this long after mining
    // starts or stops, while the draw settles.
    static constexpr double sampleSecs = 15;
    static constexpr double settleSecs = 30;
    // The span compared, and how much of each state it needs.
    static constexpr double windowSecs = 3600;
    static constexpr double enoughSecs = 120;
    // A gap between readings longer than this (a suspend, a stalled loop)
    // tells nothing about either state.
    static constexpr double longestGapSecs = 4 * sampleSecs;
    // Differences below this are noise, not a measurement.
    static constexpr double leastWatts = 0.5;

    // `read` empty: a machine with no counters to read. `file`: where the
    // measurement is kept; empty for nowhere.
    explicit PowerMeter(std::function<EnergyReading()> read, QString file = QString(), QObject *parent = nullptr);

    // Called from the supervisor tick with the monotonic clock in seconds.
    void sample(double now, bool mining);

    double measuredWatts() const { return m_measured.value_or(0); }
    QString state() const;

signals:
    void changed();

private:
    struct Span {
        double end = 0;
        bool mining = false;
        double joules = 0;
        double secs = 0;
    };
    void add(const Span &span);
    void setProblem(EnergyReading::Problem p);

    std::function<EnergyReading()> m_read;
    const QString m_file;
    EnergyReading::Problem m_problem = EnergyReading::Problem::None;
    std::optional<bool> m_mining;
    double m_settleUntil = 0;
    std::optional<EnergyReading> m_prev;
    double m_prevAt = 0;
    std::deque<Span> m_spans;
    std::optional<double> m_measured;
    double m_kept = 0;  // the measurement in the file
};
