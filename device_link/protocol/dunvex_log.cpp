/*
 * Appends messages to a text file named after the day. LogPrintf formats the text and passes it to
 * the one shared log, whose Write takes the mutex, opens the file if none is open and writes
 * prefix and message. The methods ending in Locked expect that mutex to be held and must not call
 * Write or Close, which would lock it again. The name is chosen at opening, so a log left open
 * past midnight stays in the earlier day's file.
 */
#include "dunvex_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace dunvex {

namespace {

constexpr char kBanner[] = "\r\n\r\n=============Dunvex Information =============\r\n";
constexpr char kCloseLine[] = "close file\n";

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    size_t slash = folder.find_last_of(L'\\');
    // Keeps the backslash, as the file name is appended directly: "C:\tool\burn.exe" gives
    // "C:\tool\". An empty result puts the log in the current directory.
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

SYSTEMTIME LocalNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}

}  // namespace

DunvexLog::DunvexLog(std::wstring folder, Clock clock) : folder_(std::move(folder)), clock_(std::move(clock)) {}

DunvexLog::~DunvexLog() { Close(); }

std::wstring DunvexLog::FileNameFor(const SYSTEMTIME& day) const {
    wchar_t name[MAX_PATH * 2];
    _snwprintf(name, sizeof name / sizeof name[0], L"%ls_log%02d_%02d_%02d.txt", folder_.c_str(), day.wYear,
               day.wMonth, day.wDay);
    // _snwprintf leaves out the terminator when the text doesn't fit.
    name[sizeof name / sizeof name[0] - 1] = 0;
    return name;
}

bool DunvexLog::OpenLocked(const SYSTEMTIME& now) {
    file_ = CreateFileW(FileNameFor(now).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    // file_ stays invalid, so this message is dropped and the next one tries to open again.
    if (file_ == INVALID_HANDLE_VALUE) return false;
    SetFilePointer(file_, 0, nullptr, FILE_END);
    WriteBytesLocked(kBanner, sizeof kBanner - 1);
    char line[64];
    int n = snprintf(line, sizeof line, "Print Time: %d-%02d-%02d %02d:%02d:%02d\r\n\r\n", now.wYear, now.wMonth,
                     now.wDay, now.wHour, now.wMinute, now.wSecond);
    WriteBytesLocked(line, size_t(n));
    return true;
}

void DunvexLog::WriteBytesLocked(const char* bytes, size_t length) {
    while (length > 0) {
        DWORD written = 0;
        // A write that moves no bytes ends the loop, which would otherwise never finish.
        if (!WriteFile(file_, bytes, DWORD(length), &written, nullptr) || written == 0) return;
        bytes += written;
        length -= written;
    }
}

void DunvexLog::Write(const char* message, unsigned flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    SYSTEMTIME now = clock_();
    if (file_ == INVALID_HANDLE_VALUE && !OpenLocked(now)) return;
    if (flags & (LOG_PREFIX_AND_CLOSE | LOG_PREFIX)) {
        char prefix[16];
        // The remainders hold each number to two digits, so the prefix is exactly the 10
        // characters written below, as in "[09:05:07]".
        snprintf(prefix, sizeof prefix, "[%02d:%02d:%02d]", now.wHour % 100, now.wMinute % 100, now.wSecond % 100);
        WriteBytesLocked(prefix, 10);
    }
    if (message != nullptr) WriteBytesLocked(message, std::strlen(message));
    if (flags & LOG_PREFIX_AND_CLOSE) {
        WriteBytesLocked(kCloseLine, sizeof kCloseLine - 1);
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
}

void DunvexLog::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
}

DunvexLog& Log() {
    static DunvexLog log(ProgramFolder(), LocalNow);
    return log;
}

void LogPrintf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters, which can lose their line end.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Log().Write(text, LOG_PREFIX);
}

}  // namespace dunvex
