// Volume layer and FAT boot sector: format geometry, mount recognition, hostile boot sectors,
// quick format, reformat, destruction.
#include <cstring>
#include <random>

#include "fs_fixture.h"
#include "storage/fs/blink.h"
#include "storage/fs/driver.h"
#include "storage/fs/fat.h"
#include "storage/fs/fat_man.h"
#include "storage/fs/list.h"
#include "test_medium.h"

using testhost::MediumOptions;

namespace {

// Stores the low 16 bits, least significant byte first, and drops the rest. put32 relies on this
// when it passes its whole value for the lower half.
void put16(uint8_t* b, uint32_t v)
{
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* b, uint32_t v)
{
    put16(b, v);
    put16(b + 2, v >> 16);
}

// A FAT16 boot sector by hand: 512-byte sectors, 1 reserved, 2 FATs, 512 root entries.
void writeBoot(uint8_t* b, uint32_t total, uint32_t spc, uint32_t fatSecs)
{
    // Zeroing first makes the fields not set below read as 0, among them the 32-bit total at 0x20
    // and the FAT32 root cluster at 0x2C, so a case that needs those must set them itself.
    std::memset(b, 0, 512);
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    put16(b + 0x0B, 512);
    b[0x0D] = (uint8_t)spc;
    put16(b + 0x0E, 1);
    b[0x10] = 2;
    put16(b + 0x11, 512);
    // The total lives in one of two fields. A total of 4150 fits the 16-bit one. 66582 does not,
    // so it goes to 0x20 while the 16-bit field stays 0, which tells a reader to look there.
    if (total < 65536) put16(b + 0x13, total);
    else put32(b + 0x20, total);
    put16(b + 0x16, fatSecs);
    // The label reads FAT16 even in the 65525-cluster sector that must mount as FAT32, so the type
    // has to come from the cluster count and not from this text.
    std::memcpy(b + 0x36, "FAT16   ", 8);
    b[510] = 0x55, b[511] = 0xAA;
}

}  // namespace

class VolumeTest : public FsTest {};

TEST_F(VolumeTest, FormatGeometryTable)
{
    // Each row must satisfy Clusters = (Sectors - Reserved - 2 * FatSecs - RootSecs) / Spc,
    // rounded down. The first gives 8192 - 1 - 64 - 32 = 8095. Reserved also pads the metadata to
    // a whole number of clusters: for 1000000 sectors of 512 bytes, 38 + 2 * 977 = 1992 = 249 * 8.
    // The FAT16 root holds 512 entries of 32 bytes, which is 32 sectors of 512 bytes or 4 of 4096,
    // and FAT32 rows have no fixed root area.
    struct Case {
        uint32_t SecBit, Sectors, Type;
        uint8_t FatType;
        uint32_t Spc, Reserved, FatSecs, RootSecs, Clusters;
    } cases[] = {
        {9, 8192, 0, FAT_TYPE_FAT16, 1, 1, 32, 32, 8095},
        {9, 65535, 0, FAT_TYPE_FAT16, 2, 2, 128, 32, 32622},
        {9, 100000, 0, FAT_TYPE_FAT16, 2, 2, 196, 32, 49787},
        {9, 100000, 2, FAT_TYPE_FAT32, 1, 32, 781, 0, 98406},
        {9, 131072, 0, FAT_TYPE_FAT32, 1, 32, 1024, 0, 128992},
        {9, 1000000, 0, FAT_TYPE_FAT32, 8, 38, 977, 0, 124751},
        {9, 9000000, 0, FAT_TYPE_FAT32, 32, 52, 2198, 0, 281111},
        {12, 8192, 0, FAT_TYPE_FAT16, 1, 1, 4, 4, 8179},
        {12, 65535, 0, FAT_TYPE_FAT16, 2, 2, 16, 4, 32748},
        {12, 100000, 2, FAT_TYPE_FAT32, 1, 32, 98, 0, 99772},
        {12, 131072, 0, FAT_TYPE_FAT32, 1, 32, 128, 0, 130784},
        {12, 1000000, 0, FAT_TYPE_FAT32, 8, 34, 123, 0, 124965},
        {12, 9000000, 0, FAT_TYPE_FAT32, 32, 58, 275, 0, 281231},
    };
    for (const Case& c : cases) {
        T_FAT_GEOMETRY g;
        SCOPED_TRACE(std::to_string(c.Sectors) + " sectors of 2^" + std::to_string(c.SecBit));
        ASSERT_TRUE(Fat_ChooseGeometry(c.Sectors, c.Type, c.SecBit, 1, c.Sectors, &g));
        EXPECT_EQ(g.FatType, c.FatType);
        EXPECT_EQ(g.SecPerClus, c.Spc);
        EXPECT_EQ(g.Reserved, c.Reserved);
        EXPECT_EQ(g.FatSecs, c.FatSecs);
        EXPECT_EQ(g.RootSecs, c.RootSecs);
        EXPECT_EQ(g.Clusters, c.Clusters);
    }
    // A forced FAT16 that would need clusters of more than 64 sectors is refused.
    T_FAT_GEOMETRY g;
    // Even 64-sector clusters would give about 140000 clusters here, far over the FAT16 limit of
    // 65524. With 4000000 sectors, 32 per cluster still gives about 125000, while 64 gives about
    // 62500 and fits.
    EXPECT_FALSE(Fat_ChooseGeometry(9000000, FORMAT_FAT16, 9, 1, 9000000, &g));
    ASSERT_TRUE(Fat_ChooseGeometry(4000000, FORMAT_FAT16, 9, 1, 4000000, &g));
    EXPECT_EQ(g.SecPerClus, 64u);
}

