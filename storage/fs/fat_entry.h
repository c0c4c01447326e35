// Entry operations of the volume layer: lookup, create, make a directory, delete, rewrite an
// entry, volume labels, and the directory records these operations walk.
//
// A T_ATTR knows its parent by the parent's first cluster (Parent) and, for an exFAT parent
// without a FAT chain, the parent's cluster count at lookup time (Marker3; -1 otherwise): enough
// to reach its own entry set, which never moves. Its full path (Path) finds the parent's own
// entry when an exFAT parent must record a new size.
#pragma once

#include <cstdint>

#include "driver.h"

struct T_ATTR;
struct T_FDT_WALK;

// New record of the root directory (id 0, attribute 0x10, path "\").
T_ATTR* Fat_NewRootAttr(T_DRIVER* volume);
// New record of a directory known by its first cluster (and its cluster count when it has no
// FAT chain, else -1).
T_ATTR* Fat_NewDirAttr(T_DRIVER* volume, uint32_t firstClus, int32_t noChainClusters);
// A fresh record of an open folder: found again by its path when it has one, else made from its
// first cluster (a folder without a FAT chain spans the clusters its size gives).
T_ATTR* Fat_ReopenFolder(const T_ATTR* folder);
// Record of the parent directory of `file`, made for one operation (destroy it afterwards).
// `full`: found again by path on exFAT, so that the parent's own entry can be rewritten.
T_ATTR* Fat_ParentOf(T_ATTR* file, bool full);
// Looks one path component up in `dir`: 3 found (`out` filled), 2 not found (`out` prepared for
// creating the component), FDT_STATUS_ERROR on an error.
uint32_t Fat_LookupName(T_DRIVER* volume, T_ATTR* dir, const char16_t* component, T_ATTR* out);
// Resolves a whole path (components separated by '\' or '/') from the root; none when any part
// is missing.
T_ATTR* Fat_ResolvePath(T_DRIVER* volume, const char16_t* path);
// Resolves the folder that holds the last component of a path.
T_ATTR* Fat_ResolveParent(T_DRIVER* volume, const char16_t* path);
// The next component of a path from *at (separators and "." components passed over); *at moves
// past it. False at the path's end.
bool Fat_NextComponent(const char16_t* path, uint32_t* at, const char16_t** component, uint32_t* length);
// A new record of `component` (`length` characters) inside `dir`, its path joined to dir's when
// dir has one. Its entry may not exist (EntryExists 0: prepared for creating it); none on an error.
T_ATTR* Fat_LookupChild(T_DRIVER* volume, T_ATTR* dir, const char16_t* component, uint32_t length);

bool Fat_CreateEntry(T_ATTR* file);
bool Fat_CreateDir(T_ATTR* file);
bool Fat_DeleteFile(T_ATTR* file);
// Rewrites the file's entry (FAT short entry; exFAT file and stream entries) from its record.
bool Fat_WriteEntry(T_ATTR* file);
// Records an exFAT directory's new size and chain flag in its stream entry.
bool Fat_UpdateDirEntry(T_DRIVER* volume, T_ATTR* dir);
// Writes a volume label (FAT: 11 bytes, also into the boot sector and its backup; exFAT: up to
// 11 characters).
bool Fat_SetVolumeLabel(T_DRIVER* volume, const uint8_t* label11);
// Entries a directory holds besides "." and "..".
bool Fat_DirIsEmpty(T_DRIVER* volume, T_ATTR* dir, bool* empty);
