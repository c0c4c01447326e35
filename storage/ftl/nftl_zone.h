// The flash translation layer's zone: the in-memory zone record and the internal operations of the
// layer's parts (zone operations, free pool, tables and save block, map cache, start-up, read and
// write path, collection, file-system-aware release). Not for callers outside storage/ftl.
//
// The layer takes no lock: every FTL medium is used by one thread at a time (the mount library
// serialises creation and destruction; a medium's reads and writes come from its channel's worker).
#pragma once

#include <cstdint>

#include "storage/fs_callback.h"
#include "storage/ftl/nand_driver.h"
#include "storage/ftl/nftl_format.h"
#include "storage/medium.h"

// --- Library services (process-wide copy of the host table).
extern T_NFTL_CALLBACK g_Nftl;
void* Nftl_Alloc(uint32_t size, const char* file, uint32_t line);
void Nftl_Free(void* block, const char* file, uint32_t line);
#define NFTL_ALLOC(size) Nftl_Alloc((uint32_t)(size), __FILE__, __LINE__)
#define NFTL_FREE(block) Nftl_Free((block), __FILE__, __LINE__)
#define NFTL_PRINT(...)                \
    do {                               \
        if (g_Nftl.fPrintf != nullptr) \
            g_Nftl.fPrintf(__VA_ARGS__); \
    } while (0)

constexpr const char* NFTL_VERSION = "EXNFTL_V2.0.14";
constexpr uint16_t NFTL_NONE = 0xFFFF;

struct T_NFTL_ZONE;
struct T_NFTL_COLLECTION;

// A page map: one entry per logical page, value = chain position x pages per block + page, all
// ones = unmapped.
struct T_NFTL_PAGEMAP {
    uint16_t InUse = 0;
    int16_t Logical = -1;
    uint16_t Stamp = 0;
    uint16_t Runs = 0;      // runs written since the last index page
    int16_t RunStart = -1;  // first page of the newest run, -1 not known
    uint8_t* Bits = nullptr;
};

struct T_NFTL_COLLECTION {
    int16_t Logical;
    uint16_t Cursor;
    int16_t Generation;
    int16_t Sequence;
    int16_t LastSrcPage;
    uint16_t Src[4];
    uint16_t Dst[4];
    uint16_t Retire[2];
    T_NFTL_PAGEMAP Map;
    T_NFTL_COLLECTION* Next;
};

struct T_NFTL_CONFLICT {
    uint16_t H[3];
    uint16_t Logical;
    T_NFTL_CONFLICT* Next;
};

struct T_NFTL_DESCRIPTOR {
    uint8_t Window = 0;
    int16_t Logical = -1;
    uint16_t LastPage = NFTL_NONE;
    uint16_t Head = NFTL_NONE;
    uint16_t ChainLen = 0;
    uint16_t FreePages = 0;
    T_NFTL_COLLECTION* Coll = nullptr;
    T_NFTL_PAGEMAP* Map = nullptr;
};

struct NftlRun {
    uint16_t First;
    uint16_t Length;
};

// The persistent part of the zone record (bytes 0..1287 of a snapshot).
struct NftlZoneData {
    uint8_t ReleaseDepth;
    uint8_t Reinit;
    uint8_t Dirty;
    uint16_t HostPages;
    uint16_t Blocks;
    uint16_t Logical;
    uint16_t Mapped;
    uint16_t Bad;
    int16_t PendFirst;
    int16_t PendCount;
    uint16_t ChainLastPos;
    uint16_t ChainAfterPos;
    uint16_t FreeCount;
    uint16_t ListTaken;
    uint16_t ListLast;
    uint16_t TableBlock;
    uint16_t Slots[NFTL_TABLE_SLOTS];
    uint16_t VictimCursor;
    uint32_t FirstBlock;
    uint32_t Capacity;
    T_NFTL_DESCRIPTOR Desc;
    uint8_t AllocCur;
    uint8_t AllocCnt;
    NftlRun Alloc[NFTL_MAX_RUNS];
    uint8_t RelCur;
    uint8_t RelCnt;
    NftlRun Rel[NFTL_MAX_RUNS];
    uint8_t WinFlags[4];
    uint8_t WinUse[4];
    uint16_t WinBase[4];
    uint16_t WinState[64];
    uint16_t WinMap[64];
    uint8_t ChainStore[NFTL_CHAIN_STORE_BYTES];
};