TEST_F(VolumeTest, FormatThenMountGivesTheSameGeometryAndClearsTheRoot)
{
    for (uint8_t secBit : {9, 12}) {
        SCOPED_TRACE(secBit);
        const uint32_t sectors = 70000;
        T_MEDIUM* medium = testhost::NewRamMedium(MediumOptions{sectors, secBit, 0, MEDIUM_KIND_FTL_PART, false});
        // Old contents everywhere: the quick format must clear the root directory area.
        std::memset(testhost::RamBytes(medium), 0xAA, (size_t)sectors << secBit);
        T_DRIVER* formatted = Driver_Format1(medium, 0, sectors, 0, FORMAT_FAT16);
        ASSERT_NE(formatted, nullptr);
        // Copied by value because the formatted driver is destroyed before the mounted one is
        // compared with it.
        const T_FSINFO f = *formatted->FsInfo;
        const int32_t freeAfterFormat = formatted->FreeClusters;
        const uint8_t* bytes = testhost::RamBytes(medium);
        const size_t rootFrom = (size_t)f.RootStart << secBit;
        // For FAT16 the root area has a fixed size and the first data cluster follows it directly,
        // so the range checked for zeros covers both.
        const size_t rootBytes = (size_t)(f.RootSecs + f.SecPerClus) << secBit;
        for (size_t i = 0; i < rootBytes; ++i) ASSERT_EQ(bytes[rootFrom + i], 0) << i;
        // Both FATs are equal.
        const size_t fatBytes = (size_t)f.FatSecs << secBit;
        EXPECT_EQ(std::memcmp(bytes + ((size_t)f.FatStart << secBit), bytes + ((size_t)(f.FatStart + f.FatSecs) << secBit), fatBytes), 0);
        Driver_Destroy(formatted);
        T_DRIVER* mounted = Driver_Initial(medium, 0, nullptr);
        ASSERT_NE(mounted, nullptr);
        const T_FSINFO* m = mounted->FsInfo;
        EXPECT_EQ(m->FatType, f.FatType);
        EXPECT_EQ(m->MaxClus, f.MaxClus);
        EXPECT_EQ(m->RootStart, f.RootStart);
        EXPECT_EQ(m->RootSecs, f.RootSecs);
        EXPECT_EQ(mounted->FreeClusters, freeAfterFormat);
        // Cluster numbers start at 2 and MaxClus is the highest one, so an empty volume has
        // MaxClus - 1 free clusters. On this kind of medium the count is already there after the
        // mount, unlike on MEDIUM_KIND_MEMDEV below, where it starts as -1.
        EXPECT_EQ(mounted->FreeClusters, (int32_t)(f.MaxClus - 1));
        EXPECT_GE(mounted->FdtCacheCnt, 1u);
        Driver_Destroy(mounted);
        medium->Destroy(medium);
    }
}

