// Collection: merging a logical block's chain into one fresh block, a few pages at a time behind
// the host's writes, and freeing the old blocks. The same machinery moves data off failing or
// worn blocks (rescue) and finishes merges a power loss interrupted.
#include <cstring>

#include "storage/ftl/nftl_zone.h"

namespace {

uint32_t Ppb(const T_NFTL_ZONE* z) { return z->PagePerBlock; }

// Takes c out of the open list without freeing it. CollLast has to be cleared as well, or
// NandMtd_FindCollection would go on reading a freed collection.
void Unlink(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c)
{
    T_NFTL_COLLECTION** p = &z->Colls;
    while (*p != nullptr && *p != c) p = &(*p)->Next;
    if (*p == c) *p = c->Next;
    if (z->CollLast == c) z->CollLast = nullptr;
}

// Reads the newest copy of logical page `page` of an open collection (0xFF when unmapped). A page
// that cannot be read is dropped from the map, counted lost and its block noted for retirement.
// Returns false when the page is unmapped (or was dropped).
bool ReadCollected(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c, uint32_t page, uint8_t* out)
{
    const uint32_t ppb = Ppb(z);
    std::memset(out, 0xFF, z->PageBytes);
    uint32_t v = NandMtd_MapGet(z, &c->Map, page);
    if (v == NandMtd_MapUnmapped(z)) {
        return false;
    }
    // A map entry is position * ppb + page, where positions 0 to 3 are sources and 4 to 7
    // destinations. With 128 pages per block, entry 130 is page 2 of Src[1] and entry 513 is page
    // 1 of Dst[0].
    uint32_t pos = v / ppb;
    uint16_t b = pos < 4 ? c->Src[pos] : pos < 8 ? c->Dst[pos - 4] : NFTL_NONE;
    if (b >= z->Blocks) {
        NandMtd_MapSet(z, &c->Map, page, NandMtd_MapUnmapped(z));
        return false;
    }
    uint8_t spare[NFTL_SPARE_BYTES];
    uint32_t r = NandMtd_OpReadPages(z, b, v % ppb, out, spare, 1);
    // One retry before the page is given up, because a second failure drops its data for good.
    if (r == 0) {
        r = NandMtd_OpReadPages(z, b, v % ppb, out, spare, 1);
    }
    if (r == 0) {
        std::memset(out, 0xFF, z->PageBytes);
        NandMtd_MapSet(z, &c->Map, page, NandMtd_MapUnmapped(z));
        NandMtd_NoteRetire(c, b);
        ++z->LostPages;
        NFTL_PRINT("EXNFTL:page %d of logical block %d lost\r\n", page, c->Logical);
        return false;
    }
    // With this result the data is still used; only the block is marked, so that it is retired
    // instead of reused once the collection lets go of it.
    if (r == 0xFFFE) {
        NandMtd_NoteRetire(c, b);
    }
    return true;
}

// Source pages read ahead by one driver call: logical pages First .. First + Count - 1, whose map
// entries were Entry .. Entry + Count - 1 (consecutive pages of one source block) when read.
struct T_COPY_STRETCH {
    // Null when the buffer could not be allocated or the driver moves one page per call;
    // ReadStretch then does nothing.
    uint8_t* Data;
    uint32_t First;
    uint32_t Count;
    uint32_t Entry;
    uint32_t NoAheadBelow;   // after a failed call, pages below this cursor are read one by one
};

// Reads the longest stretch from the cursor (at most `limit` pages) whose map entries are
// consecutive pages of one source block with one driver call. A failed call or a stretch of one
// page leaves nothing read ahead: those pages are read one by one.
void ReadStretch(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c, uint32_t limit, T_COPY_STRETCH* st)
{
    const uint32_t ppb = Ppb(z);
    st->Count = 0;
    uint32_t v = NandMtd_MapGet(z, &c->Map, c->Cursor);
    // Only source pages are worth reading ahead. Positions from 4 up are already in a destination
    // block and need no copy.
    if (st->Data == nullptr || v == NandMtd_MapUnmapped(z) || v / ppb >= 4 || c->Src[v / ppb] >= z->Blocks) {
        return;
    }
    // Example with 128 pages per block: entries 130, 131, 132 at the cursor give n = 3, read from
    // page 2 of Src[1]. The check against ppb stops a stretch from running on into the next
    // position's entries.
    uint32_t n = 1;
    while (n < limit && c->Cursor + n < ppb && (v % ppb) + n < ppb &&
           NandMtd_MapGet(z, &c->Map, c->Cursor + n) == v + n) {
        ++n;
    }
    if (n < 2) {
        return;
    }
    uint8_t spares[NFTL_PAGES_PER_CALL_MAX * NFTL_SPARE_BYTES];
    uint32_t r = NandMtd_OpReadPages(z, c->Src[v / ppb], v % ppb, st->Data, spares, n);
    if (r == 0) {
        // One bad page can fail the whole call, so these pages go through ReadCollected, which
        // drops only the page that really cannot be read.
        st->NoAheadBelow = c->Cursor + n;
        return;
    }
    if (r == 0xFFFE) {
        NandMtd_NoteRetire(c, c->Src[v / ppb]);
    }
    st->First = c->Cursor;
    st->Count = n;
    st->Entry = v;
}

void RetireOrFree(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c, uint16_t b)
{
    // Empty slots hold NFTL_NONE, which this range check filters out, so callers can pass every
    // slot unchecked.
    if (b >= z->Blocks) return;
    if (NandMtd_IsRetired(c, b)) {
        NandMtd_OpSetBad(z, b);
    } else {
        NandMtd_FreeBlock(z, b);
    }
}

bool HoldsBlock(const T_NFTL_COLLECTION* c, uint16_t b)
{
    for (uint32_t i = 0; i < 4; ++i) {
        if (c->Src[i] == b || c->Dst[i] == b) return true;
    }
    return false;
}

uint16_t HeadOfDestinations(const T_NFTL_COLLECTION* c)
{
    // Slots are filled in order, so the last one in use is the newest block and heads the
    // destination chain.
    uint16_t h = NFTL_NONE;
    for (uint32_t i = 0; i < 4; ++i) {
        if (c->Dst[i] != NFTL_NONE) h = c->Dst[i];
    }
    return h;
}

}  // namespace

