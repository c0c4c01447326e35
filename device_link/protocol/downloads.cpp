// File, bin and image downloads through the producer: a start command with a header that describes the
// PC file, the file's bytes in chunks of 64 KB, and an empty chunk that ends the transfer.
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "command_support.h"
#include "dunvex.h"
#include "dunvex_log.h"
#include "pc_file.h"

namespace dunvex {

namespace {

constexpr uint32_t kChunkSize = 65536;
constexpr uint32_t kReopenTries = 3;
constexpr uint32_t kReopenPause = 500;
// Read failures one transfer allows in all, also when every reopen succeeds.
constexpr uint32_t kMaxReadFailures = 3;

enum : unsigned { RESULT_OK = 1, RESULT_FAIL = 0, RESULT_NO_FILE = 2, RESULT_BAD = 4 };

struct CodePair {
    uint8_t start;
    uint8_t data;
};
constexpr CodePair kBinCodes{CMD_BIN_START, CMD_BIN_DATA};
constexpr CodePair kImgCodes{CMD_IMG_START, CMD_IMG_DATA};
constexpr CodePair kFileCodes{CMD_FILE_START, CMD_FILE_DATA};

// A fixed-size wide path field of a request, up to its terminator or its end.
template <size_t N>
std::wstring PathOf(const wchar_t (&field)[N]) {
    return std::wstring(field, wcsnlen(field, N));
}

// Seconds since 1979-12-31 16:00:00 UTC (midnight of 1980-01-01 at UTC+8), truncated.
uint32_t DeviceFileTime(const FILETIME& time) {
    constexpr uint64_t kEpochSeconds = 11960006400ull - 8 * 3600;  // from 1601-01-01 UTC
    const uint64_t ticks = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return uint32_t(ticks / 10000000ull - kEpochSeconds);
}

// Sends the start command (with its header, or none) and then the file from its current position in
// chunks, followed by the end marker. A read failure closes the file and opens it again (up to three
// tries, 500 ms apart), then resumes at the first byte not yet sent. The device gets exactly `size`
// bytes or the transfer fails without the end marker. chunk 0: the start command alone.
unsigned DownLoadCmd(unsigned channel, const DeviceLease& lease, const std::wstring& path, PcFile& file, CodePair codes,
                     void* header, uint32_t header_length, uint32_t chunk, uint32_t size) {
    T_USB_DUNVEX start = MakeCommand(codes.start, header_length ? DIR_OUT : DIR_NONE, 0, 0, header, header_length);
    bool started = CommitOnChannel(channel, lease, start) == 1;
    if (started && codes.start == CMD_FILE_START && PlatformKind() == 1) started = PollProgress(channel, lease, 0);
    if (!started) {
        LogPrintf("cmd_ret != TV_SUCCESS\r\n");
        return RESULT_FAIL;
    }
    if (chunk == 0) return RESULT_OK;

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk]);
    if (!buffer) {
        LogPrintf("GlobalAlloc 00 fail\r\n");
        return RESULT_BAD;
    }
    uint32_t sent = 0;
    uint32_t readFailures = 0;
    while (sent < size) {
        const uint32_t ask = size - sent < chunk ? size - sent : chunk;
        uint32_t read = 0;
        if (!file.Read(buffer.get(), ask, &read)) {
            if (++readFailures > kMaxReadFailures) {
                LogPrintf("ReadFile fail %u times\r\n", unsigned(readFailures));
                return RESULT_FAIL;
            }
            bool reopened = false;
            for (uint32_t tries = 0; tries < kReopenTries && !reopened; ++tries) {
                file.Close();
                reopened = file.Open(path.c_str()) && file.Seek(sent);
                if (!reopened) Pause(kReopenPause);
            }
            if (!reopened) {
                LogPrintf("reopen file fail\r\n");
                return RESULT_FAIL;
            }
            continue;
        }
        if (read == 0) break;
        AddProgress(channel, read);
        T_USB_DUNVEX data = MakeCommand(codes.data, DIR_OUT, 0, 0, buffer.get(), read);
        if (CommitOnChannel(channel, lease, data) != 1) {
            LogPrintf("TV_CommitDunvex fail\r\n");
            return RESULT_FAIL;
        }
        sent += read;
        if (read < ask) break;
    }
    if (sent != size) {
        LogPrintf("sent %u of %u bytes\r\n", unsigned(sent), unsigned(size));
        return RESULT_FAIL;
    }
    T_USB_DUNVEX end = MakeCommand(codes.data, DIR_OUT, 0, 0, nullptr, 0);
    if (CommitOnChannel(channel, lease, end) != 1) {
        LogPrintf("TV_CommitDunvex 02 fail\r\n");
        return RESULT_FAIL;
    }
    return RESULT_OK;
}

