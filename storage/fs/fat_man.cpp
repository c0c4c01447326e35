// Cluster chains, allocation and reservations.
#include "fat_man.h"

#include "attr.h"
#include "cluster.h"
#include "fdt_index.h"
#include "global.h"

namespace {

bool isExfat(const T_DRIVER* volume) { return volume->FsInfo->FatType == FAT_TYPE_EXFAT; }

bool validCluster(const T_DRIVER* volume, uint32_t c) { return c >= 2 && c <= volume->FsInfo->MaxClus; }

// Counts `n` listed clusters as loaded, linked and allocated together. It fits clusters that
// already belong to the chain on the medium, not ones just handed out, whose links are still to be
// written.
void advance(T_CLUSTER* chain, uint32_t n)
{
    chain->Loaded += n;
    chain->Linked += n;
    chain->Allocated += n;
}

// Gives a run back to the free table and takes it out of Pending.
void giveBack(T_DRIVER* volume, uint32_t first, uint32_t count)
{
    // The run has to leave Pending as well: free-space scans treat a cluster found there as in
    // use, whatever the FAT or bitmap says about it.
    Cluster_SortedCutBlock(volume->FsInfo->Pending, first, count);
    Fat_FreeTableAdd(volume, first, count, true, true);
}

// Takes a reservation out of the volume's list and frees it.
void dropReservation(T_DRIVER* volume, T_RESERVATION* r)
{
    T_RESERVATION** link = &volume->Reservations;
    while (*link != r) link = &(*link)->Next;
    *link = r->Next;
    FSLIB_FREE(r);
}

// Takes the upper half of the largest reservation back into the free space.
bool stealReservation(T_DRIVER* volume)
{
    // The strict comparison keeps the first of several equally large reservations, so the oldest
    // one in the list gives up its clusters first.
    T_RESERVATION* best = nullptr;
    for (T_RESERVATION* r = volume->Reservations; r; r = r->Next)
        if (!best || r->Count > best->Count) best = r;
    if (!best) return false;
    // With 5 clusters left, 2 stay and the upper 3 go back; with 1 left, none stays and the record
    // is dropped. The owner uses its reservation from the front, so the lower half is the part
    // that still continues its file.
    const uint32_t keep = best->Count / 2;
    giveBack(volume, best->First + keep, best->Count - keep);
    best->Count = keep;
    if (keep == 0) dropReservation(volume, best);
    return true;
}

// Removes the last `count` clusters (one run just appended) from a chain list.
void dropTail(T_CLUSTER* chain, uint32_t count)
{
    // Cluster_Truncate takes the last position to keep: 7 clusters less a tail of 2 gives position
    // 4. A list that would become empty has no such position and is reset instead.
    if (chain->Count > count) Cluster_Truncate(chain, chain->Count - count - 1, nullptr);
    else Cluster_Reset(chain);
}

// Marks positions from..Count-1 on disk at once: links (and bitmap bits on exFAT).
bool linkNow(T_DRIVER* volume, T_CLUSTER* chain, uint32_t first, uint32_t count)
{
    // Bitmap bits are set before the links, so that no link leads to a cluster the bitmap still
    // shows as free.
    if (isExfat(volume) && !ExFat_SetBits(volume, first, count, true)) return false;
    const uint32_t last = chain->Count - 1;
    // Writing starts one position before the new run, because the old last cluster holds an end
    // mark that must become a link. With 2 clusters appended to 5, `from` is 5 and positions 4 to
    // 6 are written.
    const uint32_t from = chain->Count - count;
    return Fat_WriteLinks(volume, chain, from ? from - 1 : 0, last, true, nullptr);
}

// Records a run just appended to the chain on the medium at once; when that fails the run leaves
// the chain and goes back to the free space.
bool linkRunNow(T_DRIVER* volume, T_CLUSTER* chain, uint32_t first, uint32_t count)
{
    if (!linkNow(volume, chain, first, count)) {
        dropTail(chain, count);
        // The run is added to FreeTable without touching Pending, so callers must not leave it in
        // Pending when they come here.
        Fat_FreeTableAdd(volume, first, count, true, true);
        return false;
    }
    chain->Linked += count;
    chain->Allocated += count;
    return true;
}

}  // namespace

