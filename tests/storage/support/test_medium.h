// Sector media for storage tests: RAM-backed and file-backed T_MEDIUM with call counters and
// fault injection. Destroy the medium through medium->Destroy(medium).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/medium.h"

namespace testhost {

struct MediumOptions {
    uint32_t Sectors = 0;
    uint8_t SecBit = 9;
    uint8_t SecPerPageBit = 0;
    uint8_t Kind = MEDIUM_KIND_MEMDEV;
    bool WithRelease = false;
};

// What a test medium did, and the faults it is told to produce.
struct MediumState {
    uint64_t ReadCalls = 0, WriteCalls = 0, FlushCalls = 0, ReleaseCalls = 0;
    uint64_t SectorsRead = 0, SectorsWritten = 0;
    std::vector<std::pair<uint32_t, uint32_t>> Released;   // (first, count)
    std::set<uint32_t> BadReadSectors;    // a read that touches one stops before it
    std::set<uint32_t> BadWriteSectors;   // a write that touches one stops before it
    long WritesBeforeFailure = -1;        // after this many more write calls, writes fail
};

T_MEDIUM* NewRamMedium(const MediumOptions& options);
// A medium over an image file; `create` makes (or truncates) a sparse file of the medium's size.
T_MEDIUM* NewFileMedium(const std::string& path, const MediumOptions& options, bool create);
MediumState& StateOf(T_MEDIUM* medium);
// RAM media: the bytes of the medium.
uint8_t* RamBytes(T_MEDIUM* medium);
// Copies a RAM medium into an image file, or an image file into a RAM medium.
bool SaveRam(T_MEDIUM* medium, const std::string& path);
bool LoadRam(T_MEDIUM* medium, const std::string& path);

}  // namespace testhost
