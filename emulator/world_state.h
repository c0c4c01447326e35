// The world's state (internal to world.cpp and world_io.cpp).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "window_notices.h"
#include "world.h"

namespace emu {

struct Slot {
    HubId hub = 0;
    DeviceId device = 0;
};

struct HubNode {
    HubId id = 0;
    int controller = 0;
    HubId parent = 0;           // 0 for a root hub
    int parent_port = 0;
    int depth = 4;              // first number of the node's ParentIdPrefix is depth + 1
    uint32_t instance = 0;
    std::wstring location;      // of the port it sits in; "\\.\HCDn" for a root hub
    std::wstring name;          // what the hub reports as its name
    std::wstring device_id;
    std::wstring driver_key;
    std::wstring prefix;        // its ParentIdPrefix: children without serial are named after it
    std::vector<Slot> slots;    // ports 1..n at index 0..n-1
};

struct DeviceNode {
    DeviceId id = 0;
    std::shared_ptr<DevicePort> model;
    DeviceSpec spec;
    // Serialises the operations on the device model, its arrival and its departure.
    // Lock order: see WorldState.
    std::mutex io;

    // Guarded by WorldState::mutex.
    bool plugged = false;
    bool present = false;
    HubId hub = 0;
    int port = 0;
    uint64_t epoch = 0;  // changes at every arrival and departure; a handle belongs to one epoch
    Presence presence = Presence::Disk;
    int usb_type = 2;
    uint32_t arrivals = 0;
    uint32_t instance = 0;
    uint16_t pid = 0;
    std::wstring device_id, driver_key, parent_id_prefix, interface_path, pnp_device_id, location;
    wchar_t drive_letter = 0;
    int disk_number = -1;
    // Comebacks held back by the test (World::HoldComebacks): one that fell due meanwhile waits here.
    bool hold_comebacks = false;
    bool comeback_held = false;
    uint64_t held_epoch = 0;
    Presence held_presence = Presence::Disk;
    int held_usb_type = 0;
};

struct HandleEntry {
    DeviceId device = 0;
    uint64_t epoch = 0;
    bool volume = false;
};

struct WorldState {
    Clock clock;

    // Lock order: listeners_mutex, then DeviceNode::io, then mutex. Notices are delivered on the
    // scheduler's thread holding listeners_mutex only (a listener may call the world).
    std::mutex listeners_mutex;
    std::vector<NoticeListener*> listeners;  // guarded by listeners_mutex
    std::unique_ptr<WindowNotices> windows = MakeWindowNotices();  // thread-safe itself; used without a lock

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;  // a device arrived or left
    std::map<int, HubId> controllers;
    std::map<HubId, HubNode> hubs;
    std::map<DeviceId, std::shared_ptr<DeviceNode>> devices;
    std::map<Handle, HandleEntry> handles;
    HubId next_hub = 1;
    DeviceId next_device = 1;
    Handle next_handle = 0x1000;
    uint32_t next_instance = 2;
    uint64_t next_epoch = 1;
    wchar_t next_letter = L'E';
    uint32_t eject_requests = 0;

    // Declared last: its thread runs tasks that use the members above, so it stops first.
    Scheduler scheduler;

    // Helpers; the caller holds `mutex` unless noted.
    uint32_t NewInstance() { return next_instance++; }
    Handle NewHandle(DeviceId device, uint64_t epoch, bool volume);
    HubNode* Hub(HubId id);
    std::shared_ptr<DeviceNode> Node(DeviceId id);
    // Names the node for its presence; present = true.
    void Enumerate(DeviceNode& node, Presence presence, int usb_type);
    void Leave(DeviceNode& node, Notice* removal);  // present = false; fills the removal notice
    void Unseat(DeviceNode& node);               // out of its port: plugged = false
    Notice ArrivalNotice(const DeviceNode& node) const;
    // Delivers a notice to every listener on the scheduler thread (caller need not hold a lock).
    void Publish(const Notice& notice);
    // Takes the device's Departure after an operation and acts on it; caller holds node.io only.
    void AfterOperation(DeviceNode& node);
    // Enumerates a returning device if it is still away since `epoch`; caller holds nothing.
    void Return(std::shared_ptr<DeviceNode> node, uint64_t epoch, Presence presence, int usb_type);
};

}  // namespace emu
