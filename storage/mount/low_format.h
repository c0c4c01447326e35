// Low format: turns the configuration's partition rows into a partition table, writes it (and, on
// memory devices, the MBR) and mounts the result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs_mount.h"
#include "zone_table.h"

// One partition row of the configuration (24 bytes; the layout the configuration and the device
// share).
struct T_LOWFORMAT_ROW {
    uint8_t Disk_Name;      // drive letter
    uint8_t bOpenZone;      // user-zone flag
    uint8_t ProtectType;    // zone-type high nibble
    uint8_t ZoneType;       // 0: the row starts a new translation zone; else it shares the row before's
    uint32_t Size;          // MB
    uint32_t EnlargeSize;   // MB
    uint32_t reserved;
    uint32_t FSType;        // file-system type (low byte)
    uint32_t flags;         // first row, bit 0: erase the translation zones while formatting
};
static_assert(sizeof(T_LOWFORMAT_ROW) == 24);
static_assert(offsetof(T_LOWFORMAT_ROW, Size) == 4 && offsetof(T_LOWFORMAT_ROW, EnlargeSize) == 8);
static_assert(offsetof(T_LOWFORMAT_ROW, FSType) == 16 && offsetof(T_LOWFORMAT_ROW, flags) == 20);

constexpr uint32_t LOWFORMAT_MAX_ROWS = 26;
constexpr uint8_t LOWFORMAT_ROW_ZONE_LETTER = 255;   // letter of a row made for a translation zone

// The low format's device: on entry Type 0 = NAND chip (Nand), anything else = memory device
// (Medium); on return Type holds the first DriverID mounted and Count the number of DriverIDs.
struct T_LOWFORMAT_MEDIUM {
    uint8_t Type;
    uint32_t Count;
    union {
        T_NANDFLASH* Nand;
        T_MEDIUM* Medium;
    };
};

// 1 success, 0 failure. `start` is a block for NAND, a sector for memory devices. A layout the mount
// would refuse is refused before anything is written, and the DriverIDs of its partitions are held
// from then until the mount takes them.
uint32_t FS_LowFormat(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                      T_LOWFORMAT_MEDIUM* device);

// Rows with a translation-zone row put before every row of zone type 0, whose size is the sum of the
// rows it holds. None on bad input; the caller frees the array with FS_FreeRows.
T_LOWFORMAT_ROW* reconstruct_partition_info(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t* newCount);
void FS_FreeRows(T_LOWFORMAT_ROW* rows);

// Zone entries of a memory device: sectors from `start` (a start below 2 begins at 32, so no zone
// covers the MBR or the table), each zone 32-sector aligned, MB x 1,048,576 / sector size sectors,
// the last cut to the capacity. False when a row gets no sectors.
bool FS_construct_MemDevInformation(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                                    const T_MEDIUM* medium, mount::T_ZONE_TABLE* table);

// Writes the MBR of one zone to sector 0; true when written.
bool FS_CreatePartitionTable(T_MEDIUM* medium, uint32_t start, uint32_t count);
