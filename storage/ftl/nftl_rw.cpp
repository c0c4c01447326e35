// The zone's read and write path: where each logical page lives, writing into the head block of
// a logical block's chain, growing chains, index pages, merges when chains get long, and moving
// data off blocks that fail a write or report a worn read.
#include <cstring>

#include "storage/ftl/nftl_zone.h"

namespace {

uint32_t Ppb(const T_NFTL_ZONE* z) { return z->PagePerBlock; }

// Moves a logical block's data after a failed or worn read of `block`.
void MoveAfterRead(T_NFTL_ZONE* z, uint32_t logical, uint16_t block, uint16_t retire)
{
    if (z->WritesRefused) {
        return;   // nowhere to move to: the data stays where it is
    }
    T_NFTL_COLLECTION* c = NandMtd_FindCollection(z, logical);
    if (c != nullptr) {
        // A bad destination block makes the collection move to another one. A bad source needs
        // nothing more, because the open collection is already moving the data off it.
        for (uint32_t i = 0; i < 4; ++i) {
            if (c->Dst[i] == block) {
                NandMtd_RescueCollection(z, c, retire);
                break;
            }
        }
    } else {
        NandMtd_StartCollection(z, logical, retire);
    }
    NandMtd_ForgetDescriptor(z);
}

}  // namespace

// Writes a table of where each logical page lives to the head's next free page. An entry has two
// bytes for the block and two for the page, so page 5 sits at bytes 20 to 23, and 0xFF bytes mean
// unmapped. LastPage is not advanced here: the caller does that after success.
bool NandMtd_WriteIndexPage(T_NFTL_ZONE* z, uint32_t logical, T_NFTL_DESCRIPTOR* d)
{
    uint32_t f = d->LastPage == NFTL_NONE ? 0 : d->LastPage + 1u;
    if (f >= Ppb(z)) {
        NFTL_PRINT("EXNFTL:Operation is wrong!filename:%s,line:%d", __FILE__, __LINE__);
        return false;
    }
    uint8_t* page = (uint8_t*)NFTL_ALLOC(z->PageBytes);
    if (page == nullptr) {
        return false;
    }
    std::memset(page, 0xFF, z->PageBytes);
    for (uint32_t p = 0; p < Ppb(z); ++p) {
        uint16_t b, pg;
        if (d->Coll != nullptr) {
            // A map value is block index times pages per block plus page. In a collection's map,
            // indexes 0 to 3 are sources and 4 upwards destinations: with 64 pages per block, 300
            // is page 44 of the first destination.
            uint32_t v = NandMtd_MapGet(z, &d->Coll->Map, p);
            if (v == NandMtd_MapUnmapped(z) || v / Ppb(z) < 4) {
                continue;   // only copies already in the destination blocks
            }
        }
        NandMtd_LocatePage(z, logical, p, d, &b, &pg);
        NftlPut16(page + 4 * p, b);
        NftlPut16(page + 4 * p + 2, b == NFTL_NONE ? NFTL_NONE : pg);
    }
    NftlSpare s;
    s.BackCount = 0;
    uint16_t older = d->ChainLen > 1 ? NandMtd_NextInChain(z, d->Head) : NFTL_LINK_NONE;
    // Page 0's spare ties the block to its chain: it links to the older block and carries that
    // block's number plus one, where the mask wraps 127 to 0. Without a readable older block, the
    // spare marks the block as standing alone.
    if (f == 0) {
        NftlSpare o;
        if (older < z->Blocks && NandMtd_ReadSpare(z, older, 0, &o)) {
            s.Flag = (uint8_t)(NFTL_FLAG_INDEX + ((o.Flag + 1) & 0x7F));
            s.Generation = o.Generation;
            s.Link = older;
            s.Logical = (uint16_t)logical;
        } else {
            s.Flag = NFTL_FLAG_INDEX;
            s.Generation = 0xFF;
            s.Link = NFTL_LINK_NONE;
            s.Logical = (uint16_t)(logical | NFTL_LOGICAL_ONLY);
        }
    } else {
        s.Flag = NFTL_FLAG_INDEX;
        s.Generation = 0xFF;
        s.Link = older < z->Blocks ? older : NFTL_LINK_NONE;
        s.Logical = (uint16_t)logical;
    }
    bool ok = NandMtd_WritePage(z, d->Head, f, page, s);
    NFTL_FREE(page);
    return ok;
}