// Remembers a block that must be marked bad, not freed, when its data has moved. Duplicates are
// ignored; there are two slots, and once both are taken further blocks are not recorded.
void NandMtd_NoteRetire(T_NFTL_COLLECTION* c, uint16_t block)
{
    if (block == NFTL_NONE || NandMtd_IsRetired(c, block)) return;
    for (uint32_t i = 0; i < 2; ++i) {
        if (c->Retire[i] == NFTL_NONE) {
            c->Retire[i] = block;
            return;
        }
    }
}

bool NandMtd_IsRetired(const T_NFTL_COLLECTION* c, uint16_t block)
{
    return block != NFTL_NONE && (c->Retire[0] == block || c->Retire[1] == block);
}

T_NFTL_COLLECTION* NandMtd_NewCollection(T_NFTL_ZONE* z)
{
    // The map bits sit directly behind the struct in the same allocation, so one NFTL_FREE
    // releases both and Map.Bits must not be freed on its own.
    uint32_t bytes = sizeof(T_NFTL_COLLECTION) + NandMtd_MapBytes(z);
    T_NFTL_COLLECTION* c = (T_NFTL_COLLECTION*)NFTL_ALLOC(bytes);
    if (c == nullptr) {
        return nullptr;
    }
    std::memset((void*)c, 0, sizeof(T_NFTL_COLLECTION));
    c->Logical = -1;
    c->Generation = -1;
    c->LastSrcPage = -1;
    // Zero is a valid block number, so the cleared slots have to be set to NFTL_NONE explicitly.
    for (uint32_t i = 0; i < 4; ++i) c->Src[i] = c->Dst[i] = NFTL_NONE;
    c->Retire[0] = c->Retire[1] = NFTL_NONE;
    c->Map = T_NFTL_PAGEMAP{};
    c->Map.Bits = (uint8_t*)(c + 1);
    c->Map.InUse = 1;
    std::memset(c->Map.Bits, 0xFF, NandMtd_MapBytes(z));
    c->Next = nullptr;
    return c;
}