uint32_t Fat_ClusterToSector(const T_FSINFO* info, uint32_t cluster)
{
    // Cluster 0 stands for the fixed root area, which lies before the data clusters. With
    // RootStart 600, RootSecs 32 and ClusBit 3, cluster 0 gives 600, cluster 2 gives 632 and
    // cluster 5 gives 656.
    if (cluster == 0) return info->RootStart;
    return ((cluster - 2) << info->ClusBit) + info->RootSecs + info->RootStart;
}

void Fat_OpenChain(T_DRIVER* volume, T_CLUSTER* chain, uint32_t first)
{
    Cluster_Reset(chain);
    // First cluster 0 means the root directory. On FAT16 that is a fixed area without a chain, so
    // the list stays empty; elsewhere the chain starts at RootClus.
    if (first == 0) {
        if (volume->FsInfo->FatType == FAT_TYPE_FAT16) return;
        first = volume->FsInfo->RootClus;
    }
    if (Cluster_Add(chain, first, 1)) advance(chain, 1);
}

// Follows the links one by one to the end of the chain and returns its length. A result of 0 means
// an empty chain when Complete is set, and a failure when it is not.
uint32_t Fat_ReadChain(T_DRIVER* volume, T_CLUSTER* chain, uint32_t first)
{
    Fat_OpenChain(volume, chain, first);
    if (chain->Count == 0) {
        chain->Complete = 1;
        return 0;
    }
    const uint32_t per = Fat_EntriesPerPage(volume);
    uint8_t* page = (uint8_t*)FSLIB_ALLOC((uint32_t)volume->PageSecs << volume->FsInfo->SecBit);
    if (!page) return 0;
    uint32_t current = 0xFFFFFFFFu;
    bool ok = validCluster(volume, chain->LastClus);
    while (ok) {
        const uint32_t c = chain->LastClus;
        // The table page is read again only when the chain moves to another page, so clusters
        // lying close together cost a single read.
        if (c / per != current) {
            current = c / per;
            if (!Fat_ReadTablePage(volume, current, page)) {
                ok = false;
                break;
            }
        }
        const uint32_t next = Fat_GetEntry(volume, page, c % per);
        if (next >= 0x0FFFFFF7u) break;   // end of chain (or a bad-cluster mark)
        // On exFAT a lone first cluster with entry 0 is accepted as a chain of one, since a
        // contiguous allocation there need not have FAT links.
        if (next == 0 && isExfat(volume) && chain->Count == 1) break;
        // A link to cluster 0 or outside the volume, or back into the chain, is refused.
        if (!validCluster(volume, next) || Cluster_IndexOf(chain, next) >= 0 || chain->Count >= volume->FsInfo->MaxClus) {
            FSLIB_PRINT("FSLib - Fat_ReadChain():: bad chain at cluster %d\r\n", c);
            ok = false;
            break;
        }
        if (!Cluster_Add(chain, next, 1)) ok = false;
    }
    FSLIB_FREE(page);
    if (!ok) return 0;
    chain->Complete = 1;
    // Until here the counters cover just the first cluster, added by Fat_OpenChain. Everything
    // listed was read from the medium, so all three now equal Count.
    chain->Loaded = chain->Linked = chain->Allocated = chain->Count;
    return chain->Count;
}

// Appends what follows `cluster` as far as a single table page tells, and returns the number of
// clusters added. When that is 0, Complete separates the end of the chain from a page or list that
// failed.
uint32_t Fat_ExpandChain(T_DRIVER* volume, T_CLUSTER* chain, uint32_t cluster)
{
    const uint32_t per = Fat_EntriesPerPage(volume);
    uint8_t* page = (uint8_t*)FSLIB_ALLOC((uint32_t)volume->PageSecs << volume->FsInfo->SecBit);
    if (!page) return 0;
    uint32_t added = 0;
    const uint32_t pageNo = cluster / per;
    if (Fat_ReadTablePage(volume, pageNo, page)) {
        uint32_t c = cluster;
        for (;;) {
            const uint32_t m = Fat_GetEntry(volume, page, c % per);
            // An end mark, a link to a free cluster, a link out of the volume or back into the
            // chain ends it (a damaged chain must not make loading endless).
            if (m >= 0x0FFFFFF7u || m == 0 || !validCluster(volume, m) || Cluster_IndexOf(chain, m) >= 0) {
                chain->Complete = 1;
                break;
            }
            uint32_t n = 1;
            const int32_t run = Fat_RunTableFind(volume, m);
            if (run >= 0) {
                n = volume->RunTable[run].Count;
            } else {
                // Collects consecutive links so that they enter the list as one run. If entries 10
                // and 11 hold 11 and 12 and entry 12 holds an end mark, m = 10 gives n = 3. A
                // cluster on another page is added alone, and the next call continues there.
                while (m + n - 1 < (pageNo + 1) * per && (m + n - 1) / per == pageNo &&
                       Fat_GetEntry(volume, page, (m + n - 1) % per) == m + n && validCluster(volume, m + n) &&
                       Cluster_IndexOf(chain, m + n) < 0)
                    ++n;
            }
            if (!Cluster_Add(chain, m, n)) break;
            advance(chain, n);
            added += n;
            c = m + n - 1;
            if (c / per != pageNo) break;   // continue from the next page on the next call
        }
    }
    FSLIB_FREE(page);
    return added;
}

