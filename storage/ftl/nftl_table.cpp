// The table block: block map, page-state table and free-block list as pages that are appended,
// never rewritten, found through the zone's 26-slot page index; moving the tables to a fresh
// block; rebuilding a zone whose tables cannot be read.
#include <cstring>
#include <utility>

#include "storage/ftl/nftl_zone.h"

namespace {

// Frees the buffer on each way out of a function. p is null when the allocation fails, so users
// test it before use.
struct PageBuffer {
    uint8_t* p = nullptr;
    explicit PageBuffer(uint32_t bytes) : p((uint8_t*)NFTL_ALLOC(bytes)) {}
    ~PageBuffer() { NFTL_FREE(p); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
};

// The link value marks the block as a table block. A scan treats such a block as stray and erases
// it, because it rebuilds the tables from the data blocks.
NftlSpare TableSpare() { return NftlSpare_Special(0xFF, NFTL_LINK_TABLE); }

// Bytes of one table kept in memory: every block's entry and a window's worth beyond.
uint32_t MemTableBytes(const T_NFTL_ZONE* z) { return 2u * ((uint32_t)z->Blocks + 16u); }

// The bytes [offset, offset + count) of a table kept in memory; null when it is not kept there or
// the range lies outside.
uint8_t* MemTable(const T_NFTL_ZONE* z, uint32_t offset, uint32_t count, uint32_t kind)
{
    // The free list has no copy in memory, so a request for it gives null, as does a range past
    // the end of one table.
    if (z->MemTables == nullptr || kind == NFTL_TABLE_FREE_LIST || offset + count > MemTableBytes(z)) {
        return nullptr;
    }
    // The block map comes first and the page states directly behind it. With 1000 blocks each
    // table takes 2032 bytes, so offset 20 of the page states lies at byte 2052.
    return z->MemTables + (kind == NFTL_TABLE_BLOCK_MAP ? 0 : MemTableBytes(z)) + offset;
}

}  // namespace

// Switches the zone to refusing writes and builds both tables in memory, from the table block's
// pages and then the windows. A further call finds MemTables set and changes nothing in it. False
// means there was no memory for the copy.
bool NandMtd_KeepTablesInMemory(T_NFTL_ZONE* z)
{
    // Set before the allocation, so the zone refuses writes even when the copy cannot be made.
    z->WritesRefused = 1;
    if (z->MemTables != nullptr) {
        return true;
    }
    const uint32_t bytes = MemTableBytes(z);
    uint8_t* mem = (uint8_t*)NFTL_ALLOC(2 * bytes);
    if (mem == nullptr) {
        return false;
    }
    std::memset(mem, 0xFF, 2 * bytes);
    // What the table block holds (a page that cannot be read leaves its entries unknown: all ones).
    PageBuffer buf(z->PageBytes);
    for (uint32_t kind : {(uint32_t)NFTL_TABLE_BLOCK_MAP, (uint32_t)NFTL_TABLE_PAGE_STATE}) {
        uint8_t* table = mem + (kind == NFTL_TABLE_BLOCK_MAP ? 0 : bytes);
        for (uint32_t n = 0; n < NftlTableSlotCount(kind) && n * z->PageBytes < bytes; ++n) {
            const uint16_t slot = z->Slots[NftlTableFirstSlot(kind) + n];
            // The last page may reach past the table: with 4032 bytes and 2048-byte pages, page 1
            // has 1984 bytes left to fill, and copying it whole would overrun the table.
            const uint32_t left = bytes - n * z->PageBytes;
            uint8_t spare[NFTL_SPARE_BYTES];
            if (z->TableBlock != NFTL_NONE && slot != NFTL_NONE && buf.p != nullptr &&
                NandMtd_OpReadPages(z, z->TableBlock, slot, buf.p, spare, 1) != 0) {
                std::memcpy(table + n * z->PageBytes, buf.p, left < z->PageBytes ? left : z->PageBytes);
            }
        }
    }
    // The windows are copied last so that their entries win over what the table pages hold.
    // Entries past the last logical block are left out.
    for (uint32_t w = 0; w < 4; ++w) {
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t logical = (uint32_t)z->WinBase[w] + i;
            if (logical < z->Logical) {
                NftlPut16(mem + 2 * logical, z->WinMap[16 * w + i]);
                NftlPut16(mem + bytes + 2 * logical, z->WinState[16 * w + i]);
            }
        }
    }
    // Published only when complete, because MemTable serves requests from it as soon as it is set.
    z->MemTables = mem;
    NFTL_PRINT("EXNFTL:zone at block %d takes no more writes, its tables stay in memory\r\n", z->FirstBlock);
    return true;
}

