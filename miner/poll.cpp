#include "core/miner.h"

QCoro::Task<> Miner::poll()
{
    co_return;  // placeholder until the statistics poll lands
}
