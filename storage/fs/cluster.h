// Cluster run lists (object type 8).
//
// A chain of clusters is kept as runs of consecutive clusters, each encoded as
//   header byte: high nibble = offset bytes o, low nibble = length bytes n (0 ends the list)
//   length: n bytes, most significant first
//   offset: o bytes, most significant first, distance from the previous run's first cluster
//           (from 0 for the first run); the top bit of its first byte is the sign.
// Field widths: 1 byte below 0x80, 2 below 0x8000, 3 below 0x800000, else 4.
//
// A list serves as a chain list in file order (Cluster_Add, Cluster_Truncate) or as a sorted set in
// cluster order whose runs never overlap or touch (Cluster_SortedInsert, Cluster_SortedCut*).
// The Loaded/Linked/Allocated counters and the flags belong to the allocator (fat_man.h).
//
// A list remembers the run its last lookup found (Seek*): a lookup at or after that run continues
// from there, and one in the last run needs no walk, so reading or writing a chain in order costs
// the same at its end as at its start. An append re-encodes only the last run, in its place; every
// other change forgets the remembered run.
#pragma once

#include <cstdint>

#include "object.h"

struct T_CLUSTER {
    uint32_t ObjType;         // 8
    T_fObjDestroy Destroy;    // Cluster_Free
    uint16_t Complete;        // 1 when the chain's end is known
    uint16_t TailOpen;        // 1 after the last link was re-opened for an extension
    uint32_t LastRunOff;      // byte offset of the last run's header
    uint32_t Count;           // clusters in the list
    uint32_t LastClus;        // last cluster (end of the last run)
    uint32_t LowClus;         // smallest cluster (hint)
    uint32_t HighClus;        // largest cluster (hint)
    uint32_t BufBytes;        // bytes of Data
    uint32_t Loaded;          // chain positions read from the FAT
    uint32_t Linked;          // chain positions whose links or bitmap bits are on disk
    uint32_t Allocated;       // chain positions in use by the file
    uint8_t* Data;            // the encoding, owned
    mutable uint32_t SeekOff;    // byte offset of the run the last lookup found; CLUSTER_NO_SEEK = none
    mutable uint32_t SeekStart;  // its first cluster
    mutable uint32_t SeekPos;    // its first chain position
};

constexpr uint32_t CLUSTER_NO_SEEK = 0xFFFFFFFFu;

// New empty list with `capacity` bytes of encoding room (callers use 100, 200 or 1,024).
T_CLUSTER* Cluster_Create(uint32_t capacity);
void Cluster_Free(void* list);
void Cluster_Reset(T_CLUSTER* list);
// Appends a run to a chain list; lengthens the last run when first == LastClus + 1.
bool Cluster_Add(T_CLUSTER* list, uint32_t first, uint32_t count);
// Cluster at a 0-based chain position (0 when beyond); the first cluster and byte offset of its run.
uint32_t Cluster_GetAt(const T_CLUSTER* list, uint32_t position, uint32_t* runStart, uint32_t* runOffset);
// Cluster at a position and the clusters from it to the end of its run.
uint32_t Cluster_Lookup(const T_CLUSTER* list, uint32_t position, uint32_t* remaining);
// Chain position of a cluster, -1 when absent (refreshes LowClus/HighClus after a full miss).
int32_t Cluster_IndexOf(T_CLUSTER* list, uint32_t cluster);
bool Cluster_IsContiguous(const T_CLUSTER* list);
bool Cluster_Copy(T_CLUSTER* destination, const T_CLUSTER* source);
// Keeps positions 0..last and appends the rest to `rest`; last == Count changes nothing.
bool Cluster_Truncate(T_CLUSTER* list, uint32_t last, T_CLUSTER* rest);
// Sorted set: inserts a range, merging with touching runs; overlap is refused (list unchanged).
bool Cluster_SortedInsert(T_CLUSTER* list, uint32_t first, uint32_t count);
// Sorted set: removes a range clipped to HighClus. False only when nothing at all overlaps.
bool Cluster_SortedCutBlock(T_CLUSTER* list, uint32_t first, uint32_t count);
// Sorted set: cuts every run of the chain list that overlaps the set.
bool Cluster_SortedCutList(T_CLUSTER* sorted, const T_CLUSTER* chain);
// Decodes one run: returns its size in bytes (0 at the end marker); start is updated by the offset.
uint32_t Cluster_DecodeRun(const uint8_t* bytes, uint32_t* length, uint32_t* start, uint32_t* magnitude,
                           uint32_t* sign);

// Walks the runs of a list in order: for (T_RUN_ITER it(list); it.Next();) use it.Start, it.Length.
// Seek(position) makes the run holding a chain position the current one; Next() goes on from it.
struct T_RUN_ITER {
    const T_CLUSTER* List;
    uint32_t Offset = 0;      // byte offset of the next run
    uint32_t RunOffset = 0;   // byte offset of the current run
    uint32_t Start = 0;
    uint32_t Length = 0;
    uint32_t Pos = 0;         // chain position of the current run's first cluster
    explicit T_RUN_ITER(const T_CLUSTER* list) : List(list) {}
    bool Next();
    // False when the position lies beyond the list (the iterator is then at no run).
    bool Seek(uint32_t position);
};