// Pages are appended, so the next free one follows the highest page named in any slot, the
// high-water slot included. Slots naming pages 3 and 7 with a high-water mark of 9 give 10, and an
// empty index gives 0.
uint32_t NandMtd_NextTablePage(const T_NFTL_ZONE* z)
{
    int32_t top = -1;
    for (uint32_t i = 0; i < NFTL_TABLE_SLOTS; ++i) {
        if (z->Slots[i] != NFTL_NONE && (int32_t)z->Slots[i] > top) {
            top = z->Slots[i];
        }
    }
    return (uint32_t)(top + 1);
}

// Copies count bytes of one table to dst, going through the slot index page by page, and returns
// 1, or 0 on failure. With 2048-byte pages, offset 2040 and count 16 take the last 8 bytes of page
// 0 and the first 8 of page 1. A failed read rebuilds the zone, after which the whole range is
// read again.
uint32_t NandMtd_GetNFTL(T_NFTL_ZONE* z, uint32_t offset, uint32_t count, uint8_t* dst, uint32_t kind)
{
    if (count == 0) {
        return 1;
    }
    if (const uint8_t* mem = MemTable(z, offset, count, kind)) {
        std::memcpy(dst, mem, count);
        return 1;
    }
    const uint32_t pb = z->PageBytes;
    const uint32_t base = NftlTableFirstSlot(kind);
    const uint32_t firstPage = offset / pb;
    const uint32_t lastPage = (offset + count - 1) / pb;
    if (lastPage >= NftlTableSlotCount(kind)) {
        return 0;
    }
    PageBuffer buf(pb);
    for (uint32_t attempt = 0; attempt <= z->Blocks; ++attempt) {
        if (z->Failed) {
            return 0;
        }
        bool restart = false;
        for (uint32_t n = firstPage; n <= lastPage && !restart; ++n) {
            uint32_t from = n == firstPage ? offset % pb : 0;
            uint32_t to = n == lastPage ? (offset + count - 1) % pb + 1 : pb;
            uint8_t* out = dst + (n * pb + from - offset);
            uint16_t slot = z->Slots[base + n];
            // This page of the table has never been written, so its entries read as all ones.
            if (slot == NFTL_NONE) {
                std::memset(out, 0xFF, to - from);
                continue;
            }
            // A whole page can go straight into dst. A partial one passes through buf, because the
            // read delivers a full page and would overrun the caller's range.
            bool whole = from == 0 && to == pb;
            uint8_t* into = whole ? out : buf.p;
            if (into == nullptr) {
                NFTL_PRINT("NandMtd_GetNFTL: it fail to malloc!");
                return 0;
            }
            uint8_t spare[NFTL_SPARE_BYTES];
            uint32_t r = z->TableBlock == NFTL_NONE || slot >= z->PagePerBlock
                             ? 0
                             : NandMtd_OpReadPages(z, z->TableBlock, slot, into, spare, 1);
            if (r == 0) {
                if (!NandMtd_DoWithMTDInfoErr(z)) {
                    return 0;
                }
                // The rebuild replaced the table block and the index, so bytes already copied
                // belong to the old tables and the range starts over.
                restart = true;
                break;
            }
            if (!whole) {
                std::memcpy(out, buf.p + from, to - from);
            }
            // The data read is still used, but the tables move on and the old block is retired.
            // The next turn takes its slot from the new index.
            if (r == 0xFFFE) {
                MoveNFTL(z, false);
            }
        }
        if (!restart) {
            return 1;
        }
    }
    return 0;
}

// No block to move the tables to: the zone takes no more writes and keeps its tables in memory
// (the table block keeps what it holds, for the next start-up's scan to erase).
static int32_t NoRoomForTables(T_NFTL_ZONE* z, uint32_t offset, uint32_t count, const uint8_t* src, uint32_t kind)
{
    // This sets WritesRefused, so the call below takes the in-memory branch of NandMtd_updateNFTL
    // and does not come back here.
    if (!NandMtd_KeepTablesInMemory(z)) {
        return -1;
    }
    return NandMtd_updateNFTL(z, offset, count, src, kind);
}

