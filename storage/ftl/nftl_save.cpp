// The save block (snapshots of the zone record and marker pages) and the snapshot's byte layout.
//
// A zone is clean while the newest page of its save block is a complete snapshot; the first NAND
// change after it appends a marker, so that a power loss before the next snapshot leaves a marker
// on top and the next start-up scans the zone.
#include <cstring>

#include "storage/ftl/nftl_zone.h"

namespace {

// Every run takes four bytes, First then Length, and all NFTL_MAX_RUNS slots are written whether
// used or not, so the fields after them keep fixed offsets. Run 2 lies at bytes 8 to 11. ReadRuns
// has to mirror this.
void WriteRuns(uint8_t* out, const NftlRun* runs)
{
    for (uint32_t i = 0; i < NFTL_MAX_RUNS; ++i) {
        NftlPut16(out + 4 * i, runs[i].First);
        NftlPut16(out + 4 * i + 2, runs[i].Length);
    }
}

void ReadRuns(const uint8_t* in, NftlRun* runs)
{
    for (uint32_t i = 0; i < NFTL_MAX_RUNS; ++i) {
        runs[i].First = NftlLe16(in + 4 * i);
        runs[i].Length = NftlLe16(in + 4 * i + 2);
    }
}

// Only runs from cur up to cnt are still in use, so earlier ones are not checked. cur equal to cnt
// is a valid, empty list.
bool RunsValid(const NftlRun* runs, uint8_t cur, uint8_t cnt, uint32_t blocks)
{
    if (cnt > NFTL_MAX_RUNS || cur > cnt) {
        return false;
    }
    for (uint32_t i = cur; i < cnt; ++i) {
        // The sum is made in 32 bits so that it cannot wrap: First 65535 with Length 2 gives 65537
        // and is refused, where 16 bits would give 1 and pass. A run may end exactly at blocks.
        if ((uint32_t)runs[i].First + runs[i].Length > blocks) {
            return false;
        }
    }
    return true;
}

// The chain store read from a snapshot: lengths from the top, entries from the bottom.
bool ChainStoreValid(const uint8_t* store, uint32_t blocks)
{
    // Counts the two-byte entries used by the chains walked so far. With chains of 3 and 2 entries
    // the top bytes are 3, 2, 0xFF going down; the end mark is met at c = 2 with entry = 5, so 10
    // + 3 = 13 bytes must fit in the store.
    uint32_t entry = 0;
    for (uint32_t c = 0; c < NFTL_CHAIN_STORE_BYTES; ++c) {
        uint8_t len = store[NFTL_CHAIN_STORE_BYTES - 1 - c];
        if (len == 0xFF) {
            return 2 * entry + c + 1 <= NFTL_CHAIN_STORE_BYTES;
        }
        // A length counts the closing NFTL_LINK_NONE, so the shortest chain is 2 and the longest
        // NFTL_MAX_CHAIN + 1. The size test comes before the entries are read, and keeps them from
        // running into the length bytes that grow down towards them.
        if (len < 2 || len > NFTL_MAX_CHAIN + 1 || 2 * (entry + len) + c + 1 > NFTL_CHAIN_STORE_BYTES) {
            return false;
        }
        for (uint32_t i = 0; i < len; ++i) {
            uint16_t b = NftlLe16(store + 2 * (entry + i));
            bool last = i + 1 == len;
            if (last ? b != NFTL_LINK_NONE : b >= blocks) {
                return false;
            }
        }
        entry += len;
    }
    // The length bytes filled the store without an 0xFF end mark, so nothing tells where the list
    // stops.
    return false;
}

NftlSpare MarkerSpare() { return NftlSpare_Special(NFTL_FLAG_MARKER, NFTL_LINK_SAVE); }
NftlSpare SnapshotSpare() { return NftlSpare_Special(NFTL_FLAG_SNAPSHOT, NFTL_LINK_SAVE); }

// A marker could not be written over a save block that may still end in a snapshot: the block
// is erased (an erased first block makes the next start-up scan) and retired; when neither can be
// done the snapshot might be loaded stale, so the zone takes no more writes.
void LoseSaveBlock(T_NFTL_ZONE* z)
{
    // SaveBlock is cleared before any NAND call, so a NandMtd_MarkDirty reached from below would
    // return at once and not come back here.
    uint16_t b = z->SaveBlock;
    z->SaveBlock = NFTL_NONE;
    z->Dirty = 0;
    if (b == NFTL_NONE) {
        return;
    }
    z->Dirty = 1;   // no marker for the erase below
    // Both steps are tried, and either one is enough: NandMtd_FindSnapshot skips a bad block and
    // stops at a first page that has no save link.
    bool erased = NandMtd_OpErase(z, b) != 0;
    bool marked = NandMtd_OpSetBad(z, b);
    z->Dirty = 0;
    if (!erased && !marked) {
        z->WritesRefused = 1;
    }
}

}  // namespace

