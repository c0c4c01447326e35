// The transport's own log "USBdunvex.txt" in the current folder: UTF-16LE text without a byte-order mark,
// one line per message, "%08x: " with the calling thread's id, then the message (which ends with "\n"
// itself, at most kMaxMessage characters). The first message of a log clears the file's read-only, system
// and temporary attributes, recreates it empty and writes; later messages append. Every line is written
// whole by one write, so it reaches the file at once. When the file cannot be created, messages are dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace usbdunvex {

class UsbLog {
public:
    static constexpr size_t kMaxMessage = 1014;

    explicit UsbLog(std::wstring file_name);
    ~UsbLog();
    UsbLog(const UsbLog&) = delete;
    UsbLog& operator=(const UsbLog&) = delete;

    void Write(const char* message);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::mutex mutex_;  // guards file_ and opened_; innermost lock of the library
    std::wstring file_name_;
    bool opened_ = false;  // the first message has tried to create the file
    void* file_ = nullptr; // system file handle, null when none
};

// One line as it goes into the file: "%08x: " and the message (cut to kMaxMessage characters), widened
// to UTF-16LE.
std::u16string FormatLogLine(uint32_t thread_id, const char* message);

// The library's log, "USBdunvex.txt" in the current folder.
UsbLog& Log();

}  // namespace usbdunvex
