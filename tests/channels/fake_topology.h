// A small USB world behind the topology seam, for the locator's and the channels' tests: host controllers
// with root hubs, hubs on ports, devices with or without a serial number, their device-tree nodes, the
// ParentIdPrefix values, and removable disks with their disk numbers and PNPDeviceIDs. It also defines
// usbtopo::Backend() for the test programs.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usb_topology.h"

namespace fake {

class FakeTopology final : public usbtopo::Topology {
public:
    static FakeTopology& Get();

    void Reset();

    // A host controller with an empty root hub of `ports` ports; returns the hub's id.
    int AddController(int index, uint32_t ports);
    // A hub on a port of a hub; returns its id.
    int AddHub(int hub, uint32_t port, uint32_t ports);
    // A device on a port; serial empty: the device is named after its hub and port and has a
    // ParentIdPrefix of its own. Returns the PNP tail its disk would have.
    std::wstring AddDevice(int hub, uint32_t port, uint16_t vid, uint16_t pid, const std::wstring& serial = L"",
                           uint8_t configuration = 1);
    // A removable disk: its drive letter, disk number and PNPDeviceID "USBSTOR\DISK&...\<tail>".
    void AddDisk(wchar_t letter, uint32_t disk_number, const std::wstring& tail);
    // Removes whatever sits on a port. Its device-tree nodes (a hub's with everything below it) leave the
    // tree: every lookup of them fails from then on, as the system's do for a node that left.
    void Unplug(int hub, uint32_t port);
    // The moment between a device's nodes leaving the device tree and its hub port reporting it gone: the
    // port still shows the device connected, but it has no driver key and no node any more.
    void LeaveTree(int hub, uint32_t port);
    // The tree changing under a walk: the change runs once, when a device-tree walk steps on from the node
    // of the device on that port (asks for its first child or its next sibling).
    void WhenPassed(int hub, uint32_t port, std::function<void()> change);

    // Faults.
    usbtopo::DiskQuery disk_query_result = usbtopo::DiskQuery::Ok;
    void FailConnectionInfo(int hub, uint32_t port);
    void FailHubOpen(int hub);       // the hub cannot be opened
    void FailHubNodeInfo(int hub);   // the hub opens but cannot report its ports

    // Observations.
    uint32_t slept_ms = 0;
    size_t OpenHandles();
    std::vector<std::wstring> queried_disks;  // the DeviceIDs the disk query selected

    // Topology.
    usbtopo::Handle OpenHostController(int index) override;
    bool RootHubName(usbtopo::Handle controller, std::wstring& name) override;
    usbtopo::Handle OpenHub(const std::wstring& hub_name) override;
    bool HubPortCount(usbtopo::Handle hub, uint32_t* ports) override;
    bool PortConnection(usbtopo::Handle hub, uint32_t port, usbtopo::ConnectionInfo& info) override;
    bool PortDriverKey(usbtopo::Handle hub, uint32_t port, std::wstring& key) override;
    bool PortHubName(usbtopo::Handle hub, uint32_t port, std::wstring& name) override;
    void Close(usbtopo::Handle handle) override;
    bool TreeRoot(usbtopo::DevNode* node) override;
    bool TreeChild(usbtopo::DevNode node, usbtopo::DevNode* child) override;
    bool TreeSibling(usbtopo::DevNode node, usbtopo::DevNode* sibling) override;
    bool TreeParent(usbtopo::DevNode node, usbtopo::DevNode* parent) override;
    bool NodeDriverKey(usbtopo::DevNode node, std::wstring& key) override;
    bool NodeDeviceId(usbtopo::DevNode node, std::wstring& id) override;
    bool ParentIdPrefix(const std::wstring& device_id, std::wstring& value) override;
    bool DriveDiskNumber(wchar_t letter, uint32_t* disk_number) override;
    usbtopo::DiskQuery DiskPnpDeviceId(uint32_t disk_number, std::wstring& pnp_device_id) override;
    void Sleep(uint32_t milliseconds) override;

private:
    struct Port {
        bool connected = false;
        bool fail_info = false;
        usbtopo::ConnectionInfo info;
        int child_hub = 0;
        usbtopo::DevNode node = 0;
    };
    struct Hub {
        std::wstring name;
        std::wstring prefix;  // ParentIdPrefix of the hub's node: its children are named after it
        usbtopo::DevNode node = 0;
        std::vector<Port> ports;
        bool fail_open = false, fail_node_info = false;
    };
    struct Node {
        usbtopo::DevNode parent = 0;
        std::vector<usbtopo::DevNode> children;
        std::wstring driver_key, device_id;
    };
    usbtopo::DevNode AddNode(usbtopo::DevNode parent, const std::wstring& device_id);
    void RemoveNode(usbtopo::DevNode node);
    void Passing(usbtopo::DevNode node);
    Hub* HubOf(usbtopo::Handle handle);

    std::recursive_mutex lock_;
    std::map<int, Hub> hubs_;             // by id (> 0)
    std::map<int, int> controllers_;      // index -> root hub id
    std::map<usbtopo::DevNode, Node> nodes_;  // node 1 is the root
    usbtopo::DevNode next_node_ = 2;
    std::map<usbtopo::DevNode, std::function<void()>> when_passed_;
    std::map<std::wstring, std::wstring> parent_id_prefixes_;
    std::map<wchar_t, uint32_t> drives_;
    std::vector<std::pair<std::wstring, std::wstring>> disks_;  // DeviceID, PNPDeviceID
    std::map<usbtopo::Handle, int> open_;  // handle -> hub id
    usbtopo::Handle next_handle_ = 100;
    int next_id_ = 1;
};

}  // namespace fake
