// A PC file opened for reading by the downloads, closed on every path (RAII). Internal to dunvex.dll.
#pragma once

#include <windows.h>

#include <cstdint>

#include "channel_test_hooks.h"

namespace dunvex {

class PcFile {
public:
    PcFile() = default;
    ~PcFile() { Close(); }
    PcFile(const PcFile&) = delete;
    PcFile& operator=(const PcFile&) = delete;

    // Opens a file for reading, sharing reads; a folder with backup semantics. False on failure.
    bool Open(const wchar_t* path, bool folder = false) {
        Close();
        handle_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_ != INVALID_HANDLE_VALUE;
    }
    void Close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }

    // The size in bytes; false when it cannot be read.
    bool Size(uint64_t* size) const {
        DWORD high = 0;
        const DWORD low = GetFileSize(handle_, &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
        *size = (uint64_t(high) << 32) | low;
        return true;
    }
    // Reads up to length bytes; false on a read failure (an end of file reads 0 bytes and succeeds).
    bool Read(void* buffer, uint32_t length, uint32_t* read) {
        *read = 0;
        if (InjectedReadFailure()) return false;
        DWORD got = 0;
        const BOOL ok = ReadFile(handle_, buffer, length, &got, nullptr);
        *read = got;
        return ok != FALSE;
    }
    bool Seek(uint32_t offset) {
        return SetFilePointer(handle_, LONG(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    }

private:
    static bool InjectedReadFailure() {
        testing::Overrides& hooks = testing::Hooks();
        if (hooks.fail_file_read_at == 0) return false;
        if (hooks.fail_file_read_at > 1) {
            --hooks.fail_file_read_at;
            return false;
        }
        if (hooks.fail_file_read_count > 0 && --hooks.fail_file_read_count == 0) hooks.fail_file_read_at = 0;
        return true;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace dunvex