namespace {

// Writes n pages of logical block L (first logical page g) at the head's next free page.
uint32_t NandMtd_WriteRun(T_NFTL_ZONE* z, uint32_t logical, uint32_t g, uint32_t n, const uint8_t* data, T_NFTL_DESCRIPTOR* d,
                  bool* failed)
{
    const uint16_t h = d->Head;
    const uint32_t f = d->LastPage == NFTL_NONE ? 0 : d->LastPage + 1u;
    NftlSpare s;
    // Page 0's spare names the logical block, not the page offset. That loses nothing: a block
    // that is not sequential gets an index page at page 0, so data comes here only as logical page
    // 0.
    if (f == 0) {
        s.BackCount = 0;
        if (d->ChainLen <= 1) {
            s.Flag = 0;
            s.Generation = 0xFF;
            s.Link = NFTL_LINK_NONE;
            s.Logical = (uint16_t)(logical | NFTL_LOGICAL_ONLY);
        } else {
            uint16_t older = NandMtd_NextInChain(z, h);
            NftlSpare o;
            // Without the older block's spare the new one's place in the chain is unknown, so
            // nothing is written and the caller sees a failure.
            if (older >= z->Blocks || !NandMtd_ReadSpare(z, older, 0, &o)) {
                *failed = true;
                return 0;
            }
            s.Flag = (uint8_t)((o.Flag + 1) & 0x7F);
            s.Generation = o.Generation;
            s.Link = older;
            s.Logical = (uint16_t)logical;
        }
    } else {
        s.Flag = 0x7F;
        s.Generation = 0xFF;
        s.Link = NFTL_LINK_NONE;
        s.Logical = (uint16_t)g;
        uint16_t pb = NFTL_NONE, pp = NFTL_NONE;
        // BackCount tells how many pages right before this one in the head belong to the same run.
        // The run continues only if logical page g - 1 is the head's last written page.
        if (g > 0) {
            NandMtd_LocatePage(z, logical, g - 1, d, &pb, &pp);
        }
        T_NFTL_PAGEMAP* map = d->Coll != nullptr ? &d->Coll->Map : d->Map;
        if (pb == h && pp == f - 1) {
            if (f - 1 == 0) {
                s.BackCount = 1;
            } else if (map == nullptr) {
                // No map means a sequential block, where g pages precede page g. With a map, the
                // run's start gives the count: f = 20 and RunStart = 12 give 8. If the start is
                // not known, the previous page's spare supplies it, plus one.
                s.BackCount = (uint16_t)g;
            } else if (map->RunStart >= 0 && (uint32_t)map->RunStart <= f - 1) {
                s.BackCount = (uint16_t)(f - 1 - (uint32_t)map->RunStart + 1);
            } else {
                NftlSpare prev;
                s.BackCount = NandMtd_ReadSpare(z, h, f - 1, &prev) && prev.BackCount < f - 1 ? (uint16_t)(prev.BackCount + 1) : 1;
            }
        } else {
            s.BackCount = 0;
            // A jump starts a new run. WriteToHead uses the number of runs to decide whether the
            // next index page is worth writing.
            if (map != nullptr) {
                ++map->Runs;
                map->RunStart = (int16_t)f;
            }
        }
    }
    uint32_t written = 0;
    while (written < n) {
        uint8_t spares[NFTL_PAGES_PER_CALL_MAX * NFTL_SPARE_BYTES];
        uint32_t m = n - written < NFTL_PAGES_PER_CALL_MAX ? n - written : NFTL_PAGES_PER_CALL_MAX;
        for (uint32_t k = 0; k < m; ++k) {
            uint32_t i = written + k;
            NftlSpare p = s;
            // Pages after the first carry their own offset and a BackCount that grows by one. With
            // BackCount 8 at offset 30, the third page gets 10 and offset 32.
            if (i > 0) {
                p.Flag = (uint8_t)(s.Flag & 0x7F);
                p.Logical = (uint16_t)(g + i);
                p.BackCount = (uint16_t)(s.BackCount + i);
            }
            NftlSpare_Encode(p, spares + k * NFTL_SPARE_BYTES);
        }
        uint32_t w = NandMtd_WritePageRun(z, h, f + written, data + (size_t)written * z->PageBytes, spares, m);
        written += w;
        // A short write still counts the pages that reached the flash, so the caller can map those
        // and write the rest elsewhere.
        if (w < m) {
            *failed = true;
            break;
        }
    }
    return written;
}

// Writes to the head until the data, the free pages or a failed write ends the loop, and returns
// the pages written. It never adds a head: a short count sends NandMtd_ZoneWrite round again, and
// NandMtd_WriteChunk then puts a new block in front.
uint32_t NandMtd_WriteToHead(T_NFTL_ZONE* z, uint32_t logical, uint32_t o, uint32_t n, const uint8_t* data, bool* failed)
{
    uint32_t written = 0;
    while (n > 0 && !*failed) {
        T_NFTL_DESCRIPTOR* d = NandMtd_LoadDescriptor(z, logical);
        if (d->Head == NFTL_NONE || d->FreePages == 0) {
            break;
        }
        int32_t l = d->LastPage == NFTL_NONE ? -1 : (int32_t)d->LastPage;
        uint32_t cap;
        bool sequential = NandMtd_IsSequential(z, logical);
        if (!sequential) {
            T_NFTL_PAGEMAP* map = d->Coll != nullptr ? &d->Coll->Map : d->Map;
            // Away from an index position the run is cut at the next multiple of 32: after page 35
            // the cap is 31 - 3 = 28, which covers pages 36 to 63.
            if ((l + 1) % (int32_t)NFTL_INDEX_SPACING != 0) {
                cap = 31u - (uint32_t)(l % 32);
            } else if (l >= 0 && map != nullptr && map->Runs <= 4) {
                cap = 32;
            } else {
                if (!NandMtd_WriteIndexPage(z, logical, d)) {
                    *failed = true;
                    break;
                }
                // The index page is now the head's last page and the run count restarts. It took
                // one page of the group, hence the cap of 31, and it may have taken the last free
                // one.
                NandMtd_SetLastPage(z, logical, (uint16_t)(l + 1));
                if (map != nullptr) {
                    map->Runs = 0;
                    map->RunStart = -1;
                }
                d = NandMtd_LoadDescriptor(z, logical);
                if (d->FreePages == 0) {
                    break;
                }
                l = (int32_t)d->LastPage;
                cap = 31;
            }
        } else {
            cap = n;
        }
        // Example: with n = 50, a cap of 28 and 20 free pages, 20 pages are written in this round.
        uint32_t m = n < cap ? n : cap;
        m = m < d->FreePages ? m : d->FreePages;
        uint32_t f = (uint32_t)(l + 1);
        uint32_t w = NandMtd_WriteRun(z, logical, o, m, data, d, failed);
        if (w != 0) {
            // Only the w pages that were programmed enter the map, so after a failure the older
            // copies of the others stay valid. The descriptor is then dropped, as its last page
            // and free count are out of date.
            NandMtd_MapRun(z, logical, o, f, w, d);
            NandMtd_SetLastPage(z, logical, (uint16_t)(f + w - 1));
        }
        NandMtd_ForgetDescriptor(z);
        written += w;
        o += w;
        n -= w;
        data += (size_t)w * z->PageBytes;
        if (w < m) {
            *failed = true;
        }
    }
    return written;
}

// Host pages written into the old head of an open collection (pages not copied yet).
uint32_t NandMtd_WriteAhead(T_NFTL_ZONE* z, uint32_t logical, uint32_t o, uint32_t n, const uint8_t* data, T_NFTL_DESCRIPTOR* d)
{
    T_NFTL_COLLECTION* c = d->Coll;
    // The highest source in use is the newest block, the head from before the collection. It takes
    // host pages only while it has room, is not being retired, and the copy cursor has not reached
    // offset o.
    int32_t top = -1;
    for (int32_t i = 3; i >= 0; --i) {
        if (c->Src[i] != NFTL_NONE) {
            top = i;
            break;
        }
    }
    if (top < 0 || c->LastSrcPage >= (int32_t)Ppb(z) - 1 || NandMtd_IsRetired(c, c->Src[top]) || c->Cursor >= o) {
        return 0;
    }
    const uint32_t ppb = Ppb(z);
    // One page that is unmapped or already in a destination block sends the whole run to the new
    // head, so that a run is never split between old and new copies.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = NandMtd_MapGet(z, &c->Map, o + i);
        if (v == NandMtd_MapUnmapped(z) || v / ppb >= 4) {
            return 0;
        }
    }
    const uint16_t oldHead = c->Src[top];
    // With 64 pages per block and LastSrcPage 59, there is room for 4 pages (60 to 63); the caller
    // puts the remainder into the new head.
    uint32_t room = ppb - 1u - (uint32_t)c->LastSrcPage;
    n = n < room ? n : room;
    NftlSpare s;
    s.Flag = 0x7F;
    s.Generation = 0;
    s.Link = top > 0 ? c->Src[top - 1] : NFTL_LINK_NONE;
    s.Logical = (uint16_t)o;
    s.BackCount = 0;
    if (o > 0) {
        uint32_t v = NandMtd_MapGet(z, &c->Map, o - 1);
        if (v != NandMtd_MapUnmapped(z) && v / ppb == (uint32_t)top && (int32_t)(v % ppb) == c->LastSrcPage) {
            s.BackCount = (c->LastSrcPage == 0 || d->Map != nullptr) ? 1 : (uint16_t)o;
        }
    }
    uint32_t written = 0;
    while (written < n) {
        uint8_t spares[NFTL_PAGES_PER_CALL_MAX * NFTL_SPARE_BYTES];
        uint32_t m = n - written < NFTL_PAGES_PER_CALL_MAX ? n - written : NFTL_PAGES_PER_CALL_MAX;
        for (uint32_t k = 0; k < m; ++k) {
            NftlSpare p = s;
            p.Logical = (uint16_t)(o + written + k);
            p.BackCount = (uint16_t)(s.BackCount + written + k);
            NftlSpare_Encode(p, spares + k * NFTL_SPARE_BYTES);
        }
        const uint32_t first = (uint32_t)c->LastSrcPage + 1u;
        uint32_t w = NandMtd_WritePageRun(z, oldHead, first, data + (size_t)written * z->PageBytes, spares, m);
        // The collection's own map now points at the new copies in the source, which replace the
        // ones it had not copied yet.
        for (uint32_t k = 0; k < w; ++k) {
            NandMtd_MapSet(z, &c->Map, o + written + k, (uint32_t)top * ppb + first + k);
        }
        c->LastSrcPage = (int16_t)(first + w - 1u);
        written += w;
        if (w < m) {
            // After a failed program the old head counts as full, so nothing more is written into
            // it, and it is noted for retirement. The failure is not reported: the caller writes
            // the rest to the new head.
            c->LastSrcPage = (int16_t)(ppb - 1);
            NandMtd_NoteRetire(c, oldHead);
            break;
        }
    }
    return written;
}

