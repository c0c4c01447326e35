// The emulated USB world: tree, devices, arrival and departure, notices.
#include "world.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

#include "world_state.h"

namespace emu {
namespace {

// Keeps a tree of hubs and devices behind one mutex and moves devices through plugging, leaving
// and returning, each step producing a notice. Enumerate gives a node its new identity, Leave
// takes it away, and Publish hands the notice to the scheduler, which calls the listeners and then
// the windows. A node's epoch changes on every arrival and departure, so a delayed Return can tell
// that it is out of date. Locks are taken in the order node io, then world mutex, and notices are
// published after both are released.
constexpr const wchar_t* kHubClass = L"{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
constexpr const wchar_t* kUsbSetupClass = L"{36fc9e60-c465-11cf-8056-444553540000}";
constexpr uint16_t kHubVid = 0x05E3, kHubPid = 0x0608;

// FNV-1a in 32 bits, taking a whole character per step. The same text gives the same value, so ids
// built from it are repeatable.
uint32_t Hash(const std::wstring& text) {
    uint32_t h = 2166136261u;
    for (wchar_t c : text) {
        h ^= uint32_t(c);
        h *= 16777619u;
    }
    return h;
}

// The result must fit in 511 characters plus the terminator. Longer texts, such as locations of
// nested hubs, are joined with + outside this function.
std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[512];
    va_list args;
    va_start(args, format);
    vswprintf(buffer, 512, format, args);
    va_end(args);
    return buffer;
}

// Copies byte by byte without decoding, so it suits ASCII serial numbers only.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = wchar_t(std::towlower(c));
    return text;
}

// "USB\VID_1D6B&PID_0302\5&1a2b3c4d&0&3" -> "\\?\usb#vid_1d6b&pid_0302#5&1a2b3c4d&0&3#{class}"
std::wstring InterfacePathOf(const std::wstring& device_id, const wchar_t* interface_class) {
    std::wstring path = L"\\\\?\\" + Lower(device_id) + L"#" + interface_class;
    // Starts behind the four characters of the "\\?\" prefix, whose backslashes must stay; those
    // inside the device id become '#'.
    for (size_t i = 4; i < path.size(); ++i)
        if (path[i] == L'\\') path[i] = L'#';
    return path;
}

// Pads the number to at least four digits: instance 12 ends in "\0012", instance 12345 in
// "\12345".
std::wstring DriverKey(uint32_t instance) { return Format(L"%ls\\%04u", kUsbSetupClass, instance); }

// The caller holds the world mutex and passes a freshly reset record. A root hub has no parent and
// so reports vendor and product id 0.
void DescribeHub(const HubNode& hub, PortInfo& out) {
    out.connected = true;
    out.is_hub = true;
    out.hub = hub.id;
    out.vid = hub.parent ? kHubVid : 0;
    out.pid = hub.parent ? kHubPid : 0;
    out.configuration = 1;
    out.instance = hub.instance;
    out.driver_key = hub.driver_key;
    out.device_id = hub.device_id;
    out.parent_id_prefix = hub.prefix;
}

}  // namespace

// --- WorldState helpers.

HubNode* WorldState::Hub(HubId id) {
    // The pointer refers into the map, so it may be used only while the world mutex is held.
    auto it = hubs.find(id);
    return it == hubs.end() ? nullptr : &it->second;
}

// Returns shared ownership, so a caller may drop the world mutex, take the node's io lock and
// still have a live node, even if Reset empties the map in between.
std::shared_ptr<DeviceNode> WorldState::Node(DeviceId id) {
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second;
}

