// Producer commands against the emulated producer: partitions with their checks and the progress poll,
// named records, the drive list and the medium mode; the record every simple member sends, checked
// against the command table, and the close that clears the re-attach counter also without a device.
#include <cmath>
#include <cstring>

#include "channels.h"
#include "command_support.h"
#include "emu_fixture.h"

namespace {

using dl_test::EmuBurn;
using dl_test::ProducerDevice;
using dl_test::Sent;

// One row of the command table: the name is only for the trace, the rest is compared with a Sent.
struct Expected {
    const char* name;
    uint8_t cmd;
    uint32_t direction, p1, p2, length;
};

// No size is zero, so a test places its own zero where it wants a refusal. Letters wrap after Z:
// row 25 is 'Z' with size 35, and row 26 is 'A' again.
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
    // Index 25 is the last of the 26 rows that are sent, so the check has to reach exactly that
    // far.
    zeroInside[25].Size = 0;
    auto zeroBeyond = Rows(30);
    zeroBeyond[27].Size = 0;  // past the 26 rows that are sent
    T_SPIFLASH_PARTION_INFO spi[3] = {};
    spi[0].Size = 1.5f;
    spi[1].Size = -2.0f;  // negative: accepted
    spi[2].Size = 4.0f;
    T_SPIFLASH_PARTION_INFO spiNan[1] = {};
    // Not a number is refused, and so is the zero size of the cleared record below, while a
    // negative size passes.
    spiNan[0].Size = std::nanf("");
    T_SPIFLASH_PARTION_INFO spiZero[1] = {};
    std::vector<unsigned> results;
    std::vector<size_t> sentAfter;
    Run(channel, [&](unsigned ch) {
        // Notes the number of partition commands after each call, which tells a call refused
        // before sending from one the device turned down. Commands takes the fixture's lock, which
        // a running burn does not hold.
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
    // A channel without a device gives 9 here; the refused tables and the null pointer give 0.
    EXPECT_EQ(results, (std::vector<unsigned>{0, 1, 1, 9, 0, 0, 0, 1}));
    // The count rises only at the second, third and last call, so the refused ones sent nothing.
    EXPECT_EQ(sentAfter, (std::vector<size_t>{0, 1, 2, 2, 2, 2, 2, 3}));
    std::vector<Sent> sent = Commands(CMD_CREATE_PARTITION);
    ASSERT_EQ(sent.size(), 3u);
    // The first record sent is that of the second call, which passed 7. Its 1024 bytes are 8 of
    // header, 26 rows of 24 bytes up to offset 632, and zeros for the rest.
    ASSERT_EQ(sent[0].data.size(), 1024u);
    uint32_t words[2];
    std::memcpy(words, sent[0].data.data(), 8);
    EXPECT_EQ(words[0], 7u);
    // The header carries the clamped count, not the 30 the caller gave.
    EXPECT_EQ(words[1], 26u);
    EXPECT_EQ(std::memcmp(sent[0].data.data() + 8, thirty.data(), 26 * 24), 0);
    EXPECT_TRUE(std::all_of(sent[0].data.begin() + 8 + 26 * 24, sent[0].data.end(), [](uint8_t b) { return b == 0; }));
    // The device holds the last table: the three SPI rows, sent unchanged.
    emu::PartitionTable table = Device(channel).Content().partitions;
    ASSERT_EQ(table.rows.size(), 3u);
    // Row 1 is the one with the negative size; the bytes are compared, so any conversion would
    // show.
    EXPECT_EQ(std::memcmp(table.rows[1].raw.data(), &spi[1], 24), 0);
}

TEST_F(EmuBurn, ProgressPollCountsBusyAnswers) {
    struct Case {
        unsigned kind;
        emu::ProgressPlan plan;
        unsigned result;
        size_t polls;
    };
    // Three busy answers and then success make 4 polls. One busy answer and then a failure make 2
    // polls and result 0. With platform kind 2 the plan is never asked for: no polls, and the call
    // succeeds.
    const Case cases[] = {{1, {3, false}, 1, 4}, {1, {1, true}, 0, 2}, {2, {3, false}, 1, 0}};
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.polls);
        dunvex::testing::ResetChannelsForTest();
        // Both logs run on across the cases, so each case counts from here.
        const size_t pollsBefore = Commands(CMD_PROGRESS).size(), pausesBefore = Pauses().size();
        const unsigned channel = Plug(ProducerDevice(), port++);
        ASSERT_NE(channel, 0u);
        // The plan belongs to the device just plugged in, so it is set anew for each case before
        // its burn.
        Device(channel).SetProgress(CMD_CREATE_PARTITION, c.plan);
        T_SPIFLASH_PARTION_INFO row[1] = {};
        row[0].Size = 8.0f;
        Params(c.kind, 15);
        unsigned result = 9;
        uint32_t progressBefore = 0;
        Run(channel, [&](unsigned ch) {
            // An earlier case may have left a total under the same channel number, so only the
            // growth is compared.
            progressBefore = Progress(ch);
            result = TV_CreatePartion_SpiFlash(ch, row, 1, 0);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Commands(CMD_PROGRESS).size() - pollsBefore, c.polls);
        // Only the first case gets in here. Each of its three busy answers costs one pause, the
        // last seen being 1000 ms, and adds 32768 to the progress: 98304 in all.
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
    // Values run from 1 to 100, so none equals the 0xEE that marks untouched buffer bytes.
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i + 1);
    unsigned char buffer[40];
    std::memset(buffer, 0xEE, sizeof buffer);
    // The length goes in as the caller's room and comes back as the bytes copied: 30 of the
    // record's 100.
    unsigned length = 30, wrote = 0, read = 0;
    std::vector<unsigned> refusals;
    Run(channel, [&](unsigned ch) {
        wrote = TV_WritePEXFile(ch, "MACADDR", record.data(), 100, 1);
        read = TV_ReadPEXFile(ch, "MACADDR", buffer, &length);
        unsigned any = 10;
        // Refused names: an empty one, one of nine characters where the name field holds eight
        // bytes, and a null pointer.
        refusals.push_back(TV_WritePEXFile(ch, "", record.data(), 1, 0));
        refusals.push_back(TV_WritePEXFile(ch, "NINECHARS", record.data(), 1, 0));
        refusals.push_back(TV_ReadPEXFile(ch, nullptr, buffer, &any));
    });
    EXPECT_EQ(wrote, 1u);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(length, 30u);
    EXPECT_EQ(std::memcmp(buffer, record.data(), 30), 0);
    // The first byte past the caller's 30 keeps its mark, although the buffer itself is longer.
    EXPECT_EQ(buffer[30], 0xEE);
    EXPECT_EQ(refusals, (std::vector<unsigned>{0, 0, 0}));
    std::vector<Sent> reads = Commands(CMD_READ_PEX);
    // One read takes two commands, and the second asks for 512 bytes whatever room the caller has.
    // The read with the null name added none.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].length, 512u);
}

TEST_F(EmuBurn, DriveListFillsOnlyTheCallersRows) {
    const unsigned channel = Plug(ProducerDevice());
    auto rows = Rows(26);
    // One row more than the list can hold, filled with marks, to catch a write past the end.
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
    // 35 MB divided by 2048 is 17920, which is 35 * 512.
    EXPECT_EQ(drives[25].Size, 35u * 512);  // its 35 MB in the NAND's 2048-byte pages
    EXPECT_EQ(drives[26].DiskName, 0xEE);  // beyond the caller's rows: untouched
}

TEST_F(EmuBurn, SetModeDerivesTheMediumMode) {
    const unsigned channel = Plug(ProducerDevice());
    std::vector<unsigned> modes;
    Run(channel, [&](unsigned ch) {
        // 7 comes straight after 5, and the mode still reads 3 after it. The other values each
        // give a mode of their own.
        for (uint16_t medium : {5, 7, 2, 3, 0}) {
            TV_SetMode(ch, T_MODE_CONTROL{medium, 1});
            modes.push_back(dunvex::MediumMode());
        }
    });
    EXPECT_EQ(modes, (std::vector<unsigned>{3, 3, 2, 1, 0}));
    std::vector<Sent> sent = Commands(CMD_SET_MODE);
    ASSERT_EQ(sent.size(), 5u);
    // The medium is the low half of the word and the second member the high half, here 7 and 1.
    EXPECT_EQ(sent[1].p1, 0x00010007u);  // the whole word, also for an unknown medium
    // The device keeps the last word set, with medium 0.
    EXPECT_EQ(Device(channel).Settings().mode_word, 0x00010000u);
}

TEST_F(EmuBurn, SimpleMembersSendTheirTableRecords) {
    const unsigned channel = Plug(ProducerDevice());
    ASSERT_NE(channel, 0u);
    T_NAND_PHY_INFO nand = {};
    nand.page_size = 2048;
    T_SFLASH_PHY_INFO spi = {};
    T_FORMAT_DRIVER format = {};
    format.driver_name = 'B';
    char letters[] = {'B', 'C', 'D'};
    T_GPIO_PARAM gpio = {};
    gpio.num = 5;
    T_CHIP_SELECT_DATA ce = {1, 0xFE, 0xFE};
    T_BURNED_PARAM burned = {};
    burned.burned_mode = 1;
    const unsigned char record[] = {1, 2, 3};
    unsigned id = 0, chips = 0, high = 0, count = 0, value = 0, position = 0;
    T_DRIVER_INFO drives[kMaxDriveRows];
    uint8_t medium[112];
    std::vector<unsigned> results;
    // Counts what was sent before the burn, so that row i of the table meets command before + i.
    const size_t before = Commands().size();
    Params(2, 10);  // RTOS: no progress poll after the secure area
    Run(channel, [&](unsigned ch) {
        // A braced list is evaluated from left to right, so the commands go out in the order
        // written. The table below depends on it.
        results = {TV_TestConnection(ch),
                   TV_SetEraseMode(ch, 3),
                   TV_GetFlashID(ch, 0xFE, 0xFD, &id, &chips),
                   TV_GetFlash_HighID(ch, 7, 8, &high),
                   TV_SetNandParam(ch, &nand),
                   TV_SetSPIParam(ch, &spi),
                   TV_InitSecArea(ch, 0x55),
                   TV_Set_BinResvSize(ch, 0x1000),
                   TV_SetResvAreaSize(ch, 11, 12),
                   TV_FormatDriver(ch, &format),
                   TV_MountDriver(ch, letters, 3),
                   TV_SetGPIO(ch, &gpio),
                   TV_SetNandGpioCe(ch, &ce),
                   TV_SetBurnedParam(ch, &burned),
                   TV_WritePEXFile(ch, "SERADDR", record, 3, 1),
                   TV_GetDiskInfo(ch, &count, drives),
                   TV_GetMediumStruct(ch, medium, sizeof medium, &value),
                   TV_GetFsStartPos(ch, &position),
                   TV_Close(ch),
                   TV_ResetDevice(ch)};
    });
    EXPECT_EQ(results, std::vector<unsigned>(20, 1u));
    // Twenty calls make 21 rows, because writing a named record sends its name and then its data.
    // Direction 0 carries no data, 1 reads from the device and 2 sends to it. The medium
    // description asks for 116 bytes, four more than the caller's 112-byte buffer.
    const Expected table[] = {
        {"connection test", 0x02, 0, 0, 0, 0},  // the handshake words are checked apart
        {"erase mode", 0x6F, 0, 3, 0, 0},
        {"flash id", 0x04, 1, 0xFE, 0xFD, 8},
        {"high flash id", 0x32, 1, 7, 8, 4},
        {"NAND parameters", 0x05, 2, 0, 0, 32},
        {"SPI parameters", 0x31, 2, 0, 0, 60},
        {"secure area", 0x07, 0, 0x55, 0, 0},
        {"bin reserved size", 0x70, 0, 0x1000, 0, 0},
        {"reserved area", 0x08, 0, 11, 12, 0},
        {"format", 0x0A, 2, 0, 0, 20},
        {"mount", 0x0B, 2, 0, 0, 7},
        {"GPIO", 0x20, 2, 0, 0, 8},
        {"chip enables", 0x69, 2, 0, 0, 3},
        {"after-burn action", 0x68, 2, 0, 0, 24},
        {"named record name", 0x2C, 2, 0, 0, 8},
        {"named record data", 0x2C, 2, 1, 1, 3},
        {"drive list", 0x27, 1, 0, 0, 512},
        {"medium description", 0x6E, 1, 0, 0, 116},
        {"file-system start", 0x33, 1, 0, 0, 4},
        {"close", 0x22, 0, 0, 0, 0},
        {"reset", 0x21, 0, 0, 0, 0},
    };
    std::vector<Sent> sent = Commands();
    // Must hold before the loop, which indexes the log by table row.
    ASSERT_EQ(sent.size() - before, std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        const Expected& e = table[i];
        const Sent& s = sent[before + i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s.cmd, e.cmd);
        EXPECT_EQ(s.direction, e.direction);
        if (e.cmd != 0x02) {
            EXPECT_EQ(s.p1, e.p1);
            EXPECT_EQ(s.p2, e.p2);
        }
        EXPECT_EQ(s.length, e.length);
    }
    // Row 10 is the mount: a four-byte count of 3, low byte first, then the letters, 7 bytes
    // together.
    const Sent& mount = sent[before + 10];
    EXPECT_EQ(std::vector<uint8_t>(mount.data.begin(), mount.data.end()),
              (std::vector<uint8_t>{3, 0, 0, 0, 'B', 'C', 'D'}));
    // Row 14 is the name half of the named record. Seven letters and a closing zero fill its 8
    // bytes.
    const Sent& name = sent[before + 14];
    EXPECT_EQ(std::memcmp(name.data.data(), "SERADDR\0", 8), 0);
}

TEST_F(EmuBurn, CloseClearsTheCounterAlsoWithoutADevice) {
    const unsigned channel = Plug();
    // The only device has to sit on channel 1, so that channel 2 is known to be without one.
    ASSERT_EQ(channel, 1u);
    unsigned result = 9;
    int counter = -1;
    Run(channel, [&](unsigned) {
        // The burn runs on channel 1 but works on channel 2. The counter is first set to 2, so the
        // 0 read afterwards can only come from the close.
        dunvex::SetReattachCounter(2, 2);
        result = TV_Close(2);  // channel 2 has no device
        counter = dunvex::GetReattachCounter(2);
    });
    // The close reports failure for want of a device, yet the counter has been cleared.
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(counter, 0);
}

}  // namespace