// The layout must stay in step with NftlZone_Deserialize. Not all that is written is taken back:
// the release depth, the descriptor and the two chain positions are reset on reading.
void NftlZone_Serialize(const T_NFTL_ZONE* z, uint8_t* out)
{
    // Bytes that no field sets, such as the first one of the descriptor, are thus zero and not
    // left over from the buffer.
    std::memset(out, 0, NFTL_ZONE_RECORD_BYTES);
    out[NFTL_ZOFF_RELEASE_DEPTH] = z->ReleaseDepth;
    out[NFTL_ZOFF_REINIT] = z->Reinit;
    out[NFTL_ZOFF_DIRTY] = z->Dirty;
    NftlPut16(out + NFTL_ZOFF_HOST_PAGES, z->HostPages);
    NftlPut16(out + NFTL_ZOFF_BLOCKS, z->Blocks);
    NftlPut16(out + NFTL_ZOFF_LOGICAL, z->Logical);
    NftlPut16(out + NFTL_ZOFF_MAPPED, z->Mapped);
    NftlPut16(out + NFTL_ZOFF_BAD, z->Bad);
    // The value -1, meaning nothing pending, is stored as 0xFFFF and becomes -1 again through the
    // int16_t cast on reading.
    NftlPut16(out + NFTL_ZOFF_PEND_FIRST, (uint16_t)z->PendFirst);
    NftlPut16(out + NFTL_ZOFF_PEND_COUNT, (uint16_t)z->PendCount);
    NftlPut16(out + NFTL_ZOFF_CHAIN_LAST, z->ChainLastPos);
    NftlPut16(out + NFTL_ZOFF_CHAIN_AFTER, z->ChainAfterPos);
    NftlPut16(out + NFTL_ZOFF_FREE, z->FreeCount);
    NftlPut16(out + NFTL_ZOFF_LIST_TAKEN, z->ListTaken);
    NftlPut16(out + NFTL_ZOFF_LIST_LAST, z->ListLast);
    NftlPut16(out + NFTL_ZOFF_TABLE_BLOCK, z->TableBlock);
    for (uint32_t i = 0; i < NFTL_TABLE_SLOTS; ++i) {
        NftlPut16(out + NFTL_ZOFF_SLOTS + 2 * i, z->Slots[i]);
    }
    NftlPut16(out + NFTL_ZOFF_VICTIM_CURSOR, z->VictimCursor);
    NftlPut32(out + NFTL_ZOFF_FIRST_BLOCK, z->FirstBlock);
    NftlPut32(out + NFTL_ZOFF_CAPACITY, z->Capacity);
    uint8_t* d = out + NFTL_ZOFF_DESCRIPTOR;
    d[1] = z->Desc.Window;
    NftlPut16(d + 2, (uint16_t)z->Desc.Logical);
    NftlPut16(d + 4, z->Desc.LastPage);
    NftlPut16(d + 6, z->Desc.Head);
    NftlPut16(d + 8, z->Desc.ChainLen);
    NftlPut16(d + 10, z->Desc.FreePages);
    out[NFTL_ZOFF_ALLOC_CUR] = z->AllocCur;
    out[NFTL_ZOFF_ALLOC_CNT] = z->AllocCnt;
    WriteRuns(out + NFTL_ZOFF_ALLOC_RUNS, z->Alloc);
    out[NFTL_ZOFF_REL_CUR] = z->RelCur;
    out[NFTL_ZOFF_REL_CNT] = z->RelCnt;
    WriteRuns(out + NFTL_ZOFF_REL_RUNS, z->Rel);
    for (uint32_t w = 0; w < 4; ++w) {
        out[NFTL_ZOFF_WIN_FLAGS + w] = z->WinFlags[w];
        out[NFTL_ZOFF_WIN_USE + w] = z->WinUse[w];
        NftlPut16(out + NFTL_ZOFF_WIN_BASE + 2 * w, z->WinBase[w]);
    }
    for (uint32_t i = 0; i < 64; ++i) {
        NftlPut16(out + NFTL_ZOFF_WIN_STATE + 2 * i, z->WinState[i]);
        NftlPut16(out + NFTL_ZOFF_WIN_MAP + 2 * i, z->WinMap[i]);
    }
    std::memcpy(out + NFTL_ZOFF_CHAIN_STORE, z->ChainStore, NFTL_CHAIN_STORE_BYTES);
    // The in-memory part: only the page-map cache counters are written.
    NftlPut16(out + NFTL_ZONE_PERSISTENT_BYTES, z->MapCacheCount);
    NftlPut16(out + NFTL_ZONE_PERSISTENT_BYTES + 2, z->MapCacheLast);
}

