// Volume layer: volume records, mount, format, quick format, free size, destruction.
#include "driver.h"

#include "blink.h"
#include "cluster.h"
#include "exfat.h"
#include "fat.h"
#include "fat_man.h"
#include "fdt_index.h"
#include "global.h"
#include "list.h"

namespace {

// Driver_CreateDriver compares sectors, so with 512-byte sectors this limit is 0x6400000 >> 9 =
// 204,800 sectors, and a medium of exactly that size still counts as small.
constexpr uint32_t kLargeMediumBytes = 0x6400000;   // 100 MiB
constexpr uint32_t kOpenListRoom = 30;
constexpr uint32_t kQuickFormatListRoom = 50;
constexpr uint32_t kExfatBelowSectors = 0x2000;

bool bytesAt(const uint8_t* b, uint32_t off, const char* text)
{
    return b[off] == (uint8_t)text[0] && b[off + 1] == (uint8_t)text[1] && b[off + 2] == (uint8_t)text[2];
}

// Little-endian, independent of alignment: bytes 00 08 00 00 give 0x800 = 2,048. The top byte is
// cast before its shift because a value from 0x80 up would otherwise shift into the sign bit of an
// int.
uint32_t le32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24); }

// FAT32 keeps its type text at 0x52, FAT12 and FAT16 keep it at 0x36, and exFAT has its name at
// offset 3.
bool isVolumeBoot(const uint8_t* b) { return bytesAt(b, 0x52, "FAT") || bytesAt(b, 0x36, "FAT") || bytesAt(b, 3, "EXF"); }

// Reads the volume boot sector (one hop through a master boot record) into `boot`.
bool readBootSector(T_DRIVER* volume, uint8_t* boot, uint32_t* start)
{
    T_MEDIUM* medium = volume->Medium;
    // Sector numbers here count from the start of the medium; the volume's own StartSector is set
    // by Driver_Initial once this function has found it.
    if (medium->Read(medium, boot, 0, 1) != 1) return false;
    *start = 0;
    // Tested before the partition table because a volume boot sector also ends in 55 AA, and its
    // boot code could be misread as a partition entry.
    if (isVolumeBoot(boot)) return true;
    // The first partition entry starts at 0x1BE: its type byte is at 0x1C2 (0 marks an unused
    // entry) and its start sector at 0x1C6. The other three entries are not looked at.
    if (boot[510] == 0x55 && boot[511] == 0xAA && boot[0x1C2] != 0) {
        const uint32_t sector = le32(boot + 0x1C6);
        if (sector >= medium->Capacity || medium->Read(medium, boot, sector, 1) != 1) {
            FSLIB_PRINT("Driver_Initial:it fails to read start sector:%d\r\n", sector);
            return false;
        }
        if (!isVolumeBoot(boot)) {
            FSLIB_PRINT("Driver_Initial:we don't know the file system flag\r\n");
            return false;
        }
        *start = sector;
        return true;
    }
    FSLIB_PRINT("Driver_Initial:the end flag of the 0 sector is error\r\n");
    return false;
}

// A FreeClusters of -1 means "not counted yet"; Driver_GetFreeSize runs the count when it meets
// that value.
void resetFreeState(T_DRIVER* volume)
{
    volume->FreeClusters = -1;
    volume->RunCnt = volume->RunMin = volume->FreeExtCnt = 0;
}

}  // namespace

