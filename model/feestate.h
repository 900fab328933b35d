// FeeState: the fee as the window sees it. It owns the ledger (terms, owed
// time, fee periods) and its file, and announces each figure the way the
// window shows it: the time left in whole minutes, the owed time in whole
// seconds. Every change to the ledger goes through change().
#pragma once

#include "service/feeledger.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

class FeeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the model")

    Q_PROPERTY(double pct READ pct WRITE setPct NOTIFY pctChanged)
    // Mining for the fee account now.
    Q_PROPERTY(bool paying READ paying WRITE setPaying NOTIFY payingChanged)
    // Announced when its whole minutes (rounded up) change.
    Q_PROPERTY(double left READ left WRITE setLeft NOTIFY leftChanged)
    // The fee period being paid, in seconds.
    Q_PROPERTY(double period READ period NOTIFY payingChanged)
    // Announced when its whole seconds change.
    Q_PROPERTY(double owed READ owed WRITE setOwed NOTIFY owedChanged)

public:
    // The ledger is kept in `path` ("fee-state.json"), read at once.
    explicit FeeState(QString path, QObject *parent = nullptr);

    const FeeLedger &ledger() const { return m_ledger; }
    double pct() const { return m_ledger.pct(); }
    void setPct(double v);
    bool paying() const { return m_ledger.paying(); }
    void setPaying(bool v);
    double left() const { return m_ledger.left(); }
    double period() const { return m_ledger.period(); }
    void setLeft(double v);
    double owed() const { return m_ledger.owed(); }
    void setOwed(double v);

    // Runs `change` on the ledger and announces every figure that moved.
    void change(const std::function<void(FeeLedger &)> &change);
    // Fee terms from the service, heard at monotonic time `uptime`.
    FeeLedger::Outcome applyTerms(const QJsonObject &info, std::optional<double> owedSecs, double uptime);
    // One supervisor step while mining is wanted and not paused.
    FeeLedger::Outcome step(double uptime, bool mining);
    // Writes the ledger to its file, whole or not at all.
    void save() const;
    const QString &path() const { return m_path; }

signals:
    void pctChanged();
    void payingChanged();
    void leftChanged();
    void owedChanged();

private:
    void announce(const FeeLedger &before);

    const QString m_path;
    FeeLedger m_ledger;
};