// Fills o first and checks it afterwards, so after a false return o holds unchecked values and
// must not be used. expect supplies the geometry the record has to match and is not changed.
bool NftlZone_Deserialize(const uint8_t* in, NftlZoneData* o, const T_NFTL_ZONE* expect)
{
    std::memset((void*)o, 0, sizeof(*o));
    o->ReleaseDepth = 0;
    o->Reinit = in[NFTL_ZOFF_REINIT];
    o->Dirty = in[NFTL_ZOFF_DIRTY];
    o->HostPages = NftlLe16(in + NFTL_ZOFF_HOST_PAGES);
    o->Blocks = NftlLe16(in + NFTL_ZOFF_BLOCKS);
    o->Logical = NftlLe16(in + NFTL_ZOFF_LOGICAL);
    o->Mapped = NftlLe16(in + NFTL_ZOFF_MAPPED);
    o->Bad = NftlLe16(in + NFTL_ZOFF_BAD);
    o->PendFirst = (int16_t)NftlLe16(in + NFTL_ZOFF_PEND_FIRST);
    o->PendCount = (int16_t)NftlLe16(in + NFTL_ZOFF_PEND_COUNT);
    o->ChainLastPos = NftlLe16(in + NFTL_ZOFF_CHAIN_LAST);
    o->ChainAfterPos = NftlLe16(in + NFTL_ZOFF_CHAIN_AFTER);
    o->FreeCount = NftlLe16(in + NFTL_ZOFF_FREE);
    o->ListTaken = NftlLe16(in + NFTL_ZOFF_LIST_TAKEN);
    o->ListLast = NftlLe16(in + NFTL_ZOFF_LIST_LAST);
    o->TableBlock = NftlLe16(in + NFTL_ZOFF_TABLE_BLOCK);
    for (uint32_t i = 0; i < NFTL_TABLE_SLOTS; ++i) {
        o->Slots[i] = NftlLe16(in + NFTL_ZOFF_SLOTS + 2 * i);
    }
    o->VictimCursor = NftlLe16(in + NFTL_ZOFF_VICTIM_CURSOR);
    o->FirstBlock = NftlLe32(in + NFTL_ZOFF_FIRST_BLOCK);
    o->Capacity = NftlLe32(in + NFTL_ZOFF_CAPACITY);
    o->Desc = T_NFTL_DESCRIPTOR{};
    o->AllocCur = in[NFTL_ZOFF_ALLOC_CUR];
    o->AllocCnt = in[NFTL_ZOFF_ALLOC_CNT];
    ReadRuns(in + NFTL_ZOFF_ALLOC_RUNS, o->Alloc);
    o->RelCur = in[NFTL_ZOFF_REL_CUR];
    o->RelCnt = in[NFTL_ZOFF_REL_CNT];
    ReadRuns(in + NFTL_ZOFF_REL_RUNS, o->Rel);
    for (uint32_t w = 0; w < 4; ++w) {
        o->WinFlags[w] = in[NFTL_ZOFF_WIN_FLAGS + w];
        o->WinUse[w] = in[NFTL_ZOFF_WIN_USE + w];
        o->WinBase[w] = NftlLe16(in + NFTL_ZOFF_WIN_BASE + 2 * w);
    }
    for (uint32_t i = 0; i < 64; ++i) {
        o->WinState[i] = NftlLe16(in + NFTL_ZOFF_WIN_STATE + 2 * i);
        o->WinMap[i] = NftlLe16(in + NFTL_ZOFF_WIN_MAP + 2 * i);
    }
    std::memcpy(o->ChainStore, in + NFTL_ZOFF_CHAIN_STORE, NFTL_CHAIN_STORE_BYTES);

    // Everything read here is used as an index later: check it all.
    const uint32_t blocks = expect->Blocks;
    // A record made for another geometry or another zone is refused. Capacity is counted in pages:
    // 1000 logical blocks of 64 pages must give 64000.
    if (o->Blocks != blocks || o->Logical != expect->Logical || o->FirstBlock != expect->FirstBlock ||
        o->Capacity != (uint32_t)o->Logical * expect->PagePerBlock) {
        return false;
    }
    if (o->Mapped > o->Logical || o->Bad > blocks || o->FreeCount > blocks || o->TableBlock >= blocks) {
        return false;
    }
    // With PendFirst at -1 the count is not looked at. Otherwise both must be non-negative before
    // the casts, and the range may end at Logical but not beyond it.
    if (o->PendFirst != -1 &&
        (o->PendFirst < 0 || o->PendCount < 0 || (uint32_t)o->PendFirst + (uint32_t)o->PendCount > o->Logical)) {
        return false;
    }
    // PageBytes / 2 is the number of 16-bit entries that fit in a page, 1024 for a page of 2048
    // bytes. The limit itself is allowed.
    if (o->ListTaken > expect->PageBytes / 2u || o->ListLast > expect->PageBytes / 2u) {
        return false;
    }
    for (uint32_t i = 0; i < NFTL_TABLE_SLOTS; ++i) {
        if (o->Slots[i] != NFTL_NONE && o->Slots[i] >= expect->PagePerBlock) {
            return false;
        }
    }
    if (!RunsValid(o->Alloc, o->AllocCur, o->AllocCnt, blocks) || !RunsValid(o->Rel, o->RelCur, o->RelCnt, blocks)) {
        return false;
    }
    // The blocks held in the two run lists are part of the free ones, so together they cannot
    // exceed FreeCount. FreeCount may be larger.
    if (NandMtd_RunBlocks(o->Alloc, o->AllocCur, o->AllocCnt) + NandMtd_RunBlocks(o->Rel, o->RelCur, o->RelCnt) >
        o->FreeCount) {
        return false;
    }
    for (uint32_t w = 0; w < 4; ++w) {
        // Window bases are multiples of 16, and the loop below compares each with the earlier
        // ones, so that no two windows cover the same range.
        if (o->WinBase[w] % 16 != 0 || o->WinBase[w] >= NFTL_MAX_ZONE_BLOCKS) {
            return false;
        }
        for (uint32_t v = 0; v < w; ++v) {
            if (o->WinBase[v] == o->WinBase[w]) {
                return false;
            }
        }
    }
    for (uint32_t i = 0; i < 64; ++i) {
        if (o->WinMap[i] != NFTL_NONE && o->WinMap[i] >= blocks) {
            return false;
        }
    }
    if (!ChainStoreValid(o->ChainStore, blocks)) {
        return false;
    }
    // A cursor out of range does not cost the snapshot; it restarts at 0. The value Logical itself
    // is kept.
    if (o->VictimCursor > o->Logical) {
        o->VictimCursor = 0;
    }
    o->ChainLastPos = 0;
    o->ChainAfterPos = NFTL_NONE;
    return true;
}

