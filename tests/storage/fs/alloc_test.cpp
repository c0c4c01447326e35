// Cluster allocation: best fit, refill scans, stealing, unreadable FAT pages, chain loops.
#include <cstring>

#include "fs_fixture.h"
#include "storage/fs/attr.h"
#include "storage/fs/cluster.h"
#include "storage/fs/driver.h"
#include "storage/fs/fat_man.h"
#include "test_medium.h"

using testhost::MediumOptions;

// Checks how clusters are handed out, held back and given back, comparing exact cluster numbers
// and counts. Each test calls Make for a new RAM medium and volume; some then block the FAT with
// FillFat and empty the in-memory tables with Fat_ClearTables, so that the allocator has to find
// clusters in the FAT or in a reservation. FreeClusters, the Pending list and the reservations are
// the shared state whose sums the tests follow.
class AllocTest : public FsTest {
protected:
    void Make(uint32_t sectors, uint32_t type = FORMAT_FAT16)
    {
        medium_ = testhost::NewRamMedium(MediumOptions{sectors, 9, 0, MEDIUM_KIND_FTL_PART, false});
        volume_ = Driver_Format1(medium_, 0, sectors, 0, type);
        ASSERT_NE(volume_, nullptr);
    }
    void TearDown() override
    {
        // The volume goes before the medium it lies on. A test that destroys the volume itself
        // sets the pointer to null, which keeps it from being destroyed twice here.
        if (volume_) Driver_Destroy(volume_);
        if (medium_) medium_->Destroy(medium_);
        FsTest::TearDown();
    }
    // Marks every cluster used in the FAT except those in [keepFirst, keepFirst + keepCount).
    void FillFat(uint32_t keepFirst, uint32_t keepCount)
    {
        for (uint32_t c = 2; c <= volume_->FsInfo->MaxClus; ++c) {
            if (c < keepFirst || c >= keepFirst + keepCount) {
                ASSERT_TRUE(Fat_WriteEntry(volume_, c, FAT_EOC));
            }
        }
    }
    T_MEDIUM* medium_ = nullptr;
    T_DRIVER* volume_ = nullptr;
};

TEST_F(AllocTest, BestFitFromTheFreeTable)
{
    Make(8192);
    // For 10 the run at 200 fits exactly; for 12 the runs of 4 and 10 are too short, so the 50 is
    // split; for 80 nothing is long enough, so the longest run is given whole and the count comes
    // back as 50.
    struct Case {
        uint32_t Want, GotFirst, GotCount;
    } cases[] = {{10, 200, 10}, {12, 300, 12}, {80, 300, 50}};
    for (const Case& c : cases) {
        // Clearing also sets FreeClusters to zero, so the adds bring it to 4 + 10 + 50 = 64 in
        // every round.
        Fat_ClearTables(volume_);
        Fat_FreeTableAdd(volume_, 100, 4, true, false);
        Fat_FreeTableAdd(volume_, 200, 10, true, false);
        Fat_FreeTableAdd(volume_, 300, 50, true, false);
        EXPECT_EQ(volume_->FreeClusters, 64);
        uint32_t count = c.Want;
        EXPECT_EQ(Fat_FreeTableTake(volume_, &count), c.GotFirst);
        EXPECT_EQ(count, c.GotCount);
        EXPECT_EQ(volume_->FreeClusters, 64 - (int32_t)c.GotCount);
    }
    // The split left 38 clusters from 312 in the table (the last case took the 50 whole).
    Fat_ClearTables(volume_);
    Fat_FreeTableAdd(volume_, 300, 50, true, false);
    uint32_t count = 12;
    Fat_FreeTableTake(volume_, &count);
    ASSERT_EQ(volume_->FreeExtCnt, 1u);
    EXPECT_EQ(volume_->FreeTable[0].First, 312u);
    EXPECT_EQ(volume_->FreeTable[0].Count, 38u);
}

