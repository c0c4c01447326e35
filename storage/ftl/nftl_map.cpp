// The zone's map cache: four windows of 16 logical blocks over the block map and page-state
// tables, the chain store (chains of zone blocks kept in the zone record) and four page maps,
// with the lookups built on them.
#include <cstring>

#include "storage/ftl/nftl_zone.h"

namespace {

// --- Chain store: u16 entries from the bottom, length bytes (terminator included) from the top.

uint8_t Len(const T_NFTL_ZONE* z, uint32_t c) { return z->ChainStore[NFTL_CHAIN_STORE_BYTES - 1 - c]; }
// Length byte of chain `c`, counted down from the store's last byte. The length covers the blocks
// plus the terminator entry, so blocks 5 and 9 are stored as entries 5, 9, NFTL_LINK_NONE with
// length 3. The value 0xFF marks the end of the lengths, so no chain may reach it.
void SetLen(T_NFTL_ZONE* z, uint32_t c, uint8_t v) { z->ChainStore[NFTL_CHAIN_STORE_BYTES - 1 - c] = v; }
uint16_t Entry(const T_NFTL_ZONE* z, uint32_t i) { return NftlLe16(z->ChainStore + 2 * i); }
void SetEntry(T_NFTL_ZONE* z, uint32_t i, uint16_t v) { NftlPut16(z->ChainStore + 2 * i, v); }

// Counts length bytes until the 0xFF end mark; the bound stops the scan when no mark is found.
uint32_t ChainCount(const T_NFTL_ZONE* z)
{
    uint32_t c = 0;
    while (c < NFTL_CHAIN_STORE_BYTES && Len(z, c) != 0xFF) {
        ++c;
    }
    return c;
}

// Adds up the lengths before `chain`, since starts are not stored. With lengths 3 and 2, chain 2
// starts at entry 5.
uint32_t ChainStart(const T_NFTL_ZONE* z, uint32_t chain)
{
    uint32_t s = 0;
    for (uint32_t i = 0; i < chain; ++i) {
        s += Len(z, i);
    }
    return s;
}

// The extra 1 reserves the 0xFF end mark. One chain of three entries uses 6 + 1 + 1 = 8 bytes.
uint32_t FreeBytes(const T_NFTL_ZONE* z)
{
    uint32_t used = 2 * NandMtd_ChainStoreEntries(z) + ChainCount(z) + 1;
    return used >= NFTL_CHAIN_STORE_BYTES ? 0 : NFTL_CHAIN_STORE_BYTES - used;
}

// Finds the chain holding `block`; true with the chain number and entry index. The chain found
// last is tried first.
bool NandMtd_FindInChainStore(T_NFTL_ZONE* z, uint16_t block, uint32_t* chain, uint32_t* index)
{
    const uint8_t* store = z->ChainStore;
    uint32_t s = 0;
    for (uint32_t c = 0; c < NFTL_CHAIN_STORE_BYTES; ++c) {
        const uint32_t l = store[NFTL_CHAIN_STORE_BYTES - 1 - c];
        if (l == 0xFF) {
            break;
        }
        // Stops one short of the length so that the terminator entry is never taken for a block. A
        // hit at entry i therefore has an entry i + 1 in the same chain.
        for (uint32_t i = 0; i + 1 < l; ++i) {
            const uint8_t* e = store + 2 * (s + i);
            if ((uint16_t)(e[0] | (e[1] << 8)) == block) {
                *chain = c;
                *index = s + i;
                // Both are entry indexes: where the chain starts, and the entry after the hit.
                // NandMtd_LoadChain and NandMtd_NextInChain test them as shortcuts before they
                // search.
                z->ChainLastPos = (uint16_t)s;
                z->ChainAfterPos = (uint16_t)(s + i + 1);
                return true;
            }
        }
        s += l;
    }
    return false;
}

// Compares just the first entry of a chain, so a block stored further inside a chain is not found
// here, unlike in NandMtd_FindInChainStore.
bool StoreFindHead(T_NFTL_ZONE* z, uint16_t head, uint32_t* chain)
{
    const uint8_t* store = z->ChainStore;
    uint32_t s = 0;
    for (uint32_t c = 0; c < NFTL_CHAIN_STORE_BYTES; ++c) {
        const uint32_t l = store[NFTL_CHAIN_STORE_BYTES - 1 - c];
        if (l == 0xFF) {
            break;
        }
        if ((uint16_t)(store[2 * s] | (store[2 * s + 1] << 8)) == head) {
            *chain = c;
            z->ChainLastPos = (uint16_t)s;
            z->ChainAfterPos = (uint16_t)(s + 1);
            return true;
        }
        s += l;
    }
    return false;
}

// Closes the gap in both halves of the store. With lengths 3, 2, 4, removing chain 1 moves four
// entries from 5 down to 3, fills entries 7 and 8 with 0xFF and leaves lengths 3, 4, 0xFF. `chain`
// must exist. Chain numbers and entry indexes taken earlier are stale afterwards.
void RemoveChainAt(T_NFTL_ZONE* z, uint32_t chain)
{
    uint32_t n = ChainCount(z);
    uint32_t total = NandMtd_ChainStoreEntries(z);
    uint32_t s = ChainStart(z, chain);
    uint32_t l = Len(z, chain);
    std::memmove(z->ChainStore + 2 * s, z->ChainStore + 2 * (s + l), 2 * (total - s - l));
    std::memset(z->ChainStore + 2 * (total - l), 0xFF, 2 * l);
    for (uint32_t c = chain; c + 1 < n; ++c) {
        SetLen(z, c, Len(z, c + 1));
    }
    SetLen(z, n - 1, 0xFF);
    // A remembered start behind the gap moves down with its chain; one inside the removed chain
    // falls back to 0.
    if (z->ChainLastPos >= s + l) {
        z->ChainLastPos = (uint16_t)(z->ChainLastPos - l);
    } else if (z->ChainLastPos >= s) {
        z->ChainLastPos = 0;
    }
    // The entries behind the gap have moved, so the walk shortcut would point at the wrong place.
    z->ChainAfterPos = NFTL_NONE;
}

// Removes chains from the front until `bytes` are free; never the chain whose head is `keep`.
bool NandMtd_MakeChainRoom(T_NFTL_ZONE* z, uint32_t bytes, uint16_t keep)
{
    while (FreeBytes(z) < bytes) {
        uint32_t n = ChainCount(z);
        int32_t victim = -1;
        uint32_t s = 0;
        // First choice is a chain of one block (length 2) that starts within the first 160
        // entries: reading it back takes a single spare in NandMtd_ReadChain.
        for (uint32_t c = 0; c < n && s < 160; ++c) {
            if (Len(z, c) == 2 && Entry(z, s) != keep) {
                victim = (int32_t)c;
                break;
            }
            s += Len(z, c);
        }
        // Otherwise the first chain that is not `keep` goes, whatever its length.
        if (victim < 0) {
            s = 0;
            for (uint32_t c = 0; c < n; ++c) {
                if (Entry(z, s) != keep) {
                    victim = (int32_t)c;
                    break;
                }
                s += Len(z, c);
            }
        }
        // Nothing is left to remove but the kept chain, or the store is already empty.
        if (victim < 0) {
            return false;
        }
        RemoveChainAt(z, (uint32_t)victim);
    }
    return true;
}

// Stores `blocks`, newest first, as a new last chain and points both shortcuts at it, so a walk
// that starts at its head needs no search. It does not look for an existing copy; callers check or
// remove that first.
bool AppendChain(T_NFTL_ZONE* z, const uint16_t* blocks, uint32_t n, uint16_t keep)
{
    // Three blocks need 2 * 4 + 1 = 9 bytes: four entries with the terminator, and the length
    // byte. FreeBytes has already set the end mark aside.
    if (!NandMtd_MakeChainRoom(z, 2 * (n + 1) + 1, keep)) {
        return false;
    }
    uint32_t total = NandMtd_ChainStoreEntries(z);
    uint32_t c = ChainCount(z);
    for (uint32_t i = 0; i < n; ++i) {
        SetEntry(z, total + i, blocks[i]);
    }
    SetEntry(z, total + n, NFTL_LINK_NONE);
    SetLen(z, c, (uint8_t)(n + 1));
    // The new end mark is written only where it cannot land on the last entry.
    if (2 * (total + n + 1) + c + 1 < NFTL_CHAIN_STORE_BYTES) {
        SetLen(z, c + 1, 0xFF);
    }
    z->ChainLastPos = (uint16_t)total;
    z->ChainAfterPos = (uint16_t)(total + 1);
    return true;
}

// --- Page maps.

uint32_t MapValue(const T_NFTL_ZONE* z, uint32_t position, uint32_t page) { return position * z->PagePerBlock + page; }

// The blocks of the chain that starts at `head`, base first.
uint32_t ChainBaseFirst(T_NFTL_ZONE* z, uint16_t head, uint16_t* out)
{
    uint16_t tmp[NFTL_MAX_CHAIN];
    uint32_t n = 0;
    uint16_t b = head;
    // The length limit also ends the walk if the links run in a circle.
    while (b < z->Blocks && n < NFTL_MAX_CHAIN) {
        tmp[n++] = b;
        b = NandMtd_NextInChain(z, b);
    }
    // Turns the order round, because map positions count from the base: a chain 7, 5, 2 walked
    // from head 7 comes out as 2, 5, 7, so block 2 is position 0.
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = tmp[n - 1 - i];
    }
    return n;
}

}  // namespace

