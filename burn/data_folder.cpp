/*
 * Builds full paths from the override when one is set, otherwise from the logon name. Nothing is
 * cached, so a changed override takes effect at the next call.
 */
#include "data_folder.h"

#include <windows.h>

#include <mutex>

namespace {

// Guards g_override. Leaf lock: nothing else is taken while it is held.
std::mutex g_overrideLock;
std::wstring g_override;

// Needs a non-empty name, so that name[1] is at worst the terminator.
bool IsAbsoluteName(const wchar_t* name) {
    return name[1] == L':' || (name[0] == L'\\' && name[1] == L'\\');
}

}  // namespace

std::wstring CDataFolder::DataFolderPath() {
    {
        std::lock_guard<std::mutex> lock(g_overrideLock);
        if (!g_override.empty()) return g_override;
    }
    wchar_t user[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(user, &size) || user[0] == 0) return std::wstring();
    return std::wstring(L"C:\\Users\\") + user + L"\\Documents\\Halvane";
}

std::wstring CDataFolder::ResolveDataPath(const wchar_t* name) {
    if (name == nullptr || name[0] == 0) return std::wstring();
    std::wstring result;
    if (IsAbsoluteName(name)) {
        result = name;
    } else {
        std::wstring folder = DataFolderPath();
        if (folder.empty()) return std::wstring();
        result = folder + L"\\" + name;
    }
    if (result.size() > kMaxPath) return std::wstring();
    return result;
}

void CDataFolder::SetDataFolderOverride(const std::wstring& folder) {
    // ResolveDataPath adds its own backslash, so "D:\T\" is kept as "D:\T". A text of slashes
    // alone becomes empty and restores the per-user folder.
    std::wstring trimmed = folder;
    while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
    std::lock_guard<std::mutex> lock(g_overrideLock);
    g_override = trimmed;
}
