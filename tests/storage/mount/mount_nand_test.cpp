// NAND low format and mount on the emulator's NAND model: where the two table copies go and what
// they hold (read straight from the array and decoded apart from the writer), bad and failing
// blocks moving the offset, the table found again with one copy lost, data kept across a remount,
// and damaged tables refused.
#include <random>

#include "media_layout.h"
#include "mount_fixture.h"
#include "nand_adapter.h"
#include "nand_table.h"

namespace {

constexpr uint32_t kBlocks = 512;
constexpr uint32_t kPages = 64;
constexpr uint32_t kPageBytes = 2048;

class NandTest : public MountTest {
protected:
    NandTest() : nand_(ftltest::Geometry(kBlocks, kPages, kPageBytes)) { ftltest::AttachNand(&adapter_, &nand_); }

    // A translation zone holding A (8 MB) and B (4 MB) unless told otherwise, 24 reserve blocks per
    // 2048.
    uint32_t Format(uint32_t start, T_LOWFORMAT_MEDIUM* device, uint32_t flags = 0, uint32_t aMb = 8, uint32_t bMb = 4)
    {
        T_LOWFORMAT_ROW rows[] = {Row('A', aMb, 1, 2), Row('B', bMb)};
        rows[1].ZoneType = 1;
        rows[0].flags = flags;
        *device = T_LOWFORMAT_MEDIUM{};
        device->Type = 0;
        device->Nand = &adapter_.Driver;
        return FS_LowFormat(rows, 2, 24, start, device);
    }
    // Page data and the first four spare bytes, read from the array itself.
    std::vector<uint8_t> Page(uint32_t block, uint32_t page, uint8_t* spare = nullptr)
    {
        std::vector<uint8_t> data(kPageBytes);
        uint8_t s[4];
        nand_.Read(block, page, data.data(), s, 4);
        if (spare) std::memcpy(spare, s, 4);
        return data;
    }
    void ExpectTableCopy(uint32_t block, uint32_t bootBlock, uint32_t zoneStart)
    {
        SCOPED_TRACE("table copy in block " + std::to_string(block));
        for (uint32_t page = kPages - 4; page < kPages; ++page) {
            uint8_t spare[4];
            const std::vector<uint8_t> data = Page(block, page, spare);
            EXPECT_EQ(std::vector<uint8_t>(spare, spare + 4), (std::vector<uint8_t>{1, 0, 0, 0})) << page;
            const layout::Table t = layout::ReadTable(data.data());
            ASSERT_TRUE(t.Magic);
            EXPECT_EQ(t.TotalLen, 64u);
            EXPECT_EQ(t.BootBlock, bootBlock);
            EXPECT_EQ(t.RsvBlkNum, 24u);
            EXPECT_EQ(t.Pointer, 0u);
            ASSERT_EQ(t.ZoneCnt, 3u);
            // The zone: 96 blocks wanted plus 24 reserve, from the first even block after both copies.
            EXPECT_EQ(t.Zones[0].Start, zoneStart - bootBlock);
            EXPECT_EQ(t.Zones[0].Count, 120u);
            EXPECT_EQ(t.Zones[0].Symbol, 190);
            EXPECT_EQ(t.Zones[0].Type, 5);
            // Partitions in pages inside the zone.
            EXPECT_EQ(t.Zones[1].Start, 0u);
            EXPECT_EQ(t.Zones[1].Count, 64u * kPages);
            EXPECT_EQ(t.Zones[1].Symbol, 0);
            EXPECT_EQ(t.Zones[1].Fs, 2);
            EXPECT_EQ(t.Zones[1].Open, 1);
            EXPECT_EQ(t.Zones[2].Start, 64u * kPages);
            EXPECT_EQ(t.Zones[2].Count, 32u * kPages);
            EXPECT_EQ(t.Zones[2].Symbol, 1);
            EXPECT_EQ(t.Zones[2].Type, 1);
            // The word 0, then the zone's reserve entry {length 6, zone 0, 24}, then zeros.
            const uint8_t* r = data.data() + 8 + 64;
            EXPECT_EQ(layout::U16(r), 0u);
            EXPECT_EQ(layout::U16(r + 2), 6u);
            EXPECT_EQ(layout::U16(r + 4), 0u);
            EXPECT_EQ(layout::U16(r + 6), 24u);
            for (uint32_t i = 8 + 64 + 8; i < kPageBytes; ++i) ASSERT_EQ(data[i], 0) << i;
        }
    }

