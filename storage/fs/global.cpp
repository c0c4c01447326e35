// The library's host table copy, the drive table and the mount-library hooks.
#include "global.h"

#include "driver.h"
#include "list.h"

T_FSLIB_CALLBACK g_FsLib;

namespace {

// Null means the library has no drive table; mounting then returns false and the forget and
// unmount-medium calls do nothing.
T_LIST* s_driveTable = nullptr;
DriverID s_defaultDrive = 0;
T_FSLIB_MOUNT_HOOKS s_hooks{};

// Fills an empty slot so that FSLIB_ALLOC can call through the table without a null check; callers
// see an ordinary failed allocation.
void* noAlloc(uint32_t, const char*, uint32_t) { return nullptr; }
// Returning null sends List_Append to its allocate-and-copy path.
void* noRealloc(void*, uint32_t) { return nullptr; }
void noFree(void*, const char*, uint32_t) {}
T_hSemaphore noCrtSem(uint32_t, uint32_t, const char*, uint32_t) { return 0; }
void noDelSem(T_hSemaphore) {}
int32_t noObtainSem(T_hSemaphore, int32_t, const char*, uint32_t) { return 0; }
int32_t noReleaseSem(T_hSemaphore, const char*, uint32_t) { return 0; }

void freeDriveTable()
{
    T_LIST* table = s_driveTable;
    if (!table) return;
    s_driveTable = nullptr;   // volumes being destroyed find no table to clear themselves from
    List_Destroy(table);      // destroys every mounted volume, last first
}

}  // namespace

T_LIST* Global_Initial(const T_FSLIB_CALLBACK* callbacks)
{
    if (!callbacks) return nullptr;
    // Old volumes go before g_FsLib is overwritten, so their blocks are released through the same
    // host table that was in force while they lived.
    freeDriveTable();
    g_FsLib = *callbacks;
    // Only the allocation and semaphore slots get substitutes. The rest are copied as given, so
    // fPrintf must be present for the print below.
    if (!g_FsLib.fRamAlloc) g_FsLib.fRamAlloc = noAlloc;
    if (!g_FsLib.fRamRealloc) g_FsLib.fRamRealloc = noRealloc;
    if (!g_FsLib.fRamFree) g_FsLib.fRamFree = noFree;
    if (!g_FsLib.fCrtSem) g_FsLib.fCrtSem = noCrtSem;
    if (!g_FsLib.fDelSem) g_FsLib.fDelSem = noDelSem;
    if (!g_FsLib.fObtainSem) g_FsLib.fObtainSem = noObtainSem;
    if (!g_FsLib.fReleaseSem) g_FsLib.fReleaseSem = noReleaseSem;
    FSLIB_PRINT("\r\n Get FSLib - Version: %s \r\n", FSLIB_VERSION);
    T_LIST* table = List_New(DRIVER_ID_MAX);
    if (!table) return nullptr;
    table->Count = DRIVER_ID_MAX;   // 26 empty slots, set directly (appends take only objects)
    s_driveTable = table;
    s_defaultDrive = 0;
    return table;
}

void Global_Deinit()
{
    // The hooks are cleared after the volumes are destroyed, so Global_MountHooks still returns
    // the real ones during that work.
    freeDriveTable();
    s_hooks = T_FSLIB_MOUNT_HOOKS{};
}

void Global_SetMountHooks(const T_FSLIB_MOUNT_HOOKS* hooks) { s_hooks = hooks ? *hooks : T_FSLIB_MOUNT_HOOKS{}; }

const T_FSLIB_MOUNT_HOOKS& Global_MountHooks() { return s_hooks; }

bool Global_MountDriver(T_DRIVER* volume, DriverID id)
{
    if (!s_driveTable || !volume || id >= DRIVER_ID_MAX) return false;
    // An occupied slot is refused, even for the same volume. On false the caller still owns the
    // volume; on true the table will destroy it.
    if (s_driveTable->Items[id]) return false;
    s_driveTable->Items[id] = (T_OBJECT*)volume;
    return true;
}

void Global_ForgetDriver(T_DRIVER* volume)
{
    if (!s_driveTable || !volume) return;
    // The scan doesn't stop at the first match, because mounting lets one volume take several
    // slots and a leftover pointer would dangle.
    for (uint32_t i = 0; i < DRIVER_ID_MAX; ++i)
        if (s_driveTable->Items[i] == (T_OBJECT*)volume) s_driveTable->Items[i] = nullptr;
}

void Global_UnMountDriver(T_DRIVER* volume)
{
    if (!volume) return;
    // Slots are emptied first, so the table doesn't point at a volume under destruction. A volume
    // in no slot is destroyed as well.
    Global_ForgetDriver(volume);
    Driver_Destroy(volume);
}

void Global_UnMountMedium(T_MEDIUM* medium)
{
    if (!s_driveTable || !medium) return;
    for (uint32_t i = 0; i < DRIVER_ID_MAX; ++i) {
        // The slot is read afresh on each turn: unmounting clears all slots of a volume, so one
        // mounted twice is destroyed once.
        T_DRIVER* volume = (T_DRIVER*)s_driveTable->Items[i];
        if (volume && volume->Medium == medium) Global_UnMountDriver(volume);
    }
}

T_LIST* Global_DriveTable() { return s_driveTable; }

DriverID Global_DefaultDrive() { return s_defaultDrive; }
