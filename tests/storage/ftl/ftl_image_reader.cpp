/*
 * Turns the raw pages of a NAND image into the logical pages a flash translation medium presents.
 * ReadMountTable supplies block ranges and reserve counts; Open divides one range into zones and
 * scans each before reads can find anything in it. A scan classifies blocks by their page-0
 * spares, links data blocks into chains and settles one page map per logical block, using
 * generations where several chains compete. Locate then only looks up those maps, and ReadPage and
 * ReadPartition copy bytes from the places it returns. Block numbers stay relative to their zone
 * until Absolute converts them for the medium.
 */
#include "ftl_image_reader.h"

#include <algorithm>
#include <cstring>

namespace ftl_reader {

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not shift
// into the sign bit of an int.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Only kData blocks can head or join a chain; the other kinds keep a block out of the page maps.
enum BlockKind : uint8_t { kBad, kFree, kData, kSave, kTable };

// "newer" by generation: 1, 2 or 3 ahead modulo 256.
uint8_t Ahead(uint8_t a, uint8_t b) { return uint8_t(a - b); }
// The subtraction wraps, so generation 1 is newer than 255 (1 - 255 is 2 modulo 256). Equal
// generations, or a distance of 4 to 252, make neither side newer, and callers must cope with
// that.
bool Newer(uint8_t a, uint8_t b) { return Ahead(a, b) >= 1 && Ahead(a, b) <= 3; }

// Mount table (after the 8-byte magic): header fields and 16-byte zone entries.
constexpr char kMagic[8] = {'X', 'E', 'M', 'B', 'O', 'M', 'N', 'T'};
// These offsets count from the start of the page, so the magic is included in them.
constexpr size_t kTableTotalLen = 8;
constexpr size_t kTableBootBlock = 12;
constexpr size_t kTableZoneCount = 18;
constexpr size_t kTableEntries = 24;
constexpr size_t kEntrySize = 16;
constexpr size_t kEntryStart = 0, kEntryCount = 4, kEntrySymbol = 12, kEntryType = 13, kEntryFsType = 14;
constexpr uint32_t kMaxZoneEntries = 26;
constexpr uint8_t kZoneTypeFtl = 5;
constexpr size_t kReserveInfoMax = 512;

}  // namespace

// Reads eight bytes without a length check; Open refuses geometries whose spare area is smaller
// than that.
Spare Spare::Decode(const uint8_t* b) {
    Spare s;
    s.flag = b[kSpareFlag];
    s.generation = b[kSpareGeneration];
    s.link = Get16(b + kSpareLink);
    s.logical = Get16(b + kSpareLogical);
    s.back_count = Get16(b + kSpareBackCount);
    return s;
}

// --- Mount table

