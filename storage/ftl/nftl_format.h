// What the flash translation layer stores on NAND: the 8-byte spare record written with every
// page, the link codes, the snapshot layout of the save block and the table block's page index.
// All multi-byte values are little-endian; everything is written byte by byte so that every build
// writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Link field values.
constexpr uint16_t NFTL_LINK_ERASED = 0xFFFF;   // erased page: never written by the layer
constexpr uint16_t NFTL_LINK_NONE = 0xFFFD;     // extends no block / end of a chain
constexpr uint16_t NFTL_LINK_BAD = 0xFFFC;      // in memory only: a bad block in the start-up scan
constexpr uint16_t NFTL_LINK_SAVE = 0xFFFA;     // save-block page
constexpr uint16_t NFTL_LINK_TABLE = 0xFFF9;    // table-block page

constexpr uint8_t NFTL_FLAG_SNAPSHOT = 0x55;
constexpr uint8_t NFTL_FLAG_MARKER = 0xAA;
constexpr uint8_t NFTL_FLAG_INDEX = 0x80;       // bit 7 of a data block's flag byte
constexpr uint16_t NFTL_LOGICAL_ONLY = 0x8000;  // page 0: written as the only block of its chain

constexpr uint32_t NFTL_SPARE_BYTES = 8;
constexpr uint32_t NFTL_MAX_CHAIN = 8;
constexpr uint32_t NFTL_MAX_COLLECTIONS = 16;
constexpr uint32_t NFTL_MAX_RUNS = 32;
constexpr uint32_t NFTL_LIST_PAGES = 9;
constexpr uint32_t NFTL_TABLE_SLOTS = 26;
constexpr uint32_t NFTL_SLOT_HIGH_WATER = 25;
constexpr uint32_t NFTL_MAX_ZONE_BLOCKS = 8192;
constexpr uint32_t NFTL_INDEX_SPACING = 32;

// Table kinds and their first slot in the page index.
enum : uint32_t { NFTL_TABLE_FREE_LIST = 0, NFTL_TABLE_PAGE_STATE = 1, NFTL_TABLE_BLOCK_MAP = 2 };
constexpr uint32_t NftlTableFirstSlot(uint32_t kind) { return kind == 0 ? 0 : kind == 1 ? 9 : 17; }
constexpr uint32_t NftlTableSlotCount(uint32_t kind) { return kind == 0 ? 9 : 8; }

// Page-state word.
constexpr uint16_t NFTL_STATE_SEQUENTIAL = 0x8000;
constexpr uint16_t NFTL_STATE_NO_PAGE = 0x7FFE;
constexpr uint16_t NFTL_STATE_UNKNOWN = 0x7FFF;

// The spare record.
struct NftlSpare {
    uint8_t Flag = 0xFF;
    uint8_t Generation = 0xFF;
    uint16_t Link = NFTL_LINK_ERASED;
    uint16_t Logical = 0xFFFF;
    uint16_t BackCount = 0xFFFF;
};
constexpr size_t NFTL_SPARE_OFF_FLAG = 0;
constexpr size_t NFTL_SPARE_OFF_GENERATION = 1;
constexpr size_t NFTL_SPARE_OFF_LINK = 2;
constexpr size_t NFTL_SPARE_OFF_LOGICAL = 4;
constexpr size_t NFTL_SPARE_OFF_BACK = 6;
static_assert(NFTL_SPARE_OFF_BACK + 2 == NFTL_SPARE_BYTES);

void NftlSpare_Encode(const NftlSpare& spare, uint8_t out[NFTL_SPARE_BYTES]);
NftlSpare NftlSpare_Decode(const uint8_t in[NFTL_SPARE_BYTES]);
// Spares of save-block and table-block pages (the other bytes 0xFF).
NftlSpare NftlSpare_Special(uint8_t flag, uint16_t link);

inline uint16_t NftlLe16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline void NftlPut16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline uint32_t NftlLe32(const uint8_t* p) { return (uint32_t)NftlLe16(p) | ((uint32_t)NftlLe16(p + 2) << 16); }
inline void NftlPut32(uint8_t* p, uint32_t v)
{
    NftlPut16(p, (uint16_t)v);
    NftlPut16(p + 2, (uint16_t)(v >> 16));
}

// True when `a` is the newer generation: 1, 2 or 3 ahead of `b`, modulo 256.
inline bool NftlGenerationNewer(uint8_t a, uint8_t b)
{
    uint8_t d = (uint8_t)(a - b);
    return d >= 1 && d <= 3;
}

