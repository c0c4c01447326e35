// Re-attach end to end against the emulated devices: a real download or switch makes the device leave the
// bus and come back as another device, the host hands every arrival and removal to TV_AttachUSB and
// TV_DetachUSB, and the comeback must reach the one channel that expects it.
#include <atomic>

#include "channels.h"
#include "emu_fixture.h"
#include "reattach_locks.h"

namespace {

using dl_test::EmuBurn;

constexpr uint32_t kLoad = 0x80000000;
constexpr uint32_t kClockChange = 0x48000000;       // a program that returns to the boot ROM
constexpr uint32_t kChannelIdAddress = 0x80100000;  // where the emulated producer finds its channel

wchar_t* Wide(const std::wstring& path) { return const_cast<wchar_t*>(path.c_str()); }

bool HasDevice(unsigned channel) { return bool(dunvex::AcquireDevice(channel)); }

// Connection tests the device answered as the producer (after it came back).
size_t ProducerConnectionTests(emu::EmulatedDevice& device) {
    size_t count = 0;
    for (const emu::CommandTrace& trace : device.Trace())
        count += trace.stage == emu::Stage::Producer && trace.code == CMD_TEST_CONNECTION && trace.ok;
    return count;
}

// Attach mode 1: each comeback goes to the channel that holds the re-enumeration mutex. Two channels
// re-enumerate at once, each twice (clock-change program, then producer): counter 1 -> 2 -> 0, and each
// channel ends with its own device. A third departure is a plain removal.
TEST_F(EmuBurn, AttachModeOneHandsEveryComebackToTheMutexHolder) {
    const std::wstring clock = WriteFile(L"CHANG_CLK.bin", 2000);
    const std::wstring producer = WriteFile(L"producer.bin", 9000);
    ASSERT_EQ(Plug({}, 1), 1u);
    ASSERT_EQ(Plug({}, 2), 2u);
    Params(1, 8);  // LINUX, attach mode 1
    struct Seen {
        int counters[3] = {-1, -1, -1};
        unsigned clock = 9, producer = 9, connected = 0;
    } seen[3];
    auto burn = [&](unsigned ch) {
        Seen& s = seen[ch];
        s.counters[0] = dunvex::GetReattachCounter(ch);
        s.clock = TV_DownloadProducer(ch, Wide(clock), kClockChange);
        s.counters[1] = dunvex::GetReattachCounter(ch);
        s.producer = TV_DownloadProducer(ch, Wide(producer), kLoad);
        s.counters[2] = dunvex::GetReattachCounter(ch);
        for (unsigned i = 0; i < ch; ++i) s.connected += TV_TestConnection(ch);  // 1 on channel 1, 2 on 2
    };
    Run({{1, burn}, {2, burn}});
    for (unsigned ch : {1u, 2u}) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(seen[ch].clock, 1u);
        EXPECT_EQ(seen[ch].producer, 1u);
        EXPECT_EQ(seen[ch].counters[0], 1);
        EXPECT_EQ(seen[ch].counters[1], 2);
        EXPECT_EQ(seen[ch].counters[2], 0);
        EXPECT_EQ(seen[ch].connected, ch);
        // The commands after the comeback reached this channel's own device.
        EXPECT_EQ(Device(ch).run_count(), 2u);
        EXPECT_EQ(Device(ch).last_run_address(), kLoad);
        EXPECT_EQ(ProducerConnectionTests(Device(ch)), ch);
    }
    EXPECT_EQ(Commands(CMD_RUN).size(), 4u);

    // With the counter at 0, a device that leaves is not expected back: the channel goes idle at once.
    dunvex::testing::ResetChannelsForTest();
    ASSERT_EQ(Plug({}, 3), 1u);
    int stateAfterRemoval = -1;
    Run(1, [&](unsigned ch) {
        TV_DownloadProducer(ch, Wide(clock), kClockChange);
        TV_DownloadProducer(ch, Wide(producer), kLoad);
        Unplug(ch);
        WaitUntil([&] { return !HasDevice(ch); });
        stateAfterRemoval = dunvex::GetChannelState(ch);
    });
    EXPECT_EQ(stateAfterRemoval, int(dunvex::STATE_IDLE));
}