// Needs the world mutex held and node.hub and node.port already set to a valid seat, because the
// location and the ids are built from them.
void WorldState::Enumerate(DeviceNode& node, Presence presence, int usb_type) {
    HubNode* hub = Hub(node.hub);
    node.present = true;
    // A new epoch makes a Return scheduled for an earlier departure fail its check.
    node.epoch = next_epoch++;
    node.arrivals++;
    node.presence = presence;
    bool disk = node.presence == Presence::Disk;
    // A disk is type 2 whatever the caller passed, so callers read the type back from the node
    // afterwards.
    node.usb_type = disk ? 2 : usb_type;
    node.pid = disk ? node.spec.pid_disk : node.spec.pid_bulk;
    node.instance = NewInstance();
    node.location = hub->location + Format(L"\\Port%d", node.port);
    // With a serial number the tail is the same in every port. Without one it depends on the seat:
    // prefix "5&1a2b3c4d&0" and port 3 give "5&1a2b3c4d&0&3".
    std::wstring tail = node.spec.serial.empty() ? hub->prefix + Format(L"&%d", node.port) : Widen(node.spec.serial);
    node.device_id = Format(L"USB\\VID_%04X&PID_%04X\\", node.spec.vid, node.pid) + tail;
    node.driver_key = DriverKey(node.instance);
    node.parent_id_prefix.clear();
    // The leading number follows the depth: a device without a serial on a root hub (depth 3) gets
    // a prefix starting with "5&".
    if (node.spec.serial.empty())
        node.parent_id_prefix = Format(L"%d&%08x&0", hub->depth + 2, Hash(node.device_id));
    // Fields of the previous appearance are wiped first, so a disk that returns as a bulk device
    // shows no old letter. The loops below also rely on 0 and -1 meaning "not yet chosen".
    node.interface_path.clear();
    node.pnp_device_id.clear();
    node.drive_letter = 0;
    node.disk_number = -1;
    if (disk) {
        // Drive letters go round E..Z, skipping those in use; disk numbers take the lowest free from 1.
        std::vector<bool> letter_used(26, false), number_used(devices.size() + 2, false);
        // Only present devices hold letters and numbers. The node itself is skipped because it is
        // already marked present.
        for (auto& [id, other] : devices) {
            if (!other->present || other.get() == &node) continue;
            if (other->drive_letter) letter_used[other->drive_letter - L'A'] = true;
            if (other->disk_number >= 0 && size_t(other->disk_number) < number_used.size())
                number_used[other->disk_number] = true;
        }
        // E to Z is 22 letters, so this is one full round. The cursor moves on even past used
        // letters, so a disk that had E and returns gets F if that is free. With all 22 taken the
        // letter stays 0.
        for (int tries = 0; tries < 22 && !node.drive_letter; ++tries) {
            wchar_t letter = next_letter;
            next_letter = next_letter == L'Z' ? L'E' : wchar_t(next_letter + 1);
            if (!letter_used[letter - L'A']) node.drive_letter = letter;
        }
        // The table covers 1 to devices.size() + 1, more numbers than there are other devices, so
        // a free one is found. With disks 1 and 3 present, the new one gets 2.
        for (size_t n = 1; n < number_used.size() && node.disk_number < 0; ++n)
            if (!number_used[n]) node.disk_number = int(n);
        node.pnp_device_id = L"USBSTOR\\DISK&VEN_EMU&PROD_FLASH_DISK&REV_1.00\\" +
                             (node.spec.serial.empty() ? node.parent_id_prefix : Widen(node.spec.serial)) + L"&0";
    } else if (const wchar_t* interface_class = World::InterfaceClass(node.usb_type)) {
        // Types without an interface class skip this branch and keep an empty path.
        node.interface_path = InterfacePathOf(node.device_id, interface_class);
    }
    // Wakes WaitPresent, which checks its condition again once the world mutex is free.
    changed.notify_all();
}

// Frees the port for another Plug or AddHub. The caller holds the world mutex.
void WorldState::Unseat(DeviceNode& node) {
    node.plugged = false;
    // Must run before hub and port are zeroed, since they locate the slot. Ports count from 1,
    // slots from 0.
    if (HubNode* hub = Hub(node.hub)) hub->slots[node.port - 1].device = 0;
    node.hub = 0;
    node.port = 0;
    node.location.clear();
}

