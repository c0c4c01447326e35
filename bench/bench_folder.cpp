/*
 * Builds a folder path from the running program's own path, bench.exe giving bench.run, creates it
 * if needed and makes it current.
 */
#include "bench_folder.h"

#include <windows.h>

#include <string>

namespace bench {

bool EnterOwnFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    std::wstring folder = path;
    const size_t dot = folder.rfind(L'.');
    // A dot before the last backslash belongs to a folder name.
    if (dot != std::wstring::npos && dot > folder.rfind(L'\\')) folder.resize(dot);
    folder += L".run";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    return SetCurrentDirectoryW(folder.c_str()) != FALSE;
}

}  // namespace bench