bool ReadMountTable(const emu::NandMedium& nand, uint32_t start_block, std::vector<FtlMediumLayout>* media,
                    std::string* error) {
    const emu::NandGeometry& g = nand.geometry();
    media->clear();
    // With fewer than four pages per block, the unsigned pages_per_block - 4 below would wrap to a
    // huge page number.
    if (start_block > g.total_blocks() || g.pages_per_block < 4) {
        *error = "start block outside the chip";
        return false;
    }
    for (uint32_t block = start_block; block <= start_block + 50 && block < g.total_blocks(); ++block) {
        for (uint32_t page = g.pages_per_block - 4; page < g.pages_per_block; ++page) {
            if (nand.is_page_torn(block, page)) continue;
            std::vector<uint8_t> raw = nand.RawPage(block, page);
            // The first readable page carrying the magic decides the outcome: if its contents fail
            // a later check the function returns false and does not look for another copy. The
            // media vector may then hold the entries parsed so far.
            if (std::memcmp(raw.data(), kMagic, sizeof(kMagic)) != 0) continue;
            const uint8_t* t = raw.data();
            uint32_t total_len = Get32(t + kTableTotalLen);
            uint32_t boot_block = Get32(t + kTableBootBlock);
            uint32_t zones = t[kTableZoneCount];
            // The order of the tests matters. Once zones is at most 26 and total_len equals 16 *
            // (zones + 1), total_len is at most 432, so the addition in the last test cannot wrap.
            if (zones > kMaxZoneEntries || total_len != kEntrySize * (zones + 1) || 10 + total_len > g.page_size) {
                *error = "partition table header does not hold together";
                return false;
            }
            // With two entries total_len is 48: the entries fill bytes 24 to 55, the zero word
            // takes 56 and 57, and the reserve information starts at 10 + 48 = 58.
            size_t cursor = 10 + total_len;  // reserve information, after the word 0
            size_t limit = std::min<size_t>(g.page_size, cursor + kReserveInfoMax);
            for (uint32_t i = 0; i < zones; ++i) {
                const uint8_t* e = t + kTableEntries + kEntrySize * i;
                // Only the low four bits select the zone type; the high bits of the byte are
                // ignored.
                if ((e[kEntryType] & 0x0F) == kZoneTypeFtl) {
                    if (cursor + 4 > limit) {
                        *error = "reserve information missing for zone entry " + std::to_string(i);
                        return false;
                    }
                    uint16_t length = Get16(t + cursor);
                    // The length counts its own 4-byte head, so less than 4 is impossible and an
                    // odd value would split a 16-bit count. A length of 8 yields two reserve
                    // counts, at offsets 4 and 6.
                    if (length < 4 || length % 2 || cursor + length > limit) {
                        *error = "reserve entry of zone entry " + std::to_string(i) + " does not fit";
                        return false;
                    }
                    FtlMediumLayout m;
                    // The zone start is relative to the boot block and becomes absolute here,
                    // whereas partition starts below are kept as page numbers inside the medium.
                    m.first_block = boot_block + Get32(e + kEntryStart);
                    m.block_count = Get32(e + kEntryCount);
                    for (size_t k = 4; k < length; k += 2) m.reserves.push_back(Get16(t + cursor + k));
                    cursor += length;
                    media->push_back(std::move(m));
                } else {
                    // A partition belongs to the closest translation zone entry before it, so
                    // entry order carries meaning, and back() needs at least one element.
                    if (media->empty()) {
                        *error = "partition entry before any flash translation zone";
                        return false;
                    }
                    media->back().partitions.push_back(
                        {Get32(e + kEntryStart), Get32(e + kEntryCount), e[kEntrySymbol], e[kEntryFsType]});
                }
            }
            return true;
        }
    }
    *error = "no partition table found";
    return false;
}

// --- Reader

void FtlImageReader::Note(const ZoneState& z, const std::string& text) {
    notes_.push_back("zone at block " + std::to_string(z.zone.first_block) + ": " + text);
}

bool FtlImageReader::ReadSpare(const ZoneState& z, uint16_t block, uint32_t page, Spare* spare) const {
    uint32_t abs = Absolute(z, block);
    if (nand_.is_page_torn(abs, page)) return false;  // fails its ECC on the chip
    std::vector<uint8_t> raw = nand_.RawPage(abs, page);
    *spare = Spare::Decode(raw.data() + nand_.geometry().page_size);
    return true;
}

// A raw page is the data followed by its spare bytes; the resize cuts the spare off.
bool FtlImageReader::ReadData(const ZoneState& z, uint16_t block, uint32_t page, std::vector<uint8_t>* data) const {
    uint32_t abs = Absolute(z, block);
    if (nand_.is_page_torn(abs, page)) return false;
    *data = nand_.RawPage(abs, page);
    data->resize(nand_.geometry().page_size);
    return true;
}

// Searches from the top of the block down. A page whose spare does not read is passed over like an
// erased one, so a torn last write falls back to the page written before it.
int FtlImageReader::LastWrittenPage(const ZoneState& z, uint16_t block) const {
    for (int p = int(nand_.geometry().pages_per_block) - 1; p >= 0; --p) {
        Spare s;
        if (ReadSpare(z, block, uint32_t(p), &s) && s.link != kLinkErased) return p;
    }
    return -1;
}

// Tells whether block from extends block to. The range test comes first because links such as
// kLinkNone are no block numbers; a zone has at most 8192 blocks, so they fail it. Both blocks
// must name the same logical block, ignoring bit 15, and the sequence of from must be one above
// that of to modulo 128, so 0 follows 127.
bool FtlImageReader::ValidStep(const ZoneState& z, uint16_t from, uint16_t to) const {
    if (to >= z.zone.block_count || z.kind[to] != kData) return false;
    const Spare& f = z.header[from];
    const Spare& t = z.header[to];
    return (f.logical & 0x7FFF) == (t.logical & 0x7FFF) && (f.flag & 0x7F) == ((t.flag + 1) & 0x7F);
}

