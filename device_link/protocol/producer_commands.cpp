// The producer commands: one export per simple producer operation. Each checks its channel, builds one
// command record (or two), commits it on the channel's device and, for the long operations, polls the
// producer until it reports the end.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "command_support.h"
#include "dunvex.h"

namespace dunvex {

namespace {

// The two words the producer expects with the connection test.
constexpr uint32_t kHandshake1 = 0x4E564C48;  // "HLVN"
constexpr uint32_t kHandshake2 = 0x00A55A01;

constexpr size_t kNandParamSent = 32;        // the producer gets the first 32 bytes of the description
constexpr size_t kRecordNameSize = 8;
constexpr uint32_t kReplyAreaSize = 512;     // named-record and drive-list replies
// The first 4 bytes of a reply hold its length or count word, which leaves 508 bytes of data; a
// full drive list of 26 rows of 16 bytes takes 416 of them.
constexpr uint32_t kReplyDataSize = kReplyAreaSize - 4;
constexpr uint32_t kSpiPartitionStep = 32768;

// One command on the channel's device: 1 when it succeeded.
unsigned Command(unsigned channel, uint8_t cmd, uint32_t direction, uint32_t p1 = 0, uint32_t p2 = 0,
                 void* buffer = nullptr, uint32_t length = 0) {
    // The record points at the caller's buffer, so that buffer has to live until the commit
    // returns. Any commit result other than 1 becomes 0, so exports built on this cannot tell one
    // failure from another.
    T_USB_DUNVEX record = MakeCommand(cmd, direction, p1, p2, buffer, length);
    return CommitOnChannel(channel, record) == 1 ? 1 : 0;
}

// Sends a record unchanged (direction out).
template <typename Record>
unsigned SendRecord(unsigned channel, uint8_t cmd, const Record* record) {
    // A null record is refused before anything is sent. The length comes from the record's type,
    // so the packed layouts in producer_records.h decide how many bytes go out, such as 20 for
    // T_FORMAT_DRIVER and 3 for T_CHIP_SELECT_DATA.
    if (record == nullptr) return 0;
    Record copy = *record;
    return Command(channel, cmd, DIR_OUT, 0, 0, &copy, sizeof copy);
}

// A long command followed by the progress poll (not on platform kind 2).
unsigned CommandWithPoll(unsigned channel, uint8_t cmd, uint32_t direction, uint32_t p1, void* buffer,
                         uint32_t length, uint32_t step) {
    // One lease spans the command and its poll, so both run on the same acquired device.
    DeviceLease lease = AcquireDevice(channel);
    T_USB_DUNVEX record = MakeCommand(cmd, direction, p1, 0, buffer, length);
    if (CommitOnChannel(channel, lease, record) != 1) return 0;
    // On this platform kind, 1 means only that the command was committed; elsewhere it also means
    // that the poll succeeded.
    if (PlatformKind() == 2) return 1;
    return PollProgress(channel, lease, step) ? 1 : 0;
}

// The 8-byte name field of a named record: 1 to 8 characters, zero-padded. False for a bad name.
bool RecordName(const char* name, uint8_t out[kRecordNameSize]) {
    if (name == nullptr) return false;
    // The scan stops after 9 characters, enough to tell a full name from one that is too long. An
    // 8-character name fills the field with no terminating zero; a 9-character name gives length 9
    // and is refused.
    const size_t length = strnlen(name, kRecordNameSize + 1);
    if (length == 0 || length > kRecordNameSize) return false;
    std::memset(out, 0, kRecordNameSize);
    std::memcpy(out, name, length);
    return true;
}

// The partition exports: rows checked by rowOk, sent in one partition block, then the poll.
template <typename Row, typename RowOk>
unsigned CreatePartitions(unsigned channel, const Row* rows, unsigned count, unsigned res_blocks, uint32_t step,
                          RowOk rowOk) {
    // Both row types must keep this size, because rows are copied as raw bytes; 26 rows take 624
    // of the block's 1016 bytes.
    static_assert(sizeof(Row) == 24);
    if (!IsActiveChannel(channel) || rows == nullptr) return 0;
    // Extra rows are dropped without an error: with a count of 30, the first 26 are checked and
    // sent, and the call can still return 1. The clamp must come before the copy, which would
    // otherwise overrun the block. A count of 0 sends a block without rows.
    if (count > kMaxPartitionRows) count = kMaxPartitionRows;
    for (unsigned i = 0; i < count; ++i)
        if (!rowOk(rows[i])) return 0;
    // The result 9 sets a missing device apart from the other failures, which return 0. This lease
    // ends with the condition, and CommandWithPoll acquires its own, so a device lost in between
    // gives 0.
    if (!AcquireDevice(channel)) return 9;
    // Zeroing the whole block gives the bytes after the last row their required zeros.
    T_PARTITION_BLOCK block = {};
    block.res_blocks = res_blocks;
    block.format_count = count;
    std::memcpy(block.rows, rows, count * sizeof(Row));
    return CommandWithPoll(channel, CMD_CREATE_PARTITION, DIR_OUT, 0, &block, sizeof block, step);
}

}  // namespace

}  // namespace dunvex