    emu::NandMedium nand_;
    ftltest::NandAdapter adapter_;
};

TEST_F(NandTest, LowFormatWritesBothCopiesAndMountsThePartitions)
{
    T_LOWFORMAT_MEDIUM device;
    ASSERT_EQ(Format(4, &device), 1u);
    ExpectTableCopy(4, 4, 6);
    ExpectTableCopy(5, 4, 6);
    EXPECT_EQ(device.Type, 0);
    EXPECT_EQ(device.Count, 2u);

    // The partitions are raw media (no volume is installed on them) of 512-byte sectors.
    T_DRIVER_REC rec{};
    ASSERT_TRUE(FS_GetDriver(&rec, 0));
    EXPECT_EQ(rec.medium->Capacity, 64u * kPages * 4);
    EXPECT_EQ(FS_EnsureDriver(0), nullptr);
    ASSERT_TRUE(FS_GetDriver(&rec, 1));
    EXPECT_EQ(rec.medium->Capacity, 32u * kPages * 4);
    std::vector<uint8_t> data(512 * 64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7 + 3);
    ASSERT_EQ(rec.medium->Write(rec.medium, data.data(), 1000, 64), 64u);
    EXPECT_TRUE(FS_UnMountnNandflash(0));   // any DriverID of the chip
    EXPECT_TRUE(MountedIds().empty());
    EXPECT_FALSE(FS_UnMountnNandflash(1));

    // A remount finds the table and the data.
    uint32_t count = 0;
    ASSERT_EQ(FS_MountNandFlash(&adapter_.Driver, 4, nullptr, &count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(FS_GetDriver(&rec, 1));
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(rec.medium->Read(rec.medium, back.data(), 1000, 64), 64u);
    EXPECT_EQ(back, data);
    EXPECT_TRUE(nand_.violations().empty());
}

TEST_F(NandTest, BadAndFailingBlocksMoveTheOffset)
{
    // Block 4 bad from the factory, block 5 fails to erase: the copies go to 6 and 7, block 5 is
    // marked bad, and the zone starts at 8.
    nand_.SetFactoryBad(4);
    emu::NandFault fault;
    fault.kind = emu::NandFaultKind::EraseFail;
    fault.block = 5;
    nand_.AddFault(fault);
    T_LOWFORMAT_MEDIUM device;
    ASSERT_EQ(Format(4, &device), 1u);
    EXPECT_TRUE(nand_.IsBad(5));
    ExpectTableCopy(6, 4, 8);
    ExpectTableCopy(7, 4, 8);
    EXPECT_TRUE(FS_UnMountnNandflash(1));

    // One bad block: copies at 5 and 6; the zone is rounded up to 8, never down onto the second copy.
    emu::NandMedium fresh(ftltest::Geometry(kBlocks, kPages, kPageBytes));
    nand_ = fresh;
    nand_.SetFactoryBad(4);
    ASSERT_EQ(Format(4, &device), 1u);
    ExpectTableCopy(5, 4, 8);
    ExpectTableCopy(6, 4, 8);
    EXPECT_TRUE(testhost::LogContains("FS_construct_Information nand_offset addr is odd:7\r\n"));
    EXPECT_TRUE(FS_UnMountnNandflash(0));

    // No block of the 50 erases: nothing is written.
    emu::NandMedium dead(ftltest::Geometry(kBlocks, kPages, kPageBytes));
    nand_ = dead;
    for (uint32_t b = 0; b < 60; ++b) nand_.SetFactoryBad(b);
    EXPECT_EQ(Format(0, &device), 0u);
    EXPECT_TRUE(testhost::LogContains("FS_LowFormat FS_ChkEarseBlock fail!\n"));
    EXPECT_TRUE(MountedIds().empty());
}

TEST_F(NandTest, ReformatOverAFailingTableBlockNeverMountsTheOldTable)
{
    // The first table block fails to erase at the next format: it keeps the old table (A 8 MB,
    // B 4 MB) and the new copies (A 2 MB, B 6 MB) go to the next two blocks. Marked bad, the block
    // is passed over by every mount; when even the mark fails, the format must not report the old
    // layout as its own.
    const bool markFails[] = {false, true};
    for (const bool markFail : markFails) {
        SCOPED_TRACE(markFail ? "marking the block bad fails" : "the block is marked bad");
        emu::NandMedium fresh(ftltest::Geometry(kBlocks, kPages, kPageBytes));
        nand_ = fresh;
        T_LOWFORMAT_MEDIUM device;
        ASSERT_EQ(Format(4, &device), 1u);
        ASSERT_TRUE(FS_UnMountnNandflash(device.Type));
        nand_.AddFault(emu::NandFault{emu::NandFaultKind::EraseFail, 4});
        if (markFail) nand_.AddFault(emu::NandFault{emu::NandFaultKind::MarkBadFail, 4});
        const uint32_t result = Format(4, &device, 0, 2, 6);
        nand_.ClearFaults();

        // What the blocks hold, decoded apart from the writer.
        const layout::Table old = layout::ReadTable(Page(4, kPages - 1).data());
        const layout::Table made = layout::ReadTable(Page(5, kPages - 1).data());
        ASSERT_TRUE(old.Magic && made.Magic);
        ASSERT_EQ(old.ZoneCnt, 3u);
        ASSERT_EQ(made.ZoneCnt, 3u);
        EXPECT_EQ(old.Zones[1].Count, 64u * kPages);
        EXPECT_EQ(made.Zones[1].Count, 16u * kPages);
        EXPECT_EQ(made.Zones[2].Count, 48u * kPages);
        EXPECT_EQ(Page(6, kPages - 1), Page(5, kPages - 1));
        EXPECT_EQ(nand_.IsBad(4), !markFail);
        if (markFail) {
            EXPECT_EQ(result, 0u);
            EXPECT_TRUE(MountedIds().empty());
            continue;
        }
        // The partitions mounted, by the format and by a later mount, are the new table's.
        ASSERT_EQ(result, 1u);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass ? "later mount" : "the format's mount");
            DriverID first = device.Type;
            uint32_t count = 0;
            if (pass) {
                first = FS_MountNandFlash(&adapter_.Driver, 4, nullptr, &count);
                ASSERT_NE(first, DRIVER_ID_NONE);
            }
            T_DRIVER_REC rec{};
            ASSERT_TRUE(FS_GetDriver(&rec, first));
            EXPECT_EQ(rec.medium->Capacity, made.Zones[1].Count * (kPageBytes / 512));
            ASSERT_TRUE(FS_GetDriver(&rec, (DriverID)(first + 1)));
            EXPECT_EQ(rec.medium->Capacity, made.Zones[2].Count * (kPageBytes / 512));
            ASSERT_TRUE(FS_UnMountnNandflash(first));
        }
    }
    EXPECT_TRUE(nand_.violations().empty());
}

TEST_F(NandTest, TableFoundWithOneCopyLost)
{
    T_LOWFORMAT_MEDIUM device;
    ASSERT_EQ(Format(10, &device), 1u);
    ASSERT_TRUE(FS_UnMountnNandflash(0));

    uint32_t count = 0;
    // The first copy unreadable.
    emu::NandFault fault;
    fault.kind = emu::NandFaultKind::ReadFail;
    fault.block = 10;
    nand_.AddFault(fault);
    ASSERT_EQ(FS_MountNandFlash(&adapter_.Driver, 10, nullptr, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(testhost::LogContains("FS_CheckNandPart(): new partition! block:11, page:60 \r\n"));
    ASSERT_TRUE(FS_UnMountnNandflash(0));
    nand_.ClearFaults();

    // The first copy erased and rewritten with a damaged header: the second one is taken.
    std::vector<uint8_t> page = Page(10, kPages - 1);
    page[8] ^= 0x10;   // TotalLen
    ASSERT_EQ(nand_.Erase(10), 1u);
    for (uint32_t p = kPages - 4; p < kPages; ++p) ASSERT_EQ(nand_.Program(10, p, page.data(), nullptr, 0), 1u);
    testhost::ClearLog();
    ASSERT_EQ(FS_MountNandFlash(&adapter_.Driver, 10, nullptr, &count), 0);
    EXPECT_TRUE(testhost::LogContains("FS_CheckNandPart(): new partition! block:11, page:60 \r\n"));
    ASSERT_TRUE(FS_UnMountnNandflash(0));

    // Both copies lost: no table (block 0 holds no old one either).
    fault.block = 11;
    nand_.AddFault(fault);
    fault.block = 10;
    nand_.AddFault(fault);
    EXPECT_EQ(FS_MountNandFlash(&adapter_.Driver, 10, nullptr, &count), DRIVER_ID_NONE);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(MountedIds().empty());
    // A start at or past the chip's end scans nothing.
    EXPECT_EQ(FS_MountNandFlash(&adapter_.Driver, kBlocks, nullptr, &count), DRIVER_ID_NONE);
}

TEST_F(NandTest, EraseFlagFormatsTheZonesAndBadInputIsRefused)
{
    // Data in the zone's blocks before the format is gone afterwards when the first row asks.
    std::vector<uint8_t> junk(kPageBytes, 0x5A);
    for (uint32_t b = 20; b < 40; ++b) ASSERT_EQ(nand_.Program(b, 0, junk.data(), nullptr, 0), 1u);
    T_LOWFORMAT_MEDIUM device;
    ASSERT_EQ(Format(0, &device, 1), 1u);
    EXPECT_EQ(Page(30, 0), std::vector<uint8_t>(kPageBytes, 0xFF));
    ASSERT_TRUE(FS_UnMountnNandflash(0));

    T_LOWFORMAT_ROW rows[] = {Row('A', 8)};
    device = T_LOWFORMAT_MEDIUM{};
    device.Nand = &adapter_.Driver;
    EXPECT_EQ(FS_LowFormat(rows, 1, 0, 0, &device), 0u);   // a reserve of 0
    EXPECT_TRUE(testhost::LogContains("FS_LowFormat: a reserved block count of 0 is refused\n"));
    rows[0].ZoneType = 1;
    EXPECT_EQ(FS_LowFormat(rows, 1, 24, 0, &device), 0u);  // the first row cannot share a zone
    EXPECT_TRUE(testhost::LogContains("reconstruct_partition_info(): first type is slave!\n"));
    rows[0] = Row('A', 8);
    EXPECT_EQ(FS_LowFormat(rows, 1, 24, 490, &device), 0u);  // no room for the reserve before the end
    EXPECT_TRUE(testhost::LogContains("FS_construct_Information zone beyond the chip\r\n"));
    T_NANDFLASH two = adapter_.Driver;
    two.SecPerPage = 2;
    device.Nand = &two;
    rows[0] = Row('A', 8);
    EXPECT_EQ(FS_LowFormat(rows, 1, 24, 0, &device), 0u);
    EXPECT_TRUE(MountedIds().empty());
}

TEST_F(NandTest, RefusedLayoutLeavesTheChipUnwritten)
{
    // The chip holds A 8 MB and B 4 MB. A low format whose layout the mount could not take is refused
    // before it erases or programs anything, and the chip mounts its old layout again.
    T_LOWFORMAT_MEDIUM device;
    ASSERT_EQ(Format(4, &device), 1u);
    ASSERT_TRUE(FS_UnMountnNandflash(device.Type));
    struct Case {
        const char* Name;
        std::vector<T_LOWFORMAT_ROW> Rows;   // rows after the first share its zone
        uint32_t OtherZones;                 // zones of a memory device mounted meanwhile
    };
    const Case cases[] = {
        {"a partition of 0 MB", {Row('A', 8), Row('B', 0)}, 0},
        {"a letter past Z", {Row('A', 8), Row('a', 4)}, 0},
        {"five partitions in one zone", {Row('A', 2), Row('B', 2), Row('C', 2), Row('D', 2), Row('E', 2)}, 0},
        {"fewer DriverIDs free than partitions", {Row('A', 2), Row('B', 2), Row('C', 2)}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<T_LOWFORMAT_ROW> rows = c.Rows;
        for (size_t i = 1; i < rows.size(); ++i) rows[i].ZoneType = 1;
        const DriverID other = c.OtherZones ? HoldDriverIds(c.OtherZones) : DRIVER_ID_NONE;
        ASSERT_EQ(other == DRIVER_ID_NONE, c.OtherZones == 0);
        nand_.ResetCounters();
        device = T_LOWFORMAT_MEDIUM{};
        device.Nand = &adapter_.Driver;
        EXPECT_EQ(FS_LowFormat(rows.data(), (uint32_t)rows.size(), 24, 4, &device), 0u);
        EXPECT_EQ(nand_.total_counters().erases, 0u);
        EXPECT_EQ(nand_.total_counters().programs, 0u);
        if (other != DRIVER_ID_NONE) {
            ASSERT_TRUE(FS_UnMountMemDev(other));
        }
        EXPECT_TRUE(MountedIds().empty());
        ExpectTableCopy(4, 4, 6);
        ExpectTableCopy(5, 4, 6);
        uint32_t count = 0;
        const DriverID first = FS_MountNandFlash(&adapter_.Driver, 4, nullptr, &count);
        ASSERT_NE(first, DRIVER_ID_NONE);
        EXPECT_EQ(count, 2u);
        ASSERT_TRUE(FS_UnMountnNandflash(first));
    }
    EXPECT_TRUE(nand_.violations().empty());
}

TEST_F(NandTest, ChipMountFailingAtAnyAllocationLeavesNothingBehind)
{
    T_LOWFORMAT_MEDIUM device;
    ASSERT_EQ(Format(4, &device), 1u);
    ASSERT_TRUE(FS_UnMountnNandflash(0));
    const size_t before = testhost::LiveBlocks();
    bool mounted = false;
    for (long n = 0; n < 200 && !mounted; ++n) {
        SCOPED_TRACE(n);
        testhost::FailAllocAfter(n);
        uint32_t count = 0;
        const DriverID first = FS_MountNandFlash(&adapter_.Driver, 4, nullptr, &count);
        testhost::FailAllocAfter(-1);
        if (first == DRIVER_ID_NONE) {
            ASSERT_TRUE(MountedIds().empty());
            ASSERT_EQ(testhost::LiveBlocks(), before) << LeakText();
        } else {
            mounted = true;
            EXPECT_EQ(count, 2u);
            EXPECT_TRUE(FS_UnMountnNandflash(first));
        }
    }
    EXPECT_TRUE(mounted);
    EXPECT_TRUE(nand_.violations().empty());
}

// Table pages checked without a chip: a record of the geometry is all NandTable_Check reads.
class NandTableCheckTest : public MountTest {
protected:
    static T_NANDFLASH Chip(uint32_t blocks)
    {
        T_NANDFLASH n{};
        n.PlaneCnt = 1;
        n.PlanePerChip = 1;
        n.BlockPerPlane = blocks;
        n.PagePerBlock = 64;
        n.SecPerPage = 1;
        n.BytePerSec = 2048;
        return n;
    }
    // A sound page: a 9000-block zone (two translation zones) holding one partition.
    static std::vector<uint8_t> Sound()
    {
        std::vector<uint8_t> page(2048, 0);
        std::memcpy(page.data(), "XEMBOMNT", 8);
        uint8_t* h = page.data() + 8;
        put32(h, 48);
        put32(h + 4, 2);
        put16(h + 8, 24);
        h[10] = 2;
        putZone(h + 16, 2, 9000, 190, 5);
        putZone(h + 32, 0, 64 * 8000, 0, 0);
        put16(h + 48, 0);
        put16(h + 50, 8);   // length 2 x 2 + 4
        put16(h + 52, 0);
        put16(h + 54, 24);
        put16(h + 56, 25);
        return page;
    }
    static void put16(uint8_t* p, uint32_t v)
    {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
    }
    static void put32(uint8_t* p, uint32_t v)
    {
        put16(p, v);
        put16(p + 2, v >> 16);
    }
    static void putZone(uint8_t* e, uint32_t start, uint32_t count, uint8_t symbol, uint8_t type)
    {
        put32(e, start);
        put32(e + 4, count);
        e[12] = symbol;
        e[13] = type;
    }
    static bool Check(const T_NANDFLASH& chip, const std::vector<uint8_t>& page, bool old = false)
    {
        mount::T_NAND_TABLE t;
        const uint32_t skip = old ? 0 : 8;
        return mount::NandTable_Check(&chip, page.data() + skip, (uint32_t)page.size() - skip, old, &t);
    }
};

TEST_F(NandTableCheckTest, DamagedTablesAreRefused)
{
    const T_NANDFLASH chip = Chip(10000);
    ASSERT_TRUE(Check(chip, Sound()));
    struct Case {
        const char* Name;
        void (*Damage)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"Zone_Cnt 27", [](std::vector<uint8_t>& p) { p[18] = 27; put32(p.data() + 8, 16 * 28); }},
        {"TotalLen not 16 x (Zone_Cnt + 1)", [](std::vector<uint8_t>& p) { put32(p.data() + 8, 64); }},
        {"reserve length 0xFFFF", [](std::vector<uint8_t>& p) { put16(p.data() + 58, 0xFFFF); }},
        {"reserve length 2", [](std::vector<uint8_t>& p) { put16(p.data() + 58, 2); }},
        {"odd reserve length", [](std::vector<uint8_t>& p) { put16(p.data() + 58, 7); }},
        {"fewer reserve values than zones", [](std::vector<uint8_t>& p) { put16(p.data() + 58, 6); }},
        {"zone past the chip", [](std::vector<uint8_t>& p) { put32(p.data() + 8 + 16 + 4, 9999); }},
        {"zone start wrapping 32 bits", [](std::vector<uint8_t>& p) { put32(p.data() + 8 + 16, 0xFFFFFFFFu); }},
        {"partition past its zone", [](std::vector<uint8_t>& p) { put32(p.data() + 8 + 32 + 4, 64 * 9000 + 1); }},
        {"partition before any zone",
         [](std::vector<uint8_t>& p) {
             std::vector<uint8_t> zone(p.begin() + 24, p.begin() + 40);
             std::copy(p.begin() + 40, p.begin() + 56, p.begin() + 24);
             std::copy(zone.begin(), zone.end(), p.begin() + 40);
         }},
        {"no translation zone", [](std::vector<uint8_t>& p) { p[8 + 16 + 13] = 0; }},
        {"partition Symbol 26", [](std::vector<uint8_t>& p) { p[8 + 32 + 12] = 26; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> page = Sound();
        c.Damage(page);
        EXPECT_FALSE(Check(chip, page)) << c.Name;
    }
    // The reserve information ends inside a short page.
    std::vector<uint8_t> page = Sound();
    page.resize(8 + 48 + 2 + 6);
    EXPECT_FALSE(Check(chip, page));
}

TEST_F(NandTableCheckTest, OldLayoutOfRandomBytesIsRefusedSafely)
{
    const char* seedText = std::getenv("HALVANE_MOUNT_SEED");
    const uint32_t seed = seedText ? (uint32_t)std::strtoul(seedText, nullptr, 0) : 99u;
    std::mt19937 rng(seed);
    const T_NANDFLASH chip = Chip(4096);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        // Random bytes, with a plausible header half of the time so the entry checks are reached.
        std::vector<uint8_t> page(2048);
        for (auto& b : page) b = (uint8_t)rng();
        if (round % 2) {
            const uint32_t zones = 1 + rng() % 4;
            page[10] = (uint8_t)zones;
            put32(page.data(), 16 * (zones + 1));
            put32(page.data() + 4, rng() % 8);
        }
        // The page given exactly, so a read past it is caught.
        std::vector<uint8_t> exact(page.begin(), page.begin() + 1 + rng() % 2048);
        if (Check(chip, exact, true)) ++accepted;
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_LT(accepted, 40);
}

}  // namespace