FtlImageReader::Chain FtlImageReader::ChainFrom(const ZoneState& z, uint16_t head) const {
    Chain chain{head};
    uint16_t cur = head;
    while (true) {
        uint16_t next = z.header[cur].link;
        // Links come from the image and may form a loop; refusing a block already in the chain
        // guarantees that the walk ends.
        if (!ValidStep(z, cur, next) || std::find(chain.begin(), chain.end(), next) != chain.end()) break;
        if (chain.size() == kMaxChainBlocks) break;  // never followed further; noted by the scan
        chain.push_back(next);
        cur = next;
    }
    return chain;
}

// Builds the map of one chain, which must not be empty. The newest written page of the head
// decides between two layouts. Pages found nowhere keep block 0xFFFF, which later reads as never
// written.
FtlImageReader::PageMap FtlImageReader::BuildPageMap(const ZoneState& z, const Chain& chain) const {
    const uint32_t ppb = nand_.geometry().pages_per_block;
    PageMap map(ppb);
    const size_t n = chain.size();
    const uint16_t head = chain[0];
    int last = LastWrittenPage(z, head);
    bool sequential = false;
    if (last >= 0) {
        Spare s;
        // The result needs no check, since LastWrittenPage has just read this same spare.
        ReadSpare(z, head, uint32_t(last), &s);
        // A single run from page 0 upward ends with its logical page and back-count both equal to
        // its position, for example 5 and 5 on page 5. Page 0 cannot be tested this way because
        // its logical field holds the logical block number, so a head with only page 0 written
        // counts as sequential unless it is an index page.
        sequential = !(s.flag & kFlagIndex) && (last == 0 || (s.logical == last && s.back_count == last));
    }
    if (sequential) {
        // Page k holds logical page k; the pages above the last written one are those of the block the
        // head extends.
        for (int p = 0; p <= last; ++p) map[p] = {head, uint16_t(p)};
        if (n > 1) {
            // The older block is mapped by position alone, without looking at its spares.
            for (uint32_t p = uint32_t(last) + 1; p < ppb; ++p) map[p] = {chain[1], uint16_t(p)};
        }
        return map;
    }
    // Log form: walk down from the newest page along the runs (back-counts) to the newest index page.
    size_t at = 0;
    int cur = last;
    if (last < 0) {
        if (n < 2) return map;
        at = 1;
        cur = LastWrittenPage(z, chain[1]);
    }
    bool index_used = false;
    // The walk goes from newest to oldest, so the first location entered for a logical page wins
    // and every later write to the map tests for 0xFFFF first.
    while (cur >= 0) {
        const uint16_t block = chain[at];
        Spare s;
        if (!ReadSpare(z, block, uint32_t(cur), &s) || s.link == kLinkErased) {
            --cur;
            continue;
        }
        if (s.flag & kFlagIndex) {
            std::vector<uint8_t> data;
            if (ReadData(z, block, uint32_t(cur), &data)) {
                // An index entry is four bytes, block then page, one per logical page. It fills
                // only the gaps left by pages written after the index, and an entry naming a block
                // outside this chain is ignored.
                for (uint32_t j = 0; j < ppb && 4 * (j + 1) <= data.size(); ++j) {
                    if (map[j].block != 0xFFFF) continue;
                    uint16_t b = Get16(data.data() + 4 * j), p = Get16(data.data() + 4 * j + 2);
                    if (p < ppb && std::find(chain.begin(), chain.end(), b) != chain.end()) map[j] = {b, p};
                }
                index_used = true;
                break;
            }
            if (cur == 0 && at + 1 < n) {
                ++at;
                cur = LastWrittenPage(z, chain[at]);
            } else {
                --cur;
            }
            continue;
        }
        // The spare of page 0 describes the block, not a run, so the page stands for logical page
        // 0 and ends the walk.
        if (cur == 0) {
            if (map[0].block == 0xFFFF) map[0] = {block, 0};
            break;
        }
        uint32_t g = s.logical, k = s.back_count;
        // A run reaches k pages back from both cur and g; these limits keep cur - i and g - i from
        // wrapping below zero and the map index in range.
        if (g >= ppb || k > uint32_t(cur) || k > g) {
            --cur;  // a spare that cannot belong to this block's runs
            continue;
        }
        // One spare describes k + 1 pages. With cur 9, g 20 and k 2, physical pages 9, 8 and 7
        // hold logical pages 20, 19 and 18, and the walk resumes at page 6.
        for (uint32_t i = 0; i <= k; ++i) {
            if (map[g - i].block == 0xFFFF) map[g - i] = {block, uint16_t(uint32_t(cur) - i)};
        }
        cur -= int(k) + 1;
    }
    // Without an index page, whatever the runs did not cover is taken from the last block of the
    // chain at its own position. When an index was used, its gaps are left unmapped.
    if (!index_used && n > 1) {
        for (uint32_t j = 0; j < ppb; ++j) {
            if (map[j].block == 0xFFFF) map[j] = {chain[n - 1], uint16_t(j)};
        }
    }
    return map;
}

