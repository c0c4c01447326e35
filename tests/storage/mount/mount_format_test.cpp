// The partition table and MBR that the low format writes, read back by an independent decoder and
// compared with golden bytes; the zone arithmetic of memory devices and of the row rebuild.
#include <array>

#include "media_layout.h"
#include "mount_fixture.h"

namespace {

// Checks the low format at two levels: whole runs of FS_LowFormat on RAM media, whose sectors are
// compared with golden bytes or decoded by the layout reader, and direct calls to the functions
// that compute zones, rows and the MBR entry. Ownership of a medium decides the cleanup: after a
// successful low format or mount it belongs to the library and goes with the unmount, while after
// a refusal or a direct call the test destroys or reuses it. The fixture's teardown counts live
// blocks, so a mistake in either direction fails the test.
constexpr uint32_t kSectorsPer64MiB = 131072;

class FormatTest : public MountTest {};

TEST_F(FormatTest, MemoryDeviceTableAndMbrMatchGoldenBytes)
{
    T_MEDIUM* medium = Ram(kSectorsPer64MiB);
    // At 512 bytes a sector, 1 MB is 2048 sectors. A therefore takes 20480 from sector 32, and B
    // begins at 32 + 20480 = 20512 with 40960.
    const T_LOWFORMAT_ROW rows[] = {Row('A', 10, 1), Row('B', 20)};
    T_LOWFORMAT_MEDIUM device{};
    // Type is both input and output: it goes in as 1 and comes back as the first DriverID of the
    // mounted device, which is 0 here.
    device.Type = 1;
    device.Medium = medium;
    // The argument 7 has to reappear in the 16-bit field at offset 16 of the table. The total
    // length is 16 * (2 + 1) = 48, counting the header as one more 16-byte unit after the magic.
    ASSERT_EQ(FS_LowFormat(rows, 2, 7, 0, &device), 1u);
    const uint8_t* bytes = testhost::RamBytes(medium);

    // Sector 1: magic, header, two entries, zeros to the end of the sector.
    const std::array<uint8_t, 56> table = {
        'X',  'E',  'M',  'B',  'O',  'M',  'N',  'T',                           // magic
        0x30, 0,    0,    0,    0,    0,    0,    0,    7, 0, 2, 0, 0, 0, 0, 0,  // 48, 0, 7, 2, pad, pointer
        0x20, 0,    0,    0,    0x00, 0x50, 0,    0,    0, 0, 0, 0, 0, 0, 0, 1,  // A {32, 20480} open
        0x20, 0x50, 0,    0,    0x00, 0xA0, 0,    0,    0, 0, 0, 0, 1, 0, 0, 0,  // B {20512, 40960}
    };
    EXPECT_EQ(0, std::memcmp(bytes + 512, table.data(), table.size()));
    for (uint32_t i = 512 + table.size(); i < 1024; ++i) ASSERT_EQ(bytes[i], 0) << "offset " << i;

    // Sector 0: the open zone as the one active FAT32 entry.
    const layout::MbrEntry e = layout::ReadMbrEntry(bytes, 0);
    EXPECT_EQ(e.Boot, 0x80);
    EXPECT_EQ(e.Type, 0x0B);
    EXPECT_EQ(e.Lba, 32u);
    EXPECT_EQ(e.Count, 20480u);
    EXPECT_TRUE(layout::MbrSigned(bytes));
    for (uint32_t i = 0; i < 0x1BE; ++i) ASSERT_EQ(bytes[i], 0) << "offset " << i;
    // MBR entries two to four occupy 0x1CE to 0x1FD and must stay empty, since just one zone is
    // open.
    for (uint32_t i = 0x1CE; i < 0x1FE; ++i) ASSERT_EQ(bytes[i], 0) << "offset " << i;

    // The device is mounted with one DriverID per zone.
    EXPECT_EQ(device.Type, 0);
    EXPECT_EQ(device.Count, 2u);
    EXPECT_EQ(MountedIds(), (std::vector<int>{0, 1}));
}

TEST_F(FormatTest, LargeSectorDeviceCarriesTableInSectorOne)
{
    T_MEDIUM* medium = Ram(8192, 12);   // 32 MiB of 4096-byte sectors
    const T_LOWFORMAT_ROW rows[] = {Row('A', 4), Row('B', 8, 1)};
    T_LOWFORMAT_MEDIUM device{};
    device.Type = 1;
    device.Medium = medium;
    ASSERT_EQ(FS_LowFormat(rows, 2, 0, 0, &device), 1u);
    const uint8_t* bytes = testhost::RamBytes(medium);
    // Sector 1 starts at byte 4096 on this device, not at 512. One MB is 256 sectors, so A has
    // 1024 from sector 32 and B starts at 1056.
    const layout::Table t = layout::ReadTable(bytes + 4096);
    ASSERT_TRUE(t.Magic);
    ASSERT_EQ(t.ZoneCnt, 2u);
    EXPECT_EQ(t.Zones[0].Start, 32u);
    EXPECT_EQ(t.Zones[0].Count, 1024u);
    EXPECT_EQ(t.Zones[1].Start, 1056u);
    EXPECT_EQ(t.Zones[1].Count, 2048u);
    const layout::MbrEntry e = layout::ReadMbrEntry(bytes, 0);
    EXPECT_EQ(e.Lba, 1056u);
    EXPECT_EQ(e.Count, 2048u);
    // The signature stays at bytes 510 and 511 even though the sector is 4096 bytes long.
    EXPECT_TRUE(layout::MbrSigned(bytes));
    // Both partitions take volumes of 4096-byte sectors.
    ASSERT_TRUE(FS_FormatDriver(device.Type, 0));
    ASSERT_TRUE(FS_FormatDriver((DriverID)(device.Type + 1), 0));
    // Formatting alone does not show that the volume can be used; this call also has to bring up
    // the second partition.
    EXPECT_NE(FS_EnsureDriver((DriverID)(device.Type + 1)), nullptr);
}

TEST_F(FormatTest, MbrEntryBytesAndChsWithoutClamp)
{
    struct Case {
        uint32_t Start, Count;
    };
    uint8_t sector[512];
    // The entry the review computed by hand for zone (32, 2048).
    T_MEDIUM* medium = Ram(4096);
    ASSERT_TRUE(FS_CreatePartitionTable(medium, 32, 2048));
    // Sector 32 is head 0, sector 33 (0x21), cylinder 0. The last sector is 32 + 2048 - 1 = 2079 =
    // 33 * 63, giving head 33 (0x21), sector 1, cylinder 0.
    const std::array<uint8_t, 16> golden = {0x80, 0x00, 0x21, 0x00, 0x0B, 0x21, 0x01, 0x00,
                                            0x20, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(testhost::RamBytes(medium) + 0x1BE, golden.data(), golden.size()));
    // FS_CreatePartitionTable does not mount the medium, so the test still has to destroy it.
    medium->Destroy(medium);

    // Cylinders past 1023 keep bits 8-9 in the sector byte and are not clamped.
    for (const Case c : {Case{32, 20480}, Case{16065 * 300 + 77, 5000}, Case{16065 * 1000 + 62, 16065 * 30},
                         Case{100000000, 3000000}}) {
        T_MEDIUM* m = Ram(4);
        // Only sector 0 is written, so a small medium stands for a large device.
        ASSERT_TRUE(FS_CreatePartitionTable(m, c.Start, c.Count));
        std::memcpy(sector, testhost::RamBytes(m), 512);
        m->Destroy(m);
        const layout::MbrEntry e = layout::ReadMbrEntry(sector, 0);
        // The end address is inclusive, hence the - 1. For start 16065 * 1000 + 62 and 30
        // cylinders, the last sector lies in cylinder 1030, which is stored as 1030 & 0x3FF = 6,
        // with head 0 and sector 62.
        const layout::Chs first = layout::ChsOf(c.Start), last = layout::ChsOf(c.Start + c.Count - 1);
        EXPECT_EQ(e.First.Head, first.Head) << c.Start;
        EXPECT_EQ(e.First.Sector, first.Sector) << c.Start;
        EXPECT_EQ(e.First.Cylinder, first.Cylinder) << c.Start;
        EXPECT_EQ(e.Last.Head, last.Head) << c.Start;
        EXPECT_EQ(e.Last.Sector, last.Sector) << c.Start;
        EXPECT_EQ(e.Last.Cylinder, last.Cylinder) << c.Start;
        EXPECT_EQ(e.Lba, c.Start);
        EXPECT_EQ(e.Count, c.Count);
    }
}

TEST_F(FormatTest, MemoryDeviceZoneArithmetic)
{
    struct Case {
        const char* Name;
        uint32_t Capacity;
        uint8_t SecBit;
        uint32_t Start;
        std::vector<uint32_t> Mb;
        // Each pair is first sector and sector count. In the case cut to the end, B keeps 30000 -
        // 20512 = 9488 sectors; with a capacity of 20512, A ends exactly at the end and B would
        // get none.
        std::vector<std::pair<uint32_t, uint32_t>> Zones;   // empty: refused
    };
    const Case cases[] = {
        {"start 0 moves past the MBR and table", kSectorsPer64MiB, 9, 0, {10, 20}, {{32, 20480}, {20512, 40960}}},
        {"start 1 likewise", kSectorsPer64MiB, 9, 1, {10, 20}, {{32, 20480}, {20512, 40960}}},
        {"start rounded up to 32", kSectorsPer64MiB, 9, 40, {1}, {{64, 2048}}},
        {"aligned start kept", kSectorsPer64MiB, 9, 2048, {10}, {{2048, 20480}}},
        {"last row cut to the end", 30000, 9, 0, {10, 20}, {{32, 20480}, {20512, 9488}}},
        {"row at the end refused", 20512, 9, 0, {10, 1}, {}},
        {"zero-size row refused", kSectorsPer64MiB, 9, 0, {10, 0}, {}},
        {"4096-byte sectors", 16384, 12, 0, {10, 5}, {{32, 2560}, {2592, 1280}}},
        {"2048-byte sectors", 32768, 11, 0, {3}, {{32, 1536}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        T_MEDIUM* m = Ram(4, c.SecBit);
        // The medium has memory for four sectors only, so nothing may read or write through it
        // while the larger capacity is set.
        m->Capacity = c.Capacity;   // only the geometry is read
        std::vector<T_LOWFORMAT_ROW> rows;
        for (uint32_t mb : c.Mb) rows.push_back(Row((char)('A' + rows.size()), mb));
        mount::T_ZONE_TABLE t;
        const bool ok = FS_construct_MemDevInformation(rows.data(), (uint32_t)rows.size(), 0, c.Start, m, &t);
        // The true size is put back before Destroy, so the medium is released with the geometry it
        // was created with.
        m->Capacity = 4;
        m->Destroy(m);
        ASSERT_EQ(ok, !c.Zones.empty());
        if (!ok) continue;
        ASSERT_EQ(t.Zone_Cnt, c.Zones.size());
        // BootBlock keeps the start as the caller gave it, while the first zone uses the adjusted
        // one: a start of 40 is recorded as 40 but the zone begins at 64.
        EXPECT_EQ(t.BootBlock, c.Start);
        for (size_t i = 0; i < c.Zones.size(); ++i) {
            EXPECT_EQ(t.Zones[i].StartAddr, c.Zones[i].first) << i;
            EXPECT_EQ(t.Zones[i].AddrCnt, c.Zones[i].second) << i;
        }
    }
}

TEST_F(FormatTest, EntryFieldsComeFromTheRow)
{
    T_LOWFORMAT_ROW row = Row('C', 2, 1, 0x102);
    row.ProtectType = 3;
    row.ZoneType = 0x11;
    row.EnlargeSize = 5;
    T_MEDIUM* m = Ram(65536);
    mount::T_ZONE_TABLE t;
    ASSERT_TRUE(FS_construct_MemDevInformation(&row, 1, 24, 0, m, &t));
    m->Destroy(m);
    // Symbol is the letter's distance from 'A', so 'C' becomes 2.
    EXPECT_EQ(t.Zones[0].Symbol, 2);
    // ProtectType 3 fills the high four bits and the 1 of ZoneType 0x11 stays in the low four.
    // This input gives 0x31 whether the high bits of ZoneType are masked off or merged in.
    EXPECT_EQ(t.Zones[0].ZoneType, 0x31);
    // The table entry has one byte for this field, so 0x102 is reduced to its low byte.
    EXPECT_EQ(t.Zones[0].FSType, 2);
    EXPECT_EQ(t.Zones[0].Open_Flag, 1);
    // EnlargeSize is given in MB and stored in sectors: 5 * 2048 = 10240.
    EXPECT_EQ(t.Zones[0].EnlargeCnt, 10240u);
    EXPECT_EQ(t.RsvBlkNum, 24);

    std::vector<T_LOWFORMAT_ROW> many(27, Row('A', 1));
    EXPECT_FALSE(FS_construct_MemDevInformation(many.data(), 27, 0, 0, m, &t));
}

TEST_F(FormatTest, RowsRebuiltWithTranslationZones)
{
    T_LOWFORMAT_ROW rows[] = {Row('A', 200), Row('B', 100), Row('C', 50)};
    // ZoneType 1 makes B share the translation zone of the row before it. A and B thus form one
    // zone of 200 + 100 = 300 MB, and C opens another of 50 MB.
    rows[1].ZoneType = 1;
    uint32_t n = 0;
    T_LOWFORMAT_ROW* out = reconstruct_partition_info(rows, 3, &n);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(n, 5u);
    // A row with letter 255 stands for a translation zone and precedes the rows it covers, so
    // three input rows and two zones give five.
    const uint8_t letters[] = {255, 'A', 'B', 255, 'C'};
    const uint32_t sizes[] = {300, 200, 100, 50, 50};
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(out[i].Disk_Name, letters[i]) << i;
        EXPECT_EQ(out[i].Size, sizes[i]) << i;
    }
    EXPECT_EQ(out[0].ZoneType, 5);
    EXPECT_EQ(out[3].ZoneType, 5);
    // The rebuilt rows are a separate allocation that the caller must release; otherwise teardown
    // finds a live block.
    FS_FreeRows(out);

    rows[0].ZoneType = 1;   // the first row cannot share a zone
    EXPECT_EQ(reconstruct_partition_info(rows, 3, &n), nullptr);
}

TEST_F(FormatTest, RefusedLayoutLeavesTheDeviceUnwritten)
{
    // Each device holds a sound layout (A 10 MB, B 20 MB) first. A low format whose layout the mount
    // could not take is refused before it writes anything: the device mounts its old layout again.
    struct Case {
        const char* Name;
        uint32_t Capacity;
        std::vector<uint32_t> Mb;
        uint32_t OtherZones;   // zones of another device mounted meanwhile (the DriverIDs it holds)
    };
    // The first case leaves 131139 - (32 + 64 * 2048) = 35 sectors for its 1 MB row. The 26 zones
    // need only 32 + 26 * 2048 = 53280 sectors, so it is not space that rules them out. In the
    // third, the other device holds 24 DriverIDs and too few remain for three zones.
    const Case cases[] = {
        {"last zone of 35 sectors", 131139, {64, 1}, 0},
        {"26 zones", kSectorsPer64MiB, std::vector<uint32_t>(26, 1), 0},
        {"fewer DriverIDs free than zones", kSectorsPer64MiB, {1, 1, 1}, 24},
    };
    const T_LOWFORMAT_ROW sound[] = {Row('A', 10, 1), Row('B', 20)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        T_MEDIUM* m = Ram(c.Capacity);
        {
            T_MEDIUM* formatted = Ram(c.Capacity);
            T_LOWFORMAT_MEDIUM device{};
            device.Type = 1;
            device.Medium = formatted;
            ASSERT_EQ(FS_LowFormat(sound, 2, 0, 0, &device), 1u);
            // Copying straight into the RAM leaves the write counter of m at zero, which the check
            // after the refused format depends on. It must come before the unmount, which frees
            // the source medium.
            std::memcpy(testhost::RamBytes(m), testhost::RamBytes(formatted), 2 * 512);   // MBR and table
            ASSERT_TRUE(FS_UnMountMemDev(device.Type));   // the medium goes with it
        }
        // The other device is mounted only after the first was unmounted, since the DriverIDs of
        // both would count together.
        const DriverID other = c.OtherZones ? HoldDriverIds(c.OtherZones) : DRIVER_ID_NONE;
        ASSERT_EQ(other == DRIVER_ID_NONE, c.OtherZones == 0);
        std::vector<T_LOWFORMAT_ROW> rows;
        for (uint32_t mb : c.Mb) rows.push_back(Row((char)('A' + rows.size()), mb));
        T_LOWFORMAT_MEDIUM device{};
        device.Type = 1;
        device.Medium = m;
        // A refusal leaves m with the caller, so the same medium can be mounted again below.
        EXPECT_EQ(FS_LowFormat(rows.data(), (uint32_t)rows.size(), 0, 0, &device), 0u);
        EXPECT_EQ(testhost::StateOf(m).WriteCalls, 0u);
        // The held DriverIDs have to be given back first, or the mount of the old layout could run
        // short of them too.
        if (other != DRIVER_ID_NONE) {
            ASSERT_TRUE(FS_UnMountMemDev(other));
        }
        EXPECT_TRUE(MountedIds().empty());

        // Decoded apart from the writer, and mounted: the old layout.
        const layout::Table t = layout::ReadTable(testhost::RamBytes(m) + 512);
        ASSERT_EQ(t.ZoneCnt, 2u);
        EXPECT_EQ(t.Zones[1].Count, 20u * 2048);
        uint32_t count = 0;
        const DriverID first = MountPrepared(m, &count);
        ASSERT_NE(first, DRIVER_ID_NONE);
        EXPECT_EQ(count, 2u);
        // The mount succeeded, so m now goes with the device and needs no Destroy here.
        EXPECT_TRUE(FS_UnMountMemDev(first));
    }
}

TEST_F(FormatTest, FailedWritesLeaveNothingMounted)
{
    const T_LOWFORMAT_ROW rows[] = {Row('A', 1)};
    // Sector 0 holds the MBR and sector 1 the table, so each of the two writes is made to fail
    // once.
    for (uint32_t bad : {0u, 1u}) {
        SCOPED_TRACE(bad);
        T_MEDIUM* m = Ram(8192);
        testhost::StateOf(m).BadWriteSectors.insert(bad);
        T_LOWFORMAT_MEDIUM device{};
        device.Type = 1;
        device.Medium = m;
        EXPECT_EQ(FS_LowFormat(rows, 1, 0, 0, &device), 0u);
        EXPECT_TRUE(testhost::LogContains("FS_LowFormat(): sd write failed!\n"));
        EXPECT_TRUE(MountedIds().empty());
        // A failed low format does not take over the medium, so it is released here.
        m->Destroy(m);
    }
    // Sectors that are not a multiple of 512 bytes.
    T_MEDIUM* m = Ram(8192, 8);
    T_LOWFORMAT_MEDIUM device{};
    device.Type = 1;
    device.Medium = m;
    EXPECT_EQ(FS_LowFormat(rows, 1, 0, 0, &device), 0u);
    EXPECT_TRUE(testhost::LogContains("FS_LowFormat secsize is not 512*n\n"));
    m->Destroy(m);
}

}  // namespace
