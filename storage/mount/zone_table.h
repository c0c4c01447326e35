// The partition table of this system's devices: the magic "XEMBOMNT", a 16-byte header and 16-byte
// zone entries, all little-endian. On a memory device it sits in sector 1; on a NAND chip in the last
// pages of a block near the start of the chip, followed there by a 16-bit 0 and the reserve
// information of the translation zones. The old NAND layout (no magic, last page of block 0) is read
// only.
//
//   offset  size  field
//   0       8     magic
//   8       4     TotalLen   16 x (Zone_Cnt + 1): header plus entries
//   12      4     BootBlock  NAND: block the low format started at; memory device: its start sector
//   16      2     RsvBlkNum  reserve blocks per 2048 blocks of a translation zone
//   18      1     Zone_Cnt   at most 26
//   19      1     pad        0
//   20      4     pointer    written as 0, never read
//   24      16n   entries    {StartAddr, AddrCnt, EnlargeCnt, Symbol, ZoneType, FSType, Open_Flag}
#pragma once

#include <cstddef>
#include <cstdint>

namespace mount {

constexpr uint8_t ZONE_TABLE_MAGIC[8] = {'X', 'E', 'M', 'B', 'O', 'M', 'N', 'T'};
constexpr uint32_t ZONE_TABLE_MAGIC_BYTES = 8;
constexpr uint32_t ZONE_TABLE_HEADER_BYTES = 16;
constexpr uint32_t ZONE_INFO_BYTES = 16;
constexpr uint32_t ZONE_TABLE_MAX_ZONES = 26;
// Magic, header and 26 entries.
constexpr uint32_t ZONE_TABLE_MAX_BYTES = ZONE_TABLE_MAGIC_BYTES + ZONE_TABLE_HEADER_BYTES * (ZONE_TABLE_MAX_ZONES + 1);
constexpr uint8_t ZONE_TYPE_FTL = 5;       // low nibble of ZoneType: a flash translation zone
constexpr uint8_t ZONE_SYMBOL_FTL = 190;   // Symbol of a translation zone (row letter 255)
// Largest reserve-information block, and the shortest reserve entry (length and zone index).
constexpr uint32_t RSV_INFO_MAX_BYTES = 512;
constexpr uint32_t RSV_ENTRY_MIN_BYTES = 4;

struct T_ZONE_INFO {
    uint32_t StartAddr;
    uint32_t AddrCnt;
    uint32_t EnlargeCnt;
    uint8_t Symbol;
    uint8_t ZoneType;
    uint8_t FSType;
    uint8_t Open_Flag;
};
static_assert(sizeof(T_ZONE_INFO) == ZONE_INFO_BYTES);
static_assert(offsetof(T_ZONE_INFO, AddrCnt) == 4 && offsetof(T_ZONE_INFO, EnlargeCnt) == 8);
static_assert(offsetof(T_ZONE_INFO, Symbol) == 12 && offsetof(T_ZONE_INFO, ZoneType) == 13);
static_assert(offsetof(T_ZONE_INFO, FSType) == 14 && offsetof(T_ZONE_INFO, Open_Flag) == 15);

// Header and entries in memory (the pointer field is not kept).
struct T_ZONE_TABLE {
    uint32_t TotalLen;
    uint32_t BootBlock;
    uint16_t RsvBlkNum;
    uint8_t Zone_Cnt;
    T_ZONE_INFO Zones[ZONE_TABLE_MAX_ZONES];
};

// Field offsets from the start of the header (after the magic).
enum : uint32_t {
    ZT_TOTAL_LEN = 0,
    ZT_BOOT_BLOCK = 4,
    ZT_RSV_BLK_NUM = 8,
    ZT_ZONE_CNT = 10,
    ZT_PAD = 11,
    ZT_POINTER = 12,
    ZT_ENTRIES = 16,
};

inline uint32_t ZoneTable_TotalLen(uint32_t zones) { return ZONE_TABLE_HEADER_BYTES * (zones + 1); }

bool ZoneTable_HasMagic(const uint8_t* bytes, uint32_t avail);
// Writes magic, header and entries (8 + TotalLen bytes) to `out`, which has room for them. TotalLen
// is set from Zone_Cnt. Returns the bytes written.
uint32_t ZoneTable_Write(T_ZONE_TABLE* table, uint8_t* out);
// Reads the header at `header` (just after the magic) and its entries, all within `avail` bytes.
// Refused (false, with a log line) unless Zone_Cnt <= 26 and TotalLen = 16 x (Zone_Cnt + 1) fits.
bool ZoneTable_Read(const uint8_t* header, uint32_t avail, T_ZONE_TABLE* table);
// The old NAND layout: the same header at offset 0 without magic; entries {start, count, -, open
// flag at 9, zone type at 10, DriverID at 11 (kept in Symbol), -}. Refused as above.
bool ZoneTable_ReadOld(const uint8_t* page, uint32_t avail, T_ZONE_TABLE* table);

}  // namespace mount
