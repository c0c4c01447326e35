// The transport's tables of open devices: the bulk table (32 slots of vendor bulk devices), the open
// removable disks, the drive table (32 slots, one per drive letter 'A' + k, holding the disk handle of that
// letter) and the running download address of each drive slot.
//
// Device handles given to callers are this library's own numbers, never reused within the process and
// never equal to a system handle (their low two bits are set), so a command or a close with the number of
// a closed device cannot reach a device opened later, whatever system handle value that one got.
//
// Every table is guarded by one mutex (mutex_). Lock order: mutex_ is taken alone; no I/O, logging or
// callback runs while it is held. A command holds a Lease on its device: while any lease is held the
// device's entry stays allocated and its slot occupied; a close takes the device out of use at once and
// leaves the system close to whichever of the close or the last lease comes last.
#pragma once

#include "device_io.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace usbdunvex {

constexpr int kNoDevice = -1;
constexpr size_t kBulkSlots = 32;
constexpr size_t kDriveSlots = 32;

// A device that no command uses any more and that was closed: its system handle must be closed and, for a
// bulk device, the device ejected.
struct RetiredDevice {
    usbio::Handle os = usbio::kNoHandle;
    bool bulk = false;
    uint32_t instance = 0;
};

class DeviceTables {
    struct Entry;

public:
    using RetireFn = std::function<bool(const RetiredDevice&)>;  // true when the system close succeeded

    explicit DeviceTables(RetireFn retire);
    ~DeviceTables();
    DeviceTables(const DeviceTables&) = delete;
    DeviceTables& operator=(const DeviceTables&) = delete;

    // A command in flight on one device.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        explicit operator bool() const { return entry_ != nullptr; }
        usbio::Handle os() const;
        int usb_type() const;
        int drive() const { return drive_; }  // disk: drive slot the command runs on

    private:
        friend class DeviceTables;
        Lease(DeviceTables* tables, Entry* entry, int drive) : tables_(tables), entry_(entry), drive_(drive) {}
        DeviceTables* tables_ = nullptr;
        Entry* entry_ = nullptr;
        int drive_ = -1;
    };

    // Puts an opened bulk device into the first empty slot; its handle, or kNoDevice when no slot is free.
    int AddBulk(usbio::Handle os, uint32_t instance, int usb_type);
    // Registers an opened disk, recorded in drive slot `drive` (0..25) or, with -1, not recorded.
    int AddDisk(usbio::Handle os, int drive);

    Lease AcquireBulk(int handle);
    // The disk's drive slot is the last slot that holds the handle; none (or not an open disk) gives no lease.
    Lease AcquireDisk(int handle);

    enum class CloseOutcome { Unknown, Closed, CloseFailed, Deferred };
    // Takes the device out of use: empties its bulk slot or every drive slot holding it. Closes the system
    // handle now (through the retire function) or, when commands are in flight, when the last one ends.
    CloseOutcome Close(int handle);

    // Running download address of a drive slot.
    void SetRunningAddress(int drive, uint32_t address);
    uint32_t RunningAddress(int drive);
    void AdvanceRunningAddress(int drive, uint32_t length);

private:
    struct Entry {
        int handle = kNoDevice;
        usbio::Handle os = usbio::kNoHandle;
        uint32_t instance = 0;
        int usb_type = 0;
        bool bulk = false;
        int users = 0;        // leases held
        bool closed = false;  // taken out of use; the last lease retires it
    };

    int NextHandleLocked();
    Entry* FindBulkLocked(int handle);
    Entry* FindDiskLocked(int handle);
    std::unique_ptr<Entry> DetachLocked(Entry* entry);
    bool Retire(const Entry& entry);
    void Release(Entry* entry);

    RetireFn retire_;
    std::mutex mutex_;  // guards everything below
    int next_handle_;
    std::array<std::unique_ptr<Entry>, kBulkSlots> bulk_;
    std::vector<std::unique_ptr<Entry>> disks_;
    std::array<int, kDriveSlots> drives_;
    std::array<uint32_t, kDriveSlots> running_{};
};

}  // namespace usbdunvex
