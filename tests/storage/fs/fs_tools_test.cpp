// Volumes written through the file API checked by independent tools, and volumes those tools made
// read and written through the file API.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fat_tools.h"
#include "fs_api_helpers.h"
#include "fs_fixture.h"
#include "storage/fs/exfat_format.h"
#include "storage/fs/fat_man.h"
#include "storage/fs/blink.h"
#include "storage/fs/attr.h"

using testhost::MediumOptions;
using namespace fsapi;

namespace {

// Passes volumes back and forth between the library and independent FAT and exFAT tools, with a
// host file as the medium. In one direction the library formats and writes, then fsck, mtools or
// dump.exfat inspect the image; in the other those tools build the image and the library mounts,
// reads or extends it. File contents come from Pattern with a known seed, so the expected bytes
// can be computed again after a remount. Mounted volumes use drive C, the letter that the paths
// and the free-space calls rely on, and are unmounted before their medium is destroyed.
std::string TempPath(const std::string& name) { return fattools::TempPath("fsapi_" + name); }

// A path that cannot be opened gives an empty vector, the same result as an empty file.
std::vector<uint8_t> HostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates or replaces the file but no folders, so the caller makes the directory first.
void PutHostFile(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)data.data(), (std::streamsize)data.size());
}

// The -n option keeps fsck.exfat from repairing anything, so the exit status describes the image
// as it was left.
fattools::Result FsckExfat(const std::string& image) { return fattools::Run(std::string(HALVANE_FSCK_EXFAT) + " -n '" + image + "'"); }

// One expected file under both of its names: the path the library opens and the path mtools
// creates on the host. The content is not stored, because Size also yields the Pattern seed.
struct TreeFile {
    std::u16string Path;     // on the volume, under C:
    std::string HostPath;    // relative path as mtools writes it (UTF-8)
    size_t Size;
};

// Encodes each 16-bit unit by itself, which is right for text without surrogate pairs, such as the
// names in Tree. For example U+4E2D takes the three-byte branch and becomes E4 B8 AD.
std::string Utf8(const std::u16string& s)
{
    std::string r;
    for (char16_t c : s) {
        if (c < 0x80) r.push_back((char)c);
        else if (c < 0x800) {
            r.push_back((char)(0xC0 | (c >> 6)));
            r.push_back((char)(0x80 | (c & 0x3F)));
        } else {
            r.push_back((char)(0xE0 | (c >> 12)));
            r.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            r.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
    return r;
}

// A tree of nested folders, name classes, long and GBK names, 30 names with one short basis and
// sizes around the cluster size.
std::vector<TreeFile> Tree(uint32_t cluster)
{
    std::vector<TreeFile> files;
    // Both names are derived from the same string, so the library path and the host path cannot
    // drift apart. An empty dir puts the file in the root without a leading slash.
    auto add = [&](const std::u16string& dir, const std::u16string& name, size_t size) {
        const std::u16string p = dir.empty() ? name : dir + u"/" + name;
        files.push_back({u"C:/" + p, Utf8(p), size});
    };
    // The six root names below take these sizes in order: EMPTY.TXT gets 0, one.txt 1, Mixed.Txt
    // one byte less than a cluster, lower.TXT exactly one cluster, UPPER.txt one byte more, and
    // the name with spaces a size of several clusters. An off-by-one in cluster allocation would
    // show at the middle three.
    const size_t sizes[] = {0, 1, cluster - 1, cluster, cluster + 1, 3 * 1024 * 1024 + 7};
    int k = 0;
    for (const char16_t* name : {u"EMPTY.TXT", u"one.txt", u"Mixed.Txt", u"lower.TXT", u"UPPER.txt",
                                 u"a long file name with spaces.data"})
        add(u"", name, sizes[k++ % 6]);
    add(u"Folder One", u"\u4e2d\u6587\u540d\u5b57.txt", 5000);   // GBK name
    add(u"Folder One", u"\u7668\u7698.txt", 300);   // GBK trail bytes 0x5C and 0x7C
    add(u"Folder One/deeper/deepest", u"leaf.bin", cluster * 3 + 5);
    // The names share their first 13 letters, so their 8.3 aliases have to be told apart by
    // something other than the leading letters, and 30 of them are more than the tails 1 to 9 can
    // number. The sizes run from 0 to 2900 bytes.
    for (int i = 0; i < 30; ++i) add(u"same", U("LongBasisName" + std::to_string(i) + ".txt"), (size_t)i * 100);
    return files;
}

}  // namespace

// Adds a check for the external programs to the library fixture. Where one of them is missing the
// test is skipped rather than failed.
class FsToolsTest : public FsTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: TearDown runs for a skipped test too, and it shuts
        // the library down and compares the block counts recorded here.
        FsTest::SetUp();
        if (!fattools::Have(HALVANE_FSCK_FAT) || !fattools::Have(HALVANE_MCOPY) || !fattools::Have(HALVANE_MKFS_FAT) ||
            !fattools::Have(HALVANE_FSCK_EXFAT) || !fattools::Have(HALVANE_MKFS_EXFAT))
            GTEST_SKIP() << "dosfstools, mtools or exfatprogs missing";
    }
    // Puts the variable in front of the command, so the shell sets it for that one mtools call and
    // not for the test process.
    std::string Mtools(const std::string& tool, const std::string& args)
    {
        return std::string("MTOOLS_SKIP_CHECK=1 ") + tool + " " + args;
    }
};

