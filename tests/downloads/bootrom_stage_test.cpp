// The boot-ROM stage against the emulated device: the RAM table, the producer download with its verify
// (ten failed memory reads allowed) and run, the RAM test, the high-speed switches with their states, and
// the producer semaphore on LINUX.
#include <atomic>

#include "channels.h"
#include "emu_fixture.h"

namespace {

using dl_test::EmuBurn;
using dl_test::Sent;

constexpr uint32_t kLoad = 0x80000000;
constexpr uint32_t kChannelIdAddress = 0x80100000;  // where the emulated producer finds its channel

T_RAM_REG kTable[] = {
    {0x20000010, 0x11}, {0x66668888, 500000}, {0x08000004, 0x22}, {0x20000014, 0x33}, {0x88888888, 0},
    {0x20000018, 0x44},  // after the end marker: never sent
};

std::vector<uint32_t> WrittenAddresses(emu::EmulatedDevice& device) {
    std::vector<uint32_t> out;
    for (const emu::RegisterWrite& write : device.RegisterWrites()) out.push_back(write.address);
    return out;
}

TEST_F(EmuBurn, RamTableWaitsSkipsAndKeeps) {
    struct Case {
        unsigned chip;
        std::vector<uint32_t> written;
    };
    for (const Case& c : {Case{15, {0x20000010, 0x08000004, 0x20000014}}, Case{8, {0x20000010, 0x20000014}}}) {
        SCOPED_TRACE(c.chip);
        dunvex::testing::ResetChannelsForTest();
        const unsigned channel = Plug({}, c.chip == 15 ? 1 : 2);
        ASSERT_NE(channel, 0u);
        Params(1, c.chip);  // Run's TV_Start clears the kept flag: this run's first table is kept
        unsigned result = 0;
        Run(channel, [&](unsigned ch) { result = TV_SetRamParam(ch, kTable, 6); });
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(WrittenAddresses(Device(channel)), c.written);
        ASSERT_FALSE(Pauses().empty());
        EXPECT_EQ(Pauses().back(), 500u);
        // Kept whole up to the end marker, the chip-15 entry too, with the count given.
        dunvex::KeptRamTable& kept = dunvex::KeptRam();
        EXPECT_TRUE(kept.kept);
        EXPECT_EQ(kept.count, 6u);
        EXPECT_EQ(kept.entries[2].addr, 0x08000004u);
        EXPECT_EQ(kept.entries[4].addr, 0x88888888u);
        EXPECT_EQ(dunvex::CurrentAttachMode(), dunvex::ATTACH_BY_PORT);  // all idle again
    }
}

TEST_F(EmuBurn, KeptRamTableHoldsUpTo128AndIsKeptOncePerRun) {
    std::vector<T_RAM_REG> big(128, T_RAM_REG{0x20000000, 1});
    std::vector<T_RAM_REG> tooBig(129, T_RAM_REG{0x20000000, 2});
    T_RAM_REG other[] = {{0x20000100, 9}, {0x88888888, 0}};
    const unsigned channel = Plug();
    std::vector<unsigned> results;
    dunvex::KeptRam().kept = false;
    dunvex::KeptRam().count = 7;
    Run(channel, [&](unsigned ch) {
        results.push_back(TV_SetRamParam(ch, tooBig.data(), 129));   // refused, nothing kept
        results.push_back(dunvex::KeptRam().count);
        results.push_back(TV_SetRamParam(ch, big.data(), 128));      // a full register file
        results.push_back(TV_SetRamParam(ch, other, 2));             // same run: the kept table stays
    });
    EXPECT_EQ(results, (std::vector<unsigned>{0, 7, 1, 1}));
    EXPECT_EQ(dunvex::KeptRam().count, 128u);
    EXPECT_EQ(dunvex::KeptRam().entries[0].value, 1u);
    EXPECT_EQ(Device(channel).RegisterWrites().size(), 128u + 1u);
}

// A LINUX producer start as the burn makes it: channel number into RAM, download, wait for re-attach.
unsigned StartProducer(unsigned channel, const std::wstring& path) {
    T_RAM_REG table[] = {{0x20000010, 1}, {0x88888888, 0}};
    if (TV_SetRamParam(channel, table, 2) != 1) return 100;
    if (TV_DownloadDataToRam(channel, kChannelIdAddress, nullptr, 0) != 1) return 101;
    return TV_DownloadProducer(channel, const_cast<wchar_t*>(path.c_str()), kLoad);
}

TEST_F(EmuBurn, ProducerSentVerifiedOverWholePiecesAndRun) {
    const std::wstring path = WriteFile(L"producer.bin", 6000);
    const unsigned channel = Plug();
    unsigned result = 0, attached = 0;
    std::vector<uint8_t> ram;
    Run(channel, [&](unsigned ch) {
        result = StartProducer(ch, path);
        attached = TV_WaitUSBAttach(ch);
        if (attached) attached += TV_TestConnection(ch);
        // Read while the channel still holds the device: once the burn ends, the device is closed and
        // ejected, and comes back powered up with its RAM cleared.
        ram = Device(ch).ReadRam(kLoad, 6000);
    });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(attached, 2u);  // came back as the producer and answers on the new handle
    std::vector<Sent> data = Commands(CMD_DOWNLOAD_DATA);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].length, 4096u);
    EXPECT_EQ(data[1].length, 1904u);
    std::vector<Sent> reads = Commands(CMD_READ_MEMORY);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].p1, kLoad);
    EXPECT_EQ(reads[0].length, 4096u);
    EXPECT_EQ(reads[0].p2, 1u);
    std::vector<Sent> runs = Commands(CMD_RUN);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].p1, kLoad);
    EXPECT_EQ(runs[0].p2, 6000u);
    EXPECT_EQ(ram, EmuBurn::Pattern(6000));
    EXPECT_GE(Progress(channel), 6000u);
}