// Attach mode 2: the comeback is asked for its channel number (0x64) and goes only to that channel while
// it waits. A number of a running channel, of no channel, or 0 closes the device; the channel it left
// keeps waiting and the running channel keeps its own device.
TEST_F(EmuBurn, AttachModeTwoHandsTheComebackOnlyToTheWaitingChannelItNames) {
    const std::wstring producer = WriteFile(L"producer.bin", 5000);
    dunvex::testing::Hooks().reattach_wait_ms = 1000;  // the refused cases wait for nothing
    struct Case {
        uint32_t answer;
        bool taken;
    };
    const Case cases[] = {{1, true}, {2, false}, {9, false}, {0, false}};
    Params(1, 10);  // every channel's burn sets attach mode 2 (the mode is shared by all channels)
    emu::DeviceConfig config;
    config.after_eject.comes_back = false;  // a closed comeback leaves its port for the next case
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        dunvex::testing::ResetChannelsForTest();
        ASSERT_EQ(Plug(config, 1), 1u);
        ASSERT_EQ(Plug(config, 2), 2u);
        const uint32_t ejectsBefore = world.EjectRequests();
        std::atomic<bool> firstDone{false};
        unsigned started = 9, waited = 9, otherAnswers = 9;
        int state = -1, otherState = -1;
        bool firstHasDevice = true, closed = false;
        Run({{1, [&](unsigned ch) {
                  T_RAM_REG table[] = {{0x20000010, 1}, {0x88888888, 0}};  // attach mode 2
                  uint8_t word[4];
                  dunvex_wire::PutU32(word, c.answer);
                  started = TV_SetRamParam(ch, table, 2) + TV_DownloadDataToRam(ch, kChannelIdAddress, word, 4) +
                            TV_DownloadProducer(ch, Wide(producer), kLoad);
                  waited = TV_WaitUSBAttach(ch);
                  state = dunvex::GetChannelState(ch);
                  firstHasDevice = HasDevice(ch);
                  closed = WaitUntil([&] { return world.EjectRequests() > ejectsBefore; }, c.taken ? 0 : 20000);
                  firstDone = true;
              }},
             {2, [&](unsigned ch) {
                  WaitUntil([&] { return firstDone.load(); });
                  otherState = dunvex::GetChannelState(ch);
                  uint32_t value = 0;
                  otherAnswers = TV_GetRegValue(ch, 0x6228, &value);  // still its own device, in the ROM
              }}});
        EXPECT_EQ(started, 3u);
        EXPECT_EQ(waited, c.taken ? 1u : 0u);
        EXPECT_EQ(state, c.taken ? int(dunvex::STATE_RUNNING) : int(dunvex::STATE_WAITING));
        EXPECT_EQ(firstHasDevice, c.taken);
        EXPECT_EQ(closed, !c.taken);  // a refused comeback is closed (a closed bulk device is ejected)
        EXPECT_EQ(otherState, int(dunvex::STATE_RUNNING));
        EXPECT_EQ(otherAnswers, 1u);
        EXPECT_EQ(Device(2).run_count(), 0u);
        Unplug(1);
        Unplug(2);
    }
}

