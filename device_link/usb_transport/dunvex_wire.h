// The command record that dunvex hands to USBDunvex, the command codes, and the three forms a command
// takes on the wire: the 64-byte boot-ROM packet and the 31-byte command block with its 13-byte status
// block (vendor bulk pipe), and the 16-byte vendor SCSI command block (SCSI pass-through).
// All numbers are little-endian. Both libraries include this header; the emulator does not (it decodes
// the wire on its own).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// How a device is reached: 0, 1, 3, 4 vendor bulk devices (one interface class each), 2 removable disk.
typedef enum {
    USB_TYPE_BULK0 = 0,
    USB_TYPE_BULK1 = 1,
    USB_TYPE_DISK = 2,
    USB_TYPE_BULK3 = 3,
    USB_TYPE_BULK4 = 4,
} E_USB_TYPE;

typedef enum {
    // Boot-ROM commands.
    CMD_WRITE_REG = 0x23,
    CMD_DOWNLOAD_START = 0x24,
    CMD_DOWNLOAD_DATA = 0x25,
    CMD_RUN = 0x26,
    CMD_READ_REG = 0x2A,
    CMD_READ_MEMORY = 0x65,
    // Producer commands.
    CMD_SWITCH_HIGH_SPEED = 0x01,
    CMD_TEST_CONNECTION = 0x02,
    CMD_SET_MODE = 0x03,
    CMD_GET_FLASH_ID = 0x04,
    CMD_SET_NAND_PARAM = 0x05,
    CMD_INIT_SEC_AREA = 0x07,
    CMD_SET_RESV_AREA = 0x08,
    CMD_CREATE_PARTITION = 0x09,
    CMD_FORMAT_DRIVER = 0x0A,
    CMD_MOUNT_DRIVER = 0x0B,
    CMD_BOOT_START = 0x0C,
    CMD_BOOT_DATA = 0x0D,
    CMD_BIN_START = 0x10,
    CMD_BIN_DATA = 0x11,
    CMD_IMG_START = 0x14,
    CMD_IMG_DATA = 0x15,
    CMD_FILE_START = 0x18,
    CMD_FILE_DATA = 0x19,
    CMD_UPLOAD_BIN_SELECT = 0x1C,
    CMD_UPLOAD_DATA = 0x1D,
    CMD_SET_GPIO = 0x20,
    CMD_RESET = 0x21,
    CMD_CLOSE = 0x22,
    CMD_GET_DISK_INFO = 0x27,
    CMD_UPLOAD_BIN_LENGTH = 0x2B,
    CMD_WRITE_PEX = 0x2C,
    CMD_CLIENT_BOOT_HEADER1 = 0x2D,
    CMD_CLIENT_BOOT_DATA1 = 0x2E,
    CMD_CLIENT_BOOT_HEADER2 = 0x2F,
    CMD_CLIENT_BOOT_DATA2 = 0x30,
    CMD_SET_SPI_PARAM = 0x31,
    CMD_GET_FLASH_HIGH_ID = 0x32,
    CMD_GET_FS_START_POS = 0x33,
    CMD_UPLOAD_SD_PAGE = 0x34,
    CMD_UPLOAD_SPI_START = 0x35,
    CMD_UPLOAD_SPI_DATA = 0x36,
    CMD_GET_CHANNEL_ID = 0x64,
    CMD_PROGRESS = 0x66,
    CMD_ANNOUNCE_HIGH_SPEED = 0x67,
    CMD_SET_BURNED_PARAM = 0x68,
    CMD_SET_NAND_GPIO_CE = 0x69,
    CMD_READ_PEX = 0x6A,
    CMD_UPLOAD_BOOT_SELECT = 0x6B,
    CMD_UPLOAD_BOOT_DATA = 0x6C,
    CMD_UPLOAD_BOOT_LENGTH = 0x6D,
    CMD_GET_MEDIUM_STRUCT = 0x6E,
    CMD_SET_ERASE_MODE = 0x6F,
    CMD_SET_BIN_RESV_SIZE = 0x70,
    CMD_MEDIUM_WRITE_SECTOR = 0x78,
    CMD_MEDIUM_READ_SECTOR = 0x79,
    CMD_MEDIUM_READ_FLAG = 0x7A,
    CMD_MEDIUM_ERASE_BLOCK = 0x7B,
    CMD_MEDIUM_SET_BAD_BLOCK = 0x7C,
    CMD_MEDIUM_IS_BAD_BLOCK = 0x7D,
    CMD_MEDIUM_GET_BAD_BLOCK_BUF = 0x7E,
    CMD_MEDIUM_READ_FREE_BLOCK_BUF = 0x7F,
} E_BURN_CMD;

// Data direction of a command record.
enum { DIR_NONE = 0, DIR_IN = 1, DIR_OUT = 2 };

// One device command, built by dunvex on its stack. The transport writes only the result word.
#pragma pack(push, 1)
typedef struct {
    uint8_t cmd;          // E_BURN_CMD
    uint8_t reserved[3];
    uint32_t direction;   // DIR_NONE, DIR_IN (device to host), DIR_OUT (host to device)
    uint32_t param1;
    uint32_t param2;
    uint8_t* buffer;      // caller's memory, null without data
    uint32_t length;      // bytes, 0 without data
    uint32_t result;      // written by the transport
} T_USB_DUNVEX;
#pragma pack(pop)

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(T_USB_DUNVEX) == 28, "T_USB_DUNVEX is 28 bytes on the 32-bit build");
static_assert(offsetof(T_USB_DUNVEX, direction) == 4);
static_assert(offsetof(T_USB_DUNVEX, param1) == 8);
static_assert(offsetof(T_USB_DUNVEX, param2) == 12);
static_assert(offsetof(T_USB_DUNVEX, buffer) == 16);
static_assert(offsetof(T_USB_DUNVEX, length) == 20);
static_assert(offsetof(T_USB_DUNVEX, result) == 24);
#endif

