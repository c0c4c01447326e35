/*
 * Tests how CLang loads its texts, lists the languages it finds, switches between them and picks
 * the update texts for a user language. The helpers build a language file in memory, turn it into
 * UTF-16 bytes and write it to a temporary folder, from which CLang then reads it. A file must
 * supply 337 texts, ids 0 to 336; one with fewer is refused and the texts already loaded stay. The
 * list tests put such files in a Lang subfolder and call SetDataFolder before InitLang, which
 * needs to know where to look.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "lang.h"
#include "ui_test_folder.h"

namespace {

// Writes the bytes exactly as given, so a test can leave out the byte order mark or end in half a
// character. A failed ASSERT here leaves just this helper, not the calling test.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(h);
}

std::string Utf16(const std::wstring& s) {
    // A wchar_t has two bytes on Windows, stored low byte first. The length comes from size(), so
    // zero characters inside the text are kept.
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// A language file body: texts "<prefix><k>" for k = 0..count-1, one per line with its id.
std::wstring LangBody(int count, const std::wstring& prefix) {
    std::wstring body;
    for (int k = 0; k < count; ++k) body += std::to_wstring(k) + L" \"" + prefix + std::to_wstring(k) + L"\"\r\n";
    return body;
}

void WriteLangFile(const std::wstring& path, int count, const std::wstring& prefix, bool bom = true) {
    WriteBytes(path, (bom ? std::string("\xFF\xFE", 2) : std::string()) + Utf16(LangBody(count, prefix)));
}

}  // namespace

TEST(LangDefaults, BuiltInEnglishTexts) {
    CLang lang;
    // Without loaded texts a lookup gives an empty string, as it does below for the ids -1 and
    // 337, just outside the range.
    EXPECT_EQ(lang.GetString(0), L"");  // nothing loaded yet
    ASSERT_EQ(lang.LoadDefaultTexts(), 1);
    EXPECT_EQ(lang.GetString(0), L"Tavisk");
    EXPECT_EQ(lang.GetString(56), L"Ready");
    EXPECT_EQ(lang.GetString(97), L"");
    EXPECT_EQ(lang.GetString(153), L"");
    EXPECT_EQ(lang.GetString(255), L"pls input the num must be 0~9\uFF0CA~F\uFF0Ca~f");
    EXPECT_EQ(lang.GetString(336), L"start upload spiflash all data");
    EXPECT_EQ(lang.GetString(337), L"");
    EXPECT_EQ(lang.GetString(-1), L"");
}

struct ParseCase {
    const char* name;
    std::string bytes;
    bool accepted;
    std::vector<std::pair<int, std::wstring>> expect;  // checked when accepted
};

TEST(LangFile, ParserTable) {
    const std::string bom("\xFF\xFE", 2);
    std::wstring withBreak = LangBody(337, L"t");
    // The quotes are part of the search, so "t5" cannot match inside "t50"; the 4 replaced
    // characters are the two quotes and t5.
    withBreak.replace(withBreak.find(L"\"t5\""), 4, L"\"line one\r\nline two\"");
    std::wstring withEmpty = LangBody(337, L"t");
    withEmpty.replace(withEmpty.find(L"\"t7\""), 4, L"\"\"");
    // 336 complete texts and an unclosed one: the last does not count, so the file is one short
    // and refused.
    std::wstring unclosed = LangBody(336, L"t") + L"336 \"never closed";
    std::wstring withNul = LangBody(337, L"t");
    // The length 5 is given because the literal holds a zero character, at which the string would
    // otherwise end. The text then reads back as "a", and the next one is unharmed.
    withNul.replace(withNul.find(L"\"t9\""), 4, std::wstring(L"\"a\0b\"", 5));

    const std::vector<ParseCase> cases = {
        {"337 texts with BOM", bom + Utf16(LangBody(337, L"de")), true, {{0, L"de0"}, {336, L"de336"}}},
        {"337 texts without BOM", Utf16(LangBody(337, L"x")), true, {{0, L"x0"}, {200, L"x200"}}},
        {"336 texts", bom + Utf16(LangBody(336, L"de")), false, {}},
        {"closing quote of the last text missing", bom + Utf16(unclosed), false, {}},
        {"extra texts ignored", bom + Utf16(LangBody(400, L"e")), true, {{336, L"e336"}}},
        {"line break inside quotes", bom + Utf16(withBreak), true, {{5, L"line one\r\nline two"}, {6, L"t6"}}},
        {"empty text", bom + Utf16(withEmpty), true, {{7, L""}, {8, L"t8"}}},
        {"zero character inside a text", bom + Utf16(withNul), true, {{9, L"a"}, {10, L"t10"}}},
        {"odd byte count", bom + Utf16(LangBody(337, L"o")) + std::string("\x22", 1), true, {{336, L"o336"}}},
        {"empty file", std::string(), false, {}},
        {"one byte", std::string("\x22", 1), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        WriteBytes(dir / L"l.txt", c.bytes);
        CLang lang;
        // The built-in texts are loaded first, so that a refused file can be shown to leave them
        // in place.
        ASSERT_EQ(lang.LoadDefaultTexts(), 1);
        EXPECT_EQ(lang.LoadLangFile((dir / L"l.txt").c_str()), c.accepted ? 1 : 0);
        if (c.accepted) {
            for (const auto& [id, text] : c.expect) EXPECT_EQ(lang.GetString(id), text) << "id " << id;
        } else {
            // The previous language stays whole.
            EXPECT_EQ(lang.GetString(0), L"Tavisk");
            EXPECT_EQ(lang.GetString(336), L"start upload spiflash all data");
        }
    }
}

TEST(LangFile, MissingFileRefused) {
    TempFolder dir;
    CLang lang;
    EXPECT_EQ(lang.LoadLangFile((dir / L"none.txt").c_str()), 0);
    // A failed load does not bring in the built-in texts by itself.
    EXPECT_EQ(lang.GetString(0), L"");
}

class LangList : public ::testing::Test {
protected:
    void SetUp() override { CreateDirectoryW((dir / L"Lang").c_str(), nullptr); }
    std::wstring LangPath(const std::wstring& name) { return dir / (L"Lang\\" + name + L".txt"); }
    TempFolder dir;
};

TEST(LangListNoFolder, TwoBuiltInLanguagesAndEnglishCurrent) {
    TempFolder dir;
    CLang lang;
    lang.SetDataFolder(dir.path().c_str());
    EXPECT_EQ(lang.InitLang(L""), 1);
    ASSERT_EQ(lang.GetLangCount(), 2);
    EXPECT_STREQ(lang.GetLangName(0), L"\u4E2D\u6587");
    EXPECT_STREQ(lang.GetLangName(1), L"English");
    EXPECT_EQ(lang.GetCurLang(), 1);
    EXPECT_EQ(lang.GetString(0), L"Tavisk");
    // Chinese has no file either: the built-in texts are used and it becomes current.
    EXPECT_EQ(lang.SelectLang(0), 1);
    EXPECT_EQ(lang.GetCurLang(), 0);
    EXPECT_EQ(lang.GetString(1), L"Update Mode");
}

TEST_F(LangList, GermanFileSelectedInBurnIni) {
    WriteLangFile(LangPath(L"Deutsch"), 337, L"de");
    const std::wstring ini = dir / L"burn.ini";
    // The name goes through the ini file and back, so writing and reading it are tested along with
    // the selection.
    ASSERT_TRUE(WriteLangNameToIni(ini.c_str(), L"Deutsch"));
    CLang lang;
    lang.SetDataFolder(dir.path().c_str());
    lang.InitLang(ReadLangNameFromIni(ini.c_str()).c_str());
    // The two built-in languages hold indexes 0 and 1, so the file found becomes index 2.
    ASSERT_EQ(lang.GetLangCount(), 3);
    EXPECT_STREQ(lang.GetLangName(2), L"Deutsch");
    EXPECT_EQ(lang.GetCurLang(), 2);
    EXPECT_EQ(lang.GetString(18), L"de18");
    // Selecting the current language again switches nothing.
    EXPECT_EQ(lang.SelectLang(2), 0);
    // With three languages the last index is 2, so 3 is out of range and refused.
    EXPECT_EQ(lang.SelectLang(3), 0);
}

TEST_F(LangList, RefusedFileKeepsPreviousLanguage) {
    WriteLangFile(LangPath(L"Deutsch"), 337, L"de");
    WriteLangFile(LangPath(L"Francais"), 336, L"fr");
    CLang lang;
    lang.SetDataFolder(dir.path().c_str());
    lang.InitLang(L"Deutsch");
    ASSERT_EQ(lang.GetCurLang(), 2);
    const int fr = wcscmp(lang.GetLangName(2), L"Francais") == 0 ? 2 : 3;
    // The two files share indexes 2 and 3, whose sum is 5, so if fr is 3, de is 2.
    const int de = 5 - fr;
    EXPECT_EQ(lang.SelectLang(fr), 0);
    EXPECT_EQ(lang.GetCurLang(), de);
    EXPECT_EQ(lang.GetString(336), L"de336");
    // English without a file falls back to the built-in texts.
    EXPECT_EQ(lang.SelectLang(1), 1);
    EXPECT_EQ(lang.GetString(336), L"start upload spiflash all data");
}

TEST_F(LangList, RefusedStartLanguageFallsBackToEnglish) {
    WriteLangFile(LangPath(L"Francais"), 336, L"fr");
    CLang lang;
    lang.SetDataFolder(dir.path().c_str());
    // The start still succeeds although the file is one text short, because English takes its
    // place.
    EXPECT_EQ(lang.InitLang(L"Francais"), 1);
    EXPECT_EQ(lang.GetUserLanguage(), GetUserDefaultLangID() & 0xFFu);
    // The refused file stays in the list: it is listed by its name, and its content is judged when
    // it is selected.
    ASSERT_EQ(lang.GetLangCount(), 3);
    EXPECT_EQ(lang.GetCurLang(), 1);
    EXPECT_EQ(lang.GetString(0), L"Tavisk");
    EXPECT_EQ(lang.GetString(336), L"start upload spiflash all data");
}

TEST_F(LangList, EnglishFileNotListedTwiceButUsed) {
    WriteLangFile(LangPath(L"English"), 337, L"en");
    CLang lang;
    lang.SetDataFolder(dir.path().c_str());
    lang.InitLang(L"English");
    // The file shares the entry of the built-in English, so the count stays 2, but its texts
    // replace the built-in ones.
    EXPECT_EQ(lang.GetLangCount(), 2);
    EXPECT_EQ(lang.GetCurLang(), 1);
    EXPECT_EQ(lang.GetString(3), L"en3");
}

TEST_F(LangList, TwentyFiveFilesListTwenty) {
    for (int i = 0; i < 25; ++i) WriteLangFile(LangPath(L"L" + std::to_wstring(100 + i)), 337, L"x");
    CLang lang;
    // The result is the number of names added. The list holds 20, two of them built in, so 18 of
    // the 25 files fit and a second search adds none.
    EXPECT_EQ(lang.EnumLangFiles((dir / L"Lang").c_str()), 18);
    EXPECT_EQ(lang.GetLangCount(), 20);
    EXPECT_EQ(lang.EnumLangFiles((dir / L"Lang").c_str()), 0);
}

TEST(LangUpdateTexts, ChosenByPrimaryLanguage) {
    struct Case {
        // A full language id with its sublanguage. Both German variants get German texts, and
        // Korean, which has no set of its own, gets the English ones.
        unsigned langId;
        int index;
        const wchar_t* text;
    } cases[] = {
        {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), 1, L"Weiter"},
        {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_SWISS), 7, L"Erneut versuchen"},
        {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_SWISS), 8, L"Import failed."},
        {MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN), 1, L"Next"},
        {MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN), 0, L"Please power off your Halvane\n using the On/Off button."},
        {MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), 8, L"Echec de l'importation."},
        {MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), 5, L"\u7D42\u4E86"},
        {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 3,
         L"You can now release the + button: the update is in progress. \nPlease wait."},
    };
    for (const auto& c : cases) {
        CLang lang;
        lang.SetUserLanguage(c.langId);
        EXPECT_EQ(lang.GetUpdateText(c.index), c.text) << std::hex << c.langId;
    }
    CLang lang;
    // The valid indexes are 0 to 8, so 9 is the first one past the end.
    EXPECT_EQ(lang.GetUpdateText(9), L"");
}

TEST(LangUpdateTexts, EveryLanguageHasNineTextsNamingTheDevice) {
    for (const auto& set : UpdateModeTexts) {
        // This must come before the search below, since building a std::wstring from a null
        // pointer is undefined.
        for (int i = 0; i < CLang::kUpdateTextCount; ++i) ASSERT_NE(set.texts[i], nullptr);
        for (int i : {0, 2, 4}) EXPECT_NE(std::wstring(set.texts[i]).find(L"Halvane"), std::wstring::npos);
    }
}
