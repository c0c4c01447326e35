// Online image making on the PC: the channel's device-side preparation, the capacity barrier, the low
// formats through the remote medium adapter, the drive list of the PC-side volumes and the image writes.
#include "online_image.h"

#include <cstring>

#include "burn_config.h"
#include "burn_steps.h"
#include "dunvex.h"
#include "fsa.h"
#include "fwl.h"
#include "remote_medium.h"
#include "step_support.h"
#include "xbfs.h"

using namespace burn_step;

namespace {

// Largest image a download takes (T_FSA_IMG_INFO counts bytes in 32 bits).
constexpr uint64_t kMaxImageBytes = 0xFFFFFFFFull;

bool IsNandMedium(unsigned medium) { return medium == MEDIUM_NAND || medium == MEDIUM_SPI_NAND; }

// A channel other than 1 formats only once channel 1 has its images, while "online make image" asks
// for them. The wait ends when the images are decided, when channel 1 is not (or no longer) in the
// run, or after the run's event wait.
void WaitForChannelOneImages(unsigned channel) {
    if (channel == 1) return;
    BurnCoordinator& run = BurnRun();
    // Both tick values are unsigned, so the difference tested below stays right when GetTickCount
    // wraps: a start of 0xFFFFFFF0 and a present value of 0x10 give 0x20, or 32 ms.
    const DWORD start = GetTickCount();
    while (g_burnConfig.onlineMakeImage != 0 && run.ChannelInRun(1)) {
        const int state = run.imageCreateState.load();
        if (state == 2 || state == 3) return;
        // Running out of time is no error here: nothing is returned, and LowFormat goes on to
        // format the channel just as it does after a decided state.
        if (GetTickCount() - start >= run.Timings().eventWaitMs) return;
        Sleep(run.Timings().pollMs);
    }
}

// Shared body of Burn_LowFormat and Burn_LowFormat_SD. `device` is a T_NANDFLASH for the first and
// a T_MEDIUM for the second, handed on untyped, and `sd` tells the two apart here. Both outs are
// cleared before anything can fail, so a caller that gets 0 can tell from DRIVER_ID_NONE that
// there is no volume to unmount.
int LowFormat(unsigned channel, HWND mainWindow, const wchar_t* logPath, const std::vector<T_PARTION_INFO>& rows,
              void* device, uint32_t start, T_MODE_CONTROL mode, DriverID* first, uint32_t* count, bool sd) {
    *first = DRIVER_ID_NONE;
    *count = 0;
    WaitForChannelOneImages(channel);
    // The callers in this file pass g_burnConfig.partitions, which the channels share, so the flag
    // below is set in a copy and the configuration stays as it was.
    std::vector<T_PARTION_INFO> work(rows);
    // NAND: the low format erases the translation zones. No rows: nothing to mark.
    if (!sd && !work.empty()) work[0].flags = 1;
    Post(mainWindow, channel, LOW_FORMAT_START);
    StepLog log(logPath);
    log(sd ? "++sd low format start++\r\n" : "++low format start++\r\n");
    log("format_count = %d, res_blocks = %d\n", int(work.size()), int(g_burnConfig.fsReserverBlock));
    uint8_t id = DRIVER_ID_NONE;
    uint32_t volumes = 0;
    // An empty row list fails here without a call to CXBFS. `id` and `volumes` reach the outs only
    // after a successful format.
    if (work.empty() || CXBFS().LowFormat(work.data(), uint32_t(work.size()), g_burnConfig.fsReserverBlock, start,
                                          mode.eMedium, device, &id, &volumes) != 1)
        return Fail(log, mainWindow, channel, LOW_FORMAT_FAIL, "->fail!\r\n");
    *first = id;
    *count = volumes;
    // The outs are already filled when this check fails. With 4 rows and 3 volumes the result is
    // 0, yet `first` names the volume that PrepareNand or PrepareSd then unmounts.
    if (volumes != work.size()) return Fail(log, mainWindow, channel, LOW_FORMAT_FAIL, "->fail!\r\n");
    return 1;
}

uint32_t PlatformKind() { return g_burnConfig.platformKind; }
uint32_t ChipMode() { return g_burnConfig.chipMode; }
// An index past kBurnChannels answers 0 instead of reading beyond the array.
uint32_t WorkChipType(uint32_t channel) { return channel <= kBurnChannels ? BurnRun().workChipType[channel].load() : 0; }
// Holds functions, not values: each call reads the configuration or the channel's atomic at that
// moment, and a working chip type is known only once Burn_GetRegValue has stored it.
const T_REMOTE_BURN_STATE kBurnState = {PlatformKind, ChipMode, WorkChipType};

}  // namespace

int Burn_capacity_check_Wait(unsigned channel) { return BurnRun().CapacityCheckWait(channel) ? 1 : 0; }

