// Pieces of the content steps that need no device: the image file for a page size and a bin's reserved
// size.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <limits>
#include <string>

#include "burn_steps.h"
#include "dunvex_types.h"

namespace {

std::wstring TempFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

void Touch(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
}

TEST(ImageFilePath, PicksTheFileOfThePageSize) {
    const std::wstring folder = TempFolder(L"images_");
    Touch(folder + L"\\rootfs_2K.img");
    Touch(folder + L"\\rootfs_4k.img");
    CreateDirectoryW((folder + L"\\old_8k").c_str(), nullptr);  // a folder never counts
    const std::wstring plain = folder + L"\\plain.img";
    Touch(plain);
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
    for (const wchar_t* name : {L"\\rootfs_2K.img", L"\\rootfs_4k.img", L"\\plain.img"}) DeleteFileW((folder + name).c_str());
    RemoveDirectoryW((folder + L"\\old_8k").c_str());
    RemoveDirectoryW(folder.c_str());
}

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
        uint32_t size = 12345;
        EXPECT_EQ(BinReservedSize(c.mb, c.platform, &size), c.accepted) << c.mb;
        if (c.accepted) {
            EXPECT_EQ(size, c.size) << c.mb;
        }
    }
}

}  // namespace
