// The start-up steps of the application that work on files and on burn.ini: the data folder and its
// sub-folders, the start-up copies, the list of configuration files, the channel-count rule and the
// single-instance rule. Paths are formed with bounded formatting; a path that does not fit is a failure,
// never a shortened path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// burn.ini of the data folder, read and written with the profile functions (values up to 255 characters).
class BurnIni {
public:
    explicit BurnIni(std::wstring path) : m_path(std::move(path)) {}
    std::wstring Read(const wchar_t* section, const wchar_t* key) const;
    bool Write(const wchar_t* section, const wchar_t* key, const wchar_t* value) const;
    const std::wstring& path() const { return m_path; }

private:
    std::wstring m_path;
};

// Formats into out (room characters with the terminator); false, with out empty, when it does not fit.
bool FormatBounded(wchar_t* out, size_t room, const wchar_t* format, ...);

// Creates the data folder and its log and Update_Files sub-folders (an existing folder is fine). The
// data folder's path; empty when it is unknown.
std::wstring PrepareDataFolder();

// The program's folder, with its trailing backslash.
std::wstring ProgramFolder();

// One shell copy (no confirmation, no error window, silent), tried a few times. True when it worked.
bool CopyOneFile(const std::wstring& source, const std::wstring& destination);

// Copies every file of programFolder\Update_Files, then programFolder\config.txt, into the data folder
// (replacing older copies). The number of files that could not be copied.
unsigned CopyStartupFiles(const std::wstring& programFolder, const std::wstring& dataFolder);

// The configuration files of a folder: names ending in ".txt" that hold "config" in any case, in the
// order the search returns them, at most kMaxFiles. A name too long for its slot is left out.
struct ConfigFileList {
    static constexpr unsigned kMaxFiles = 10;
    static constexpr unsigned kNameChars = 30;  // 29 characters and a terminator
    unsigned count = 0;
    unsigned selected = 0;
    wchar_t names[kMaxFiles][kNameChars] = {};
};
unsigned FindConfigFiles(const std::wstring& folder, ConfigFileList& list);
// Selects the listed name that equals `chosen` (burn.ini "Config"/"File Name"), else index 0; an
// empty list becomes the one entry "config.txt".
void SelectConfigFile(ConfigFileList& list, const std::wstring& chosen);

// The message shown when a file the operator chose is damaged and was not read; `kept` says what stays.
std::wstring DamagedFileMessage(const std::wstring& name, const wchar_t* kept);
constexpr wchar_t kSettingsKept[] = L"the settings stay as they were.";
constexpr wchar_t kTextsKept[] = L"the texts stay as they were.";

// The channel count the program works with: above 8 or negative becomes 8, 0 becomes 1.
uint32_t ClampChannelCount(uint32_t configured);

// The single-instance rule. Start() is called once per start: it holds a named mutex for the data
// folder, so two quick starts cannot both go on. When another instance holds it (or burn.ini says one
// runs and its window still carries the property burn.ini names), that window is restored and brought
// to the front and Start() returns false. Otherwise it records "Open"="Y" and a new "Prop" and returns
// true; propName receives the property name (ten digits).
class SingleInstance {
public:
    SingleInstance() = default;
    ~SingleInstance() { Release(); }
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool Start(const BurnIni& ini, const std::wstring& dataFolder, wchar_t propName[11]);
    // The instance ends (after "Open"="N" was written).
    void Release();

    // The top-level window that carries the property, or null.
    static HWND FindWindowWithProperty(const wchar_t* propName);

private:
    static bool BringToFront(HWND window);
    HANDLE m_mutex = nullptr;
};
