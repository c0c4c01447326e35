// A memory-device image made by the low format and written through the file API, checked by tools
// that did not write it: sfdisk and fdisk read its MBR, fsck.fat checks each volume cut out with dd,
// and mtools copies the files back out.
#include <fstream>
#include <sstream>

#include "fat_tools.h"
#include "mount_fixture.h"
#include "storage/fs/file.h"

namespace {

constexpr uint32_t kSectors = 131072;   // 64 MiB

class ToolsTest : public MountTest {};

// The text with every run of white space made one space (or none, when `keep` is false).
std::string Squeeze(const std::string& text, bool keep)
{
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space) out.push_back(c);
        else if (keep && !out.empty() && out.back() != ' ') out.push_back(' ');
    }
    return out;
}

bool WriteText(const std::string& path, const std::string& text)
{
    T_FILE* f = File_OpenAsc(nullptr, path.c_str(), FILE_MODE_CREATE);
    if (!f) return false;
    const bool ok = File_Write(f, text.data(), (uint32_t)text.size()) == text.size();
    File_Close(f);
    return ok;
}

TEST_F(ToolsTest, LowFormattedImagePassesPartitionAndFileSystemTools)
{
    if (!fattools::Have(HALVANE_SFDISK) || !fattools::Have(HALVANE_FDISK) || !fattools::Have(HALVANE_FSCK_FAT) ||
        !fattools::Have(HALVANE_MCOPY))
        GTEST_SKIP() << "sfdisk, fdisk, fsck.fat or mtools missing";
    const std::string image = "lowformat.img";
    testhost::MediumOptions o;
    o.Sectors = kSectors;
    T_MEDIUM* medium = testhost::NewFileMedium(image, o, true);
    ASSERT_NE(medium, nullptr);

    // A 10 MB user zone (the one the PC sees) after a 20 MB zone, and a 16 MB zone.
    const T_LOWFORMAT_ROW rows[] = {Row('A', 20), Row('B', 10, 1), Row('C', 16)};
    T_LOWFORMAT_MEDIUM device{};
    device.Type = 1;
    device.Medium = medium;
    ASSERT_EQ(FS_LowFormat(rows, 3, 0, 1, &device), 1u);
    ASSERT_EQ(device.Count, 3u);
    const DriverID first = device.Type;
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(FS_FormatDriver((DriverID)(first + i), 0)) << i;
    for (uint32_t i = 0; i < 3; ++i) {
        const std::string drive(1, (char)('A' + first + i));
        ASSERT_TRUE(File_MkdirsAsc((drive + ":/docs/deep").c_str()));
        ASSERT_TRUE(WriteText(drive + ":/docs/deep/zone.txt", "zone " + drive + "\n"));
    }
    ASSERT_TRUE(FS_UnMountMemDev(first));   // flushes and closes the image

    // The MBR: one bootable FAT32 (0x0B) entry over the user zone.
    const fattools::Result json = fattools::Run(std::string(HALVANE_SFDISK) + " --json " + image);
    ASSERT_EQ(json.Exit, 0) << json.Output;
    const std::string packed = Squeeze(json.Output, false);
    EXPECT_NE(packed.find("\"partitions\":[{\"node\":\"lowformat.img1\",\"start\":40992,\"size\":20480,\"type\":\"b\","
                          "\"bootable\":true}]"),
              std::string::npos)
        << json.Output;
    const fattools::Result list = fattools::Run(std::string(HALVANE_FDISK) + " -l " + image);
    ASSERT_EQ(list.Exit, 0) << list.Output;
    EXPECT_NE(Squeeze(list.Output, true).find("lowformat.img1 * 40992 61471 20480 10M b W95 FAT32"), std::string::npos)
        << list.Output;

    // Each zone cut out is a sound volume holding its file.
    const uint32_t zones[][2] = {{32, 40960}, {40992, 20480}, {61472, 32768}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string part = "zone" + std::to_string(i) + ".img";
        const fattools::Result dd = fattools::Run("dd if=" + image + " of=" + part + " bs=512 skip=" +
                                                  std::to_string(zones[i][0]) + " count=" + std::to_string(zones[i][1]));
        ASSERT_EQ(dd.Exit, 0) << dd.Output;
        const fattools::Result fsck = fattools::Fsck(part);
        EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
        const std::string out = "zone" + std::to_string(i) + ".txt";
        std::remove(out.c_str());
        const fattools::Result copy = fattools::Run(std::string("MTOOLS_SKIP_CHECK=1 ") + HALVANE_MCOPY + " -i " + part +
                                                    " ::/docs/deep/zone.txt " + out);
        ASSERT_EQ(copy.Exit, 0) << copy.Output;
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), std::string("zone ") + (char)('A' + first + i) + "\n");
    }
}

}  // namespace
