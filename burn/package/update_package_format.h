// The update package (.upd): one file that carries a whole burn job. Little-endian; every region except
// the header, the partition rows and the trailer starts at a multiple of 512 bytes. The records below
// are the package's fixed layouts; the sizes and offsets are checked at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace update_format {

constexpr char kMagic[8] = {'X', 'E', 'M', 'B', 'O', '1', '0', '6'};
constexpr char kTrailerMagic[8] = {'X', 'E', 'M', 'B', 'O', '_', 'I', 'D'};
constexpr uint32_t kAlign = 512;
constexpr uint32_t kPartitionRowsOffset = 164;
constexpr uint32_t kChipTableOffset = 512;
constexpr uint32_t kPartitionRowSize = 24;
constexpr uint32_t kChipRowSize = 64;
constexpr uint32_t kLabelRowSize = 13;
// Partition rows end before the chip table: 164 + 14 x 24 = 500.
constexpr uint32_t kMaxPartitions = (kChipTableOffset - kPartitionRowsOffset) / kPartitionRowSize;
constexpr uint32_t kCheckStringSize = 56;
constexpr uint32_t kNameField = 260;
constexpr uint32_t kBinNameField = 16;
constexpr uint32_t kLabelTextBytes = 11;  // a label row: the drive letter, then 11 bytes and a terminator

// A size raised to the next multiple of 512 (0 and multiples of 512 unchanged).
constexpr uint64_t AlignUp(uint64_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

// The 32-bit sum over every even k with k + 2 < n of (b[k] XOR b[k+2]).
uint32_t UpdateChecksum(const void* bytes, size_t length);

// True when a name read from a package stays inside the folder it is joined to: not empty, no leading
// separator (root or network path), no ':' (drive letter or stream), no control character, no empty,
// "." or ".." component, no component made only of dots and blanks, and no device name (CON, PRN, AUX,
// NUL, CLOCK$, CONIN$, CONOUT$, COM and LPT followed by 0-9 or a superscript 1-3, with or without an
// extension). Both '\' and '/' separate.
bool IsSafePackageName(const std::wstring& name);

// The narrow text of the system code page, when the text converts whole and back (no character replaced
// or approximated); false otherwise.
bool ExactNarrow(const std::wstring& wide, std::string& narrow);

// True when a bin's device file name fits its field of the package whole: it converts whole into the
// system code page and takes at most kBinNameField - 1 bytes there (the Download page warns otherwise).
bool FitsBinNameField(const std::wstring& name);

// The texts a package carries into the configuration, as export and import accept them. Each reads back
// from config.txt exactly as it is, so an imported job is the job a restart reads.
// A bin's device file name: one safe name component (no folders), at most kBinNameField - 1 narrow bytes,
// no comma (a field of its download row), no control character, no blank at either end.
bool IsCarriedBinName(const std::wstring& name);
// A device-disk entry's name in the extraction folder: a safe name (sub-folders allowed) that can stand
// in its download row's PC path (no comma, no blank at either end).
bool IsCarriedEntryName(const std::wstring& name);
// A device-disk row's device path (the rest of its row): no control character, no blank at either end,
// at most kNameField - 1 characters.
bool IsCarriedDevicePath(const std::wstring& path);
// A volume label: at most 11 narrow bytes, none of : * ? \ " < > | . and no control character, no blank
// at either end.
bool IsCarriedVolumeLabel(const std::wstring& label);
// A partition's drive letter: A to Z.
inline bool IsDriveLetter(uint8_t letter) { return letter >= 'A' && letter <= 'Z'; }

}  // namespace update_format

#pragma pack(push, 1)

struct T_UPDATE_HEADER {
    char magic[8];                 // "XEMBO106"
    uint32_t partition_count;
    uint32_t partition_offset;     // always 164
    uint32_t chip_count;           // SPI NAND table when "chip mode" is 5, else the NAND table
    uint32_t chip_offset;          // always 512
    uint32_t producer_offset;
    uint32_t producer_size;
    uint32_t boot_offset;
    uint32_t boot_size;
    uint32_t udisk_dir_count;      // = download_to_udisk rows
    uint32_t udisk_dir_offset;
    uint32_t udisk_file_count;
    uint32_t udisk_file_offset;
    uint32_t bin_count;            // = download_to_nand rows
    uint32_t bin_offset;
    uint32_t imageres_offset;      // the bin named "ImageRes" (0 when none)
    uint32_t imageres_size;
    uint32_t prog_offset;          // the bin named "PROG" (0 when none)
    uint32_t prog_size;
    uint8_t reserved[48];
    uint32_t chip_usb2;            // "chip usb2"
    uint32_t fs_nonfs_reserve_size;  // "fs nonfs reserve size"
    uint32_t fs_reserver_block;    // "fs reserver block"
    uint32_t label_offset;         // volume label table (0: no labels)
    uint32_t chip_updateself;      // "chip updateself"
    uint32_t package_word;         // carried unchanged
    uint32_t chip_mode;            // "chip mode"
    uint32_t reserved2;
    uint32_t checksum;             // UpdateChecksum of bytes 0x00-0x9F
};

// A bin table entry when "planform name" is LINUX.
struct T_UPDATE_BIN_LINUX {
    uint8_t bCompare;
    uint8_t bBackup;
    uint16_t zero;
    uint32_t ld_addr;
    uint32_t file_size;
    uint32_t data_offset;
    char file_name[16];            // at most 15 characters and a terminator
    float bin_len;                 // reserved size in MB
    uint32_t checksum;             // of bytes 0-35
};

