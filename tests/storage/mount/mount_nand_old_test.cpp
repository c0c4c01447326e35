// NAND chips with a table of the old layout (no magic, last page of block 0): mounted as records only,
// their translation and partition media made on first use, their volumes installed like those of
// memory devices, on the caller's DriverIDs or a fresh run (a medium that cannot be made fails the
// install without marking the partition); and translation zones with more than four partitions
// refused before anything is made, in either layout.
#include "fs_api_helpers.h"
#include "media_layout.h"
#include "mount_fixture.h"
#include "nand_adapter.h"
#include "nand_table.h"

namespace {

constexpr uint32_t kBlocks = 512;
constexpr uint32_t kPages = 64;
constexpr uint32_t kPageBytes = 2048;
constexpr uint32_t kZoneStart = 10;   // BootBlock; the zone entry's start is 0 relative to it
constexpr uint32_t kZoneBlocks = 200;

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

class OldLayoutTest : public MountTest {
protected:
    OldLayoutTest() : nand_(ftltest::Geometry(kBlocks, kPages, kPageBytes)) { ftltest::AttachNand(&adapter_, &nand_); }

    // The old table in the last page of block 0: one translation zone over blocks 10..209 (reserve
    // 24) followed by partitions of the given sizes in pages.
    void WriteOldTable(const std::vector<uint32_t>& partitions)
    {
        std::vector<uint8_t> page(kPageBytes, 0);
        const uint32_t entries = 1 + (uint32_t)partitions.size();
        const uint32_t totalLen = 16 * (entries + 1);
        Put32(&page[0], totalLen);
        Put32(&page[4], kZoneStart);
        Put16(&page[8], 24);
        page[10] = (uint8_t)entries;
        uint8_t* e = &page[16];
        Put32(e, 0);
        Put32(e + 4, kZoneBlocks);
        e[10] = 5;   // zone type
        e[11] = 190;
        uint32_t at = 0;
        for (size_t i = 0; i < partitions.size(); ++i) {
            e = &page[32 + 16 * i];
            Put32(e, at);
            Put32(e + 4, partitions[i]);
            e[9] = 1;                   // open flag
            e[11] = (uint8_t)(20 + i);  // the DriverID the old writer chose: not used
            at += partitions[i];
        }
        uint8_t* r = &page[totalLen + 2];
        Put16(r, 6);
        Put16(r + 2, 0);
        Put16(r + 4, 24);
        ASSERT_EQ(NandMtd_Format(&adapter_.Driver, kZoneStart, kZoneBlocks), 0);
        ASSERT_EQ(nand_.Program(0, kPages - 1, page.data(), nullptr, 0), 1u);
        nand_.ResetCounters();
    }
    // Operations that reached the translation zone's blocks since the last reset.
    uint64_t ZoneOperations() const
    {
        uint64_t n = 0;
        for (uint32_t b = kZoneStart; b < kZoneStart + kZoneBlocks; ++b) {
            const emu::NandCounters c = nand_.counters(b);
            n += c.spare_reads + c.page_reads + c.programs + c.erases;
        }
        return n;
    }
    static std::u16string OnDrive(DriverID id, const char* path)
    {
        return fsapi::U(std::string(1, (char)('A' + id)) + ":/" + path);
    }