struct T_NFTL_MEDIUM;

struct T_NFTL_ZONE : NftlZoneData {
    // In memory only.
    uint16_t MapCacheCount;
    uint16_t MapCacheLast;
    T_NFTL_PAGEMAP* MapCache;
    uint8_t* MapCacheBits;
    T_MEDIUM* Medium;   // the FTL medium
    // Geometry.
    uint16_t PageShift;
    uint16_t PagePerBlock;
    int16_t PageBit;
    uint16_t PageBytes;
    uint32_t BlocksPerChip;
    uint32_t ChipBits;
    T_NANDFLASH* Nand;
    // Save block.
    uint16_t SnapFirst;
    uint16_t SaveNext;
    uint16_t SaveBlock;
    T_NFTL_COLLECTION* Colls;
    T_NFTL_COLLECTION* CollLast;
    T_NFTL_CONFLICT* Conflicts;
    T_NFTL_ZONE* Next;
    // Health and accounting.
    uint8_t Failed;          // tables lost and not rebuilt: every read and write returns 0
    uint8_t WritesRefused;   // no more NAND changes: a stale snapshot could not be destroyed, or the zone
                             // has no block left to move data or tables to (it stays readable)
    uint8_t Restarted;       // a re-initialisation happened under a running operation
    uint32_t ReinitCount;    // re-initialisations so far
    uint8_t ForceScan;       // start-up rebuilds by scan even when a snapshot exists
    uint32_t LostPages;      // pages collection could not read and dropped
    uint32_t LeakedBlocks;   // blocks lost to a full run list or free-block list
    uint8_t* Unverified;     // bit per block: found free by a scan, not erased by us yet
    uint8_t* MemTables;      // a zone that takes no more writes: its block map and page-state table
};

// --- Medium private state.
struct T_NFTL_MEDIUM {
    uint8_t StartupState;   // 255 at creation, 1 every zone loaded its snapshot, 0 a zone was scanned
    uint8_t Dirty;
    uint8_t* WriteBuf;
    uint8_t* ReadCache;
    uint8_t* Scratch;
    uint8_t* Scratch2;
    int32_t WritePage;
    int32_t ReadPage;
    T_hSemaphore Sem;
    T_MEDIUM* Medium;
    T_NFTL_ZONE* Zones;
    T_NFTL_MEDIUM* Next;
    uint8_t LivePartitions;
};

inline T_NFTL_MEDIUM* NftlMediumOf(const T_NFTL_ZONE* z) { return (T_NFTL_MEDIUM*)z->Medium->Priv; }
inline uint8_t* NftlScratch(const T_NFTL_ZONE* z) { return NftlMediumOf(z)->Scratch; }

// --- Zone operations (range-checked, zone block numbers).
void NandMtd_SetZoneOps(T_NFTL_ZONE* z, T_NANDFLASH* nand);
uint32_t NandMtd_OpReadFlag(T_NFTL_ZONE* z, uint32_t block, uint32_t page, uint8_t* spare);
uint32_t NandMtd_OpErase(T_NFTL_ZONE* z, uint32_t block);
bool NandMtd_OpIsBad(T_NFTL_ZONE* z, uint32_t block);
bool NandMtd_OpSetBad(T_NFTL_ZONE* z, uint32_t block);
uint32_t NandMtd_OpAddress(T_NFTL_ZONE* z, uint32_t block, uint32_t* chip, uint32_t* blockInChip);
uint32_t NandMtd_OpReadPages(T_NFTL_ZONE* z, uint32_t block, uint32_t page, uint8_t* data, uint8_t* spare, uint32_t count);
uint32_t NandMtd_OpWritePages(T_NFTL_ZONE* z, uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare,
                              uint32_t count);