// Releases memory only. A collection that is in the zone's list must be unlinked first, and its
// blocks are left as they are.
void NandMtd_FreeCollection(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c)
{
    (void)z;
    NFTL_FREE(c);
}

// Compares pointers without reading through c, so it can be asked about a collection that may
// already have been freed.
bool NandMtd_CollectionAlive(const T_NFTL_ZONE* z, const T_NFTL_COLLECTION* c)
{
    for (const T_NFTL_COLLECTION* p = z->Colls; p != nullptr; p = p->Next) {
        if (p == c) return true;
    }
    return false;
}

uint32_t NandMtd_CollectionCount(const T_NFTL_ZONE* z)
{
    uint32_t n = 0;
    for (const T_NFTL_COLLECTION* p = z->Colls; p != nullptr; p = p->Next) ++n;
    return n;
}

T_NFTL_COLLECTION* NandMtd_FindCollection(T_NFTL_ZONE* z, uint32_t logical)
{
    if (z->CollLast != nullptr && z->CollLast->Logical == (int16_t)logical) {
        return z->CollLast;
    }
    for (T_NFTL_COLLECTION* p = z->Colls; p != nullptr; p = p->Next) {
        if (p->Logical == (int16_t)logical) {
            z->CollLast = p;
            return p;
        }
    }
    return nullptr;
}

bool NandMtd_NeedsCollection(T_NFTL_ZONE* z)
{
    // Blocks that are neither mapped nor free are the ones merging can win back. With 1024 blocks,
    // 800 mapped and 100 free, 124 remain, more than the free ones, so the answer is true; with
    // 120 free, 104 remain and it is false.
    int32_t blocks = z->Blocks, mapped = z->Mapped, free = z->FreeCount;
    return free < 16 || mapped + free < blocks - 128 || (blocks - mapped - free) > free;
}

