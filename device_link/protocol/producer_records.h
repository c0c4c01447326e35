// Records of the producer commands and of the file, bin and image downloads: the requests the host
// passes by pointer (or by value) and the headers that reach the device. Their layouts are fixed here.
// Every multi-byte field is little-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 1)

// Mode word of the set-mode command (4 bytes, by value).
typedef struct {
    uint16_t eMedium;    // 0 NAND, 1 SPI NOR, 2 SD, 3 debug, 4 JTAG, 5 SPI NAND
    uint16_t burn_mode;  // 1 burn, 2 update (4 in one read-back case)
} T_MODE_CONTROL;

// One partition row of the host's configuration (24 bytes); sent unchanged.
typedef struct {
    uint8_t Disk_Name;        // drive letter
    uint8_t bOpenZone;        // user-zone flag
    uint8_t ProtectType;      // zone-type high nibble
    uint8_t ZoneType;         // 0: starts a new flash translation zone; else shares the row before's
    uint32_t Size;            // MB; must be nonzero
    uint32_t EnlargeSize;     // MB
    uint32_t reserved;
    uint32_t FSType;          // file-system type (low byte)
    uint32_t flags;           // first row, bit 0: the low format erases the translation zones
} T_PARTION_INFO;

// One partition row of an SPI flash (24 bytes); its size is a float in MB. Sent unchanged.
typedef struct {
    uint8_t Disk_Name;
    uint8_t head[3];
    float Size;               // MB; must be nonzero and a number
    uint8_t rest[16];
} T_SPIFLASH_PARTION_INFO;

// Data of the create-partitions command (1024 bytes).
constexpr unsigned kMaxPartitionRows = 26;
typedef struct {
    uint32_t res_blocks;      // reserved blocks
    uint32_t format_count;    // rows, at most 26
    uint8_t rows[1016];       // 24-byte rows, zero after them
} T_PARTITION_BLOCK;

// Request to format one drive (20 bytes); sent unchanged.
typedef struct {
    uint32_t zero;            // sent as 0
    uint8_t driver_name;      // drive letter
    char volume_label[15];    // narrow text of at most 12 characters and its terminating zero
} T_FORMAT_DRIVER;

// GPIO to set (8 bytes).
typedef struct {
    uint8_t num;              // the configured GPIO number
    uint8_t reserved[7];
} T_GPIO_PARAM;

// NAND chip enables (3 bytes).
typedef struct {
    uint8_t chip_count;
    uint8_t ce2_gpio;         // GPIO of the second chip enable
    uint8_t ce3_gpio;         // GPIO of the third chip enable
} T_CHIP_SELECT_DATA;

// After-burn action (24 bytes), as the host's configuration holds it; sent unchanged.
typedef struct {
    uint32_t burned_mode;     // 1 none, 2 reset, 3 power off (GPIO and RTC wake-up below)
    uint32_t gpio_used;
    uint32_t gpio_num;
    uint8_t unused;
    uint8_t gpio_level;       // 1 high, 0 low
    uint8_t gpio_up;
    uint8_t gpio_down;
    uint32_t rtc_used;
    uint32_t rtc_level;       // 1 high, 0 low
} T_BURNED_PARAM;

// One drive of the device's drive list (16 bytes). A caller's row array holds kMaxDriveRows rows.
constexpr unsigned kMaxDriveRows = 26;
typedef struct {
    uint8_t DiskName;         // drive letter
    uint8_t reserved1[3];
    uint32_t Size;
    uint8_t reserved2[8];
} T_DRIVER_INFO;

// --- Downloads: requests (host to dunvex).
typedef struct {
    uint32_t bCompare;        // the device compares after writing (low byte sent)
    uint32_t bBackup;
    uint32_t bUpdateSelf;
    wchar_t pc_path[262];     // PC path of the bin file
    uint32_t ld_addr;         // link address
    char file_name[260];      // device file name; the first 16 bytes are sent
} T_DOWNLOAD_BIN;

typedef struct {
    uint32_t bCompare;
    wchar_t pc_path[260];     // PC path of the image
    uint8_t driver_name;      // drive letter; upper-cased in place by TV_DownloadImg
    uint8_t reserved[3];
} T_DOWNLOAD_IMG;

typedef struct {
    uint32_t bCompare;
    wchar_t pc_path[261];     // PC path of the file or folder
    char udisk_path[261];     // device path, narrow text
    uint8_t reserved;
} T_DOWNLOAD_FILE;

