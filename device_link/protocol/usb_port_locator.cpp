#include "usb_port_locator.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "dunvex.h"
#include "dunvex_log.h"

namespace dunvex {

namespace {

using usbtopo::ConnectionInfo;
using usbtopo::DevNode;
using usbtopo::DiskQuery;
using usbtopo::Handle;
using usbtopo::Topology;

constexpr uint32_t kNoParentIdPrefixPauseMs = 1000;

std::atomic<uint8_t> g_driveAttachFlags[26];
std::mutex g_locatorLock;

int LetterIndex(wchar_t letter) { return letter >= L'A' && letter <= L'Z' ? int(letter - L'A') : -1; }

wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; }

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// The beginning of text equals candidate, without regard to case. An empty candidate matches nothing.
bool BeginsWithNoCase(const std::wstring& text, const std::wstring& candidate) {
    if (candidate.empty() || text.size() < candidate.size()) return false;
    return EqualNoCase(text.substr(0, candidate.size()), candidate);
}

std::wstring LastComponent(const std::wstring& id) {
    const size_t slash = id.find_last_of(L'\\');
    return slash == std::wstring::npos ? id : id.substr(slash + 1);
}

std::wstring PortPart(uint32_t port) { return L"\\Port" + std::to_wstring(port); }

class HandleCloser {
public:
    HandleCloser(Topology& topology, Handle handle) : topology_(topology), handle_(handle) {}
    ~HandleCloser() {
        if (handle_ != usbtopo::kNoHandle) topology_.Close(handle_);
    }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    Topology& topology_;
    Handle handle_;
};

// How many walks a search of the device tree makes at most: boards come and go on other ports at any moment,
// and a walk whose place leaves the tree under it starts again from the root.
constexpr int kTreeWalks = 4;

enum class TreeWalk { Found, Absent, LostPlace };

// One walk of the whole device tree (first child, then siblings, then up) for the device instance whose
// driver key equals key; fills id with its device id.
TreeWalk WalkTreeForDriverKey(Topology& topology, const std::wstring& key, std::wstring& id) {
    DevNode root = 0;
    if (!topology.TreeRoot(&root)) return TreeWalk::Absent;
    DevNode node = root;
    for (;;) {
        std::wstring nodeKey;
        if (topology.NodeDriverKey(node, nodeKey) && EqualNoCase(nodeKey, key))
            return topology.NodeDeviceId(node, id) && !id.empty() ? TreeWalk::Found : TreeWalk::Absent;
        DevNode next = 0;
        if (topology.TreeChild(node, &next)) {
            node = next;
            continue;
        }
        for (;;) {
            if (node == root) return TreeWalk::Absent;
            if (topology.TreeSibling(node, &next)) {
                node = next;
                break;
            }
            // Every node but the root has a parent while it is in the tree: this one left under the walk,
            // and with it the way on to the nodes not yet seen.
            if (!topology.TreeParent(node, &next)) return TreeWalk::LostPlace;
            node = next;
        }
    }
}

// The device instance whose driver key equals key, present in the device tree; fills id with its device id.
bool FindDeviceIdByDriverKey(Topology& topology, const std::wstring& key, std::wstring& id) {
    if (key.empty()) return false;
    for (int walk = 0; walk < kTreeWalks; ++walk) {
        switch (WalkTreeForDriverKey(topology, key, id)) {
        case TreeWalk::Found:
            return true;
        case TreeWalk::Absent:
            return false;
        case TreeWalk::LostPlace:
            break;
        }
    }
    return false;
}

enum class PnpTail { Ok, ComFailed, Failed };

// Drive letter to the last component of its disk's PNPDeviceID.
PnpTail DrivePnpTail(Topology& topology, wchar_t letter, std::wstring& tail) {
    uint32_t disk = 0;
    if (!topology.DriveDiskNumber(letter, &disk)) {
        LogPrintf("GetPNPDriverIDByDriverName: res\r\n");
        return PnpTail::Failed;
    }
    std::wstring id;
    switch (topology.DiskPnpDeviceId(disk, id)) {
    case DiskQuery::ComInitFailed:
        LogPrintf("TV_AttachUSB: FAILED\r\n");
        return PnpTail::ComFailed;
    case DiskQuery::ComSecurityFailed:
        LogPrintf("TV_AttachUSB: CoInitializeSecurity\r\n");
        return PnpTail::ComFailed;
    case DiskQuery::ConnectFailed:
        LogPrintf("pLoc->ConnectServer\r\n");
        return PnpTail::Failed;
    case DiskQuery::QueryFailed:
        LogPrintf("objWMIService->ExecQuery\r\n");
        return PnpTail::Failed;
    case DiskQuery::NoValue:
        LogPrintf("vtProp.bstrVal == NULL\r\n");
        return PnpTail::Failed;
    case DiskQuery::Ok:
        break;
    }
    if (id.empty()) {
        LogPrintf("vtProp.bstrVal == NULL\r\n");
        return PnpTail::Failed;
    }
    tail = LastComponent(id);
    return PnpTail::Ok;
}

// One walk over the host controllers and their hubs: to find the port of a disk (locate), to check a
// disk's product (current-flag check), or to count the product's devices.
class PortWalk {
public:
    enum class Purpose { Locate, LocateInterface, CurrentCheck, Count };

