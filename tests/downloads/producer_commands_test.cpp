// Producer commands against the emulated producer: partitions with their checks and the progress poll,
// named records, the drive list and the medium mode.
#include <cmath>
#include <cstring>

#include "channels.h"
#include "command_support.h"
#include "emu_fixture.h"

namespace {

using dl_test::EmuBurn;
using dl_test::Sent;

emu::DeviceConfig ProducerDevice() {
    emu::DeviceConfig config;
    config.stage = emu::Stage::Producer;
    return config;
}

std::vector<T_PARTION_INFO> Rows(unsigned count) {
    std::vector<T_PARTION_INFO> rows(count);
    for (unsigned i = 0; i < count; ++i) {
        rows[i] = {};
        rows[i].Disk_Name = uint8_t('A' + i % 26);
        rows[i].Size = 10 + i;
    }
    return rows;
}

TEST_F(EmuBurn, PartitionsClampedCheckedAndRefused) {
    const unsigned channel = Plug(ProducerDevice());
    auto thirty = Rows(30);
    auto zeroInside = Rows(30);
    zeroInside[25].Size = 0;
    auto zeroBeyond = Rows(30);
    zeroBeyond[27].Size = 0;  // past the 26 rows that are sent
    T_SPIFLASH_PARTION_INFO spi[3] = {};
    spi[0].Size = 1.5f;
    spi[1].Size = -2.0f;  // negative: accepted
    spi[2].Size = 4.0f;
    T_SPIFLASH_PARTION_INFO spiNan[1] = {};
    spiNan[0].Size = std::nanf("");
    T_SPIFLASH_PARTION_INFO spiZero[1] = {};
    std::vector<unsigned> results;
    std::vector<size_t> sentAfter;
    Run(channel, [&](unsigned ch) {
        auto call = [&](unsigned result) {
            results.push_back(result);
            sentAfter.push_back(Commands(CMD_CREATE_PARTITION).size());
        };
        call(TV_CreatePartion(ch, zeroInside.data(), 30, 0));
        call(TV_CreatePartion(ch, thirty.data(), 30, 7));
        call(TV_CreatePartion(ch, zeroBeyond.data(), 30, 0));
        call(TV_CreatePartion(2, thirty.data(), 30, 0));   // channel without a device
        call(TV_CreatePartion(ch, nullptr, 3, 0));
        call(TV_CreatePartion_SpiFlash(ch, spiNan, 1, 0));
        call(TV_CreatePartion_SpiFlash(ch, spiZero, 1, 0));
        call(TV_CreatePartion_SpiFlash(ch, spi, 3, 0));
    });
    EXPECT_EQ(results, (std::vector<unsigned>{0, 1, 1, 9, 0, 0, 0, 1}));
    EXPECT_EQ(sentAfter, (std::vector<size_t>{0, 1, 2, 2, 2, 2, 2, 3}));
    std::vector<Sent> sent = Commands(CMD_CREATE_PARTITION);
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_EQ(sent[0].data.size(), 1024u);
    uint32_t words[2];
    std::memcpy(words, sent[0].data.data(), 8);
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[1], 26u);
    EXPECT_EQ(std::memcmp(sent[0].data.data() + 8, thirty.data(), 26 * 24), 0);
    EXPECT_TRUE(std::all_of(sent[0].data.begin() + 8 + 26 * 24, sent[0].data.end(), [](uint8_t b) { return b == 0; }));
    // The device holds the last table: the three SPI rows, sent unchanged.
    emu::PartitionTable table = Device(channel).Content().partitions;
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(std::memcmp(table.rows[1].raw.data(), &spi[1], 24), 0);
}

