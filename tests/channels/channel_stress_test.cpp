// Eight channels attaching, burning and detaching at random moments, devices pulled in mid-transfer:
// nothing crashes, no command reaches another device than the one its channel burns, every device is
// closed exactly once and only after its last command, and the log holds whole lines only.
// Seeded (HALVANE_STRESS_SEED, else a fixed seed, printed on failure): each thread draws from a generator
// of its own, seeded from the seed, the round and its role, so a seed gives the same latencies.
#include <cstdlib>
#include <memory>
#include <random>
#include <regex>

#include "channel_fixture.h"

using namespace chantest;
using fake::FakeUsb;

namespace {

constexpr int kRounds = 12;
constexpr int kCommandsPerBurn = 40;

std::atomic<int> g_misrouted{0};

uint32_t Seed() {
    const char* text = std::getenv("HALVANE_STRESS_SEED");
    return text != nullptr && *text != 0 ? uint32_t(std::strtoul(text, nullptr, 0)) : 20240611u;
}

// A generator for one role of one round (arrivals, removals, a device's latencies, the main thread).
class Latencies {
public:
    Latencies(uint32_t seed, int round, uint32_t role) {
        std::seed_seq sequence{seed, uint32_t(round), role};
        random_.seed(sequence);
    }
    uint32_t Below(uint32_t limit) { return random_() % limit; }

private:
    std::mt19937 random_;
};

class ChannelStressTest : public ChannelTest {};

}  // namespace

TEST_F(ChannelStressTest, AttachBurnDetachWithRandomLatencies) {
    const uint32_t seed = Seed();
    SCOPED_TRACE("HALVANE_STRESS_SEED=" + std::to_string(seed));
    // A log of this run only.
    dunvex::Log().Close();
    SYSTEMTIME now;
    GetLocalTime(&now);
    DeleteFileW(dunvex::Log().FileNameFor(now).c_str());

    uint32_t nextTag = 1;
    std::mutex tagLock;
    auto plugAll = [&](std::vector<std::wstring>& paths, int round) {
        for (uint32_t port = 1; port <= kChannels; ++port) {
            std::lock_guard<std::mutex> lock(tagLock);
            const uint32_t tag = ++nextTag;
            paths[port - 1] = PlugDisk(wchar_t(L'D' + port), port, tag);
            // Every command carries the tag of the device its channel burns; the device checks it. A device's
            // commands come from one channel's worker at a time, so its generator needs no lock.
            fake::Device device{tag};
            auto latencies = std::make_shared<Latencies>(seed, round, 100 + port);
            device.on_command = [tag, latencies](const T_USB_DUNVEX& record) {
                if (record.param1 != tag) ++g_misrouted;
                if (latencies->Below(4) == 0) Sleep(latencies->Below(3));
            };
            FakeUsb::Get().Plug(paths[port - 1], device);
        }
    };

    Script() = [](unsigned channel) {
        const dunvex::DeviceLease lease = dunvex::AcquireDevice(channel);
        if (!lease) return 0;
        const uint32_t tag = FakeUsb::Get().TagOf(lease.handle());
        for (int i = 0; i < kCommandsPerBurn; ++i) {
            T_USB_DUNVEX record = {};
            record.cmd = CMD_FILE_DATA;
            record.param1 = tag;
            record.param2 = channel;
            // Through the channel, as the device exports do: once the device is pulled nothing is sent.
            if (dunvex::CommitOnChannel(channel, record) == 0) break;
            dunvex::AddProgress(channel, 4096);
            if (i % 8 == 0) dunvex::LogPrintf("stress channel %u piece %d\r\n", channel, i);
        }
        return 1;
    };

    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::wstring> paths(kChannels);
        plugAll(paths, round);
        // Arrivals from several threads with random latencies.
        std::vector<std::thread> arrivals;
        for (unsigned n = 0; n < kChannels; ++n)
            arrivals.emplace_back([&, n] {
                Latencies latencies(seed, round, 200 + n);
                Sleep(latencies.Below(5));
                EXPECT_NE(TV_AttachUSB(paths[n].data(), USB_TYPE_DISK), 0u);
            });
        for (auto& t : arrivals) t.join();

        // Start in two waves; the removals land before, during and after the transfers.
        unsigned started = TV_Start();
        std::vector<std::thread> removals;
        for (unsigned n = 0; n < kChannels; ++n)
            removals.emplace_back([&, n] {
                Latencies latencies(seed, round, 300 + n);
                Sleep(latencies.Below(12));
                FakeUsb::Get().Unplug(paths[n]);
                TV_DetachUSB(paths[n].data(), USB_TYPE_DISK);
            });
        Latencies main(seed, round, 0);
        Sleep(main.Below(4));
        started += TV_Start();
        for (auto& t : removals) t.join();
        EXPECT_LE(started, kChannels);
        ASSERT_TRUE(WaitUntil([] { return AllWorkersIdle(); })) << "round " << round;
        ASSERT_TRUE(WaitUntil([] { return FakeUsb::Get().OpenHandles() == 0; })) << "round " << round;
    }
    EXPECT_EQ(g_misrouted, 0);
    EXPECT_TRUE(FakeUsb::Get().Problems().empty());
    // Every channel kept its own port: channel n is tied to port n or to the port it first took.
    for (unsigned n = 1; n <= kChannels; ++n) EXPECT_FALSE(dunvex::ChannelLocation(n).empty());

    // Whole lines: the banner, the time line, blank lines, and prefixed messages that end in "\r\n".
    const std::string log = LogText();
    ASSERT_FALSE(log.empty());
    const std::regex line(
        R"(|=============Dunvex Information =============|Print Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d|)"
        R"(\[\d\d:\d\d:\d\d\](stress channel \d piece \d+|TV_AttachUSB: g_bBurnAttachUSBMode))");
    size_t start = 0, messages = 0;
    while (start < log.size()) {
        const size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated: " << log.substr(start, 80);
        const std::string text = log.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        if (text.rfind("[", 0) == 0) ++messages;
        start = end + 2;
    }
    EXPECT_GT(messages, 0u);
}