int Burn_LowFormat(unsigned channel, HWND mainWindow, const wchar_t* logPath, const std::vector<T_PARTION_INFO>& rows,
                   T_NANDFLASH* nand, uint32_t firstBlock, T_MODE_CONTROL mode, DriverID* first, uint32_t* count) {
    return LowFormat(channel, mainWindow, logPath, rows, nand, firstBlock, mode, first, count, false);
}

int Burn_LowFormat_SD(unsigned channel, HWND mainWindow, const wchar_t* logPath,
                      const std::vector<T_PARTION_INFO>& rows, T_MEDIUM* sd, uint32_t firstSector,
                      T_MODE_CONTROL mode, DriverID* first, uint32_t* count) {
    return LowFormat(channel, mainWindow, logPath, rows, sd, firstSector, mode, first, count, true);
}

uint32_t Burn_GetLocalDiskInfo(DriverID first, uint32_t count, uint32_t* drives, T_DRIVER_INFO* rows,
                               uint32_t mediumKind) {
    return CXBFS().GetDiskInfo(first, count, drives, rows, mediumKind);
}

uint32_t NandCapacityKb(const T_NANDFLASH& nand) {
    // The first factor is widened before the multiplication, so the product is not cut to 32 bits.
    // For example, 512 bytes * 4 sectors * 64 pages / 1024 gives 128 KB a block, and 1 plane of
    // 1024 blocks then gives 131072 KB. The division drops a remainder below 1 KB per block.
    const uint64_t blockKb = uint64_t(nand.BytePerSec) * nand.SecPerPage * nand.PagePerBlock / 1024;
    const uint64_t kb = blockKb * nand.PlanePerChip * nand.BlockPerPlane;
    // A capacity beyond 32 bits becomes 0, the value PrepareNand refuses, instead of wrapping to a
    // small number that looks valid.
    return kb > 0xFFFFFFFFull ? 0 : uint32_t(kb);
}

uint32_t SdCapacityKb(uint32_t sectorCount, uint32_t bytesPerSector) {
    // Two 32-bit factors cannot overflow the 64-bit product. For example, 2097152 sectors of 512
    // bytes give 1048576 KB.
    const uint64_t kb = uint64_t(sectorCount) * bytesPerSector / 1024;
    return kb > 0xFFFFFFFFull ? 0 : uint32_t(kb);
}

int PcOnlineImages::GetBadBlockBuf(unsigned channel, unsigned blocks, unsigned chips, T_MODE_CONTROL mode) {
    return int(fNand_Get_BadBlockBuf(channel, blocks, chips, mode));
}

void PcOnlineImages::FreeBlockBuf(unsigned channel) { fNand_Free_BlockBuf(channel); }

// Checks the channel before PrepareNand and PrepareSd index m_slots with it. A medium that is
// neither NAND, SPI NAND nor SD needs no work on the PC: the result is 1 and `medium` is left
// untouched.
int PcOnlineImages::PrepareDevice(unsigned channel, HWND window, const wchar_t* log, T_MODE_CONTROL mode,
                                  const T_NAND_PHY_INFO& nand, unsigned chips, unsigned* sectorSize,
                                  unsigned* secPerPage, OnlineMedium* medium) {
    if (channel < 1 || channel > kBurnChannels || medium == nullptr) return 0;
    if (IsNandMedium(mode.eMedium)) return PrepareNand(channel, window, log, mode, nand, chips, sectorSize, secPerPage, medium);
    if (mode.eMedium == MEDIUM_SD) return PrepareSd(channel, window, log, mode, medium);
    return 1;
}

