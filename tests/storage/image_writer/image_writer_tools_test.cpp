// FAT-aware image write checked by tools that did not write it: a volume made by mkfs.fat and mcopy
// is written into a larger partition that held other files; fsck.fat and mcopy read the result.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fat_tools.h"
#include "fsa.h"
#include "test_host.h"
#include "test_medium.h"

namespace {

// Runs the image writer against volumes made by mkfs.fat and filled by mcopy, once for FAT16 and
// once for FAT32. The library finds its destination through the getMedium callback, which hands
// out whatever g_target points to, so the medium has to be in place before FSA_WriteImageBegin and
// is withdrawn after FSA_WriteImageEnd. Only then do fsck.fat, mcopy and diff judge the partition
// file.
T_MEDIUM* g_target = nullptr;
// 'M' - 'A' is 12, the one DriverID answered here; any other yields null.
T_MEDIUM* getMedium(DriverID id) { return id == 'M' - 'A' ? g_target : nullptr; }

// Single quotes keep spaces and shell characters in a path literal; a path holding a single quote
// itself would end the quoting early.
std::string quote(const std::string& s) { return "'" + s + "'"; }
std::string mtools(const char* tool) { return std::string("MTOOLS_SKIP_CHECK=1 ") + tool; }

// The partition holds a 20 MiB file whose chain lies beyond the image's FAT. FAT16: 32 MiB partition,
// 16 MiB image; FAT32: 48 MiB partition, 34 MiB image, the partition's FSInfo record counting its own
// free clusters.
TEST(ImageWriterTools, FatAwareWriteGivesACleanVolumeWithTheImagesFiles)
{
    FATTOOLS_REQUIRE();
    struct Case {
        const char* Name;
        const char* Mkfs;
        uint32_t PartitionKb, ImageKb;
    } cases[] = {
        {"FAT16", " -C -F 16 -s 4 -S 512 -r 512 -f 2 ", 32768, 16384},
        {"FAT32", " -C -F 32 -s 1 -S 512 -f 2 ", 49152, 34816},
    };
    const T_FS_CALLBACK cb = testhost::Callbacks();
    T_FSA_CALLBACK table{};
    table.fRamAlloc = cb.fRamAlloc;
    table.fRamFree = cb.fRamFree;
    table.fMemSet = cb.fMemSet;
    table.fMemCpy = cb.fMemCpy;
    table.fMemCmp = cb.fMemCmp;
    table.fPrintf = cb.fPrintf;
    table.fGetMedium = getMedium;
    // One initialisation serves both cases because getMedium reads g_target at the time of the
    // call.
    ASSERT_EQ(fsa_Init(&table), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string dir = std::string(::testing::TempDir()) + "halvane_fsa_tools";
        const std::string partition = dir + "/partition.img", image = dir + "/image.img", tree = dir + "/tree",
                          out = dir + "/out";
        // mkfs.fat -C refuses to create a file that already exists, so leftovers of an aborted run
        // must go first.
        ASSERT_EQ(fattools::Run("rm -rf " + quote(dir) + " && mkdir -p " + quote(tree + "/sub/deeper") + " " + quote(out)).Exit, 0);
        const std::string mkfs = std::string(HALVANE_MKFS_FAT) + c.Mkfs;
        ASSERT_EQ(fattools::Run(mkfs + quote(partition) + " " + std::to_string(c.PartitionKb)).Exit, 0);
        // 20971520 bytes are 10240 clusters of 2 KiB in the FAT16 case, more than the 8192 that a
        // 16 MiB image could hold at all.
        ASSERT_EQ(fattools::Run("head -c 20971520 /dev/urandom > " + quote(dir + "/big.bin")).Exit, 0);
        ASSERT_EQ(fattools::Run(mtools(HALVANE_MCOPY) + " -i " + quote(partition) + " " + quote(dir + "/big.bin") + " ::BIG.BIN").Exit, 0);
        // The image: the same cluster size and root directory, with a small tree.
        ASSERT_EQ(fattools::Run("head -c 70000 /dev/urandom > " + quote(tree + "/a.bin") + " && head -c 8192 /dev/urandom > " +
                                quote(tree + "/sub/b.bin") + " && echo hello > " + quote(tree + "/sub/deeper/c.txt"))
                      .Exit,
                  0);
        ASSERT_EQ(fattools::Run(mkfs + quote(image) + " " + std::to_string(c.ImageKb)).Exit, 0);
        ASSERT_EQ(fattools::Run(mtools(HALVANE_MCOPY) + " -s -i " + quote(image) + " " + quote(tree + "/a.bin") + " " +
                                quote(tree + "/sub") + " ::")
                      .Exit,
                  0);

        // Sizes are in KiB and sectors are 512 bytes, hence the factor 2: 32768 KiB give 65536
        // sectors.
        g_target = testhost::NewFileMedium(partition, testhost::MediumOptions{c.PartitionKb * 2, 9, 0, MEDIUM_KIND_FTL_PART, false},
                                           false);
        ASSERT_NE(g_target, nullptr);

        std::ifstream in(image, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const T_FSA_IMG_INFO info{(uint32_t)bytes.size(), 'M', 1, 0};
        T_FSA_BURN_INFO* state = FSA_WriteImageBegin(&info);
        ASSERT_NE(state, FSA_BEGIN_FAILED);
        // Feeds the image in order in 64 KiB pieces, 256 for FAT16 and 544 for FAT32; the minimum
        // would shorten the last piece if the size were not a multiple.
        for (size_t at = 0; at < bytes.size(); at += 65536) {
            const uint32_t n = (uint32_t)std::min<size_t>(65536, bytes.size() - at);
            ASSERT_EQ(FSA_WriteImage(state, (const uint8_t*)bytes.data() + at, n), 1u) << "at " << at;
        }
        EXPECT_EQ(FSA_WriteImageEnd(state), 1u);
        // The medium is closed before other programs open the same file, and the pointer is
        // cleared so that getMedium cannot return a destroyed medium.
        g_target->Destroy(g_target);
        g_target = nullptr;

        const fattools::Result fsck = fattools::Fsck(partition);
        EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
        ASSERT_EQ(fattools::Run(mtools(HALVANE_MCOPY) + " -s -n -i " + quote(partition) + " ::/ " + quote(out)).Exit, 0);
        // The comparison works both ways: a BIG.BIN surviving from the old partition would be
        // reported just like a missing or altered image file.
        const fattools::Result diff = fattools::Run("diff -r " + quote(tree) + " " + quote(out));
        EXPECT_EQ(diff.Exit, 0) << diff.Output;
        fattools::Run("rm -rf " + quote(dir));
    }
}

}  // namespace