// --- Download start headers (wire).
typedef struct {
    uint32_t data_length;     // file size
    uint32_t ld_addr;
    char file_name[16];
    uint8_t bBackup;
    uint8_t bCompare;
    uint8_t bUpdateSelf;
    uint8_t zero;
} T_BIN_HEADER;

typedef struct {
    uint32_t data_length;
    uint8_t driver_name;      // upper case
    uint8_t bCompare;
    uint8_t zero[2];
} T_IMG_HEADER;

constexpr uint32_t kFileAttrFolder = 0x4000000;
constexpr uint32_t kFileAttrHidden = 0x10000;
constexpr uint32_t kFileAttrReadOnly = 0x40000;
constexpr uint32_t kFileAttrSystem = 0x20000;
typedef struct {
    uint32_t file_length;     // 0 for a folder
    uint32_t file_mode;       // kFileAttr* OR-ed
    uint32_t file_time;       // seconds since 1979-12-31 16:00:00 UTC
    uint8_t bCompare;
    uint8_t zero[3];
    char apath[261];          // device path
} T_FILE_HEADER;

#pragma pack(pop)

}  // extern "C"

static_assert(sizeof(T_MODE_CONTROL) == 4 && offsetof(T_MODE_CONTROL, burn_mode) == 2);
static_assert(sizeof(T_PARTION_INFO) == 24);
static_assert(offsetof(T_PARTION_INFO, ZoneType) == 3 && offsetof(T_PARTION_INFO, Size) == 4);
static_assert(offsetof(T_PARTION_INFO, EnlargeSize) == 8 && offsetof(T_PARTION_INFO, FSType) == 16);
static_assert(offsetof(T_PARTION_INFO, flags) == 20);
static_assert(sizeof(T_SPIFLASH_PARTION_INFO) == 24 && offsetof(T_SPIFLASH_PARTION_INFO, Size) == 4);
static_assert(sizeof(T_PARTITION_BLOCK) == 1024 && offsetof(T_PARTITION_BLOCK, rows) == 8);
static_assert(kMaxPartitionRows * sizeof(T_PARTION_INFO) <= sizeof(T_PARTITION_BLOCK::rows));
static_assert(sizeof(T_FORMAT_DRIVER) == 20 && offsetof(T_FORMAT_DRIVER, driver_name) == 4);
static_assert(offsetof(T_FORMAT_DRIVER, volume_label) == 5);
static_assert(sizeof(T_GPIO_PARAM) == 8);
static_assert(sizeof(T_CHIP_SELECT_DATA) == 3);
static_assert(sizeof(T_BURNED_PARAM) == 24 && offsetof(T_BURNED_PARAM, gpio_level) == 13);
static_assert(offsetof(T_BURNED_PARAM, rtc_used) == 16 && offsetof(T_BURNED_PARAM, rtc_level) == 20);
static_assert(sizeof(T_DRIVER_INFO) == 16 && offsetof(T_DRIVER_INFO, Size) == 4);
static_assert(sizeof(T_BIN_HEADER) == 28 && offsetof(T_BIN_HEADER, file_name) == 8);
static_assert(offsetof(T_BIN_HEADER, bBackup) == 24 && offsetof(T_BIN_HEADER, bCompare) == 25);
static_assert(offsetof(T_BIN_HEADER, bUpdateSelf) == 26);
static_assert(sizeof(T_IMG_HEADER) == 8 && offsetof(T_IMG_HEADER, driver_name) == 4);
static_assert(offsetof(T_IMG_HEADER, bCompare) == 5);
static_assert(sizeof(T_FILE_HEADER) == 277 && offsetof(T_FILE_HEADER, file_time) == 8);
static_assert(offsetof(T_FILE_HEADER, bCompare) == 12 && offsetof(T_FILE_HEADER, apath) == 16);
#if defined(_WIN32)
// The requests hold wide text of 16-bit characters, as on Windows.
static_assert(sizeof(T_DOWNLOAD_BIN) == 800 && offsetof(T_DOWNLOAD_BIN, pc_path) == 12);
static_assert(offsetof(T_DOWNLOAD_BIN, ld_addr) == 536 && offsetof(T_DOWNLOAD_BIN, file_name) == 540);
static_assert(sizeof(T_DOWNLOAD_IMG) == 528 && offsetof(T_DOWNLOAD_IMG, driver_name) == 524);
static_assert(sizeof(T_DOWNLOAD_FILE) == 788 && offsetof(T_DOWNLOAD_FILE, udisk_path) == 526);
#endif