// Reads and decodes page `page`'s spare; false when unreadable.
bool NandMtd_ReadSpare(T_NFTL_ZONE* z, uint32_t block, uint32_t page, NftlSpare* out);
bool NandMtd_WritePage(T_NFTL_ZONE* z, uint32_t block, uint32_t page, const uint8_t* data, const NftlSpare& spare);
// Most pages the layer moves with one driver call.
constexpr uint32_t NFTL_PAGES_PER_CALL_MAX = 8;
uint32_t NandMtd_PagesPerCall(const T_NFTL_ZONE* z);
// Writes `count` consecutive pages of one block from `page` on (spares: 8 bytes per page), at most
// NandMtd_PagesPerCall pages per driver call. Returns the pages written before the first failed
// one, exactly as writing them one call per page would.
uint32_t NandMtd_WritePageRun(T_NFTL_ZONE* z, uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spares,
                              uint32_t count);
// Erases a block for reuse; a failed erase marks it bad. True when the block is erased.
bool NandMtd_EraseOrRetire(T_NFTL_ZONE* z, uint32_t block);
// Erases a block that a scan found free before it is used for the first time.
bool NandMtd_EnsureErased(T_NFTL_ZONE* z, uint32_t block);
uint16_t NandMtd_PageShift(uint32_t pagesPerBlock);

// --- Free pool.
void NandMtd_BuildFreePool(T_NFTL_ZONE* z, uint16_t* links, uint32_t freeCount);
uint16_t NandMtd_TakeFreeBlock(T_NFTL_ZONE* z, bool refill);
bool NandMtd_TakeBlock(T_NFTL_ZONE* z, uint16_t block);
uint32_t NandMtd_ReleaseBlocks(T_NFTL_ZONE* z, const uint16_t* blocks, uint32_t count);
void NandMtd_CheckPool(T_NFTL_ZONE* z, bool flag);
void NFTL_MALLOC_AdjustFreeBlock(T_NFTL_ZONE* z);
bool NandMtd_AdjustFreeBlock(T_NFTL_ZONE* z, uint16_t block);
void NandMtd_SaveReleaseRuns(T_NFTL_ZONE* z);
uint32_t NandMtd_RunBlocks(const NftlRun* runs, uint32_t cur, uint32_t cnt);
bool NandMtd_AddRun(NftlRun* runs, uint8_t* cnt, uint16_t first, uint16_t length);
// Frees a block that is no longer used: erased and given back, or marked bad when that fails.
void NandMtd_FreeBlock(T_NFTL_ZONE* z, uint16_t block);

// --- Tables and save block.
uint32_t NandMtd_GetNFTL(T_NFTL_ZONE* z, uint32_t offset, uint32_t count, uint8_t* dst, uint32_t kind);
int32_t NandMtd_updateNFTL(T_NFTL_ZONE* z, uint32_t offset, uint32_t count, const uint8_t* src, uint32_t kind);
uint32_t MoveNFTL(T_NFTL_ZONE* z, bool eraseOld);
bool NandMtd_DoWithMTDInfoErr(T_NFTL_ZONE* z);
// The zone takes no more writes and keeps its block map and page-state table in memory from now
// on (read from the table block when there is one, with the windows' newer entries); false when
// that memory cannot be had.
bool NandMtd_KeepTablesInMemory(T_NFTL_ZONE* z);
bool NandMtd_CheckTableRoom(T_NFTL_ZONE* z, uint32_t pages);
uint32_t NandMtd_NextTablePage(const T_NFTL_ZONE* z);
void NandMtd_MarkDirty(T_NFTL_ZONE* z);
uint16_t NandMtd_SaveSnapshot(T_NFTL_ZONE* z);
bool NandMtd_FindSnapshot(T_NFTL_ZONE* z);
bool NandMtd_LoadSnapshot(T_NFTL_ZONE* z);
void NandMtd_ClaimSaveBlock(T_NFTL_ZONE* z);
uint16_t NandMtd_NewSaveBlock(T_NFTL_ZONE* z);
// Next free page of a save block and the kind of its newest page (0xFF none written).
void NandMtd_SaveBlockCursor(T_NFTL_ZONE* z, uint16_t block, uint16_t* next, uint8_t* newestFlag, bool* readable);
// Snapshot bytes of the zone record (1372 bytes) and their reader with its checks.
void NftlZone_Serialize(const T_NFTL_ZONE* z, uint8_t* out);
bool NftlZone_Deserialize(const uint8_t* in, NftlZoneData* out, const T_NFTL_ZONE* expect);

