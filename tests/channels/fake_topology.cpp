/*
 * Keeps an in-memory model of USB controllers, hubs, ports, device-tree nodes and disks, and
 * answers topology queries from it. Tests build the model through the adding and unplugging calls;
 * the code under test reads it through the instance that Backend() returns. Ports and tree nodes
 * are two views of the same devices, joined by the node number in each port and by the driver key
 * both sides report. Open handles map to hub ids. One recursive lock guards the maps, and the
 * private helpers rely on their caller holding it.
 */
#include "fake_topology.h"

#include <cstdio>

namespace fake {

namespace {

// Formats that use only one number may still be given both, as printf-style calls ignore surplus
// arguments. The result has to fit in 127 characters plus the terminator.
std::wstring Format(const wchar_t* format, unsigned a, unsigned b = 0) {
    wchar_t text[128];
    swprintf(text, 128, format, a, b);
    return text;
}

}  // namespace

FakeTopology& FakeTopology::Get() {
    static FakeTopology topology;
    return topology;
}

// Open handles and the counters for hub ids and handles are left alone, so ids handed out before a
// reset are not reused after it. Node numbers do restart, which is why pending when_passed_
// entries must go too.
void FakeTopology::Reset() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    hubs_.clear();
    controllers_.clear();
    nodes_.clear();
    parent_id_prefixes_.clear();
    drives_.clear();
    disks_.clear();
    queried_disks.clear();
    disk_query_result = usbtopo::DiskQuery::Ok;
    slept_ms = 0;
    when_passed_.clear();
    // Node 1 is the root; parent 0 means no parent, and its empty driver key makes NodeDriverKey
    // fail for it. The next node made is 2.
    nodes_[1] = Node{0, {}, L"", L"HTREE\\ROOT\\0"};
    next_node_ = 2;
}

// The driver key is built from the node number, so it is unique in the tree: node 4 gets the key
// ending in \0004. Children are appended, so a sibling walk meets them in the order they were
// added.
usbtopo::DevNode FakeTopology::AddNode(usbtopo::DevNode parent, const std::wstring& device_id) {
    const usbtopo::DevNode node = next_node_++;
    nodes_[node] = Node{parent, {}, Format(L"{36fc9e60-c465-11cf-8056-444553540000}\\%04u", node), device_id};
    nodes_[parent].children.push_back(node);
    return node;
}

int FakeTopology::AddController(int index, uint32_t ports) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The first use has no root node yet. Reset makes one but also clears disks and fault
    // settings, so without an earlier Reset a test must add its controller before those.
    if (nodes_.empty()) Reset();
    const int id = next_id_++;
    // Each controller adds two nodes: itself under the root, then its root hub under it. After a
    // reset, the first controller is node 2 and its hub node 3.
    const usbtopo::DevNode controller = AddNode(1, Format(L"PCI\\VEN_8086&DEV_1E2D\\3&%08x&0&D%u", id, index));
    Hub hub;
    hub.name = Format(L"USB#ROOT_HUB20#4&%08x&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", id);
    hub.node = AddNode(controller, Format(L"USB\\ROOT_HUB20\\4&%08x&0", id));
    hub.prefix = Format(L"5&%08x&0", id);
    parent_id_prefixes_[nodes_[hub.node].device_id] = hub.prefix;
    hub.ports.resize(ports);
    hubs_[id] = hub;
    controllers_[index] = id;
    return id;
}

