// The zone's free-block pool: allocation runs (handed out next), release runs (given back lately)
// and the free-block list in the table block (everything that does not fit in the runs). The
// zone's free count is the total over all three.
#include <cstring>

#include "storage/ftl/nftl_zone.h"

namespace {

// Tracks a zone's free blocks as runs in memory, with pages of 16-bit block numbers in the table
// block for the overflow. NandMtd_TakeFreeBlock draws on the allocation runs, which are refilled
// from the list first and from the release runs last. Freed blocks are erased, join the release
// runs and spill into the list when those are full. The list has no counter, so a change to a run
// needs a matching change of FreeCount unless the block only moves between the three parts.
// Reading the list can rebuild the whole pool, so Reinit is cleared before such a read and checked
// after it.
uint32_t EntriesPerPage(const T_NFTL_ZONE* z) { return z->PageBytes / 2u; }

// Blocks waiting in the free-block list.
uint32_t ListBlocks(const T_NFTL_ZONE* z)
{
    // The list's size is what the runs leave of FreeCount: with 100 free and 40 in runs, 60 are in
    // the list. If the runs hold more than the count, the result is 0 instead of a wrapped
    // subtraction.
    uint32_t runs = NandMtd_RunBlocks(z->Alloc, z->AllocCur, z->AllocCnt) + NandMtd_RunBlocks(z->Rel, z->RelCur, z->RelCnt);
    return z->FreeCount > runs ? z->FreeCount - runs : 0;
}

// Packs the runs that still hold blocks to the front, in their old order, which frees the places
// of used-up ones. Indexes and references into the array are stale afterwards.
void CompactRuns(NftlRun* runs, uint8_t* cur, uint8_t* cnt)
{
    uint32_t out = 0;
    for (uint32_t i = *cur; i < *cnt; ++i) {
        if (runs[i].Length != 0) {
            runs[out++] = runs[i];
        }
    }
    for (uint32_t i = out; i < NFTL_MAX_RUNS; ++i) {
        runs[i] = NftlRun{0, 0};
    }
    *cur = 0;
    *cnt = (uint8_t)out;
}

// Drops the used-up first page of the free-block list from the page index.
void DropFirstListPage(T_NFTL_ZONE* z)
{
    uint16_t dropped = z->Slots[0];
    for (uint32_t i = 0; i + 1 < NFTL_LIST_PAGES; ++i) {
        z->Slots[i] = z->Slots[i + 1];
    }
    z->Slots[NFTL_LIST_PAGES - 1] = NFTL_NONE;
    if (dropped != NFTL_NONE &&
        (z->Slots[NFTL_SLOT_HIGH_WATER] == NFTL_NONE || dropped > z->Slots[NFTL_SLOT_HIGH_WATER])) {
        z->Slots[NFTL_SLOT_HIGH_WATER] = dropped;
    }
    // ListTaken counts into the first page only, so it restarts for the page that moved up.
    // ListLast describes the last page and stays valid unless the list is now empty.
    z->ListTaken = 0;
    if (z->Slots[0] == NFTL_NONE) {
        z->ListLast = 0;
    }
}

// Entries that page `slot` of the list holds.
uint32_t ListPageEntries(const T_NFTL_ZONE* z, uint32_t slot)
{
    // Only the last page may be part full. With 1024 entries a page, two pages and ListLast 10,
    // slot 0 gives 1024 and slot 1 gives 10. Entries already taken from the first page are still
    // counted.
    bool last = slot + 1 >= NFTL_LIST_PAGES || z->Slots[slot + 1] == NFTL_NONE;
    return last ? z->ListLast : EntriesPerPage(z);
}

bool ReadListPage(T_NFTL_ZONE* z, uint32_t slot, uint8_t* buf)
{
    return NandMtd_GetNFTL(z, z->PageBytes * slot, z->PageBytes, buf, NFTL_TABLE_FREE_LIST) != 0;
}

bool WriteListPage(T_NFTL_ZONE* z, uint32_t slot, const uint8_t* buf)
{
    // Unlike the read, where 0 means failure, the update fails only with a negative result.
    return NandMtd_updateNFTL(z, z->PageBytes * slot, z->PageBytes, buf, NFTL_TABLE_FREE_LIST) >= 0;
}

}  // namespace

