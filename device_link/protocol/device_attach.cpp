// Binding arriving devices to channels (by USB port, to the re-enumeration mutex holder, or by the channel
// number the producer reports) and removing them again.
#include <cstring>
#include <vector>

#include "channels.h"
#include "dunvex_log.h"
#include "reattach_locks.h"
#include "usb_port_locator.h"

namespace dunvex {

namespace {

// The path as removal compares it: A-Z after the first character lower-cased.
std::wstring RemovalKey(const std::wstring& path) {
    std::wstring key = path;
    for (size_t i = 1; i < key.size(); ++i)
        if (key[i] >= L'A' && key[i] <= L'Z') key[i] = wchar_t(key[i] - L'A' + L'a');
    return key;
}

// Asks a re-enumerated producer for the channel number it was given (command 0x64); 0 when it cannot say.
unsigned AskChannelNumber(int handle) {
    uint8_t answer[4] = {};
    T_USB_DUNVEX record = {};
    record.cmd = CMD_GET_CHANNEL_ID;
    record.direction = DIR_IN;
    record.buffer = answer;
    record.length = sizeof answer;
    if (TV_CommitDunvex(handle, &record) == 0) return 0;
    return dunvex_wire::GetU32(answer);
}

// An arriving device as binding sees it.
struct Arrival {
    DevicePtr device;
    const wchar_t* path = nullptr;
    bool disk = false;      // a removable disk (else a vendor bulk device)
    std::wstring location;  // the port it arrived on; empty when not located
};

// Hands a re-enumerated device to a channel that waits for it (state 4, no device). Table lock held.
bool HandOverLocked(T_BURN_OBJECT& channel, Arrival& arrival) {
    if (channel.state != STATE_WAITING || channel.device) return false;
    channel.device = std::move(arrival.device);
    channel.path = arrival.path;
    channel.device_is_disk = arrival.disk;
    channel.device_location = arrival.location;
    channel.expected_comeback = COMEBACK_NONE;
    channel.state = STATE_RUNNING;
    SetEvent(channel.reattach_event);
    return true;
}

// Whether an arrival is the kind of device the channel's departure leads to.
bool IsExpectedKind(const T_BURN_OBJECT& channel, const Arrival& arrival) {
    switch (channel.expected_comeback) {
    case COMEBACK_BULK:
        return !arrival.disk;
    case COMEBACK_BULK_OR_DISK:
        return true;
    default:
        return false;
    }
}

// Attach mode 1: the channel that holds the re-enumeration mutex takes the device only when it arrives
// on that channel's own port as the kind of device its departure leads to. A board plugged into another
// port meanwhile, or another channel's producer coming back late, is never taken for its device.
bool AttachToMutexHolder(Arrival& arrival) {
    const unsigned holder = ReenumerationHolder();
    if (!IsActiveChannel(holder) || arrival.location.empty()) return false;
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    T_BURN_OBJECT& channel = table.channels[holder - 1];
    const int counter = channel.reattach_counter;
    if (counter != 1 && counter != 2) return false;
    if (channel.location != arrival.location || !IsExpectedKind(channel, arrival)) return false;
    if (!HandOverLocked(channel, arrival)) return false;
    channel.reattach_counter = counter == 1 ? 2 : 0;
    return true;
}

bool AttachByChannelNumber(Arrival& arrival) {
    const unsigned number = AskChannelNumber(arrival.device->handle());
    if (!IsActiveChannel(number)) return false;
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    T_BURN_OBJECT& channel = table.channels[number - 1];
    if (!HandOverLocked(channel, arrival)) return false;
    channel.reattach_counter = 0;
    return true;
}

// The channel tied to the device's port, else the first channel never tied to a port. A channel that
// still holds a device, or whose burn still runs, takes no new one. 0 when none takes it.
unsigned AttachByPort(Arrival& arrival) {
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    const unsigned active = ActiveChannels();
    T_BURN_OBJECT* target = nullptr;
    for (unsigned i = 0; i < active && target == nullptr; ++i)
        if (table.channels[i].location == arrival.location) target = &table.channels[i];
    if (target != nullptr) {
        if (target->device || target->burning) return 0;
    } else {
        for (unsigned i = 0; i < active && target == nullptr; ++i)
            if (table.channels[i].location.empty() && !table.channels[i].device && !table.channels[i].burning)
                target = &table.channels[i];
        if (target == nullptr) return 0;
        target->location = arrival.location;
    }
    target->device = std::move(arrival.device);
    target->path = arrival.path;
    target->device_is_disk = arrival.disk;
    target->device_location = arrival.location;
    target->expected_comeback = COMEBACK_NONE;
    target->state = STATE_READY;
    target->reattach_counter = 1;
    return target->number;
}

}  // namespace

}  // namespace dunvex

