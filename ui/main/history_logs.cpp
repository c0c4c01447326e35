/*
 * Walks a folder's .txt files once, picks channel logs by name, and deletes those whose local
 * last-write day number is too far below today's, logging each channel log whether it goes or
 * stays.
 */
#include "history_logs.h"

#include <cwchar>
#include <string>

#include "log_file.h"

// Every month counts as 30 days, so differences are approximate: 1 March minus 28 February gives
// 91 - 88 = 3.
int LogDayNumber(const SYSTEMTIME& date) { return int(date.wYear) * 365 + int(date.wMonth) * 30 + int(date.wDay); }

bool IsChannelLogName(const wchar_t* name) {
    // Index 8 is read below, so nine characters are the minimum; positions 2 to 5 may hold
    // anything.
    if (name == nullptr || wcslen(name) < 9) return false;
    return name[0] == L'c' && name[1] == L'h' && name[6] == L'l' && name[7] == L'o' && name[8] == L'g';
}

unsigned ClearOldChannelLogs(const wchar_t* folder, const SYSTEMTIME& today, CLogFile& log) {
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'\\') base += L'\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((base + L"*.txt").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    log.Print(0, "--------------------------------------------------\r\n");
    log.Print(CLogFile::kTime, "Clear history logfiles:\r\n");
    unsigned deleted = 0;
    do {
        if (!IsChannelLogName(found.cFileName)) continue;
        char narrow[MAX_PATH] = {};
        WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, narrow, MAX_PATH - 1, nullptr, nullptr);
        log.Print(0, "<%s>\r\n", narrow);
        const std::wstring path = base + found.cFileName;
        // DeleteFileW refuses read-only files, so the attribute is cleared first, even on logs
        // that are then kept.
        SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        FILETIME local;
        SYSTEMTIME written;
        FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
        FileTimeToSystemTime(&local, &written);
        log.Print(0, "last modify time: %d-%d-%d\r\n", int(written.wYear), int(written.wMonth), int(written.wDay));
        // A difference of 6 keeps the file, 7 deletes it.
        if (LogDayNumber(today) - LogDayNumber(written) > 6) {
            log.Print(0, "delete...\r\n");
            if (DeleteFileW(path.c_str())) ++deleted;
        }
        log.Print(0, ".\r\n");
    } while (FindNextFileW(search, &found));
    FindClose(search);
    log.Print(CLogFile::kTime, "End!\r\n");
    log.Print(0, "--------------------------------------------------\r\n");
    return deleted;
}
