#include "power.h"

#include "core/files.h"
#include "core/jsonvalues.h"
#include "core/settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

PowerMeter::PowerMeter(std::function<EnergyReading()> read, QString file, QObject *parent)
    : QObject(parent), m_read(std::move(read)), m_file(std::move(file))
{
    // A damaged or foreign file is no measurement.
    QFile f(m_file);
    if (!m_file.isEmpty() && f.open(QIODevice::ReadOnly)) {
        const std::optional<double> watts =
            jsonNumber(QJsonDocument::fromJson(f.read(4096)).object().value(QLatin1String("watts")));
        if (watts && *watts >= leastWatts && *watts <= powerWattsMax)
            m_measured = m_kept = *watts;
    }
    // Whether there is anything to read is known from the start; the
    // readings that count begin with the first sample.
    m_problem = m_read ? m_read().problem : EnergyReading::Problem::NoCounters;
}

QString PowerMeter::state() const
{
    if (m_measured)
        return QStringLiteral("measured");
    switch (m_problem) {
    case EnergyReading::Problem::NoCounters:
        return QStringLiteral("noCounters");
    case EnergyReading::Problem::Unreadable:
        return QStringLiteral("unreadable");
    case EnergyReading::Problem::None:
        break;
    }
    return QStringLiteral("measuring");
}

void PowerMeter::setProblem(EnergyReading::Problem p)
{
    if (p == m_problem)
        return;
    m_problem = p;
    emit changed();
}

void PowerMeter::sample(double now, bool mining)
{
    if (!m_read)
        return;
    if (m_mining != mining) {
        // The draw takes a while to follow: what comes next belongs to neither state.
        m_mining = mining;
        m_settleUntil = now + settleSecs;
        m_prev.reset();
        return;
    }
    if (now < m_settleUntil || (m_prev && now - m_prevAt < sampleSecs))
        return;

    EnergyReading r = m_read();
    setProblem(r.problem);
    if (r.problem != EnergyReading::Problem::None) {
        m_prev.reset();
        return;
    }
    if (m_prev && m_prev->counters.size() == r.counters.size() && now - m_prevAt <= longestGapSecs) {
        double uj = 0;
        bool ok = true;
        for (qsizetype i = 0; i < r.counters.size() && ok; ++i) {
            const EnergyReading::Counter &a = m_prev->counters[i];
            const EnergyReading::Counter &b = r.counters[i];
            if (b.uj >= a.uj)
                uj += double(b.uj - a.uj);
            else if (b.rangeUj > a.uj)  // wrapped once past its range
                uj += double(b.rangeUj - a.uj) + double(b.uj);
            else
                ok = false;
        }
        if (ok)
            add({now, mining, uj / 1e6, now - m_prevAt});
    }
    m_prev = std::move(r);
    m_prevAt = now;
}

void PowerMeter::add(const Span &span)
{
    m_spans.push_back(span);
    while (!m_spans.empty() && m_spans.front().end < span.end - windowSecs)
        m_spans.pop_front();

    double joules[2] = {0, 0}, secs[2] = {0, 0};
    for (const Span &s : m_spans) {
        joules[s.mining] += s.joules;
        secs[s.mining] += s.secs;
    }
    if (secs[0] < enoughSecs || secs[1] < enoughSecs)
        return;
    // A mining machine that draws no more than an idle one tells nothing
    // (other work ran while mining was paused); the last measurement stays.
    const double watts = joules[1] / secs[1] - joules[0] / secs[0];
    if (!(watts >= leastWatts) || watts > powerWattsMax)
        return;
    const double rounded = std::round(watts * 10) / 10;
    if (m_measured == rounded)
        return;
    m_measured = rounded;
    // Written when it has moved by a watt, not at every tenth of one.
    if (!m_file.isEmpty() && !(std::abs(rounded - m_kept) < 1)) {
        if (writeFileAtomically(m_file, QJsonDocument(QJsonObject{{QStringLiteral("watts"), rounded}}).toJson(QJsonDocument::Compact)))
            m_kept = rounded;
    }
    emit changed();
}