// Accepts sectors of 512 to 4,096 bytes. The medium is borrowed: Driver_Destroy does not free it.
// FsInfo and OpenList are left for the mount or format code to supply.
T_DRIVER* Driver_CreateDriver(T_MEDIUM* medium, uint32_t start, uint32_t sectors, uint32_t codePage)
{
    if (!medium || medium->SecBit < 9 || medium->SecBit > 12) return nullptr;
    T_DRIVER* volume = (T_DRIVER*)FSLIB_ALLOC(sizeof(T_DRIVER));
    if (!volume) return nullptr;
    volume->ObjType = OBJ_DRIVER;
    volume->Destroy = Driver_Destroy;
    volume->Medium = medium;
    volume->SecBit = medium->SecBit;
    // The limit is shifted down to sectors rather than the capacity up to bytes, which could
    // overflow 32 bits.
    const bool large = medium->Capacity > (kLargeMediumBytes >> medium->SecBit);
    volume->ExtentCap = large ? 64 : 16;
    // The exponent is capped at 15 because 1 << 16 would be cut to 0 in a uint16_t.
    volume->PageSecs = (uint16_t)(1u << (medium->SecPerPageBit > 15 ? 15 : medium->SecPerPageBit));
    // At least one cache buffer whatever the sector size.
    const uint32_t cacheCnt = large ? (1024u >> medium->SecBit) : 1u;
    // A large medium gets 1024 >> 9 = 2 buffers with 512-byte sectors; with 2,048 or 4,096 bytes
    // the shift gives 0, which becomes 1.
    volume->FdtCacheCnt = (uint16_t)(cacheCnt ? cacheCnt : 1u);
    volume->FreeClusters = -1;
    volume->DataSectors = sectors;
    volume->StartSector = start;
    volume->RootPath[0] = u'\\';
    volume->RootPath[1] = 0;
    volume->CodePage = codePage;
    volume->BitmapLock = g_FsLib.fCrtSem(1, 11, __FILE__, __LINE__);
    // One block holds two tables of ExtentCap entries. FreeTable points at the second half, so it
    // must not be freed by itself.
    volume->RunTable = (T_EXTENT*)FSLIB_ALLOC(2u * volume->ExtentCap * sizeof(T_EXTENT));
    volume->FdtCache = BLink_New((1u << medium->SecBit) + (uint32_t)sizeof(T_FDT_TAIL));
    if (!volume->RunTable || !volume->FdtCache) {
        Driver_Destroy(volume);
        return nullptr;
    }
    volume->FreeTable = volume->RunTable + volume->ExtentCap;
    Fat_ClearTables(volume);
    volume->FreeClusters = -1;
    for (uint32_t i = 0; i < volume->FdtCacheCnt; ++i) {
        T_BLINK_NODE* node = (T_BLINK_NODE*)FSLIB_ALLOC(sizeof(T_BLINK_NODE));
        void* data = node ? FSLIB_ALLOC(volume->FdtCache->ItemSize) : nullptr;
        if (!data) {
            // The node is not linked into FdtCache yet, so Driver_Destroy could not reach it.
            if (node) FSLIB_FREE(node);
            Driver_Destroy(volume);
            return nullptr;
        }
        node->Data = data;
        BLink_InsertNode(volume->FdtCache, node);
    }
    Driver_ResetFdtCache(volume);
    return volume;
}

// Each cache item is one sector of data followed directly by its tail, so with 512-byte sectors
// the tail is at byte 512. The item must be the Data of an FdtCache node.
T_FDT_TAIL* Driver_FdtTail(const T_DRIVER* volume, void* item)
{
    return (T_FDT_TAIL*)((uint8_t*)item + (1u << volume->Medium->SecBit));
}

// Forgets what the buffers hold but keeps them allocated. The loop writes nothing back, so changes
// still to be saved must reach the medium first.
void Driver_ResetFdtCache(T_DRIVER* volume)
{
    FdtIndex_DropAll(volume);
    if (!volume->FdtCache) return;
    for (T_BLINK_NODE* node = volume->FdtCache->Head; node; node = node->Next) {
        T_FDT_TAIL* tail = Driver_FdtTail(volume, node->Data);
        tail->Sector = FDT_SECTOR_EMPTY;
        tail->Stamp = tail->Hits = 0;
    }
}

bool Driver_ReadSectors(const T_DRIVER* volume, void* buffer, uint32_t sector, uint32_t count)
{
    if (count == 0) return true;
    T_MEDIUM* medium = volume->Medium;
    // Added in 64 bits: in 32 bits a start of 0xFFFFFFF0 plus sector 0x20 would wrap to 0x10 and
    // pass the capacity check. That check is against the medium's end, not the volume's.
    const uint64_t first = (uint64_t)volume->StartSector + sector;
    if (first + count > medium->Capacity) return false;
    return medium->Read(medium, (uint8_t*)buffer, (uint32_t)first, count) == count;
}

// Takes volume-relative sectors, as Driver_ReadSectors does. A short transfer counts as failure,
// though some sectors may have been written by then.
bool Driver_WriteSectors(const T_DRIVER* volume, const void* buffer, uint32_t sector, uint32_t count)
{
    if (count == 0) return true;
    T_MEDIUM* medium = volume->Medium;
    const uint64_t first = (uint64_t)volume->StartSector + sector;
    if (first + count > medium->Capacity) return false;
    return medium->Write(medium, (const uint8_t*)buffer, (uint32_t)first, count) == count;
}

