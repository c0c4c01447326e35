// A scripted device I/O back end for the transport's tests: it records every call and answers from a
// script. Handle values are reused like system handles: an open gets the lowest free value.
#pragma once

#include "device_io.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fake {

enum class Kind { Enumerate, OpenInterface, OpenVolume, Read, Write, Scsi, Close, Eject, Register, Sleep, Node };

struct Call {
    Kind kind;
    usbio::Handle handle = usbio::kNoHandle;
    std::wstring device;             // name of the device open under the handle at the time of the call
    std::vector<uint8_t> bytes;      // Write: the bytes offered; Scsi data out: the data
    uint32_t length = 0;             // bytes asked (Read/Write/Scsi), milliseconds (Sleep), instance (Eject, Node)
    usbio::ScsiRequest scsi;         // Scsi: the request as received (data pointer not to be followed)
    std::thread::id thread;
};

struct ScsiReply {
    bool ok = true;
    uint32_t error = 0;
    std::vector<uint8_t> data;  // data-in bytes; requests without a scripted reply get bytes i & 0xFF
};

class FakeDeviceIo : public usbio::DeviceIo {
public:
    // --- script (all guarded by mutex_)
    void Reset();
    void SetInterfaces(int usb_type, std::vector<usbio::Interface> interfaces);
    void FailEnumeration(bool fail);
    void RefuseOpen(const std::wstring& path);
    void RefuseVolumes(bool refuse, uint32_t error = 5);
    void QueueRead(std::vector<uint8_t> bytes);  // appended to the device's read stream
    void FailNextReads(int count);
    void FailNextWrites(int count);
    void LimitWrites(uint32_t max_bytes_per_call);
    void QueueScsi(ScsiReply reply);
    void QueueEject(bool ok);
    void QueueEject(usbio::EjectResult result);
    // Answers of CheckNode in turn; Unknown once they are used up.
    void QueueNode(usbio::NodeState state);
    void SetRegisterResult(void* result);
    // The next Read on any handle blocks until Open() of the gate; WaitAtGate() waits until one is there.
    void CloseGate();
    void WaitAtGate();
    void OpenGate();

    // --- observations
    std::vector<Call> Calls();
    std::vector<Call> CallsOf(Kind kind);
    void ClearCalls();
    void WaitForEjects(size_t count);
    // Waits until an eject of this device instance is recorded (left-over eject threads of earlier
    // tests may move the plain count on their own).
    void WaitForEjectOf(uint32_t instance);
    size_t EjectCalls();
    std::wstring DeviceOf(usbio::Handle handle);
    size_t OpenHandles();

    // --- DeviceIo
    bool EnumerateInterfaces(int usb_type, std::vector<usbio::Interface>& out) override;
    usbio::Handle OpenInterface(const std::wstring& path) override;
    usbio::Handle OpenVolume(wchar_t drive_letter, uint32_t* error) override;
    bool Read(usbio::Handle handle, void* buffer, uint32_t length, uint32_t* moved) override;
    bool Write(usbio::Handle handle, const void* buffer, uint32_t length, uint32_t* moved) override;
    bool ScsiPassThrough(usbio::Handle handle, usbio::ScsiRequest& request, uint32_t* error) override;
    bool Close(usbio::Handle handle) override;
    usbio::EjectResult Eject(uint32_t instance) override;
    usbio::NodeState CheckNode(uint32_t instance) override;
    void* RegisterNotification(void* window, int usb_type) override;
    void Sleep(uint32_t milliseconds) override;

private:
    usbio::Handle OpenLocked(const std::wstring& device);
    Call& RecordLocked(Kind kind, usbio::Handle handle);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::map<int, std::vector<usbio::Interface>> interfaces_;
    bool fail_enumeration_ = false;
    std::set<std::wstring> refused_;
    bool refuse_volumes_ = false;
    uint32_t volume_error_ = 0;
    std::map<usbio::Handle, std::wstring> open_;  // handle -> device name
    std::deque<uint8_t> read_stream_;
    int fail_reads_ = 0;
    int fail_writes_ = 0;
    uint32_t write_limit_ = 0;
    std::deque<ScsiReply> scsi_;
    std::deque<usbio::EjectResult> ejects_;
    std::deque<usbio::NodeState> nodes_;
    size_t eject_calls_ = 0;
    void* register_result_ = reinterpret_cast<void*>(0x5A5A0);
    bool gate_closed_ = false;
    bool at_gate_ = false;
};

FakeDeviceIo& Device();

}  // namespace fake
