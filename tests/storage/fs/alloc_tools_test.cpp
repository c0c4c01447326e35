// A long random allocate/free workload, then fsck.fat: no cross-links, no lost clusters, the free
// count equal to the library's.
#include <cstring>
#include <random>
#include <vector>

#include "fat_tools.h"
#include "fs_fixture.h"
#include "storage/fs/attr.h"
#include "storage/fs/cluster.h"
#include "storage/fs/driver.h"
#include "storage/fs/fat_man.h"
#include "test_medium.h"

using testhost::MediumOptions;

// Drives the allocator with random steps of growing and freeing files, first on FAT16, then on
// FAT32, and lets an outside tool judge the result. The steps write only FAT chains, so the test
// builds the root directory by hand to give each chain an owner. The free count is then compared
// three ways: the running count, that of a fresh mount and that of fsck. The seeds are fixed, so a
// failing run can be repeated.
class AllocToolsTest : public FsTest {};

TEST_F(AllocToolsTest, RandomWorkloadLeavesAVolumeFsckAccepts)
{
    FATTOOLS_REQUIRE();
    struct Case {
        // MaxFiles keeps the root entries built later within their buffer: on FAT32 that is a
        // single cluster, and 14 entries of 32 bytes are 448, less than one sector.
        uint32_t Sectors, Type, MaxFiles;
    } cases[] = {{60000, FORMAT_FAT16, 200}, {140000, FORMAT_FAT32, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Type);
        const std::string path = fattools::TempPath("fat_alloc.img");
        T_MEDIUM* medium = testhost::NewFileMedium(path, MediumOptions{c.Sectors, 9, 0, MEDIUM_KIND_FTL_PART, true}, true);
        T_DRIVER* volume = Driver_Format1(medium, 0, c.Sectors, 0, c.Type);
        ASSERT_NE(volume, nullptr);
        const T_FSINFO* info = volume->FsInfo;
        std::mt19937 rng(99 + c.Type);
        std::vector<T_ATTR*> files;
        for (int step = 0; step < 1500; ++step) {
            const uint32_t op = rng() % 10;
            // At MaxFiles a step that would grow frees a file instead.
            if (op < 7 && files.size() < c.MaxFiles) {
                // Grow a new or an existing file, sometimes with a reservation ahead.
                T_ATTR* file;
                if (files.empty() || rng() % 3) {
                    file = Attr_New(volume);
                    files.push_back(file);
                } else {
                    file = files[rng() % files.size()];
                }
                T_CLUSTER* chain = file->Holder->Chain;
                uint32_t want = 1 + rng() % 40;
                if (rng() % 3 == 0) {
                    uint32_t ahead = want * 2;
                    Fat_Reserve(volume, &ahead, file);
                }
                // One call may give fewer clusters than asked, with n set to what it gave: for a
                // want of 30 and a first run of 12, the loop asks again for 18. A return of zero
                // ends it early.
                while (want) {
                    uint32_t n = want;
                    if (!Fat_AllocFat(volume, chain, &n, ALLOC_PENDING, file)) break;
                    want -= n;
                }
                // Only a file made in this step can be empty, since older ones kept at least one
                // cluster, so the last element is the right one to drop.
                if (chain->Count == 0) {
                    files.pop_back();
                    Attr_Destroy(file);
                    continue;
                }
                chain->Allocated = chain->Count;
                file->FirstClus = Cluster_GetAt(chain, 0, nullptr, nullptr);
                // Whole clusters, so that fsck finds size and chain length in agreement.
                file->Size = (uint64_t)chain->Count * info->SecPerClus * 512;
                ASSERT_TRUE(Fat_WriteChain(file, 1, nullptr));
                if (rng() % 2) Driver_ReleaseReservations(volume, file);
            } else if (!files.empty()) {
                const size_t at = rng() % files.size();
                T_ATTR* file = files[at];
                Driver_ReleaseReservations(volume, file);
                EXPECT_EQ(Fat_FreeChain(volume, file->Holder->Chain), file->Holder->Chain->Count);
                Attr_Destroy(file);
                files.erase(files.begin() + at);
            }
        }
        ASSERT_FALSE(files.empty());
        EXPECT_LT(volume->FreeClusters, (int32_t)info->MaxClus - 1 - 100);
        for (T_ATTR* file : files) Driver_ReleaseReservations(volume, file);
        // Written chains have left Pending and released reservations leave it too, so nothing may
        // remain.
        EXPECT_EQ(info->Pending->Count, 0u);
        // One root entry per live chain, so that fsck can account for every cluster.
        const uint32_t rootSector = info->FatType == FAT_TYPE_FAT16 ? info->RootStart : Fat_ClusterToSector(info, info->RootClus);
        std::vector<uint8_t> root((size_t)(info->FatType == FAT_TYPE_FAT16 ? info->RootSecs : info->SecPerClus) * 512, 0);
        for (size_t i = 0; i < files.size(); ++i) {
            uint8_t* e = root.data() + 32 * i;
            char name[32];   // "F", seven digits, "BIN"
            std::snprintf(name, sizeof name, "F%07uBIN", (unsigned)(i % 10000000));
            std::memcpy(e, name, 11);
            e[11] = 0x20;
            const uint32_t first = files[i]->FirstClus;
            // The first cluster is stored in two halves, high at 0x14 and low at 0x1A: 0x12345
            // gives 01 00 and 45 23.
            e[0x14] = (uint8_t)(first >> 16), e[0x15] = (uint8_t)(first >> 24);
            e[0x1A] = (uint8_t)first, e[0x1B] = (uint8_t)(first >> 8);
            const uint32_t size = (uint32_t)files[i]->Size;
            std::memcpy(e + 0x1C, &size, 4);
        }
        ASSERT_TRUE(Driver_WriteSectors(volume, root.data(), rootSector, (uint32_t)(root.size() / 512)));
        const int32_t freeClusters = volume->FreeClusters;
        for (T_ATTR* file : files) Attr_Destroy(file);
        Driver_Destroy(volume);
        // A fresh mount counts the same free space.
        volume = Driver_Initial(medium, 0, nullptr);
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->FreeClusters, freeClusters);
        Driver_Destroy(volume);
        // The medium is let go before fsck opens the image by its path.
        medium->Destroy(medium);
        const fattools::Result fsck = fattools::Fsck(path);
        EXPECT_EQ(fsck.Exit, 0) << fsck.Output;
        EXPECT_EQ(fattools::FsckFree(fsck.Output), (long)freeClusters) << fsck.Output;
        std::remove(path.c_str());
    }
}
