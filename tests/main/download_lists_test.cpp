// Download lists, the file check with its byte totals, and the progress percent, on a job laid out in a
// temporary data folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data_folder.h"
#include "download_lists.h"
#include "main_test_support.h"

namespace {

using main_test::MessageBoxes;
using main_test::RecordingRows;
using main_test::TempDir;

// Starts from a zeroed row, so fields not set here stay zero. wcsncpy stops after 259 characters,
// so a longer path would be cut without notice. The flag goes into bCompare, which lets the tests
// see whether a folder's flag reaches the entries made from it.
T_DOWNLOAD_UDISK_ROW UDiskRow(const std::wstring& pc, const std::wstring& device, uint32_t flag = 0) {
    T_DOWNLOAD_UDISK_ROW row = {};
    row.bCompare = flag;
    wcsncpy(row.pc_path, pc.c_str(), 259);
    wcsncpy(row.udisk_path, device.c_str(), 259);
    return row;
}

// Only the PC path is filled in; the rest of the bin row stays zero. The limit of 259 characters
// is the same as in UDiskRow.
T_DOWNLOAD_NAND_ROW NandRow(const std::wstring& pc) {
    T_DOWNLOAD_NAND_ROW row = {};
    wcsncpy(row.pc_path, pc.c_str(), 259);
    return row;
}

// Both helpers return a std::wstring so that EXPECT_EQ compares the text; the raw character fields
// would be compared by address.
std::wstring Pc(const T_DOWNLOAD_UDISK_ROW& row) { return row.pc_path; }
std::wstring Device(const T_DOWNLOAD_UDISK_ROW& row) { return row.udisk_path; }

// ---- the progress formula ----

TEST(BurnProgress, FormulaByPlatformChipAndPhase) {
    struct Case {
        const char* name;
        uint32_t platform, medium, chip;
        bool chipUpdate, imageDownload;
        uint64_t boot, image, udisk, online, extra, bytes;
        // baseIn is the channel's stored percentage before the call and baseOut the one after it.
        // The function changes it through a pointer, so each case checks both the returned percent
        // and what is left in the base.
        int baseIn, percent, baseOut;
    };
    // 3G + 2G + G makes a divisor of 6,000,000,000, above the 4,294,967,296 values of 32 bits, so
    // a sum or product kept in 32 bits would miss the expected 50.
    const uint64_t G = 1000000000ull;
    // Chips 13 and 14 on RTOS split the bar. The first phase fills 20 points: 500000 * 20 /
    // 1000000 = 10, which is also stored as the base. The image phase adds up to 80 points for the
    // online bytes after the boot bytes: 10 + (4000000 - 1000000) * 80 / 4000000 = 70. A chip
    // update uses the plain formula, 500 / 2000 = 25, and leaves the base alone. SPI NOR alone
    // adds the partition bytes: 2097152 / (1048576 + 3145728) = 50.
    const Case cases[] = {
        {"rtos other chip", PLATFORM_RTOS, MEDIUM_NAND, 3, false, false, 400, 300, 300, 0, 0, 250, 0, 25, 0},
        {"rtos 13 first phase", PLATFORM_RTOS, MEDIUM_NAND, 13, false, false, 600000, 400000, 0, 0, 0, 500000, 0, 10, 10},
        {"rtos 13 image phase", PLATFORM_RTOS, MEDIUM_NAND, 13, false, true, 1000000, 0, 0, 4000000, 0, 4000000, 10, 70, 10},
        {"rtos 14 image phase before the boot bytes passed", PLATFORM_RTOS, MEDIUM_SD, 14, false, true, 1000000, 0, 0,
         4000000, 0, 0, 10, 0, 10},
        {"rtos 13 update", PLATFORM_RTOS, MEDIUM_NAND, 13, true, true, 2000, 999, 999, 999, 0, 500, 7, 25, 7},
        {"linux spi nor with partitions", PLATFORM_LINUX, MEDIUM_SPI_NOR, 0, false, false, 1048576, 0, 0, 0, 3145728,
         2097152, 0, 50, 0},
        {"linux nand ignores partitions", PLATFORM_LINUX, MEDIUM_NAND, 0, false, false, 1048576, 0, 0, 0, 3145728,
         524288, 0, 50, 0},
        {"above 100 is 100", PLATFORM_LINUX, MEDIUM_NAND, 0, false, false, 10, 0, 0, 0, 0, 11, 0, 100, 0},
        {"zero divisor", PLATFORM_LINUX, MEDIUM_NAND, 0, false, false, 0, 0, 0, 0, 0, 5, 0, 0, 0},
        {"zero online total", PLATFORM_RTOS, MEDIUM_NAND, 13, false, true, 10, 0, 0, 0, 0, 5, 20, 0, 20},
        {"totals beyond 32 bits", PLATFORM_LINUX, MEDIUM_NAND, 0, false, false, 3 * G, 2 * G, G, 0, 0, 3 * G, 0, 50, 0},
        {"truncated toward zero", PLATFORM_LINUX, MEDIUM_NAND, 0, false, false, 3, 0, 0, 0, 0, 2, 0, 66, 0},
    };
    for (const Case& c : cases) {
        ByteTotals totals;
        totals.boot = c.boot, totals.image = c.image, totals.udisk = c.udisk, totals.online = c.online;
        ProgressInput in;
        in.platform = c.platform, in.medium = c.medium, in.workChip = c.chip, in.chipUpdate = c.chipUpdate;
        in.imageDownload = c.imageDownload, in.spiExtra = c.extra, in.bytes = c.bytes;
        // A fresh copy for each case, because the call may overwrite it: the first phase turns 0
        // into 10, while a zero online total leaves 20 as it was.
        int base = c.baseIn;
        EXPECT_EQ(BurnProgressPercent(totals, in, &base), c.percent) << c.name;
        EXPECT_EQ(base, c.baseOut) << c.name;
    }
}

// ---- the folder walk and expansion ----

class FolderTest : public ::testing::Test {
protected:
    // A new temporary folder for each test, so the file counts and sizes below depend only on what
    // that test writes.
    TempDir dir;
};

TEST_F(FolderTest, ExpandingAFolderListsItsFilesSubFoldersAndTheirFiles) {
    dir.MakeDir(L"music");
    dir.WriteFile(L"music\\a.mp3", 10);
    dir.WriteFile(L"music\\b.mp3", 20);
    dir.MakeDir(L"music\\live");
    dir.WriteFile(L"music\\live\\c.mp3", 30);
    // The device path is given with and without its closing slash; both must produce the same
    // entries, with exactly one slash before each name.
    for (const std::wstring device : {L"B:/music", L"B:/music/"}) {
        std::vector<T_DOWNLOAD_UDISK_ROW> list;
        EXPECT_TRUE(ExpandUDiskFolder(dir / L"music", device, 1, list));
        // Three files and one sub-folder. The sub-folder gets an entry of its own besides the file
        // in it, but the top folder gets none.
        ASSERT_EQ(list.size(), 4u);
        std::vector<std::pair<std::wstring, std::wstring>> got;
        for (const auto& row : list) {
            EXPECT_EQ(row.bCompare, 1u);
            got.emplace_back(Pc(row), Device(row));
        }
        // The order in which a folder walk returns names is not part of the contract, so both
        // sides are compared in sorted order.
        std::sort(got.begin(), got.end());
        const std::vector<std::pair<std::wstring, std::wstring>> want = {
            {dir / L"music\\a.mp3", L"B:/music/a.mp3"},
            {dir / L"music\\b.mp3", L"B:/music/b.mp3"},
            {dir / L"music\\live", L"B:/music/live"},
            {dir / L"music\\live\\c.mp3", L"B:/music/live/c.mp3"},
        };
        EXPECT_EQ(got, want);
    }
}

TEST_F(FolderTest, ExpansionStopsAtTheListsCapacityAndRefusesPathsThatDoNotFit) {
    dir.MakeDir(L"many");
    for (int i = 0; i < 1003; ++i) dir.WriteFile(L"many\\f" + std::to_wstring(i), 0, " ");
    // The list already holds two entries, and expansion appends to it. With 1003 files there are
    // more candidates than room, and reaching the limit still counts as success: the surplus is
    // dropped and the result stays true.
    std::vector<T_DOWNLOAD_UDISK_ROW> list(2);
    EXPECT_TRUE(ExpandUDiskFolder(dir / L"many", L"B:", 0, list));
    EXPECT_EQ(list.size(), kMaxUDiskEntries);

    dir.MakeDir(L"deep");
    dir.WriteFile(L"deep\\ok", 1);
    std::vector<T_DOWNLOAD_UDISK_ROW> cut;
    // The device folder alone is 3 + 256 = 259 characters long, so adding "/ok" no longer fits.
    // The entry is refused as a whole, rather than stored with a cut path that would name another
    // file on the device.
    EXPECT_FALSE(ExpandUDiskFolder(dir / L"deep", L"B:/" + std::wstring(256, L'x'), 0, cut));
    EXPECT_TRUE(cut.empty());
}

TEST_F(FolderTest, FolderInfoCountsFilesAndFindsTheSmallest) {
    dir.MakeDir(L"img");
    dir.WriteFile(L"img\\2048.img", 700);
    dir.WriteFile(L"img\\4096.img", 500);
    dir.MakeDir(L"img\\sub");
    dir.WriteFile(L"img\\sub\\x.img", 100);

    unsigned count = 0;
    // The smallest size is a running minimum, so it starts at the largest value and any real file
    // size replaces it.
    uint64_t total = 0, smallest = UINT64_MAX;
    EXPECT_EQ(GetFileInfoInDir(dir / L"img", &count, &total, &smallest), 1);
    EXPECT_EQ(count, 2u);  // with a smallest size the sub-folder is not entered
    EXPECT_EQ(total, 1200u);
    EXPECT_EQ(smallest, 500u);

    // Without a pointer for the smallest size the walk goes into sub-folders, so the 100 bytes of
    // x.img are added: 700 + 500 + 100 = 1300. The earlier call left them out, or its smallest
    // size would have been 100.
    count = 0, total = 0;
    EXPECT_EQ(GetFileInfoInDir(dir / L"img", &count, &total, nullptr), 1);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(total, 1300u);
    EXPECT_EQ(GetFileInfoInDir(dir / L"absent", &count, &total, nullptr), 0);
}

// ---- the lists and the file check on a whole job ----

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TempDir's path ends in a separator, which is removed here because the data folder is set
        // without one. Relative paths in the configuration are looked up below this folder.
        CDataFolder::SetDataFolderOverride(dir.path().substr(0, dir.path().size() - 1));
        dir.MakeDir(L"Update_Files");
        // A producer of 64 bytes with the mark "BURN" at offset 32 and the 16 record bytes A0 to
        // AF right behind it, at offsets 36 to 51. Moving either part would make the record check
        // fail.
        std::string producer(64, 'p');
        std::memcpy(&producer[32], "BURN", 4);
        for (int i = 0; i < 16; ++i) producer[size_t(36 + i)] = char(0xA0 + i);
        dir.WriteFile(L"Update_Files\\producer.bin", 0, producer);
        dir.WriteFile(L"Update_Files\\BOOT.bin", 1000);
        dir.WriteFile(L"Update_Files\\kernel.bin", 5000);
        dir.WriteFile(L"Update_Files\\root.img", 7000);
        dir.MakeDir(L"Update_Files\\imgs");
        dir.WriteFile(L"Update_Files\\imgs\\a.img", 300);
        dir.WriteFile(L"Update_Files\\imgs\\b.img", 200);
        dir.MakeDir(L"Update_Files\\disk");
        dir.WriteFile(L"Update_Files\\disk\\one.txt", 11);
        dir.MakeDir(L"Update_Files\\disk\\sub");
        dir.WriteFile(L"Update_Files\\disk\\sub\\two.txt", 22);
        dir.WriteFile(L"Update_Files\\single.txt", 33);

