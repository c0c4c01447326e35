// Devices that leave the bus after an operation and come back on the same port as the other kind;
// handles of a departed device; notices in the order the events happened.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "world.h"
#include "world_fake_device.h"

namespace {

using emu::NoticeKind;
using emu::Presence;
using emu::World;
using emu_test::ComeBackAs;
using emu_test::ScriptedDevice;

// Follows one device through departure and return, and checks that the world's description, its
// handles and its notices tell the same story. A test arms a departure on the ScriptedDevice,
// triggers it with a single transfer, then waits for a notice or a presence before it looks at the
// new state. Handles and instances belong to one stay on the bus, while the device id lasts across
// stays, so tests describe the device again after each return.
constexpr uint32_t kWait = 10000;  // real ms: only reached when something is broken

// Each test starts with a disk already present on port 3 of a hub two levels below the root, and
// with its arrival notice already consumed.
class WorldReenumeration : public ::testing::Test {
protected:
    void SetUp() override {
        world.Reset();
        world.clock().SetScalePercent(1);  // nominal delays of the tests are 0..60 s
        root = world.AddController(0);
        // The inner call puts a hub on root port 2, and the outer call puts the hub used here on
        // port 4 of that one.
        hub = world.AddHub(world.AddHub(root, 2), 4);
        device = std::make_shared<ScriptedDevice>();
        id = world.AddDevice(device, emu::DeviceSpec{});
        // Created before the plug so that the arrival is queued; waiting for it below leaves the
        // queue starting with the test's own events.
        notices = std::make_unique<emu::NoticeQueue>();
        ASSERT_TRUE(world.Plug(id, hub, 3));
        ASSERT_TRUE(notices->WaitFor(NoticeKind::Arrival, id, kWait));
    }
    void TearDown() override {
        // The queue goes before the world is emptied, so it does not outlive the devices it
        // reports on.
        notices.reset();
        world.Reset();
    }

