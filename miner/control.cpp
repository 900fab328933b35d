// The Start/Stop button.
#include "core/miner.h"

namespace {

// The asynchronous half of Start: mining is wanted only once the fee terms
// have been asked for.
QCoro::Task<> startMining(Miner *m)
{
    co_await m->updateFee(true);
    m->setWant(true);
    m->setPausedFor(QString());
    m->setAccepted(0);
    m->setRejected(0);
    m->tick();
}

} // namespace

void Miner::toggle()
{
    if (m_want) {
        setWant(false);
        setPausedFor(QString());
        remotePause = false;
        stopProc(QStringLiteral("Stop button"));
        return;
    }

    remotePause = false;
    if (const std::optional<QString> problem = validate()) {
        setMessage(*problem);
        return;
    }
    save();
    setMessage(QString());
    sessionStart = true;
    startJob([this] { return startMining(this); });
}
