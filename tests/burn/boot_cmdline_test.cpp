// The boot file's command-line block: patched only when it differs, never in short or unmarked files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "burn_config.h"
#include "burn_test_files.h"
#include "data_folder.h"

namespace {

// Lays out a boot file of 0x5A filler with the marker at 72, the address at 76 and a zero-padded
// 128-byte text at 80. The block ends at 208, so smaller files stay pure filler.
std::string BootFile(size_t size, const char* marker, uint32_t address, const std::string& text) {
    std::string bytes(size, '\x5A');
    if (size >= 208) {
        memcpy(&bytes[72], marker, 4);
        memcpy(&bytes[76], &address, 4);
        std::string field = text;
        field.resize(128, '\0');
        memcpy(&bytes[80], field.data(), 128);
    }
    return bytes;
}

// Gives the expected file after a patch: address and text replaced, marker and all other bytes
// kept. The input must have at least 208 bytes.
std::string Patched(std::string bytes, uint32_t address, const std::string& text) {
    memcpy(&bytes[76], &address, 4);
    std::string field = text;
    field.resize(128, '\0');
    memcpy(&bytes[80], field.data(), 128);
    return bytes;
}

}  // namespace

TEST(PatchBootCmdline, Cases) {
    std::wstring folder = burn_test::FreshFolder(L"boot");
    CDataFolder::SetDataFolderOverride(folder);
    const std::string line = "console=ttyS0,115200 root=/dev/mtdblock2";
    std::string differsAfterTerminator = BootFile(400, "CMDL", 0x20000000, line);
    // The line has 40 characters, so its terminator is at 120 and the Q at 125, still inside the
    // field. The file must keep the Q, which shows that the comparison stops at the terminator.
    differsAfterTerminator[80 + line.size() + 5] = 'Q';
    // Exactly the field's size, so no terminator fits.
    const std::string full(128, 'k');

    struct Case {
        const char* what;
        std::string before;
        uint32_t address;
        std::string text;
        // Only the 299-byte file gives 0. A missing marker or an equal line also returns 1, with
        // the file left unchanged.
        int result;
        std::string after;
    } cases[] = {
        {"299 bytes", BootFile(299, "CMDL", 0x30000000, "old"), 0x20000000, line, 0,
         BootFile(299, "CMDL", 0x30000000, "old")},
        {"300 bytes, new address", BootFile(300, "CMDL", 0x30000000, line), 0x20000000, line, 1,
         BootFile(300, "CMDL", 0x20000000, line)},
        {"no marker", BootFile(400, "CMDX", 0x30000000, "old"), 0x20000000, line, 1,
         BootFile(400, "CMDX", 0x30000000, "old")},
        {"new text", BootFile(400, "CMDL", 0x20000000, "old text longer than the new one........................"),
         0x20000000, line, 1, BootFile(400, "CMDL", 0x20000000, line)},
        {"equal up to the terminator", differsAfterTerminator, 0x20000000, line, 1, differsAfterTerminator},
        {"128-byte line fills the field", BootFile(400, "CMDL", 0x20000000, ""), 0x20000000, full, 1,
         Patched(BootFile(400, "CMDL", 0x20000000, ""), 0x20000000, full)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring path = folder + L"Update_Files\\BOOT.bin";
        // WriteBytes does not create folders. From the second case on this call fails harmlessly
        // because the folder exists.
        CreateDirectoryW((folder + L"Update_Files").c_str(), nullptr);
        burn_test::WriteBytes(path, c.before);
        // Built after the override is set, since its paths come from the data folder.
        CBurnConfig config;  // "path nandboot" is the data folder's Update_Files\BOOT.bin
        ASSERT_EQ(std::wstring(config.pathNandboot), path);
        config.cmdlineAddress = c.address;
        // Zeroed first so that a shorter text is terminated.
        memset(config.cmdlineData, 0, sizeof(config.cmdlineData));
        memcpy(config.cmdlineData, c.text.data(), c.text.size());
        EXPECT_EQ(config.PatchBootCmdline(), c.result);
        EXPECT_EQ(burn_test::ReadBytes(path), c.after);
    }
    // A missing boot file is not an error.
    DeleteFileW((folder + L"Update_Files\\BOOT.bin").c_str());
    CBurnConfig config;
    EXPECT_EQ(config.PatchBootCmdline(), 1);
    // The override is global, so it is reset for the tests that follow.
    CDataFolder::SetDataFolderOverride(L"");
}