// Drops a chain's base block (or the block a full sequential head extends) when nothing lives in
// it any more.
void ShortenChain(T_NFTL_ZONE* z, uint32_t logical, T_NFTL_DESCRIPTOR* d, bool sequential)
{
    const uint32_t ppb = Ppb(z);
    uint16_t base = NandMtd_ChainBlockAt(z, d->Head, d->ChainLen, 0);
    if (base == NFTL_NONE) {
        return;
    }
    if (!sequential) {
        // Map index 0 is the chain's oldest block. Without a map nobody can tell whether a live
        // page is left in it, so the chain stays as it is.
        T_NFTL_PAGEMAP* map = d->Map;
        if (map == nullptr) {
            return;
        }
        for (uint32_t p = 0; p < ppb; ++p) {
            uint32_t v = NandMtd_MapGet(z, map, p);
            if (v != NandMtd_MapUnmapped(z) && v / ppb == 0) {
                return;   // the base still holds a live page
            }
        }
        // Taking the base away moves each remaining block down one index, so map values drop by
        // one block: with 64 pages per block, 130 (block 2, page 2) becomes 66 (block 1, page 2).
        for (uint32_t p = 0; p < ppb; ++p) {
            uint32_t v = NandMtd_MapGet(z, map, p);
            if (v != NandMtd_MapUnmapped(z)) {
                NandMtd_MapSet(z, map, p, v - ppb);
            }
        }
    } else {
        // A full sequential head holds each page of the logical block, so the single block behind
        // it has nothing live left.
        if (d->FreePages != 0 || d->ChainLen != 2) {
            return;
        }
        NandMtd_DropPageMap(z, logical);
    }
    uint16_t head = d->Head;
    NandMtd_DropChain(z, head);
    NandMtd_FreeBlock(z, base);
    NandMtd_LoadChain(z, head);
    NandMtd_ForgetDescriptor(z);
}

