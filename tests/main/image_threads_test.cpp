// The online image threads on crafted drive rows, run on the test's thread. The images they make go,
// with the trees they must hold and their labels, into HALVANE_IMAGE_OUT when image_tools_check.sh runs
// us (manifest.txt there), and the script reads them with fsck.fat and mtools.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "burn_config.h"
#include "burn_coordinator.h"
#include "burn_events.h"
#include "data_folder.h"
#include "fwl.h"
#include "image_create.h"
#include "image_creation_lock.h"
#include "image_jobs.h"
#include "image_threads.h"
#include "main_test_support.h"
#include "storage/mount/fs_mount.h"

namespace {

std::wstring Wide(const char* s) {
    std::wstring w(size_t(MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), int(w.size()));
    w.resize(w.size() - 1);
    return w;
}

std::string MountedLetters() {
    std::string letters;
    T_DRIVER_REC rec{};
    for (bool more = FS_GetFirstDriver(&rec); more; more = FS_GetNextDriver(&rec)) letters += char('A' + rec.DriverID);
    return letters;
}

uint64_t SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

T_PARTION_INFO Partition(char letter, uint8_t user = 0) {
    T_PARTION_INFO row{};
    row.Disk_Name = uint8_t(letter);
    row.bOpenZone = user;
    row.Size = 8;
    return row;
}

T_VOLUME_LABEL_ROW Label(char letter, const char* text) {
    T_VOLUME_LABEL_ROW row{};
    row.Disk_Name = letter;
    std::strncpy(row.volume_lable, text, 11);
    return row;
}

T_DOWNLOAD_UDISK_ROW UDisk(uint32_t flag, const std::wstring& pc, const std::wstring& device) {
    T_DOWNLOAD_UDISK_ROW row{};
    row.bCompare = flag;
    wcsncpy(row.pc_path, pc.c_str(), 259);
    wcsncpy(row.udisk_path, device.c_str(), 259);
    return row;
}

T_DRIVER_INFO Drive(char letter, uint32_t pages) {
    T_DRIVER_INFO row{};
    row.DiskName = uint8_t(letter);
    row.Size = pages;
    return row;
}

class ImageThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Fwl_FsInit();
        ASSERT_TRUE(BurnRun().Create());
    }

    void SetUp() override {
        if (const char* out = std::getenv("HALVANE_IMAGE_OUT")) toolsOut = Wide(out) + L"\\";
        // A data folder of each test's own.
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        testFolder = Wide(name) + L"\\";
        data = (toolsOut.empty() ? temp.path() : toolsOut) + testFolder;
        CreateDirectoryW(data.c_str(), nullptr);
        CDataFolder::SetDataFolderOverride(data.substr(0, data.size() - 1));
    }
    void TearDown() override {
        CDataFolder::SetDataFolderOverride(L"");
        EXPECT_EQ(MountedLetters(), "");
        // Nothing kept the image creation lock.
        EXPECT_TRUE(ImageCreationLock::TryAcquire());
        ImageCreationLock::Release();
    }

    // The jobs of `channel` as the burn hands them over: from drive rows.
    std::vector<ImageJob> Jobs(unsigned channel, const std::vector<T_DRIVER_INFO>& drives, unsigned secPerPage,
                               unsigned sectorSize) {
        BurnRun().SetImageJobs(channel, drives.data(), unsigned(drives.size()), secPerPage, sectorSize, 0,
                               config->partitions);
        return BurnRun().RunImageJobs();
    }

    // Runs a thread body on this thread and keeps what it reported.
    int Run(bool rtos, unsigned channel, std::vector<ImageJob> jobs) {
        request = {};
        request.channel = channel;
        request.jobs = std::move(jobs);
        request.host.resetOnlineBytes = [this] { onlineBytes = 0, ++resets; };
        request.host.addOnlineBytes = [this](uint64_t bytes) { onlineBytes += bytes; };
        request.host.post = [this](unsigned ch, unsigned code) { posted.emplace_back(ch, code); };
        return rtos ? ImageCreateThreadRtos(request, *config) : ImageCreateThread(request, *config);
    }

    void Record(const std::wstring& image, uint64_t bytes, const std::wstring& tree, const char* label) {
        if (toolsOut.empty()) return;
        FILE* manifest = _wfopen((toolsOut + L"manifest.txt").c_str(), L"ab");
        ASSERT_NE(manifest, nullptr);
        std::fprintf(manifest, "%ls%ls\t%llu\t%ls%ls\t%s\n", testFolder.c_str(), image.c_str(), (unsigned long long)bytes,
                     testFolder.c_str(), tree.c_str(), label);
        std::fclose(manifest);
    }

    void MakeDir(const std::wstring& path) { CreateDirectoryW((data + path).c_str(), nullptr); }
    void WriteFile(const std::wstring& path, size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + size) & 0xFF);
        HANDLE f = CreateFileW((data + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        if (size) ::WriteFile(f, bytes.data(), DWORD(size), &put, nullptr);
        CloseHandle(f);
    }

    main_test::TempDir temp;
    std::wstring toolsOut, testFolder, data;
    std::unique_ptr<CBurnConfig> config = std::make_unique<CBurnConfig>();
    OnlineImageRequest request;
    std::vector<std::pair<unsigned, unsigned>> posted;
    uint64_t onlineBytes = 0;
    int resets = 0;
};

