// Fixed-layout records of the burn job: the rows the configuration owns and the records it hands to
// dunvex's exports. Every layout is little-endian and exact; the sizes and offsets are checked below.
//
// The records of dunvex's exports (T_RAM_REG, T_MODE_CONTROL, tag_Nand_Phy_Info, T_SFLASH_PHY_INFO,
// T_PARTION_INFO, T_SPIFLASH_PARTION_INFO, T_BURNED_PARAM) come from dunvex's own headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dunvex_records.h"
#include "producer_records.h"

#pragma pack(push, 1)

// A download_to_nand row: a bin written into its area of the medium.
struct T_DOWNLOAD_NAND_ROW {
    uint32_t bCompare;
    uint32_t bBackup;
    wchar_t pc_path[260];
    uint32_t ld_addr;
    wchar_t file_name[260];  // the bin's name on the device
    float bin_len;           // area size in MB
};

// A download_to_udisk or download_to_mtd row.
struct T_DOWNLOAD_UDISK_ROW {
    uint32_t bCompare;
    wchar_t pc_path[260];
    wchar_t udisk_path[260];
};

// The volume label of one partition.
struct T_VOLUME_LABEL_ROW {
    char Disk_Name;
    char volume_lable[12];
};

#pragma pack(pop)

static_assert(sizeof(wchar_t) == 2, "UTF-16 wide characters");
static_assert(sizeof(T_DOWNLOAD_NAND_ROW) == 1056);
static_assert(offsetof(T_DOWNLOAD_NAND_ROW, ld_addr) == 528 && offsetof(T_DOWNLOAD_NAND_ROW, bin_len) == 1052);
static_assert(sizeof(T_DOWNLOAD_UDISK_ROW) == 1044);
static_assert(sizeof(T_VOLUME_LABEL_ROW) == 13);