// Unlike the read and write calls, this takes a sector of the medium, so the caller adds
// StartSector. A range past the end is clipped: with capacity 1,000, first 990 and count 50, 10
// sectors are released.
void Driver_Release(const T_DRIVER* volume, uint32_t first, uint32_t count)
{
    T_MEDIUM* medium = volume->Medium;
    if (!medium->Release || count == 0 || first >= medium->Capacity) return;
    if (count > medium->Capacity - first) count = medium->Capacity - first;
    medium->Release(medium, first, count);
}

uint32_t Driver_Flush(const T_DRIVER* volume)
{
    T_MEDIUM* medium = volume->Medium;
    // A medium without a Flush function reports success.
    return medium->Flush ? medium->Flush(medium) : 1;
}

// Creates the volume at sector 0, finds the real start from the boot sector, then lets the FAT or
// exFAT code build FsInfo. Any failure destroys the half-built volume and returns null; the medium
// stays with the caller.
T_DRIVER* Driver_Initial(T_MEDIUM* medium, uint32_t codePage, T_fProgress progress)
{
    if (!medium) {
        FSLIB_PRINT("Driver_Initial: input para is ERR!\r\n");
        return nullptr;
    }
    T_DRIVER* volume = Driver_CreateDriver(medium, 0, 0, codePage);
    if (!volume) {
        FSLIB_PRINT("Driver_Initial: Driver_CreateDriver fail!\r\n");
        return nullptr;
    }
    volume->OpenList = List_New(kOpenListRoom);
    if (!volume->OpenList) {
        FSLIB_PRINT("Driver_Initial: List_Initial fail!\r\n");
        Driver_Destroy(volume);
        return nullptr;
    }
    uint8_t* boot = (uint8_t*)FSLIB_ALLOC(DRIVER_MAX_SECTOR_BYTES);
    uint32_t start = 0;
    if (!boot || !readBootSector(volume, boot, &start)) {
        if (boot) FSLIB_FREE(boot);
        Driver_Destroy(volume);
        return nullptr;
    }
    // Must come before the file system is set up, since Driver_ReadSectors adds StartSector to
    // every sector it is given.
    volume->StartSector = start;
    // Counting free clusters is put off on card-like media; the -1 left by resetFreeState makes
    // the first Driver_GetFreeSize do it.
    const bool lazy = Medium_IsCardLike(medium);
    if (lazy) resetFreeState(volume);
    bool counted = true;
    if (bytesAt(boot, 3, "EXF")) {
        volume->FsInfo = ExFat_Initial(volume, boot);
        if (volume->FsInfo && !lazy) ExFat_CountFree(volume, progress);
    } else {
        volume->FsInfo = Fat_Initial(volume, boot);
        if (volume->FsInfo && !lazy) counted = Fat_CountFree(volume, progress);
    }
    FSLIB_FREE(boot);
    if (!volume->FsInfo || !counted) {
        Driver_Destroy(volume);
        return nullptr;
    }
    return volume;
}

T_DRIVER* Driver_InitialDefault(T_MEDIUM* medium, T_fProgress progress) { return Driver_Initial(medium, 0, progress); }

T_DRIVER* Driver_Format1(T_MEDIUM* medium, uint32_t start, uint32_t sectors, uint32_t codePage, uint32_t type)
{
    if (!medium || start >= medium->Capacity) return nullptr;
    // A volume never claims more than its medium.
    if (sectors > medium->Capacity - start) sectors = medium->Capacity - start;
    if (medium->Release) medium->Release(medium, start, medium->Capacity - start);
    T_DRIVER* volume = Driver_CreateDriver(medium, start, sectors, codePage);
    if (!volume) {
        FSLIB_PRINT("Driver_Format1: Driver_CreateDriver fail!\r\n");
        return nullptr;
    }
    bool ok;
    // Below 8,192 sectors (4 MiB at 512 bytes each) the volume becomes exFAT whatever type was
    // asked for.
    if (type == FORMAT_EXFAT || sectors < kExfatBelowSectors) {
        ok = ExFat_Format(volume);
    } else {
        ok = Fat_Format(volume, type);
        // On this path it also creates the OpenList, which Driver_CreateDriver leaves out.
        if (ok) Driver_QuickFormat(volume);
    }
    if (!ok) {
        Driver_Destroy(volume);
        return nullptr;
    }
    Driver_Flush(volume);
    return volume;
}