TEST_F(FsToolsTest, TreesWrittenByTheLibraryPassFsckAndCopyOutWithMtools)
{
    // The same tree goes through both FAT types. Files are written by the library, then fsck
    // judges the structures, mcopy the contents, mdir the long names and mlabel the volume label.
    for (uint32_t type : {FORMAT_FAT16, FORMAT_FAT32}) {
        SCOPED_TRACE(type);
        const std::string image = TempPath("tree.img");
        // The number of clusters decides the FAT type. FAT32 needs at least 65525 of them, which
        // 140000 sectors still give at two sectors per cluster, while 60000 sectors stay below
        // that limit at any cluster size.
        T_MEDIUM* medium = testhost::NewFileMedium(image, MediumOptions{type == FORMAT_FAT16 ? 60000u : 140000u, 9, 0, MEDIUM_KIND_MEMDEV, false}, true);
        ASSERT_NE(medium, nullptr);
        T_DRIVER* volume = FormatAndMount(medium, type);
        ASSERT_NE(volume, nullptr);
        // The tree depends on the cluster size the formatter chose, so it can be built only after
        // the volume exists. The shift turns sectors into bytes: 8 sectors with SecBit 9 are 4096.
        const uint32_t cluster = volume->FsInfo->SecPerClus << volume->FsInfo->SecBit;
        const auto files = Tree(cluster);
        for (const TreeFile& f : files) {
            const size_t slash = f.Path.rfind(u'/');
            // The slash after the drive is at index 2, so a root file such as C:/one.txt needs no
            // folder. In C:/same/x the last slash is at 7 and the part before it is created first.
            if (slash > 3) {
                ASSERT_TRUE(File_Mkdirs(f.Path.substr(0, slash).c_str())) << f.HostPath;
            }
            // Chunks of 1000 bytes do not line up with 512-byte sectors, so writes start and end
            // inside sectors and cross cluster borders. The seed, size plus 3, is repeated when
            // the copy is compared below.
            ASSERT_TRUE(WriteFile(f.Path, Pattern(f.Size, (uint32_t)f.Size + 3), 1000)) << f.HostPath;
        }
        // The plus sign is not allowed in a FAT label. The check with mlabel further down expects
        // an underscore in its place.
        ASSERT_TRUE(File_CreateVolume(u"C:LABEL+ONE"));
        Global_UnMountDriver(volume);
        medium->Destroy(medium);

        const fattools::Result fsck = fattools::Fsck(image);
        EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
        const std::string out = TempPath("tree_out");
        // Clears what an interrupted run may have left, so that the comparison sees files of this
        // image and not older ones.
        fattools::Run("rm -rf '" + out + "'");
        const fattools::Result copy = fattools::Run(Mtools(HALVANE_MCOPY, "-s -n -i '" + image + "' ::/ '" + out + "'"));
        ASSERT_EQ(copy.Exit, 0) << copy.Output;
        for (const TreeFile& f : files) EXPECT_EQ(HostFile(out + "/" + f.HostPath), Pattern(f.Size, (uint32_t)f.Size + 3)) << f.HostPath;
        const fattools::Result dir = fattools::Run(Mtools(HALVANE_MDIR, "-/ -i '" + image + "' ::"));
        for (const TreeFile& f : files) {
            // For a file in the root there is no slash and the whole path is the leaf; the npos
            // case has to be tested before 1 is added.
            const std::string leaf = f.HostPath.substr(f.HostPath.rfind('/') == std::string::npos ? 0 : f.HostPath.rfind('/') + 1);
            // mdir shows a long name where the set has long entries.
            const bool longName = leaf.size() > 12 || leaf.find(' ') != std::string::npos || leaf == "Mixed.Txt";
            // The length is in UTF-8 bytes: the four-character GBK name counts 16 and is checked,
            // the two-character one counts 10 and is not. Mixed.Txt is short but mixes case within
            // one part, which the case flags of a short entry cannot express, whereas one.txt and
            // lower.TXT can do without a long name.
            if (longName) {
                EXPECT_NE(dir.Output.find(leaf), std::string::npos) << leaf << dir.Output;
            }
        }
        const fattools::Result label = fattools::Run(Mtools(HALVANE_MLABEL, "-s -i '" + image + "' ::"));
        EXPECT_NE(label.Output.find("LABEL_ONE"), std::string::npos) << label.Output;
        fattools::Run("rm -rf '" + out + "'");
        std::remove(image.c_str());
    }
}