// Writes a byte range of one table by appending new copies of the pages it touches and pointing
// their slots at them. Returns the table block's number, which is not negative, or -1 on failure.
// A failed page write moves the tables to another block and starts the update again there.
int32_t NandMtd_updateNFTL(T_NFTL_ZONE* z, uint32_t offset, uint32_t count, const uint8_t* src, uint32_t kind)
{
    if (count == 0) {
        return z->TableBlock;
    }
    if (z->WritesRefused) {
        // Block map and page states change in memory; the free list is not kept (no block is
        // handed out any more).
        uint8_t* mem = NandMtd_KeepTablesInMemory(z) ? MemTable(z, offset, count, kind) : nullptr;
        if (mem == nullptr) {
            return -1;
        }
        std::memcpy(mem, src, count);
        return z->TableBlock;
    }
    const uint32_t pb = z->PageBytes;
    const uint32_t base = NftlTableFirstSlot(kind);
    const uint32_t firstPage = offset / pb;
    const uint32_t lastPage = (offset + count - 1) / pb;
    if (lastPage >= NftlTableSlotCount(kind)) {
        return -1;
    }
    const uint32_t l = lastPage - firstPage + 1;
    PageBuffer buf(pb);
    for (uint32_t attempt = 0; attempt <= z->Blocks; ++attempt) {
        if (z->Failed || z->TableBlock == NFTL_NONE) {
            return -1;
        }
        // MoveNFTL can end in a rebuild of the whole zone and still return 1. A changed count
        // shows that this happened; the tables then come from a fresh scan and the update is
        // dropped as out of date.
        const uint32_t reinits = z->ReinitCount;
        uint32_t e = NandMtd_NextTablePage(z);
        // The last page of the block is never used here: with 64 pages and l = 1, page 62 is still
        // written, while e = 63 leads to a move. The move packs the live pages together, so the
        // next page has to be worked out again.
        if (e + l > (uint32_t)z->PagePerBlock - 1u) {
            if (!MoveNFTL(z, true)) {
                return NoRoomForTables(z, offset, count, src, kind);
            }
            if (z->ReinitCount != reinits) {
                return z->TableBlock;
            }
            e = NandMtd_NextTablePage(z);
        }
        if (buf.p == nullptr) {
            NFTL_PRINT("NandMtd_updateNFTL: it fail to malloc!");
            return -1;
        }
        // Holds the index as it was before the slots are pointed at pages not yet written. It
        // serves to find the old copy of a partly changed page and to undo the change when a step
        // fails.
        uint16_t saved[NFTL_TABLE_SLOTS];
        std::memcpy(saved, z->Slots, sizeof(saved));
        for (uint32_t i = 0; i < l; ++i) {
            z->Slots[base + firstPage + i] = (uint16_t)(e + i);   // the full page number
        }
        bool moved = false;
        for (uint32_t i = 0; i < l; ++i) {
            uint32_t n = firstPage + i;
            uint32_t from = n == firstPage ? offset % pb : 0;
            uint32_t to = n == lastPage ? (offset + count - 1) % pb + 1 : pb;
            const uint8_t* page = src + (n * pb + from - offset);
            // A page changed only in part is completed from its old copy, or from all ones if it
            // has none, since a written page cannot be changed in place.
            if (from != 0 || to != pb) {
                uint16_t old = saved[base + n];
                if (old == NFTL_NONE) {
                    std::memset(buf.p, 0xFF, pb);
                } else {
                    uint8_t spare[NFTL_SPARE_BYTES];
                    if (NandMtd_OpReadPages(z, z->TableBlock, old, buf.p, spare, 1) == 0) {
                        // The tables are rebuilt from the chip: what this update held is stale now.
                        std::memcpy(z->Slots, saved, sizeof(saved));
                        if (!NandMtd_DoWithMTDInfoErr(z)) {
                            return -1;
                        }
                        return z->TableBlock;
                    }
                }
                std::memcpy(buf.p + from, page, to - from);
                page = buf.p;
            }
            if (!NandMtd_WritePage(z, z->TableBlock, e + i, page, TableSpare())) {
                NFTL_PRINT("NandMtd:it fails to write page in update nftl:%d!\r\n", kind);
                std::memcpy(z->Slots, saved, sizeof(saved));
                // Keep the pages used so far out of reach of the next update.
                if (z->Slots[NFTL_SLOT_HIGH_WATER] == NFTL_NONE || z->Slots[NFTL_SLOT_HIGH_WATER] < e + i) {
                    // If writing page 11 fails, the mark becomes 11 and NandMtd_NextTablePage
                    // gives at least 12, although no table slot names that page.
                    z->Slots[NFTL_SLOT_HIGH_WATER] = (uint16_t)(e + i);
                }
                // The block has failed a write, so false is passed to have it retired after the
                // move and not returned to the free pool.
                if (MoveNFTL(z, false)) {
                    moved = true;
                    break;
                }
                return NoRoomForTables(z, offset, count, src, kind);
            }
        }
        if (moved) {
            if (z->ReinitCount != reinits) {
                return z->TableBlock;
            }
            continue;
        }
        NandMtd_CheckTableRoom(z, 1);
        return z->TableBlock;
    }
    return -1;
}

