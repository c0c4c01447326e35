// The Win32 back end of the USB topology seam: host controllers and hubs through their I/O controls, the
// Configuration Manager's device tree, the registry's Enum key, storage device numbers, and the WMI query
// for a disk's PNPDeviceID. The WMI query runs on a short-lived thread of its own with its own COM set-up,
// so the caller's COM apartment (the host's window thread) is never touched; it waits a bounded time for
// its row, since the caller waits for that thread.
#include <windows.h>
// windows.h first.
#include <cfgmgr32.h>
#include <initguid.h>
#include <usbioctl.h>
#include <wbemidl.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "dunvex_log.h"
#include "usb_topology.h"

// The hub I/O controls exchange these records byte-packed.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor) == 4);
// With no padding, a 4-byte connection index and an 18-byte device descriptor put the
// configuration value at 22. A one-byte speed flag puts the hub flag at 24, and after a 2-byte
// address and a 4-byte pipe count the status is at 31, its own 4 bytes ending the record at 35.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, CurrentConfigurationValue) == 22);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) == 24);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == 31);
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == 35);
static_assert(sizeof(USB_PIPE_INFO) == 11);

namespace usbtopo {

namespace {

using dunvex::LogPrintf;

constexpr int kPipeRoom = 30;  // connection information with room for 30 pipes
// How long the disk query waits for its row. The caller (the host's window thread) waits for the query's
// thread, so the wait must end.
constexpr long kQueryRowsTimeoutMs = 20000;

HANDLE AsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle OpenForIoctl(const std::wstring& name) {
    // Zero flags open the device for synchronous use, so the DeviceIoControl calls made on it pass
    // no OVERLAPPED and block until done. The caller owns the handle and gives it back through
    // Close.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(file);
}

// A name-returning hub I/O control (connection index, actual length, name at offset): asked once for the
// length, then with room for the whole record.
template <typename Record>
bool NameIoctl(Handle device, DWORD code, Record first, size_t offset, std::wstring& name) {
    DWORD returned = 0;
    // The record is both request and answer: the caller has set its port number, and the driver
    // fills in ActualLength although only one character of the name fits.
    if (!DeviceIoControl(AsHandle(device), code, &first, sizeof first, &first, sizeof first, &returned, nullptr))
        return false;
    const DWORD needed = first.ActualLength;
    // A length below the fixed record would let the copy below overrun the buffer or the character
    // count wrap around. The 64 KiB cap keeps a bogus length from causing a huge allocation.
    if (needed < sizeof first || needed > 64 * 1024) return false;
    std::vector<BYTE> buffer(needed + sizeof(WCHAR), 0);
    // The buffer is the input of the second request too, so it must carry the port number again.
    std::memcpy(buffer.data(), &first, sizeof first);
    if (!DeviceIoControl(AsHandle(device), code, buffer.data(), needed, buffer.data(), needed, &returned, nullptr))
        return false;
    const WCHAR* text = reinterpret_cast<const WCHAR*>(buffer.data() + offset);
    // The length covers the header and the terminator. With the name at offset 8, a 5-character
    // name gives 20 bytes: (20 - 8) / 2 = 6 characters, and trimming the terminator leaves 5.
    size_t chars = (needed - offset) / sizeof(WCHAR);
    while (chars > 0 && text[chars - 1] == 0) --chars;
    name.assign(text, chars);
    return true;
}

// What the WMI query thread reports.
struct QueryOutcome {
    DiskQuery result = DiskQuery::QueryFailed;
    std::wstring pnp_device_id;
};

// Releases its interface when the scope ends. The address operator exposes the raw slot without
// releasing what it holds, so fill each instance once, and don't copy one: both copies would
// release the same reference.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p != nullptr) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

// Runs on its own thread: the COM apartment it initialises is its own and ends with it.
void RunDiskQuery(uint32_t diskNumber, QueryOutcome& outcome) {
    // Only a successful initialisation may be balanced by CoUninitialize, so this failure returns
    // before reaching it.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        outcome.result = DiskQuery::ComInitFailed;
        return;
    }
    // The lambda gives the interface pointers a scope of their own: whichever return is taken,
    // they are released before CoUninitialize below. Releasing them after it would call into a COM
    // that is already shut down.
    [&] {
        HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
        // COM security is set once per process. RPC_E_TOO_LATE means it is already in place, set
        // by the host or by an earlier query, and the query goes on with those settings.
        if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
            outcome.result = DiskQuery::ComSecurityFailed;
            return;
        }
        ComPtr<IWbemLocator> locator;
        hr = CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                              IID_IWbemLocator, reinterpret_cast<void**>(&locator));
        if (FAILED(hr)) {
            outcome.result = DiskQuery::ConnectFailed;
            return;
        }
        ComPtr<IWbemServices> services;
        BSTR space = SysAllocString(L"root\\cimv2");
        hr = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
        // Freed before the result is tested, so the failure path doesn't leak it.
        SysFreeString(space);
        if (FAILED(hr)) {
            outcome.result = DiskQuery::ConnectFailed;
            return;
        }
        // Without the blanket the query may still be answered (an in-process service needs none); when it
        // is not, the query's own failure ends the search.
        hr = CoSetProxyBlanket(services.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        if (FAILED(hr)) LogPrintf("CoSetProxyBlanket: 0x%08lx\r\n", static_cast<unsigned long>(hr));
        ComPtr<IEnumWbemClassObject> rows;
        BSTR language = SysAllocString(L"WQL");
        BSTR query = SysAllocString(DiskDriveQuery(diskNumber).c_str());
        // With WBEM_FLAG_RETURN_IMMEDIATELY the call doesn't wait for the query to finish, so
        // success here doesn't prove that it ran; later errors surface in Next. Forward-only is
        // enough because a single row is read.
        hr = services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                 &rows);
        SysFreeString(query);
        SysFreeString(language);
        if (FAILED(hr) || rows.p == nullptr) {
            outcome.result = DiskQuery::QueryFailed;
            return;
        }
        ComPtr<IWbemClassObject> row;
        ULONG count = 0;
        hr = rows->Next(kQueryRowsTimeoutMs, 1, &row, &count);
        if (hr == WBEM_S_TIMEDOUT) LogPrintf("pEnumerator->Next: time out\r\n");
        // A time-out and an empty result are success codes, so FAILED alone would let them
        // through; the row count catches both. They end as QueryFailed, like a real error.
        if (FAILED(hr) || count == 0 || row.p == nullptr) {
            outcome.result = DiskQuery::QueryFailed;
            return;
        }
        VARIANT value;
        VariantInit(&value);
        hr = row->Get(L"PNPDeviceID", 0, &value, nullptr, nullptr);
        // Get can succeed with a null variant, so the type is checked before the string is
        // touched. An empty string also counts as NoValue.
        if (SUCCEEDED(hr) && value.vt == VT_BSTR && value.bstrVal != nullptr && value.bstrVal[0] != 0) {
            outcome.pnp_device_id = value.bstrVal;
            outcome.result = DiskQuery::Ok;
        } else {
            outcome.result = DiskQuery::NoValue;
        }
        VariantClear(&value);
    }();
    CoUninitialize();
}

