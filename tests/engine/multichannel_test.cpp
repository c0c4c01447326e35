// Several LINUX channels at once: the producer barriers with a channel that fails before them and with
// one that never comes, and the clock-change chip whose channels share the producer semaphore.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "burn_events.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

using CodeList = std::vector<unsigned>;

class MultiChannel : public EngineBurn {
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
    const auto results = Run();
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
    EXPECT_EQ(macs, (std::vector<std::string>{"01:02:03:00:00:01", "01:02:03:00:00:02"}));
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

}  // namespace
}  // namespace engine_test
