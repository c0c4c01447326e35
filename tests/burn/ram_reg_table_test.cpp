// RAM register tables: the file reader's limits, the fix-ups, defaults, the writer and the shared table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "burn_config.h"
#include "burn_test_files.h"
#include "data_folder.h"
#include "ram_reg_table.h"

namespace {

std::string DataLine(uint32_t addr, uint32_t value) {
    char line[64];
    snprintf(line, sizeof(line), "0x%08x, 0x%08x,    //remark\r\n", addr, value);
    return line;
}

std::string RamFile(const std::vector<T_RAM_REG>& entries, const std::string& tail = "[END]\r\n") {
    std::string text = "# remark\r\n// remark\r\n\r\n[CONFIG_BRAND]\r\n[ CONFIG_DATA]\r\n";
    for (const T_RAM_REG& e : entries) text += DataLine(e.addr, e.value);
    return text + tail;
}

std::vector<T_RAM_REG> Numbered(size_t count, uint32_t base) {
    std::vector<T_RAM_REG> entries;
    for (size_t i = 0; i < count; ++i) entries.push_back({0x30000000u + uint32_t(i) * 4, base + uint32_t(i)});
    return entries;
}

class RamTable : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = burn_test::FreshFolder(L"ram");
        CreateDirectoryW((m_folder + L"ramconfig").c_str(), nullptr);
        burn_test::FreshFolder(L"ram\\ramconfig");
        CDataFolder::SetDataFolderOverride(m_folder);
        Unload();
    }
    void TearDown() override { CDataFolder::SetDataFolderOverride(L""); }

    // Leaves the shared table empty and not loaded, as at the start of the program.
    void Unload() {
        ResetRamRegTable();
        T_RAM_REG out[kRamRegSlots];
        ASSERT_EQ(CopyRamRegTable(out), 0u);
    }

    int ReadText(const std::string& text) {
        std::wstring path = m_folder + L"case.txt";
        burn_test::WriteBytes(path, text);
        return ReadRamConfigFile(path.c_str());
    }

    std::wstring m_folder;
};

}  // namespace

