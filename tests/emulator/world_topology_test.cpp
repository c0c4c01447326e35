// The emulated USB tree: locations, device nodes and names as the port locator and the transport see
// them, through the world's own API and through the topology seam's emulated back end.
#include <gtest/gtest.h>

#include <cwctype>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "usb_topology.h"
#include "world.h"
#include "world_fake_device.h"

namespace {

using emu::World;
using emu_test::ScriptedDevice;

// The world is a single instance shared by the whole process, so it is reset both before and after
// each test. Without that, a controller number taken by one test would be refused to the next,
// because AddController returns 0 for a number in use.
class WorldTopology : public ::testing::Test {
protected:
    void SetUp() override { world.Reset(); }
    void TearDown() override { world.Reset(); }

    // The new disk is known to the world but sits on no port until the test calls Plug. An empty
    // serial makes the world give it a ParentIdPrefix; a non-empty one becomes the last component
    // of its device id instead.
    emu::DeviceId Disk(const std::string& serial = "") {
        emu::DeviceSpec spec;
        spec.serial = serial;
        return world.AddDevice(std::make_shared<ScriptedDevice>(), spec);
    }

    World& world = World::Instance();
};

// The length check comes first so that text[i] stays in range. An empty prefix matches every text,
// so callers must rule that out themselves, as Locate does.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (towlower(text[i]) != towlower(prefix[i])) return false;
    return true;
}

// A locate written on its own over the seam: walk controllers and hubs, find the device node whose
// driver key the port reports, take its ParentIdPrefix or the last component of its device id, and
// compare it with the beginning of the drive's PNP tail. Returns the location, empty when not found.
std::wstring Locate(wchar_t letter) {
    usbtopo::Topology& topology = usbtopo::Backend();
    uint32_t disk = 0;
    if (!topology.DriveDiskNumber(letter, &disk)) return L"";
    std::wstring pnp;
    if (topology.DiskPnpDeviceId(disk, pnp) != usbtopo::DiskQuery::Ok) return L"";
    // If there were no backslash, rfind would give npos, and npos + 1 wraps to 0, so the whole id
    // would be kept.
    std::wstring tail = pnp.substr(pnp.rfind(L'\\') + 1);

    // Device tree: driver key -> device id.
    auto device_id_of = [&](const std::wstring& key) {
        usbtopo::DevNode node;
        topology.TreeRoot(&node);
        // Depth-first search with an explicit stack. It starts again from the root for each key,
        // so it keeps no state between ports.
        std::vector<usbtopo::DevNode> stack{node};
        while (!stack.empty()) {
            usbtopo::DevNode current = stack.back();
            stack.pop_back();
            std::wstring k, id;
            // A node that has no driver key, or a different one, is passed over, but its children
            // are still visited below.
            if (topology.NodeDriverKey(current, k) && k == key && topology.NodeDeviceId(current, id)) return id;
            usbtopo::DevNode child;
            if (topology.TreeChild(current, &child)) {
                stack.push_back(child);
                // The same variable is input and output, so each call steps one node along the
                // chain. Together with the first child this puts every child of the current node
                // on the stack.
                usbtopo::DevNode sibling = child;
                while (topology.TreeSibling(sibling, &sibling)) stack.push_back(sibling);
            }
        }
        return std::wstring();
    };

    // A std::function with a declared type, because the lambda calls itself by name for nested
    // hubs, which an auto variable would not allow.
    std::function<std::wstring(const std::wstring&, const std::wstring&)> walk =
        [&](const std::wstring& hub_name, const std::wstring& location) -> std::wstring {
        usbtopo::Handle hub = topology.OpenHub(hub_name);
        if (hub == usbtopo::kNoHandle) return L"";
        uint32_t ports = 0;
        std::wstring found;
        topology.HubPortCount(hub, &ports);
        // Ports are numbered from 1. A match ends the loop through its condition rather than by a
        // return, so the hub handle is still closed below.
        for (uint32_t port = 1; port <= ports && found.empty(); ++port) {
            usbtopo::ConnectionInfo info;
            if (!topology.PortConnection(hub, port, info) || !info.connected) continue;
            std::wstring here = location + L"\\Port" + std::to_wstring(port);
            if (info.is_hub) {
                std::wstring name;
                // The handle of this hub stays open during the recursion, so a disk two hubs deep
                // is found with three hub handles open.
                if (topology.PortHubName(hub, port, name)) found = walk(name, here);
                continue;
            }
            std::wstring key;
            if (!topology.PortDriverKey(hub, port, key)) continue;
            std::wstring id = device_id_of(key), candidate;
            if (id.empty()) continue;
            // A device with a serial has no prefix. Its id ends in the serial, so an id ending in
            // \A1B2C3D4E5 gives the candidate A1B2C3D4E5, which the drive's PNP tail must begin
            // with.
            if (!topology.ParentIdPrefix(id, candidate)) candidate = id.substr(id.rfind(L'\\') + 1);
            // An empty candidate would match any tail and report the first device met, hence the
            // check before the comparison.
            if (!candidate.empty() && StartsWithNoCase(tail, candidate)) found = here;
        }
        topology.Close(hub);
        return found;
    };

    for (int n = 0; n < usbtopo::kHostControllers; ++n) {
        usbtopo::Handle controller = topology.OpenHostController(n);
        // Controller numbers may have gaps, so a missing one is skipped and does not end the
        // search. The test below has controllers 0 and 2 but no 1.
        if (controller == usbtopo::kNoHandle) continue;
        std::wstring root;
        bool named = topology.RootHubName(controller, root);
        // Closed before the result is looked at, so the handle is released on both paths.
        topology.Close(controller);
        if (!named) continue;
        // Each level of the walk appends its port: \\.\HCD0 becomes \\.\HCD0\Port3, then \Port2,
        // then \Port1 for the first case below.
        std::wstring found = walk(root, L"\\\\.\\HCD" + std::to_wstring(n));
        if (!found.empty()) return found;
    }
    return L"";
}

