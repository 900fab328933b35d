// The fee ledger: the fee is paid in mining time. Owed time is counted while
// the miner works for the user; once enough is owed the miner works for the
// Tolva fee account until the debt is paid, then for the user again.
//
// It owns the fee terms (the fee account and its percentage), the owed time
// (as the service last said plus what was counted here since), the fee period
// (paying or not, seconds left) and the clocks of its steps. It is plain
// arithmetic over values: the caller passes the monotonic time in, and acts
// on the Outcome (write the fee file, log, restart the miner). Only the model
// changes the ledger it holds (Miner::changeFee), so that every figure the
// window shows is announced when it moves.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <optional>

class FeeLedger {
public:
    // What a change asks of its owner besides the new figures.
    struct Outcome {
        bool save = false;     // write the fee file
        QString log;           // a line for the activity log, or none
        QString switchReason;  // stop the miner with this reason, or none; the
                               // next launch mines for the other account
    };

    // ---- the figures -------------------------------------------------------
    const std::optional<QString> &user() const { return m_user; }
    double pct() const { return m_pct; }
    double owed() const { return m_owed; }
    bool paying() const { return m_paying; }
    double left() const { return m_left; }
    // Length of the fee period being paid (seconds); after a restart only
    // what was left of it is known.
    double period() const { return std::max(m_period, m_left); }
    // Owed time counted here since the service last said.
    double owedLocal() const { return m_owedLocal; }
    // Monotonic time of the last step; none after a pause.
    std::optional<double> lastStep() const { return m_lastStep; }
    // Mining was just started by hand: the next step uses the lower threshold.
    bool sessionStart() const { return m_sessionStart; }
    // Monotonic time fee terms last arrived from the service.
    std::optional<double> lastHeard() const { return m_lastHeard; }

    // ---- setting figures (the window's fields, a start, tests) -------------
    void setTerms(const std::optional<QString> &user, double pct);
    void setUser(const std::optional<QString> &user) { m_user = user; }
    void setPct(double pct) { m_pct = pct; }
    void setOwed(double owed) { m_owed = owed; }
    void setOwedLocal(double owed) { m_owedLocal = owed; }
    void setPaying(bool paying) { m_paying = paying; }
    void setLeft(double left) { m_left = left; }
    void setLastStep(std::optional<double> t) { m_lastStep = t; }
    void setSessionStart(bool start) { m_sessionStart = start; }
    void setLastHeard(std::optional<double> t) { m_lastHeard = t; }

    // ---- storage ("fee-state.json") ----------------------------------------
    // Takes the file's terms, owed time and period when they are sound; a file
    // with unusable terms is ignored as a whole.
    void restore(const QByteArray &fileBytes);
    QByteArray stored() const;

    // ---- the arithmetic ----------------------------------------------------
    // Fee terms from the service (`info`), with the owed time it keeps, heard
    // at monotonic time `uptime`.
    Outcome applyTerms(const QJsonObject &info, std::optional<double> owedSecs, double uptime);
    // One supervisor step at monotonic time `uptime`: counts owed time (or
    // pays it off) while `mining`, and starts or ends a fee period.
    Outcome step(double uptime, bool mining);
    // Mining is paused: the next step counts nothing.
    void pauseSteps() { m_lastStep.reset(); }

    // Fee terms arrived in the last half hour.
    bool heardRecently(double uptime) const;
    // The pool user while paying: the fee account with its worker suffix.
    std::optional<QString> payingUser() const;
    // `text` with the fee account's name replaced, for what the user sees.
    QString hideAccount(const QString &text) const;
    // The owed time the rig report tells the service, once terms are known.
    std::optional<double> reportedOwed() const;

private:
    std::optional<QString> m_user;
    double m_pct = 0;
    double m_owed = 0;
    bool m_paying = false;
    double m_left = 0;
    double m_period = 0;
    double m_owedLocal = 0;
    std::optional<double> m_lastStep;
    bool m_sessionStart = false;
    std::optional<double> m_lastHeard;
};