TEST_F(AllocTest, RefillScanWrapsAroundToFreeClustersBeforeNextFree)
{
    Make(8192);
    FillFat(5, 5);
    Fat_ClearTables(volume_);
    // Only clusters 5 to 9 are free in the FAT. Clearing the tables zeroed the count, so it is set
    // by hand to match; NextFree lies beyond all five, which forces the scan to wrap.
    volume_->FreeClusters = 5;
    volume_->FsInfo->NextFree = 4000;
    T_CLUSTER* chain = Cluster_Create(100);
    uint32_t count = 3;
    EXPECT_EQ(Fat_AllocFree(volume_, chain, &count, ALLOC_PENDING), 5u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Cluster_IndexOf(volume_->FsInfo->Pending, 6), 1);
    // The next scan must not hand out the pending clusters again.
    Fat_ClearTables(volume_);
    volume_->FreeClusters = 2;
    count = 5;
    EXPECT_EQ(Fat_AllocFree(volume_, chain, &count, ALLOC_PENDING), 8u);
    EXPECT_EQ(count, 2u);
    count = 1;
    EXPECT_EQ(Fat_AllocFree(volume_, chain, &count, ALLOC_PENDING), 0u);   // full, no reservation
    EXPECT_EQ(volume_->FreeClusters, 0);
    Cluster_Free(chain);
}

TEST_F(AllocTest, AFullVolumeStealsHalfOfAReservation)
{
    Make(8192);
    T_ATTR* owner = Attr_New(volume_);
    uint32_t count = 100;
    const uint32_t first = Fat_Reserve(volume_, &count, owner);
    ASSERT_NE(first, 0u);
    ASSERT_EQ(count, 100u);
    // The reserved range stays free in the FAT while everything else is used, and the cleared
    // tables hold nothing, so the reservation is the one source left.
    FillFat(first, 100);
    Fat_ClearTables(volume_);
    T_CLUSTER* chain = Cluster_Create(100);
    count = 10;
    const uint32_t got = Fat_AllocFree(volume_, chain, &count, ALLOC_PENDING);
    // The owner keeps the lower 50 clusters; the upper 50 become free and the 10 come from there.
    EXPECT_GE(got, first + 50);
    EXPECT_LT(got, first + 100);
    EXPECT_EQ(count, 10u);
    const T_RESERVATION* r = Driver_FindReservation(volume_, owner);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->First, first);
    EXPECT_EQ(r->Count, 50u);
    // The stolen half left Pending; what was handed out entered it again.
    EXPECT_EQ(volume_->FsInfo->Pending->Count, 60u);
    // 50 stolen less 10 handed out leaves 40. Releasing the owner's other 50 makes 90, and only
    // the 10 handed out remain in Pending.
    EXPECT_EQ(volume_->FreeClusters, 40);
    EXPECT_EQ(Driver_GetReservedCount(volume_), 50u);
    Driver_ReleaseReservations(volume_, owner);
    EXPECT_EQ(volume_->FreeClusters, 90);
    EXPECT_EQ(volume_->FsInfo->Pending->Count, 10u);
    Cluster_Free(chain);
    Attr_Destroy(owner);
}

TEST_F(AllocTest, UnreadableFatPagesCountAsUsedAndElevenFailTheMount)
{
    Make(20000);
    const uint32_t fatStart = volume_->FsInfo->FatStart;
    const uint32_t clusters = volume_->FsInfo->MaxClus - 1;
    Driver_Destroy(volume_);
    volume_ = nullptr;
    // Starts one sector into the FAT, because its first two entries stand for no cluster. Each
    // 512-byte sector holds 256 FAT16 entries, so ten bad ones take 2560 clusters from the free
    // count.
    for (uint32_t s = 0; s < 10; ++s) testhost::StateOf(medium_).BadReadSectors.insert(fatStart + 1 + s);
    volume_ = Driver_Initial(medium_, 0, nullptr);
    ASSERT_NE(volume_, nullptr);
    EXPECT_EQ(volume_->FreeClusters, (int32_t)(clusters - 10 * 256));
    EXPECT_TRUE(testhost::LogContains("FSLIB: error at reading fat!"));
    Driver_Destroy(volume_);
    volume_ = nullptr;
    testhost::StateOf(medium_).BadReadSectors.insert(fatStart + 11);
    EXPECT_EQ(Driver_Initial(medium_, 0, nullptr), nullptr);
}

