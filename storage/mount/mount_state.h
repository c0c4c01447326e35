// Process-wide state of the mount library: the host table, the DriverID slots, the device records,
// and the locks that guard them.
//
// Locks (binary semaphores made with fCrtSem) and their order: mount lock, then partition-list lock.
// - Mount lock: changes of the file-system library's drive table (installing, formatting and
//   unmounting volumes), the NAND chip entries and zone media. A thread that holds it may take it
//   again (a format installs the volume it replaces; the low format mounts under it).
// - Partition-list lock: the DriverID slots (in-use and install-failed marks, partition media,
//   partition records) and the device records. Held only for short bookkeeping, never around I/O,
//   never taken twice.
// DriverIDs are found and marked reserved in one step under the partition-list lock
// (Mount_ReserveIds), so two mounts on different threads never get the same DriverID; they become
// free again only after everything made for them is destroyed.
#pragma once

#include <cstdint>

#include "fs_mount.h"

namespace mount {

enum : uint8_t { REC_TYPE_NAND_ZONE = 1, REC_TYPE_MEMDEV = 2 };

struct T_FAKE_MEDIUM;

// One partition with a DriverID.
struct T_PARTITION_REC {
    uint8_t ZoneNo;       // position in its device (memory devices count from 1)
    uint8_t DriverID;
    uint8_t Type;         // REC_TYPE_*
    uint8_t ZoneHigh;     // zone-type high nibble from the table, else 0
    uint32_t Size;        // EnlargeCnt, or AddrCnt when that is 0; 0 for MBR or whole-device partitions
    uint8_t OpenFlag;     // Open_Flag; 1 for MBR or whole-device partitions
    T_MEDIUM* Medium;     // partition medium
    T_FAKE_MEDIUM* Device;
};

// One device-level medium: a whole memory device (or, for NAND, one translation zone).
struct T_FAKE_MEDIUM {
    T_MEDIUM* Medium;
    uint8_t ZoneNo;       // 0 for a memory device
    uint8_t Count;        // 1 + partitions served
    uint8_t Type;         // REC_TYPE_*
    uint8_t DriverIDs[DRIVER_ID_MAX];   // memory device: position 0 = first DriverID, then each partition's
};

struct T_DRIVER_SLOT {
    uint8_t InUse;            // reserved by a mount or mounted
    uint8_t InstallFailed;
    T_MEDIUM* PartMedium;     // DriverID -> partition medium
    T_MEDIUM* ZoneMedium;     // DriverID -> translation zone medium (NAND)
    T_PARTITION_REC* Rec;     // memory devices and old-layout NAND only
};

constexpr uint32_t MAX_DEVICES = DRIVER_ID_MAX;   // every device holds at least one DriverID
constexpr uint32_t MAX_NAND_CHIPS = DRIVER_ID_MAX;

struct T_NAND_OLD;

// A mounted NAND chip: its own copy of the driver record (the translation media keep pointing at it),
// its DriverIDs and its translation media (destroyed after every partition made from them). A chip
// mounted from a table of the old layout keeps that table: its media are made on first use, through
// the partition and device records (the chip's Old records).
struct T_NAND_CHIP {
    T_NANDFLASH* Nand;          // none: a free entry
    uint8_t Count;
    DriverID Ids[DRIVER_ID_MAX];   // a run for tables with the magic; the caller's list for old ones
    uint8_t ZoneCnt;
    T_MEDIUM* Zones[DRIVER_ID_MAX];
    T_NAND_OLD* Old;
};

struct T_MOUNT_STATE {
    bool Initialised;
    T_FS_CALLBACK Cb;
    T_hSemaphore MountLock;
    T_hSemaphore ListLock;
    T_DRIVER_SLOT Slots[DRIVER_ID_MAX];
    T_FAKE_MEDIUM* Devices[MAX_DEVICES];
    T_NAND_CHIP Chips[MAX_NAND_CHIPS];   // under the mount lock
};

extern T_MOUNT_STATE g_Mount;

#define MOUNT_ALLOC(size) ::mount::g_Mount.Cb.fRamAlloc((uint32_t)(size), __FILE__, __LINE__)
#define MOUNT_FREE(block) ::mount::g_Mount.Cb.fRamFree((block), __FILE__, __LINE__)
#define MOUNT_PRINT(...) ::mount::g_Mount.Cb.fPrintf(__VA_ARGS__)

// The mount lock, re-entrant on the thread that holds it.
class MountLock {
public:
    MountLock();
    ~MountLock();
    MountLock(const MountLock&) = delete;
    MountLock& operator=(const MountLock&) = delete;
};

// The partition-list lock.
class ListLock {
public:
    ListLock();
    ~ListLock();
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
};

// Finds `n` consecutive free DriverIDs (the lowest run, or exactly wanted .. wanted + n - 1) and marks
// them in use, in one step under the partition-list lock. 255 when n is 0 or at least 26 or no run
// is free.
DriverID ReserveIds(uint32_t n, DriverID wanted);
// Gives reserved DriverIDs back (nothing of them may be left). Takes the partition-list lock.
void ReleaseIds(DriverID first, uint32_t n);

// A run of DriverIDs reserved ahead of a mount (the low format holds them before it writes, so no
// other mount can take them meanwhile); given back when it goes unless a mount took it over.
class IdRun {
public:
    explicit IdRun(uint32_t n) : count_(n), first_(ReserveIds(n, DRIVER_ID_NONE)) {}
    ~IdRun()
    {
        if (first_ != DRIVER_ID_NONE) ReleaseIds(first_, count_);
    }
    IdRun(const IdRun&) = delete;
    IdRun& operator=(const IdRun&) = delete;
    DriverID First() const { return first_; }   // 255: none were free
    uint32_t Count() const { return count_; }
    // A mount now owns the DriverIDs.
    void Handover() { first_ = DRIVER_ID_NONE; }

private:
    uint32_t count_;
    DriverID first_;
};

// Smallest partition of a memory device, in sectors.
constexpr uint32_t MEMDEV_MIN_PARTITION_SECTORS = 36;
// FS_MountMemDev on a run reserved ahead: the device must have exactly run.Count() zones; a mount
// takes the run over.
DriverID MountMemDevOn(T_MEM_DEV_INFO* info, uint32_t* count, IdRun& run, T_MEDIUM* prepared);

// The file-system library's purge hook: the deferred write-back is idle, so nothing is queued.
void PurgeHook(T_MEDIUM* medium, uint32_t first, uint32_t count);

// Unmounts every memory device, every NAND chip (FS_Deinit).
void UnmountAllMemDevs();
void UnmountAllNand();
// Host table for the flash translation layer (FS_Init).
void InitNandLayer(const T_FS_CALLBACK& callbacks);

}  // namespace mount
