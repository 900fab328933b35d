#include "core/miner.h"

// placeholders until fee accounting lands
void Miner::loadFee() {}
void Miner::saveFee() {}
void Miner::applyFeeInfo(std::optional<QJsonObject>, std::optional<double>) {}
QCoro::Task<> Miner::updateFee(bool) { co_return; }
void Miner::feeTick(bool) {}
