// File systems on FTL partitions: FAT16, FAT32 and exFAT volumes formatted and filled with a tree
// by the file library, the medium restarted from its snapshot (no scan: the spare reads show it),
// each partition extracted from the chip by the independent reader and checked by fsck.fat /
// fsck.exfat and mcopy; then files deleted, the power cut, and the scanning restart's release of
// free clusters checked against the file system's own tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "fat_tools.h"
#include "fs_api_helpers.h"
#include "fs_fixture.h"
#include "ftl_image_reader.h"
#include "nand_adapter.h"
#include "storage/fs/driver.h"

using namespace fsapi;
using namespace ftltest;

namespace {

constexpr uint32_t kBlocks = 1024, kPpb = 64, kPage = 2048;
constexpr uint16_t kReserve = 40;

// Places one partition on the medium. firstPage and pages count 2048-byte pages, while the
// partition itself works in 512-byte sectors, so 7500 pages become 30000 sectors.
struct PartSpec {
    uint32_t type;
    uint32_t firstPage, pages;
    char letter;
};
// The ranges follow one another and end at page 32500, well below the end of the medium, so its
// last page belongs to no partition. D gets 70000 sectors because FAT32 needs at least 65525
// clusters.
const PartSpec kParts[] = {
    {FORMAT_FAT16, 0, 7500, 'C'},
    {FORMAT_FAT32, 7500, 17500, 'D'},
    {FORMAT_EXFAT, 25000, 7500, 'E'},
};

struct TreeFile {
    std::string path;   // below the drive
    size_t size;
};
// Sizes sit on and around sector and page boundaries. Contents are Pattern(size, size + 7), so a
// check can rebuild them from this table alone. Files with GONE in their path are the ones deleted
// later, so no other path may contain that word.
const TreeFile kTree[] = {
    {"EMPTY.TXT", 0},      {"ONE.BIN", 1},           {"DIR1/SECTOR.BIN", 512}, {"DIR1/ODD.BIN", 6149},
    {"DIR1/SUB/BIG.BIN", 300000}, {"DIR2/PAGE.BIN", 2048}, {"DIR2/KEEP.BIN", 70001}, {"DIR2/GONE.BIN", 250000},
    {"GONE2.BIN", 120000},
};

std::string Temp(const std::string& name) { return std::string(::testing::TempDir()) + "halvane_ftlfs_" + name; }

std::u16string OnDrive(char letter, const std::string& path) { return U(std::string(1, letter) + ":/" + path); }

// A file that cannot be opened gives an empty vector, just like one of length zero. CheckImages
// uses this to confirm that deleted files were not copied out.
std::vector<uint8_t> HostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FtlFsTest : public FsTest {
protected:
    emu::NandMedium nand{Geometry(kBlocks, kPpb, kPage)};
    NandAdapter adapter;
    T_MEDIUM* ftl = nullptr;
    std::vector<T_MEDIUM*> parts;

    void SetUp() override
    {
        FsTest::SetUp();
        if (!fattools::Have(HALVANE_FSCK_FAT) || !fattools::Have(HALVANE_MCOPY) || !fattools::Have(HALVANE_FSCK_EXFAT)) {
            // Skipping here keeps the test body from running, but TearDown still runs, with ftl
            // null and parts empty.
            GTEST_SKIP() << "dosfstools, mtools or exfatprogs missing";
        }
        InitLibrary();
        AttachNand(&adapter, &nand);
        // The chip is formatted once per test and not in Open, so that Open can be called again to
        // restart on the existing data.
        ASSERT_EQ(NandMtd_Format(&adapter.Driver, 0, kBlocks), 0);
    }
    void TearDown() override
    {
        Close();
        FsTest::TearDown();
    }
    bool Open()
    {
        uint16_t reserve[1] = {kReserve};
        ftl = Nand_CreateMedium(&adapter.Driver, 0, kBlocks, reserve);
        if (ftl == nullptr) return false;
        for (const PartSpec& p : kParts) {
            parts.push_back(Medium_CreatePartition(ftl, p.firstPage, p.pages, 512, 1));
            if (parts.back() == nullptr) return false;
        }
        return true;
    }
    void Close()
    {
        DestroyAll(ftl, parts);
        ftl = nullptr;
        parts.clear();
    }
    // Describes for the independent reader the same blocks, reserve and partitions that Open
    // creates. The two must be changed together, or the reader looks in the wrong place. The drive
    // letter becomes an index, C giving 2.
    ftl_reader::FtlMediumLayout Layout() const
    {
        ftl_reader::FtlMediumLayout l;
        l.first_block = 0;
        l.block_count = kBlocks;
        l.reserves = {kReserve};
        for (const PartSpec& p : kParts) l.partitions.push_back({p.firstPage, p.pages, (uint8_t)(p.letter - 'A'), 0});
        return l;
    }
    // Each partition as the independent reader finds it on the chip, saved as an image file.
    std::vector<std::string> Extract()
    {
        // Works on the raw chip and not through ftl, so the tests call Close first to have
        // everything on the chip.
        ftl_reader::FtlImageReader reader(nand);
        EXPECT_TRUE(reader.Open(Layout())) << reader.error();
        std::vector<std::string> images;
        for (size_t i = 0; i < std::size(kParts); ++i) {
            std::vector<uint8_t> bytes;
            EXPECT_TRUE(reader.ReadPartition(Layout().partitions[i], &bytes));
            images.push_back(Temp(std::string(1, kParts[i].letter) + ".img"));
            // The temporary stream closes at the end of the statement, so the image is complete on
            // disk before a tool opens it.
            std::ofstream(images.back(), std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
        }
        return images;
    }
    // Expects images in the order of kParts. An exFAT image gets only the fsck run, because mcopy
    // reads FAT volumes. A FAT image is also copied out and compared file by file, and withGone
    // says whether the deleted files should still be there.
    void CheckImages(const std::vector<std::string>& images, bool withGone)
    {
        for (size_t i = 0; i < images.size(); ++i) {
            SCOPED_TRACE(images[i]);
            if (kParts[i].type == FORMAT_EXFAT) {
                fattools::Result r = fattools::Run(std::string(HALVANE_FSCK_EXFAT) + " -n '" + images[i] + "'");
                EXPECT_EQ(r.Exit, 0) << r.Output;
                continue;
            }
            fattools::Result r = fattools::Fsck(images[i]);
            EXPECT_EQ(r.Exit, 0) << r.Output;
            const std::string out = Temp("out");
            // Removes what an earlier image or test left behind, which could otherwise stand in
            // for a file missing from this image.
            fattools::Run("rm -rf '" + out + "'");
            fattools::Result copy = fattools::Run(std::string("MTOOLS_SKIP_CHECK=1 ") + HALVANE_MCOPY + " -s -n -i '" +
                                                  images[i] + "' ::/ '" + out + "'");
            ASSERT_EQ(copy.Exit, 0) << copy.Output;
            for (const TreeFile& f : kTree) {
                bool gone = f.path.find("GONE") != std::string::npos;
                if (gone && !withGone) {
                    EXPECT_TRUE(HostFile(out + "/" + f.path).empty()) << f.path;
                } else {
                    EXPECT_EQ(HostFile(out + "/" + f.path), Pattern(f.size, (uint32_t)f.size + 7)) << f.path;
                }
            }
        }
    }
};

TEST_F(FtlFsTest, VolumesOnFtlPartitionsPassIndependentChecks)
{
    ASSERT_TRUE(Open());
    for (size_t i = 0; i < parts.size(); ++i) {
        T_DRIVER* v = FormatAndMount(parts[i], kParts[i].type, kParts[i].letter);
        ASSERT_NE(v, nullptr) << i;
        for (const TreeFile& f : kTree) {
            size_t slash = f.path.rfind('/');
            if (slash != std::string::npos) {
                ASSERT_TRUE(File_Mkdirs(OnDrive(kParts[i].letter, f.path.substr(0, slash)).c_str()));
            }
            ASSERT_TRUE(WriteFile(OnDrive(kParts[i].letter, f.path), Pattern(f.size, (uint32_t)f.size + 7), 3000)) << f.path;
        }
        Global_UnMountDriver(v);
    }
    Close();

    // Restart from the snapshot: no scan, one spare per block at most.
    nand.ResetCounters();
    ASSERT_TRUE(Open());
    EXPECT_EQ(Nand_StartupState(ftl), 1);
    EXPECT_LT(Totals(nand).spare_reads, 200u);
    for (size_t i = 0; i < parts.size(); ++i) {
        T_DRIVER* v = Mount(parts[i], kParts[i].letter);
        ASSERT_NE(v, nullptr);
        for (const TreeFile& f : kTree) {
            std::vector<uint8_t> back;
            ASSERT_TRUE(ReadFile(OnDrive(kParts[i].letter, f.path), &back)) << f.path;
            EXPECT_EQ(back, Pattern(f.size, (uint32_t)f.size + 7)) << f.path;
        }
        Global_UnMountDriver(v);
    }
    Close();
    CheckImages(Extract(), true);
}

// Free clusters of a volume image (FAT16, FAT32 or exFAT), as a sector list of the data area.
std::vector<std::pair<uint64_t, uint64_t>> FreeSectorRanges(const std::vector<uint8_t>& img)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    auto le16 = [&](size_t o) { return (uint32_t)img[o] | ((uint32_t)img[o + 1] << 8); };
    auto le32 = [&](size_t o) { return le16(o) | (le16(o + 2) << 16); };
    if (std::memcmp(&img[3], "EXFAT", 5) == 0) {
        uint32_t spc = 1u << img[109], heap = le32(88), clusters = le32(92), root = le32(96);
        // Cluster numbers start at 2, so the first cluster lies at the start of the heap. With
        // heap 1000, root 5 and 8 sectors per cluster, the root is at sector 1000 + 3 * 8 = 1024.
        size_t rootAt = ((size_t)heap + (size_t)(root - 2) * spc) * 512;
        uint32_t bitmapCluster = 0;
        // Looks through the 32-byte directory entries for type 0x81, the allocation bitmap, whose
        // first cluster is at offset 20. Only the first cluster of the root is searched, so the
        // entry has to be there.
        for (size_t e = rootAt; e < rootAt + (size_t)spc * 512; e += 32) {
            if (img[e] == 0x81) {
                bitmapCluster = le32(e + 20);
                break;
            }
        }
        size_t bitmap = ((size_t)heap + (size_t)(bitmapCluster - 2) * spc) * 512;
        for (uint32_t c = 0; c < clusters; ++c) {
            // Bit c stands for cluster c + 2, and a clear bit means free. For c = 10 that is bit 2
            // of byte 1, and the cluster starts at sector heap + 10 * spc.
            if (((img[bitmap + c / 8] >> (c % 8)) & 1) == 0) out.push_back({heap + (uint64_t)c * spc, spc});
        }
        return out;
    }
    uint32_t spc = img[13], reserved = le16(14), fats = img[16], rootEntries = le16(17);
    // A 16-bit field of 0 means that the value is in the 32-bit field, here for the total and on
    // the next line for the FAT size.
    uint32_t total = le16(19) ? le16(19) : le32(32);
    uint32_t fatSize = le16(22) ? le16(22) : le32(36);
    // Rounds up to whole sectors: 512 entries of 32 bytes give 32. FAT32 has 0 root entries here
    // and gets 0.
    uint32_t rootSecs = (rootEntries * 32 + 511) / 512;
    uint32_t data = reserved + fats * fatSize + rootSecs;
    uint32_t clusters = (total - data) / spc;
    // The cluster count alone decides the type, with the same limit of 65525 that the mount uses.
    bool fat32 = clusters >= 65525;
    for (uint32_t c = 2; c < clusters + 2; ++c) {
        // Only the low 28 bits of a FAT32 entry hold the cluster value, so the top four are masked
        // off before the test for 0, which marks a free cluster.
        uint32_t v = fat32 ? (le32((size_t)reserved * 512 + 4 * c) & 0x0FFFFFFF) : le16((size_t)reserved * 512 + 2 * c);
        if (v == 0) out.push_back({data + (uint64_t)(c - 2) * spc, spc});
    }
    return out;
}

TEST_F(FtlFsTest, ScanRestartReleasesOnlyFreeClusters)
{
    ASSERT_TRUE(Open());
    for (size_t i = 0; i < parts.size(); ++i) {
        T_DRIVER* v = FormatAndMount(parts[i], kParts[i].type, kParts[i].letter);
        ASSERT_NE(v, nullptr);
        for (const TreeFile& f : kTree) {
            size_t slash = f.path.rfind('/');
            if (slash != std::string::npos) {
                ASSERT_TRUE(File_Mkdirs(OnDrive(kParts[i].letter, f.path.substr(0, slash)).c_str()));
            }
            ASSERT_TRUE(WriteFile(OnDrive(kParts[i].letter, f.path), Pattern(f.size, (uint32_t)f.size + 7), 3000));
        }
        Global_UnMountDriver(v);
    }
    ASSERT_EQ(ftl->Flush(ftl), 1u);
    // Delete with the partitions' release switched off, so that only the start-up scan can tell the
    // FTL which clusters are free.
    std::vector<T_fMediumRelease> saved;
    // The original pointers are kept so that they can be put back once the files are deleted. With
    // Release null, the deleted clusters stay mapped in the FTL until the restart.
    for (T_MEDIUM* p : parts) {
        saved.push_back(p->Release);
        p->Release = nullptr;
    }
    std::vector<std::vector<uint8_t>> before;
    for (size_t i = 0; i < parts.size(); ++i) {
        T_DRIVER* v = Mount(parts[i], kParts[i].letter);
        ASSERT_NE(v, nullptr);
        for (const TreeFile& f : kTree) {
            if (f.path.find("GONE") == std::string::npos) continue;
            T_FILE* h = File_Open(nullptr, OnDrive(kParts[i].letter, f.path).c_str(), FILE_MODE_RW);
            ASSERT_NE(h, nullptr);
            EXPECT_TRUE(File_DeleteHandle(h));
            File_Close(h);
        }
        Global_UnMountDriver(v);
        std::vector<uint8_t> bytes((size_t)parts[i]->Capacity * 512);
        // Taken after the deletion and unmount, so the tables in this copy already show the
        // clusters as free while their old data is still readable.
        ASSERT_EQ(parts[i]->Read(parts[i], bytes.data(), 0, parts[i]->Capacity), parts[i]->Capacity);
        before.push_back(std::move(bytes));
    }
    for (size_t i = 0; i < parts.size(); ++i) parts[i]->Release = saved[i];
    ASSERT_EQ(ftl->Flush(ftl), 1u);
    // Something changes after the flush, then the power goes: the restart scans.
    std::vector<uint8_t> sector(512, 0);
    ASSERT_EQ(parts[0]->Read(parts[0], sector.data(), 0, 1), 1u);
    // Writes sector 0 back with its own contents. The FTL has new work to record, but the volume
    // stays equal to the copy in before.
    ASSERT_EQ(parts[0]->Write(parts[0], sector.data(), 0, 1), 1u);
    ASSERT_EQ(ftl->Flush(ftl), 1u);
    ASSERT_EQ(parts[0]->Write(parts[0], sector.data(), 0, 1), 1u);
    ASSERT_EQ(ftl->Flush(ftl), 1u);
    // Switches the medium to 2048-byte units, so that Capacity - 1 below addresses its last page.
    // This write is not flushed, which leaves the snapshot out of date and forces the scan.
    ftl->SecBit = 11;
    std::vector<uint8_t> junk(kPage, 0xEE);
    ASSERT_EQ(Nand_MediumWrite(ftl, junk.data(), ftl->Capacity - 1, 1), 1u);   // outside every partition
    // Keeps the chip as it is at the power cut. Close may write to it, and restoring the copy
    // afterwards undoes that.
    emu::NandMedium chip = nand;
    Close();
    nand = chip;
    ASSERT_TRUE(Open());
    EXPECT_EQ(Nand_StartupState(ftl), 0);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(kParts[i].letter);
        std::vector<uint8_t> after((size_t)parts[i]->Capacity * 512);
        ASSERT_EQ(parts[i]->Read(parts[i], after.data(), 0, parts[i]->Capacity), parts[i]->Capacity);
        // Sectors of free clusters that fill whole pages read erased; every other sector is unchanged.
        std::vector<bool> free(parts[i]->Capacity, false);
        for (auto [first, count] : FreeSectorRanges(before[i])) {
            for (uint64_t s = first; s < first + count && s < free.size(); ++s) free[s] = true;
        }
        uint32_t released = 0, changed = 0;
        for (uint32_t page = 0; page < parts[i]->Capacity / 4; ++page) {
            // A page holds four sectors, and clusters can be smaller than that. A page with just
            // one used sector must keep its contents, so it counts as free only if all four
            // sectors are.
            bool allFree = free[4 * page] && free[4 * page + 1] && free[4 * page + 2] && free[4 * page + 3];
            const uint8_t* b = &before[i][(size_t)page * kPage];
            const uint8_t* a = &after[(size_t)page * kPage];
            bool erased = std::all_of(a, a + kPage, [](uint8_t x) { return x == 0xFF; });
            if (allFree) {
                released += erased ? 1 : 0;
                EXPECT_TRUE(erased) << "free page " << page << " still mapped";
            } else if (std::memcmp(a, b, kPage) != 0) {
                ++changed;
            }
        }
        EXPECT_EQ(changed, 0u) << "pages of allocated clusters or metadata changed";
        // Pages that were never written also read as erased and are counted, so this is a lower
        // bound that shows the comparison really met free pages.
        EXPECT_GT(released, 100u);
        T_DRIVER* v = Mount(parts[i], kParts[i].letter);
        ASSERT_NE(v, nullptr);
        for (const TreeFile& f : kTree) {
            std::vector<uint8_t> back;
            bool gone = f.path.find("GONE") != std::string::npos;
            // Reading must fail for the deleted files and succeed for the rest.
            EXPECT_EQ(ReadFile(OnDrive(kParts[i].letter, f.path), &back), !gone) << f.path;
            if (!gone) {
                EXPECT_EQ(back, Pattern(f.size, (uint32_t)f.size + 7)) << f.path;
            }
        }
        Global_UnMountDriver(v);
    }
    Close();
    CheckImages(Extract(), false);
}

}  // namespace