using namespace dunvex;

DUNVEX_API unsigned int TV_TestConnection(unsigned int channel) {
    return Command(channel, CMD_TEST_CONNECTION, DIR_NONE, kHandshake1, kHandshake2);
}

// The library's medium mode changes before the command goes out and stays changed if the command
// fails. A medium kind outside 0 to 5 leaves the former mode in place, yet the word is still sent.
DUNVEX_API unsigned int TV_SetMode(unsigned int channel, T_MODE_CONTROL mode) {
    switch (mode.eMedium) {
    case 0: SetMediumMode(LIB_MEDIUM_NAND); break;
    case 1: case 3: case 4: SetMediumMode(LIB_MEDIUM_SPI_NOR); break;
    case 2: SetMediumMode(LIB_MEDIUM_SD); break;
    case 5: SetMediumMode(LIB_MEDIUM_SPI_NAND); break;
    default: break;
    }
    uint32_t word = 0;
    // Both 16-bit halves travel as one parameter: eMedium 5 with burn_mode 1 gives 0x00010005 on a
    // little-endian host.
    std::memcpy(&word, &mode, sizeof word);
    return Command(channel, CMD_SET_MODE, DIR_NONE, word);
}

DUNVEX_API unsigned int TV_SetEraseMode(unsigned int channel, unsigned int mode) {
    return Command(channel, CMD_SET_ERASE_MODE, DIR_NONE, mode);
}

DUNVEX_API unsigned int TV_GetFlashID(unsigned int channel, unsigned int p1, unsigned int p2, unsigned int* id,
                                      unsigned int* chip_count) {
    // Both outputs are required, and they are written only after the command succeeds, so a failed
    // call leaves the caller's values untouched.
    if (id == nullptr || chip_count == nullptr) return 0;
    uint8_t answer[8] = {};
    if (!Command(channel, CMD_GET_FLASH_ID, DIR_IN, p1, p2, answer, sizeof answer)) return 0;
    *id = dunvex_wire::GetU32(answer);
    *chip_count = dunvex_wire::GetU32(answer + 4);
    return 1;
}

DUNVEX_API unsigned int TV_GetFlash_HighID(unsigned int channel, unsigned int p1, unsigned int p2,
                                           unsigned int* high_id) {
    if (high_id == nullptr) return 0;
    uint8_t answer[4] = {};
    if (!Command(channel, CMD_GET_FLASH_HIGH_ID, DIR_IN, p1, p2, answer, sizeof answer)) return 0;
    *high_id = dunvex_wire::GetU32(answer);
    return 1;
}

DUNVEX_API unsigned int TV_SetNandParam(unsigned int channel, T_NAND_PHY_INFO* info) {
    if (info == nullptr) return 0;
    // The whole description is stored for the channel before the producer gets its shorter part,
    // and it stays stored even when the command fails.
    StoreChipDescription(channel, info, sizeof *info);
    uint8_t sent[kNandParamSent];
    std::memcpy(sent, info, sizeof sent);
    return Command(channel, CMD_SET_NAND_PARAM, DIR_OUT, 0, 0, sent, sizeof sent);
}

DUNVEX_API unsigned int TV_SetSPIParam(unsigned int channel, T_SFLASH_PHY_INFO* info) {
    if (info == nullptr) return 0;
    // Stored before sending, as for NAND, but here the producer receives the complete record.
    StoreChipDescription(channel, info, sizeof *info);
    return SendRecord(channel, CMD_SET_SPI_PARAM, info);
}

