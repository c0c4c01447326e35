// The transport's log: exact bytes, recreation at the first message, whole lines from several threads.
#include "usb_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

// Binary mode keeps the bytes as they are on disk; text mode on Windows would translate line ends
// and hide a stray carriage return. A missing file reads as an empty string.
std::string ReadFile(const std::wstring& name) {
    std::ifstream file(name.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Puts a zero byte after each character, which is UTF-16 with the low byte first for ASCII text
// only: "A" becomes 41 00.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(UsbLog, LineFormat) {
    EXPECT_EQ(usbdunvex::FormatLogLine(0x1a2b, "send error: 3\n"), u"00001a2b: send error: 3\n");
    std::string longer(2000, 'x');
    auto line = usbdunvex::FormatLogLine(0xFFFFFFFF, longer.c_str());
    // The prefix is eight hex digits, a colon and a space, 10 characters. The limit applies to the
    // message alone, so a cut line still has its full prefix.
    EXPECT_EQ(line.size(), 10u + usbdunvex::UsbLog::kMaxMessage);
    EXPECT_EQ(line.substr(0, 10), u"ffffffff: ");
}

TEST(UsbLog, RecreatedAtTheFirstMessageThenAppended) {
    const std::wstring name = L"usb_log_test.txt";
    {
        std::ofstream old(name.c_str(), std::ios::binary);
        old << "left over from an earlier run";
    }
    // Windows refuses to open a read-only file for writing, so the log can start afresh only if it
    // removes these attributes first.
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
    {
        usbdunvex::UsbLog log(name);
        log.Write("CreateFile failed\n");
        log.Printf("send error: %d\n", 4);
        char id[16];
        snprintf(id, sizeof id, "%08x: ", unsigned(GetCurrentThreadId()));
        // Read while the log is open: every line is in the file at once. No byte-order mark.
        EXPECT_EQ(ReadFile(name), Utf16(std::string(id) + "CreateFile failed\n" + id + "send error: 4\n"));
    }
    DWORD attributes = GetFileAttributesW(name.c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM), 0u);
    DeleteFileW(name.c_str());
}

TEST(UsbLog, WholeLinesFromSeveralThreads) {
    const std::wstring name = L"usb_log_threads.txt";
    {
        usbdunvex::UsbLog log(name);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 100; ++i) log.Printf("thread %d line %03d of a longer message\n", t, i);
            });
        // The threads use the log by reference, so they must end before it leaves its scope.
        for (auto& thread : threads) thread.join();
    }
    std::string raw = ReadFile(name);
    std::string text;
    // Keeps the low byte of each UTF-16 unit, which is enough because the messages are ASCII.
    for (size_t i = 0; i < raw.size(); i += 2) text.push_back(raw[i]);
    size_t lines = 0, start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
        std::string line = text.substr(start, end - start);
        ASSERT_EQ(line.size(), 10u + 37u) << line;
        EXPECT_EQ(line.substr(8, 2), ": ");
        EXPECT_EQ(line.substr(10, 7), "thread ");
    }
    // Four threads with 100 lines each: nothing lost and nothing split.
    EXPECT_EQ(lines, 400u);
    DeleteFileW(name.c_str());
}

TEST(UsbLog, DroppedWhenTheFileCannotBeCreated) {
    usbdunvex::UsbLog log(L"no_such_folder\\USBdunvex.txt");
    log.Write("dropped\n");  // must not fail
    // The file must be missing afterwards, so the log did not create the folder to make room for
    // it either.
    EXPECT_EQ(GetFileAttributesW(L"no_such_folder\\USBdunvex.txt"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
