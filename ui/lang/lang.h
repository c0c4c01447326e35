// CLang: the text catalogue of the user interface (337 texts by id), the list of languages
// for the Language menu, and the update-flow texts in the user's own language.
#pragma once

#include <cstdint>
#include <memory>

#include "fw_string.h"

class CLang {
public:
    static constexpr int kTextCount = 337;
    static constexpr int kMaxLanguages = 20;
    static constexpr int kDefaultBufferChars = 16850;
    static constexpr int kUpdateTextCount = 9;

    CLang();
    virtual ~CLang();
    CLang(const CLang&) = delete;
    CLang& operator=(const CLang&) = delete;

    // Folder that holds the "Lang" sub-folder (the data folder); set before InitLang.
    void SetDataFolder(const wchar_t* folder);
    // Keeps the primary language (low 8 bits) of a language identifier for GetUpdateText.
    void SetUserLanguage(unsigned langId);

    int InitLang(const wchar_t* name);
    int EnumLangFiles(const wchar_t* folder);
    int SelectLang(int index);
    int LoadLangFile(const wchar_t* path);
    int LoadDefaultTexts();

    CString GetString(int id) const;
    CString GetUpdateText(int index) const;

    int GetLangCount() const { return m_langCount; }
    int GetCurLang() const { return m_curLang; }
    const wchar_t* GetLangName(int index) const;
    unsigned GetUserLanguage() const { return m_userLang; }

private:
    void SwapIn(std::unique_ptr<wchar_t[]> buffer, std::unique_ptr<uint32_t[]> offsets);
    CString LangFilePath(int index) const;

    std::unique_ptr<wchar_t[]> m_textBuffer;   // texts of the current language, zero-terminated
    std::unique_ptr<uint32_t[]> m_offsets;     // per text id: offset into m_textBuffer
    int m_langCount = 2;
    int m_curLang = -1;
    CString m_langList[kMaxLanguages];
    unsigned m_userLang = 0;
    CString m_dataFolder;
};

extern const wchar_t* const DefaultLangTexts[CLang::kTextCount];

struct UpdateModeTextSet {
    unsigned primaryLang;
    const wchar_t* texts[CLang::kUpdateTextCount];
};
constexpr int UpdateModeLanguageCount = 14;
extern const UpdateModeTextSet UpdateModeTexts[UpdateModeLanguageCount];

// burn.ini "Lang"/"Lang": the selected language's name (empty when not set).
CString ReadLangNameFromIni(const wchar_t* iniPath);
bool WriteLangNameToIni(const wchar_t* iniPath, const wchar_t* name);