// Walks down from the last page over the erased ones. In a block of 64 pages with 0 to 9 written,
// next ends as 10 and newestFlag is that of page 9. A fully erased block gives next 0 and flag
// 0xFF. On a spare that cannot be read the walk stops, and next is the page after it.
void NandMtd_SaveBlockCursor(T_NFTL_ZONE* z, uint16_t block, uint16_t* next, uint8_t* newestFlag, bool* readable)
{
    *next = z->PagePerBlock;
    *newestFlag = 0xFF;
    *readable = true;
    for (int32_t p = (int32_t)z->PagePerBlock - 1; p >= 0; --p) {
        NftlSpare s;
        if (!NandMtd_ReadSpare(z, block, (uint32_t)p, &s)) {
            *readable = false;
            return;
        }
        if (s.Link == NFTL_LINK_ERASED) {
            *next = (uint16_t)p;
            continue;
        }
        *newestFlag = s.Flag;
        return;
    }
}

// Does not test Dirty itself: each call with a save block in place appends another marker.
void NandMtd_MarkDirty(T_NFTL_ZONE* z)
{
    if (z->SaveBlock == NFTL_NONE) {
        return;
    }
    z->Dirty = 1;
    // A full block is erased to make room. If power fails before the marker is written, its first
    // page is erased and the next start-up still scans.
    if (z->SaveNext >= z->PagePerBlock) {
        if (NandMtd_OpErase(z, z->SaveBlock) == 0) {
            LoseSaveBlock(z);
            return;
        }
        z->SaveNext = 0;
        z->SnapFirst = 0;
    }
    // What counts is the flag in the spare; the search at start-up does not read the page data, so
    // the scratch buffer's contents do not matter.
    if (!NandMtd_WritePage(z, z->SaveBlock, z->SaveNext, NftlScratch(z), MarkerSpare())) {
        LoseSaveBlock(z);
        return;
    }
    ++z->SaveNext;
}