// The sum of the lengths, terminators included, which is also the index of the first free entry.
uint32_t NandMtd_ChainStoreEntries(const T_NFTL_ZONE* z)
{
    uint32_t n = ChainCount(z);
    uint32_t e = 0;
    for (uint32_t c = 0; c < n; ++c) {
        e += Len(z, c);
    }
    return e;
}

// --- Windows.

namespace {

// Replaces the least used window with the one that covers `logical`, after writing back what
// changed in the old one. False means the window was not loaded; NandMtd_WindowOf then decides
// whether to try again.
bool NandMtd_LoadWindow(T_NFTL_ZONE* z, uint32_t logical, int* window)
{
    int victim = 0;
    for (int w = 1; w < 4; ++w) {
        if (z->WinUse[w] < z->WinUse[victim]) {
            victim = w;
        }
    }
    // The new window starts level with the busiest one so that it is not replaced at once, and
    // taking the minimum off keeps the counts small. Counts 5, 3, 9, 4 pick window 1 and become 2,
    // 6, 6, 1.
    uint8_t lo = z->WinUse[victim], hi = 0;
    for (int w = 0; w < 4; ++w) {
        hi = z->WinUse[w] > hi ? z->WinUse[w] : hi;
    }
    z->WinUse[victim] = hi;
    for (int w = 0; w < 4; ++w) {
        z->WinUse[w] = (uint8_t)(z->WinUse[w] - lo);
    }
    // Table reads and writes can re-initialise the zone. A changed count means the window chosen
    // above may no longer hold what this function saw, so the load is given up.
    const uint32_t reinits = z->ReinitCount;
    uint8_t slice[32];
    // Bit 1 says that WinMap entries changed, bit 2 that WinState entries did. Both stay set until
    // both slices are written, so a failed attempt does not lose the change.
    if (z->WinFlags[victim] & 1) {
        for (uint32_t i = 0; i < 16; ++i) NftlPut16(slice + 2 * i, z->WinMap[16 * victim + i]);
        int32_t t = NandMtd_updateNFTL(z, 2u * z->WinBase[victim], 32, slice, NFTL_TABLE_BLOCK_MAP);
        if (t < 0 || z->ReinitCount != reinits) {
            return false;
        }
        // The write-back counts only when the block returned is the zone's current table block.
        if (t != z->TableBlock) {
            return false;
        }
    }
    if (z->WinFlags[victim] & 2) {
        for (uint32_t i = 0; i < 16; ++i) NftlPut16(slice + 2 * i, z->WinState[16 * victim + i]);
        int32_t t = NandMtd_updateNFTL(z, 2u * z->WinBase[victim], 32, slice, NFTL_TABLE_PAGE_STATE);
        if (t < 0 || z->ReinitCount != reinits || t != z->TableBlock) {
            return false;
        }
    }
    z->WinFlags[victim] = 0;
    // Windows begin at multiples of 16: logical 37 gives base 32, which is byte 64 of a table with
    // two bytes per entry.
    uint16_t base = (uint16_t)(logical / 16 * 16);
    uint8_t map[32], state[32];
    // Both slices go to local buffers first, so a failed read leaves the window's base and entries
    // as they were.
    if (!NandMtd_GetNFTL(z, 2u * base, 32, map, NFTL_TABLE_BLOCK_MAP) || z->ReinitCount != reinits ||
        !NandMtd_GetNFTL(z, 2u * base, 32, state, NFTL_TABLE_PAGE_STATE) || z->ReinitCount != reinits) {
        return false;
    }
    z->WinBase[victim] = base;
    for (uint32_t i = 0; i < 16; ++i) {
        uint16_t head = NftlLe16(map + 2 * i);
        // A head outside the zone becomes NFTL_NONE, so readers of WinMap meet a block of the zone
        // or NFTL_NONE.
        z->WinMap[16 * victim + i] = head < z->Blocks ? head : NFTL_NONE;
        z->WinState[16 * victim + i] = NftlLe16(state + 2 * i);
    }
    *window = victim;
    return true;
}

}  // namespace

