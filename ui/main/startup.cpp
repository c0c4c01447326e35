/*
 * Gets the program ready to run: it makes the data folder, copies the files lying beside the
 * program into it, lists and selects a config file, and admits one instance per data folder.
 * PrepareDataFolder creates the folders, so it belongs before CopyStartupFiles, which takes its
 * source from ProgramFolder. SelectConfigFile works on the list that FindConfigFiles filled. For
 * the single instance a named mutex decides, while a property name passed on through BurnIni leads
 * a second instance to the first one's window.
 */
#include "startup.h"

#include <shellapi.h>

#include <cstdarg>
#include <cwchar>
#include <vector>

#include "data_folder.h"

std::wstring BurnIni::Read(const wchar_t* section, const wchar_t* key) const {
    wchar_t value[256] = {};
    // A missing file, section or key gives an empty string; a value longer than 255 characters is
    // cut.
    GetPrivateProfileStringW(section, key, L"", value, 256, m_path.c_str());
    return value;
}

bool BurnIni::Write(const wchar_t* section, const wchar_t* key, const wchar_t* value) const {
    // A new file starts with the UTF-16 byte-order mark, so that the profile functions keep every
    // character of a value (a language's own name) instead of the ANSI code page's approximation.
    HANDLE file = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails when the file exists, so the mark is written once and existing settings
    // stay. The handle was opened without sharing and must be closed before the profile function
    // opens the file.
    if (file != INVALID_HANDLE_VALUE) {
        static const unsigned char kMark[2] = {0xFF, 0xFE};
        DWORD written = 0;
        WriteFile(file, kMark, sizeof kMark, &written, nullptr);
        CloseHandle(file);
    }
    return WritePrivateProfileStringW(section, key, value, m_path.c_str()) != FALSE;
}

bool FormatBounded(wchar_t* out, size_t room, const wchar_t* format, ...) {
    if (out == nullptr || room == 0) return false;
    va_list args;
    va_start(args, format);
    const int n = vswprintf(out, room, format, args);
    va_end(args);
    // The count leaves out the final zero, so a room of 8 takes at most 7 characters. Text that
    // doesn't fit leaves an empty string, not a shortened one.
    if (n < 0 || size_t(n) >= room) {
        out[0] = 0;
        return false;
    }
    return true;
}

std::wstring PrepareDataFolder() {
    const std::wstring folder = CDataFolder::DataFolderPath();
    if (folder.empty()) return folder;
    // Each level in turn: a fresh profile may lack the Documents folder itself.
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    // The loop stops at each backslash after the drive's, so for C:\Users\me\Data it makes
    // C:\Users and C:\Users\me, and the last level is made here. Results are ignored because a
    // level that exists also reports failure.
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* sub : {CDataFolder::kLogFolder, CDataFolder::kUpdateFilesFolder}) {
        const std::wstring path = CDataFolder::ResolveDataPath(sub);
        if (!path.empty()) CreateDirectoryW(path.c_str(), nullptr);
    }
    return folder;
}

