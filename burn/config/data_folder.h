// The per-user data folder (C:\Users\<user name>\Documents\Halvane) and the resolver that turns a file
// name into a full path inside it. Callable on any thread, before the application object exists.
//
// The application class takes these as its own members by deriving from CDataFolder, so
// CTaviskApp::ResolveDataPath is this function.
#pragma once

#include <string>

class CDataFolder {
public:
    // Longest path the program forms: 259 characters and a terminator.
    static constexpr size_t kMaxPath = 259;

    // Sub-folders of the data folder.
    static constexpr const wchar_t* kUpdateFilesFolder = L"Update_Files";
    static constexpr const wchar_t* kLogFolder = L"log";
    static constexpr const wchar_t* kRamConfigFolder = L"ramconfig";
    static constexpr const wchar_t* kImageFolder = L"Image";

    // The full path of a file name. A name with a drive (second character ':') or a network name (two
    // leading backslashes) is taken as it is; any other name is appended, unchanged, to the data folder.
    // Empty result: an empty or null name, a result longer than kMaxPath characters (refused rather than
    // cut, so that a shortened path can never name another file), or an unknown logon name.
    static std::wstring ResolveDataPath(const wchar_t* name);

    // The data folder itself, without a trailing backslash; empty when the logon name is unknown.
    static std::wstring DataFolderPath();

    // Moves the data folder elsewhere for the rest of the process (an empty text restores the per-user
    // folder). The one place through which tests redirect every file of the program.
    static void SetDataFolderOverride(const std::wstring& folder);
};
