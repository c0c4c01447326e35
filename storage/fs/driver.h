// Volume layer: the volume record T_DRIVER (type 10), its geometry T_FSINFO (type 11), mount,
// format, quick format, free size and destruction.
//
// A volume is used by one thread at a time (its callers keep to that); the layer takes no lock.
// BitmapLock is taken by the file layer around exFAT allocation-bitmap updates.
#pragma once

#include <cstdint>

#include "object.h"
#include "storage/medium.h"
#include "storage/fs_callback.h"

struct T_LIST;
struct T_BLINK;
struct T_CLUSTER;
struct T_FSINFO;
struct T_FDT_INDEX;

// A run of clusters: first cluster (0xFFFFFFFF = none) and count.
struct T_EXTENT {
    uint32_t First;
    uint32_t Count;
};
static_assert(sizeof(T_EXTENT) == 8);

constexpr uint32_t EXTENT_NONE = 0xFFFFFFFFu;

// One file's private supply of consecutive clusters (all of them also in Pending).
struct T_RESERVATION {
    const void* File;         // the owner: the file's T_ATTR
    uint32_t First;
    uint32_t Count;
    T_RESERVATION* Next;
};

// Directory-sector cache buffer: one sector of data followed by this tail.
struct T_FDT_TAIL {
    uint32_t Sector;          // relative to the volume; 0xFFFFFFFF = empty
    uint16_t Stamp;
    uint16_t Hits;
};
constexpr uint32_t FDT_SECTOR_EMPTY = 0xFFFFFFFFu;

typedef void (*T_fProgress)(void);

struct T_DRIVER {
    uint32_t ObjType;         // 10
    T_fObjDestroy Destroy;    // Driver_Destroy
    T_MEDIUM* Medium;         // owned by the mount library
    uint8_t SecBit;           // log2 of the sector size (the boot sector's after a mount)
    uint16_t ExtentCap;       // entries of RunTable and FreeTable: 64 above 100 MiB, else 16
    uint16_t PageSecs;        // sectors per medium page: unit of FAT and bitmap page I/O
    uint16_t RunCnt;          // entries in use in RunTable
    uint16_t RunMin;          // index of RunTable's shortest entry
    uint16_t FreeExtCnt;      // entries in use in FreeTable
    uint16_t FdtCacheCnt;     // directory-sector cache buffers (at least 1)
    uint16_t Destroying;      // set while destroyed; a second destroy does nothing
    T_hSemaphore BitmapLock;  // count 1
    T_BLINK* FdtCache;        // FdtCacheCnt items of (sector size + sizeof(T_FDT_TAIL)) bytes
    int32_t FreeClusters;     // -1 = not counted yet
    uint32_t DataSectors;     // sectors of the data area (the requested size before a format)
    uint32_t StartSector;     // first sector of the volume on the medium
    char16_t RootPath[2];     // "\" and a terminator
    uint32_t CodePage;        // selector for fUniToLocal / fLocalToUni
    uint32_t DefaultPath;     // id of the current directory; 0 = root
    T_LIST* OpenList;         // open files and directories
    T_EXTENT* RunTable;       // ExtentCap runs of consecutively linked clusters, by first cluster
    T_EXTENT* FreeTable;      // ExtentCap free extents, by count (shortest first); same block as RunTable
    T_RESERVATION* Reservations;
    T_FSINFO* FsInfo;         // none until a format or mount made it
    T_FDT_INDEX* DirIndexes;  // directories indexed for lookups, the one used last first (fdt_index.h)
};

enum : uint8_t { FAT_TYPE_FAT16 = 1, FAT_TYPE_FAT32 = 2, FAT_TYPE_EXFAT = 3 };

