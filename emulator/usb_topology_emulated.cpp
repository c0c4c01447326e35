// The emulated back end of the port locator's USB topology seam: host controllers, hubs, ports, the
// device tree, ParentIdPrefix values and disks, all answered from the emulated world of this process.
//
// The device tree is the USB part of the system's tree: a root node, the root hubs (by controller
// index) as its children, then per hub the nodes in its ports, in port order. Device nodes are the
// instances the world hands out, so driver keys and device ids agree with what the hubs report.
#include <map>
#include <mutex>
#include <vector>

#include "usb_topology.h"
#include "world.h"

namespace usbtopo {
namespace {

// Every other node takes its number from PortInfo::instance, so the tree relies on no device
// instance being 1, or 0, which stands for no parent.
constexpr DevNode kRootNode = 1;

struct TreeNode {
    // Stays 0 only for the root; TreeSibling and TreeParent fail on it.
    DevNode parent = 0;
    std::vector<DevNode> children;
    std::wstring driver_key, device_id, parent_id_prefix;
};

// Handles are only keys to hub ids; the answers come from the world at each call and nothing else
// is cached. Tree queries rebuild the whole tree each time, so a node number obtained earlier
// simply fails to be found once its device has gone.
class EmulatedTopology : public Topology {
public:
    // The handle stores the root hub's id, so a controller handle and a hub handle resolve alike
    // through HubOf.
    Handle OpenHostController(int index) override {
        emu::HubId root = World().RootHub(index);
        return root ? NewHandle(root) : kNoHandle;
    }

    bool RootHubName(Handle controller, std::wstring& name) override {
        emu::HubId hub = HubOf(controller);
        if (!hub) return false;
        name = World().HubName(hub);
        return !name.empty();
    }

    Handle OpenHub(const std::wstring& hub_name) override {
        emu::HubId hub = World().HubByName(hub_name);
        return hub ? NewHandle(hub) : kNoHandle;
    }

    bool HubPortCount(Handle hub, uint32_t* ports) override {
        emu::HubId id = HubOf(hub);
        if (!id || !ports) return false;
        *ports = uint32_t(World().HubPortCount(id));
        return true;
    }

    // An empty port still succeeds, with connected false. When the handle or port is not valid,
    // info is left untouched.
    bool PortConnection(Handle hub, uint32_t port, ConnectionInfo& info) override {
        emu::PortInfo found;
        if (!PortOf(hub, port, found)) return false;
        info = ConnectionInfo();
        info.connected = found.connected;
        info.is_hub = found.is_hub;
        info.configuration_value = found.configuration;
        info.vendor_id = found.vid;
        info.product_id = found.pid;
        return true;
    }

    bool PortDriverKey(Handle hub, uint32_t port, std::wstring& key) override {
        emu::PortInfo found;
        // Unlike PortConnection, an empty port is a failure here, since it has no device to take a
        // key from.
        if (!PortOf(hub, port, found) || !found.connected) return false;
        key = found.driver_key;
        return true;
    }

    bool PortHubName(Handle hub, uint32_t port, std::wstring& name) override {
        emu::PortInfo found;
        if (!PortOf(hub, port, found) || !found.is_hub) return false;
        name = World().HubName(found.hub);
        return !name.empty();
    }

    // Closing an unknown handle does nothing. A closed number is not handed out again, so later
    // use of it resolves to hub 0 and fails.
    void Close(Handle handle) override {
        std::lock_guard<std::mutex> lock(mutex_);
        handles_.erase(handle);
    }

    bool TreeRoot(DevNode* node) override {
        if (node) *node = kRootNode;
        return node != nullptr;
    }
    bool TreeChild(DevNode node, DevNode* child) override {
        auto tree = Tree();
        auto it = tree.find(node);
        if (it == tree.end() || it->second.children.empty() || !child) return false;
        *child = it->second.children.front();
        return true;
    }
    bool TreeSibling(DevNode node, DevNode* sibling) override {
        auto tree = Tree();
        auto it = tree.find(node);
        if (it == tree.end() || !it->second.parent || !sibling) return false;
        const auto& brothers = tree[it->second.parent].children;
        // Writing i + 1 < size() avoids the unsigned wrap of size() - 1 and leaves out the last
        // child. With children 5, 7, 9, node 7 yields 9, while node 9 falls through to false.
        for (size_t i = 0; i + 1 < brothers.size(); ++i)
            if (brothers[i] == node) {
                *sibling = brothers[i + 1];
                return true;
            }
        return false;
    }
    bool TreeParent(DevNode node, DevNode* parent) override {
        auto tree = Tree();
        auto it = tree.find(node);
        if (it == tree.end() || !it->second.parent || !parent) return false;
        *parent = it->second.parent;
        return true;
    }
    bool NodeDriverKey(DevNode node, std::wstring& key) override {
        auto tree = Tree();
        auto it = tree.find(node);
        // An empty key counts as no key. The root is never given one, so it fails here although
        // NodeDeviceId answers for it.
        if (it == tree.end() || it->second.driver_key.empty()) return false;
        key = it->second.driver_key;
        return true;
    }
    bool NodeDeviceId(DevNode node, std::wstring& id) override {
        auto tree = Tree();
        auto it = tree.find(node);
        if (it == tree.end()) return false;
        id = it->second.device_id;
        return true;
    }