// Highest mapped logical page, used to compare how far chains reach. An empty map and one with
// only page 0 mapped both give 0.
uint32_t FtlImageReader::Extent(const PageMap& map) const {
    for (size_t j = map.size(); j-- > 0;) {
        if (map[j].block != 0xFFFF) return uint32_t(j);
    }
    return 0;
}

// Settles which chains supply a logical block and stores the result in maps. It needs the kinds
// and headers of the whole zone, because the chains are walked again here.
bool FtlImageReader::ResolveLogicalBlock(ZoneState* z, uint16_t logical, std::vector<uint16_t> heads) {
    if (heads.size() == 1) {
        z->maps[logical] = BuildPageMap(*z, ChainFrom(*z, heads[0]));
        return true;
    }
    std::string which = "logical block " + std::to_string(logical) + ": ";
    if (heads.size() > 3) {
        error_ = which + std::to_string(heads.size()) + " chains claim it";
        return false;
    }
    // The first head met holds the block map entry; the next ones come in as H1 and H3.
    uint16_t h2 = heads[0], h1 = heads[1];
    auto gen = [&](uint16_t head) { return z->header[head].generation; };
    // After this h1 is the newer of the two. If neither is newer, block order stands and the head
    // met second acts as h1.
    if (Newer(gen(h2), gen(h1))) std::swap(h1, h2);
    if (heads.size() == 3) {
        // Order the three so that H3 is the newest (a rescue copy over an open collection), then keep
        // H3 alone only when it reaches as far as the other two.
        uint16_t h3 = heads[2];
        // The gap between the first two heads tells which role the third plays when generations
        // are spaced n, n+1 and n+3. Take 5, 6 and 8: meeting 5 and 6 first gives 1 and the third
        // is already newest; 6 and 8 give 2, so the third is the oldest; 5 and 8 give 3, so it
        // belongs in the middle.
        uint8_t d = Ahead(gen(h1), gen(h2));
        if (d == 2) {
            uint16_t t = h1;
            h1 = h2;
            h2 = h3;
            h3 = t;
        } else if (d == 3) {
            std::swap(h1, h3);
        }
        PageMap m3 = BuildPageMap(*z, ChainFrom(*z, h3));
        uint32_t e1 = Extent(BuildPageMap(*z, ChainFrom(*z, h1)));
        uint32_t e2 = Extent(BuildPageMap(*z, ChainFrom(*z, h2)));
        if (Extent(m3) >= std::max(e1, e2)) {
            Note(*z, which + "the chain at " + std::to_string(h3) + " replaces those at " + std::to_string(h1) +
                         " and " + std::to_string(h2));
            z->maps[logical] = std::move(m3);
            return true;
        }
        Note(*z, which + "the unfinished chain at " + std::to_string(h3) + " is dropped");
    }
    // Two chains: an interrupted collection. Pages come from the newer chain (H1) where it has them,
    // from the older one (cut before any block it shares with H1) otherwise.
    Chain c1 = ChainFrom(*z, h1), c2 = ChainFrom(*z, h2);
    // With c1 as 9, 4 and c2 as 7, 4, the older chain is cut to 7 alone, so block 4 is read only
    // as part of the newer chain.
    for (size_t i = 0; i < c2.size(); ++i) {
        if (std::find(c1.begin(), c1.end(), c2[i]) != c1.end()) {
            c2.resize(i);
            break;
        }
    }
    PageMap merged = BuildPageMap(*z, c1);
    // BuildPageMap reads chain[0], so an empty chain must not reach it.
    if (!c2.empty()) {
        PageMap older = BuildPageMap(*z, c2);
        for (size_t j = 0; j < merged.size(); ++j) {
            if (merged[j].block == 0xFFFF) merged[j] = older[j];
        }
    }
    Note(*z, which + "chains at " + std::to_string(h1) + " (newer) and " + std::to_string(h2) + " merged");
    z->maps[logical] = std::move(merged);
    return true;
}

