// The settings pages' rules without windows: the General page's edit filters and OK checks, the
// Hardware page's chip names and RAM controller word, the Format page's partition rows, and the
// dialog's copy of the configuration that Cancel restores.
#include <gtest/gtest.h>

#include <cstring>

#include "burn_config.h"
#include "config_snapshot.h"
#include "first_password.h"
#include "format_rows.h"
#include "general_input.h"
#include "hardware_input.h"
#include "lang.h"
#include "password_store.h"
#include "resource.h"
#include "ui_test_folder.h"

namespace {

// Checks the rules behind the settings pages by calling their functions directly on strings, row
// lists and configuration objects, with no dialog created. Most of it is table-driven: a case
// holds an input, or a change to a valid one, and a loop compares the outcome with the expected
// text, control or row. The two fixtures load the default texts first, because the validators take
// the catalogue. Later tests store rows in a CBurnConfig, restore a snapshot over a changed one
// and read a start password from a settings file. Show converts a CString so that gtest can print
// it on failure.
std::string Show(const CString& s) { return testing::PrintToString(std::wstring(s)); }

// Runs each filter on the text an edit would hold after typing. The lambdas bind the length limits
// and messages, so filters with different parameters fit one function-pointer type; a lambda that
// captured anything would not convert.
TEST(GeneralFilters, EachFilterCorrectsTheTextItsEditHolds) {
    using namespace general_input;
    // These strings must outlive the cases table, which stores only their c_str() pointers.
    const CString long119(L'x', 119), long118(L'x', 118), long117(L'x', 117);
    // 117 units plus a two-unit surrogate pair make 119. A plain cut at 118 would leave half a
    // character, so the expected text drops the pair whole and ends at 117.
    const CString pairAcross118 = long117 + L"\U0001F600";  // the character's second unit would be the 119th
    const struct {
        const char* name;
        FilterResult (*run)(const CString&);
        const wchar_t* typed;
        bool changed;
        const wchar_t* text;
        // Equal values put the caret behind the kept text. A replaced character is selected
        // instead: "AB-" becomes "AB0" with 2 to 3 selected, so the next key typed overwrites the
        // filler.
        int selStart, selEnd;
        bool message;
    } cases[] = {
        {"hex8 keeps hex", [](const CString& t) { return FilterHex(t, 8, nullptr); }, L"80aF", false, L"", 0, 0, false},
        {"hex8 drops g", [](const CString& t) { return FilterHex(t, 8, nullptr); }, L"12g", true, L"12", 2, 2, false},
        {"hex8 cuts a ninth", [](const CString& t) { return FilterHex(t, 8, nullptr); }, L"123456789", true, L"12345678", 8, 8, false},
        {"hex4 cuts with a message", [](const CString& t) { return FilterHex(t, 4, L"lenght more than 4"); }, L"e1012", true, L"e101", 4, 4, true},
        {"digits drop a letter", [](const CString& t) { return FilterDigits(t); }, L"12a", true, L"12", 2, 2, false},
        {"digits keep digits", [](const CString& t) { return FilterDigits(t); }, L"000123", false, L"", 0, 0, false},
        {"prefix upper-cases", [](const CString& t) { return FilterPrefix(t); }, L"AB1c", true, L"AB1C", 4, 4, false},
        {"prefix replaces a sign", [](const CString& t) { return FilterPrefix(t); }, L"AB-", true, L"AB0", 2, 3, false},
        {"cmdline cuts at 118", [](const CString& t) { return FilterLength(t, 118); }, long119.c_str(), true, long118.c_str(), 118, 118, false},
        {"cmdline cuts before a pair", [](const CString& t) { return FilterLength(t, 118); }, pairAcross118.c_str(), true, long117.c_str(), 117, 117, false},
        {"mac upper-cases", [](const CString& t) { return FilterMac(t, L"m"); }, L"0a", true, L"0A", 2, 2, false},
        {"mac wants a colon", [](const CString& t) { return FilterMac(t, L"m"); }, L"0A-", true, L"0A:", 3, 3, true},
        {"mac replaces a non-hex", [](const CString& t) { return FilterMac(t, L"m"); }, L"0A:1x", true, L"0A:10", 4, 5, false},
        {"mac whole", [](const CString& t) { return FilterMac(t, L"m"); }, L"02:AB:FF", false, L"", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FilterResult r = c.run(c.typed);
        EXPECT_EQ(r.changed, c.changed);
        // For an unchanged text the other columns are not compared.
        if (!c.changed) continue;
        EXPECT_EQ(r.text, c.text) << Show(r.text);
        EXPECT_EQ(r.selStart, c.selStart);
        EXPECT_EQ(r.selEnd, c.selEnd);
        // The table records whether there is a message, not its wording.
        EXPECT_EQ(!r.message.empty(), c.message);
        // A corrected text is left alone by a second pass: the edit's own change does not loop.
        EXPECT_FALSE(c.run(r.text).changed) << Show(r.text);
    }
}

// Supplies one set of fields that passes, so a case has to change no more than the fields it is
// about.
class GeneralChecks : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no message is compared against a
    // catalogue that did not load.
    void SetUp() override { ASSERT_EQ(lang.LoadDefaultTexts(), 1); }
    // Both ranges ascend under equal high parts: MAC 00:00:10 to 00:FF:FF, serial 000100 to
    // 999999. comOpen keeps its default, and the cases about the COM count switch it on
    // themselves.
    general_input::Fields Valid() const {
        general_input::Fields f;
        f.channels = L"3";
        f.macOn = f.serialOn = true;
        f.macStartHigh = f.macEndHigh = L"02:1B:2C";
        f.macStartLow = L"00:00:10";
        f.macEndLow = L"00:FF:FF";
        f.serialStartHigh = f.serialEndHigh = L"AABBCCXXDD";
        f.serialStartLow = L"000100";
        f.serialEndLow = L"999999";
        return f;
    }
    CLang lang;
};

// Also fixes the order of the checks. Shortening the MAC start prefix to 02:1B makes it differ
// from the end prefix as well, yet text 257 is expected and not 262, so length is checked before
// equality. The serial prefix AABB shows the same with 264 before 268.
TEST_F(GeneralChecks, TheFirstFailingCheckNamesItsFieldAndText) {
    using general_input::Fields;
    const struct {
        const char* name;
        // Works on a copy of the valid fields. Where a rule is about the prefix itself, such as
        // the group bit in 01:1B:2C, the case changes start and end together, or the prefixes
        // would differ too.
        void (*change)(Fields&);
        int control;
        int text;  // catalogue id, or 0 for a fixed text
    } cases[] = {
        {"nine channels", [](Fields& f) { f.channels = L"9"; }, IDC_GEN_CHANNELS, 0},
        {"negative channels", [](Fields& f) { f.channels = L"-1"; }, IDC_GEN_CHANNELS, 0},
        {"com count above channels", [](Fields& f) { f.comOpen = true; f.comCount = L"4"; }, IDC_GEN_COM_COUNT, 0},
        {"com count 0", [](Fields& f) { f.comOpen = true; f.comCount = L"0"; }, IDC_GEN_COM_COUNT, 0},
        {"short mac start high", [](Fields& f) { f.macStartHigh = L"02:1B"; }, IDC_GEN_MAC_START_HIGH, 257},
        {"short mac end low", [](Fields& f) { f.macEndLow = L"00:FF"; }, IDC_GEN_MAC_END_LOW, 260},
        {"mac not XX:XX:XX", [](Fields& f) { f.macStartLow = L"00-00-10"; }, IDC_GEN_MAC_START_LOW, 256},
        {"mac with a non-hex digit", [](Fields& f) { f.macEndLow = L"00:FG:FF"; }, IDC_GEN_MAC_END_LOW, 256},
        {"prefixes differ", [](Fields& f) { f.macEndHigh = L"02:1B:2D"; }, IDC_GEN_MAC_START_HIGH, 262},
        {"group bit", [](Fields& f) { f.macStartHigh = f.macEndHigh = L"01:1B:2C"; }, IDC_GEN_MAC_START_HIGH, 325},
        {"zero prefix", [](Fields& f) { f.macStartHigh = f.macEndHigh = L"00:00:00"; }, IDC_GEN_MAC_START_HIGH, 326},
        {"start above end", [](Fields& f) { f.macStartLow = L"01:00:00"; }, IDC_GEN_MAC_START_LOW, 263},
        {"short serial prefix", [](Fields& f) { f.serialStartHigh = L"AABB"; }, IDC_GEN_SERIAL_START_HIGH, 264},
        {"short serial end", [](Fields& f) { f.serialEndLow = L"99"; }, IDC_GEN_SERIAL_END_LOW, 267},
        {"serial number with a letter", [](Fields& f) { f.serialStartLow = L"1a3456"; }, IDC_GEN_SERIAL_START_LOW, 0},
        {"serial prefix with a sign", [](Fields& f) { f.serialStartHigh = f.serialEndHigh = L"AABB-CXXDD"; }, IDC_GEN_SERIAL_START_HIGH, 0},
        {"serial prefixes differ", [](Fields& f) { f.serialEndHigh = L"AABBCCXXDE"; }, IDC_GEN_SERIAL_START_HIGH, 268},
        {"serial start above end", [](Fields& f) { f.serialStartLow = L"999999"; f.serialEndLow = L"000100"; }, IDC_GEN_SERIAL_START_LOW, 269},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case keeps one change from leaking into the next.
        Fields f = Valid();
        c.change(f);
        general_input::Refusal refusal;
        EXPECT_FALSE(general_input::Validate(f, lang, refusal));
        EXPECT_EQ(refusal.control, c.control);
        // For a fixed text only the refusal and its control are checked.
        if (c.text) {
            EXPECT_EQ(refusal.message, lang.GetString(c.text)) << Show(refusal.message);
        }
    }
    general_input::Refusal refusal;
    // The unchanged fields must pass, otherwise the refusals above would say nothing about the
    // changes that caused them.
    EXPECT_TRUE(general_input::Validate(Valid(), lang, refusal));
    // Accepted edges: channel count 0 (saved as 1), start equal to end, the flags off skip their checks.
    Fields edges = Valid();
    edges.channels = L"0";
    edges.macStartLow = edges.macEndLow;
    edges.serialStartLow = edges.serialEndLow;
    EXPECT_TRUE(general_input::Validate(edges, lang, refusal));
    // macOn and serialOn are not set here, so the malformed 01:00 and x are never judged.
    Fields off;
    off.channels = L"8";
    off.macStartHigh = L"01:00";
    off.serialStartLow = L"x";
    EXPECT_TRUE(general_input::Validate(off, lang, refusal));
    // The same object went through three accepted calls and still has no text, so acceptance
    // leaves no message behind.
    EXPECT_EQ(refusal.message, L"");
    EXPECT_EQ(general_input::ClampedCount(L"0"), 1u);
    EXPECT_EQ(general_input::ClampedCount(L"8"), 8u);
    // A text without a number ends at the lower limit, just as 0 does.
    EXPECT_EQ(general_input::ClampedCount(L"abc"), 1u);
}

// Checks the mapping between chip types and names in both directions, then packs and unpacks the
// RAM controller word.
TEST(HardwareRules, ChipNamesAndTheRamControllerWord) {
    using namespace hardware_input;
    EXPECT_EQ(ChipFamilyText(XB_BAY_B), L"XB_BAY");  // a variant shows its family
    EXPECT_EQ(ChipFamilyText(XB_FIR_B), L"XB_FIR");
    EXPECT_EQ(ChipFamilyText(XB_LIME), L"XB_LIME");
    // This type has no family text, and its name is refused below, so both directions agree that
    // the page does not offer it.
    EXPECT_EQ(ChipFamilyText(XB_OAK), L"");
    uint32_t type = 99;
    EXPECT_TRUE(ChipTypeOfText(L"XB_BAY", &type));
    EXPECT_EQ(type, uint32_t(XB_BAY));
    EXPECT_TRUE(ChipTypeOfText(L"xb_yew", &type));  // letter case ignored
    EXPECT_EQ(type, uint32_t(XB_YEW));
    // The marker value is set again so that the last check can show that a refused lookup leaves
    // the output untouched.
    type = 99;
    EXPECT_FALSE(ChipTypeOfText(L"XB_OAK", &type));
    EXPECT_FALSE(ChipTypeOfText(L"", &type));
    EXPECT_EQ(type, 99u);

    // Row 13, column 9, bank 4 of DDR2_32 (kind 0); bank 8 sets bit 9.
    EXPECT_EQ(EncodeRamWord({0, 0, 2, 2}), 0x4800u);
    // Only bankRow goes from 0 to 1, and the word grows by 0x200: 0x4800 + 0x200 = 0x4A00.
    EXPECT_EQ(EncodeRamWord({0, 1, 2, 2}), 0x4A00u);
    // The upper 16 bits are filled to show that they do not disturb the fields. 0x4A03 is the word
    // above plus 3, so kind becomes 3 while the rows stay 1, 2 and 2.
    const RamWord w = DecodeRamWord(0xFFFF4A03u);
    EXPECT_EQ(w.kind, 3);
    EXPECT_EQ(w.bankRow, 1);
    EXPECT_EQ(w.columnRow, 2);
    EXPECT_EQ(w.rowRow, 2);
    EXPECT_EQ(kWordRamTypes[w.kind], 1);  // SDRAM
    // KindUsesClock takes the word's kind and not a RAM type, so the type is converted first. The
    // two numberings differ: kind 3 is RAM type 1.
    EXPECT_FALSE(KindUsesClock(WordKindOfRamType(1)));  // SDRAM
    EXPECT_FALSE(KindUsesClock(WordKindOfRamType(7)));  // m_DDR_32
    EXPECT_TRUE(KindUsesClock(WordKindOfRamType(3)));
    // The round trip over types 0 to 7 shows that each has a kind of its own that leads back to
    // it.
    for (int ram = 0; ram < 8; ++ram) EXPECT_EQ(kWordRamTypes[WordKindOfRamType(ram)], ram);
    // Minus one is no index into kWordRamTypes, so a caller must test for it before looking
    // anything up.
    EXPECT_EQ(WordKindOfRamType(8), -1);
}

class FormatRows : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(lang.LoadDefaultTexts(), 1); }
    // The parameter order is not Row's order: the returned row holds letter, YES/NO flag, Infor,
    // Attibute, size and label, which are columns 1 to 6 in a refusal. The defaults make a row
    // that passes, provided its letter is unique.
    static format_rows::Row R(const wchar_t* letter, const wchar_t* attr = L"PRIMARY", const wchar_t* size = L"8",
                              const wchar_t* label = L"", const wchar_t* infor = L"NORMAL") {
        return {letter, L"NO", infor, attr, size, label};
    }
    CLang lang;
};