int FakeTopology::AddHub(int parent, uint32_t port, uint32_t ports) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const int id = next_id_++;
    // This reference stays valid when the new hub is inserted below, because std::map does not
    // move its elements.
    Hub& up = hubs_.at(parent);
    Hub hub;
    hub.name = Format(L"USB#VID_05E3&PID_0608#6&%08x&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", id);
    hub.node = AddNode(up.node, L"USB\\VID_05E3&PID_0608\\" + up.prefix + Format(L"&%u", port));
    hub.prefix = Format(L"6&%08x&0", id);
    parent_id_prefixes_[nodes_[hub.node].device_id] = hub.prefix;
    hub.ports.resize(ports);
    // Ports are numbered from 1 and the vector from 0; at() throws for a port the hub lacks. Only
    // the slot is overwritten, so nodes of a former occupant leave the tree through Unplug, not
    // here.
    Port& slot = up.ports.at(port - 1);
    slot = Port{};
    slot.connected = true;
    slot.info = usbtopo::ConnectionInfo{true, true, 1, 0x05E3, 0x0608};
    slot.child_hub = id;
    slot.node = hub.node;
    hubs_[id] = hub;
    return id;
}

std::wstring FakeTopology::AddDevice(int hubId, uint32_t port, uint16_t vid, uint16_t pid, const std::wstring& serial,
                                     uint8_t configuration) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Hub& hub = hubs_.at(hubId);
    const std::wstring ids = Format(L"USB\\VID_%04X&PID_%04X\\", vid, pid);
    // Without a serial the id comes from the hub's prefix and the port: port 3 of hub 1, a root
    // hub, gives an instance part of 5&00000001&0&3. The same port therefore yields the same id on
    // a replug.
    const std::wstring deviceId = ids + (serial.empty() ? hub.prefix + Format(L"&%u", port) : serial);
    Port& slot = hub.ports.at(port - 1);
    slot = Port{};
    slot.connected = true;
    slot.info = usbtopo::ConnectionInfo{true, false, configuration, vid, pid};
    slot.node = AddNode(hub.node, deviceId);
    if (!serial.empty()) return serial + L"&0";
    // The prefix comes from the node number, so node 4 gets 7&00001004&0 and the returned tail is
    // 7&00001004&0&0. A replug makes a new node and with it a new tail, unlike a device with a
    // serial.
    const std::wstring own = Format(L"7&%08x&0", 0x1000u + slot.node);
    parent_id_prefixes_[deviceId] = own;
    return own + L"&0";
}

void FakeTopology::AddDisk(wchar_t letter, uint32_t disk_number, const std::wstring& tail) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    drives_[letter] = disk_number;
    const std::wstring deviceId = Format(L"\\\\.\\PHYSICALDRIVE%u", disk_number);
    // Dropping the old record first keeps one entry per disk number, so the query cannot find a
    // stale PNPDeviceID. Disks are not tied to ports: Unplug leaves drives_ and disks_ as they
    // are.
    std::erase_if(disks_, [&](const auto& disk) { return disk.first == deviceId; });
    disks_.emplace_back(Format(L"\\\\.\\PHYSICALDRIVE%u", disk_number),
                        L"USBSTOR\\DISK&VEN_HALVANE&PROD_BURNER&REV_1.00\\" + tail);
}

void FakeTopology::Unplug(int hubId, uint32_t port) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Port& slot = hubs_.at(hubId).ports.at(port - 1);
    // After LeaveTree the port still holds a node number that is no longer in nodes_. Without the
    // count check, operator[] would create an empty node under it.
    if (slot.node != 0 && nodes_.count(slot.node) != 0) {
        // The parent's list must be updated before RemoveNode, which erases the record that names
        // the parent.
        std::erase(nodes_[nodes_[slot.node].parent].children, slot.node);
        RemoveNode(slot.node);
    }
    slot = Port{};
}

void FakeTopology::LeaveTree(int hubId, uint32_t port) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const usbtopo::DevNode node = hubs_.at(hubId).ports.at(port - 1).node;
    // The slot is left untouched, so PortConnection still reports the device while PortDriverKey
    // finds no node and fails. A later Unplug clears the slot.
    if (node == 0 || nodes_.count(node) == 0) return;
    std::erase(nodes_[nodes_[node].parent].children, node);
    RemoveNode(node);
}