// Holds no state of its own: open handles stay with the caller. A method that fails returns before
// writing its output parameter, so the caller's old value survives.
class Win32Topology final : public Topology {
public:
    Handle OpenHostController(int index) override {
        return OpenForIoctl(L"\\\\.\\HCD" + std::to_wstring(index));
    }

    bool RootHubName(Handle controller, std::wstring& name) override {
        DWORD returned = 0;
        USB_ROOT_HUB_NAME first = {};
        // Unlike the port requests, this one takes no input, so it can't go through NameIoctl, but
        // it follows the same steps: ask for the length, check it, then fetch the whole name.
        if (!DeviceIoControl(AsHandle(controller), IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &first, sizeof first,
                             &returned, nullptr))
            return false;
        const DWORD needed = first.ActualLength;
        if (needed < sizeof first || needed > 64 * 1024) return false;
        std::vector<BYTE> buffer(needed + sizeof(WCHAR), 0);
        if (!DeviceIoControl(AsHandle(controller), IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, buffer.data(), needed,
                             &returned, nullptr))
            return false;
        const WCHAR* text = reinterpret_cast<const USB_ROOT_HUB_NAME*>(buffer.data())->RootHubName;
        size_t chars = (needed - offsetof(USB_ROOT_HUB_NAME, RootHubName)) / sizeof(WCHAR);
        while (chars > 0 && text[chars - 1] == 0) --chars;
        name.assign(text, chars);
        return true;
    }

    Handle OpenHub(const std::wstring& hub_name) override { return OpenForIoctl(L"\\\\.\\" + hub_name); }

    bool HubPortCount(Handle hub, uint32_t* ports) override {
        USB_NODE_INFORMATION node = {};
        DWORD returned = 0;
        if (!DeviceIoControl(AsHandle(hub), IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node,
                             &returned, nullptr))
            return false;
        *ports = node.u.HubInformation.HubDescriptor.bNumberOfPorts;
        return true;
    }

    bool PortConnection(Handle hub, uint32_t port, ConnectionInfo& info) override {
        // The record ends in a list with one entry per open pipe. Room for 30 makes 35 + 30 * 11 =
        // 365 bytes, although only the fixed part is read below.
        std::vector<BYTE> buffer(sizeof(USB_NODE_CONNECTION_INFORMATION) + kPipeRoom * sizeof(USB_PIPE_INFO), 0);
        auto* connection = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(buffer.data());
        connection->ConnectionIndex = port;
        DWORD returned = 0;
        if (!DeviceIoControl(AsHandle(hub), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(),
                             DWORD(buffer.size()), buffer.data(), DWORD(buffer.size()), &returned, nullptr))
            return false;
        // Only DeviceConnected counts. An empty port, or one whose device failed to enumerate,
        // still returns true from this method, with connected false.
        info.connected = connection->ConnectionStatus == DeviceConnected;
        info.is_hub = connection->DeviceIsHub != 0;
        info.configuration_value = connection->CurrentConfigurationValue;
        info.vendor_id = connection->DeviceDescriptor.idVendor;
        info.product_id = connection->DeviceDescriptor.idProduct;
        return true;
    }