// Returns the save block when the zone is clean or the snapshot was written, and NFTL_NONE
// otherwise. Dirty is cleared only once all pages are on NAND, so a failure leaves the zone dirty.
uint16_t NandMtd_SaveSnapshot(T_NFTL_ZONE* z)
{
    if (z->Dirty == 0 || z->SaveBlock == NFTL_NONE) {
        return z->SaveBlock;
    }
    if (z->WritesRefused) {
        return NFTL_NONE;   // the marker on top of the save block makes the next start-up scan
    }
    // Blocks a scan found free and nobody erased yet: the snapshot cannot say which they are.
    if (z->Unverified != nullptr) {
        for (uint32_t b = 0; b < z->Blocks; ++b) {
            if (NandMtd_BitGet(z->Unverified, b) && NandMtd_OpErase(z, b) == 0) {
                NandMtd_BitSet(z->Unverified, b, false);
                NandMtd_OpSetBad(z, b);
            }
        }
    }
    const uint32_t k = NftlSnapshotPages(z->PageBytes);
    // A snapshot must lie in one block. With 64 pages and k = 4, SaveNext 60 still fits, while 61
    // would need page 64 and forces an erase.
    if ((uint32_t)z->SaveNext + k > z->PagePerBlock) {
        if (NandMtd_OpErase(z, z->SaveBlock) == 0) {
            NandMtd_OpSetBad(z, z->SaveBlock);
            z->SaveBlock = NandMtd_NewSaveBlock(z);
            if (z->SaveBlock == NFTL_NONE) {
                return NFTL_NONE;
            }
        }
        z->SaveNext = 0;
        z->SnapFirst = 0;
    }
    uint8_t* page = (uint8_t*)NFTL_ALLOC(z->PageBytes * k);
    if (page == nullptr) {
        return NFTL_NONE;
    }
    // The record is built again on each attempt, because marking a block bad and taking a new one
    // change the zone state it describes. The bound keeps failing blocks from looping forever.
    for (uint32_t attempt = 0; attempt <= z->Blocks; ++attempt) {
        // Clearing the pages also ends the summary list: the first unused entry reads 0 in its
        // word at offset 8, where NandMtd_LoadSnapshot stops.
        std::memset(page, 0, z->PageBytes * k);
        NftlZone_Serialize(z, page);
        uint32_t entry = 0;
        for (T_NFTL_COLLECTION* c = z->Colls; c != nullptr && entry < NFTL_SUMMARY_ENTRIES; c = c->Next) {
            // An entry has room for one destination and one source block; of the four slots the
            // last one set is taken.
            uint16_t dst = NFTL_NONE, src = NFTL_NONE;
            for (uint32_t i = 0; i < 4; ++i) {
                if (c->Dst[i] != NFTL_NONE) dst = c->Dst[i];
                if (c->Src[i] != NFTL_NONE) src = c->Src[i];
            }
            uint8_t* e = page + NFTL_SUMMARY_OFFSET + NFTL_SUMMARY_ENTRY_BYTES * entry;
            NftlPut16(e, dst);
            NftlPut16(e + 2, src);
            NftlPut16(e + 4, NFTL_NONE);
            NftlPut16(e + 6, (uint16_t)c->Logical);
            NftlPut32(e + 8, 1);
            ++entry;
        }
        bool ok = true;
        for (uint32_t i = 0; i < k && ok; ++i) {
            ok = NandMtd_WritePage(z, z->SaveBlock, z->SaveNext + i, page + i * z->PageBytes, SnapshotSpare());
        }
        if (ok) {
            // SnapFirst must take the old SaveNext before that moves past the k pages.
            z->SnapFirst = z->SaveNext;
            z->SaveNext = (uint16_t)(z->SaveNext + k);
            z->Dirty = 0;
            NFTL_FREE(page);
            return z->SaveBlock;
        }
        NandMtd_OpSetBad(z, z->SaveBlock);
        z->SaveBlock = NandMtd_NewSaveBlock(z);
        z->SaveNext = 0;
        z->SnapFirst = 0;
        if (z->SaveBlock == NFTL_NONE) {
            break;
        }
    }
    NFTL_FREE(page);
    return NFTL_NONE;
}

