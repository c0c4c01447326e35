// Records that dunvex's exports take from the host and keep per channel or per process: the RAM
// register entry, the NAND chip description and the SPI flash chip description. They cross the DLL
// boundary by pointer and reach the device as bytes, so their layouts are fixed here.
// Portable: no windows.h.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 1)

// One entry of a RAM set-up table (8 bytes). Two addresses are commands, not registers.
typedef struct {
    uint32_t addr;
    uint32_t value;
} T_RAM_REG;

enum : uint32_t {
    RAM_REG_WAIT = 0x66668888u,        // wait value / 1000 milliseconds, send nothing
    RAM_REG_END = 0x88888888u,         // end of the table
    RAM_REG_CHIP15_ONLY = 0x08000004u, // sent only for chip type 15
};

// NAND chip description (64 bytes): one row of the host's NAND chip table. The channel keeps all 64
// bytes; the producer gets the first 32.
typedef struct tag_Nand_Phy_Info {
    uint32_t chip_id;
    uint16_t page_size;      // bytes
    uint16_t page_per_blk;   // pages per block
    uint16_t blk_num;        // total block count
    uint16_t group_blk_num;  // group block count
    uint16_t plane_blk_num;  // plane block count
    uint8_t spare_size;      // spare bytes per page
    uint8_t col_cycle;       // column address cycles (1 = small-page part)
    uint8_t col_mask;
    uint8_t row_cycle;       // row address cycles
    uint8_t row_mask;
    uint8_t custom_nd;       // custom flags
    uint32_t flag;           // bits 4-7 ECC type, bit 17 copied into some boot headers, bit 19 read-retry
    uint32_t cmd_len;        // command length
    uint32_t data_len;       // data length (SPI NAND rows: the clock)
    char des_str[32];        // descriptor text
} T_NAND_PHY_INFO;

// SPI flash chip description (60 bytes): one row of the host's SPI flash chip table. Kept per channel in
// the same 64-byte storage as the NAND description and sent whole.
typedef struct {
    uint32_t chip_id;
    uint32_t total_size;     // bytes
    uint32_t page_size;
    uint32_t program_size;
    uint32_t erase_size;
    uint32_t clock;          // Hz
    uint8_t flag;
    uint8_t protect_mask;
    uint8_t disk_erase_kb;   // disk erase size in KB
    uint8_t reserved;
    char des_str[32];        // descriptor text
} T_SFLASH_PHY_INFO;

#pragma pack(pop)

}  // extern "C"

// The per-channel chip description storage: 64 bytes, holding either record.
constexpr size_t kChipDescriptionSize = 64;

static_assert(sizeof(T_RAM_REG) == 8);
static_assert(offsetof(T_RAM_REG, value) == 4);

static_assert(sizeof(tag_Nand_Phy_Info) == kChipDescriptionSize);
static_assert(offsetof(tag_Nand_Phy_Info, page_size) == 4);
static_assert(offsetof(tag_Nand_Phy_Info, page_per_blk) == 6);
static_assert(offsetof(tag_Nand_Phy_Info, blk_num) == 8);
static_assert(offsetof(tag_Nand_Phy_Info, group_blk_num) == 10);
static_assert(offsetof(tag_Nand_Phy_Info, plane_blk_num) == 12);
static_assert(offsetof(tag_Nand_Phy_Info, spare_size) == 14);
static_assert(offsetof(tag_Nand_Phy_Info, col_cycle) == 15);
static_assert(offsetof(tag_Nand_Phy_Info, col_mask) == 16);
static_assert(offsetof(tag_Nand_Phy_Info, row_cycle) == 17);
static_assert(offsetof(tag_Nand_Phy_Info, row_mask) == 18);
static_assert(offsetof(tag_Nand_Phy_Info, custom_nd) == 19);
static_assert(offsetof(tag_Nand_Phy_Info, flag) == 20);
static_assert(offsetof(tag_Nand_Phy_Info, cmd_len) == 24);
static_assert(offsetof(tag_Nand_Phy_Info, data_len) == 28);
static_assert(offsetof(tag_Nand_Phy_Info, des_str) == 32);

static_assert(sizeof(T_SFLASH_PHY_INFO) == 60);
static_assert(offsetof(T_SFLASH_PHY_INFO, total_size) == 4);
static_assert(offsetof(T_SFLASH_PHY_INFO, page_size) == 8);
static_assert(offsetof(T_SFLASH_PHY_INFO, program_size) == 12);
static_assert(offsetof(T_SFLASH_PHY_INFO, erase_size) == 16);
static_assert(offsetof(T_SFLASH_PHY_INFO, clock) == 20);
static_assert(offsetof(T_SFLASH_PHY_INFO, flag) == 24);
static_assert(offsetof(T_SFLASH_PHY_INFO, protect_mask) == 25);
static_assert(offsetof(T_SFLASH_PHY_INFO, disk_erase_kb) == 26);
static_assert(offsetof(T_SFLASH_PHY_INFO, reserved) == 27);
static_assert(offsetof(T_SFLASH_PHY_INFO, des_str) == 28);
