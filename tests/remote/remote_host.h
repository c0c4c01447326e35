// End-to-end host for PC-side burns of a device's own medium: the emulated dunvex.dll and USBDunvex.dll
// of bin-emu over the emulated world, the host port (Fwl_FsInit), the mount library, the flash
// translation layer and the file library, all reaching the device through the remote medium adapter.
// One device shows as a removable disk whose producer runs; the test's burn runs on its channel's
// worker through TV_Start, as the program's burn procedure does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dunvex.h"
#include "emulated_device.h"
#include "remote_medium.h"
#include "world.h"

namespace remote_test {

// One file of the tree the burns write, with contents made from its size.
struct TreeFile {
    const char* Path;   // below the drive, '/' between folders
    uint32_t Size;
};
extern const TreeFile kTree[];
extern const size_t kTreeFiles;
std::vector<uint8_t> Contents(const TreeFile& file);

// Writes the tree onto drive `letter` with the file library; false at the first failure.
bool WriteTree(char letter);
// Reads the tree back from drive `letter`; a failure names the file.
::testing::AssertionResult TreeIntact(char letter);
// Formats the partition medium of a DriverID (1 FAT16, 2 FAT32) and installs its volume.
bool FormatVolume(DriverID id, uint32_t type);
// Installs the existing volume of a DriverID.
bool MountVolume(DriverID id);
void UnmountVolume(DriverID id);

// Writes the tree as PC files below `folder`\<letter> (Win32), for the tools to compare with.
bool SaveTree(const std::wstring& folder, char letter);

class RemoteHost : public ::testing::Test {
public:
    // A device with its producer running, shown as a removable disk; 1024 blocks of 64 2048-byte
    // pages of NAND, a 64 MiB SD card.
    static emu::DeviceConfig Device();
    // The chip mode the adapter sees (the burn state is RTOS, chip type 14).
    static uint32_t s_chipMode;

protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a new device and binds it to a channel.
    void Plug(const emu::DeviceConfig& config = Device());
    // Pulls the device (if it is still in its port) and plugs the same device in again: its media are
    // kept; the producer starts afresh. It comes back on the same channel.
    void Replug();
    // Runs `burn` on the channel's worker and waits until it ended.
    void Burn(const std::function<void(unsigned channel)>& burn);
    emu::EmulatedDevice& device() { return *device_; }
    // True while the device is on the bus.
    bool Present();
    unsigned channel() const { return channel_; }

    emu::World& world = emu::World::Instance();

private:
    void Detach();
    std::shared_ptr<emu::EmulatedDevice> device_;
    emu::DeviceId id_ = 0;
    std::unique_ptr<emu::NoticeQueue> notices_;
    emu::HubId hub_ = 0;
    unsigned channel_ = 0;
    wchar_t drive_ = 0;
};

// The steps of a PC-side burn, on the channel's worker thread.
struct NandBurn {
    T_NANDFLASH Nand{};
    uint32_t FirstBlock = 0;
    DriverID First = DRIVER_ID_NONE;
    uint32_t Volumes = 0;
};
// Asks the device for its NAND record, binds it to the adapter, reads the bad-block bitmap and the
// spare cache. Nothing is written.
bool PrepareNand(unsigned channel, NandBurn* burn);
// Low format with the rows: C (FAT16, 16 MB) and D (FAT32, 40 MB) in one translation zone.
bool LowFormatNand(NandBurn* burn);

// The folder given to the tool runs (HALVANE_REMOTE_OUT, a Windows path), empty when not set.
std::wstring OutFolder();

}  // namespace remote_test
