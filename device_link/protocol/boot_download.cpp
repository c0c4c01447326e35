// Boot download: the boot loader with its boot image header (TV_DownloadBoot), the second-stage loader
// sent twice without header (TV_DownloadClientBoot), and the path of the NAND read-retry table.
//
// The image is built in memory by the boot image builder before the device hears anything, so a loader,
// retry table or RAM table that does not fit fails the download before the boot start command. Files are
// closed and buffers freed on every path (RAII).
//
// Process-wide state: the client-boot flag (atomic; set for good by the first client boot) and the
// read-retry path (guarded inside NandRetryPath).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "boot_header.h"
#include "command_support.h"
#include "dunvex.h"
#include "dunvex_log.h"
#include "pc_file.h"

namespace dunvex {

namespace {

using dunvex_boot::BootBuildStatus;
using dunvex_boot::BootImage;

enum : unsigned { RESULT_FAIL = 0, RESULT_OK = 1, RESULT_NO_FILE = 2, RESULT_BAD = 4 };

constexpr unsigned kRefusedChipType = kChipTypeCount;  // 17 and above
constexpr uint32_t kRetryTableReadLimit = dunvex_boot::kBootChunkSize;  // far above any header page

std::atomic<bool> g_clientBoot{false};

dunvex_boot::NandRetryPath& RetryPath() {
    static dunvex_boot::NandRetryPath path;
    return path;
}

enum class FileRead { Ok, Open, Size, Memory, Read };

// Reads a whole file of at most `limit` bytes. A larger file reads as Memory (it could not be held).
FileRead ReadWholeFile(const wchar_t* path, uint64_t limit, std::vector<uint8_t>& out) {
    PcFile file;
    if (!file.Open(path)) return FileRead::Open;
    uint64_t size = 0;
    if (!file.Size(&size)) return FileRead::Size;
    if (size > limit) return FileRead::Memory;
    try {
        out.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        return FileRead::Memory;
    }
    uint32_t got = 0;
    if (size != 0 && (!file.Read(out.data(), uint32_t(size), &got) || got != size)) return FileRead::Read;
    return FileRead::Ok;
}

// The builder's inputs for a channel: its chip description, the kept RAM table, the run parameters.
dunvex_boot::BootInputs InputsFor(unsigned channel, unsigned chip_type, std::vector<T_RAM_REG>& ram) {
    dunvex_boot::BootInputs in;
    ReadChipDescription(channel, in.description.data());
    {
        KeptRamTable& kept = KeptRam();
        std::lock_guard<std::mutex> lock(kept.lock);
        ram.assign(kept.entries, kept.entries + std::min(kept.count, kRamTableCapacity));
    }
    in.ram = ram;
    in.platform_kind = PlatformKind();
    in.medium_mode = MediumMode();
    in.chip_type = chip_type;
    in.client_boot = g_clientBoot.load();
    return in;
}

bool SendPiece(unsigned channel, const DeviceLease& lease, uint8_t code, uint8_t* data, uint32_t length) {
    T_USB_DUNVEX record = MakeCommand(code, DIR_OUT, 0, 0, data, length);
    return CommitOnChannel(channel, lease, record) == 1;
}

// Sends boot data with the data code: every 65,536-byte chunk as one command, or in pieces of the image's
// piece unit with the remainder of the chunk as a last shorter piece; then the empty end marker. Each
// chunk is added to the channel's progress as it goes, the first one only when count_first_chunk is set.
bool TV_DownLoadData(unsigned channel, const DeviceLease& lease, uint8_t code, BootImage& image,
                     bool count_first_chunk) {
    const std::vector<dunvex_boot::DataPiece> pieces =
        dunvex_boot::PlanDataPieces(image.stream.size(), image.piece_unit);
    for (const dunvex_boot::DataPiece& piece : pieces) {
        if (piece.offset % dunvex_boot::kBootChunkSize == 0 && (piece.offset != 0 || count_first_chunk)) {
            const uint64_t left = image.stream.size() - piece.offset;
            AddProgress(channel, uint32_t(std::min<uint64_t>(left, dunvex_boot::kBootChunkSize)));
        }
        if (SendPiece(channel, lease, code, image.stream.data() + piece.offset, piece.length)) continue;
        if (image.piece_unit == 0) LogPrintf("TV_CommitDunvex 02 fail\r\n");
        else if (piece.length == image.piece_unit) LogPrintf("TV_CommitDunvex 00 fail\r\n");
        else LogPrintf("TV_CommitDunvex 01 fail\r\n");
        return false;
    }
    if (!SendPiece(channel, lease, code, nullptr, 0)) {
        LogPrintf("TV_CommitDunvex 03 fail\r\n");
        return false;
    }
    return true;
}

}  // namespace

}  // namespace dunvex

using namespace dunvex;

DUNVEX_API unsigned int TV_Get_nandretry_path(wchar_t* path) { return RetryPath().Set(path) ? 1 : 0; }

