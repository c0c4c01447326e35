// Mount library: turns memory devices (SD cards, image files) and NAND chips into numbered volumes.
//
// A mount reads the device's partition table, makes one T_MEDIUM per partition and gives each a
// DriverID (0..25, shared by every caller of the process); the file-system volume of a DriverID is
// installed on the caller's thread the first time somebody needs it (FS_EnsureDriver). Unmounting a
// device destroys its volumes, its partition media and the device medium (when that has Destroy).
//
// Every routine may be called from any thread once FS_Init has succeeded; the library's own locks
// serialise what they share (see mount_state.h for the lock order).
#pragma once

#include <cstdint>

#include "storage/fs_callback.h"
#include "storage/medium.h"

struct T_DRIVER;
struct T_NANDFLASH;

constexpr const char* MOUNT_LIB_VERSION = "Mount_Lib_V2.0.24";

// Description of a memory device handed to FS_MountMemDev.
struct T_MEM_DEV_INFO {
    uint8_t Reserved;        // not read
    uint8_t Kind;            // 2 image of a NAND-type medium, 3 memory card (3 and 8: 32 sectors per page);
                             // copied into the Kind of every partition medium
    uint32_t SecSize;        // bytes per sector; 0: sizes come from the template medium
    uint32_t Capacity;       // sectors; 0 as for SecSize
    T_MEDIUM* medium;        // in: template medium; out: the medium in use
    T_fMediumRead Read;      // sector read of the device
    T_fMediumWrite Write;    // sector write of the device
};

// Filled by the getters: a DriverID and its partition medium.
struct T_DRIVER_REC {
    uint8_t DriverID;
    T_MEDIUM* medium;
};

// Checks the host table, initialises the library, the flash translation layer and the file-system
// library. False on a second call, a null table or a missing required slot. The second argument is
// not used.
bool FS_Init(const T_FS_CALLBACK* callbacks, uint32_t unused);
// Unmounts every device, frees the library's state and the file-system library's drive table; a
// later FS_Init starts afresh (shutdown and tests).
void FS_Deinit();
// Slots 2-6, 8-18 and 24 present.
bool FS_ChkCallBack(const T_FS_CALLBACK* callbacks);

// Mounts a memory device: one partition per zone of its table in sector 1, else per partition of its
// MBR, else the whole device. `wanted` is the first DriverID to use or 255 for any; `prepared` is a
// medium the caller made (kept on failure) or none. Returns the first DriverID (out count = number
// of partitions) or 255.
DriverID FS_MountMemDev(T_MEM_DEV_INFO* info, uint32_t* count, DriverID wanted, T_MEDIUM* prepared);
DriverID FS_MountDevice(T_MEM_DEV_INFO* info, uint32_t* count, DriverID wanted);
// Unmounts the memory device that holds the DriverID; false when none does.
bool FS_UnMountMemDev(DriverID id);

// Medium of a memory device described by `info` (Destroy frees it); none on bad input.
T_MEDIUM* FS_SDInitialMedium(const T_MEM_DEV_INFO* info);
// Partition medium over sectors [start, start + count) of `parent`, cut to its end; none when that
// leaves 35 sectors or fewer.
T_MEDIUM* FS_CreatePartition(T_MEDIUM* parent, uint32_t start, uint32_t count, uint8_t kind);

// Mounts a NAND chip from the partition table found from `start`. A table written by the low format
// gets a translation medium per translation zone and a partition medium per partition at once, on a
// fresh run of DriverIDs (`ids` is not used). A table of the old layout (last page of block 0) gets
// records only, on the DriverIDs of `ids` (one per partition) or a fresh run; its media are made on
// first use. A translation zone with more than four partitions is refused before anything is made.
// Returns the first DriverID (out count = partitions) or 255.
DriverID FS_MountNandFlash(const T_NANDFLASH* nand, uint32_t start, const DriverID* ids, uint32_t* count);
// Unmounts the NAND chip that holds the DriverID: its partitions first, then its translation media.
bool FS_UnMountnNandflash(DriverID id);
// Old-layout chips: the translation medium of the zone that holds a partition's DriverID, and the
// partition's medium, each made on first use; none when no old-layout chip holds the DriverID or the
// medium cannot be made.
T_MEDIUM* FS_GetFakeMedium(DriverID id);
T_MEDIUM* FS_GetPartitionMedium(DriverID id);

// True when the DriverID has a partition medium.
bool FS_GetDriver(T_DRIVER_REC* rec, DriverID id);
// Walk the DriverIDs that have a partition medium, in ascending order; FS_GetNextDriver continues
// after rec->DriverID, so each caller's walk is its own.
bool FS_GetFirstDriver(T_DRIVER_REC* rec);
bool FS_GetNextDriver(T_DRIVER_REC* rec);
// The partition medium recorded for a memory-device partition, or none.
T_MEDIUM* FS_GetDriverMedium(DriverID id);

// Formats the partition (format type 0 auto, 1 FAT16, 2 FAT32, 3 exFAT); a success clears the
// DriverID's install-failed mark.
bool FS_FormatDriver(DriverID id, uint32_t type);
// Free bytes of the volume as two 32-bit halves.
uint32_t FS_GetDriverFreeSize(DriverID id, uint32_t* high);
// The installed volume, installing it first when needed; none when it cannot be installed.
T_DRIVER* FS_EnsureDriver(DriverID id);
// Installs the volumes of the partitions of a DriverID range; count or 0.
uint32_t FS_InstallDriver(DriverID first, uint32_t count, void (*progress)(void));
// Uninstalls the volume of a mounted partition, as an unmount does, and clears its install-failed
// mark; the partition stays mounted, and its next use installs the volume its medium holds then (an
// image written over the partition replaces what the old volume kept). False when the DriverID is
// not mounted.
bool FS_UninstallDriver(DriverID id);
