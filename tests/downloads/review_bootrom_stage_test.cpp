// Boot-ROM stage cases beside bootrom_stage_test.cpp: the producer's verification retries (ten failed
// memory reads in all; the eleventh ends the download with 4 and no run), and the synchronous switch
// to high speed with its pauses, states and re-attach counter.
#include "channels.h"
#include "emu_fixture.h"

namespace {

using dl_test::EmuBurn;

constexpr uint32_t kLoad = 0x80000000;

// The fault fails the first reads of a fresh device and then stops, so the read count shows how
// many retries were spent. The failures are counted over the whole file, not per piece.
TEST_F(EmuBurn, VerificationAllowsTenFailedMemoryReads) {
    struct Case {
        int failures;
        unsigned result;
        size_t reads, runs;
    };
    // Ten failures plus one good read for each of the two pieces give 12 reads and one run. With
    // eleven failures no read succeeds, so the count stops at 11 and nothing is started. The
    // 100-byte tail adds no read to either count.
    const Case cases[] = {{10, 1, 12, 1}, {11, 4, 11, 0}};
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        dunvex::testing::ResetChannelsForTest();
        const std::wstring path = WriteFile(L"producer.bin", 2 * 4096 + 100);  // two pieces verified
        const unsigned channel = Plug({}, port++);
        ASSERT_NE(channel, 0u);
        Device(channel).AddFault({0x65, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, c.failures});
        // The command log runs on over the cases, so each case is judged by the difference from
        // these counts.
        const size_t readsBefore = Commands(CMD_READ_MEMORY).size(), runsBefore = Commands(CMD_RUN).size();
        unsigned result = 0;
        Params(2, 10);  // no producer semaphore
        Run(channel, [&](unsigned ch) { result = TV_DownloadProducer_sub(ch, const_cast<wchar_t*>(path.c_str()), kLoad); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Commands(CMD_READ_MEMORY).size() - readsBefore, c.reads);
        EXPECT_EQ(Commands(CMD_RUN).size() - runsBefore, c.runs);
    }
}

// Each case plugs a device already in the producer stage and checks what a single call leaves
// behind: its result, the channel state, the counter and the pauses taken.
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
    // A failed send is followed by a pause of 200, and three of them end the call with the counter
    // at 0. A send that succeeds is followed by a single pause of 1000, whether or not the device
    // returns. When it stays away the counter is still 2. A counter of -1 means that it is not
    // checked.
    const Case cases[] = {
        {"comes back", 0, true, 1, 1, {1000}, dunvex::STATE_RUNNING, -1},
        {"three failed sends", 3, true, 0, 3, {200, 200, 200}, dunvex::STATE_READY, 0},
        {"never comes back", 0, false, 0, 1, {1000}, dunvex::STATE_READY, 2},
    };
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dunvex::testing::ResetChannelsForTest();
        emu::DeviceConfig config;
        config.stage = emu::Stage::Producer;
        config.after_high_speed.comes_back = c.comes_back;
        const unsigned channel = Plug(config, port++);
        ASSERT_NE(channel, 0u);
        if (c.failed_sends) Device(channel).AddFault({0x01, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, c.failed_sends});
        // Only the case without a comeback sits out the whole wait, so it gets a short one. The
        // hook is shared, which is why it is set back to 10000 after the run.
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
        // The switch carries the channel number as its first parameter.
        EXPECT_EQ(switches.back().p1, channel);
        std::vector<uint32_t> pauses = Pauses();
        EXPECT_EQ(std::vector<uint32_t>(pauses.begin() + pausesBefore, pauses.end()), c.pauses);
    }
}

}  // namespace
