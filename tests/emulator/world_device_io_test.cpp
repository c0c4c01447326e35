// The emulated back end of the transport's device I/O seam, as the transport calls it.
#include <gtest/gtest.h>

#include <memory>

#include "device_io.h"
#include "world.h"
#include "world_fake_device.h"

namespace {

using emu::Presence;
using emu::World;
using emu_test::ComeBackAs;
using emu_test::ScriptedDevice;

// Drives the emulated world through the usbio::DeviceIo interface and checks the results against
// what the world itself reports. Each test registers a ScriptedDevice, plugs it in below the root
// controller, and then enumerates, opens and transfers through io, while world and the script
// arrange events and confirm what reached the device. The world is a single shared instance, so it
// is reset both before and after a test to keep devices and handles from leaking into the next
// one.
class WorldDeviceIo : public ::testing::Test {
protected:
    void SetUp() override {
        world.Reset();
        // Nominal delays run at one hundredth of their length, so a 1000 ms return takes about 10
        // ms of real time.
        world.clock().SetScalePercent(1);
        root = world.AddController(0);
    }
    void TearDown() override { world.Reset(); }

    World& world = World::Instance();
    usbio::DeviceIo& io = usbio::Backend();
    emu::HubId root = 0;
};

TEST_F(WorldDeviceIo, BulkDevicesByClassAndTheirPipes) {
    auto type0 = std::make_shared<ScriptedDevice>(Presence::BulkBootRom, 0);
    auto type3 = std::make_shared<ScriptedDevice>(Presence::BulkProducer, 3);
    auto id0 = world.AddDevice(type0, emu::DeviceSpec{});
    auto id3 = world.AddDevice(type3, emu::DeviceSpec{});
    ASSERT_TRUE(world.Plug(id0, root, 1));
    ASSERT_TRUE(world.Plug(id3, root, 2));

    std::vector<usbio::Interface> found;
    ASSERT_TRUE(io.EnumerateInterfaces(3, found));
    ASSERT_EQ(found.size(), 1u);
    emu::DeviceInfo info;
    world.Describe(id3, info);
    EXPECT_EQ(found[0].path, info.interface_path);
    EXPECT_EQ(found[0].instance, info.instance);
    // The vector still holds the type 3 entry from the first call, so this also checks that
    // enumeration replaces old contents instead of appending to them.
    ASSERT_TRUE(io.EnumerateInterfaces(1, found));
    EXPECT_TRUE(found.empty());

    // The transport lower-cases the path after its first character before it opens it.
    std::wstring path = info.interface_path;
    usbio::Handle handle = io.OpenInterface(path);
    ASSERT_NE(handle, usbio::kNoHandle);
    uint8_t out[31] = {0x55, 0x53, 0x42, 0x43};
    uint32_t moved = 0;
    ASSERT_TRUE(io.Write(handle, out, sizeof out, &moved));
    EXPECT_EQ(moved, 31u);
    // Compares the whole 31-byte packet, including the 27 zero bytes after the four given ones.
    EXPECT_EQ(type3->written().back(), std::vector<uint8_t>(out, out + 31));

    type3->QueueAnswer({1, 2, 3, 4, 5});
    uint8_t in[13] = {};
    ASSERT_TRUE(io.Read(handle, in, 13, &moved));  // a short answer moves what there is
    EXPECT_EQ(moved, 5u);
    // The script's BulkIn returns 0 once its queue is empty, which the back end reports as a
    // failure; moved must drop from 5 to 0, not keep its old count.
    EXPECT_FALSE(io.Read(handle, in, 13, &moved));  // nothing pending: the read fails
    EXPECT_EQ(moved, 0u);

    // A volume handle is no bulk handle and the other way round.
    uint32_t error = 0;
    usbio::ScsiRequest request;
    EXPECT_FALSE(io.ScsiPassThrough(handle, request, &error));
    EXPECT_EQ(error, World::kErrorInvalidHandle);
    EXPECT_TRUE(io.Close(handle));
    EXPECT_FALSE(io.Close(handle));
    EXPECT_FALSE(io.Write(handle, out, 1, &moved));
}

TEST_F(WorldDeviceIo, DiskPassThroughAndDeparture) {
    auto disk = std::make_shared<ScriptedDevice>();
    auto id = world.AddDevice(disk, emu::DeviceSpec{});
    ASSERT_TRUE(world.Plug(id, root, 4));
    emu::DeviceInfo info;
    world.Describe(id, info);
    uint32_t open_error = 0;
    usbio::Handle volume = io.OpenVolume(info.drive_letter, &open_error);
    ASSERT_NE(volume, usbio::kNoHandle);
    EXPECT_EQ(io.OpenVolume(L'B', &open_error), usbio::kNoHandle);
    EXPECT_NE(open_error, 0u);

    usbio::ScsiRequest request;
    request.cdb[0] = 0xF1;
    request.cdb[1] = 0x01;
    uint8_t answer[64] = {};
    request.data = answer;
    request.length = 64;
    request.data_in = true;
    // Starts at a value that is neither success nor an expected error, so the check below proves
    // that a successful call writes 0.
    uint32_t error = 99;
    ASSERT_TRUE(io.ScsiPassThrough(volume, request, &error));
    EXPECT_EQ(error, 0u);
    // The script fills the buffer with 0xA5 for the length it receives, so the last byte shows
    // that all 64 bytes were passed on.
    EXPECT_EQ(answer[63], 0xA5);

    request.cdb[0] = 0xEE;  // the device refuses this one
    EXPECT_FALSE(io.ScsiPassThrough(volume, request, &error));
    EXPECT_EQ(error, World::kErrorGenFailure);

    request.cdb[0] = 0xF1;
    disk->LeaveAfterNextOperation(ComeBackAs(Presence::BulkProducer, 0, 1000));
    // The departure takes effect after the operation that triggers it: this call still succeeds,
    // and the next one finds the device gone.
    EXPECT_TRUE(io.ScsiPassThrough(volume, request, &error));
    EXPECT_FALSE(io.ScsiPassThrough(volume, request, &error));
    EXPECT_EQ(error, World::kErrorDeviceNotConnected);
    ASSERT_TRUE(world.WaitPresent(id, Presence::BulkProducer, 10000));
    std::vector<usbio::Interface> found;
    // The device came back with usb_type 0, so it is listed under class 0.
    io.EnumerateInterfaces(0, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(io.OpenInterface(found[0].path), usbio::kNoHandle);

    // Registration for notices: bulk classes only (the Windows build also wants a real window).
    int window = 0;
#ifndef _WIN32
    EXPECT_NE(io.RegisterNotification(&window, 0), nullptr);
#endif
    EXPECT_EQ(io.RegisterNotification(&window, 2), nullptr);
    EXPECT_EQ(io.RegisterNotification(&window, 5), nullptr);
}

}  // namespace