// Moves the tables ahead of need when fewer than pages + 1 pages are left. True tells that a move
// was tried, not that it succeeded.
bool NandMtd_CheckTableRoom(T_NFTL_ZONE* z, uint32_t pages)
{
    if (pages == 0 || z->TableBlock == NFTL_NONE) {
        return false;
    }
    if (NandMtd_NextTablePage(z) + pages >= z->PagePerBlock) {
        MoveNFTL(z, true);
        return true;
    }
    return false;
}

// Copies the live table pages into a free block and switches the zone to it; superseded pages stay
// behind. eraseOld says whether the old block is freed or marked bad. Returns 0 when no block or
// memory is available. It also returns 1 after a failed read that led to a rebuild, so callers
// compare ReinitCount to notice that.
uint32_t MoveNFTL(T_NFTL_ZONE* z, bool eraseOld)
{
    NandMtd_CheckPool(z, true);
    PageBuffer buf(z->PageBytes);
    if (buf.p == nullptr) {
        NFTL_PRINT("EXNFTL:MoveNFTL: it fail to malloc!");
        return 0;
    }
    for (uint32_t attempt = 0; attempt <= z->Blocks; ++attempt) {
        uint16_t d = NandMtd_TakeFreeBlock(z, false);
        if (d == NFTL_NONE) {
            // The normal way gave no block, so the next one is taken straight from the runs in
            // Alloc, if they still hold any.
            if (z->FreeCount == 0 || NandMtd_RunBlocks(z->Alloc, z->AllocCur, z->AllocCnt) == 0) {
                NFTL_PRINT("EXNFTL:MoveNFTL: it fail to get free block!");
                return 0;
            }
            while (z->AllocCur < z->AllocCnt && z->Alloc[z->AllocCur].Length == 0) {
                ++z->AllocCur;
            }
            d = z->Alloc[z->AllocCur].First;
            ++z->Alloc[z->AllocCur].First;
            --z->Alloc[z->AllocCur].Length;
            --z->FreeCount;
            // The runs are dropped from memory after one block has been taken, while FreeCount
            // goes down by that block alone.
            z->AllocCur = z->AllocCnt = 0;
            std::memset(z->Alloc, 0, sizeof(z->Alloc));
            if (!NandMtd_EnsureErased(z, d)) {
                NandMtd_OpSetBad(z, d);
                continue;
            }
        }
        uint16_t slots[NFTL_TABLE_SLOTS];
        for (uint32_t i = 0; i < NFTL_TABLE_SLOTS; ++i) {
            slots[i] = NFTL_NONE;
        }
        uint16_t next = 0;
        bool writeFailed = false;
        // The high-water slot is left out: the new block is filled from page 0 without gaps, so
        // its mark starts empty. Slots naming pages 5 and 40 become 0 and 1.
        for (uint32_t s = 0; s < NFTL_SLOT_HIGH_WATER; ++s) {
            if (z->Slots[s] == NFTL_NONE) {
                continue;
            }
            uint8_t spare[NFTL_SPARE_BYTES];
            uint32_t r = z->TableBlock == NFTL_NONE ? 0 : NandMtd_OpReadPages(z, z->TableBlock, z->Slots[s], buf.p, spare, 1);
            // One table page is lost, so a copy would be incomplete. The new block goes back to
            // the pool and the tables are rebuilt by a scan.
            if (r == 0) {
                NandMtd_FreeBlock(z, d);
                NandMtd_DoWithMTDInfoErr(z);
                return 1;
            }
            // The page was delivered and is copied, but the old block is to be retired whatever
            // the caller asked for.
            if (r == 0xFFFE) {
                eraseOld = false;
            }
            if (!NandMtd_WritePage(z, d, next, buf.p, TableSpare())) {
                NandMtd_OpSetBad(z, d);
                NFTL_PRINT("NandMtd:it fails to write page in move nftl:%d!\r\n", s);
                writeFailed = true;
                break;
            }
            slots[s] = next++;
        }
        if (writeFailed) {
            continue;
        }
        // The zone switches only now that the pages are all copied. Until here Slots and
        // TableBlock still describe the old block, so a failed write can simply try another one.
        uint16_t old = z->TableBlock;
        std::memcpy(z->Slots, slots, sizeof(slots));
        z->TableBlock = d;
        if (old != NFTL_NONE) {
            if (eraseOld) {
                NandMtd_FreeBlock(z, old);
            } else {
                NandMtd_OpSetBad(z, old);
            }
        }
        return 1;
    }
    return 0;
}