uint32_t NandMtd_RunBlocks(const NftlRun* runs, uint32_t cur, uint32_t cnt)
{
    uint32_t n = 0;
    for (uint32_t i = cur; i < cnt && i < NFTL_MAX_RUNS; ++i) {
        n += runs[i].Length;
    }
    return n;
}

// Extends the first run that touches the new one, or else appends. Only one neighbour is joined:
// with {10,3} and {14,2}, adding block 13 gives {10,4} and leaves {14,2} apart. On false nothing
// was stored, and the caller has to correct FreeCount.
bool NandMtd_AddRun(NftlRun* runs, uint8_t* cnt, uint16_t first, uint16_t length)
{
    for (uint32_t i = 0; i < *cnt; ++i) {
        NftlRun& r = runs[i];
        // A used-up run such as {43,0} would match block 43 below, and if it lies before the
        // current index the block would no longer be counted.
        if (r.Length == 0) {
            continue;
        }
        if ((uint32_t)r.First + r.Length == first) {
            r.Length = (uint16_t)(r.Length + length);
            return true;
        }
        if ((uint32_t)first + length == r.First) {
            r.First = first;
            r.Length = (uint16_t)(r.Length + length);
            return true;
        }
    }
    if (*cnt >= NFTL_MAX_RUNS) {
        NFTL_PRINT("add free array information is error\r\n");
        return false;
    }
    runs[*cnt] = NftlRun{first, length};
    ++*cnt;
    return true;
}

