// dunvex's channel table: one T_BURN_OBJECT per channel, its worker thread, its device, and the library's
// run parameters. Internal to dunvex.dll: the device exports reach their channel's device only through
// the functions below.
//
// Threads: the host's notification thread (TV_Init, TV_Start, TV_AttachUSB, TV_DetachUSB, the port
// locator) and one worker per channel (the burn callback and every device export of that channel).
// Shared state and its guard:
//   - every field of every T_BURN_OBJECT except the kernel objects, the callbacks and the channel count:
//     ChannelTable::lock;
//   - the run parameters (attach mode, mutex holder, wait seconds, platform kind, chip type): atomics;
//   - the kernel objects of a channel: written only by TV_Init before the channel's worker starts.
// Lock order: ChannelTable::lock, then the log's lock. No device I/O, no callback and no wait on a kernel
// object happens under ChannelTable::lock; a device is closed only after the lock is released.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dunvex.h"
#include "dunvex_records.h"

namespace dunvex {

constexpr unsigned kMaxChannels = 32;

// Channel states.
enum ChannelState : int {
    STATE_IDLE = 0,       // no device, or its device left
    STATE_READY = 1,      // bound by port, waiting for TV_Start
    STATE_RUNNING = 2,    // the burn callback runs
    STATE_SWITCHING = 3,  // a high-speed switch is under way
    STATE_WAITING = 4,    // the device left and is expected back
};

// Attach modes (g_bBurnAttachUSBMode).
enum AttachMode : int {
    ATTACH_BY_PORT = 0,        // removable disks bound by USB port
    ATTACH_TO_MUTEX_HOLDER = 1,
    ATTACH_BY_CHANNEL_ID = 2,  // the device answers its channel number (0x64)
};

// What a channel's device is expected to come back as after a command made it leave the bus. In attach
// mode 1 an arriving device is handed to the waiting channel only when it is of this kind and arrives on
// the channel's own port; any other arrival is an ordinary one.
enum ExpectedComeback : int {
    COMEBACK_NONE = 0,          // no departure under way (a reset, a removal by hand: nothing waits for it)
    COMEBACK_BULK = 1,          // a vendor bulk device: the producer after a run, or the high-speed switch
    COMEBACK_BULK_OR_DISK = 2,  // after a run of a device that left as a disk: the producer, or a program
                                // that returns to the ROM as the disk it was (the clock change)
};

// One open USBDunvex handle. Closed (TV_CloseUSB) when the last holder lets go, so a device removed
// while a command on it is in flight stays open until that command has returned and its handle value
// cannot be handed to another device in between.
class OpenDevice {
public:
    explicit OpenDevice(int handle) : handle_(handle) {}
    ~OpenDevice();
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    int handle() const { return handle_; }

private:
    int handle_;
};
using DevicePtr = std::shared_ptr<OpenDevice>;

struct T_BURN_OBJECT {
    HANDLE thread = nullptr;        // worker, never ends
    HANDLE start_event = nullptr;   // auto-reset: run one burn
    DevicePtr device;               // empty when the channel has no device (handle -1)
    HANDLE reattach_event = nullptr;  // auto-reset: the device came back after re-enumerating
    unsigned number = 0;            // 1..32
    int state = STATE_IDLE;
    uint32_t progress = 0;          // bytes moved in the current burn
    std::wstring path;              // the path the device arrived with
    int reattach_counter = 0;       // re-attaches the first attach mode still expects (0, 1, 2)
    std::wstring location;          // the USB port the channel is tied to; kept for the process's life
    uint8_t chip_description[kChipDescriptionSize] = {};
    bool burning = false;           // marked by TV_Start, cleared by the worker after the burn
    // The device the channel holds: whether it arrived as a removable disk, and the port it arrived on
    // (empty when it was not located: a device handed over by its channel number).
    bool device_is_disk = false;
    std::wstring device_location;
    int expected_comeback = COMEBACK_NONE;  // set by a leaving command, cleared by the next hand-over
};

struct ChannelTable {
    std::mutex lock;
    T_BURN_OBJECT channels[kMaxChannels];   // g_pBurnObject
    unsigned created = 0;                   // channels whose thread and events exist
    T_CHANNEL_BURN_FUNC burn = nullptr;
    T_CHANNEL_PROGRESS_FUNC progress = nullptr;
};

ChannelTable& Table();

// Number of active channels (g_nBurnObject).
unsigned ActiveChannels();
// 1..ActiveChannels().
bool IsActiveChannel(unsigned channel);

// --- Run parameters.
AttachMode CurrentAttachMode();
void SetAttachMode(AttachMode mode);
unsigned PlatformKind();   // 1 LINUX, 2 RTOS
unsigned ChipType();       // E_CHIP_TYPE
// How long a channel waits for its device to come back, in milliseconds.
uint32_t ReattachWaitMilliseconds();

// --- A channel's device, for the device exports. Holding a lease keeps the device open even when it is
// removed meanwhile; the lease never follows the channel to another device.
class DeviceLease {
public:
    DeviceLease() = default;
    explicit DeviceLease(DevicePtr device) : device_(std::move(device)) {}
    explicit operator bool() const { return device_ != nullptr; }
    // The USBDunvex handle, -1 without a device.
    int handle() const { return device_ ? device_->handle() : -1; }
    // Sends one command (TV_CommitDunvex); 0 without a device.
    unsigned Commit(T_USB_DUNVEX& record) const;

private:
    DevicePtr device_;
};

// The device of an active channel; empty for a channel out of range or without a device.
DeviceLease AcquireDevice(unsigned channel);

// One command on a channel's device: 0 for a channel out of range or without a device, else
// TV_CommitDunvex's result. A command that makes the device leave the bus (run, high-speed switch, reset)
// first resets the channel's re-attach event, so only an arrival after it can end the next wait.
unsigned CommitOnChannel(unsigned channel, T_USB_DUNVEX& record);
// The same rule for a command sent through a lease.
unsigned CommitOnChannel(unsigned channel, const DeviceLease& lease, T_USB_DUNVEX& record);

// --- Channel record fields the device exports change.
int GetChannelState(unsigned channel);
void SetChannelState(unsigned channel, int state);
int GetReattachCounter(unsigned channel);
void SetReattachCounter(unsigned channel, int counter);
std::wstring ChannelPath(unsigned channel);
std::wstring ChannelLocation(unsigned channel);
// True when the channel holds a device that arrived on the channel's own port.
bool HoldsDeviceOfItsPort(unsigned channel);

// Adds bytes to the channel's progress and reports the new total through the progress callback.
void AddProgress(unsigned channel, uint32_t bytes);

// The channel's chip description (64 bytes; a shorter record fills the front).
void StoreChipDescription(unsigned channel, const void* record, size_t size);
void ReadChipDescription(unsigned channel, uint8_t out[kChipDescriptionSize]);

// --- The kept RAM table of the boot header builders: emptied by TV_Init when it adds channels, its kept
// flag cleared by TV_Start. Guarded by its own lock (a leaf).
constexpr unsigned kRamTableCapacity = 128;  // as many entries as a RAM register file can hold
struct KeptRamTable {
    std::mutex lock;
    T_RAM_REG entries[kRamTableCapacity] = {};
    unsigned count = 0;
    bool kept = false;
};
KeptRamTable& KeptRam();

}  // namespace dunvex