// Takes the channel from the device's own medium record to PC-side volumes: decode the record,
// agree on the capacity, register the chip, fetch the free block data, low format. `medium` is
// filled only when all of it has succeeded.
int PcOnlineImages::PrepareNand(unsigned channel, HWND window, const wchar_t* logPath, T_MODE_CONTROL mode,
                                const T_NAND_PHY_INFO& row, unsigned chips, unsigned* sectorSize,
                                unsigned* secPerPage, OnlineMedium* medium) {
    BurnCoordinator& run = BurnRun();
    ChannelSlot& slot = m_slots[channel];
    uint8_t wire[NANDFLASH_WIRE_SIZE] = {};
    uint32_t firstBlock = 0;
    {
        // This log lives only inside the block, so it is gone before Burn_LowFormat builds its own
        // StepLog on the same path.
        StepLog log(logPath);
        if (TV_GetMediumStruct(channel, wire, sizeof wire, &firstBlock) != 1)
            return Fail(log, window, channel, GET_MEDIUM_DATAINFO_FAIL, "TV_GetMediumStruct fail!\r\n");
        // The record sizes what the PC allocates for the chip: a geometry it cannot hold is refused.
        T_NANDFLASH nand{};
        // Decoding goes into a local record, so the slot keeps its former contents when the wire
        // data is refused. A failed decode and an unusable geometry both end as capacity 0.
        const uint32_t capacity = RemoteNand_FromWire(wire, sizeof wire, &nand) ? NandCapacityKb(nand) : 0;
        if (capacity == 0) return Fail(log, window, channel, GET_MEDIUM_DATAINFO_FAIL, "TV_GetMediumStruct fail!\r\n");
        slot.nand = nand;
        // The capacity must be stored before the barrier is entered, since the barrier compares
        // what the running channels have reported.
        run.channelCapacity[channel] = capacity;
        Post(window, channel, MEDIUM_CAPACITY_CHECK);
        if (Burn_capacity_check_Wait(channel) != 1)
            return Fail(log, window, channel, MEDIUM_CAPACITY_FAIL, "Burn_capacity_check_Wait nand fail!\r\n");
        // Registers the slot's record, not the local one, which ends with this block.
        if (!fNand_Set_Callback(channel, &slot.nand))
            return Fail(log, window, channel, GET_MEDIUM_DATAINFO_FAIL, "fNand_Set_Callback fail!\r\n");
        Post(window, channel, GET_ALL_FREE_BLOCK);
        const uint32_t blocksPerChip = slot.nand.PlanePerChip * slot.nand.BlockPerPlane;
        if (fNand_Get_FreeBlockBuf(channel, row.chip_id, blocksPerChip, chips, firstBlock) != 1)
            return Fail(log, window, channel, GET_FREE_BLOCK_FAIL, "fNand_Get_FreeBlockBuf fail!\r\n");
    }
    DriverID first = DRIVER_ID_NONE;
    uint32_t volumes = 0;
    if (Burn_LowFormat(channel, window, logPath, g_burnConfig.partitions, &slot.nand, firstBlock, mode, &first,
                       &volumes) != 1) {
        LogLine(logPath, "Burn_LowFormat fail!\r\n");
        // A format that failed after mounting volumes leaves a valid first id, and those volumes
        // are released here. The third argument is null because a NAND channel has no separately
        // allocated medium.
        if (first != DRIVER_ID_NONE) Burn_UnMount_Medium(channel, first, nullptr);
        return 0;
    }
    // DownloadImg finds the volumes through the slot while GetLocalDiskInfo uses the OnlineMedium,
    // so both must carry the same first id and count.
    slot.first = first;
    slot.volumes = volumes;
    medium->firstDriverId = first;
    medium->volumeCount = volumes;
    medium->sdMedium = nullptr;
    // Applies only where the caller works in 512-byte sectors; the value then comes from the
    // device's record. A BytePerSec of 2048 gives 4.
    if (*sectorSize == 512) *secPerPage = slot.nand.BytePerSec / 512;
    return 1;
}

// Follows the same path as PrepareNand, but the record is read straight into its structure and the
// medium is an allocated object, which this function must release on failure and hands to `medium`
// on success.
int PcOnlineImages::PrepareSd(unsigned channel, HWND window, const wchar_t* logPath, T_MODE_CONTROL mode,
                              OnlineMedium* medium) {
    BurnCoordinator& run = BurnRun();
    ChannelSlot& slot = m_slots[channel];
    T_SD_MEDIUM_INFO info{};
    uint32_t firstSector = 0;
    T_MEDIUM* sd = nullptr;
    {
        StepLog log(logPath);
        if (TV_GetMediumStruct(channel, &info, sizeof info, &firstSector) != 1)
            return Fail(log, window, channel, GET_MEDIUM_DATAINFO_FAIL, "TV_GetMediumStruct fail!\r\n");
        const uint32_t capacity = SdCapacityKb(info.SectorCount, info.BytesPerSector);
        if (capacity == 0) return Fail(log, window, channel, GET_MEDIUM_DATAINFO_FAIL, "TV_GetMediumStruct fail!\r\n");
        run.channelCapacity[channel] = capacity;
        Post(window, channel, MEDIUM_CAPACITY_CHECK);
        if (Burn_capacity_check_Wait(channel) != 1)
            return Fail(log, window, channel, MEDIUM_CAPACITY_FAIL, "Burn_capacity_check_Wait sd fail!\r\n");
        // Allocated only after the barrier has passed, so the earlier failure returns have nothing
        // to free.
        sd = Burn_Malloc_Medium(channel, info.BytesPerSector, info.SectorCount, 1);
        if (sd == nullptr) return Fail(log, window, channel, MALLOC_MEDIUM_FAIL, "Burn_Malloc_Medium fail!\r\n");
    }
    DriverID first = DRIVER_ID_NONE;
    uint32_t volumes = 0;
    if (Burn_LowFormat_SD(channel, window, logPath, g_burnConfig.partitions, sd, firstSector, mode, &first,
                          &volumes) != 1) {
        LogLine(logPath, "Burn_LowFormat_SD fail!\r\n");
        // The medium must be freed exactly once. An unmount that succeeds has released it; without
        // a volume, or after an unmount that returns false, it is freed here.
        if (first == DRIVER_ID_NONE || !Burn_UnMount_Medium(channel, first, sd)) Burn_Free_Medium(sd);
        return 0;
    }
    slot.first = first;
    slot.volumes = volumes;
    medium->firstDriverId = first;
    medium->volumeCount = volumes;
    medium->sdMedium = sd;
    return 1;
}

