// The bench the hosts around the emulated program work at: the operator's thread beside the program's,
// the emulated USB bus the devices are plugged into (one hub of eight ports on the world's first
// controller), and the report of what each device holds, written for a checker that took no part in
// the burn.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulated_device.h"
#include "world.h"

namespace emulated_bench {

// The operator's thread: started before the application, stopped once its message loop has ended.
class OperatorThread {
public:
    OperatorThread() = default;
    ~OperatorThread() { Stop(); }
    OperatorThread(const OperatorThread&) = delete;
    OperatorThread& operator=(const OperatorThread&) = delete;

    // False when the thread could not be made (the body does not run then).
    bool Start(std::function<void()> body);
    // Asks the body to stop and waits until it has returned; false when no thread was running.
    bool Stop();
    // Waits up to waitMs for a stop; true once one was asked (the body should return).
    bool Stopping(DWORD waitMs) const;

private:
    static DWORD WINAPI Entry(void* self);

    std::function<void()> m_body;
    HANDLE m_thread = nullptr;
    HANDLE m_stop = nullptr;
};

// A device in its boot ROM that shows itself as a removable disk of chip type 11, as the demo job burns
// it. After its burn it is ejected (LINUX) or reset (RTOS) and stays away, keeping what it holds.
emu::DeviceConfig BootRomDisk(const std::string& serial, emu::PlatformKind platform = emu::PlatformKind::Linux);

// A device on the bus: the model that holds what it holds, and its id in the world.
struct BusDevice {
    std::shared_ptr<emu::EmulatedDevice> model;
    emu::DeviceId id = 0;
};

class Bus {
public:
    // Sets the world's time scale (percent) and adds the hub.
    void Open(unsigned scalePercent);
    // Puts a device into the world under its model's serial number and the ids of `spec`. The world
    // reaches it through `through` when one is given (a port in front of the model), else directly.
    BusDevice Add(std::shared_ptr<emu::EmulatedDevice> model, std::shared_ptr<emu::DevicePort> through = nullptr,
                  emu::DeviceSpec spec = {});
    // Plugs a device of the world into hub port `port` (1-based); false when the world refuses it.
    bool Plug(emu::DeviceId id, int port);
    // Pulls every one of `devices` that still sits in a port.
    static void Pull(const std::vector<BusDevice>& devices);

private:
    emu::HubId m_hub = 0;
};

// Writes what `device` holds into `folder` (made when missing): content.txt, one line a thing (serial,
// channel, mode, bin, image, file, partition, format, boot, record, registers, exchanges), with the
// bytes beside it in bins\<name>, images\<letter>.img, files\<n>.bin and boot.bin.
void WriteContent(const emu::EmulatedDevice& device, const std::wstring& folder);

// prompts.txt of a report folder: every question the program asked, with its answer, a line each.
// Without a report folder nothing is written.
class QuestionLog {
public:
    explicit QuestionLog(const std::wstring& report);
    void Add(const std::string& line) const;

private:
    std::wstring m_path;
};

// The report's files: written whole, or a line added at the end (made when missing).
bool WriteBytes(const std::wstring& path, const void* data, size_t size);
void AppendLine(const std::wstring& path, const std::string& line);

// The value of an environment variable; empty when it is not set or longer than 1,023 characters.
std::wstring Environment(const wchar_t* name);

}  // namespace emulated_bench
