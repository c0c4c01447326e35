/*
 * Stands in for the real device layer: Backend() returns the one Device() object, so the
 * transport's calls land here while tests script the answers and read back the record. Each
 * DeviceIo method takes mutex_, records the call and only then answers from the script or a
 * default, so refused and failed calls are recorded too. Tests set up the script before the call
 * it is meant for; queued answers are used up in order. One condition variable, changed_, serves
 * both the read gate and the waits for ejects.
 */
#include "fake_device_io.h"

#include <algorithm>
#include <cstring>

namespace fake {

namespace {
// The first handle given out; OpenLocked counts up from here, so three opens in a row give 0x100,
// 0x104 and 0x108.
constexpr usbio::Handle kFirstHandle = 0x100;
}

// Clears script and records but not open_, so handles still open stay valid and stay counted.
// volume_error_ may keep its old value because it is read only while volumes are refused, and
// RefuseVolumes sets both.
void FakeDeviceIo::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    interfaces_.clear();
    fail_enumeration_ = false;
    refused_.clear();
    refuse_volumes_ = false;
    read_stream_.clear();
    fail_reads_ = fail_writes_ = 0;
    write_limit_ = 0;
    scsi_.clear();
    ejects_.clear();
    nodes_.clear();
    eject_calls_ = 0;
    register_result_ = reinterpret_cast<void*>(0x5A5A0);
    gate_closed_ = at_gate_ = false;
}

void FakeDeviceIo::SetInterfaces(int usb_type, std::vector<usbio::Interface> interfaces) {
    std::lock_guard<std::mutex> lock(mutex_);
    interfaces_[usb_type] = std::move(interfaces);
}
void FakeDeviceIo::FailEnumeration(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_enumeration_ = fail;
}
void FakeDeviceIo::RefuseOpen(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.insert(path);
}
void FakeDeviceIo::RefuseVolumes(bool refuse, uint32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_volumes_ = refuse;
    volume_error_ = error;
}
// Bytes join one stream and the borders between calls are lost: after queueing 3 and then 5 bytes,
// a Read of 8 gets all of them.
void FakeDeviceIo::QueueRead(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    read_stream_.insert(read_stream_.end(), bytes.begin(), bytes.end());
}
// Sets the number of failures still to come; a second call replaces the first and does not add to
// it.
void FakeDeviceIo::FailNextReads(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_reads_ = count;
}
void FakeDeviceIo::FailNextWrites(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_writes_ = count;
}
void FakeDeviceIo::LimitWrites(uint32_t max_bytes_per_call) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_limit_ = max_bytes_per_call;
}
void FakeDeviceIo::QueueScsi(ScsiReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    scsi_.push_back(std::move(reply));
}
void FakeDeviceIo::QueueEject(bool ok) { QueueEject(ok ? usbio::EjectResult::Ejected : usbio::EjectResult::Failed); }
void FakeDeviceIo::QueueEject(usbio::EjectResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    ejects_.push_back(result);
}
void FakeDeviceIo::QueueNode(usbio::NodeState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.push_back(state);
}
void FakeDeviceIo::SetRegisterResult(void* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    register_result_ = result;
}
void FakeDeviceIo::CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_closed_ = true;
}
// Returns at once if a Read is already waiting. CloseGate must come first, since at_gate_ is set
// only by a Read that finds the gate closed, and there is no time limit.
void FakeDeviceIo::WaitAtGate() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return at_gate_; });
}
void FakeDeviceIo::OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_closed_ = false;
    // Wakes every waiter, because threads waiting for an eject share this condition variable and a
    // single wake-up could go to one of them.
    changed_.notify_all();
}