        config.chipMode = MEDIUM_NAND;
        config.chipType = 3;
        wcscpy(config.pathProducer, (dir / L"Update_Files\\producer.bin").c_str());
        wcscpy(config.pathNandboot, (dir / L"Update_Files\\BOOT.bin").c_str());
        // This file is deliberately not created, so the fallback test can add it and the test of
        // missing files can rely on its absence.
        wcscpy(config.pathNandbootNew, L"Update_Files\\BOOT_NEW.bin");
        config.downloadToNand = {NandRow(L"Update_Files\\kernel.bin")};
        // Image rows are either a file or a folder of candidate images. The folder stays one row
        // in the lists, unlike a removable disk folder, which is expanded.
        config.downloadToMtd = {UDiskRow(L"Update_Files\\root.img", L"A"), UDiskRow(L"Update_Files\\imgs", L"B")};
        config.downloadToUdisk = {UDiskRow(L"Update_Files\\disk", L"C:/data", 1),
                                  UDiskRow(L"Update_Files\\single.txt", L"C:/single.txt")};
        ASSERT_TRUE(run.Create());
    }
    void TearDown() override { CDataFolder::SetDataFolderOverride(L""); }

    TempDir dir;
    CBurnConfig config;
    BurnCoordinator run;
    // Works on the fixture's config and run, not on copies: tests change config after this point
    // and the next preparation sees it. It must stay declared after both, since members are
    // constructed in the order of declaration.
    CDownloadLists lists{config, run};
};