// Loads the chain far enough to hold `position`. The result is true when the position is not in
// the list afterwards, because the chain ends before it or could not be read, and false when it is
// there.
bool Fat_LoadChain(T_ATTR* file, uint32_t position)
{
    T_DRIVER* volume = file->Volume;
    T_CLUSTER* chain = file->Holder->Chain;
    if (!chain->Complete && chain->Count == 0) {
        if (file->FirstClus == 0) {
            // Only the root folder is known by cluster 0; a file without clusters has none.
            if (file->Attribute & ATTR_DIRECTORY) Fat_OpenChain(volume, chain, 0);
            if (chain->Count == 0) {
                chain->Complete = 1;
                return true;
            }
        } else if (file->NoFatChain) {
            // A contiguous exFAT file without FAT links: its chain follows from its size.
            const uint64_t clusBytes = (uint64_t)volume->FsInfo->SecPerClus << volume->FsInfo->SecBit;
            // Rounds the size up to whole clusters: 10000 bytes in clusters of 4096 give 3. A size
            // of 0 still counts the first cluster, because FirstClus says there is one.
            uint64_t n = (file->Size + clusBytes - 1) / clusBytes;
            if (n == 0) n = 1;
            // Never past the heap's last cluster, whatever a damaged entry says.
            const uint64_t room = validCluster(volume, file->FirstClus) ? volume->FsInfo->MaxClus - file->FirstClus + 1 : 0;
            if (n > room) n = room;
            if (n && Cluster_Add(chain, file->FirstClus, (uint32_t)n)) advance(chain, (uint32_t)n);
            chain->Complete = 1;
        } else if (Cluster_Add(chain, file->FirstClus, 1)) {
            advance(chain, 1);
        }
    }
    while (!chain->Complete && chain->Count < position + 1) {
        const uint32_t c = chain->LastClus;
        const int32_t run = Fat_RunTableFind(volume, c);
        // A known run starting at the last listed cluster supplies its remaining clusters without
        // a FAT read: for a run of 8 from cluster 50, clusters 51 to 57 are added.
        if (run >= 0 && volume->RunTable[run].Count > 1) {
            const T_EXTENT e = volume->RunTable[run];
            if (!Cluster_Add(chain, c + 1, e.Count - 1)) break;
            advance(chain, e.Count - 1);
            continue;
        }
        if (Fat_ExpandChain(volume, chain, c) == 0 && !chain->Complete) break;   // unreadable FAT page
    }
    return chain->Count < position + 1;
}

bool Fat_LoadWholeChain(T_ATTR* file)
{
    // The largest usable position: Fat_LoadChain adds 1 to it, and 0xFFFFFFFF would wrap to 0 and
    // load nothing.
    Fat_LoadChain(file, 0xFFFFFFFEu);
    return file->Holder->Chain->Complete != 0;
}