TEST_F(EmuBurn, ProducerFailuresGiveFourAndNoRun) {
    struct Case {
        const char* name;
        emu::FaultRule fault;
        int read_failure_at;
    };
    const Case cases[] = {
        {"verify mismatch", {0x65, -1, emu::FaultPhase::DataIn, emu::FaultKind::ShortTransfer, 1, 1}, 0},
        {"failed send", {0x25, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 1, 1}, 0},
        {"memory reads keep failing", {0x65, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, -1}, 0},
        {"file read fails", {}, 2},
    };
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dunvex::testing::ResetChannelsForTest();
        const std::wstring path = WriteFile(L"producer.bin", 3 * 4096 + 100);
        const unsigned channel = Plug({}, port++);
        ASSERT_NE(channel, 0u);
        if (c.read_failure_at) {
            dunvex::testing::Hooks().fail_file_read_at = c.read_failure_at;
            dunvex::testing::Hooks().fail_file_read_count = 1;
        } else {
            Device(channel).AddFault(c.fault);
        }
        const size_t runsBefore = Commands(CMD_RUN).size();
        unsigned result = 0;
        Run(channel, [&](unsigned ch) { result = TV_DownloadProducer_sub(ch, const_cast<wchar_t*>(path.c_str()), kLoad); });
        EXPECT_EQ(result, 4u);
        EXPECT_EQ(Commands(CMD_RUN).size(), runsBefore);
        EXPECT_EQ(Device(channel).run_count(), 0u);
    }
}

TEST_F(EmuBurn, ProducerRefusals) {
    const unsigned channel = Plug();
    std::vector<unsigned> results;
    wchar_t missing[] = L"Z:\\no\\such\\producer.bin";
    Run(channel, [&](unsigned ch) {
        results.push_back(TV_DownloadProducer(ch, nullptr, kLoad));
        results.push_back(TV_DownloadProducer_sub(ch, missing, kLoad));
        results.push_back(TV_DownloadProducer(ch, missing, kLoad));  // attach mode 1: no re-attach, 0
        results.push_back(TV_DownloadProducer(2, missing, kLoad));  // no device on channel 2
        results.push_back(TV_DownloadProducer(3, missing, kLoad));  // not an active channel
    });
    EXPECT_EQ(results, (std::vector<unsigned>{4, 2, 0, 4, 4}));
}

TEST_F(EmuBurn, RamTestSendsWholeBlocksAndChecksAllButTheLast) {
    struct Case {
        uint32_t length;
        bool corrupt;
        unsigned result;
        size_t sends, reads;
    };
    const Case cases[] = {{8192, false, 1, 2, 1}, {4096, false, 1, 1, 0}, {8192, true, 4, 2, 1}, {10000, false, 1, 3, 2}};
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        dunvex::testing::ResetChannelsForTest();
        const size_t sendsBefore = Commands(CMD_DOWNLOAD_DATA).size(), readsBefore = Commands(CMD_READ_MEMORY).size();
        const unsigned channel = Plug({}, port++);
        ASSERT_NE(channel, 0u);
        // A corrupted block: the read of the first block returns half of its bytes zeroed.
        if (c.corrupt) Device(channel).AddFault({0x65, -1, emu::FaultPhase::DataIn, emu::FaultKind::ShortTransfer, 0, 1});
        Params(1, 10);  // attach mode 2, as after the RAM set-up
        unsigned result = 0;
        wchar_t unused[] = L"unused";
        Run(channel, [&](unsigned ch) { result = TV_Download_and_TestRam(ch, unused, 0x30000000, c.length); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Commands(CMD_DOWNLOAD_DATA).size() - sendsBefore, c.sends);
        EXPECT_EQ(Commands(CMD_READ_MEMORY).size() - readsBefore, c.reads);
    }
    std::vector<uint8_t> block = Device(1).ReadRam(0x30000000, 4096);
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(block[i], uint8_t(i % 256));
}