TEST_F(JobTest, PreparedListsAndTotalsOfACompleteJob) {
    MessageBoxes boxes;
    EXPECT_TRUE(lists.PrepareDownloadLists());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(lists.ReadyToBurn());

    const BurnDownloadLists& handed = run.Lists();
    ASSERT_EQ(handed.nand.size(), 1u);
    ASSERT_EQ(handed.images.size(), 2u);
    // The folder became its three entries, then the single file follows.
    ASSERT_EQ(handed.udisk.size(), 4u);
    EXPECT_EQ(Device(handed.udisk[3]), L"C:/single.txt");
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Device(handed.udisk[i]).rfind(L"C:/data/", 0), 0u);
        EXPECT_EQ(handed.udisk[i].bCompare, 1u);
    }

    // The groups add up apart: boot is 64 + 1000 + 5000 = 6064, image 7000 + 200 = 7200 and udisk
    // 11 + 22 + 33 = 66. Later tests reuse these numbers.
    const ByteTotals totals = lists.Totals();
    EXPECT_EQ(totals.boot, 64u + 1000u + 5000u);
    EXPECT_EQ(totals.image, 7000u + 200u);    // a folder of images counts its smallest file
    EXPECT_EQ(totals.udisk, 11u + 22u + 33u);  // the folder entries themselves count nothing
    uint32_t expected[4];
    const unsigned char record[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                      0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    // The record is an array of 32-bit words, but the comparison is made on bytes in file order,
    // so it does not depend on how a word is put together.
    std::memcpy(expected, record, 16);
    EXPECT_EQ(std::memcmp(config.producerRecord, expected, 16), 0);
}