    World& world = World::Instance();
    emu::HubId root = 0, hub = 0;
    std::shared_ptr<ScriptedDevice> device;
    emu::DeviceId id = 0;
    std::unique_ptr<emu::NoticeQueue> notices;
};

TEST_F(WorldReenumeration, DiskComesBackAsBulkOnTheSamePort) {
    emu::DeviceInfo before;
    ASSERT_TRUE(world.Describe(id, before));
    emu::Handle volume = world.OpenVolume(before.drive_letter);
    ASSERT_NE(volume, emu::kNoHandle);

    uint8_t cdb[16] = {0xF1, 0x9F};
    // Away for 60 s nominal (0.6 s here): long enough to look at the empty port.
    device->LeaveAfterNextOperation(ComeBackAs(Presence::BulkProducer, 3, 60000));
    ASSERT_TRUE(world.Scsi(volume, cdb, false, nullptr, 0));  // the run itself succeeds

    // Gone at once: the handle fails, the letter is free, nothing is connected on the port.
    uint32_t error = 0;
    EXPECT_FALSE(world.Scsi(volume, cdb, false, nullptr, 0, &error));
    EXPECT_EQ(error, World::kErrorDeviceNotConnected);
    EXPECT_EQ(world.OpenVolume(before.drive_letter), emu::kNoHandle);
    emu::PortInfo port;
    ASSERT_TRUE(world.Port(hub, 3, port));
    EXPECT_FALSE(port.connected);

    emu::Notice removal, arrival;
    // Next takes notices strictly in order, unlike a wait for one kind, so this pair proves that
    // the removal came before the arrival.
    ASSERT_TRUE(notices->Next(removal, kWait));
    EXPECT_EQ(removal.kind, NoticeKind::Removal);
    EXPECT_TRUE(removal.disk);
    EXPECT_EQ(removal.drive_letter, before.drive_letter);
    ASSERT_TRUE(notices->Next(arrival, kWait));
    EXPECT_EQ(arrival.kind, NoticeKind::Arrival);
    EXPECT_FALSE(arrival.disk);
    EXPECT_EQ(arrival.usb_type, 3);
    EXPECT_EQ(arrival.location, before.location);

    emu::DeviceInfo after;
    ASSERT_TRUE(world.Describe(id, after));
    EXPECT_EQ(after.presence, Presence::BulkProducer);
    EXPECT_EQ(after.location, before.location);
    // The first plug and the return each count as an arrival.
    EXPECT_EQ(after.arrivals, 2u);
    // A return creates a new instance even though the port, and so the location, is the same.
    EXPECT_NE(after.instance, before.instance);
    EXPECT_EQ(after.drive_letter, 0);
    EXPECT_EQ(after.interface_path, arrival.interface_path);
    EXPECT_NE(after.interface_path.find(World::InterfaceClass(3)), std::wstring::npos);
    EXPECT_EQ(device->arrivals(), (std::vector<Presence>{Presence::Disk, Presence::BulkProducer}));

    // A stray notice that a test injects comes after the real ones and changes nothing.
    emu::Notice stray = removal;
    world.InjectNotice(stray);
    emu::Notice got;
    ASSERT_TRUE(notices->Next(got, kWait));
    EXPECT_EQ(got.kind, NoticeKind::Removal);
    EXPECT_EQ(got.drive_letter, before.drive_letter);
    // A timeout of 0 asks for the current state without waiting, which shows that the injected
    // removal did not take the device away.
    EXPECT_TRUE(world.WaitPresent(id, Presence::BulkProducer, 0));
    // The instance of the earlier stay no longer leads to a device, although the device itself is
    // back.
    EXPECT_EQ(world.DeviceOfInstance(before.instance), 0);

    // The old handle stays dead after the return; a new open reaches the device.
    EXPECT_FALSE(world.Scsi(volume, cdb, false, nullptr, 0, &error));
    emu::Handle bulk = world.OpenInterface(after.interface_path);
    ASSERT_NE(bulk, emu::kNoHandle);
    uint8_t packet[64] = {};
    uint32_t moved = 0;
    EXPECT_TRUE(world.Write(bulk, packet, 64, &moved));
    EXPECT_EQ(moved, 64u);
    EXPECT_TRUE(world.Close(volume));  // a dead handle can still be closed, once
    EXPECT_FALSE(world.Close(volume));
}

TEST_F(WorldReenumeration, BulkComesBackAsDiskWithANewLetter) {
    emu::DeviceInfo disk;
    world.Describe(id, disk);
    uint8_t cdb[16] = {0xF1};
    emu::Handle volume = world.OpenVolume(disk.drive_letter);
    device->LeaveAfterNextOperation(ComeBackAs(Presence::BulkProducer, 0, 1000));
    // This one command sets off the departure, so the return has to be awaited before the
    // interface path can be read.
    world.Scsi(volume, cdb, false, nullptr, 0);
    ASSERT_TRUE(world.WaitPresent(id, Presence::BulkProducer, kWait));
    emu::DeviceInfo bulk;
    world.Describe(id, bulk);

    emu::Handle handle = world.OpenInterface(bulk.interface_path);
    // Arms the way back: the next operation is the one-byte write below, and 1000 ms nominal is
    // about 10 ms here.
    device->LeaveAfterNextOperation(ComeBackAs(Presence::Disk, 2, 1000));
    uint8_t byte = 0;
    uint32_t moved = 0;
    world.Write(handle, &byte, 1, &moved);
    ASSERT_TRUE(world.WaitPresent(id, Presence::Disk, kWait));
    emu::DeviceInfo again;
    world.Describe(id, again);
    EXPECT_NE(again.drive_letter, 0);
    // The letter from the first stay is not handed out again, so code that remembers it would miss
    // the returned disk.
    EXPECT_NE(again.drive_letter, disk.drive_letter);
    EXPECT_GE(again.disk_number, 1);
    EXPECT_TRUE(again.interface_path.empty());
    uint32_t error = 0;
    // The handle was opened during the bulk stay and stays dead, even though the same device is
    // present again as a disk.
    EXPECT_FALSE(world.Read(handle, &byte, 1, &moved, &error));
    EXPECT_EQ(error, World::kErrorDeviceNotConnected);
}

TEST_F(WorldReenumeration, UnplugWhileAwayCancelsTheReturn) {
    emu::DeviceInfo disk;
    world.Describe(id, disk);
    emu::Handle volume = world.OpenVolume(disk.drive_letter);
    uint8_t cdb[16] = {};
    device->LeaveAfterNextOperation(ComeBackAs(Presence::BulkProducer, 0, 40000));  // 0.4 s here
    world.Scsi(volume, cdb, false, nullptr, 0);
    ASSERT_TRUE(notices->WaitFor(NoticeKind::Removal, id, kWait));
    // The device is off the bus but still assigned to its port, so unplugging succeeds and has to
    // cancel the pending return.
    ASSERT_TRUE(world.Unplug(id));
    // Plugged elsewhere, it arrives there as what it is now (a disk) and the stale return does not fire.
    ASSERT_TRUE(world.Plug(id, root, 1));
    ASSERT_TRUE(notices->WaitFor(NoticeKind::Arrival, id, kWait));
    emu::Notice late;
    // The return was due 400 ms after the departure, so 800 ms of silence covers it with a margin.
    EXPECT_FALSE(notices->Next(late, 800));  // past the time the return was due
    emu::DeviceInfo info;
    world.Describe(id, info);
    EXPECT_EQ(info.presence, Presence::Disk);
    EXPECT_EQ(info.location, L"\\\\.\\HCD0\\Port1");
    // The script changes its presence only when it is told of an arrival; the cancelled return
    // never reached it, so the second arrival is again a disk.
    EXPECT_EQ(device->arrivals(), (std::vector<Presence>{Presence::Disk, Presence::Disk}));
}

TEST_F(WorldReenumeration, PoweredOffDeviceLeavesItsPort) {
    emu::DeviceInfo disk;
    world.Describe(id, disk);
    emu::Handle volume = world.OpenVolume(disk.drive_letter);
    emu::Departure off;
    off.leaving = true;
    // Without a return the world also gives up the port, whereas a device that is only away keeps
    // its place there.
    off.comes_back = false;
    device->LeaveAfterNextOperation(off);
    uint8_t cdb[16] = {};
    world.Scsi(volume, cdb, false, nullptr, 0);
    ASSERT_TRUE(notices->WaitFor(NoticeKind::Removal, id, kWait));
    emu::DeviceInfo info;
    world.Describe(id, info);
    EXPECT_FALSE(info.plugged);
    EXPECT_FALSE(info.present);
    auto other = world.AddDevice(std::make_shared<ScriptedDevice>(), emu::DeviceSpec{});
    // Port 3 accepts another device, which shows that it was really freed and not just marked as
    // empty.
    EXPECT_TRUE(world.Plug(other, hub, 3));
}

TEST_F(WorldReenumeration, EjectIsTheDevicesChoice) {
    // With a delay of 0 the device returns at once, but the test still waits for the presence
    // before using the new instance.
    device->LeaveAfterNextOperation(ComeBackAs(Presence::BulkProducer, 0, 0));
    emu::DeviceInfo disk;
    world.Describe(id, disk);
    uint8_t cdb[16] = {};
    world.Scsi(world.OpenVolume(disk.drive_letter), cdb, false, nullptr, 0);
    ASSERT_TRUE(world.WaitPresent(id, Presence::BulkProducer, kWait));
    emu::DeviceInfo bulk;
    world.Describe(id, bulk);

    // The script has not accepted ejects yet, so its Eject returns false and the world leaves the
    // device in place.
    EXPECT_FALSE(world.Eject(bulk.instance));  // vetoed: it stays
    EXPECT_TRUE(world.WaitPresent(id, Presence::BulkProducer, 0));
    EXPECT_FALSE(world.Eject(12345));          // no such node
    emu::Departure gone;
    gone.leaving = true;
    gone.comes_back = false;
    device->AcceptEject(gone);
    EXPECT_TRUE(world.Eject(bulk.instance));
    world.Describe(id, bulk);
    EXPECT_FALSE(bulk.present);
    // The vetoed request, the one for an unknown instance and the accepted one are all counted.
    EXPECT_EQ(world.EjectRequests(), 3u);
}

TEST_F(WorldReenumeration, HandlesAreNeverReused) {
    std::set<emu::Handle> seen;
    emu::DeviceInfo info;
    world.Describe(id, info);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 50; ++i) {
            emu::Handle handle = world.OpenVolume(info.drive_letter);
            ASSERT_NE(handle, emu::kNoHandle);
            // The set keeps handles from all three rounds, so insertion fails if any of the 150
            // values repeats, even across a reset.
            EXPECT_TRUE(seen.insert(handle).second) << handle;
            EXPECT_TRUE(world.Close(handle));
        }
        // A reset empties the world but keeps counting.
        world.Reset();
        // The reset removed the controller and the device, so both are added again and info is
        // refreshed, because the next round opens the new drive letter.
        root = world.AddController(0);
        id = world.AddDevice(std::make_shared<ScriptedDevice>(), emu::DeviceSpec{});
        ASSERT_TRUE(world.Plug(id, root, 1));
        world.Describe(id, info);
    }
    // The smallest recorded handle was closed and its world reset, so it must resolve to no
    // device.
    EXPECT_EQ(world.DeviceOfHandle(*seen.begin()), 0);
}

