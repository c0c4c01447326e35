// Win32 back end of the device I/O seam: SetupAPI for the present interfaces of a vendor bulk class,
// overlapped files for the bulk pipes (every transfer waits a bounded time, then is cancelled), volumes
// for the removable disks with their adapter's limits read once per open, SCSI pass-through I/O controls,
// Configuration Manager for eject and node states, and device-interface notifications for windows.
#include "device_io_win32.h"

// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <devioctl.h>
#include <devpropdef.h>
#include <ntddscsi.h>
#include <setupapi.h>
#include <winioctl.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace usbio {

namespace {

// Interface class of each vendor bulk type; type 2 (removable disk) has none.
const GUID kClass0 = {0x6E7AC6A7, 0x1A4C, 0x4A72, {0x83, 0x54, 0x89, 0x95, 0x11, 0xF8, 0x13, 0x51}};
const GUID kClass1 = {0xD48E4DDE, 0x4D5C, 0x4179, {0x81, 0x9A, 0x39, 0xE9, 0x14, 0xA7, 0x0B, 0xDC}};
const GUID kClass3 = {0xB367BEE1, 0xCCF3, 0x471B, {0xBC, 0xA9, 0x62, 0x92, 0x83, 0x80, 0xFB, 0x78}};
const GUID kClass4 = {0x06265C73, 0x881F, 0x4A17, {0x92, 0x16, 0x9F, 0x6A, 0x24, 0x11, 0xD5, 0xD5}};

// When a device node last arrived (a FILETIME; systems before Windows 8 do not keep it).
const DEVPROPKEY kLastArrivalDate = {
    {0x83da6326, 0x97a6, 0x4088, {0x94, 0x53, 0xa1, 0x92, 0x3f, 0x57, 0x3b, 0x29}}, 102};

// Type 2 and every number without a case give nullptr, which EnumerateInterfaces turns into false
// and RegisterNotification into nullptr before either asks the system for anything.
const GUID* InterfaceClass(int usb_type) {
    switch (usb_type) {
    case 0: return &kClass0;
    case 1: return &kClass1;
    case 3: return &kClass3;
    case 4: return &kClass4;
    default: return nullptr;
    }
}

// Direct pass-through: the request with room for sense data from offset 48; 144 bytes in and out.
struct DirectRequest {
    SCSI_PASS_THROUGH_DIRECT header;
    // Follows the 44-byte header, so that sense starts at 48; 48 + 96 gives the 144 bytes.
    ULONG filler;
    UCHAR sense[96];
};
// Buffered pass-through: sense from offset 48 (32 bytes), data from offset 80 (192 bytes).
constexpr ULONG kBufferedSense = 32;
struct BufferedRequest {
    SCSI_PASS_THROUGH header;
    ULONG filler;
    UCHAR sense[kBufferedSense];
    UCHAR data[win32::kBufferedDataRoom];
};
// 80 bytes up to data plus its 192 bytes; SendBuffered offers this whole size for the reply.
constexpr DWORD kBufferedOut = 272;

// The driver reads these structures by byte position, so a shifted field would send a malformed
// request. The sizes assume 4-byte pointers: a 64-bit build stops here, because the direct
// header's DataBuffer pointer would widen it past 44 bytes.
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(sizeof(SCSI_PASS_THROUGH) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 28);
static_assert(offsetof(DirectRequest, sense) == 48);
static_assert(sizeof(DirectRequest) == 144);
static_assert(offsetof(BufferedRequest, sense) == 48);
static_assert(offsetof(BufferedRequest, data) == 80);
static_assert(sizeof(BufferedRequest) == kBufferedOut);
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);
// QueryAdapterLimits counts on these positions when it decides whether a short reply still holds
// the three limits.
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, MaximumTransferLength) == 8);
static_assert(offsetof(STORAGE_ADAPTER_DESCRIPTOR, AlignmentMask) == 16);

HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(handle);
}

// The result is used as a divisor and, less one, as an alignment mask, so it must not be zero.
uint32_t PageSize() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwPageSize != 0 ? info.dwPageSize : 4096;
}

// A SetupAPI device list, destroyed on every path.
class DeviceList {
public:
    explicit DeviceList(HDEVINFO list) : list_(list) {}
    ~DeviceList() {
        if (list_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(list_);
    }
    // The list has one owner; a copy would destroy it a second time.
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    HDEVINFO get() const { return list_; }
    bool valid() const { return list_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO list_;
};

// A kernel handle closed on every path.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() {
        // Both "no handle" values are checked because CreateEventW reports failure with null and
        // CreateFileW with INVALID_HANDLE_VALUE.
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// One read or write on a handle opened for overlapped I/O. A request still pending after the bulk time-out
// is cancelled, and the call returns only once the request has ended (the buffer and the OVERLAPPED are in
// use until then). Bytes that moved before a cancel count as moved.
bool Transfer(HANDLE file, bool write, void* buffer, uint32_t length, uint32_t* moved) {
    *moved = 0;
    // Manual reset matters: the wait below and GetOverlappedResult can both wait on this event,
    // and an auto-reset event would be cleared by the first of them.
    ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (event.get() == nullptr) return false;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.get();
    // The byte count pointer is null because an overlapped call may return before the count is
    // known; GetOverlappedResult supplies it for both outcomes.
    BOOL started = write ? WriteFile(file, buffer, length, nullptr, &overlapped)
                         : ReadFile(file, buffer, length, nullptr, &overlapped);
    // Any other error means the request was not queued, so there is nothing to wait for or cancel.
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    // A call that finished at once skips the wait. CancelIoEx merely asks for the cancel, and the
    // request may still complete normally in the meantime, so its own result is not used.
    if (!started && WaitForSingleObject(event.get(), win32::BulkTimeoutMs()) != WAIT_OBJECT_0)
        CancelIoEx(file, &overlapped);
    DWORD n = 0;
    // TRUE blocks until the request has really ended. Returning earlier would free the event and
    // the stack OVERLAPPED while the driver could still write to them.
    BOOL done = GetOverlappedResult(file, &overlapped, &n, TRUE);
    *moved = n;
    // A transfer cut short still returns true if it moved something: 512 of 4096 bytes before the
    // cancel gives true with *moved = 512. Callers have to compare *moved with the length they
    // asked for.
    return done != FALSE || n != 0;
}

// The adapter behind an opened volume, as its storage adapter descriptor tells.
win32::AdapterLimits QueryAdapterLimits(HANDLE volume) {
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageAdapterProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_ADAPTER_DESCRIPTOR adapter = {};
    DWORD returned = 0;
    // A reply counts only if it reaches the end of AlignmentMask, 16 + 4 = 20 bytes. The two
    // maximums lie before that point, so 20 bytes cover all three limits; a shorter reply is
    // treated like a failed query.
    if (!DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &adapter, sizeof adapter,
                         &returned, nullptr) ||
        returned < offsetof(STORAGE_ADAPTER_DESCRIPTOR, AlignmentMask) + sizeof adapter.AlignmentMask)
        return win32::UnknownAdapterLimits(PageSize());
    win32::AdapterLimits limits;
    limits.alignment_mask = adapter.AlignmentMask;
    limits.max_transfer = adapter.MaximumTransferLength;
    limits.max_physical_pages = adapter.MaximumPhysicalPages;
    return limits;
}

// Backend() hands the same object to every caller, so methods may run on several threads at once.
// The one state they share is adapters_: OpenVolume fills it, SendDirect reads it through LimitsOf
// and Close removes the entry.
class Win32DeviceIo final : public DeviceIo {
public:
    bool EnumerateInterfaces(int usb_type, std::vector<Interface>& out) override {
        const GUID* klass = InterfaceClass(usb_type);
        if (klass == nullptr) return false;
        DeviceList list(SetupDiGetClassDevsW(klass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (!list.valid()) return false;
        // Shared by two of the callbacks below: the first fills it for an index and the detail
        // callback reads it for that same index. This works because CollectInterfaces calls them
        // in that order before it moves on.
        SP_DEVICE_INTERFACE_DATA interface = {};
        // The second callback reads GetLastError, so it has to run straight after the failed
        // enumeration, before another system call can replace the error.
        return win32::CollectInterfaces(
            [&](uint32_t index) {
                interface = {};
                // SetupAPI rejects the structure unless cbSize is set, and the reset just before
                // clears it on each step.
                interface.cbSize = sizeof interface;
                return SetupDiEnumDeviceInterfaces(list.get(), nullptr, klass, index, &interface) != FALSE;
            },
            [] { return GetLastError() == ERROR_NO_MORE_ITEMS; },
            [&](uint32_t, Interface& found) { return InterfaceDetail(list.get(), interface, found); }, out);
    }

    Handle OpenInterface(const std::wstring& path) override {
        // The overlapped flag is what lets Transfer bound its wait; without it ReadFile and
        // WriteFile would block until the device answered. Share mode 0 makes a second open fail
        // while this handle is open.
        return FromHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr));
    }