// Rebuilds the zone by a forced scan into a separate record and then takes that over, so callers
// keep their pointer to z. Anything they derived from the old tables or index is out of date after
// it returns true. On failure it sets Failed, which ends the retry loops of NandMtd_GetNFTL and
// NandMtd_updateNFTL.
bool NandMtd_DoWithMTDInfoErr(T_NFTL_ZONE* z)
{
    NFTL_PRINT("it fails to load mtd,we will reinit information!\r\n");
    if (z->TableBlock != NFTL_NONE) {
        // Marked bad first, so that the scan passes over this block and does not choose it for the
        // new tables.
        NandMtd_OpSetBad(z, z->TableBlock);
    }
    T_NFTL_ZONE* fresh = (T_NFTL_ZONE*)NFTL_ALLOC(sizeof(T_NFTL_ZONE));
    if (fresh == nullptr) {
        NFTL_PRINT("NandMtd_DoWithMTDInfoErr: it fail to malloc!");
        z->Failed = 1;
        return false;
    }
    // ZoneInit leaves some fields for its caller to set, and a release after an early failure
    // needs null pointers.
    std::memset((void*)fresh, 0, sizeof(T_NFTL_ZONE));
    fresh->Medium = z->Medium;
    fresh->ForceScan = 1;   // the snapshot names the tables that just failed
    fresh->WritesRefused = z->WritesRefused;
    uint32_t bad = 0;
    // The reserve is worked out again as Blocks - Logical, so the new record has the same number
    // of logical blocks as the old one.
    if (!NandMtd_ZoneInit(z->Nand, fresh, z->FirstBlock, z->Blocks, (uint32_t)(z->Blocks - z->Logical), &bad)) {
        NFTL_PRINT("NandMtd_DoWithMTDInfoErr: it fail to RE-INIT nftl!");
        NandMtd_ZoneRelease(fresh);
        NFTL_FREE(fresh);
        z->Failed = 1;
        return false;
    }
    // Adopt the rebuilt record: its tables, pool, windows and the collections its scan reopened.
    T_NFTL_COLLECTION* old = z->Colls;
    // The old collections are freed before z->Colls is overwritten, as nothing else here would
    // still reach them.
    while (old != nullptr) {
        T_NFTL_COLLECTION* next = old->Next;
        NandMtd_FreeCollection(z, old);
        old = next;
    }
    static_cast<NftlZoneData&>(*z) = static_cast<const NftlZoneData&>(*fresh);
    NandMtd_ResetPageMaps(z);
    z->SnapFirst = fresh->SnapFirst;
    z->SaveNext = fresh->SaveNext;
    z->SaveBlock = fresh->SaveBlock;
    z->Colls = fresh->Colls;
    z->CollLast = fresh->CollLast;
    // The collections now belong to z. Without this, releasing fresh would free them.
    fresh->Colls = fresh->CollLast = nullptr;
    // By swapping, z gets the new array and fresh the old one, which goes when fresh is released.
    // The same holds for MemTables.
    std::swap(z->Unverified, fresh->Unverified);
    std::swap(z->MemTables, fresh->MemTables);
    z->WritesRefused = fresh->WritesRefused;
    for (uint32_t w = 0; w < 4; ++w) {
        z->WinUse[w] = 1;
    }
    z->Desc = T_NFTL_DESCRIPTOR{};
    z->Reinit = 1;
    z->Restarted = 1;
    // Callers compare this count before and after a call to learn that the tables were replaced
    // under them.
    z->ReinitCount++;
    NandMtd_ZoneRelease(fresh);
    NFTL_FREE(fresh);
    return true;
}