std::vector<Call> FakeDeviceIo::Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}
std::vector<Call> FakeDeviceIo::CallsOf(Kind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const auto& call : calls_)
        if (call.kind == kind) out.push_back(call);
    return out;
}
void FakeDeviceIo::ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}
// Counts ejects since the last Reset; ClearCalls does not lower this count.
void FakeDeviceIo::WaitForEjects(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return eject_calls_ >= count; });
}
// Searches the recorded calls, so an eject whose record was removed by ClearCalls no longer
// satisfies it.
void FakeDeviceIo::WaitForEjectOf(uint32_t instance) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
        for (const auto& call : calls_)
            if (call.kind == Kind::Eject && call.length == instance) return true;
        return false;
    });
}
size_t FakeDeviceIo::EjectCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return eject_calls_;
}
std::wstring FakeDeviceIo::DeviceOf(usbio::Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(handle);
    return it == open_.end() ? std::wstring() : it->second;
}
size_t FakeDeviceIo::OpenHandles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
}

// The caller must hold mutex_ and finish with the returned reference before releasing it, because
// the next recorded call may move the vector's elements. The device name is copied now, so the
// record stays true after the handle is closed and reused.
Call& FakeDeviceIo::RecordLocked(Kind kind, usbio::Handle handle) {
    Call call;
    call.kind = kind;
    call.handle = handle;
    // Uses find because operator[] would add an unknown handle to the table and so make it count
    // as open.
    auto it = open_.find(handle);
    if (it != open_.end()) call.device = it->second;
    call.thread = std::this_thread::get_id();
    calls_.push_back(std::move(call));
    return calls_.back();
}

// The caller must hold mutex_. With 0x100, 0x104 and 0x108 open, closing 0x104 makes the next open
// return 0x104 again, now under another device name.
usbio::Handle FakeDeviceIo::OpenLocked(const std::wstring& device) {
    usbio::Handle handle = kFirstHandle;
    while (open_.count(handle) != 0) handle += 4;  // lowest free value, as the system does
    open_[handle] = device;
    return handle;
}

bool FakeDeviceIo::EnumerateInterfaces(int usb_type, std::vector<usbio::Interface>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked(Kind::Enumerate, usbio::kNoHandle).length = uint32_t(usb_type);
    if (fail_enumeration_) return false;
    auto it = interfaces_.find(usb_type);
    // A type with no list set still succeeds and leaves out as the caller passed it.
    if (it != interfaces_.end()) out = it->second;
    return true;
}

usbio::Handle FakeDeviceIo::OpenInterface(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked(Kind::OpenInterface, usbio::kNoHandle).device = path;
    if (refused_.count(path) != 0) return usbio::kNoHandle;
    return OpenLocked(path);
}

usbio::Handle FakeDeviceIo::OpenVolume(wchar_t drive_letter, uint32_t* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::wstring name = std::wstring(L"volume ") + drive_letter;
    RecordLocked(Kind::OpenVolume, usbio::kNoHandle).device = name;
    if (refuse_volumes_) {
        *error = volume_error_;
        return usbio::kNoHandle;
    }
    return OpenLocked(name);
}

bool FakeDeviceIo::Read(usbio::Handle handle, void* buffer, uint32_t length, uint32_t* moved) {
    // A unique_lock, because waiting at the gate has to release mutex_ for OpenGate and the other
    // calls.
    std::unique_lock<std::mutex> lock(mutex_);
    // The length is stored before the wait and the reference is not kept: other threads may add or
    // clear records while this one is blocked.
    RecordLocked(Kind::Read, handle).length = length;
    *moved = 0;
    if (gate_closed_) {
        at_gate_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !gate_closed_; });
        at_gate_ = false;
    }
    // Checked after the gate, so a handle closed while the Read was blocked makes it fail and
    // consumes no bytes.
    if (open_.count(handle) == 0) return false;
    if (fail_reads_ > 0) {
        --fail_reads_;
        return false;
    }
    if (read_stream_.empty()) return false;
    // A short read is a success: with 10 bytes queued and 64 asked, 10 are moved. An empty stream
    // has already failed above.
    uint32_t n = uint32_t(std::min<size_t>(length, read_stream_.size()));
    std::copy(read_stream_.begin(), read_stream_.begin() + n, static_cast<uint8_t*>(buffer));
    read_stream_.erase(read_stream_.begin(), read_stream_.begin() + n);
    *moved = n;
    return true;
}