    bool ParentIdPrefix(const std::wstring& device_id, std::wstring& value) override {
        // Nodes are tried in ascending number. The first matching id decides: if its prefix is
        // empty the search ends in failure instead of trying later nodes.
        for (auto& [number, node] : Tree())
            if (emu::SameTextNoCase(node.device_id, device_id)) {
                if (node.parent_id_prefix.empty()) return false;
                value = node.parent_id_prefix;
                return true;
            }
        return false;
    }

    bool DriveDiskNumber(wchar_t letter, uint32_t* disk_number) override {
        int number = World().DiskNumberOfDrive(letter);
        if (number < 0 || !disk_number) return false;
        *disk_number = uint32_t(number);
        return true;
    }

    DiskQuery DiskPnpDeviceId(uint32_t disk_number, std::wstring& pnp_device_id) override {
        // The disks in number order; disk 0 is the system's own disk.
        std::map<uint32_t, std::wstring> disks{{0, L"SCSI\\DISK&VEN_EMU&PROD_SYSTEM_DISK\\4&1A2B3C4D&0&000000"}};
        for (wchar_t letter : World().DriveLetters()) {
            int number = World().DiskNumberOfDrive(letter);
            // Letters that share a disk number write the same entry, so each disk is listed once.
            // Negative numbers must be skipped before the cast, which would turn -1 into disk
            // 4294967295.
            if (number >= 0) disks[uint32_t(number)] = World().PnpDeviceIdOfDisk(number);
        }
        // DeviceIdIsDisk judges the path built from each number, such as \\.\PHYSICALDRIVE3 for
        // key 3. Should it accept several, the lowest number wins. A disk that matches but has no
        // id gives NoValue, whereas no match at all gives QueryFailed.
        for (auto& [number, pnp] : disks)
            if (DeviceIdIsDisk(L"\\\\.\\PHYSICALDRIVE" + std::to_wstring(number), disk_number)) {
                if (pnp.empty()) return DiskQuery::NoValue;
                pnp_device_id = pnp;
                return DiskQuery::Ok;
            }
        return DiskQuery::QueryFailed;
    }

    // Waits go through the world's clock, so they follow its time and not a separate timer of this
    // class.
    void Sleep(uint32_t milliseconds) override { World().clock().Sleep(milliseconds); }

private:
    static emu::World& World() { return emu::World::Instance(); }

    // Numbers run 0x40000, 0x40004, 0x40008 and so on, whatever has been closed meanwhile.
    Handle NewHandle(emu::HubId hub) {
        std::lock_guard<std::mutex> lock(mutex_);
        Handle handle = next_handle_;
        next_handle_ += 4;
        handles_[handle] = hub;
        return handle;
    }

    // Returns 0 for an unknown or closed handle, which callers take as failure. The lock covers
    // only the lookup, so mutex_ is not held while the world is called.
    emu::HubId HubOf(Handle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(handle);
        return it == handles_.end() ? 0 : it->second;
    }

    bool PortOf(Handle hub, uint32_t port, emu::PortInfo& out) {
        emu::HubId id = HubOf(hub);
        // The range is checked before the cast to int, so a port such as 4294967295 is rejected
        // and never reaches the world as -1.
        return id && port >= 1 && port <= 127 && World().Port(id, int(port), out);
    }

    // A snapshot of the device tree, by node number.
    std::map<DevNode, TreeNode> Tree() {
        std::map<DevNode, TreeNode> tree;
        tree[kRootNode].device_id = L"HTREE\\ROOT\\0";
        for (int index : World().Controllers()) {
            emu::HubId root = World().RootHub(index);
            emu::PortInfo info;
            // A controller without a root hub, or whose hub has no device information, adds
            // nothing to the tree.
            if (root && World().HubDevice(root, info)) AddHub(tree, kRootNode, root, info);
        }
        return tree;
    }

    // Adds the hub, then walks its ports depth first. The port order becomes the child order that
    // TreeChild and TreeSibling expose.
    void AddHub(std::map<DevNode, TreeNode>& tree, DevNode parent, emu::HubId hub, const emu::PortInfo& info) {
        DevNode self = AddNode(tree, parent, info);
        int ports = World().HubPortCount(hub);
        for (int port = 1; port <= ports; ++port) {
            emu::PortInfo child;
            // Empty ports leave no gap: with devices in ports 1 and 3 only, the second is the
            // direct sibling of the first.
            if (!World().Port(hub, port, child) || !child.connected) continue;
            if (child.is_hub)
                AddHub(tree, self, child.hub, child);
            else
                AddNode(tree, self, child);
        }
    }

    static DevNode AddNode(std::map<DevNode, TreeNode>& tree, DevNode parent, const emu::PortInfo& info) {
        DevNode self = info.instance;
        // This reference stays valid when tree[parent] is accessed below, because inserting into a
        // std::map does not move its elements.
        TreeNode& node = tree[self];
        node.parent = parent;
        node.driver_key = info.driver_key;
        node.device_id = info.device_id;
        node.parent_id_prefix = info.parent_id_prefix;
        tree[parent].children.push_back(self);
        return self;
    }

    std::mutex mutex_;  // leaf
    std::map<Handle, emu::HubId> handles_;
    Handle next_handle_ = 0x40000;
};

}  // namespace

// Built on the first call and shared by all callers, so a handle opened through one call works
// through any other.
Topology& Backend() {
    static EmulatedTopology backend;
    return backend;
}

}  // namespace usbtopo
