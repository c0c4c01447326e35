// The run coordinator without devices: channel threads meet at the barriers while a ticker plays the
// main window's 1-second timer and the test plays its fail path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "burn_coordinator.h"
#include "burn_events.h"

namespace {

class Coordinator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(run.Create());
        BurnTimings t;
        t.eventWaitMs = 20000;  // reached only when a wake-up is missing
        t.pollMs = 1;
        run.SetTimings(t);
        ticker = std::thread([this] {
            while (!stop) {
                if (ticking) run.Tick();
                Sleep(2);
            }
        });
    }
    void TearDown() override {
        stop = true;
        ticker.join();
        // Every test leaves the run ended.
        EXPECT_EQ(run.RunningChannels(), 0);
    }
    // Runs one function per channel 1..n on threads of their own and waits for all.
    static void Channels(unsigned n, const std::function<void(unsigned)>& body) {
        std::vector<std::thread> threads;
        for (unsigned ch = 1; ch <= n; ++ch) threads.emplace_back(body, ch);
        for (std::thread& t : threads) t.join();
    }
    // Starts a run of n channels that all count as running.
    void StartRunning(unsigned n) {
        run.PrepareRun();
        run.RunStarted(n);
        for (unsigned ch = 1; ch <= n; ++ch) {
            run.EnterChannel(ch);
            run.ChannelRunning(ch);
        }
    }

    BurnCoordinator& run = BurnRun();
    std::atomic<bool> stop{false};
    std::atomic<bool> ticking{true};
    std::thread ticker;
};

TEST(BurnEvents, KindsFollowTheEventList) {
    struct Case {
        unsigned code;
        BurnEventKind kind;
    } cases[] = {
        {0, BurnEventKind::Status},   {2, BurnEventKind::Status},    {8, BurnEventKind::Failure},
        {9, BurnEventKind::Failure},  {30, BurnEventKind::Status},   {44, BurnEventKind::Failure},
        {46, BurnEventKind::Status},  {54, BurnEventKind::Failure},  {104, BurnEventKind::Status},
        {115, BurnEventKind::Failure}, {118, BurnEventKind::Status}, {119, BurnEventKind::Failure},
        {123, BurnEventKind::Failure}, {124, BurnEventKind::Status}, {1, BurnEventKind::None},
        {31, BurnEventKind::None},    {42, BurnEventKind::None},     {76, BurnEventKind::None},
        {125, BurnEventKind::None},
    };
    for (const Case& c : cases) EXPECT_EQ(BurnEventKindOf(c.code), c.kind) << "code " << c.code;
}

TEST_F(Coordinator, ProducerBarriersPassAtTheirCountsForOneToFourChannels) {
    for (unsigned n = 1; n <= 4; ++n) {
        StartRunning(n);
        std::atomic<int> passed{0};
        Channels(n, [&](unsigned ch) {
            // Barrier 1 only counts the arrival unless the chip waits there; barrier 2 waits for 2 x n.
            if (run.ProducerBarrier(1, ch == 1, nullptr, nullptr) && run.ProducerBarrier(2, true, nullptr, nullptr))
                ++passed;
            run.ChannelSucceeded(ch);
        });
        EXPECT_EQ(passed, int(n)) << n << " channels";
        EXPECT_EQ(run.ArrivedChannels(), long(2 * n));
    }
}

TEST_F(Coordinator, ChannelFailingBeforeTheFirstBarrierLowersTheTarget) {
    StartRunning(3);
    EXPECT_TRUE(run.FailPath(3));
    EXPECT_EQ(run.WorkTotalnum(), 2);
    std::atomic<int> passed{0};
    Channels(2, [&](unsigned ch) {
        if (run.ProducerBarrier(1, false, nullptr, nullptr) && run.ProducerBarrier(2, true, nullptr, nullptr)) ++passed;
        run.ChannelSucceeded(ch);
    });
    EXPECT_EQ(passed, 2);
}

TEST_F(Coordinator, BarrierTimesOutAfterSixtyTicksWithoutArrival) {
    StartRunning(4);
    std::atomic<int> timedOut{0};
    std::atomic<long> lastTicks{0};
    Channels(3, [&](unsigned ch) {
        long ticks = 0;
        run.ProducerBarrier(1, false, nullptr, nullptr);
        if (!run.ProducerBarrier(2, true, nullptr, &ticks)) ++timedOut;
        lastTicks = ticks;
        run.FailPath(ch);
    });
    EXPECT_EQ(timedOut, 3);
    EXPECT_GT(lastTicks.load(), 60);
    EXPECT_TRUE(run.FailPath(4));  // the one that never came
}