TEST_F(JobTest, AMissingSourceStaysInTheListAndStartIsRefused) {
    // The missing row goes in front, so the test also shows that later rows survive the error.
    config.downloadToUdisk.insert(config.downloadToUdisk.begin(), UDiskRow(L"Update_Files\\gone", L"C:/gone"));
    MessageBoxes boxes;
    EXPECT_FALSE(lists.PrepareDownloadLists());
    EXPECT_FALSE(lists.ReadyToBurn());
    // Two stages complain about the same path: building the lists reports the full path, then the
    // file check reports it as configured.
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], L"Cannot find the path: " + (dir / L"Update_Files\\gone"));
    EXPECT_EQ(boxes.texts[1], L"Cannot find file: Update_Files\\gone");
    // Every entry is kept: the missing one and those after it.
    const auto& udisk = run.Lists().udisk;
    ASSERT_EQ(udisk.size(), 5u);
    EXPECT_EQ(Device(udisk[0]), L"C:/gone");
    EXPECT_EQ(Device(udisk[4]), L"C:/single.txt");
    // The groups summed before the stop are kept.
    EXPECT_EQ(lists.Totals().boot, 6064u);
    EXPECT_EQ(lists.Totals().image, 7200u);
    // The missing row is the first of its group, so the check stops before a removable disk file
    // is counted.
    EXPECT_EQ(lists.Totals().udisk, 0u);

    // Once the source is there, the next preparation passes.
    dir.WriteFile(L"Update_Files\\gone", 5);
    boxes.texts.clear();
    EXPECT_TRUE(lists.PrepareDownloadLists());
    EXPECT_TRUE(boxes.texts.empty());
}

