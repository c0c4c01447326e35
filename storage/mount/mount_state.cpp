// The library's state, its locks, DriverID reservation and initialisation.
#include "mount_state.h"

#include "storage/fs/global.h"

namespace mount {

// Zero-initialised at program start, so Initialised is false and the mount functions refuse work
// until FS_Init succeeds.
T_MOUNT_STATE g_Mount;

namespace {

// Depth of the mount lock on this thread.
thread_local uint32_t t_mountDepth = 0;

// The caller holds the partition-list lock and has checked that first + n is at most
// DRIVER_ID_MAX; the index is not checked here.
bool slotsFree(uint32_t first, uint32_t n)
{
    for (uint32_t i = first; i < first + n; ++i)
        if (g_Mount.Slots[i].InUse) return false;
    return true;
}

}  // namespace

MountLock::MountLock()
{
    // Only the outermost lock on a thread takes the semaphore; nested ones just count. Taking a
    // binary semaphore twice would make the thread wait for itself.
    if (t_mountDepth++ == 0) g_Mount.Cb.fObtainSem(g_Mount.MountLock, FS_SEM_WAIT_FOREVER, __FILE__, __LINE__);
}

MountLock::~MountLock()
{
    if (--t_mountDepth == 0) g_Mount.Cb.fReleaseSem(g_Mount.MountLock, __FILE__, __LINE__);
}

// Has no depth count, so a second ListLock on the same thread would block forever.
ListLock::ListLock() { g_Mount.Cb.fObtainSem(g_Mount.ListLock, FS_SEM_WAIT_FOREVER, __FILE__, __LINE__); }

ListLock::~ListLock() { g_Mount.Cb.fReleaseSem(g_Mount.ListLock, __FILE__, __LINE__); }

DriverID ReserveIds(uint32_t n, DriverID wanted)
{
    // A run holds at most 25 DriverIDs.
    if (n == 0 || n >= DRIVER_ID_MAX) return DRIVER_ID_NONE;
    ListLock lock;
    if (wanted != DRIVER_ID_NONE) {
        // The range test must come before slotsFree reads the slots: wanted 24 with n 2 just fits,
        // n 3 does not. A wanted run that is taken is refused, with no search for another.
        if (wanted + n > DRIVER_ID_MAX || !slotsFree(wanted, n)) return DRIVER_ID_NONE;
        for (uint32_t i = wanted; i < wanted + n; ++i) g_Mount.Slots[i].InUse = 1;
        return wanted;
    }
    // Takes the lowest run that fits: with 0, 1 and 3 in use, n 2 gives 4, because 2 is followed
    // by a used slot.
    for (uint32_t first = 0; first + n <= DRIVER_ID_MAX; ++first) {
        if (!slotsFree(first, n)) continue;
        for (uint32_t i = first; i < first + n; ++i) g_Mount.Slots[i].InUse = 1;
        return (DriverID)first;
    }
    return DRIVER_ID_NONE;
}

void ReleaseIds(DriverID first, uint32_t n)
{
    ListLock lock;
    // Resets the whole slot, pointers included, without destroying what they point to.
    for (uint32_t i = first; i < first + n && i < DRIVER_ID_MAX; ++i) g_Mount.Slots[i] = T_DRIVER_SLOT{};
}

void PurgeHook(T_MEDIUM*, uint32_t, uint32_t) {}

}  // namespace mount

using namespace mount;

bool FS_ChkCallBack(const T_FS_CALLBACK* cb)
{
    const bool ok = cb && cb->fGetSecond && cb->fSlot3 && cb->fUniToLocal && cb->fLocalToUni && cb->fRamAlloc &&
                    cb->fRamFree && cb->fCrtSem && cb->fDelSem && cb->fObtainSem && cb->fReleaseSem &&
                    cb->fMemCpy && cb->fMemSet && cb->fMemMov && cb->fMemCmp && cb->fPrintf && cb->fReserved18 &&
                    cb->fSleep;
    if (!ok && cb && cb->fPrintf) cb->fPrintf("FS_ChkCallBack(): some callback function not init!\r\n");
    return ok;
}

bool FS_Init(const T_FS_CALLBACK* callbacks, uint32_t)
{
    if (g_Mount.Initialised || !FS_ChkCallBack(callbacks)) return false;
    // Also clears what an earlier failed FS_Init left behind, so initialisation can be tried
    // again.
    g_Mount = T_MOUNT_STATE{};
    // The semaphore calls and MOUNT_PRINT below go through this copy.
    g_Mount.Cb = *callbacks;
    g_Mount.MountLock = g_Mount.Cb.fCrtSem(1, 11, __FILE__, __LINE__);
    g_Mount.ListLock = g_Mount.Cb.fCrtSem(1, 11, __FILE__, __LINE__);
    if (!g_Mount.MountLock || !g_Mount.ListLock) {
        if (g_Mount.MountLock) g_Mount.Cb.fDelSem(g_Mount.MountLock);
        if (g_Mount.ListLock) g_Mount.Cb.fDelSem(g_Mount.ListLock);
        return false;
    }
    MOUNT_PRINT("%s \r\n", MOUNT_LIB_VERSION);
    const T_FSLIB_CALLBACK fslib = FsCallback_ToFslib(g_Mount.Cb);
    if (!Global_Initial(&fslib)) {
        g_Mount.Cb.fDelSem(g_Mount.MountLock);
        g_Mount.Cb.fDelSem(g_Mount.ListLock);
        return false;
    }
    static const T_FSLIB_MOUNT_HOOKS hooks{FS_EnsureDriver, FS_GetDriverMedium, PurgeHook};
    Global_SetMountHooks(&hooks);
    // No host of this system offers threads: every volume is installed on the thread that first
    // needs it, and the deferred write-back stays idle.
    g_Mount.Initialised = true;
    return true;
}

void FS_Deinit()
{
    if (!g_Mount.Initialised) return;
    // Runs while Initialised is still set and both locks exist, since FS_UnMountMemDev needs them,
    // and before Global_Deinit, since it unmounts volumes through that library.
    UnmountAllMemDevs();
    Global_Deinit();
    g_Mount.Cb.fDelSem(g_Mount.MountLock);
    g_Mount.Cb.fDelSem(g_Mount.ListLock);
    g_Mount = T_MOUNT_STATE{};
}
