/*
 * Routes calls on integer handles to the bulk pipe or to disk pass-through. Open picks the route
 * from the USB type and registers the system handle in tables_; Commit looks the handle up there,
 * bulk first. When tables_ retires a device it calls Retire, which closes the system handle and,
 * for a bulk device, starts a background thread that tries to eject it. WriteData and ReadData
 * serve only bulk handles, while SendExScsiCommand hands its handle to the back end without a
 * lookup.
 */
#include "usb_transport.h"

#include "bulk_transport.h"
#include "disk_transport.h"

#include <cstring>
#include <thread>
#include <vector>

namespace usbdunvex {

namespace {

constexpr uint32_t kExScsiTransferLength = 192;
constexpr uint32_t kExScsiSenseLength = 32;
constexpr uint32_t kExScsiTimeout = 2;
constexpr uint32_t kExScsiMaxPayload = 5;

template <typename Char>
void LowerCaseAfterFirst(Char* path, size_t length) {
    // Starts at 1, so the first character keeps its case: "ABC" becomes "Abc". Only A to Z change.
    for (size_t i = 1; i < length; ++i)
        if (path[i] >= L'A' && path[i] <= L'Z') path[i] = Char(path[i] - L'A' + L'a');
}

// Whether the node of a closed device may still be ejected: not once it has left (whatever shows up under
// its instance later is a new arrival, such as the same device back on the same port), nor when it has
// arrived again since the close. A node the back end cannot see into is tried, as before.
bool MayEject(const usbio::NodeState& at_close, const usbio::NodeState& now) {
    if (now.presence == usbio::NodeState::Absent) return false;
    // An arrival of 0 on either side rules out a comparison, so the eject goes ahead. With 7 at
    // the close and 8 now, the device has come back and is left alone.
    return now.arrival == 0 || at_close.arrival == 0 || now.arrival == at_close.arrival;
}

}  // namespace

void LowerCaseInterfacePath(wchar_t* path) {
    if (path != nullptr) LowerCaseAfterFirst(path, std::wcslen(path));
}

void LowerCaseInterfacePath(std::wstring& path) { LowerCaseAfterFirst(path.data(), path.size()); }

bool IsBulkType(int usb_type) {
    return usb_type == USB_TYPE_BULK0 || usb_type == USB_TYPE_BULK1 || usb_type == USB_TYPE_BULK3 ||
           usb_type == USB_TYPE_BULK4;
}

// The callback holds this object's address, so the transport must stay where it was built.
UsbTransport::UsbTransport(usbio::DeviceIo& io, UsbLog& log)
    : io_(io), log_(log), tables_([this](const RetiredDevice& device) { return Retire(device); }) {}

int UsbTransport::Open(wchar_t* path, int usb_type) {
    if (path == nullptr) return kNoDevice;
    if (IsBulkType(usb_type)) return OpenBulk(path, usb_type);
    if (usb_type == USB_TYPE_DISK) return OpenDisk(path);
    return kNoDevice;
}

int UsbTransport::OpenBulk(wchar_t* path, int usb_type) {
    // Changes the caller's buffer. The listed paths get the same treatment below, which makes the
    // exact comparison independent of case.
    LowerCaseInterfacePath(path);
    usbio::Handle os = io_.OpenInterface(path);
    if (os == usbio::kNoHandle) return kNoDevice;

    std::vector<usbio::Interface> present;
    bool found = false;
    uint32_t instance = 0;
    if (io_.EnumerateInterfaces(usb_type, present)) {
        for (auto& interface : present) {
            LowerCaseInterfacePath(interface.path);
            if (interface.path == path) {
                // Kept with the handle because the eject after closing needs the device instance.
                instance = interface.instance;
                found = true;
                break;
            }
        }
    }
    int handle = found ? tables_.AddBulk(os, instance, usb_type) : kNoDevice;
    // Covers both a path that is not in the list and a refusal by the table; otherwise the system
    // handle would leak.
    if (handle == kNoDevice) io_.Close(os);
    return handle;
}

int UsbTransport::OpenDisk(const wchar_t* path) {
    // Only the first character of the path counts; the rest is ignored.
    wchar_t letter = path[0];
    if (letter >= L'a' && letter <= L'z') letter = wchar_t(letter - L'a' + L'A');
    uint32_t error = 0;
    usbio::Handle os = io_.OpenVolume(letter, &error);
    if (os == usbio::kNoHandle) {
        log_.Write("CreateFile failed\n");
        log_.Printf("CreateFile error: %u\n", unsigned(error));
        return kNoDevice;
    }
    if (!IdentifyDisk(io_, log_, os)) {
        io_.Close(os);
        return kNoDevice;
    }
    // Drive slots count from A, so 'C' gives 2; a character that is not a letter gives -1.
    int drive = letter >= L'A' && letter <= L'Z' ? int(letter - L'A') : -1;
    int handle = tables_.AddDisk(os, drive);
    if (handle == kNoDevice) io_.Close(os);
    return handle;
}

bool UsbTransport::Retire(const RetiredDevice& device) {
    bool closed = io_.Close(device.os);
    // Ejects only after a successful close, and only bulk devices; disks are just closed.
    if (closed && device.bulk) StartEject(device.instance);
    return closed;
}

void UsbTransport::StartEject(uint32_t instance) {
    // Taken before the thread starts, so a device that returns before the thread runs is still
    // seen as a new arrival.
    usbio::NodeState at_close = io_.CheckNode(instance);
    try {
        // Instance and state are captured by value because the detached thread can outlive this
        // call.
        std::thread([this, instance, at_close] { RunEjectTries(instance, at_close); }).detach();
    } catch (...) {
        // No thread could be started: the device simply stays until it is unplugged.
    }
}

void UsbTransport::RunEjectTries(uint32_t instance, const usbio::NodeState& at_close) {
    for (int attempt = 1; attempt <= kEjectTries; ++attempt) {
        // The first try uses the state from the close and runs at once; later tries pause and
        // check the node again.
        usbio::NodeState now = at_close;
        if (attempt > 1) {
            io_.Sleep(kEjectPauseMs);
            now = io_.CheckNode(instance);
        }
        if (!MayEject(at_close, now)) return;
        switch (io_.Eject(instance)) {
        case usbio::EjectResult::Ejected:
        case usbio::EjectResult::Gone:
            return;
        case usbio::EjectResult::Denied:
            // The exchange lets just the first refusal reach the log. A refusal also ends the
            // tries, while Failed goes on to the next one.
            if (!eject_refusal_logged_.exchange(true)) log_.Write("eject refused: no right to eject devices\n");
            return;
        case usbio::EjectResult::Failed:
            break;
        }
    }
}

unsigned UsbTransport::Close(int handle) {
    // Closing "no device" counts as success, so callers can close a handle that never opened; an
    // unknown handle gives 0.
    if (handle == kNoDevice) return 1;
    switch (tables_.Close(handle)) {
    case DeviceTables::CloseOutcome::Closed:
    case DeviceTables::CloseOutcome::Deferred:
        return 1;
    case DeviceTables::CloseOutcome::CloseFailed:
    case DeviceTables::CloseOutcome::Unknown:
        break;
    }
    return 0;
}

unsigned UsbTransport::Commit(int handle, T_USB_DUNVEX* record) {
    if (handle == kNoDevice || record == nullptr) return 0;
    if (auto bulk = tables_.AcquireBulk(handle)) return CommitBulk(io_, bulk.os(), bulk.usb_type(), *record) ? 1 : 0;
    if (auto disk = tables_.AcquireDisk(handle))
        return CommitDisk(io_, log_, tables_, disk.os(), disk.drive(), *record) ? 1 : 0;
    return 0;
}

unsigned UsbTransport::WriteData(int handle, const uint8_t* data, uint32_t length) {
    auto bulk = tables_.AcquireBulk(handle);
    if (!bulk || (data == nullptr && length != 0)) return 0;
    return WriteAll(io_, bulk.os(), data, length) ? length : 0;
}

unsigned UsbTransport::ReadData(int handle, uint8_t* buffer, uint32_t length) {
    auto bulk = tables_.AcquireBulk(handle);
    if (!bulk || (buffer == nullptr && length != 0)) return 0;
    return ReadAll(io_, bulk.os(), buffer, length) ? length : 0;
}

unsigned UsbTransport::SendExScsiCommand(int disk_handle, uint8_t opcode, const uint8_t* payload, uint32_t count) {
    if (disk_handle == kNoDevice || payload == nullptr || count > kExScsiMaxPayload) return 0;
    usbio::ScsiRequest request;
    request.cdb[0] = opcode;
    // The payload follows the opcode, so 3 bytes fill cdb[1] to cdb[3], and the limit of 5 keeps
    // the command within six bytes.
    std::memcpy(request.cdb + 1, payload, count);
    uint8_t data[kExScsiTransferLength] = {};
    request.data_in = true;
    request.data = data;
    request.length = sizeof data;
    request.timeout_seconds = kExScsiTimeout;
    request.buffered = true;
    request.sense_length = kExScsiSenseLength;
    uint32_t error = 0;
    // The handle is used directly as a system handle. The data read stays in the local buffer, and
    // the caller learns only whether the request succeeded.
    return io_.ScsiPassThrough(usbio::Handle(disk_handle), request, &error) ? 1 : 0;
}

unsigned UsbTransport::RegisterDevice(void* window, int usb_type) {
    if (!IsBulkType(usb_type)) return 0;
    void* registration = io_.RegisterNotification(window, usb_type);
    if (registration == nullptr) return 0;
    unsigned value = unsigned(reinterpret_cast<uintptr_t>(registration));
    // On a 64-bit build the cast drops the upper half of the pointer; 0x100000000 would become 0
    // and look like failure, so 1 is returned instead.
    return value != 0 ? value : 1;
}

UsbTransport& Transport() {
    // Built on the first call. Log() is complete before the transport is, so at exit the log is
    // destroyed after it.
    static UsbTransport transport(usbio::Backend(), Log());
    return transport;
}

}  // namespace usbdunvex