TEST_F(Coordinator, EveryEndOfTheRunSetsAllDoneAndCountsAChannelOnce) {
    // Channel 1 succeeds and waits to reset its device; channel 2 fails: the fail path ends the run and
    // wakes channel 1 at once.
    StartRunning(2);
    std::atomic<bool> woke{false};
    std::thread first([&] {
        run.ChannelSucceeded(1);
        woke = run.WaitAllDone();
    });
    Sleep(50);
    EXPECT_FALSE(woke);
    EXPECT_TRUE(run.FailPath(2));
    first.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(run.burnRunning);
    // Codes 30, 10 and 117 of one channel: the later failure codes change nothing.
    EXPECT_FALSE(run.FailPath(1));
    EXPECT_FALSE(run.FailPath(2));
    EXPECT_EQ(run.RunningChannels(), 0);
    EXPECT_EQ(run.WorkTotalnum(), 1);
    // A channel reaching the all-done wait after the run ended passes.
    EXPECT_TRUE(run.WaitAllDone());
    EXPECT_EQ(WaitForSingleObject(run.hAllDoneEvent(), 0), WAIT_OBJECT_0);
    // Only the next start action resets it.
    StartRunning(1);
    EXPECT_NE(WaitForSingleObject(run.hAllDoneEvent(), 0), WAIT_OBJECT_0);
    run.ChannelSucceeded(1);
}

TEST_F(Coordinator, CapacityBarrier) {
    struct Case {
        const char* name;
        uint32_t capacity1, capacity2;
        bool secondFailsFirst;
        bool pass;
    } cases[] = {
        {"equal", 1000, 1000, false, true},
        {"unequal", 1000, 2000, false, false},
        {"the other failed before the barrier", 1000, 2000, true, true},
    };
    for (const Case& c : cases) {
        StartRunning(2);
        std::atomic<int> passed{0};
        if (c.secondFailsFirst) run.FailPath(2);
        Channels(c.secondFailsFirst ? 1 : 2, [&](unsigned ch) {
            run.channelCapacity[ch] = ch == 1 ? c.capacity1 : c.capacity2;
            if (run.CapacityCheckWait(ch)) ++passed;
            if (ch == 1 || c.pass) run.ChannelSucceeded(ch);
        });
        if (!c.pass) {
            EXPECT_EQ(passed, 0) << c.name;
            run.FailPath(2);
            run.FailPath(1);
        } else {
            EXPECT_EQ(passed, c.secondFailsFirst ? 1 : 2) << c.name;
        }
        EXPECT_TRUE(run.capacityGo) << c.name << ": the end of the run restores the go flag";
    }
}

TEST_F(Coordinator, RemovableDiskBarrierWaitsForEveryExpectedDevice) {
    BurnTimings t = run.Timings();
    t.eventWaitMs = 300;
    run.SetTimings(t);
    for (unsigned arriving : {2u, 1u}) {
        run.PrepareRun();
        run.StartRemovableDiskRun(2);
        run.RunStarted(arriving);  // the start action starts the devices that came back
        std::atomic<int> passed{0};
        Channels(arriving, [&](unsigned ch) {
            run.EnterChannel(ch);
            long before = 0, after = 0;
            if (run.RemovableDiskBarrier(&before, &after)) ++passed;
            run.FailPath(ch);
        });
        EXPECT_EQ(passed, arriving == 2 ? 2 : 0) << arriving << " of 2 arrived";
        EXPECT_FALSE(run.udiskBurnStarted) << "the end of the run clears it";
    }
}

// The main window's side of a run as the coordinator calls it, in order.
class RecordingWindow : public BurnMainWindow {
public:
    void SetChannelBusy(unsigned) override {}
    void ClearChannelBusy(unsigned) override {}
    void DisableControls() override { Record("DisableControls"); }
    void ResetBurnState() override { Record("ResetBurnState"); }
    void RefreshTitle() override {}
    void SortPartitionLetters() override {}
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }

private:
    void Record(const char* call) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(call);
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// A channel belongs to its run from the start action that started it, however late its worker enters:
// the run of a physical format must not end (and forget the format) under a channel still to come.
TEST_F(Coordinator, AStartedChannelBelongsToItsRunBeforeItsWorkerEnters) {
    struct Case {
        const char* name;
        bool joins;  // the late channel comes by a second start action while the first channel runs
    } cases[] = {{"one start action for two channels", false}, {"a channel joining a running run", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWindow window;
        run.SetMainWindow(nullptr, &window);
        run.PrepareRun();
        run.eraseMode = true;
        run.RunStarted(c.joins ? 1 : 2);
        run.EnterChannel(1);
        run.ChannelRunning(1);
        if (c.joins) {
            run.PrepareRun();
            run.RunStarted(1);
        }
        std::atomic<bool> resetDone{false};
        std::thread first([&] {
            run.ChannelSucceeded(1);
            resetDone = run.WaitAllDone();  // the device reset waits for the run's end
        });
        Sleep(50);
        EXPECT_FALSE(resetDone) << "the run ended before its second channel entered";
        EXPECT_TRUE(run.burnRunning);
        EXPECT_TRUE(run.eraseMode) << "the second channel must still erase";
        EXPECT_NE(WaitForSingleObject(run.hAllDoneEvent(), 0), WAIT_OBJECT_0);

        run.EnterChannel(2);
        EXPECT_EQ(run.ChannelRunning(2), 1);
        EXPECT_TRUE(run.eraseMode);
        run.ChannelSucceeded(2);
        first.join();
        EXPECT_TRUE(resetDone);
        EXPECT_FALSE(run.burnRunning);
        EXPECT_FALSE(run.eraseMode);
        const std::vector<std::string> calls = window.Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "ResetBurnState") << "the controls are enabled again at the end";
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ResetBurnState"), 1);
        run.SetMainWindow(nullptr, nullptr);
    }
}

}  // namespace
