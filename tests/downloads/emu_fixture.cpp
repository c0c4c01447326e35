/*
 * Runs test burns on the channels' workers against emulated devices and records what they send.
 * SetUp installs the hooks and the attach listener, Plug binds a device to a channel, and Run
 * hands over the burns and starts the workers. Each worker enters OnBurn, which runs the burn
 * stored for its channel and then counts down until Run wakes. The callbacks are plain functions
 * without a fixture, so burns, commands, pauses and progress are file-wide and shared under one
 * lock. A device must be plugged in before Run.
 */
#include "emu_fixture.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "channels.h"
#include "test_files.h"

namespace dl_test {

namespace {

std::mutex g_lock;  // guards everything below
std::vector<Sent> g_sent;
std::vector<uint32_t> g_pauses;
std::map<unsigned, uint32_t> g_progress;
std::map<unsigned, Burn> g_burns;
// Workers started but not yet through OnBurn. It is unsigned, so it must be raised before a worker
// can lower it.
unsigned g_running = 0;
unsigned g_kind = 1, g_chip = 15;
std::condition_variable g_changed;
// Atomic because numbers are drawn outside the lock. With several channels sending, the log may
// therefore hold neighbours whose numbers are not in rising order.
std::atomic<uint64_t> g_sequence{0};

void OnPause(uint32_t milliseconds) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_pauses.push_back(milliseconds);
}

void OnCommand(unsigned channel, const T_USB_DUNVEX& record) {
    Sent sent{channel, record.cmd, record.direction, record.param1, record.param2, record.length, {}, ++g_sequence};
    // Only outgoing bytes are copied, so they can be checked after the burn; for other directions
    // the length alone is kept.
    if (record.direction == DIR_OUT && record.buffer != nullptr)
        sent.data.assign(record.buffer, record.buffer + record.length);
    std::lock_guard<std::mutex> lock(g_lock);
    g_sent.push_back(std::move(sent));
}

void OnProgress(unsigned int channel, unsigned int total) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_progress[channel] = total;
}

int OnBurn(unsigned int channel) {
    Burn burn;
    unsigned kind, chip;
    {
        // The burn is copied out and run without the lock: its commands come back through
        // OnCommand, which takes the same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(g_lock);
        auto found = g_burns.find(channel);
        if (found != g_burns.end()) burn = found->second;
        kind = g_kind;
        chip = g_chip;
    }
    // Set before each burn, so a burn starts with the values given to Params.
    T_DUNVEX_PARA para{30, kind, chip};
    TV_SetDunvexParam(&para);
    if (burn) burn(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    --g_running;
    g_changed.notify_all();
    return 1;
}

}  // namespace

emu::DeviceConfig ProducerDevice() {
    emu::DeviceConfig config;
    config.stage = emu::Stage::Producer;
    return config;
}

void EmuBurn::SetUp() {
    // Static, so TV_Init runs once per process; if it failed, every later test fails on the
    // remembered result.
    static bool initialised = TV_Init(2, OnBurn, OnProgress) == 1;
    ASSERT_TRUE(initialised);
    world.Reset();
    world.clock().SetScalePercent(1);
    dunvex::testing::ResetChannelsForTest();
    dunvex::testing::Overrides& hooks = dunvex::testing::Hooks();
    // Back to the defaults first, so no read failure or other hook set by an earlier test stays
    // active.
    hooks = dunvex::testing::Overrides{};
    hooks.reattach_wait_ms = 10000;  // real ms: reached only when a device does not come back
    hooks.pause = OnPause;
    hooks.observe_command = OnCommand;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_sent.clear();
        g_pauses.clear();
        g_progress.clear();
        g_burns.clear();
    }
    hub_ = world.AddController(0, 4);
    // Listens before any Plug, which waits on this host for the bound channel.
    host_ = std::make_unique<test_emu::AttachHost>();
    world.AddListener(host_.get());

    folder_ = test_files::TempFolder(L"dl_test_");
}

