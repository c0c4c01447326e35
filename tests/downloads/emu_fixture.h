// A burn host for the device exports over the emulated world: dunvex's objects, the transport's objects
// and the emulator linked into one program. Devices are plugged into ports of one hub; a notice listener
// plays the main window (TV_AttachUSB / TV_DetachUSB); burns run on the channels' workers (TV_Start).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channel_test_hooks.h"
#include "dunvex.h"
#include "emu_attach.h"
#include "emulated_device.h"
#include "world.h"

namespace dl_test {

// One command a device export sent, as it went to the transport.
struct Sent {
    unsigned channel = 0;
    uint8_t cmd = 0;
    uint32_t direction = 0, p1 = 0, p2 = 0, length = 0;
    std::vector<uint8_t> data;  // the bytes sent (direction out)
    uint64_t sequence = 0;
};

using Burn = std::function<void(unsigned channel)>;

// A device whose producer already runs on the removable-disk link (the producer commands' tests).
emu::DeviceConfig ProducerDevice();

class EmuBurn : public ::testing::Test {
public:
    static std::vector<Sent> Commands(uint8_t cmd = 0);  // every command, or those of one code

protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a device into a port and waits until a channel took it; returns that channel (0: none).
    unsigned Plug(const emu::DeviceConfig& config = {}, int port = 1);
    emu::EmulatedDevice& Device(unsigned channel) { return *devices_.at(channel); }
    // Pulls the device last bound to a channel out of its port (nothing when it already left for good).
    void Unplug(unsigned channel) { world.Unplug(ids_.at(channel)); }

    // Sets the run parameters that every burn of Run starts with (TV_SetDunvexParam).
    void Params(unsigned platform_kind, unsigned chip_type) { kind_ = platform_kind, chip_ = chip_type; }
    // Runs one burn per channel on the workers and waits until all have ended.
    void Run(const std::map<unsigned, Burn>& burns);
    void Run(unsigned channel, const Burn& burn) { Run(std::map<unsigned, Burn>{{channel, burn}}); }

    static std::vector<uint32_t> Pauses();
    static uint32_t Progress(unsigned channel);
    static uint64_t Mark();  // a point in the sequence of commands

    // A file in a fresh folder of the test; bytes i are (i * 7 + 3) mod 251 unless given.
    std::wstring WriteFile(const std::wstring& name, uint32_t size);
    std::wstring Folder() const { return folder_; }
    static std::vector<uint8_t> Pattern(uint32_t size);

    // Waits (real time, generous) until a condition holds; false when it never did.
    static bool WaitUntil(const std::function<bool()>& condition, uint32_t timeout_ms = 20000);

    emu::World& world = emu::World::Instance();

private:
    std::map<unsigned, std::shared_ptr<emu::EmulatedDevice>> devices_;
    std::map<unsigned, emu::DeviceId> ids_;
    std::unique_ptr<test_emu::AttachHost> host_;
    emu::HubId hub_ = 0;
    unsigned kind_ = 1, chip_ = 15;
    std::wstring folder_;
};

}  // namespace dl_test