// Removes a node and everything below it, along with their pending changes. The caller detaches
// the top node from its parent's list. ParentIdPrefix values stay, as they are keyed by device id.
void FakeTopology::RemoveNode(usbtopo::DevNode node) {
    auto it = nodes_.find(node);
    if (it == nodes_.end()) return;
    // Copied because erasing the node destroys its own list before the loop runs.
    const std::vector<usbtopo::DevNode> children = it->second.children;
    nodes_.erase(it);
    when_passed_.erase(node);
    for (usbtopo::DevNode child : children) RemoveNode(child);
}

void FakeTopology::WhenPassed(int hubId, uint32_t port, std::function<void()> change) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // There is one pending change per node; a second call for the same node replaces the first.
    when_passed_[hubs_.at(hubId).ports.at(port - 1).node] = std::move(change);
}

void FakeTopology::Passing(usbtopo::DevNode node) {
    auto it = when_passed_.find(node);
    if (it == when_passed_.end()) return;
    // Moved out and erased before the call, so it runs once and may itself unplug this node, which
    // erases from when_passed_. It runs on the walking thread with the lock held; the recursive
    // mutex lets it call the public methods.
    const std::function<void()> change = std::move(it->second);
    when_passed_.erase(it);
    change();
}

void FakeTopology::FailConnectionInfo(int hub, uint32_t port) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The flag lives in the port slot, so plugging or unplugging on that port clears it. Set it
    // after the device is added.
    hubs_.at(hub).ports.at(port - 1).fail_info = true;
}

void FakeTopology::FailHubOpen(int hub) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    hubs_.at(hub).fail_open = true;
}

void FakeTopology::FailHubNodeInfo(int hub) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    hubs_.at(hub).fail_node_info = true;
}

size_t FakeTopology::OpenHandles() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return open_.size();
}

// A controller handle resolves to its root hub, since OpenHostController stores that hub's id.
// Returns null for a handle that is closed or unknown.
FakeTopology::Hub* FakeTopology::HubOf(usbtopo::Handle handle) {
    auto open = open_.find(handle);
    return open == open_.end() ? nullptr : &hubs_.at(open->second);
}

usbtopo::Handle FakeTopology::OpenHostController(int index) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto controller = controllers_.find(index);
    if (controller == controllers_.end()) return usbtopo::kNoHandle;
    open_[next_handle_] = controller->second;
    return next_handle_++;
}

bool FakeTopology::RootHubName(usbtopo::Handle controller, std::wstring& name) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Hub* hub = HubOf(controller);
    if (hub == nullptr) return false;
    name = hub->name;
    return true;
}

usbtopo::Handle FakeTopology::OpenHub(const std::wstring& hub_name) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const auto& [id, hub] : hubs_) {
        if (hub.name != hub_name) continue;
        if (hub.fail_open) return usbtopo::kNoHandle;
        open_[next_handle_] = id;
        return next_handle_++;
    }
    return usbtopo::kNoHandle;
}

bool FakeTopology::HubPortCount(usbtopo::Handle handle, uint32_t* ports) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Hub* hub = HubOf(handle);
    if (hub == nullptr || hub->fail_node_info) return false;
    *ports = uint32_t(hub->ports.size());
    return true;
}

bool FakeTopology::PortConnection(usbtopo::Handle handle, uint32_t port, usbtopo::ConnectionInfo& info) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Hub* hub = HubOf(handle);
    // An empty port is not a failure: it succeeds with a default ConnectionInfo. Only a bad
    // handle, a port out of range or an injected fault returns false.
    if (hub == nullptr || port < 1 || port > hub->ports.size() || hub->ports[port - 1].fail_info) return false;
    info = hub->ports[port - 1].info;
    return true;
}

bool FakeTopology::PortDriverKey(usbtopo::Handle handle, uint32_t port, std::wstring& key) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Hub* hub = HubOf(handle);
    if (hub == nullptr || port < 1 || port > hub->ports.size()) return false;
    // An empty port has node 0, which is not in the tree, so it fails here just like a device that
    // has left the tree.
    const auto node = nodes_.find(hub->ports[port - 1].node);
    if (node == nodes_.end()) return false;
    key = node->second.driver_key;
    return true;
}

