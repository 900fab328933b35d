// The supervisor tick.
#include "miner.h"

void Miner::tick()
{
    // Filled in with the supervision rules.
}