DUNVEX_API unsigned int TV_DownloadBoot(unsigned int channel, wchar_t* path, unsigned int chip_type) {
    if (!IsActiveChannel(channel) || path == nullptr || chip_type >= kRefusedChipType) {
        LogPrintf("NULL == pstrPath\r\n");
        return RESULT_FAIL;
    }
    std::vector<T_RAM_REG> ram;
    dunvex_boot::BootInputs in = InputsFor(channel, chip_type, ram);
    const unsigned mode = in.medium_mode;
    if ((mode == LIB_MEDIUM_NAND || mode == LIB_MEDIUM_SPI_NAND) && dunvex_boot::NandOf(in.description).page_size < 512) {
        LogPrintf("g_pBurnObject[nID-1].NandPhyInfo.page_size < 512\r\n");
        return RESULT_BAD;
    }
    DeviceLease lease = AcquireDevice(channel);
    if (!lease) {
        LogPrintf("hHandle -1\r\n");
        return RESULT_BAD;
    }

    std::vector<uint8_t> loader;
    switch (ReadWholeFile(path, 0xFFFFFFFFull, loader)) {
        case FileRead::Ok: break;
        case FileRead::Open: LogPrintf("CreateFile -1\r\n"); return RESULT_NO_FILE;
        case FileRead::Size: LogPrintf("dwSize 0xFFFFFFFF\r\n"); return RESULT_NO_FILE;
        case FileRead::Memory: LogPrintf("NULL == buf\r\n"); return RESULT_NO_FILE;
        case FileRead::Read:
            LogPrintf(mode == LIB_MEDIUM_SPI_NOR ? "ReadFile 00 fail\r\n" : "ReadFile fail\r\n");
            return RESULT_NO_FILE;
    }
    in.loader = loader;
    std::vector<uint8_t> retry;
    if (dunvex_boot::NeedsRetryTable(in)) {
        const std::wstring retry_path = RetryPath().Get();
        in.retry_table_read = !retry_path.empty() &&
                              ReadWholeFile(retry_path.c_str(), kRetryTableReadLimit, retry) == FileRead::Ok;
        if (!in.retry_table_read) {
            LogPrintf("read nand retry table fail\r\n");
            return RESULT_FAIL;
        }
        in.retry_table = retry;
    }

    BootImage image;
    BootBuildStatus status;
    try {
        status = dunvex_boot::BuildBootImage(in, image);
    } catch (const std::bad_alloc&) {
        LogPrintf("NULL == hMem\r\n");
        return RESULT_NO_FILE;
    }
    if (status != BootBuildStatus::Ok) {
        LogPrintf("boot image build fail %d\r\n", int(status));
        return dunvex_boot::BootDownloadResult(status);
    }
    loader.clear();
    loader.shrink_to_fit();

    uint8_t total[4];
    dunvex_wire::PutU32(total, image.total_length);
    T_USB_DUNVEX start = MakeCommand(CMD_BOOT_START, DIR_OUT, 0, 0, total, sizeof total);
    if (CommitOnChannel(channel, lease, start) != 1) {
        LogPrintf("TV_CommitDunvex  fail\r\n");
        return RESULT_FAIL;
    }
    if (!TV_DownLoadData(channel, lease, CMD_BOOT_DATA, image, !in.client_boot)) {
        LogPrintf("TV_DownLoadData  fail\r\n");
        return RESULT_FAIL;
    }
    return RESULT_OK;
}

DUNVEX_API unsigned int TV_DownloadClientBoot(unsigned int channel, wchar_t* path, unsigned int value,
                                              unsigned int chip_type) {
    if (!IsActiveChannel(channel) || path == nullptr || chip_type >= kRefusedChipType) return RESULT_FAIL;
    g_clientBoot = true;
    DeviceLease lease = AcquireDevice(channel);
    if (!lease) return RESULT_BAD;

    std::vector<uint8_t> loader;
    switch (ReadWholeFile(path, 0xFFFFFFFFull, loader)) {
        case FileRead::Ok: break;
        case FileRead::Open:
        case FileRead::Size:
        case FileRead::Memory:
        case FileRead::Read: return RESULT_NO_FILE;
    }
    // Sent as it is: no header, no patch, no description copy.
    BootImage image;
    image.stream = std::move(loader);
    image.total_length = uint32_t(image.stream.size());
    dunvex_boot::ChipDescription described{};
    ReadChipDescription(channel, described.data());
    image.piece_unit = dunvex_boot::DataPieceUnit(chip_type, MediumMode(), described);

    uint8_t header[8];
    dunvex_wire::PutU32(header, image.total_length);
    dunvex_wire::PutU32(header + 4, value);
    struct Copy {
        uint8_t header_code, data_code;
    };
    for (const Copy copy : {Copy{CMD_CLIENT_BOOT_HEADER1, CMD_CLIENT_BOOT_DATA1},
                            Copy{CMD_CLIENT_BOOT_HEADER2, CMD_CLIENT_BOOT_DATA2}}) {
        T_USB_DUNVEX start = MakeCommand(copy.header_code, DIR_OUT, 0, 0, header, sizeof header);
        if (CommitOnChannel(channel, lease, start) != 1) return RESULT_FAIL;
        if (!TV_DownLoadData(channel, lease, copy.data_code, image, false)) return RESULT_FAIL;
    }
    return RESULT_OK;
}
