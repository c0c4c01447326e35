// The seam under dunvex's USB port locator: every operating-system call that looks at the USB tree, the
// device tree, the registry or the disks goes through one Topology. The shipped library links the Win32
// back end (usb_topology_win32.cpp); the emulated variant links the emulator's back end instead. Exactly
// one back end defines usbtopo::Backend() per link.
//
// What lies above the seam (the port walk, location strings, the device-tree search, matching, counting,
// the logging) is one code for both back ends. Portable: no windows.h here, so the emulator builds natively.
#pragma once

#include <cstdint>
#include <string>

namespace usbtopo {

// An open host controller or hub (a HANDLE value on Windows); -1 is none.
using Handle = intptr_t;
constexpr Handle kNoHandle = -1;

// A node of the system's device tree (a device instance handle on Windows).
using DevNode = uint32_t;

constexpr int kHostControllers = 20;  // "\\.\HCD0" .. "\\.\HCD19"

// What a hub reports about one of its ports.
struct ConnectionInfo {
    bool connected = false;            // a device is connected and enumerated on the port
    bool is_hub = false;               // the device is itself a hub
    uint8_t configuration_value = 0;   // current configuration; 0 = not configured
    uint16_t vendor_id = 0;            // device descriptor idVendor
    uint16_t product_id = 0;           // device descriptor idProduct
};

// Outcome of the disk query (the WMI query on Windows, with its own COM set-up).
enum class DiskQuery {
    Ok,
    ComInitFailed,      // COM could not be initialised for the query
    ComSecurityFailed,  // process security could not be set (and was not set before)
    ConnectFailed,      // the locator could not connect to the system's management namespace
    QueryFailed,        // the query could not be run, or found no disk drive
    NoValue,            // the disk drive has no PNPDeviceID value
};

class Topology {
public:
    virtual ~Topology() = default;

    // --- USB tree. Open "\\.\HCD<index>" (write access, write sharing); kNoHandle when absent.
    virtual Handle OpenHostController(int index) = 0;
    // The name of a controller's root hub (without the "\\.\" prefix).
    virtual bool RootHubName(Handle controller, std::wstring& name) = 0;
    // Open "\\.\" + hub name (write access, write sharing); kNoHandle on failure.
    virtual Handle OpenHub(const std::wstring& hub_name) = 0;
    // Number of downstream ports (node information); false on failure.
    virtual bool HubPortCount(Handle hub, uint32_t* ports) = 0;
    // Connection information of port 1..count; false on failure.
    virtual bool PortConnection(Handle hub, uint32_t port, ConnectionInfo& info) = 0;
    // Driver key name of the device on a port (its software key, as the device tree also reports it).
    virtual bool PortDriverKey(Handle hub, uint32_t port, std::wstring& key) = 0;
    // Name of the hub connected to a port (without the "\\.\" prefix).
    virtual bool PortHubName(Handle hub, uint32_t port, std::wstring& name) = 0;
    virtual void Close(Handle handle) = 0;

    // --- Device tree: navigation and two properties of a node. False when there is no such node/value.
    virtual bool TreeRoot(DevNode* node) = 0;
    virtual bool TreeChild(DevNode node, DevNode* child) = 0;
    virtual bool TreeSibling(DevNode node, DevNode* sibling) = 0;
    virtual bool TreeParent(DevNode node, DevNode* parent) = 0;
    virtual bool NodeDriverKey(DevNode node, std::wstring& key) = 0;
    // Device instance id, e.g. "USB\VID_1234&PID_038D\6&2A3B1C4&0&2".
    virtual bool NodeDeviceId(DevNode node, std::wstring& id) = 0;

    // --- Registry: the "ParentIdPrefix" value under SYSTEM\CurrentControlSet\Enum\<device id> of the local
    // machine. False when the key or the value is missing.
    virtual bool ParentIdPrefix(const std::wstring& device_id, std::wstring& value) = 0;

    // --- Disks. Storage device number of drive "<letter>:" (opened with no access rights, read and
    // write sharing); false on failure.
    virtual bool DriveDiskNumber(wchar_t letter, uint32_t* disk_number) = 0;
    // PNPDeviceID of the first disk drive whose DeviceID is like '%PHYSICALDRIVE<disk_number>'
    // (see DiskDriveQuery and DeviceIdIsDisk below). The back end owns any COM set-up it needs; it never
    // changes the calling thread's COM state.
    virtual DiskQuery DiskPnpDeviceId(uint32_t disk_number, std::wstring& pnp_device_id) = 0;

    // The locator's pause for a device whose instance has no ParentIdPrefix.
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The back end linked into this binary.
Topology& Backend();

// The WQL text of the disk query for a storage device number.
inline std::wstring DiskDriveQuery(uint32_t disk_number) {
    return L"SELECT * FROM Win32_DiskDrive where DeviceID like '%PHYSICALDRIVE" + std::to_wstring(disk_number) +
           L"'";
}

// What the query's LIKE '%PHYSICALDRIVE<n>' selects: a DeviceID that ends in "PHYSICALDRIVE<n>" (case is
// ignored, as WQL does), so disk 1 does not select "\\.\PHYSICALDRIVE11". For back ends that answer the
// query without a query engine.
inline bool DeviceIdIsDisk(const std::wstring& device_id, uint32_t disk_number) {
    const std::wstring tail = L"PHYSICALDRIVE" + std::to_wstring(disk_number);
    if (device_id.size() < tail.size()) return false;
    const size_t start = device_id.size() - tail.size();
    for (size_t i = 0; i < tail.size(); ++i) {
        wchar_t c = device_id[start + i];
        if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
        if (c != tail[i]) return false;
    }
    return true;
}

}  // namespace usbtopo
