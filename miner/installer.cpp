#include "core/miner.h"

QCoro::Task<> Miner::install()
{
    co_return;  // placeholder until the installer lands
}
