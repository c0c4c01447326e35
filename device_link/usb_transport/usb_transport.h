// The USB transport behind the exports of USBDunvex.dll: opens vendor bulk devices and removable disks,
// carries command records to them, closes them (ejecting a closed bulk device on a short-lived thread)
// and registers windows for device notices. Every device call goes through one usbio::DeviceIo.
#pragma once

#include "device_io.h"
#include "device_tables.h"
#include "dunvex_wire.h"
#include "usb_log.h"

#include <atomic>

namespace usbdunvex {

constexpr int kEjectTries = 3;
constexpr uint32_t kEjectPauseMs = 500;

// In place: every character but the first turned from A-Z into a-z.
void LowerCaseInterfacePath(wchar_t* path);
void LowerCaseInterfacePath(std::wstring& path);

bool IsBulkType(int usb_type);

class UsbTransport {
public:
    UsbTransport(usbio::DeviceIo& io, UsbLog& log);

    int Open(wchar_t* path, int usb_type);
    unsigned Close(int handle);
    unsigned Commit(int handle, T_USB_DUNVEX* record);
    unsigned WriteData(int handle, const uint8_t* data, uint32_t length);
    unsigned ReadData(int handle, uint8_t* buffer, uint32_t length);
    unsigned SendExScsiCommand(int disk_handle, uint8_t opcode, const uint8_t* payload, uint32_t count);
    unsigned RegisterDevice(void* window, int usb_type);

    // The eject of a closed bulk device, as its eject thread runs it: up to kEjectTries requests,
    // kEjectPauseMs apart, ending at the first that ejects the device or finds its node gone. at_close is
    // the device's node as it was when its handle closed; before each retry the node is looked at again,
    // and one that has left or arrived again since (a device back on the same port without a serial number
    // has the same instance) is left alone. A process without the right to eject gives up at once and
    // logs it, once for the whole process.
    void RunEjectTries(uint32_t instance, const usbio::NodeState& at_close);

private:
    int OpenBulk(wchar_t* path, int usb_type);
    int OpenDisk(const wchar_t* path);
    bool Retire(const RetiredDevice& device);
    void StartEject(uint32_t instance);

    usbio::DeviceIo& io_;
    UsbLog& log_;
    DeviceTables tables_;
    std::atomic<bool> eject_refusal_logged_{false};
};

// The transport of this library: the linked back end and the library's log.
UsbTransport& Transport();

}  // namespace usbdunvex
