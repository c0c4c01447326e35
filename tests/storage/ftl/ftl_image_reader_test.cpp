// The independent FTL image reader against NAND images laid out by hand, page by page and spare byte by
// spare byte: sequential and log blocks, index pages, chains, generations, rescue copies, bad blocks,
// the division of a medium into zones and the partition table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "ftl_image_reader.h"

namespace {

using emu::NandGeometry;
using emu::NandMedium;
using namespace ftl_reader;

constexpr uint32_t kPage = 2048;
constexpr uint32_t kPpb = 64;
constexpr uint16_t kNone = 0xFFFD;
constexpr uint16_t kUnmapped = 0xFFFF;

NandGeometry Chip(uint32_t blocks = 32, uint32_t ppb = kPpb) { return NandGeometry{1, 1, blocks, ppb, kPage, 64}; }

// The data written for logical page p of logical block l, version v: recognisable in every byte.
std::vector<uint8_t> Payload(uint32_t l, uint32_t p, uint8_t v) {
    std::vector<uint8_t> d(kPage);
    for (uint32_t i = 0; i < kPage; ++i) d[i] = uint8_t(v * 37 + p * 7 + l * 3 + i);
    d[0] = uint8_t(l);
    d[1] = uint8_t(p);
    d[2] = v;
    return d;
}

struct Image {
    NandMedium nand;
    explicit Image(NandGeometry g = Chip()) : nand(g) {}