// Rebuilds the pool in one pass over links, where an erased entry means a free block. The
// freeCount argument only bounds the random skip; FreeCount is counted anew. With the table block
// already set, free blocks 5, 6 and 8 become the runs {5,2} and {8,1}.
void NandMtd_BuildFreePool(T_NFTL_ZONE* z, uint16_t* links, uint32_t freeCount)
{
    uint32_t skip = 0;
    if (g_Nftl.fRandSeed != nullptr && g_Nftl.fRand != nullptr && freeCount > 1) {
        g_Nftl.fRandSeed();
        skip = g_Nftl.fRand(freeCount - 1);
        // The cap ensures that the table block is chosen before a full list page is written. A
        // page fills only after the runs are full and PageBytes / 2 more free blocks were seen,
        // which is past the largest skip.
        if (skip > z->PageBytes / 2u) {
            skip = z->PageBytes / 2u;
        }
    }
    z->FreeCount = 0;
    z->ListTaken = 0;
    z->ListLast = 0;
    z->AllocCur = z->AllocCnt = 0;
    z->RelCur = z->RelCnt = 0;
    std::memset(z->Alloc, 0, sizeof(z->Alloc));
    std::memset(z->Rel, 0, sizeof(z->Rel));
    NFTL_PRINT("EXNFTL:1TotalFreeBlock:%d,%d,%d\n", freeCount, z->TableBlock, skip);

    uint8_t* page = (uint8_t*)NFTL_ALLOC(z->PageBytes);
    uint32_t inPage = 0;
    uint32_t listPage = 0;
    uint32_t seen = 0;
    bool tableChosen = z->TableBlock != NFTL_NONE;
    if (page != nullptr) {
        std::memset(page, 0xFF, z->PageBytes);
    }
    for (uint32_t b = 0; b < z->Blocks; ++b) {
        if (links[b] != NFTL_LINK_ERASED) {
            // During the scan AllocCnt is the index of the open run, not yet a count. It moves on
            // only if that run holds blocks, so a stretch of used blocks leaves no empty runs
            // behind.
            if (z->AllocCnt < NFTL_MAX_RUNS && z->Alloc[z->AllocCnt].Length != 0) {
                ++z->AllocCnt;   // a block in use closes the open run
            }
            continue;
        }
        if (!tableChosen && seen == skip) {
            tableChosen = true;
            z->TableBlock = (uint16_t)b;
            // The caller's array must stop showing this block as erased. It is not counted as free
            // either, and the open run has to close because the block would be a gap in it.
            links[b] = NFTL_LINK_SAVE;
            NandMtd_EnsureErased(z, b);
            if (z->AllocCnt < NFTL_MAX_RUNS && z->Alloc[z->AllocCnt].Length != 0) {
                ++z->AllocCnt;
            }
            continue;
        }
        ++seen;
        ++z->FreeCount;
        if (z->AllocCnt < NFTL_MAX_RUNS) {
            NftlRun& open = z->Alloc[z->AllocCnt];
            if (open.Length == 0) {
                open.First = (uint16_t)b;
            }
            ++open.Length;
            continue;
        }
        if (page == nullptr || listPage >= NFTL_LIST_PAGES) {
            --z->FreeCount;   // no room anywhere: lost until the next scan
            ++z->LeakedBlocks;
            continue;
        }
        NftlPut16(page + 2 * inPage, (uint16_t)b);
        ++inPage;
        if (inPage == EntriesPerPage(z)) {
            // After a failed write listPage stays where it is, so the next page goes to the same
            // slot and the index gets no hole.
            if (!WriteListPage(z, listPage, page)) {
                z->FreeCount = (uint16_t)(z->FreeCount - inPage);
                z->LeakedBlocks += inPage;
            } else {
                z->ListLast = (uint16_t)inPage;
                ++listPage;
            }
            NFTL_PRINT("EXNFTL:2TotalFreeBlock:%d,%d,%d\n", z->FreeCount, z->TableBlock, listPage);
            inPage = 0;
            std::memset(page, 0xFF, z->PageBytes);
        }
    }
    if (z->AllocCnt < NFTL_MAX_RUNS) {
        ++z->AllocCnt;   // the open run, possibly empty
    } else if (inPage != 0 && page != nullptr) {
        if (WriteListPage(z, listPage, page)) {
            z->ListLast = (uint16_t)inPage;
        } else {
            z->FreeCount = (uint16_t)(z->FreeCount - inPage);
            z->LeakedBlocks += inPage;
        }
        NFTL_PRINT("EXNFTL:3TotalFreeBlock:%d,%d,%d\n", z->FreeCount, z->TableBlock, listPage);
    }
    NFTL_FREE(page);
}

// Refills the allocation runs when one block is left in them or, with the flag set, when fewer
// than 8 are. With 5 left, only a call with the flag refills; empty runs without the flag are just
// reported.
void NandMtd_CheckPool(T_NFTL_ZONE* z, bool flag)
{
    if (z->FreeCount == 0) {
        NFTL_PRINT("NandMtd:total free is: 0!!\r\n");
        return;
    }
    uint32_t inRuns = NandMtd_RunBlocks(z->Alloc, z->AllocCur, z->AllocCnt);
    if (inRuns == 1 || (inRuns < 8 && flag)) {
        NFTL_MALLOC_AdjustFreeBlock(z);
        inRuns = NandMtd_RunBlocks(z->Alloc, z->AllocCur, z->AllocCnt);
    }
    if (inRuns == 0 && !flag) {
        NFTL_PRINT("it is the error, we will reslove\r\n");
    }
}