TEST_F(WorldReenumeration, BulkInterfaceOpensWithoutSharing) {
    device->LeaveAfterNextOperation(ComeBackAs(Presence::BulkProducer, 0, 0));
    emu::DeviceInfo info;
    world.Describe(id, info);
    uint8_t cdb[16] = {};
    emu::Handle volume = world.OpenVolume(info.drive_letter);
    // The second open succeeds while the first handle is still open, and the lower-case letter
    // reaches the same volume.
    emu::Handle second_volume = world.OpenVolume(towlower(info.drive_letter));  // volumes share
    EXPECT_NE(second_volume, emu::kNoHandle);
    world.Scsi(volume, cdb, false, nullptr, 0);
    ASSERT_TRUE(world.WaitPresent(id, Presence::BulkProducer, kWait));
    world.Describe(id, info);

    std::wstring upper = info.interface_path;
    for (auto& c : upper) c = towupper(c);
    emu::Handle first = world.OpenInterface(upper);  // paths compare without regard to case
    ASSERT_NE(first, emu::kNoHandle);
    // Refused because first is still open, even though the path is spelled in different case; once
    // first is closed the same open succeeds.
    EXPECT_EQ(world.OpenInterface(info.interface_path), emu::kNoHandle);
    EXPECT_TRUE(world.Close(first));
    EXPECT_NE(world.OpenInterface(info.interface_path), emu::kNoHandle);
    // A well-formed path that matches no present device yields no handle.
    EXPECT_EQ(world.OpenInterface(L"\\\\?\\usb#vid_0000&pid_0000#x#{6e7ac6a7-1a4c-4a72-8354-899511f81351}"),
              emu::kNoHandle);
}

}  // namespace
