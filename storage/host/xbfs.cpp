// CXBFS over the mount library, the image writer and dunvex's progress report.
#include "xbfs.h"

#include <cstdio>
#include <vector>

#include "storage/mount/fs_mount.h"
#include "storage/mount/low_format.h"

static_assert(sizeof(T_PARTION_INFO) == sizeof(T_LOWFORMAT_ROW));

namespace {

bool isNandKind(uint32_t kind) { return kind == 0 || kind == 5; }

T_LOWFORMAT_ROW toRow(const T_PARTION_INFO& in)
{
    T_LOWFORMAT_ROW row{};
    row.Disk_Name = in.Disk_Name;
    row.bOpenZone = in.bOpenZone;
    row.ProtectType = in.ProtectType;
    row.ZoneType = in.ZoneType;
    row.Size = in.Size;
    row.EnlargeSize = in.EnlargeSize;
    row.reserved = in.reserved;
    row.FSType = in.FSType;
    row.flags = in.flags;
    return row;
}

// The image writer's state, ended on every path.
struct ImageWrite {
    T_FSA_BURN_INFO* State;
    bool Ended = false;
    uint32_t End()
    {
        Ended = true;
        return FSA_WriteImageEnd(State);
    }
    ~ImageWrite()
    {
        if (!Ended) FSA_WriteImageEnd(State);
    }
};

}  // namespace

uint32_t CXBFS::LowFormat(const T_PARTION_INFO* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                          uint32_t chipMediumKind, void* device, uint8_t* firstId, uint32_t* idCount)
{
    if (firstId) *firstId = DRIVER_ID_NONE;
    if (idCount) *idCount = 0;
    T_LOWFORMAT_MEDIUM medium{};
    if (isNandKind(chipMediumKind)) {
        medium.Type = 0;
        medium.Nand = (T_NANDFLASH*)device;
    } else if (chipMediumKind == 2) {
        medium.Type = 1;
        medium.Medium = (T_MEDIUM*)device;
    } else {
        return 0;
    }
    if (!rows || count == 0 || count > LOWFORMAT_MAX_ROWS) return 0;
    T_LOWFORMAT_ROW copy[LOWFORMAT_MAX_ROWS];
    for (uint32_t i = 0; i < count; ++i) copy[i] = toRow(rows[i]);
    const uint32_t result = FS_LowFormat(copy, count, rsvBlocks, start, &medium);
    // The record holds the mounted DriverIDs only after a success; after a failure its type byte is
    // still the medium type given, which is no DriverID of this device.
    if (result == 1) {
        if (firstId) *firstId = medium.Type;
        if (idCount) *idCount = medium.Count;
    }
    return result;
}

uint32_t CXBFS::UnMountDriver(DriverID id) { return FS_UnMountMemDev(id) ? 1 : 0; }

uint32_t CXBFS::UnMountNand(DriverID id) { return FS_UnMountnNandflash(id) ? 1 : 0; }

uint32_t CXBFS::GetDiskInfo(DriverID first, uint32_t count, uint32_t* number, T_DRIVER_INFO* rows,
                            uint32_t chipMediumKind)
{
    if (!number) return 0;
    *number = 0;
    if (!rows) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A DriverID past the last one is not mounted.
        T_DRIVER_REC rec{};
        if (first + i >= DRIVER_ID_MAX || !FS_GetDriver(&rec, (DriverID)(first + i))) return 0;
        ++*number;
        rows[i].DiskName = (uint8_t)('A' + first + i);
        rows[i].Size = isNandKind(chipMediumKind) ? rec.medium->Capacity >> rec.medium->SecPerPageBit
                                                  : rec.medium->Capacity;
    }
    return *number ? 1 : 0;
}

uint32_t CXBFS::DownloadImg(uint32_t channel, HANDLE file, T_FSA_IMG_INFO* info, uint32_t chunk)
{
    if (file == INVALID_HANDLE_VALUE || !file || !info || info->total == 0 || chunk == 0) return 0;
    std::vector<uint8_t> buffer(chunk);
    // The volume installed on the partition goes first: what it keeps of the old volume (its free
    // count) would otherwise be written over the image when the partition is unmounted.
    if (info->letter >= 'A' && info->letter < 'A' + DRIVER_ID_MAX) FS_UninstallDriver((DriverID)(info->letter - 'A'));
    T_FSA_BURN_INFO* state = FSA_WriteImageBegin(info);
    if (state == FSA_BEGIN_FAILED) return 0;
    ImageWrite write{state};
    uint32_t left = info->total;
    while (left) {
        const DWORD want = left < chunk ? left : chunk;
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), want, &got, nullptr)) return 0;
        if (got == 0) {
            std::printf("CXBFS::DownloadImg: the image file ends after %u of %u bytes\n", info->total - left,
                        info->total);
            return 0;
        }
        if (!FSA_WriteImage(state, buffer.data(), got)) return 0;
        TV_DownloadImg_length(channel, got);
        left -= got;
    }
    return write.End();
}