DUNVEX_API unsigned int TV_InitSecArea(unsigned int channel, unsigned int value) {
    // The value travels as p1 without a data phase, and the poll runs with step 0.
    return CommandWithPoll(channel, CMD_INIT_SEC_AREA, DIR_NONE, value, nullptr, 0, 0);
}

DUNVEX_API unsigned int TV_Set_BinResvSize(unsigned int channel, unsigned int size) {
    return Command(channel, CMD_SET_BIN_RESV_SIZE, DIR_NONE, size);
}

DUNVEX_API unsigned int TV_SetResvAreaSize(unsigned int channel, unsigned int p1, unsigned int p2) {
    return Command(channel, CMD_SET_RESV_AREA, DIR_NONE, p1, p2);
}

DUNVEX_API unsigned int TV_CreatePartion(unsigned int channel, T_PARTION_INFO* rows, unsigned int count,
                                         unsigned int res_blocks) {
    return CreatePartitions(channel, rows, count, res_blocks, 0, [](const T_PARTION_INFO& row) { return row.Size != 0; });
}

DUNVEX_API unsigned int TV_CreatePartion_SpiFlash(unsigned int channel, T_SPIFLASH_PARTION_INFO* rows,
                                                  unsigned int count, unsigned int res_blocks) {
    // NaN needs its own test because it compares unequal to zero and would pass the size check
    // alone.
    return CreatePartitions(channel, rows, count, res_blocks, kSpiPartitionStep,
                            [](const T_SPIFLASH_PARTION_INFO& row) { return !std::isnan(row.Size) && row.Size != 0.0f; });
}

DUNVEX_API unsigned int TV_FormatDriver(unsigned int channel, T_FORMAT_DRIVER* request) {
    // No progress poll follows, so 1 means that the command was committed, not that a poll saw the
    // format end.
    return SendRecord(channel, CMD_FORMAT_DRIVER, request);
}

DUNVEX_API unsigned int TV_MountDriver(unsigned int channel, char* letters, unsigned int count) {
    // Too many letters are refused here, not cut to the limit as partition rows are, and the check
    // keeps the copy inside data.
    if (letters == nullptr || count > kMaxPartitionRows) return 0;
    uint8_t data[4 + kMaxPartitionRows] = {};
    dunvex_wire::PutU32(data, count);
    std::memcpy(data + 4, letters, count);
    // Only the used part is sent: 3 letters make 7 bytes, the count word and one byte for each
    // letter.
    return Command(channel, CMD_MOUNT_DRIVER, DIR_OUT, 0, 0, data, 4 + count);
}

DUNVEX_API unsigned int TV_SetGPIO(unsigned int channel, T_GPIO_PARAM* gpio) {
    return SendRecord(channel, CMD_SET_GPIO, gpio);
}

DUNVEX_API unsigned int TV_SetNandGpioCe(unsigned int channel, T_CHIP_SELECT_DATA* chip_select) {
    return SendRecord(channel, CMD_SET_NAND_GPIO_CE, chip_select);
}

DUNVEX_API unsigned int TV_SetBurnedParam(unsigned int channel, T_BURNED_PARAM* param) {
    return SendRecord(channel, CMD_SET_BURNED_PARAM, param);
}

DUNVEX_API unsigned int TV_WritePEXFile(unsigned int channel, const char* name, const unsigned char* data,
                                        unsigned int length, unsigned int value) {
    uint8_t field[kRecordNameSize];
    if (data == nullptr || !RecordName(name, field)) return 0;
    // The name and the data are two commands, told apart by p1 0 and 1, and share one lease so
    // that both reach the same device. If the name phase fails, no data is sent.
    DeviceLease lease = AcquireDevice(channel);
    T_USB_DUNVEX namePhase = MakeCommand(CMD_WRITE_PEX, DIR_OUT, 0, 0, field, sizeof field);
    if (CommitOnChannel(channel, lease, namePhase) != 1) return 0;
    // The cast only satisfies the record's non-const buffer pointer; the direction is out.
    T_USB_DUNVEX dataPhase = MakeCommand(CMD_WRITE_PEX, DIR_OUT, 1, value, const_cast<unsigned char*>(data), length);
    return CommitOnChannel(channel, lease, dataPhase) == 1 ? 1 : 0;
}

