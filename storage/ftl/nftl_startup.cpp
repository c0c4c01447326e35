// Zone start-up: load the zone's last snapshot, or scan the page-0 spare of every block and
// rebuild chains, block map, free pool, tables and the collections a power loss interrupted.
#include <cstring>
#include <utility>

#include "storage/ftl/nftl_zone.h"

namespace {

// The scan's per-block arrays (one allocation).
struct ScanArrays {
    // Set for a block that cannot start a chain: a bad or erased block, the save block, or the
    // target of another block's link. BuildBlockMap takes its heads from the data blocks whose bit
    // is clear.
    uint8_t* nonHead;   // bit per block
    uint8_t* visited;   // bit per block
    uint8_t* seq;
    uint16_t* logical;
    uint16_t* link;
    uint16_t* map;      // per logical block
    void* mem;
};

// The 16-bit arrays come first and the byte and bit arrays behind them, so each uint16_t array
// stays aligned inside the one allocation. With 1000 blocks and 960 logical blocks the sum is 250
// + 1000 + 2000 + 2000 + 1920 + 8 = 7178 bytes. The caller frees mem.
bool AllocScan(const T_NFTL_ZONE* z, ScanArrays* a)
{
    uint32_t n = z->Blocks;
    uint32_t bits = (n + 7) / 8;
    uint32_t bytes = 2 * bits + n + 2 * n + 2 * n + 2u * z->Logical + 8;
    uint8_t* m = (uint8_t*)NFTL_ALLOC(bytes);
    if (m == nullptr) {
        return false;
    }
    std::memset(m, 0, bytes);
    a->mem = m;
    a->link = (uint16_t*)m;
    a->logical = a->link + n;
    a->map = a->logical + n;
    uint8_t* p = (uint8_t*)(a->map + z->Logical);
    a->seq = p;
    a->nonHead = p + n;
    a->visited = a->nonHead + bits;
    for (uint32_t i = 0; i < z->Logical; ++i) {
        a->map[i] = NFTL_NONE;
    }
    return true;
}

// A link below the block count is the number of the next older block. The code relies on the
// special NFTL_LINK_ values lying outside that range.
bool IsChainLink(uint16_t link, uint32_t blocks) { return link < blocks; }

// A block that ends its chain counts as data, and so does a link that is neither special nor a
// valid block number. CheckChains turns the latter into an end of chain.
bool IsDataBlock(uint16_t link)
{
    return link != NFTL_LINK_ERASED && link != NFTL_LINK_BAD && link != NFTL_LINK_SAVE && link != NFTL_LINK_TABLE;
}

// The chain from `head` along the scan's links, head first.
uint32_t ScanChain(const T_NFTL_ZONE* z, const ScanArrays& a, uint16_t head, uint16_t* out, uint32_t max)
{
    // The walk ends at a link that is no block number, at a block already listed, or at max
    // entries. The search through out keeps a loop in the links from filling the list with
    // repeats. A head outside the zone gives 0 blocks.
    uint32_t n = 0;
    uint16_t b = head;
    while (b < z->Blocks && n < max) {
        bool seen = false;
        for (uint32_t i = 0; i < n; ++i) seen = seen || out[i] == b;
        if (seen) break;
        out[n++] = b;
        b = a.link[b];
    }
    if (b < z->Blocks && n == max) {
        NFTL_PRINT("EXNFTL:ERR2\r\n");
    }
    return n;
}

bool InChain(const T_NFTL_ZONE* z, const ScanArrays& a, uint16_t x, uint16_t head)
{
    uint16_t chain[NFTL_MAX_CHAIN];
    uint32_t n = ScanChain(z, a, head, chain, NFTL_MAX_CHAIN);
    for (uint32_t i = 0; i < n; ++i) {
        if (chain[i] == x) return true;
    }
    return false;
}

// Erases and frees the blocks of a chain (head first) that no kept chain holds.
void FreeChainBlocks(T_NFTL_ZONE* z, const uint16_t* chain, uint32_t n, const uint16_t* keep, uint32_t nKeep)
{
    if (n != 0) {
        NandMtd_DropChain(z, chain[0]);
    }
    // If this is interrupted, the newer blocks remain as a shorter chain, which CheckChains can
    // cut at the erased block. Blocks in keep are passed over because two chains of one logical
    // block may share their older part.
    for (uint32_t i = n; i > 0; --i) {   // oldest first
        bool kept = false;
        for (uint32_t k = 0; k < nKeep; ++k) kept = kept || keep[k] == chain[i - 1];
        if (!kept) {
            NandMtd_FreeBlock(z, chain[i - 1]);
        }
    }
}

// An empty map and a map with nothing beyond page 0 both give 0. The result serves to compare how
// far chains reach, not to tell whether a chain holds data.
uint32_t HighestMapped(T_NFTL_ZONE* z, const T_NFTL_PAGEMAP* m)
{
    for (int32_t p = (int32_t)z->PagePerBlock - 1; p >= 0; --p) {
        if (NandMtd_MapGet(z, m, (uint32_t)p) != NandMtd_MapUnmapped(z)) return (uint32_t)p;
    }
    return 0;
}

// The allocation can fail and leave Bits null. ChainMap tests for that before it uses the map.
struct TempMap {
    T_NFTL_PAGEMAP m;
    explicit TempMap(const T_NFTL_ZONE* z) { m.Bits = (uint8_t*)NFTL_ALLOC(NandMtd_MapBytes(z)); }
    ~TempMap() { NFTL_FREE(m.Bits); }
    TempMap(const TempMap&) = delete;
    TempMap& operator=(const TempMap&) = delete;
};

// Map of a chain given head first.
bool ChainMap(T_NFTL_ZONE* z, const uint16_t* headFirst, uint32_t n, T_NFTL_PAGEMAP* m)
{
    if (m->Bits == nullptr) {
        return false;
    }
    // NandMtd_BuildChainMap takes the blocks base first, so the list is turned round: {9, 4, 2}
    // becomes {2, 4, 9}. n must be 1 to NFTL_MAX_CHAIN, since base has that size and headFirst[0]
    // is read below.
    uint16_t base[NFTL_MAX_CHAIN];
    for (uint32_t i = 0; i < n; ++i) base[i] = headFirst[n - 1 - i];
    bool seq = false;
    uint16_t last = NandMtd_FindLastPage(z, headFirst[0], &seq);
    NandMtd_BuildChainMap(z, base, n, last, seq, m);
    return true;
}

uint32_t NandMtd_ChainExtent(T_NFTL_ZONE* z, const uint16_t* headFirst, uint32_t n)
{
    TempMap t(z);
    if (!ChainMap(z, headFirst, n, &t.m)) return 0;
    return HighestMapped(z, &t.m);
}

// Called when a second head c turns up for a logical block that map already gives to b. If one
// head lies inside the other's chain they are no rivals, and the head of the longer chain stands.
// Real rivals collect in one node per logical block, up to three, for ResolveConflicts. False
// means that memory ran out or a fourth rival appeared, and the start-up then fails.
bool NandMtd_AddConflict(T_NFTL_ZONE* z, ScanArrays& a, uint16_t c, uint16_t logical)
{
    uint16_t b = a.map[logical];
    if (InChain(z, a, c, b)) {
        return true;
    }
    T_NFTL_CONFLICT* node = z->Conflicts;
    while (node != nullptr && node->Logical != logical) node = node->Next;
    if (node != nullptr) {
        for (uint32_t h = 0; h < 3; ++h) {
            if (node->H[h] == NFTL_NONE) {
                node->H[h] = c;
                return true;
            }
            if (InChain(z, a, c, node->H[h])) {
                return true;
            }
            if (InChain(z, a, node->H[h], c)) {
                // The map has to follow when it named the replaced head, or the table would be
                // written with a block that no longer starts a chain.
                if (a.map[logical] == node->H[h]) a.map[logical] = c;
                node->H[h] = c;
                return true;
            }
        }
        // All three places hold unrelated heads. The blocks of c are erased or retired, so a later
        // scan no longer meets this rival, and the false result ends the present start-up.
        uint16_t chain[NFTL_MAX_CHAIN];
        uint32_t n = ScanChain(z, a, c, chain, NFTL_MAX_CHAIN);
        for (uint32_t i = 0; i < n; ++i) {
            NandMtd_EraseOrRetire(z, chain[i]);
        }
        NFTL_PRINT("EXNFTL: error happen at system init\n");
        return false;
    }
    if (InChain(z, a, b, c)) {
        a.map[logical] = c;
        return true;
    }
    node = (T_NFTL_CONFLICT*)NFTL_ALLOC(sizeof(T_NFTL_CONFLICT));
    if (node == nullptr) {
        return false;   // an unresolved head could win later: the start-up fails
    }
    // The order of c and b says nothing about age; ResolveConflicts sorts the heads by generation.
    // Until then map keeps b.
    node->H[0] = c;
    node->H[1] = b;
    node->H[2] = NFTL_NONE;
    node->Logical = logical;
    node->Next = nullptr;
    T_NFTL_CONFLICT** tail = &z->Conflicts;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = node;
    return true;
}

// Takes the nodes off the list one by one and orders their chains by generation, so that index 0
// ends up as the head to keep. That head goes to NandMtd_SetHead, and what the older chain has of
// its own goes to NandMtd_MergeChains. Three heads are first cut down, by dropping either the
// newest chain or both older ones. The pool, tables and windows must be set up before this runs,
// because heads change and blocks are freed in the zone itself.
void NandMtd_ResolveConflicts(T_NFTL_ZONE* z, ScanArrays& a)
{
    while (z->Conflicts != nullptr) {
        T_NFTL_CONFLICT* node = z->Conflicts;
        z->Conflicts = node->Next;
        uint16_t ch[3][NFTL_MAX_CHAIN];
        uint32_t n[3] = {0, 0, 0};
        uint8_t gen[3] = {0xFF, 0xFF, 0xFF};
        uint32_t heads = node->H[2] == NFTL_NONE ? 2 : 3;
        for (uint32_t h = 0; h < heads; ++h) {
            n[h] = ScanChain(z, a, node->H[h], ch[h], NFTL_MAX_CHAIN);
            gen[h] = NandMtd_ChainGeneration(z, ch[h], n[h]);
        }
        // Head, length, generation and block list describe one chain, so a reordering has to move
        // all four together.
        auto swap = [&](uint32_t i, uint32_t j) {
            std::swap(node->H[i], node->H[j]);
            std::swap(n[i], n[j]);
            std::swap(gen[i], gen[j]);
            uint16_t t[NFTL_MAX_CHAIN];
            std::memcpy(t, ch[i], sizeof(t));
            std::memcpy(ch[i], ch[j], sizeof(t));
            std::memcpy(ch[j], t, sizeof(t));
        };
        if (NftlGenerationNewer(gen[1], gen[0])) {
            swap(0, 1);
        }
        bool resolved = false;
        if (heads == 3) {
            // The newest head goes to H3; the extent comparison keeps it only when it is complete.
            for (uint32_t i = 0; i < 2; ++i) {
                if (NftlGenerationNewer(gen[i], gen[2]) && NftlGenerationNewer(gen[i], gen[1 - i])) {
                    swap(i, 2);
                    break;
                }
            }
            if (NftlGenerationNewer(gen[1], gen[0])) {
                swap(0, 1);
            }
            uint32_t e1 = NandMtd_ChainExtent(z, ch[0], n[0]);
            uint32_t e2 = NandMtd_ChainExtent(z, ch[1], n[1]);
            uint32_t e3 = NandMtd_ChainExtent(z, ch[2], n[2]);
            uint16_t keep[2 * NFTL_MAX_CHAIN];
            // With extents 63, 40 and 20 the newest chain falls short of 63: its blocks are freed
            // and the two older chains go on to the merge. With 63, 40 and 63 it reaches as far as
            // the others, so both older chains are freed and it moves to index 0. A tie thus goes
            // to the newest chain.
            if (e3 < (e1 > e2 ? e1 : e2)) {
                std::memcpy(keep, ch[0], n[0] * 2);
                std::memcpy(keep + n[0], ch[1], n[1] * 2);
                FreeChainBlocks(z, ch[2], n[2], keep, n[0] + n[1]);
            } else {
                FreeChainBlocks(z, ch[0], n[0], ch[2], n[2]);
                FreeChainBlocks(z, ch[1], n[1], ch[2], n[2]);
                swap(0, 2);
                resolved = true;
            }
        }
        NandMtd_SetHead(z, node->Logical, node->H[0]);
        if (!resolved) {
            // The older chain ends before the first block it shares with the newer one.
            uint32_t cut = n[1];
            // With a newer chain {9, 4} and an older one {7, 4}, block 4 is found at index 1, so
            // cut is 1 and the merge gets block 7 alone. Without the cut, block 4 would stand in
            // both Src and Dst of the collection.
            for (uint32_t i = 0; i < n[1]; ++i) {
                bool shared = false;
                for (uint32_t k = 0; k < n[0]; ++k) shared = shared || ch[0][k] == ch[1][i];
                if (shared) {
                    cut = i;
                    break;
                }
            }
            if (cut == 0) {
                // Nothing of its own: nothing to merge.
            } else {
                NandMtd_MergeChains(z, node->Logical, ch[0], n[0], ch[1], cut);
            }
        }
        NFTL_FREE(node);
    }
}

}  // namespace

