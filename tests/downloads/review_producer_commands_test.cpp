// The simple producer commands as they reach the transport: code, direction, parameters and data length
// of every member, checked against the command table; and the close that clears the re-attach counter
// also on a channel without a device.
#include <cstring>

#include "channels.h"
#include "emu_fixture.h"

namespace {

using dl_test::EmuBurn;
using dl_test::Sent;

// One command as the transport sees it. In the rows below, direction 0 carries no data, 1 reads
// from the device and 2 writes to it.
struct Expected {
    const char* name;
    uint8_t cmd;
    uint32_t direction, p1, p2, length;
};

// Twenty calls give twenty-one commands, because the named record goes out as two: first its name,
// then its data.
TEST_F(EmuBurn, SimpleMembersSendTheirTableRecords) {
    emu::DeviceConfig config;
    config.stage = emu::Stage::Producer;
    const unsigned channel = Plug(config);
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
    // The transfer is four bytes longer than this buffer, 116 against 112, and the call takes a
    // separate value beside it.
    uint8_t medium[112];
    std::vector<unsigned> results;
    // Plugging the device may already have sent commands, so the comparison starts at this index.
    const size_t before = Commands().size();
    Params(2, 10);  // RTOS: no progress poll after the secure area
    Run(channel, [&](unsigned ch) {
        // A braced list is evaluated from left to right, so the commands leave in the order
        // written here. The table must keep that order. Close and reset come last, after
        // everything that needs the device.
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
    // Row i is compared with the i-th command after the snapshot, so a new call above needs its
    // row, or rows, at the same place. The lengths are those on the wire.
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
    // This must be an ASSERT: with fewer commands than rows, the loop and the fixed indexes 10 and
    // 14 below would read past the end of the vector.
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
    // Row 10 is the mount. Its data is the number of letters as four bytes, low byte first, then
    // the letters: 4 + 3 = 7 bytes.
    const Sent& mount = sent[before + 10];
    EXPECT_EQ(std::vector<uint8_t>(mount.data.begin(), mount.data.end()),
              (std::vector<uint8_t>{3, 0, 0, 0, 'B', 'C', 'D'}));
    // Row 14 is the record's name. It is sent with its terminating zero, so seven letters make 8
    // bytes.
    const Sent& name = sent[before + 14];
    EXPECT_EQ(std::memcmp(name.data.data(), "SERADDR\0", 8), 0);
}

TEST_F(EmuBurn, CloseClearsTheCounterAlsoWithoutADevice) {
    const unsigned channel = Plug();
    ASSERT_EQ(channel, 1u);
    unsigned result = 9;
    int counter = -1;
    // The burn runs on channel 1 but works on channel 2, so the lambda ignores its own channel
    // number.
    Run(channel, [&](unsigned) {
        // The counter is set to 2 first, so that the 0 read afterwards can only come from the
        // close. The call itself still reports 0, as there is no device to send the command to.
        dunvex::SetReattachCounter(2, 2);
        result = TV_Close(2);  // channel 2 has no device
        counter = dunvex::GetReattachCounter(2);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(counter, 0);
}

}  // namespace