std::wstring ProgramFolder() {
    std::vector<wchar_t> module(32768);
    const DWORD n = GetModuleFileNameW(nullptr, module.data(), DWORD(module.size()));
    // A count equal to the buffer size means the path was cut, and a cut path is refused.
    if (n == 0 || n >= module.size()) return L"";
    std::wstring path(module.data(), n);
    const size_t slash = path.rfind(L'\\');
    // The backslash is kept, C:\Tool\app.exe giving C:\Tool\, because CopyStartupFiles appends
    // names directly to it.
    return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

bool CopyOneFile(const std::wstring& source, const std::wstring& destination) {
    constexpr int kAttempts = 3;
    if (source.size() > CDataFolder::kMaxPath || destination.size() > CDataFolder::kMaxPath) return false;
    // The shell wants each path ended by two zeros.
    std::vector<wchar_t> from(source.begin(), source.end()), to(destination.begin(), destination.end());
    from.insert(from.end(), 2, L'\0');
    to.insert(to.end(), 2, L'\0');
    // Up to three tries, with 100 ms before the second and the third. The structure is built anew
    // each time because the shell writes its abort flag into it.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) Sleep(100);
        SHFILEOPSTRUCTW op = {};
        op.wFunc = FO_COPY;
        op.pFrom = from.data();
        op.pTo = to.data();
        op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;  // 0x0414
        // The shell can return 0 for an operation that was aborted, so the flag is tested too, and
        // the destination must exist before the copy counts as done.
        if (SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted &&
            GetFileAttributesW(destination.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
    }
    return false;
}

unsigned CopyStartupFiles(const std::wstring& programFolder, const std::wstring& dataFolder) {
    unsigned failed = 0;
    // With either folder unknown nothing is tried, and 0 then means no failed copy rather than
    // files copied.
    if (programFolder.empty() || dataFolder.empty()) return failed;
    const std::wstring updateFiles = programFolder + L"Update_Files";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((updateFiles + L"\\*.*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;  // also "." and ".."
            const std::wstring name = found.cFileName;
            // A failed file is counted and the rest are still copied.
            if (!CopyOneFile(updateFiles + L"\\" + name, dataFolder + L"\\Update_Files\\" + name)) ++failed;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    const std::wstring config = programFolder + L"config.txt";
    // A program folder without config.txt is not counted as a failure.
    if (GetFileAttributesW(config.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !CopyOneFile(config, dataFolder + L"\\config.txt"))
        ++failed;
    return failed;
}

namespace {

bool HoldsConfig(const wchar_t* name) {
    const size_t n = wcslen(name);
    // The ending is tested again because the *.txt search can also match a file's short 8.3 name,
    // and so return longer extensions.
    if (n < 4 || _wcsicmp(name + n - 4, L".txt") != 0) return false;
    static const wchar_t kWord[] = L"config";
    // The word may stand anywhere and in any case: MyConfig2.TXT passes, settings.txt does not.
    // Writing i + 6 <= n avoids n - 6, which would wrap for a name of 4 or 5 characters.
    for (size_t i = 0; i + 6 <= n; ++i)
        if (_wcsnicmp(name + i, kWord, 6) == 0) return true;
    return false;
}

}  // namespace

unsigned FindConfigFiles(const std::wstring& folder, ConfigFileList& list) {
    list.count = 0;
    std::wstring pattern = folder;
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L"*.txt";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!HoldsConfig(found.cFileName)) continue;
        if (wcslen(found.cFileName) >= ConfigFileList::kNameChars) continue;  // would be read under another name
        wcscpy(list.names[list.count++], found.cFileName);
    } while (list.count < ConfigFileList::kMaxFiles && FindNextFileW(search, &found));
    FindClose(search);
    return list.count;
}

// Leaves the list with at least one name and a valid selection. The match is case-sensitive; when
// the chosen name is not found, the first entry stays selected.
void SelectConfigFile(ConfigFileList& list, const std::wstring& chosen) {
    list.selected = 0;
    if (list.count == 0) {
        wcscpy(list.names[0], L"config.txt");
        list.count = 1;
        return;
    }
    for (unsigned i = 0; i < list.count; ++i) {
        if (wcsncmp(list.names[i], chosen.c_str(), ConfigFileList::kNameChars) == 0) {
            list.selected = i;
            return;
        }
    }
}

std::wstring DamagedFileMessage(const std::wstring& name, const wchar_t* kept) {
    return L"The file " + name + L" is damaged and was not read; " + kept;
}

uint32_t ClampChannelCount(uint32_t configured) {
    // Read as signed, so 0xFFFFFFFF becomes -1 and gives 8, as 9 does; 0 gives 1 and 5 stays 5.
    const int32_t value = int32_t(configured);
    if (value > 8 || value < 0) return 8;
    if (value == 0) return 1;
    return uint32_t(value);
}

// ---- single instance ----

namespace {

struct PropertySearch {
    const wchar_t* name;
    HWND found;
};

std::wstring MutexName(const std::wstring& dataFolder) {
    // One name per data folder: FNV-1a over the folder in upper case.
    uint32_t hash = 2166136261u;
    for (wchar_t c : dataFolder) {
        // Upper case makes two spellings of the same folder, differing only in case, yield the
        // same mutex name.
        hash ^= uint32_t(towupper(c));
        hash *= 16777619u;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\Halvane.%08X", hash);
    return name;
}

}  // namespace

HWND SingleInstance::FindWindowWithProperty(const wchar_t* propName) {
    // Read returns an empty name until one has been recorded, and that must not start a search.
    if (propName == nullptr || propName[0] == 0) return nullptr;
    for (HWND window = GetWindow(GetDesktopWindow(), GW_CHILD); window != nullptr;
         window = GetWindow(window, GW_HWNDNEXT)) {
        if (GetPropW(window, propName) != nullptr) return window;
    }
    return nullptr;
}

bool SingleInstance::BringToFront(HWND window) {
    if (window == nullptr) return false;
    // Bringing a minimized window to the foreground does not restore it, so that comes first.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return true;
}

bool SingleInstance::Start(const BurnIni& ini, const std::wstring& dataFolder, wchar_t propName[11]) {
    // Drops a handle from an earlier Start, which would otherwise make this instance find its own
    // mutex.
    Release();
    m_mutex = CreateMutexW(nullptr, FALSE, MutexName(dataFolder).c_str());
    // The last error must be read before another call can change it. When no mutex could be
    // created, the start goes on as if alone.
    const bool another = m_mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    if (another) {
        // Closed at once, so that this waiting process doesn't keep the name alive after the first
        // instance ends.
        Release();
        // The other instance may still be on its way to its window: wait a little for it.
        for (int wait = 0; wait < 50; ++wait) {
            // The name is read again in each round, since the first instance may not have recorded
            // it yet. 50 rounds of 100 ms make about five seconds; the result is false either way.
            if (BringToFront(FindWindowWithProperty(ini.Read(L"Open", L"Prop").c_str()))) break;
            Sleep(100);
        }
        return false;
    }
    // The data folder's mutex is new, so no instance of this data folder runs: a "Y" left behind means the
    // last run ended without cleaning up, and a window carrying the recorded property (its name is only a
    // time stamp) belongs to another program.
    ini.Write(L"Open", L"Open", L"Y");
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Five fields of two digits and the final zero fill the 11 characters: 7 March, 14:05:09 gives
    // 0307140509. A later instance finds the window only if it carries a property of this name.
    swprintf(propName, 11, L"%02d%02d%02d%02d%02d", int(now.wMonth), int(now.wDay), int(now.wHour),
             int(now.wMinute), int(now.wSecond));
    ini.Write(L"Open", L"Prop", propName);
    return true;
}

void SingleInstance::Release() {
    if (m_mutex != nullptr) CloseHandle(m_mutex);
    m_mutex = nullptr;
}