// Copies what listeners need while the caller holds the world mutex, so later changes to the node
// do not alter a notice already queued.
Notice WorldState::ArrivalNotice(const DeviceNode& node) const {
    Notice notice;
    notice.kind = NoticeKind::Arrival;
    notice.device = node.id;
    notice.disk = node.presence == Presence::Disk;
    notice.usb_type = node.usb_type;
    notice.interface_path = node.interface_path;
    notice.drive_letter = node.drive_letter;
    notice.instance = node.instance;
    notice.location = node.location;
    return notice;
}

// Needs the world mutex held. For a node already absent, removal is left unwritten, so callers
// note node.present beforehand and publish only if it was true.
void WorldState::Leave(DeviceNode& node, Notice* removal) {
    if (!node.present) {
        node.epoch = next_epoch++;  // cancels a pending return
        return;
    }
    // Filled before the fields below are cleared, so the removal names the same path, letter and
    // instance as the arrival did.
    if (removal) {
        *removal = ArrivalNotice(node);
        removal->kind = NoticeKind::Removal;
    }
    node.present = false;
    // AfterOperation reads this value after the call and gives it to Return as the ticket for this
    // departure.
    node.epoch = next_epoch++;
    node.instance = 0;
    node.drive_letter = 0;
    node.disk_number = -1;
    node.interface_path.clear();
    node.pnp_device_id.clear();
    changed.notify_all();
}

// Only queues the notice, by value, so callers never run listener code on their own stack. The
// scheduler runs it later.
void WorldState::Publish(const Notice& notice) {
    scheduler.After(0, [this, notice] {
        {
            // Held during the callbacks, so once RemoveListener returns the listener is not called
            // again. A listener must therefore not add or remove listeners from inside OnNotice,
            // which would lock this mutex twice.
            std::lock_guard<std::mutex> lock(listeners_mutex);
            for (NoticeListener* listener : listeners) listener->OnNotice(notice);
        }
        windows->OnNotice(notice);  // may wait for a window thread: without a lock
    });
}

// Takes the departure the model announced during an operation and turns it into a removal and, if
// wanted, a delayed Return.
void WorldState::AfterOperation(DeviceNode& node) {
    Departure departure = node.model->TakeDeparture();
    if (!departure.leaving) return;
    Notice removal;
    bool was_present;
    uint64_t epoch;
    std::shared_ptr<DeviceNode> self;  // keeps the node alive until it returns
    {
        std::lock_guard<std::mutex> lock(mutex);
        was_present = node.present;
        Leave(node, &removal);
        epoch = node.epoch;
        // Null if Reset has dropped the device from the map meanwhile; then no return is
        // scheduled.
        self = Node(node.id);
        // A device that comes back stays plugged, so its port remains taken while it is away and
        // Plug on that port fails.
        if (!departure.comes_back) {
            // Powered off or pulled: the port is free again.
            Unseat(node);
        }
    }
    // Queued before the return is scheduled, so the removal is handed over ahead of the arrival it
    // precedes.
    if (was_present) Publish(removal);
    if (departure.comes_back && self) {
        scheduler.After(clock.Scaled(departure.delay_ms), [this, self, epoch, departure] {
            Return(self, epoch, departure.comes_back_as, departure.usb_type);
        });
    }
}

// Runs from the scheduler and brings a device back if nothing has changed since it left.
void WorldState::Return(std::shared_ptr<DeviceNode> node, uint64_t epoch, Presence presence, int usb_type) {
    Notice arrival;
    {
        std::lock_guard<std::mutex> io(node->io);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Drops a return that no longer applies. If a device left with epoch 7 and is
            // unplugged while away, Leave sets 8 and the return carrying 7 ends here. The last
            // test catches a node that Reset removed.
            if (!node->plugged || node->present || node->epoch != epoch || Node(node->id) != node) return;
            // Parks the arguments, old epoch included; HoldComebacks schedules the same call again
            // when the hold ends, and the checks above are then repeated.
            if (node->hold_comebacks) {
                node->comeback_held = true;
                node->held_epoch = epoch;
                node->held_presence = presence;
                node->held_usb_type = usb_type;
                return;
            }
            Enumerate(*node, presence, usb_type);
            usb_type = node->usb_type;
            arrival = ArrivalNotice(*node);
        }
        // Called with the io lock but without the world mutex, so the model does not hold up
        // queries about the rest of the world.
        node->model->Arrived(presence, usb_type);
    }
    // Comes after Arrived, so a listener that reacts to the notice finds a device that has been
    // told of its arrival.
    Publish(arrival);
}

