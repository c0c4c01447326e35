// The removable-disk switch against an emulated device in its normal firmware: the command block the
// device receives, its restart into the boot ROM, and the volume handling around the command.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

#include <string>

#include "burn_test_files.h"
#include "data_folder.h"
#include "emulated_device.h"
#include "removable_switch.h"
#include "world.h"

namespace {

using Cdb = std::array<uint8_t, 16>;

// The device as the world sees it, keeping every SCSI command block it receives.
class RecordingPort : public emu::DevicePort {
public:
    explicit RecordingPort(std::shared_ptr<emu::EmulatedDevice> device) : m_device(std::move(device)) {}
    emu::Presence presence() const override { return m_device->presence(); }
    int usb_type() const override { return m_device->usb_type(); }
    bool BulkOut(const uint8_t* data, size_t length) override { return m_device->BulkOut(data, length); }
    size_t BulkIn(uint8_t* buffer, size_t length) override { return m_device->BulkIn(buffer, length); }
    bool Scsi(const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            Cdb copy;
            std::copy(cdb, cdb + 16, copy.begin());
            m_cdbs.push_back(copy);
        }
        return m_device->Scsi(cdb, data_in, data, length);
    }
    emu::Departure TakeDeparture() override { return m_device->TakeDeparture(); }
    void Arrived(emu::Presence presence, int usb_type) override { m_device->Arrived(presence, usb_type); }
    bool Eject() override { return m_device->Eject(); }

    std::vector<Cdb> Received() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_cdbs;
    }

private:
    std::shared_ptr<emu::EmulatedDevice> m_device;
    std::mutex m_lock;
    std::vector<Cdb> m_cdbs;
};

// Volumes of the emulated world, counting the closes.
class EmuVolumes : public VolumeOpener {
public:
    int Open(wchar_t letter) override { return int(emu::World::Instance().OpenVolume(letter)); }
    void Close(int handle) override {
        ++closes;
        emu::World::Instance().Close(handle);
    }
    int closes = 0;
};

class RemovableSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        world.Reset();
        world.clock().SetScalePercent(1);
        m_hub = world.AddController(0, 4);
    }
    void TearDown() override { world.Reset(); }

    // Plugs a device that shows as a removable disk in its normal firmware; returns its drive letter.
    wchar_t PlugNormalFirmware(const std::array<uint8_t, 5>& payload = {0x48, 0x4C, 0x56, 0x4E, 0x45}) {
        emu::DeviceConfig config;
        config.serial = "POOLS-SWITCH";
        config.presence = emu::Presence::Disk;
        config.usb_type = 2;
        config.stage = emu::Stage::NormalFirmware;
        config.switch_payload = payload;
        device = std::make_shared<emu::EmulatedDevice>(config);
        port = std::make_shared<RecordingPort>(device);
        emu::DeviceSpec spec;
        spec.serial = config.serial;
        id = world.AddDevice(port, spec);
        EXPECT_TRUE(world.Plug(id, m_hub, 1));
        EXPECT_TRUE(world.WaitPresent(id, emu::Presence::Disk, 20000));
        emu::DeviceInfo info;
        world.Describe(id, info);
        return info.drive_letter;
    }

    emu::World& world = emu::World::Instance();
    std::shared_ptr<emu::EmulatedDevice> device;
    std::shared_ptr<RecordingPort> port;
    emu::DeviceId id = 0;

private:
    emu::HubId m_hub = 0;
};

TEST_F(RemovableSwitch, DeviceReceivesTheSwitchAndRestartsInItsBootRom) {
    const wchar_t letter = PlugNormalFirmware();
    ASSERT_NE(letter, 0);
    EmuVolumes volumes;
    CUpdateBase base(volumes);
    ASSERT_EQ(base.OpenVolume(letter), 1);
    EXPECT_EQ(base.SendSwitchCommand(), 1u);
    base.CloseVolume();
    EXPECT_EQ(base.volumeHandle(), -1);

    const Cdb expected{0xCC, 0x48, 0x4C, 0x56, 0x4E, 0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(port->Received(), std::vector<Cdb>{expected});
    // It left the bus and came back as a disk in its boot ROM (a second arrival).
    emu::DeviceInfo info;
    for (int i = 0; i < 2000 && !(world.Describe(id, info) && info.present && info.arrivals >= 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(info.arrivals, 2u);
    EXPECT_EQ(device->stage(), emu::Stage::BootRom);
}

TEST_F(RemovableSwitch, NothingIsSentWithoutAnOpenVolume) {
    const wchar_t letter = PlugNormalFirmware();
    const wchar_t absent = letter == L'Y' ? L'X' : L'Y';
    EmuVolumes volumes;
    {
        CUpdateBase base(volumes);
        EXPECT_EQ(base.SendSwitchCommand(), 0u);       // before any open
        EXPECT_EQ(base.OpenVolume(absent), 0);          // no such volume
        EXPECT_EQ(base.volumeHandle(), -1);
        EXPECT_EQ(base.SendSwitchCommand(), 0u);       // after a failed open
        EXPECT_TRUE(port->Received().empty());
        ASSERT_EQ(base.OpenVolume(letter), 1);
        base.CloseVolume();
        base.CloseVolume();                              // closes once
        EXPECT_EQ(volumes.closes, 1);
        EXPECT_EQ(base.SendSwitchCommand(), 0u);       // after the close
        EXPECT_TRUE(port->Received().empty());
        ASSERT_EQ(base.OpenVolume(letter), 1);          // left open: the destructor closes it
    }
    EXPECT_EQ(volumes.closes, 2);
    EXPECT_EQ(device->stage(), emu::Stage::NormalFirmware);
}

TEST_F(RemovableSwitch, FirmwareExpectingAnotherHandshakeRefuses) {
    const wchar_t letter = PlugNormalFirmware({1, 2, 3, 4, 5});
    EmuVolumes volumes;
    CUpdateBase base(volumes);
    ASSERT_EQ(base.OpenVolume(letter), 1);
    EXPECT_EQ(base.SendSwitchCommand(), 0u);
    base.CloseVolume();
    EXPECT_EQ(port->Received().size(), 1u);
    EXPECT_EQ(device->stage(), emu::Stage::NormalFirmware);
}

TEST(RemovableSwitchVolumes, VolumeThatDoesNotOpenIsLoggedWithTheSystemError) {
    // The program's own volume open: a drive that is not there gives no handle, and the main log says why
    // (the error the system gives for the same path).
    std::wstring folder = burn_test::FreshFolder(L"switch_log");
    CreateDirectoryW((folder + L"log").c_str(), nullptr);
    DeleteFileW((folder + L"log\\frm_log.txt").c_str());
    folder.pop_back();
    CDataFolder::SetDataFolderOverride(folder);
    const wchar_t absent = L'Q';
    ASSERT_EQ(GetDriveTypeW(L"Q:\\"), UINT(DRIVE_NO_ROOT_DIR));
    SetLastError(0);
    CreateFileW(L"\\\\?\\Q:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                0, nullptr);
    const DWORD expected = GetLastError();
    {
        CUpdateBase base;
        EXPECT_EQ(base.OpenVolume(absent), 0);
        EXPECT_EQ(base.SendSwitchCommand(), 0u);
    }
    CDataFolder::SetDataFolderOverride(L"");
    const std::string log = burn_test::ReadBytes(folder + L"\\log\\frm_log.txt");
    EXPECT_EQ(log, "OpenVolume Q: CreateFile failed, GetLastError: " + std::to_string(expected) + "\r\n");
}

}  // namespace