// Returns the window that holds `logical`, loading it if needed, or -1. A hit raises the use count
// that NandMtd_LoadWindow compares. Any call may replace a window, so an earlier slot number must
// not be used after it.
int NandMtd_WindowOf(T_NFTL_ZONE* z, uint32_t logical)
{
    // A load that failed because the zone was re-initialised can succeed on the next pass; four
    // passes bound the retries.
    for (uint32_t attempt = 0; attempt < 4; ++attempt) {
        if (z->Failed || logical >= z->Logical) {
            return -1;
        }
        for (int w = 0; w < 4; ++w) {
            if (logical >= z->WinBase[w] && logical < (uint32_t)z->WinBase[w] + 16) {
                z->WinUse[w]++;
                return w;
            }
        }
        int w;
        if (NandMtd_LoadWindow(z, logical, &w)) {
            return w;
        }
        // Without a table block no window can be loaded, so the zone is marked failed and later
        // calls stop at the check above.
        if (z->TableBlock == NFTL_NONE) {
            z->Failed = 1;
            return -1;
        }
    }
    return -1;
}

// The slot of a logical block in the window arrays (WinMap, WinState), and its window in *window when
// asked for; -1 when its window cannot be loaded. A setter asks for `unchanged`: -1 also when loading
// the window re-initialised the zone, since the caller's view of the zone is then stale.
static int NandMtd_SlotOf(T_NFTL_ZONE* z, uint32_t logical, int* window, bool unchanged = false)
{
    const uint32_t reinits = z->ReinitCount;
    const int w = NandMtd_WindowOf(z, logical);
    if (w < 0 || (unchanged && z->ReinitCount != reinits)) {
        return -1;
    }
    if (window) {
        *window = w;
    }
    // Window 1 with base 64 holds logical 70 in slot 16 + 6 = 22.
    return 16 * w + (int)(logical - z->WinBase[w]);
}

// Reads the newest block of the logical block's chain, or NFTL_NONE when it is unmapped or its
// window cannot be loaded.
uint16_t NandMtd_GetHead(T_NFTL_ZONE* z, uint32_t logical)
{
    const int slot = NandMtd_SlotOf(z, logical, nullptr);
    if (slot < 0) {
        return NFTL_NONE;
    }
    uint16_t h = z->WinMap[slot];
    if (h >= z->Blocks) {
        return NFTL_NONE;
    }
    // Brings the chain into the store now, so that walks from this head find it there.
    NandMtd_LoadChain(z, h);
    return h;
}

// Changes the cached table entry only; NandMtd_LoadWindow writes it to flash when the window is
// replaced. False means nothing was changed.
bool NandMtd_SetHead(T_NFTL_ZONE* z, uint32_t logical, uint16_t block)
{
    int w;
    const int slot = NandMtd_SlotOf(z, logical, &w, true);
    if (slot < 0) {
        return false;
    }
    uint16_t& e = z->WinMap[slot];
    // Mapped follows entries that go between NFTL_NONE and a block. Replacing one head by another
    // leaves it alone.
    if (e == NFTL_NONE && block != NFTL_NONE) {
        ++z->Mapped;
    } else if (e != NFTL_NONE && block == NFTL_NONE && z->Mapped > 0) {
        --z->Mapped;
    }
    e = block;
    z->WinFlags[w] |= 1;
    return true;
}

bool NandMtd_SetLastPage(T_NFTL_ZONE* z, uint32_t logical, uint16_t page)
{
    int w;
    const int slot = NandMtd_SlotOf(z, logical, &w, true);
    if (slot < 0) {
        return false;
    }
    uint16_t& s = z->WinState[slot];
    // Replaces the page number in the low 15 bits and keeps the sequential mark. NFTL_NONE is
    // stored as NFTL_STATE_NO_PAGE, which reads back as an empty head, not as an unknown page.
    s = (uint16_t)((s & NFTL_STATE_SEQUENTIAL) | (page == NFTL_NONE ? NFTL_STATE_NO_PAGE : (page & 0x7FFF)));
    z->WinFlags[w] |= 2;
    return true;
}

bool NandMtd_IsSequential(T_NFTL_ZONE* z, uint32_t logical)
{
    int slot = NandMtd_SlotOf(z, logical, nullptr);
    if (slot < 0) {
        return false;
    }
    uint16_t s = z->WinState[slot];
    uint16_t v = s & 0x7FFF;
    // A number that is neither a page of the block nor NFTL_STATE_NO_PAGE means the state is not
    // known yet; with 64 pages, 100 would be such a value.
    if (v != NFTL_STATE_NO_PAGE && v >= z->PagePerBlock) {
        NandMtd_GetLastPage(z, logical);   // finds the form too
        // The slot is looked up again because the scan may have replaced windows.
        slot = NandMtd_SlotOf(z, logical, nullptr);
        if (slot < 0) {
            return false;
        }
        s = z->WinState[slot];
    }
    return (s & NFTL_STATE_SEQUENTIAL) != 0;
}