TEST_F(RamTable, FileReaderAcceptsAndRefuses) {
    std::string padded127 = RamFile(Numbered(127, 0x100));
    std::string remarkPad(kRamConfigMaxBytes - padded127.size(), '#');
    std::string exactly10240 = remarkPad.substr(0, remarkPad.size() - 2) + "\r\n" + padded127;
    ASSERT_EQ(exactly10240.size(), kRamConfigMaxBytes);
    struct Case { const char* what; std::string text; int result; uint32_t count; } cases[] = {
        {"127 entries", RamFile(Numbered(127, 0x100)), 1, 127},
        {"128 entries", RamFile(Numbered(128, 0x100)), 0, 0},
        {"10,240 bytes", exactly10240, 1, 127},
        {"10,241 bytes", "#" + exactly10240, 0, 0},
        {"a line starting with a blank", " " + RamFile(Numbered(2, 1)), 0, 0},
        {"a remark inside the data", RamFile(Numbered(2, 1), "# no\r\n[END]\r\n"), 0, 0},
        {"no closing heading", RamFile(Numbered(2, 1), ""), 0, 0},
        {"unknown heading", "[OTHER]\r\n" + RamFile(Numbered(2, 1)), 0, 0},
        {"comma at 22", "[CONFIG_DATA]\r\n0x00000001 0x000000002,//\r\n[END]\r\n", 1, 1},
        {"short data line", "[CONFIG_DATA]\r\n0x1, 0x2\r\n[END]\r\n", 0, 0},
        {"short value stays in its line", "[CONFIG_DATA]\r\n0x00000010,7\r\n0x00000020,8\r\n[END]", 1, 2},
        {"a later section starts again", RamFile(Numbered(3, 1)) + "[CONFIG_DATA]\r\n" + DataLine(1, 2) + "[END]\r\n",
         1, 1},
        {"blank lines ending in LF alone", "\n[CONFIG_DATA]\n" + DataLine(1, 2) + "[END]\n\n\n", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Unload();
        EXPECT_EQ(ReadText(c.text), c.result);
        T_RAM_REG out[kRamRegSlots];
        EXPECT_EQ(CopyRamRegTable(out), c.count);
    }
    // Values are read by position: address in 0..9, value in 11..21.
    Unload();
    ASSERT_EQ(ReadText("[CONFIG_DATA]\r\n0x00000010,7\r\n0x2000e000, 0x12345678,    //x\r\n[END]"), 1);
    T_RAM_REG out[kRamRegSlots];
    ASSERT_EQ(CopyRamRegTable(out), 2u);
    EXPECT_EQ(out[0].addr, 0x10u);
    EXPECT_EQ(out[0].value, 7u);
    EXPECT_EQ(out[1].addr, 0x2000E000u);
    EXPECT_EQ(out[1].value, 0x12345678u);
    // A file without a data section reads and leaves the table as it was.
    EXPECT_EQ(ReadText("# only remarks\r\n[CONFIG_BRAND]\r\n"), 1);
    EXPECT_EQ(CopyRamRegTable(out), 2u);
}

// A refused file changes nothing: the table stays as the last file that was read whole left it, whether
// the fault comes before, inside or after a data section.
TEST_F(RamTable, RefusedFileLeavesTheTableAsItWas) {
    ASSERT_EQ(ReadText(RamFile(Numbered(3, 0x700))), 1);
    const std::string cases[] = {
        RamFile(Numbered(2, 1), "[END]\r\n\t\r\n"),        // a line after the section that no rule allows
        RamFile(Numbered(2, 1), "[END]\r\n[OTHER]\r\n"),     // an unknown heading after it
        RamFile(Numbered(2, 1), "0x1\r\n[END]\r\n"),         // a bad line inside it
        RamFile(Numbered(128, 1)),                            // too many entries
        RamFile(Numbered(2, 1), ""),                          // no closing heading
        RamFile(Numbered(2, 1)) + "[CONFIG_DATA]\r\n",         // a second section that does not end
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(ReadText(text), 0) << text;
        T_RAM_REG out[kRamRegSlots];
        ASSERT_EQ(CopyRamRegTable(out), 3u) << text;
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(out[i].value, 0x700 + i);
    }
    // Chip types 8 and 15 burn with the table, so a refused file must not have replaced it either.
    CBurnConfig config;
    T_RAM_REG list[kRamRegSlots];
    ASSERT_EQ(ReadText(RamFile(Numbered(2, 1), "[END]\r\nX\r\n")), 0);
    EXPECT_EQ(LoadRamRegTable(config, XB_ASH, list), 3);
}

TEST_F(RamTable, FixupArithmetic) {
    CBurnConfig config;
    // Clock fix-up A (other chip types, DDR16) at 124 MHz: UART divisor 124e6 / 115200 - 1.
    config.ramType = 2;
    config.chipClock = 124;
    T_RAM_REG a[] = {{0x080000DC, 0x0000}, {0x08000004, 0xFFFFFFFF}, {0x20026000, 0xABCD0000}, {0x2002D004, 0xF0}};
    ASSERT_TRUE(ApplyRamFixups(config, XB_BAY, a, 4));
    EXPECT_EQ(a[1].value, 0xFFFFFFC0u | (124 * 1 * 2 / 4 - 45));
    EXPECT_EQ(a[2].value, 0xABCD0000u | 1075);
    EXPECT_EQ(a[3].value, 0xF4u);  // 32 MB
    // Chip type 3 then fixes the clock register.
    T_RAM_REG lime[] = {{0x080000DC, 0x0000}, {0x08000004, 0}};
    ASSERT_TRUE(ApplyRamFixups(config, XB_LIME, lime, 2));
    EXPECT_EQ(lime[1].value, 0x21000u);
    // Its clock register needs no multiplier (the value is replaced whole); a second one still does.
    T_RAM_REG limeNoMultiplier[] = {{0x08000004, 0x5}, {0x20026000, 0}};
    ASSERT_TRUE(ApplyRamFixups(config, XB_LIME, limeNoMultiplier, 2));
    EXPECT_EQ(limeNoMultiplier[0].value, 0x21000u);
    EXPECT_EQ(limeNoMultiplier[1].value, 1075u);
    T_RAM_REG limeTwice[] = {{0x08000004, 0x5}, {0x08000004, 0x5}};
    EXPECT_FALSE(ApplyRamFixups(config, XB_LIME, limeTwice, 2));

    // Clock fix-up B (chip type 8, DDR) at 150 MHz: flag 0x80, divisor of 75 MHz; geometry 13/9/4.
    config.chipClock = 150;
    T_RAM_REG b[] = {{0x08000004, 0xFFFFFFFF}, {0x20026000, 0x12340000}, {0x2000E000, 0xFFFFFFFF}};
    ASSERT_TRUE(ApplyRamFixups(config, XB_YEW, b, 3));
    EXPECT_EQ(b[0].value, 0x5000u | 0x80 | (150 * 2 - 180) / 4);
    EXPECT_EQ(b[1].value, 0x12340000u | 651);
    EXPECT_EQ(b[2].value & 0xFE00, 0x4800u);
    EXPECT_EQ(b[2].value | 0xFE00, 0xFFFFFFFFu);  // only the field changed; width bit kept set for DDR16

    // Bank 8 and DDR32 (width bit cleared); chip type 15 geometry.
    config.ramBank = 8;
    config.ramType = 5;
    T_RAM_REG w[] = {{0x2000E000, 0x4}};
    ASSERT_TRUE(ApplyRamFixups(config, XB_YEW, w, 1));
    EXPECT_EQ(w[0].value, 0x4A00u);
    T_RAM_REG ash[] = {{0x21000000, 0}};
    ASSERT_TRUE(ApplyRamFixups(config, XB_ASH, ash, 1));
    EXPECT_EQ(ash[0].value, 0x4A00u);

    // Size field codes, on every 0x2002D004 of chip types 11 and 16.
    struct Size { uint32_t mb; uint32_t code; } sizes[] = {{4, 1}, {8, 2}, {16, 3}, {32, 4}, {64, 5}, {128, 0}, {0, 0}};
    for (const Size& s : sizes) {
        config.ramSize = s.mb;
        T_RAM_REG fir[] = {{0x2002D004, 0xFF}, {0x2002D000, 0xFF}, {0x2002D004, 0x0}};
        ASSERT_TRUE(ApplyRamFixups(config, XB_FIR_B, fir, 3));
        EXPECT_EQ(fir[0].value, 0xF8u | s.code) << s.mb;
        EXPECT_EQ(fir[2].value, s.code) << s.mb;
        EXPECT_EQ(fir[1].value, 0xFFu);
    }
    // A list without the size register changes nothing in its place; chip type 4 sets its bit.
    config.ramType = 1;
    T_RAM_REG fig[] = {{0x2002D008, 0x1}, {0x2002D000, 0x7}};
    ASSERT_TRUE(ApplyRamFixups(config, XB_FIG, fig, 2));
    EXPECT_EQ(fig[0].value, 0x2000001u);
    EXPECT_EQ(fig[1].value, 0x7u);
}

TEST_F(RamTable, InvalidSettingsAreRefusedNotWrapped) {
    struct Case { const char* what; uint32_t chip, ram, clock, row, column, bank; T_RAM_REG entry; } cases[] = {
        {"row below 11", XB_YEW, 1, 124, 10, 9, 4, {0x2000E000, 0}},
        {"column above 14", XB_ASH, 1, 124, 13, 15, 4, {0x21000000, 0}},
        {"bank 2", XB_YEW, 1, 124, 13, 9, 2, {0x2000E000, 0}},
        {"clock below 90 for fix-up B", XB_YEW, 2, 80, 13, 9, 4, {0x08000004, 0}},
        {"clock too high for fix-up B", XB_YEW, 5, 400, 13, 9, 4, {0x08000004, 0}},
        {"clock 0 for the UART", XB_BAY, 2, 0, 13, 9, 4, {0x20026000, 0}},
        {"clock register before its multiplier", XB_BAY, 2, 124, 13, 9, 4, {0x08000004, 0}},
    };
    for (const Case& c : cases) {
        CBurnConfig config;
        config.ramType = uint8_t(c.ram);
        config.chipClock = c.clock;
        config.ramRow = c.row;
        config.ramColumn = c.column;
        config.ramBank = c.bank;
        T_RAM_REG list[] = {c.entry};
        EXPECT_FALSE(ApplyRamFixups(config, c.chip, list, 1)) << c.what;
    }
    // The same settings are harmless when the list has no register they act on.
    CBurnConfig config;
    config.ramRow = 10;
    T_RAM_REG other[] = {{0x30000000, 5}};
    EXPECT_TRUE(ApplyRamFixups(config, XB_YEW, other, 1));
    // LoadRamRegTable reports refused settings so that the RAM step fails.
    T_RAM_REG out[kRamRegSlots];
    EXPECT_EQ(LoadRamRegTable(config, XB_YEW, out), kRamSettingsInvalid);
}

TEST_F(RamTable, DefaultListsAndSources) {
    CBurnConfig config;
    T_RAM_REG out[kRamRegSlots];
    // Chip type 8 with SDRAM and no file: the 10-entry list, geometry applied.
    ASSERT_EQ(LoadRamRegTable(config, XB_YEW, out), 10);
    EXPECT_EQ(out[0].addr, 0x2000E000u);
    EXPECT_EQ(out[0].value & 0xFE00, 0x4800u);
    EXPECT_EQ(out[9].addr, kRamRegEnd);

    struct Count { uint32_t chip, ram, platform; size_t count; } counts[] = {
        {XB_YEW, 2, 2, 26}, {XB_YEW, 5, 1, 26}, {XB_YEW, 3, 1, 44}, {XB_YEW, 4, 2, 31}, {XB_YEW, 6, 2, 39},
        {XB_YEW, 0, 2, 10}, {XB_YEW, 9, 2, 10}, {XB_ASH, 2, 2, 19}, {XB_ASH, 4, 1, 27}, {XB_ASH, 1, 2, 0},
        {XB_FIR, 3, 2, 16}, {XB_FIR_B, 0, 1, 16}, {XB_BAY, 0, 2, 9}, {XB_PALM, 2, 2, 28}, {XB_ELM, 7, 2, 10},
    };
    for (const Count& c : counts) {
        size_t n = 99;
        const T_RAM_REG* list = DefaultRamList(c.chip, c.ram, c.platform, &n);
        EXPECT_EQ(n, c.count) << c.chip << "/" << c.ram;
        EXPECT_EQ(list == nullptr, c.count == 0);
    }
    // The nine-entry list as given.
    size_t n = 0;
    const T_RAM_REG* mcp = DefaultRamList(XB_BAY, 0, 2, &n);
    const T_RAM_REG expected[] = {{0x2002D004, 0x09527214}, {0x2002D000, 0xE0110000}, {0x66668888, 0x0007D000},
                                  {0x2002D000, 0xE0120400}, {0x2002D000, 0xE0100033}, {0x66668888, 0x000000C8},
                                  {0x2002D000, 0xE0108000}, {0x66668888, 0x000000C8}, {0x88888888, 0}};
    ASSERT_EQ(n, 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(mcp[i].addr, expected[i].addr);
        EXPECT_EQ(mcp[i].value, expected[i].value);
    }
    // Every default list is valid with the default settings and a DDR16 clock of 124 MHz.
    for (uint32_t chip = 0; chip < 17; ++chip)
        for (uint32_t ram = 0; ram < 8; ++ram) {
            config.ramType = uint8_t(ram);
            EXPECT_GE(LoadRamRegTable(config, chip, out), 0) << chip << "/" << ram;
        }

    // Another chip type takes the RAM type's file from the data folder, size field applied.
    config.ramType = 1;
    burn_test::WriteBytes(m_folder + L"ramconfig\\ramconfig_sdram.txt",
                          RamFile({{0x2002D004, 0x100}, {0x2002D000, 0x5}, {kRamRegEnd, 0}}));
    ASSERT_EQ(LoadRamRegTable(config, XB_BAY, out), 3);
    EXPECT_EQ(out[0].value, 0x104u);
    EXPECT_EQ(out[1].value, 0x5u);
    uint32_t value = 0;
    EXPECT_EQ(FindRamConfigRegister(XB_BAY, &value), 0);
}

TEST_F(RamTable, WriteThenReadRoundTrip) {
    CBurnConfig config;
    config.chipType = XB_YEW;
    std::vector<T_RAM_REG> entries = {{0x08000004, 0x5012}, {0x2000E000, 0xFFFF0000}, {0x66668888, 0xC8},
                                      {kRamRegEnd, 0}};
    ASSERT_EQ(ReadText(RamFile(entries)), 1);
    std::wstring path = m_folder + L"export.txt";
    ASSERT_EQ(WriteRamConfigFile(config, path.c_str(), 0x4A05 | 0x10000), 1);
    std::string text = burn_test::ReadBytes(path);
    EXPECT_EQ(text.find("# '#' and '//' is the remark head.\r\n// '#' and '//' is the remark head.\r\n"), 0u);
    EXPECT_NE(text.find("[CONFIG_DATA]\r\n0x08000004, 0x00005012,    //remark\r\n"), std::string::npos);
    EXPECT_NE(text.find("[END]\r\n\r\n\r\n\r\n\r\n# ^_^ ^_^\r\n"), std::string::npos);

    Unload();
    ASSERT_EQ(ReadRamConfigFile(path.c_str()), 1);
    T_RAM_REG out[kRamRegSlots];
    ASSERT_EQ(CopyRamRegTable(out), 4u);
    entries[1].value = 0x4A05 | (0xFFFF0000 & ~0xFE07u);  // the controller bits merged, nothing else
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i].addr, entries[i].addr);
        EXPECT_EQ(out[i].value, entries[i].value);
    }
    uint32_t value = 0;
    ASSERT_EQ(FindRamConfigRegister(XB_YEW, &value), 1);
    EXPECT_EQ(value, entries[1].value);

    // Not loaded: the file is the list a burn would send.
    Unload();
    ASSERT_EQ(WriteRamConfigFile(config, path.c_str(), 0), 1);
    ASSERT_EQ(ReadRamConfigFile(path.c_str()), 1);
    EXPECT_EQ(CopyRamRegTable(out), 10u);
    EXPECT_EQ(WriteRamConfigFile(config, L"Q:\\no\\such\\folder\\x.txt", 0), 0);
}

