/*
 * Writes log lines as UTF-16LE to a file that is created on the first message. Printf formats into
 * a fixed buffer and calls Write, which has FormatLogLine add the thread prefix and then opens the
 * file if needed and appends under the mutex.
 */
#include "usb_log.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace usbdunvex {

std::u16string FormatLogLine(uint32_t thread_id, const char* message) {
    char prefix[16];
    // Eight hex digits, a colon and a space make 10 characters, so thread 0x1A2C gives "00001a2c:
    // ".
    std::snprintf(prefix, sizeof prefix, "%08x: ", unsigned(thread_id));
    std::u16string line;
    for (const char* p = prefix; *p != 0; ++p) line.push_back(char16_t(uint8_t(*p)));
    // A null message counts as empty. A message cut at the limit also loses its closing newline.
    size_t length = message == nullptr ? 0 : strnlen(message, UsbLog::kMaxMessage);
    // Going through uint8_t avoids sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < length; ++i) line.push_back(char16_t(uint8_t(message[i])));
    return line;
}

UsbLog::UsbLog(std::wstring file_name) : file_name_(std::move(file_name)) {}

UsbLog::~UsbLog() {
    if (file_ != nullptr) CloseHandle(file_);
}

void UsbLog::Write(const char* message) {
    std::u16string line = FormatLogLine(GetCurrentThreadId(), message);
    // Little-endian bytes whatever the host order.
    std::string bytes;
    bytes.reserve(line.size() * 2);
    for (char16_t c : line) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }

    std::lock_guard<std::mutex> lock(mutex_);
    if (!opened_) {
        // Set before the attempt, so a file that cannot be created is not tried again for each
        // message.
        opened_ = true;
        DWORD attributes = GetFileAttributesW(file_name_.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(file_name_.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY |
                                                                       FILE_ATTRIBUTE_SYSTEM |
                                                                       FILE_ATTRIBUTE_TEMPORARY));
        HANDLE file = CreateFileW(file_name_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A failed open leaves file_ null, so the null tests here and in the destructor are
        // enough.
        if (file != INVALID_HANDLE_VALUE) file_ = file;
    }
    if (file_ == nullptr) return;
    DWORD written = 0;
    WriteFile(file_, bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

void UsbLog::Printf(const char* format, ...) {
    char text[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Write(text);
}

UsbLog& Log() {
    static UsbLog log(L"USBdunvex.txt");
    return log;
}

}  // namespace usbdunvex
