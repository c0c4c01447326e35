// A scripted device for the world's tests: it records what it is sent, answers reads from a queue, and
// leaves the bus when the script says so.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "device/device_port.h"

namespace emu_test {

// Stands in for a real device behind the DevicePort interface, with one half called by tests to
// set the script and read the record, and the other half called by the world. Pipe and SCSI
// operations pass through Operated, which counts them and turns an armed departure into one that
// TakeDeparture hands over. Arrived then updates what the device presents itself as. One mutex
// guards all the state, because tests and the world may call from different threads.
class ScriptedDevice : public emu::DevicePort {
public:
    explicit ScriptedDevice(emu::Presence presence = emu::Presence::Disk, int usb_type = 2)
        : presence_(presence), usb_type_(usb_type) {}

    // --- Script.
    // The next operation (any pipe) makes the device leave with this Departure.
    void LeaveAfterNextOperation(const emu::Departure& departure) {
        // Holds a single departure: arming again before an operation replaces the earlier one.
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = departure;
        armed_ = true;
    }
    void QueueAnswer(std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(std::move(bytes));
    }
    void AcceptEject(const emu::Departure& departure) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Acceptance stays on once set, so later ejects succeed too and use this same departure.
        eject_ = departure;
        accepts_eject_ = true;
    }

    // --- What it saw.
    std::vector<std::vector<uint8_t>> written() {
        // Returns a copy made under the lock, so a test can inspect it while operations go on.
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    std::vector<emu::Presence> arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    int operations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return operations_;
    }

    // --- DevicePort.
    emu::Presence presence() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return presence_;
    }
    int usb_type() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return usb_type_;
    }
    bool BulkOut(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Operated();
        written_.emplace_back(data, data + length);
        return true;
    }
    size_t BulkIn(uint8_t* buffer, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Runs before the queue is checked, so a read that finds nothing still counts and can
        // still trigger the departure.
        Operated();
        if (answers_.empty()) return 0;
        std::vector<uint8_t> answer = std::move(answers_.front());
        // The answer is used up whole: reading 3 bytes of a 5-byte answer drops the other 2, and
        // the next read gets the next answer.
        answers_.pop_front();
        size_t count = answer.size() < length ? answer.size() : length;
        if (count) std::memcpy(buffer, answer.data(), count);
        return count;
    }
    bool Scsi(const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Operated();
        written_.emplace_back(cdb, cdb + 16);
        if (data_in && length) std::memset(data, 0xA5, length);
        // A refused command has already been counted and recorded, has filled its data buffer, and
        // may have triggered the departure.
        return cdb[0] != 0xEE;  // 0xEE: the command fails
    }
    emu::Departure TakeDeparture() override {
        std::lock_guard<std::mutex> lock(mutex_);
        emu::Departure out = departure_;
        // Cleared on reading, so one departure is reported once.
        departure_ = emu::Departure();
        return out;
    }
    void Arrived(emu::Presence presence, int usb_type) override {
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_.push_back(presence);
        presence_ = presence;
        usb_type_ = usb_type;
    }
    bool Eject() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepts_eject_) return false;
        departure_ = eject_;
        return true;
    }

private:
    // The caller must already hold mutex_, which is not recursive, so locking here would deadlock.
    // Disarming makes the departure fire for one operation only.
    void Operated() {
        ++operations_;
        if (armed_) {
            departure_ = pending_;
            armed_ = false;
        }
    }

    mutable std::mutex mutex_;
    emu::Presence presence_;
    int usb_type_;
    // pending_ waits for the next operation, eject_ waits for an accepted eject, and departure_ is
    // what TakeDeparture will return.
    emu::Departure pending_, departure_, eject_;
    bool armed_ = false, accepts_eject_ = false;
    std::deque<std::vector<uint8_t>> answers_;
    std::vector<std::vector<uint8_t>> written_;
    std::vector<emu::Presence> arrivals_;
    int operations_ = 0;
};

// Departure helper: leave and come back as `as` (usb_type for bulk) after delay_ms.
inline emu::Departure ComeBackAs(emu::Presence as, int usb_type, uint32_t delay_ms) {
    // comes_back is left at its default; a departure without return has to clear it explicitly.
    emu::Departure d;
    d.leaving = true;
    d.comes_back_as = as;
    d.usb_type = usb_type;
    d.delay_ms = delay_ms;
    return d;
}

}  // namespace emu_test
