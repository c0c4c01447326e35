// Directory indexes: for the FAT directories walked last, the directory's cluster chain and what
// one walk over all of its entries found (the entry sets by position and by name, the free
// entries, the end of the directory). Finding a name, the numeric-tail search and finding room
// for a new set then read only the sets they use, and a walk reads no FAT page for the chain, so
// creating a file costs the same in a full folder as in an empty one.
//
// An index always tells what a walk from the directory's first set would find: every change this
// library makes to a directory's entries or chain updates the index or drops it (writing or
// deleting a set, growing the directory, freeing its clusters, formatting the volume). A
// directory is known by its first cluster (the FAT32 root by RootClus). exFAT directories have
// no index; they are walked as before.
#pragma once

#include <cstdint>

#include "driver.h"

struct T_ATTR;
struct T_FDT_WALK;
struct T_FNAME_TAIL;
struct T_FDT_INDEX;

// Chains.
// Copies the kept chain of a directory into its record; false when none is kept (read it then).
bool FdtIndex_LoadChain(T_DRIVER* volume, T_ATTR* dir);
// Keeps the chain of a directory just read whole from the FAT.
void FdtIndex_KeepChain(T_DRIVER* volume, const T_ATTR* dir);

// Entries.
// The index of the walk's directory (its chain loaded), built by a walk over the whole directory
// when missing; none on exFAT, without memory or when the directory cannot be read.
T_FDT_INDEX* FdtIndex_Entries(T_DRIVER* volume, T_FDT_WALK* walk);
// Position of the first set the index was built from (2 past "." and "..", else 0).
uint32_t FdtIndex_From(const T_FDT_INDEX* index);
// Hash under which the walk's name comparison finds a name equal: letters a-z as A-Z, up to 0,
// '/' or '\', trailing dots and spaces dropped.
uint32_t FdtIndex_NameHash(const char16_t* name, uint32_t length);
// Position of the first file set at or after `from` whose name has this hash; FDT_NO_POS if none.
uint32_t FdtIndex_NextNamed(const T_FDT_INDEX* index, uint32_t hash, uint32_t from);
// Applies the tail rule (Fname_Tail) with the short name of every file set from `from` on, in
// directory order; true when the candidate changed.
bool FdtIndex_Tails(const T_FDT_INDEX* index, uint32_t from, uint8_t* candidate, T_FNAME_TAIL* state);
// Sets the walk's FreePos, GapStart and GapLen as a walk from `from` to the end of the directory
// would for sets of `need` entries: FreePos is the first room of that many free entries
// (FDT_NO_POS when none); GapStart and GapLen the free entries at the directory's end.
void FdtIndex_Room(const T_FDT_INDEX* index, uint32_t from, uint32_t need, T_FDT_WALK* walk);
// A free entry run met while the index is built (the walker's gap notes).
void FdtIndex_NoteFree(T_FDT_INDEX* index, uint32_t pos, uint32_t count);

// Changes to a directory, reported after they were made (ok = false: made in part or not at all).
// `count` entries were written at `pos`.
void FdtIndex_NoteWrite(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos, uint32_t count, bool ok);
// The entries [first, end) were marked deleted.
void FdtIndex_NoteDelete(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t first, uint32_t end, bool ok);
// The walk's directory got one more (zeroed) cluster.
void FdtIndex_NoteGrow(T_DRIVER* volume, T_FDT_WALK* walk, bool ok);
// Forgets the index of the directory whose first cluster is given (0: the root).
void FdtIndex_Drop(T_DRIVER* volume, uint32_t firstClus);
// Forgets the index of every directory that starts in one of the chain's runs (being freed).
void FdtIndex_DropChain(T_DRIVER* volume, const T_CLUSTER* chain);
// Forgets every index of the volume (format, destruction).
void FdtIndex_DropAll(T_DRIVER* volume);
