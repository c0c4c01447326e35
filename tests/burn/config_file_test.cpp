// The configuration object and config.txt: defaults (golden file), fixed point, edge lines, lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <functional>
#include <memory>
#include <string>

#include "burn_config.h"
#include "burn_test_files.h"
#include "data_folder.h"
#include "text_convert.h"

using burn_test::ReadBytes;
using burn_test::Utf16;

namespace {

// Checks that settings survive the trip between a CBurnConfig object and its config.txt, comparing
// file bytes, single fields or whole objects. The ConfigFile tests run with the data folder fixed
// to this root, so paths in written files are the same on each machine; RowLinesAsWritten spells
// the root out, so both must change together. Hand-written lines go through Read into a fresh
// object that a check then inspects, while FillJob and RandomJob build full objects for
// write-and-read trips. The random tests draw from one seeded Values generator and compare two
// objects with ExpectSameSettings. The BurnConfig tests work on the object's own operations and
// read or write no configuration file.
const std::wstring kGoldenRoot = L"C:\\Users\\golden\\Documents\\Halvane";

// Fixture for the tests that touch files. SetUp runs before a test body builds its first
// CBurnConfig, so such objects are made with the golden root already in force. The root serves
// only as text in paths, while real files go to m_folder.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = burn_test::FreshFolder(L"config");
        CDataFolder::SetDataFolderOverride(kGoldenRoot);
    }
    // The override is set through a static call, so it outlives the test object. Resetting it here
    // keeps the golden root, or the folder RelativeNameResolvesInTheDataFolder sets, from reaching
    // later tests in the same process.
    void TearDown() override { CDataFolder::SetDataFolderOverride(L""); }

    // Joins by plain concatenation, so m_folder must end with a separator.
    // RelativeNameResolvesInTheDataFolder depends on the same thing when it looks for m_folder +
    // L"config.txt".
    std::wstring Path(const wchar_t* name) const { return m_folder + name; }

    // A fresh configuration after reading these lines (a byte-order mark in front unless `bom` is false).
    std::unique_ptr<CBurnConfig> Read(const std::wstring& lines, bool bom = true) {
        // Each call overwrites the same case.txt, so a test that needs an earlier file as well
        // must give it another name, as WhatTheReaderMakesSurvivesARestart does with earlier.txt.
        burn_test::WriteBytes(Path(L"case.txt"), Utf16(lines, bom));
        // A new object for each call means that keys the lines leave out keep their defaults. Many
        // edge cases rely on this, for instance when a remark must leave ramSize at 32.
        auto config = std::make_unique<CBurnConfig>();
        // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so compiles
        // only in a void function. After a failed read the caller still gets the object and its
        // own checks run.
        EXPECT_EQ(config->ReadConfigFile(Path(L"case.txt").c_str()), 1);
        return config;
    }

    std::wstring m_folder;
};

// The place where a bin is expected after reading: Update(L"root.bin") is the golden root followed
// by \Update_Files\root.bin. Both the expected values and the rows built for round trips use it.
std::wstring Update(const wchar_t* name) { return kGoldenRoot + L"\\Update_Files\\" + name; }

// Fills a fixed field; `room` counts the terminator, so 65 keeps at most 64 units, and it must be
// at least 1. wcsncpy pads a short text with zeros up to room - 1, which leaves no old contents
// behind for the memcmp checks on rows.
void SetText(wchar_t* field, size_t room, const wchar_t* text) {
    wcsncpy(field, text, room - 1);
    // wcsncpy writes no terminator when the text has room - 1 units or more, so the last element
    // is set by hand.
    field[room - 1] = 0;
}

// A job that uses every list and most settings (LINUX with SPI NOR: float sizes).
void FillJob(CBurnConfig& c) {
    SetText(c.projectName, 65, L"Widget 2");
    SetText(c.platformName, 65, L"LINUX");
    // Assigning platformName does not run the reader's step from name to kind, so both are set
    // here. The RTOS pass of WriteReadWriteIsAFixedPoint has to change both again.
    c.platformKind = PLATFORM_LINUX;
    c.chipMode = MEDIUM_SPI_NOR;
    // The file names this type RESERVER, and that name reads back as 16, the value of XB_FIR_B.
    // The round trip therefore covers a type whose written name differs from its constant.
    c.chipType = XB_FIR_B;
    c.deviceChannel = 8;
    c.producerRunAddr = 0x81000000;
    c.usbPid = 0x1;
    c.cmdlineAddress = 0x30400100;
    strcpy(c.cmdlineData, "console=ttyS0,115200 root=/dev/mtdblock2 mem=64M");
    c.burned.burned_mode = 3;
    c.burned.gpio_up = 1;
    c.burned.rtc_level = 0;
    SetText(c.macStartHigh, 31, L"0A:1B:2C");
    SetText(c.serialStartLow, 31, L"000100");
    // The three lists go together by index: size i and label i belong to partition i. They are
    // resized in step so that no row lacks its partner.
    c.partitions.resize(3);
    c.partitionSizes.resize(3);
    c.volumeLabels.resize(3);
    // The sizes cover the forms a written number can take: 0.5 has one decimal, 12.345 has three,
    // and 4.0 is written as plain 4.
    c.partitionSizes[0].Size = 0.5f;
    c.partitionSizes[1].Size = 12.345f;
    c.partitionSizes[2].Size = 4.0f;
    c.partitions[0].Size = 0;  // the float form carries no size word
    c.partitions[1].Size = 0;
    // Row 3 is cleared first, so that what the fresh object held cannot show up in the fields left
    // unset here, such as ProtectType, which the expected line shows as 0.
    c.partitions[2] = T_PARTION_INFO{};
    c.partitions[2].Disk_Name = 'F';
    c.partitions[2].bOpenZone = 1;
    c.partitions[2].ZoneType = 2;
    strcpy(c.volumeLabels[0].volume_lable, "SYSTEM");
    c.volumeLabels[0].Disk_Name = 'C';
    c.volumeLabels[2].Disk_Name = 'F';
    c.downloadToNand.resize(2);
    for (size_t i = 0; i < 2; ++i) {
        T_DOWNLOAD_NAND_ROW& r = c.downloadToNand[i];
        r.bCompare = 1;
        r.bBackup = uint32_t(i);
        // The path already lies in Update_Files because the reader moves a bin's path there. With
        // a path elsewhere, the row read back would differ from this one and the memcmp in
        // WriteReadWriteIsAFixedPoint would fail.
        SetText(r.pc_path, 260, Update(i ? L"root.bin" : L"kernel.bin").c_str());
        SetText(r.file_name, 260, i ? L"ROOT" : L"KERNEL");
        r.ld_addr = 0x30008000 + uint32_t(i);
        r.bin_len = i ? 2.5f : 10.0f;
    }
    c.downloadToUdisk.resize(1);
    SetText(c.downloadToUdisk[0].pc_path, 260, L"D:\\files\\music");
    SetText(c.downloadToUdisk[0].udisk_path, 260, L"B:/music");
    c.downloadToMtd.resize(1);
    SetText(c.downloadToMtd[0].pc_path, 260, L"rootfs.img");
    SetText(c.downloadToMtd[0].udisk_path, 260, L"mtd2");
    c.nandChips.resize(1);
    tag_Nand_Phy_Info& n = c.nandChips[0];
    // The values follow the member order of the struct. The empty braces at the end zero the name
    // array, so the bytes after the copied name are defined and can be compared with the row read
    // back.
    n = tag_Nand_Phy_Info{0xECDA1095, 2048, 64, 2048, 1024, 1024, 64, 2, 12, 3, 17, 0x1, 0x1020, 0x10, 0x20, {}};
    strcpy(n.des_str, "K9F2G08");
    c.spiNandChips.resize(2);
    // Zeros stand where the spinand line has no field: group_blk_num, the four cycle and mask
    // values, and cmd_len. The written row goes straight from 1024, 64 to 0x2, 0x80, 50000000, so
    // a nonzero value there would not come back.
    c.spiNandChips[1] = tag_Nand_Phy_Info{0xC8F1, 2048, 64, 1024, 0, 1024, 64, 0, 0, 0, 0, 0x2, 0x80, 0, 50000000, {}};
    strcpy(c.spiNandChips[1].des_str, "GD5F1G");
    c.spiNorChips.resize(1);
    // The 4 is disk_erase_kb. In the struct it comes before the name, but the written row puts it
    // last: 0x3, 0x1c, W25Q128, 4.
    c.spiNorChips[0] = T_SFLASH_PHY_INFO{0xEF4018, 16777216, 256, 256, 65536, 80000000, 0x3, 0x1C, 4, 0, {}};
    strcpy(c.spiNorChips[0].des_str, "W25Q128");
}

}  // namespace

// The comparison is byte for byte, so a changed default, key order, number format or line end
// shows up here, and an intended change needs a new golden file as well.
TEST_F(ConfigFile, FreshObjectWritesTheGoldenFile) {
    CBurnConfig config;
    ASSERT_EQ(config.WriteConfigFile(Path(L"config.txt").c_str()), 1);
    std::string golden = ReadBytes(burn_test::SourceFile(L"tests\\burn\\data\\config_default.txt"));
    // ReadBytes marks an absent file with this text. Stopping here reports a missing golden file
    // as such and not as a large difference in contents.
    ASSERT_NE(golden, "<missing>");
    EXPECT_EQ(ReadBytes(Path(L"config.txt")), golden);
    // A successful write must leave no config.txt.new next to the result.
    EXPECT_FALSE(burn_test::Exists(Path(L"config.txt.new")));
}

