// Fixed-layout records of the burn job: the rows the configuration owns and the records it hands to
// dunvex's exports. Every layout is little-endian and exact; the sizes and offsets are checked below.
//
// The records of dunvex's exports (T_RAM_REG, T_MODE_CONTROL, tag_Nand_Phy_Info, T_SFLASH_PHY_INFO,
// T_PARTION_INFO, T_SPIFLASH_PARTION_INFO, T_BURNED_PARAM) are declared here until dunvex publishes
// them in its own header; the layouts are the wire layouts and must not change.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// One RAM controller write: address and value. Address 0x66668888 is a pause, 0x88888888 ends a list.
struct T_RAM_REG {
    uint32_t addr;
    uint32_t value;
};

// Medium and burn mode, passed to TV_SetMode by value.
struct T_MODE_CONTROL {
    uint16_t eMedium;    // 0 NAND, 1 SPI NOR, 2 SD, 3 debug, 4 JTAG, 5 SPI NAND
    uint16_t burn_mode;  // 1 burn, 2 update
};

// A row of the NAND and SPI NAND chip tables (the first 32 bytes are sent to the device).
struct tag_Nand_Phy_Info {
    uint32_t chip_id;
    uint16_t page_size;
    uint16_t page_per_blk;
    uint16_t blk_num;
    uint16_t group_blk_num;
    uint16_t plane_blk_num;
    uint8_t spare_size;
    uint8_t col_cycle;
    uint8_t col_mask;
    uint8_t row_cycle;
    uint8_t row_mask;
    uint8_t custom_nd;
    uint32_t flag;
    uint32_t cmd_len;
    uint32_t data_len;   // SPI NAND rows hold their clock here
    char des_str[32];
};

// A row of the SPI NOR chip table, sent whole.
struct T_SFLASH_PHY_INFO {
    uint32_t chip_id;
    uint32_t total_size;
    uint32_t page_size;
    uint32_t program_size;
    uint32_t erase_size;
    uint32_t clock;
    uint8_t flag;
    uint8_t protect_mask;
    uint8_t reserved1;   // disk erase size in KB: the last field of a config.txt row
    uint8_t reserved2;
    char des_str[32];
};

// A partition row (24 bytes).
struct T_PARTION_INFO {
    uint8_t Disk_Name;   // drive letter
    uint8_t bOpenZone;   // user-zone flag
    uint8_t ProtectType; // zone-type high nibble
    uint8_t ZoneType;    // 0: starts a new translation zone
    uint32_t Size;       // MB
    uint32_t EnlargeSize;
    uint32_t reserved;
    uint32_t FsType;
    uint32_t Flags;
};

// A partition row of the SPI NOR form: only the size (MB, float) is used.
struct T_SPIFLASH_PARTION_INFO {
    uint32_t reserved0;
    float Size;
    uint32_t reserved[4];
};

// The after-burn action as the configuration holds it and sends it.
struct T_BURNED_PARAM {
    uint32_t burned_mode;  // 1 none, 2 reset, 3 power off
    uint32_t bGpio;        // GPIO used
    uint32_t pwr_gpio_param_num;
    uint8_t pwr_gpio_param_reserved;  // not set from config.txt
    uint8_t pwr_gpio_param_level;     // 1 high, 0 low
    uint8_t pwr_gpio_param_up;
    uint8_t pwr_gpio_param_down;
    uint32_t bWakeup;      // RTC wake-up used
    uint32_t rtc_wakup_level;
};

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
static_assert(sizeof(T_RAM_REG) == 8);
static_assert(sizeof(T_MODE_CONTROL) == 4);
static_assert(sizeof(tag_Nand_Phy_Info) == 64);
static_assert(offsetof(tag_Nand_Phy_Info, spare_size) == 14 && offsetof(tag_Nand_Phy_Info, col_cycle) == 15);
static_assert(offsetof(tag_Nand_Phy_Info, row_cycle) == 17 && offsetof(tag_Nand_Phy_Info, custom_nd) == 19);
static_assert(offsetof(tag_Nand_Phy_Info, flag) == 20 && offsetof(tag_Nand_Phy_Info, data_len) == 28);
static_assert(offsetof(tag_Nand_Phy_Info, des_str) == 32);
static_assert(sizeof(T_SFLASH_PHY_INFO) == 60);
static_assert(offsetof(T_SFLASH_PHY_INFO, clock) == 20 && offsetof(T_SFLASH_PHY_INFO, flag) == 24);
static_assert(offsetof(T_SFLASH_PHY_INFO, reserved1) == 26 && offsetof(T_SFLASH_PHY_INFO, des_str) == 28);
static_assert(sizeof(T_PARTION_INFO) == 24);
static_assert(offsetof(T_PARTION_INFO, Size) == 4 && offsetof(T_PARTION_INFO, FsType) == 16);
static_assert(sizeof(T_SPIFLASH_PARTION_INFO) == 24 && offsetof(T_SPIFLASH_PARTION_INFO, Size) == 4);
static_assert(sizeof(T_BURNED_PARAM) == 24);
static_assert(offsetof(T_BURNED_PARAM, pwr_gpio_param_reserved) == 12);
static_assert(offsetof(T_BURNED_PARAM, pwr_gpio_param_down) == 15 && offsetof(T_BURNED_PARAM, bWakeup) == 16);
static_assert(offsetof(T_BURNED_PARAM, rtc_wakup_level) == 20);
static_assert(sizeof(T_DOWNLOAD_NAND_ROW) == 1056);
static_assert(offsetof(T_DOWNLOAD_NAND_ROW, ld_addr) == 528 && offsetof(T_DOWNLOAD_NAND_ROW, bin_len) == 1052);
static_assert(sizeof(T_DOWNLOAD_UDISK_ROW) == 1044);
static_assert(sizeof(T_VOLUME_LABEL_ROW) == 13);
