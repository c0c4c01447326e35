// Records of the read-back and raw medium exports: the read-back request T_UPLOAD_BIN and the 52-byte
// raw medium request T_MEDIUM_RW_SECTOR_INFO, which reaches the device unchanged as the request phase of
// the raw medium commands. Portable: no windows.h.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#pragma pack(push, 1)

// Read one bin back into a PC file, or compare it with one (built by the host).
constexpr unsigned kUploadBinNameSize = 16;
constexpr unsigned kUploadPathChars = 260;
typedef struct {
    char bin_name[kUploadBinNameSize];  // device bin name, narrow, zero-padded (need not end in a zero)
    wchar_t pc_path[kUploadPathChars];  // PC path, wide text ending in a zero (or at the end of the field)
} T_UPLOAD_BIN;

// One raw medium request (52 bytes). The buffer fields hold 32-bit host addresses: the device ignores
// them, dunvex reads and fills the buffers they name.
typedef struct {
    uint32_t chip;           // chip-enable index
    uint32_t unit_count;     // the translation layer's calls: 1, or 2 for a block pair; else 0
    uint32_t block;          // NAND block
    uint32_t page;           // page in the block (NAND) or first sector (SD)
    uint32_t data_addr;      // host address of the data buffer
    uint32_t spare_addr;     // host address of the spare buffer
    uint32_t spare_length;   // spare bytes
    uint32_t page_count;     // pages (translation layer form) or sectors (SD); 0 in single-page calls
    uint32_t layer_form;     // 1 for the translation layer's calls, else 0
    uint8_t reserved[16];    // 0
} T_MEDIUM_RW_SECTOR_INFO;

#pragma pack(pop)

}  // extern "C"

static_assert(sizeof(T_MEDIUM_RW_SECTOR_INFO) == 52);
static_assert(offsetof(T_MEDIUM_RW_SECTOR_INFO, unit_count) == 4);
static_assert(offsetof(T_MEDIUM_RW_SECTOR_INFO, block) == 8);
static_assert(offsetof(T_MEDIUM_RW_SECTOR_INFO, page) == 12);
static_assert(offsetof(T_MEDIUM_RW_SECTOR_INFO, data_addr) == 16);
static_assert(offsetof(T_MEDIUM_RW_SECTOR_INFO, spare_addr) == 20);
static_assert(offsetof(T_MEDIUM_RW_SECTOR_INFO, spare_length) == 24);
static_assert(offsetof(T_MEDIUM_RW_SECTOR_INFO, page_count) == 28);
static_assert(offsetof(T_MEDIUM_RW_SECTOR_INFO, layer_form) == 32);
static_assert(offsetof(T_MEDIUM_RW_SECTOR_INFO, reserved) == 36);
static_assert(offsetof(T_UPLOAD_BIN, pc_path) == kUploadBinNameSize);
#if defined(_WIN32)
static_assert(sizeof(T_UPLOAD_BIN) == 16 + 2 * kUploadPathChars);
#endif

// The host address of a buffer as the request holds it, and back. The request is a 32-bit record: only a
// 32-bit process can name its buffers in it.
inline uint32_t MediumAddressOf(const void* buffer) { return uint32_t(reinterpret_cast<uintptr_t>(buffer)); }
inline uint8_t* MediumBufferAt(uint32_t address) { return reinterpret_cast<uint8_t*>(uintptr_t(address)); }