// Compares in two ways because each catches what the other does not. Equal bytes show that a
// second write repeats the first, but a value the writer drops is missing from both files alike;
// the field checks below catch that loss.
TEST_F(ConfigFile, WriteReadWriteIsAFixedPoint) {
    for (bool linux : {true, false}) {
        CBurnConfig first;
        FillJob(first);
        if (!linux) {
            // Name and kind change together for the RTOS pass, while chipMode stays
            // MEDIUM_SPI_NOR. Float partition sizes belong to LINUX with SPI NOR, so this pass
            // covers the integer form of the same rows.
            SetText(first.platformName, 65, L"RTOS");
            first.platformKind = PLATFORM_RTOS;
            first.downloadToNand[1].bin_len = 2.0f;  // RTOS keeps whole megabytes only
        }
        ASSERT_EQ(first.WriteConfigFile(Path(L"a.txt").c_str()), 1);
        CBurnConfig second;
        ASSERT_EQ(second.ReadConfigFile(Path(L"a.txt").c_str()), 1);
        ASSERT_EQ(second.WriteConfigFile(Path(L"b.txt").c_str()), 1);
        EXPECT_EQ(ReadBytes(Path(L"a.txt")), ReadBytes(Path(L"b.txt"))) << linux;

        // The rows themselves come back, field for field.
        ASSERT_EQ(second.partitions.size(), 3u);
        // memcmp over whole rows also compares bytes that no field check looks at, which works
        // only while both sides fill their unused bytes alike.
        EXPECT_EQ(memcmp(second.partitions.data(), first.partitions.data(), 3 * sizeof(T_PARTION_INFO)), 0);
        // Only the float form carries 12.345. The RTOS row holds the integer Size, which is 0
        // here, so there is no float size to expect back.
        if (linux) {
            EXPECT_FLOAT_EQ(second.partitionSizes[1].Size, 12.345f);
        }
        EXPECT_STREQ(second.volumeLabels[0].volume_lable, "SYSTEM");
        EXPECT_EQ(second.volumeLabels[0].Disk_Name, 'C');
        ASSERT_EQ(second.downloadToNand.size(), 2u);
        EXPECT_EQ(memcmp(&second.downloadToNand[1], &first.downloadToNand[1], sizeof(T_DOWNLOAD_NAND_ROW)), 0);
        EXPECT_EQ(memcmp(&second.downloadToUdisk[0], &first.downloadToUdisk[0], sizeof(T_DOWNLOAD_UDISK_ROW)), 0);
        EXPECT_EQ(memcmp(&second.nandChips[0], &first.nandChips[0], sizeof(tag_Nand_Phy_Info)), 0);
        EXPECT_EQ(memcmp(&second.spiNandChips[1], &first.spiNandChips[1], sizeof(tag_Nand_Phy_Info)), 0);
        EXPECT_EQ(memcmp(&second.spiNorChips[0], &first.spiNorChips[0], sizeof(T_SFLASH_PHY_INFO)), 0);
        EXPECT_EQ(memcmp(&second.burned, &first.burned, sizeof(T_BURNED_PARAM)), 0);
        EXPECT_STREQ(second.cmdlineData, first.cmdlineData);
        EXPECT_EQ(second.chipType, uint32_t(XB_FIR_B));
    }
}

TEST_F(ConfigFile, RowLinesAsWritten) {
    CBurnConfig config;
    FillJob(config);
    ASSERT_EQ(config.WriteConfigFile(Path(L"rows.txt").c_str()), 1);
    std::string bytes = ReadBytes(Path(L"rows.txt"));
    std::wstring text;
    // Starts at 2 to step over the byte-order mark and joins two bytes at a time, low byte first,
    // so 41 00 becomes 'A'. The uint8_t casts keep bytes from 0x80 up from being sign-extended
    // into the high half.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += wchar_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    // Each full entry begins and ends with \r\n, so it matches a whole line and not a part of a
    // longer one; the blanks inside the rows count too. The second partition row is split in two,
    // which leaves its letter out of the comparison.
    const wchar_t* lines[] = {
        L"\r\n\tpartition1 = C, 0, 0, 0, 0.5\r\n",
        L"\r\n\tpartition2 = ", // the second row is all zero: a blank letter
        L", 0, 0, 0, 12.345\r\n",
        L"\r\n\tpartition3 = F, 1, 0, 2, 4\r\n",
        L"\r\nvolume lable1 =  SYSTEM\r\n",
        L"\r\ndownload_to_nand2 = 1, C:\\Users\\golden\\Documents\\Halvane\\Update_Files\\root.bin, 0x30008001, ROOT, 1, 2.5\r\n",
        L"\r\ndownload_to_udisk1 = 0, D:\\files\\music, B:/music\r\n",
        L"\r\nnand 1 = 0xecda1095, 2048,  64, 2048, 1024, 1024,  64, 2, 12, 3,  17, 0x1, 0x1020, 0x10, 0x20, K9F2G08\r\n",
        L"\r\nspinand 2 = 0xc8f1, 2048,  64, 1024, 1024,  64, 0x2, 0x80, 50000000, GD5F1G\r\n",
        L"\r\nsflash 1 = 0xef4018, 16777216,  256, 256, 65536, 80000000, 0x3, 0x1c, W25Q128, 4\r\n",
        L"\r\nchip type = RESERVER\r\n",
        L"\r\ncmdline data = console=ttyS0,115200 root=/dev/mtdblock2 mem=64M\r\n",
        L"\r\nburned gpio = 1, 254, 1, 1, 1\r\nburned rtc = 1, 0\r\n",
    };
    // Copying the wide characters one by one into a narrow string is enough for the failure
    // message, since the expected lines are plain ASCII.
    for (const wchar_t* line : lines) EXPECT_NE(text.find(line), std::wstring::npos) << std::string(line, line + wcslen(line));
}

