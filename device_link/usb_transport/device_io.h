// The seam under the USB transport: every operating-system call that reaches a device goes through one
// DeviceIo. The shipped library links the Win32 back end (device_io_win32.cpp); the emulated variant
// links the emulator's back end instead. Exactly one back end defines usbio::Backend() per link.
// Portable: no windows.h here, so the emulator builds natively too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace usbio {

// An operating-system handle as the transport hands it out (a HANDLE value on Windows); -1 is none.
using Handle = intptr_t;
constexpr Handle kNoHandle = -1;

// One present device interface of a vendor bulk class.
struct Interface {
    std::wstring path;      // device-interface path as the system reports it
    uint32_t instance = 0;  // device instance number of the device node (for eject)
};

// A SCSI pass-through request: a 16-byte command block, an optional data phase, a time-out.
struct ScsiRequest {
    uint8_t cdb[16] = {};
    bool data_in = false;      // device to host
    void* data = nullptr;      // data buffer (in or out)
    uint32_t length = 0;       // bytes
    uint32_t timeout_seconds = 0;
    bool buffered = false;     // buffered pass-through (data copied through the request) instead of direct
    uint32_t sense_length = 0; // bytes of sense data asked for (buffered form)
};

// What one device-eject request came to.
enum class EjectResult {
    Ejected,  // the device was ejected and nobody vetoed
    Failed,   // not now (vetoed, busy): another try may succeed
    Gone,     // the device node is no longer in the system: there is nothing left to eject
    Denied,   // this process may not eject devices (no right to load drivers): no try will succeed
};

// A device node as the system shows it at one moment.
struct NodeState {
    enum Presence { Unknown, Present, Absent };
    Presence presence = Unknown;
    uint64_t arrival = 0;  // when the node last arrived, in the system's time units; 0 when not known
};

class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // Present interfaces of a vendor bulk class (usb_type 0, 1, 3 or 4). False on a system failure.
    virtual bool EnumerateInterfaces(int usb_type, std::vector<Interface>& out) = 0;

    // Bulk device: open an interface path for reading and writing, no sharing, existing only.
    virtual Handle OpenInterface(const std::wstring& path) = 0;
    // Removable disk: open "\\?\X:" for reading and writing, sharing read and write, existing only. On
    // failure *error receives the system error number.
    virtual Handle OpenVolume(wchar_t drive_letter, uint32_t* error) = 0;

    // One operating-system read or write call; *moved receives the bytes moved. False on failure. A call
    // that the device does not complete within the back end's time-out is cancelled and fails (keeping
    // whatever bytes moved before), so a device that stops answering costs a failed try, not the thread.
    virtual bool Read(Handle handle, void* buffer, uint32_t length, uint32_t* moved) = 0;
    virtual bool Write(Handle handle, const void* buffer, uint32_t length, uint32_t* moved) = 0;

    // One SCSI pass-through I/O control. False on failure, with the system error number in *error. The
    // data may lie anywhere: the back end places it where the disk's adapter can take it, and refuses a
    // request longer than the adapter takes at once.
    virtual bool ScsiPassThrough(Handle handle, ScsiRequest& request, uint32_t* error) = 0;

    virtual bool Close(Handle handle) = 0;

    // One device-eject request for a device instance.
    virtual EjectResult Eject(uint32_t instance) = 0;
    // The device node of an instance as it is now. A back end that cannot tell answers Unknown.
    virtual NodeState CheckNode(uint32_t instance) { return NodeState(); }

    // Registers a window for arrival and removal notices of a bulk class; nonzero on success.
    virtual void* RegisterNotification(void* window, int usb_type) = 0;

    // Waits, for the eject thread's pause between tries and the identification retries.
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The back end linked into this binary.
DeviceIo& Backend();

}  // namespace usbio