TEST_F(AllocTest, ChainLoopsAreRefusedAndLoadingEnds)
{
    Make(8192);
    // The chain runs 10, 11, 300 and back to 10. Fat_ReadChain refuses it with 0, while
    // Fat_LoadWholeChain reports success and stops after the three distinct clusters.
    ASSERT_TRUE(Fat_WriteEntry(volume_, 10, 11));
    ASSERT_TRUE(Fat_WriteEntry(volume_, 11, 300));
    ASSERT_TRUE(Fat_WriteEntry(volume_, 300, 10));
    T_CLUSTER* chain = Cluster_Create(100);
    EXPECT_EQ(Fat_ReadChain(volume_, chain, 10), 0u);
    Cluster_Free(chain);
    T_ATTR* file = Attr_New(volume_);
    file->FirstClus = 10;
    EXPECT_TRUE(Fat_LoadWholeChain(file));
    EXPECT_EQ(file->Holder->Chain->Count, 3u);
    Attr_Destroy(file);
    // A chain into cluster 0 is refused as well; a proper one is read whole.
    ASSERT_TRUE(Fat_WriteEntry(volume_, 300, 0));
    chain = Cluster_Create(100);
    EXPECT_EQ(Fat_ReadChain(volume_, chain, 10), 0u);
    ASSERT_TRUE(Fat_WriteEntry(volume_, 300, FAT_EOC));
    EXPECT_EQ(Fat_ReadChain(volume_, chain, 10), 3u);
    EXPECT_EQ(chain->Complete, 1u);
    Cluster_Free(chain);
}

TEST_F(AllocTest, Fat32EntriesAreMaskedOnReadAndKeepTheirTopBits)
{
    Make(140000, FORMAT_FAT32);
    ASSERT_EQ(volume_->FsInfo->FatType, FAT_TYPE_FAT32);
    // An end mark stored with the reserved top bits set still ends the chain.
    ASSERT_TRUE(Fat_WriteEntry(volume_, 20, 21));
    uint8_t* bytes = testhost::RamBytes(medium_) + ((size_t)volume_->FsInfo->FatStart << 9);
    const uint32_t eoc = 0xFFFFFFFFu;
    std::memcpy(bytes + 21 * 4, &eoc, 4);
    // The entry of cluster 20 occupies bytes 80 to 83, low byte first, and now holds 0xA0000015;
    // without its top four bits it is still 21.
    bytes[20 * 4 + 3] |= 0xA0;
    T_CLUSTER* chain = Cluster_Create(100);
    EXPECT_EQ(Fat_ReadChain(volume_, chain, 20), 2u);
    ASSERT_TRUE(Fat_WriteEntry(volume_, 20, 0));
    EXPECT_EQ(bytes[20 * 4 + 3], 0xA0);
    uint32_t value = 1;
    ASSERT_TRUE(Fat_ReadEntry(volume_, 20, &value));
    EXPECT_EQ(value, 0u);
    Cluster_Free(chain);
}

TEST_F(AllocTest, FreeingOnAMediumWithoutReleaseOnlyUpdatesTheTables)
{
    Make(8192);
    T_CLUSTER* chain = Cluster_Create(100);
    uint32_t count = 20;
    ASSERT_NE(Fat_AllocFree(volume_, chain, &count, 0), 0u);
    // Taken after the allocation, so freeing must raise it by exactly 20. The chain needs no
    // Cluster_Add, as Fat_AllocFree appends what it hands out.
    const int32_t before = volume_->FreeClusters;
    EXPECT_EQ(Fat_FreeChain(volume_, chain), 20u);
    EXPECT_EQ(volume_->FreeClusters, before + 20);
    EXPECT_EQ(testhost::StateOf(medium_).ReleaseCalls, 0u);
    Cluster_Free(chain);
}
