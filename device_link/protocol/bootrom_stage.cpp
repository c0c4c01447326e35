// The boot-ROM stage: the RAM set-up table, downloads into RAM with verification and run, the RAM test,
// single words and buffers into RAM, register and memory reads, and the switch to USB high speed.
#include <cstring>
#include <memory>
#include <new>

#include "command_support.h"
#include "dunvex_log.h"
#include "pc_file.h"
#include "reattach_locks.h"

namespace dunvex {

namespace {

constexpr uint32_t kRomPiece = 4096;          // one boot-ROM transfer piece
constexpr uint32_t kVerifyLimit = 524288;     // the verified span of a producer
// Counted over the whole verification and not per piece: the eleventh failed read ends it,
// wherever the failures fell.
constexpr uint32_t kVerifyRetries = 10;       // failed memory reads allowed in one verification
constexpr uint32_t kMaxDiffLines = 65;        // differing bytes logged by the RAM test
constexpr uint32_t kSwitchTries = 3;

// OpenForRam uses 0 for "go on", which is also the value of RESULT_FAIL; its result must be tested
// as a refusal code and not compared with RESULT_OK.
enum : unsigned { RESULT_OK = 1, RESULT_FAIL = 0, RESULT_NO_FILE = 2, RESULT_BAD = 4 };

// Gives null instead of throwing when memory runs out, so every caller has to test the pointer.
// The bytes are not initialised.
std::unique_ptr<uint8_t[]> NewBuffer(uint32_t size) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]); }

// Builds one command record and commits it under the caller's lease. Callers here treat 1 as
// success and anything else as failure.
unsigned Send(unsigned channel, const DeviceLease& lease, uint8_t cmd, uint32_t direction, uint32_t p1,
              uint32_t p2, void* buffer = nullptr, uint32_t length = 0) {
    T_USB_DUNVEX record = MakeCommand(cmd, direction, p1, p2, buffer, length);
    return CommitOnChannel(channel, lease, record);
}

bool ReadRam(unsigned channel, const DeviceLease& lease, uint32_t address, void* buffer, uint32_t length,
             bool first) {
    // The second parameter is 1 for the first read of a run and 0 for those that follow.
    return Send(channel, lease, CMD_READ_MEMORY, DIR_NONE, address, first ? 1 : 0, buffer, length) == 1;
}

// Opens a PC file for a download into RAM and reads its size: 0 when both worked, else the result
// (2); a file of 4 GiB or more is refused, as its size does not fit the commands.
unsigned OpenForRam(PcFile& file, const wchar_t* path, uint32_t* size, bool log) {
    if (!file.Open(path)) {
        if (log) LogPrintf("CreateFile fail\r\n");
        return RESULT_NO_FILE;
    }
    uint64_t bytes = 0;
    if (!file.Size(&bytes) || bytes > 0xFFFFFFFFu) {
        // Closed here so that a refusal does not hand an open file back to the caller.
        file.Close();
        if (log) LogPrintf("GetFileSize fail\r\n");
        return RESULT_NO_FILE;
    }
    *size = uint32_t(bytes);
    return 0;
}

// Sends an open file into RAM at address in 4096-byte pieces after the download start. The result
// is 1 only when every byte of the file was read and sent.
unsigned SendFileToRam(unsigned channel, const DeviceLease& lease, PcFile& file, uint32_t address, uint32_t size,
                       bool log) {
    // The start command announces the address and the full size. The data commands below repeat
    // these same two values; they do not carry the address of the single piece.
    if (Send(channel, lease, CMD_DOWNLOAD_START, DIR_NONE, address, size) != 1) {
        if (log) LogPrintf("first send command to start download producer fail\r\n");
        return RESULT_BAD;
    }
    std::unique_ptr<uint8_t[]> buffer = NewBuffer(kRomPiece);
    if (!buffer) {
        if (log) LogPrintf("buf fail\r\n");
        return RESULT_BAD;
    }
    uint32_t sent = 0;
    for (;;) {
        uint32_t read = 0;
        if (!file.Read(buffer.get(), kRomPiece, &read)) {
            if (log) LogPrintf("ReadFile fail\r\n");
            return RESULT_BAD;
        }
        // Reached when the size is a multiple of 4096: an 8192-byte file ends with a third, empty
        // read. A 5000-byte file ends at the short read of 904 below instead.
        if (read == 0) break;
        AddProgress(channel, read);
        if (Send(channel, lease, CMD_DOWNLOAD_DATA, DIR_OUT, address, size, buffer.get(), read) != 1) {
            if (log) LogPrintf("TV_DL_FILE_DOWNLOAD_FAIL fail\r\n");
            return RESULT_BAD;
        }
        sent += read;
        if (read < kRomPiece) break;
    }
    // Catches a file whose length changed after its size was read, since the device was told the
    // earlier size.
    if (sent != size) {
        if (log) LogPrintf("sent %u of %u bytes\r\n", unsigned(sent), unsigned(size));
        return RESULT_BAD;
    }
    return RESULT_OK;
}

