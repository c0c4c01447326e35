/*
 * Builds a picture of who owns each block of a zone from the FTL's in-memory state and its tables,
 * then compares it with the NAND. CheckInvariants walks the medium's zones and hands each to
 * CheckZone, which stops at the first contradiction and returns its text. The stages share one
 * ownership array, so their order matters: the erase check reads the pool's claims, collection
 * destinations are looked up among the chain claims, and the sweep for unowned blocks needs every
 * claim made first.
 */
#include "ftl_invariants.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "storage/ftl/nftl.h"
#include "storage/ftl/nftl_zone.h"

namespace ftltest {

namespace {

// Block numbers in messages count from the zone's first block, so the prefix is needed to find
// them on the chip: block 2 in a zone at block 4098 is chip block 4100.
std::string Fail(const T_NFTL_ZONE* z, const std::string& what)
{
    std::ostringstream s;
    s << "zone at block " << z->FirstBlock << ": " << what;
    return s.str();
}

std::string CheckZone(T_NFTL_ZONE* z, const emu::NandMedium& nand)
{
    const uint32_t blocks = z->Blocks;
    std::vector<int> owner(blocks, 0);   // 0 none, 1 pool, 2 chain, 3 table, 4 save, 5 bad
    // Returns an empty string on success. The range test must precede the array access, and a
    // second claim fails even for the same kind, so a duplicate within one list is caught as well
    // as an overlap: a pool block met again in a chain reports "already owned by kind 1".
    auto claim = [&](uint32_t b, int who, const char* what) -> std::string {
        if (b >= blocks) return Fail(z, std::string(what) + " block out of range " + std::to_string(b));
        if (owner[b] != 0) {
            return Fail(z, std::string(what) + " block " + std::to_string(b) + " already owned by kind " +
                               std::to_string(owner[b]));
        }
        owner[b] = who;
        return "";
    };
    std::string err;
    // Pool: runs and list entries.
    uint32_t pool = 0;
    // Entries below the cursor are passed over: with AllocCur 1 and AllocCnt 3, only runs 1 and 2
    // count towards the pool.
    for (uint32_t i = z->AllocCur; i < z->AllocCnt; ++i) {
        for (uint32_t k = 0; k < z->Alloc[i].Length; ++k) {
            if (!(err = claim(z->Alloc[i].First + k, 1, "allocation-run")).empty()) return err;
            ++pool;
        }
    }
    for (uint32_t i = z->RelCur; i < z->RelCnt; ++i) {
        for (uint32_t k = 0; k < z->Rel[i].Length; ++k) {
            if (!(err = claim(z->Rel[i].First + k, 1, "release-run")).empty()) return err;
            ++pool;
        }
    }
    std::vector<uint8_t> page(z->PageBytes);
    // The first empty slot ends the list. Entries are two bytes; only the last page may be partly
    // filled, and only the first has entries already taken. With 2048-byte pages, two slots,
    // ListTaken 10 and ListLast 5, this claims 1014 + 5 blocks.
    for (uint32_t slot = 0; slot < NFTL_LIST_PAGES && z->Slots[slot] != NFTL_NONE; ++slot) {
        if (!NandMtd_GetNFTL(z, z->PageBytes * slot, z->PageBytes, page.data(), NFTL_TABLE_FREE_LIST)) {
            return Fail(z, "free-block list unreadable");
        }
        bool last = slot + 1 >= NFTL_LIST_PAGES || z->Slots[slot + 1] == NFTL_NONE;
        uint32_t entries = last ? z->ListLast : z->PageBytes / 2u;
        for (uint32_t i = slot == 0 ? z->ListTaken : 0; i < entries; ++i) {
            uint16_t b = NftlLe16(page.data() + 2 * i);
            if (!(err = claim(b, 1, "free-list")).empty()) return err;
            ++pool;
        }
    }
    if (pool != z->FreeCount) {
        return Fail(z, "free count " + std::to_string(z->FreeCount) + " but the pool holds " + std::to_string(pool));
    }
    // Pool blocks are erased (those a scan found free may still wait for their erase).
    for (uint32_t b = 0; b < blocks; ++b) {
        // Without an Unverified bitmap, every pool block must be erased.
        if (owner[b] != 1 || (z->Unverified != nullptr && NandMtd_BitGet(z->Unverified, b))) continue;
        uint32_t global = z->FirstBlock + b;
        for (uint32_t p = 0; p < z->PagePerBlock; ++p) {
            if (nand.is_page_programmed(global, p)) {
                return Fail(z, "pool block " + std::to_string(b) + " has programmed page " + std::to_string(p));
            }
        }
    }
    if (z->TableBlock != NFTL_NONE && !(err = claim(z->TableBlock, 3, "table")).empty()) return err;
    if (z->SaveBlock != NFTL_NONE && !(err = claim(z->SaveBlock, 4, "save")).empty()) return err;
    // Chains of mapped logical blocks: the block map from the tables with the windows laid over.
    std::vector<uint8_t> map(2u * blocks);
    // The final read is shortened to fit the buffer: 4097 blocks need 8194 bytes, read as four
    // 2048-byte pieces and one of 2.
    for (uint32_t off = 0; off < map.size(); off += z->PageBytes) {
        uint32_t n = (uint32_t)map.size() - off < z->PageBytes ? (uint32_t)map.size() - off : z->PageBytes;
        if (!NandMtd_GetNFTL(z, off, n, map.data() + off, NFTL_TABLE_BLOCK_MAP)) {
            return Fail(z, "block map unreadable");
        }
    }
    // Window entries replace those read from the tables, so this must come before the map is
    // walked. A window 2 based at 48 puts WinMap[32] to WinMap[47] over entries 48 to 63, cut off
    // at the zone's end.
    for (uint32_t w = 0; w < 4; ++w) {
        if (z->WinBase[w] % 16 != 0) return Fail(z, "window base not a multiple of 16");
        for (uint32_t i = 0; i < 16 && z->WinBase[w] + i < blocks; ++i) {
            NftlPut16(map.data() + 2 * (z->WinBase[w] + i), z->WinMap[16 * w + i]);
        }
    }
    uint32_t mapped = 0;
    for (uint32_t l = 0; l < z->Logical; ++l) {
        uint16_t head = NftlLe16(map.data() + 2 * l);
        if (head == NFTL_NONE) continue;
        ++mapped;
        uint16_t chain[NFTL_MAX_CHAIN];
        uint32_t n = NandMtd_ReadChain(z, head, chain, NFTL_MAX_CHAIN);
        if (n == 0) return Fail(z, "logical block " + std::to_string(l) + " maps to unreadable head");
        // Claiming every member, not just the head, exposes a block shared by two logical blocks.
        for (uint32_t i = 0; i < n; ++i) {
            if (!(err = claim(chain[i], 2, "chain")).empty()) return err + " (logical " + std::to_string(l) + ")";
        }
    }
    if (mapped != z->Mapped) {
        return Fail(z, "mapped count " + std::to_string(z->Mapped) + " but the map holds " + std::to_string(mapped));
    }
    uint32_t collections = 0;
    for (T_NFTL_COLLECTION* c = z->Colls; c != nullptr; c = c->Next) {
        ++collections;
        // A source must not belong to a mapped chain, hence the fresh claim; a destination must
        // already be owned as kind 2, so it is only looked up.
        for (uint32_t i = 0; i < 4; ++i) {
            if (c->Src[i] == NFTL_NONE) continue;
            if (!(err = claim(c->Src[i], 2, "collection source")).empty()) return err;
        }
        for (uint32_t i = 0; i < 4; ++i) {
            if (c->Dst[i] != NFTL_NONE && owner[c->Dst[i]] != 2) {
                return Fail(z, "collection destination " + std::to_string(c->Dst[i]) + " not in a chain");
            }
        }
    }
    if (collections > NFTL_MAX_COLLECTIONS) return Fail(z, "more than 16 collections");
    if (NandMtd_ChainStoreEntries(z) > 320) return Fail(z, "chain store over 320 entries");
    // Everything else is bad (or a counted leak).
    uint32_t unowned = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (owner[b] != 0) continue;
        if (nand.IsBad(z->FirstBlock + b)) continue;
        ++unowned;
    }
    // LeakedBlocks is an upper limit, so fewer unowned blocks pass. The message gives the full
    // count but lists at most eight.
    if (unowned > z->LeakedBlocks) {
        std::ostringstream s;
        s << unowned << " blocks belong to nothing (leaks counted " << z->LeakedBlocks << "):";
        for (uint32_t b = 0, shown = 0; b < blocks && shown < 8; ++b) {
            if (owner[b] == 0 && !nand.IsBad(z->FirstBlock + b)) {
                s << " " << b;
                ++shown;
            }
        }
        return Fail(z, s.str());
    }
    // A dirty zone with a save block has a marker as its newest save-block page.
    if (z->Dirty && z->SaveBlock != NFTL_NONE) {
        uint32_t global = z->FirstBlock + z->SaveBlock;
        int32_t newest = -1;
        // The highest programmed page counts as the newest; -1 remains if there is none.
        for (uint32_t p = 0; p < z->PagePerBlock; ++p) {
            if (nand.is_page_programmed(global, p)) newest = (int32_t)p;
        }
        if (newest < 0) return Fail(z, "dirty zone whose save block holds no marker");
        std::vector<uint8_t> raw = nand.RawPage(global, (uint32_t)newest);
        // The spare bytes follow the page data in the raw page, so this index is the first spare
        // byte, the flag.
        if (raw[z->PageBytes] != NFTL_FLAG_MARKER) return Fail(z, "dirty zone whose newest save page is no marker");
    }
    return "";
}

}  // namespace

// The medium must be one whose Priv holds a T_NFTL_MEDIUM, since the cast is unchecked. Zones
// after the first failing one are not examined.
std::string CheckInvariants(T_MEDIUM* ftl, const emu::NandMedium& nand)
{
    T_MEDIUM* m = Nand_FtlMediumOf(ftl);
    for (T_NFTL_ZONE* z = ((T_NFTL_MEDIUM*)m->Priv)->Zones; z != nullptr; z = z->Next) {
        std::string err = CheckZone(z, nand);
        if (!err.empty()) return err;
    }
    return "";
}

}  // namespace ftltest