// Opens a merge of the logical block's chain: maps the chain, writes page 0 to a fresh block, then
// makes that block the new head. The head and the collection list change only after page 0 is
// written, so a failure up to then leaves the old chain in use. Returns null on failure.
T_NFTL_COLLECTION* NandMtd_StartCollection(T_NFTL_ZONE* z, uint32_t logical, uint16_t retire)
{
    const uint32_t ppb = Ppb(z);
    T_NFTL_COLLECTION* c = nullptr;
    for (uint32_t guard = 0; guard <= NFTL_MAX_COLLECTIONS + 1; ++guard) {
        if (NandMtd_CollectionCount(z) < NFTL_MAX_COLLECTIONS) {
            c = NandMtd_NewCollection(z);
            if (c != nullptr || z->Colls == nullptr) {
                break;
            }
        }
        // With all slots taken or no memory left, the oldest collection is run to its end to make
        // room. The guard bounds this when a collection cannot be finished.
        if (z->Colls == nullptr || !NandMtd_Collect(z, z->Colls, 0xFFFF, false)) {
            break;
        }
    }
    if (c == nullptr) {
        return nullptr;
    }
    uint16_t head = NandMtd_GetHead(z, logical);
    uint16_t n = NandMtd_ChainLength(z, head);
    // Only four source positions exist, so a longer chain cannot be collected here.
    if (head == NFTL_NONE || n == 0 || n > 4) {
        NandMtd_FreeCollection(z, c);
        return nullptr;
    }
    // The map of the chain as it is now: sources keep their positions 0..3.
    T_NFTL_PAGEMAP* src = nullptr;
    bool sequential = NandMtd_IsSequential(z, logical);
    uint16_t last = NandMtd_GetLastPage(z, logical);
    uint16_t chain[NFTL_MAX_CHAIN];
    for (uint16_t p = 0; p < n; ++p) chain[p] = NandMtd_ChainBlockAt(z, head, n, p);
    if (sequential) {
        NandMtd_BuildChainMap(z, chain, n, last, true, &c->Map);
    } else {
        src = NandMtd_GetPageMap(z, logical);
        if (src == nullptr) {
            NandMtd_FreeCollection(z, c);
            return nullptr;
        }
        std::memcpy(c->Map.Bits, src->Bits, NandMtd_MapBytes(z));
    }
    c->Logical = (int16_t)logical;
    c->LastSrcPage = last == NFTL_NONE ? -1 : (int16_t)last;
    for (uint16_t p = 0; p < n; ++p) c->Src[p] = chain[p];
    NftlSpare s{};
    bool found = false;
    // Goes from the head towards the oldest block until a page 0 spare can be read, so one
    // unreadable spare does not lose the generation.
    for (int32_t p = n - 1; p >= 0 && !found; --p) {
        found = NandMtd_ReadSpare(z, chain[p], 0, &s);
    }
    // The new block must count as newer than its sources under NftlGenerationNewer, which works
    // modulo 256: 255 is followed by 0, still one ahead.
    c->Generation = (int16_t)(uint8_t)((found ? s.Generation : 0xFF) + 1);
    c->Sequence = (int16_t)((found ? s.Flag : 0) & 0x7F);
    NandMtd_NoteRetire(c, retire);

    uint8_t* page = (uint8_t*)NFTL_ALLOC(z->PageBytes);
    if (page == nullptr) {
        NandMtd_FreeCollection(z, c);
        return nullptr;
    }
    // The result is not needed: an unmapped page 0 is written as 0xFF, because the spare of page 0
    // carries the logical number and every block has to have it.
    ReadCollected(z, c, 0, page);
    NftlSpare d0;
    // The mask keeps bit 7, NFTL_FLAG_INDEX, clear: a sequence of 125 gives 2, not 130.
    d0.Flag = (uint8_t)((c->Sequence + 5) & 0x7F);
    d0.Generation = (uint8_t)c->Generation;
    d0.Link = NFTL_LINK_NONE;
    d0.Logical = (uint16_t)logical;
    d0.BackCount = 0;
    uint16_t dst = NFTL_NONE;
    // A block that fails its first write is marked bad and the next free one is tried.
    for (uint32_t attempt = 0; attempt <= z->Blocks; ++attempt) {
        dst = NandMtd_TakeFreeBlock(z, true);
        if (dst == NFTL_NONE) {
            break;
        }
        if (NandMtd_WritePage(z, dst, 0, page, d0)) {
            break;
        }
        NandMtd_OpSetBad(z, dst);
        dst = NFTL_NONE;
    }
    NFTL_FREE(page);
    if (dst == NFTL_NONE) {
        NandMtd_FreeCollection(z, c);
        return nullptr;
    }
    c->Dst[0] = dst;
    c->Cursor = 1;
    // Page 0 now lives in Dst[0], position 4, page 0. Without this entry it would still be read
    // from the old chain.
    NandMtd_MapSet(z, &c->Map, 0, 4 * ppb + 0);
    // Appending at the tail keeps the oldest collection first, which is the one that callers
    // passing z->Colls work on.
    T_NFTL_COLLECTION** tail = &z->Colls;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = c;
    z->CollLast = c;
    // The new head has no link to the old chain. From here until NandMtd_EndCollection the old
    // blocks are reached only through Src, and the cached page map and descriptor no longer fit
    // the logical block, so both are dropped.
    NandMtd_ChainLink(z, dst, NFTL_LINK_NONE);
    NandMtd_SetHead(z, logical, dst);
    NandMtd_SetSequential(z, logical, true);
    NandMtd_SetLastPage(z, logical, 0);
    NandMtd_DropPageMap(z, logical);
    NandMtd_ForgetDescriptor(z);
    return c;
}

