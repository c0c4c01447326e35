/*
 * Builds paths in the data folder. ResolveDataPath joins a relative name to DataFolderPath, which
 * returns the override when one is set and otherwise derives the folder from the Windows user
 * name. Both report failure as an empty string. The override is shared state guarded by one mutex.
 */
#include "data_folder.h"

#include <windows.h>

#include <mutex>

namespace {

// The data folder set by SetDataFolderOverride. Built on first use, so that the configuration's static
// initialiser may resolve paths whatever the order of initialisation. `lock` is a leaf lock.
struct Override {
    std::mutex lock;
    std::wstring folder;
};

Override& TheOverride() {
    static Override instance;
    return instance;
}

bool IsAbsoluteName(const wchar_t* name) {
    // Needs a non-empty name: for a single character, name[1] is the terminator.
    return name[1] == L':' || (name[0] == L'\\' && name[1] == L'\\');
}

}  // namespace

std::wstring CDataFolder::DataFolderPath() {
    {
        Override& o = TheOverride();
        std::lock_guard<std::mutex> lock(o.lock);
        if (!o.folder.empty()) return o.folder;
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
    // The limit covers folder and name together; a longer path is refused, not shortened.
    if (result.size() > kMaxPath) return std::wstring();
    return result;
}

void CDataFolder::SetDataFolderOverride(const std::wstring& folder) {
    // Trailing separators go because ResolveDataPath adds its own. An empty folder switches the
    // override off.
    std::wstring trimmed = folder;
    while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
    Override& o = TheOverride();
    std::lock_guard<std::mutex> lock(o.lock);
    o.folder = trimmed;
}