// The passes depend on each other: following links needs every block classified, finding heads
// needs every link followed, and conflicts can be settled only when the heads of a logical block
// are all collected.
bool FtlImageReader::ScanZone(ZoneState* z) {
    const uint32_t count = z->zone.block_count;
    z->kind.assign(count, kFree);
    z->header.assign(count, Spare{});
    for (uint32_t b = 0; b < count; ++b) {
        Spare s;
        if (nand_.IsBad(Absolute(*z, uint16_t(b)))) {
            z->kind[b] = kBad;
        } else if (!ReadSpare(*z, uint16_t(b), 0, &s)) {
            z->kind[b] = kBad;  // the FTL marks it bad when it meets it
            Note(*z, "block " + std::to_string(b) + ": page-0 spare does not read");
        } else {
            z->header[b] = s;
            // The special links are tested before the logical number, so save and table blocks are
            // never taken for free or data blocks.
            if (s.link == kLinkTable) z->kind[b] = kTable;
            else if (s.link == kLinkSave) z->kind[b] = kSave;
            else if (s.link == kLinkErased || s.logical == 0xFFFF) z->kind[b] = kFree;
            else z->kind[b] = kData;
        }
        if (z->kind[b] == kBad) ++z->zone.bad_blocks;
    }

    // The save block is the zone's first good block; its newest written page says whether the zone was
    // flushed (a snapshot) or changed since (a marker).
    for (uint32_t b = 0; b < count; ++b) {
        if (z->kind[b] == kBad) continue;
        if (z->kind[b] == kSave) {
            z->zone.save_block = int32_t(b);
            // This rounds 1372 + 204 = 1576 bytes up to whole pages. At a page size of 2048 it is
            // 3623 / 2048 = 1.
            uint32_t k = (nand_.geometry().page_size + 1372 + 204 - 1) / nand_.geometry().page_size;
            int newest = LastWrittenPage(*z, uint16_t(b));
            // At least k pages must lie at or below the newest one, or newest - i would go below
            // zero; an unwritten block gives -1 and fails here.
            bool current = newest + 1 >= int(k);
            for (uint32_t i = 0; current && i < k; ++i) {
                Spare s;
                current = ReadSpare(*z, uint16_t(b), uint32_t(newest) - i, &s) && s.flag == kFlagSnapshot &&
                          s.link == kLinkSave;
            }
            z->zone.snapshot_current = current;
        }
        // Only the first block that is not bad is considered; if it is no save block, save_block
        // stays -1.
        break;
    }

    // Heads: data blocks that no other data block extends.
    std::vector<uint8_t> extended(count, 0);
    for (uint32_t b = 0; b < count; ++b) {
        if (z->kind[b] == kData && ValidStep(*z, uint16_t(b), z->header[b].link)) extended[z->header[b].link] = 1;
    }
    std::map<uint16_t, std::vector<uint16_t>> heads;  // per logical block, in block order
    for (uint32_t b = 0; b < count; ++b) {
        if (z->kind[b] != kData || extended[b]) continue;
        uint16_t logical = z->header[b].logical & 0x7FFF;
        if (logical >= z->zone.logical_blocks) {
            Note(*z, "block " + std::to_string(b) + " claims logical block " + std::to_string(logical) +
                         " outside the zone");
            continue;
        }
        Chain chain = ChainFrom(*z, uint16_t(b));
        // ChainFrom stops silently at the limit, so one more valid step from its last block shows
        // that the chain was cut. The shortened chain is still used.
        if (chain.size() == kMaxChainBlocks && ValidStep(*z, chain.back(), z->header[chain.back()].link)) {
            Note(*z, "the chain at " + std::to_string(b) + " is longer than " + std::to_string(kMaxChainBlocks) +
                         " blocks");
        }
        heads[logical].push_back(uint16_t(b));
    }
    for (auto& [logical, list] : heads) {
        if (!ResolveLogicalBlock(z, logical, list)) return false;
    }
    return true;
}