// --- World.

World& World::Instance() {
    // Never destroyed: the scheduler's thread must not be joined while the process unloads.
    static World* world = new World;
    return *world;
}

World::World() : state_(std::make_unique<WorldState>()) {}
// Defined here because the unique_ptr needs the complete WorldState to delete it, and the header
// only declares that type.
World::~World() = default;

void World::Reset() {
    WorldState& s = *state_;
    // Pending returns and notices are dropped before the state they refer to is emptied.
    s.scheduler.Clear();
    {
        std::lock_guard<std::mutex> lock(s.listeners_mutex);
        s.listeners.clear();
    }
    s.windows->Clear();
    std::map<DeviceId, std::shared_ptr<DeviceNode>> devices;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.controllers.clear();
        s.hubs.clear();
        devices.swap(s.devices);
        s.handles.clear();
        // Letters start again at E, while the counters for hubs, devices and epochs are left
        // running.
        s.next_letter = L'E';
        s.eject_requests = 0;
    }
    s.clock.SetScalePercent(100);
    // The device models are released here, outside the lock.
}

Clock& World::clock() { return state_->clock; }

HubId World::AddController(int index, int ports) {
    WorldState& s = *state_;
    if (index < 0 || index > 19 || ports < 1 || ports > 127) return 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.controllers.count(index)) return 0;
    HubNode hub;
    hub.id = s.next_hub++;
    hub.controller = index;
    // Gives the prefix of the root hub its leading 5 (depth + 2); a hub plugged into it has depth
    // 4 and a prefix starting with 6.
    hub.depth = 3;
    hub.instance = s.NewInstance();
    hub.location = Format(L"\\\\.\\HCD%d", index);
    // The hub id is part of the hashed text, so controller 0 added again after Reset gets a
    // different name than before.
    uint32_t hash = Hash(hub.location + Format(L"#%d", hub.id));
    hub.device_id = Format(L"USB\\ROOT_HUB20\\4&%08x&0", hash);
    hub.name = Format(L"USB#ROOT_HUB20#4&%08x&0#", hash) + kHubClass;
    hub.driver_key = DriverKey(hub.instance);
    hub.prefix = Format(L"5&%08x&0", Hash(hub.device_id));
    hub.slots.resize(ports);
    s.controllers[index] = hub.id;
    // Copied first, because hub is moved from on the next line.
    HubId id = hub.id;
    s.hubs[id] = std::move(hub);
    return id;
}

HubId World::AddHub(HubId parent_id, int port, int ports) {
    WorldState& s = *state_;
    if (ports < 1 || ports > 127) return 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    HubNode* parent = s.Hub(parent_id);
    if (!parent || port < 1 || port > int(parent->slots.size())) return 0;
    Slot& slot = parent->slots[port - 1];
    // A slot holds a hub or a device, never both; Plug makes the same test.
    if (slot.hub || slot.device) return 0;
    HubNode hub;
    hub.id = s.next_hub++;
    hub.controller = parent->controller;
    hub.parent = parent_id;
    hub.parent_port = port;
    hub.depth = parent->depth + 1;
    hub.instance = s.NewInstance();
    hub.location = parent->location + Format(L"\\Port%d", port);
    hub.device_id = Format(L"USB\\VID_%04X&PID_%04X\\", kHubVid, kHubPid) + parent->prefix + Format(L"&%d", port);
    // Drops the "\\?\" prefix, four characters, so the name has the same shape as a root hub's but
    // in lower case.
    hub.name = InterfacePathOf(hub.device_id, kHubClass).substr(4);
    hub.driver_key = DriverKey(hub.instance);
    hub.prefix = Format(L"%d&%08x&0", hub.depth + 2, Hash(hub.device_id + Format(L"#%d", hub.id)));
    hub.slots.resize(ports);
    slot.hub = hub.id;
    HubId id = hub.id;
    s.hubs[id] = std::move(hub);
    return id;
}