    bool PortDriverKey(Handle hub, uint32_t port, std::wstring& key) override {
        USB_NODE_CONNECTION_DRIVERKEY_NAME first = {};
        first.ConnectionIndex = port;
        return NameIoctl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, first,
                         offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName), key);
    }

    bool PortHubName(Handle hub, uint32_t port, std::wstring& name) override {
        USB_NODE_CONNECTION_NAME first = {};
        first.ConnectionIndex = port;
        return NameIoctl(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, first, offsetof(USB_NODE_CONNECTION_NAME, NodeName),
                         name);
    }

    void Close(Handle handle) override {
        // Accepts kNoHandle, so the result of a failed open can be passed here.
        if (handle != kNoHandle) CloseHandle(AsHandle(handle));
    }

    bool TreeRoot(DevNode* node) override {
        DEVINST root = 0;
        // A null device id selects the root of the device tree.
        if (CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return false;
        *node = root;
        return true;
    }
    // Yields the first child only; the others are reached by calling TreeSibling repeatedly until
    // it returns false.
    bool TreeChild(DevNode node, DevNode* child) override { return Step(CM_Get_Child, node, child); }
    bool TreeSibling(DevNode node, DevNode* sibling) override { return Step(CM_Get_Sibling, node, sibling); }
    bool TreeParent(DevNode node, DevNode* parent) override { return Step(CM_Get_Parent, node, parent); }

    bool NodeDriverKey(DevNode node, std::wstring& key) override {
        WCHAR buffer[512] = {};
        // The length is in bytes and leaves out the last character: 1024 - 2 = 1022. That
        // character stays zero, so the text is terminated even if the value fills the rest.
        ULONG length = sizeof buffer - sizeof(WCHAR);
        if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_DRIVER, nullptr, buffer, &length, 0) != CR_SUCCESS)
            return false;
        key = buffer;
        return true;
    }

    bool NodeDeviceId(DevNode node, std::wstring& id) override {
        WCHAR buffer[512] = {};  // the 1024-byte device-id buffer
        // This length counts characters, not bytes, and again leaves one for the terminator.
        if (CM_Get_Device_IDW(node, buffer, 511, 0) != CR_SUCCESS) return false;
        id = buffer;
        return true;
    }

    bool ParentIdPrefix(const std::wstring& device_id, std::wstring& value) override {
        HKEY key = nullptr;
        // The backslashes inside the device id act as key separators, so the id leads straight
        // down to the key of that one instance.
        const std::wstring path = L"SYSTEM\\CurrentControlSet\\Enum\\" + device_id;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
        WCHAR buffer[512] = {};
        DWORD type = 0, length = sizeof buffer - sizeof(WCHAR);
        const LONG status =
            RegQueryValueExW(key, L"ParentIdPrefix", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_SZ) return false;
        value = buffer;
        return true;
    }

    bool DriveDiskNumber(wchar_t letter, uint32_t* disk_number) override {
        const wchar_t name[] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
        // Without a trailing backslash the name opens the volume itself, not its root directory.
        // Asking for no access rights is enough for the device number query and needs no
        // administrator rights.
        HANDLE volume = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE) return false;
        STORAGE_DEVICE_NUMBER number = {};
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                                        &returned, nullptr);
        CloseHandle(volume);
        // Only a disk's number is a physical drive number; a CD-ROM unit's counts CD-ROM units.
        if (!ok || number.DeviceType != FILE_DEVICE_DISK) return false;
        *disk_number = number.DeviceNumber;
        return true;
    }

    DiskQuery DiskPnpDeviceId(uint32_t disk_number, std::wstring& pnp_device_id) override {
        QueryOutcome outcome;
        try {
            // The worker writes straight into this stack frame through std::ref, so the join must
            // come before outcome is read or goes out of scope. It also makes the access safe
            // without a lock.
            std::thread worker(RunDiskQuery, disk_number, std::ref(outcome));
            worker.join();
        } catch (const std::system_error&) {
            // No thread for the query: COM cannot be set up for it, and no exception leaves the library.
            return DiskQuery::ComInitFailed;
        }
        if (outcome.result == DiskQuery::Ok) pnp_device_id = outcome.pnp_device_id;
        return outcome.result;
    }

    // The leading :: picks the Win32 function; without it the method would call itself.
    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

private:
    // Works for the child, sibling and parent calls because they share one signature.
    static bool Step(CONFIGRET(WINAPI* step)(PDEVINST, DEVINST, ULONG), DevNode node, DevNode* next) {
        DEVINST found = 0;
        if (step(&found, node, 0) != CR_SUCCESS) return false;
        *next = found;
        return true;
    }
};

}  // namespace

Topology& Backend() {
    // Built on the first call and kept until the process exits, so callers may hold on to the
    // reference.
    static Win32Topology topology;
    return topology;
}

}  // namespace usbtopo