TEST_F(VolumeTest, LargeMediaWithBigSectorsKeepACacheBuffer)
{
    // 200 MiB of 4096-byte sectors: the directory cache never has zero buffers.
    T_MEDIUM* medium = testhost::NewRamMedium(MediumOptions{51200, 12, 0, MEDIUM_KIND_MEMDEV, false});
    // No format or mount comes first: the driver is created directly from a start sector and a
    // sector count, so the cache sizes are checked without needing a valid boot sector.
    T_DRIVER* volume = Driver_CreateDriver(medium, 0, 51200, 0);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->ExtentCap, 64u);
    EXPECT_EQ(volume->FdtCacheCnt, 1u);
    EXPECT_NE(volume->FdtCache->Head, nullptr);
    Driver_Destroy(volume);
    medium->Destroy(medium);
}

TEST_F(VolumeTest, MountFindsTheVolumeBehindAMasterBootRecord)
{
    const uint32_t start = 2048, sectors = 20000;
    T_MEDIUM* medium = testhost::NewRamMedium(MediumOptions{start + sectors, 9, 0, MEDIUM_KIND_FTL_PART, false});
    // Formatting at sector 2048 puts the boot sector there and leaves sector 0 free for the
    // partition table written by hand below.
    T_DRIVER* formatted = Driver_Format1(medium, start, sectors, 0, FORMAT_AUTO);
    ASSERT_NE(formatted, nullptr);
    Driver_Destroy(formatted);
    uint8_t* mbr = testhost::RamBytes(medium);
    // The first partition entry starts at 0x1BE, with its type at 0x1C2, its first sector at 0x1C6
    // and its length at 0x1CA. The pointer leads straight into the medium's memory, so the next
    // mount sees these bytes without a write call.
    mbr[0x1C2] = 0x06;
    put32(mbr + 0x1C6, start);
    put32(mbr + 0x1CA, sectors);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    T_DRIVER* mounted = Driver_Initial(medium, 0, nullptr);
    ASSERT_NE(mounted, nullptr);
    EXPECT_EQ(mounted->StartSector, start);
    Driver_Destroy(mounted);
    // Partition type 0: refused.
    mbr[0x1C2] = 0;
    // Only the type byte has changed. The 0x55 0xAA signature and the start and length are still
    // in place, so the type alone causes the refusal.
    EXPECT_EQ(Driver_Initial(medium, 0, nullptr), nullptr);
    EXPECT_TRUE(testhost::LogContains("Driver_Initial:the end flag of the 0 sector is error\r\n"));
    medium->Destroy(medium);
}