// Hands out the front of the first run that has blocks: {40,3} gives 40 and becomes {41,2}. A
// single block left after the refill attempt is held back, so NFTL_NONE can come back while
// FreeCount is not 0.
uint16_t NandMtd_TakeFreeBlock(T_NFTL_ZONE* z, bool refill)
{
    if (z->FreeCount == 0) {
        return NFTL_NONE;
    }
    NandMtd_CheckPool(z, refill);
    uint32_t inRuns = NandMtd_RunBlocks(z->Alloc, z->AllocCur, z->AllocCnt);
    if (inRuns == 1) {
        NFTL_PRINT("NandMtd:NFTL have no free block!:%d\r\n", z->FreeCount);
        return NFTL_NONE;
    }
    if (inRuns == 0) {
        return NFTL_NONE;
    }
    while (z->AllocCur < z->AllocCnt && z->Alloc[z->AllocCur].Length == 0) {
        ++z->AllocCur;
    }
    NftlRun& r = z->Alloc[z->AllocCur];
    uint16_t b = r.First;
    ++r.First;
    --r.Length;
    while (z->AllocCur + 1 < z->AllocCnt && z->Alloc[z->AllocCur].Length == 0) {
        ++z->AllocCur;
    }
    --z->FreeCount;
    // The block has already left its run and the count, so one that cannot be erased simply drops
    // out and the retry works on the smaller pool.
    if (!NandMtd_EnsureErased(z, b)) {
        NandMtd_OpSetBad(z, b);
        return NandMtd_TakeFreeBlock(z, refill);
    }
    return b;
}

// FreeCount changes here only for discarded entries, since the other blocks just move into the
// allocation runs. If the allocation or the list read fails, the release runs are still moved
// over.
void NFTL_MALLOC_AdjustFreeBlock(T_NFTL_ZONE* z)
{
    if (z->FreeCount == NandMtd_RunBlocks(z->Alloc, z->AllocCur, z->AllocCnt)) {
        return;
    }
    // Used-up runs occupy places until they are packed away, and the loops below could otherwise
    // find no room.
    CompactRuns(z->Alloc, &z->AllocCur, &z->AllocCnt);
    if (ListBlocks(z) != 0) {
        uint8_t* page = (uint8_t*)NFTL_ALLOC(z->PageBytes);
        if (page == nullptr) {
            NFTL_PRINT("NFTL_MALLOC_AdjustFreeBlock: it fail to malloc!");
        } else {
            for (uint32_t guard = 0; guard < 64 && z->AllocCnt < NFTL_MAX_RUNS && ListBlocks(z) != 0; ++guard) {
                if (z->Slots[0] == NFTL_NONE) {
                    z->ListLast = 0;
                    break;
                }
                uint32_t entries = ListPageEntries(z, 0);
                if (z->ListTaken >= entries) {
                    DropFirstListPage(z);
                    continue;
                }
                z->Reinit = 0;
                if (!ReadListPage(z, 0, page)) {
                    break;
                }
                if (z->Reinit != 0) {
                    break;   // the pool was rebuilt by the re-initialisation
                }
                entries = ListPageEntries(z, 0);
                // Consecutive entries share a place: 20, 21 and 22 become the run {20,3}. When the
                // places run out, ListTaken marks where the next refill goes on; the page itself
                // is not rewritten.
                while (z->ListTaken < entries && z->AllocCnt < NFTL_MAX_RUNS) {
                    uint16_t b = NftlLe16(page + 2 * z->ListTaken);
                    if (b == NFTL_NONE) {
                        // An empty entry ends the page early, and cutting entries to ListTaken
                        // makes the check below drop the page.
                        entries = z->ListTaken;
                        break;
                    }
                    ++z->ListTaken;
                    if (b >= z->Blocks || !NandMtd_AddRun(z->Alloc, &z->AllocCnt, b, 1)) {
                        --z->FreeCount;   // an entry out of range or no room: never handed out
                        ++z->LeakedBlocks;
                    }
                }
                if (z->ListTaken >= entries) {
                    DropFirstListPage(z);
                }
            }
            NFTL_FREE(page);
        }
    }
    while (z->RelCur < z->RelCnt && z->AllocCnt < NFTL_MAX_RUNS) {
        NftlRun r = z->Rel[z->RelCur];
        if (r.Length != 0 && !NandMtd_AddRun(z->Alloc, &z->AllocCnt, r.First, r.Length)) {
            break;
        }
        z->Rel[z->RelCur] = NftlRun{0, 0};
        ++z->RelCur;
    }
    CompactRuns(z->Rel, &z->RelCur, &z->RelCnt);
}