std::vector<int> World::Controllers() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<int> out;
    for (auto& [index, hub] : state_->controllers) out.push_back(index);
    return out;
}

HubId World::RootHub(int controller) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->controllers.find(controller);
    return it == state_->controllers.end() ? 0 : it->second;
}

HubId World::HubByName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Compares without case, since root hub names are in upper case and the names of other hubs in
    // lower case.
    for (auto& [id, hub] : state_->hubs)
        if (SameTextNoCase(hub.name, name)) return id;
    return 0;
}

std::wstring World::HubName(HubId id) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    HubNode* hub = state_->Hub(id);
    return hub ? hub->name : std::wstring();
}

int World::HubPortCount(HubId id) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    HubNode* hub = state_->Hub(id);
    return hub ? int(hub->slots.size()) : 0;
}

bool World::Port(HubId id, int port, PortInfo& out) {
    WorldState& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    HubNode* hub = s.Hub(id);
    if (!hub || port < 1 || port > int(hub->slots.size())) return false;
    // Cleared first, so an empty port returns true with connected false and no leftovers from an
    // earlier call.
    out = PortInfo();
    const Slot& slot = hub->slots[port - 1];
    if (HubNode* child = slot.hub ? s.Hub(slot.hub) : nullptr) {
        DescribeHub(*child, out);
    } else if (auto node = slot.device ? s.Node(slot.device) : nullptr) {
        if (!node->present) return true;  // away while it re-enumerates: nothing connected
        out.connected = true;
        out.device = node->id;
        out.vid = node->spec.vid;
        out.pid = node->pid;
        out.configuration = 1;
        out.instance = node->instance;
        out.driver_key = node->driver_key;
        out.device_id = node->device_id;
        out.parent_id_prefix = node->parent_id_prefix;
    }
    return true;
}

bool World::HubDevice(HubId id, PortInfo& out) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    HubNode* hub = state_->Hub(id);
    if (!hub) return false;
    out = PortInfo();
    DescribeHub(*hub, out);
    return true;
}

std::wstring World::Location(HubId id, int port) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    HubNode* hub = state_->Hub(id);
    return hub ? hub->location + Format(L"\\Port%d", port) : std::wstring();
}

DeviceId World::AddDevice(std::shared_ptr<DevicePort> model, const DeviceSpec& spec) {
    // Refusing null here lets the other methods call node->model without a test.
    if (!model) return 0;
    auto node = std::make_shared<DeviceNode>();
    node->model = std::move(model);
    node->spec = spec;
    std::lock_guard<std::mutex> lock(state_->mutex);
    node->id = state_->next_device++;
    state_->devices[node->id] = node;
    return node->id;
}

bool World::Plug(DeviceId id, HubId hub_id, int port) {
    WorldState& s = *state_;
    std::shared_ptr<DeviceNode> node;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Only a lookup: the mutex must be released again, because the io lock has to be taken
        // before it.
        node = s.Node(id);
    }
    if (!node) return false;
    Notice arrival;
    {
        std::lock_guard<std::mutex> io(node->io);
        Presence presence;
        int usb_type;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            HubNode* hub = s.Hub(hub_id);
            // Tested under both locks, since another thread may have plugged the device after the
            // lookup above.
            if (node->plugged || !hub || port < 1 || port > int(hub->slots.size())) return false;
            Slot& slot = hub->slots[port - 1];
            if (slot.hub || slot.device) return false;
            // Slot, hub and port are filled in before Enumerate, which builds the location and ids
            // from them.
            slot.device = id;
            node->plugged = true;
            node->hub = hub_id;
            node->port = port;
            s.Enumerate(*node, node->model->presence(), node->model->usb_type());
            arrival = s.ArrivalNotice(*node);
            presence = node->presence;
            usb_type = node->usb_type;
        }
        // Plugged in: the device powers up as what it showed itself as.
        node->model->Arrived(presence, usb_type);
    }
    s.Publish(arrival);
    return true;
}

