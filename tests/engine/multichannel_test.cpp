// Several LINUX channels at once: the producer barriers with a channel that fails before them and with
// one that never comes, the clock-change chip whose channels share the producer semaphore, and what a
// channel held at a barrier has already logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "burn_events.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

using CodeList = std::vector<unsigned>;

class MultiChannel : public EngineBurn {
public:
    std::string LogOf(unsigned channel) const { return ChannelLog(channel); }

protected:
    void SmallJob() {
        AddBin(L"KERNEL", 64 * 1024, 1.0f, 0x30008000, 21);
        AddFile(L"a.txt", L"C:/a.txt", 5000, 22);
    }
    // Every channel's bins and files on its own device, its own MAC on its own device.
    void ExpectBurned(unsigned ch) {
        const emu::DeviceContent content = Device(ch).Content();
        EXPECT_EQ(content.bins.at("KERNEL").bytes, ReadData(L"src\\KERNEL.bin")) << "channel " << ch;
        EXPECT_EQ(content.files.at("C:/a.txt").bytes, ReadData(L"src\\a.txt")) << "channel " << ch;
        EXPECT_TRUE(content.boot.complete) << "channel " << ch;
        EXPECT_EQ(Codes(ch).back(), unsigned(BURN_COMPLETE)) << "channel " << ch;
    }
    std::string Mac(unsigned ch) {
        const auto records = Device(ch).Records();
        auto found = records.find("MACADDR");
        if (found == records.end()) return {};
        return std::string(found->second.bytes.begin() + 4, found->second.bytes.begin() + 21);
    }
};

TEST_F(MultiChannel, ChannelFailingBeforeTheFirstBarrierLeavesTheOthersToPass) {
    SmallJob();
    unsigned channels[3];
    for (int i = 0; i < 3; ++i) {
        emu::DeviceConfig device = LinuxNandDevice();
        if (i == 2) device.registers.erase(0x8000000);
        channels[i] = Plug(device, i + 1);
        ASSERT_NE(channels[i], 0u);
    }
    // The third device cannot answer its chip register: it fails before it arrives anywhere.
    Device(channels[2]).AddFault({0x2A, -1, emu::FaultPhase::Any, emu::FaultKind::Stall, 0, -1});
    int runningAfterFailure = -1;
    window.onEvent = [&](unsigned ch, unsigned code) {
        if (ch == channels[2] && code == BURN_GET_REGISTERS_FAIL) runningAfterFailure = BurnRun().burnRunning;
    };
    const auto results = Run();
    window.onEvent = nullptr;
    EXPECT_EQ(runningAfterFailure, 1) << "one channel's failure does not end the run";
    EXPECT_EQ(results.at(channels[0]), 1) << ChannelLog(channels[0]);
    EXPECT_EQ(results.at(channels[1]), 1) << ChannelLog(channels[1]);
    EXPECT_EQ(results.at(channels[2]), 0);
    EXPECT_EQ(Codes(channels[2]), (CodeList{BURN_GET_REGISTERS_FAIL}));
    EXPECT_EQ(window.FailuresCounted(channels[2]), 1u);
    ExpectBurned(channels[0]);
    ExpectBurned(channels[1]);
    // Sequential pool values, one per channel that burned; no device of another channel was written.
    std::vector<std::string> macs = {Mac(channels[0]), Mac(channels[1])};
    std::sort(macs.begin(), macs.end());
    EXPECT_EQ(macs, (std::vector<std::string>{"02:1B:2C:00:00:01", "02:1B:2C:00:00:02"}));
    EXPECT_TRUE(Device(channels[2]).Content().bins.empty());
    EXPECT_EQ(BurnRun().RunningChannels(), 0);
    EXPECT_EQ(window.Calls("ResetBurnState"), 1);
}