// An unknown type falls back to FORMAT_AUTO. The old volume is unmounted before the new one is
// built, and a later failure does not bring it back.
bool Driver_Format(DriverID id, uint32_t type, uint32_t sectors)
{
    if (type > FORMAT_EXFAT) type = FORMAT_AUTO;
    T_DRIVER* old = Driver_GetDriver(id);
    T_MEDIUM* medium = nullptr;
    uint32_t start = 0, size = 0;
    if (old) {
        // Medium and start are copied out first because the old volume must not be read after the
        // unmount.
        medium = old->Medium;
        start = old->StartSector;
        Global_UnMountDriver(old);
        // The new volume is the medium from the old start: never larger than the medium, even when
        // the old volume claimed more.
        size = start < medium->Capacity ? medium->Capacity - start : 0;
    } else {
        FSLIB_PRINT("Driver_Format_capacity NULL,%d\r\n", id);
        const T_FSLIB_MOUNT_HOOKS& hooks = Global_MountHooks();
        medium = hooks.GetDriverMedium ? hooks.GetDriverMedium(id) : nullptr;
        if (!medium) {
            FSLIB_PRINT("FSLib - Driver_Format():the driver isn't exist!(id:%d)\r\n", id);
            return false;
        }
        size = medium->Capacity;
    }
    // An explicit size replaces the computed one; Driver_Format1 clips it to the medium.
    if (sectors) size = sectors;
    T_DRIVER* fresh = Driver_Format1(medium, start, size, 0, type);
    if (!fresh || !Global_MountDriver(fresh, id)) {
        FSLIB_PRINT("FSLib - Driver_Format(): Global_MountDriver ERROR!\r\n");
        if (fresh) Driver_Destroy(fresh);
        return false;
    }
    return true;
}

bool Driver_FormatDefault(DriverID id, uint32_t type) { return Driver_Format(id, type, 0); }

// Failures of the list or of Fat_QuickFormat are only printed; the result is that of the final
// flush.
uint32_t Driver_QuickFormat(T_DRIVER* volume)
{
    if (volume->OpenList) List_Destroy(volume->OpenList);
    volume->OpenList = List_New(kQuickFormatListRoom);
    if (!volume->OpenList) FSLIB_PRINT("FSLib - Driver_QuickFormat()::List_Initial failed!\r\n");
    Driver_FreeReservations(volume);
    if (!Fat_QuickFormat(volume)) FSLIB_PRINT("FSLib - Driver_QuickFormat()::Fat_QuickFormat failed!\r\n");
    T_MEDIUM* medium = volume->Medium;
    const T_FSINFO* info = volume->FsInfo;
    if (medium->Release && info && volume->FreeExtCnt) {
        // The cluster's sector is relative to the volume while Release wants one of the medium:
        // StartSector 2,048 and sector 600 release from 2,648 to the end.
        const uint32_t first = volume->StartSector + Fat_ClusterToSector(info, volume->FreeTable[0].First);
        if (first < medium->Capacity) medium->Release(medium, first, medium->Capacity - first);
    }
    // Buffers filled before the format would otherwise still pass for current directory sectors.
    Driver_ResetFdtCache(volume);
    return Driver_Flush(volume);
}

// Returns the low 32 bits of the byte count, with the rest in `high` if given. A 0 can mean a full
// volume, no volume or a failed count.
uint32_t Driver_GetFreeSize(DriverID id, uint32_t* high)
{
    if (high) *high = 0;
    T_DRIVER* volume = Driver_GetDriver(id);
    if (!volume || !volume->FsInfo) return 0;
    if (volume->FreeClusters == -1) {
        const bool ok = volume->FsInfo->FatType == FAT_TYPE_EXFAT ? ExFat_CountFree(volume, nullptr)
                                                                  : Fat_CountFree(volume, nullptr);
        if (!ok) return 0;
    }
    const uint64_t clusters = (uint64_t)(uint32_t)volume->FreeClusters + Driver_GetReservedCount(volume);
    // Needs 64 bits: 2,000,000 clusters of 8 sectors at 512 bytes are 8,192,000,000 bytes, so high
    // is 1 and the low part 3,897,032,704.
    const uint64_t bytes = (clusters * volume->FsInfo->SecPerClus) << volume->FsInfo->SecBit;
    if (high) *high = (uint32_t)(bytes >> 32);
    return (uint32_t)bytes;
}