// A bin table entry on RTOS.
struct T_UPDATE_BIN_RTOS {
    uint8_t bCompare;
    uint8_t bBackup;
    uint8_t bin_len;               // reserved size in whole MB, low 8 bits
    uint8_t zero;
    uint32_t ld_addr;
    uint32_t file_size;
    uint32_t data_offset;
    char file_name[16];
    uint32_t checksum;             // of bytes 0-31
};

// One download_to_udisk row: its entry (folder or file) in the extraction folder and its device path.
struct T_UPDATE_UDISK_DIR {
    uint32_t bCompare;
    char name[260];
    char udisk_path[260];
    uint32_t checksum;             // of bytes 0-523
};

// One file of the device-disk content.
struct T_UPDATE_UDISK_FILE {
    char name[260];                // relative to the extraction folder
    uint32_t size;
    uint32_t data_offset;
    uint32_t checksum;             // of bytes 0-267
};

struct T_UPDATE_TRAILER {
    char magic[8];                 // "XEMBO_ID"
    char check[56];                // the export's check string, the rest 0
};

#pragma pack(pop)

static_assert(sizeof(T_UPDATE_HEADER) == 164);
static_assert(offsetof(T_UPDATE_HEADER, partition_count) == 0x08 && offsetof(T_UPDATE_HEADER, partition_offset) == 0x0C);
static_assert(offsetof(T_UPDATE_HEADER, chip_count) == 0x10 && offsetof(T_UPDATE_HEADER, chip_offset) == 0x14);
static_assert(offsetof(T_UPDATE_HEADER, producer_offset) == 0x18 && offsetof(T_UPDATE_HEADER, producer_size) == 0x1C);
static_assert(offsetof(T_UPDATE_HEADER, boot_offset) == 0x20 && offsetof(T_UPDATE_HEADER, boot_size) == 0x24);
static_assert(offsetof(T_UPDATE_HEADER, udisk_dir_count) == 0x28 && offsetof(T_UPDATE_HEADER, udisk_dir_offset) == 0x2C);
static_assert(offsetof(T_UPDATE_HEADER, udisk_file_count) == 0x30 && offsetof(T_UPDATE_HEADER, udisk_file_offset) == 0x34);
static_assert(offsetof(T_UPDATE_HEADER, bin_count) == 0x38 && offsetof(T_UPDATE_HEADER, bin_offset) == 0x3C);
static_assert(offsetof(T_UPDATE_HEADER, imageres_offset) == 0x40 && offsetof(T_UPDATE_HEADER, imageres_size) == 0x44);
static_assert(offsetof(T_UPDATE_HEADER, prog_offset) == 0x48 && offsetof(T_UPDATE_HEADER, prog_size) == 0x4C);
static_assert(offsetof(T_UPDATE_HEADER, reserved) == 0x50 && offsetof(T_UPDATE_HEADER, chip_usb2) == 0x80);
static_assert(offsetof(T_UPDATE_HEADER, fs_nonfs_reserve_size) == 0x84 && offsetof(T_UPDATE_HEADER, fs_reserver_block) == 0x88);
static_assert(offsetof(T_UPDATE_HEADER, label_offset) == 0x8C && offsetof(T_UPDATE_HEADER, chip_updateself) == 0x90);
static_assert(offsetof(T_UPDATE_HEADER, package_word) == 0x94 && offsetof(T_UPDATE_HEADER, chip_mode) == 0x98);
static_assert(offsetof(T_UPDATE_HEADER, reserved2) == 0x9C && offsetof(T_UPDATE_HEADER, checksum) == 0xA0);
static_assert(sizeof(T_UPDATE_BIN_LINUX) == 40 && offsetof(T_UPDATE_BIN_LINUX, zero) == 2);
static_assert(offsetof(T_UPDATE_BIN_LINUX, ld_addr) == 4 && offsetof(T_UPDATE_BIN_LINUX, file_size) == 8);
static_assert(offsetof(T_UPDATE_BIN_LINUX, data_offset) == 12 && offsetof(T_UPDATE_BIN_LINUX, file_name) == 16);
static_assert(offsetof(T_UPDATE_BIN_LINUX, bin_len) == 32 && offsetof(T_UPDATE_BIN_LINUX, checksum) == 36);
static_assert(sizeof(T_UPDATE_BIN_RTOS) == 36 && offsetof(T_UPDATE_BIN_RTOS, bin_len) == 2);
static_assert(offsetof(T_UPDATE_BIN_RTOS, ld_addr) == 4 && offsetof(T_UPDATE_BIN_RTOS, file_size) == 8);
static_assert(offsetof(T_UPDATE_BIN_RTOS, data_offset) == 12 && offsetof(T_UPDATE_BIN_RTOS, file_name) == 16);
static_assert(offsetof(T_UPDATE_BIN_RTOS, checksum) == 32);
static_assert(sizeof(T_UPDATE_UDISK_DIR) == 528 && offsetof(T_UPDATE_UDISK_DIR, name) == 4);
static_assert(offsetof(T_UPDATE_UDISK_DIR, udisk_path) == 264 && offsetof(T_UPDATE_UDISK_DIR, checksum) == 524);
static_assert(sizeof(T_UPDATE_UDISK_FILE) == 272 && offsetof(T_UPDATE_UDISK_FILE, size) == 260);
static_assert(offsetof(T_UPDATE_UDISK_FILE, data_offset) == 264 && offsetof(T_UPDATE_UDISK_FILE, checksum) == 268);
static_assert(sizeof(T_UPDATE_TRAILER) == 64 && offsetof(T_UPDATE_TRAILER, check) == 8);
static_assert(sizeof(float) == 4);