    Handle OpenVolume(wchar_t drive_letter, uint32_t* error) override {
        wchar_t path[8];
        // The text takes 6 characters and a terminator, 7 of the 8 places. _snwprintf leaves out
        // the terminator when the text fills the buffer, hence the explicit zero.
        _snwprintf(path, 8, L"\\\\?\\%c:", drive_letter);
        path[7] = 0;
        // Opened without the overlapped flag, so the I/O controls on this handle can pass a null
        // OVERLAPPED and return when they are finished.
        HANDLE volume = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return kNoHandle;
        }
        // Asked before the lock is taken, so a slow disk does not hold up other threads that need
        // adapters_.
        const win32::AdapterLimits limits = QueryAdapterLimits(volume);
        std::lock_guard<std::mutex> lock(mutex_);
        // Assignment rather than insert: the system reuses handle values, and an entry left under
        // this number must give way to the new disk's limits.
        adapters_[FromHandle(volume)] = limits;
        return FromHandle(volume);
    }

    bool Read(Handle handle, void* buffer, uint32_t length, uint32_t* moved) override {
        return Transfer(ToHandle(handle), false, buffer, length, moved);
    }

    bool Write(Handle handle, const void* buffer, uint32_t length, uint32_t* moved) override {
        // Transfer takes one pointer type for both directions; with write set it passes the buffer
        // to WriteFile, which only reads it.
        return Transfer(ToHandle(handle), true, const_cast<void*>(buffer), length, moved);
    }

    bool ScsiPassThrough(Handle handle, ScsiRequest& request, uint32_t* error) override {
        return request.buffered ? SendBuffered(handle, request, error) : SendDirect(handle, request, error);
    }

