/*
 * Writes the complete data to a sibling file, flushes it, and only then renames it over the
 * target, carrying the target's remaining attributes across.
 */
#include "file_replace.h"

#include <windows.h>

bool ReplaceFileContents(const std::wstring& path, const void* data, size_t size) {
    if (path.empty() || size > 0x7FFFFFFF) return false;
    const DWORD cleared = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
    DWORD kept = 0;
    DWORD old = GetFileAttributesW(path.c_str());
    if (old != INVALID_FILE_ATTRIBUTES) {
        if (old & FILE_ATTRIBUTE_DIRECTORY) return false;
        // NORMAL is masked out because it is valid only alone. Read-only plus archive, 0x21,
        // leaves 0x20 to restore, while a plain file leaves 0.
        kept = old & ~cleared & ~FILE_ATTRIBUTE_NORMAL;
        if (old & cleared) SetFileAttributesW(path.c_str(), old & ~cleared);
    }
    std::wstring temporary = path + L".new";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Flushed before the rename, so the target's name never points at bytes not yet on disk.
    BOOL ok = WriteFile(file, data, DWORD(size), &written, nullptr) && written == size && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok || !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (kept != 0) SetFileAttributesW(path.c_str(), kept);
    return true;
}