// Goes from the head towards the base and takes the first page-0 spare that can be read, so one
// unreadable block does not hide the generation. The result is 0xFF when no spare can be read.
uint8_t NandMtd_ChainGeneration(T_NFTL_ZONE* z, const uint16_t* chainHeadFirst, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        NftlSpare s;
        if (NandMtd_ReadSpare(z, chainHeadFirst[i], 0, &s)) {
            return s.Generation;
        }
    }
    return 0xFF;
}

// Prepares folding the older chain h2 into h1, both given head first, as a collection queued on
// Colls; no page is copied here. When h1 already maps each page that h2 maps, the blocks of h2 are
// freed at once and no collection is made. Returns false, with both chains left as they were, when
// a length is outside 1 to 4 or memory runs out.
bool NandMtd_MergeChains(T_NFTL_ZONE* z, uint16_t logical, const uint16_t* h1, uint32_t n1, const uint16_t* h2,
                         uint32_t n2)
{
    if (n1 == 0 || n2 == 0 || n1 > 4 || n2 > 4) {
        return false;
    }
    TempMap m1(z), m2(z);
    if (!ChainMap(z, h1, n1, &m1.m) || !ChainMap(z, h2, n2, &m2.m)) {
        return false;
    }
    const uint32_t none = NandMtd_MapUnmapped(z);
    const uint32_t ppb = z->PagePerBlock;
    bool contributes = false;
    for (uint32_t p = 0; p < ppb && !contributes; ++p) {
        contributes = NandMtd_MapGet(z, &m1.m, p) == none && NandMtd_MapGet(z, &m2.m, p) != none;
    }
    if (!contributes) {
        FreeChainBlocks(z, h2, n2, h1, n1);
        return true;
    }
    T_NFTL_COLLECTION* c = NandMtd_NewCollection(z);
    if (c == nullptr) {
        return false;
    }
    NftlSpare s{};
    bool readable = NandMtd_ReadSpare(z, h2[0], 0, &s);
    c->Logical = (int16_t)logical;
    c->Cursor = 0;
    c->LastSrcPage = (int16_t)(ppb - 1);
    // Counts on from the older chain's generation and wraps at 8 bits: 7 gives 8, while 255, also
    // used for an unreadable spare, gives 0.
    c->Generation = (int16_t)(uint8_t)((readable ? s.Generation : 0xFF) + 1);
    c->Sequence = (int16_t)((readable ? s.Flag : 0) & 0x7F);
    // Src and Dst are stored base first, the reverse of the arguments, which is the order ChainMap
    // used when it built the two maps.
    for (uint32_t i = 0; i < n2; ++i) c->Src[i] = h2[n2 - 1 - i];
    for (uint32_t i = 0; i < n1; ++i) c->Dst[i] = h1[n1 - 1 - i];
    for (uint32_t p = 0; p < ppb; ++p) {
        uint32_t v1 = NandMtd_MapGet(z, &m1.m, p);
        // A page of the newer chain wins. Adding 4 * ppb sets Dst values apart from Src values,
        // which need room for four blocks: with 64 pages per block, 70 from h1 is stored as 326.
        // The test against none has to come before the addition, since a shifted marker would pass
        // for a mapped page.
        uint32_t v = v1 != none ? v1 + 4 * ppb : NandMtd_MapGet(z, &m2.m, p);
        NandMtd_MapSet(z, &c->Map, p, v);
    }
    T_NFTL_COLLECTION** tail = &z->Colls;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = c;
    z->CollLast = c;
    NandMtd_ForgetDescriptor(z);
    return true;
}

