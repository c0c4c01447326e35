/*
 * Holds one path and one Win32 handle, and appends formatted bytes through that handle. SetPath
 * settles the path, OpenForAppend opens it, and Print writes only while the handle is valid, so
 * after a failed open each Print just returns 0. DeleteIfLarger gives up the handle but keeps the
 * path, so logging resumes only after another OpenForAppend or Open.
 */
#include "log_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// The executable's folder with its trailing backslash; empty when it cannot be read.
bool ExecutableFolder(wchar_t* out, size_t room) {
    wchar_t module[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    // A name that does not fit returns the whole buffer size, 261, which is above MAX_PATH, so a
    // cut path is refused like a failed call.
    if (n == 0 || n > MAX_PATH) return false;
    wchar_t* slash = wcsrchr(module, L'\\');
    if (slash == nullptr) return false;
    slash[1] = 0;
    if (wcslen(module) >= room) return false;
    wcscpy(out, module);
    return true;
}

}  // namespace

CLogFile::CLogFile() : m_file(INVALID_HANDLE_VALUE) { memset(m_path, 0, sizeof(m_path)); }

CLogFile::~CLogFile() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

void CLogFile::Open(const wchar_t* path) {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    memset(m_path, 0, sizeof(m_path));
    SetPath(path);
    OpenForAppend();
}

void CLogFile::SetPath(const wchar_t* path) {
    memset(m_path, 0, sizeof(m_path));
    if (path == nullptr) return;
    size_t length = wcslen(path);
    // The length test comes first so that path[1] and path[2] lie inside the text.
    if (length >= 3 && path[1] == L':' && path[2] == L'\\') {
        if (length < kPathChars) wcscpy(m_path, path);
        return;
    }
    wchar_t folder[kPathChars] = {};
    if (!ExecutableFolder(folder, kPathChars)) return;
    // Folder and name together may have 259 characters: a folder of 20 takes a name of 239, and
    // one of 240 leaves the path empty.
    if (wcslen(folder) + length >= kPathChars) return;
    wcscpy(m_path, folder);
    wcscat(m_path, path);
}

int CLogFile::OpenForAppend() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (m_path[0] == 0) return 0;
    // Appending access: every write goes to the current end, also with other writers on the file.
    HANDLE file = CreateFileW(m_path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    m_file = file;
    return 1;
}

int CLogFile::Print(unsigned flags, const char* format, ...) {
    if (m_file == INVALID_HANDLE_VALUE) return 0;
    char line[kLineBytes + 1];
    int used = 0;
    if ((flags & 0xFF) != 0) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        if (flags & kDate)
            used += snprintf(line + used, sizeof(line) - used, "Date: %d-%d-%d ", now.wYear, now.wMonth, now.wDay);
        if (flags & kTime)
            used += snprintf(line + used, sizeof(line) - used, "[%02d:%02d:%02d]", now.wHour, now.wMinute,
                             now.wSecond);
    }
    va_list args;
    va_start(args, format);
    int wanted = vsnprintf(line + used, sizeof(line) - used, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it stored. After the 10-byte time prefix
    // 290 bytes remain, so a 400-byte text counts as 290. A negative result adds nothing, and only
    // the prefix is written.
    if (wanted > 0) used += wanted > kLineBytes - used ? kLineBytes - used : wanted;
    DWORD written = 0;
    return WriteFile(m_file, line, DWORD(used), &written, nullptr);
}

int CLogFile::DeleteIfLarger(unsigned long long limit) {
    // This handle must go first: it has append access, which the read-only sharing of the open
    // below would conflict with. Another object's open log makes that open fail in the same way,
    // giving 0.
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (m_path[0] == 0) return 0;
    HANDLE file = CreateFileW(m_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER size;
    BOOL sized = GetFileSizeEx(file, &size);
    CloseHandle(file);
    if (!sized) return 0;
    if (static_cast<unsigned long long>(size.QuadPart) > limit) {
        DeleteFileW(m_path);
        return 0;
    }
    return 1;
}

void CLogFile::Close() {
    if (m_file == INVALID_HANDLE_VALUE) return;
    Print(kTime, "close file\r\n\r\n\r\n\r\n");
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}
