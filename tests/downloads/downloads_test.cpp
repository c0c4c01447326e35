// File, bin and image downloads against the emulated producer: framing in 64 KB chunks, headers, the
// folder and empty-file forms, the drive letter, and reads that fail part-way.
#include <windows.h>

#include <cstring>

#include "emu_fixture.h"

namespace {

using dl_test::EmuBurn;
using dl_test::ProducerDevice;
using dl_test::Sent;

// Takes the field by reference to an array, so sizeof covers the whole field and not a pointer.
// The path must have fewer than N characters: only its own characters are copied, and the zero
// fill supplies the terminator.
template <size_t N>
void CopyPath(wchar_t (&field)[N], const std::wstring& path) {
    // Clearing the whole field matters when a record is copied and its path replaced: a shorter
    // path would otherwise keep the tail of the longer one.
    std::memset(field, 0, sizeof field);
    std::wmemcpy(field, path.c_str(), path.size());
}

// Starts from a zeroed record with the compare flag set. The device path is copied with its
// terminator and must fit udisk_path.
T_DOWNLOAD_FILE FileRequest(const std::wstring& pc, const char* device) {
    T_DOWNLOAD_FILE request = {};
    request.bCompare = 1;
    CopyPath(request.pc_path, pc);
    std::strcpy(request.udisk_path, device);
    return request;
}

// Covers all channels since SetUp, in the order the commands were recorded. A test that loops over
// cases has to skip the entries of its earlier cases itself.
std::vector<uint32_t> DataLengths(uint8_t code) {
    std::vector<uint32_t> out;
    for (const Sent& sent : EmuBurn::Commands(code)) out.push_back(sent.length);
    return out;
}

TEST_F(EmuBurn, BinsGoInChunksWithTheirHeader) {
    struct Case {
        uint32_t size;
        std::vector<uint32_t> chunks;
    };
    // 131072 is exactly two chunks of 65536, and the end marker of length 0 still follows. An
    // empty bin sends the marker alone. 70000 leaves 70000 - 65536 = 4464 bytes for the second
    // chunk.
    const Case cases[] = {{131072, {65536, 65536, 0}}, {0, {0}}, {70000, {65536, 4464, 0}}};
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Each case binds a new device from a clean channel table. Devices of earlier cases stay
        // plugged in, so every case takes the next port.
        dunvex::testing::ResetChannelsForTest();
        const size_t before = Commands(CMD_BIN_DATA).size();
        const unsigned channel = Plug(ProducerDevice(), port++);
        ASSERT_NE(channel, 0u);
        T_DOWNLOAD_BIN request = {};
        request.bCompare = 0x101;  // only the low byte is sent
        request.bBackup = 1;
        request.ld_addr = 0x30008000;
        CopyPath(request.pc_path, WriteFile(L"kernel.bin", c.size));
        std::strcpy(request.file_name, "KERNEL");
        unsigned result = 0;
        Run(channel, [&](unsigned ch) { result = TV_DownloadBin(ch, &request); });
        EXPECT_EQ(result, 1u);
        std::vector<uint32_t> chunks = DataLengths(CMD_BIN_DATA);
        // The log is not cleared between cases, so the comparison begins at the first data command
        // of this case.
        EXPECT_EQ(std::vector<uint32_t>(chunks.begin() + before, chunks.end()), c.chunks);
        std::optional<emu::StoredBin> bin = Device(channel).Bin("KERNEL");
        ASSERT_TRUE(bin.has_value());
        EXPECT_TRUE(bin->complete);
        EXPECT_EQ(bin->declared_size, c.size);
        EXPECT_EQ(bin->link_address, 0x30008000u);
        // The low byte of 0x101 is 1; had the whole value gone out, 257 would be stored.
        EXPECT_EQ(bin->compare, 1);
        EXPECT_EQ(bin->backup, 1);
        EXPECT_EQ(bin->bytes, Pattern(c.size));
        EXPECT_GE(Progress(channel), c.size);
    }
}

