// Formats checked by tools that did not write them, and volumes of another formatter mounted.
#include <string>

#include "fat_tools.h"
#include "fs_fixture.h"
#include "storage/fs/driver.h"
#include "storage/fs/fat.h"
#include "test_medium.h"

using testhost::MediumOptions;

// Checks the FAT formatter and mounter of the library against outside tools. One path formats
// images through Driver_Format1, closes them and lets fsck and minfo read the result; the other
// lets mkfs.fat and mtools build the images and mounts them through Driver_Initial. Both compare
// the library's free-cluster count with the one fsck prints. The images are host files, so the
// driver and its medium are destroyed before the image is deleted.
class FormatToolsTest : public FsTest {
protected:
    std::string Image(const std::string& name) { return fattools::TempPath("fat_" + name + ".img"); }
};

TEST_F(FormatToolsTest, FormatTableImagesPassFsckAndMinfo)
{
    FATTOOLS_REQUIRE();
    // Sizes are in sectors, so 8192 means 4 MiB at 2^9 and 32 MiB at 2^12. The size 100000 runs
    // with type 0 and again with type 2, and the two sector sizes bring the total to 14 images.
    struct Case {
        uint32_t Sectors, Type;
    } cases[] = {{8192, 0}, {65535, 0}, {100000, 0}, {100000, 2}, {131072, 0}, {1000000, 0}, {9000000, 0}};
    for (uint8_t secBit : {9, 12}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.Sectors) + " sectors of 2^" + std::to_string(secBit) + ", type " + std::to_string(c.Type));
            const std::string path = Image("format");
            T_MEDIUM* medium = testhost::NewFileMedium(path, MediumOptions{c.Sectors, secBit, 0, MEDIUM_KIND_FTL_PART, false}, true);
            ASSERT_NE(medium, nullptr);
            T_DRIVER* volume = Driver_Format1(medium, 0, c.Sectors, 0, c.Type);
            ASSERT_NE(volume, nullptr);
            // Both values are copied out now because the volume is gone by the time the tools run.
            const uint32_t spc = volume->FsInfo->SecPerClus;
            const int32_t freeClusters = volume->FreeClusters;
            Driver_Destroy(volume);
            medium->Destroy(medium);
            const fattools::Result fsck = fattools::Fsck(path);
            EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
            EXPECT_EQ(fattools::FsckFree(fsck.Output), (long)freeClusters) << fsck.Output;
            const fattools::Result minfo = fattools::Minfo(path);
            EXPECT_EQ(minfo.Exit, 0) << minfo.Output;
            EXPECT_NE(minfo.Output.find("cluster size: " + std::to_string(spc) + " sectors"), std::string::npos) << minfo.Output;
            std::remove(path.c_str());
        }
    }
}

TEST_F(FormatToolsTest, VolumesOfAnotherFormatterMountWithFsckFreeCount)
{
    FATTOOLS_REQUIRE();
    struct Case {
        const char* Fat;
        uint32_t Kb;
        bool Mounts;
    } cases[] = {{"12", 4000, false}, {"16", 40000, true}, {"32", 300000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("FAT") + c.Fat);
        const std::string path = Image(std::string("mkfs") + c.Fat);
        std::remove(path.c_str());
        ASSERT_EQ(fattools::Run(std::string(HALVANE_MKFS_FAT) + " -C -F " + c.Fat + " '" + path + "' " + std::to_string(c.Kb)).Exit, 0);
        // Some files, so that free and used clusters alternate.
        const std::string data = path + ".data";
        ASSERT_EQ(fattools::Run("head -c 300000 /dev/urandom > '" + data + "'").Exit, 0);
        for (const char* name : {"A.BIN", "B.BIN", "C.BIN"})
            ASSERT_EQ(fattools::Run(std::string("MTOOLS_SKIP_CHECK=1 ") + HALVANE_MCOPY + " -i '" + path + "' '" + data + "' ::" + name).Exit, 0);
        fattools::Run(std::string("MTOOLS_SKIP_CHECK=1 mdel -i '") + path + "' ::B.BIN");
        const fattools::Result fsck = fattools::Fsck(path);
        ASSERT_EQ(fsck.Exit, 0) << fsck.Output;
        // mkfs.fat -C counts blocks of 1024 bytes, two sectors each: 40000 blocks give 80000
        // sectors.
        const uint32_t sectors = c.Kb * 2;
        T_MEDIUM* medium = testhost::NewFileMedium(path, MediumOptions{sectors, 9, 0, MEDIUM_KIND_FTL_PART, false}, false);
        ASSERT_NE(medium, nullptr);
        T_DRIVER* volume = Driver_Initial(medium, 0, nullptr);
        // A refused volume is null, so there is no driver to destroy. The medium still belongs to
        // the test and is destroyed on both paths.
        if (!c.Mounts) {
            EXPECT_EQ(volume, nullptr);
            EXPECT_TRUE(testhost::LogContains("Fat_Initial: err:the file system is fat12\r\n"));
        } else {
            ASSERT_NE(volume, nullptr);
            EXPECT_EQ(volume->FreeClusters, fattools::FsckFree(fsck.Output)) << fsck.Output;
            Driver_Destroy(volume);
        }
        medium->Destroy(medium);
        std::remove(path.c_str());
        std::remove(data.c_str());
    }
}