// Brings the medium up to date for positions Linked to Allocated - 1. With `all` the whole chain
// is loaded first and its clusters leave Pending. An exFAT file may gain or lose NoFatChain here,
// but just in its record; its entry has to be written separately.
bool Fat_WriteChain(T_ATTR* file, uint32_t all, uint8_t* buffer)
{
    T_DRIVER* volume = file->Volume;
    T_CLUSTER* chain = file->Holder->Chain;
    if (all) {
        if (!Fat_LoadWholeChain(file)) return false;
        if (!Cluster_SortedCutList(volume->FsInfo->Pending, chain)) return false;
    }
    const uint32_t allocated = chain->Allocated < chain->Count ? chain->Allocated : chain->Count;
    uint32_t from = chain->Linked;
    if (from >= allocated) return true;
    if (isExfat(volume)) {
        // Bitmap bits of the new positions.
        uint32_t pos = 0;
        T_RUN_ITER it(chain);
        while (it.Next() && pos < allocated) {
            // Cuts the range from..allocated-1 out of each run. For runs of 4 from cluster 10 and
            // 6 from cluster 20, with from = 2 and allocated = 7, bits 12 to 13 and then 20 to 22
            // are set.
            const uint32_t lo = from > pos ? from - pos : 0;
            const uint32_t hi = allocated - pos < it.Length ? allocated - pos : it.Length;
            if (lo < hi && !ExFat_SetBits(volume, it.Start + lo, hi - lo, true)) return false;
            pos += it.Length;
        }
        // A contiguous exFAT chain follows from first cluster and size, so its links are not
        // written. An empty size could not tell the length, hence the second condition.
        if (Cluster_IsContiguous(chain) && file->Size != 0) {
            file->NoFatChain = 1;
            chain->Linked = allocated;
            chain->TailOpen = 0;
            return true;
        }
        // The file was contiguous until now, so its earlier clusters may have no links at all.
        // Writing just the new ones would leave the chain broken at its start.
        if (file->NoFatChain) {
            file->NoFatChain = 0;
            from = 0;   // every link is written now
        }
    }
    // The link into the new positions is rewritten with them (the old last entry held the end mark).
    const uint32_t start = from > 0 ? from - 1 : 0;
    if (!Fat_WriteLinks(volume, chain, start, allocated - 1, true, buffer)) return false;
    chain->Linked = allocated;
    chain->TailOpen = 0;
    return true;
}

bool Fat_RewriteChain(T_DRIVER* volume, T_CLUSTER* chain)
{
    if (!chain || chain->Count == 0) return true;
    return Fat_WriteLinks(volume, chain, 0, chain->Count - 1, true, nullptr);
}

// Links the last cluster of the list, which the caller has just appended, to its predecessor. The
// counters Linked and Allocated are not moved here.
bool Fat_LinkNewCluster(T_DRIVER* volume, T_CLUSTER* chain)
{
    if (!chain || chain->Count == 0) return false;
    if (isExfat(volume) && !ExFat_SetBits(volume, chain->LastClus, 1, true)) return false;
    const uint32_t last = chain->Count - 1;
    return Fat_WriteLinks(volume, chain, last ? last - 1 : 0, last, true, nullptr);
}

// Frees the chain on the medium first and in memory afterwards. Returns the number of clusters
// freed, or 0 for an empty chain or when the tables could not be changed.
uint32_t Fat_FreeChain(T_DRIVER* volume, T_CLUSTER* chain)
{
    if (!chain || chain->Count == 0) return 0;
    T_FSINFO* info = volume->FsInfo;
    FdtIndex_DropChain(volume, chain);   // a directory freed here is no longer what its index tells
    Cluster_SortedCutList(info->Pending, chain);
    bool ok;
    if (isExfat(volume)) {
        // Clearing goes on through the remaining runs after a failure, but one failure is enough
        // to make the result false.
        ok = true;
        T_RUN_ITER it(chain);
        while (it.Next()) ok = ExFat_SetBits(volume, it.Start, it.Length, false) && ok;
    } else {
        ok = Fat_ClearLinks(volume, chain);
    }
    // While the medium may still show these clusters as used, they must not reach FreeTable, where
    // the next allocation could hand them out.
    if (!ok) return 0;
    const T_FSLIB_MOUNT_HOOKS& hooks = Global_MountHooks();
    uint32_t freed = 0;
    T_RUN_ITER it(chain);
    while (it.Next()) {
        if (!validCluster(volume, it.Start)) continue;
        // Fat_ClusterToSector counts from the start of the volume; StartSector turns that into a
        // sector of the medium.
        const uint32_t sector = volume->StartSector + Fat_ClusterToSector(info, it.Start);
        const uint32_t sectors = it.Length << info->ClusBit;
        if (hooks.Purge) hooks.Purge(volume->Medium, sector, sectors);
        Fat_RunTableRemoveAt(volume, it.Start);
        Fat_FreeTableAdd(volume, it.Start, it.Length, true, true);
        Driver_Release(volume, sector, sectors);
        freed += it.Length;
    }
    return freed;
}