// Every case breaks one path of an otherwise complete job and expects one message, which shows
// that the check ends at once instead of collecting errors.
TEST_F(JobTest, TheCheckStopsAtTheFirstMissingFileWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(CBurnConfig&)> change;
        // The asterisk stands for the temporary folder, whose name is known only at run time; the
        // loop puts it in before comparing.
        std::wstring message;  // relative to the data folder after the colon
    };
    const std::vector<Case> cases = {
        {"producer", [](CBurnConfig& c) { wcscpy(c.pathProducer, L"Update_Files\\none.bin"); },
         L"Cannot find file: *Update_Files\\none.bin"},
        {"both boot files", [](CBurnConfig& c) { wcscpy(c.pathNandboot, L"Update_Files\\x.bin"); },
         L"Cannot find file: *Update_Files\\BOOT_NEW.bin"},
        {"read-retry of chip 11 on NAND",
         [](CBurnConfig& c) {
             c.chipType = 11;
             wcscpy(c.pathNandRetry, L"retry.bin");
         },
         L"Cannot find file: *retry.bin"},
        {"a bin", [](CBurnConfig& c) { c.downloadToNand.push_back(NandRow(L"Update_Files\\extra.bin")); },
         L"Cannot find file: *Update_Files\\extra.bin"},
        {"an image", [](CBurnConfig& c) { c.downloadToMtd.push_back(UDiskRow(L"c.img", L"C")); },
         L"Cannot find file: *c.img"},
        {"the fls file of a module burn",
         [](CBurnConfig& c) {
             c.moduleDownloadMode = 1;
             wcscpy(c.modulePathFls, L"KWT5.fls");
         },
         L"Cannot find fls file: *KWT5.fls"},
    };
    for (const Case& c : cases) {
        CBurnConfig fresh;
        // Built before fresh is filled, which works because it refers to the configuration and
        // reads it only during preparation.
        CDownloadLists check(fresh, run);
        fresh.chipMode = config.chipMode;
        fresh.chipType = config.chipType;
        wcscpy(fresh.pathProducer, config.pathProducer);
        wcscpy(fresh.pathNandboot, config.pathNandboot);
        wcscpy(fresh.pathNandbootNew, config.pathNandbootNew);
        fresh.downloadToNand = config.downloadToNand;
        fresh.downloadToMtd = config.downloadToMtd;
        // Applied last, so that the case's change is not overwritten by the valid paths copied
        // above.
        c.change(fresh);
        MessageBoxes boxes;
        EXPECT_FALSE(check.PrepareDownloadLists()) << c.name;
        ASSERT_EQ(boxes.texts.size(), 1u) << c.name;
        std::wstring message = c.message;
        message.replace(message.find(L'*'), 1, dir.path());
        EXPECT_EQ(boxes.texts[0], message) << c.name;
    }
}

