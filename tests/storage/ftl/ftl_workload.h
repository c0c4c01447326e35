// A model-checked workload over an FTL partition: random writes, reads, releases, flushes, clean
// restarts and power cuts (between calls and inside them, with torn programs and erases), each
// sector's data describing itself (sector, version, checksum) and compared with a plain model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nand_medium.h"

namespace ftltest {

struct WorkOp {
    enum Kind { Write, Read, Release, Flush, Remount, Crash, CutInside } kind = Write;
    uint32_t first = 0;
    uint32_t count = 0;
    int64_t cutAfter = 0;   // CutInside: NAND changes before the cut
    bool torn = false;
};

struct WorkConfig {
    uint32_t blocks = 128;
    uint32_t pagesPerBlock = 64;
    uint32_t pageBytes = 2048;
    uint16_t reserve = 24;
    uint32_t checkEvery = 25;   // invariants every n operations (0: never)
    bool crashes = true;
};

// The operations a seed gives.
std::vector<WorkOp> MakeWorkload(uint32_t seed, uint32_t ops, const WorkConfig& config);
// Runs them from a freshly formatted NAND; empty when every check held, else what failed first.
std::string RunWorkload(const std::vector<WorkOp>& ops, const WorkConfig& config, uint64_t* nandPrograms = nullptr);
// Removes operations while the run still fails; returns the smaller failing list.
std::vector<WorkOp> ShrinkWorkload(std::vector<WorkOp> ops, const WorkConfig& config);
std::string Describe(const std::vector<WorkOp>& ops);

}  // namespace ftltest