// Looks in the drive table without calling the mount hook; an empty slot gives null.
T_DRIVER* Driver_GetMounted(DriverID id)
{
    T_LIST* table = Global_DriveTable();
    if (!table || id >= DRIVER_ID_MAX) return nullptr;
    return (T_DRIVER*)table->Items[id];
}

T_DRIVER* Driver_GetDriver(DriverID id)
{
    if (id >= DRIVER_ID_MAX) return nullptr;
    const T_FSLIB_MOUNT_HOOKS& hooks = Global_MountHooks();
    // The hook's answer is final: when it returns null, the table is not tried.
    if (hooks.EnsureDriver) return hooks.EnsureDriver(id);
    return Driver_GetMounted(id);
}

// "c:\dir" gives 'C' - 'A' = 2. A path without a colon in second place means the default drive,
// while a colon after a non-letter gives DRIVER_ID_NONE.
DriverID Driver_LetterToId(const char* path)
{
    if (!path || !path[0] || path[1] != ':') return Global_DefaultDrive();
    char c = path[0];
    if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    if (c < 'A' || c > 'Z') return DRIVER_ID_NONE;
    return (DriverID)(c - 'A');
}

bool Driver_InsertFile(T_DRIVER* volume, void* object) { return volume && List_Append(volume->OpenList, object); }

// The result is not attached to the volume here. SecBit and ClusBit must be filled in before
// FsInfo_SetShifts is called.
T_FSINFO* FsInfo_Create(T_DRIVER* volume)
{
    constexpr uint32_t kPendingRunBytes = 1024;
    T_FSINFO* info = (T_FSINFO*)FSLIB_ALLOC(sizeof(T_FSINFO));
    if (!info) return nullptr;
    info->Pending = Cluster_Create(kPendingRunBytes);
    if (!info->Pending) {
        FSLIB_FREE(info);
        return nullptr;
    }
    info->ObjType = OBJ_FSINFO;
    info->Destroy = FsInfo_Destroy;
    info->Driver = volume;
    return info;
}

// Derives the rest from SecBit and ClusBit. With 9 and 3: SecMask 511, SecPerClus 8, ClusMask 7,
// and, at 32 bytes (5 bits) per directory entry, 16 entries per sector and 1 << 7 = 128 per
// cluster.
void FsInfo_SetShifts(T_FSINFO* info)
{
    info->SecMask = (1u << info->SecBit) - 1;
    info->SecPerClus = 1u << info->ClusBit;
    info->ClusMask = info->SecPerClus - 1;
    info->FdtPerSecBit = info->SecBit - 5u;
    info->FdtPerClusBit = info->FdtPerSecBit + info->ClusBit;
    info->FdtPerSec = 1u << info->FdtPerSecBit;
}

void FsInfo_Destroy(void* object)
{
    T_FSINFO* info = (T_FSINFO*)object;
    if (!info) return;
    if (Object_IsValid(info->Pending)) Cluster_Free(info->Pending);
    FSLIB_FREE(info);
}

void Driver_Destroy(void* object)
{
    T_DRIVER* volume = (T_DRIVER*)object;
    // The flag makes a nested call return at once if tearing down the members leads back here.
    if (!volume || volume->Destroying) return;
    volume->Destroying = 1;
    // Open objects go first, while FsInfo, the cache and the reservations still exist.
    if (volume->OpenList) List_Destroy(volume->OpenList);
    // Saved before FsInfo_Destroy below frees the record.
    if (Object_IsValid(volume->FsInfo) && volume->FsInfo->ObjType == OBJ_FSINFO) Fat_SaveFsInfo(volume);
    volume->OpenList = nullptr;
    if (volume->FdtCache) BLink_Destroy(volume->FdtCache);
    FdtIndex_DropAll(volume);
    if (volume->RunTable) FSLIB_FREE(volume->RunTable);
    if (volume->BitmapLock) g_FsLib.fDelSem(volume->BitmapLock);
    Driver_FreeReservations(volume);
    if (Object_IsValid(volume->FsInfo) && volume->FsInfo->ObjType == OBJ_FSINFO) FsInfo_Destroy(volume->FsInfo);
    // The volume is dropped from the global records before its memory goes, so no lookup can
    // return a freed pointer.
    Global_ForgetDriver(volume);
    FSLIB_FREE(volume);
}