// Compares the first whole pieces of the file (up to 512 KB, never its last 1 to 4096 bytes) with the
// device's memory.
unsigned VerifyInRam(unsigned channel, const DeviceLease& lease, PcFile& file, uint32_t address, uint32_t size) {
    std::unique_ptr<uint8_t[]> expected = NewBuffer(kRomPiece);
    std::unique_ptr<uint8_t[]> actual = NewBuffer(kRomPiece);
    if (!expected || !actual) {
        LogPrintf(expected ? "buf_check fail\r\n" : "buf fail\r\n");
        return RESULT_BAD;
    }
    // SendFileToRam has left the file position at the end, so the comparison has to go back to the
    // start.
    if (!file.Seek(0)) {
        LogPrintf("ReadFile fail\r\n");
        return RESULT_BAD;
    }
    uint32_t remaining = size < kVerifyLimit ? size : kVerifyLimit;
    uint32_t offset = 0;
    uint32_t failedReads = 0;
    // The test is "greater than", so the last piece of the span is left out: 10000 bytes compare 0
    // to 8191, 8192 bytes compare 0 to 4095, and 4096 bytes or fewer compare nothing.
    while (remaining > kRomPiece) {
        uint32_t read = 0;
        if (!file.Read(expected.get(), kRomPiece, &read) || read != kRomPiece) {
            LogPrintf("ReadFile fail\r\n");
            return RESULT_BAD;
        }
        // Only a failed read is repeated; a read that works but differs ends the verification at
        // once. The first-read mark stays set while the piece at offset 0 is being repeated.
        while (!ReadRam(channel, lease, address + offset, actual.get(), kRomPiece, offset == 0)) {
            if (++failedReads > kVerifyRetries) {
                LogPrintf("TV_GetRamValue fail\r\n");
                return RESULT_BAD;
            }
            LogPrintf("TV_GetRamValue num_idex\r\n");
        }
        if (std::memcmp(expected.get(), actual.get(), kRomPiece) != 0) {
            LogPrintf("memcmp fail\r\n");
            return RESULT_BAD;
        }
        remaining -= kRomPiece;
        offset += kRomPiece;
    }
    return RESULT_OK;
}

unsigned DownloadProducerSub(unsigned channel, const wchar_t* path, uint32_t address) {
    // One lease is held from the first piece to the run command, so sending, comparing and
    // starting all go through the same acquired device.
    DeviceLease lease = AcquireDevice(channel);
    if (path == nullptr || !lease) return RESULT_BAD;
    PcFile file;
    uint32_t size = 0;
    if (unsigned refused = OpenForRam(file, path, &size, true)) return refused;
    unsigned result = SendFileToRam(channel, lease, file, address, size, true);
    // The run command is sent only after the comparison has passed; a mismatch leaves the producer
    // in RAM without starting it.
    if (result == RESULT_OK) result = VerifyInRam(channel, lease, file, address, size);
    if (result == RESULT_OK) {
        const bool linux = PlatformKind() == 1;
        // Taken before the run command, so that it is already held when the producer starts. If
        // the command fails it is given back here; after a success it stays taken, and in mode 1
        // WithReattach gives it back.
        if (linux) TakeProducerSemaphoreFor(channel);
        if (Send(channel, lease, CMD_RUN, DIR_NONE, address, size) != 1) {
            if (linux) GiveProducerSemaphoreOf(channel);
            LogPrintf("TV_CommitDunvex fail\r\n");
            result = RESULT_BAD;
        }
    }
    return result;
}

