#include "core/miner.h"

void Miner::toggle() {}  // placeholder until Start/Stop lands
