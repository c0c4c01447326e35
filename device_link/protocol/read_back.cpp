// Read-back: what was burned comes back from the device into a new PC file (a bin, the boot area, the
// whole SPI flash) or is compared with an existing PC file (a bin, the boot area, an SD image), or SD
// sectors are read into the caller's buffer.
//
// A read-back into a file that fails part-way leaves no file behind: the file is deleted on every path
// that does not end in success, so a partial or shifted copy is never taken for the device's content.
// Buffers and files are released on every path (RAII). Nothing shared is written but the channel's
// progress (the comparing exports only).
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "command_support.h"
#include "dunvex.h"
#include "pc_file.h"

namespace dunvex {

namespace {

constexpr uint32_t kPiece = 65536;             // bulk read-back piece
constexpr uint32_t kLargeBootPiece = 7168;     // boot read-back of chip types 13 and 14 on large pages
constexpr uint32_t kBootCompareSkip = 512;     // the boot comparison starts at this device byte
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kSectorsPerPiece = kPiece / kSectorSize;
constexpr char kBootBinName[] = "BOOTBIN";

// A new PC file for read-back data: created (writing, sharing writes, replacing an existing one), closed
// on every path, and deleted unless Finish() succeeded.
class NewPcFile {
public:
    ~NewPcFile() {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(handle_);
        DeleteFileW(path_.c_str());
    }
    bool Create(const std::wstring& path) {
        path_ = path;
        handle_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_ != INVALID_HANDLE_VALUE;
    }
    bool Write(const uint8_t* data, uint32_t length) {
        DWORD written = 0;
        return WriteFile(handle_, data, length, &written, nullptr) && written == length;
    }
    // Closes the file and keeps it; false (and the file deleted) when closing fails.
    bool Finish() {
        const BOOL closed = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        if (!closed) DeleteFileW(path_.c_str());
        return closed != FALSE;
    }

private:
    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::wstring PathOf(const wchar_t* field, size_t room) { return std::wstring(field, wcsnlen(field, room)); }

unsigned Command(unsigned channel, const DeviceLease& lease, uint8_t cmd, uint32_t direction, uint32_t p1,
                 uint32_t p2, void* buffer, uint32_t length) {
    T_USB_DUNVEX record = MakeCommand(cmd, direction, p1, p2, buffer, length);
    return CommitOnChannel(channel, lease, record) == 1 ? 1 : 0;
}

// Selects a bin (or the boot area) by its 16-byte zero-padded name.
bool Select(unsigned channel, const DeviceLease& lease, uint8_t cmd, const char* name, size_t name_room) {
    uint8_t field[kUploadBinNameSize] = {};
    std::memcpy(field, name, std::min<size_t>(strnlen(name, name_room), sizeof field));
    return Command(channel, lease, cmd, DIR_OUT, 0, 0, field, sizeof field) == 1;
}

bool QueryLength(unsigned channel, const DeviceLease& lease, uint8_t cmd, uint32_t* length) {
    uint8_t answer[4] = {};
    if (Command(channel, lease, cmd, DIR_IN, 0, 0, answer, sizeof answer) != 1) return false;
    *length = dunvex_wire::GetU32(answer);
    return true;
}

// What a piece of read-back data did at its destination.
enum class Taken { Next, Differs, Stop };

// Reads `length` bytes with `cmd` in pieces of `piece` bytes (the whole pieces, then the remainder) and
// hands each to take(data, length, first). False when a command failed, a piece differed or take stopped;
// a failed command or a differing piece does not end the loop (the producer still hands out the pieces
// after it), a stop does.
template <typename Take>
bool ReadPieces(unsigned channel, const DeviceLease& lease, uint8_t cmd, uint32_t length, uint32_t piece,
                Take take) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[piece]);
    if (!buffer) return false;
    bool same = true;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(piece, length - done);
        if (Command(channel, lease, cmd, DIR_IN, 0, 0, buffer.get(), n) != 1) {
            same = false;
            done += n;
            continue;
        }
        switch (take(buffer.get(), n, done == 0)) {
            case Taken::Next: break;
            case Taken::Differs: same = false; break;
            case Taken::Stop: return false;
        }
        done += n;
    }
    return same;
}