    // One page with its 8-byte spare record laid out by hand: flag, generation, link (u16), logical (u16),
    // run back-count (u16), little-endian.
    void Put(uint32_t block, uint32_t page, const std::vector<uint8_t>& data, uint8_t flag, uint8_t generation,
             uint16_t link, uint16_t logical, uint16_t back_count) {
        uint8_t spare[8] = {flag,           generation,          uint8_t(link),       uint8_t(link >> 8),
                            uint8_t(logical), uint8_t(logical >> 8), uint8_t(back_count), uint8_t(back_count >> 8)};
        ASSERT_EQ(nand.Program(block, page, data.data(), spare, sizeof(spare)), 1u) << block << "/" << page;
    }
    // A block in sequential form holding logical pages [0, pages) of logical block l in one run, as the
    // first block of a chain or extending `link` (the header page carries the sequence number).
    void Sequential(uint32_t block, uint16_t l, uint8_t seq, uint8_t generation, uint16_t link, uint32_t pages,
                    uint8_t v) {
        uint16_t logical = link == kNone ? uint16_t(l | 0x8000) : l;
        Put(block, 0, Payload(l, 0, v), seq, generation, link, logical, 0);
        for (uint32_t p = 1; p < pages; ++p) Put(block, p, Payload(l, p, v), seq, generation, link, uint16_t(p), uint16_t(p));
    }
    // An index page: one {u16 zone block, u16 page} per logical page.
    void Index(uint32_t block, uint32_t page, uint8_t flag, uint8_t generation, uint16_t link, uint16_t logical,
               const std::vector<std::pair<uint16_t, uint16_t>>& entries) {
        std::vector<uint8_t> d(kPage, 0xFF);
        for (size_t j = 0; j < entries.size(); ++j) {
            d[4 * j] = uint8_t(entries[j].first);
            d[4 * j + 1] = uint8_t(entries[j].first >> 8);
            d[4 * j + 2] = uint8_t(entries[j].second);
            d[4 * j + 3] = uint8_t(entries[j].second >> 8);
        }
        Put(block, page, d, flag, generation, link, logical, 0);
    }
};

FtlMediumLayout Layout(uint32_t first = 0, uint32_t count = 32, std::vector<uint16_t> reserves = {4}) {
    FtlMediumLayout m;
    m.first_block = first;
    m.block_count = count;
    m.reserves = std::move(reserves);
    return m;
}

// Expected newest version of each medium page (logical block * pages per block + page); every page not
// listed reads 0xFF.
using Expected = std::map<uint32_t, std::pair<uint32_t, uint8_t>>;  // medium page -> (logical block, version)

void Expect(Expected* e, uint32_t l, uint32_t first, uint32_t last, uint8_t v, uint32_t ppb = kPpb) {
    for (uint32_t p = first; p <= last; ++p) (*e)[l * ppb + p] = {l, v};
}

void CheckMedium(const FtlImageReader& r, const Expected& expected, uint32_t ppb = kPpb) {
    std::vector<uint8_t> page(kPage);
    const std::vector<uint8_t> erased(kPage, 0xFF);
    int failures = 0;
    for (uint32_t m = 0; m < r.capacity_pages() && failures < 5; ++m) {
        ASSERT_TRUE(r.ReadPage(m, page.data())) << "page " << m;
        auto it = expected.find(m);
        const std::vector<uint8_t> want = it == expected.end() ? erased : Payload(it->second.first, m % ppb, it->second.second);
        if (page != want) {
            ++failures;
            ADD_FAILURE() << "medium page " << m << " (logical block " << m / ppb << " page " << m % ppb << "): got "
                          << (page == erased ? std::string("0xFF") : "version " + std::to_string(page[2]) + " of page " +
                                                                          std::to_string(page[1]))
                          << ", want " << (it == expected.end() ? std::string("0xFF") : "version " + std::to_string(want[2]));
        }
    }
}

TEST(FtlImageReader, SequentialBlockBesideTheSaveAndTableBlocks) {
    Image img;
    // Block 0: the save block, a marker then a snapshot.
    img.Put(0, 0, std::vector<uint8_t>(kPage, 0x11), 0xAA, 0xFF, 0xFFFA, 0xFFFF, 0xFFFF);
    img.Put(0, 1, std::vector<uint8_t>(kPage, 0x22), 0x55, 0xFF, 0xFFFA, 0xFFFF, 0xFFFF);
    // Block 1: a table block whose page would look like data but for its link.
    img.Put(1, 0, Payload(3, 0, 9), 0xFF, 0xFF, 0xFFF9, 0xFFFF, 0xFFFF);
    // Block 5: logical block 3, pages 0-2 in the run of the header page, page 3 in a later run.
    img.Sequential(5, 3, 0, 0xFF, kNone, 3, 1);
    img.Put(5, 3, Payload(3, 3, 1), 0x7F, 0xFF, kNone, 3, 3);

    FtlImageReader r(img.nand);
    ASSERT_TRUE(r.Open(Layout())) << r.error();
    ASSERT_EQ(r.zones().size(), 1u);
    EXPECT_EQ(r.zones()[0].logical_blocks, 28u);
    EXPECT_EQ(r.capacity_pages(), 28u * kPpb);
    EXPECT_EQ(r.zones()[0].save_block, 0);
    EXPECT_TRUE(r.zones()[0].snapshot_current);
    Expected e;
    Expect(&e, 3, 0, 3, 1);
    CheckMedium(r, e);
    PageLocation loc = r.Locate(3 * kPpb + 2);
    EXPECT_TRUE(loc.mapped);
    EXPECT_EQ(loc.block, 5u);
    EXPECT_EQ(loc.page, 2u);

    // A marker after the snapshot: the zone changed since its last flush.
    img.Put(0, 2, std::vector<uint8_t>(kPage, 0x33), 0xAA, 0xFF, 0xFFFA, 0xFFFF, 0xFFFF);
    ASSERT_TRUE(r.Open(Layout()));
    EXPECT_FALSE(r.zones()[0].snapshot_current);
}

TEST(FtlImageReader, LogBlockRunsAndBackCountsGiveTheNewestCopies) {
    Image img;
    // Logical block 2 written out of order: page 0 is an index page of a fresh chain (nothing mapped yet),
    // then runs {5}, {6 continuing 5}, {2}, {5 again}.
    img.Index(6, 0, 0x80, 0xFF, kNone, 2 | 0x8000, std::vector<std::pair<uint16_t, uint16_t>>(kPpb, {kUnmapped, kUnmapped}));
    img.Put(6, 1, Payload(2, 5, 1), 0x7F, 0xFF, kNone, 5, 0);
    img.Put(6, 2, Payload(2, 6, 1), 0x7F, 0xFF, kNone, 6, 1);
    img.Put(6, 3, Payload(2, 2, 1), 0x7F, 0xFF, kNone, 2, 0);
    img.Put(6, 4, Payload(2, 5, 2), 0x7F, 0xFF, kNone, 5, 0);
    // A page whose link reads erased is never taken as written, whatever its other bytes say.
    img.Put(6, 5, Payload(2, 6, 9), 0x7F, 0xFF, 0xFFFF, 6, 0);
    // Logical block 3 began sequential (pages 0-3 in one run) and left that form with a rewrite of page 1:
    // the walk follows the run's back-count down to page 0.
    img.Sequential(7, 3, 0, 0xFF, kNone, 4, 1);
    img.Put(7, 4, Payload(3, 1, 2), 0x7F, 0xFF, kNone, 1, 0);
    FtlImageReader r(img.nand);
    ASSERT_TRUE(r.Open(Layout())) << r.error();
    Expected e;
    Expect(&e, 2, 5, 5, 2);
    Expect(&e, 2, 6, 6, 1);
    Expect(&e, 2, 2, 2, 1);
    Expect(&e, 3, 0, 3, 1);
    Expect(&e, 3, 1, 1, 2);
    CheckMedium(r, e);
    EXPECT_EQ(r.Locate(2 * kPpb + 5).page, 4u);
}

TEST(FtlImageReader, ChainsOfTwoBlocksReadThroughToTheOlderBlock) {
    Image img;
    // Logical block 9, sequential: a full block, then a head extending it with pages 0-9 rewritten.
    img.Sequential(10, 9, 0, 0xFF, kNone, kPpb, 1);
    img.Sequential(11, 9, 1, 0xFF, 10, 10, 2);
    // Logical block 7, log form over a full block whose sequence number is 127: the head's sequence wraps
    // to 0. Its index page 0 maps everything to the older block; a run of logical pages 10-40 follows;
    // the index page at 32 records that map with logical page 60 released; then pages 10 and 50 again.
    img.Sequential(8, 7, 127, 0x10, kNone, kPpb, 1);
    std::vector<std::pair<uint16_t, uint16_t>> map;
    for (uint16_t j = 0; j < kPpb; ++j) map.push_back({8, j});
    img.Index(9, 0, 0x80 | 0, 0x10, 8, 7, map);
    for (uint32_t p = 1; p < 32; ++p) img.Put(9, p, Payload(7, 9 + p, 2), 0x7F, 0xFF, kNone, uint16_t(9 + p), uint16_t(p - 1));
    for (uint16_t j = 10; j <= 40; ++j) map[j] = {9, uint16_t(j - 9)};
    map[60] = {kUnmapped, kUnmapped};
    img.Index(9, 32, 0x80, 0xFF, 8, 7, map);
    img.Put(9, 33, Payload(7, 10, 3), 0x7F, 0xFF, kNone, 10, 0);
    img.Put(9, 34, Payload(7, 50, 3), 0x7F, 0xFF, kNone, 50, 0);

    FtlImageReader r(img.nand);
    ASSERT_TRUE(r.Open(Layout())) << r.error();
    Expected e;
    Expect(&e, 9, 0, 9, 2);
    Expect(&e, 9, 10, kPpb - 1, 1);
    Expect(&e, 7, 0, kPpb - 1, 1);
    Expect(&e, 7, 11, 40, 2);
    Expect(&e, 7, 10, 10, 3);
    Expect(&e, 7, 50, 50, 3);
    e.erase(7 * kPpb + 60);
    CheckMedium(r, e);
    EXPECT_TRUE(r.notes().empty()) << r.notes().front();
}

// Several chains claim logical block 4; each is one sequential block holding pages [0, pages).
struct Claim {
    uint32_t block;
    uint8_t generation;
    uint8_t seq;
    uint32_t pages;
    uint8_t version;
    bool bad = false;   // marked bad after it was written
    bool torn = false;  // its page 0 was cut part-way (its spare fails to read)
};

TEST(FtlImageReader, TheNewerGenerationSupersedesTheOlderChain) {
    struct Case {
        const char* name;
        std::vector<Claim> claims;
        std::vector<std::pair<uint32_t, uint8_t>> want;  // {first page, version} ranges up to the next
    };
    const Case cases[] = {
        {"0x00 is one ahead of 0xFF (newer found last)", {{12, 0xFF, 3, kPpb, 1}, {13, 0x00, 8, 21, 2}}, {{0, 2}, {21, 1}}},
        {"0x00 is one ahead of 0xFF (newer found first)", {{13, 0xFF, 3, kPpb, 1}, {12, 0x00, 8, 21, 2}}, {{0, 2}, {21, 1}}},
        {"three ahead is newer", {{13, 0x10, 3, kPpb, 1}, {12, 0x13, 8, 21, 2}}, {{0, 2}, {21, 1}}},
        {"four ahead is not newer: the block found last wins", {{13, 0x10, 3, kPpb, 1}, {12, 0x14, 8, 21, 2}}, {{0, 1}}},
        {"a finished rescue copy replaces both",
         {{12, 0x20, 3, kPpb, 1}, {14, 0x21, 8, 21, 2}, {13, 0x23, 8, kPpb, 3}}, {{0, 3}}},
        {"an unfinished rescue copy is dropped",
         {{13, 0x20, 3, kPpb, 1}, {12, 0x21, 8, 21, 2}, {14, 0x23, 8, 11, 3}}, {{0, 2}, {21, 1}}},
        {"a bad block's chain is never read", {{12, 0x20, 3, kPpb, 1}, {13, 0x21, 8, kPpb, 9, true}}, {{0, 1}}},
        {"a block whose page-0 spare does not read is never read",
         {{12, 0x20, 3, kPpb, 1}, {13, 0x21, 8, kPpb, 9, false, true}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img;
        for (const Claim& k : c.claims) {
            if (k.torn) {
                emu::NandFault cut{emu::NandFaultKind::ProgramFail, k.block, 0, 1};
                cut.effect = emu::NandProgramEffect::Partial;
                img.nand.AddFault(cut);
                std::vector<uint8_t> data = Payload(4, 0, k.version);
                uint8_t spare[8] = {k.seq, k.generation, 0xFD, 0xFF, 4, 0x80, 0, 0};
                ASSERT_EQ(img.nand.Program(k.block, 0, data.data(), spare, 8), 0u);
                for (uint32_t p = 1; p < k.pages; ++p) {
                    img.Put(k.block, p, Payload(4, p, k.version), k.seq, k.generation, kNone, uint16_t(p), uint16_t(p));
                }
            } else {
                img.Sequential(k.block, 4, k.seq, k.generation, kNone, k.pages, k.version);
            }
            if (k.bad) img.nand.MarkBad(k.block);
        }
        FtlImageReader r(img.nand);
        ASSERT_TRUE(r.Open(Layout())) << r.error();
        Expected e;
        for (size_t i = 0; i < c.want.size(); ++i) {
            uint32_t last = i + 1 < c.want.size() ? c.want[i + 1].first - 1 : kPpb - 1;
            Expect(&e, 4, c.want[i].first, last, c.want[i].second);
        }
        CheckMedium(r, e);
        EXPECT_EQ(r.zones()[0].bad_blocks, c.claims.back().bad || c.claims.back().torn ? 1u : 0u);
    }
    // Four chains for one logical block cannot be resolved.
    Image img;
    for (uint32_t b = 12; b < 16; ++b) img.Sequential(b, 4, uint8_t(b * 10), 0x30, kNone, 2, 1);
    FtlImageReader r(img.nand);
    EXPECT_FALSE(r.Open(Layout()));
    EXPECT_NE(r.error().find("logical block 4"), std::string::npos) << r.error();
}

TEST(FtlImageReader, MediaAreDividedIntoZonesAsTheirCreationDoes) {
    struct Case {
        const char* name;
        uint32_t chip_blocks;
        FtlMediumLayout layout;
        std::vector<std::pair<uint32_t, uint32_t>> zones;  // {first block, blocks}; empty: refused
    };
    const Case cases[] = {
        {"one zone", 32, Layout(0, 32, {4}), {{0, 32}}},
        {"an odd first block moves up", 32, Layout(7, 20, {2}), {{8, 19}}},
        {"clipped to the chip", 32, Layout(20, 100, {2}), {{20, 12}}},
        {"8193 blocks make two zones, the second moved to an even block", 8200, Layout(0, 8193, {24, 24}),
         {{0, 4097}, {4098, 4095}}},
        {"an odd first block moves up before the split", 8300, Layout(7, 8194, {24, 24}), {{8, 4097}, {4106, 4095}}},
        {"a zone without its reserve entry", 8200, Layout(0, 8193, {24}), {}},
        {"fewer blocks than the reserve", 32, Layout(0, 6, {8}), {}},
        {"outside the chip", 32, Layout(40, 8, {2}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(Chip(c.chip_blocks, 4));
        FtlImageReader r(img.nand);
        bool ok = r.Open(c.layout);
        ASSERT_EQ(ok, !c.zones.empty()) << r.error();
        if (!ok) continue;
        ASSERT_EQ(r.zones().size(), c.zones.size());
        uint32_t capacity = 0;
        for (size_t i = 0; i < c.zones.size(); ++i) {
            EXPECT_EQ(r.zones()[i].first_block, c.zones[i].first);
            EXPECT_EQ(r.zones()[i].block_count, c.zones[i].second);
            EXPECT_EQ(r.zones()[i].logical_blocks, c.zones[i].second - c.layout.reserves[i]);
            capacity += r.zones()[i].logical_blocks * 4;
        }
        EXPECT_EQ(r.capacity_pages(), capacity);
    }

    // Zone blocks count from each zone's first block; the medium's pages run on from one zone into the next.
    Image img(Chip(8200, 4));
    img.Put(4098 + 2, 0, Payload(1, 0, 5), 0, 0xFF, kNone, 1 | 0x8000, 0);
    FtlImageReader r(img.nand);
    ASSERT_TRUE(r.Open(Layout(0, 8193, {24, 24})));
    uint32_t page = (4097 - 24) * 4 + 1 * 4;  // zone 1, logical block 1, page 0
    PageLocation loc = r.Locate(page);
    EXPECT_TRUE(loc.mapped);
    EXPECT_EQ(loc.block, 4100u);
    std::vector<uint8_t> data(kPage);
    ASSERT_TRUE(r.ReadPage(page, data.data()));
    EXPECT_EQ(data, Payload(1, 0, 5));
    EXPECT_FALSE(r.ReadPage(r.capacity_pages(), data.data()));
}

// The partition table page: magic, header, 16-byte entries, the word 0 and the reserve information.
std::vector<uint8_t> TablePage(uint8_t zone_count_override = 0) {
    std::vector<uint8_t> t(kPage, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) t[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(t.data(), "XEMBOMNT", 8);
    const uint32_t zones = 3;
    put32(8, 16 * (zones + 1));  // TotalLen
    put32(12, 2);                // BootBlock
    t[16] = 4;                   // RsvBlkNum
    t[18] = zone_count_override ? zone_count_override : zones;
    // The zone: blocks 2 + 2 .. + 24, DriverID 190, type 5.
    put32(24, 2), put32(28, 24), t[24 + 12] = 190, t[24 + 13] = 5;
    // Drive A: pages 0-639; drive B (sharing the zone): pages 640-1151.
    put32(40, 0), put32(44, 640), t[40 + 12] = 0, t[40 + 13] = 0x00, t[40 + 14] = 1, t[40 + 15] = 1;
    put32(56, 640), put32(60, 512), t[56 + 12] = 1, t[56 + 13] = 0x01, t[56 + 14] = 2;
    size_t rsv = 8 + 16 * (zones + 1) + 2;  // after the word 0
    t[rsv] = 6, t[rsv + 2] = 0, t[rsv + 4] = 4;  // length 6, zone index 0, one internal zone with reserve 4
    return t;
}

TEST(FtlImageReader, PartitionTableGivesTheMediaAndTheirPartitions) {
    Image img;
    uint8_t spare[4] = {0x01, 0x00, 0x00, 0x00};
    std::vector<uint8_t> table = TablePage();
    ASSERT_EQ(img.nand.Program(3, kPpb - 1, table.data(), spare, 4), 1u);  // the second table block
    // Logical block 10 (the first of drive B) in block 4 + 6 of the zone.
    img.Sequential(4 + 6, 10, 0, 0xFF, kNone, 2, 1);

    std::vector<FtlMediumLayout> media;
    std::string error;
    ASSERT_TRUE(ReadMountTable(img.nand, 2, &media, &error)) << error;
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].first_block, 4u);
    EXPECT_EQ(media[0].block_count, 24u);
    EXPECT_EQ(media[0].reserves, std::vector<uint16_t>{4});
    ASSERT_EQ(media[0].partitions.size(), 2u);
    EXPECT_EQ(media[0].partitions[1].first_page, 640u);
    EXPECT_EQ(media[0].partitions[1].page_count, 512u);
    EXPECT_EQ(media[0].partitions[1].driver_id, 1u);
    EXPECT_EQ(media[0].partitions[0].fs_type, 1u);

    FtlImageReader r(img.nand);
    ASSERT_TRUE(r.Open(media[0])) << r.error();
    EXPECT_EQ(r.capacity_pages(), 20u * kPpb);
    std::vector<uint8_t> b;
    ASSERT_TRUE(r.ReadPartition(media[0].partitions[1], &b));
    ASSERT_EQ(b.size(), 512u * kPage);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + kPage, Payload(10, 0, 1).begin()));
    EXPECT_TRUE(std::equal(b.begin() + kPage, b.begin() + 2 * kPage, Payload(10, 1, 1).begin()));
    EXPECT_TRUE(std::all_of(b.begin() + 2 * kPage, b.end(), [](uint8_t v) { return v == 0xFF; }));
    // A partition running past the medium's end is clipped to it.
    std::vector<uint8_t> clipped;
    ASSERT_TRUE(r.ReadPartition({1200, 100}, &clipped));
    EXPECT_EQ(clipped.size(), 80u * kPage);

    // The same through the image files the media library saves (a bad block included).
    img.nand.MarkBad(20);
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "ftl_image_reader_test";
    std::filesystem::create_directories(dir);
    std::string path = (dir / "nand.img").string();
    ASSERT_TRUE(img.nand.Save(path));
    NandGeometry g;
    ASSERT_TRUE(NandMedium::ImageGeometry(path, &g));
    NandMedium loaded(g);
    ASSERT_TRUE(loaded.Load(path));
    ASSERT_TRUE(ReadMountTable(loaded, 2, &media, &error)) << error;
    FtlImageReader again(loaded);
    ASSERT_TRUE(again.Open(media[0])) << again.error();
    EXPECT_EQ(again.zones()[0].bad_blocks, 1u);
    std::vector<uint8_t> reread;
    ASSERT_TRUE(again.ReadPartition(media[0].partitions[1], &reread));
    EXPECT_EQ(reread, b);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    // Refused: no table at all, and a zone count past 26.
    Image none;
    EXPECT_FALSE(ReadMountTable(none.nand, 2, &media, &error));
    Image broken;
    table = TablePage(27);
    ASSERT_EQ(broken.nand.Program(2, kPpb - 4, table.data(), spare, 4), 1u);
    EXPECT_FALSE(ReadMountTable(broken.nand, 2, &media, &error));
    EXPECT_NE(error.find("header"), std::string::npos) << error;
}

}  // namespace
