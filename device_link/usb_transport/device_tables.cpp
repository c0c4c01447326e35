/*
 * Hands out library-made numbers for open devices and keeps each system handle alive while a
 * command uses it. Adding a device stores an entry, and acquiring it by number returns a Lease
 * that counts as one user. Close marks the entry so that no new lease finds it; whichever of Close
 * and the last Release sees no users left detaches the entry under the mutex and passes it to the
 * retire function after unlocking. The running addresses share the mutex but are independent of
 * the entries.
 */
#include "device_tables.h"

#include <climits>

namespace usbdunvex {

namespace {
constexpr int kFirstHandle = 0x10003;  // low two bits set: never a system handle value
// A multiple of 4 leaves the low two bits alone: 0x10003, 0x10007, 0x1000B.
constexpr int kHandleStep = 4;
}  // namespace

DeviceTables::DeviceTables(RetireFn retire) : retire_(std::move(retire)), next_handle_(kFirstHandle) {
    // 0 would not mean empty here, and the array has no initial value of its own.
    drives_.fill(kNoDevice);
}

DeviceTables::~DeviceTables() = default;

DeviceTables::Lease::Lease(Lease&& other) noexcept
    : tables_(other.tables_), entry_(other.entry_), drive_(other.drive_) {
    // The source is emptied so that its destructor does not release the same use a second time.
    other.tables_ = nullptr;
    other.entry_ = nullptr;
}

DeviceTables::Lease::~Lease() {
    if (entry_ != nullptr) tables_->Release(entry_);
}

// Needs a lease that holds a device, as there is no null check. No lock is taken: the field is set
// before the number is handed out and does not change while the lease keeps the entry allocated.
usbio::Handle DeviceTables::Lease::os() const { return entry_->os; }
int DeviceTables::Lease::usb_type() const { return entry_->usb_type; }

int DeviceTables::NextHandleLocked() {
    // Tested before the addition, because signed overflow is undefined.
    if (next_handle_ > INT_MAX - kHandleStep) return kNoDevice;  // numbers exhausted: refuse rather than reuse
    int handle = next_handle_;
    next_handle_ += kHandleStep;
    return handle;
}

int DeviceTables::AddBulk(usbio::Handle os, uint32_t instance, int usb_type) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& slot : bulk_) {
        if (slot) continue;
        // Taken only once an empty slot is found, so a full table uses up no numbers.
        int handle = NextHandleLocked();
        if (handle == kNoDevice) return kNoDevice;
        slot = std::make_unique<Entry>();
        slot->handle = handle;
        slot->os = os;
        slot->instance = instance;
        slot->usb_type = usb_type;
        slot->bulk = true;
        return handle;
    }
    return kNoDevice;
}

int DeviceTables::AddDisk(usbio::Handle os, int drive) {
    std::lock_guard<std::mutex> lock(mutex_);
    int handle = NextHandleLocked();
    if (handle == kNoDevice) return kNoDevice;
    auto entry = std::make_unique<Entry>();
    entry->handle = handle;
    entry->os = os;
    entry->usb_type = 2;
    disks_.push_back(std::move(entry));
    // The new disk replaces whatever number the slot held. The earlier disk stays in disks_ and
    // can still be closed, but AcquireDisk no longer finds a slot for it.
    if (drive >= 0 && size_t(drive) < kDriveSlots) drives_[drive] = handle;
    return handle;
}

DeviceTables::Entry* DeviceTables::FindBulkLocked(int handle) {
    for (auto& slot : bulk_)
        if (slot && !slot->closed && slot->handle == handle) return slot.get();
    return nullptr;
}

DeviceTables::Entry* DeviceTables::FindDiskLocked(int handle) {
    for (auto& disk : disks_)
        if (!disk->closed && disk->handle == handle) return disk.get();
    return nullptr;
}

DeviceTables::Lease DeviceTables::AcquireBulk(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* entry = handle == kNoDevice ? nullptr : FindBulkLocked(handle);
    if (entry == nullptr) return Lease();
    // Counted under the same lock as the lookup, so a Close on another thread cannot detach the
    // entry in between.
    ++entry->users;
    return Lease(this, entry, -1);
}

DeviceTables::Lease DeviceTables::AcquireDisk(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle == kNoDevice) return Lease();
    int drive = -1;
    for (size_t k = 0; k < kDriveSlots; ++k)
        if (drives_[k] == handle) drive = int(k);
    Entry* entry = drive < 0 ? nullptr : FindDiskLocked(handle);
    if (entry == nullptr) return Lease();
    ++entry->users;
    return Lease(this, entry, drive);
}

// The caller holds mutex_ and has seen closed set with no users. Moving the entry out frees its
// slot at once, while the entry lives on for Retire.
std::unique_ptr<DeviceTables::Entry> DeviceTables::DetachLocked(Entry* entry) {
    std::unique_ptr<Entry> owned;
    if (entry->bulk) {
        for (auto& slot : bulk_)
            if (slot.get() == entry) owned = std::move(slot);
    } else {
        for (auto it = disks_.begin(); it != disks_.end(); ++it)
            if (it->get() == entry) {
                owned = std::move(*it);
                disks_.erase(it);
                break;
            }
    }
    return owned;
}

// Must run without mutex_, since it calls out to the function given to the constructor.
bool DeviceTables::Retire(const Entry& entry) {
    RetiredDevice retired;
    retired.os = entry.os;
    retired.bulk = entry.bulk;
    retired.instance = entry.instance;
    return retire_(retired);
}

DeviceTables::CloseOutcome DeviceTables::Close(int handle) {
    std::unique_ptr<Entry> owned;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handle == kNoDevice) return CloseOutcome::Unknown;
        Entry* entry = FindBulkLocked(handle);
        if (entry == nullptr) {
            entry = FindDiskLocked(handle);
            // Done even when no open disk has this number, so no drive slot keeps pointing at it.
            for (int& drive : drives_)
                if (drive == handle) drive = kNoDevice;
        }
        if (entry == nullptr) return CloseOutcome::Unknown;
        entry->closed = true;
        // The entry stays in its table for the last lease to retire. A second Close of the same
        // number no longer finds it and gives Unknown.
        if (entry->users > 0) return CloseOutcome::Deferred;
        owned = DetachLocked(entry);
    }
    return Retire(*owned) ? CloseOutcome::Closed : CloseOutcome::CloseFailed;
}

void DeviceTables::Release(Entry* entry) {
    std::unique_ptr<Entry> owned;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--entry->users > 0 || !entry->closed) return;
        owned = DetachLocked(entry);
    }
    // The result is dropped: Close has already answered Deferred, and no caller is left to receive
    // it.
    Retire(*owned);
}

void DeviceTables::SetRunningAddress(int drive, uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The remainder keeps the index inside the array for any drive: 33 uses slot 1, and -1 uses
    // slot 31.
    running_[size_t(drive) % kDriveSlots] = address;
}

uint32_t DeviceTables::RunningAddress(int drive) {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_[size_t(drive) % kDriveSlots];
}

void DeviceTables::AdvanceRunningAddress(int drive, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reads and writes under one lock, so two advances on a slot both count. The sum wraps at 32
    // bits.
    running_[size_t(drive) % kDriveSlots] += length;
}

}  // namespace usbdunvex
