#include "core/miner.h"

QJsonObject Miner::reportBody() const { return {}; }  // placeholder until the report lands
QCoro::Task<> Miner::report() { co_return; }