bool World::Unplug(DeviceId id) {
    WorldState& s = *state_;
    std::shared_ptr<DeviceNode> node;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        node = s.Node(id);
    }
    if (!node) return false;
    Notice removal;
    bool was_present;
    {
        // The io lock comes first, in the same order as in Plug and Return; the reverse order
        // could deadlock with them.
        std::lock_guard<std::mutex> io(node->io);
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!node->plugged) return false;
        was_present = node->present;
        // Precedes Unseat, which clears the location the removal notice copies. If the device is
        // away, this only changes the epoch and so cancels its return.
        s.Leave(*node, &removal);
        s.Unseat(*node);
    }
    // A device that was already away sent its removal when it left, so no second one goes out.
    if (was_present) s.Publish(removal);
    return true;
}

bool World::Describe(DeviceId id, DeviceInfo& out) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto node = state_->Node(id);
    if (!node) return false;
    out = DeviceInfo();
    out.id = id;
    out.plugged = node->plugged;
    out.present = node->present;
    out.presence = node->presence;
    out.usb_type = node->usb_type;
    out.vid = node->spec.vid;
    out.pid = node->pid;
    out.hub = node->hub;
    out.port = node->port;
    out.arrivals = node->arrivals;
    if (node->plugged) out.location = node->location;
    // While a device is away, its location is still reported but its ids, path and letter keep
    // their defaults.
    if (node->present) {
        out.instance = node->instance;
        out.device_id = node->device_id;
        out.driver_key = node->driver_key;
        out.parent_id_prefix = node->parent_id_prefix;
        out.interface_path = node->interface_path;
        out.drive_letter = node->drive_letter;
        out.disk_number = node->disk_number;
        out.pnp_device_id = node->pnp_device_id;
    }
    return true;
}

void World::HoldComebacks(DeviceId id, bool hold) {
    WorldState& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<DeviceNode> node = s.Node(id);
    if (!node) return;
    node->hold_comebacks = hold;
    if (hold || !node->comeback_held) return;
    node->comeback_held = false;
    const uint64_t epoch = node->held_epoch;
    const Presence presence = node->held_presence;
    const int usb_type = node->held_usb_type;
    // Scheduled and not called directly, because Return locks the io lock and the world mutex, and
    // the latter is held here.
    s.scheduler.After(0, [&s, node, epoch, presence, usb_type] { s.Return(node, epoch, presence, usb_type); });
}

std::vector<DeviceId> World::Devices() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<DeviceId> out;
    for (auto& [id, node] : state_->devices) out.push_back(id);
    return out;
}

// The pointer is not owning: after Reset it is valid only if the caller keeps its own shared_ptr
// to the model.
DevicePort* World::Device(DeviceId id) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto node = state_->Node(id);
    return node ? node->model.get() : nullptr;
}

bool World::WaitPresent(DeviceId id, Presence presence, uint32_t timeout_ms) {
    WorldState& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    // Returns at once if the condition already holds. The mutex is released while waiting, so the
    // node is looked up anew at each check.
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        auto node = s.Node(id);
        return node && node->present && node->presence == presence;
    });
}

std::vector<World::Interface> World::Interfaces(int usb_type) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<Interface> out;
    for (auto& [id, node] : state_->devices)
        if (node->present && node->presence != Presence::Disk && node->usb_type == usb_type)
            out.push_back(Interface{node->interface_path, node->instance, id});
    return out;
}