TEST_F(JobTest, BootFallsBackToTheNewBootFileAndDebugSkipsTheMediumFiles) {
    dir.WriteFile(L"Update_Files\\BOOT_NEW.bin", 400);
    wcscpy(config.pathNandboot, L"Update_Files\\absent.bin");
    MessageBoxes boxes;
    EXPECT_TRUE(lists.PrepareDownloadLists());
    // The first boot file is absent, so the second one's 400 bytes count: 64 + 400 + 5000 = 5464.
    // A missing boot file is an error only when both are missing.
    EXPECT_EQ(lists.Totals().boot, 64u + 400u + 5000u);

    config.chipMode = MEDIUM_DEBUG;
    // A row that would stop the check on NAND. In debug mode only the producer's 64 bytes are
    // counted and the bins are not looked at.
    config.downloadToNand.push_back(NandRow(L"nowhere.bin"));
    EXPECT_TRUE(lists.PrepareDownloadLists());
    EXPECT_EQ(lists.Totals().boot, 64u);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(JobTest, JtagLooksAtNoFileAndKeepsThePreviousTotals) {
    MessageBoxes boxes;
    ASSERT_TRUE(lists.PrepareDownloadLists());
    config.chipMode = MEDIUM_JTAG;
    // This path would fail the check on another medium. JTAG passes without opening it, and
    // because nothing is summed, the totals of the earlier NAND preparation remain.
    wcscpy(config.pathProducer, L"missing.bin");
    EXPECT_TRUE(lists.PrepareDownloadLists());
    EXPECT_EQ(lists.Totals().boot, 6064u);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(JobTest, AProducerWithoutTheMarkClearsTheRecord) {
    dir.WriteFile(L"Update_Files\\producer.bin", 80);
    // Filled with a pattern first, so zeroes afterwards prove that the record was cleared and not
    // just left untouched. A missing mark does not fail the preparation.
    std::memset(config.producerRecord, 0x55, sizeof config.producerRecord);
    MessageBoxes boxes;
    EXPECT_TRUE(lists.PrepareDownloadLists());
    for (uint32_t word : config.producerRecord) EXPECT_EQ(word, 0u);
}

TEST_F(JobTest, ListsAreNotReplacedWhileABurnRuns) {
    MessageBoxes boxes;
    ASSERT_TRUE(lists.PrepareDownloadLists());
    // From here the coordinator counts as running, and the burn may be reading its lists. The
    // emptied configuration must not reach them, so the old bin row is still there.
    run.PrepareRun();
    config.downloadToNand.clear();
    EXPECT_FALSE(lists.PrepareDownloadLists());
    EXPECT_EQ(run.Lists().nand.size(), 1u);
}

// Channels share the totals but not the base. At the phase change channel 1 has 13264 * 20 / 13264
// = 20 and channel 2 has 6632 * 20 / 13264 = 10. The same 5000 online bytes then add 5000 * 80 /
// 10000 = 40 to each, giving 60 and 50; a shared base would make them equal.
TEST_F(JobTest, ProgressOfEachChannelKeepsItsOwnBase) {
    MessageBoxes boxes;
    config.platformKind = PLATFORM_RTOS;
    ASSERT_TRUE(lists.PrepareDownloadLists());  // boot 6064, images 7200
    lists.AddOnlineBytes(10000);
    // The chip of each channel selects the two-phase formula; wParam 101 is channel 1, which is
    // shown in row 0.
    run.workChipType[1] = 13;
    run.workChipType[2] = 13;
    RecordingRows rows;
    // Channel 1 ends its first phase at 20 %; channel 2 is still at 10 %.
    lists.OnBurnProgress(101, LPARAM(6064 + 7200), &rows);
    lists.OnBurnProgress(102, LPARAM((6064 + 7200) / 2), &rows);
    EXPECT_EQ(rows.rows[0].progress, 20);
    EXPECT_EQ(rows.rows[1].progress, 10);
    run.imageDownload[1] = 1;
    run.imageDownload[2] = 1;
    lists.OnBurnProgress(101, LPARAM(6064 + 5000), &rows);
    lists.OnBurnProgress(102, LPARAM(6064 + 5000), &rows);
    EXPECT_EQ(rows.rows[0].progress, 60);
    EXPECT_EQ(rows.rows[1].progress, 50);
    lists.OnBurnProgress(109, LPARAM(1), &rows);  // beyond the channels: nothing
    lists.ResetOnlineTotal();
    EXPECT_EQ(lists.Totals().online, 0u);
}

}  // namespace
