// What an emulated device holds at file level and what the producer was told: the model that tests
// inspect after a burn. Plain values; the device hands out copies.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

// A bin stored by its device name (0x10/0x11), with the fields of its start header.
struct StoredBin {
    std::string name;            // up to 16 characters
    uint32_t declared_size = 0;  // file size of the start header
    uint32_t link_address = 0;
    uint8_t backup = 0;
    uint8_t compare = 0;
    uint8_t update_self = 0;
    uint32_t reserved_size = 0;  // the 0x70 size announced before it (0 when none)
    std::vector<uint8_t> bytes;
    bool complete = false;       // the empty end chunk arrived
};

// A file-system image written into a drive (0x14/0x15).
struct StoredImage {
    char drive = 0;
    uint8_t compare = 0;
    uint32_t declared_size = 0;
    std::vector<uint8_t> bytes;
    bool complete = false;
};

// A file or folder created in the device's file system (0x18/0x19).
constexpr uint32_t kFileAttrFolder = 0x4000000;
constexpr uint32_t kFileAttrHidden = 0x10000;
constexpr uint32_t kFileAttrReadOnly = 0x40000;
constexpr uint32_t kFileAttrSystem = 0x20000;
struct StoredFile {
    std::string path;            // device path as sent
    uint32_t attributes = 0;
    uint32_t time = 0;           // seconds since 1979-12-31 16:00:00 UTC
    uint8_t compare = 0;
    uint32_t declared_size = 0;
    std::vector<uint8_t> bytes;
    bool complete = false;       // folders are complete at their start command
    bool folder() const { return (attributes & kFileAttrFolder) != 0; }
};

// One 24-byte partition row as sent with 0x09, with its fields decoded.
struct PartitionRow {
    std::array<uint8_t, 24> raw{};
    char letter = 0;
    uint8_t user_zone = 0;
    uint8_t zone_type_high = 0;
    uint8_t zone_type = 0;
    uint32_t size_mb = 0;        // NAND form: 32-bit size in MB (SPI form: raw bits of a float)
    uint32_t enlarge_mb = 0;
    uint32_t fs_type = 0;
    uint32_t flags = 0;
};

struct PartitionTable {
    uint32_t res_blocks = 0;
    std::vector<PartitionRow> rows;
};

// The boot area as received (0x0C/0x0D): header plus loader, and the size of every data piece.
struct BootArea {
    uint32_t declared_length = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> piece_sizes;
    bool complete = false;
};

struct ClientBootCopy {
    uint32_t size = 0;
    uint32_t value = 0;
    std::vector<uint8_t> bytes;
    bool complete = false;
};

// A named record (0x2C / 0x6A).
struct NamedRecord {
    std::vector<uint8_t> bytes;
    uint32_t value = 0;  // p2 of the data phase
};

// File-level content of the device; persists over producer sessions of one device object.
struct DeviceContent {
    PartitionTable partitions;
    std::map<char, std::string> formats;        // drive letter -> volume label (last format)
    std::vector<char> format_order;             // every 0x0A in order
    std::vector<char> mounted;                  // letters of the last 0x0B
    std::map<std::string, StoredBin> bins;      // by device name
    std::vector<std::string> bin_order;         // names in the order of their start commands
    std::map<char, StoredImage> images;         // by drive letter
    std::map<std::string, StoredFile> files;    // by device path
    BootArea boot;
    std::array<ClientBootCopy, 2> client_boot;  // first and second copy
};

// What the producer was told (settings commands) in the current or last session.
struct ProducerSettings {
    uint32_t handshake1 = 0, handshake2 = 0;  // words of the last 0x02
    bool mode_set = false;
    uint32_t mode_word = 0;                   // 0x03: low 16 bits eMedium, high 16 bits burn_mode
    bool erase_mode_set = false;
    uint32_t erase_mode = 0;                  // 0x6F
    std::vector<uint8_t> nand_param;          // 0x05: 32 bytes
    std::vector<uint8_t> spi_param;           // 0x31: 60 bytes
    bool sec_area_set = false;
    uint32_t sec_area_value = 0;              // 0x07
    bool resv_area_set = false;
    uint32_t resv_p1 = 0, resv_p2 = 0;        // 0x08
    uint32_t bin_resv_size = 0;               // 0x70 (pending for the next bin)
    std::vector<std::array<uint8_t, 8>> gpios;  // every 0x20 in order
    std::vector<uint8_t> burned_param;        // 0x68: 24 bytes
    std::vector<uint8_t> chip_select;         // 0x69: 3 bytes
    uint32_t announced_channel = 0;           // 0x67 p1
    bool closed = false;                      // 0x22 seen
};

}  // namespace emu