// --- Map cache.
int NandMtd_WindowOf(T_NFTL_ZONE* z, uint32_t logical);
uint16_t NandMtd_GetHead(T_NFTL_ZONE* z, uint32_t logical);
bool NandMtd_SetHead(T_NFTL_ZONE* z, uint32_t logical, uint16_t block);
uint16_t NandMtd_GetLastPage(T_NFTL_ZONE* z, uint32_t logical);
bool NandMtd_SetLastPage(T_NFTL_ZONE* z, uint32_t logical, uint16_t page);
bool NandMtd_IsSequential(T_NFTL_ZONE* z, uint32_t logical);
bool NandMtd_SetSequential(T_NFTL_ZONE* z, uint32_t logical, bool on);
uint16_t NandMtd_FreePagesInHead(T_NFTL_ZONE* z, uint32_t logical);
uint16_t NandMtd_FindLastPage(T_NFTL_ZONE* z, uint16_t head, bool* sequential);
void NandMtd_LoadChain(T_NFTL_ZONE* z, uint16_t head);
uint16_t NandMtd_NextInChain(T_NFTL_ZONE* z, uint16_t block);
uint16_t NandMtd_ChainLength(T_NFTL_ZONE* z, uint16_t head);
uint16_t NandMtd_ChainBlockAt(T_NFTL_ZONE* z, uint16_t head, uint16_t chainLen, uint16_t position);
uint16_t NandMtd_ChainPositionOf(T_NFTL_ZONE* z, uint16_t head, uint16_t chainLen, uint16_t block);
void NandMtd_ChainLink(T_NFTL_ZONE* z, uint16_t block, uint16_t next);
void NandMtd_DropChain(T_NFTL_ZONE* z, uint16_t head);
uint16_t NandMtd_LongestChain(T_NFTL_ZONE* z);
uint32_t NandMtd_ChainStoreEntries(const T_NFTL_ZONE* z);
// Reads a chain from the chip along the page-0 links (head first); returns the blocks taken.
uint32_t NandMtd_ReadChain(T_NFTL_ZONE* z, uint16_t head, uint16_t* blocks, uint32_t max);
T_NFTL_PAGEMAP* NandMtd_GetPageMap(T_NFTL_ZONE* z, uint32_t logical);
void NandMtd_DropPageMap(T_NFTL_ZONE* z, uint32_t logical);
void NandMtd_ResetPageMaps(T_NFTL_ZONE* z);
uint32_t NandMtd_MapBits(const T_NFTL_ZONE* z);
uint32_t NandMtd_MapBytes(const T_NFTL_ZONE* z);
uint32_t NandMtd_MapGet(const T_NFTL_ZONE* z, const T_NFTL_PAGEMAP* map, uint32_t page);
void NandMtd_MapSet(const T_NFTL_ZONE* z, T_NFTL_PAGEMAP* map, uint32_t page, uint32_t value);
uint32_t NandMtd_MapUnmapped(const T_NFTL_ZONE* z);
// Builds the map of a chain given base first (blocks[0] base, blocks[n-1] head).
void NandMtd_BuildChainMap(T_NFTL_ZONE* z, const uint16_t* blocks, uint32_t n, uint16_t lastPage, bool sequential,
                           T_NFTL_PAGEMAP* map);
void NandMtd_LocatePage(T_NFTL_ZONE* z, uint32_t logical, uint32_t page, T_NFTL_DESCRIPTOR* d, uint16_t* block,
                        uint16_t* phys);
void NandMtd_MapRun(T_NFTL_ZONE* z, uint32_t logical, uint32_t firstLogical, uint32_t firstPhys, uint32_t count,
                    T_NFTL_DESCRIPTOR* d);