// Returns 0 with the outs untouched for an id outside the drive range or a null `count`. Otherwise
// `count` is written whatever the result, and is 0 unless GetDiskInfo sets it.
int PcOnlineImages::GetLocalDiskInfo(const OnlineMedium& medium, unsigned* count, T_DRIVER_INFO* rows) {
    if (medium.firstDriverId >= DRIVER_ID_MAX || count == nullptr) return 0;
    uint32_t drives = 0;
    const uint32_t result = Burn_GetLocalDiskInfo(DriverID(medium.firstDriverId), medium.volumeCount, &drives, rows,
                                                  g_burnConfig.chipMode);
    *count = drives;
    return int(result);
}

PcImageWrite PcOnlineImages::DownloadImg(unsigned channel, const wchar_t* path, char letter, uint32_t compare,
                                          uint32_t piece) {
    if (channel < 1 || channel > kBurnChannels || path == nullptr) return PcImageWrite::Failed;
    const ChannelSlot& slot = m_slots[channel];
    // The partition's place among the rows is its volume's place among this channel's volumes.
    const std::vector<T_PARTION_INFO>& rows = g_burnConfig.partitions;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    size_t index = rows.size();
    // The loop stops at the first row whose letter matches regardless of case, so a duplicate
    // letter further down is not reached. With no match `index` stays at rows.size() and the next
    // check refuses it.
    for (size_t k = 0; k < rows.size() && index == rows.size(); ++k)
        if (upper(char(rows[k].Disk_Name)) == upper(letter)) index = k;
    // Also refuses a channel without mounted volumes, because its count is 0 and no index is below
    // that.
    if (index >= rows.size() || index >= slot.volumes || slot.first + index >= DRIVER_ID_MAX) return PcImageWrite::Failed;
    if (Fwl_FsInit() != 1) return PcImageWrite::WriterNotReady;  // the image writer's services
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return PcImageWrite::Failed;
    LARGE_INTEGER size{};
    bool written = false;
    // An empty file, one above the 32-bit limit or a failed size query skips the write, but still
    // reaches CloseHandle below.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && uint64_t(size.QuadPart) <= kMaxImageBytes) {
        T_FSA_IMG_INFO info{};
        info.total = uint32_t(size.QuadPart);
        // Turns the device's letter into the PC-side one. With rows C, D, E, a request for 'e' has
        // index 2; if the channel's first volume is 4, the image goes to 'A' + 4 + 2 = 'G'.
        info.letter = uint8_t('A' + slot.first + index);
        info.compare = compare != 0 ? 1 : 0;
        info.direct = 1;
        written = CXBFS().DownloadImg(channel, file, &info, piece) == 1;
    }
    CloseHandle(file);
    return written ? PcImageWrite::Written : PcImageWrite::Failed;
}

void PcOnlineImages::UnMount(unsigned channel, OnlineMedium* medium) {
    if (channel < 1 || channel > kBurnChannels || medium == nullptr) return;
    // The SD medium is freed by the unmount that releases it, else here.
    T_MEDIUM* sd = static_cast<T_MEDIUM*>(medium->sdMedium);
    if (medium->firstDriverId >= DRIVER_ID_MAX || !Burn_UnMount_Medium(channel, DriverID(medium->firstDriverId), sd))
        Burn_Free_Medium(sd);
    *medium = OnlineMedium{};
    // With the count back at 0, a later DownloadImg on this channel fails before it opens a file.
    // The NAND record itself is not cleared.
    m_slots[channel].first = DRIVER_ID_NONE;
    m_slots[channel].volumes = 0;
}

void InstallPcOnlineImages() {
    // The run is given a pointer to this object, so it has static storage and lasts as long as the
    // process. A repeated call installs the same object again.
    static PcOnlineImages s_service;
    Fwl_FsInit();  // the storage libraries' services (the first call of the process sets up the mount library)
    RemoteMedium_SetBurnState(&kBurnState);
    BurnRun().SetOnlineImageService(&s_service);
}