DUNVEX_API unsigned int TV_ReadPEXFile(unsigned int channel, const char* name, unsigned char* buffer,
                                       unsigned int* length) {
    uint8_t field[kRecordNameSize];
    // On entry length holds the buffer's capacity, on success the number of bytes copied; a failed
    // call leaves it unchanged.
    if (buffer == nullptr || length == nullptr || !RecordName(name, field)) return 0;
    DeviceLease lease = AcquireDevice(channel);
    T_USB_DUNVEX namePhase = MakeCommand(CMD_READ_PEX, DIR_OUT, 0, 0, field, sizeof field);
    if (CommitOnChannel(channel, lease, namePhase) != 1) return 0;
    // The whole reply area is read, so every byte copied below has arrived.
    uint8_t reply[kReplyAreaSize] = {};
    T_USB_DUNVEX dataPhase = MakeCommand(CMD_READ_PEX, DIR_IN, 1, 0, reply, sizeof reply);
    if (CommitOnChannel(channel, lease, dataPhase) != 1) return 0;
    // The reported length is limited first by the reply area, then by the caller's capacity: 600
    // reported with room for 300 becomes 508, then 300. A shortened copy still returns 1.
    uint32_t copy = dunvex_wire::GetU32(reply);
    if (copy > kReplyDataSize) copy = kReplyDataSize;
    if (copy > *length) copy = *length;
    std::memcpy(buffer, reply + 4, copy);
    *length = copy;
    return 1;
}

DUNVEX_API unsigned int TV_GetDiskInfo(unsigned int channel, unsigned int* count, T_DRIVER_INFO* rows) {
    if (count == nullptr || rows == nullptr) return 0;
    uint8_t reply[kReplyAreaSize] = {};
    if (!Command(channel, CMD_GET_DISK_INFO, DIR_IN, 0, 0, reply, sizeof reply)) return 0;
    const uint32_t reported = dunvex_wire::GetU32(reply);
    // The caller's rows hold kMaxDriveRows drives (one per drive letter); a device that reports more
    // gets its count passed on, but no row beyond them is written.
    const uint32_t copied = reported < kMaxDriveRows ? reported : kMaxDriveRows;
    // With 30 drives reported, 26 rows are copied and count becomes 30, so a caller must bound its
    // own loop over the rows.
    std::memcpy(rows, reply + 4, copied * sizeof(T_DRIVER_INFO));
    *count = reported;
    return 1;
}

DUNVEX_API unsigned int TV_GetMediumStruct(unsigned int channel, void* buffer, unsigned int length,
                                           unsigned int* value) {
    // The limit keeps length + 4 within 32 bits; one more would wrap the sum to 0 and leave the
    // copy below reading far past a tiny allocation.
    if (buffer == nullptr || value == nullptr || length > 0xFFFFFFFBu) return 0;
    std::unique_ptr<uint8_t[]> answer(new (std::nothrow) uint8_t[length + 4]);
    if (!answer) return 0;
    if (!Command(channel, CMD_GET_MEDIUM_STRUCT, DIR_IN, 0, 0, answer.get(), length + 4)) return 0;
    *value = dunvex_wire::GetU32(answer.get());
    // The answer's leading word goes to value and only the bytes after it to buffer, hence the 4
    // extra bytes requested.
    std::memcpy(buffer, answer.get() + 4, length);
    return 1;
}

DUNVEX_API unsigned int TV_GetFsStartPos(unsigned int channel, unsigned int* position) {
    if (position == nullptr) return 0;
    uint8_t answer[4] = {};
    if (!Command(channel, CMD_GET_FS_START_POS, DIR_IN, 0, 0, answer, sizeof answer)) return 0;
    *position = dunvex_wire::GetU32(answer);
    return 1;
}

DUNVEX_API unsigned int TV_Close(unsigned int channel) {
    // The reattach counter is cleared before the close command and stays cleared even if that
    // command fails.
    SetReattachCounter(channel, 0);
    return Command(channel, CMD_CLOSE, DIR_NONE);
}

DUNVEX_API unsigned int TV_ResetDevice(unsigned int channel) {
    return Command(channel, CMD_RESET, DIR_NONE);
}