// --- Start-up.
uint32_t NandMtd_ZoneInit(T_NANDFLASH* nand, T_NFTL_ZONE* z, uint32_t first, uint32_t count, uint32_t reserve,
                          uint32_t* badCounter);
bool NandMtd_MergeChains(T_NFTL_ZONE* z, uint16_t logical, const uint16_t* h1Chain, uint32_t n1, const uint16_t* h2Chain,
                         uint32_t n2);
uint8_t NandMtd_ChainGeneration(T_NFTL_ZONE* z, const uint16_t* chainHeadFirst, uint32_t n);
void NandMtd_ZoneRelease(T_NFTL_ZONE* z);   // frees the zone's memory (not the record)

// --- Read and write path.
T_NFTL_DESCRIPTOR* NandMtd_LoadDescriptor(T_NFTL_ZONE* z, uint32_t logical);
T_NFTL_DESCRIPTOR* NandMtd_RefreshDescriptor(T_NFTL_ZONE* z, uint32_t logical);
void NandMtd_ForgetDescriptor(T_NFTL_ZONE* z);
bool NandMtd_WriteIndexPage(T_NFTL_ZONE* z, uint32_t logical, T_NFTL_DESCRIPTOR* d);
uint32_t NandMtd_ZoneRead(T_NFTL_ZONE* z, uint8_t* buf, uint32_t first, uint32_t pages);
uint32_t NandMtd_ZoneWrite(T_NFTL_ZONE* z, const uint8_t* buf, uint32_t first, uint32_t pages, bool host);
// After a failed program of a logical block's head: its data moves to a fresh block and the head
// is retired. The head's last page stays the last one written, so that the pages above it are
// still found in the older block. Without a block to move to, the failed page would be programmed
// again by the next write: the zone takes no more writes (false).
bool NandMtd_MoveOffFailedHead(T_NFTL_ZONE* z, uint32_t logical);

// --- Collection.
bool NandMtd_NeedsCollection(T_NFTL_ZONE* z);
T_NFTL_COLLECTION* NandMtd_StartCollection(T_NFTL_ZONE* z, uint32_t logical, uint16_t retire);
bool NandMtd_Collect(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c, uint32_t pages, bool force);
void NandMtd_EndCollection(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c);
bool NandMtd_CollectStep(T_NFTL_ZONE* z);
void NandMtd_CollectPace(T_NFTL_ZONE* z);
bool NandMtd_RescueCollection(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c, uint16_t retire);
T_NFTL_COLLECTION* NandMtd_FindCollection(T_NFTL_ZONE* z, uint32_t logical);
bool NandMtd_FinishCollections(T_NFTL_ZONE* z);
uint32_t NandMtd_CollectionCount(const T_NFTL_ZONE* z);
T_NFTL_COLLECTION* NandMtd_NewCollection(T_NFTL_ZONE* z);
void NandMtd_FreeCollection(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c);
bool NandMtd_CollectionAlive(const T_NFTL_ZONE* z, const T_NFTL_COLLECTION* c);
void NandMtd_NoteRetire(T_NFTL_COLLECTION* c, uint16_t block);
bool NandMtd_IsRetired(const T_NFTL_COLLECTION* c, uint16_t block);

// --- File-system-aware release (zone side).
bool NandMtd_ReleasePages(T_NFTL_ZONE* z, uint32_t firstPage, uint32_t pages);
void NandMtd_ReleaseLogicalBlocks(T_NFTL_ZONE* z, uint32_t first, uint32_t count);
bool NandMtd_ReleaseNext(T_NFTL_ZONE* z);
// Carries out the pending logical-block release entries up to and including `logical`.
void NandMtd_ReleasePendingUpTo(T_NFTL_ZONE* z, uint32_t logical);

inline bool NandMtd_BitGet(const uint8_t* bits, uint32_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void NandMtd_BitSet(uint8_t* bits, uint32_t i, bool on)
{
    if (on)
        bits[i >> 3] |= (uint8_t)(1u << (i & 7));
    else
        bits[i >> 3] &= (uint8_t)~(1u << (i & 7));
}