// Copies up to `pages` pages still held by the sources and closes the collection when the cursor
// reaches the end of the block; 0xFFFF means all that is left. The collection may be freed on
// return, so callers must not use c afterwards. False means only that none was open; a failed
// allocation also returns true.
bool NandMtd_Collect(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c, uint32_t pages, bool force)
{
    if (c == nullptr) {
        c = z->Colls;
    }
    if (c == nullptr) {
        return false;
    }
    const uint32_t ppb = Ppb(z);
    uint8_t* buf = (uint8_t*)NFTL_ALLOC(z->PageBytes);
    if (buf == nullptr) {
        NFTL_PRINT("EXNFTL:malloc CollectBuf fail!file:%s,line:%d!\r\n", __FILE__, __LINE__);
        return true;
    }
    const uint32_t logical = (uint32_t)c->Logical;
    uint16_t head = NandMtd_GetHead(z, logical);
    // A destination chain of four blocks has used up every Dst slot, so the merge is finished now
    // whatever amount was asked for.
    if (NandMtd_ChainLength(z, head) >= 4 || pages == 0xFFFF || c->Cursor + pages > ppb) {
        pages = ppb - c->Cursor;
    }
    // Consecutive source pages are read ahead with one call when the driver moves several pages
    // per call; without the buffer every page is read on its own.
    const uint32_t perCall = NandMtd_PagesPerCall(z);
    T_COPY_STRETCH st{nullptr, 0, 0, 0, 0};
    if (perCall > 1) {
        st.Data = (uint8_t*)NFTL_ALLOC((size_t)z->PageBytes * perCall);
    }
    uint32_t copied = 0;
    bool closed = false;
    while (copied < pages && c->Cursor < ppb) {
        uint32_t v = NandMtd_MapGet(z, &c->Map, c->Cursor);
        bool unmapped = v == NandMtd_MapUnmapped(z);
        bool inSource = !unmapped && v / ppb < 4;
        // Pages already in a destination are newer than the sources and are passed over without
        // counting as copied. With force, holes are written too, as 0xFF pages.
        if (inSource || (force && unmapped)) {
            // The entry is compared again because the map can change after the read. With First 10
            // and Entry 130, cursor 12 must still map to 132, or the data read ahead is stale.
            bool ahead = st.Count != 0 && c->Cursor >= st.First && c->Cursor < st.First + st.Count &&
                         v == st.Entry + (c->Cursor - st.First);
            if (!ahead && inSource && c->Cursor >= st.NoAheadBelow) {
                uint32_t left = pages - copied;
                ReadStretch(z, c, left < perCall ? left : perCall, &st);
                ahead = st.Count != 0;
            }
            bool mapped;
            if (ahead) {
                std::memcpy(buf, st.Data + (size_t)(c->Cursor - st.First) * z->PageBytes, z->PageBytes);
                mapped = true;
            } else {
                mapped = ReadCollected(z, c, c->Cursor, buf);
            }
            if (mapped || force) {
                uint32_t w = NandMtd_ZoneWrite(z, buf, logical * ppb + c->Cursor, 1, false);
                // The write can close this very collection, so c is checked before it is touched.
                // The logical number is compared too, since a new collection may have been given
                // the same address.
                if (!NandMtd_CollectionAlive(z, c) || c->Logical != (int16_t)logical) {
                    closed = true;
                    break;
                }
                // The cursor stays on the page that was not written, so the next call tries it
                // again.
                if (w < 1) {
                    break;
                }
                ++copied;
            }
        }
        ++c->Cursor;
    }
    if (!closed && c->Cursor >= ppb) {
        NandMtd_EndCollection(z, c);
    }
    if (st.Data != nullptr) {
        NFTL_FREE(st.Data);
    }
    NFTL_FREE(buf);
    return true;
}

// Closes a merge whose pages have all moved: the sources are freed or retired and the destinations
// remain as the live chain. Frees c, so the retire notes must be used before that.
void NandMtd_EndCollection(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c)
{
    if (z->Desc.Logical == c->Logical) {
        NandMtd_ForgetDescriptor(z);
    }
    uint16_t oldHead = NFTL_NONE;
    for (uint32_t i = 0; i < 4; ++i) {
        if (c->Src[i] != NFTL_NONE) oldHead = c->Src[i];
    }
    NandMtd_DropChain(z, oldHead);
    Unlink(z, c);
    for (uint32_t i = 0; i < 4; ++i) {
        RetireOrFree(z, c, c->Src[i]);
    }
    NandMtd_DropPageMap(z, (uint32_t)c->Logical);
    NandMtd_FreeCollection(z, c);
}