TEST_F(MultiChannel, ChannelThatNeverComesTimesTheBarrierOut) {
    struct Case {
        uint32_t chip;
        unsigned code;  // where the others wait for it
    } cases[] = {{XB_FIR, BURN_DOWNLOAD_PRODUCER_TIMEOUT_FAIL}, {XB_YEW, BURN_DOWNLOAD_CHANGE_CLK_TIMEOUT_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        window.Clear();
        config.chipType = c.chip;
        WriteData(L"CHANG_CLK.bin", Pattern(8192, 31));
        unsigned channels[3];
        for (int i = 0; i < 3; ++i) {
            channels[i] = Plug(LinuxNandDevice(), int(i + 1 + 3 * (c.chip == XB_YEW)));
            ASSERT_NE(channels[i], 0u);
        }
        // The start action counted a fourth channel that never arrives.
        const auto results = Run(60000, 1);
        for (unsigned ch : channels) {
            EXPECT_EQ(results.at(ch), 0) << ChannelLog(ch);
            ASSERT_FALSE(Codes(ch).empty());
            EXPECT_EQ(Codes(ch).back(), c.code) << "channel " << ch;
            EXPECT_EQ(window.FailuresCounted(ch), 1u);
            EXPECT_NE(ChannelLog(ch).find("time out"), std::string::npos);
            EXPECT_TRUE(Device(ch).Content().bins.empty());
        }
        EXPECT_EQ(BurnRun().RunningChannels(), 0);
    }
}

TEST_F(MultiChannel, ClockChangeChipsBurnSideBySide) {
    // Chip 8 runs the clock-change program as a producer start: each channel gives the producer
    // semaphore back after its device came back, or the second channel (and its own real producer
    // start) would wait for ever.
    config.chipType = XB_YEW;
    WriteData(L"CHANG_CLK.bin", Pattern(8192, 31));
    SmallJob();
    const unsigned a = Plug(LinuxNandDevice(), 1);
    const unsigned b = Plug(LinuxNandDevice(), 2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    const auto results = Run();
    for (unsigned ch : {a, b}) {
        ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
        const CodeList codes = Codes(ch);
        ASSERT_GE(codes.size(), 3u);
        EXPECT_EQ(codes[0], unsigned(BURN_START));
        EXPECT_EQ(codes[1], unsigned(BURN_START_DOWNLOAD_CHANGE_CLK));
        EXPECT_EQ(codes[2], unsigned(BURN_START_SET_RAMPARAM));
        ExpectBurned(ch);
        // The clock-change program ran at its address, then the producer at its own.
        EXPECT_EQ(Device(ch).last_run_address(), config.producerRunAddr);
        EXPECT_EQ(Device(ch).run_count(), 2u);
        EXPECT_EQ(Device(ch).Word(0x80100000), ch);
    }
}

// Watches a channel's log from another thread until `line` is in it: the tick count then (0: not seen
// within the limit or before Stop), and whatever `then` does once the watch ends.
class LogWatch {
public:
    LogWatch(MultiChannel& test, unsigned channel, std::string line, DWORD limit_ms, std::function<void()> then = {})
        : m_thread([this, &test, channel, line = std::move(line), limit_ms, then = std::move(then)] {
              const DWORD start = GetTickCount();
              while (!m_stop && GetTickCount() - start < limit_ms) {
                  if (test.LogOf(channel).find(line) != std::string::npos) {
                      m_seenAt = GetTickCount();
                      break;
                  }
                  Sleep(2);
              }
              if (then) then();
          }) {}
    ~LogWatch() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    DWORD SeenAt() const { return m_seenAt; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<DWORD> m_seenAt{0};
    std::thread m_thread;
};

TEST_F(MultiChannel, ARemovableDiskRunLogsTheArrivalBeforeTheWaitForTheOtherDevices) {
    SmallJob();
    config.chipUdiskUpdate = 1;
    const unsigned ch = Plug(LinuxNandDevice(), 1);
    ASSERT_NE(ch, 0u);
    BurnRun().StartRemovableDiskRun(2);  // a second device is expected before any burns
    // The second device arrives once the channel shows that it waits, or after a while.
    LogWatch watch(*this, ch, "03 g_udisk_burnnum: 1\n", 5000, [] {
        long before = 0, after = 0;
        BurnRun().RemovableDiskBarrier(&before, &after);
    });
    const auto results = Run();
    watch.Stop();
    EXPECT_NE(watch.SeenAt(), 0u) << "the arrival lines are in the log while the channel waits";
    ASSERT_EQ(results.at(ch), 1) << ChannelLog(ch);
    const std::string log = ChannelLog(ch);
    const size_t first = log.find("01 g_udisk_burnnum: 2, "), second = log.find("02 g_udisk_burnnum: 1\n");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_LT(second, log.find("03 g_udisk_burnnum: 1\n"));
    ExpectBurned(ch);
}

TEST_F(MultiChannel, AClockChangeChannelLogsItsArrivalBeforeItWaitsAtTheFirstBarrier) {
    config.chipType = XB_YEW;
    WriteData(L"CHANG_CLK.bin", Pattern(8192, 31));
    const unsigned ch = Plug(LinuxNandDevice(), 1);
    ASSERT_NE(ch, 0u);
    DWORD timedOutAt = 0;
    window.onEvent = [&](unsigned channel, unsigned code) {
        if (channel == ch && code == BURN_DOWNLOAD_CHANGE_CLK_TIMEOUT_FAIL) timedOutAt = GetTickCount();
    };
    LogWatch watch(*this, ch, "Work Thread num = 1\n", 60000);
    // The start action counted a second channel that never comes: the channel waits out the barrier.
    const auto results = Run(60000, 1);
    watch.Stop();
    window.onEvent = nullptr;
    EXPECT_EQ(results.at(ch), 0);
    ASSERT_NE(timedOutAt, 0u);
    ASSERT_NE(watch.SeenAt(), 0u);
    EXPECT_GE(LONG(timedOutAt - watch.SeenAt()), 1000) << "the arrival was logged when the wait began";
    const std::string log = ChannelLog(ch);
    const size_t arrival = log.find("Work Thread num = 1\n"), waiting = log.find("...waiting...\r\n");
    EXPECT_LT(arrival, waiting);
    EXPECT_LT(waiting, log.find("counter:"));
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// One fault per channel, drawn from a seed: the command it hits, how, and the failure code the burn
// must end with (0: no fault, the channel succeeds).
struct DrawnFault {
    int code = -1;
    emu::FaultKind kind = emu::FaultKind::Fail;
    unsigned expected = BURN_COMPLETE;
};

DrawnFault Draw(uint32_t& state) {
    // Commands of the LINUX NAND flow whose failure ends the burn with one known code.
    static const struct {
        int code;
        unsigned failure;
    } kTargets[] = {
        {0x2A, BURN_GET_REGISTERS_FAIL}, {0x23, BURN_SET_RAMPARAM_FAIL}, {0x26, BURN_DOWNLOAD_PRODUCER_FAIL},
        {0x02, BURN_TEST_FAIL},          {0x68, SET_PARAM_TO_PRODUCER_FAIL}, {0x03, SET_MODE_FAIL},
        {0x69, SET_NAND_GPIOCE_FAIL},    {0x04, GET_CHIP_ID_FAIL},      {0x05, SET_NAND_PARA_FAIL},
        {0x07, SET_SEC_AREA_FAIL},       {0x08, SET_RESV_AREA_FAIL},    {0x70, SET_RESV_AREA_FAIL},
        {0x10, DOWNLOAD_BIN_FAIL},       {0x09, CREATE_PARTITION_FAIL}, {0x0A, BURN_FORMAT_FAIL},
        {0x18, BURN_DOWNLOAD_FILE_FAIL}, {0x0C, DOWNLOAD_BOOT_FAIL},    {0x2C, WRITE_MAC_ADDR_PEX_FAIL},
        {0x22, CLOSE_FAIL},
    };
    auto next = [&] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    };
    DrawnFault fault;
    if (next() % 3 == 0) return fault;  // about a third of the channels burn without a fault
    const auto& target = kTargets[next() % (sizeof kTargets / sizeof kTargets[0])];
    fault.code = target.code;
    fault.kind = next() % 2 ? emu::FaultKind::Fail : emu::FaultKind::Unplug;
    fault.expected = target.failure;
    return fault;
}

struct Outcome {
    int result;
    unsigned last;
    bool operator==(const Outcome&) const = default;
};

class EightChannels : public MultiChannel {
protected:
    // Eight devices, each with its drawn fault; the outcome per channel.
    std::map<unsigned, Outcome> RunSeed(uint32_t seed, int firstPort) {
        window.Clear();
        uint32_t state = seed * 2654435761u + 1;
        std::map<unsigned, DrawnFault> faults;
        std::map<unsigned, int> ports;
        for (int i = 0; i < 8; ++i) {
            const DrawnFault fault = Draw(state);
            const unsigned ch = Plug(LinuxNandDevice(), firstPort + i);
            EXPECT_NE(ch, 0u);
            if (ch == 0) return {};
            if (fault.code >= 0) Device(ch).AddFault({fault.code, -1, emu::FaultPhase::Command, fault.kind, 0, 1});
            faults[ch] = fault;
        }
        const auto results = Run(120000);
        std::map<unsigned, Outcome> outcomes;
        std::vector<std::string> macs;
        for (const auto& [ch, fault] : faults) {
            const std::vector<unsigned> codes = Codes(ch);
            EXPECT_EQ(results.count(ch), 1u) << "channel " << ch;
            EXPECT_FALSE(codes.empty()) << "channel " << ch;
            if (results.count(ch) == 0 || codes.empty()) continue;
            const Outcome outcome{results.at(ch), codes.back()};
            outcomes[ch] = outcome;
            // Every channel ends once, with its own fault's code.
            EXPECT_EQ(outcome.last, fault.expected) << "channel " << ch << " fault on 0x" << std::hex << fault.code;
            EXPECT_EQ(outcome.result, fault.expected == BURN_COMPLETE ? 1 : 0) << "channel " << ch;
            EXPECT_EQ(window.FailuresCounted(ch), fault.expected == BURN_COMPLETE ? 0u : 1u) << "channel " << ch;
            EXPECT_EQ(std::count(codes.begin(), codes.end(), unsigned(BURN_COMPLETE)), fault.expected == BURN_COMPLETE);
            // What each device holds is its own channel's: a complete burn only on a channel that succeeded.
            const emu::DeviceContent content = Device(ch).Content();
            EXPECT_EQ(content.boot.complete, fault.expected == BURN_COMPLETE || fault.expected == WRITE_MAC_ADDR_PEX_FAIL ||
                                                 fault.expected == CLOSE_FAIL)
                << "channel " << ch;
            // The channel word in the device's RAM names this channel: the producer came back to it.
            if (fault.expected != BURN_GET_REGISTERS_FAIL && fault.expected != BURN_SET_RAMPARAM_FAIL) {
                EXPECT_EQ(Device(ch).Word(0x30100000), ch);
            }
            const std::string mac = Mac(ch);
            if (!mac.empty()) macs.push_back(mac);
        }
        std::sort(macs.begin(), macs.end());
        EXPECT_EQ(std::adjacent_find(macs.begin(), macs.end()), macs.end()) << "a MAC reached two devices";
        EXPECT_EQ(BurnRun().RunningChannels(), 0);
        EXPECT_FALSE(BurnRun().burnRunning);
        for (const auto& [ch, fault] : faults) Unplug(ch);
        return outcomes;
    }
};

TEST_F(EightChannels, SeededFaultsEndEveryChannelOnceAndRepeatAlike) {
    AddBin(L"KERNEL", 64 * 1024, 1.0f, 0x30008000, 21);
    AddFile(L"a.txt", L"C:/a.txt", 5000, 22);
    std::vector<uint32_t> seeds = {1, 2, 3};
    if (const char* extra = getenv("HALVANE_ENGINE_SEEDS")) {
        seeds.clear();
        for (uint32_t s = 1; s <= uint32_t(atoi(extra)); ++s) seeds.push_back(s);
    }
    for (uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto first = RunSeed(seed, 1);
        const auto second = RunSeed(seed, 1);
        ASSERT_EQ(first.size(), 8u);
        EXPECT_TRUE(first == second) << "the same seed gave another outcome";
    }
}

}  // namespace
}  // namespace engine_test