bool Fat_ZeroCluster(T_DRIVER* volume, uint32_t cluster)
{
    const T_FSINFO* info = volume->FsInfo;
    const uint32_t page = volume->PageSecs;
    // The buffer is written just as it was allocated, so this code needs FSLIB_ALLOC to hand out
    // zeroed memory.
    uint8_t* zeros = (uint8_t*)FSLIB_ALLOC(page << info->SecBit);
    if (!zeros) return false;
    const uint32_t first = Fat_ClusterToSector(info, cluster);
    bool ok = true;
    for (uint32_t done = 0; ok && done < info->SecPerClus; done += page) {
        // Writes at most one buffer at a time: 64 sectors per cluster with a page of 8 take eight
        // writes, while a cluster of 4 sectors takes one short write.
        const uint32_t n = info->SecPerClus - done < page ? info->SecPerClus - done : page;
        ok = Driver_WriteSectors(volume, zeros, first + done, n);
    }
    FSLIB_FREE(zeros);
    return ok;
}

void Fat_OfferChainRuns(T_DRIVER* volume, const T_CLUSTER* chain)
{
    T_RUN_ITER it(chain);
    while (it.Next()) Fat_RunTableOffer(volume, it.Start, it.Length);
}

// Gives back the clusters listed past Allocated and shortens the list to match. Runs of 4 from
// cluster 10 and 6 from cluster 20 with Allocated = 6 keep 20 and 21 and release 22 to 25.
void Fat_TrimChain(T_ATTR* file)
{
    T_DRIVER* volume = file->Volume;
    T_CLUSTER* chain = file->Holder->Chain;
    if (chain->Allocated >= chain->Count) return;
    uint32_t pos = 0;
    T_RUN_ITER it(chain);
    while (it.Next()) {
        const uint32_t lo = chain->Allocated > pos ? chain->Allocated - pos : 0;
        if (lo < it.Length) giveBack(volume, it.Start + lo, it.Length - lo);
        pos += it.Length;
    }
    if (chain->Allocated == 0) {
        // Complete is carried over the reset, since what was known about the end of the chain
        // still holds after its surplus clusters are gone.
        const uint16_t complete = chain->Complete;
        Cluster_Reset(chain);
        chain->Complete = complete;
    } else {
        Cluster_Truncate(chain, chain->Allocated - 1, nullptr);
    }
}

// Appends one run of free clusters to the list and returns its first cluster, or 0 when none can
// be had. *count may come back lower than asked, so a caller needing more has to call again.
uint32_t Fat_AllocFree(T_DRIVER* volume, T_CLUSTER* chain, uint32_t* count, uint32_t flags)
{
    if (!chain || *count == 0) return 0;
    // New clusters go to the end of the list, which is the real end of the chain only if the
    // caller has loaded it fully beforehand.
    chain->Complete = 1;
    uint32_t want = *count;
    uint32_t first = 0;
    // FreeClusters 0 means a known full volume and skips straight to the reservations; -1 means
    // not counted and still tries the table. FreeTable holds a limited number of extents, so an
    // empty one is refilled by a scan.
    if (volume->FreeClusters != 0) {
        first = Fat_FreeTableTake(volume, &want);
        if (!first && Fat_Rescan(volume)) first = Fat_FreeTableTake(volume, &want);
    }
    // The free space is exhausted: other files' reservations give back half of their supply.
    while (!first) {
        // Each successful steal releases at least one cluster or removes a record, so the loop
        // ends when no reservation is left.
        if (!stealReservation(volume)) return 0;
        want = *count;
        first = Fat_FreeTableTake(volume, &want);
    }
    if (!Cluster_Add(chain, first, want)) {
        FSLIB_PRINT("FSLib - Fat_AllocFat(Fat12)::Cluster_Add failed! Line:%d\r\n", __LINE__);
        Fat_FreeTableAdd(volume, first, want, true, true);
        return 0;
    }
    // Clusters are cleared before they are linked, so that old contents do not become reachable
    // through the chain.
    if (flags & ALLOC_ZERO)
        for (uint32_t k = 0; k < want; ++k)
            if (!Fat_ZeroCluster(volume, first + k)) FSLIB_PRINT("FSLib - Fat_AllocFree():: zeroing cluster %d failed\r\n", first + k);
    if (flags & ALLOC_PENDING) {
        // A run that cannot enter Pending is given back, never handed out twice.
        if (!Cluster_SortedInsert(volume->FsInfo->Pending, first, want)) {
            dropTail(chain, want);
            Fat_FreeTableAdd(volume, first, want, true, true);
            return 0;
        }
    } else if (!linkRunNow(volume, chain, first, want)) {
        return 0;
    }
    *count = want;
    return first;
}