namespace dunvex_wire {

constexpr bool IsBootRomCommand(uint8_t cmd) {
    return cmd == CMD_WRITE_REG || cmd == CMD_DOWNLOAD_START || cmd == CMD_DOWNLOAD_DATA || cmd == CMD_RUN ||
           cmd == CMD_READ_REG || cmd == CMD_READ_MEMORY;
}

// Producer commands after which the device sends no status block (it leaves the bus).
constexpr bool HasNoStatusBlock(uint8_t cmd) { return cmd == CMD_SWITCH_HIGH_SPEED || cmd == CMD_RESET; }

// --- T_BULK_COMMAND_BLOCK: 31 bytes, host to device, every producer code.
constexpr size_t kCommandBlockSize = 31;
constexpr size_t kCommandBlockLengthOffset = 8;
constexpr size_t kCommandBlockCodeOffset = 16;
constexpr size_t kCommandBlockParam1Offset = 20;
constexpr size_t kCommandBlockParam2Offset = 24;
void EncodeCommandBlock(const T_USB_DUNVEX& record, uint8_t out[kCommandBlockSize]);

// --- T_BULK_STATUS_BLOCK: 13 bytes, device to host after the data phase.
constexpr size_t kStatusBlockSize = 13;
constexpr size_t kStatusBlockResultOffset = 8;
constexpr size_t kStatusBlockSuccessOffset = 12;
struct StatusBlock {
    bool whole = false;    // all 13 bytes arrived; only then is the result word valid
    bool success = false;  // whole and byte 12 nonzero
    uint32_t result = 0;
};
StatusBlock DecodeStatusBlock(const uint8_t* data, size_t length);

// --- T_BOOTROM_PACKET: 64 bytes, host to device, boot-ROM codes on the bulk pipe.
constexpr size_t kBootRomPacketSize = 64;
constexpr uint8_t kBootRomFill = 0x60;
constexpr size_t kBootRomSubOffset = 49;
constexpr size_t kBootRomAddressOffset = 50;
constexpr size_t kBootRomLengthOffset = 54;
constexpr size_t kBootRomValueOffset = 58;
enum BootRomSub : uint8_t { ROM_WRITE_REG = 0x1F, ROM_DOWNLOAD = 0x3F, ROM_RUN = 0x9F, ROM_READ = 0x7F };
constexpr uint32_t kReadRegisterLength = 64;  // a register read always asks for 64 bytes
void EncodeBootRomWriteRegister(uint32_t address, uint32_t value, uint8_t out[kBootRomPacketSize]);
void EncodeBootRomDownloadStart(uint32_t address, uint32_t total, uint8_t out[kBootRomPacketSize]);
void EncodeBootRomRun(uint32_t address, uint8_t out[kBootRomPacketSize]);
void EncodeBootRomRead(uint32_t address, uint32_t length, uint8_t out[kBootRomPacketSize]);

// --- T_VENDOR_CDB: 16-byte SCSI command block for SCSI pass-through.
constexpr size_t kVendorCdbSize = 16;
constexpr uint8_t kVendorCdbOpcode = 0xF1;
constexpr size_t kVendorCdbSubOffset = 1;
constexpr size_t kVendorCdbParam1Offset = 5;
constexpr size_t kVendorCdbParam2Offset = 9;
constexpr size_t kVendorCdbFlagOffset = 13;
constexpr uint8_t kProducerOnDisk = 0x80;          // producer codes are sent OR 0x80
constexpr uint8_t kFlagFirstDownloadPiece = 0x68;  // write memory: first piece of a download
constexpr uint8_t kFlagFirstRead = 0x88;           // read memory: every piece of a first read
void EncodeVendorCdb(uint8_t sub, uint32_t param1, uint32_t param2, uint8_t flag, uint8_t out[kVendorCdbSize]);

// --- Identification of a removable disk: 0xF1, 0x01, a 10-byte vendor text, zeros; the 64-byte
// answer must begin with the 13-byte identification text.
constexpr uint8_t kIdentifySub = 0x01;
constexpr size_t kIdentifyVendorTextSize = 10;
constexpr size_t kIdentifyAnswerPrefixSize = 13;
constexpr size_t kIdentifyAnswerSize = 64;
extern const uint8_t kIdentifyVendorText[kIdentifyVendorTextSize];
extern const uint8_t kIdentifyAnswerPrefix[kIdentifyAnswerPrefixSize];
void EncodeIdentifyCdb(uint8_t out[kVendorCdbSize]);

// Progress poll answer (command 0x66), byte 0.
enum class Progress { Busy, Finished, Failed };
constexpr Progress DecodeProgress(uint8_t byte0) {
    return byte0 == 1 ? Progress::Finished : byte0 == 2 ? Progress::Failed : Progress::Busy;
}

// Little-endian helpers.
inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace dunvex_wire
