#include "core/miner.h"

QCoro::Task<> Miner::loadEstimate() { co_return; }  // placeholder until the estimate lands
