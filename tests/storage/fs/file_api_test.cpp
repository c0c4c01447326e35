// File API on RAM volumes: the mode table, handle coherence, seek and size rules, truncation,
// buffer sizes, label mapping, path limits, handles outliving their volume.
#include <cstring>

#include "fs_api_helpers.h"
#include "fs_fixture.h"
#include "storage/fs/attr.h"
#include "storage/fs/blink.h"
#include "storage/fs/cluster.h"
#include "storage/fs/fat_man.h"

using testhost::MediumOptions;
using namespace fsapi;

class FileApiTest : public FsTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        FsTest::SetUp();
        medium_ = testhost::NewRamMedium(MediumOptions{GetParam() == FORMAT_FAT32 ? 140000u : 70000u, 9, 0, MEDIUM_KIND_MEMDEV, false});
        ASSERT_NE(medium_, nullptr);
        volume_ = FormatAndMount(medium_, GetParam());
        ASSERT_NE(volume_, nullptr);
    }
    void TearDown() override
    {
        if (volume_) Global_UnMountDriver(volume_);
        if (medium_) medium_->Destroy(medium_);
        FsTest::TearDown();
    }
    T_MEDIUM* medium_ = nullptr;
    T_DRIVER* volume_ = nullptr;
};

TEST_P(FileApiTest, ModeTable)
{
    // Mode 0 on a missing object: a handle that is neither file nor folder; File_MkDir makes it.
    T_FILE* probe = File_Open(nullptr, u"C:/newdir", FILE_MODE_READ);
    ASSERT_NE(probe, nullptr);
    EXPECT_FALSE(File_IsFile(probe));
    EXPECT_FALSE(File_IsFolder(probe));
    EXPECT_TRUE(File_MkDir(probe));
    EXPECT_TRUE(File_IsFolder(probe));
    File_Close(probe);
    // Mode 2 on a missing file fails; mode 3 creates it and appends.
    EXPECT_EQ(File_Open(nullptr, u"C:/newdir/f.txt", FILE_MODE_RW), nullptr);
    T_FILE* f = File_Open(nullptr, u"C:/newdir/f.txt", FILE_MODE_APPEND);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(File_Write(f, "abc", 3), 3u);
    File_Close(f);
    f = File_Open(nullptr, u"C:/newdir/f.txt", FILE_MODE_APPEND);
    EXPECT_EQ(File_Write(f, "def", 3), 3u);
    File_Close(f);
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadFile(u"C:\\NEWDIR\\F.TXT", &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "abcdef");
    // Mode 2 writes in place; mode 1 re-creates empty.
    f = File_Open(nullptr, u"C:/newdir/f.txt", FILE_MODE_RW);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(File_Write(f, "X", 1), 1u);
    File_Close(f);
    ASSERT_TRUE(ReadFile(u"C:/newdir/f.txt", &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "Xbcdef");
    f = File_Open(nullptr, u"C:/newdir/f.txt", FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    uint32_t high = 0;
    EXPECT_EQ(File_GetLength(f, &high), 0u);
    File_Close(f);
    // Mode 0 does not write; a folder opens as a folder in every mode.
    f = File_Open(nullptr, u"C:/newdir/f.txt", FILE_MODE_READ);
    EXPECT_EQ(File_Write(f, "a", 1), 0u);
    // A file is no parent, also beside a drive letter.
    EXPECT_EQ(File_Open(f, u"x", FILE_MODE_READ), nullptr);
    EXPECT_EQ(File_Open(f, u"C:/newdir", FILE_MODE_READ), nullptr);
    File_Close(f);
    T_FILE* dir = File_Open(nullptr, u"C:/newdir", FILE_MODE_CREATE);
    ASSERT_NE(dir, nullptr);
    EXPECT_TRUE(File_IsFolder(dir));
    File_Close(dir);
    EXPECT_EQ(File_Open(nullptr, u"C:/newdir/f.txt", 4), nullptr);
    EXPECT_EQ(File_Open(nullptr, u"C:", FILE_MODE_READ), nullptr);
    EXPECT_EQ(File_Open(nullptr, u"C:/newdir/f.txt/x", FILE_MODE_APPEND), nullptr);
}

TEST_P(FileApiTest, TwoHandlesOnOneFileStayCoherent)
{
    T_FILE* a = File_Open(nullptr, u"C:/shared.bin", FILE_MODE_CREATE);
    ASSERT_NE(a, nullptr);
    T_FILE* b = File_Open(nullptr, u"C:/shared.bin", FILE_MODE_RW);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Attr, b->Attr);
    EXPECT_EQ(File_Write(a, "hello", 5), 5u);
    // b's block is on no medium yet: it is filled from a's buffer.
    char got[8] = {};
    EXPECT_EQ(File_Read(b, got, 5), 5u);
    EXPECT_STREQ(got, "hello");
    // Bytes written through b show in a's buffer at once.
    EXPECT_EQ(File_SetFilePtr(b, 1, 0), 1u);
    EXPECT_EQ(File_Write(b, "EL", 2), 2u);
    EXPECT_EQ(File_SetFilePtr(a, 0, 0), 0u);
    EXPECT_EQ(File_Read(a, got, 5), 5u);
    EXPECT_STREQ(got, "hELlo");
    // Only the last handle's close writes the entry; the data is whole afterwards.
    EXPECT_FALSE(File_Truncate(a, 2, 0));   // shared
    File_Close(a);
    File_Close(b);
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadFile(u"C:/shared.bin", &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "hELlo");
}

TEST_P(FileApiTest, SeekSizeTruncateAndBufferRules)
{
    T_FILE* f = File_Open(nullptr, u"C:/seek.bin", FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    const auto data = Pattern(600, 9);
    ASSERT_EQ(File_Write(f, data.data(), 600), 600u);
    EXPECT_EQ(File_SetFilePtr(f, 1000, 0), 600u);   // beyond the end: the end
    EXPECT_EQ(File_SetFilePtr(f, 1, 2), 0xFFFFFFFFu);
    EXPECT_EQ(File_SetFilePtr(f, -601, 2), 0xFFFFFFFFu);
    EXPECT_EQ(File_SetFilePtr(f, -100, 2), 500u);
    EXPECT_EQ(File_SetFilePtr(f, -600, 1), 0xFFFFFFFFu);
    EXPECT_EQ(File_SetFilePtr(f, 0, 7), 0xFFFFFFFFu);
    EXPECT_FALSE(File_SetBufferSize(f, 300));
    EXPECT_FALSE(File_SetBufferSize(f, 0));
    EXPECT_TRUE(File_SetBufferSize(f, 3));
    EXPECT_EQ(f->BufMask + 1, 4u * 512);
    // Writing across the buffer's blocks and reading back.
    const auto more = Pattern(10000, 4);
    EXPECT_EQ(File_SetFilePtr(f, 0, 2), 600u);
    EXPECT_EQ(File_Write(f, more.data(), 10000), 10000u);
    EXPECT_FALSE(File_Truncate(f, 0, 0));
    EXPECT_TRUE(File_Truncate(f, 10600, 0));   // the current size: no change
    EXPECT_FALSE(File_Truncate(f, 20000, 0));
    EXPECT_TRUE(File_Truncate(f, 700, 0));
    uint32_t high = 0;
    EXPECT_EQ(File_GetLength(f, &high), 700u);
    File_Close(f);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ReadFile(u"C:/seek.bin", &back));
    std::vector<uint8_t> want(data);
    want.insert(want.end(), more.begin(), more.begin() + 100);
    EXPECT_EQ(back, want);
    EXPECT_EQ(Driver_GetReservedCount(volume_), 0u);
}

TEST_P(FileApiTest, DeleteFoldersAndLabels)
{
    ASSERT_TRUE(File_Mkdirs(u"C:/a/b/c"));
    T_FILE* a = File_Open(nullptr, u"C:/a", FILE_MODE_READ);
    EXPECT_FALSE(File_DeleteHandle(a));   // not empty
    T_FILE* c = File_Open(nullptr, u"C:/a/b/c", FILE_MODE_READ);
    EXPECT_TRUE(File_DeleteHandle(c));
    EXPECT_FALSE(File_Exists(c));
    File_Close(c);
    File_Close(a);
    EXPECT_EQ(File_Open(nullptr, u"C:/a/b/c", FILE_MODE_RW), nullptr);
    // Label mapping.
    EXPECT_FALSE(File_CreateVolume(u"C:bad.label"));
    EXPECT_FALSE(File_CreateVolume(u"C:\\"));
    EXPECT_FALSE(File_CreateVolume(u"C:twelvecharsX"));
    EXPECT_TRUE(File_CreateVolume(u"C:twelve chars"));   // 11 without the space: fits
    EXPECT_TRUE(File_CreateVolume(u"C:abc+def"));
    EXPECT_TRUE(File_CreateVolume(u"C:two words"));
}

TEST_P(FileApiTest, PathLimits)
{
    std::u16string name(255, u'n');
    T_FILE* ok = File_Open(nullptr, (u"C:/" + name).c_str(), FILE_MODE_READ);
    EXPECT_NE(ok, nullptr);
    File_Close(ok);
    std::u16string tooLong(256, u'n');
    EXPECT_EQ(File_Open(nullptr, (u"C:/" + tooLong).c_str(), FILE_MODE_CREATE), nullptr);
    std::u16string deep;
    while (deep.size() < 262) deep += u"/dd";
    EXPECT_EQ(File_Open(nullptr, (u"C:" + deep).c_str(), FILE_MODE_READ), nullptr);
}

TEST_P(FileApiTest, HandleOutlivingItsVolumeFailsSafely)
{
    T_FILE* f = File_Open(nullptr, u"C:/keep.txt", FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(File_Write(f, "data", 4), 4u);
    Global_UnMountDriver(volume_);
    volume_ = nullptr;
    EXPECT_EQ(File_Write(f, "x", 1), 0u);
    EXPECT_FALSE(File_IsFile(f));
    uint32_t high = 0;
    EXPECT_EQ(File_GetLength(f, &high), 0u);
    File_Close(f);   // frees it
    // The data was flushed when the volume went.
    volume_ = Mount(medium_);
    ASSERT_NE(volume_, nullptr);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ReadFile(u"C:/keep.txt", &back));
    EXPECT_EQ(std::string(back.begin(), back.end()), "data");
}

TEST_P(FileApiTest, FolderOpenedByIdSeesEveryCluster)
{
    // A folder spanning several clusters, opened by its id, finds entries in its last cluster.
    ASSERT_TRUE(File_Mkdirs(u"C:/big"));
    for (int i = 0; i < 100; ++i) {
        const std::u16string path = u"C:/big/f" + U(std::to_string(i));
        ASSERT_TRUE(WriteFile(path, {}));
    }
    T_FILE* dir = File_Open(nullptr, u"C:/big", FILE_MODE_READ);
    ASSERT_NE(dir, nullptr);
    const uint32_t id = dir->Attr->FirstClus;
    File_Close(dir);
    dir = File_OpenId(volume_, id, 0, 0, nullptr, 0, 0);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(File_IsFolder(dir));
    T_FILE* last = File_Open(dir, u"f99", FILE_MODE_READ);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(File_IsFile(last));
    File_Close(last);
    // New entries through it: a folder that must grow either grows whole or refuses the entry
    // without losing a cluster (an exFAT folder opened by id cannot record a new size).
    uint32_t high = 0;
    const uint32_t freeBefore = Driver_GetFreeSize(2, &high);
    uint32_t made = 0;
    for (int i = 0; i < 40; ++i) {
        std::u16string name = u"g";
        name += U(std::to_string(i));
        T_FILE* f = File_Open(dir, name.c_str(), FILE_MODE_CREATE);
        if (!f) continue;
        ++made;
        File_Close(f);
        T_FILE* again = File_Open(nullptr, (u"C:/big/" + name).c_str(), FILE_MODE_READ);
        EXPECT_TRUE(File_IsFile(again)) << i;
        File_Close(again);
    }
    File_Close(dir);
    EXPECT_GE(made, 28u);
    const uint32_t clusterBytes = volume_->FsInfo->SecPerClus << volume_->FsInfo->SecBit;
    const uint32_t grown = (freeBefore - Driver_GetFreeSize(2, &high)) / clusterBytes;
    if (made == 40) EXPECT_LE(grown, 2u);
    else EXPECT_EQ(grown, 0u);
    for (int i = 0; i < 100; i += 9) {
        std::vector<uint8_t> none;
        EXPECT_TRUE(ReadFile(u"C:/big/f" + U(std::to_string(i)), &none)) << i;
    }
}

TEST_P(FileApiTest, HeldFirstPageReachesTheMediumOnlyAtClose)
{
    T_FILE* f = File_Open(nullptr, u"C:/held.bin", FILE_MODE_CREATE | (FILE_MODE_EXT_NO_WRITE_FIRST_PAGE_BUF << 24));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->Attr->FirstPageBuf, nullptr);
    const auto data = Pattern(4096, 21);
    ASSERT_EQ(File_Write(f, data.data(), 4096), 4096u);
    File_Flush(f);
    const uint32_t first = f->Attr->FirstClus;
    ASSERT_GE(first, 2u);
    const uint8_t* onMedium = testhost::RamBytes(medium_) + ((uint64_t)Fat_ClusterSector(volume_, first) << 9);
    EXPECT_NE(std::memcmp(onMedium, data.data(), 512), 0) << "first page written before close";
    EXPECT_EQ(std::memcmp(onMedium + 512, data.data() + 512, 512), 0);
    {
        // What the flush left on the medium is a whole file apart from its first page.
        T_MEDIUM* copy = testhost::NewRamMedium(MediumOptions{medium_->Capacity, 9, 0, MEDIUM_KIND_MEMDEV, false});
        std::memcpy(testhost::RamBytes(copy), testhost::RamBytes(medium_), (size_t)medium_->Capacity << 9);
        T_DRIVER* other = Mount(copy, 'D');
        ASSERT_NE(other, nullptr);
        std::vector<uint8_t> seen;
        EXPECT_TRUE(ReadFile(u"D:/held.bin", &seen));
        ASSERT_EQ(seen.size(), data.size());
        EXPECT_TRUE(std::equal(seen.begin() + 512, seen.end(), data.begin() + 512));
        Global_UnMountDriver(other);
        copy->Destroy(copy);
    }
    File_Close(f);
    EXPECT_EQ(std::memcmp(onMedium, data.data(), 512), 0);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ReadFile(u"C:/held.bin", &back));
    EXPECT_EQ(back, data);
}