unsigned TestRamSub(unsigned channel, const wchar_t* path, uint32_t start, uint32_t length) {
    DeviceLease lease = AcquireDevice(channel);
    // The path is only checked for null. No file is opened, as the data sent is the pattern built
    // below.
    if (path == nullptr || !lease) return RESULT_BAD;
    if (Send(channel, lease, CMD_DOWNLOAD_START, DIR_NONE, start, length) != 1) {
        LogPrintf("first send command to start download producer fail\r\n");
        return RESULT_BAD;
    }
    std::unique_ptr<uint8_t[]> pattern = NewBuffer(kRomPiece);
    std::unique_ptr<uint8_t[]> check = NewBuffer(kRomPiece);
    if (!pattern || !check) {
        LogPrintf(pattern ? "buf_check fail\r\n" : "buf fail\r\n");
        return RESULT_BAD;
    }
    // Bytes 0 to 255, repeated 16 times. Every piece sent is the same, so one buffer serves for
    // sending and for all comparisons.
    for (uint32_t i = 0; i < kRomPiece; ++i) pattern[i] = uint8_t(i % 256);
    // The counter has 64 bits because a 32-bit one could wrap before it reached a length close to
    // 4 GiB, and the loop would not end.
    for (uint64_t covered = 0; covered < length; covered += kRomPiece) {
        AddProgress(channel, kRomPiece);
        if (Send(channel, lease, CMD_DOWNLOAD_DATA, DIR_OUT, start, length, pattern.get(), kRomPiece) != 1) {
            LogPrintf("TV_DL_FILE_DOWNLOAD_FAIL fail\r\n");
            LogPrintf("TV_DOWNLOAD_testRAM fail\r\n");
            return RESULT_BAD;
        }
    }
    uint32_t remaining = length;
    uint32_t address = start;
    bool first = true;
    // As in VerifyInRam, the last 1 to 4096 bytes are not read back: a length of 10000 checks two
    // pieces. A failed read is not repeated here and ends the test.
    while (remaining > kRomPiece) {
        if (!ReadRam(channel, lease, address, check.get(), kRomPiece, first)) {
            LogPrintf("TV_GetRamValue fail\r\n");
            return RESULT_BAD;
        }
        first = false;
        if (std::memcmp(pattern.get(), check.get(), kRomPiece) != 0) {
            LogPrintf("memcmp fail\r\n");
            uint32_t lines = 0;
            // Logs the differing bytes of the first bad piece only, and stops after kMaxDiffLines
            // of them. The index is relative to the piece, not to the start address.
            for (uint32_t i = 0; i < kRomPiece && lines < kMaxDiffLines; ++i) {
                if (pattern[i] == check[i]) continue;
                LogPrintf("i:%d, data:%x, err_data:%x\r\n", int(i), unsigned(pattern[i]), unsigned(check[i]));
                ++lines;
            }
            return RESULT_BAD;
        }
        remaining -= kRomPiece;
        address += kRomPiece;
    }
    return RESULT_OK;
}

// A download that makes the device leave the bus, wrapped in the re-enumeration mutex in attach mode 1:
// the channel holds the mutex until its device came back or the wait ended. Whatever the download's
// producer start took of the producer semaphore is given back once that wait has ended.
template <typename Download>
unsigned WithReattach(unsigned channel, const wchar_t* path, Download download) {
    if (path == nullptr || !IsActiveChannel(channel)) {
        LogPrintf("pstrPath NULL\r\n");
        return RESULT_BAD;
    }
    // This lease is a temporary that ends with the test, so it is not held while waiting for the
    // mutex; the download acquires its own.
    if (!AcquireDevice(channel)) {
        LogPrintf("hHandle fail\r\n");
        return RESULT_BAD;
    }
    // In other modes the download's own result is returned unchanged and nothing is waited for. In
    // mode 1 the caller sees only 1 or 0 from here on, so a missing file gives 0 and not 2.
    if (CurrentAttachMode() != ATTACH_TO_MUTEX_HOLDER) return download();
    if (!LockReenumeration(channel)) {
        LogPrintf("WaitForSingleObject 000 fail\r\n");
        return RESULT_FAIL;
    }
    // Came back: only a device on the channel's own port counts (never another board's).
    const bool back = download() == RESULT_OK && WaitReattach(channel) && HoldsDeviceOfItsPort(channel);
    GiveProducerSemaphoreOf(channel);
    // The channel is put back to idle while the mutex is still held, so the next holder does not
    // meet a channel that still seems to be waiting.
    if (!back) {
        SetReattachCounter(channel, 0);
        SetChannelState(channel, STATE_IDLE);
    }
    UnlockReenumeration();
    if (back) return RESULT_OK;
    LogPrintf("WaitForSingleObject fail\r\n");
    return RESULT_FAIL;
}