unsigned ReadToFile(unsigned channel, const DeviceLease& lease, uint8_t cmd, uint32_t length, uint32_t piece,
                    const std::wstring& path) {
    NewPcFile file;
    if (!file.Create(path)) return 0;
    const bool read = ReadPieces(channel, lease, cmd, length, piece, [&](const uint8_t* data, uint32_t n, bool) {
        return file.Write(data, n) ? Taken::Next : Taken::Stop;
    });
    return read && file.Finish() ? 1 : 0;
}

// Compares device bytes with a PC file piece by piece; from the first piece the first `skip` device bytes
// are not compared. An equal piece adds its compared bytes to the channel's progress.
unsigned CompareWithFile(unsigned channel, const DeviceLease& lease, uint8_t cmd, uint32_t length, uint32_t piece,
                         const std::wstring& path, uint32_t skip) {
    PcFile file;
    if (!file.Open(path.c_str())) return 0;
    std::unique_ptr<uint8_t[]> expected(new (std::nothrow) uint8_t[piece]);
    if (!expected) return 0;
    const bool same = ReadPieces(channel, lease, cmd, length, piece, [&](const uint8_t* data, uint32_t n, bool first) {
        const uint32_t from = first ? std::min(skip, n) : 0;
        const uint32_t compared = n - from;
        uint32_t got = 0;
        if (!file.Read(expected.get(), compared, &got)) return Taken::Stop;
        if (got != compared || std::memcmp(expected.get(), data + from, compared) != 0) return Taken::Differs;
        AddProgress(channel, compared);
        return Taken::Next;
    });
    return same ? 1 : 0;
}

uint32_t BootPieceSize(unsigned channel) {
    const unsigned chip = ChipType();
    if ((chip != XB_BAY_B && chip != XB_BAYC) || MediumMode() != LIB_MEDIUM_NAND) return kPiece;
    T_NAND_PHY_INFO nand;
    uint8_t description[kChipDescriptionSize];
    ReadChipDescription(channel, description);
    std::memcpy(&nand, description, sizeof nand);
    return nand.page_size > 4096 ? kLargeBootPiece : kPiece;
}

enum class Destination { File, Compare };

unsigned UploadBin(unsigned channel, const T_UPLOAD_BIN* request, Destination to) {
    if (!IsActiveChannel(channel) || request == nullptr) return 0;
    DeviceLease lease = AcquireDevice(channel);
    uint32_t length = 0;
    if (!Select(channel, lease, CMD_UPLOAD_BIN_SELECT, request->bin_name, kUploadBinNameSize) ||
        !QueryLength(channel, lease, CMD_UPLOAD_BIN_LENGTH, &length))
        return 0;
    const std::wstring path = PathOf(request->pc_path, kUploadPathChars);
    if (to == Destination::File) return ReadToFile(channel, lease, CMD_UPLOAD_DATA, length, kPiece, path);
    return CompareWithFile(channel, lease, CMD_UPLOAD_DATA, length, kPiece, path, 0);
}

unsigned UploadBoot(unsigned channel, const wchar_t* path, unsigned flag, Destination to) {
    if (!IsActiveChannel(channel) || path == nullptr || flag == 0) return 0;
    DeviceLease lease = AcquireDevice(channel);
    if (!Select(channel, lease, CMD_UPLOAD_BOOT_SELECT, kBootBinName, sizeof kBootBinName)) return 0;
    uint32_t length = 0;
    // A producer that cannot tell the boot area's length has nothing to read back.
    if (!QueryLength(channel, lease, CMD_UPLOAD_BOOT_LENGTH, &length)) return 1;
    const uint32_t piece = BootPieceSize(channel);
    if (to == Destination::File) return ReadToFile(channel, lease, CMD_UPLOAD_BOOT_DATA, length, piece, path);
    return CompareWithFile(channel, lease, CMD_UPLOAD_BOOT_DATA, length, piece, path, kBootCompareSkip);
}