// Only the first block that is not bad is examined, since every path after the bad-block test
// returns. The zone is changed only on success, when SaveBlock, SaveNext and SnapFirst are set for
// NandMtd_LoadSnapshot.
bool NandMtd_FindSnapshot(T_NFTL_ZONE* z)
{
    for (uint32_t b = 0; b < z->Blocks; ++b) {
        if (NandMtd_OpIsBad(z, b)) {
            continue;
        }
        NftlSpare s;
        if (!NandMtd_ReadSpare(z, b, 0, &s) || s.Link != NFTL_LINK_SAVE) {
            return false;   // no snapshot on top: the scan decides what the block is
        }
        uint16_t next;
        uint8_t flag;
        bool readable;
        NandMtd_SaveBlockCursor(z, (uint16_t)b, &next, &flag, &readable);
        const uint32_t k = NftlSnapshotPages(z->PageBytes);
        if (!readable || flag != NFTL_FLAG_SNAPSHOT || next < k) {
            return false;   // a marker on top, or a page a power loss cut short: the scan erases it
        }
        // The cursor checked only the newest page. With next = 12 and k = 4 this checks pages 10,
        // 9 and 8, so a snapshot cut short above a marker is refused.
        for (uint32_t i = 1; i < k; ++i) {
            NftlSpare t;
            if (!NandMtd_ReadSpare(z, b, next - 1 - i, &t) || t.Flag != NFTL_FLAG_SNAPSHOT) {
                return false;
            }
        }
        z->SaveBlock = (uint16_t)b;
        z->SaveNext = next;
        z->SnapFirst = (uint16_t)(next - k);
        return true;
    }
    return false;
}

// Needs SaveBlock and SnapFirst as set by NandMtd_FindSnapshot. The record is decoded into a
// separate buffer, so a refused one does not overwrite the zone's data.
bool NandMtd_LoadSnapshot(T_NFTL_ZONE* z)
{
    const uint32_t k = NftlSnapshotPages(z->PageBytes);
    uint8_t* page = (uint8_t*)NFTL_ALLOC(z->PageBytes * k);
    uint8_t* spares = (uint8_t*)NFTL_ALLOC(NFTL_SPARE_BYTES * k);
    NftlZoneData* data = (NftlZoneData*)NFTL_ALLOC(sizeof(NftlZoneData));
    bool ok = page != nullptr && spares != nullptr && data != nullptr;
    if (ok && NandMtd_OpReadPages(z, z->SaveBlock, z->SnapFirst, page, spares, k) == 0) {
        NandMtd_OpSetBad(z, z->SaveBlock);
        z->SaveBlock = NFTL_NONE;
        ok = false;
    }
    if (ok && (!NftlZone_Deserialize(page, data, z) || NandMtd_OpIsBad(z, data->TableBlock))) {
        NFTL_PRINT("EXNFTL:snapshot of zone %d refused, scanning\r\n", z->FirstBlock);
        ok = false;
    }
    if (ok) {
        uint16_t bad = z->Bad;
        // Only the NftlZoneData part is replaced; members that belong to T_NFTL_ZONE alone,
        // outside that part, keep their values.
        static_cast<NftlZoneData&>(*z) = *data;
        if (z->Bad < bad) {
            z->Bad = bad;   // blocks the snapshot search marked bad
        }
        z->Desc = T_NFTL_DESCRIPTOR{};
        // Reopen the collections that were open when the snapshot was written.
        for (uint32_t i = 0; i < NFTL_SUMMARY_ENTRIES; ++i) {
            const uint8_t* e = page + NFTL_SUMMARY_OFFSET + NFTL_SUMMARY_ENTRY_BYTES * i;
            if (NftlLe32(e + 8) == 0) {
                break;
            }
            uint16_t dst = NftlLe16(e), src = NftlLe16(e + 2), logical = NftlLe16(e + 6);
            // An entry with a block or logical number out of range is skipped, while a zero word
            // at offset 8 ends the list.
            if (dst >= z->Blocks || src >= z->Blocks || logical >= z->Logical) {
                continue;
            }
            uint16_t h1[NFTL_MAX_CHAIN], h2[NFTL_MAX_CHAIN];
            uint32_t n1 = NandMtd_ReadChain(z, dst, h1, NFTL_MAX_CHAIN);
            uint32_t n2 = NandMtd_ReadChain(z, src, h2, NFTL_MAX_CHAIN);
            if (n1 != 0 && n2 != 0) {
                NandMtd_MergeChains(z, logical, h1, n1, h2, n2);
            }
        }
    }
    NFTL_FREE(page);
    NFTL_FREE(spares);
    NFTL_FREE(data);
    return ok;
}

