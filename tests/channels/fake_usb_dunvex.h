// A scripted stand-in for USBDunvex's three device exports (TV_OpenUSB, TV_CommitDunvex, TV_CloseUSB), for
// test programs that link dunvex's objects directly. Handle numbers are reused (the smallest free one), as
// system handle values can be, so a command sent on a stale handle reaches another device and is seen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usb_dunvex.h"

namespace fake {

struct Device {
    uint32_t tag = 0;               // identity of the device, checked against commands that name it
    uint32_t channel_answer = 0;    // answer to 0x64
    bool commands_fail = false;     // every command fails
    // Runs during every command on this device (outside the fake's lock), e.g. to wait or to unplug.
    std::function<void(const T_USB_DUNVEX&)> on_command = {};
};

struct Command {
    int handle;
    uint32_t device_tag;
    uint8_t cmd;
    uint32_t param1, param2;
};

class FakeUsb {
public:
    static FakeUsb& Get();

    // A device present under a path (drive "E:" or an interface path); replaced when plugged again.
    void Plug(const std::wstring& path, Device device);
    void Unplug(const std::wstring& path);
    void Reset();  // forgets devices, records and problems; open handles must be none

    int Open(const std::wstring& path);
    unsigned Commit(int handle, T_USB_DUNVEX& record);
    unsigned Close(int handle);

    size_t OpenHandles();
    std::vector<Command> Commands();
    std::vector<std::string> Problems();  // misuse seen: stale handles, double closes, close in flight
    uint32_t TagOf(int handle);

private:
    struct OpenHandle {
        uint32_t tag;
        int in_flight = 0;
    };
    std::mutex lock_;
    std::map<std::wstring, Device> devices_;
    std::map<int, OpenHandle> open_;
    std::vector<Command> commands_;
    std::vector<std::string> problems_;
};

}  // namespace fake