TEST_F(EmuBurn, AsynchronousSwitch) {
    emu::DeviceConfig config;  // a producer still on the removable-disk link, as on RTOS
    config.stage = emu::Stage::Producer;
    const unsigned channel = Plug(config);
    ASSERT_NE(channel, 0u);
    Device(channel).AddFault({0x67, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, 1});
    unsigned failed = 9, stateAfterFailure = 9, switched = 9, connected = 9;
    Params(2, 10);  // attach by channel number
    Run(channel, [&](unsigned ch) {
        failed = TV_SwitchUSBHighSpeedAsyn(ch);
        stateAfterFailure = dunvex::GetChannelState(ch);
        switched = TV_SwitchUSBHighSpeedAsyn(ch);
        connected = TV_TestConnection(ch);
    });
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(stateAfterFailure, unsigned(dunvex::STATE_RUNNING));
    EXPECT_EQ(switched, 1u);
    EXPECT_EQ(connected, 1u);
    std::vector<Sent> switches = Commands(CMD_SWITCH_HIGH_SPEED);
    ASSERT_EQ(switches.size(), 1u);  // none after the failed announcement
    EXPECT_EQ(switches[0].p1, channel);
    EXPECT_GT(switches[0].sequence, Commands(CMD_ANNOUNCE_HIGH_SPEED).back().sequence);
}

// LINUX: a second channel's run waits for the first channel's re-attach wait to end. Ordered by events:
// the first channel goes to its wait only once the second one is at the semaphore.
std::atomic<unsigned> g_semaphoreWaiter{0};
void OnSemaphoreWait(unsigned channel) { g_semaphoreWaiter = channel; }

TEST_F(EmuBurn, SecondChannelRunWaitsForTheFirstChannelsReattach) {
    const std::wstring path = WriteFile(L"producer.bin", 6000);
    ASSERT_EQ(Plug({}, 1), 1u);
    ASSERT_EQ(Plug({}, 2), 2u);
    g_semaphoreWaiter = 0;
    dunvex::testing::Hooks().producer_semaphore_wait = OnSemaphoreWait;
    std::atomic<bool> secondBegun{false}, firstRan{false};
    uint64_t firstWaiting = 0;
    unsigned results[3] = {};
    bool secondAtSemaphore = false;
    Run({{1, [&](unsigned ch) {
              // Both burns have set the run parameters (the attach mode is shared) before this start.
              WaitUntil([&] { return secondBegun.load(); });
              results[0] = StartProducer(ch, path);
              firstRan = true;
              secondAtSemaphore = WaitUntil([&] { return g_semaphoreWaiter == 2; });
              firstWaiting = Mark();  // the semaphore is still held here; the wait gives it back
              results[1] = TV_WaitUSBAttach(ch);
          }},
         {2, [&](unsigned ch) {
              secondBegun = true;
              WaitUntil([&] { return firstRan.load(); });
              results[2] = StartProducer(ch, path);
              TV_WaitUSBAttach(ch);
          }}});
    EXPECT_TRUE(secondAtSemaphore);
    EXPECT_EQ(results[0], 1u);
    EXPECT_EQ(results[1], 1u);
    EXPECT_EQ(results[2], 1u);
    std::vector<Sent> runs = Commands(CMD_RUN);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].channel, 2u);
    EXPECT_GT(runs[1].sequence, firstWaiting);
}

TEST_F(EmuBurn, ProducerStartsWithoutAWaitDoNotHoldTheSemaphore) {
    // Debug mode: the burn ends right after the producer download, without waiting for the re-attach.
    const std::wstring path = WriteFile(L"producer.bin", 5000);
    ASSERT_EQ(Plug({}, 1), 1u);
    unsigned first = 0, second = 0;
    Run(1, [&](unsigned ch) { first = StartProducer(ch, path); });
    ASSERT_EQ(Plug({}, 2), 2u);
    Run(2, [&](unsigned ch) { second = StartProducer(ch, path); });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 1u);
}

