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

// Hands a re-enumerated device to a channel that waits for it (state 4, no device). Table lock held.
bool HandOverLocked(T_BURN_OBJECT& channel, DevicePtr& device, const wchar_t* path) {
    if (channel.state != STATE_WAITING || channel.device) return false;
    channel.device = std::move(device);
    channel.path = path;
    channel.state = STATE_RUNNING;
    SetEvent(channel.reattach_event);
    return true;
}

bool AttachToMutexHolder(DevicePtr& device, const wchar_t* path) {
    const unsigned holder = ReenumerationHolder();
    if (!IsActiveChannel(holder)) return false;
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    T_BURN_OBJECT& channel = table.channels[holder - 1];
    const int counter = channel.reattach_counter;
    if (counter != 1 && counter != 2) return false;
    if (!HandOverLocked(channel, device, path)) return false;
    channel.reattach_counter = counter == 1 ? 2 : 0;
    return true;
}

bool AttachByChannelNumber(DevicePtr& device, const wchar_t* path) {
    const unsigned number = AskChannelNumber(device->handle());
    if (!IsActiveChannel(number)) return false;
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    T_BURN_OBJECT& channel = table.channels[number - 1];
    if (!HandOverLocked(channel, device, path)) return false;
    channel.reattach_counter = 0;
    return true;
}

// Attach mode 0: the channel tied to the device's port, else the first channel never tied to a port.
// A channel that still holds a device, or whose burn still runs, takes no new one. 0 when none takes it.
unsigned AttachByPort(DevicePtr& device, const wchar_t* path, const std::wstring& location) {
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    const unsigned active = ActiveChannels();
    T_BURN_OBJECT* target = nullptr;
    for (unsigned i = 0; i < active && target == nullptr; ++i)
        if (table.channels[i].location == location) target = &table.channels[i];
    if (target != nullptr) {
        if (target->device || target->burning) return 0;
    } else {
        for (unsigned i = 0; i < active && target == nullptr; ++i)
            if (table.channels[i].location.empty() && !table.channels[i].device && !table.channels[i].burning)
                target = &table.channels[i];
        if (target == nullptr) return 0;
        target->location = location;
    }
    target->device = std::move(device);
    target->path = path;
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
    DevicePtr device = std::make_shared<OpenDevice>(handle);

    switch (CurrentAttachMode()) {
    case ATTACH_TO_MUTEX_HOLDER:
        if (AttachToMutexHolder(device, path)) return 0;
        break;
    case ATTACH_BY_CHANNEL_ID:
        AttachByChannelNumber(device, path);  // a device no channel waits for is closed, without a message
        return 0;
    case ATTACH_BY_PORT:
    default: {
        std::wstring location;
        if (LocateUsbPort(path, location) <= 0) return 0;  // the locator logged why
        if (unsigned channel = AttachByPort(device, path, location)) return channel;
        break;
    }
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
