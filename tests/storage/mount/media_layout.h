// Independent reader of what the low format puts on a memory device: the partition table of sector 1
// and the MBR of sector 0, decoded from their documented byte offsets with helpers of its own (it
// shares no code with the writer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace layout {

inline uint32_t U16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
inline uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

struct Zone {
    uint32_t Start, Count, Enlarge;
    uint8_t Symbol, Type, Fs, Open;
};

struct Table {
    bool Magic = false;
    uint32_t TotalLen = 0, BootBlock = 0, Pointer = 0;
    uint32_t RsvBlkNum = 0, ZoneCnt = 0, Pad = 0;
    std::vector<Zone> Zones;
};

// Table at `p` (magic at offset 0), at most 26 entries read.
inline Table ReadTable(const uint8_t* p)
{
    Table t;
    t.Magic = std::string((const char*)p, 8) == "XEMBOMNT";
    t.TotalLen = U32(p + 8);
    t.BootBlock = U32(p + 12);
    t.RsvBlkNum = U16(p + 16);
    t.ZoneCnt = p[18];
    t.Pad = p[19];
    t.Pointer = U32(p + 20);
    for (uint32_t i = 0; i < t.ZoneCnt && i < 26; ++i) {
        const uint8_t* e = p + 24 + 16 * i;
        t.Zones.push_back(Zone{U32(e), U32(e + 4), U32(e + 8), e[12], e[13], e[14], e[15]});
    }
    return t;
}

struct Chs {
    uint32_t Head, Sector, Cylinder;
};

inline Chs ReadChs(const uint8_t* p) { return Chs{p[0], (uint32_t)(p[1] & 0x3F), (uint32_t)p[2] | (uint32_t)(p[1] & 0xC0) << 2}; }

struct MbrEntry {
    uint8_t Boot, Type;
    Chs First, Last;
    uint32_t Lba, Count;
};

inline MbrEntry ReadMbrEntry(const uint8_t* sector, int index)
{
    const uint8_t* e = sector + 0x1BE + 16 * index;
    return MbrEntry{e[0], e[4], ReadChs(e + 1), ReadChs(e + 5), U32(e + 8), U32(e + 12)};
}

inline bool MbrSigned(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// CHS of an LBA on the 255-head, 63-sector geometry (cylinder not clamped, 10 bits kept).
inline Chs ChsOf(uint32_t lba) { return Chs{lba % 16065 / 63, lba % 63 + 1, (lba / 16065) & 0x3FF}; }

}  // namespace layout