TEST_F(EmuBurn, ClockChangeRunInAttachModeOneGivesTheSemaphoreBack) {
    const std::wstring clock = WriteFile(L"CHANG_CLK.bin", 2000);
    const std::wstring producer = WriteFile(L"producer.bin", 5000);
    ASSERT_EQ(Plug({}, 1), 1u);
    ASSERT_EQ(Plug({}, 2), 2u);
    Params(1, 8);  // attach mode 1
    std::atomic<bool> clockDone{false}, secondDone{false};
    unsigned clockResult = 0, secondResult = 0;
    bool secondWhileFirstRuns = false;
    Run({{1, [&](unsigned ch) {
              clockResult = TV_DownloadProducer(ch, const_cast<wchar_t*>(clock.c_str()), 0x48000000);
              clockDone = true;
              // This burn goes on while channel 2 starts its producer.
              secondWhileFirstRuns = WaitUntil([&] { return secondDone.load(); });
          }},
         {2, [&](unsigned ch) {
              WaitUntil([&] { return clockDone.load(); });
              secondResult = StartProducer(ch, producer);
              if (secondResult == 1) secondResult = TV_WaitUSBAttach(ch);
              secondDone = true;
          }}});
    EXPECT_EQ(clockResult, 1u);
    EXPECT_EQ(secondResult, 1u);
    EXPECT_TRUE(secondWhileFirstRuns);
}

TEST_F(EmuBurn, VerificationAllowsTenFailedMemoryReads) {
    struct Case {
        int failures;
        unsigned result;
        size_t reads, runs;
    };
    const Case cases[] = {{10, 1, 12, 1}, {11, 4, 11, 0}};
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        dunvex::testing::ResetChannelsForTest();
        const std::wstring path = WriteFile(L"producer.bin", 2 * 4096 + 100);  // two pieces verified
        const unsigned channel = Plug({}, port++);
        ASSERT_NE(channel, 0u);
        Device(channel).AddFault({0x65, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, c.failures});
        const size_t readsBefore = Commands(CMD_READ_MEMORY).size(), runsBefore = Commands(CMD_RUN).size();
        unsigned result = 0;
        Params(2, 10);  // no producer semaphore
        Run(channel, [&](unsigned ch) { result = TV_DownloadProducer_sub(ch, const_cast<wchar_t*>(path.c_str()), kLoad); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Commands(CMD_READ_MEMORY).size() - readsBefore, c.reads);
        EXPECT_EQ(Commands(CMD_RUN).size() - runsBefore, c.runs);
    }
}

TEST_F(EmuBurn, SynchronousSwitchWaitsUnderTheMutexAndSetsStatesOnFailure) {
    struct Case {
        const char* name;
        int failed_sends;
        bool comes_back;
        unsigned result;
        size_t switches;
        std::vector<uint32_t> pauses;
        int state, counter;
    };
    const Case cases[] = {
        {"comes back", 0, true, 1, 1, {1000}, dunvex::STATE_RUNNING, -1},
        {"three failed sends", 3, true, 0, 3, {200, 200, 200}, dunvex::STATE_READY, 0},
        {"never comes back", 0, false, 0, 1, {1000}, dunvex::STATE_READY, 2},
    };
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dunvex::testing::ResetChannelsForTest();
        emu::DeviceConfig config = dl_test::ProducerDevice();
        config.after_high_speed.comes_back = c.comes_back;
        const unsigned channel = Plug(config, port++);
        ASSERT_NE(channel, 0u);
        if (c.failed_sends) Device(channel).AddFault({0x01, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, c.failed_sends});
        if (!c.comes_back) dunvex::testing::Hooks().reattach_wait_ms = 300;
        const size_t switchesBefore = Commands(CMD_SWITCH_HIGH_SPEED).size(), pausesBefore = Pauses().size();
        Params(2, 10);
        unsigned result = 9, connected = 9;
        int state = -1, counter = -1, mode = -1;
        Run(channel, [&](unsigned ch) {
            result = TV_SwitchUSBHighSpeed(ch);
            state = dunvex::GetChannelState(ch);
            counter = dunvex::GetReattachCounter(ch);
            mode = dunvex::CurrentAttachMode();
            if (result == 1) connected = TV_TestConnection(ch);
        });
        dunvex::testing::Hooks().reattach_wait_ms = 10000;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(mode, int(dunvex::ATTACH_TO_MUTEX_HOLDER));
        EXPECT_EQ(state, c.state);
        if (c.counter >= 0) {
            EXPECT_EQ(counter, c.counter);
        }
        if (c.result == 1) {
            EXPECT_EQ(connected, 1u);  // the device came back to this channel
        }
        std::vector<dl_test::Sent> switches = Commands(CMD_SWITCH_HIGH_SPEED);
        ASSERT_EQ(switches.size() - switchesBefore, c.switches);
        EXPECT_EQ(switches.back().p1, channel);
        std::vector<uint32_t> pauses = Pauses();
        EXPECT_EQ(std::vector<uint32_t>(pauses.begin() + pausesBefore, pauses.end()), c.pauses);
    }
}

}  // namespace
