// dunvex's daily log: banners per opening, the time prefix, the idle close, whole lines from many threads.
#include "dunvex_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using dunvex::DunvexLog;

namespace {

// The path ends in a backslash because the tests and DunvexLog put the file name straight behind
// it. The folder survives from one test run to the next, so creating it may fail harmlessly. Its
// files are deleted because the log appends, and old text would break the comparisons of whole
// files.
std::wstring FreshFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + name + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            // The search for * also returns the entries . and .., which carry the directory
            // attribute and are skipped here.
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + data.cFileName).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    return folder;
}

// Returns the bytes unchanged, with CR LF pairs intact, so that line ends are compared too. A file
// that cannot be opened gives a text that no expected log equals, and the failing comparison then
// shows it.
std::string ReadAll(const std::wstring& path) {
    // Sharing write access lets this open succeed beside a handle that is still writing, as long
    // as that handle shares reading.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string text(GetFileSize(h, nullptr), '\0');
    DWORD got = 0;
    ReadFile(h, text.data(), DWORD(text.size()), &got, nullptr);
    CloseHandle(h);
    // Cuts the text to what was really read; a failed read leaves got at 0 and gives an empty
    // string.
    text.resize(got);
    return text;
}

// The weekday and milliseconds stay zero.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

const std::string kBanner = "\r\n\r\n=============Dunvex Information =============\r\n";

}  // namespace

TEST(DunvexLog, BannerPrefixAndIdleClose) {
    std::wstring folder = FreshFolder(L"dunvex_log_banner");
    SYSTEMTIME now = At(2016, 5, 11, 9, 4, 7);
    // The clock captures now by reference, so the test moves the log's time by changing the
    // variable, without sleeping.
    DunvexLog log(folder, [&] { return now; });
    EXPECT_EQ(log.FileNameFor(now), folder + L"_log2016_05_11.txt");

    log.Write("first\r\n", dunvex::LOG_PREFIX);
    now.wSecond = 8;
    log.Write("second\r\n", dunvex::LOG_PREFIX);
    // Closing makes the next write open the file again, which puts a second banner into the same
    // day's file.
    log.Close();
    now.wHour = 10;  // the next message, after every channel went idle, opens again with a new banner
    log.Write("third\r\n", dunvex::LOG_PREFIX);
    // Without flags the text goes out as it is, with no time in front.
    log.Write("bare\r\n", 0);
    log.Write("last\r\n", dunvex::LOG_PREFIX_AND_CLOSE);

    // The second message has no banner because the file was still open. After the close only the
    // hour was changed, so the later lines read 10:04:08, keeping second 8. The closing flag adds
    // its own line after the message, ending in a bare line feed.
    std::string expected = kBanner + "Print Time: 2016-05-11 09:04:07\r\n\r\n" + "[09:04:07]first\r\n" +
                           "[09:04:08]second\r\n" + kBanner + "Print Time: 2016-05-11 10:04:08\r\n\r\n" +
                           "[10:04:08]third\r\n" + "bare\r\n" + "[10:04:08]last\r\nclose file\n";
    EXPECT_EQ(ReadAll(folder + L"_log2016_05_11.txt"), expected);
}

TEST(DunvexLog, TwoRunsOnOneDayAppendAndMidnightStartsANewFile) {
    std::wstring folder = FreshFolder(L"dunvex_log_days");
    SYSTEMTIME now = At(2026, 12, 17, 23, 59, 59);
    {
        // This run ends by leaving the scope, without Close, and its line must still be in the
        // file when the next run appends.
        DunvexLog run1(folder, [&] { return now; });
        run1.Write("run one\r\n", dunvex::LOG_PREFIX);
    }
    {
        DunvexLog run2(folder, [&] { return now; });
        run2.Write("run two\r\n", dunvex::LOG_PREFIX);
        run2.Close();
        // The date moves on only after the close, so the next write opens a file and takes its
        // name from the new day.
        now = At(2026, 12, 18, 0, 0, 1);
        run2.Write("tomorrow\r\n", dunvex::LOG_PREFIX);
    }
    std::string day1 = ReadAll(folder + L"_log2026_12_17.txt");
    std::string banner1 = kBanner + "Print Time: 2026-12-17 23:59:59\r\n\r\n";
    // Each run adds its own banner although the file already exists. Neither Close nor the
    // destructor leaves a "close file" line.
    EXPECT_EQ(day1, banner1 + "[23:59:59]run one\r\n" + banner1 + "[23:59:59]run two\r\n");
    EXPECT_EQ(ReadAll(folder + L"_log2026_12_18.txt"),
              kBanner + "Print Time: 2026-12-18 00:00:01\r\n\r\n[00:00:01]tomorrow\r\n");
}

TEST(DunvexLog, ManyWritersGiveWholeLines) {
    std::wstring folder = FreshFolder(L"dunvex_log_threads");
    // The fixed time sends every line to one file with one prefix, which the parsing below relies
    // on.
    DunvexLog log(folder, [] { return At(2020, 1, 2, 3, 4, 5); });
    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                // Each thread has its own letter and tail length, from 40 times a for thread 0 to
                // 89 times h for thread 7, so text from another thread inside a line spoils its
                // tail.
                std::string line = "channel " + std::to_string(t) + " message " + std::to_string(i) +
                                   std::string(40 + t * 7, char('a' + t)) + "\r\n";
                log.Write(line.c_str(), dunvex::LOG_PREFIX);
                // True for i = 0, 97, 194, 291 and 388, so each thread closes the log five times
                // while others write.
                if (i % 97 == 0) log.Close();  // the idle close racing with writers
            }
        });
    }
    for (auto& w : writers) w.join();
    log.Close();

    std::istringstream text(ReadAll(folder + L"_log2020_01_02.txt"));
    std::string line;
    int counted[kThreads] = {};
    while (std::getline(text, line)) {
        // Skips the banners of the reopened file. A message that lost its beginning is skipped as
        // well, and then shows up as a count that is too low.
        if (line.rfind("[03:04:05]channel ", 0) != 0) continue;
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "[03:04:05]channel %d message %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // getline removes only the line feed, so the carriage return is still part of the line.
        std::string tail = std::string(40 + t * 7, char('a' + t)) + "\r";
        ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
        ++counted[t];
    }
    // A lost message lowers its thread's count and a doubled one raises it.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counted[t], kLines);
}
