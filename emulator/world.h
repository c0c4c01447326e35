// The emulated USB world: host controllers, hubs and ports, devices plugged into ports, their device
// nodes as the system names them, drive letters and disk numbers, and the handles the system hands out.
// One world per process (World::Instance); every emulated seam (device I/O, USB topology, drives and
// notices) answers from it, so a device looks the same through each.
//
// A device is an emu::DevicePort (the device model). After every operation on a device the world takes
// its Departure: a leaving device drops off the bus at once (its handles fail from then on, a removal
// notice goes out) and, unless it stays away, comes back on the same port after the (scaled) delay as
// the kind it announced, with a new device node and its new interface path or drive letter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "device/device_port.h"
#include "emu_api.h"
#include "notices.h"

namespace emu {

using HubId = int;     // > 0
using Handle = intptr_t;
constexpr Handle kNoHandle = -1;

// What a device shows of itself on the bus.
struct DeviceSpec {
    uint16_t vid = 0x1D6B;
    uint16_t pid_disk = 0x0301;  // product id while it shows as a removable disk
    uint16_t pid_bulk = 0x0302;  // product id while it shows as a vendor bulk device
    std::string serial;          // empty: the device has no serial number
};

// A snapshot of one device as the world sees it.
struct DeviceInfo {
    DeviceId id = 0;
    bool plugged = false;      // sits in a port (present or away re-enumerating)
    bool present = false;      // enumerated now
    Presence presence = Presence::Disk;
    int usb_type = 0;          // 2 for a disk, else the bulk interface class
    uint16_t vid = 0, pid = 0;
    std::wstring location;     // "\\.\HCD0\Port3\Port2"; empty when unplugged
    HubId hub = 0;
    int port = 0;
    uint32_t instance = 0;     // device instance number of the USB device node (0 when absent)
    std::wstring device_id;    // "USB\VID_1D6B&PID_0301\<serial or parent prefix & port>"
    std::wstring driver_key;   // "{36fc9e60-...}\0007"
    std::wstring parent_id_prefix;  // the node's ParentIdPrefix value; empty for a device with a serial
    std::wstring interface_path;    // bulk: "\\?\usb#vid_...#{class}"
    wchar_t drive_letter = 0;       // disk
    int disk_number = -1;           // disk: physical drive number
    std::wstring pnp_device_id;     // disk: "USBSTOR\DISK&VEN_...\<tail>"
    uint32_t arrivals = 0;          // how many times it was enumerated
};

// One port of a hub as the hub reports it.
struct PortInfo {
    bool connected = false;
    bool is_hub = false;
    HubId hub = 0;             // the hub in this port
    DeviceId device = 0;       // the device in this port
    uint16_t vid = 0, pid = 0;
    uint8_t configuration = 0; // configuration value (nonzero once configured)
    uint32_t instance = 0;
    std::wstring driver_key;
    std::wstring device_id;
    std::wstring parent_id_prefix;  // empty: the node has no ParentIdPrefix value
};

// Paths, names and ids of the system compare without regard to case.
EMU_API bool SameTextNoCase(const std::wstring& a, const std::wstring& b);

class WindowNotices;
struct WorldState;

class EMU_API World {
public:
    static World& Instance();

    // Back to an empty world: no controllers, hubs, devices, listeners, windows or pending events;
    // the time scale to 100. Numbers handed out before (handles, devices, instances) are not reused.
    void Reset();

    Clock& clock();

    // --- Tree.
    // Host controller n (0..19) with its root hub of `ports` ports; returns the root hub, 0 on failure.
    HubId AddController(int index, int ports = 4);
    // A hub plugged into a port of a hub; returns it, 0 on failure (port taken or out of range).
    HubId AddHub(HubId parent, int port, int ports = 4);
    std::vector<int> Controllers();                  // indices, ascending
    HubId RootHub(int controller);                   // 0 when absent
    HubId HubByName(const std::wstring& name);       // by the name the hub reports; 0 when unknown
    std::wstring HubName(HubId hub);                 // "USB#ROOT_HUB20#...", no "\\.\" prefix
    int HubPortCount(HubId hub);
    bool Port(HubId hub, int port, PortInfo& out);   // false for an unknown hub or port
    bool HubDevice(HubId hub, PortInfo& out);        // the hub's own device node (root hubs too)
    std::wstring Location(HubId hub, int port);      // "\\.\HCD0\Port3" for port 3 of a root hub