bool FakeTopology::PortHubName(usbtopo::Handle handle, uint32_t port, std::wstring& name) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Hub* hub = HubOf(handle);
    // Hub ids start at 1, so a child_hub of 0 marks a port without a hub.
    if (hub == nullptr || port < 1 || port > hub->ports.size() || hub->ports[port - 1].child_hub == 0) return false;
    name = hubs_.at(hub->ports[port - 1].child_hub).name;
    return true;
}

void FakeTopology::Close(usbtopo::Handle handle) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    open_.erase(handle);
}

bool FakeTopology::TreeRoot(usbtopo::DevNode* node) {
    *node = 1;
    return true;
}

bool FakeTopology::TreeChild(usbtopo::DevNode node, usbtopo::DevNode* child) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Runs before the lookup, so the answer reflects the changed tree and no iterator is held
    // across the change. If the change removes this very node, the walk gets false.
    Passing(node);
    auto it = nodes_.find(node);
    if (it == nodes_.end() || it->second.children.empty()) return false;
    *child = it->second.children.front();
    return true;
}

bool FakeTopology::TreeSibling(usbtopo::DevNode node, usbtopo::DevNode* sibling) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    Passing(node);
    auto it = nodes_.find(node);
    // The root is excluded because its parent number 0 has no record to look in.
    if (it == nodes_.end() || node == 1) return false;
    const auto& siblings = nodes_[it->second.parent].children;
    // Stops one short of the end, as the last child has no sibling: with children 4, 5, 6, node 5
    // yields 6 and node 6 yields false.
    for (size_t i = 0; i + 1 < siblings.size(); ++i) {
        if (siblings[i] != node) continue;
        *sibling = siblings[i + 1];
        return true;
    }
    return false;
}

bool FakeTopology::TreeParent(usbtopo::DevNode node, usbtopo::DevNode* parent) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = nodes_.find(node);
    if (it == nodes_.end() || it->second.parent == 0) return false;
    *parent = it->second.parent;
    return true;
}

bool FakeTopology::NodeDriverKey(usbtopo::DevNode node, std::wstring& key) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = nodes_.find(node);
    if (it == nodes_.end() || it->second.driver_key.empty()) return false;
    key = it->second.driver_key;
    return true;
}

bool FakeTopology::NodeDeviceId(usbtopo::DevNode node, std::wstring& id) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = nodes_.find(node);
    if (it == nodes_.end()) return false;
    id = it->second.device_id;
    return true;
}

bool FakeTopology::ParentIdPrefix(const std::wstring& device_id, std::wstring& value) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = parent_id_prefixes_.find(device_id);
    if (it == parent_id_prefixes_.end()) return false;
    value = it->second;
    return true;
}

bool FakeTopology::DriveDiskNumber(wchar_t letter, uint32_t* disk_number) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = drives_.find(letter);
    if (it == drives_.end()) return false;
    *disk_number = it->second;
    return true;
}

usbtopo::DiskQuery FakeTopology::DiskPnpDeviceId(uint32_t disk_number, std::wstring& pnp_device_id) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A forced result returns before queried_disks is touched, so that list holds only disks that
    // were really matched.
    if (disk_query_result != usbtopo::DiskQuery::Ok) return disk_query_result;
    for (const auto& [deviceId, pnp] : disks_) {
        if (!usbtopo::DeviceIdIsDisk(deviceId, disk_number)) continue;
        queried_disks.push_back(deviceId);
        pnp_device_id = pnp;
        return usbtopo::DiskQuery::Ok;
    }
    return usbtopo::DiskQuery::QueryFailed;
}

// Returns without waiting and adds up the requested time, so two sleeps of 500 leave slept_ms at
// 1000.
void FakeTopology::Sleep(uint32_t milliseconds) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    slept_ms += milliseconds;
}

}  // namespace fake

usbtopo::Topology& usbtopo::Backend() { return fake::FakeTopology::Get(); }