TEST_F(FsToolsTest, TreesCopiedInByMtoolsAreListedAndReadByteIdentical)
{
    const std::string image = TempPath("mcopy.img");
    const std::string src = TempPath("mcopy_src");
    std::remove(image.c_str());
    fattools::Run("rm -rf '" + src + "' && mkdir -p '" + src + "/Sub Dir/inner'");
    // The set has a short name, a long name, a file two folders down and an empty file. Each size
    // doubles as the Pattern seed, so the host copy and the later comparison agree without keeping
    // the data.
    const std::vector<std::pair<std::string, size_t>> files = {
        {"small.txt", 10}, {"Long File Name.bin", 70000}, {"Sub Dir/inner/deep data.dat", 200000}, {"Sub Dir/x", 0}};
    for (const auto& f : files) PutHostFile(src + "/" + f.first, Pattern(f.second, (uint32_t)f.second));
    ASSERT_EQ(fattools::Run(std::string(HALVANE_MKFS_FAT) + " -C -F 32 '" + image + "' 100000").Exit, 0);
    ASSERT_EQ(fattools::Run(Mtools(HALVANE_MCOPY, "-s -i '" + image + "' '" + src + "/small.txt' '" + src + "/Long File Name.bin' '" + src +
                                                      "/Sub Dir' ::/")).Exit, 0);
    // The image was made with 100000 blocks of 1024 bytes, hence 200000 sectors of 512. The last
    // argument is false here and wherever a tool has already made the image, and true where the
    // library is about to format it.
    T_MEDIUM* medium = testhost::NewFileMedium(image, MediumOptions{200000, 9, 0, MEDIUM_KIND_MEMDEV, false}, false);
    ASSERT_NE(medium, nullptr);
    T_DRIVER* volume = Mount(medium);
    ASSERT_NE(volume, nullptr);
    for (const auto& f : files) {
        std::vector<uint8_t> data;
        ASSERT_TRUE(ReadFile(U("C:/" + f.first), &data)) << f.first;
        EXPECT_EQ(data, Pattern(f.second, (uint32_t)f.second)) << f.first;
    }
    // Opens the folder with a backslash, while the files above were opened with forward slashes,
    // so both separators are exercised.
    T_FILE* root = File_Open(nullptr, u"C:\\Sub Dir", FILE_MODE_READ);
    ASSERT_NE(root, nullptr);
    uint32_t count = 0;
    T_BLINK* list = File_DirsFileInfo(root, &count, "*");
    EXPECT_EQ(count, 2u);   // "inner" and "x"
    // The list and the folder handle are released separately. A block left behind would fail the
    // leak check in the fixture's TearDown.
    if (list) BLink_Destroy(list);
    File_Close(root);
    Global_UnMountDriver(volume);
    medium->Destroy(medium);
    fattools::Run("rm -rf '" + src + "'");
    std::remove(image.c_str());
}

TEST_F(FsToolsTest, ExfatGeometryTableCheckedByFsckAndDump)
{
    // Spc is the expected number of sectors per cluster, so its size in bytes depends on SecBit: 8
    // means 4 KiB with 512-byte sectors but 32 KiB with 4096-byte ones. The sizes run from 1 MiB
    // (2048 sectors) to over 32 GiB (70000000 sectors), where clusters reach 128 KiB.
    struct Case {
        uint32_t Sectors;
        uint8_t SecBit;
        uint32_t Spc;
    } cases[] = {{2048, 9, 8}, {8191, 9, 8}, {65536, 9, 8}, {1000000, 9, 64}, {65536, 12, 8}, {70000000, 9, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Sectors) + " sectors of 2^" + std::to_string(c.SecBit));
        T_EXFAT_GEOMETRY g;
        // The geometry is computed here apart from the format call, with the same sector count.
        // The dump of the formatted image must then show the same cluster count and root cluster,
        // which ties the table to what was really written.
        ASSERT_TRUE(ExFat_ChooseGeometry(c.Sectors, c.SecBit, c.Sectors, &g));
        EXPECT_EQ(g.SecPerClus, c.Spc);
        const std::string image = TempPath("exfat.img");
        T_MEDIUM* medium = testhost::NewFileMedium(image, MediumOptions{c.Sectors, c.SecBit, 0, MEDIUM_KIND_MEMDEV, false}, true);
        ASSERT_NE(medium, nullptr);
        T_DRIVER* volume = Driver_Format1(medium, 0, c.Sectors, 0, FORMAT_EXFAT);
        ASSERT_NE(volume, nullptr);
        // This volume was never put in the drive table, so it is destroyed directly; mounted
        // volumes in the other tests end with Global_UnMountDriver instead.
        Driver_Destroy(volume);
        medium->Destroy(medium);
        const fattools::Result fsck = FsckExfat(image);
        EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
        const fattools::Result dump = fattools::Run(std::string(HALVANE_DUMP_EXFAT) + " '" + image + "'");
        EXPECT_NE(dump.Output.find("Cluster Count: \t\t\t\t" + std::to_string(g.Clusters)), std::string::npos) << dump.Output;
        EXPECT_NE(dump.Output.find("Root Cluster (cluster offset): \t\t" + std::to_string(g.RootClus)), std::string::npos) << dump.Output;
        EXPECT_NE(dump.Output.find("Upcase table size: \t\t\t5836"), std::string::npos);
        std::remove(image.c_str());
    }
    // The 32 MiB case in full, and volumes too small for the heap.
    T_EXFAT_GEOMETRY g;
    // The values depend on one another. The heap starts at sector 256, leaving 65280 sectors or
    // 8160 clusters of 8, and one bit for each makes 1020 bitmap bytes. Clusters are numbered from
    // 2: the bitmap takes one, the 5836-byte upcase table takes two of 4096 bytes, and so the root
    // lands on 2 + 1 + 2 = 5.
    ASSERT_TRUE(ExFat_ChooseGeometry(65536, 9, 65536, &g));
    EXPECT_EQ(g.FatSecs, 128u);
    EXPECT_EQ(g.HeapOffset, 256u);
    EXPECT_EQ(g.Clusters, 8160u);
    EXPECT_EQ(g.BitmapBytes, 1020u);
    EXPECT_EQ(g.UpCaseClus, 2u);
    EXPECT_EQ(g.RootClus, 5u);
    EXPECT_FALSE(ExFat_ChooseGeometry(256, 12, 256, &g));
    // With a heap at sector 256 as above, 280 sectors would leave 24, or three clusters, one fewer
    // than bitmap, upcase table and root need together.
    EXPECT_FALSE(ExFat_ChooseGeometry(280, 9, 280, &g));
}