// The new block starts with a marker, so start-up scans until a snapshot follows it. A block that
// refuses the marker is marked bad and another is tried; when none is left the zone goes on
// without a save block.
void NandMtd_ClaimSaveBlock(T_NFTL_ZONE* z)
{
    for (uint32_t attempt = 0; attempt <= z->Blocks; ++attempt) {
        uint16_t b = NandMtd_NewSaveBlock(z);
        if (b == NFTL_NONE) {
            z->SaveBlock = NFTL_NONE;
            return;
        }
        if (NandMtd_WritePage(z, b, 0, NftlScratch(z), MarkerSpare())) {
            z->SaveBlock = b;
            z->SaveNext = 1;
            z->SnapFirst = 0;
            z->Dirty = 1;
            return;
        }
        NandMtd_OpSetBad(z, b);
    }
    z->SaveBlock = NFTL_NONE;
}

// Prefers the first good block, because that is the only one NandMtd_FindSnapshot looks at. If it
// cannot be taken, the blocks are tried upwards from there, and what each holds decides how it may
// be freed. The caller sets SaveBlock and the cursors.
uint16_t NandMtd_NewSaveBlock(T_NFTL_ZONE* z)
{
    uint32_t start = 0;
    while (start < z->Blocks && NandMtd_OpIsBad(z, start)) {
        ++start;
    }
    if (start >= z->Blocks) {
        return NFTL_NONE;
    }
    if (NandMtd_TakeBlock(z, (uint16_t)start)) {
        return (uint16_t)start;
    }
    for (uint32_t b = start; b < z->Blocks; ++b) {
        if (NandMtd_OpIsBad(z, b)) {
            continue;
        }
        NftlSpare s;
        if (!NandMtd_ReadSpare(z, b, 0, &s)) {
            continue;
        }
        if (s.Link == NFTL_LINK_ERASED) {
            if (NandMtd_TakeBlock(z, (uint16_t)b)) {
                return (uint16_t)b;
            }
            continue;
        }
        if (s.Link == NFTL_LINK_TABLE) {
            // Only the table block in use has to be moved; another block with the table link is
            // passed over.
            if (b == z->TableBlock && !MoveNFTL(z, false)) {
                NFTL_PRINT("EXNFTL:it move nftl info fail!\n");
                return NFTL_NONE;
            }
            continue;
        }
        if (s.Link == NFTL_LINK_SAVE) {
            // The current save block is the one being replaced, so it is no candidate. Any other
            // block with the save link is erased and reused.
            if (b == z->SaveBlock) {
                continue;
            }
            if (NandMtd_OpErase(z, b) != 0) {
                return (uint16_t)b;
            }
            NandMtd_OpSetBad(z, b);
            continue;
        }
        // The top bit of the spare's logical field is not part of the number: 0x8005 gives logical
        // block 5.
        uint32_t logical = s.Logical & 0x7FFFu;
        if (logical >= z->Logical) {
            continue;
        }
        T_NFTL_COLLECTION* c = NandMtd_FindCollection(z, logical);
        if (c == nullptr) {
            c = NandMtd_StartCollection(z, logical, NFTL_NONE);
        }
        if (c == nullptr) {
            return NFTL_NONE;
        }
        // The block belongs to a logical block, which is collected to get it released. Whether
        // that worked is seen from NandMtd_TakeBlock; if not, the search goes on with the next
        // block.
        NandMtd_Collect(z, c, 0xFFFF, false);
        if (NandMtd_TakeBlock(z, (uint16_t)b)) {
            return (uint16_t)b;
        }
    }
    return NFTL_NONE;
}