    emu::NandMedium nand_;
    ftltest::NandAdapter adapter_;
};

TEST_F(OldLayoutTest, MountsRecordsAndMakesMediaOnFirstUse)
{
    WriteOldTable({64 * 80, 64 * 60});
    uint32_t count = 0;
    // No table with the magic from block 300 on: the old one in block 0 is taken.
    const DriverID first = FS_MountNandFlash(&adapter_.Driver, 300, nullptr, &count);
    ASSERT_EQ(first, 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ZoneOperations(), 0u);   // nothing made yet
    T_DRIVER_REC rec{};
    EXPECT_FALSE(FS_GetDriver(&rec, 0));
    EXPECT_EQ(FS_GetDriverMedium(1), nullptr);

    // First use: the zone's translation medium and the partition medium are made; the blank
    // partition has no volume yet, and a format gives it one.
    EXPECT_EQ(FS_EnsureDriver(0), nullptr);
    EXPECT_GT(ZoneOperations(), 0u);
    ASSERT_TRUE(FS_GetDriver(&rec, 0));
    EXPECT_EQ(rec.medium->Capacity, 64u * 80 * 4);
    ASSERT_TRUE(FS_FormatDriver(0, 1));
    ASSERT_NE(FS_EnsureDriver(0), nullptr);
    const std::vector<uint8_t> data = fsapi::Pattern(50000, 3);
    ASSERT_TRUE(fsapi::WriteFile(OnDrive(0, "KEEP.BIN"), data));
    // Both partitions live in the one translation medium of their zone.
    ASSERT_NE(FS_GetPartitionMedium(1), nullptr);
    EXPECT_EQ(FS_GetFakeMedium(0), FS_GetFakeMedium(1));
    EXPECT_EQ(FS_GetPartitionMedium(1)->Capacity, 64u * 60 * 4);
    EXPECT_TRUE(FS_UnMountnNandflash(1));
    EXPECT_TRUE(MountedIds().empty());
    EXPECT_EQ(FS_GetFakeMedium(0), nullptr);

    // Again on the caller's DriverIDs: the file is found.
    const DriverID ids[] = {7, 12};
    ASSERT_EQ(FS_MountNandFlash(&adapter_.Driver, 300, ids, &count), 7);
    ASSERT_EQ(count, 2u);
    ASSERT_NE(FS_EnsureDriver(7), nullptr);
    std::vector<uint8_t> back;
    ASSERT_TRUE(fsapi::ReadFile(OnDrive(7, "KEEP.BIN"), &back));
    EXPECT_EQ(back, data);
    EXPECT_EQ(FS_EnsureDriver(12), nullptr);
    EXPECT_TRUE(FS_UnMountnNandflash(12));
    EXPECT_TRUE(nand_.violations().empty());
}

TEST_F(OldLayoutTest, AFailedMediumAllocationFailsTheInstallAndLeavesThePartitionUsable)
{
    WriteOldTable({64 * 80, 64 * 60});
    uint32_t count = 0;
    ASSERT_EQ(FS_MountNandFlash(&adapter_.Driver, 300, nullptr, &count), 0);
    // No memory for the partition's media: the install ends with 0.
    testhost::FailAllocAfter(0);
    EXPECT_EQ(FS_InstallDriver(0, 1, nullptr), 0u);
    EXPECT_TRUE(testhost::LogContains("FS_InstallDriver: FS_GetPartitionMedium ERROR!\r\n"));
    testhost::FailAllocAfter(-1);
    // With memory back, the partition gets its medium and, once formatted, its volume.
    EXPECT_EQ(FS_EnsureDriver(0), nullptr);   // blank
    ASSERT_NE(FS_GetDriverMedium(0), nullptr);
    ASSERT_TRUE(FS_FormatDriver(0, 1));
    ASSERT_NE(FS_EnsureDriver(0), nullptr);
    const std::vector<uint8_t> data = fsapi::Pattern(5000, 9);
    ASSERT_TRUE(fsapi::WriteFile(OnDrive(0, "AFTER.BIN"), data));
    std::vector<uint8_t> back;
    ASSERT_TRUE(fsapi::ReadFile(OnDrive(0, "AFTER.BIN"), &back));
    EXPECT_EQ(back, data);
    EXPECT_TRUE(FS_UnMountnNandflash(0));
    EXPECT_TRUE(nand_.violations().empty());
}

TEST_F(OldLayoutTest, ADriverIdOfTheListInUseRefusesTheMount)
{
    WriteOldTable({64 * 80, 64 * 60});
    uint32_t count = 0;
    T_MEDIUM* ram = Ram(4096);
    ASSERT_EQ(MountPrepared(ram, &count, 12), 12);
    const DriverID ids[] = {7, 12};
    EXPECT_EQ(FS_MountNandFlash(&adapter_.Driver, 300, ids, &count), DRIVER_ID_NONE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(MountedIds(), std::vector<int>{12});
    // DriverID 7 was given back.
    T_MEDIUM* other = Ram(4096);
    ASSERT_EQ(MountPrepared(other, &count, 7), 7);
    EXPECT_TRUE(FS_UnMountMemDev(7));
    EXPECT_TRUE(FS_UnMountMemDev(12));   // the unmounts destroy the media
}

TEST_F(OldLayoutTest, AZoneWithMoreThanFourPartitionsIsRefusedBeforeAnythingIsMade)
{
    WriteOldTable({640, 640, 640, 640, 640});
    uint32_t count = 0;
    EXPECT_EQ(FS_MountNandFlash(&adapter_.Driver, 300, nullptr, &count), DRIVER_ID_NONE);
    EXPECT_EQ(ZoneOperations(), 0u);
    EXPECT_TRUE(MountedIds().empty());

    // The low format refuses such rows before it writes a table; four partitions are fine.
    T_LOWFORMAT_ROW rows[5] = {Row('A', 2), Row('B', 2), Row('C', 2), Row('D', 2), Row('E', 2)};
    for (uint32_t i = 1; i < 5; ++i) rows[i].ZoneType = 1;
    T_LOWFORMAT_MEDIUM device{};
    device.Type = 0;
    device.Nand = &adapter_.Driver;
    emu::NandMedium fresh(ftltest::Geometry(kBlocks, kPages, kPageBytes));
    nand_ = fresh;
    EXPECT_EQ(FS_LowFormat(rows, 5, 24, 300, &device), 0u);
    EXPECT_EQ(nand_.total_counters().programs, 0u);
    EXPECT_TRUE(MountedIds().empty());
    device.Nand = &adapter_.Driver;
    ASSERT_EQ(FS_LowFormat(rows, 4, 24, 300, &device), 1u);
    EXPECT_EQ(device.Count, 4u);
    EXPECT_TRUE(FS_UnMountnNandflash(device.Type));
}

}  // namespace