TEST_F(RamTable, WriteExportsTheLoadedTableOrTheFixedUpList) {
    CBurnConfig config;
    config.chipType = XB_BAY;
    config.ramType = 1;
    burn_test::WriteBytes(m_folder + L"ramconfig\\ramconfig_sdram.txt",
                          RamFile({{0x2002D004, 0x100}, {0x2002D000, 0x5}, {kRamRegEnd, 0}}));
    std::wstring path = m_folder + L"export.txt";
    T_RAM_REG out[kRamRegSlots];

    // A loaded table is written as it is, whatever the RAM type's file holds.
    ASSERT_EQ(ReadText(RamFile({{0x30000000, 0x11}, {0x30000004, 0x22}})), 1);
    ASSERT_EQ(WriteRamConfigFile(config, path.c_str(), 0), 1);
    ASSERT_EQ(CopyRamRegTable(out), 2u);
    EXPECT_EQ(out[1].value, 0x22u);
    std::string text = burn_test::ReadBytes(path);
    EXPECT_NE(text.find("[CONFIG_DATA]\r\n0x30000000, 0x00000011,    //remark\r\n"
                        "0x30000004, 0x00000022,    //remark\r\n[END]\r\n"), std::string::npos);

    // Not loaded: the table and the file take the list a burn would send, fix-ups applied (32 MB).
    Unload();
    ASSERT_EQ(WriteRamConfigFile(config, path.c_str(), 0), 1);
    ASSERT_EQ(CopyRamRegTable(out), 3u);
    EXPECT_EQ(out[0].value, 0x104u);
    EXPECT_NE(burn_test::ReadBytes(path).find("[CONFIG_DATA]\r\n0x2002d004, 0x00000104,    //remark\r\n"),
              std::string::npos);
}

