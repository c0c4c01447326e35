// A burn host for the boot download, read-back and raw medium exports: the emulated dunvex.dll and
// USBDunvex.dll of bin-emu over the emulated world. One device is plugged as a removable disk whose
// producer already runs; it is bound to a channel by its port, and the test's burn runs on that
// channel's worker through TV_Start, as the program's burn procedure does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dunvex.h"
#include "emulated_device.h"
#include "test_files.h"
#include "world.h"

namespace readback_test {

class ReadbackHost : public ::testing::Test {
public:
    // A device that shows as a removable disk with its producer running, with the default media.
    static emu::DeviceConfig NandDevice();

protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a device (a disk with its producer running) and binds it to a channel.
    void Plug(emu::DeviceConfig config = ReadbackHost::NandDevice());
    // Runs a burn on the channel's worker (after TV_SetDunvexParam with the platform kind and chip
    // type) and waits until it ended. The device is closed afterwards; inspect it through Device().
    void Burn(unsigned chip_type, const std::function<void(unsigned channel)>& burn);
    emu::EmulatedDevice& Device() { return *device_; }
    unsigned channel() const { return channel_; }

    // Bytes the channel's progress grew by during the last burn.
    static uint32_t ProgressOfLastBurn();

    // The exchanges of one producer code the device saw, in order.
    std::vector<emu::CommandTrace> Trace(int code);

    // Files in a fresh folder of the test.
    std::wstring PathOf(const std::wstring& name) const { return folder_ + L"\\" + name; }
    std::wstring WriteFile(const std::wstring& name, const std::vector<uint8_t>& bytes);
    static bool ReadFile(const std::wstring& path, std::vector<uint8_t>& out) { return test_files::ReadBytes(path, &out); }
    static bool Exists(const std::wstring& path);
    // True when nobody holds the file open (it can be opened for writing without sharing).
    static bool NotOpen(const std::wstring& path);
    static std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed = 0) { return test_files::Pattern(size, seed); }

    emu::World& world = emu::World::Instance();

private:
    std::shared_ptr<emu::EmulatedDevice> device_;
    emu::DeviceId id_ = 0;
    std::unique_ptr<emu::NoticeQueue> notices_;
    emu::HubId hub_ = 0;
    unsigned channel_ = 0;
    std::wstring folder_;
};

// Chip descriptions for the tests.
T_NAND_PHY_INFO NandDescription(uint16_t page_size, uint32_t flag = 0);

// The raw medium request of a single-page call.
T_MEDIUM_RW_SECTOR_INFO MediumRequest(uint32_t block, uint32_t page, void* data = nullptr, void* spare = nullptr,
                                      uint32_t spare_length = 0);

}  // namespace readback_test