// Runs small pieces of config.txt through Read, each into a fresh object, and checks what the
// reader makes of them. A check can therefore look at defaults as well as at values the lines set.
TEST_F(ConfigFile, EdgeLines) {
    struct Case {
        const char* what;
        std::wstring lines;
        std::function<void(const CBurnConfig&)> check;
        // Has a default so that a case names it only when it wants no byte-order mark; the first
        // case alone does.
        bool bom = true;
    };
    // 15 characters of key and equals sign plus 2000 of value. The case puts a ram size line after
    // it, to show that reading goes on at the next line and that the tail of the long one is not
    // taken for a line of its own.
    const std::wstring overlong = L"project name = " + std::wstring(2000, L'z') + L"\r\n";
    // The value has 303 characters, while the field has room for 261 with its terminator. A path
    // is refused whole and the default stays, unlike names and serial texts, which are cut to fit.
    const std::wstring longPath = L"path nand retry = C:\\" + std::wstring(300, L'p') + L"\r\n";
    // In the first case the reader drops one character where the mark would be, so "chip clock"
    // arrives as "hip clock", matches no key and leaves 124, while the next line is read normally.
    // In the second, XB_BAY reads as type 5 although ChipTypeName(13) gives the same text, so the
    // name alone cannot bring 13 back.
    Case cases[] = {
        {"no byte-order mark loses the first character",
         L"chip clock = 200\r\nram size = 64\r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.chipClock, 124u); EXPECT_EQ(c.ramSize, 64u); }, false},
        {"XB_BAY is the first row of that name",
         L"chip type = XB_YEW\r\nchip type = XB_BAY\r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.chipType, 5u); EXPECT_EQ(c.chipTypeBackup, 5u); }},
        {"RESERVER", L"chip type = RESERVER\r\n", [](const CBurnConfig& c) { EXPECT_EQ(c.chipType, 16u); }},
        {"unknown chip name", L"chip type = XB_NONE\r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.chipType, 17u); EXPECT_FALSE(c.ChipTypeKnown()); }},
        {"platform name is case-sensitive", L"planform name = linux\r\n",
         [](const CBurnConfig& c) { EXPECT_STREQ(c.platformName, L"linux"); EXPECT_EQ(c.platformKind, 2u); }},
        {"LINUX sets the platform kind", L"planform name = LINUX\r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.platformKind, 1u); }},
        {"hex with 0x", L"producer run addr = 0x00800000\r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.producerRunAddr, 0x800000u); }},
        {"hex without 0x", L"producer run addr = 81000000\r\nUSB PID = 0xE102\r\ncmdline address = 30400100\r\n",
         [](const CBurnConfig& c) {
             // Hex keys need no prefix: 81000000 is read as 0x81000000 and not as a decimal
             // number.
             EXPECT_EQ(c.producerRunAddr, 0x81000000u);
             EXPECT_EQ(c.usbPid, 0xE102u);
             EXPECT_EQ(c.cmdlineAddress, 0x30400100u);
         }},
        {"MAC and serial texts upper-cased", L"mac start high = ab:cd:ef\r\nserial start high = abc\r\nserial start low = x1\r\n",
         [](const CBurnConfig& c) {
             // Reading a start value also sets the matching current value. The high serial part is
             // upper-cased, while the low part keeps its case, as x1 shows; RandomJob follows the
             // same split.
             EXPECT_STREQ(c.macStartHigh, L"AB:CD:EF");
             EXPECT_STREQ(c.macCurrentHigh, L"AB:CD:EF");
             EXPECT_STREQ(c.serialStartHigh, L"ABC");
             EXPECT_STREQ(c.serialCurrentHigh, L"ABC");
             EXPECT_STREQ(c.serialStartLow, L"x1");
         }},
        {"producer path on another drive stays in Update_Files",
         L"path producer = E:\\other\\producer.bin\r\npath nandboot = E:\\b.bin\r\n",
         [](const CBurnConfig& c) {
             // Of the producer path only the file name counts, and it is placed in Update_Files.
             // For nandboot even the name given is replaced: b.bin turns into BOOT.bin.
             EXPECT_EQ(std::wstring(c.pathProducer), Update(L"producer.bin"));
             EXPECT_EQ(std::wstring(c.pathNandboot), Update(L"BOOT.bin"));
         }},
        {"remarks", L"   # chip type = XB_YEW\r\n#ram size = 8\r\n\r\n  \r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.chipType, 5u); EXPECT_EQ(c.ramSize, 32u); }},
        {"duplicate key: the last wins", L"device channel = 4\r\ndevice channel = 6\r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.deviceChannel, 6u); }},
        {"value containing an equals sign", L"cmdline data = console=ttyS0 root=/dev/mtdblock2\r\ncmdline data = \r\n",
         [](const CBurnConfig& c) { EXPECT_STREQ(c.cmdlineData, "console=ttyS0 root=/dev/mtdblock2"); }},
        {"trailing blanks", L"ram size = 64   \t\r\nproject name = Job 7  \r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.ramSize, 64u); EXPECT_STREQ(c.projectName, L"Job 7"); }},
        {"cmdline support line means supported", L"cmdline support = 0\r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.cmdlineSupport, 1u); }},
        {"decimal conversion", L"wait time = -1\r\ncom base = 12abc\r\ncom count = x\r\nchip power off gpio = 300\r\n"
                               L"com baud rate = 99999999999\r\n",
         [](const CBurnConfig& c) {
             // -1 wraps to 0xFFFFFFFF, 12abc stops at the first letter, a text without digits
             // gives 0, and 99999999999 is held at 0x7FFFFFFF. The gpio field is one byte wide, so
             // 300 becomes 300 - 256 = 44.
             EXPECT_EQ(c.waitTime, 0xFFFFFFFFu);
             EXPECT_EQ(c.comBase, 12u);
             EXPECT_EQ(c.comCount, 0u);
             EXPECT_EQ(c.chipPowerOffGpio, 44u);
             EXPECT_EQ(c.comBaudRate, 0x7FFFFFFFu);
         }},
        {"after-burn values", L"burned gpio = 0, 33, 0, 1, 0\r\nburned rtc = 0\r\n",
         [](const CBurnConfig& c) {
             // The gpio line gives used, number, level, up and down in that order. An rtc line
             // with a single value sets rtc_used and leaves rtc_level at 1.
             EXPECT_EQ(c.burned.gpio_used, 0u);
             EXPECT_EQ(c.burned.gpio_num, 33u);
             EXPECT_EQ(c.burned.gpio_level, 0u);
             EXPECT_EQ(c.burned.gpio_up, 1u);
             EXPECT_EQ(c.burned.gpio_down, 0u);
             EXPECT_EQ(c.burned.rtc_used, 0u);
             EXPECT_EQ(c.burned.rtc_level, 1u);
         }},
        {"a line longer than the reader's buffer is skipped whole", overlong + L"ram size = 8\r\n",
         [](const CBurnConfig& c) { EXPECT_STREQ(c.projectName, L"TRILO"); EXPECT_EQ(c.ramSize, 8u); }},
        {"a path that does not fit is refused", longPath,
         [](const CBurnConfig& c) { EXPECT_STREQ(c.pathNandRetry, L"nandretry.bin"); }},
        {"short partition rows; rows beyond the count ignored",
         L"partition count = 2\r\npartition1 = C, 0\r\npartition2 = D, 1, 2, 3\r\npartition3 = E, 0, 0, 0, 9\r\n",
         [](const CBurnConfig& c) {
             // The count line sizes the list, so partition3 has no row to go to. ASSERT guards the
             // indexing below; inside a check it leaves only the lambda, and the remaining cases
             // still run.
             ASSERT_EQ(c.partitions.size(), 2u);
             EXPECT_EQ(c.partitions[0].Disk_Name, 'C');
             EXPECT_EQ(c.partitions[0].bOpenZone, 0u);
             EXPECT_EQ(c.partitions[1].ZoneType, 0u);  // the row stopped before its last comma-less field
             EXPECT_EQ(c.partitions[1].ProtectType, 2u);
             EXPECT_EQ(c.partitions[1].Size, 0u);
             EXPECT_EQ(c.volumeLabels.size(), 2u);
         }},
        {"partition row: letter, size; empty first field gives a blank",
         L"partition count = 2\r\n\tpartition1 = C, 0, 0, 0, 20\r\npartition2 = , 1, 0, 0, 30\r\n",
         [](const CBurnConfig& c) {
             // With nothing before the first comma the letter becomes a blank, and the fields
             // after it keep their places: 1 is still bOpenZone and 30 is still Size.
             EXPECT_EQ(c.partitions[0].Disk_Name, 'C');
             EXPECT_EQ(c.partitions[0].Size, 20u);
             EXPECT_EQ(c.partitions[1].Disk_Name, ' ');
             EXPECT_EQ(c.partitions[1].bOpenZone, 1u);
             EXPECT_EQ(c.partitions[1].Size, 30u);
         }},
        {"LINUX with SPI NOR: float partition sizes",
         L"planform name = LINUX\r\nchip mode = 1\r\npartition count = 1\r\npartition1 = C, 0, 0, 0, 0.5\r\n",
         [](const CBurnConfig& c) {
             // The size goes into one of two lists. In this mode 0.5 lands in partitionSizes and
             // the integer Size stays 0; in the case before, 20 and 30 went into Size.
             EXPECT_FLOAT_EQ(c.partitionSizes[0].Size, 0.5f);
             EXPECT_EQ(c.partitions[0].Size, 0u);
         }},
        {"volume labels: cut to 11 bytes, letter of the partition",
         L"partition count = 2\r\npartition2 = Q, 0, 0, 0, 1\r\nvolume lable count = 9\r\n"
         L"volume lable2 =  ABCDEFGHIJKLMNOP\r\nvolume lable3 = X\r\n",
         [](const CBurnConfig& c) {
             // The label count of 9 has no effect, since there is one label for each partition.
             // The 16 letters are cut to 11, and the label's drive letter is taken from partition
             // row 2, not from the label line.
             ASSERT_EQ(c.volumeLabels.size(), 2u);
             EXPECT_STREQ(c.volumeLabels[1].volume_lable, "ABCDEFGHIJK");
             EXPECT_EQ(c.volumeLabels[1].Disk_Name, 'Q');
         }},
        {"a row before its count line is ignored",
         L"download_to_udisk1 = 1, a, b\r\ndownload_to_udisk count = 1\r\n",
         [](const CBurnConfig& c) {
             // The row line comes while the list has no row for it and is dropped. The count line
             // then creates an empty row, so count lines must come before their rows.
             ASSERT_EQ(c.downloadToUdisk.size(), 1u);
             EXPECT_EQ(c.downloadToUdisk[0].bCompare, 0u);
             EXPECT_STREQ(c.downloadToUdisk[0].pc_path, L"");
         }},
        {"download_to_udisk with two fields keeps its paths",
         L"download_to_udisk count = 1\r\ndownload_to_udisk1 = 1, only\r\n",
         [](const CBurnConfig& c) {
             // The flag is taken at once, but the PC path is stored only when a third field
             // follows it, so "only" is not kept.
             EXPECT_EQ(c.downloadToUdisk[0].bCompare, 1u);
             EXPECT_STREQ(c.downloadToUdisk[0].pc_path, L"");
         }},
        {"download_to_nand RTOS form: path moves to Update_Files",
         L"download_to_nand count = 3\r\ndownload_to_nand1 = 1, D:\\bins\\kernel.bin, 0x30000000, KERNEL, 1, 2\r\n"
         L"download_to_nand2 = 0, a.bin, 10, NAME, 7\r\ndownload_to_nand3 = 0, b.bin, 20, REST, OF, IT\r\n",
         [](const CBurnConfig& c) {
             // The fields are compare flag, PC path, load address in hex, file name, backup flag
             // and size. Row 1 has all six and shows the plain case; rows 2 and 3 show what fewer
             // fields or unreadable numbers give.
             const T_DOWNLOAD_NAND_ROW& r = c.downloadToNand[0];
             EXPECT_EQ(std::wstring(r.pc_path), Update(L"kernel.bin"));
             EXPECT_EQ(r.ld_addr, 0x30000000u);
             EXPECT_STREQ(r.file_name, L"KERNEL");
             EXPECT_EQ(r.bBackup, 1u);
             EXPECT_FLOAT_EQ(r.bin_len, 2.0f);
             EXPECT_EQ(c.downloadToNand[1].bBackup, 7u);     // five fields: the rest is the backup flag
             EXPECT_FLOAT_EQ(c.downloadToNand[1].bin_len, 0.0f);
             EXPECT_EQ(c.downloadToNand[2].bBackup, 0u);      // six or more: "IT" is the size
             EXPECT_STREQ(c.downloadToNand[2].file_name, L"REST");
         }},
        {"download_to_nand: an empty PC path stays empty, an empty field stops the row",
         L"download_to_nand count = 2\r\ndownload_to_nand1 = 1, , 0x10, KERNEL, 0, 1\r\n"
         L"download_to_nand2 = 1, x.bin, 0x10,, 9\r\n",
         [](const CBurnConfig& c) {
             // In row 1 a blank stands between the commas and reading goes on to KERNEL. In row 2
             // the commas touch, which ends the row there, so the 9 is not taken as the backup
             // flag.
             EXPECT_STREQ(c.downloadToNand[0].pc_path, L"");
             EXPECT_STREQ(c.downloadToNand[0].file_name, L"KERNEL");
             EXPECT_STREQ(c.downloadToNand[1].file_name, L"");  // not ", 9"
             EXPECT_EQ(c.downloadToNand[1].bBackup, 0u);
         }},
        {"texts cut to their field keep no blank at their end",
         L"project name = " + std::wstring(63, L'p') + L" q\r\nserial end low = " + std::wstring(29, L's') +
             L" tail\r\npartition count = 1\r\nvolume lable1 = ABCDEFGHIJ KL\r\n",
         [](const CBurnConfig& c) {
             // 63 letters, a blank and a q make 65 characters for 64 places, so the cut falls
             // right behind the blank, which is then removed, leaving 63. The serial text goes
             // from 30 to 29 and the label from 11 to 10 in the same way. A blank left at the end
             // would be trimmed by the next read, and the setting would change.
             EXPECT_EQ(std::wstring(c.projectName), std::wstring(63, L'p'));
             EXPECT_EQ(std::wstring(c.serialEndLow), std::wstring(29, L's'));
             EXPECT_STREQ(c.volumeLabels[0].volume_lable, "ABCDEFGHIJ");
         }},
        {"nand, a blank and 3 fills row 3",
         L"nand supported count = 3\r\nnand 3 = 0xAD, 2048, 64, 1024, 0, 0, 64, 2, 0, 3, 0, 0x1, 0x2, 0x3, 0x4, HY27\r\n",
         [](const CBurnConfig& c) {
             // The row number follows a blank in this key, and the row goes to index 2. Row 1
             // stays zero, so filling one row does not touch its neighbours.
             EXPECT_EQ(c.nandChips[2].chip_id, 0xADu);
             EXPECT_EQ(c.nandChips[2].data_len, 4u);
             EXPECT_STREQ(c.nandChips[2].des_str, "HY27");
             EXPECT_EQ(c.nandChips[0].chip_id, 0u);
         }},
        {"SPI NOR row without the tenth field keeps the last byte",
         L"sflash supported count = 1\r\nsflash 1 = 0x1, 2, 3, 4, 5, 6, 0x7, 0x8, FIRST, 9\r\n"
         L"sflash 1 = 0x1, 2, 3, 4, 5, 6, 0x7, 0x8, SECOND\r\n",
         [](const CBurnConfig& c) {
             // The two lines fill the same row. The second has nine fields, so the name becomes
             // SECOND while disk_erase_kb keeps the 9 from the first line.
             EXPECT_EQ(c.spiNorChips[0].disk_erase_kb, 9u);
             EXPECT_STREQ(c.spiNorChips[0].des_str, "SECOND");
             EXPECT_EQ(c.spiNorChips[0].clock, 6u);
         }},
        {"counts that cannot size an array empty the list",
         L"download_to_mtd count = -1\r\nnand supported count = 100000000\r\npartition count = 27\r\n"
         L"spinand supported count = 2\r\n",
         [](const CBurnConfig& c) {
             // A negative count, a huge one and 27 partitions each leave an empty list, and the
             // labels go with the partitions. The spinand line after them still takes effect, so a
             // bad count does not end the reading.
             EXPECT_TRUE(c.downloadToMtd.empty());
             EXPECT_TRUE(c.nandChips.empty());
             EXPECT_TRUE(c.partitions.empty());
             EXPECT_TRUE(c.volumeLabels.empty());
             EXPECT_EQ(c.spiNandChips.size(), 2u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = Read(c.lines, c.bom);
        c.check(*config);
    }
}

// Only the file name of a bin's PC path counts: the bin is always taken from Update_Files. Both separators
// split the path; a name that would not stay in Update_Files (".", "..", a device, a stream) gives the row
// no path.
TEST_F(ConfigFile, BinPathsStayInUpdateFiles) {
    // Some rows show where the border runs. In a/../../../outside.bin the last separator stands
    // before outside.bin, so the dots in front are dropped and never resolved. a..b.bin is kept,
    // since dots inside a name do no harm, while D:kernel.bin has no separator after its colon and
    // gives no path. Device names are turned down with an extension too, as nul.bin and lpt0.bin
    // show.
    struct Case { const wchar_t* pc; std::wstring kept; } cases[] = {
        {L"D:\\bins\\kernel.bin", Update(L"kernel.bin")},
        {L"D:\\bins\\a/../../../outside.bin", Update(L"outside.bin")},
        {L"Z:/Windows/win.ini", Update(L"win.ini")},
        {L"..\\..\\Windows\\win.ini", Update(L"win.ini")},
        {L"root.bin", Update(L"root.bin")},
        {L"a..b.bin", Update(L"a..b.bin")},
        {L"D:\\bins\\..", L""}, {L"D:\\bins/..", L""}, {L"bins\\.", L"" }, {L"..", L""}, {L"...", L""},
        {L"D:\\bins\\", L""}, {L"D:/bins/", L""},
        {L"D:\\bins\\CON", L""}, {L"nul.bin", L""}, {L"D:/x/COM1", L""}, {L"lpt0.bin", L""}, {L"CLOCK$", L""},
        {L"D:kernel.bin", L""}, {L"x\\kernel.bin:stream", L""},
    };
    for (const Case& c : cases) {
        // The wide path is turned into printable text first, since the trace message is narrow.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pc)));
        std::unique_ptr<CBurnConfig> read =
            Read(L"download_to_nand count = 1\r\ndownload_to_nand1 = 1, " + std::wstring(c.pc) + L", 0x10, KERNEL, 0, 1\r\n");
        ASSERT_EQ(read->downloadToNand.size(), 1u);
        EXPECT_EQ(std::wstring(read->downloadToNand[0].pc_path), c.kept);
        EXPECT_STREQ(read->downloadToNand[0].file_name, L"KERNEL");  // the rest of the row is read as before
    }
}

// Texts longer than their fields are cut between characters, never inside a surrogate pair: the file the
// program writes from them reads back, with the same texts.
TEST_F(ConfigFile, CutsKeepWholeCharacters) {
    const std::wstring emoji = L"\U0001F600";  // one character, two UTF-16 units
    // Each lambda returns a pointer into the object it is given, so one table row can reach the
    // same field in `read`, `set` and `back`. `room` must be the real length of that field with
    // its terminator, because CopyCut writes by it.
    struct Case { const wchar_t* key; wchar_t* (*field)(CBurnConfig&); size_t room; } cases[] = {
        {L"project name", [](CBurnConfig& c) { return c.projectName; }, 65},
        {L"planform name", [](CBurnConfig& c) { return c.platformName; }, 65},
        {L"mac start high", [](CBurnConfig& c) { return c.macStartHigh; }, 31},
        {L"mac end low", [](CBurnConfig& c) { return c.macEndLow; }, 31},
        {L"serial start low", [](CBurnConfig& c) { return c.serialStartLow; }, 31},
        {L"serial end high", [](CBurnConfig& c) { return c.serialEndHigh; }, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
        // For a field of 65 this is 63 units. 64 can hold text, so one is left, and the pair needs
        // two: a cut by units alone would keep just its first half.
        const std::wstring whole(c.room - 2, L'A');  // the field's room but one unit
        // Read from a file: the pair does not fit and is left out whole.
        std::unique_ptr<CBurnConfig> read = Read(std::wstring(c.key) + L" = " + whole + emoji + L"\r\n");
        EXPECT_EQ(std::wstring(c.field(*read)), whole);
        // Set by a cut to the field, as the settings pages and the package import do.
        CBurnConfig set;
        text::CopyCut(c.field(set), c.room, whole + emoji);
        EXPECT_EQ(std::wstring(c.field(set)), whole);
        for (CBurnConfig* written : {read.get(), &set}) {
            ASSERT_EQ(written->WriteConfigFile(Path(L"cut.txt").c_str()), 1);
            CBurnConfig back;
            // A file with half a surrogate pair is refused as damaged, so a wrong cut in either
            // object shows up here as a result other than 1.
            ASSERT_EQ(back.ReadConfigFile(Path(L"cut.txt").c_str()), 1) << "the program refuses its own file";
            EXPECT_EQ(std::wstring(c.field(back)), std::wstring(c.field(*written)));
        }
    }
    // A pair that fits is kept.
    std::unique_ptr<CBurnConfig> fits = Read(L"project name = " + std::wstring(62, L'A') + emoji + L"\r\n");
    // 62 letters and the two units of the pair fill the 64 places exactly, so the cut must not
    // drop a pair merely because it stands at the end.
    EXPECT_EQ(std::wstring(fits->projectName), std::wstring(62, L'A') + emoji);
}

TEST_F(ConfigFile, UnknownChipTypeIsWrittenAsPlaceholder) {
    CBurnConfig config;
    // 17 is also what an unknown name reads as. The writer puts UNKNOWN in the file, which is no
    // chip name either, so the value comes back as 17 and does not fall back to the default 5.
    config.chipType = 17;
    ASSERT_EQ(config.WriteConfigFile(Path(L"unknown.txt").c_str()), 1);
    CBurnConfig back;
    back.ReadConfigFile(Path(L"unknown.txt").c_str());
    EXPECT_EQ(back.chipType, 17u);
    std::string bytes = ReadBytes(Path(L"unknown.txt"));
    // The text is searched for inside the file, so it is encoded without the byte-order mark,
    // which stands only at the front.
    EXPECT_NE(bytes.find(Utf16(L"chip type = UNKNOWN\r\n", false)), std::string::npos);
}

TEST_F(ConfigFile, MissingFileLeavesTheObjectUnchanged) {
    CBurnConfig config;
    // 64 differs from the default 32, so a failed read that reset the object would be noticed.
    config.ramSize = 64;
    EXPECT_EQ(config.ReadConfigFile(Path(L"none.txt").c_str()), 0);
    EXPECT_EQ(config.ramSize, 64u);
    // Expects the machine to have no such folder on a Q: drive. The writer reports the failure as
    // 0.
    EXPECT_EQ(config.WriteConfigFile(L"Q:\\no\\such\\folder\\config.txt"), 0);
}

// A file that holds what no text file holds is refused whole: nothing it names is taken, so a damaged
// file chosen in the ConfigFiles menu cannot turn the job into another. Texts a person may write stay read.
TEST_F(ConfigFile, DamagedFileIsRefusedAndChangesNothing) {
    // Serves as the base of the cut-off case: leaving out the last byte gives an odd number of
    // bytes and so half a UTF-16 unit at the end, although both lines before it look whole.
    const std::string good = Utf16(L"chip type = XB_YEW\r\nram size = 64\r\n", true);
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
    };
    // The literal with \xdc00 is split before the b because a hex escape takes in each hex digit
    // that follows, and b is one. The NUL is added as two raw bytes with an explicit length, since
    // a text taken from a plain literal would end there. The last two rows are accepted: tabs,
    // full surrogate pairs, a NUL and a missing mark are not damage.
    const Case cases[] = {
        {"control characters in a value", Utf16(L"chip type = \x01\x02\r\nram size = 64\r\n", true), true},
        {"an escape in a remark", Utf16(L"# \x1b[0m\r\nram size = 64\r\n", true), true},
        {"cut in the middle of a character", good.substr(0, good.size() - 1), true},
        {"a lone low surrogate", Utf16(L"project name = a\xdc00" L"b\r\n", true), true},
        {"a high surrogate at the end", Utf16(L"project name = a\xd800", true), true},
        {"a non-character", Utf16(L"project name = \xffff\r\n", true), true},
        {"tabs, a surrogate pair and a NUL", Utf16(L"project name =\tJob \xd83d\xde00\r\ncmdline data = a", true) +
                                                std::string("\0\0", 2) + Utf16(L"b\r\n", false), false},
        {"no byte-order mark", Utf16(L"ram size = 64\r\n", false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        burn_test::WriteBytes(Path(L"case.txt"), c.bytes);
        CBurnConfig config;
        // These values differ from the defaults and from those in the case files, so a setting
        // reset or taken before the refusal would show.
        config.chipType = XB_FIR_B;
        config.ramSize = 16;
        SetText(config.projectName, 65, L"kept");
        const int result = config.ReadConfigFile(Path(L"case.txt").c_str());
        if (c.damaged) {
            EXPECT_EQ(result, CBurnConfig::kConfigFileDamaged);
            EXPECT_EQ(config.chipType, uint32_t(XB_FIR_B));
            EXPECT_EQ(config.ramSize, 16u);
            EXPECT_STREQ(config.projectName, L"kept");
        } else {
            EXPECT_EQ(result, 1);
        }
        // Reading must not change the file, whether it is accepted or refused.
        EXPECT_EQ(ReadBytes(Path(L"case.txt")), c.bytes);
    }
}

TEST_F(ConfigFile, ReplacesReadOnlyFileKeepingOtherAttributes) {
    std::wstring path = Path(L"config.txt");
    burn_test::WriteBytes(path, "old job");
    // Read-only would stop a plain overwrite, while hidden stands for the attributes that must be
    // carried over to the new contents.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    CBurnConfig config;
    ASSERT_EQ(config.WriteConfigFile(path.c_str()), 1);
    // If the file were gone, this call would return INVALID_FILE_ATTRIBUTES, which has all bits
    // set, and the read-only check below would fail as well.
    DWORD attributes = GetFileAttributesW(path.c_str());
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    // The byte-order mark at the front shows that the old contents really were replaced.
    EXPECT_EQ(ReadBytes(path).substr(0, 2), "\xFF\xFE");
    EXPECT_FALSE(burn_test::Exists(path + L".new"));
}

TEST_F(ConfigFile, RelativeNameResolvesInTheDataFolder) {
    // Replaces the golden root with a folder that exists, since here the data folder is really
    // written to. TearDown resets it as after the other tests.
    CDataFolder::SetDataFolderOverride(m_folder);
    CBurnConfig config;
    ASSERT_EQ(config.WriteConfigFile(L"config.txt"), 1);
    EXPECT_TRUE(burn_test::Exists(m_folder + L"config.txt"));
    EXPECT_EQ(config.ReadConfigFile(L"config.txt"), 1);
}

// ---- the object's own operations ----

TEST(BurnConfig, ParseHex) {
    // The table gives the rules: characters that are no hex digits are skipped, so "12 34" is
    // 0x1234 and "-10" is 0x10, and a prefix in the middle drops what came before it, so "ab0x12"
    // is 0x12. A text without digits gives 0, and nine Fs give 0xFFFFFFFF.
    struct Case { const char* text; uint32_t value; } cases[] = {
        {"0x1F", 31}, {"1f", 31}, {"1F,", 31}, {"12 34", 0x1234}, {"", 0}, {"0x", 0}, {"0X00000100", 256},
        {"FFFFFFFFF", 0xFFFFFFFF}, {"-10", 0x10}, {"0x2000e000", 0x2000E000}, {"ab0x12", 0x12}, {"g1", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CBurnConfig::ParseHex(c.text), c.value) << c.text;
}

TEST(BurnConfig, CountDecimals) {
    // Counts the decimals that remain once the zeros at the end are gone: 12.345000 needs 3 and
    // 10.000000 needs none. This agrees with the short sizes RowLinesAsWritten expects, 12.345 and
    // 4.
    struct Case { const char* text; int count; } cases[] = {
        {"0.500000", 1}, {"10.000000", 0}, {"12.345000", 3}, {"20.000000", 0}, {"0.000001", 6}, {"4000.000000", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CBurnConfig::CountDecimals(c.text), c.count) << c.text;
}

TEST(BurnConfig, ToUpper) {
    // ToUpper is given no size, so the caller must provide room for the text and its terminator.
    wchar_t out[32];
    CBurnConfig::ToUpper(L"ab:cD:e9-xyz", out);
    EXPECT_STREQ(out, L"AB:CD:E9-XYZ");
}

TEST(BurnConfig, GetMediumAndBurnMode) {
    CBurnConfig config;
    for (uint32_t mode = 0; mode <= 5; ++mode) {
        for (uint32_t update : {0u, 7u}) {
            config.chipMode = mode;
            config.chipUpdate = update;
            // 99 marks a medium that was not set. Modes 3 and 4 must leave it alone, while the
            // other modes up to 5 are copied. burn_mode depends only on chipUpdate: 2 for a
            // nonzero value such as 7, otherwise 1.
            T_MODE_CONTROL control{99, 0};
            config.GetMediumAndBurnMode(&control);
            EXPECT_EQ(control.eMedium, (mode == 3 || mode == 4) ? 99 : mode) << mode;
            EXPECT_EQ(control.burn_mode, update ? 2 : 1);
        }
    }
}

TEST(BurnConfig, BackupAndRestore) {
    CBurnConfig config;
    config.chipType = XB_YEW;
    config.ramType = 3;
    config.burned.rtc_used = 0;
    // The values set before this call differ from those set after it, so what RestoreSettings
    // brings back can only be the saved copy. platformName was not set before, so its default RTOS
    // must return.
    config.BackupSettings();
    config.chipType = XB_ASH;
    config.ramType = 6;
    config.burned.rtc_used = 1;
    wcscpy(config.platformName, L"LINUX");
    config.RestoreSettings();
    EXPECT_EQ(config.chipType, uint32_t(XB_YEW));
    EXPECT_EQ(config.ramType, 3u);
    EXPECT_EQ(config.burned.rtc_used, 0u);
    EXPECT_STREQ(config.platformName, L"RTOS");
}

TEST(BurnConfig, DefaultsOutsideTheFile) {
    CBurnConfig config;
    // The settings passwords live in the password store alone: the configuration holds none in the clear.
    const std::wstring password = L"wevlo";  // the shipped first-start password (settings.ini)
    const char* bytes = reinterpret_cast<const char*>(&config);
    const char* pattern = reinterpret_cast<const char*>(password.c_str());
    // std::search returns the end of the range when the pattern does not occur. The search covers
    // the object's own bytes, with its fixed text fields, but not the memory its vectors point to;
    // the terminator is left out of the pattern so that a longer text holding the word is found
    // too.
    EXPECT_EQ(std::search(bytes, bytes + sizeof(config), pattern, pattern + password.size() * sizeof(wchar_t)),
              bytes + sizeof(config));
    EXPECT_EQ(config.producerRecord[1], 13u);
    EXPECT_NE(config.m_hPoolMutex, nullptr);
    // A wait of zero does not block and returns WAIT_OBJECT_0 only if the mutex can be taken at
    // once. The release right after it pairs with this wait, so the mutex is not held when the
    // object goes away.
    EXPECT_EQ(WaitForSingleObject(config.m_hPoolMutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(config.m_hPoolMutex);
    // The float and integer sizes have separate defaults: the fifth partition is 4000 in the
    // integer list and 0 in the float list.
    EXPECT_FLOAT_EQ(config.partitionSizes[0].Size, 0.5f);
    EXPECT_FLOAT_EQ(config.partitionSizes[4].Size, 0.0f);
    EXPECT_EQ(config.partitions[4].Size, 4000u);
    wchar_t module[MAX_PATH];
    // The expected folder is the path of the running program cut just behind its last backslash,
    // so programFolder must end with one.
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    *(wcsrchr(module, L'\\') + 1) = 0;
    EXPECT_STREQ(config.programFolder, module);
    EXPECT_TRUE(config.ChipTypeKnown());
    EXPECT_STREQ(CBurnConfig::ChipTypeName(13), L"XB_BAY");
    EXPECT_EQ(CBurnConfig::ChipTypeFromName(L"XB_ASH"), 15u);
}

// ---- The configuration as a fixed point of writing and reading ----

namespace {

// A small generator of the values a configuration can hold; the seed comes from HALVANE_TEST_SEED.
class Values {
public:
    explicit Values(uint32_t seed) : m_state(seed) {}
    // Returns a number below n, or a full 32-bit word when n is 0. It joins the upper halves of
    // two generator steps, because the low bits of such a generator repeat after short periods;
    // unsigned overflow wraps and is part of the method. Each call moves the state on, so one more
    // draw anywhere changes the values that follow for the same seed.
    uint32_t Next(uint32_t n) {
        m_state = m_state * 1103515245u + 12345u;
        uint32_t high = m_state >> 16;
        m_state = m_state * 1103515245u + 12345u;
        return n == 0 ? (high << 16 | m_state >> 16) : (high << 16 | m_state >> 16) % n;
    }
    uint32_t Word() { return Next(0); }
    // A text of up to `maxChars` characters with no control character and no blank at either end; `comma`
    // false keeps commas out (a row field that other fields follow).
    std::wstring Text(size_t maxChars, bool comma = true) {
        // Holds characters with a meaning in the file, such as = and #, and some outside ASCII,
        // but no comma. Commas come in only below, so `comma` alone decides whether a text can
        // have one.
        static const std::wstring kChars =
            L"abcxyzABCXYZ0189 _-.:/\\=#;()[]\u00e9\u00fc\u00df\u4e2d\u6587";
        std::wstring t;
        // One text in six is drawn at the full length, to reach the limit of the field; the others
        // have at most 40 characters, or maxChars if that is less. Trimming the ends may then
        // shorten the text, which is needed because the reader trims blanks and would not return
        // them.
        const size_t length = Next(6) == 0 ? maxChars : Next(uint32_t(maxChars < 40 ? maxChars + 1 : 41));
        while (t.size() < length) {
            wchar_t ch = Next(12) == 0 && comma ? L',' : kChars[Next(uint32_t(kChars.size()))];
            t += ch;
        }
        while (!t.empty() && t.back() == L' ') t.pop_back();
        while (!t.empty() && t.front() == L' ') t.erase(0, 1);
        return t;
    }
    // Narrow text (ASCII) of at most `maxBytes`, no blank at either end.
    std::string Narrow(size_t maxBytes, bool comma = true) {
        // Each character outside ASCII becomes a single q, so one character is one byte and the
        // text keeps within maxBytes.
        std::string t;
        for (wchar_t ch : Text(maxBytes, comma)) t += ch < 0x80 ? char(ch) : 'q';
        return t;
    }
    float Float() {
        // Four kinds of sizes: whole numbers from -1000 to 999, numbers below 100 with up to three
        // decimals, arbitrary bit patterns, and fractions up to about 4.29 with many digits. A NaN
        // becomes 1, while infinities and very small values stay in. The rows are compared by
        // bytes, so the written text must give back the very same float.
        switch (Next(4)) {
        case 0: return float(int32_t(Next(2000)) - 1000);
        case 1: return float(Next(100000)) / 1000.0f;
        case 2: { uint32_t bits = Word(); float f; memcpy(&f, &bits, 4); return std::isnan(f) ? 1.0f : f; }
        default: return float(Word()) * 1e-9f;
        }
    }

private:
    uint32_t m_state;
};

void SetWide(wchar_t* field, size_t room, const std::wstring& text) {
    // Clears the whole field, the last element included, which wcsncpy below does not reach.
    // ExpectSameRows compares what lies behind the terminator as well.
    wmemset(field, 0, room);
    wcsncpy(field, text.c_str(), room - 1);
}

// A configuration with every setting config.txt carries set at random, within what the program can hold.
void RandomJob(Values& v, CBurnConfig& c) {
    const bool linux = v.Next(2) == 0;
    // About half the jobs are LINUX, a quarter RTOS and a quarter have a random name. A random
    // name cannot spell LINUX, since the generator's characters have no L, and it keeps the kind
    // of a fresh object, just as the reader treats a name it does not know.
    SetWide(c.platformName, 65, linux ? L"LINUX" : (v.Next(2) ? L"RTOS" : v.Text(64).c_str()));
    if (std::wstring(c.platformName) == L"LINUX") c.platformKind = PLATFORM_LINUX;
    SetWide(c.projectName, 65, v.Text(64));
    // These take full 32-bit values, so numbers with the top bit set must survive the text form
    // too. cmdlineSupport is left out because its line reads as 1 whatever it says. A new setting
    // belongs both here and in the two lists of ExpectSameSettings.
    for (uint32_t* word : {&c.deviceChannel, &c.comOpen, &c.comBase, &c.comCount, &c.comBaudRate, &c.producerRunAddr,
                           &c.chipUboot, &c.chipClock, &c.chipUsb2, &c.chipPllFrepChange, &c.chipUpdate, &c.chipTestRam,
                           &c.chipUpdateSelf, &c.chipUdiskUpdate, &c.waitTime, &c.usbPid, &c.usbVid, &c.cmdlineAddress,
                           &c.ramSize, &c.ramRow, &c.ramColumn, &c.ramBank, &c.macAddrFlag, &c.foreWriteMac,
                           &c.serialAddrFlag, &c.foreWriteSerial, &c.onlineMakeImage, &c.moduleDownloadMode,
                           &c.moduleDownloadFls, &c.moduleDownloadEep, &c.moduleBaudrate, &c.moduleGpioDtr,
                           &c.moduleGpioIgt, &c.moduleGpioReset, &c.fsReserverBlock, &c.fsNonfsReserveSize})
        *word = v.Word();
    c.chipMode = v.Next(3) ? v.Next(6) : v.Word();
    // Raises the share of jobs with float partition sizes. It has to come before the partitions
    // are filled, because FloatPartitionSizes decides there which size is set.
    if (linux && v.Next(2)) c.chipMode = MEDIUM_SPI_NOR;
    for (uint8_t* byte : {&c.chipPowerOffGpio, &c.chipSelectNumber, &c.chipSelectNand2, &c.chipSelectNand3,
                          &c.chipSelectGpio, &c.chipGpioPin, &c.ramType})
        *byte = uint8_t(v.Word());
    // Draws from 0 to 17 and leaves out two types that could not come back by name: XB_BAY in a
    // file reads as 5. 17 stays in, since its placeholder reads back as 17.
    do c.chipType = v.Next(18); while (c.chipType == XB_BAY_A || c.chipType == XB_BAY_B);
    c.burned.burned_mode = v.Word();
    c.burned.gpio_used = v.Word();
    c.burned.gpio_num = v.Word();
    c.burned.gpio_level = uint8_t(v.Word());
    c.burned.gpio_up = uint8_t(v.Word());
    c.burned.gpio_down = uint8_t(v.Word());
    c.burned.rtc_used = v.Word();
    c.burned.rtc_level = v.Word();
    // memcpy brings only the text, while ExpectSameSettings compares the whole array, so the rest
    // is zeroed first.
    memset(c.cmdlineData, 0, sizeof(c.cmdlineData));
    std::string cmdline = v.Narrow(128);
    memcpy(c.cmdlineData, cmdline.data(), cmdline.size());
    // These four paths are kept as written, so free text can be used. pathProducer and
    // pathNandboot stay at their defaults, because the reader rewrites them and random text would
    // not come back.
    SetWide(c.pathNandbootNew, 261, v.Text(260));
    SetWide(c.pathNandRetry, 261, v.Text(260));
    SetWide(c.modulePathFls, 261, v.Text(260));
    SetWide(c.modulePathEep, 261, v.Text(260));
    std::vector<wchar_t> upper(64);
    // The reader upper-cases these six, so they are stored in upper case from the start; lower
    // case would not read back the same. The low serial parts further down keep mixed case on
    // purpose.
    for (wchar_t* field : {c.macStartHigh, c.macStartLow, c.macEndHigh, c.macEndLow, c.serialStartHigh, c.serialEndHigh}) {
        CBurnConfig::ToUpper(v.Text(30).c_str(), upper.data());
        SetWide(field, 31, upper.data());
    }
    // The reader copies the start values into the current ones, so the object must hold equal
    // texts to match after reading.
    SetWide(c.macCurrentHigh, 31, c.macStartHigh);
    SetWide(c.serialCurrentHigh, 31, c.serialStartHigh);
    SetWide(c.serialStartLow, 31, v.Text(30));
    SetWide(c.serialEndLow, 31, v.Text(30));

    // From 0 to 26 partitions, the most the generator uses, since a count of 27 makes the reader
    // empty the list.
    const size_t partitions = v.Next(27);
    c.partitions.assign(partitions, T_PARTION_INFO{});
    c.partitionSizes.assign(partitions, T_SPIFLASH_PARTION_INFO{});
    c.volumeLabels.assign(partitions, T_VOLUME_LABEL_ROW{});
    for (size_t i = 0; i < partitions; ++i) {
        T_PARTION_INFO& p = c.partitions[i];
        // A printable character from 0x21 to 0x7E, so never a blank. A comma is drawn again,
        // because it would end the field and shift the rest of the row.
        do p.Disk_Name = uint8_t(0x21 + v.Next(0x5E)); while (p.Disk_Name == ',');
        p.bOpenZone = uint8_t(v.Word());
        p.ProtectType = uint8_t(v.Word());
        p.ZoneType = uint8_t(v.Word());
        // Fills only the size the file will carry in this mode. The other stays zero, as it does
        // in a row built by the reader.
        if (c.FloatPartitionSizes()) c.partitionSizes[i].Size = v.Float();
        else p.Size = v.Word();
        c.volumeLabels[i].Disk_Name = char(p.Disk_Name);
        std::string label = v.Narrow(11);
        memcpy(c.volumeLabels[i].volume_lable, label.data(), label.size());
    }
    for (auto* list : {&c.downloadToUdisk, &c.downloadToMtd}) {
        list->assign(v.Next(4), T_DOWNLOAD_UDISK_ROW{});
        for (T_DOWNLOAD_UDISK_ROW& r : *list) {
            r.bCompare = v.Word();
            // Another field follows the PC path, so it may hold no comma. udisk_path is the last
            // field and may.
            SetWide(r.pc_path, 260, v.Text(259, false));
            SetWide(r.udisk_path, 260, v.Text(259));
        }
    }
    c.downloadToNand.assign(v.Next(4), T_DOWNLOAD_NAND_ROW{});
    for (T_DOWNLOAD_NAND_ROW& r : c.downloadToNand) {
        r.bCompare = v.Word();
        r.bBackup = v.Word();
        r.ld_addr = v.Word();
        // The bin's file in Update_Files (one name, not "." or ".."), or no file.
        std::wstring name = v.Text(40, false);
        // A separator or colon would make the reader keep only the last part of the name, or no
        // path, so they become underscores.
        for (wchar_t& ch : name) if (ch == L'\\' || ch == L'/' || ch == L':') ch = L'_';
        // A name of dots and blanks alone gives no path when read, so the row starts without one.
        const bool onlyDots = name.find_first_not_of(L". ") == std::wstring::npos;
        SetWide(r.pc_path, 260, onlyDots ? std::wstring() : Update(name.c_str()));
        SetWide(r.file_name, 260, v.Text(259, false));
        // The RTOS row carries whole numbers only. They stay within a million either way, which a
        // float holds exactly.
        r.bin_len = c.platformKind == PLATFORM_LINUX ? v.Float() : float(int32_t(v.Next(2000000)) - 1000000);
    }
    c.nandChips.assign(v.Next(3), tag_Nand_Phy_Info{});
    for (tag_Nand_Phy_Info& n : c.nandChips) {
        n.chip_id = v.Word();
        for (uint16_t* w : {&n.page_size, &n.page_per_blk, &n.blk_num, &n.group_blk_num, &n.plane_blk_num})
            *w = uint16_t(v.Word());
        for (uint8_t* b : {&n.spare_size, &n.col_cycle, &n.col_mask, &n.row_cycle, &n.row_mask, &n.custom_nd})
            *b = uint8_t(v.Word());
        n.flag = v.Word();
        n.cmd_len = v.Word();
        n.data_len = v.Word();
        std::string d = v.Narrow(31);
        memcpy(n.des_str, d.data(), d.size());
    }
    c.spiNandChips.assign(v.Next(3), tag_Nand_Phy_Info{});
    // Sets only the fields a spinand line has. group_blk_num, the cycle and mask values and
    // cmd_len stay zero, because random values there would be lost in the file.
    for (tag_Nand_Phy_Info& n : c.spiNandChips) {
        n.chip_id = v.Word();
        for (uint16_t* w : {&n.page_size, &n.page_per_blk, &n.blk_num, &n.plane_blk_num}) *w = uint16_t(v.Word());
        n.spare_size = uint8_t(v.Word());
        n.custom_nd = uint8_t(v.Word());
        n.flag = v.Word();
        n.data_len = v.Word();
        std::string d = v.Narrow(31);
        memcpy(n.des_str, d.data(), d.size());
    }
    c.spiNorChips.assign(v.Next(3), T_SFLASH_PHY_INFO{});
    for (T_SFLASH_PHY_INFO& s : c.spiNorChips) {
        for (uint32_t* w : {&s.chip_id, &s.total_size, &s.page_size, &s.program_size, &s.erase_size, &s.clock})
            *w = v.Word();
        s.flag = uint8_t(v.Word());
        s.protect_mask = uint8_t(v.Word());
        s.disk_erase_kb = uint8_t(v.Word());
        // No comma here, since disk_erase_kb follows the name in the row. The nand and spinand
        // names stand last and may have one.
        std::string d = v.Narrow(31, false);
        memcpy(s.des_str, d.data(), d.size());
    }
}

// Compares two lists byte by byte, padding included, so rows on both sides must start from zeroed
// memory. A difference in length ends this list only: the ASSERT returns from the helper and the
// caller goes on to the next list.
template <typename Row>
void ExpectSameRows(const std::vector<Row>& a, const std::vector<Row>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint8_t* x = reinterpret_cast<const uint8_t*>(&a[i]);
        const uint8_t* y = reinterpret_cast<const uint8_t*>(&b[i]);
        size_t at = 0;
        while (at < sizeof(Row) && x[at] == y[at]) ++at;
        if (at == sizeof(Row)) continue;
        // The bytes around the first difference, both rows.
        std::string hx, hy;
        // Shows up to 8 bytes before the first difference and 24 from it on. The test for at < 8
        // keeps the unsigned subtraction from wrapping near the start of the row.
        for (size_t k = at < 8 ? 0 : at - 8; k < sizeof(Row) && k < at + 24; ++k) {
            char t[4];
            snprintf(t, sizeof(t), "%02x", x[k]);
            hx += t;
            snprintf(t, sizeof(t), "%02x", y[k]);
            hy += t;
        }
        ADD_FAILURE() << what << " row " << i + 1 << ": first difference at byte " << at << "\n" << hx << "\n" << hy;
    }
}

// Every setting config.txt carries is the same in both objects.
void ExpectSameSettings(const CBurnConfig& a, const CBurnConfig& b) {
    // Includes the current MAC and serial texts, which the reader derives from the start values,
    // so a missing copy is found too.
    struct Texts { const wchar_t *x, *y; const char* what; } texts[] = {
        {a.projectName, b.projectName, "project name"}, {a.platformName, b.platformName, "planform name"},
        {a.pathProducer, b.pathProducer, "path producer"}, {a.pathNandboot, b.pathNandboot, "path nandboot"},
        {a.pathNandbootNew, b.pathNandbootNew, "path nandboot new"}, {a.pathNandRetry, b.pathNandRetry, "path nand retry"},
        {a.macStartHigh, b.macStartHigh, "mac start high"}, {a.macStartLow, b.macStartLow, "mac start low"},
        {a.macEndHigh, b.macEndHigh, "mac end high"}, {a.macEndLow, b.macEndLow, "mac end low"},
        {a.macCurrentHigh, b.macCurrentHigh, "mac current high"},
        {a.serialStartHigh, b.serialStartHigh, "serial start high"}, {a.serialStartLow, b.serialStartLow, "serial start low"},
        {a.serialEndHigh, b.serialEndHigh, "serial end high"}, {a.serialEndLow, b.serialEndLow, "serial end low"},
        {a.serialCurrentHigh, b.serialCurrentHigh, "serial current high"},
        {a.modulePathFls, b.modulePathFls, "moduleburn path_fls"}, {a.modulePathEep, b.modulePathEep, "moduleburn path_eep"},
    };
    for (const Texts& t : texts) EXPECT_EQ(std::wstring(t.x), std::wstring(t.y)) << t.what;
    // Must name the same settings in the same order as wordsB, because they are compared by
    // position. A failure gives only the index, counted from 0: setting 7 is chipType.
    const uint32_t wordsA[] = {a.deviceChannel, a.platformKind, a.comOpen, a.comBase, a.comCount, a.comBaudRate,
                               a.producerRunAddr, a.chipType, a.chipUboot, a.chipClock, a.chipUsb2, a.chipPllFrepChange,
                               a.chipMode, a.chipUpdate, a.chipTestRam, a.chipUpdateSelf, a.chipUdiskUpdate, a.waitTime,
                               a.usbPid, a.usbVid, a.cmdlineSupport, a.cmdlineAddress, a.ramSize, a.ramRow, a.ramColumn,
                               a.ramBank, a.macAddrFlag, a.foreWriteMac, a.serialAddrFlag, a.foreWriteSerial,
                               a.onlineMakeImage, a.moduleDownloadMode, a.moduleDownloadFls, a.moduleDownloadEep,
                               a.moduleBaudrate, a.moduleGpioDtr, a.moduleGpioIgt, a.moduleGpioReset, a.fsReserverBlock,
                               a.fsNonfsReserveSize, a.chipPowerOffGpio, a.chipSelectNumber, a.chipSelectNand2,
                               a.chipSelectNand3, a.chipSelectGpio, a.chipGpioPin, a.ramType};
    const uint32_t wordsB[] = {b.deviceChannel, b.platformKind, b.comOpen, b.comBase, b.comCount, b.comBaudRate,
                               b.producerRunAddr, b.chipType, b.chipUboot, b.chipClock, b.chipUsb2, b.chipPllFrepChange,
                               b.chipMode, b.chipUpdate, b.chipTestRam, b.chipUpdateSelf, b.chipUdiskUpdate, b.waitTime,
                               b.usbPid, b.usbVid, b.cmdlineSupport, b.cmdlineAddress, b.ramSize, b.ramRow, b.ramColumn,
                               b.ramBank, b.macAddrFlag, b.foreWriteMac, b.serialAddrFlag, b.foreWriteSerial,
                               b.onlineMakeImage, b.moduleDownloadMode, b.moduleDownloadFls, b.moduleDownloadEep,
                               b.moduleBaudrate, b.moduleGpioDtr, b.moduleGpioIgt, b.moduleGpioReset, b.fsReserverBlock,
                               b.fsNonfsReserveSize, b.chipPowerOffGpio, b.chipSelectNumber, b.chipSelectNand2,
                               b.chipSelectNand3, b.chipSelectGpio, b.chipGpioPin, b.ramType};
    for (size_t i = 0; i < std::size(wordsA); ++i) EXPECT_EQ(wordsA[i], wordsB[i]) << "setting " << i << " of the list";
    EXPECT_EQ(memcmp(&a.burned, &b.burned, sizeof(a.burned)), 0) << "burned";
    // Covers the whole array, so leftovers of an earlier, longer command line behind the
    // terminator count as a difference.
    EXPECT_EQ(memcmp(a.cmdlineData, b.cmdlineData, sizeof(a.cmdlineData)), 0) << "cmdline data";
    ExpectSameRows(a.partitions, b.partitions, "partition");
    ExpectSameRows(a.partitionSizes, b.partitionSizes, "partition size");
    ExpectSameRows(a.volumeLabels, b.volumeLabels, "volume label");
    ExpectSameRows(a.downloadToUdisk, b.downloadToUdisk, "download_to_udisk");
    ExpectSameRows(a.downloadToNand, b.downloadToNand, "download_to_nand");
    ExpectSameRows(a.downloadToMtd, b.downloadToMtd, "download_to_mtd");
    ExpectSameRows(a.nandChips, b.nandChips, "nand");
    ExpectSameRows(a.spiNandChips, b.spiNandChips, "spinand");
    ExpectSameRows(a.spiNorChips, b.spiNorChips, "sflash");
}

uint32_t TestSeed(uint32_t fallback) {
    // Read as decimal. A text that is no number gives seed 0, while an unset variable gives the
    // fallback.
    const char* text = getenv("HALVANE_TEST_SEED");
    return text ? uint32_t(strtoul(text, nullptr, 10)) : fallback;
}

int TestRounds(int fallback) {
    // Sets how many rounds the random tests run. 0, or a text that is no number, makes their loops
    // run no round.
    const char* text = getenv("HALVANE_TEST_ROUNDS");
    return text ? atoi(text) : fallback;
}

}  // namespace

// Any configuration the program can hold comes back from its file exactly, setting for setting.
TEST_F(ConfigFile, RandomConfigurationsReadBackExactly) {
    const uint32_t seed = TestSeed(7);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (HALVANE_TEST_SEED)");
    // One generator serves all rounds, so what a round holds depends on the rounds before it. To
    // repeat a failure, run the seed from the start with at least as many rounds.
    Values v(seed);
    for (int round = 0, rounds = TestRounds(60); round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        auto written = std::make_unique<CBurnConfig>();
        RandomJob(v, *written);
        ASSERT_EQ(written->WriteConfigFile(Path(L"random.txt").c_str()), 1);
        auto read = std::make_unique<CBurnConfig>();
        ASSERT_EQ(read->ReadConfigFile(Path(L"random.txt").c_str()), 1);
        ExpectSameSettings(*written, *read);
        // ExpectSameSettings records failures without ending the test. Stopping here keeps the
        // report to the first bad round, which the trace names.
        if (HasFailure()) break;
    }
}

// Whatever a file holds, what the reader makes of it is a fixed point: writing it and reading it again
// changes nothing (texts cut to their fields keep no blank at their end, empty paths stay empty).
TEST_F(ConfigFile, WhatTheReaderMakesOfAFileReadsBackExactly) {
    const uint32_t seed = TestSeed(11);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (HALVANE_TEST_SEED)");
    Values v(seed);
    const wchar_t* textKeys[] = {L"project name", L"path nandboot new", L"mac start high",
                                 L"mac start low", L"serial start low", L"serial end high", L"moduleburn path_eep",
                                 L"cmdline data"};
    // Values with blanks, commas and lengths beyond every field.
    auto junk = [&v]() {
        std::wstring t;
        const size_t length = v.Next(3) == 0 ? 200 + v.Next(400) : v.Next(80);
        // The explicit length of 9 keeps the NUL in the set; without it the string would end
        // before it. Blanks appear twice, which makes cuts right behind a blank more likely. None
        // of these characters counts as damage, so Read can expect success.
        static const std::wstring kJunk(L"ab ,C9\u00e9 \0", 9);  // a NUL too: a text ends there
        while (t.size() < length) t += kJunk[v.Next(uint32_t(kJunk.size()))];
        return t;
    };
    for (int round = 0, rounds = TestRounds(60); round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Platform and mode come first and vary, so the junk rows are read with float sizes as
        // well as with integer ones.
        std::wstring lines = L"planform name = " + std::wstring(v.Next(2) ? L"LINUX" : L"RTOS") + L"\r\nchip mode = " +
                             std::to_wstring(v.Next(3)) + L"\r\n";
        for (const wchar_t* key : textKeys) lines += std::wstring(key) + L" = " + junk() + L"\r\n";
        // The counts stand before the rows, since a row without a place in its list is ignored and
        // the junk would not be tried.
        lines += L"partition count = 3\r\nvolume lable count = 3\r\n";
        for (int i = 1; i <= 3; ++i)
            lines += L"partition" + std::to_wstring(i) + L" = " + junk() + L"\r\nvolume lable" + std::to_wstring(i) +
                     L" = " + junk() + L"\r\n";
        lines += L"download_to_nand count = 2\r\ndownload_to_udisk count = 2\r\nnand supported count = 1\r\n"
                 L"sflash supported count = 1\r\n";
        for (int i = 1; i <= 2; ++i)
            lines += L"download_to_nand" + std::to_wstring(i) + L" = " + junk() + L"\r\ndownload_to_udisk" +
                     std::to_wstring(i) + L" = " + junk() + L"\r\n";
        // Sets row 2 once more after its junk line. The fraction in 1.5 can be kept on LINUX only,
        // so on RTOS the reader has to settle on a value that the file can carry.
        lines += L"download_to_nand2 = 1, , 0x10, KERNEL, 0, 1.5\r\n";  // an empty PC path
        // The fifteen numbers are well formed so that the junk is reached as the chip name, with
        // its commas, blanks and excess length.
        lines += L"nand 1 = 0x1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xc, 0xd, 0xe, 0xf, " + junk() + L"\r\n";
        lines += L"sflash 1 = 0x1, 2, 3, 4, 5, 6, 0x7, 0x8, " + junk() + L"\r\n";
        std::unique_ptr<CBurnConfig> first = Read(lines);
        ASSERT_EQ(first->WriteConfigFile(Path(L"again.txt").c_str()), 1);
        auto second = std::make_unique<CBurnConfig>();
        ASSERT_EQ(second->ReadConfigFile(Path(L"again.txt").c_str()), 1);
        // The lines themselves are not the measure here: `first` is what the reader made of them,
        // and only a second trip through the file must leave it unchanged.
        ExpectSameSettings(*first, *second);
        if (HasFailure()) break;
    }
}

// What the reader makes of a file is what a restart makes of the file written from it: the same settings,
// whatever the object held before the file was read.
TEST_F(ConfigFile, WhatTheReaderMakesSurvivesARestart) {
    const std::wstring floatRow = L"chip mode = 1\r\npartition count = 2\r\npartition1 = C, 0, 0, 0, 0.5\r\n"
                                  L"partition2 = D, 0, 0, 0, 12\r\n";
    // `earlier` is read into the object before `lines`, to show that what it leaves behind does
    // not affect the result. `check` runs twice, on that object and on a new one that reads the
    // file written from it.
    struct Case { const char* what; std::wstring earlier, lines; std::function<void(const CBurnConfig&)> check; } cases[] = {
        {"LINUX with SPI NOR: a float size of 0.5", L"", L"planform name = LINUX\r\n" + floatRow,
         [](const CBurnConfig& c) {
             EXPECT_EQ(c.platformKind, uint32_t(PLATFORM_LINUX));
             ASSERT_EQ(c.partitionSizes.size(), 2u);
             EXPECT_EQ(c.partitionSizes[0].Size, 0.5f);
         }},
        {"a platform name other than LINUX after a file that set LINUX", L"planform name = LINUX\r\n",
         L"planform name = Linux\r\n" + floatRow,
         [](const CBurnConfig& c) {
             EXPECT_EQ(std::wstring(c.platformName), L"Linux");
             // The name has to put the kind back. If LINUX stayed from the earlier file, the sizes
             // would be read as floats now and as integers after a restart.
             EXPECT_EQ(c.platformKind, uint32_t(PLATFORM_RTOS));  // what a fresh configuration reads
         }},
        {"a platform name other than RTOS after a file that set RTOS", L"planform name = RTOS\r\n",
         L"planform name = rtos\r\n",
         [](const CBurnConfig& c) { EXPECT_EQ(c.platformKind, uint32_t(PLATFORM_RTOS)); }},
        {"labels starting with wide blanks", L"",
         L"partition count = 3\r\nvolume lable1 = \u2000ABC\r\nvolume lable2 = \u3000DEF\r\nvolume lable3 = \u3000\r\n",
         [](const CBurnConfig& c) {
             // The blanks here are U+2000 and U+3000. If one were kept and became a plain blank in
             // the narrow text, the next read would trim it and the label would change, so they
             // have to go at the first read.
             EXPECT_STREQ(c.volumeLabels[0].volume_lable, "ABC");
             EXPECT_STREQ(c.volumeLabels[1].volume_lable, "DEF");
             EXPECT_STREQ(c.volumeLabels[2].volume_lable, "");
         }},
        {"a command line starting with a wide blank", L"", L"cmdline data = \u3000console=ttyS0 \u2000\r\n",
         [](const CBurnConfig& c) { EXPECT_STREQ(c.cmdlineData, "console=ttyS0"); }},
        {"a command line of an en quad", L"", L"cmdline data = \u2000console=ttyS0\r\n",
         [](const CBurnConfig& c) { EXPECT_STREQ(c.cmdlineData, "console=ttyS0"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The earlier file also gives a partition list, so that no size is one that config.txt does not
        // carry (a fresh configuration's float sizes on RTOS).
        auto config = std::make_unique<CBurnConfig>();
        burn_test::WriteBytes(Path(L"earlier.txt"), Utf16(c.earlier + L"partition count = 1\r\npartition1 = C, 0, 0, 0, 1\r\n"));
        ASSERT_EQ(config->ReadConfigFile(Path(L"earlier.txt").c_str()), 1);
        burn_test::WriteBytes(Path(L"case.txt"), Utf16(c.lines));
        // Reads into the same object as the earlier file, unlike Read, which would start from a
        // fresh one and hide leftovers.
        ASSERT_EQ(config->ReadConfigFile(Path(L"case.txt").c_str()), 1);
        c.check(*config);
        ASSERT_EQ(config->WriteConfigFile(Path(L"written.txt").c_str()), 1);
        auto restarted = std::make_unique<CBurnConfig>();
        ASSERT_EQ(restarted->ReadConfigFile(Path(L"written.txt").c_str()), 1);
        ExpectSameSettings(*config, *restarted);
        // The comparison above shows only that both objects agree. Running the check again ties
        // the restarted object to the expected values as well.
        c.check(*restarted);
    }
}
