// The data-folder resolver and the text log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "burn_test_files.h"
#include "data_folder.h"
#include "log_file.h"

using burn_test::ReadBytes;

namespace {

// Tests that compare resolved paths and log file bytes with exact expected values. The resolver
// tests set a process-wide root override through a scope guard, so each one that needs a fixed
// root installs it first and drops it on exit. The log tests write through CLogFile into a folder
// from burn_test and read the raw bytes back. Where a line carries a clock prefix, the write is
// repeated until it fits in one second, so that the expected prefix can be built from a single
// time.
const std::wstring kRoot = L"C:\\Users\\tester\\Documents\\Halvane";

// Resets the override on scope exit, even when an ASSERT returns early, so the root does not leak
// into later tests.
struct RootOverride {
    explicit RootOverride(const std::wstring& root) { CDataFolder::SetDataFolderOverride(root); }
    ~RootOverride() { CDataFolder::SetDataFolderOverride(L""); }
};

}  // namespace

TEST(ResolveDataPath, NamesToPaths) {
    RootOverride root(kRoot);
    const std::wstring longName(300, L'a');
    // The root has 33 characters, so 225 more and a backslash give 259, which with the terminator
    // fills a MAX_PATH buffer of 260.
    const std::wstring fits(259 - kRoot.size() - 1, L'b');      // composed path of exactly 259 characters
    const std::wstring tooLong(260 - kRoot.size() - 1, L'c');   // 260 characters
    // A drive letter or a double backslash passes the name through unchanged, even the
    // drive-relative D:x. A single leading backslash still counts as relative and is joined as it
    // stands. Names that do not fit give an empty result instead of a cut path.
    struct Case { std::wstring name; std::wstring expected; } cases[] = {
        {L"config.txt", kRoot + L"\\config.txt"},
        {L"Update_Files\\BOOT.bin", kRoot + L"\\Update_Files\\BOOT.bin"},
        {L".\\ramconfig\\ramconfig_ddr.txt", kRoot + L"\\.\\ramconfig\\ramconfig_ddr.txt"},
        {L"\\x", kRoot + L"\\\\x"},
        {L"E:\\burn\\producer.bin", L"E:\\burn\\producer.bin"},
        {L"D:x", L"D:x"},
        {L"\\\\host\\share\\a.bin", L"\\\\host\\share\\a.bin"},
        {L"", L""},
        {longName, L""},
        {L"E:\\" + longName, L""},
        {fits, kRoot + L"\\" + fits},
        {tooLong, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(CDataFolder::ResolveDataPath(c.name.c_str()), c.expected) << c.name.size();
    EXPECT_EQ(CDataFolder::ResolveDataPath(nullptr), L"");
}

TEST(ResolveDataPath, PerUserFolderWithoutOverride) {
    CDataFolder::SetDataFolderOverride(L"");
    wchar_t user[257] = {};
    // GetUserNameW takes the buffer size in characters, terminator included: 256 for the longest
    // name plus one.
    DWORD size = 257;
    ASSERT_TRUE(GetUserNameW(user, &size));
    EXPECT_EQ(CDataFolder::ResolveDataPath(L"config.txt"),
              std::wstring(L"C:\\Users\\") + user + L"\\Documents\\Halvane\\config.txt");
}

TEST(ResolveDataPath, ThreadsGetTheirOwnResults) {
    RootOverride root(kRoot);
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed; the totals are read only after
    // the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            std::wstring name = L"log\\channel" + std::to_wstring(t) + L".txt";
            for (int i = 0; i < 2000; ++i)
                if (CDataFolder::ResolveDataPath(name.c_str()) != kRoot + L"\\" + name) ++wrong[size_t(t)];
        });
    }
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

// ---- CLogFile ----

namespace {

std::string TimePrefix(const SYSTEMTIME& t) {
    char text[32];
    snprintf(text, sizeof(text), "[%02d:%02d:%02d]", t.wHour, t.wMinute, t.wSecond);
    return text;
}

std::string DatePrefix(const SYSTEMTIME& t) {
    char text[32];
    snprintf(text, sizeof(text), "Date: %d-%d-%d ", t.wYear, t.wMonth, t.wDay);
    return text;
}

// Month and year are left out because the two times compared are taken moments apart.
bool SameSecond(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wDay == b.wDay && a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// Runs `write` on a fresh log until it ran within one clock second; returns the file and that time.
template <typename Write>
std::string WriteWithinOneSecond(const std::wstring& path, Write write, SYSTEMTIME* at) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Opening keeps existing content, so without the delete a retry would append to the
        // previous attempt's lines.
        DeleteFileW(path.c_str());
        SYSTEMTIME before, after;
        GetLocalTime(&before);
        {
            // The inner scope destroys the log before the file is read back.
            CLogFile log;
            log.Open(path.c_str());
            write(log);
        }
        GetLocalTime(&after);
        if (SameSecond(before, after)) {
            *at = before;
            return ReadBytes(path);
        }
    }
    ADD_FAILURE() << "clock kept moving";
    return std::string();
}

}  // namespace

