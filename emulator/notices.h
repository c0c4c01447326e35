// Arrival and removal notices of the emulated world, and the test host's queue that collects them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "emu_api.h"

namespace emu {

using DeviceId = int;  // > 0; never reused within a process

enum class NoticeKind { Arrival, Removal };

struct Notice {
    NoticeKind kind = NoticeKind::Arrival;
    DeviceId device = 0;
    bool disk = false;            // a removable disk (volume notice), else a bulk device interface
    int usb_type = 0;             // interface class of a bulk device (0, 1, 3, 4); 2 for a disk
    std::wstring interface_path;  // bulk device: its device-interface path
    wchar_t drive_letter = 0;     // disk: its drive letter
    uint32_t instance = 0;        // device instance number of the USB device node
    std::wstring location;        // port location, "\\.\HCD0\Port3\Port2"
};

// Receives every notice on the world's scheduler thread, in the order the events happened. A listener
// must not add or remove listeners from inside OnNotice; it may call the world otherwise.
class EMU_API NoticeListener {
public:
    virtual ~NoticeListener() = default;
    virtual void OnNotice(const Notice& notice) = 0;
};

// The test host's queue: registers itself with the world while it lives.
class EMU_API NoticeQueue : public NoticeListener {
public:
    NoticeQueue();
    ~NoticeQueue() override;
    NoticeQueue(const NoticeQueue&) = delete;
    NoticeQueue& operator=(const NoticeQueue&) = delete;

    void OnNotice(const Notice& notice) override;

    // Takes the oldest notice; waits up to timeout_ms (real milliseconds) for one. False when none came.
    bool Next(Notice& out, uint32_t timeout_ms);
    // Takes notices until one of this kind for this device; false when none came within timeout_ms.
    bool WaitFor(NoticeKind kind, DeviceId device, uint32_t timeout_ms, Notice* out = nullptr);
    size_t Pending();

private:
    std::mutex mutex_;  // leaf
    std::condition_variable arrived_;
    std::deque<Notice> notices_;
};

}  // namespace emu