// Sends 0x01 up to three times and waits for the device to come back; the state and the counter as a
// failed switch leaves them are set by the caller's rules.
bool SwitchAndWait(unsigned channel, const DeviceLease& lease, uint32_t settle_ms, bool* sent) {
    *sent = false;
    // Only a refused command is repeated. Once the device has accepted it, the single wait decides
    // the result, as the device may already be leaving the bus.
    for (uint32_t tries = 0; tries < kSwitchTries; ++tries) {
        if (Send(channel, lease, CMD_SWITCH_HIGH_SPEED, DIR_NONE, channel, 0) != 1) {
            Pause(200);
            continue;
        }
        *sent = true;
        // Lets the device leave the bus before the wait for its return begins.
        Pause(settle_ms);
        return WaitReattach(channel);
    }
    return false;
}

}  // namespace

}  // namespace dunvex

using namespace dunvex;

// Sends the table entry by entry and keeps a copy of it for later use. While kept is false each
// call replaces the copy; after the first table that was sent completely the copy stays fixed,
// though later calls still send their own table.
DUNVEX_API unsigned int TV_SetRamParam(unsigned int channel, T_RAM_REG* table, unsigned int count) {
    if (!IsActiveChannel(channel) || table == nullptr || count == 0) return 0;
    SetAttachMode(ATTACH_BY_CHANNEL_ID);
    DeviceLease lease = AcquireDevice(channel);
    if (!lease) return 0;
    {
        KeptRamTable& kept = KeptRam();
        std::lock_guard<std::mutex> lock(kept.lock);
        if (!kept.kept) {
            if (count > kRamTableCapacity) return 0;  // refused before anything is kept
            kept.count = count;
            for (unsigned i = 0; i < count; ++i) {
                kept.entries[i] = table[i];
                // The end entry is copied before the loop stops, so the kept table carries its own
                // end mark even though count is the caller's full number.
                if (table[i].addr == RAM_REG_END) break;
            }
        }
    }
    const bool chip15 = ChipType() == XB_ASH;
    for (unsigned i = 0; i < count; ++i) {
        const T_RAM_REG entry = table[i];
        if (entry.addr == RAM_REG_END) break;
        if (entry.addr == RAM_REG_WAIT) {
            // A wait entry sends nothing to the device; its value is divided by 1000, so 5000
            // becomes Pause(5) and a value below 1000 becomes Pause(0).
            Pause(entry.value / 1000);
            continue;
        }
        // Skipped on other chips without an error, so one table can serve several chip types.
        if (entry.addr == RAM_REG_CHIP15_ONLY && !chip15) continue;
        // Stops at the first failed write. Entries already written stay in the device, and kept
        // stays false so that the next call can store a new table.
        if (Send(channel, lease, CMD_WRITE_REG, DIR_NONE, entry.addr, entry.value) != 1) return 0;
    }
    SetAttachMode(ATTACH_BY_CHANNEL_ID);
    // The lock is taken again only now, so it is not held during the transfers and pauses above.
    std::lock_guard<std::mutex> lock(KeptRam().lock);
    KeptRam().kept = true;
    return 1;
}

DUNVEX_API unsigned int TV_DownloadProducer_sub(unsigned int channel, wchar_t* path, unsigned int address) {
    return DownloadProducerSub(channel, path, address);
}

// Adds the wait for the device's return to the plain download when the attach mode is 1; otherwise
// it behaves like TV_DownloadProducer_sub.
DUNVEX_API unsigned int TV_DownloadProducer(unsigned int channel, wchar_t* path, unsigned int address) {
    return WithReattach(channel, path, [&] { return DownloadProducerSub(channel, path, address); });
}

DUNVEX_API unsigned int TV_Download_andTestRAM_sub(unsigned int channel, wchar_t* path, unsigned int start,
                                                   unsigned int length) {
    return TestRamSub(channel, path, start, length);
}

DUNVEX_API unsigned int TV_Download_and_TestRam(unsigned int channel, wchar_t* path, unsigned int start,
                                                unsigned int length) {
    return WithReattach(channel, path, [&] { return TestRamSub(channel, path, start, length); });
}