TEST_F(RamTable, LoadingWhileAnotherThreadReloads) {
    // Two files whose entries carry their source in the top byte of every value.
    std::vector<T_RAM_REG> a = Numbered(100, 0xA0000000), b = Numbered(60, 0xB0000000);
    std::wstring pathA = m_folder + L"a.txt", pathB = m_folder + L"b.txt";
    burn_test::WriteBytes(pathA, RamFile(a));
    burn_test::WriteBytes(pathB, RamFile(b));
    ASSERT_EQ(ReadRamConfigFile(pathA.c_str()), 1);
    CBurnConfig config;
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, loads{0};
    std::thread reloader([&] {
        for (int i = 0; i < 400; ++i) ReadRamConfigFile((i % 2 ? pathA : pathB).c_str());
        stop = true;
    });
    std::vector<std::thread> channels;
    for (int t = 0; t < 8; ++t) {
        channels.emplace_back([&] {
            T_RAM_REG out[kRamRegSlots];
            while (!stop) {
                int n = LoadRamRegTable(config, XB_YEW, out);
                ++loads;
                uint32_t source = out[0].value & 0xF0000000;
                size_t expected = source == 0xA0000000 ? a.size() : b.size();
                bool whole = n == int(expected);
                for (int i = 0; whole && i < n; ++i)
                    whole = (out[i].value & 0xF0000000) == source && out[i].value == source + uint32_t(i);
                if (!whole) ++mixed;
            }
        });
    }
    reloader.join();
    for (auto& th : channels) th.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(loads.load(), 0);
}
