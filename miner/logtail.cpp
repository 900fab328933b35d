#include "core/miner.h"

void Miner::readLog() {}  // placeholder until the log tail lands
