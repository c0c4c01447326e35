// dunvex's daily diagnostic log beside the program: "<program folder>_logYYYY_MM_DD.txt".
// Opened by the first message (with a banner), closed when every channel is idle, reopened by the next
// message with a new banner. One message is written whole; open, write and close are serialised.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

namespace dunvex {

enum LogFlags : unsigned {
    LOG_PREFIX_AND_CLOSE = 1,  // "[hh:mm:ss]" prefix, then "close file\n" and close
    LOG_PREFIX = 2,            // "[hh:mm:ss]" prefix, stay open (every message of the library)
};

class DunvexLog {
public:
    using Clock = std::function<SYSTEMTIME()>;

    // folder: the program folder up to and including its last backslash.
    DunvexLog(std::wstring folder, Clock clock);
    ~DunvexLog();
    DunvexLog(const DunvexLog&) = delete;
    DunvexLog& operator=(const DunvexLog&) = delete;

    void Write(const char* message, unsigned flags);
    void Close();

    std::wstring FileNameFor(const SYSTEMTIME& day) const;

private:
    bool OpenLocked(const SYSTEMTIME& now);
    void WriteBytesLocked(const char* bytes, size_t length);

    std::mutex mutex_;
    std::wstring folder_;
    Clock clock_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

// The library's own log in the program's folder.
DunvexLog& Log();

// Formats a message (which carries its own "\r\n") and writes it with LOG_PREFIX.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dunvex
