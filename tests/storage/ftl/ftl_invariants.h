// White-box checks of an FTL medium's zones against what the NAND holds: the free pool's
// accounting, that pool, chains, collections, table block, save block and bad blocks are disjoint
// and cover the zone, that pool blocks are erased, the bounds of chains, collections, the chain
// store and the windows, and the save-block marker rule. Reads only (table and spare reads).
#pragma once

#include <string>

#include "nand_medium.h"
#include "storage/medium.h"

namespace ftltest {

// Empty when every check holds, else the first violation found.
std::string CheckInvariants(T_MEDIUM* ftl, const emu::NandMedium& nand);

}  // namespace ftltest