    // --- Devices.
    DeviceId AddDevice(std::shared_ptr<DevicePort> device, const DeviceSpec& spec);
    // Enumerates it as device->presence() and tells it so (Arrived: it powers up).
    bool Plug(DeviceId device, HubId hub, int port);
    bool Unplug(DeviceId device);                     // leaves at once, stays away
    bool Describe(DeviceId device, DeviceInfo& out);
    std::vector<DeviceId> Devices();
    DevicePort* Device(DeviceId device);              // the device model, for inspection
    // Holds the device's comebacks back: one that falls due while held happens when the hold ends (at
    // once, on the world's thread). Lets a test order a comeback after other events instead of guessing
    // a delay. A held comeback is dropped when the device is unplugged meanwhile.
    void HoldComebacks(DeviceId device, bool hold);
    // Waits (real milliseconds) until the device is present as `presence`; false on time-out.
    bool WaitPresent(DeviceId device, Presence presence, uint32_t timeout_ms);

    // --- What the system shows.
    struct Interface {
        std::wstring path;
        uint32_t instance = 0;
        DeviceId device = 0;
    };
    std::vector<Interface> Interfaces(int usb_type);  // present bulk devices of a class
    std::vector<wchar_t> DriveLetters();              // present removable disks, ascending
    int DiskNumberOfDrive(wchar_t letter);            // -1 when no disk has the letter
    std::wstring PnpDeviceIdOfDisk(int disk_number);  // empty when none
    DeviceId DeviceOfInstance(uint32_t instance);     // present USB device node; 0 when none
    static const wchar_t* InterfaceClass(int usb_type);  // "{6e7ac6a7-...}", null for other types

    // --- Handles: fake values, never reused. An operation on a handle fails once its device has left.
    Handle OpenInterface(const std::wstring& path);  // exclusive; case-insensitive path match
    Handle OpenVolume(wchar_t letter);               // shared
    bool Close(Handle handle);
    // I/O on a handle; each is one operation of the device, after which its Departure is taken.
    // error (optional) receives a system error number on failure.
    bool Write(Handle handle, const uint8_t* data, uint32_t length, uint32_t* moved, uint32_t* error = nullptr);
    bool Read(Handle handle, uint8_t* buffer, uint32_t length, uint32_t* moved, uint32_t* error = nullptr);
    bool Scsi(Handle handle, const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length,
              uint32_t* error = nullptr);
    DeviceId DeviceOfHandle(Handle handle);  // 0 for an unknown or closed handle

    // Device eject request for a present device node: true when the device accepted (it then leaves as
    // its Departure says); false for an unknown node or a veto.
    bool Eject(uint32_t instance);
    uint32_t EjectRequests();      // how many eject requests arrived since Reset

    // --- Notices.
    // Delivers a notice that no event caused (a duplicate, a stray removal, a wrong path): tests of the
    // notice handling use it. Delivered in order with the world's own notices.
    void InjectNotice(const Notice& notice);
    void AddListener(NoticeListener* listener);
    void RemoveListener(NoticeListener* listener);
    // A window registered for notices of a bulk class (Windows: it is posted WM_DEVICECHANGE); removable
    // disk notices go to every top-level window of the process. Null for another type.
    void* RegisterWindow(void* window, int usb_type);

    // System error numbers the emulated calls report.
    static constexpr uint32_t kErrorFileNotFound = 2;
    static constexpr uint32_t kErrorInvalidHandle = 6;
    static constexpr uint32_t kErrorGenFailure = 31;
    static constexpr uint32_t kErrorSharingViolation = 32;
    static constexpr uint32_t kErrorDeviceNotConnected = 1167;

private:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    std::unique_ptr<WorldState> state_;
};

}  // namespace emu