// Rows are counted from 0 and columns from 1. Row -1 with column 0 refers to the list as a whole,
// as when it holds too many partitions.
TEST_F(FormatRows, RefusedRowsNameTheirRowAndColumn) {
    using Rows = std::vector<format_rows::Row>;
    std::vector<format_rows::Row> fifteen;
    // The letters run from A to O without a repeat, so the count is the only thing left to refuse.
    for (int i = 0; i < 15; ++i) fifteen.push_back(R(CString(wchar_t(L'A' + i), 1).c_str()));
    const struct {
        const char* name;
        Rows rows;
        bool floatSizes;
        // In the shared-zone case A is PRIMARY and B to F are five SLAVE rows. Four are accepted
        // further down, so the fifth, row index 5, is the one refused, in the Attibute column 4.
        int row, column;
    } cases[] = {
        {"dot in a label", {R(L"A"), R(L"B", L"PRIMARY", L"8", L"SYS.1")}, false, 1, 6},
        {"colon in a label", {R(L"A", L"PRIMARY", L"8", L"A:B")}, false, 0, 6},
        {"digit as a letter", {R(L"1")}, false, 0, 1},
        {"empty letter", {R(L"")}, false, 0, 1},
        {"letter used twice", {R(L"C"), R(L"c")}, false, 1, 1},
        {"unknown Infor", {R(L"C", L"PRIMARY", L"8", L"", L"check")}, false, 0, 3},
        {"empty Attibute", {R(L"C", L"")}, false, 0, 4},
        {"zero size", {R(L"C", L"PRIMARY", L"0")}, false, 0, 5},
        {"size not a number", {R(L"C", L"PRIMARY", L"MB")}, false, 0, 5},
        {"fifteen partitions", fifteen, false, -1, 0},
        {"five partitions share a zone",
         {R(L"A"), R(L"B", L"SLAVE"), R(L"C", L"SLAVE"), R(L"D", L"SLAVE"), R(L"E", L"SLAVE"), R(L"F", L"SLAVE")},
         false, 5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        format_rows::Refusal refusal;
        EXPECT_FALSE(format_rows::Validate(c.rows, c.floatSizes, lang, refusal));
        EXPECT_EQ(refusal.row, c.row);
        EXPECT_EQ(refusal.column, c.column);
    }
    // The table compares positions only; this case also ties the dot in a label to its catalogue
    // text.
    format_rows::Refusal refusal;
    EXPECT_FALSE(format_rows::Validate({R(L"A", L"PRIMARY", L"8", L"a.b")}, false, lang, refusal));
    EXPECT_EQ(refusal.message, lang.GetString(324));
    // Accepted: an underscore, four partitions sharing a zone, zero sizes on LINUX with SPI NOR, 14 rows.
    EXPECT_TRUE(format_rows::Validate({R(L"A", L"PRIMARY", L"8", L"SYS_1"), R(L"B", L"SLAVE"), R(L"C", L"SLAVE"),
                                       R(L"D", L"SLAVE"), R(L"E", L"SLAVE"), R(L"F")},
                                      false, lang, refusal));
    // With floatSizes on, 0.5 and 0 both pass, although a zero size was refused above with it off.
    EXPECT_TRUE(format_rows::Validate({R(L"A", L"PRIMARY", L"0.5"), R(L"b", L"PRIMARY", L"0")}, true, lang, refusal));
    // Dropping O leaves A to N, the longest list that passes.
    fifteen.pop_back();
    EXPECT_TRUE(format_rows::Validate(fifteen, false, lang, refusal));
}

// Store converts the rows' texts into three parallel lists, where one index means the same
// partition in each.
TEST_F(FormatRows, StoredRowsKeepLettersSizesAndLabels) {
    CBurnConfig config;
    format_rows::Store({{L"c", L"YES", L"CHECK", L"SLAVE", L"1.5", L"SYSTEM"},
                        {L"D", L"NO", L"READONLY", L"PRIMARY", L"20", L"ABCDEFGHIJKLMN"}},
                       false, config);
    // These sizes are asserted because the lines below index the lists. A new CBurnConfig already
    // holds five partitions, as the snapshot test shows, so a size of 2 also means that Store
    // replaces the list and does not append.
    ASSERT_EQ(config.partitions.size(), 2u);
    ASSERT_EQ(config.partitionSizes.size(), 2u);
    ASSERT_EQ(config.volumeLabels.size(), 2u);
    const T_PARTION_INFO& p = config.partitions[0];
    // The typed c is stored in upper case, in line with Validate treating C and c as the same
    // letter.
    EXPECT_EQ(p.Disk_Name, 'C');
    EXPECT_EQ(p.bOpenZone, 1);
    // The texts become numbers: CHECK is 1 and READONLY is 2 here, and SLAVE gives ZoneType 1.
    EXPECT_EQ(p.ProtectType, 1);
    EXPECT_EQ(p.ZoneType, 1);
    EXPECT_EQ(p.Size, 1u);  // a whole number of MB outside LINUX with SPI NOR
    EXPECT_EQ(config.partitions[1].ProtectType, 2);
    EXPECT_EQ(config.volumeLabels[0].Disk_Name, 'C');
    EXPECT_STREQ(config.volumeLabels[0].volume_lable, "SYSTEM");
    EXPECT_EQ(config.volumeLabels[1].Disk_Name, 'D');
    // The 14-letter label is cut after K and still ends with a terminator.
    EXPECT_STREQ(config.volumeLabels[1].volume_lable, "ABCDEFGHIJK");  // 11 bytes

    // SizeText gets no flag, just the configuration, so these two values have to agree with the
    // true passed to Store.
    config.platformKind = PLATFORM_LINUX;
    config.chipMode = MEDIUM_SPI_NOR;
    format_rows::Store({{L"A", L"NO", L"NORMAL", L"PRIMARY", L"1.5", L""}}, true, config);
    EXPECT_FLOAT_EQ(config.partitionSizes[0].Size, 1.5f);
    // In this mode the size lives in partitionSizes and the whole-number field is 0, so code that
    // reads sizes must choose the list by mode.
    EXPECT_EQ(config.partitions[0].Size, 0u);
    EXPECT_EQ(format_rows::SizeText(config, 0), L"1.5");
}

TEST(ConfigSnapshot, RestorePutsBackValuesAndRowsButNotThePools) {
    CBurnConfig config;
    // Has to be built before the changes below, because its content is what Restore returns to.
    CConfigSnapshot snapshot(config);
    const uint32_t channels = config.deviceChannel;
    wcscpy(config.platformName, L"LINUX");
    config.platformKind = PLATFORM_LINUX;
    config.chipMode = MEDIUM_SPI_NOR;
    config.chipTestRam = 1;
    config.burned.gpio_used = 0;
    config.deviceChannel = 7;
    // The lists are changed in both directions: five rows are removed here and have to come back,
    // while the two lists filled next were empty and have to be emptied again.
    config.partitions.clear();
    config.downloadToUdisk.resize(3);
    config.nandChips.resize(2);
    strcpy(config.cmdlineData, "console=ttyS0");
    wcscpy(config.macCurrentLow, L"00:00:42");  // the pool's own state
    wcscpy(config.macStartLow, L"00:00:40");
    // Called after the new start value is written, so that Restore leaves 00:00:40 in place while
    // the other settings go back.
    snapshot.KeepMacStartLow(config);  // a reset kept on purpose

    snapshot.Restore(config);
    EXPECT_STREQ(config.platformName, L"RTOS");
    EXPECT_EQ(config.platformKind, uint32_t(PLATFORM_RTOS));
    EXPECT_STREQ(config.platformNameBackup, L"RTOS");  // the working copies follow
    EXPECT_EQ(config.chipMode, uint32_t(MEDIUM_NAND));
    EXPECT_EQ(config.chipTestRam, 0u);
    EXPECT_EQ(config.burned.gpio_used, 1u);
    EXPECT_EQ(config.deviceChannel, channels);
    EXPECT_EQ(config.partitions.size(), 5u);
    EXPECT_TRUE(config.downloadToUdisk.empty());
    EXPECT_TRUE(config.nandChips.empty());
    EXPECT_STREQ(config.cmdlineData, "");
    // This value survives without any call to keep it.
    EXPECT_STREQ(config.macCurrentLow, L"00:00:42");
    EXPECT_STREQ(config.macStartLow, L"00:00:40");
}

// Takes the settings file through its states in order: missing, without the setting, with a normal
// value, with one that is too long. Each step builds on the file left by the one before.
TEST(FirstStartPassword, ComesFromTheInstallationsSettingsFile) {
    TempFolder temp;
    // A full path is needed, since the profile functions look for a bare file name in the Windows
    // folder.
    const std::wstring ini = temp / L"settings.ini";
    EXPECT_EQ(FirstStartPassword(ini), L"");  // no file
    // This call creates the file, so the check for a missing file must come before it.
    WritePrivateProfileStringW(L"Settings", L"Other", L"x", ini.c_str());
    EXPECT_EQ(FirstStartPassword(ini), L"");  // no setting
    WritePrivateProfileStringW(L"Settings", L"First Password", L"Line-7 start", ini.c_str());
    EXPECT_EQ(FirstStartPassword(ini), L"Line-7 start");
    // 24 digits go in and the first 20 come back.
    WritePrivateProfileStringW(L"Settings", L"First Password", L"123456789012345678901234", ini.c_str());
    EXPECT_EQ(FirstStartPassword(ini), L"12345678901234567890");  // a login takes at most 20 characters
    EXPECT_EQ(FirstStartPassword(L""), L"");

    // The file installed beside the program keeps the value this build had built in; both users start with it.
    const std::wstring shipped = FirstStartPassword();
    EXPECT_EQ(shipped, L"wevlo");
    CPasswordStore store(1000);
    EXPECT_TRUE(store.Verify(PASSWORD_USER_PRODUCER, shipped));
    EXPECT_TRUE(store.Verify(PASSWORD_USER_RESEARCHER, shipped));
    // Differs from the accepted text only in the case of its first letter, so the comparison is
    // case-sensitive.
    EXPECT_FALSE(store.Verify(PASSWORD_USER_RESEARCHER, L"Wevlo"));
}

}  // namespace
