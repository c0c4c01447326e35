// The main window's part in the emulated world: device notices handed to dunvex as the window hands a
// device change to it (an arrival to TV_AttachUSB, a removal to TV_DetachUSB).
//
// Inline, so each program's calls go to the dunvex it links: the emulated dunvex.dll, or dunvex's objects
// linked in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dunvex.h"
#include "world.h"

namespace test_emu {

// What TV_AttachUSB or TV_DetachUSB returned (for an arrival: the channel bound, 0 for none).
inline unsigned DeliverNotice(const emu::Notice& notice) {
    const std::wstring path = notice.disk ? std::wstring{notice.drive_letter, L':'} : notice.interface_path;
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.push_back(0);
    const E_USB_TYPE type = E_USB_TYPE(notice.disk ? USB_TYPE_DISK : notice.usb_type);
    return notice.kind == emu::NoticeKind::Removal ? TV_DetachUSB(buffer.data(), type)
                                                   : TV_AttachUSB(buffer.data(), type);
}

// A listener that hands every notice to dunvex on the world's notice thread and keeps, per device, the
// channel its last arrival was bound to and how many arrivals and removals were handled.
class AttachHost : public emu::NoticeListener {
public:
    struct Record {
        unsigned channel = 0;  // of the last arrival (0: none took it)
        uint32_t arrivals = 0, removals = 0;
    };

    void OnNotice(const emu::Notice& notice) override {
        const unsigned result = DeliverNotice(notice);
        std::lock_guard<std::mutex> lock(lock_);
        Record& record = records_[notice.device];
        if (notice.kind == emu::NoticeKind::Removal) {
            ++record.removals;
        } else {
            record.channel = result;
            ++record.arrivals;
        }
        changed_.notify_all();
    }

    Record Of(emu::DeviceId device) {
        std::lock_guard<std::mutex> lock(lock_);
        return records_[device];
    }
    // Waits (real time) until the device's record meets the condition; false when it never did.
    bool WaitFor(emu::DeviceId device, const std::function<bool(const Record&)>& condition, uint32_t timeout_ms) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return condition(records_[device]); });
    }
    // Waits until an arrival of the device was handled; the channel it was bound to (0: none, or no arrival).
    unsigned WaitBound(emu::DeviceId device, uint32_t timeout_ms) {
        WaitFor(device, [](const Record& r) { return r.arrivals != 0; }, timeout_ms);
        return Of(device).channel;
    }
    // The device was attached again by other means (as the main window's drive scan does).
    void Rebind(emu::DeviceId device, unsigned channel) {
        std::lock_guard<std::mutex> lock(lock_);
        records_[device].channel = channel;
    }

private:
    std::mutex lock_;  // guards records_; never held while calling dunvex
    std::condition_variable changed_;
    std::map<emu::DeviceId, Record> records_;
};

}  // namespace test_emu