TEST_F(FsToolsTest, ExfatFilesPassFsckAndReadBackAfterReopening)
{
    const std::string image = TempPath("exfat_files.img");
    T_MEDIUM* medium = testhost::NewFileMedium(image, MediumOptions{131072, 9, 0, MEDIUM_KIND_MEMDEV, false}, true);
    ASSERT_NE(medium, nullptr);
    T_DRIVER* volume = FormatAndMount(medium, FORMAT_EXFAT);
    ASSERT_NE(volume, nullptr);
    const auto mib = Pattern(1 << 20, 1);
    // One write of a whole mebibyte on a fresh volume, with nothing else growing beside it, in
    // contrast to the small files written in pieces of 77 bytes below.
    ASSERT_TRUE(WriteFile(u"C:/contiguous.bin", mib));
    // A file in this folder needs four directory entries of 32 bytes: one for the file, one for
    // the stream and two for a name of 17 or 18 characters. Sixty files make 7680 bytes, more than
    // a cluster of 4096.
    ASSERT_TRUE(File_Mkdirs(u"C:/dir/sub"));
    // Enough entries to grow the folder past its first cluster while files grow beside it.
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(WriteFile(U("C:/dir/sub/file number " + std::to_string(i) + ".txt"), Pattern(i * 50, i), 77));
    ASSERT_TRUE(File_CreateVolume(u"C:Exfat Label"));
    Global_UnMountDriver(volume);
    // Mounting again gives a new volume object, so the reads below depend on what reached the
    // medium and not on the state of the first mount.
    volume = Mount(medium);
    ASSERT_NE(volume, nullptr);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ReadFile(u"C:/contiguous.bin", &back));
    EXPECT_EQ(back, mib);
    for (int i = 0; i < 60; ++i) {
        // The files were created in lower case and are opened in upper case, so the lookup has to
        // ignore case as exFAT requires.
        ASSERT_TRUE(ReadFile(U("C:/dir/sub/FILE NUMBER " + std::to_string(i) + ".TXT"), &back)) << i;
        EXPECT_EQ(back, Pattern(i * 50, i)) << i;
    }
    Global_UnMountDriver(volume);
    medium->Destroy(medium);
    const fattools::Result fsck = FsckExfat(image);
    EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
    const fattools::Result dump = fattools::Run(std::string(HALVANE_DUMP_EXFAT) + " '" + image + "'");
    EXPECT_NE(dump.Output.find("ExfatLabel"), std::string::npos) << dump.Output;
    std::remove(image.c_str());
}

TEST_F(FsToolsTest, VolumesMadeByMkfsExfatAcceptWritesAndStayClean)
{
    const std::string image = TempPath("mkfs_exfat.img");
    std::remove(image.c_str());
    // mkfs.exfat formats an existing file and does not create one, so the image is given its size
    // first. 64 MiB are the 131072 sectors passed to the medium below.
    fattools::Run("truncate -s 64M '" + image + "'");
    ASSERT_EQ(fattools::Run(std::string(HALVANE_MKFS_EXFAT) + " '" + image + "'").Exit, 0);
    T_MEDIUM* medium = testhost::NewFileMedium(image, MediumOptions{131072, 9, 0, MEDIUM_KIND_MEMDEV, false}, false);
    ASSERT_NE(medium, nullptr);
    T_DRIVER* volume = Mount(medium);
    ASSERT_NE(volume, nullptr);
    ASSERT_TRUE(File_Mkdirs(u"C:/a/b"));
    // Pieces of 4096 bytes give 73 full writes and a last one of 992, so the file ends inside a
    // sector.
    ASSERT_TRUE(WriteFile(u"C:/a/b/data.bin", Pattern(300000, 5), 4096));
    std::vector<uint8_t> back;
    ASSERT_TRUE(ReadFile(u"C:/a/b/data.bin", &back));
    EXPECT_EQ(back, Pattern(300000, 5));
    Global_UnMountDriver(volume);
    medium->Destroy(medium);
    const fattools::Result fsck = FsckExfat(image);
    EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
    std::remove(image.c_str());
}

