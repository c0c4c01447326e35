// Host port: the program's side of the storage libraries' service tables on Windows.
//
// Fwl_FsInit fills T_FS_CALLBACK and initialises the mount library (and through it the file-system
// library and the flash translation layer) on its first call; later calls initialise the image writer,
// once per process, and report whether it is ready. The Fwl_File* routines are the image writer's
// file services on mounted volumes.
#pragma once

#include <cstdint>

#include "storage/fs_callback.h"
#include "storage/medium.h"

// The filled tables.
T_FS_CALLBACK Fwl_FsCallbacks();
T_FSA_CALLBACK Fwl_FsaCallbacks();

// 0 after initialising the mount library (the first call); afterwards 1 when the image writer is
// initialised, 0 when not.
uint32_t Fwl_FsInit();

// Seconds since 1980-01-01 00:00 local time.
uint32_t Fwl_GetSeconds();

// Files on mounted volumes by narrow path ("X:\folder\name", code page 936): the handle, or -1.
// Missing folders of the path are made first.
int32_t Fwl_FileOpen(const char* path, uint32_t mode);
uint32_t Fwl_FileClose(int32_t handle);                               // 1; nothing for -1
uint32_t Fwl_FileRead(int32_t handle, void* buffer, uint32_t bytes);  // bytes; 0 for -1
uint32_t Fwl_FileWrite(int32_t handle, const void* buffer, uint32_t bytes);
bool Fwl_MkDirs(const char* path);
// The partition medium of a mounted DriverID, or none.
T_MEDIUM* Fwl_GetDriverMedium(DriverID id);