// Serves a file from its own reservation when it has one, which keeps the file contiguous while
// others allocate too. Otherwise the request goes to the general free space.
uint32_t Fat_AllocFat(T_DRIVER* volume, T_CLUSTER* chain, uint32_t* count, uint32_t flags, T_ATTR* file)
{
    T_RESERVATION* r = file ? Driver_FindReservation(volume, file) : nullptr;
    if (!r || *count == 0) return Fat_AllocFree(volume, chain, count, flags);
    const uint32_t n = *count < r->Count ? *count : r->Count;
    const uint32_t first = r->First;
    if (!Cluster_Add(chain, first, n)) {
        FSLIB_PRINT("FSLib - Fat_AllocFat(Fat12)::Cluster_Add failed! Line:%d\r\n", __LINE__);
        return 0;
    }
    chain->Complete = 1;
    // The reservation is used from the front: asking 3 of a run of 8 from cluster 100 returns 100
    // and leaves 5 from cluster 103.
    r->First += n;
    r->Count -= n;
    if (r->Count == 0) dropReservation(volume, r);
    if (flags & ALLOC_ZERO)
        for (uint32_t k = 0; k < n; ++k) Fat_ZeroCluster(volume, first + k);
    if (!(flags & ALLOC_PENDING)) {
        // Reserved clusters have been in Pending since Fat_Reserve. They stay there with
        // ALLOC_PENDING, and are taken out when the links are written at once.
        Cluster_SortedCutBlock(volume->FsInfo->Pending, first, n);
        if (!linkRunNow(volume, chain, first, n)) return 0;
    }
    *count = n;
    return first;
}

// Sets a run aside for a file that is expected to grow, and lowers *count to what was obtained. A
// request for a single cluster, or for a file that already has a reservation, returns 0.
uint32_t Fat_Reserve(T_DRIVER* volume, uint32_t* count, T_ATTR* file)
{
    if (*count <= 1 || Driver_FindReservation(volume, file)) return 0;
    // Fat_AllocFree needs a list to append to. This one is thrown away; the run lives on in
    // Pending and in the reservation record.
    T_OBJECT_GUARD<T_CLUSTER> scratch(Cluster_Create(100));
    if (!scratch) return 0;
    const uint32_t first = Fat_AllocFree(volume, scratch.Get(), count, ALLOC_PENDING);
    if (first && !Driver_AddReservation(volume, file, first, *count)) {
        giveBack(volume, first, *count);
        return 0;
    }
    return first;
}

bool Driver_AddReservation(T_DRIVER* volume, const void* file, uint32_t first, uint32_t count)
{
    T_RESERVATION* node = (T_RESERVATION*)FSLIB_ALLOC(sizeof(T_RESERVATION));
    if (!node) return false;
    // `file` serves as a key for comparison and is not followed here.
    node->File = file;
    node->First = first;
    node->Count = count;
    T_RESERVATION** link = &volume->Reservations;
    while (*link) link = &(*link)->Next;
    *link = node;
    return true;
}

T_RESERVATION* Driver_FindReservation(T_DRIVER* volume, const void* file)
{
    for (T_RESERVATION* r = volume->Reservations; r; r = r->Next)
        if (r->File == file) return r;
    return nullptr;
}

// Removes the records of one file and returns their unused clusters to the free space. `link` does
// not advance after a removal, because it then already refers to the next record.
void Driver_ReleaseReservations(T_DRIVER* volume, const void* file)
{
    T_RESERVATION** link = &volume->Reservations;
    while (*link) {
        T_RESERVATION* r = *link;
        if (r->File == file) {
            if (r->Count) giveBack(volume, r->First, r->Count);
            *link = r->Next;
            FSLIB_FREE(r);
        } else {
            link = &r->Next;
        }
    }
}

// Frees the records alone. Unlike Driver_ReleaseReservations it leaves FreeTable, FreeClusters and
// Pending as they are.
void Driver_FreeReservations(T_DRIVER* volume)
{
    while (volume->Reservations) {
        T_RESERVATION* r = volume->Reservations;
        volume->Reservations = r->Next;
        FSLIB_FREE(r);
    }
}

// Sums the clusters still set aside. They were subtracted from a counted FreeClusters when they
// were taken, so the two figures do not overlap.
uint32_t Driver_GetReservedCount(const T_DRIVER* volume)
{
    uint32_t total = 0;
    for (const T_RESERVATION* r = volume->Reservations; r; r = r->Next) total += r->Count;
    return total;
}