TEST(CLogFile, ExactBytesPerPrefixFlag) {
    std::wstring path = burn_test::FreshFolder(L"log") + L"prefix.txt";
    SYSTEMTIME t{};
    // Bit 0 of the flag adds the time and bit 1 the date; with 3 the date comes first. Higher bits
    // such as 0x100 add nothing.
    std::string bytes = WriteWithinOneSecond(path, [](CLogFile& log) {
        EXPECT_NE(log.Print(0, "plain %d %S\r\n", 7, L"wide"), 0);
        log.Print(1, "++SetRamParam++\r\n");
        log.Print(2, "dated\r\n");
        log.Print(3, "Open Halvane\r\n");
        log.Print(0x100, "no prefix for high flag bits\n");
        log.Close();
        log.Close();  // nothing more
    }, &t);
    // Close writes a time-stamped line of its own, followed by three blank lines.
    std::string expected = "plain 7 wide\r\n" + TimePrefix(t) + "++SetRamParam++\r\n" + DatePrefix(t) + "dated\r\n" +
                           DatePrefix(t) + TimePrefix(t) + "Open Halvane\r\n" + "no prefix for high flag bits\n" +
                           TimePrefix(t) + "close file\r\n\r\n\r\n\r\n";
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(TimePrefix(t).size(), 10u);
}

TEST(CLogFile, LineIsCutAt300Bytes) {
    std::wstring path = burn_test::FreshFolder(L"log_cut") + L"cut.txt";
    std::string text(400, 'x');
    SYSTEMTIME t{};
    std::string bytes = WriteWithinOneSecond(path, [&](CLogFile& log) {
        log.Print(0, "%s", text.c_str());
        log.Print(1, "%s", text.c_str());
        log.Print(0, "%s", std::string(299, 'y').c_str());
    }, &t);
    // The limit includes the prefix: 10 bytes of time leave 290 of text. Destroying the log
    // without Close adds no closing line.
    EXPECT_EQ(bytes, std::string(300, 'x') + TimePrefix(t) + std::string(290, 'x') + std::string(299, 'y'));
}

TEST(CLogFile, FailedOpenWritesNothing) {
    CLogFile log;
    log.Open(L"Q:\\no\\such\\folder\\log.txt");
    EXPECT_FALSE(log.IsOpen());
    // Print returns 0 when the log is not open, and the Close after it must also cope with that
    // state.
    EXPECT_EQ(log.Print(1, "lost\r\n"), 0);
    log.Close();
    // A path that does not fit the field is refused, not cut.
    std::wstring longPath = L"C:\\" + std::wstring(300, L'p');
    log.SetPath(longPath.c_str());
    EXPECT_STREQ(log.Path(), L"");
    EXPECT_EQ(log.OpenForAppend(), 0);
}

TEST(CLogFile, ChannelLogAndStepLogOpenAtOnce) {
    std::wstring path = burn_test::FreshFolder(L"log_shared") + L"channel1.txt";
    CLogFile channel;
    channel.Open(path.c_str());
    channel.Print(0, "burn start\r\n");
    {
        CLogFile step;
        step.Open(path.c_str());
        ASSERT_TRUE(step.IsOpen());
        step.Print(0, "++SetRamParam++\r\n");
        channel.Print(0, "between\r\n");
        step.Print(0, "->SetRamParam fail.\r\n");
    }
    channel.Print(0, "burn end\r\n");
    // Read while the channel log is still open, so every line must already have reached the file.
    // The order also shows that each object appends at the current end instead of overwriting the
    // other's text.
    EXPECT_EQ(ReadBytes(path), "burn start\r\n++SetRamParam++\r\nbetween\r\n->SetRamParam fail.\r\nburn end\r\n");
}

TEST(CLogFile, DeleteIfLarger) {
    std::wstring folder = burn_test::FreshFolder(L"log_size");
    // A result of 1 means the file exists and stays; 0 covers both a deleted and a missing file.
    // The limit 0x80000 is 524,288 bytes, and a file of exactly that size is kept.
    struct Case { const wchar_t* name; size_t bytes; int expected; bool kept; } cases[] = {
        {L"big.txt", 600000, 0, false},
        {L"small.txt", 500000, 1, true},
        {L"exact.txt", 0x80000, 1, true},
        {L"missing.txt", 0, 0, false},
    };
    for (const Case& c : cases) {
        std::wstring path = folder + c.name;
        if (c.bytes) burn_test::WriteBytes(path, std::string(c.bytes, 'a'));
        CLogFile log;
        log.SetPath(path.c_str());
        EXPECT_EQ(log.DeleteIfLarger(0x80000), c.expected) << c.bytes;
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(burn_test::Exists(path), c.kept) << c.bytes;
    }
}

TEST(CLogFile, RelativePathNamesTheExecutablesFolder) {
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring folder = module;
    // Adding 1 keeps the trailing backslash, so the file name can be appended directly.
    folder.resize(folder.rfind(L'\\') + 1);
    CLogFile log;
    log.SetPath(L"frm_log_test.txt");
    EXPECT_EQ(std::wstring(log.Path()), folder + L"frm_log_test.txt");
}