bool FakeDeviceIo::Write(usbio::Handle handle, const void* buffer, uint32_t length, uint32_t* moved) {
    std::lock_guard<std::mutex> lock(mutex_);
    Call& call = RecordLocked(Kind::Write, handle);
    call.length = length;
    *moved = 0;
    if (open_.count(handle) == 0) return false;
    if (fail_writes_ > 0) {
        --fail_writes_;
        return false;
    }
    // With a limit of 64 and 100 bytes offered, 64 are moved and kept in bytes, while length still
    // says 100.
    uint32_t n = write_limit_ != 0 && length > write_limit_ ? write_limit_ : length;
    call.bytes.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + n);
    *moved = n;
    return true;
}

bool FakeDeviceIo::ScsiPassThrough(usbio::Handle handle, usbio::ScsiRequest& request, uint32_t* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    Call& call = RecordLocked(Kind::Scsi, handle);
    call.scsi = request;
    // The caller's buffer may be gone when a test looks at the record, so the pointer is dropped
    // and outgoing data is copied into bytes instead.
    call.scsi.data = nullptr;
    call.length = request.length;
    if (!request.data_in && request.data != nullptr)
        call.bytes.assign(static_cast<const uint8_t*>(request.data),
                          static_cast<const uint8_t*>(request.data) + request.length);
    ScsiReply reply;
    if (!scsi_.empty()) {
        reply = std::move(scsi_.front());
        scsi_.pop_front();
    } else {
        for (uint32_t i = 0; i < request.length; ++i) reply.data.push_back(uint8_t(i));
    }
    if (!reply.ok) {
        *error = reply.error;
        return false;
    }
    // Scripted data shorter than the request fills only the start of the buffer; the rest keeps
    // its old content and the call still succeeds.
    if (request.data_in && request.data != nullptr)
        std::memcpy(request.data, reply.data.data(), std::min<size_t>(reply.data.size(), request.length));
    return true;
}

bool FakeDeviceIo::Close(usbio::Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the erase, so the record still carries the device name. Closing a handle
    // that is not open is recorded as well and returns false.
    RecordLocked(Kind::Close, handle);
    return open_.erase(handle) != 0;
}

usbio::EjectResult FakeDeviceIo::Eject(uint32_t instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked(Kind::Eject, usbio::kNoHandle).length = instance;
    usbio::EjectResult result = usbio::EjectResult::Ejected;
    if (!ejects_.empty()) {
        result = ejects_.front();
        ejects_.pop_front();
    }
    // Record and counter both change under the lock before the wake-up, so either kind of eject
    // wait sees a finished state.
    ++eject_calls_;
    changed_.notify_all();
    return result;
}

usbio::NodeState FakeDeviceIo::CheckNode(uint32_t instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked(Kind::Node, usbio::kNoHandle).length = instance;
    usbio::NodeState state;
    if (!nodes_.empty()) {
        state = nodes_.front();
        nodes_.pop_front();
    }
    return state;
}

void* FakeDeviceIo::RegisterNotification(void* window, int usb_type) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The window pointer is kept in the handle field for comparison only; it is not an entry of
    // the handle table.
    RecordLocked(Kind::Register, reinterpret_cast<usbio::Handle>(window)).length = uint32_t(usb_type);
    return register_result_;
}

void FakeDeviceIo::Sleep(uint32_t milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked(Kind::Sleep, usbio::kNoHandle).length = milliseconds;
}

FakeDeviceIo& Device() {
    // Built at first use and shared by all tests of the process, so the script of one test carries
    // over to the next unless Reset is called.
    static FakeDeviceIo device;
    return device;
}

}  // namespace fake

namespace usbio {
DeviceIo& Backend() { return fake::Device(); }
}  // namespace usbio