// Writes the logical block as the map sees it, from sources and destinations together, into one
// fresh block, then gives up all the old ones. On false the collection stays open with its blocks
// in place.
bool NandMtd_RescueCollection(T_NFTL_ZONE* z, T_NFTL_COLLECTION* c, uint16_t retire)
{
    const uint32_t ppb = Ppb(z);
    const uint32_t logical = (uint32_t)c->Logical;
    int32_t high = -1;
    for (int32_t p = (int32_t)ppb - 1; p >= 0; --p) {
        if (NandMtd_MapGet(z, &c->Map, (uint32_t)p) != NandMtd_MapUnmapped(z)) {
            high = p;
            break;
        }
    }
    // Pages 0 to h are written without gaps. If only pages 0 and 5 are mapped, 1 to 4 go out as
    // 0xFF; with nothing mapped, page 0 is still written to identify the block.
    uint32_t h = high < 0 ? 0 : (uint32_t)high;
    uint8_t* buf = (uint8_t*)NFTL_ALLOC(z->PageBytes);
    if (buf == nullptr) {
        return false;
    }
    NandMtd_NoteRetire(c, retire);
    NftlSpare s;
    s.Flag = (uint8_t)((c->Sequence + 5) & 0x7F);
    // Must be newer than both sets of blocks. A source head of generation 10 makes Dst[0] 11 and
    // this block 13, which is 3 and 2 ahead, within the range NftlGenerationNewer accepts.
    s.Generation = (uint8_t)(c->Generation + 2);
    s.Link = NFTL_LINK_NONE;
    uint16_t r = NFTL_NONE;
    for (uint32_t attempt = 0; attempt <= z->Blocks; ++attempt) {
        r = NandMtd_TakeFreeBlock(z, true);
        if (r == NFTL_NONE) {
            break;
        }
        bool ok = true;
        for (uint32_t j = 0; j <= h && ok; ++j) {
            ReadCollected(z, c, j, buf);
            NftlSpare p = s;
            p.Logical = (uint16_t)(j == 0 ? logical : j);
            p.BackCount = (uint16_t)j;
            ok = NandMtd_WritePage(z, r, j, buf, p);
        }
        if (ok) {
            break;
        }
        NandMtd_OpSetBad(z, r);
        r = NFTL_NONE;
    }
    NFTL_FREE(buf);
    if (r == NFTL_NONE) {
        return false;
    }
    uint16_t destHead = HeadOfDestinations(c);
    // The zone's head and the newest destination can differ when a fresh head failed its first
    // page, so both chains are dropped before the head is replaced.
    NandMtd_DropChain(z, NandMtd_GetHead(z, logical));
    NandMtd_DropChain(z, destHead);
    NandMtd_ChainLink(z, r, NFTL_LINK_NONE);
    NandMtd_SetHead(z, logical, r);
    NandMtd_SetSequential(z, logical, true);
    NandMtd_SetLastPage(z, logical, (uint16_t)h);
    NandMtd_DropPageMap(z, logical);
    // A head that failed its first page was never taken into the destinations: retired here.
    if (!HoldsBlock(c, retire)) {
        RetireOrFree(z, c, retire);
    }
    // NandMtd_EndCollection handles only the sources and then frees c, so the destinations have to
    // be released first.
    for (uint32_t i = 0; i < 4; ++i) {
        RetireOrFree(z, c, c->Dst[i]);
        c->Dst[i] = NFTL_NONE;
    }
    NandMtd_ForgetDescriptor(z);
    NandMtd_EndCollection(z, c);
    return true;
}