// Decides whether the chain must be merged before n more pages go in. It also has a side effect:
// when no merge is needed, it may free the base block, which makes the caller's descriptor stale.
// The caller therefore has to refresh it after a false result too.
bool NandMtd_NeedsMerge(T_NFTL_ZONE* z, uint32_t logical, uint32_t n, T_NFTL_DESCRIPTOR* d)
{
    if (d->ChainLen >= 3 && d->Coll != nullptr) {
        return true;
    }
    bool sequential = NandMtd_IsSequential(z, logical);
    // The margin of 33 pages makes the merge start while the head still has room: for n = 10 it
    // begins at fewer than 43 free pages.
    if (d->ChainLen == 4 && !sequential && d->FreePages < n + 33) {
        return true;
    }
    if (d->ChainLen >= 2 && d->Coll == nullptr) {
        ShortenChain(z, logical, d, sequential);
        NandMtd_LoadDescriptor(z, logical);
    }
    return false;
}

// One chunk of a logical block: n pages from logical page o. Returns pages written.
uint32_t NandMtd_WriteChunk(T_NFTL_ZONE* z, uint32_t logical, uint32_t o, uint32_t n, const uint8_t* data, bool host, bool* failed)
{
    T_NFTL_DESCRIPTOR* d = NandMtd_RefreshDescriptor(z, logical);
    // A logical block without a chain starts with one block, marked sequential, and stays so as
    // long as writes follow one another from page 0.
    if (d->Head == NFTL_NONE) {
        uint16_t b = NandMtd_TakeFreeBlock(z, true);
        if (b == NFTL_NONE) {
            NFTL_PRINT("EXNFTL:malloc Block fail:File:%s,line:%d!\r\n", __FILE__, __LINE__);
            *failed = true;
            return 0;
        }
        NandMtd_ChainLink(z, b, NFTL_LINK_NONE);
        if (!NandMtd_SetHead(z, logical, b) || !NandMtd_SetSequential(z, logical, true) ||
            !NandMtd_SetLastPage(z, logical, NFTL_NONE)) {
            return 0;   // the zone was rebuilt under us: the caller starts over
        }
        NandMtd_ForgetDescriptor(z);
        d = NandMtd_RefreshDescriptor(z, logical);
    } else if (host && NandMtd_NeedsMerge(z, logical, n, d)) {
        // A collection that is already open is finished and 0 returned without a failure, so
        // NandMtd_ZoneWrite comes back with a chunk sized for the changed chain. A newly started
        // one stays open and the write goes on beside it.
        T_NFTL_COLLECTION* c = NandMtd_FindCollection(z, logical);
        if (c != nullptr) {
            NandMtd_Collect(z, c, 0xFFFF, false);
            NandMtd_ForgetDescriptor(z);
            return 0;
        }
        NandMtd_StartCollection(z, logical, NFTL_NONE);
        NandMtd_ForgetDescriptor(z);
        d = NandMtd_RefreshDescriptor(z, logical);
    } else {
        d = NandMtd_RefreshDescriptor(z, logical);
    }
    // Pages a collection has not copied yet go into its old head first. A new head is put in front
    // of the chain only for what is left, right before its first page is written: a head that
    // holds no page tells nobody after a restart which chain it extends.
    uint32_t done = 0;
    if (host && d->Coll != nullptr) {
        done = NandMtd_WriteAhead(z, logical, o, n, data, d);
        if (done == n) {
            return n;
        }
        NandMtd_ForgetDescriptor(z);
        d = NandMtd_RefreshDescriptor(z, logical);
    }
    if (d->Head != NFTL_NONE && d->FreePages == 0) {
        uint16_t b = NandMtd_TakeFreeBlock(z, true);
        // Pages that went into the collection's old head are still reported when no block is left,
        // so the caller does not write them twice.
        if (b == NFTL_NONE) {
            NFTL_PRINT("EXNFTL:malloc Block fail:file:%s,line:%d!\r\n", __FILE__, __LINE__);
            *failed = true;
            return done;
        }
        uint16_t old = d->Head;
        NandMtd_ChainLink(z, b, old);
        if (!NandMtd_SetHead(z, logical, b) || !NandMtd_SetLastPage(z, logical, NFTL_NONE)) {
            return done;
        }
        NandMtd_DropPageMap(z, logical);
        NandMtd_ForgetDescriptor(z);
        d = NandMtd_RefreshDescriptor(z, logical);
    }
    uint32_t next = d->LastPage == NFTL_NONE ? 0 : d->LastPage + 1u;
    // Sequential means that logical page p sits at page p of the head. If the next free page is 10
    // and the write starts at 20, that ends here. The map is fetched first, so that without one
    // the flag stays set and the write fails.
    if (NandMtd_IsSequential(z, logical) && o + done != next) {
        if (d->Coll == nullptr) {
            T_NFTL_PAGEMAP* m = NandMtd_GetPageMap(z, logical);
            if (m == nullptr) {
                *failed = true;
                return done;
            }
        }
        NandMtd_SetSequential(z, logical, false);
        NandMtd_ForgetDescriptor(z);
    }
    return done + NandMtd_WriteToHead(z, logical, o + done, n - done, data + (size_t)done * z->PageBytes, failed);
}

}  // namespace

