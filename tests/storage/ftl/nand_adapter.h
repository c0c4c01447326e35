// The emulator's NAND model behind the flash translation layer's driver operations: a thin
// adapter that fills a T_NANDFLASH whose layer-form and single-page operations call NandMedium.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nand_medium.h"
#include "storage/ftl/nand_driver.h"
#include "storage/ftl/nftl.h"

namespace ftltest {

struct NandAdapter {
    emu::NandMedium* Nand = nullptr;
    T_NANDFLASH Driver{};
    uint64_t SetBadCalls = 0;
    uint64_t EraseCalls = 0;       // layer-form erase calls
    uint64_t PairEraseCalls = 0;   // of them with two blocks
    uint64_t WriteCalls = 0;       // layer-form page writes (any page count)
    uint64_t ReadCalls = 0;        // layer-form page reads (any page count)
    bool SetBadFails = false;   // the driver answers 0 to mark-bad (and does not mark)
};

// Fills adapter->Driver for `nand` (which the adapter does not own).
void AttachNand(NandAdapter* adapter, emu::NandMedium* nand);

emu::NandGeometry Geometry(uint32_t blocks, uint32_t pagesPerBlock, uint32_t pageSize = 2048, uint32_t chips = 1);

// Installs the test host's table in the layer (once per process is enough; repeated is harmless).
void InitLibrary();

// Reserve entries for `blocks` from block 0 with `perZone` reserve blocks in every zone.
std::vector<uint16_t> Reserve(uint32_t blocks, uint16_t perZone);

// Destroys every partition, then the medium.
void DestroyAll(T_MEDIUM* ftl, const std::vector<T_MEDIUM*>& partitions);

// A page of `bytes` bytes describing itself: page number, version and a checksum.
std::vector<uint8_t> Payload(uint32_t bytes, uint32_t unit, uint32_t version);
// The version encoded in a payload, -1 when it is erased (all 0xFF) and -2 when it is not a valid
// payload of `unit`.
int64_t PayloadVersion(const uint8_t* data, uint32_t bytes, uint32_t unit);

// Programs the layer made, through any adapter of this process, of a page that was not erased or
// not above the pages programmed since its block's erase (the NAND model's violations).
uint64_t ProgramViolations();

// Counts of programs, erases and spare reads over every block.
emu::NandCounters Totals(const emu::NandMedium& nand);

}  // namespace ftltest