namespace {

uint16_t NandMtd_ChooseVictim(T_NFTL_ZONE* z)
{
    // When bad and mapped blocks fill the zone, no chain has a block to spare and merging could
    // gain nothing.
    if ((uint32_t)z->Bad + z->Mapped >= z->Blocks) {
        NFTL_PRINT("EXNFTL: system don't collect garbage to get new free block\n, you should low format system\n");
        return NFTL_NONE;
    }
    // The longest chain gives back the most blocks, so it goes before the round-robin search.
    uint16_t l = NandMtd_LongestChain(z);
    if (l != NFTL_NONE && NandMtd_FindCollection(z, l) == nullptr) {
        return l;
    }
    // From the cursor on, the logical block handled last is passed over (it is likely written
    // again soon); the pass that wraps round from 0 takes any block with a longer chain.
    auto eligible = [&](uint32_t logical) {
        if (NandMtd_FindCollection(z, logical) != nullptr) return false;
        uint16_t head = NandMtd_GetHead(z, logical);
        return head != NFTL_NONE && NandMtd_ChainLength(z, head) > 1;
    };
    for (uint32_t logical = z->VictimCursor; logical < z->Logical; ++logical) {
        if ((int16_t)logical != z->Desc.Logical && eligible(logical)) {
            z->VictimCursor = (uint16_t)(logical + 1 >= z->Logical ? 0 : logical + 1);
            return (uint16_t)logical;
        }
    }
    for (uint32_t logical = 0; logical < z->VictimCursor && logical < z->Logical; ++logical) {
        if (eligible(logical)) {
            z->VictimCursor = (uint16_t)(logical + 1 >= z->Logical ? 0 : logical + 1);
            return (uint16_t)logical;
        }
    }
    z->VictimCursor = 0;
    return NFTL_NONE;
}

}  // namespace

// One unit of background work; returns true if something was done. Pending releases come first,
// since they give blocks back without copying.
bool NandMtd_CollectStep(T_NFTL_ZONE* z)
{
    if (z->PendFirst >= 0) {
        NandMtd_ReleaseNext(z);
        return true;
    }
    bool force = false;
    bool started = false;
    if (z->Colls == nullptr) {
        uint16_t victim = NandMtd_ChooseVictim(z);
        if (victim == NFTL_NONE) {
            return false;
        }
        T_NFTL_COLLECTION* c = NandMtd_StartCollection(z, victim, NFTL_NONE);
        if (c == nullptr) {
            return false;
        }
        started = true;
        uint32_t mapped = 0;
        for (uint32_t p = 0; p < z->PagePerBlock; ++p) {
            mapped += NandMtd_MapGet(z, &c->Map, p) != NandMtd_MapUnmapped(z) ? 1 : 0;
        }
        // With more than half the pages mapped, 65 of 128 for example, the holes are filled as
        // well.
        force = mapped > z->PagePerBlock / 2u;
    }
    // With enough free blocks the new collection is only opened here and NandMtd_CollectPace
    // copies it behind host writes; below 16 it is run to the end at once.
    if (z->FreeCount >= 16) {
        return started;
    }
    return NandMtd_Collect(z, z->Colls, 0xFFFF, force);
}

// Ties copying to host writes: one page is collected for every r host pages, so a smaller r means
// faster merging.
void NandMtd_CollectPace(T_NFTL_ZONE* z)
{
    T_NFTL_COLLECTION* c = z->Colls;
    if (c == nullptr) {
        z->HostPages = 0;
        return;
    }
    int32_t blocks = z->Blocks, mapped = z->Mapped, free = z->FreeCount;
    uint32_t r;
    if (free < 64) {
        r = 1;
    } else if (blocks - mapped - free <= free) {
        r = 8;
    } else {
        r = 1;
        // One source gives r = 2, two give 3, and three or four give 4 through the cap.
        for (uint32_t i = 0; i < 4 && c->Src[i] != NFTL_NONE; ++i) ++r;
        r = r > 4 ? 4 : r;
    }
    if (z->HostPages > r) {
        // The remainder is carried over: 10 host pages at r = 4 collect 2 pages and leave 2
        // counted.
        uint32_t pages = z->HostPages / r;
        z->HostPages = (uint16_t)(z->HostPages % r);
        NandMtd_Collect(z, c, pages, false);
    }
}

bool NandMtd_FinishCollections(T_NFTL_ZONE* z)
{
    uint32_t guard = 0;
    while (z->Colls != nullptr) {
        // Copying needs free blocks, so it stops when they run short. The guard of 64 rounds ends
        // the loop if writes keep failing; on false, collections are still open.
        if (z->FreeCount < 2 || ++guard > 4 * NFTL_MAX_COLLECTIONS) {
            return false;
        }
        NandMtd_Collect(z, z->Colls, 0xFFFF, false);
    }
    return true;
}
