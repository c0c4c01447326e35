// Pieces of the content steps that need no device: the image file for a page size, a bin's reserved
// size, and the image download's report of a PC-side image writer that cannot start.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "burn_config.h"
#include "burn_coordinator.h"
#include "burn_events.h"
#include "burn_steps.h"
#include "data_folder.h"
#include "dunvex_types.h"

namespace {

// The process id keeps test programs that run at the same time apart: "images_" in process 1234
// gives "images_1234". GetTempPathW ends its path with a backslash, so none is added. A folder
// that exists already is simply used again.
std::wstring TempFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Leaves an empty file, cutting an existing one to zero length. The handle is closed at once so
// that the file can be opened and deleted later.
void Touch(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
}

// Write sharing lets the log be read even while a writer still has it open. A file that cannot be
// opened and an empty one both give an empty string.
std::string ReadText(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text(GetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    // An empty file is not read at all. A failed read sets the count to 0 and a short one leaves
    // it low, so the resize below keeps only bytes that really came.
    if (!text.empty() && !ReadFile(file, text.data(), DWORD(text.size()), &got, nullptr)) got = 0;
    CloseHandle(file);
    text.resize(got);
    return text;
}

TEST(ImageFilePath, PicksTheFileOfThePageSize) {
    const std::wstring folder = TempFolder(L"images_");
    // The capital K here and the small k in the next name show that the case of the letter does
    // not matter.
    Touch(folder + L"\\rootfs_2K.img");
    Touch(folder + L"\\rootfs_4k.img");
    CreateDirectoryW((folder + L"\\old_8k").c_str(), nullptr);  // a folder never counts
    const std::wstring plain = folder + L"\\plain.img";
    Touch(plain);
    // For a folder the page is turned into whole KB and looked up by name, so 2048 finds "2K". The
    // multiple-of-512 rule holds for a plain file too: it is returned for 8192 but not for 700.
    struct Case {
        std::wstring name;
        unsigned page;
        std::wstring expected;
    } cases[] = {
        {folder, 2048, folder + L"\\rootfs_2K.img"},
        {folder, 4096, folder + L"\\rootfs_4k.img"},
        {folder, 6144, folder + L"\\rootfs_4k.img"},  // counted like 4096
        {folder, 1536, L""},                           // "1k": none
        {folder, 8192, L""},                           // "8k" is only a folder
        {folder, 512, L""},
        {folder, 700, L""},                            // not a multiple of 512
        {plain, 8192, plain},                          // a plain file whatever the page
        {plain, 700, L""},
        {folder + L"\\missing.img", 2048, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetImageFilePath(c.name, c.page), c.expected) << "page " << c.page;
    // RemoveDirectoryW only removes empty folders, so the files and the inner folder go first.
    for (const wchar_t* name : {L"\\rootfs_2K.img", L"\\rootfs_4k.img", L"\\plain.img"}) DeleteFileW((folder + name).c_str());
    RemoveDirectoryW((folder + L"\\old_8k").c_str());
    RemoveDirectoryW(folder.c_str());
}

// LINUX rounds up to the next KB: 1.0001 MB is 1024.1 KB and gives 1025. RTOS cuts to whole MB, so
// 3.5 gives 3 and 0.5 gives 0. NaN fails every ordered comparison, so a range check has to be
// written so that it ends up refused.
TEST(BinReservedSize, KilobytesOnLinuxWholeMegabytesOnRtosAndNothingOutOfRange) {
    struct Case {
        float mb;
        uint32_t platform;
        bool accepted;
        uint32_t size;
    } cases[] = {
        {0.5f, PLATFORM_LINUX, true, 512},
        {0.5f, PLATFORM_RTOS, true, 0},
        {1.0001f, PLATFORM_LINUX, true, 1025},
        {3.5f, PLATFORM_RTOS, true, 3},
        {0.0f, PLATFORM_LINUX, true, 0},
        {4095.5f, PLATFORM_LINUX, true, 4193792},
        {4096.0f, PLATFORM_LINUX, false, 0},  // the KB value would wrap
        {-1.0f, PLATFORM_LINUX, false, 0},
        {std::numeric_limits<float>::quiet_NaN(), PLATFORM_RTOS, false, 0},
        {std::numeric_limits<float>::infinity(), PLATFORM_RTOS, false, 0},
    };
    for (const Case& c : cases) {
        // Starts from a value no case expects, so an accepted call that leaves the output unset is
        // noticed even where 0 is due. After a refusal the output is not checked.
        uint32_t size = 12345;
        EXPECT_EQ(BinReservedSize(c.mb, c.platform, &size), c.accepted) << c.mb;
        if (c.accepted) {
            EXPECT_EQ(size, c.size) << c.mb;
        }
    }
}

// The PC-side image writer of the RTOS chips whose images the PC makes: an image writer that cannot start
// fails the image with its own line in the channel log and code 72.
class ImageWriterNotReady : public OnlineImageService {
public:
    // The preparing calls answer 1 so that the flow gets as far as DownloadImg, where the failure
    // under test arises.
    int GetBadBlockBuf(unsigned, unsigned, unsigned, T_MODE_CONTROL) override { return 1; }
    void FreeBlockBuf(unsigned) override {}
    int PrepareDevice(unsigned, HWND, const wchar_t*, T_MODE_CONTROL, const T_NAND_PHY_INFO&, unsigned, unsigned*,
                      unsigned*, OnlineMedium*) override {
        return 1;
    }
    int GetLocalDiskInfo(const OnlineMedium&, unsigned*, T_DRIVER_INFO*) override { return 0; }
    PcImageWrite DownloadImg(unsigned, const wchar_t*, char, uint32_t, uint32_t) override {
        // The count lets the test prove that the writer was asked exactly once, without a second
        // try.
        ++writes;
        return PcImageWrite::WriterNotReady;
    }
    void UnMount(unsigned, OnlineMedium*) override {}
    int writes = 0;
};

TEST(PcImageDownload, AnImageWriterThatCannotStartFailsTheImageWithItsOwnLine) {
    const std::wstring folder = TempFolder(L"pcimages_");
    CreateDirectoryW((folder + L"\\Image").c_str(), nullptr);
    // The letter in the file name matches the 'C' of the partition row below.
    Touch(folder + L"\\Image\\burnC.img");
    const std::wstring logPath = folder + L"\\channel.log";
    CDataFolder::SetDataFolderOverride(folder);
    g_burnConfig.SetDefaults();
    g_burnConfig.platformKind = PLATFORM_RTOS;
    BurnCoordinator& run = BurnRun();
    // The chip type is read per channel, so channel 1 needs it set before the download starts; it
    // is put back to 0 at the end.
    run.workChipType[1] = XB_BAY_B;
    ImageWriterNotReady writer;
    run.SetOnlineImageService(&writer);
    // A message-only window is never shown but still receives posted messages, and STATIC is a
    // system class that needs no registration.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    T_PARTION_INFO row{};
    row.Disk_Name = 'C';
    T_NAND_PHY_INFO nand{};
    nand.page_size = 2048;
    T_MODE_CONTROL mode{};
    mode.eMedium = MEDIUM_NAND;
    mode.burn_mode = 1;
    EXPECT_EQ(Burn_DownloadImg(1, window, logPath.c_str(), mode, 512, nand, {row}), 0);
    EXPECT_EQ(writer.writes, 1);
    std::vector<unsigned> codes;
    // The events wait in this thread's queue until they are taken here. The filter leaves other
    // messages alone, and lParam holds the code.
    MSG msg;
    while (PeekMessageW(&msg, window, WM_BURN_EVENT, WM_BURN_EVENT, PM_REMOVE)) codes.push_back(unsigned(msg.lParam));
    EXPECT_EQ(codes, (std::vector<unsigned>{DOWNLOAD_IMG_START, DOWNLOAD_IMG_FAIL}));
    const std::string log = ReadText(logPath);
    EXPECT_NE(log.find("]->fsa Init fail!\r\n"), std::string::npos) << log;
    // The writer's own line has "fsa Init" between the arrow and "fail!", so this search finds
    // only the general failure line, which must not appear as well.
    EXPECT_EQ(log.find("->fail!"), std::string::npos) << log;

    DestroyWindow(window);
    // The writer lives on this function's stack while the coordinator is shared by the process, so
    // the pointer has to be withdrawn before returning.
    run.SetOnlineImageService(nullptr);
    run.workChipType[1] = 0;
    g_burnConfig.SetDefaults();
    CDataFolder::SetDataFolderOverride(L"");
    for (const wchar_t* name : {L"\\Image\\burnC.img", L"\\channel.log"}) DeleteFileW((folder + name).c_str());
    RemoveDirectoryW((folder + L"\\Image").c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
