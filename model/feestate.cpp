#include "feestate.h"

#include "core/files.h"

#include <QFile>

#include <cmath>

FeeState::FeeState(QString path, QObject *parent) : QObject(parent), m_path(std::move(path))
{
    QFile f(m_path);
    m_ledger.restore(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
}

void FeeState::change(const std::function<void(FeeLedger &)> &change)
{
    const FeeLedger before = m_ledger;
    change(m_ledger);
    announce(before);
}

void FeeState::announce(const FeeLedger &before)
{
    if (before.pct() != m_ledger.pct())
        emit pctChanged();
    if (before.paying() != m_ledger.paying())
        emit payingChanged();
    // The count moves with every tick, but the window shows the fee
    // period's time left in whole minutes and the owed time in whole
    // seconds: those are announced when they change, not every step.
    if (std::ceil(before.left() / 60) != std::ceil(m_ledger.left() / 60))
        emit leftChanged();
    if (std::lround(before.owed()) != std::lround(m_ledger.owed()))
        emit owedChanged();
}

void FeeState::setPct(double v) { change([v](FeeLedger &f) { f.setPct(v); }); }
void FeeState::setPaying(bool v) { change([v](FeeLedger &f) { f.setPaying(v); }); }
void FeeState::setLeft(double v) { change([v](FeeLedger &f) { f.setLeft(v); }); }
void FeeState::setOwed(double v) { change([v](FeeLedger &f) { f.setOwed(v); }); }

FeeLedger::Outcome FeeState::applyTerms(const QJsonObject &info, std::optional<double> owedSecs, double uptime)
{
    FeeLedger::Outcome outcome;
    change([&](FeeLedger &f) { outcome = f.applyTerms(info, owedSecs, uptime); });
    return outcome;
}

FeeLedger::Outcome FeeState::step(double uptime, bool mining)
{
    FeeLedger::Outcome outcome;
    change([&](FeeLedger &f) { outcome = f.step(uptime, mining); });
    return outcome;
}

void FeeState::save() const
{
    // Replaced whole or not at all: a torn file would lose the fee debt or
    // break off a fee period at the next start.
    writeFileAtomically(m_path, m_ledger.stored());
}
