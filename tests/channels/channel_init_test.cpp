// TV_Init over the life of one process: growing and shrinking the channel count, and a failed call.
// One test program of its own, because channels, once created, live as long as the process.
#include "channel_fixture.h"

using namespace chantest;

namespace {

std::atomic<int> g_otherBurns{0};
int OtherBurn(unsigned) {
    ++g_otherBurns;
    return 0;
}
void NoProgress(unsigned, unsigned) {}

HANDLE Thread(unsigned channel) {
    std::lock_guard<std::mutex> lock(dunvex::Table().lock);
    return dunvex::Table().channels[channel - 1].thread;
}

std::vector<HANDLE> Threads(unsigned count) {
    std::vector<HANDLE> threads;
    for (unsigned n = 1; n <= count; ++n) threads.push_back(Thread(n));
    return threads;
}

unsigned KeptCount() {
    std::lock_guard<std::mutex> lock(dunvex::KeptRam().lock);
    return dunvex::KeptRam().count;
}
void SetKeptCount(unsigned count) {
    std::lock_guard<std::mutex> lock(dunvex::KeptRam().lock);
    dunvex::KeptRam().count = count;
}

// Binds a disk on port `port` and runs one burn on it; returns which callback ran.
struct BurnProbe {
    int root = 0;
    std::atomic<unsigned> ran{0};
    bool Burn(unsigned channel_expected, wchar_t letter) {
        auto& topology = fake::FakeTopology::Get();
        topology.Unplug(root, channel_expected);
        topology.AddDisk(letter, uint32_t(letter), topology.AddDevice(root, channel_expected, 1, 2));
        const std::wstring path{letter, L':'};
        fake::FakeUsb::Get().Plug(path, fake::Device{uint32_t(letter)});
        ran = 0;
        Script() = [this](unsigned channel) {
            ran = channel;
            return 1;
        };
        if (TV_AttachUSB(const_cast<wchar_t*>(path.c_str()), USB_TYPE_DISK) != channel_expected) return false;
        const unsigned started = TV_Start();
        const bool done = WaitUntil([] { return AllWorkersIdle(); });
        TV_DetachUSB(const_cast<wchar_t*>(path.c_str()), USB_TYPE_DISK);
        return started == 1 && done;
    }
};

}  // namespace