    bool Close(Handle handle) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Erased before the system close. Once the handle is closed, another thread's
            // OpenVolume may receive the same value, and a later erase would drop that new disk's
            // limits. For a bulk handle there is no entry and the erase does nothing.
            adapters_.erase(handle);
        }
        return CloseHandle(ToHandle(handle)) != FALSE;
    }

    EjectResult Eject(uint32_t instance) override {
        PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
        wchar_t veto_name[MAX_PATH] = {};
        // Passing a veto name buffer keeps Windows from showing its own message to the user when
        // the eject is refused. The name is not used further; veto keeps its initial
        // PNP_VetoTypeUnknown when nobody objects, which ClassifyEject relies on.
        CONFIGRET result = CM_Request_Device_EjectW(DEVINST(instance), &veto, veto_name, MAX_PATH, 0);
        return win32::ClassifyEject(result, veto);
    }

    NodeState CheckNode(uint32_t instance) override {
        NodeState state;
        ULONG status = 0, problem = 0;
        const CONFIGRET result = CM_Get_DevNode_Status(&status, &problem, DEVINST(instance), 0);
        // Only this code proves that the node is gone. Any other failure leaves presence at
        // Unknown, so a passing error is not taken for a removal.
        if (result == CR_NO_SUCH_DEVNODE) state.presence = NodeState::Absent;
        if (result != CR_SUCCESS) return state;
        state.presence = NodeState::Present;
        FILETIME arrival = {};
        DEVPROPTYPE type = 0;
        ULONG size = sizeof arrival;
        // Arrival stays 0 unless the property exists with the expected type and size; the node
        // still counts as Present. The high half is widened before the shift, so high 1 and low 5
        // give 4294967301.
        if (CM_Get_DevNode_PropertyW(DEVINST(instance), &kLastArrivalDate, &type, reinterpret_cast<BYTE*>(&arrival),
                                     &size, 0) == CR_SUCCESS &&
            type == DEVPROP_TYPE_FILETIME && size == sizeof arrival)
            state.arrival = uint64_t(arrival.dwHighDateTime) << 32 | arrival.dwLowDateTime;
        return state;
    }

    void* RegisterNotification(void* window, int usb_type) override {
        const GUID* klass = InterfaceClass(usb_type);
        if (klass == nullptr) return nullptr;
        DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = *klass;
        return RegisterDeviceNotificationW(static_cast<HANDLE>(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    // The leading :: selects the Windows function; without it the method would call itself without
    // end.
    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

private:
    static bool InterfaceDetail(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& interface, Interface& found) {
        DWORD needed = 0;
        // This first call is expected to fail: it has no buffer and serves to learn the size,
        // which depends on the length of the path.
        SetupDiGetDeviceInterfaceDetailW(list, &interface, nullptr, 0, &needed, nullptr);
        // Also catches a failed size query, which leaves needed at 0.
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
        std::vector<uint8_t> storage(needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // The size of the fixed structure, not of the whole buffer; SetupAPI uses it to check the
        // layout and fails on any other value.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailW(list, &interface, detail, needed, nullptr, &device)) return false;
        found.path = detail->DevicePath;
        found.instance = uint32_t(device.DevInst);
        return true;
    }

    // The limits of the adapter behind a disk opened here; a handle opened elsewhere is asked now.
    win32::AdapterLimits LimitsOf(Handle handle) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = adapters_.find(handle);
            if (it != adapters_.end()) return it->second;
        }
        // Runs after the lock is released, since it does I/O. The answer is not stored, so such a
        // handle is asked again on every direct request.
        return QueryAdapterLimits(ToHandle(handle));
    }

    // The error number has two sources: WithAdapterBuffer sets it when no buffer can be arranged,
    // the callback when the driver refuses the request.
    bool SendDirect(Handle handle, ScsiRequest& request, uint32_t* error) {
        return win32::WithAdapterBuffer(
            LimitsOf(handle), request.data, request.length, request.data_in,
            [&](void* buffer) {
                DirectRequest direct = {};
                // Leaves SenseInfoLength at 0, so the direct form asks for no sense data and
                // request.sense_length has no effect here.
                FillHeader(direct.header, request);
                direct.header.DataBuffer = buffer;
                direct.header.SenseInfoOffset = offsetof(DirectRequest, sense);
                DWORD returned = 0;
                if (DeviceIoControl(ToHandle(handle), IOCTL_SCSI_PASS_THROUGH_DIRECT, &direct, sizeof direct, &direct,
                                    sizeof direct, &returned, nullptr))
                    return true;
                *error = GetLastError();
                return false;
            },
            error);
    }

    bool SendBuffered(Handle handle, ScsiRequest& request, uint32_t* error) {
        // For 36 bytes this gives 80 + 36 = 116 for data-out and 44 for data-in. A length of 193
        // gives 0 and is turned away before any copy into the 192-byte data area.
        const DWORD in = win32::BufferedInputLength(request.data_in, request.length);
        if (in == 0 || (request.length != 0 && request.data == nullptr)) {
            *error = ERROR_INVALID_PARAMETER;
            return false;
        }
        BufferedRequest buffered = {};
        FillHeader(buffered.header, request);
        // Must come after FillHeader, which sets the length to 0. The cap is applied before the
        // narrowing to one byte: 300 becomes 32, whereas a bare cast of 256 would become 0.
        buffered.header.SenseInfoLength =
            UCHAR(request.sense_length < kBufferedSense ? request.sense_length : kBufferedSense);
        buffered.header.DataBufferOffset = offsetof(BufferedRequest, data);
        buffered.header.SenseInfoOffset = offsetof(BufferedRequest, sense);
        if (!request.data_in && request.length != 0) std::memcpy(buffered.data, request.data, request.length);
        DWORD returned = 0;
        if (!DeviceIoControl(ToHandle(handle), IOCTL_SCSI_PASS_THROUGH, &buffered, in, &buffered, kBufferedOut,
                             &returned, nullptr)) {
            *error = GetLastError();
            return false;
        }
        if (request.data_in && request.length != 0) std::memcpy(request.data, buffered.data, request.length);
        return true;
    }

    // A template because the direct and buffered headers are separate types with the same field
    // names. Where the data and sense lie differs between them, so each caller fills that in
    // afterwards.
    template <typename Header>
    static void FillHeader(Header& header, const ScsiRequest& request) {
        header.Length = sizeof(Header);
        header.PathId = 0;
        header.TargetId = 1;
        header.Lun = 0;
        // The full 16 bytes are declared whatever the command, so a shorter command travels with
        // the zeros that ScsiRequest starts with.
        header.CdbLength = 16;
        header.SenseInfoLength = 0;
        header.DataIn = request.data_in ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        header.DataTransferLength = request.length;
        header.TimeOutValue = request.timeout_seconds;
        std::memcpy(header.Cdb, request.cdb, sizeof header.Cdb);
    }

    std::mutex mutex_;                               // guards adapters_; taken alone, never across a call
    std::map<Handle, win32::AdapterLimits> adapters_;  // volumes opened here and not yet closed
};

// A page-aligned buffer of the back end, released on every path.
class AlignedBuffer {
public:
    // VirtualAlloc returns whole pages starting on a page boundary, which is the alignment a
    // bounce needs. On failure get() gives null, and the user of the buffer has to check it.
    explicit AlignedBuffer(uint32_t length)
        : data_(VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~AlignedBuffer() {
        // With MEM_RELEASE the size must be 0, otherwise the call fails and the pages stay
        // allocated.
        if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    void* get() const { return data_; }

private:
    void* data_;
};

}  // namespace

DeviceIo& Backend() {
    // Built on the first call; C++ makes that happen once even when several threads arrive
    // together.
    static Win32DeviceIo backend;
    return backend;
}

namespace win32 {

// Returns a reference so that a new value can be stored. Transfer reads it when it starts to wait,
// so a change affects later waits and not one already running.
std::atomic<uint32_t>& BulkTimeoutMs() {
    static std::atomic<uint32_t> timeout{kBulkTimeoutMs};
    return timeout;
}

AdapterLimits UnknownAdapterLimits(uint32_t page_size) {
    AdapterLimits limits;
    // Works for page sizes that are powers of two: 4096 gives 0xFFF, so any address inside a page
    // fails the mask test. The two maximums stay 0, meaning no stated limit.
    limits.alignment_mask = page_size - 1;
    return limits;
}

// The refusals come first, so Bounce is chosen only when the aligned copy fits. Example with
// 4096-byte pages, a limit of 2 pages and 8192 bytes at 0x1200: the offset is 512, the data
// touches 3 pages in place but 2 when aligned, so it bounces. With a limit of 1 page it is
// refused.
BufferPlan PlanDirectBuffer(const AdapterLimits& limits, uintptr_t address, uint32_t length, uint32_t page_size) {
    // Without data no limit applies. This also keeps a zero length away from VirtualAlloc, which
    // would fail on it.
    if (length == 0) return BufferPlan::AsIs;
    if (limits.max_transfer != 0 && length > limits.max_transfer) return BufferPlan::Refuse;
    // Pages the data touches where it is, and page-aligned.
    const uint64_t offset = address % page_size;
    // Computed in 64 bits, because rounding up a length near 4 GiB would wrap in 32 bits and give
    // a tiny page count.
    const uint64_t pages_here = (offset + length + page_size - 1) / page_size;
    const uint64_t pages_aligned = (uint64_t(length) + page_size - 1) / page_size;
    if (limits.max_physical_pages != 0 && pages_aligned > limits.max_physical_pages) return BufferPlan::Refuse;
    if ((address & limits.alignment_mask) != 0) return BufferPlan::Bounce;
    if (limits.max_physical_pages != 0 && pages_here > limits.max_physical_pages) return BufferPlan::Bounce;
    return BufferPlan::AsIs;
}

bool WithAdapterBuffer(const AdapterLimits& limits, void* data, uint32_t length, bool data_in,
                       const std::function<bool(void* buffer)>& send, uint32_t* error) {
    switch (PlanDirectBuffer(limits, reinterpret_cast<uintptr_t>(data), length, PageSize())) {
    case BufferPlan::AsIs:
        return send(data);
    case BufferPlan::Refuse:
        *error = ERROR_INVALID_PARAMETER;
        return false;
    case BufferPlan::Bounce:
        break;
    }
    AlignedBuffer bounce(length);
    if (bounce.get() == nullptr) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    if (!data_in) std::memcpy(bounce.get(), data, length);
    // On failure the caller's buffer is left as it was, even for data-in.
    if (!send(bounce.get())) return false;
    if (data_in) std::memcpy(data, bounce.get(), length);
    return true;
}

// 0 can serve as the refusal because an accepted length never gives less than the 44-byte header.
// The limit covers data-in too, since the reply lands in the same 192-byte area.
uint32_t BufferedInputLength(bool data_in, uint32_t length) {
    if (length > kBufferedDataRoom) return 0;
    if (data_in) return sizeof(SCSI_PASS_THROUGH);
    return offsetof(BufferedRequest, data) + length;
}

// The order decides mixed answers: a veto that says the device is already removed means Gone even
// when the call itself reports an error. CR_SUCCESS alone is not enough for Ejected; with a veto
// such as PNP_VetoDevice it is Failed, so the caller may try again.
EjectResult ClassifyEject(uint32_t config_result, int veto_type) {
    if (config_result == CR_NO_SUCH_DEVNODE || veto_type == PNP_VetoAlreadyRemoved) return EjectResult::Gone;
    if (config_result == CR_ACCESS_DENIED || veto_type == PNP_VetoInsufficientRights) return EjectResult::Denied;
    if (config_result == CR_SUCCESS && veto_type == PNP_VetoTypeUnknown) return EjectResult::Ejected;
    return EjectResult::Failed;
}

// Found entries are appended and out is not cleared first. When the walk fails, the entries
// gathered before the failure remain in it.
bool CollectInterfaces(const std::function<bool(uint32_t index)>& enumerate, const std::function<bool()>& no_more,
                       const std::function<bool(uint32_t index, Interface& out)>& detail,
                       std::vector<Interface>& out) {
    for (uint32_t index = 0;; ++index) {
        if (!enumerate(index)) return no_more();
        Interface found;
        if (detail(index, found)) out.push_back(std::move(found));
    }
}

}  // namespace win32

}  // namespace usbio