// Zone record layout (the persistent part, bytes 0..1287, binds; 1288..1371 are free-form).
constexpr size_t NFTL_ZONE_RECORD_BYTES = 1372;
constexpr size_t NFTL_ZONE_PERSISTENT_BYTES = 1288;
constexpr size_t NFTL_ZOFF_RELEASE_DEPTH = 0;
constexpr size_t NFTL_ZOFF_REINIT = 1;
constexpr size_t NFTL_ZOFF_DIRTY = 2;
constexpr size_t NFTL_ZOFF_HOST_PAGES = 4;
constexpr size_t NFTL_ZOFF_BLOCKS = 6;
constexpr size_t NFTL_ZOFF_LOGICAL = 8;
constexpr size_t NFTL_ZOFF_MAPPED = 10;
constexpr size_t NFTL_ZOFF_BAD = 12;
constexpr size_t NFTL_ZOFF_PEND_FIRST = 14;
constexpr size_t NFTL_ZOFF_PEND_COUNT = 16;
constexpr size_t NFTL_ZOFF_CHAIN_LAST = 18;
constexpr size_t NFTL_ZOFF_CHAIN_AFTER = 20;
constexpr size_t NFTL_ZOFF_FREE = 22;
constexpr size_t NFTL_ZOFF_LIST_TAKEN = 24;
constexpr size_t NFTL_ZOFF_LIST_LAST = 26;
constexpr size_t NFTL_ZOFF_TABLE_BLOCK = 28;
constexpr size_t NFTL_ZOFF_SLOTS = 32;
constexpr size_t NFTL_ZOFF_VICTIM_CURSOR = 84;
constexpr size_t NFTL_ZOFF_FIRST_BLOCK = 88;
constexpr size_t NFTL_ZOFF_CAPACITY = 92;
constexpr size_t NFTL_ZOFF_DESCRIPTOR = 96;
constexpr size_t NFTL_ZOFF_ALLOC_CUR = 116;
constexpr size_t NFTL_ZOFF_ALLOC_CNT = 117;
constexpr size_t NFTL_ZOFF_ALLOC_RUNS = 118;
constexpr size_t NFTL_ZOFF_REL_CUR = 246;
constexpr size_t NFTL_ZOFF_REL_CNT = 247;
constexpr size_t NFTL_ZOFF_REL_RUNS = 248;
constexpr size_t NFTL_ZOFF_WIN_FLAGS = 376;
constexpr size_t NFTL_ZOFF_WIN_USE = 380;
constexpr size_t NFTL_ZOFF_WIN_BASE = 384;
constexpr size_t NFTL_ZOFF_WIN_STATE = 392;
constexpr size_t NFTL_ZOFF_WIN_MAP = 520;
constexpr size_t NFTL_ZOFF_CHAIN_STORE = 648;
constexpr size_t NFTL_CHAIN_STORE_BYTES = 640;
static_assert(NFTL_ZOFF_SLOTS + 2 * NFTL_TABLE_SLOTS == NFTL_ZOFF_VICTIM_CURSOR);
static_assert(NFTL_ZOFF_DESCRIPTOR + 20 == NFTL_ZOFF_ALLOC_CUR);
static_assert(NFTL_ZOFF_ALLOC_RUNS + 4 * NFTL_MAX_RUNS == NFTL_ZOFF_REL_CUR);
static_assert(NFTL_ZOFF_REL_RUNS + 4 * NFTL_MAX_RUNS == NFTL_ZOFF_WIN_FLAGS);
static_assert(NFTL_ZOFF_WIN_STATE + 2 * 64 == NFTL_ZOFF_WIN_MAP);
static_assert(NFTL_ZOFF_WIN_MAP + 2 * 64 == NFTL_ZOFF_CHAIN_STORE);
static_assert(NFTL_ZOFF_CHAIN_STORE + NFTL_CHAIN_STORE_BYTES == NFTL_ZONE_PERSISTENT_BYTES);

// Snapshot: the zone record then the collection summary.
constexpr size_t NFTL_SUMMARY_OFFSET = NFTL_ZONE_RECORD_BYTES;
constexpr size_t NFTL_SUMMARY_ENTRIES = 17;
constexpr size_t NFTL_SUMMARY_ENTRY_BYTES = 12;
constexpr size_t NFTL_SUMMARY_BYTES = NFTL_SUMMARY_ENTRIES * NFTL_SUMMARY_ENTRY_BYTES;
static_assert(NFTL_SUMMARY_BYTES == 204);
constexpr size_t NFTL_SNAPSHOT_BYTES = NFTL_SUMMARY_OFFSET + NFTL_SUMMARY_BYTES;

inline uint32_t NftlSnapshotPages(uint32_t pageBytes) { return (uint32_t)((pageBytes + NFTL_SNAPSHOT_BYTES - 1) / pageBytes); }