TEST_P(FileApiTest, SeekToAnUnreadableBlockKeepsThePosition)
{
    const auto data = Pattern(3000, 5);
    ASSERT_TRUE(WriteFile(u"C:/r.bin", data));
    T_FILE* f = File_Open(nullptr, u"C:/r.bin", FILE_MODE_READ);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> all(3000);
    ASSERT_EQ(File_Read(f, all.data(), 3000), 3000u);
    const T_FSINFO* info = volume_->FsInfo;
    const uint32_t m = (2048 >> 9) >> info->ClusBit;
    const uint32_t cluster = Cluster_GetAt(f->Attr->Holder->Chain, m, nullptr, nullptr);
    ASSERT_GE(cluster, 2u);
    const uint32_t bad = Fat_ClusterSector(volume_, cluster) + ((2048 >> 9) & info->ClusMask);
    EXPECT_EQ(File_SetFilePtr(f, 100, 0), 100u);
    testhost::StateOf(medium_).BadReadSectors.insert(bad);
    EXPECT_EQ(File_SetFilePtr(f, 2100, 0), 100u);
    char c = 0;
    EXPECT_EQ(File_Read(f, &c, 1), 1u);
    EXPECT_EQ((uint8_t)c, data[100]);
    testhost::StateOf(medium_).BadReadSectors.clear();
    EXPECT_EQ(File_SetFilePtr(f, 2100, 0), 2100u);
    EXPECT_EQ(File_Read(f, &c, 1), 1u);
    EXPECT_EQ((uint8_t)c, data[2100]);
    File_Close(f);
}