// Changes the sequential mark and leaves the page number as it is, so it can be called before or
// after NandMtd_SetLastPage.
bool NandMtd_SetSequential(T_NFTL_ZONE* z, uint32_t logical, bool on)
{
    int w;
    const int slot = NandMtd_SlotOf(z, logical, &w, true);
    if (slot < 0) {
        return false;
    }
    uint16_t& s = z->WinState[slot];
    s = on ? (uint16_t)(s | NFTL_STATE_SEQUENTIAL) : (uint16_t)(s & ~NFTL_STATE_SEQUENTIAL);
    z->WinFlags[w] |= 2;
    return true;
}

// Halves the range of candidate pages by reading spares, then steps down from the top of what is
// left. It relies on pages being written from 0 upwards. With 64 pages and 20 the last written,
// the halving ends at 20 to 21; page 21 is erased and 20 is returned.
uint16_t NandMtd_FindLastPage(T_NFTL_ZONE* z, uint16_t head, bool* sequential)
{
    *sequential = false;
    uint32_t lo = 0, hi = z->PagePerBlock - 1u;
    NftlSpare s;
    while (lo + 1 < hi) {
        uint32_t mid = (lo + hi) / 2;
        // An unreadable page counts as written here too, which keeps the search from settling
        // below it.
        if (!NandMtd_ReadSpare(z, head, mid, &s) || s.Link != NFTL_LINK_ERASED) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    // A page whose spare cannot be read counts as written (a program cut short): it is never
    // programmed again.
    for (int32_t p = (int32_t)hi; p >= 0; --p) {
        bool readable = NandMtd_ReadSpare(z, head, (uint32_t)p, &s);
        if (readable && s.Link == NFTL_LINK_ERASED) {
            continue;
        }
        // Sequential means that the last page ends a run that began at page 0 with logical pages
        // in place: last page 20 must carry Logical 20 and BackCount 20. For page 0 alone it is
        // enough that it is no index page.
        if (readable && (s.Flag & NFTL_FLAG_INDEX) == 0 && (p == 0 || (s.Logical == p && s.BackCount == p))) {
            *sequential = true;
        }
        return (uint16_t)p;
    }
    // No page is written or unreadable: the head is empty.
    return NFTL_NONE;
}

// Answers from the cached state when it can. For an unknown state it scans the head once and
// stores both the page and the sequential mark.
uint16_t NandMtd_GetLastPage(T_NFTL_ZONE* z, uint32_t logical)
{
    const int slot = NandMtd_SlotOf(z, logical, nullptr);
    if (slot < 0) {
        return NFTL_NONE;
    }
    uint16_t v = z->WinState[slot] & 0x7FFF;
    if (v == NFTL_STATE_NO_PAGE) {
        return NFTL_NONE;
    }
    if (v < z->PagePerBlock) {
        return v;
    }
    uint16_t head = NandMtd_GetHead(z, logical);
    if (head == NFTL_NONE) {
        return NFTL_NONE;
    }
    bool seq;
    uint16_t p = NandMtd_FindLastPage(z, head, &seq);
    // If either setter fails the page found is still returned, and a state left unknown is scanned
    // again next time.
    NandMtd_SetSequential(z, logical, seq);
    NandMtd_SetLastPage(z, logical, p);
    return p;
}

uint16_t NandMtd_FreePagesInHead(T_NFTL_ZONE* z, uint32_t logical)
{
    if (NandMtd_GetHead(z, logical) == NFTL_NONE) {
        return 0;
    }
    uint16_t last = NandMtd_GetLastPage(z, logical);
    // With 64 pages and last page 20, 43 remain; an empty head has all 64. An unmapped logical
    // block has none.
    return last == NFTL_NONE ? z->PagePerBlock : (uint16_t)(z->PagePerBlock - (last + 1));
}

// --- Chains.

uint32_t NandMtd_ReadChain(T_NFTL_ZONE* z, uint16_t head, uint16_t* blocks, uint32_t max)
{
    uint32_t n = 0;
    uint16_t b = head;
    NftlSpare first{}, prev{};
    while (b < z->Blocks) {
        NftlSpare s;
        if (NandMtd_OpIsBad(z, b)) {
            NFTL_PRINT("EXNFTL:it is Bad Block\r\n");
            // A bad or unreadable head is still reported, so the caller gets a chain of one block;
            // further down, such a block just ends the chain.
            if (b == head && n < max) blocks[n++] = b;
            break;
        }
        if (!NandMtd_ReadSpare(z, b, 0, &s)) {
            NFTL_PRINT("EXNFTL:it fails to RF:B:%x,P:0\r\n", b);
            if (b == head && n < max) blocks[n++] = b;
            break;
        }
        // An erased, save or table block belongs to no chain. When the head is one, the result is
        // 0 blocks.
        if (s.Link == NFTL_LINK_ERASED || s.Link == NFTL_LINK_SAVE || s.Link == NFTL_LINK_TABLE) {
            break;
        }
        // Blocks of one chain share the logical number, and the flag count falls by one, modulo
        // 128, with each step to an older block: after a block with count 0 comes one with 0x7F.
        if (n == 0) {
            first = s;
        } else if ((s.Logical & 0x7FFF) != (first.Logical & 0x7FFF) ||
                   ((s.Flag + 1) & 0x7F) != (prev.Flag & 0x7F)) {
            break;
        }
        if (n == max) {
            NFTL_PRINT("EXNFTL:ERR2\r\n");
            break;
        }
        // A link back to a block already listed would go round for ever.
        bool repeated = false;
        for (uint32_t i = 0; i < n; ++i) {
            repeated = repeated || blocks[i] == b;
        }
        if (repeated) {
            break;
        }
        blocks[n++] = b;
        prev = s;
        b = s.Link;
    }
    return n;
}

// Makes sure the chain from `head` is in the store, reading it from flash only when it is not
// there. A chain that cannot be read is not stored, and NandMtd_NextInChain then reports no next
// block.
void NandMtd_LoadChain(T_NFTL_ZONE* z, uint16_t head)
{
    if (head >= z->Blocks) {
        return;
    }
    // Nearly full means room for fewer than eight more entries. The shortcut below is skipped
    // then, so that the chain gets its chance to move.
    const bool nearlyFull = FreeBytes(z) / 2 < 8;
    if (!nearlyFull && z->ChainLastPos < NandMtd_ChainStoreEntries(z) && Entry(z, z->ChainLastPos) == head) {
        return;   // the chain found last
    }
    uint32_t ci, ii;
    if (StoreFindHead(z, head, &ci)) {
        // Stored: when the store is nearly full and the chain stands in its older half, move it to
        // the end, so that making room (which removes chains from the front) keeps chains in use.
        const uint32_t total = NandMtd_ChainStoreEntries(z);
        const uint32_t start = ChainStart(z, ci);
        if (nearlyFull && start < total / 2) {
            uint16_t blocks[NFTL_MAX_CHAIN + 1];
            // The length without the terminator, which AppendChain adds again. The blocks are
            // copied first because RemoveChainAt overwrites their entries.
            const uint32_t n = Len(z, ci) - 1u;
            for (uint32_t i = 0; i < n; ++i) {
                blocks[i] = Entry(z, start + i);
            }
            RemoveChainAt(z, ci);
            // The removal freed exactly the bytes this needs, so no other chain is pushed out.
            AppendChain(z, blocks, n, NFTL_NONE);
        }
        return;
    }
    // Storing it again would duplicate blocks; a walk can start in the middle of the longer chain
    // just as well.
    if (NandMtd_FindInChainStore(z, head, &ci, &ii)) {
        return;   // stored inside a longer chain
    }
    uint16_t blocks[NFTL_MAX_CHAIN];
    uint32_t n = NandMtd_ReadChain(z, head, blocks, NFTL_MAX_CHAIN);
    if (n != 0) {
        AppendChain(z, blocks, n, NFTL_NONE);
    }
}

// Returns the next older block, or NFTL_LINK_NONE at the end of the chain or when the block cannot
// be loaded.
uint16_t NandMtd_NextInChain(T_NFTL_ZONE* z, uint16_t block)
{
    // The entry after the last hit first: walks along a chain cost nothing more.
    const uint32_t after = z->ChainAfterPos;
    // The shortcut holds only if the entry before it is still `block`, since the store may have
    // changed since the last hit.
    if (after != NFTL_NONE && after >= 1 && after < NandMtd_ChainStoreEntries(z) && Entry(z, after - 1) == block) {
        uint16_t next = Entry(z, after);
        // At the terminator the position stays put, so a walk never runs on into the next chain.
        if (next != NFTL_LINK_NONE) {
            z->ChainAfterPos = (uint16_t)(after + 1);
        }
        return next;
    }
    uint32_t c, i;
    // Not in the store: load the chain that starts at this block and search once more.
    if (!NandMtd_FindInChainStore(z, block, &c, &i)) {
        NandMtd_LoadChain(z, block);
        if (!NandMtd_FindInChainStore(z, block, &c, &i)) {
            return NFTL_LINK_NONE;
        }
    }
    // The search never hits a terminator, so the entry after the hit belongs to the same chain.
    return Entry(z, i + 1);
}

// Counts the head even when its chain cannot be loaded, so a valid head gives at least 1.
uint16_t NandMtd_ChainLength(T_NFTL_ZONE* z, uint16_t head)
{
    if (head >= z->Blocks) {
        return 0;
    }
    uint16_t n = 0;
    uint16_t b = head;
    while (b < z->Blocks && n < NFTL_MAX_CHAIN) {
        ++n;
        b = NandMtd_NextInChain(z, b);
    }
    return n;
}

// Positions count from the base, walks start at the head. In the chain 7, 5, 2 of length 3,
// position 0 takes two steps and gives 2; position 2 takes none and gives 7.
uint16_t NandMtd_ChainBlockAt(T_NFTL_ZONE* z, uint16_t head, uint16_t chainLen, uint16_t position)
{
    if (position >= chainLen) {
        return NFTL_NONE;
    }
    uint16_t b = head;
    for (uint32_t steps = (uint32_t)chainLen - 1u - position; steps > 0 && b < z->Blocks; --steps) {
        b = NandMtd_NextInChain(z, b);
    }
    return b < z->Blocks ? b : NFTL_NONE;
}

// The reverse of NandMtd_ChainBlockAt: in the chain 7, 5, 2, block 5 is found after one step, at
// position 3 - 1 - 1 = 1.
uint16_t NandMtd_ChainPositionOf(T_NFTL_ZONE* z, uint16_t head, uint16_t chainLen, uint16_t block)
{
    uint16_t b = head;
    for (uint16_t i = 0; i < chainLen && b < z->Blocks; ++i) {
        if (b == block) {
            return (uint16_t)(chainLen - 1 - i);
        }
        b = NandMtd_NextInChain(z, b);
    }
    return NFTL_NONE;
}

// Records `block` as the new head in front of the chain that starts at `next`. It changes the
// store alone, not the links in flash.
void NandMtd_ChainLink(T_NFTL_ZONE* z, uint16_t block, uint16_t next)
{
    if (next == NFTL_LINK_NONE || next >= z->Blocks) {
        AppendChain(z, &block, 1, NFTL_NONE);
        return;
    }
    uint32_t c;
    // A stored chain below the block limit is extended in place; otherwise it is rebuilt further
    // down.
    if (StoreFindHead(z, next, &c) && Len(z, c) < NFTL_MAX_CHAIN + 1) {
        // Making room must not remove the chain being extended, hence `next` as the one to keep.
        if (FreeBytes(z) < 2 + 8 && !NandMtd_MakeChainRoom(z, 2 + 8, next)) {
            return;
        }
        // Making room renumbers the chains, so the number found before may be wrong.
        if (!StoreFindHead(z, next, &c)) {
            return;
        }
        uint32_t s = ChainStart(z, c);
        uint32_t total = NandMtd_ChainStoreEntries(z);
        // Opens one entry at the chain's start. Entries 5, 2, terminator become 7, 5, 2,
        // terminator when 7 is linked, and the length goes from 3 to 4.
        std::memmove(z->ChainStore + 2 * (s + 1), z->ChainStore + 2 * s, 2 * (total - s));
        SetEntry(z, s, block);
        SetLen(z, c, (uint8_t)(Len(z, c) + 1));
        z->ChainLastPos = (uint16_t)s;
        z->ChainAfterPos = (uint16_t)(s + 1);
        return;
    }
    // The old copy goes first, so that `next` does not stay behind as the head of a second chain.
    if (StoreFindHead(z, next, &c)) {
        RemoveChainAt(z, c);
    }
    uint16_t blocks[NFTL_MAX_CHAIN + 1];
    blocks[0] = block;
    // Room is left for the new head: one block here and at most NFTL_MAX_CHAIN - 1 read from
    // flash.
    uint32_t n = 1 + NandMtd_ReadChain(z, next, blocks + 1, NFTL_MAX_CHAIN - 1);
    AppendChain(z, blocks, n, NFTL_NONE);
}

// Forgets the chain only if `head` is its first entry; a block stored further inside a chain has
// no effect.
void NandMtd_DropChain(T_NFTL_ZONE* z, uint16_t head)
{
    uint32_t c;
    if (head < z->Blocks && StoreFindHead(z, head, &c)) {
        RemoveChainAt(z, c);
    }
}

// Returns the logical number, not a block, of the longest chain in the store. Chains that are not
// loaded are not considered, and on a tie the one stored first wins.
uint16_t NandMtd_LongestChain(T_NFTL_ZONE* z)
{
    uint32_t n = ChainCount(z);
    uint32_t best = 0, bestStart = 0, s = 0;
    for (uint32_t c = 0; c < n; ++c) {
        if (Len(z, c) > best) {
            best = Len(z, c);
            bestStart = s;
        }
        s += Len(z, c);
    }
    // Length 2 is one block and its terminator, so there is no older block in the chain.
    if (best <= 2) {
        return NFTL_NONE;
    }
    NftlSpare sp;
    if (!NandMtd_ReadSpare(z, Entry(z, bestStart), 0, &sp)) {
        return NFTL_NONE;
    }
    uint16_t logical = sp.Logical & 0x7FFF;
    return logical < z->Logical ? logical : NFTL_NONE;
}

// --- Page maps.

uint32_t NandMtd_MapBits(const T_NFTL_ZONE* z) { return (uint32_t)(z->PageShift & 0x7FFF) + 4u; }
// Rounds the packed entries up to bytes and adds four. At 64 pages of 10 bits that is 80 + 4 = 84:
// the entry of page 63 starts in byte 78, and the three-byte access reaches byte 80, past the
// packed data.
uint32_t NandMtd_MapBytes(const T_NFTL_ZONE* z) { return (z->PagePerBlock * NandMtd_MapBits(z) + 7u) / 8u + 4u; }
// All bits set stands for no page, so a real position and page must never add up to this value.
uint32_t NandMtd_MapUnmapped(const T_NFTL_ZONE* z) { return (1u << NandMtd_MapBits(z)) - 1u; }

// Entries are packed without gaps. With 10 bits, page 3 starts at bit 30: byte 3, shifted by 6.
// Three bytes are enough while the entry and its shift of up to 7 fit in 24 bits.
uint32_t NandMtd_MapGet(const T_NFTL_ZONE* z, const T_NFTL_PAGEMAP* map, uint32_t page)
{
    const uint32_t bits = NandMtd_MapBits(z);
    const uint32_t off = page * bits;
    const uint8_t* p = map->Bits + off / 8;
    uint32_t window = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    return (window >> (off % 8)) & ((1u << bits) - 1u);
}

void NandMtd_MapSet(const T_NFTL_ZONE* z, T_NFTL_PAGEMAP* map, uint32_t page, uint32_t value)
{
    const uint32_t bits = NandMtd_MapBits(z);
    const uint32_t off = page * bits;
    uint8_t* p = map->Bits + off / 8;
    uint32_t window = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    // Covers this entry's bits alone, so neighbours that share its bytes survive. A value that is
    // too wide is cut.
    uint32_t mask = ((1u << bits) - 1u) << (off % 8);
    window = (window & ~mask) | ((value << (off % 8)) & mask);
    p[0] = (uint8_t)window;
    p[1] = (uint8_t)(window >> 8);
    p[2] = (uint8_t)(window >> 16);
}

// Fills `map` with the newest place of each logical page, as position in the chain times pages per
// block plus page. `blocks` must be base first. The walk goes from the newest page downwards, and
// an entry once set is not replaced, so newer data wins.
void NandMtd_BuildChainMap(T_NFTL_ZONE* z, const uint16_t* blocks, uint32_t n, uint16_t lastPage, bool sequential,
                           T_NFTL_PAGEMAP* map)
{
    const uint32_t ppb = z->PagePerBlock;
    const uint32_t none = NandMtd_MapUnmapped(z);
    // Filling with ones makes every entry unmapped.
    std::memset(map->Bits, 0xFF, NandMtd_MapBytes(z));
    map->Runs = 0;
    map->RunStart = -1;
    if (n == 0) {
        return;
    }
    // No spare has to be read. With two blocks of 64 pages and last page 20, page 5 maps to 64 + 5
    // = 69 in the head and page 30 to 30 in the base.
    if (sequential) {
        uint32_t above = 0;
        if (lastPage != NFTL_NONE) {
            for (uint32_t p = 0; p <= lastPage && p < ppb; ++p) {
                NandMtd_MapSet(z, map, p, MapValue(z, n - 1, p));
            }
            above = lastPage + 1u;
        }
        if (n > 1) {
            // Above the head's last page: the same page of the block the head extends.
            for (uint32_t p = above; p < ppb; ++p) {
                NandMtd_MapSet(z, map, p, MapValue(z, n - 2, p));
            }
        }
        map->Runs = 1;
        map->RunStart = 0;
        return;
    }
    uint8_t* page = (uint8_t*)NFTL_ALLOC(z->PageBytes);
    int32_t pos = (int32_t)n - 1;
    int32_t pg = lastPage == NFTL_NONE ? -1 : (int32_t)lastPage;
    if (pg < 0) {
        pos -= 1;   // an empty head: its older block is the one to walk
        pg = (int32_t)ppb - 1;
    }
    // Zero means the walk starts in the base itself; pages it does not find then stay unmapped.
    const int32_t top = pos;
    bool indexUsed = false;
    bool firstRun = true;
    while (pos >= 0 && pg >= 0) {
        uint16_t b = blocks[pos];
        NftlSpare s;
        // A page that cannot be read, or is erased, says nothing about its content, so the walk
        // steps to the one below.
        if (!NandMtd_ReadSpare(z, b, (uint32_t)pg, &s) || s.Link == NFTL_LINK_ERASED) {
            --pg;
            continue;
        }
        if (s.Flag & NFTL_FLAG_INDEX) {
            uint8_t spare[NFTL_SPARE_BYTES];
            // Without a page buffer the index cannot be read and is treated like an unreadable
            // one.
            if (page != nullptr && NandMtd_OpReadPages(z, b, (uint32_t)pg, page, spare, 1) != 0) {
                for (uint32_t lp = 0; lp < ppb; ++lp) {
                    if (NandMtd_MapGet(z, map, lp) != none) {
                        continue;
                    }
                    // The index holds four bytes per logical page, block then page. The block is
                    // turned into its position in the chain; one that is not in the chain leaves
                    // the page unmapped.
                    uint16_t eb = NftlLe16(page + 4 * lp), ep = NftlLe16(page + 4 * lp + 2);
                    if (ep >= ppb) {
                        continue;
                    }
                    for (uint32_t i = 0; i < n; ++i) {
                        if (blocks[i] == eb) {
                            NandMtd_MapSet(z, map, lp, MapValue(z, i, ep));
                            break;
                        }
                    }
                }
                // The index accounts for the remaining pages, so the walk ends and the base is not
                // used as a fallback.
                indexUsed = true;
                break;
            }
            // Unreadable index: go on below it, into the next older block from page 0.
            if (--pg < 0 && pos > 0) {
                --pos;
                pg = (int32_t)ppb - 1;
            }
            continue;
        }
        // The spare of page 0 carries the number of the logical block, not a page number, so it is
        // handled apart: the page holds logical page 0 and ends the walk.
        if (pg == 0) {
            if (NandMtd_MapGet(z, map, 0) == none) {
                NandMtd_MapSet(z, map, 0, MapValue(z, (uint32_t)pos, 0));
            }
            break;
        }
        uint32_t g = s.Logical, k = s.BackCount;
        // Also keeps the subtractions below from going under zero.
        if (g >= ppb || k > (uint32_t)pg || k > g) {
            --pg;   // not a data page of this logical block
            continue;
        }
        // One spare describes a whole run. Page 20 with Logical 9 and BackCount 3 puts logical
        // pages 6 to 9 at pages 17 to 20; the walk goes on at page 16.
        for (uint32_t j = 0; j <= k; ++j) {
            if (NandMtd_MapGet(z, map, g - j) == none) {
                NandMtd_MapSet(z, map, g - j, MapValue(z, (uint32_t)pos, (uint32_t)pg - j));
            }
        }
        ++map->Runs;
        // The walk goes downwards, so the first run met is the newest; RunStart is its lowest
        // page, 17 in that case.
        if (firstRun) {
            map->RunStart = (int16_t)((uint32_t)pg - k);
            firstRun = false;
        }
        pg = pg - (int32_t)k - 1;
    }
    // Pages the walk did not find live in the same page of the base (a sequential block), unless the
    // walk went through the base itself.
    if (!indexUsed && top > 0) {
        for (uint32_t p = 0; p < ppb; ++p) {
            if (NandMtd_MapGet(z, map, p) == none) {
                NandMtd_MapSet(z, map, p, MapValue(z, 0, p));
            }
        }
    }
    NFTL_FREE(page);
}

// Returns the cached map of `logical`, or builds one in a free or replaced slot. The pointer leads
// into the cache, so a later call for another logical block may overwrite it. Null means there is
// no cache.
T_NFTL_PAGEMAP* NandMtd_GetPageMap(T_NFTL_ZONE* z, uint32_t logical)
{
    if (z->MapCache == nullptr) {
        return nullptr;
    }
    T_NFTL_PAGEMAP* hit = nullptr;
    uint16_t topStamp = 0;
    for (uint32_t i = 0; i < z->MapCacheCount; ++i) {
        T_NFTL_PAGEMAP* m = &z->MapCache[i];
        topStamp = m->Stamp > topStamp ? m->Stamp : topStamp;
        if (m->InUse && m->Logical == (int16_t)logical) {
            hit = m;
            z->MapCacheLast = (uint16_t)i;
        }
    }
    // A hit does not renew the stamp, so the slot replaced below is the one built longest ago.
    if (hit != nullptr) {
        return hit;
    }
    uint32_t pick = 0;
    bool empty = false;
    for (uint32_t i = 0; i < z->MapCacheCount; ++i) {
        if (!z->MapCache[i].InUse) {
            pick = i;
            empty = true;
            break;
        }
    }
    if (!empty) {
        for (uint32_t i = 1; i < z->MapCacheCount; ++i) {
            if (z->MapCache[i].Stamp < z->MapCache[pick].Stamp) {
                pick = i;
            }
        }
    }
    T_NFTL_PAGEMAP* m = &z->MapCache[pick];
    // Taken out of use before the rebuild, so the half-built map cannot be found under its old
    // logical number.
    m->InUse = 0;
    m->Logical = -1;
    uint16_t head = NandMtd_GetHead(z, logical);
    uint16_t blocks[NFTL_MAX_CHAIN];
    // Without a head the map is built from zero blocks and stays unmapped throughout.
    uint32_t n = head == NFTL_NONE ? 0 : ChainBaseFirst(z, head, blocks);
    uint16_t last = NandMtd_GetLastPage(z, logical);
    bool seq = NandMtd_IsSequential(z, logical);
    NandMtd_BuildChainMap(z, blocks, n, last, seq, m);
    m->InUse = 1;
    m->Logical = (int16_t)logical;
    // Stamps restart before they wrap: the others become 0 and this map gets 1, so it still counts
    // as the newest.
    if (topStamp == 0xFFFF) {
        for (uint32_t i = 0; i < z->MapCacheCount; ++i) {
            z->MapCache[i].Stamp = 0;
        }
        topStamp = 0;
    }
    m->Stamp = (uint16_t)(topStamp + 1);
    z->MapCacheLast = (uint16_t)pick;
    return m;
}

// A hit in NandMtd_GetPageMap is not checked against the chain, so a map must be dropped when the
// chain changes in a way not entered through NandMtd_MapRun.
void NandMtd_DropPageMap(T_NFTL_ZONE* z, uint32_t logical)
{
    for (uint32_t i = 0; i < z->MapCacheCount; ++i) {
        if (z->MapCache[i].Logical == (int16_t)logical) {
            z->MapCache[i].InUse = 0;
            z->MapCache[i].Logical = -1;
        }
    }
}

// Empties the slots without freeing their bit storage, which is used again by the next build.
void NandMtd_ResetPageMaps(T_NFTL_ZONE* z)
{
    for (uint32_t i = 0; i < z->MapCacheCount; ++i) {
        z->MapCache[i].InUse = 0;
        z->MapCache[i].Logical = -1;
        z->MapCache[i].Stamp = 0;
    }
}

// Finds the block and page that hold a logical page; both outputs stay NFTL_NONE when it has none.
// The source is the collection's map, the order of a sequential head, or the descriptor's map, in
// that sequence.
void NandMtd_LocatePage(T_NFTL_ZONE* z, uint32_t logical, uint32_t page, T_NFTL_DESCRIPTOR* d, uint16_t* block,
                        uint16_t* phys)
{
    *block = NFTL_NONE;
    *phys = NFTL_NONE;
    const uint32_t ppb = z->PagePerBlock;
    if (d->Coll != nullptr) {
        uint32_t v = NandMtd_MapGet(z, &d->Coll->Map, page);
        if (v == NandMtd_MapUnmapped(z)) {
            return;
        }
        uint32_t pos = v / ppb;
        // In a collection, positions 0 to 3 are source blocks and 4 to 7 destinations. With 64
        // pages, value 330 is position 5, page 10, thus Dst[1].
        uint16_t b = pos < 4 ? d->Coll->Src[pos] : pos < 8 ? d->Coll->Dst[pos - 4] : NFTL_NONE;
        if (b < z->Blocks) {
            *block = b;
            *phys = (uint16_t)(v % ppb);
        }
        return;
    }
    if (d->Head == NFTL_NONE) {
        return;
    }
    if (d->Map == nullptr) {   // sequential head
        // With last page 20, page 5 is in the head and page 30 in the same page of the next older
        // block.
        if (d->LastPage != NFTL_NONE && page <= d->LastPage) {
            *block = d->Head;
            *phys = (uint16_t)page;
        } else if (d->ChainLen > 1) {
            uint16_t older = NandMtd_NextInChain(z, d->Head);
            if (older < z->Blocks) {
                *block = older;
                *phys = (uint16_t)page;
            }
        }
        return;
    }
    uint32_t v = NandMtd_MapGet(z, d->Map, page);
    if (v == NandMtd_MapUnmapped(z)) {
        return;
    }
    // ChainLen must match the chain from Head, since the steps are counted from it. Positions
    // count from the base, so putting a block in front does not change the older ones.
    uint16_t b = NandMtd_ChainBlockAt(z, d->Head, d->ChainLen, (uint16_t)(v / ppb));
    if (b != NFTL_NONE) {
        *block = b;
        *phys = (uint16_t)(v % ppb);
    }
    (void)logical;
}

// Enters `count` consecutive pages just placed in Head, so that NandMtd_LocatePage finds them
// without a rebuild.
void NandMtd_MapRun(T_NFTL_ZONE* z, uint32_t logical, uint32_t firstLogical, uint32_t firstPhys, uint32_t count,
                    T_NFTL_DESCRIPTOR* d)
{
    (void)logical;
    T_NFTL_PAGEMAP* map;
    uint32_t pos;
    if (d->Coll != nullptr) {
        T_NFTL_COLLECTION* c = d->Coll;
        uint32_t slot = 4;
        for (uint32_t i = 0; i < 4; ++i) {
            if (c->Dst[i] == d->Head) {
                slot = i;
                break;
            }
        }
        // A destination seen for the first time takes a free slot. With all four taken by other
        // blocks, nothing is entered.
        if (slot == 4) {
            for (uint32_t i = 0; i < 4; ++i) {
                if (c->Dst[i] == NFTL_NONE) {
                    c->Dst[i] = d->Head;
                    slot = i;
                    break;
                }
            }
        }
        if (slot == 4) {
            return;
        }
        map = &c->Map;
        // Matches the split in NandMtd_LocatePage: slot 1 is position 5, so page 17 of that block
        // is stored as 5 * 64 + 17 = 337 with 64 pages.
        pos = 4 + slot;
    } else {
        map = d->Map;
        // The head is the last position when counting from the base.
        pos = d->ChainLen == 0 ? 0 : d->ChainLen - 1u;
    }
    // A sequential head works without a map, so there is nothing to update.
    if (map == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        NandMtd_MapSet(z, map, firstLogical + i, MapValue(z, pos, firstPhys + i));
    }
}