// Pointers are cleared once freed because a second call can follow: ZoneInit releases the zone
// when it fails, and NandMtd_DoWithMTDInfoErr then releases the same record again. The Bits of the
// cached maps point into MapCacheBits and go with that one allocation.
void NandMtd_ZoneRelease(T_NFTL_ZONE* z)
{
    NFTL_FREE(z->MapCache);
    NFTL_FREE(z->MapCacheBits);
    z->MapCache = nullptr;
    z->MapCacheBits = nullptr;
    z->MapCacheCount = 0;
    while (z->Conflicts != nullptr) {
        T_NFTL_CONFLICT* n = z->Conflicts->Next;
        NFTL_FREE(z->Conflicts);
        z->Conflicts = n;
    }
    while (z->Colls != nullptr) {
        T_NFTL_COLLECTION* n = z->Colls->Next;
        NandMtd_FreeCollection(z, z->Colls);
        z->Colls = n;
    }
    z->CollLast = nullptr;
    NFTL_FREE(z->Unverified);
    z->Unverified = nullptr;
    NFTL_FREE(z->MemTables);
    z->MemTables = nullptr;
}

namespace {

// Fills link, logical and seq from the page-0 spares and marks blocks that cannot be heads. The
// save block is accepted in one place, the first usable block: candidateSeen turns true there, and
// a save link in a later block counts as stray.
bool ScanZone(T_NFTL_ZONE* z, ScanArrays& a, uint32_t* badCounter)
{
    uint32_t freeSeen = 0;
    bool candidateSeen = false;
    for (uint32_t i = 0; i < z->Blocks; ++i) {
        if (NandMtd_OpIsBad(z, i)) {
            a.link[i] = NFTL_LINK_BAD;
            z->Bad++;
            NandMtd_BitSet(a.nonHead, i, true);
            continue;
        }
        NftlSpare s;
        const bool spareRead = NandMtd_ReadSpare(z, i, 0, &s);
        bool stray = !spareRead || s.Link == NFTL_LINK_TABLE || (s.Link == NFTL_LINK_SAVE && candidateSeen);
        if (stray) {
            // A page-0 program a power loss cut short (its spare cannot be read: the block holds
            // nothing acknowledged), a page of an old table block, or a save block that is not the
            // zone's. Erased, the block is free again; one that cannot be erased is retired.
            if (NandMtd_OpErase(z, i) == 0) {
                NandMtd_OpSetBad(z, i);
                a.link[i] = NFTL_LINK_BAD;
                NandMtd_BitSet(a.nonHead, i, true);
                continue;
            }
            // The spare read before the erase no longer describes the block, which is handled as
            // blank from here on.
            s = NftlSpare{};
        }
        if (!candidateSeen) {
            candidateSeen = true;
            // A blank page 0 does not prove that the later pages are blank, so the block is erased
            // once more before it becomes the save block and is written from page 0.
            if (s.Link == NFTL_LINK_ERASED && NandMtd_OpErase(z, i) != 0) {
                z->SaveBlock = (uint16_t)i;
                z->SaveNext = 0;
                z->SnapFirst = 0;
                a.link[i] = NFTL_LINK_SAVE;
                NandMtd_BitSet(a.nonHead, i, true);
                continue;
            }
            if (s.Link == NFTL_LINK_SAVE) {
                uint16_t next;
                uint8_t flag;
                bool readable;
                NandMtd_SaveBlockCursor(z, (uint16_t)i, &next, &flag, &readable);
                if (readable) {
                    z->SaveBlock = (uint16_t)i;
                    z->SaveNext = next;
                    z->SnapFirst = next;
                    a.link[i] = NFTL_LINK_SAVE;
                    NandMtd_BitSet(a.nonHead, i, true);
                    continue;
                }
                // Its pages cannot be read: reuse it as a free block.
                if (NandMtd_OpErase(z, i) == 0) {
                    NandMtd_OpSetBad(z, i);
                    a.link[i] = NFTL_LINK_BAD;
                    NandMtd_BitSet(a.nonHead, i, true);
                    continue;
                }
                s = NftlSpare{};
            }
        }
        a.link[i] = s.Link;
        // The top bit is not part of the number: 0x8005 gives logical block 5. 0xFFFF is tested
        // first, because masking would turn it into 0x7FFF, which looks like a real number.
        a.logical[i] = s.Logical == 0xFFFF ? 0xFFFF : (uint16_t)(s.Logical & 0x7FFF);
        a.seq[i] = s.Flag & 0x7F;
        if (s.Logical == 0xFFFF || s.Link == NFTL_LINK_ERASED) {
            a.link[i] = NFTL_LINK_ERASED;
            a.logical[i] = 0xFFFF;
            ++freeSeen;
            NandMtd_BitSet(a.nonHead, i, true);
            // The scan looked at the spare of page 0 and nothing else, so the bit records that the
            // rest of the block is still unchecked.
            NandMtd_BitSet(z->Unverified, i, true);
        } else if (IsChainLink(s.Link, z->Blocks)) {
            // The target may lie before or after block i, so heads can be told apart only once the
            // whole pass is done.
            NandMtd_BitSet(a.nonHead, s.Link, true);
        }
    }
    *badCounter += z->Bad;
    (void)freeSeen;
    return true;
}

// Cuts links that cannot be right, so that later steps can follow the chains. It needs the links
// of the whole zone, and it must finish before BuildBlockMap because a cut can turn a block into a
// head.
void NandMtd_CheckChains(T_NFTL_ZONE* z, ScanArrays& a)
{
    for (uint32_t i = 0; i < z->Blocks; ++i) {
        if (NandMtd_BitGet(a.visited, i)) continue;
        NandMtd_BitSet(a.visited, i, true);
        if (!IsDataBlock(a.link[i])) continue;
        if (!IsChainLink(a.link[i], z->Blocks)) {
            a.link[i] = NFTL_LINK_NONE;
            continue;
        }
        uint32_t f = i;
        for (uint32_t steps = 0; steps <= z->Blocks; ++steps) {
            uint32_t c = a.link[f];
            // A link must lead to a different data block of the same logical block whose sequence
            // number is one lower modulo 128: a target with 127 needs a source with 0. The first
            // link that fails is cut, and the blocks above it remain a chain. The limit on steps
            // also ends a walk through links that run in a circle.
            bool ok = IsDataBlock(a.link[c]) && c != f && a.logical[f] == a.logical[c] &&
                      a.seq[f] == ((a.seq[c] + 1) & 0x7F) && steps < NFTL_MAX_CHAIN;
            if (!ok) {
                a.link[f] = NFTL_LINK_NONE;
                if (IsDataBlock(a.link[c])) {
                    NandMtd_BitSet(a.nonHead, c, false);   // no valid link to it: a head of its own
                }
                break;
            }
            NandMtd_BitSet(a.visited, c, true);
            if (!IsChainLink(a.link[c], z->Blocks)) {
                a.link[c] = NFTL_LINK_NONE;
                break;
            }
            f = c;
        }
    }
}

// The first head found for a logical block takes the map entry and counts in Mapped. Further heads
// go to NandMtd_AddConflict without being counted, so Mapped is the number of logical blocks that
// have a chain.
bool NandMtd_BuildBlockMap(T_NFTL_ZONE* z, ScanArrays& a)
{
    for (uint32_t i = 0; i < z->Blocks; ++i) {
        if (NandMtd_BitGet(a.nonHead, i) || !IsDataBlock(a.link[i])) continue;
        uint16_t logical = a.logical[i];
        if (logical >= z->Logical) {
            NFTL_PRINT("EXNFTL:head %d of logical block %d outside the zone\r\n", i, logical);
            continue;
        }
        if (a.map[logical] == NFTL_NONE) {
            a.map[logical] = (uint16_t)i;
            ++z->Mapped;
        } else if (!NandMtd_AddConflict(z, a, (uint16_t)i, logical)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 1 with the zone ready and 0 on failure. count includes the reserve: 1000 blocks with 40
// in reserve give 960 logical blocks. A snapshot that loads ends the start-up early. Otherwise
// scan, chain check, block map, free pool, tables, windows and conflicts follow in this order,
// each building on the one before. ForceScan, WritesRefused and MemTables are used but not
// assigned a start value here, so the caller has to set or zero them.
uint32_t NandMtd_ZoneInit(T_NANDFLASH* nand, T_NFTL_ZONE* z, uint32_t first, uint32_t count, uint32_t reserve,
                          uint32_t* badCounter)
{
    if (count < reserve) {
        NFTL_PRINT("MtdLib - Init:: Err! your param is error! please check them!:%d,%d\r\n", count, reserve);
        return 0;
    }
    // This has to come first: NandMtd_DoWithMTDInfoErr passes a zeroed record, and PagePerBlock is
    // needed below for Capacity.
    NandMtd_SetZoneOps(z, nand);
    // The zone starts at an even block: 101 with 1000 blocks becomes 102 with 999. The lost block
    // comes out of count, so the limits are tested again afterwards.
    if (first % 2 != 0) {
        ++first;
        --count;
    }
    if (count < reserve || count > NFTL_MAX_ZONE_BLOCKS || count == 0) {
        NFTL_PRINT("MtdLib - Init:: Err! your param is error! please check them!:%d,%d\r\n", count, reserve);
        return 0;
    }
    z->FirstBlock = first;
    z->Blocks = (uint16_t)count;
    z->Logical = (uint16_t)(count - reserve);
    z->Capacity = (uint32_t)z->Logical * z->PagePerBlock;
    z->Dirty = z->HostPages = z->Mapped = z->Bad = z->FreeCount = z->ReleaseDepth = 0;
    z->AllocCur = z->AllocCnt = z->RelCur = z->RelCnt = 0;
    z->VictimCursor = 0;
    z->SaveBlock = NFTL_NONE;
    z->TableBlock = NFTL_NONE;
    z->Colls = z->CollLast = nullptr;
    z->Conflicts = nullptr;
    z->PendFirst = -1;
    z->PendCount = 0;
    z->Desc = T_NFTL_DESCRIPTOR{};
    for (uint32_t i = 0; i < NFTL_TABLE_SLOTS; ++i) z->Slots[i] = NFTL_NONE;
    std::memset(z->ChainStore, 0xFF, sizeof(z->ChainStore));
    // The four windows start at logical blocks 0, 16, 32 and 48. Entry 16 * w + i of WinMap and
    // WinState belongs to logical block WinBase[w] + i.
    for (uint32_t w = 0; w < 4; ++w) {
        z->WinBase[w] = (uint16_t)(16 * w);
        z->WinUse[w] = z->WinFlags[w] = 0;
    }
    for (uint32_t i = 0; i < 64; ++i) {
        z->WinMap[i] = NFTL_NONE;
        z->WinState[i] = NFTL_STATE_UNKNOWN;
    }
    const uint32_t mapBytes = NandMtd_MapBytes(z);
    z->MapCache = (T_NFTL_PAGEMAP*)NFTL_ALLOC(4 * sizeof(T_NFTL_PAGEMAP));
    z->MapCacheBits = (uint8_t*)NFTL_ALLOC(4 * mapBytes);
    z->Unverified = (uint8_t*)NFTL_ALLOC((count + 7) / 8);
    if (z->MapCache == nullptr || z->MapCacheBits == nullptr || z->Unverified == nullptr) {
        NandMtd_ZoneRelease(z);
        return 0;
    }
    std::memset(z->Unverified, 0, (count + 7) / 8);
    z->MapCacheCount = 4;
    z->MapCacheLast = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        z->MapCache[i] = T_NFTL_PAGEMAP{};
        z->MapCache[i].Bits = z->MapCacheBits + i * mapBytes;
    }
    T_NFTL_MEDIUM* m = NftlMediumOf(z);

    if (!z->ForceScan && NandMtd_FindSnapshot(z) && NandMtd_LoadSnapshot(z)) {
        z->Dirty = 0;
        // A scan sets this state to 0 below. Because 255 is the one value replaced by 1, a 0 left
        // by an earlier scan on the same medium survives a later snapshot load.
        if (m->StartupState == 255) {
            m->StartupState = 1;
        }
        NandMtd_ForgetDescriptor(z);
        *badCounter += z->Bad;
        return 1;
    }

    // Scan.
    m->StartupState = 0;
    // A snapshot that was found but did not load may have left values here, and the scan counts
    // Bad and Mapped up from zero.
    z->SaveBlock = NFTL_NONE;
    z->Bad = 0;
    z->Mapped = 0;
    ScanArrays a;
    if (!AllocScan(z, &a)) {
        NandMtd_ZoneRelease(z);
        return 0;
    }
    ScanZone(z, a, badCounter);
    NandMtd_CheckChains(z, a);
    bool ok = NandMtd_BuildBlockMap(z, a);
    uint32_t freeCount = 0;
    for (uint32_t i = 0; i < z->Blocks; ++i) freeCount += a.link[i] == NFTL_LINK_ERASED ? 1 : 0;
    if (ok) {
        NandMtd_BuildFreePool(z, a.link, freeCount);
        uint8_t* table = (uint8_t*)NFTL_ALLOC(2u * z->Blocks);
        ok = table != nullptr;
        if (ok && z->TableBlock == NFTL_NONE) {
            // No erased block for the tables: what the chip holds is still read, from tables kept
            // in memory, and nothing is written.
            ok = NandMtd_KeepTablesInMemory(z);
        }
        if (ok) {
            for (uint32_t i = 0; i < z->Blocks; ++i) {
                // Entries from Logical up to Blocks name no logical block and are filled with
                // NFTL_NONE, so the full-length table holds no undefined bytes.
                NftlPut16(table + 2 * i, i < z->Logical ? a.map[i] : NFTL_NONE);
            }
            if (NandMtd_updateNFTL(z, 0, 2u * z->Blocks, table, NFTL_TABLE_BLOCK_MAP) < 0) {
                NFTL_PRINT("EXNFTL:1Init fail because SaveNFTLBlock == T_U16_MAX!\n");
                ok = false;
            }
        }
        if (ok) {
            for (uint32_t i = 0; i < z->Blocks; ++i) NftlPut16(table + 2 * i, NFTL_STATE_UNKNOWN);
            if (NandMtd_updateNFTL(z, 0, 2u * z->Blocks, table, NFTL_TABLE_PAGE_STATE) < 0) {
                NFTL_PRINT("EXNFTL:2Init fail because SaveNFTLBlock == T_U16_MAX!\n");
                ok = false;
            }
        }
        NFTL_FREE(table);
    }
    if (ok) {
        std::memset(z->ChainStore, 0xFF, sizeof(z->ChainStore));
        // The windows are filled from the same map that was just written to the table. This has to
        // happen before ResolveConflicts, because filling them afterwards would put back heads
        // that it had replaced.
        for (uint32_t i = 0; i < 64; ++i) {
            z->WinMap[i] = i < z->Logical ? a.map[i] : NFTL_NONE;
            z->WinState[i] = NFTL_STATE_UNKNOWN;
        }
        for (uint32_t w = 0; w < 4; ++w) {
            z->WinFlags[w] = 0;
            z->WinUse[w] = 0;
            z->WinBase[w] = (uint16_t)(16 * w);
        }
        NandMtd_ResolveConflicts(z, a);
        // Taken after the conflicts are resolved, since that can return blocks to the pool. A zone
        // that refuses writes gets no save block.
        if (z->SaveBlock == NFTL_NONE && !z->WritesRefused) {
            z->SaveBlock = NandMtd_NewSaveBlock(z);
            z->SaveNext = 0;
            z->SnapFirst = 0;
        }
    }
    // ResolveConflicts still follows the scan's links, so the arrays have to live until here.
    NFTL_FREE(a.mem);
    if (!ok) {
        NandMtd_ZoneRelease(z);
        return 0;
    }
    NandMtd_ForgetDescriptor(z);
    return 1;
}