std::vector<wchar_t> World::DriveLetters() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<wchar_t> out;
    for (auto& [id, node] : state_->devices)
        if (node->present && node->drive_letter) out.push_back(node->drive_letter);
    // Devices are visited by id, and letters rotate, so an older device may well have the later
    // letter.
    std::sort(out.begin(), out.end());
    return out;
}

int World::DiskNumberOfDrive(wchar_t letter) {
    letter = wchar_t(std::towupper(letter));
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& [id, node] : state_->devices)
        if (node->present && node->drive_letter == letter) return node->disk_number;
    return -1;
}

std::wstring World::PnpDeviceIdOfDisk(int disk_number) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The test for a negative number keeps -1 from matching bulk devices, which carry it as their
    // disk number.
    for (auto& [id, node] : state_->devices)
        if (node->present && node->disk_number == disk_number && disk_number >= 0) return node->pnp_device_id;
    return std::wstring();
}

DeviceId World::DeviceOfInstance(uint32_t instance) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Instance 0 marks an absent node and so never matches.
    for (auto& [id, node] : state_->devices)
        if (node->present && node->instance == instance && instance != 0) return id;
    return 0;
}

// Type 2 has no class because disks are announced by drive letter. Enumerate, Interfaces' paths
// and RegisterWindow depend on null for unknown types.
const wchar_t* World::InterfaceClass(int usb_type) {
    switch (usb_type) {
        case 0: return L"{6e7ac6a7-1a4c-4a72-8354-899511f81351}";
        case 1: return L"{d48e4dde-4d5c-4179-819a-39e914a70bdc}";
        case 3: return L"{b367bee1-ccf3-471b-bca9-62928380fb78}";
        case 4: return L"{06265c73-881f-4a17-9216-9f6a2411d5d5}";
        default: return nullptr;
    }
}

// Uses the same queue as real events but leaves the state of the devices untouched.
void World::InjectNotice(const Notice& notice) { state_->Publish(notice); }

void World::AddListener(NoticeListener* listener) {
    std::lock_guard<std::mutex> lock(state_->listeners_mutex);
    // Null is ignored. A listener added twice is called twice per notice until RemoveListener
    // takes out both entries.
    if (listener) state_->listeners.push_back(listener);
}

void World::RemoveListener(NoticeListener* listener) {
    std::lock_guard<std::mutex> lock(state_->listeners_mutex);
    auto& listeners = state_->listeners;
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void* World::RegisterWindow(void* window, int usb_type) {
    if (!InterfaceClass(usb_type)) return nullptr;
    return state_->windows->Register(window, usb_type);
}

// --- NoticeQueue.

NoticeQueue::NoticeQueue() { World::Instance().AddListener(this); }
// Waits for a delivery in progress, so OnNotice cannot run on a destroyed queue.
NoticeQueue::~NoticeQueue() { World::Instance().RemoveListener(this); }

void NoticeQueue::OnNotice(const Notice& notice) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(notice);
    }
    arrived_.notify_all();
}

// On time-out, out is left unchanged.
bool NoticeQueue::Next(Notice& out, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !notices_.empty(); }))
        return false;
    out = notices_.front();
    notices_.pop_front();
    return true;
}

// Notices that do not match are taken from the queue and discarded, so waiting for a later event
// loses the earlier ones.
bool NoticeQueue::WaitFor(NoticeKind kind, DeviceId device, uint32_t timeout_ms, Notice* out) {
    // One deadline covers all rounds: with 100 ms, an unrelated notice after 40 ms leaves at most
    // 60 ms for the next.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        // Past the deadline the wait is 0, not a negative value turned into a huge unsigned one.
        // Next still returns a notice that is already queued.
        uint32_t left = now >= deadline ? 0 : uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        Notice notice;
        if (!Next(notice, left)) return false;
        if (notice.kind == kind && notice.device == device) {
            if (out) *out = notice;
            return true;
        }
    }
}

size_t NoticeQueue::Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_.size();
}

}  // namespace emu