using namespace dunvex;

DUNVEX_API unsigned int TV_AttachUSB(wchar_t* path, E_USB_TYPE usb_type) {
    if (path == nullptr || int(usb_type) == 5) {
        LogPrintf("TV_AttachUSB: input para is null\r\n");
        return 0;
    }
    ClearDriveAttachFlag(path[0]);
    const int handle = TV_OpenUSB(path, usb_type);
    if (handle == -1) return 0;
    // Closed when this function returns unless a channel took it.
    Arrival arrival;
    arrival.device = std::make_shared<OpenDevice>(handle);
    arrival.path = path;
    arrival.disk = usb_type == USB_TYPE_DISK;

    switch (CurrentAttachMode()) {
    case ATTACH_TO_MUTEX_HOLDER:
        // Located first: the holder takes only its own port's device; any other arrival is an ordinary
        // one, bound by its port (a disk) or refused.
        if (arrival.disk) {
            if (LocateUsbPort(path, arrival.location) <= 0) arrival.location.clear();
        } else if (LocateInterfacePort(path, arrival.location) <= 0) {
            arrival.location.clear();
        }
        if (AttachToMutexHolder(arrival)) return 0;
        if (arrival.disk && !arrival.location.empty())
            if (unsigned channel = AttachByPort(arrival)) return channel;
        break;
    case ATTACH_BY_CHANNEL_ID:
        AttachByChannelNumber(arrival);  // a device no channel waits for is closed, without a message
        return 0;
    case ATTACH_BY_PORT:
    default:
        if (LocateUsbPort(path, arrival.location) <= 0) return 0;  // the locator logged why
        if (unsigned channel = AttachByPort(arrival)) return channel;
        break;
    }
    LogPrintf("TV_AttachUSB: g_bBurnAttachUSBMode\r\n");
    return 0;
}

DUNVEX_API unsigned int TV_DetachUSB(wchar_t* path, E_USB_TYPE usb_type) {
    if (path == nullptr || int(usb_type) == 5) return 0;
    const std::wstring key = RemovalKey(path);
    DevicePtr removed;  // closed after the table lock is released
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    const unsigned active = ActiveChannels();
    const bool byPort = CurrentAttachMode() == ATTACH_BY_PORT;

    for (unsigned i = 0; i < active; ++i) {
        T_BURN_OBJECT& channel = table.channels[i];
        if (!channel.device || RemovalKey(channel.path) != key) continue;
        removed = std::move(channel.device);
        channel.device.reset();
        channel.device_location.clear();
        channel.path.clear();
        // Only a running burn expects its device back; a channel whose worker is not running goes idle.
        if (!byPort && channel.burning && (channel.state == STATE_SWITCHING || channel.reattach_counter != 0)) {
            channel.state = STATE_WAITING;
            return 0;
        }
        channel.state = STATE_IDLE;
        return channel.number;
    }
    for (unsigned i = 0; i < active; ++i) {
        T_BURN_OBJECT& channel = table.channels[i];
        if (channel.path.empty() || RemovalKey(channel.path) != key) continue;
        channel.path.clear();
        if (!byPort) return 0;
        channel.state = STATE_IDLE;
        return channel.number;
    }
    return 0;
}