namespace {

// The checker of the volume's own kind.
fattools::Result FsckOf(uint32_t type, const std::string& image)
{
    return type == FORMAT_EXFAT ? FsckExfat(image) : fattools::Fsck(image);
}

// Returns 0xFFFFFFFF when the folder cannot be opened, so that a failure cannot pass for an empty
// folder or match an expected count.
uint32_t FolderEntries(const char16_t* path)
{
    T_FILE* dir = File_Open(nullptr, path, FILE_MODE_READ);
    if (!dir) return 0xFFFFFFFFu;
    uint32_t count = 0;
    T_BLINK* list = File_DirsFileInfo(dir, &count, "*");
    if (list) BLink_Destroy(list);
    File_Close(dir);
    return count;
}

}  // namespace

// Existing files without clusters, with one (part or whole) and with several, in the root and in a folder, opened
// in every mode (closed at once, or written to): the volume stays clean and every file holds what
// the mode says.
TEST_F(FsToolsTest, ExistingFilesOpenedInEveryModeKeepTheirOwnClusters)
{
    const std::string image = TempPath("modes.img");
    // Three types, four modes and two ways of using the handle make 24 fresh volumes. A new one
    // for each combination keeps damage done by one mode from showing up under another.
    for (uint32_t type : {FORMAT_FAT16, FORMAT_FAT32, FORMAT_EXFAT}) {
        for (uint32_t mode : {FILE_MODE_READ, FILE_MODE_CREATE, FILE_MODE_RW, FILE_MODE_APPEND}) {
            for (bool write : {false, true}) {
                SCOPED_TRACE("type " + std::to_string(type) + ", mode " + std::to_string(mode) + (write ? ", written" : ", closed"));
                const uint32_t sectors = type == FORMAT_FAT32 ? 140000u : type == FORMAT_FAT16 ? 60000u : 65536u;
                T_MEDIUM* medium = testhost::NewFileMedium(image, MediumOptions{sectors, 9, 0, MEDIUM_KIND_MEMDEV, false}, true);
                ASSERT_NE(medium, nullptr);
                T_DRIVER* volume = FormatAndMount(medium, type);
                ASSERT_NE(volume, nullptr);
                const size_t cluster = volume->FsInfo->SecPerClus << volume->FsInfo->SecBit;
                ASSERT_TRUE(File_Mkdirs(u"C:/folder"));
                // Holds what each file should contain. It is updated beside each change on the
                // volume and compared after the remount.
                std::map<std::u16string, std::vector<uint8_t>> files;
                for (const char16_t* dir : {u"C:/", u"C:/folder/"}) {
                    // A file that fills its cluster exactly grows into a new one on any append.
                    const size_t sizes[] = {0, 100, cluster, 3 * cluster + 5};
                    const char* names[] = {"empty.bin", "one.bin", "full.bin", "several.bin"};
                    for (int k = 0; k < 4; ++k) {
                        const std::u16string path = dir + U(names[k]);
                        // The right side is evaluated first, so files.size() does not yet count
                        // this path. The seeds become 0, 11, 22, 33 in the root and 40, 51, 62, 73
                        // in the folder; equal sizes in the two places thus hold different bytes,
                        // and swapped contents would be noticed.
                        files[path] = Pattern(sizes[k], (uint32_t)(k + 10 * files.size()));
                        ASSERT_TRUE(WriteFile(path, files[path]));
                    }
                }
                const std::vector<uint8_t> data = Pattern(10, 77);
                for (auto& [path, content] : files) {
                    T_FILE* f = File_Open(nullptr, path.c_str(), mode);
                    ASSERT_NE(f, nullptr) << Utf8(path);
                    // Opening in create mode empties an existing file even if nothing is written
                    // afterwards, so the expected content is cleared before the write case is
                    // looked at.
                    if (mode == FILE_MODE_CREATE) content.clear();
                    if (write && mode != FILE_MODE_READ) {
                        ASSERT_EQ(File_Write(f, data.data(), 10), 10u) << Utf8(path);
                        // Append starts at the old end, the other writing modes at 0. A 100-byte
                        // file becomes 110 bytes with append, keeps its 100 bytes with new first
                        // ten in RW mode, and has just the ten bytes after create.
                        const size_t at = mode == FILE_MODE_APPEND ? content.size() : 0;
                        if (content.size() < at + 10) content.resize(at + 10);
                        std::copy(data.begin(), data.end(), content.begin() + (long)at);
                    } else if (write) {
                        // Asks for one byte more than the file holds, so the count returned shows
                        // that reading stops at the end of the file. It also keeps the buffer
                        // non-empty for an empty file.
                        std::vector<uint8_t> back(content.size() + 1);
                        EXPECT_EQ(File_Read(f, back.data(), (uint32_t)back.size()), content.size()) << Utf8(path);
                    }
                    File_Close(f);
                }
                Global_UnMountDriver(volume);
                // The checker runs before the remount, so it sees the image as the mode under test
                // left it.
                const fattools::Result fsck = FsckOf(type, image);
                EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
                volume = Mount(medium);
                ASSERT_NE(volume, nullptr);
                // The root has its four files and the folder itself, which makes five. Inside the
                // folder the dot entries of FAT are not counted, so four is right for all three
                // types.
                EXPECT_EQ(FolderEntries(u"C:/"), 5u);
                EXPECT_EQ(FolderEntries(u"C:/folder"), 4u);
                for (const auto& [path, content] : files) {
                    std::vector<uint8_t> back;
                    EXPECT_TRUE(ReadFile(path, &back)) << Utf8(path);
                    EXPECT_EQ(back, content) << Utf8(path);
                }
                Global_UnMountDriver(volume);
                medium->Destroy(medium);
            }
        }
    }
    std::remove(image.c_str());
}

