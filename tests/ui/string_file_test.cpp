// CString formatting and slicing, and the file and folder-search wrappers.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>

#include "fw_file.h"
#include "fw_string.h"
#include "ui_test_folder.h"

// Runs CString, CFile and CFileFind on fixed inputs and on real files in a TempFolder. The first
// two tests are pure string work: formatting from a table, then slicing, searching, replacing and
// direct buffer access. The last one writes a file, finds it by a search and reads it back, so
// each step relies on the one before.
TEST(FwString, FormatsTheProgramsPatterns) {
    struct Case {
        CString got;
        const wchar_t* want;
    } cases[] = {
        {FormatString(L"%u", 4000000000u), L"4000000000"},
        {FormatString(L"%x", 0xBEEFu), L"beef"},
        {FormatString(L"%08x", 0x1234u), L"00001234"},
        {FormatString(L"%04x", 0xABu), L"00ab"},
        {FormatString(L"%.*f", 2, 3.14159), L"3.14"},
        {FormatString(L"%d", -17), L"-17"},
        {FormatString(L"lang\\%s.txt", L"Deutsch"), L"lang\\Deutsch.txt"},
        {FormatString(L"%02d%02d%02d%02d%02d", 1, 2, 3, 4, 5), L"0102030405"},
        {FormatString(L"%s", std::wstring(3000, L'x').c_str()), nullptr},
    };
    for (const auto& c : cases) {
        if (c.want) {
            EXPECT_EQ(c.got, c.want);
        }
    }
    // Index 8 is the case without a wanted text; its full length shows that long results are not
    // cut.
    EXPECT_EQ(cases[8].got.GetLength(), 3000);
}

// Counts and positions beyond the end are clamped: Left(50) of ten characters gives all ten, and
// Mid(20) gives nothing.
TEST(FwString, SlicesStayInsideTheText) {
    CString s(L"config.txt");
    EXPECT_EQ(s.Left(6), L"config");
    EXPECT_EQ(s.Left(50), L"config.txt");
    EXPECT_EQ(s.Right(3), L"txt");
    EXPECT_EQ(s.Right(0), L"");
    EXPECT_EQ(s.Mid(7), L"txt");
    EXPECT_EQ(s.Mid(20), L"");
    EXPECT_EQ(s.Mid(2, 4), L"nfig");
    // A count below zero (a Find that found nothing) takes nothing.
    EXPECT_EQ(s.Mid(0, s.Find(L'z')), L"");
    EXPECT_EQ(s.Mid(2, -5), L"");
    EXPECT_EQ(s.Left(s.Find(L'z')), L"");
    EXPECT_EQ(s.Find(L".txt"), 6);
    EXPECT_EQ(s.Find(L'z'), -1);
    EXPECT_EQ(s.Find(L'c', 50), -1);
    EXPECT_EQ(s.ReverseFind(L't'), 9);
    EXPECT_EQ(CString(L"MyConfig.TXT").MakeLower(), L"myconfig.txt");
    EXPECT_EQ(CString(L"  a b \r\n").Trim(), L"a b");
    CString r(L"a|b||");
    // Inserted text is not searched again: three bars become six, and the result counts the
    // replacements.
    EXPECT_EQ(r.Replace(L"|", L"||"), 3);
    EXPECT_EQ(r, L"a||b||||");
    CString buf;
    wcscpy(buf.GetBuffer(16), L"abc");
    // wcscpy wrote past the CString's own bookkeeping, so this call has to follow to take the
    // length from the terminator.
    buf.ReleaseBuffer();
    EXPECT_EQ(buf, L"abc");
}

TEST(FwFile, FindListsFilesWithTitlesAndReadsThem) {
    TempFolder dir;
    CFile out;
    ASSERT_TRUE(out.Open((dir / L"one.txt").c_str(), CFile::modeCreate | CFile::modeWrite));
    ASSERT_TRUE(out.Write("12345", 5));
    // The writer must be closed before the later open, whose shareDenyWrite would clash with a
    // handle still open for writing.
    out.Close();
    CreateDirectoryW((dir / L"sub").c_str(), nullptr);

    std::set<std::wstring> files, dirs;
    CFileFind finder;
    for (bool more = finder.FindFile((dir / L"*.*").c_str()); more;) {
        // Loads the current entry and tells whether another follows, so it must run before the
        // getters, and the last entry is still handled when it returns false.
        more = finder.FindNextFile();
        if (finder.IsDots()) continue;
        if (finder.IsDirectory()) {
            dirs.insert(finder.GetFileName());
        } else {
            files.insert(finder.GetFileTitle());
            EXPECT_EQ(finder.GetFilePath(), dir / L"one.txt");
            EXPECT_EQ(finder.GetLength(), 5u);
        }
    }
    EXPECT_EQ(files, std::set<std::wstring>{L"one"});
    EXPECT_EQ(dirs, std::set<std::wstring>{L"sub"});
    EXPECT_FALSE(finder.FindFile((dir / L"*.none").c_str()));

    CFile in;
    ASSERT_TRUE(in.Open((dir / L"one.txt").c_str(), CFile::modeRead | CFile::shareDenyWrite));
    EXPECT_EQ(in.GetLength(), 5u);
    char buf[8] = {};
    // Asking for 8 bytes of a 5-byte file is a short read and no failure; the zeroed buffer
    // terminates the text.
    EXPECT_EQ(in.Read(buf, 8), 5u);
    EXPECT_STREQ(buf, "12345");
    EXPECT_FALSE(CFile().Open((dir / L"missing.txt").c_str(), CFile::modeRead));
}