TEST_F(WorldTopology, DisksTwoHubsDeepAreLocatedByPrefixOrSerial) {
    emu::HubId root0 = world.AddController(0);
    emu::HubId root2 = world.AddController(2, 2);
    emu::HubId outer = world.AddHub(root0, 3);
    // Seven ports instead of the default four, so that the second case can use port 7.
    emu::HubId inner = world.AddHub(outer, 2, 7);
    ASSERT_TRUE(root0 && root2 && outer && inner);

    struct Case {
        emu::HubId hub;
        int port;
        std::string serial;
        const wchar_t* location;
    } cases[] = {
        {inner, 1, "", L"\\\\.\\HCD0\\Port3\\Port2\\Port1"},
        {inner, 7, "A1B2C3D4E5", L"\\\\.\\HCD0\\Port3\\Port2\\Port7"},
        {outer, 4, "", L"\\\\.\\HCD0\\Port3\\Port4"},
        {root2, 2, "", L"\\\\.\\HCD2\\Port2"},
    };
    std::vector<emu::DeviceId> ids;
    for (const auto& c : cases) {
        ids.push_back(Disk(c.serial));
        ASSERT_TRUE(world.Plug(ids.back(), c.hub, c.port));
    }
    // Runs only after all four disks are plugged in, so each search has to pick its own disk from
    // among the others.
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        emu::DeviceInfo info;
        ASSERT_TRUE(world.Describe(ids[i], info));
        EXPECT_EQ(info.location, cases[i].location);
        ASSERT_NE(info.drive_letter, 0);
        EXPECT_GE(info.disk_number, 1);
        EXPECT_EQ(world.DiskNumberOfDrive(info.drive_letter), info.disk_number);
        if (cases[i].serial.empty()) {
            EXPECT_FALSE(info.parent_id_prefix.empty());
        } else {
            EXPECT_TRUE(info.parent_id_prefix.empty());  // a device with a serial has none
            EXPECT_EQ(info.device_id.substr(info.device_id.rfind(L'\\') + 1), L"A1B2C3D4E5");
        }
        EXPECT_EQ(Locate(info.drive_letter), cases[i].location);
    }
    // Drive letters and disk numbers are distinct.
    std::set<wchar_t> letters;
    // A set drops duplicates, so its size equals the number of disks only if no two share a value.
    std::set<int> numbers;
    for (auto id : ids) {
        emu::DeviceInfo info;
        world.Describe(id, info);
        letters.insert(info.drive_letter);
        numbers.insert(info.disk_number);
    }
    EXPECT_EQ(letters.size(), ids.size());
    EXPECT_EQ(numbers.size(), ids.size());
}