// Reads count sectors from first into buffer with the two-command form of 0x34; the second command
// carries the same first sector and count, or zeros when same_params is clear.
bool ReadSectors(unsigned channel, const DeviceLease& lease, uint32_t first, uint32_t count, bool same_params,
                 uint8_t* buffer) {
    if (Command(channel, lease, CMD_UPLOAD_SD_PAGE, DIR_OUT, first, count, nullptr, 0) != 1) return false;
    return Command(channel, lease, CMD_UPLOAD_SD_PAGE, DIR_IN, same_params ? first : 0, same_params ? count : 0,
                   buffer, count * kSectorSize) == 1;
}

}  // namespace

}  // namespace dunvex

using namespace dunvex;

DUNVEX_API unsigned int TV_UploadBin(unsigned int channel, T_UPLOAD_BIN* request) {
    return UploadBin(channel, request, Destination::File);
}

DUNVEX_API unsigned int TV_UploadBinForComp(unsigned int channel, T_UPLOAD_BIN* request) {
    return UploadBin(channel, request, Destination::Compare);
}

DUNVEX_API unsigned int TV_UploadBoot(unsigned int channel, wchar_t* path, unsigned int flag) {
    return UploadBoot(channel, path, flag, Destination::File);
}

DUNVEX_API unsigned int TV_UploadBootForComp(unsigned int channel, wchar_t* path, unsigned int flag) {
    return UploadBoot(channel, path, flag, Destination::Compare);
}

DUNVEX_API unsigned int TV_Upload_SpiAlldata(unsigned int channel, wchar_t* path, unsigned int length) {
    if (!IsActiveChannel(channel) || path == nullptr) return 0;
    DeviceLease lease = AcquireDevice(channel);
    uint8_t field[4];
    dunvex_wire::PutU32(field, length);
    if (Command(channel, lease, CMD_UPLOAD_SPI_START, DIR_OUT, 0, 0, field, sizeof field) != 1) return 0;
    return ReadToFile(channel, lease, CMD_UPLOAD_SPI_DATA, length, kPiece, path);
}

DUNVEX_API unsigned int TV_UploadImgForComp(unsigned int channel, T_UPLOAD_BIN* request, unsigned int first_sector) {
    if (!IsActiveChannel(channel) || request == nullptr) return 0;
    DeviceLease lease = AcquireDevice(channel);
    PcFile file;
    uint64_t size = 0;
    if (!file.Open(PathOf(request->pc_path, kUploadPathChars).c_str()) || !file.Size(&size)) return 0;
    std::unique_ptr<uint8_t[]> device(new (std::nothrow) uint8_t[kPiece]);
    std::unique_ptr<uint8_t[]> expected(new (std::nothrow) uint8_t[kPiece]);
    if (!device || !expected) return 0;
    uint32_t sector = first_sector;
    for (uint64_t done = 0; done < size; done += kPiece, sector += kSectorsPerPiece) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kPiece, size - done));
        const uint32_t sectors = (n + kSectorSize - 1) / kSectorSize;
        uint32_t got = 0;
        if (!file.Read(expected.get(), n, &got) || got != n) return 0;
        if (!ReadSectors(channel, lease, sector, sectors, false, device.get())) return 0;
        if (std::memcmp(expected.get(), device.get(), n) != 0) return 0;
        AddProgress(channel, n);
    }
    return 1;
}

DUNVEX_API unsigned int TV_UploadSDPage(unsigned int channel, unsigned int first_sector, unsigned char* buffer,
                                        unsigned int count, unsigned int* bytes) {
    if (bytes != nullptr) *bytes = 0;
    if (!IsActiveChannel(channel) || buffer == nullptr || count > 0xFFFFFFFFu / kSectorSize) return 0;
    DeviceLease lease = AcquireDevice(channel);
    if (!ReadSectors(channel, lease, first_sector, count, true, buffer)) return 0;
    if (bytes != nullptr) *bytes = count * kSectorSize;
    return 1;
}
