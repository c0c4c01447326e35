// The partition table on NAND chips: where the low format writes its two copies, how the zones are
// sized in blocks and pages, and how a reader finds and checks the table again.
//
// A table page holds the magic, the header and entries, a 16-bit 0 at 8 + TotalLen and the reserve
// information from 10 + TotalLen: one entry per translation zone {16-bit length = 2n + 4, 16-bit
// zone index, n 16-bit reserve counts}, at most 512 bytes in all. The same page is written to the
// last four pages of blocks start + offset and start + offset + 1, with spare bytes {01 00 00 00}.
#pragma once

#include <cstdint>

#include "low_format.h"
#include "mount_state.h"
#include "zone_table.h"

namespace mount {

// Blocks scanned for an erasable first table block, and for a table.
constexpr uint32_t NAND_OFFSET_SCAN_BLOCKS = 50;
constexpr uint32_t NAND_TABLE_SCAN_BLOCKS = 51;
constexpr uint32_t NAND_TABLE_PAGES = 4;   // the last pages of a table block
constexpr uint8_t NAND_TABLE_SPARE[4] = {0x01, 0x00, 0x00, 0x00};

// Position of a translation zone's reserve entry inside the page, and its values.
struct T_RSV_ENTRY {
    uint32_t Offset;   // from the start of the table header
    uint16_t Length;   // 2n + 4
    uint16_t Values;   // n
};

// A table read from a page and checked against the chip.
struct T_NAND_TABLE {
    T_ZONE_TABLE Table;
    bool OldLayout;
    T_RSV_ENTRY Rsv[ZONE_TABLE_MAX_ZONES];   // per zone entry; Length 0 for partitions
};

uint32_t NandBlocks(const T_NANDFLASH* nand);

// Partitions one translation zone can hold.
constexpr uint32_t NAND_MAX_PARTITIONS_PER_ZONE = 4;
// Entries of the table that are partitions (each takes a DriverID).
uint32_t NandTable_Partitions(const T_ZONE_TABLE& table);
// False (with a log line) when a translation zone entry is followed by more partitions than it holds.
bool NandTable_PartitionsFit(const T_ZONE_TABLE& table);

// Checks a table (`header` just after the magic, or the page start for the old layout) with
// `avail` bytes of page after it: the counts, the reserve information inside the page and within
// 512 bytes, each translation zone's reserve entry of even length at least 4 with at least as many
// values as the translation layer makes zones of it, zones inside the chip, partitions inside
// their zone and (with the magic) partition Symbols below 26. False, with a log line, on anything
// else.
bool NandTable_Check(const T_NANDFLASH* nand, const uint8_t* header, uint32_t avail, bool oldLayout,
                     T_NAND_TABLE* out);

// FS_MountNandFlash for the low format: only a table page equal to `written` (BytePerSec x
// SecPerPage bytes) is mounted, on the DriverIDs of `ids` (one per partition), which the chip then
// owns. The low format mounts the table it wrote or nothing.
DriverID MountNandChip(const T_NANDFLASH* nand, uint32_t start, const uint8_t* written, IdRun& ids, uint32_t* count);

}  // namespace mount

// Offset (0..49) of the first good block from `start` that erases, or -1; a block whose erase fails
// is marked bad.
int32_t FS_GetOffsetBlock(T_NANDFLASH* nand, uint32_t start);
// Erases `block` and writes `page` (one page of BytePerSec bytes) to its last four pages; a block
// that fails is marked bad.
bool FS_WriteNandPartition(T_NANDFLASH* nand, uint32_t block, const uint8_t* page);
// Zone entries of a NAND chip from rebuilt rows, with the reserve information of every translation
// zone put into `rsv` (512 bytes of room); false when a row gets no blocks or the reserve
// information would not fit.
bool FS_construct_NandInformation(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                                  uint32_t offset, T_NANDFLASH* nand, mount::T_ZONE_TABLE* table, uint8_t* rsv,
                                  uint32_t* rsvLen);
// Finds the table from `start`: the first of the last four pages of blocks start .. start + 50
// (within the chip, blocks marked bad passed over) that reads, carries the magic and passes
// NandTable_Check; else the old layout in the last page of block 0. `page` holds one page.
bool FS_CheckNandPart(T_NANDFLASH* nand, uint32_t start, uint8_t* page, mount::T_NAND_TABLE* out);
// Erases the translation zones (when `erase`) and mounts the chip from its new table, `page` as
// written, on the DriverIDs held in `ids`; false when the table found is not that page.
bool FS_NandPartitionFormat(T_NANDFLASH* nand, const mount::T_ZONE_TABLE* table, const uint8_t* page,
                            mount::IdRun& ids, bool erase, DriverID* first, uint32_t* count);
// The NAND path of the low format.
uint32_t FS_LowFormatNand(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                          T_LOWFORMAT_MEDIUM* device);
