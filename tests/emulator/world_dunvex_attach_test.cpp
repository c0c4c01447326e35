// The emulated dunvex.dll (the protocol library's own code over the emulated USB topology, importing
// the emulated USBDunvex): removable disks two hubs deep are bound to channels by their USB port, the
// devices are counted by VID and PID, and a disk that comes back on its port returns to its channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dunvex.h"
#include "emulated_device.h"
#include "world.h"

namespace {

using emu::NoticeKind;
using emu::World;

constexpr uint32_t kWait = 20000;  // real ms: reached only when something is broken
constexpr uint16_t kVid = 0x1D6B, kPid = 0x0301;

int NoBurn(unsigned int) { return 0; }
void NoProgress(unsigned int, unsigned int) {}

class DunvexOverWorld : public ::testing::Test {
protected:
    void SetUp() override {
        world.Reset();
        world.clock().SetScalePercent(1);  // the locator's 1000 ms pause per device without ParentIdPrefix
        outer = world.AddHub(world.AddController(0), 3);
        inner = world.AddHub(outer, 2);
        notices = std::make_unique<emu::NoticeQueue>();
    }
    void TearDown() override {
        notices.reset();
        world.Reset();
    }

    emu::DeviceId AddDisk(const std::string& serial, uint16_t pid = kPid) {
        emu::DeviceConfig config;
        config.serial = serial.empty() ? "EMU-NO-SERIAL" : serial;
        emu::DeviceSpec spec;
        spec.serial = serial;  // empty: the USB device has no serial number
        spec.vid = kVid;
        spec.pid_disk = pid;
        return world.AddDevice(std::make_shared<emu::EmulatedDevice>(config), spec);
    }

    // Plugs a disk and hands its arrival to dunvex as the main window does; returns the channel.
    unsigned PlugAndAttach(emu::DeviceId id, emu::HubId hub, int port, wchar_t* letter = nullptr) {
        if (!world.Plug(id, hub, port)) return 0;
        emu::Notice arrival;
        if (!notices->WaitFor(NoticeKind::Arrival, id, kWait, &arrival)) return 0;
        wchar_t path[] = L"?:";
        path[0] = arrival.drive_letter;
        if (letter) *letter = arrival.drive_letter;
        return TV_AttachUSB(path, USB_TYPE_DISK);
    }

    unsigned UnplugAndDetach(emu::DeviceId id) {
        emu::DeviceInfo info;
        world.Describe(id, info);
        wchar_t path[] = L"?:";
        path[0] = info.drive_letter;
        if (!world.Unplug(id) || !notices->WaitFor(NoticeKind::Removal, id, kWait)) return 0;
        return TV_DetachUSB(path, USB_TYPE_DISK);
    }

    World& world = World::Instance();
    emu::HubId outer = 0, inner = 0;
    std::unique_ptr<emu::NoticeQueue> notices;
};

TEST_F(DunvexOverWorld, DisksAreBoundByPortAndComeBackToTheirChannel) {
    ASSERT_EQ(TV_Init(3, NoBurn, NoProgress), 1u);
    emu::DeviceId plain = AddDisk("");             // matched by its ParentIdPrefix
    emu::DeviceId serial = AddDisk("0123456789AB"); // matched by its serial number
    emu::DeviceId other = AddDisk("OTHER0001", 0x7777);

    EXPECT_EQ(TV_GetUSB_Num(kPid, kVid), 0u);
    wchar_t plain_letter = 0, serial_letter = 0;
    EXPECT_EQ(PlugAndAttach(plain, inner, 1, &plain_letter), 1u);
    EXPECT_EQ(PlugAndAttach(serial, outer, 4, &serial_letter), 2u);
    ASSERT_TRUE(world.Plug(other, inner, 4));
    ASSERT_TRUE(notices->WaitFor(NoticeKind::Arrival, other, kWait));
    EXPECT_EQ(TV_GetUSB_Num(kPid, kVid), 2u);

    // The serial device has no ParentIdPrefix: the locator fell back to its id and set the flag.
    wchar_t path[] = L"?:";
    path[0] = serial_letter;
    EXPECT_EQ(TV_Get_AttachUSB_flag(path), 1u);
    path[0] = plain_letter;
    EXPECT_EQ(TV_Get_AttachUSB_flag(path), 0u);

    // Both leave; the serial one comes back first on its port and still gets channel 2.
    EXPECT_EQ(UnplugAndDetach(plain), 1u);
    EXPECT_EQ(UnplugAndDetach(serial), 2u);
    EXPECT_EQ(PlugAndAttach(serial, outer, 4), 2u);
    EXPECT_EQ(PlugAndAttach(plain, inner, 1), 1u);

    // A disk on a new port takes the first channel without a port.
    emu::DeviceId third = AddDisk("THIRD0001");
    EXPECT_EQ(PlugAndAttach(third, inner, 3), 3u);
}

}  // namespace