// Results of an earlier call are dropped first, so one reader can open several layouts in turn.
// After a failure the zones scanned before it remain visible.
bool FtlImageReader::Open(const FtlMediumLayout& layout) {
    states_.clear();
    zones_.clear();
    notes_.clear();
    error_.clear();
    capacity_ = 0;
    const emu::NandGeometry& g = nand_.geometry();
    if (g.page_size < 2048 || g.spare_size < kSpareRecordSize) {
        error_ = "pages below 2048 bytes or spares below 8 bytes carry no FTL";
        return false;
    }
    // The medium's range: an odd first block moves up by one; the range is clipped to the chip set.
    uint64_t first = layout.first_block, count = layout.block_count;
    if (first % 2 && count > 0) {
        ++first;
        --count;
    }
    // This must precede the clipping and the division: total_blocks() - first would wrap, and a
    // count of 0 would give zero zones to divide by.
    if (first >= g.total_blocks() || count == 0) {
        error_ = "the range holds no block of the chip";
        return false;
    }
    count = std::min<uint64_t>(count, g.total_blocks() - first);
    // Zones of at most 8192 blocks: ceiling(count / zones) each, the last one takes what is left.
    uint64_t zones = (count + kMaxZoneBlocks - 1) / kMaxZoneBlocks;
    // For 20000 blocks there are 3 zones and per is 20002 / 3 = 6667, which leaves 20000 - 13334 =
    // 6666 for the last.
    uint64_t per = (count + zones - 1) / zones;
    uint64_t cursor = first;
    for (uint64_t i = 0; i < zones; ++i) {
        uint64_t passed = i + 1 == zones ? count - per * (zones - 1) : per;
        if (i >= layout.reserves.size()) {
            error_ = "no reserve entry for zone " + std::to_string(i);
            return false;
        }
        ZoneState z;
        z.zone.first_block = uint32_t(cursor);
        z.zone.block_count = uint32_t(passed);
        z.zone.reserve = layout.reserves[i];
        // With an odd share such as 6667, the second zone would start on an odd block, so it gives
        // up its first block and keeps 6666.
        if (z.zone.first_block % 2) {  // each zone starts on an even block too
            ++z.zone.first_block;
            --z.zone.block_count;
        }
        // Keeps the unsigned subtraction below from wrapping.
        if (z.zone.block_count < z.zone.reserve) {
            error_ = "zone " + std::to_string(i) + " has fewer blocks than its reserve";
            return false;
        }
        z.zone.logical_blocks = z.zone.block_count - z.zone.reserve;
        // Advances by the undiminished share, so a block lost to alignment does not shift the
        // zones after it.
        cursor += passed;
        if (!ScanZone(&z)) return false;
        capacity_ += z.zone.logical_blocks * g.pages_per_block;
        zones_.push_back(z.zone);
        states_.push_back(std::move(z));
    }
    return true;
}

// Zones follow one another in the logical page space, so each zone's size is subtracted until the
// page falls inside one. With 64 pages per block and 100 logical blocks per zone, page 6500
// becomes page 100 of the second zone: logical block 1, page 36.
PageLocation FtlImageReader::Locate(uint32_t medium_page) const {
    const uint32_t ppb = nand_.geometry().pages_per_block;
    for (const ZoneState& z : states_) {
        uint32_t pages = z.zone.logical_blocks * ppb;
        if (medium_page >= pages) {
            medium_page -= pages;
            continue;
        }
        auto it = z.maps.find(uint16_t(medium_page / ppb));
        if (it == z.maps.end()) return {};
        const Location& loc = it->second[medium_page % ppb];
        if (loc.block == 0xFFFF) return {};
        return {true, Absolute(z, loc.block), loc.page};
    }
    return {};
}

bool FtlImageReader::ReadPage(uint32_t medium_page, uint8_t* out) const {
    const uint32_t size = nand_.geometry().page_size;
    // The buffer is filled before any test, so an unmapped page is a successful read of 0xFF and a
    // failed one leaves no stale bytes.
    std::memset(out, 0xFF, size);
    if (medium_page >= capacity_) return false;
    PageLocation loc = Locate(medium_page);
    if (!loc.mapped) return true;
    if (nand_.is_page_torn(loc.block, loc.page)) return false;
    std::vector<uint8_t> raw = nand_.RawPage(loc.block, loc.page);
    std::memcpy(out, raw.data(), size);
    return true;
}

bool FtlImageReader::ReadPartition(const FtlPartition& partition, std::vector<uint8_t>* out) const {
    out->clear();
    if (partition.first_page >= capacity_) return false;
    // Clipping by the pages that remain avoids adding first_page and page_count, which could
    // overflow; the test above keeps the subtraction from wrapping.
    uint32_t pages = std::min(partition.page_count, capacity_ - partition.first_page);
    const uint32_t size = nand_.geometry().page_size;
    out->assign(size_t(pages) * size, 0xFF);
    bool ok = true;
    // ReadPage stands to the left of && so that it still runs after a failure: the remaining pages
    // are read, and the result is false if one of them failed.
    for (uint32_t i = 0; i < pages; ++i) ok = ReadPage(partition.first_page + i, out->data() + size_t(i) * size) && ok;
    return ok;
}

}  // namespace ftl_reader