struct T_FSINFO {
    uint32_t ObjType;         // 11
    T_fObjDestroy Destroy;    // FsInfo_Destroy
    T_DRIVER* Driver;
    uint32_t FatStart;        // first sector of the first FAT, relative to the volume
    uint32_t FatSecs;         // sectors per FAT
    uint8_t FatType;          // FAT_TYPE_*
    uint8_t FatCnt;
    uint8_t ClusBit;          // log2 of sectors per cluster
    uint8_t SecBit;
    uint32_t RootSecs;        // FAT16 root directory sectors; 0 otherwise
    uint32_t RootStart;       // first sector after the FATs (exFAT: cluster heap offset)
    uint32_t RootClus;        // first cluster of the root directory
    uint32_t MaxClus;         // highest valid cluster number (clusters + 1; less when the medium is smaller)
    uint32_t EocMark;         // 0xFFFF, 0x0FFFFFFF or 0xFFFFFFFF
    uint32_t ClusMask;        // sectors per cluster - 1
    uint32_t SecMask;         // bytes per sector - 1
    uint32_t FdtPerSecBit;    // log2 of directory entries per sector
    uint32_t FdtPerClusBit;   // log2 of directory entries per cluster
    uint32_t FdtPerSec;
    uint32_t SecPerClus;
    uint32_t NextFree;        // cluster after which the next refill scan starts
    T_CLUSTER* Pending;       // sorted set: handed out, not yet marked on disk (1,024 bytes of room)
    uint32_t FsInfoSec;       // FAT32: sector of the FSInfo record (relative to the volume); 0 = none
    uint32_t FsInfoBackup;    // FAT32: sector of its backup copy; 0 = none
    uint8_t FsInfoState;      // FSINFO_*: what the record's free count on the medium says
    uint8_t TableChanged;     // the allocation table was written since the mount or format
};

// What an FSInfo record on the medium holds.
enum : uint8_t { FSINFO_NONE = 0, FSINFO_KNOWN = 1, FSINFO_UNKNOWN = 2 };

// Format types.
enum : uint32_t { FORMAT_AUTO = 0, FORMAT_FAT16 = 1, FORMAT_FAT32 = 2, FORMAT_EXFAT = 3 };

// Largest sector the volume layer handles (the boot buffer and the format buffer).
constexpr uint32_t DRIVER_MAX_SECTOR_BYTES = 4096;

T_DRIVER* Driver_CreateDriver(T_MEDIUM* medium, uint32_t start, uint32_t sectors, uint32_t codePage);
T_DRIVER* Driver_Initial(T_MEDIUM* medium, uint32_t codePage, T_fProgress progress);
T_DRIVER* Driver_InitialDefault(T_MEDIUM* medium, T_fProgress progress);
T_DRIVER* Driver_Format1(T_MEDIUM* medium, uint32_t start, uint32_t sectors, uint32_t codePage, uint32_t type);
bool Driver_Format(DriverID id, uint32_t type, uint32_t sectors);
bool Driver_FormatDefault(DriverID id, uint32_t type);
uint32_t Driver_QuickFormat(T_DRIVER* volume);
uint32_t Driver_GetFreeSize(DriverID id, uint32_t* high);
T_DRIVER* Driver_GetDriver(DriverID id);
T_DRIVER* Driver_GetMounted(DriverID id);
DriverID Driver_LetterToId(const char* path);
bool Driver_InsertFile(T_DRIVER* volume, void* object);
void Driver_Destroy(void* volume);
// A new geometry record of a volume, with its Pending run list; null when memory runs out.
T_FSINFO* FsInfo_Create(T_DRIVER* volume);
void FsInfo_Destroy(void* fsinfo);
// Fills the masks and counts that follow from SecBit and ClusBit.
void FsInfo_SetShifts(T_FSINFO* info);

// Marks every directory-cache buffer empty.
void Driver_ResetFdtCache(T_DRIVER* volume);
// Data of cache buffer `item` and its tail.
T_FDT_TAIL* Driver_FdtTail(const T_DRIVER* volume, void* item);

// Whole-sector medium access relative to the volume (StartSector added); false unless every
// sector was moved.
bool Driver_ReadSectors(const T_DRIVER* volume, void* buffer, uint32_t sector, uint32_t count);
bool Driver_WriteSectors(const T_DRIVER* volume, const void* buffer, uint32_t sector, uint32_t count);
// Releases medium sectors [first, first + count) when the medium has Release.
void Driver_Release(const T_DRIVER* volume, uint32_t first, uint32_t count);
uint32_t Driver_Flush(const T_DRIVER* volume);
