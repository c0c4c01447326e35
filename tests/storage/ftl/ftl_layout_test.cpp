// What the layer writes on NAND, checked in the raw bytes the chip holds, and the layout rules:
// zone split, partition limits, geometry refusal, low format, zone sizing, pool run merging.
#include <gtest/gtest.h>

#include <cstring>

#include "nand_adapter.h"
#include "storage/ftl/nftl_zone.h"
#include "test_host.h"

using namespace ftltest;

namespace {

struct Rig {
    emu::NandMedium nand;
    NandAdapter adapter;
    explicit Rig(const emu::NandGeometry& g) : nand(g)
    {
        InitLibrary();
        AttachNand(&adapter, &nand);
    }
    T_MEDIUM* Create(uint32_t first, uint32_t count, uint16_t reserve)
    {
        std::vector<uint16_t> r(8, reserve);
        return Nand_CreateMedium(&adapter.Driver, first, count, r.data());
    }
    T_NFTL_ZONE* Zone(T_MEDIUM* ftl) { return ((T_NFTL_MEDIUM*)ftl->Priv)->Zones; }
    // The 8 spare bytes of a page as the chip holds them.
    std::vector<uint8_t> Spare(uint32_t block, uint32_t page)
    {
        std::vector<uint8_t> raw = nand.RawPage(block, page);
        return std::vector<uint8_t>(raw.begin() + nand.geometry().page_size, raw.begin() + nand.geometry().page_size + 8);
    }
};

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

TEST(FtlLayout, SequentialAndLogSparesAsTheChipHoldsThem)
{
    Rig rig(Geometry(64, 64));
    T_MEDIUM* ftl = rig.Create(0, 64, 8);
    ASSERT_NE(ftl, nullptr);
    ftl->SecBit = 11;
    T_NFTL_ZONE* z = rig.Zone(ftl);
    std::vector<uint8_t> page(2048 * 3, 0x11);
    // Logical block 3, pages 0..2 in order: a sequential head.
    ASSERT_EQ(ftl->Write(ftl, page.data(), 3 * 64, 3), 3u);
    uint16_t head = NandMtd_GetHead(z, 3);
    ASSERT_NE(head, NFTL_NONE);
    EXPECT_EQ(rig.Spare(head, 0), Bytes({0x00, 0xFF, 0xFD, 0xFF, 0x03, 0x80, 0x00, 0x00}));
    EXPECT_EQ(rig.Spare(head, 1), Bytes({0x00, 0xFF, 0xFD, 0xFF, 0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(rig.Spare(head, 2), Bytes({0x00, 0xFF, 0xFD, 0xFF, 0x02, 0x00, 0x02, 0x00}));
    // Logical block 4, page 5 first: an index page at page 0, the data at page 1.
    ASSERT_EQ(ftl->Write(ftl, page.data(), 4 * 64 + 5, 1), 1u);
    uint16_t log = NandMtd_GetHead(z, 4);
    EXPECT_EQ(rig.Spare(log, 0), Bytes({0x80, 0xFF, 0xFD, 0xFF, 0x04, 0x80, 0x00, 0x00}));
    EXPECT_EQ(rig.Spare(log, 1), Bytes({0x7F, 0xFF, 0xFD, 0xFF, 0x05, 0x00, 0x00, 0x00}));
    // The index page lists logical page 5 nowhere yet (written before it), everything 0xFF.
    std::vector<uint8_t> raw = rig.nand.RawPage(log, 0);
    EXPECT_EQ(raw[4 * 5], 0xFF);
    // The save block holds a marker on top while the zone is dirty; a flush puts a snapshot there.
    NftlZoneInfo info;
    ASSERT_TRUE(Nand_ZoneInfo(ftl, 0, &info));
    ASSERT_NE(info.SaveBlock, NFTL_NONE);
    EXPECT_EQ(rig.Spare(info.SaveBlock, 0)[0], 0xAA);
    EXPECT_EQ(rig.Spare(info.SaveBlock, 0)[2], 0xFA);
    ASSERT_EQ(ftl->Flush(ftl), 1u);
    uint32_t top = 0;
    while (top + 1 < 64 && rig.nand.is_page_programmed(info.SaveBlock, top + 1)) ++top;
    EXPECT_EQ(rig.Spare(info.SaveBlock, top), Bytes({0x55, 0xFF, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The snapshot's zone record: blocks, logical blocks and first block at their offsets.
    raw = rig.nand.RawPage(info.SaveBlock, top);
    EXPECT_EQ(NftlLe16(&raw[6]), 64);
    EXPECT_EQ(NftlLe16(&raw[8]), 56);
    EXPECT_EQ(NftlLe16(&raw[10]), 2);
    EXPECT_EQ(NftlLe32(&raw[88]), 0u);
    EXPECT_EQ(NftlLe32(&raw[92]), 56u * 64u);
    EXPECT_EQ(NftlLe16(&raw[28]), info.TableBlock);
    ftl->Destroy(ftl);
}

TEST(FtlLayout, ZoneRecordFieldsLandAtTheirOffsets)
{
    Rig rig(Geometry(64, 96));
    T_MEDIUM* ftl = rig.Create(0, 64, 8);
    ASSERT_NE(ftl, nullptr);
    T_NFTL_ZONE* z = rig.Zone(ftl);
    EXPECT_EQ(z->PageShift, 0x8007);   // 96 pages per block: 11-bit map entries
    EXPECT_EQ(NandMtd_MapBits(z), 11u);
    z->HostPages = 0x1234;
    z->PendFirst = -1;
    z->Slots[25] = 0x0042;
    z->VictimCursor = 0x0007;
    z->Alloc[31] = NftlRun{0x0102, 0x0304};
    z->Rel[0] = NftlRun{0x0506, 0x0708};
    z->WinBase[3] = 0x0030;
    z->WinState[16 * 2 + 5] = 0x8011;
    z->WinMap[63] = 0x0021;
    std::vector<uint8_t> out(NFTL_ZONE_RECORD_BYTES);
    NftlZone_Serialize(z, out.data());
    EXPECT_EQ(NftlLe16(&out[4]), 0x1234);
    EXPECT_EQ(NftlLe16(&out[14]), 0xFFFF);
    EXPECT_EQ(NftlLe16(&out[32 + 50]), 0x0042);
    EXPECT_EQ(NftlLe16(&out[84]), 0x0007);
    EXPECT_EQ(NftlLe32(&out[118 + 31 * 4]), 0x03040102u);
    EXPECT_EQ(NftlLe32(&out[248]), 0x07080506u);
    EXPECT_EQ(NftlLe16(&out[384 + 6]), 0x0030);
    EXPECT_EQ(NftlLe16(&out[392 + 2 * (16 * 2 + 5)]), 0x8011);
    EXPECT_EQ(NftlLe16(&out[520 + 2 * 63]), 0x0021);
    EXPECT_EQ(out[1287], 0xFF);   // the chain store's length list is empty
    // What a snapshot says is checked before use: a window base that is no multiple of 16 is refused.
    NftlZoneData back;
    ASSERT_TRUE(NftlZone_Deserialize(out.data(), &back, z));
    NftlPut16(&out[384 + 2], 0x0011);
    EXPECT_FALSE(NftlZone_Deserialize(out.data(), &back, z));
    ftl->Destroy(ftl);
}

TEST(FtlLayout, ZonesSplitAtEightThousandBlocksOnEvenBlocks)
{
    struct Case {
        uint32_t first, count;
        std::vector<std::pair<uint32_t, uint32_t>> zones;   // first block, blocks
    } cases[] = {
        {0, 8192, {{0, 8192}}},
        {0, 8193, {{0, 4097}, {4098, 4095}}},
        {7, 100, {{8, 99}}},
    };
    for (const Case& c : cases) {
        Rig rig(Geometry(8200, 64));
        T_MEDIUM* ftl = rig.Create(c.first, c.count, 40);
        ASSERT_NE(ftl, nullptr) << c.count;
        ASSERT_EQ(Nand_ZoneCount(ftl), c.zones.size());
        uint64_t capacity = 0;
        for (uint32_t i = 0; i < c.zones.size(); ++i) {
            NftlZoneInfo info;
            ASSERT_TRUE(Nand_ZoneInfo(ftl, i, &info));
            EXPECT_EQ(info.FirstBlock, c.zones[i].first) << c.count << " zone " << i;
            EXPECT_EQ(info.Blocks, c.zones[i].second) << c.count << " zone " << i;
            capacity += (uint64_t)info.Logical * 64;
        }
        EXPECT_EQ(ftl->Capacity, capacity);
        if (c.zones.size() == 2) {
            // A write across the zone boundary lands in both zones and reads back.
            ftl->SecBit = 11;
            uint32_t boundary = (c.zones[0].second - 40) * 64;
            std::vector<uint8_t> data(4 * 2048);
            for (uint32_t i = 0; i < 4; ++i) {
                auto d = Payload(2048, boundary - 2 + i, 1);
                std::memcpy(&data[i * 2048], d.data(), 2048);
            }
            ASSERT_EQ(ftl->Write(ftl, data.data(), boundary - 2, 4), 4u);
            ASSERT_EQ(ftl->Flush(ftl), 1u);
            ftl->Destroy(ftl);
            ftl = rig.Create(c.first, c.count, 40);
            ASSERT_NE(ftl, nullptr);
            EXPECT_EQ(Nand_StartupState(ftl), 1);
            ftl->SecBit = 11;
            std::vector<uint8_t> back(4 * 2048);
            ASSERT_EQ(ftl->Read(ftl, back.data(), boundary - 2, 4), 4u);
            EXPECT_EQ(back, data);
        }
        ftl->Destroy(ftl);
    }
}

TEST(FtlLayout, GeometriesTheLayerCannotServeAreRefused)
{
    struct Case {
        uint32_t ppb, page;
        bool ok;
    } cases[] = {{64, 2048, true}, {128, 4096, true}, {256, 2048, true}, {512, 2048, false}, {64, 1024, false}};
    for (const Case& c : cases) {
        Rig rig(Geometry(64, c.ppb, c.page));
        size_t live = testhost::LiveBlocks();
        testhost::ClearLog();
        T_MEDIUM* ftl = rig.Create(0, 64, 8);
        EXPECT_EQ(ftl != nullptr, c.ok) << c.ppb << " pages of " << c.page;
        if (ftl != nullptr) ftl->Destroy(ftl);
        EXPECT_EQ(testhost::LiveBlocks(), live);
        if (c.page < 2048) {
            EXPECT_TRUE(testhost::LogContains("BytePerPage(1024) < 2048"));
        }
    }
}

TEST(FtlLayout, PartitionLimits)
{
    Rig rig(Geometry(64, 64));
    T_MEDIUM* ftl = rig.Create(0, 64, 8);
    ASSERT_NE(ftl, nullptr);
    const uint32_t cap = ftl->Capacity;
    testhost::ClearLog();
    EXPECT_EQ(Medium_CreatePartition(ftl, 0, 8, 512, 1), nullptr);   // 32 sectors
    EXPECT_TRUE(testhost::LogContains("StartSec"));
    EXPECT_EQ(Medium_CreatePartition(ftl, cap - 8, 100, 512, 1), nullptr);   // clipped to 32
    EXPECT_TRUE(testhost::LogContains("After adjust"));
    std::vector<T_MEDIUM*> parts;
    for (uint32_t i = 0; i < 4; ++i) {
        parts.push_back(Medium_CreatePartition(ftl, i * 9, 9, 512, i == 3 ? 2 : 1));   // 36 sectors
        ASSERT_NE(parts.back(), nullptr);
        EXPECT_EQ(parts.back()->Capacity, 36u);
    }
    size_t live = testhost::LiveBlocks();
    EXPECT_EQ(Medium_CreatePartition(ftl, 100, 9, 512, 1), nullptr);
    EXPECT_EQ(testhost::LiveBlocks(), live);   // nothing allocated for the refused fifth
    // Reads and writes report the sectors actually moved; a read-only partition writes nothing.
    std::vector<uint8_t> buf(40 * 512, 0x5A);
    EXPECT_EQ(parts[0]->Write(parts[0], buf.data(), 30, 10), 6u);
    EXPECT_EQ(parts[0]->Write(parts[0], buf.data(), 36, 1), 0u);
    EXPECT_EQ(parts[0]->Read(parts[0], buf.data(), 34, 5), 2u);
    EXPECT_EQ(parts[3]->Write(parts[3], buf.data(), 0, 1), 0u);
    // The medium refuses to go while partitions hold it.
    ftl->Destroy(ftl);
    EXPECT_EQ(Nand_ZoneCount(ftl), 1u);
    DestroyAll(ftl, parts);
}

TEST(FtlLayout, LowFormatCountsBadBlocksAndPairsErases)
{
    {
        Rig rig(Geometry(16, 64));
        rig.nand.SetFactoryBad(3);
        EXPECT_EQ(NandMtd_Format(&rig.adapter.Driver, 0, 10), 1);
        EXPECT_EQ(rig.adapter.EraseCalls, 9u);
        EXPECT_EQ(NandMtd_Format(nullptr, 0, 10), -1);
    }
    {
        Rig rig(Geometry(16, 64));
        rig.adapter.Driver.ChipCharacterBits = 0x10000000u | 0x2000u;
        rig.nand.SetFactoryBad(7);
        EXPECT_EQ(NandMtd_Format(&rig.adapter.Driver, 4, 4), 1);   // 4+5 paired, 6 alone, 7 bad
        EXPECT_EQ(rig.adapter.PairEraseCalls, 1u);
        EXPECT_EQ(rig.adapter.EraseCalls, 2u);
    }
}

TEST(FtlLayout, ZoneSizingMatchesTheZonesTheMediumMakes)
{
    Rig rig(Geometry(16400, 64));
    for (uint32_t b : {100u, 900u, 1500u}) rig.nand.SetFactoryBad(b);
    uint16_t reserve[8];
    uint32_t zones = 0;
    EXPECT_EQ(NandMtd_SizeZones(&rig.adapter.Driver, 0, 2000, 24, reserve, &zones), 2027u);
    EXPECT_EQ(zones, 1u);
    EXPECT_EQ(reserve[0], 27);
    EXPECT_EQ(NandMtd_SizeZones(&rig.adapter.Driver, 0, 2000, 0, reserve, &zones), 0u);
    // A span of 8192 x 2 + 1 blocks: the medium is made over the even count, in two zones.
    uint32_t span = NandMtd_SizeZones(&rig.adapter.Driver, 0, 16190, 24, reserve, &zones);
    ASSERT_EQ(span, 16385u);
    uint32_t made, perZone;
    Nand_SplitZones(span & ~1u, &made, &perZone);
    EXPECT_EQ(zones, made);
}

TEST(FtlLayout, ReleasedBlocksMergeIntoOneRun)
{
    Rig rig(Geometry(64, 64));
    T_MEDIUM* ftl = rig.Create(0, 64, 8);
    ASSERT_NE(ftl, nullptr);
    T_NFTL_ZONE* z = rig.Zone(ftl);
    z->RelCnt = z->RelCur = 0;
    uint16_t free0 = z->FreeCount;
    for (uint16_t b : {10, 12, 11}) NandMtd_ReleaseBlocks(z, &b, 1);
    ASSERT_EQ(z->RelCnt, 1);
    EXPECT_EQ(z->Rel[0].First, 10);
    EXPECT_EQ(z->Rel[0].Length, 3);
    EXPECT_EQ(z->FreeCount, free0 + 3);
    z->RelCnt = 0;
    z->FreeCount = free0;
    ftl->Destroy(ftl);
}

TEST(FtlLayout, ZoneOperationsCheckTheirRanges)
{
    Rig rig(Geometry(64, 64));
    T_MEDIUM* ftl = rig.Create(0, 64, 8);
    ASSERT_NE(ftl, nullptr);
    T_NFTL_ZONE* z = rig.Zone(ftl);
    std::vector<uint8_t> page(2048);
    uint8_t spare[8];
    uint64_t reads = Totals(rig.nand).page_reads;
    testhost::ClearLog();
    EXPECT_EQ(NandMtd_OpReadPages(z, 1, 64, page.data(), spare, 1), 0u);
    EXPECT_TRUE(testhost::LogContains("EXNFTL:Read Err Page:64"));
    EXPECT_EQ(NandMtd_OpReadPages(z, 64, 0, page.data(), spare, 1), 0u);
    EXPECT_TRUE(NandMtd_OpIsBad(z, 64));
    EXPECT_EQ(Totals(rig.nand).page_reads, reads);   // nothing reached the chip
    // Mark-bad reports what the driver answered.
    rig.adapter.SetBadFails = true;
    EXPECT_FALSE(NandMtd_OpSetBad(z, 40));
    rig.adapter.SetBadFails = false;
    EXPECT_TRUE(NandMtd_OpSetBad(z, 40));
    EXPECT_TRUE(rig.nand.IsBad(40));
    ftl->Destroy(ftl);
}

}  // namespace