TEST_F(WorldTopology, PortsReportHubsDevicesAndNothing) {
    emu::HubId root = world.AddController(1);
    emu::HubId hub = world.AddHub(root, 1);
    emu::DeviceSpec spec;
    spec.vid = 0x1234;
    spec.pid_bulk = 0x038D;
    // A bulk producer of type 3. The type selects the interface class under which the world lists
    // it below.
    auto bulk = world.AddDevice(std::make_shared<ScriptedDevice>(emu::Presence::BulkProducer, 3), spec);
    ASSERT_TRUE(world.Plug(bulk, hub, 4));

    emu::PortInfo port;
    ASSERT_TRUE(world.Port(root, 1, port));
    EXPECT_TRUE(port.connected && port.is_hub);
    EXPECT_EQ(port.hub, hub);
    ASSERT_TRUE(world.Port(hub, 4, port));
    EXPECT_TRUE(port.connected && !port.is_hub);
    EXPECT_EQ(port.vid, 0x1234);
    EXPECT_EQ(port.pid, 0x038D);
    EXPECT_NE(port.configuration, 0);
    // An empty port is still a valid port: the call succeeds and reports nothing connected. Only a
    // port number the hub does not have makes the call itself fail.
    ASSERT_TRUE(world.Port(hub, 3, port));
    EXPECT_FALSE(port.connected);
    EXPECT_FALSE(world.Port(hub, 5, port));  // a 4-port hub
    EXPECT_EQ(world.HubByName(world.HubName(hub)), hub);

    // A bulk device is found by its class only, with a path that names the class.
    auto interfaces = world.Interfaces(3);
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_NE(interfaces[0].path.find(World::InterfaceClass(3)), std::wstring::npos);
    // The ids appear in the path as four lower-case hex digits, so 0x038D is looked up as 038d.
    EXPECT_NE(interfaces[0].path.find(L"vid_1234&pid_038d"), std::wstring::npos);
    EXPECT_TRUE(world.Interfaces(0).empty());
    EXPECT_TRUE(world.DriveLetters().empty());
}

TEST_F(WorldTopology, RefusesWhatNoTreeHas) {
    emu::HubId root = world.AddController(0, 2);
    // b stays unplugged through the refusals, so each refused Plug of b can only be due to the
    // port or the hub.
    auto a = Disk(), b = Disk();
    ASSERT_TRUE(world.Plug(a, root, 1));
    EXPECT_EQ(world.AddController(0), 0);    // controller taken
    EXPECT_EQ(world.AddController(20), 0);   // \\.\HCD0 .. \\.\HCD19 only
    EXPECT_EQ(world.AddHub(root, 1), 0);     // port taken by a device
    EXPECT_EQ(world.AddHub(root, 3), 0);     // no port 3
    EXPECT_FALSE(world.Plug(b, root, 1));    // port taken
    // Port 2 exists and is free, so the refusal comes from the device being on port 1 already.
    EXPECT_FALSE(world.Plug(a, root, 2));    // already plugged
    EXPECT_FALSE(world.Plug(b, 999, 1));     // no such hub
    EXPECT_TRUE(world.Unplug(a));
    EXPECT_FALSE(world.Unplug(a));
    EXPECT_TRUE(world.Plug(b, root, 1));     // the port is free again
}

// Eleven disks are needed because 1 is also the beginning of 10 and 11. A query that compared only
// part of the number could return the wrong disk.
TEST_F(WorldTopology, DiskQueryMatchesTheWholeNumber) {
    emu::HubId root = world.AddController(0, 16);
    std::vector<emu::DeviceId> ids;
    for (int port = 1; port <= 11; ++port) {
        ids.push_back(Disk());
        ASSERT_TRUE(world.Plug(ids.back(), root, port));
    }
    emu::DeviceInfo first, eleventh;
    world.Describe(ids[0], first);
    world.Describe(ids[10], eleventh);
    // Numbers follow the order of plugging and start at 1, so index 0 is disk 1 and index 10 is
    // disk 11.
    ASSERT_EQ(first.disk_number, 1);
    ASSERT_EQ(eleventh.disk_number, 11);
    std::wstring pnp;
    ASSERT_EQ(usbtopo::Backend().DiskPnpDeviceId(1, pnp), usbtopo::DiskQuery::Ok);
    EXPECT_EQ(pnp, first.pnp_device_id);
    ASSERT_EQ(usbtopo::Backend().DiskPnpDeviceId(11, pnp), usbtopo::DiskQuery::Ok);
    EXPECT_EQ(pnp, eleventh.pnp_device_id);
    // One past the last disk. The status is what tells the caller, since pnp was filled by the
    // query before.
    EXPECT_EQ(usbtopo::Backend().DiskPnpDeviceId(12, pnp), usbtopo::DiskQuery::QueryFailed);
}

}  // namespace