// No logical block has the number -1, so the next NandMtd_RefreshDescriptor loads afresh. Whoever
// changes the head, last page or map has to call this.
void NandMtd_ForgetDescriptor(T_NFTL_ZONE* z) { z->Desc.Logical = -1; }

T_NFTL_DESCRIPTOR* NandMtd_LoadDescriptor(T_NFTL_ZONE* z, uint32_t logical)
{
    // A zone has one descriptor and the returned pointer leads to it. Loading another logical
    // block, even inside a called function, changes what earlier pointers show.
    T_NFTL_DESCRIPTOR& d = z->Desc;
    d = T_NFTL_DESCRIPTOR{};
    d.Logical = (int16_t)logical;
    d.Head = NandMtd_GetHead(z, logical);
    d.Coll = NandMtd_FindCollection(z, logical);
    if (d.Head == NFTL_NONE) {
        d.LastPage = NFTL_NONE;
        return &d;
    }
    d.LastPage = NandMtd_GetLastPage(z, logical);
    d.ChainLen = NandMtd_ChainLength(z, d.Head);
    d.FreePages = NandMtd_FreePagesInHead(z, logical);
    if (d.Coll != nullptr) {
        d.Map = &d.Coll->Map;
    } else if (!NandMtd_IsSequential(z, logical)) {
        d.Map = NandMtd_GetPageMap(z, logical);
    }
    d.Logical = (int16_t)logical;
    return &d;
}

