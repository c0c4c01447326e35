// The application's start-up steps on files: the configuration-file list, the channel-count rule, the
// single-instance rule with burn.ini, the start-up copies and the removal of old channel logs.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

#include "history_logs.h"
#include "log_file.h"
#include "main_test_support.h"
#include "startup.h"

namespace {

// A set makes the comparison independent of the order in which the folder lists its files. Only
// the first count entries are read, as the rest of the array holds no result.
std::set<std::wstring> Listed(const ConfigFileList& list) {
    std::set<std::wstring> names;
    for (unsigned i = 0; i < list.count; ++i) names.insert(list.names[i]);
    return names;
}

TEST(ConfigFiles, NamesWithConfigInAnyCaseAreListedUpToTenAndLongNamesAreLeftOut) {
    main_test::TempDir dir;
    // The last two names each miss one half of the rule: notes.txt lacks the word and config.ini
    // lacks the extension.
    for (const wchar_t* name : {L"config.txt", L"MyCONFIG_b.TXT", L"cOnFiG2.txt", L"notes.txt", L"config.ini"})
        dir.WriteFile(name, 1);
    dir.WriteFile(L"config_with_a_name_of_thirty_chars.txt", 1);  // 38 characters: would be cut
    ConfigFileList list;
    EXPECT_EQ(FindConfigFiles(dir.path(), list), 3u);
    EXPECT_EQ(Listed(list), (std::set<std::wstring>{L"config.txt", L"MyCONFIG_b.TXT", L"cOnFiG2.txt"}));

    // With the three names from before, twelve files now match, so the search must stop at the
    // size of the array.
    for (int i = 0; i < 9; ++i) dir.WriteFile(L"config_" + std::to_wstring(i) + L".txt", 1);
    EXPECT_EQ(FindConfigFiles(dir.path(), list), ConfigFileList::kMaxFiles);
}

TEST(ConfigFiles, TheChosenNameIsSelectedAndAMissingOneGivesTheFirst) {
    ConfigFileList list;
    list.count = 2;
    wcscpy(list.names[0], L"config.txt");
    wcscpy(list.names[1], L"config_b.txt");
    SelectConfigFile(list, L"config_b.txt");
    EXPECT_EQ(list.selected, 1u);
    // The selection stood at 1 from the call before, so a name that is not found has to set it
    // back to 0 and not just leave it alone.
    SelectConfigFile(list, L"gone.txt");
    EXPECT_EQ(list.selected, 0u);

    ConfigFileList empty;
    // An empty list receives the default name and not the requested one, so that the selected
    // index has an entry to point at.
    SelectConfigFile(empty, L"config_b.txt");
    EXPECT_EQ(empty.count, 1u);
    EXPECT_STREQ(empty.names[0], L"config.txt");
}

TEST(ChannelCount, IsKeptWithinOneToEight) {
    const struct {
        // The value is unsigned, so -3 arrives as 4294967293 and is cut to 8, not raised to 1.
        // Only a real 0 becomes 1.
        uint32_t configured, used;
    } cases[] = {{12, 8}, {8, 8}, {1, 1}, {0, 1}, {uint32_t(-3), 8}, {5, 5}};
    for (const auto& c : cases) EXPECT_EQ(ClampChannelCount(c.configured), c.used) << int32_t(c.configured);
}

// The mark in burn.ini alone does not refuse a start; a window carrying the recorded property must
// exist as well. The test goes through three states in order: mark without window, mark with
// window, and first instance ended.
TEST(SingleInstance, AStaleMarkStartsAndRecordsANewPropertyAndASecondStartIsRefused) {
    main_test::TempDir dir;
    const BurnIni ini(dir / L"burn.ini");
    ini.Write(L"Open", L"Open", L"Y");
    ini.Write(L"Open", L"Prop", L"0101010101");  // no window carries it: the last run crashed
    SingleInstance first;
    // Ten characters and the closing zero.
    wchar_t prop[11] = {};
    ASSERT_TRUE(first.Start(ini, dir.path(), prop));
    EXPECT_EQ(wcslen(prop), 10u);
    EXPECT_EQ(ini.Read(L"Open", L"Prop"), prop);
    EXPECT_EQ(ini.Read(L"Open", L"Open"), L"Y");

    // The first instance's window carries the property: a second start brings it back and ends.
    WNDCLASSW cls = {};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"HalvaneFirstInstance";
    RegisterClassW(&cls);
    HWND window = CreateWindowExW(0, cls.lpszClassName, L"first", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, cls.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    // The value must not be null, because GetPropW answers null for a missing property and the two
    // could not be told apart.
    SetPropW(window, prop, HANDLE(1));
    // Minimised first, so that the restore by the second start can be seen.
    ShowWindow(window, SW_MINIMIZE);
    SingleInstance second;
    wchar_t other[11] = {};
    EXPECT_FALSE(second.Start(ini, dir.path(), other));
    EXPECT_FALSE(IsIconic(window)) << "the running instance is restored";
    // Windows expects a program to remove the properties it set before the window is destroyed.
    RemovePropW(window, prop);
    DestroyWindow(window);

    // Once the first has ended, a new start goes on.
    first.Release();
    SingleInstance third;
    EXPECT_TRUE(third.Start(ini, dir.path(), other));
}

TEST(StartupCopies, UpdateFilesAndConfigReplaceOlderCopies) {
    main_test::TempDir program, data;
    program.MakeDir(L"Update_Files");
    data.MakeDir(L"Update_Files");
    program.WriteFile(L"Update_Files\\producer.bin", 0, "new producer");
    program.WriteFile(L"config.txt", 0, "new config");
    data.WriteFile(L"Update_Files\\producer.bin", 0, "old");
    data.WriteFile(L"config.txt", 0, "old");
    std::wstring dataFolder = data.path();
    // Drops the trailing separator, so the data folder is passed without one while the program
    // folder keeps its own.
    dataFolder.pop_back();
    EXPECT_EQ(CopyStartupFiles(program.path(), dataFolder), 0u);
    EXPECT_EQ(main_test::ReadNarrowFile(data / L"Update_Files\\producer.bin"), "new producer");
    EXPECT_EQ(main_test::ReadNarrowFile(data / L"config.txt"), "new config");
}

// Today is the 20th at 00:00 and the files are from noon. The one from the 13th is only six and a
// half days old by the clock but must go, since 20 - 13 = 7. The one from the 14th gives 6 and
// stays.
TEST(HistoryLogs, AChannelLogSevenDaysOldByTheDayRuleGoesAndOneSixDaysOldStays) {
    main_test::TempDir dir;
    SYSTEMTIME today = {};
    today.wYear = 2024, today.wMonth = 5, today.wDay = 20;
    const struct {
        const wchar_t* name;
        WORD day;
        bool kept;
    } cases[] = {{L"ch[1]_log2024_05_13.txt", 13, false},
                 {L"ch[2]_log2024_05_14.txt", 14, true},
                 {L"frm_log.txt", 1, true},  // not a channel log
                 {L"ch.txt", 1, true}};      // too short to be one
    for (const auto& c : cases) {
        dir.WriteFile(c.name, 10);
        SYSTEMTIME written = today;
        written.wDay = c.day;
        // Noon leaves room on both sides, so an hour's shift in the conversion between local time
        // and UTC cannot move the file to another day.
        written.wHour = 12;
        FILETIME local, utc;
        SystemTimeToFileTime(&written, &local);
        LocalFileTimeToFileTime(&local, &utc);
        // The time is set after the content is written, because writing would set it to now. The
        // handle shares nothing, so it must be closed before the clearing can delete the file.
        HANDLE file = CreateFileW((dir / c.name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        SetFileTime(file, nullptr, nullptr, &utc);
        CloseHandle(file);
    }
    CLogFile log;
    log.Open((dir / L"frm_log.txt").c_str());
    // Both names that are not channel logs date from the 1st, so age alone would remove them. A
    // result of 1 shows that the name is checked too.
    EXPECT_EQ(ClearOldChannelLogs(dir.path().c_str(), today, log), 1u);
    for (const auto& c : cases)
        EXPECT_EQ(GetFileAttributesW((dir / c.name).c_str()) != INVALID_FILE_ATTRIBUTES, c.kept) << c.name;
}

}  // namespace