TEST(ChannelInit, GrowsAndShrinksCreatingOnlyMissingChannelsAndSurvivesAFailedCall) {
    dunvex::testing::Hooks().reattach_wait_ms = 300;
    fake::FakeTopology::Get().Reset();
    BurnProbe probe;
    probe.root = fake::FakeTopology::Get().AddController(0, 12);

    // Refusals.
    EXPECT_EQ(TV_Init(0, BurnEntry, ProgressEntry), 0u);
    EXPECT_EQ(TV_Init(33, BurnEntry, ProgressEntry), 0u);
    EXPECT_EQ(TV_Init(2, nullptr, ProgressEntry), 0u);
    EXPECT_EQ(TV_Init(2, BurnEntry, nullptr), 0u);
    EXPECT_EQ(dunvex::Table().created, 0u);

    ASSERT_EQ(TV_Init(2, BurnEntry, ProgressEntry), 1u);
    const auto first = Threads(2);
    SetKeptCount(5);
    ASSERT_EQ(TV_Init(4, OtherBurn, NoProgress), 1u);  // adds channels: the kept RAM table empties
    EXPECT_EQ(KeptCount(), 0u);
    EXPECT_EQ(Threads(2), first);
    EXPECT_EQ(dunvex::Table().created, 4u);
    SetKeptCount(5);
    ASSERT_EQ(TV_Init(1, BurnEntry, ProgressEntry), 1u);  // nothing added: callbacks and table stay
    EXPECT_EQ(KeptCount(), 5u);
    EXPECT_EQ(dunvex::ActiveChannels(), 1u);
    EXPECT_EQ(dunvex::Table().created, 4u);
    EXPECT_EQ(TV_DownloadImg_length(2, 1), 0u);  // channel 2 is not served now
    ASSERT_TRUE(probe.Burn(1, L'E'));
    EXPECT_EQ(probe.ran, 0u);
    EXPECT_EQ(g_otherBurns, 1);  // the callback of the call that created channels 3 and 4
    ASSERT_EQ(TV_Init(8, BurnEntry, ProgressEntry), 1u);
    EXPECT_EQ(dunvex::Table().created, 8u);
    const auto eight = Threads(8);
    EXPECT_EQ(std::vector<HANDLE>(eight.begin(), eight.begin() + 2), first);
    ASSERT_TRUE(probe.Burn(2, L'F'));
    EXPECT_EQ(probe.ran, 2u);

    // A failed call: channel 9 is created, channel 10's second object fails. Channels 1-9 keep their
    // objects; no channel is served until a later call succeeds.
    dunvex::testing::Hooks().fail_creation_at = 5;
    EXPECT_EQ(TV_Init(10, BurnEntry, ProgressEntry), 0u);
    EXPECT_EQ(dunvex::Table().created, 9u);
    EXPECT_EQ(Threads(8), eight);
    EXPECT_EQ(dunvex::ActiveChannels(), 0u);
    EXPECT_EQ(TV_Start(), 0u);
    EXPECT_EQ(TV_DownloadImg_length(1, 1), 0u);

    // A smaller count after the failure brings the library back with the new callbacks.
    ASSERT_EQ(TV_Init(3, BurnEntry, ProgressEntry), 1u);
    EXPECT_EQ(dunvex::Table().created, 9u);
    ASSERT_TRUE(probe.Burn(3, L'G'));
    EXPECT_EQ(probe.ran, 3u);
    ASSERT_EQ(TV_Init(10, BurnEntry, ProgressEntry), 1u);
    EXPECT_EQ(dunvex::Table().created, 10u);
    EXPECT_EQ(Threads(8), eight);
    ASSERT_TRUE(probe.Burn(4, L'H'));
    EXPECT_EQ(probe.ran, 4u);
    EXPECT_EQ(fake::FakeUsb::Get().OpenHandles(), 0u);
    EXPECT_TRUE(fake::FakeUsb::Get().Problems().empty());
}

// A worker thread may start long after TV_Init has returned. The channel is idle from its creation, so a
// device bound and a burn started before the worker first runs are kept, and the burn runs with its device.
TEST(ChannelInit, AWorkerThatStartsLateKeepsTheBindAndTheStartBeforeIt) {
    static HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(gate, nullptr);
    dunvex::testing::Hooks().worker_starting = [](unsigned) { WaitForSingleObject(gate, INFINITE); };
    dunvex::testing::ResetChannelsForTest();
    fake::FakeUsb::Get().Reset();
    auto& topology = fake::FakeTopology::Get();
    topology.Reset();
    const int root = topology.AddController(0, 4);
    const unsigned channel = dunvex::Table().created + 1;
    {
        // Every existing channel is tied to another port, so the new port goes to the new channel.
        std::lock_guard<std::mutex> lock(dunvex::Table().lock);
        for (unsigned i = 0; i < channel - 1; ++i) dunvex::Table().channels[i].location = L"elsewhere";
    }
    ASSERT_EQ(TV_Init(channel, BurnEntry, ProgressEntry), 1u);

    topology.AddDisk(L'K', 11, topology.AddDevice(root, 1, 1, 2));
    fake::FakeUsb::Get().Plug(L"K:", fake::Device{11});
    ASSERT_EQ(TV_AttachUSB(const_cast<wchar_t*>(L"K:"), USB_TYPE_DISK), channel);
    std::atomic<unsigned> ranWith{0};
    Script() = [&](unsigned n) {
        if (n == channel && HasDevice(n)) ranWith = n;
        return 1;
    };
    EXPECT_EQ(TV_Start(), 1u);
    SetEvent(gate);  // the worker starts only now
    EXPECT_TRUE(WaitUntil([] { return AllWorkersIdle(); }));
    EXPECT_EQ(ranWith, channel);
    EXPECT_EQ(fake::FakeUsb::Get().OpenHandles(), 0u);
    EXPECT_TRUE(fake::FakeUsb::Get().Problems().empty());
    dunvex::testing::Hooks().worker_starting = nullptr;
    Script() = nullptr;
}