T_NFTL_DESCRIPTOR* NandMtd_RefreshDescriptor(T_NFTL_ZONE* z, uint32_t logical)
{
    T_NFTL_DESCRIPTOR& d = z->Desc;
    // Catches a different logical block, a cached map reused for another block, and a collection
    // that has ended. It does not see a changed last page or chain, which is why the writers
    // forget the descriptor themselves.
    bool stale = d.Logical != (int16_t)logical || (d.Coll == nullptr && d.Map != nullptr && d.Map->Logical != (int16_t)logical) ||
                 (d.Coll != nullptr && !NandMtd_CollectionAlive(z, d.Coll));
    return stale ? NandMtd_LoadDescriptor(z, logical) : &d;
}

// Reads block by block and returns the number of pages delivered before the first unreadable one.
// Pages that were never written, or have been released, read as 0xFF and count as delivered.
uint32_t NandMtd_ZoneRead(T_NFTL_ZONE* z, uint8_t* buf, uint32_t first, uint32_t pages)
{
    if (z->Failed) {
        return 0;
    }
    const uint32_t ppb = Ppb(z);
    const uint32_t pb = z->PageBytes;
    const uint16_t freeBefore = z->FreeCount;
    uint32_t done = 0;
    uint8_t spare[8 * NFTL_SPARE_BYTES];
    while (done < pages) {
        const uint32_t logical = (first + done) / ppb;
        const uint32_t o = (first + done) % ppb;
        if (logical >= z->Logical) {
            break;
        }
        uint32_t n = pages - done < ppb - o ? pages - done : ppb - o;
        // A release still pending for this block is carried out first, so the read cannot return
        // the released data.
        if (z->PendFirst >= 0 && logical >= (uint32_t)z->PendFirst &&
            logical < (uint32_t)z->PendFirst + (uint32_t)z->PendCount) {
            NandMtd_ReleasePendingUpTo(z, logical);
        }
        T_NFTL_DESCRIPTOR* d = NandMtd_RefreshDescriptor(z, logical);
        if (z->Failed) {
            return done;
        }
        if (d->Head == NFTL_NONE && d->Coll == nullptr) {
            std::memset(buf + (size_t)done * pb, 0xFF, (size_t)n * pb);
            done += n;
            continue;
        }
        uint32_t i = 0;
        while (i < n) {
            d = NandMtd_RefreshDescriptor(z, logical);
            uint16_t b, p;
            NandMtd_LocatePage(z, logical, o + i, d, &b, &p);
            uint8_t* out = buf + (size_t)(done + i) * pb;
            if (b == NFTL_NONE) {
                std::memset(out, 0xFF, pb);
                ++i;
                continue;
            }
            // Neighbouring logical pages that also lie next to each other in one block are read in
            // a single call, at most 8, the number the spare buffer holds.
            uint32_t run = 1;
            while (i + run < n && run < 8) {
                uint16_t b2, p2;
                NandMtd_LocatePage(z, logical, o + i + run, d, &b2, &p2);
                if (b2 != b || p2 != p + run) {
                    break;
                }
                ++run;
            }
            uint32_t r = NandMtd_OpReadPages(z, b, p, out, spare, run);
            if (r == 1) {
                i += run;
                continue;
            }
            // The data is good but the block reads as worn, so its contents are moved. Locations
            // may change with that, and the loop refreshes the descriptor before the next page.
            if (r == 0xFFFE) {
                i += run;
                MoveAfterRead(z, logical, b, b);
                continue;
            }
            // Page by page: stop at the first page that fails.
            for (uint32_t k = 0; k < run; ++k) {
                uint8_t* pageOut = out + (size_t)k * pb;
                uint32_t r1 = NandMtd_OpReadPages(z, b, p + k, pageOut, spare, 1);
                // The failing page is filled with 0xFF and not counted: with done = 64, i = 8 and
                // k = 2 the result is 74, so the caller knows where the good data ends.
                if (r1 == 0) {
                    std::memset(pageOut, 0xFF, pb);
                    NFTL_PRINT("EXNFTL:Read Fail:file:%s,line:%d!\r\n", __FILE__, __LINE__);
                    MoveAfterRead(z, logical, b, b);
                    return done + i + k;
                }
                if (r1 == 0xFFFE) {
                    MoveAfterRead(z, logical, b, b);
                    d = NandMtd_RefreshDescriptor(z, logical);
                }
            }
            i += run;
        }
        done += n;
    }
    // A collection step is added only if this read changed the number of free blocks, by a release
    // or by moving data, and the zone now needs one.
    if (z->FreeCount != freeBefore && !z->WritesRefused && NandMtd_NeedsCollection(z)) {
        NandMtd_CollectStep(z);
    }
    return done;
}