TEST(SortPartitionLettersTest, SortsTheRowsLettersAscending) {
    const struct {
        std::vector<char> letters;
        const wchar_t* sorted;
    } cases[] = {
        {{'C', 'A', 'B'}, L"ABC"},
        {{'D', 'E', 'A', 'B', 'C'}, L"ABCDE"},
        {{'A'}, L"A"},
        {{}, L""},
        {{'B', 0, 'A'}, L"B\0A"},  // the sort stops at the first empty letter
    };
    for (const auto& c : cases) {
        std::vector<T_PARTION_INFO> rows;
        for (char letter : c.letters) rows.push_back(Partition(letter));
        SortPartitionLetters(rows);
        const SortedPartitionLetters sorted = PartitionLetters();
        ASSERT_EQ(sorted.count, c.letters.size());
        EXPECT_EQ(std::wstring(sorted.letters, sorted.count), std::wstring(c.sorted, c.letters.size()));
        EXPECT_EQ(sorted.letters[sorted.count], 0);
    }
}

// Device drives C:, D:, E: with a label configured only for the second: three images, the label on D:'s
// image; U-disk entries go into the image of their letter (a lower-case letter too); entries without a
// job or without a PC file are skipped; the byte total is the images made plus the configured images.
TEST_F(ImageThreadTest, ImagesOfTheDrivesWithLabelsAndFilesForTheTools) {
    config->chipMode = MEDIUM_SD;
    config->partitions = {Partition('C'), Partition('D'), Partition('E')};
    config->volumeLabels = {Label('C', ""), Label('D', "HALVANED"), Label('E', "")};
    MakeDir(L"expectC");
    MakeDir(L"expectD");
    MakeDir(L"expectD\\docs");
    MakeDir(L"expectD\\docs\\sub");
    WriteFile(L"expectD\\docs\\one.bin", 70000);
    WriteFile(L"expectD\\docs\\sub\\two.txt", 13);
    MakeDir(L"expectE");
    WriteFile(L"expectE\\single.dat", 5000);
    WriteFile(L"configured.img", 12345);
    config->downloadToUdisk = {
        UDisk(1, data + L"expectD\\docs", L"d:\\docs"),           // a folder, lower-case letter
        UDisk(0, L"expectE\\single.dat", L"E:\\single.dat"),       // relative: resolved into the data folder
        UDisk(0, data + L"expectE\\single.dat", L"F:\\single.dat"),  // no job for F:
        UDisk(0, data + L"missing.bin", L"C:\\missing.bin"),       // no PC file
    };
    config->downloadToMtd = {UDisk(0, L"configured.img", L"Z")};

    // 16 MiB drives: 8192 pages of four 512-byte sectors.
    const std::vector<ImageJob> jobs = Jobs(1, {Drive('C', 8192), Drive('D', 8192), Drive('E', 8192)}, 4, 512);
    ASSERT_EQ(Run(false, 1, jobs), 0);

    EXPECT_EQ(posted, (std::vector<std::pair<unsigned, unsigned>>{{1u, IMAGE_CREATE_SUCCESS}}));
    ASSERT_EQ(request.jobs.size(), 3u);
    EXPECT_EQ(request.jobs[0].filesAdded, 0);
    EXPECT_EQ(request.jobs[1].filesAdded, 1);
    EXPECT_EQ(request.jobs[1].marked, 1);
    EXPECT_EQ(request.jobs[2].filesAdded, 1);
    EXPECT_EQ(request.jobs[2].marked, 0);
    uint64_t expected = SizeOf(data + L"configured.img");
    for (const wchar_t* name : {L"Image\\burnC.img", L"Image\\burnD.img", L"Image\\burnE.img"})
        expected += SizeOf(data + name);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(onlineBytes, expected);
    EXPECT_GT(onlineBytes, 12345u);

    Record(L"Image\\burnC.img", 16 << 20, L"expectC", "-");
    Record(L"Image\\burnD.img", 16 << 20, L"expectD", "HALVANED");
    Record(L"Image\\burnE.img", 16 << 20, L"expectE", "-");
}