// FSInfo's free count, on a volume of mkfs.fat (which fills it in) and on one of the library: right
// after the volume is unmounted, and never wrong while it is mounted and changing.
TEST_F(FsToolsTest, Fat32FreeCountInFsinfoStaysRight)
{
    const std::string image = TempPath("fsinfo.img");
    for (bool ours : {false, true}) {
        SCOPED_TRACE(ours ? "formatted by the library" : "made by mkfs.fat");
        std::remove(image.c_str());
        if (!ours) {
            ASSERT_EQ(fattools::Run(std::string(HALVANE_MKFS_FAT) + " -C -F 32 '" + image + "' 70000").Exit, 0);
        }
        // An image from mkfs.fat is opened as it is: its 70000 blocks of 1024 bytes are the 140000
        // sectors given here. For the library's own volume a fresh image is made and then
        // formatted.
        T_MEDIUM* medium = testhost::NewFileMedium(image, MediumOptions{140000, 9, 0, MEDIUM_KIND_MEMDEV, false}, ours);
        ASSERT_NE(medium, nullptr);
        if (ours) {
            T_DRIVER* fresh = Driver_Format1(medium, 0, medium->Capacity, 0, FORMAT_FAT32);
            ASSERT_NE(fresh, nullptr);
            // The formatting driver is dropped, so both kinds of volume enter the sessions below
            // through the same Mount call.
            Driver_Destroy(fresh);
        }
        // The second session starts from the free count that the first one left on the medium, so
        // an error carried over an unmount would show there.
        for (int session = 0; session < 2; ++session) {
            SCOPED_TRACE(session);
            T_DRIVER* volume = Mount(medium);
            ASSERT_NE(volume, nullptr);
            ASSERT_TRUE(WriteFile(U("C:/first " + std::to_string(session) + ".bin"), Pattern(100000, 1)));
            // Mounted, with the FAT changed: what is on the medium now must pass as it stands.
            const fattools::Result during = fattools::Fsck(image);
            EXPECT_EQ(during.Exit, 0) << during.Output;
            ASSERT_TRUE(File_Mkdirs(U("C:/folder " + std::to_string(session)).c_str()));
            ASSERT_TRUE(WriteFile(U("C:/folder " + std::to_string(session) + "/second.bin"), Pattern(30000, 2), 4096));
            // Deleting the file of session 0 gives clusters back, so the count has to rise as well
            // as fall within one mount. The handle still needs its close after the delete.
            if (session == 1) {
                T_FILE* f = File_Open(nullptr, u"C:/first 0.bin", FILE_MODE_RW);
                ASSERT_NE(f, nullptr);
                EXPECT_TRUE(File_DeleteHandle(f));
                File_Close(f);
            }
            Global_UnMountDriver(volume);
            const fattools::Result after = fattools::Fsck(image);
            EXPECT_EQ(after.Exit, 0) << after.Output;
            // fsck.fat prints this phrase when the count in FSInfo is unset or differs from its
            // own, so its absence is checked in addition to the exit status.
            EXPECT_EQ(after.Output.find("Free cluster summary"), std::string::npos) << after.Output;
        }
        medium->Destroy(medium);
    }
    std::remove(image.c_str());
}

namespace {

// Free clusters as dump.exfat counts them in the allocation bitmap, or -1.
long DumpExfatFree(const std::string& image)
{
    // The number 14 is the length of the label searched for, and atol skips the blanks after it. A
    // result of -1 cannot equal a real count, so a changed output format makes the comparison
    // fail.
    const fattools::Result dump = fattools::Run(std::string(HALVANE_DUMP_EXFAT) + " '" + image + "'");
    const size_t at = dump.Output.find("Free Clusters:");
    return at == std::string::npos ? -1 : std::atol(dump.Output.c_str() + at + 14);
}

// Drive number 2 is C, so the volume passed in must be the one mounted there. Its cluster size
// turns the bytes into clusters, the unit that dump.exfat reports.
long LibraryFreeClusters(const T_DRIVER* volume)
{
    uint32_t high = 0;
    const uint64_t bytes = Driver_GetFreeSize(2, &high) | ((uint64_t)high << 32);
    return (long)(bytes / ((uint64_t)volume->FsInfo->SecPerClus << volume->FsInfo->SecBit));
}

}  // namespace