TEST_P(FileApiTest, NewFileWhoseFirstWriteFailsLeavesNoEntry)
{
    if (GetParam() != FORMAT_FAT16) GTEST_SKIP() << "needs the directory outside the data area";
    uint32_t high = 0;
    const uint32_t freeBefore = Driver_GetFreeSize(2, &high);
    T_FILE* f = File_Open(nullptr, u"C:/lost.bin", FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(File_Write(f, "data", 4), 4u);
    const T_FSINFO* info = volume_->FsInfo;
    for (uint32_t s = info->RootStart + info->RootSecs; s < medium_->Capacity; ++s)
        testhost::StateOf(medium_).BadWriteSectors.insert(s);
    File_Close(f);
    testhost::StateOf(medium_).BadWriteSectors.clear();
    f = File_Open(nullptr, u"C:/lost.bin", FILE_MODE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(File_Exists(f));
    File_Close(f);
    EXPECT_EQ(Driver_GetFreeSize(2, &high), freeBefore);
}

// Memory running out at every allocation in turn while paths are opened (by path, through "..",
// by id) and folders listed: each call fails or succeeds whole, and nothing it took stays
// allocated (the fixture counts the blocks left when the test ends).
TEST_P(FileApiTest, OpeningWhileMemoryRunsOutFreesWhatItTook)
{
    ASSERT_TRUE(File_Mkdirs(u"C:/one/two"));
    ASSERT_TRUE(WriteFile(u"C:/one/two/file.bin", Pattern(3000, 4)));
    T_FILE* keep = File_Open(nullptr, u"C:/one/two/file.bin", FILE_MODE_READ);   // a record to share
    ASSERT_NE(keep, nullptr);
    T_FILE* two = File_Open(nullptr, u"C:/one/two", FILE_MODE_READ);
    ASSERT_NE(two, nullptr);
    const uint32_t id = two->Attr->FirstClus, parentId = keep->Attr->Parent;
    File_Close(two);
    for (long n = 0; n < 400; ++n) {
        SCOPED_TRACE(n);
        testhost::FailAllocAfter(n);
        for (const char16_t* path : {u"C:/one/two/file.bin", u"C:/one/two/../two/new.bin", u"C:/one/missing/x"}) {
            if (T_FILE* f = File_Open(nullptr, path, FILE_MODE_READ)) File_Close(f);
        }
        if (T_FILE* f = File_OpenId(volume_, id, parentId, 0, nullptr, 0, 0)) File_Close(f);
        if (T_FILE* dir = File_Open(nullptr, u"C:/one", FILE_MODE_READ)) {
            uint32_t count = 0;
            if (T_BLINK* list = File_DirsFileInfo(dir, &count, "*")) BLink_Destroy(list);
            File_Close(dir);
        }
        testhost::FailAllocAfter(-1);
    }
    File_Close(keep);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ReadFile(u"C:/one/two/file.bin", &back));
    EXPECT_EQ(back, Pattern(3000, 4));
}

INSTANTIATE_TEST_SUITE_P(Volumes, FileApiTest, ::testing::Values(FORMAT_FAT16, FORMAT_FAT32, FORMAT_EXFAT));

// Creating a file in a folder costs the same sector reads whether the folder holds twenty long
// names or four hundred that all share one short-name basis: finding the name, choosing a unique
// numeric tail and finding room must not read the whole folder for every file.
class LargeFolderTest : public FsTest {};

TEST_F(LargeFolderTest, CreatingAFileReadsNoMoreSectorsInALargerFolder)
{
    for (uint32_t type : {FORMAT_FAT16, FORMAT_FAT32}) {
        SCOPED_TRACE(type);
        T_MEDIUM* medium = testhost::NewRamMedium(MediumOptions{type == FORMAT_FAT32 ? 140000u : 70000u, 9, 0, MEDIUM_KIND_MEMDEV, false});
        ASSERT_NE(medium, nullptr);
        T_DRIVER* volume = FormatAndMount(medium, type);
        ASSERT_NE(volume, nullptr);
        ASSERT_TRUE(File_Mkdirs(u"C:/logs"));
        auto create = [&](int from, int to) {
            const uint64_t before = testhost::StateOf(medium).SectorsRead;
            for (int n = from; n < to; ++n) {
                const std::string name = "production log entry number " + std::to_string(100000 + n).substr(1) + ".txt";
                EXPECT_TRUE(WriteFile(U("C:/logs/" + name), Pattern(100, (uint32_t)n))) << name;
            }
            return testhost::StateOf(medium).SectorsRead - before;
        };
        create(0, 20);
        const uint64_t early = create(20, 40);
        create(40, 380);
        const uint64_t late = create(380, 400);
        EXPECT_LE(late, early + 20) << "20 creates read " << early << " sectors after 20 files, " << late << " after 380";
        Global_UnMountDriver(volume);
        medium->Destroy(medium);
    }
}
