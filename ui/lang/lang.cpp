/*
 * Keeps the interface texts in one character buffer plus a table of offsets, so a text id is
 * turned into a string by a single lookup. InitLang collects the language names from the data
 * folder, picks one and has SelectLang load it; either a language file or the built-in table fills
 * new arrays, and SwapIn puts them in place together. SetDataFolder has to come first, because the
 * search pattern and the file paths are built from that folder.
 */
#include "lang.h"

#include <windows.h>

#include <new>

#include "fw_file.h"

namespace {
constexpr wchar_t kChineseName[] = L"\u4E2D\u6587";
constexpr wchar_t kEnglishName[] = L"English";
}  // namespace

CLang::CLang() {
    m_langList[0] = kChineseName;
    m_langList[1] = kEnglishName;
}

CLang::~CLang() = default;

void CLang::SetDataFolder(const wchar_t* folder) {
    m_dataFolder = folder ? folder : L"";
    if (!m_dataFolder.empty() && m_dataFolder.back() != L'\\' && m_dataFolder.back() != L'/') m_dataFolder += L'\\';
}

// Sublanguages fall together here: 0x0409 and 0x0809 both become 0x09, which is the form
// GetUpdateText compares with primaryLang.
void CLang::SetUserLanguage(unsigned langId) { m_userLang = langId & 0xFF; }

const wchar_t* CLang::GetLangName(int index) const {
    if (index < 0 || index >= m_langCount) return L"";
    return m_langList[index].c_str();
}

int CLang::InitLang(const wchar_t* name) {
    SetUserLanguage(GetUserDefaultLangID());
    EnumLangFiles((m_dataFolder + L"Lang").c_str());
    // Index 1 is English, so a null, empty or unlisted name ends there.
    int chosen = 1;
    for (int i = 0; i < m_langCount; ++i) {
        if (name && m_langList[i] == name) chosen = i;
    }
    if (!SelectLang(chosen)) {
        LoadDefaultTexts();
        m_curLang = 1;
    }
    return 1;
}

int CLang::EnumLangFiles(const wchar_t* folder) {
    CString pattern = folder ? folder : L"";
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L"*.txt";
    int added = 0;
    CFileFind finder;
    for (bool more = finder.FindFile(pattern.c_str()); more;) {
        // Advancing before the entry is examined lets the continue statements below skip an entry
        // without stalling the loop.
        more = finder.FindNextFile();
        if (finder.IsDirectory()) continue;
        CString title = finder.GetFileTitle();
        if (title == m_langList[0] || title == kEnglishName) continue;
        // Two slots belong to the built-in names, so at most 18 of the 20 can come from files.
        if (m_langCount >= kMaxLanguages) break;
        m_langList[m_langCount++] = title;
        ++added;
    }
    return added;
}

CString CLang::LangFilePath(int index) const {
    return m_dataFolder + FormatString(L"lang\\%s.txt", m_langList[index].c_str());
}

int CLang::SelectLang(int index) {
    if (index == m_curLang || index < 0 || index >= m_langCount) return 0;
    if (!LoadLangFile(LangFilePath(index).c_str())) {
        // Indexes 0 and 1 fall back on the built-in texts when their file does not load; an added
        // language reports failure and the current one stays.
        if (index > 1) return 0;
        LoadDefaultTexts();
    }
    m_curLang = index;
    return 1;
}

// A file is parsed into new storage and only replaces the current texts when all 337 texts
// were found, so a refused file leaves the previous language intact. The scan is bounded by
// the characters read, never by a zero character inside the file.
int CLang::LoadLangFile(const wchar_t* path) {
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite)) return 0;
    const uint64_t size = file.GetLength();
    // The upper limit of 256 MB keeps the byte count within unsigned and each offset within
    // uint32_t.
    if (size == 0 || size > 0x10000000) return 0;
    const size_t chars = static_cast<size_t>(size / 2);
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[chars + 2]());
    std::unique_ptr<uint32_t[]> offsets(new (std::nothrow) uint32_t[kTextCount]());
    if (!buffer || !offsets) return 0;
    if (file.Read(buffer.get(), static_cast<unsigned>(chars * 2)) != chars * 2) return 0;

    size_t pos = 0;
    for (int k = 0; k < kTextCount; ++k) {
        while (pos < chars && buffer[pos] != L'"') ++pos;
        if (pos >= chars) return 0;
        // The offset points just past the opening quote. For "AB" "C" the first offset is 1, the
        // closing quote at 3 becomes the terminator, and the second offset is 6.
        offsets[k] = static_cast<uint32_t>(++pos);
        while (pos < chars && buffer[pos] != L'"') ++pos;
        if (pos >= chars) return 0;
        buffer[pos++] = L'\0';
    }
    SwapIn(std::move(buffer), std::move(offsets));
    return 1;
}

int CLang::LoadDefaultTexts() {
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[kDefaultBufferChars]());
    std::unique_ptr<uint32_t[]> offsets(new (std::nothrow) uint32_t[kTextCount]());
    if (!buffer || !offsets) return 0;
    size_t pos = 0;
    for (int k = 0; k < kTextCount; ++k) {
        const size_t n = wcslen(DefaultLangTexts[k]);
        if (pos + n + 1 > static_cast<size_t>(kDefaultBufferChars)) return 0;
        offsets[k] = static_cast<uint32_t>(pos);
        wmemcpy(&buffer[pos], DefaultLangTexts[k], n);
        pos += n + 1;
    }
    SwapIn(std::move(buffer), std::move(offsets));
    return 1;
}

// Offsets are valid only for the buffer they were made with, so both change here and nowhere else.
void CLang::SwapIn(std::unique_ptr<wchar_t[]> buffer, std::unique_ptr<uint32_t[]> offsets) {
    m_textBuffer = std::move(buffer);
    m_offsets = std::move(offsets);
}

CString CLang::GetString(int id) const {
    if (id < 0 || id >= kTextCount || !m_textBuffer || !m_offsets) return CString();
    return CString(&m_textBuffer[m_offsets[id]]);
}

// Follows the Windows user language, not the one selected in the menu, and falls back on the
// English set.
CString CLang::GetUpdateText(int index) const {
    if (index < 0 || index >= kUpdateTextCount) return CString();
    for (const auto& set : UpdateModeTexts) {
        if (set.primaryLang == m_userLang) return CString(set.texts[index]);
    }
    for (const auto& set : UpdateModeTexts) {
        if (set.primaryLang == LANG_ENGLISH) return CString(set.texts[index]);
    }
    return CString();
}

CString ReadLangNameFromIni(const wchar_t* iniPath) {
    wchar_t value[256] = {};
    GetPrivateProfileStringW(L"Lang", L"Lang", L"", value, 256, iniPath);
    return CString(value);
}

bool WriteLangNameToIni(const wchar_t* iniPath, const wchar_t* name) {
    return WritePrivateProfileStringW(L"Lang", L"Lang", name, iniPath) != FALSE;
}
