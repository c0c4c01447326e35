// End-to-end burns: Burn_ChannelProc on dunvex's channel workers, through the emulated dunvex.dll and
// USBDunvex.dll of bin-emu, against emulated devices plugged into the emulated world. A notice listener
// plays the main window's device handling (TV_AttachUSB / TV_DetachUSB); the test's own window receives
// the burn events and runs the fail path. The data folder is a fresh folder of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "burn_config.h"
#include "burn_coordinator.h"
#include "emu_attach.h"
#include "emulated_device.h"
#include "test_files.h"
#include "test_job.h"
#include "test_main_window.h"
#include "world.h"

namespace engine_test {

// A device as the tests start it: a removable disk in its boot ROM.
emu::DeviceConfig LinuxNandDevice();
emu::DeviceConfig RtosDevice();

// The NAND chip row that answers the emulator's default flash id; a SPI NOR row of any id and size.
inline T_NAND_PHY_INFO NandRow() { return test_job::NandRow("EMULATED"); }
inline T_SFLASH_PHY_INFO SpiNorRow(uint32_t id, uint32_t size) { return test_job::SpiNorRow("EMULATED", id, size); }

using test_files::Pattern;

class EngineBurn : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The job every test starts from: LINUX, chip 11, NAND, pools on, the producer and boot files.
    void DefaultJob();
    // Files in the data folder.
    std::wstring Data(const std::wstring& name) const { return m_folder + L"\\" + name; }
    void WriteData(const std::wstring& name, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> ReadData(const std::wstring& name) const;
    // Adds a bin, a file (or folder) of the device's disk, an image of the working lists.
    void AddBin(const std::wstring& deviceName, uint32_t size, float reserveMb, uint32_t linkAddress, uint32_t seed);
    void AddFile(const std::wstring& pcName, const std::wstring& devicePath, uint32_t size, uint32_t seed);
    void AddFolder(const std::wstring& pcName, const std::wstring& devicePath);
    void AddImage(const std::wstring& pcName, wchar_t letter, uint32_t size, uint32_t seed);

    // Plugs a device into a port; the channel it was bound to (0: none).
    unsigned Plug(const emu::DeviceConfig& config, int port = 1);
    emu::EmulatedDevice& Device(unsigned channel) { return *m_devices.at(channel); }
    emu::DeviceId DeviceId(unsigned channel) const { return m_ids.at(channel); }
    // Pulls the channel's device out and waits until the channel let it go.
    void Unplug(unsigned channel);
    // Waits until the channel's device is back as `presence` and bound to the channel again.
    bool AwaitReturn(unsigned channel, emu::Presence presence = emu::Presence::Disk);

    // Start action, then the message loop until every started channel's burn returned. The results.
    // `absent`: channels the start action counts that never come (their devices hang before the barriers).
    std::map<unsigned, int> Run(DWORD timeout_ms = 60000, unsigned absent = 0);
    std::vector<unsigned> Codes(unsigned channel) const { return window.Codes(channel); }
    std::string ChannelLog(unsigned channel) const;

    // Runs on a channel's worker before its burn begins (a worker that enters late).
    std::function<void(unsigned channel)> beforeBurn;
    BurnDownloadLists lists;
    TestMainWindow window;
    emu::World& world = emu::World::Instance();
    CBurnConfig& config = g_burnConfig;

private:
    std::map<unsigned, std::shared_ptr<emu::EmulatedDevice>> m_devices;
    std::map<unsigned, emu::DeviceId> m_ids;
    std::unique_ptr<test_emu::AttachHost> m_host;
    emu::HubId m_hub = 0;
    std::wstring m_folder;
};

}  // namespace engine_test
