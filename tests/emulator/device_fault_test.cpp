// Fault injection of the emulated device: every kind at its phases, rule matching and counting, and
// determinism per seed.
#include <gtest/gtest.h>

#include "device_test_host.h"

namespace {

using namespace emu;
using namespace emu_test;

// Starts directly as the producer on the bulk link, so the tests need no download or run first.
// The seed drives rules that fire with a probability.
DeviceConfig Producer(uint32_t seed = 1) {
    DeviceConfig c;
    c.serial = "FAULTS";
    c.presence = Presence::BulkProducer;
    c.usb_type = 0;
    c.stage = Stage::Producer;
    c.seed = seed;
    return c;
}

TEST(DeviceFaults, EachKindShowsOnTheBulkPipeAsTheHostWouldSeeIt) {
    // What BulkCommand should observe: whether the command was accepted, how many data and status
    // bytes arrived, the success byte at offset 12 of the status, and the result word. The last
    // two columns count only when all 13 status bytes came; with ShortStatus there are 12, so
    // offset 12 does not exist and they are not compared.
    struct Case {
        FaultPhase phase;
        FaultKind kind;
        bool sent;
        size_t data, status;
        bool success;
        uint32_t result;
    } cases[] = {
        {FaultPhase::Status, FaultKind::Fail, true, 8, 13, false, 0},
        {FaultPhase::Status, FaultKind::ShortStatus, true, 8, 12, true, 0},
        {FaultPhase::Status, FaultKind::WrongStatus, true, 8, 13, true, 0xFFFFFFFF},
        {FaultPhase::Status, FaultKind::Stall, true, 8, 0, false, 0},
        {FaultPhase::DataIn, FaultKind::ShortTransfer, true, 4, 0, false, 0},
        {FaultPhase::DataIn, FaultKind::Stall, true, 0, 0, false, 0},
        {FaultPhase::Command, FaultKind::Stall, false, 0, 0, false, 0},
        {FaultPhase::Command, FaultKind::Fail, true, 8, 13, false, 0},
    };
    for (const Case& c : cases) {
        EmulatedDevice d(Producer());
        // The rule names the command code, the first parameter (-1 matches any), the phase and the
        // kind. Without further values it fires once.
        d.AddFault(FaultRule{0x04, -1, c.phase, c.kind});
        BulkResult r = BulkCommand(d, 0x04, 0xFF, 0xFF, {}, 8);
        SCOPED_TRACE(int(c.kind));
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_EQ(r.data.size(), c.data);
        EXPECT_EQ(r.status.size(), c.status);
        if (r.status.size() == 13) {
            EXPECT_EQ(r.status[12] != 0, c.success);
            EXPECT_EQ(r.result(), c.result);
        }
        // The rule is spent: the next exchange is clean.
        EXPECT_TRUE(BulkCommand(d, 0x04, 0xFF, 0xFF, {}, 8).ok());
    }
}

// The effect is checked in the device's state and not only in the status, because a host that
// retries a failed command relies on the first attempt having changed nothing.
TEST(DeviceFaults, AFailedCommandHasNoEffectAndUnplugLeavesForGood) {
    EmulatedDevice d(Producer());
    d.AddFault(FaultRule{0x03, -1, FaultPhase::Command, FaultKind::Fail});
    EXPECT_FALSE(BulkCommand(d, 0x03, 2, 0).ok());
    EXPECT_FALSE(d.Settings().mode_set);

    // The device goes while the 20 format bytes are being sent, so the format must not be
    // recorded. The departure has comes_back false, and later commands are not even accepted.
    d.AddFault(FaultRule{0x0A, -1, FaultPhase::DataOut, FaultKind::Unplug});
    std::vector<uint8_t> format(20, 0);
    format[4] = 'A';
    EXPECT_FALSE(BulkCommand(d, 0x0A, 0, 0, format).ok());
    Departure leave = d.TakeDeparture();
    EXPECT_TRUE(leave.leaving);
    EXPECT_FALSE(leave.comes_back);
    EXPECT_TRUE(d.Content().formats.empty());
    EXPECT_FALSE(BulkCommand(d, 0x02, 0, 0).sent);
}

TEST(DeviceFaults, RulesMatchCodeAndPhaseParameterSkipAndCount) {
    EmulatedDevice d(Producer());
    // Only the data phase (p1 = 1) of 0x2C, after one clean match, twice.
    d.AddFault(FaultRule{0x2C, 1, FaultPhase::Any, FaultKind::Fail, 1, 2});
    std::vector<uint8_t> name = Name("SERADDR", 8), value = {'4', '2'};
    // Outcomes alternate between name (p1 = 0) and value (p1 = 1). The names never match and use
    // up nothing. The four values run clean (skipped), fail, fail, clean (spent). Phase Any counts
    // one match per command, not one per phase, or the first value would already fail.
    std::vector<bool> outcomes;
    for (int i = 0; i < 4; ++i) {
        outcomes.push_back(BulkCommand(d, 0x2C, 0, 0, name).ok());
        outcomes.push_back(BulkCommand(d, 0x2C, 1, 0, value).ok());
    }
    EXPECT_EQ(outcomes, (std::vector<bool>{true, true, true, false, true, false, true, true}));
}

// Each call of the lambda builds a new device, so the random sequence starts over from the seed.
// Seed 7 must repeat itself exactly, and seed 8 must give another sequence.
TEST(DeviceFaults, ProbabilisticRulesAreDeterministicPerSeed) {
    auto pattern = [](uint32_t seed) {
        EmulatedDevice d(Producer(seed));
        // Skip 0 and times -1: the rule starts at once and is never spent, so each of the 64
        // commands is a separate draw.
        d.AddFault(FaultRule{0x02, -1, FaultPhase::Status, FaultKind::Fail, 0, -1, 0.5});
        std::vector<bool> out;
        for (int i = 0; i < 64; ++i) out.push_back(BulkCommand(d, 0x02, 0, 0).ok());
        return out;
    };
    std::vector<bool> a = pattern(7);
    EXPECT_EQ(a, pattern(7));
    EXPECT_NE(a, pattern(8));
    // At probability 0.5 about 32 of 64 fail. The wide limits, 11 to 53, only rule out a rule that
    // hardly ever or nearly always fires.
    size_t fails = std::count(a.begin(), a.end(), false);
    EXPECT_GT(fails, 10u);
    EXPECT_LT(fails, 54u);
}

TEST(DeviceFaults, BootRomAndDiskFormFaults) {
    DeviceConfig rom;
    rom.presence = Presence::BulkBootRom;
    rom.usb_type = 0;
    EmulatedDevice bulk(rom);
    // A short transfer delivers half: 32 of the 64 reply bytes here, as 4 of 8 in the table of the
    // first test.
    bulk.AddFault(FaultRule{0x23, -1, FaultPhase::DataIn, FaultKind::ShortTransfer});
    std::vector<uint8_t> packet = WriteRegisterPacket(0x1000, 1);
    ASSERT_TRUE(bulk.BulkOut(packet.data(), packet.size()));
    EXPECT_EQ(Drain(bulk).size(), 32u);
    bulk.AddFault(FaultRule{0x65, -1, FaultPhase::Command, FaultKind::Stall});
    packet = ReadPacket(0x1000, 4096);
    EXPECT_FALSE(bulk.BulkOut(packet.data(), packet.size()));

    DeviceConfig disk;
    EmulatedDevice d(disk);
    // Rules use the same code for both forms of a command: the disk form's 0x3F is matched by
    // 0x25, the code of a bulk download. After the stall no memory has been written, and the same
    // piece then goes through.
    d.AddFault(FaultRule{0x25, -1, FaultPhase::DataOut, FaultKind::Stall});
    std::vector<uint8_t> piece(4096, 1);
    EXPECT_FALSE(d.Scsi(Cdb(0x3F, 0x1000, 4096, 0x68).data(), false, piece.data(), 4096));
    EXPECT_TRUE(d.RamRanges().empty());
    EXPECT_TRUE(d.Scsi(Cdb(0x3F, 0x1000, 4096, 0x68).data(), false, piece.data(), 4096));
    d.AddFault(FaultRule{kFaultCodeIdentify, -1, FaultPhase::Command, FaultKind::Fail});
    std::vector<uint8_t> id(16, 0);
    id[0] = 0xF1;
    id[1] = 0x01;
    uint8_t answer[64];
    EXPECT_FALSE(d.Scsi(id.data(), true, answer, 64));
}

TEST(DeviceFaults, ANandPowerCutTakesTheDeviceOffTheBus) {
    DeviceConfig c = Producer();
    c.nand = NandGeometry{1, 1, 64, 4, 2048, 64};
    EmulatedDevice d(c);
    // One more NAND operation completes and the next one loses its power. The direct erase of
    // block 1 uses up the good one, so the cut falls on the erase sent over the bus.
    d.nand()->CutPowerAfter(1, true);
    EXPECT_EQ(d.nand()->Erase(1), 1u);
    ASSERT_TRUE(BulkCommand(d, 0x7B, 0, 0, std::vector<uint8_t>(52, 0)).ok());  // request: block 0
    // The request alone touches no NAND and is still answered with success; the erase runs in this
    // second step. That is where the answer disappears, and the device then leaves without coming
    // back.
    BulkResult r = BulkCommand(d, 0x7B, 1, 1, {}, 4);
    EXPECT_TRUE(r.data.empty());  // the erase lost its power: no answer
    EXPECT_TRUE(r.status.empty());
    EXPECT_TRUE(d.nand()->powered_off());
    Departure leave = d.TakeDeparture();
    EXPECT_TRUE(leave.leaving);
    EXPECT_FALSE(leave.comes_back);
}

}  // namespace