// The library counts every cluster of the heap that the allocation bitmap shows free, on its own
// volumes and on mkfs.exfat's, and fills a volume to its last cluster.
TEST_F(FsToolsTest, ExfatFreeSpaceIsWhatTheBitmapHolds)
{
    const std::string image = TempPath("exfat_free.img");
    for (bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "formatted by the library" : "made by mkfs.exfat");
        std::remove(image.c_str());
        T_MEDIUM* medium;
        T_DRIVER* volume;
        if (ours) {
            medium = testhost::NewFileMedium(image, MediumOptions{4096, 9, 0, MEDIUM_KIND_MEMDEV, false}, true);
            ASSERT_NE(medium, nullptr);
            volume = FormatAndMount(medium, FORMAT_EXFAT);
        } else {
            // The 4 MiB file matches the 8192 sectors below, and -c 4K fixes the cluster size
            // instead of leaving it to the tool. Both volumes are small so that filling them stays
            // quick.
            fattools::Run("truncate -s 4M '" + image + "'");
            ASSERT_EQ(fattools::Run(std::string(HALVANE_MKFS_EXFAT) + " -c 4K '" + image + "'").Exit, 0);
            medium = testhost::NewFileMedium(image, MediumOptions{8192, 9, 0, MEDIUM_KIND_MEMDEV, false}, false);
            ASSERT_NE(medium, nullptr);
            volume = Mount(medium);
        }
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(LibraryFreeClusters(volume), DumpExfatFree(image));
        // Fill the volume: every free cluster, the heap's last one too, goes into the file.
        T_FILE* f = File_Open(nullptr, u"C:/fill.bin", FILE_MODE_CREATE);
        ASSERT_NE(f, nullptr);
        const auto block = Pattern(4096, 9);
        // A short write is the expected end of this loop and means the volume is full. The
        // library's 2 MiB volume can take at most 512 blocks of 4096 bytes and the other at most
        // 1024, so the loop is bounded by the size of the medium.
        while (File_Write(f, block.data(), 4096) == 4096) {
        }
        File_Close(f);
        EXPECT_EQ(LibraryFreeClusters(volume), 0);
        Global_UnMountDriver(volume);
        medium->Destroy(medium);
        const fattools::Result fsck = FsckExfat(image);
        EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
        // The count from the bitmap has to reach 0 too, so the library's own figure is not the
        // sole witness that the volume is full.
        EXPECT_EQ(DumpExfatFree(image), 0);
    }
    std::remove(image.c_str());
}

TEST_F(FsToolsTest, ChurnToFullLeavesFreeBytesEqualToFsckCount)
{
    const std::string image = TempPath("churn.img");
    T_MEDIUM* medium = testhost::NewFileMedium(image, MediumOptions{70000, 9, 0, MEDIUM_KIND_MEMDEV, false}, true);
    ASSERT_NE(medium, nullptr);
    T_DRIVER* volume = FormatAndMount(medium, FORMAT_FAT32);
    ASSERT_NE(volume, nullptr);
    // Two growing files with reservations, while others are created, appended, truncated and deleted.
    T_FILE* g1 = File_Open(nullptr, u"C:/grow one.bin", FILE_MODE_CREATE);
    T_FILE* g2 = File_Open(nullptr, u"C:/grow two.bin", FILE_MODE_CREATE);
    ASSERT_TRUE(g1 && g2);
    // Set on the open handles before the first write, so both files grow with reservations from
    // the start and compete for neighbouring clusters.
    g1->Attr->ClusAllocCnt = 64;
    g2->Attr->ClusAllocCnt = 64;
    const auto chunk = Pattern(20000, 3);
    bool full = false;
    // The two growing files are never shortened and take 23000 bytes a round. The medium has
    // 35840000 bytes, so it fills by round 1559 at the latest, before the limit of 2000.
    for (int round = 0; !full && round < 2000; ++round) {
        full = File_Write(g1, chunk.data(), 20000) != 20000 || File_Write(g2, chunk.data(), 3000) != 3000;
        // Names repeat after 17 rounds and actions after 5. The two numbers share no factor, so
        // within 85 rounds each name meets each action: three rounds of append, one of truncate,
        // one of delete.
        const std::u16string name = U("C:/churn " + std::to_string(round % 17) + ".dat");
        if (round % 5 == 4) {
            T_FILE* f = File_Open(nullptr, name.c_str(), FILE_MODE_RW);
            if (f) {
                EXPECT_TRUE(File_DeleteHandle(f));
                File_Close(f);
            }
        } else if (round % 5 == 3) {
            T_FILE* f = File_Open(nullptr, name.c_str(), FILE_MODE_RW);
            // The name may not exist at this point, for example after a delete, and the round then
            // simply changes nothing.
            if (f) {
                uint32_t high = 0;
                const uint32_t len = File_GetLength(f, &high);
                if (len > 2) File_Truncate(f, len / 2, 0);
                File_Close(f);
            }
        } else {
            T_FILE* f = File_Open(nullptr, name.c_str(), FILE_MODE_APPEND);
            if (f) {
                // The length differs from round to round, so the files end at varying places
                // within a cluster. It peaks at 6999 bytes, within the 20000 of chunk. A short
                // write here also ends the churn.
                if (File_Write(f, chunk.data(), 5000 + round) != 5000u + round) full = true;
                File_Close(f);
            }
        }
    }
    // Makes sure the loop ended because space ran out and not because the rounds did; otherwise
    // the comparison below would not cover a full volume.
    EXPECT_TRUE(full);
    File_Close(g1);
    File_Close(g2);
    // The free size is read after the files with reservations are closed and before the unmount,
    // since the call addresses a mounted drive.
    uint32_t high = 0;
    const uint64_t freeBytes = Driver_GetFreeSize(2, &high) | ((uint64_t)high << 32);
    const uint32_t clusterBytes = volume->FsInfo->SecPerClus << volume->FsInfo->SecBit;
    Global_UnMountDriver(volume);
    medium->Destroy(medium);
    const fattools::Result fsck = fattools::Fsck(image);
    EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
    EXPECT_EQ((long)(freeBytes / clusterBytes), fattools::FsckFree(fsck.Output)) << fsck.Output;
    std::remove(image.c_str());
}