TEST_F(EmuBurn, ImageLetterUpperCasedInTheCallersRecord) {
    const unsigned channel = Plug(ProducerDevice());
    T_DOWNLOAD_IMG request = {};
    CopyPath(request.pc_path, WriteFile(L"burnE.img", 5000));
    // The copies below are taken before any call, so they do not see the upper-casing done to this
    // record.
    request.driver_name = 'e';
    T_DOWNLOAD_IMG bad = request;
    bad.driver_name = '1';
    T_DOWNLOAD_IMG missing = request;
    CopyPath(missing.pc_path, Folder() + L"\\none.img");
    std::vector<unsigned> results;
    Run(channel, [&](unsigned ch) {
        results.push_back(TV_DownloadImg(ch, &request));
        results.push_back(TV_DownloadImg(ch, &bad));
        results.push_back(TV_DownloadImg(ch, &missing));
        results.push_back(TV_DownloadImg(ch, nullptr));
        results.push_back(TV_DownloadImg(2, &request));  // no device
    });
    // In call order: 1 for the stored image, 0 for a drive that is not a letter, 2 for a file that
    // cannot be opened, 0 for a null request and 4 for a channel without a device.
    EXPECT_EQ(results, (std::vector<unsigned>{1, 0, 2, 0, 4}));
    EXPECT_EQ(request.driver_name, 'E');
    emu::DeviceContent content = Device(channel).Content();
    ASSERT_TRUE(content.images.count('E'));
    EXPECT_EQ(content.images['E'].bytes, Pattern(5000));
    EXPECT_TRUE(content.images['E'].complete);
}

TEST_F(EmuBurn, FilesAndFoldersWithAttributesAndTime) {
    const unsigned channel = Plug(ProducerDevice());
    const std::wstring file = WriteFile(L"readme.txt", 3000);
    // 2000-01-01 00:00:00 UTC: 631,180,800 seconds after 1979-12-31 16:00:00 UTC.
    SYSTEMTIME when = {2000, 1, 6, 1, 0, 0, 0, 0};
    FILETIME stamp;
    SystemTimeToFileTime(&when, &stamp);
    // SetFileTime needs no more than the right to write attributes; the last of its arguments is
    // the last-write time.
    HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    SetFileTime(handle, nullptr, nullptr, &stamp);
    CloseHandle(handle);
    // This replaces the whole attribute set, archive bit included, so the device's value can be
    // compared for equality below.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    const std::wstring folder = Folder() + L"\\sub";
    CreateDirectoryW(folder.c_str(), nullptr);

    T_DOWNLOAD_FILE fileRequest = FileRequest(file, "B:/readme.txt");
    T_DOWNLOAD_FILE folderRequest = FileRequest(folder, "B:/sub");
    unsigned results[2] = {};
    Run(channel, [&](unsigned ch) {
        results[0] = TV_DownloadFile(ch, &fileRequest);
        results[1] = TV_DownloadFile(ch, &folderRequest);
    });
    EXPECT_EQ(results[0], 1u);
    EXPECT_EQ(results[1], 1u);
    emu::DeviceContent content = Device(channel).Content();
    const emu::StoredFile& stored = content.files["B:/readme.txt"];
    EXPECT_EQ(stored.attributes, kFileAttrHidden | kFileAttrReadOnly);
    // Twenty years from 1980 are 7305 days, or 631,152,000 seconds; the 8 hours before 1980 add
    // 28,800.
    EXPECT_EQ(stored.time, 631180800u);
    EXPECT_EQ(stored.bytes, Pattern(3000));
    EXPECT_TRUE(stored.complete);
    const emu::StoredFile& sub = content.files["B:/sub"];
    EXPECT_EQ(sub.attributes, kFileAttrFolder);
    EXPECT_EQ(sub.declared_size, 0u);
    // The folder: its start command only, no data and no end marker.
    std::vector<Sent> starts = Commands(CMD_FILE_START);
    ASSERT_EQ(starts.size(), 2u);
    // Both lengths belong to the file: 3000 bytes fit one chunk, then the end marker.
    EXPECT_EQ(DataLengths(CMD_FILE_DATA), (std::vector<uint32_t>{3000, 0}));
    // The last data command is the file's end marker and starts[1] is the folder's start, so the
    // file was finished before the folder began.
    EXPECT_LT(Commands(CMD_FILE_DATA).back().sequence, starts[1].sequence);
}