    PortWalk(Topology& topology, Purpose purpose) : topology_(topology), purpose_(purpose) {}

    std::wstring pnp_tail;   // locate and current-flag check
    std::wstring instance_id;  // interface locate
    wchar_t drive_letter = 0;
    unsigned vid = 0, pid = 0;

    bool not_current = false;
    unsigned count = 0;
    std::wstring location;

    // The device's port number (> 0) when found, else 0.
    int Run() {
        int result = 0;
        for (int n = 0; n < usbtopo::kHostControllers; ++n) {
            const Handle controller = topology_.OpenHostController(n);
            if (controller == usbtopo::kNoHandle) continue;
            std::wstring rootHub;
            bool named = false;
            {
                HandleCloser closer(topology_, controller);
                named = topology_.RootHubName(controller, rootHub);
            }
            if (!named) continue;
            location = L"\\\\.\\HCD" + std::to_wstring(n);
            result = WalkHub(rootHub);
            if (result > 0) return result;
        }
        return result;
    }

private:
    // > 0: the device's port; 0: not on this hub; < 0: the walk fails.
    int WalkHub(const std::wstring& hubName) {
        const Handle hub = topology_.OpenHub(hubName);
        if (hub == usbtopo::kNoHandle) {
            LogPrintf("CreateFile hHubDevice null \r\n");
            return 0;
        }
        HandleCloser closer(topology_, hub);
        uint32_t ports = 0;
        if (!topology_.HubPortCount(hub, &ports)) {
            LogPrintf("DeviceIoControl fail \r\n");
            return 0;
        }
        for (uint32_t port = 1; port <= ports; ++port) {
            ConnectionInfo info;
            if (!topology_.PortConnection(hub, port, info)) {
                LogPrintf("DeviceIoControl NULL \r\n");
                continue;
            }
            if (!info.connected) continue;
            if (purpose_ == Purpose::Count) {
                if (Counts(info)) ++count;
            } else {
                const int examined = Examine(hub, port, info);
                if (examined > 0) return examined;
                if (examined < 0) return 0;
            }
            if (info.is_hub) {
                std::wstring childHub;
                if (!topology_.PortHubName(hub, port, childHub)) continue;
                const std::wstring saved = location;
                location += PortPart(port);
                const int found = WalkHub(childHub);
                if (found > 0) return found;
                location = saved;
            }
        }
        return 0;
    }

    bool Counts(const ConnectionInfo& info) const {
        if (info.configuration_value == 0 || info.is_hub || info.vendor_id != vid) return false;
        if (info.product_id == pid) return true;
        for (unsigned always : kAlwaysCountedPids)
            if (info.product_id == always) return true;
        return false;
    }

    // Compares the device on a port with the disk. > 0: it is the disk's device; 0: not; < 0: fail.
    int Examine(Handle hub, uint32_t port, const ConnectionInfo& info) {
        std::wstring driverKey, deviceId;
        topology_.PortDriverKey(hub, port, driverKey);
        const bool hasId = FindDeviceIdByDriverKey(topology_, driverKey, deviceId);
        if (purpose_ == Purpose::LocateInterface) {
            // The interface belongs to the device node itself: its id is the one the path names.
            if (!hasId || !EqualNoCase(deviceId, instance_id)) return 0;
            location += PortPart(port);
            return int(port);
        }

        std::wstring candidate;
        if (purpose_ == Purpose::CurrentCheck) {
            if (!hasId) {
                LogPrintf("deviceDesc NULL \r\n");
                return -1;
            }
            candidate = LastComponent(deviceId);
        } else if (!hasId || !topology_.ParentIdPrefix(deviceId, candidate)) {
            // A device with a serial number has no ParentIdPrefix: its children are named after it.
            LogPrintf("GetLastError\r\n");
            const int index = LetterIndex(drive_letter);
            if (index >= 0) g_driveAttachFlags[index] = 1;
            LogPrintf("USBName:%c, idex:%d, attachUSB_state:%d\r\n", char(drive_letter), index, 1);
            topology_.Sleep(kNoParentIdPrefixPauseMs);
            LogPrintf("NULL\r\n");
            if (!hasId) {
                // The device on this port left the device tree (its port has not caught up yet): it is
                // not the disk's device, and the walk goes on to the other ports.
                LogPrintf("deviceDesc 22 NULL \r\n");
                return 0;
            }
            candidate = LastComponent(deviceId);
        }
        if (!BeginsWithNoCase(pnp_tail, candidate)) return 0;
        location += PortPart(port);
        if (purpose_ == Purpose::CurrentCheck && info.vendor_id != vid && info.product_id != pid) not_current = true;
        return int(port);
    }

