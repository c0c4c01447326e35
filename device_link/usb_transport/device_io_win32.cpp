// Win32 back end of the device I/O seam: SetupAPI for the present interfaces of a vendor bulk class,
// files for the bulk pipes and the removable volumes, SCSI pass-through I/O controls, Configuration
// Manager for eject, and device-interface notifications for windows.
#include "device_io.h"

// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <devioctl.h>
#include <ntddscsi.h>
#include <setupapi.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <vector>

namespace usbio {

namespace {

// Interface class of each vendor bulk type; type 2 (removable disk) has none.
const GUID kClass0 = {0x6E7AC6A7, 0x1A4C, 0x4A72, {0x83, 0x54, 0x89, 0x95, 0x11, 0xF8, 0x13, 0x51}};
const GUID kClass1 = {0xD48E4DDE, 0x4D5C, 0x4179, {0x81, 0x9A, 0x39, 0xE9, 0x14, 0xA7, 0x0B, 0xDC}};
const GUID kClass3 = {0xB367BEE1, 0xCCF3, 0x471B, {0xBC, 0xA9, 0x62, 0x92, 0x83, 0x80, 0xFB, 0x78}};
const GUID kClass4 = {0x06265C73, 0x881F, 0x4A17, {0x92, 0x16, 0x9F, 0x6A, 0x24, 0x11, 0xD5, 0xD5}};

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
    ULONG filler;
    UCHAR sense[96];
};
// Buffered pass-through: sense from offset 48 (32 bytes), data from offset 80 (192 bytes).
constexpr ULONG kBufferedSense = 32;
constexpr ULONG kBufferedData = 192;
struct BufferedRequest {
    SCSI_PASS_THROUGH header;
    ULONG filler;
    UCHAR sense[kBufferedSense];
    UCHAR data[kBufferedData];
};
constexpr DWORD kBufferedIn = 44;
constexpr DWORD kBufferedOut = 272;

static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(sizeof(SCSI_PASS_THROUGH) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 28);
static_assert(offsetof(DirectRequest, sense) == 48);
static_assert(sizeof(DirectRequest) == 144);
static_assert(offsetof(BufferedRequest, sense) == 48);
static_assert(offsetof(BufferedRequest, data) == 80);
static_assert(sizeof(BufferedRequest) == kBufferedOut);
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

HANDLE ToHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(handle);
}

// A SetupAPI device list, destroyed on every path.
class DeviceList {
public:
    explicit DeviceList(HDEVINFO list) : list_(list) {}
    ~DeviceList() {
        if (list_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(list_);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    HDEVINFO get() const { return list_; }
    bool valid() const { return list_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO list_;
};

class Win32DeviceIo final : public DeviceIo {
public:
    bool EnumerateInterfaces(int usb_type, std::vector<Interface>& out) override {
        const GUID* klass = InterfaceClass(usb_type);
        if (klass == nullptr) return false;
        DeviceList list(SetupDiGetClassDevsW(klass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (!list.valid()) return false;
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA interface = {};
            interface.cbSize = sizeof interface;
            if (!SetupDiEnumDeviceInterfaces(list.get(), nullptr, klass, index, &interface))
                return GetLastError() == ERROR_NO_MORE_ITEMS;
            DWORD needed = 0;
            SetupDiGetDeviceInterfaceDetailW(list.get(), &interface, nullptr, 0, &needed, nullptr);
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
            std::vector<uint8_t> storage(needed);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA device = {};
            device.cbSize = sizeof device;
            if (!SetupDiGetDeviceInterfaceDetailW(list.get(), &interface, detail, needed, nullptr, &device))
                return false;
            out.push_back({detail->DevicePath, uint32_t(device.DevInst)});
        }
    }

    Handle OpenInterface(const std::wstring& path) override {
        return FromHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    }

    Handle OpenVolume(wchar_t drive_letter) override {
        wchar_t path[8];
        _snwprintf(path, 8, L"\\\\?\\%c:", drive_letter);
        path[7] = 0;
        return FromHandle(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    }

    bool Read(Handle handle, void* buffer, uint32_t length, uint32_t* moved) override {
        DWORD n = 0;
        BOOL ok = ReadFile(ToHandle(handle), buffer, length, &n, nullptr);
        *moved = n;
        return ok != FALSE;
    }

    bool Write(Handle handle, const void* buffer, uint32_t length, uint32_t* moved) override {
        DWORD n = 0;
        BOOL ok = WriteFile(ToHandle(handle), buffer, length, &n, nullptr);
        *moved = n;
        return ok != FALSE;
    }

    bool ScsiPassThrough(Handle handle, ScsiRequest& request, uint32_t* error) override {
        DWORD returned = 0;
        BOOL ok;
        if (!request.buffered) {
            DirectRequest direct = {};
            FillHeader(direct.header, request);
            direct.header.DataBuffer = request.data;
            direct.header.SenseInfoOffset = offsetof(DirectRequest, sense);
            ok = DeviceIoControl(ToHandle(handle), IOCTL_SCSI_PASS_THROUGH_DIRECT, &direct, sizeof direct, &direct,
                                 sizeof direct, &returned, nullptr);
        } else {
            BufferedRequest buffered = {};
            FillHeader(buffered.header, request);
            ULONG length = request.length < kBufferedData ? request.length : kBufferedData;
            buffered.header.DataTransferLength = length;
            buffered.header.SenseInfoLength = UCHAR(request.sense_length < kBufferedSense ? request.sense_length
                                                                                          : kBufferedSense);
            buffered.header.DataBufferOffset = offsetof(BufferedRequest, data);
            buffered.header.SenseInfoOffset = offsetof(BufferedRequest, sense);
            if (!request.data_in && request.data != nullptr) std::memcpy(buffered.data, request.data, length);
            ok = DeviceIoControl(ToHandle(handle), IOCTL_SCSI_PASS_THROUGH, &buffered, kBufferedIn, &buffered,
                                 kBufferedOut, &returned, nullptr);
            if (ok && request.data_in && request.data != nullptr) std::memcpy(request.data, buffered.data, length);
        }
        if (!ok) *error = GetLastError();
        return ok != FALSE;
    }

    bool Close(Handle handle) override { return CloseHandle(ToHandle(handle)) != FALSE; }

    bool Eject(uint32_t instance) override {
        PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
        wchar_t veto_name[MAX_PATH] = {};
        CONFIGRET result = CM_Request_Device_EjectW(DEVINST(instance), &veto, veto_name, MAX_PATH, 0);
        return result == CR_SUCCESS && veto == PNP_VetoTypeUnknown;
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

    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

private:
    template <typename Header>
    static void FillHeader(Header& header, const ScsiRequest& request) {
        header.Length = sizeof(Header);
        header.PathId = 0;
        header.TargetId = 1;
        header.Lun = 0;
        header.CdbLength = 16;
        header.SenseInfoLength = 0;
        header.DataIn = request.data_in ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        header.DataTransferLength = request.length;
        header.TimeOutValue = request.timeout_seconds;
        std::memcpy(header.Cdb, request.cdb, sizeof header.Cdb);
    }
};

}  // namespace

DeviceIo& Backend() {
    static Win32DeviceIo backend;
    return backend;
}

}  // namespace usbio