TEST_F(EmuBurn, ProgressPollCountsBusyAnswers) {
    struct Case {
        unsigned kind;
        emu::ProgressPlan plan;
        unsigned result;
        size_t polls;
    };
    const Case cases[] = {{1, {3, false}, 1, 4}, {1, {1, true}, 0, 2}, {2, {3, false}, 1, 0}};
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.polls);
        dunvex::testing::ResetChannelsForTest();
        const size_t pollsBefore = Commands(CMD_PROGRESS).size(), pausesBefore = Pauses().size();
        const unsigned channel = Plug(ProducerDevice(), port++);
        ASSERT_NE(channel, 0u);
        Device(channel).SetProgress(CMD_CREATE_PARTITION, c.plan);
        T_SPIFLASH_PARTION_INFO row[1] = {};
        row[0].Size = 8.0f;
        Params(c.kind, 15);
        unsigned result = 9;
        uint32_t progressBefore = 0;
        Run(channel, [&](unsigned ch) {
            progressBefore = Progress(ch);
            result = TV_CreatePartion_SpiFlash(ch, row, 1, 0);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Commands(CMD_PROGRESS).size() - pollsBefore, c.polls);
        if (c.result == 1 && c.polls) {
            EXPECT_EQ(Pauses().size() - pausesBefore, 3u);
            EXPECT_EQ(Pauses().back(), 1000u);
            EXPECT_EQ(Progress(channel) - progressBefore, 3u * 32768u);
        }
    }
}

TEST_F(EmuBurn, NamedRecordsCopyOnlyWhatFitsAndArrived) {
    const unsigned channel = Plug(ProducerDevice());
    std::vector<uint8_t> record(100);
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i + 1);
    unsigned char buffer[40];
    std::memset(buffer, 0xEE, sizeof buffer);
    unsigned length = 30, wrote = 0, read = 0;
    std::vector<unsigned> refusals;
    Run(channel, [&](unsigned ch) {
        wrote = TV_WritePEXFile(ch, "MACADDR", record.data(), 100, 1);
        read = TV_ReadPEXFile(ch, "MACADDR", buffer, &length);
        unsigned any = 10;
        refusals.push_back(TV_WritePEXFile(ch, "", record.data(), 1, 0));
        refusals.push_back(TV_WritePEXFile(ch, "NINECHARS", record.data(), 1, 0));
        refusals.push_back(TV_ReadPEXFile(ch, nullptr, buffer, &any));
    });
    EXPECT_EQ(wrote, 1u);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(length, 30u);
    EXPECT_EQ(std::memcmp(buffer, record.data(), 30), 0);
    EXPECT_EQ(buffer[30], 0xEE);
    EXPECT_EQ(refusals, (std::vector<unsigned>{0, 0, 0}));
    std::vector<Sent> reads = Commands(CMD_READ_PEX);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].length, 512u);
}

TEST_F(EmuBurn, DriveListFillsOnlyTheCallersRows) {
    const unsigned channel = Plug(ProducerDevice());
    auto rows = Rows(26);
    T_DRIVER_INFO drives[kMaxDriveRows + 1];
    std::memset(drives, 0xEE, sizeof drives);
    unsigned count = 0, result = 0;
    Run(channel, [&](unsigned ch) {
        TV_CreatePartion(ch, rows.data(), 26, 0);
        result = TV_GetDiskInfo(ch, &count, drives);
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(count, 26u);
    EXPECT_EQ(drives[25].DiskName, 'Z');
    EXPECT_EQ(drives[25].Size, 35u);
    EXPECT_EQ(drives[26].DiskName, 0xEE);  // beyond the caller's rows: untouched
}

TEST_F(EmuBurn, SetModeDerivesTheMediumMode) {
    const unsigned channel = Plug(ProducerDevice());
    std::vector<unsigned> modes;
    Run(channel, [&](unsigned ch) {
        for (uint16_t medium : {5, 7, 2, 3, 0}) {
            TV_SetMode(ch, T_MODE_CONTROL{medium, 1});
            modes.push_back(dunvex::MediumMode());
        }
    });
    EXPECT_EQ(modes, (std::vector<unsigned>{3, 3, 2, 1, 0}));
    std::vector<Sent> sent = Commands(CMD_SET_MODE);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1].p1, 0x00010007u);  // the whole word, also for an unknown medium
    EXPECT_EQ(Device(channel).Settings().mode_word, 0x00010000u);
}

}  // namespace