    Topology& topology_;
    Purpose purpose_;
};

}  // namespace

void ClearDriveAttachFlag(wchar_t letter) {
    const int index = LetterIndex(letter);
    if (index >= 0) g_driveAttachFlags[index] = 0;
}

void ClearDriveAttachFlags() {
    for (auto& flag : g_driveAttachFlags) flag = 0;
}

int LocateUsbPort(Topology& topology, const wchar_t* drive_path, std::wstring& location) {
    if (drive_path == nullptr) return 0;
    std::lock_guard<std::mutex> lock(g_locatorLock);
    PortWalk walk(topology, PortWalk::Purpose::Locate);
    walk.drive_letter = drive_path[0];
    switch (DrivePnpTail(topology, drive_path[0], walk.pnp_tail)) {
    case PnpTail::ComFailed:
        LogPrintf("TV_AttachUSB: Init_Com\r\n");
        return 0;
    case PnpTail::Failed:
        LogPrintf("TV_AttachUSB: GetPNPDriverIDByDriverName TV_FAIL\r\n");
        return 0;
    case PnpTail::Ok:
        break;
    }
    const int port = walk.Run();
    if (port <= 0) {
        LogPrintf("TV_AttachUSB: EnumerateHostControllers hostRet <= 0\r\n");
        return port;
    }
    location = walk.location;
    return port;
}

int LocateUsbPort(const wchar_t* drive_path, std::wstring& location) {
    return LocateUsbPort(usbtopo::Backend(), drive_path, location);
}

std::wstring InstanceIdOfInterfacePath(const std::wstring& interface_path) {
    // "\\?\" or "\\.\", the instance id with '#' for '\', then "#{class}".
    if (interface_path.size() < 4 || interface_path[0] != L'\\' || interface_path[1] != L'\\' ||
        interface_path[3] != L'\\')
        return {};
    const size_t classPart = interface_path.rfind(L"#{");
    if (classPart == std::wstring::npos || classPart <= 4) return {};
    std::wstring id = interface_path.substr(4, classPart - 4);
    for (wchar_t& c : id)
        if (c == L'#') c = L'\\';
    return id;
}

int LocateInterfacePort(Topology& topology, const wchar_t* interface_path, std::wstring& location) {
    if (interface_path == nullptr) return 0;
    const std::wstring instance = InstanceIdOfInterfacePath(interface_path);
    if (instance.empty()) return 0;
    std::lock_guard<std::mutex> lock(g_locatorLock);
    PortWalk walk(topology, PortWalk::Purpose::LocateInterface);
    walk.instance_id = instance;
    const int port = walk.Run();
    if (port > 0) location = walk.location;
    return port;
}

int LocateInterfacePort(const wchar_t* interface_path, std::wstring& location) {
    return LocateInterfacePort(usbtopo::Backend(), interface_path, location);
}

unsigned CountProductDevices(Topology& topology, unsigned pid, unsigned vid) {
    std::lock_guard<std::mutex> lock(g_locatorLock);
    PortWalk walk(topology, PortWalk::Purpose::Count);
    walk.vid = vid;
    walk.pid = pid;
    walk.Run();
    return walk.count;
}

unsigned IsOtherProduct(Topology& topology, const wchar_t* drive_path, unsigned pid, unsigned vid) {
    if (drive_path == nullptr) return 0;
    std::lock_guard<std::mutex> lock(g_locatorLock);
    PortWalk walk(topology, PortWalk::Purpose::CurrentCheck);
    walk.drive_letter = drive_path[0];
    walk.vid = vid;
    walk.pid = pid;
    switch (DrivePnpTail(topology, drive_path[0], walk.pnp_tail)) {
    case PnpTail::ComFailed:
        LogPrintf("TV_DriverName_IsCurrentFlag: Init_Com\r\n");
        return 0;
    case PnpTail::Failed:
        LogPrintf("TV_DriverName_IsCurrentFlag: GetPNPDriverIDByDriverName fail\r\n");
        return 0;
    case PnpTail::Ok:
        break;
    }
    if (walk.Run() > 0 && walk.not_current) {
        LogPrintf("TV_DriverName_IsCurrentFlag: The driver name is no current pid and  vid\r\n");
        return 1;
    }
    return 0;
}

}  // namespace dunvex

using namespace dunvex;

DUNVEX_API unsigned int TV_DriverName_IsCurrentFlag(wchar_t* drive_path, unsigned int pid, unsigned int vid) {
    return IsOtherProduct(usbtopo::Backend(), drive_path, pid, vid);
}

DUNVEX_API unsigned int TV_GetUSB_Num(unsigned int pid, unsigned int vid) {
    return CountProductDevices(usbtopo::Backend(), pid, vid);
}

DUNVEX_API unsigned int TV_Get_AttachUSB_flag(wchar_t* drive_path) {
    if (drive_path == nullptr) return 0;
    const int index = LetterIndex(drive_path[0]);
    return index >= 0 ? g_driveAttachFlags[index].load() : 0;
}