TEST_F(FsToolsTest, FileOverFourGibOnSparseExfat)
{
    const std::string image = TempPath("big_exfat.img");
    const uint32_t sectors = 12u * 1024 * 1024;   // 6 GiB, sparse
    T_MEDIUM* medium = testhost::NewFileMedium(image, MediumOptions{sectors, 9, 0, MEDIUM_KIND_MEMDEV, false}, true);
    ASSERT_NE(medium, nullptr);
    T_DRIVER* volume = FormatAndMount(medium, FORMAT_EXFAT);
    ASSERT_NE(volume, nullptr);
    T_FILE* f = File_Open(nullptr, u"C:/big.bin", FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    // Grow the file to just below 4 GiB with one small write near each end (the clusters between
    // are allocated but never written, so the image stays sparse).
    const uint64_t edge = 0xFFFFFF00ull;
    // This write gives the file its first cluster, so the chain that the later write extends
    // already has a start.
    ASSERT_EQ(File_Write(f, "head", 4), 4u);
    f->Attr->Size = edge;   // the size a long write would have reached
    f->Pos = edge;
    const auto tail = Pattern(0x200, 6);
    // The write covers 0xFFFFFF00 up to 0x1000000FF and so crosses the 4 GiB line in one call. The
    // new length is 0x100000100, which the checks below see as low word 0x100 and high word 1.
    ASSERT_EQ(File_Write(f, tail.data(), 0x200), 0x200u);
    uint32_t high = 0;
    EXPECT_EQ(File_GetLength(f, &high), 0x100u);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(File_SetFilePtr(f, (int32_t)0xFFFFFF00, 0), 0xFFFFFFFFu);   // negative offset from the start
    // The length call left 1 in this variable. It is set back to 0 because the seek below is meant
    // for a position under 4 GiB.
    high = 0;
    EXPECT_EQ(File_Seek64(f, 0xFFFFFF00u, &high), 0xFFFFFF00u);
    // Moves on from 0xFFFFFF00 by 0x100 to exactly 4 GiB. The low word of that position is 0, so 0
    // means success here, unlike the 0xFFFFFFFF of the refused move above.
    EXPECT_EQ(File_SetFilePtr(f, 0x100, 1), 0u);   // carries into the high word
    high = 0;
    File_Seek64(f, 0, &high);
    File_Close(f);
    Global_UnMountDriver(volume);
    volume = Mount(medium);
    ASSERT_NE(volume, nullptr);
    // The file is read by hand because ReadFile looks at the low length word alone, which is just
    // 0x100 for this file.
    f = File_Open(nullptr, u"C:/big.bin", FILE_MODE_READ);
    ASSERT_NE(f, nullptr);
    high = 0;
    EXPECT_EQ(File_GetLength(f, &high), 0x100u);
    EXPECT_EQ(high, 1u);
    high = 0;
    EXPECT_EQ(File_Seek64(f, 0xFFFFFF00u, &high), 0xFFFFFF00u);
    std::vector<uint8_t> back(0x200);
    // Reads the same range that was written across the 4 GiB line, now through a new mount, so
    // position and cluster lookup must both carry into the high word.
    EXPECT_EQ(File_Read(f, back.data(), 0x200), 0x200u);
    EXPECT_EQ(back, tail);
    File_Close(f);
    Global_UnMountDriver(volume);
    medium->Destroy(medium);
    const fattools::Result fsck = FsckExfat(image);
    EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
    std::remove(image.c_str());
}
