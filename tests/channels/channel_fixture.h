// Shared set-up of the channel tests: dunvex's objects linked with the scripted transport and the fake USB
// topology, a burn callback that runs whatever the test case gives it, and waits for the workers.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel_test_hooks.h"
#include "channels.h"
#include "dunvex.h"
#include "dunvex_log.h"
#include "fake_topology.h"
#include "fake_usb_dunvex.h"
#include "reattach_locks.h"

namespace chantest {

// The burn every channel runs: the test case's script, or nothing.
inline std::function<int(unsigned)>& Script() {
    static std::function<int(unsigned)> script;
    return script;
}
inline int BurnEntry(unsigned channel) { return Script() ? Script()(channel) : 0; }

struct ProgressRecord {
    std::mutex lock;
    std::vector<std::pair<unsigned, unsigned>> reports;  // channel, total
};
inline ProgressRecord& Progress() {
    static ProgressRecord record;
    return record;
}
inline void ProgressEntry(unsigned channel, unsigned total) {
    std::lock_guard<std::mutex> lock(Progress().lock);
    Progress().reports.emplace_back(channel, total);
}

// Polls a condition that other threads make true; false when it did not hold within the limit.
inline bool WaitUntil(const std::function<bool()>& condition, int limit_ms = 20000) {
    for (int waited = 0; waited < limit_ms; waited += 2) {
        if (condition()) return true;
        Sleep(2);
    }
    return condition();
}

inline bool Burning(unsigned channel) {
    std::lock_guard<std::mutex> lock(dunvex::Table().lock);
    return dunvex::Table().channels[channel - 1].burning;
}

inline bool AllWorkersIdle() {
    std::lock_guard<std::mutex> lock(dunvex::Table().lock);
    for (unsigned i = 0; i < dunvex::Table().created; ++i) {
        const auto& channel = dunvex::Table().channels[i];
        if (channel.burning || channel.state != dunvex::STATE_IDLE || channel.device) return false;
    }
    return true;
}

inline bool HasDevice(unsigned channel) { return bool(dunvex::AcquireDevice(channel)); }

// Today's dunvex log as text.
inline std::string LogText() {
    dunvex::Log().Close();
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::ifstream file(dunvex::Log().FileNameFor(now).c_str(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ChannelTest : public ::testing::Test {
protected:
    static constexpr unsigned kChannels = 8;

    void SetUp() override {
        ASSERT_EQ(TV_Init(kChannels, BurnEntry, ProgressEntry), 1u);
        dunvex::testing::Hooks() = dunvex::testing::Overrides{};
        dunvex::testing::Hooks().reattach_wait_ms = 300;
        dunvex::testing::Hooks().mutex_wait_ms = 300;
        Script() = nullptr;
        dunvex::testing::ResetChannelsForTest();
        fake::FakeUsb::Get().Reset();
        fake::FakeTopology::Get().Reset();
        root_ = fake::FakeTopology::Get().AddController(0, 8);
    }

    void TearDown() override {
        EXPECT_TRUE(WaitUntil([] {
            for (unsigned n = 1; n <= kChannels; ++n)
                if (Burning(n)) return false;
            return true;
        }));
        Script() = nullptr;
        dunvex::testing::ResetChannelsForTest();
        EXPECT_EQ(fake::FakeUsb::Get().OpenHandles(), 0u);
        EXPECT_TRUE(fake::FakeUsb::Get().Problems().empty());
        EXPECT_EQ(fake::FakeTopology::Get().OpenHandles(), 0u);
    }

    // A removable disk on a port of the root hub, present for the transport too.
    std::wstring PlugDisk(wchar_t letter, uint32_t port, uint32_t tag = 0) {
        auto& topology = fake::FakeTopology::Get();
        topology.Unplug(root_, port);
        const std::wstring tail = topology.AddDevice(root_, port, 0x04D6, 0xE101);
        topology.AddDisk(letter, uint32_t(letter - L'A' + 1), tail);
        const std::wstring path{letter, L':'};
        fake::FakeUsb::Get().Plug(path, fake::Device{tag != 0 ? tag : uint32_t(letter)});
        return path;
    }

    // A vendor bulk device (the producer after re-enumerating), named by its interface path. On a port of
    // the root hub when port is not 0 (its serial number is the name), else on no port at all.
    std::wstring PlugBulk(const std::wstring& name, uint32_t channel_answer, bool fails = false, uint32_t port = 0) {
        if (port != 0) {
            auto& topology = fake::FakeTopology::Get();
            topology.Unplug(root_, port);
            topology.AddDevice(root_, port, 0x04D6, 0xE102, name);
        }
        const std::wstring path = L"\\\\?\\usb#vid_04d6&pid_e102#" + name + L"#{6e7ac6a7-1a4c-4a72-8354-899511f81351}";
        fake::Device device;
        static uint32_t next = 9000;
        device.tag = ++next;
        device.channel_answer = channel_answer;
        device.commands_fail = fails;
        fake::FakeUsb::Get().Plug(path, device);
        return path;
    }

    // Runs one burn on every ready channel with the given script and waits until all have ended.
    unsigned RunBurn(std::function<int(unsigned)> script) {
        Script() = std::move(script);
        const unsigned started = TV_Start();
        EXPECT_TRUE(WaitUntil([] {
            for (unsigned n = 1; n <= kChannels; ++n)
                if (Burning(n)) return false;
            return true;
        }));
        return started;
    }

    int root_ = 0;
};

}  // namespace chantest
