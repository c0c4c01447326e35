// Builders of memory-device images for mount tests: partition tables and MBRs put into a RAM medium
// byte by byte from the documented layouts, and sectors stamped with their own number so a test can
// tell where a partition medium reads from.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "test_medium.h"

namespace image {

inline void Put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

struct Zone {
    uint32_t Start, Count, Enlarge = 0;
    uint8_t Symbol = 0, Type = 0, Fs = 0, Open = 0;
};

// A table with the magic at `p`; TotalLen as the layout requires unless `totalLen` says otherwise.
inline void PutTable(uint8_t* p, const std::vector<Zone>& zones, int zoneCnt = -1, int64_t totalLen = -1)
{
    const uint32_t n = zoneCnt < 0 ? (uint32_t)zones.size() : (uint32_t)zoneCnt;
    std::memcpy(p, "XEMBOMNT", 8);
    Put32(p + 8, totalLen < 0 ? 16 * (n + 1) : (uint32_t)totalLen);
    Put32(p + 12, 0);
    Put16(p + 16, 0);
    p[18] = (uint8_t)n;
    for (size_t i = 0; i < zones.size(); ++i) {
        uint8_t* e = p + 24 + 16 * i;
        Put32(e, zones[i].Start);
        Put32(e + 4, zones[i].Count);
        Put32(e + 8, zones[i].Enlarge);
        e[12] = zones[i].Symbol;
        e[13] = zones[i].Type;
        e[14] = zones[i].Fs;
        e[15] = zones[i].Open;
    }
}

// MBR entry `index` of the sector at `p` (signature set too).
inline void PutMbrEntry(uint8_t* p, int index, uint8_t boot, uint8_t type, uint32_t lba, uint32_t count)
{
    uint8_t* e = p + 0x1BE + 16 * index;
    e[0] = boot;
    e[4] = type;
    Put32(e + 8, lba);
    Put32(e + 12, count);
    p[510] = 0x55;
    p[511] = 0xAA;
}

// Writes each sector's number into its first four bytes (tables are put over them afterwards).
inline void Stamp(T_MEDIUM* medium)
{
    uint8_t* bytes = testhost::RamBytes(medium);
    const uint32_t size = 1u << medium->SecBit;
    for (uint32_t s = 0; s < medium->Capacity; ++s) Put32(bytes + (size_t)s * size, s);
}

inline uint32_t StampOf(const uint8_t* sector) { return sector[0] | sector[1] << 8 | sector[2] << 16 | (uint32_t)sector[3] << 24; }

}  // namespace image