// Sends the file only: nothing is read back, nothing is run and these steps write no log lines. It
// returns 1, 2 for a file that cannot be used, or 4.
DUNVEX_API unsigned int TV_DownloadRam(unsigned int channel, wchar_t* path, unsigned int address) {
    DeviceLease lease = AcquireDevice(channel);
    if (path == nullptr || !lease) return 4;
    PcFile file;
    uint32_t size = 0;
    if (unsigned refused = OpenForRam(file, path, &size, false)) return refused;
    return SendFileToRam(channel, lease, file, address, size, false);
}

DUNVEX_API unsigned int TV_SwitchUSBHighSpeed(unsigned int channel) {
    DeviceLease lease = AcquireDevice(channel);
    if (!lease) return 0;
    // The mode is not set back on return, so later producer downloads take the mutex path in
    // WithReattach until something such as TV_SetRamParam changes it.
    SetAttachMode(ATTACH_TO_MUTEX_HOLDER);
    if (!LockReenumeration(channel)) return 0;
    // Reset, state and counter come before the command, because the device may leave the bus as
    // soon as it accepts it and the channel must already be marked as switching.
    ResetReattach(channel);
    SetChannelState(channel, STATE_SWITCHING);
    SetReattachCounter(channel, 2);
    bool sent = false;
    const bool back = SwitchAndWait(channel, lease, 1000, &sent) && HoldsDeviceOfItsPort(channel);
    if (!back) {
        SetChannelState(channel, STATE_READY);
        // The counter is cleared only if no attempt was accepted. When the device took the command
        // but did not come back in time, the counter is left as it stands.
        if (!sent) SetReattachCounter(channel, 0);
    }
    UnlockReenumeration();
    return back ? 1 : 0;
}

// Announces the switch first and then still waits for the device before it returns. Unlike
// TV_SwitchUSBHighSpeed it takes no mutex, leaves the attach mode and the counter alone, and
// pauses 500 instead of 1000.
DUNVEX_API unsigned int TV_SwitchUSBHighSpeedAsyn(unsigned int channel) {
    DeviceLease lease = AcquireDevice(channel);
    if (!lease) return 0;
    if (Send(channel, lease, CMD_ANNOUNCE_HIGH_SPEED, DIR_OUT, channel, 0) != 1) return 0;
    ResetReattach(channel);
    SetChannelState(channel, STATE_SWITCHING);
    bool sent = false;
    const bool back = SwitchAndWait(channel, lease, 500, &sent);
    if (!back) SetChannelState(channel, STATE_READY);
    return back ? 1 : 0;
}

DUNVEX_API unsigned int TV_DownloadDataToRam(unsigned int channel, unsigned int address, unsigned char* data,
                                             unsigned int length) {
    DeviceLease lease = AcquireDevice(channel);
    if (!lease) return 0;
    // With data, the whole buffer goes out in one data command and not in 4096-byte pieces. With
    // null data or a zero length the call becomes a register write of the channel number to the
    // address.
    if (data != nullptr && length != 0) {
        if (Send(channel, lease, CMD_DOWNLOAD_START, DIR_NONE, address, length) != 1) return 0;
        return Send(channel, lease, CMD_DOWNLOAD_DATA, DIR_OUT, address, length, data, length);
    }
    return Send(channel, lease, CMD_WRITE_REG, DIR_NONE, address, channel);
}

DUNVEX_API unsigned int TV_GetRegValue(unsigned int channel, unsigned int address, unsigned int* value) {
    if (value == nullptr) return 0;
    DeviceLease lease = AcquireDevice(channel);
    T_USB_DUNVEX record = MakeCommand(CMD_READ_REG, DIR_NONE, address, 0);
    // The value is read back from the record that the commit filled in; on failure the caller's
    // variable is not touched.
    if (CommitOnChannel(channel, lease, record) != 1) return 0;
    *value = record.result;
    return 1;
}

DUNVEX_API unsigned int TV_GetRamValue(unsigned int channel, unsigned int address, unsigned char* buffer,
                                       unsigned int length, unsigned int first_read) {
    if (buffer == nullptr) return 0;
    // One read without repeats. The lease is a temporary that lives until ReadRam has returned,
    // and any non-zero first_read counts as a first read.
    return ReadRam(channel, AcquireDevice(channel), address, buffer, length, first_read != 0) ? 1 : 0;
}
