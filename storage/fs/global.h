// The file-system library's process-wide state: its copy of the host service table, the drive table
// (26 slots indexed by DriverID) and the hooks through which the mount library is reached.
//
// Lock order: the library takes no lock here. The drive table and the hooks are changed only by the
// mount library under its own locks (mount lock, then partition-list lock), and read by callers that
// use one volume from one thread at a time.
#pragma once

#include <cstdint>

#include "storage/fs_callback.h"
#include "storage/medium.h"

struct T_DRIVER;
struct T_LIST;

// The library's copy of the host table (made by Global_Initial).
extern T_FSLIB_CALLBACK g_FsLib;

// Library memory and diagnostics: every block carries this source file and line.
#define FSLIB_ALLOC(size) g_FsLib.fRamAlloc((uint32_t)(size), __FILE__, __LINE__)
#define FSLIB_FREE(block) g_FsLib.fRamFree((block), __FILE__, __LINE__)
#define FSLIB_PRINT(...) g_FsLib.fPrintf(__VA_ARGS__)

constexpr const char* FSLIB_VERSION = "EXFAT_V3.2.27";

// What the library asks of the mount library; each routine may be empty.
struct T_FSLIB_MOUNT_HOOKS {
    T_DRIVER* (*EnsureDriver)(DriverID id);        // installs the volume on first use
    T_MEDIUM* (*GetDriverMedium)(DriverID id);     // medium of a DriverID, mounted or not
    void (*Purge)(T_MEDIUM* medium, uint32_t first, uint32_t count);   // drop queued writes of freed sectors
};

// Copies the table (slots 0..18; empty allocation and semaphore slots become routines that return 0),
// makes the 26-slot drive table (freeing an older one first). Returns the drive table or none.
T_LIST* Global_Initial(const T_FSLIB_CALLBACK* callbacks);
// Frees the drive table and every volume in it (tests and shutdown).
void Global_Deinit();
void Global_SetMountHooks(const T_FSLIB_MOUNT_HOOKS* hooks);
const T_FSLIB_MOUNT_HOOKS& Global_MountHooks();

bool Global_MountDriver(T_DRIVER* volume, DriverID id);   // into an empty slot below 26
void Global_UnMountDriver(T_DRIVER* volume);               // removes it and destroys it
void Global_UnMountMedium(T_MEDIUM* medium);               // every volume on that medium
// Clears every slot that points at the volume (used by Driver_Destroy).
void Global_ForgetDriver(T_DRIVER* volume);
T_LIST* Global_DriveTable();
DriverID Global_DefaultDrive();
