/*
 * Keeps one process-wide table of plugged devices and open handles and answers open, commit and
 * close calls from it. Opening copies the device's tag into the handle, so the handle goes on
 * meaning that device after its path is unplugged or taken by another. Commands and misuse are
 * recorded under the same mutex and handed out as copies. The import pointers at the end lead
 * dunvex's calls through small adapters into this table.
 */
#include "fake_usb_dunvex.h"

namespace fake {

FakeUsb& FakeUsb::Get() {
    static FakeUsb usb;
    return usb;
}

void FakeUsb::Plug(const std::wstring& path, Device device) {
    std::lock_guard<std::mutex> lock(lock_);
    devices_[path] = std::move(device);
}

void FakeUsb::Unplug(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(lock_);
    devices_.erase(path);
}

void FakeUsb::Reset() {
    std::lock_guard<std::mutex> lock(lock_);
    devices_.clear();
    commands_.clear();
    problems_.clear();
}

// Returns -1 when nothing is plugged under the path. With handles 1 and 3 open, the search from 1
// stops at 2.
int FakeUsb::Open(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(lock_);
    auto device = devices_.find(path);
    if (device == devices_.end()) return -1;
    int handle = 1;
    while (open_.count(handle) != 0) ++handle;
    open_[handle] = OpenHandle{device->second.tag};
    return handle;
}

unsigned FakeUsb::Commit(int handle, T_USB_DUNVEX& record) {
    // A copy, so the hook can unplug or replace this device without destroying the function object
    // that is running.
    Device behaviour;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto open = open_.find(handle);
        if (open == open_.end()) {
            problems_.push_back("command " + std::to_string(record.cmd) + " on a closed handle");
            return 0;
        }
        commands_.push_back(Command{handle, open->second.tag, record.cmd, record.param1, record.param2});
        ++open->second.in_flight;
        for (const auto& [path, device] : devices_)
            if (device.tag == open->second.tag) behaviour = device;
    }
    unsigned result = behaviour.commands_fail ? 0 : 1;
    if (result != 0 && record.cmd == CMD_GET_CHANNEL_ID && record.buffer != nullptr && record.length >= 4)
        dunvex_wire::PutU32(record.buffer, behaviour.channel_answer);
    // The mutex is not recursive: a hook that called Unplug with the lock held would deadlock.
    if (behaviour.on_command) behaviour.on_command(record);
    std::lock_guard<std::mutex> lock(lock_);
    --open_[handle].in_flight;
    return result;
}

unsigned FakeUsb::Close(int handle) {
    std::lock_guard<std::mutex> lock(lock_);
    auto open = open_.find(handle);
    if (open == open_.end()) {
        problems_.push_back("close of a handle that is not open");
        return 0;
    }
    if (open->second.in_flight != 0) problems_.push_back("close while a command is in flight");
    open_.erase(open);
    return 1;
}

size_t FakeUsb::OpenHandles() {
    std::lock_guard<std::mutex> lock(lock_);
    return open_.size();
}

std::vector<Command> FakeUsb::Commands() {
    std::lock_guard<std::mutex> lock(lock_);
    return commands_;
}

std::vector<std::string> FakeUsb::Problems() {
    std::lock_guard<std::mutex> lock(lock_);
    return problems_;
}

// Gives 0 for a handle that is not open, which is also the default tag, so a device needs another
// tag to be told from a closed handle.
uint32_t FakeUsb::TagOf(int handle) {
    std::lock_guard<std::mutex> lock(lock_);
    auto open = open_.find(handle);
    return open == open_.end() ? 0 : open->second.tag;
}

}  // namespace fake

// The transport's exports as dunvex calls them. dunvex's objects import them (they are declared
// dllimport), so the import pointers are defined here as well.
namespace {

int FakeOpenUSB(wchar_t* path, E_USB_TYPE) { return fake::FakeUsb::Get().Open(path != nullptr ? path : L""); }
unsigned int FakeCloseUSB(int handle) { return fake::FakeUsb::Get().Close(handle); }
unsigned int FakeCommitDunvex(int handle, T_USB_DUNVEX* record) {
    return record == nullptr ? 0 : fake::FakeUsb::Get().Commit(handle, *record);
}

}  // namespace

extern "C" {
void* _imp__TV_OpenUSB = reinterpret_cast<void*>(&FakeOpenUSB);
void* _imp__TV_CloseUSB = reinterpret_cast<void*>(&FakeCloseUSB);
void* _imp__TV_CommitDunvex = reinterpret_cast<void*>(&FakeCommitDunvex);
}