// Crafted boot sectors around the FAT type limits, and values a hostile medium may carry.
TEST_F(VolumeTest, BootSectorsAreValidatedBeforeUse)
{
    // 140000 sectors is more than the Total of each case, the largest being 66582, so no case is
    // refused just because its declared total exceeds the medium.
    T_MEDIUM* medium = testhost::NewRamMedium(MediumOptions{140000, 9, 0, MEDIUM_KIND_FTL_PART, false});
    uint8_t* b = testhost::RamBytes(medium);
    struct Case {
        const char* What;
        // The limit cases build Total from the cluster count they want: 1 reserved + 2 FATs + 32
        // root sectors + clusters. For 4085 clusters and 16-sector FATs that is 1 + 32 + 32 + 4085
        // = 4150, and one sector less falls into FAT12, which is refused.
        uint32_t Total, Spc, FatSecs;
        // Runs after writeBoot, so it can override a field that was just set. Null leaves the
        // sector as writeBoot made it.
        void (*Mutate)(uint8_t*);
        int Expect;   // 0 refused, 1 FAT16, 2 FAT32
    } cases[] = {
        {"4084 clusters", 1 + 2 * 16 + 32 + 4084, 1, 16, nullptr, 0},
        {"4085 clusters", 1 + 2 * 16 + 32 + 4085, 1, 16, nullptr, 1},
        {"65524 clusters", 1 + 2 * 256 + 32 + 65524, 1, 256, nullptr, 1},
        {"65525 clusters", 1 + 2 * 512 + 32 + 65525, 1, 512, [](uint8_t* s) { put32(s + 0x2C, 2); }, 2},
        {"total in the 32-bit field", 1 + 2 * 20 + 32 + 5000, 1, 20, [](uint8_t* s) { put16(s + 0x13, 0); put32(s + 0x20, 1 + 2 * 20 + 32 + 5000); }, 1},
        {"bytes per sector 0", 20000, 1, 80, [](uint8_t* s) { put16(s + 0x0B, 0); }, 0},
        {"bytes per sector 8192", 20000, 1, 80, [](uint8_t* s) { put16(s + 0x0B, 8192); }, 0},
        {"bytes per sector 4096 on a 512 medium", 20000, 1, 80, [](uint8_t* s) { put16(s + 0x0B, 4096); }, 0},
        {"sectors per cluster 0", 20000, 0, 80, nullptr, 0},
        {"sectors per cluster 3", 20000, 3, 80, nullptr, 0},
        {"FAT count 0", 20000, 1, 80, [](uint8_t* s) { s[0x10] = 0; }, 0},
        {"reserved 0", 20000, 1, 80, [](uint8_t* s) { put16(s + 0x0E, 0); }, 0},
        {"total below the metadata", 100, 1, 80, nullptr, 0},
        {"FAT too small for the clusters", 20000, 1, 8, nullptr, 0},
        {"FAT beyond the medium", 20000, 1, 0xFFFF, nullptr, 0},
        {"FAT32 root cluster outside", 1 + 2 * 512 + 32 + 65525, 1, 512, [](uint8_t* s) { put32(s + 0x2C, 0x0FFFFFFF); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        writeBoot(b, c.Total, c.Spc, c.FatSecs);
        if (c.Mutate) c.Mutate(b);
        T_DRIVER* volume = Driver_Initial(medium, 0, nullptr);
        if (c.Expect == 0) {
            EXPECT_EQ(volume, nullptr);
            if (volume) Driver_Destroy(volume);
        } else {
            EXPECT_NE(volume, nullptr);
            // A failed mount must not be dereferenced, and continuing instead of asserting lets
            // the remaining cases still run.
            if (!volume) continue;
            EXPECT_EQ(volume->FsInfo->FatType, c.Expect == 1 ? FAT_TYPE_FAT16 : FAT_TYPE_FAT32);
            Driver_Destroy(volume);
        }
    }
    // The 4084-cluster case produces this message, which shows that it was refused for its type.
    // The check can wait until after the loop because the log still holds the earlier messages.
    EXPECT_TRUE(testhost::LogContains("Fat_Initial: err:the file system is fat12\r\n"));
    medium->Destroy(medium);
}

// Random damage to a valid boot sector never makes the mount misbehave (ASan and UBSan watch).
TEST_F(VolumeTest, FuzzedBootSectorsNeverCrash)
{
    T_MEDIUM* medium = testhost::NewRamMedium(MediumOptions{12000, 9, 0, MEDIUM_KIND_FTL_PART, false});
    T_DRIVER* formatted = Driver_Format1(medium, 0, 12000, 0, FORMAT_AUTO);
    ASSERT_NE(formatted, nullptr);
    Driver_Destroy(formatted);
    uint8_t good[512];
    std::memcpy(good, testhost::RamBytes(medium), 512);
    std::mt19937 rng(7);
    // Offsets of the geometry fields, byte by byte. The signature at 510 and 511 is left out on
    // purpose: damage there could end the mount before the field checks are reached.
    const uint32_t fields[] = {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x2C, 0x2D};
    for (int i = 0; i < 3000; ++i) {
        uint8_t* b = testhost::RamBytes(medium);
        // Restoring the good sector first keeps damage from piling up over the rounds, so each one
        // differs from a valid sector by at most three random bytes and perhaps the label.
        std::memcpy(b, good, 512);
        for (int k = 0, n = 1 + rng() % 3; k < n; ++k) b[fields[rng() % std::size(fields)]] = (uint8_t)rng();
        if (i % 5 == 0) std::memcpy(b + 0x52, "FAT32   ", 8);
        T_DRIVER* volume = Driver_Initial(medium, 0, nullptr);
        if (volume) {
            // Whatever was accepted fits the medium.
            const T_FSINFO* info = volume->FsInfo;
            // The data area starts after the root area and holds MaxClus - 1 clusters of 2^ClusBit
            // sectors. The sum is done in 64 bits because damaged fields could make a 32-bit one
            // wrap and seem to fit.
            EXPECT_LE((uint64_t)info->RootStart + info->RootSecs + ((uint64_t)(info->MaxClus - 1) << info->ClusBit), medium->Capacity);
            Driver_Destroy(volume);
        }
    }
    medium->Destroy(medium);
}

TEST_F(VolumeTest, ReformatThroughTheDriveTableStaysInsideTheMedium)
{
    T_MEDIUM* medium = testhost::NewRamMedium(MediumOptions{40000, 9, 0, MEDIUM_KIND_FTL_PART, true});
    T_DRIVER* volume = Driver_Format1(medium, 0, 40000, 0, FORMAT_AUTO);
    ASSERT_NE(volume, nullptr);
    ASSERT_TRUE(Global_MountDriver(volume, 3));
    // Slot 3 is already taken by the first call, so a second mount there must fail.
    EXPECT_FALSE(Global_MountDriver(volume, 3));
    // The old boot sector claims more than the medium: the new volume still fits it.
    volume->DataSectors = 90000;
    // After this call the test no longer uses the old volume pointer and fetches the new one from
    // slot 3.
    ASSERT_TRUE(Driver_Format(3, 7, 0));   // type 7 is taken as automatic
    T_DRIVER* fresh = Driver_GetMounted(3);
    ASSERT_NE(fresh, nullptr);
    const T_FSINFO* info = fresh->FsInfo;
    EXPECT_LE((uint64_t)fresh->DataSectors + info->RootStart + info->RootSecs, medium->Capacity);
    EXPECT_EQ(info->FatType, FAT_TYPE_FAT16);
    EXPECT_FALSE(testhost::StateOf(medium).Released.empty());
    // Starts at 1 so that the 0 expected below proves the call stored the high half. The medium
    // has only 40000 * 512 = 20480000 bytes, so the free size fits in the low half.
    uint32_t high = 1;
    const uint32_t low = Driver_GetFreeSize(3, &high);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, (uint32_t)fresh->FreeClusters * info->SecPerClus * 512);
    EXPECT_EQ(Driver_GetFreeSize(4, nullptr), 0u);
    EXPECT_FALSE(Driver_Format(5, 0, 0));   // no volume and no mount library to ask
    // Unmounting by medium empties slot 3, and it must come before the medium is destroyed, since
    // the mounted volume still refers to it.
    Global_UnMountMedium(medium);
    EXPECT_EQ(Driver_GetMounted(3), nullptr);
    medium->Destroy(medium);
}

TEST_F(VolumeTest, CardMediaCountFreeSpaceWhenFirstAsked)
{
    T_MEDIUM* medium = testhost::NewRamMedium(MediumOptions{30000, 9, 0, MEDIUM_KIND_MEMDEV, false});
    T_DRIVER* formatted = Driver_Format1(medium, 0, 30000, 0, FORMAT_AUTO);
    ASSERT_NE(formatted, nullptr);
    const int32_t free = formatted->FreeClusters;
    Driver_Destroy(formatted);
    T_DRIVER* volume = Driver_Initial(medium, 0, nullptr);
    ASSERT_NE(volume, nullptr);
    // On this kind of medium the mount leaves the count at -1, meaning not counted yet. The first
    // Driver_GetFreeSize below fills it in, and it must equal the count kept from the format.
    EXPECT_EQ(volume->FreeClusters, -1);
    ASSERT_TRUE(Global_MountDriver(volume, 0));
    const uint32_t first = Driver_GetFreeSize(0, nullptr);
    EXPECT_EQ(volume->FreeClusters, free);
    EXPECT_EQ(Driver_GetFreeSize(0, nullptr), first);
    // Letters count from a as 0, so a lower-case c gives 2. A digit is not a drive letter and
    // gives DRIVER_ID_NONE.
    EXPECT_EQ(Driver_LetterToId("c:\\x"), 2);
    EXPECT_EQ(Driver_LetterToId("1:\\x"), DRIVER_ID_NONE);
    Global_UnMountDriver(volume);
    medium->Destroy(medium);
}