void EmuBurn::TearDown() {
    world.RemoveListener(host_.get());
    world.Reset();
    dunvex::testing::Hooks() = dunvex::testing::Overrides{};
    dunvex::testing::ResetChannelsForTest();
    devices_.clear();
    ids_.clear();
    test_files::RemoveTree(folder_);
}

unsigned EmuBurn::Plug(const emu::DeviceConfig& config, int port) {
    auto device = std::make_shared<emu::EmulatedDevice>(config);
    emu::DeviceSpec spec;
    // The port makes serials differ between devices built from the same config.
    spec.serial = config.serial + std::to_string(port);
    const emu::DeviceId id = world.AddDevice(device, spec);
    if (!world.Plug(id, hub_, port)) return 0;
    const unsigned channel = host_->WaitBound(id, 20000);
    // Both maps are filled under the one if. When channels are reset within a test, a later device
    // replaces the earlier one on the same channel.
    if (channel != 0) devices_[channel] = device, ids_[channel] = id;
    return channel;
}

void EmuBurn::Run(const std::map<unsigned, Burn>& burns) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_burns = burns;
        g_kind = kind_;
        g_chip = chip_;
    }
    unsigned started = 0;
    {
        // TV_Start runs under the lock, so a quick worker waits in OnBurn until its start has been
        // counted; otherwise the decrement could wrap below zero.
        std::lock_guard<std::mutex> lock(g_lock);
        started = TV_Start();
        g_running += started;
    }
    ASSERT_EQ(started, burns.size());
    std::unique_lock<std::mutex> lock(g_lock);
    ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(60), [] { return g_running == 0; }))
        << "a burn did not end";
    lock.unlock();
    // The worker closes the device and goes idle after the burn returned.
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& entry : burns)
            if (dunvex::GetChannelState(entry.first) != dunvex::STATE_IDLE) return false;
        return true;
    }));
}

// Hands out copies, so callers may also use it inside a running burn. Code 0 stands for no filter.
std::vector<Sent> EmuBurn::Commands(uint8_t cmd) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (cmd == 0) return g_sent;
    std::vector<Sent> out;
    for (const Sent& sent : g_sent)
        if (sent.cmd == cmd) out.push_back(sent);
    return out;
}

std::vector<uint32_t> EmuBurn::Pauses() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_pauses;
}

uint32_t EmuBurn::Progress(unsigned channel) {
    std::lock_guard<std::mutex> lock(g_lock);
    // A channel that never reported reads as 0, because the lookup inserts an empty entry.
    return g_progress[channel];
}

uint64_t EmuBurn::Mark() { return ++g_sequence; }

std::vector<uint8_t> EmuBurn::Pattern(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    // The pattern repeats every 251 bytes and 65536 leaves a remainder of 25, so a chunk that is
    // skipped, doubled or swapped shows up in a comparison.
    for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t((i * 7 + 3) % 251);
    return bytes;
}

std::wstring EmuBurn::WriteFile(const std::wstring& name, uint32_t size) {
    const std::wstring path = folder_ + L"\\" + name;
    EXPECT_TRUE(test_files::WriteBytes(path, Pattern(size))) << "cannot write the test file";
    return path;
}

bool EmuBurn::WaitUntil(const std::function<bool()>& condition, uint32_t timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tried before the clock, so one that already holds returns without a sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace dl_test

// dunvex's objects import the transport's exports (declared dllimport there); this program links the
// transport's objects themselves, so the import pointers lead to them.
extern "C" {
void* _imp__TV_OpenUSB = reinterpret_cast<void*>(&TV_OpenUSB);
void* _imp__TV_CloseUSB = reinterpret_cast<void*>(&TV_CloseUSB);
void* _imp__TV_CommitDunvex = reinterpret_cast<void*>(&TV_CommitDunvex);
}
