// Cluster allocation and the allocation tables of FAT16, FAT32 and exFAT volumes.
//
// Free space lives in FreeTable (the largest free extents, by count), refilled by scanning the FAT
// or bitmap page by page from NextFree; clusters handed out but not yet marked on disk are in the
// geometry's Pending set; RunTable remembers consecutively linked runs of existing chains. Table
// pages are PageSecs sectors; every FAT copy is written. FAT16 entries of 0xFFF8 and above read as
// end of chain (0x0FFFFFF8); FAT32 entries are masked to 28 bits on read and keep their top four
// bits on write. The exFAT allocation bitmap begins at cluster 2 (bit 0 = cluster 2).
#pragma once

#include <cstdint>

#include "driver.h"

struct T_ATTR;
struct T_CLUSTER;

constexpr uint32_t FAT_EOC = 0x0FFFFFF8u;   // entries at or above this end a chain (after widening)

// Allocation flags.
enum : uint32_t { ALLOC_ZERO = 1, ALLOC_PENDING = 2 };

// Table pages (buffers of PageSecs sectors).
bool Fat_ReadTablePage(T_DRIVER* volume, uint32_t page, uint8_t* buffer);
bool Fat_WriteTablePage(T_DRIVER* volume, uint32_t page, const uint8_t* buffer);
bool ExFat_ReadBitmapPage(T_DRIVER* volume, uint32_t page, uint8_t* buffer);
bool ExFat_WriteBitmapPage(T_DRIVER* volume, uint32_t page, const uint8_t* buffer);
// Entries per table page and the value of one entry (FAT16 widened, FAT32 masked).
uint32_t Fat_EntriesPerPage(const T_DRIVER* volume);
uint32_t Fat_GetEntry(const T_DRIVER* volume, const uint8_t* page, uint32_t index);
void Fat_SetEntry(const T_DRIVER* volume, uint8_t* page, uint32_t index, uint32_t value);
// Writes the links of chain positions from..to (inclusive): each entry gets the next position's
// cluster, the entry at `to` the end mark when `endAtTo`, else the next position's cluster. Every
// FAT copy is written. `page` is a buffer of one table page or none.
bool Fat_WriteLinks(T_DRIVER* volume, const T_CLUSTER* chain, uint32_t from, uint32_t to, bool endAtTo, uint8_t* page);
// Sets every FAT entry of the chain's clusters to 0.
bool Fat_ClearLinks(T_DRIVER* volume, const T_CLUSTER* chain);
// Sets or clears the allocation-bitmap bits of clusters [first, first + count).
bool ExFat_SetBits(T_DRIVER* volume, uint32_t first, uint32_t count, bool set);
// Reads or writes one FAT entry through a page (for tests and small updates).
bool Fat_ReadEntry(T_DRIVER* volume, uint32_t cluster, uint32_t* value);
bool Fat_WriteEntry(T_DRIVER* volume, uint32_t cluster, uint32_t value);

// Free-extent table.
// Adds an extent (ignored beyond MaxClus, clipped at it); `count` adds it to FreeClusters when
// counted; `merge` folds in every entry it overlaps or touches.
void Fat_FreeTableAdd(T_DRIVER* volume, uint32_t first, uint32_t count, bool counted, bool merge);
// Takes up to *count clusters: an exact extent, else the front of the shortest longer one, else the
// longest whole (*count lowered). Returns the first cluster, 0 when the table is empty.
uint32_t Fat_FreeTableTake(T_DRIVER* volume, uint32_t* count);
void Fat_ClearTables(T_DRIVER* volume);
// Run table.
void Fat_RunTableOffer(T_DRIVER* volume, uint32_t first, uint32_t count);
int32_t Fat_RunTableFind(const T_DRIVER* volume, uint32_t first);
void Fat_RunTableRemoveAt(T_DRIVER* volume, uint32_t first);

// Chains.
void Fat_OpenChain(T_DRIVER* volume, T_CLUSTER* chain, uint32_t first);
uint32_t Fat_ReadChain(T_DRIVER* volume, T_CLUSTER* chain, uint32_t first);
bool Fat_LoadChain(T_ATTR* file, uint32_t position);
bool Fat_LoadWholeChain(T_ATTR* file);
uint32_t Fat_ExpandChain(T_DRIVER* volume, T_CLUSTER* chain, uint32_t cluster);
bool Fat_WriteChain(T_ATTR* file, uint32_t all, uint8_t* buffer);
bool Fat_RewriteChain(T_DRIVER* volume, T_CLUSTER* chain);
bool Fat_LinkNewCluster(T_DRIVER* volume, T_CLUSTER* chain);
uint32_t Fat_FreeChain(T_DRIVER* volume, T_CLUSTER* chain);
bool Fat_ZeroCluster(T_DRIVER* volume, uint32_t cluster);
void Fat_OfferChainRuns(T_DRIVER* volume, const T_CLUSTER* chain);
void Fat_TrimChain(T_ATTR* file);
// First sector of a cluster relative to the volume (cluster 0: the FAT16 root area).
uint32_t Fat_ClusterToSector(const T_FSINFO* info, uint32_t cluster);

// Allocation.
uint32_t Fat_AllocFat(T_DRIVER* volume, T_CLUSTER* chain, uint32_t* count, uint32_t flags, T_ATTR* file);
uint32_t Fat_AllocFree(T_DRIVER* volume, T_CLUSTER* chain, uint32_t* count, uint32_t flags);
uint32_t Fat_Reserve(T_DRIVER* volume, uint32_t* count, T_ATTR* file);
bool Driver_AddReservation(T_DRIVER* volume, const void* file, uint32_t first, uint32_t count);
T_RESERVATION* Driver_FindReservation(T_DRIVER* volume, const void* file);
void Driver_ReleaseReservations(T_DRIVER* volume, const void* file);
void Driver_FreeReservations(T_DRIVER* volume);
uint32_t Driver_GetReservedCount(const T_DRIVER* volume);

// Free-space counting and scanning.
bool Fat_CountFree(T_DRIVER* volume, T_fProgress progress);
bool ExFat_CountFree(T_DRIVER* volume, T_fProgress progress);
bool Fat_ScanFree(T_DRIVER* volume);
bool ExFat_ScanFree(T_DRIVER* volume);
bool Fat_Rescan(T_DRIVER* volume);
bool Fat_IsFreeCounted(const T_DRIVER* volume);
bool Fat_CountFreeNow(T_DRIVER* volume);