// LINUX: a producer start whose run command fails gives the producer semaphore back at once, so another
// channel's producer start goes on while the failed channel's burn still runs.
TEST_F(EmuBurn, FailedRunGivesTheProducerSemaphoreBack) {
    const std::wstring producer = WriteFile(L"producer.bin", 5000);
    ASSERT_EQ(Plug({}, 1), 1u);
    ASSERT_EQ(Plug({}, 2), 2u);
    Device(1).AddFault({CMD_RUN, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1});
    Params(1, 10);
    std::atomic<bool> firstFailed{false}, secondStarted{false};
    unsigned first = 9, second = 9, secondBack = 9;
    bool secondWhileFirstRuns = false;
    auto start = [&](unsigned ch) {
        T_RAM_REG table[] = {{0x20000010, 1}, {0x88888888, 0}};
        TV_SetRamParam(ch, table, 2);
        TV_DownloadDataToRam(ch, kChannelIdAddress, nullptr, 0);
        return TV_DownloadProducer(ch, Wide(producer), kLoad);
    };
    Run({{1, [&](unsigned ch) {
              first = start(ch);
              firstFailed = true;
              secondWhileFirstRuns = WaitUntil([&] { return secondStarted.load(); }, 10000);
          }},
         {2, [&](unsigned ch) {
              WaitUntil([&] { return firstFailed.load(); });
              second = start(ch);
              secondStarted = true;
              secondBack = TV_WaitUSBAttach(ch);
          }}});
    EXPECT_EQ(first, 4u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(secondBack, 1u);
    EXPECT_TRUE(secondWhileFirstRuns);
    EXPECT_EQ(Device(1).run_count(), 0u);
}

// The re-attach wait times out; the device then comes back late and is handed to the channel, which sets
// its re-attach event with no one waiting. Neither the next wait of the same burn nor the next burn's
// wait may be ended by that late arrival.
TEST_F(EmuBurn, ALateComebackEndsNeitherTheNextWaitNorTheNextBurnsWait) {
    const std::wstring producer = WriteFile(L"producer.bin", 5000);
    dunvex::testing::Hooks().reattach_wait_ms = 300;
    emu::DeviceConfig config;
    config.after_run.delay_ms = 100000;  // back after ~1 s of real time (clock at 1 %): after every wait
    config.after_eject = {true, emu::Presence::Disk, 2, emu::Stage::BootRom, 20000};  // back for the next burn
    config.after_high_speed.comes_back = false;
    const unsigned channel = Plug(config, 1);
    ASSERT_EQ(channel, 1u);
    Params(1, 10);
    auto start = [&](unsigned ch) {
        T_RAM_REG table[] = {{0x20000010, 1}, {0x88888888, 0}};
        TV_SetRamParam(ch, table, 2);
        TV_DownloadDataToRam(ch, kChannelIdAddress, nullptr, 0);
        return TV_DownloadProducer(ch, Wide(producer), kLoad);
    };

    unsigned started = 9, waited = 9;
    bool lateTaken = false;
    Run(channel, [&](unsigned ch) {
        started = start(ch);
        waited = TV_WaitUSBAttach(ch);
        lateTaken = WaitUntil([&] { return HasDevice(ch); });  // ends the burn with the event set
    });
    EXPECT_EQ(started, 1u);
    EXPECT_EQ(waited, 0u);
    ASSERT_TRUE(lateTaken);

    // The worker closed the producer (ejected: it comes back as a disk in the ROM) and the host binds it
    // to its port's channel again.
    ASSERT_TRUE(WaitUntil([&] { return dunvex::GetChannelState(channel) == dunvex::STATE_READY && HasDevice(channel); }));
    unsigned switched = 9;
    int stateAfterSwitch = -1;
    Run(channel, [&](unsigned ch) {
        started = start(ch);
        waited = TV_WaitUSBAttach(ch);
        lateTaken = WaitUntil([&] { return HasDevice(ch); });
        switched = TV_SwitchUSBHighSpeedAsyn(ch);  // the device leaves for good this time
        stateAfterSwitch = dunvex::GetChannelState(ch);
    });
    EXPECT_EQ(started, 1u);
    EXPECT_EQ(waited, 0u);
    EXPECT_TRUE(lateTaken);
    EXPECT_EQ(switched, 0u);
    EXPECT_EQ(stateAfterSwitch, int(dunvex::STATE_READY));
    EXPECT_EQ(Device(channel).run_count(), 2u);
}

}  // namespace