// Searches the list for one given block and removes it; it refills nothing. True means that the
// changed pages were written and FreeCount was lowered.
bool NandMtd_AdjustFreeBlock(T_NFTL_ZONE* z, uint16_t block)
{
    uint8_t* page = (uint8_t*)NFTL_ALLOC(z->PageBytes);
    if (page == nullptr) {
        NFTL_PRINT("NandMtd_AdjustFreeBlock: it fail to malloc!");
        return false;
    }
    bool found = false;
    for (uint32_t slot = 0; slot < NFTL_LIST_PAGES && z->Slots[slot] != NFTL_NONE && !found; ++slot) {
        z->Reinit = 0;
        if (!ReadListPage(z, slot, page) || z->Reinit != 0) {
            break;
        }
        // Entries before ListTaken have already left the list, so a match there would remove a
        // block a second time.
        uint32_t from = slot == 0 ? z->ListTaken : 0;
        uint32_t entries = ListPageEntries(z, slot);
        for (uint32_t i = from; i < entries; ++i) {
            uint16_t b = NftlLe16(page + 2 * i);
            if (b == NFTL_NONE) {
                break;
            }
            if (b != block) {
                continue;
            }
            // Take the entry out: its place gets the first allocation-run block, or, with empty
            // runs, the list's last entry; a block is never left behind in the list.
            uint32_t inRuns = NandMtd_RunBlocks(z->Alloc, z->AllocCur, z->AllocCnt);
            // The list keeps its length and the runs lose one block: 50 free, with 10 in runs and
            // 40 in the list, becomes 49, 10 - 1 = 9 and 40.
            if (inRuns != 0) {
                while (z->AllocCur < z->AllocCnt && z->Alloc[z->AllocCur].Length == 0) {
                    ++z->AllocCur;
                }
                NftlRun& r = z->Alloc[z->AllocCur];
                NftlPut16(page + 2 * i, r.First);
                ++r.First;
                --r.Length;
                found = WriteListPage(z, slot, page);
            } else {
                uint32_t lastSlot = slot;
                while (lastSlot + 1 < NFTL_LIST_PAGES && z->Slots[lastSlot + 1] != NFTL_NONE) {
                    ++lastSlot;
                }
                if (lastSlot == slot) {
                    uint16_t moved = NftlLe16(page + 2 * (z->ListLast - 1));
                    // If the block is itself the last entry, it is copied onto itself and then
                    // cleared, so the clearing must come second.
                    NftlPut16(page + 2 * i, moved);
                    NftlPut16(page + 2 * (z->ListLast - 1), NFTL_NONE);
                    found = WriteListPage(z, slot, page);
                } else {
                    uint8_t* last = (uint8_t*)NFTL_ALLOC(z->PageBytes);
                    if (last != nullptr && ReadListPage(z, lastSlot, last)) {
                        uint16_t moved = NftlLe16(last + 2 * (z->ListLast - 1));
                        NftlPut16(last + 2 * (z->ListLast - 1), NFTL_NONE);
                        NftlPut16(page + 2 * i, moved);
                        // The last page is written first: if the second write fails, the moved
                        // block is absent from the list rather than in it twice.
                        found = WriteListPage(z, lastSlot, last) && WriteListPage(z, slot, page);
                    }
                    NFTL_FREE(last);
                }
                if (found) {
                    --z->ListLast;
                    // An emptied last page leaves the index, and the full page before it becomes
                    // the last. With 1024 entries a page, two pages and ListLast 1, one removal
                    // leaves one page and ListLast 1024.
                    if (z->ListLast == 0) {
                        uint16_t dropped = z->Slots[lastSlot];
                        if (z->Slots[NFTL_SLOT_HIGH_WATER] == NFTL_NONE || dropped > z->Slots[NFTL_SLOT_HIGH_WATER]) {
                            z->Slots[NFTL_SLOT_HIGH_WATER] = dropped;
                        }
                        z->Slots[lastSlot] = NFTL_NONE;
                        z->ListLast = lastSlot == 0 ? 0 : (uint16_t)EntriesPerPage(z);
                        if (lastSlot == 0) {
                            z->ListTaken = 0;
                        }
                    }
                }
            }
            if (found) {
                --z->FreeCount;
            }
            break;
        }
    }
    NFTL_FREE(page);
    return found;
}