// Opens a bin or image file, builds its start header and sends it.
unsigned DownLoad(unsigned channel, CodePair codes, const void* request, const std::wstring& path) {
    DeviceLease lease = AcquireDevice(channel);
    if (!lease) {
        LogPrintf("hHandle -1\r\n");
        return RESULT_BAD;
    }
    PcFile file;
    if (!file.Open(path.c_str())) {
        LogPrintf("CreateFile file -1\r\n");
        return RESULT_NO_FILE;
    }
    uint64_t bytes = 0;
    if (!file.Size(&bytes) || bytes > 0xFFFFFFFFu) {  // the headers hold 32-bit sizes
        LogPrintf("GetFileSize dwSize 0xFFFFFFFF\r\n");
        return RESULT_NO_FILE;
    }
    const uint32_t size = uint32_t(bytes);
    unsigned result;
    if (codes.start == CMD_BIN_START) {
        const T_DOWNLOAD_BIN& bin = *static_cast<const T_DOWNLOAD_BIN*>(request);
        T_BIN_HEADER header = {};
        header.data_length = size;
        header.ld_addr = bin.ld_addr;
        std::memcpy(header.file_name, bin.file_name, sizeof header.file_name);
        header.bBackup = uint8_t(bin.bBackup);
        header.bCompare = uint8_t(bin.bCompare);
        header.bUpdateSelf = uint8_t(bin.bUpdateSelf);
        result = DownLoadCmd(channel, lease, path, file, codes, &header, sizeof header, kChunkSize, size);
    } else {
        const T_DOWNLOAD_IMG& img = *static_cast<const T_DOWNLOAD_IMG*>(request);
        T_IMG_HEADER header = {};
        header.data_length = size;
        header.driver_name = img.driver_name;
        header.bCompare = uint8_t(img.bCompare);
        result = DownLoadCmd(channel, lease, path, file, codes, &header, sizeof header, kChunkSize, size);
    }
    if (result != RESULT_OK) LogPrintf("TV_DownLoadCmd fail\r\n");
    return result;
}

}  // namespace

}  // namespace dunvex

using namespace dunvex;

DUNVEX_API unsigned int TV_DownloadBin(unsigned int channel, T_DOWNLOAD_BIN* request) {
    if (request == nullptr || !IsActiveChannel(channel)) {
        LogPrintf("pDowloadBin null\r\n");
        return 0;
    }
    if (DownLoad(channel, kBinCodes, request, PathOf(request->pc_path)) != 1) {
        LogPrintf("TV_DownLoad fail\r\n");
        return 0;
    }
    return 1;
}

DUNVEX_API unsigned int TV_DownloadImg(unsigned int channel, T_DOWNLOAD_IMG* request) {
    if (request == nullptr || !IsActiveChannel(channel)) return 0;
    uint8_t& letter = request->driver_name;
    if (letter >= 'a' && letter <= 'z') letter = uint8_t(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return 0;
    return DownLoad(channel, kImgCodes, request, PathOf(request->pc_path));
}

DUNVEX_API unsigned int TV_DownloadFile(unsigned int channel, T_DOWNLOAD_FILE* request) {
    DeviceLease lease = AcquireDevice(channel);
    if (!lease || request == nullptr) return 4;
    const std::wstring path = PathOf(request->pc_path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool folder = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    PcFile file;
    if (!file.Open(path.c_str(), folder)) return 2;
    uint32_t size = 0;
    if (!folder) {
        uint64_t bytes = 0;
        if (!file.Size(&bytes)) return 4;
        if (bytes > 0xFFFFFFFFu) return 2;  // the header holds a 32-bit size
        size = uint32_t(bytes);
    }

    T_FILE_HEADER header = {};
    header.file_length = size;
    if (folder) header.file_mode |= kFileAttrFolder;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_HIDDEN) header.file_mode |= kFileAttrHidden;
        if (attributes & FILE_ATTRIBUTE_READONLY) header.file_mode |= kFileAttrReadOnly;
        if (attributes & FILE_ATTRIBUTE_SYSTEM) header.file_mode |= kFileAttrSystem;
    }
    FILETIME written = {};
    if (GetFileTime(file.handle(), nullptr, nullptr, &written)) header.file_time = DeviceFileTime(written);
    header.bCompare = uint8_t(request->bCompare);
    std::memcpy(header.apath, request->udisk_path, sizeof header.apath);
    return DownLoadCmd(channel, lease, path, file, kFileCodes, &header, sizeof header, folder ? 0 : kChunkSize, size);
}