// RTOS, channel 2: the images are mounted as Y: while they are built; jobs go with the partition rows
// (not in letter order), a partition with a configured image gets none, files go into the image named
// by their letter.
TEST_F(ImageThreadTest, RtosImagesFollowThePartitionRowsForTheTools) {
    config->chipMode = MEDIUM_NAND;
    config->partitions = {Partition('C'), Partition('A'), Partition('B')};
    config->volumeLabels = {Label('C', "CEE"), Label('A', ""), Label('B', "BEE")};
    MakeDir(L"treeA");
    WriteFile(L"treeA\\a.bin", 3000);
    MakeDir(L"treeC");
    MakeDir(L"treeC\\deep");
    WriteFile(L"treeC\\deep\\c.bin", 9000);
    WriteFile(L"b.img", 100);
    config->downloadToUdisk = {UDisk(0, data + L"treeA\\a.bin", L"A:\\a.bin"),
                               UDisk(0, data + L"treeC\\deep", L"c:\\deep"),
                               UDisk(0, data + L"treeA\\a.bin", L"B:\\a.bin")};  // B: has its configured image
    config->downloadToMtd = {UDisk(0, L"b.img", L"B")};

    // The PC-side volumes in DriverID order: pages of 2048 bytes, four 512-byte sectors each.
    const std::vector<ImageJob> jobs = Jobs(2, {Drive('A', 4096), Drive('B', 4096), Drive('C', 4096)}, 4, 512);
    {
        // Somebody's volume on Y: makes the channel's mount letter busy: the making fails and Y: stays.
        CImageCreate other;
        ASSERT_EQ(other.Create((temp / L"other.img").c_str(), 1024, 512, 512, MEDIUM_SD, 'Y'), 1u);
        EXPECT_EQ(Run(true, 2, jobs), -1);
        EXPECT_EQ(posted, (std::vector<std::pair<unsigned, unsigned>>{{2u, IMAGE_CREATE_FAIL}}));
        EXPECT_EQ(MountedLetters(), "Y");
        ASSERT_TRUE(FS_UnMountMemDev(DriverID('Y' - 'A')));
        other.CloseAll();
    }
    posted.clear();
    DeleteFileW((data + L"Image\\burnB.img").c_str());
    ASSERT_EQ(Run(true, 2, jobs), 0);
    EXPECT_EQ(posted, (std::vector<std::pair<unsigned, unsigned>>{{2u, IMAGE_CREATE_SUCCESS}}));
    EXPECT_FALSE(GetFileAttributesW((data + L"Image\\burnB.img").c_str()) != INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(onlineBytes, SizeOf(data + L"Image\\burnC.img") + SizeOf(data + L"Image\\burnA.img") + 100);

    MakeDir(L"expectC");
    MakeDir(L"expectC\\deep");
    WriteFile(L"expectC\\deep\\c.bin", 9000);
    Record(L"Image\\burnC.img", 8 << 20, L"expectC", "CEE");
    Record(L"Image\\burnA.img", 8 << 20, L"treeA", "-");
}

// The RTOS thread refuses what it cannot make: a job of 128 sectors or fewer (before any file is made),
// a drive list that does not match the partition rows. A job of 129 sectors goes to the image builder.
TEST_F(ImageThreadTest, RtosRefusesJobsItCannotMake) {
    config->chipMode = MEDIUM_NAND;
    const std::wstring image = data + L"Image\\burnA.img";
    const struct {
        const char* what;
        std::vector<char> partitions;
        std::vector<T_DRIVER_INFO> drives;
        unsigned secPerPage;
        bool fileMade;
    } cases[] = {
        {"128 sectors", {'A'}, {Drive('A', 32)}, 4, false},
        {"129 sectors", {'A'}, {Drive('A', 129)}, 1, true},
        {"more drives than partitions", {'A'}, {Drive('A', 4096), Drive('B', 4096)}, 4, false},
        {"fewer drives than partitions", {'A', 'B'}, {Drive('A', 4096)}, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config->partitions.clear();
        for (char letter : c.partitions) config->partitions.push_back(Partition(letter));
        posted.clear();
        DeleteFileW(image.c_str());
        const int result = Run(true, 1, Jobs(1, c.drives, c.secPerPage, 2048));
        EXPECT_EQ(GetFileAttributesW(image.c_str()) != INVALID_FILE_ATTRIBUTES, c.fileMade);
        if (!c.fileMade) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(posted, (std::vector<std::pair<unsigned, unsigned>>{{1u, IMAGE_CREATE_FAIL}}));
        }
        EXPECT_EQ(posted.size(), 1u);
        EXPECT_EQ(MountedLetters(), "");
    }
}

// An image that cannot be created half-way (the file's name is taken by a folder) fails the making with
// 54 and leaves none of the images made before mounted; an Image folder that cannot be made fails too.
TEST_F(ImageThreadTest, AFailedImageLeavesNothingMounted) {
    config->chipMode = MEDIUM_SD;
    config->partitions = {Partition('A'), Partition('B')};
    MakeDir(L"Image");
    MakeDir(L"Image\\burnB.img");
    EXPECT_EQ(Run(false, 3, Jobs(3, {Drive('A', 4096), Drive('B', 4096)}, 4, 512)), -1);
    EXPECT_EQ(posted, (std::vector<std::pair<unsigned, unsigned>>{{3u, IMAGE_CREATE_FAIL}}));
    EXPECT_EQ(MountedLetters(), "");
    EXPECT_EQ(resets, 0);  // the byte total is left alone

    RemoveDirectoryW((data + L"Image\\burnB.img").c_str());
    DeleteFileW((data + L"Image\\burnA.img").c_str());
    RemoveDirectoryW((data + L"Image").c_str());
    WriteFile(L"Image", 10);  // a file where the folder should be
    posted.clear();
    EXPECT_EQ(Run(false, 3, Jobs(3, {Drive('A', 4096)}, 4, 512)), -1);
    EXPECT_EQ(posted, (std::vector<std::pair<unsigned, unsigned>>{{3u, IMAGE_CREATE_FAIL}}));
    DeleteFileW((data + L"Image").c_str());
}

// A full disk: tools/wine-run-file-limit runs us with every file limited to 1 MiB
// (HALVANE_FILE_LIMIT_KB). Files that the image takes in its write-back cache, past the limit, fail
// only when the image is closed: the making still fails with 54.
TEST_F(ImageThreadTest, AnImageThatCannotBeWrittenFailsTheMaking) {
    if (!std::getenv("HALVANE_FILE_LIMIT_KB")) GTEST_SKIP() << "run by tools/wine-run-file-limit";
    config->chipMode = MEDIUM_SD;
    config->partitions = {Partition('A')};
    MakeDir(L"files");
    for (int i = 0; i < 40; ++i) WriteFile(L"files\\f" + std::to_wstring(i) + L".bin", 50000);
    config->downloadToUdisk = {UDisk(0, data + L"files", L"A:\\files")};
    EXPECT_EQ(Run(false, 1, Jobs(1, {Drive('A', 4096)}, 4, 512)), -1);
    EXPECT_EQ(posted, (std::vector<std::pair<unsigned, unsigned>>{{1u, IMAGE_CREATE_FAIL}}));
    EXPECT_EQ(MountedLetters(), "");
}

// The image thread waits while the image dialog's worker holds the lock, and a started thread reports
// through its host.
TEST_F(ImageThreadTest, TheThreadWaitsForAnotherImageCreation) {
    config->chipMode = MEDIUM_SD;
    g_burnConfig.chipMode = MEDIUM_SD;
    g_burnConfig.partitions = {Partition('A')};
    ASSERT_TRUE(ImageCreationLock::TryAcquire());
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OnlineImageRequest start;
    start.channel = 1;
    start.jobs = Jobs(1, {Drive('A', 4096)}, 4, 512);
    start.host.post = [done, this](unsigned ch, unsigned code) {
        posted.emplace_back(ch, code);
        SetEvent(done);
    };
    ASSERT_TRUE(StartOnlineImageThread(start, false));
    EXPECT_EQ(WaitForSingleObject(done, 300), DWORD(WAIT_TIMEOUT));  // held back by the lock
    ImageCreationLock::Release();
    ASSERT_EQ(WaitForSingleObject(done, 60000), DWORD(WAIT_OBJECT_0));
    CloseHandle(done);
    EXPECT_EQ(posted, (std::vector<std::pair<unsigned, unsigned>>{{1u, IMAGE_CREATE_SUCCESS}}));
    // The thread gives the lock back just after it reported.
    bool free = ImageCreationLock::TryAcquire();
    for (int waited = 0; !free && waited < 10000; waited += 10) {
        Sleep(10);
        free = ImageCreationLock::TryAcquire();
    }
    ASSERT_TRUE(free);
    ImageCreationLock::Release();
    g_burnConfig.partitions.clear();
}

}  // namespace