// Takes a given block, provided its spare data shows it as erased. A run gives up only its first
// block: from {30,4} block 30 can be taken, while 32 is not split out and the call returns false.
bool NandMtd_TakeBlock(T_NFTL_ZONE* z, uint16_t block)
{
    NftlSpare s;
    if (block >= z->Blocks || !NandMtd_ReadSpare(z, block, 0, &s) || s.Link != NFTL_LINK_ERASED) {
        return false;
    }
    bool taken = false;
    for (uint32_t i = z->AllocCur; i < z->AllocCnt && !taken; ++i) {
        if (z->Alloc[i].Length != 0 && z->Alloc[i].First == block) {
            ++z->Alloc[i].First;
            --z->Alloc[i].Length;
            --z->FreeCount;
            taken = true;
        }
    }
    for (uint32_t i = z->RelCur; i < z->RelCnt && !taken; ++i) {
        if (z->Rel[i].Length != 0 && z->Rel[i].First == block) {
            ++z->Rel[i].First;
            --z->Rel[i].Length;
            --z->FreeCount;
            taken = true;
            if (z->Rel[i].Length == 0) {
                // Packing shifts the runs under i, which does no harm because taken ends the loop.
                CompactRuns(z->Rel, &z->RelCur, &z->RelCnt);
            }
        }
    }
    if (!taken) {
        taken = NandMtd_AdjustFreeBlock(z, block);
    }
    if (taken && !NandMtd_EnsureErased(z, block)) {
        NandMtd_OpSetBad(z, block);
        return false;
    }
    return taken;
}

// Turns release runs into single list entries, one page per turn, and leaves FreeCount alone. With
// 1024 entries a page, ListLast 1000 and 30 blocks to save, the first turn adds 24 to the last
// page and the second starts a page with 6.
void NandMtd_SaveReleaseRuns(T_NFTL_ZONE* z)
{
    uint8_t* page = (uint8_t*)NFTL_ALLOC(z->PageBytes);
    if (page == nullptr) {
        return;
    }
    const uint32_t perPage = EntriesPerPage(z);
    while (NandMtd_RunBlocks(z->Rel, z->RelCur, z->RelCnt) != 0) {
        uint32_t slot = 0;
        while (slot < NFTL_LIST_PAGES && z->Slots[slot] != NFTL_NONE) {
            ++slot;
        }
        uint32_t fill;
        if (slot > 0 && z->ListLast < perPage) {
            slot -= 1;   // the last page has room: read it back and fill it further
            if (!ReadListPage(z, slot, page)) {
                break;
            }
            fill = z->ListLast;
        } else if (slot >= NFTL_LIST_PAGES) {
            NFTL_PRINT("EXNFTL:Save FreeBlock to Ndnd Wrong!\r\n");
            break;
        } else {
            std::memset(page, 0xFF, z->PageBytes);
            fill = 0;
        }
        while (fill < perPage && z->RelCur < z->RelCnt) {
            NftlRun& r = z->Rel[z->RelCur];
            if (r.Length == 0) {
                ++z->RelCur;
                continue;
            }
            NftlPut16(page + 2 * fill, r.First);
            ++fill;
            ++r.First;
            --r.Length;
        }
        if (!WriteListPage(z, slot, page)) {
            break;
        }
        z->ListLast = (uint16_t)fill;
    }
    CompactRuns(z->Rel, &z->RelCur, &z->RelCnt);
    NFTL_FREE(page);
}