bool NandMtd_MoveOffFailedHead(T_NFTL_ZONE* z, uint32_t logical)
{
    const uint16_t head = NandMtd_RefreshDescriptor(z, logical)->Head;
    if (head == NFTL_NONE) {
        return false;
    }
    T_NFTL_COLLECTION* c = NandMtd_FindCollection(z, logical);
    // The head whose program failed is handed over as the block to retire: an open collection is
    // moved off it, otherwise a new collection is started to empty it.
    bool moved = c != nullptr ? NandMtd_RescueCollection(z, c, head) : NandMtd_StartCollection(z, logical, head) != nullptr;
    NandMtd_ForgetDescriptor(z);
    if (!moved) {
        NFTL_PRINT("EXNFTL:no block to move logical block %d to, the zone takes no more writes\r\n", logical);
        // With no block to move to, the zone turns read-only: writes, releases and moves after
        // worn reads check this flag before they touch the flash.
        z->WritesRefused = 1;
    }
    return moved;
}

// Writes chunk by chunk and returns the pages stored, which may be fewer than asked. Calls with
// host false leave out the page count, pending releases, merges and the closing collection work.
uint32_t NandMtd_ZoneWrite(T_NFTL_ZONE* z, const uint8_t* buf, uint32_t first, uint32_t pages, bool host)
{
    if (z->Failed || z->WritesRefused) {
        return 0;
    }
    const uint32_t ppb = Ppb(z);
    if (host) {
        // The count stops at 65535 instead of wrapping, since a wrapped value would look like
        // little traffic.
        uint32_t hp = (uint32_t)z->HostPages + pages;
        z->HostPages = (uint16_t)(hp > 0xFFFF ? 0xFFFF : hp);
    }
    uint32_t done = 0;
    uint32_t failures = 0;
    while (done < pages) {
        const uint32_t logical = (first + done) / ppb;
        const uint32_t o = (first + done) % ppb;
        if (logical >= z->Logical || z->Failed || z->WritesRefused) {
            break;
        }
        // Each round works off one pending release, and then those up to this logical block, which
        // must not be left to drop the data written now.
        if (host && z->PendFirst >= 0) {
            NandMtd_ReleaseNext(z);
            NandMtd_ReleasePendingUpTo(z, logical);
        }
        uint32_t left = pages - done < ppb - o ? pages - done : ppb - o;
        T_NFTL_DESCRIPTOR* d = NandMtd_RefreshDescriptor(z, logical);
        uint32_t chunk = left;
        // The chunk ends where the head is full, so the next round can put a new head in front.
        // With 128 pages per block, offset 100, 100 pages to write and 20 free, the chunk is 20.
        if (d->Head != NFTL_NONE && d->FreePages != 0 && chunk > d->FreePages) {
            chunk = d->FreePages;
        }
        chunk = chunk > 64 ? 64 : chunk;
        bool failed = false;
        z->Restarted = 0;
        uint32_t w = NandMtd_WriteChunk(z, logical, o, chunk, buf + (size_t)done * z->PageBytes, host, &failed);
        done += w;
        // The zone was rebuilt during the chunk, so cached state is dropped and the rest is tried
        // again. The retry counts as a failure, which keeps repeated rebuilds from looping
        // forever.
        if (z->Restarted) {
            z->Restarted = 0;
            NandMtd_ForgetDescriptor(z);
            if (++failures > z->Blocks) break;
            continue;
        }
        if (!failed) {
            // A round may write nothing without failing, for example after it finished a merge.
            // Such rounds are counted against a larger limit, so the loop still ends.
            if (w == 0 && ++failures > 4u * z->Blocks) {
                break;
            }
            continue;
        }
        if (++failures > z->Blocks) {
            break;
        }
        if (NandMtd_RefreshDescriptor(z, logical)->Head == NFTL_NONE) {
            break;   // no block for a new chain
        }
        // The data must leave the failed head before the next try. If that is impossible, or fewer
        // than 2 free blocks remain, the pages written so far are returned.
        if (!NandMtd_MoveOffFailedHead(z, logical) || z->FreeCount < 2) {
            break;
        }
    }
    if (host) {
        if (NandMtd_NeedsCollection(z)) {
            if (z->Colls == nullptr) {
                NandMtd_CollectStep(z);
            }
            // The host's call pays for the clean-up: steps run until 16 blocks are free, no step
            // makes progress, or the zone's block count is reached.
            for (uint32_t guard = 0; z->FreeCount < 16 && guard < z->Blocks; ++guard) {
                if (!NandMtd_CollectStep(z)) {
                    break;
                }
            }
        }
        NandMtd_CollectPace(z);
        // Done last, so that the save block is claimed after the collection steps have had their
        // chance to free blocks.
        if (z->SaveBlock == NFTL_NONE && !z->WritesRefused) {
            NandMtd_ClaimSaveBlock(z);
        }
    }
    return done;
}