TEST_F(EmuBurn, FileStartWhosePollFailsSendsNoData) {
    const unsigned channel = Plug(ProducerDevice());
    // No busy answers, then a failure: the first poll after the start command already fails.
    Device(channel).SetProgress(CMD_FILE_START, emu::ProgressPlan{0, true});
    T_DOWNLOAD_FILE request = FileRequest(WriteFile(L"a.bin", 100), "B:/a.bin");
    // Starts at a value the test does not expect, so a burn that never ran cannot pass for the
    // expected 0.
    unsigned result = 9;
    Run(channel, [&](unsigned ch) { result = TV_DownloadFile(ch, &request); });
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(Commands(CMD_FILE_DATA).empty());
}

TEST_F(EmuBurn, ReadFailureResumesAtTheNextUnsentByte) {
    struct Case {
        const char* name;
        int fail_at, fail_count;
        unsigned result;
        bool complete;
    };
    // Reads count from 1. With 2, the first chunk has gone out when the failure comes. One failure
    // is repeated and the download succeeds; a count of -1 keeps failing until it gives up.
    const Case cases[] = {{"one failure mid-file", 2, 1, 1, true}, {"reads keep failing", 2, -1, 0, false}};
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dunvex::testing::ResetChannelsForTest();
        const size_t endsBefore = DataLengths(CMD_FILE_DATA).size();
        const unsigned channel = Plug(ProducerDevice(), port++);
        ASSERT_NE(channel, 0u);
        T_DOWNLOAD_FILE request = FileRequest(WriteFile(L"big.bin", 200000), "B:/big.bin");
        // Set after the file is written and the device is bound, just before the burn that is to
        // meet the failure.
        dunvex::testing::Hooks().fail_file_read_at = c.fail_at;
        dunvex::testing::Hooks().fail_file_read_count = c.fail_count;
        unsigned result = 9;
        Run(channel, [&](unsigned ch) { result = TV_DownloadFile(ch, &request); });
        dunvex::testing::Hooks().fail_file_read_at = 0;
        EXPECT_EQ(result, c.result);
        const emu::StoredFile stored = Device(channel).Content().files["B:/big.bin"];
        EXPECT_EQ(stored.complete, c.complete);
        if (c.complete) {
            EXPECT_EQ(stored.bytes, Pattern(200000));  // every byte once, in order
        } else {
            // Only the first chunk went out. No zero-length end marker follows, which is why the
            // device keeps the file as incomplete.
            std::vector<uint32_t> lengths = DataLengths(CMD_FILE_DATA);
            EXPECT_EQ(std::vector<uint32_t>(lengths.begin() + endsBefore, lengths.end()), std::vector<uint32_t>{65536});
        }
    }
}

TEST_F(EmuBurn, FileRefusals) {
    const unsigned channel = Plug(ProducerDevice());
    T_DOWNLOAD_FILE missing = FileRequest(Folder() + L"\\none\\x.bin", "B:/x.bin");
    std::vector<unsigned> results;
    Run(channel, [&](unsigned ch) {
        results.push_back(TV_DownloadFile(ch, nullptr));
        results.push_back(TV_DownloadFile(2, &missing));  // no device
        results.push_back(TV_DownloadFile(ch, &missing));  // unreadable attributes: opened as a folder
        results.push_back(TV_DownloadBin(ch, nullptr));
    });
    // A null request gives 4 for a file, the same as a missing device, but 0 for a bin.
    EXPECT_EQ(results, (std::vector<unsigned>{4, 4, 2, 0}));
}

}  // namespace