uint32_t NandMtd_ReleaseBlocks(T_NFTL_ZONE* z, const uint16_t* blocks, uint32_t count)
{
    if (z->RelCnt > 29) {
        NandMtd_CheckTableRoom(z, 6);
    }
    // A table move can give its old block back while a release is still running. At a depth above
    // 1 the loop leaves out the full merge and the table check and relies on AddRun alone.
    ++z->ReleaseDepth;
    // The whole count is added up front, so each block that finds no place below must be taken off
    // again.
    z->FreeCount = (uint16_t)(z->FreeCount + count);
    for (uint32_t k = 0; k < count; ++k) {
        uint16_t b = blocks[k];
        bool found = false;
        if (z->ReleaseDepth == 1) {
            for (uint32_t i = z->RelCur; i < z->RelCnt; ++i) {
                NftlRun& r = z->Rel[i];
                if (r.Length == 0) {
                    continue;
                }
                if ((uint32_t)r.First + r.Length == b) {
                    ++r.Length;
                } else if ((uint32_t)b + 1 == r.First) {
                    r.First = b;
                    ++r.Length;
                } else {
                    continue;
                }
                found = true;
                // Merge with every run it now touches.
                bool merged = true;
                bool any = false;
                // One block can close a gap: with {10,3} and {14,2}, releasing 13 first gives
                // {10,4} and then {10,6}. The absorbed run is zeroed so that its blocks are not
                // counted twice.
                while (merged) {
                    merged = false;
                    for (uint32_t j = z->RelCur; j < z->RelCnt; ++j) {
                        NftlRun& o = z->Rel[j];
                        if (j == i || o.Length == 0) {
                            continue;
                        }
                        if ((uint32_t)o.First + o.Length == r.First) {
                            r.First = o.First;
                            r.Length = (uint16_t)(r.Length + o.Length);
                        } else if ((uint32_t)r.First + r.Length == o.First) {
                            r.Length = (uint16_t)(r.Length + o.Length);
                        } else {
                            continue;
                        }
                        o = NftlRun{0, 0};
                        merged = any = true;
                    }
                }
                if (any) {
                    // This makes i and r stale, so the loop over the runs must end right after it.
                    CompactRuns(z->Rel, &z->RelCur, &z->RelCnt);
                }
                break;
            }
        }
        if (found) {
            continue;
        }
        if (z->RelCnt >= NFTL_MAX_RUNS) {
            // The last run is set aside so that a release nested in the save finds a free place.
            // It goes back in once the save has packed the runs.
            NftlRun last = z->Rel[NFTL_MAX_RUNS - 1];
            z->Rel[NFTL_MAX_RUNS - 1] = NftlRun{0, 0};
            z->RelCnt = NFTL_MAX_RUNS - 1;
            NandMtd_SaveReleaseRuns(z);
            if (last.Length != 0) {
                NandMtd_AddRun(z->Rel, &z->RelCnt, last.First, last.Length);
            }
            if (!NandMtd_AddRun(z->Rel, &z->RelCnt, b, 1)) {
                --z->FreeCount;
                ++z->LeakedBlocks;
            }
            continue;
        }
        if (z->RelCnt > 29 && z->ReleaseDepth == 1 && NandMtd_CheckTableRoom(z, 6)) {
            // For k = 0 this wraps around, and the loop's increment brings it back to 0.
            --k;   // the table moved (and gave its block back): handle this block again
            continue;
        }
        if (!NandMtd_AddRun(z->Rel, &z->RelCnt, b, 1)) {
            --z->FreeCount;
            ++z->LeakedBlocks;
        }
    }
    --z->ReleaseDepth;
    return 1;
}

// Only a block that was erased successfully enters the pool; a retired one stays out, and a number
// past the zone's end is ignored.
void NandMtd_FreeBlock(T_NFTL_ZONE* z, uint16_t block)
{
    if (block >= z->Blocks) {
        return;
    }
    if (NandMtd_EraseOrRetire(z, block)) {
        NandMtd_ReleaseBlocks(z, &block, 1);
    }
}
