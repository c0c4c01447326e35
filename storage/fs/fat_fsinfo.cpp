// FAT32 FSInfo record: where it is, marking its values unknown before a change, writing the exact
// free count back at unmount.
#include "cluster.h"
#include "fat.h"
#include "global.h"
#include "le_bytes.h"

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;
constexpr uint32_t kFreeCountAt = 0x1E8;
constexpr uint32_t kNextFreeAt = 0x1EC;

bool isFsInfo(const uint8_t* s)
{
    return s[0] == 'R' && s[1] == 'R' && s[2] == 'a' && s[3] == 'A' && s[0x1E4] == 'r' && s[0x1E5] == 'r' &&
           s[0x1E6] == 'A' && s[0x1E7] == 'a' && s[0x1FE] == 0x55 && s[0x1FF] == 0xAA;
}

// Rewrites the free count and next-free hint of the record and of its backup (when the backup
// sector holds a record); false when the primary could not be rewritten.
bool writeValues(T_DRIVER* volume, uint32_t freeCount, uint32_t nextFree)
{
    const T_FSINFO* info = volume->FsInfo;
    uint8_t* sector = (uint8_t*)FSLIB_ALLOC(1u << info->SecBit);
    if (!sector) return false;
    bool ok = true;
    const uint32_t places[2] = {info->FsInfoSec, info->FsInfoBackup};
    for (uint32_t k = 0; k < 2 && places[k]; ++k) {
        const bool read = Driver_ReadSectors(volume, sector, places[k], 1) && isFsInfo(sector);
        if (read) {
            PutLe32(sector + kFreeCountAt, freeCount);
            PutLe32(sector + kNextFreeAt, nextFree);
        }
        const bool written = read && Driver_WriteSectors(volume, sector, places[k], 1);
        if (k == 0) ok = written;
    }
    FSLIB_FREE(sector);
    return ok;
}

}  // namespace

void Fat_FindFsInfo(T_DRIVER* volume, T_FSINFO* info, const uint8_t* boot)
{
    info->FsInfoSec = info->FsInfoBackup = 0;
    info->FsInfoState = FSINFO_NONE;
    if (info->FatType != FAT_TYPE_FAT32) return;
    const uint32_t at = Le16(boot + 0x30), backupBoot = Le16(boot + 0x32), reserved = Le16(boot + 0x0E);
    if (at == 0 || at >= reserved) return;
    uint8_t* sector = (uint8_t*)FSLIB_ALLOC(1u << info->SecBit);
    if (!sector) return;
    if (Driver_ReadSectors(volume, sector, at, 1) && isFsInfo(sector)) {
        info->FsInfoSec = at;
        if (backupBoot != 0 && backupBoot + at < reserved) info->FsInfoBackup = backupBoot + at;
        const bool known = Le32(sector + kFreeCountAt) != kUnknown || Le32(sector + kNextFreeAt) != kUnknown;
        info->FsInfoState = known ? FSINFO_KNOWN : FSINFO_UNKNOWN;
    }
    FSLIB_FREE(sector);
}

bool Fat_NoteTableChange(T_DRIVER* volume)
{
    T_FSINFO* info = volume->FsInfo;
    if (info->TableChanged) return true;
    if (info->FsInfoState == FSINFO_KNOWN) {
        if (!writeValues(volume, kUnknown, kUnknown)) {
            FSLIB_PRINT("FSLib - Fat_NoteTableChange():: the FSInfo record cannot be written!\r\n");
            return false;
        }
        info->FsInfoState = FSINFO_UNKNOWN;
    }
    info->TableChanged = 1;
    return true;
}

void Fat_SaveFsInfo(T_DRIVER* volume)
{
    T_FSINFO* info = volume->FsInfo;
    if (!info || info->FsInfoState == FSINFO_NONE || !info->TableChanged) return;
    // Exact only when nothing is handed out without being on the medium.
    if (volume->FreeClusters < 0 || volume->Reservations || info->Pending->Count) return;
    if (!writeValues(volume, (uint32_t)volume->FreeClusters, kUnknown)) return;
    info->FsInfoState = FSINFO_KNOWN;
    info->TableChanged = 0;
}
