// A burn host over the emulated dunvex.dll and USBDunvex.dll of bin-emu, driving them only through their
// exports, as the program does: a notice listener plays the main window (every arrival to TV_AttachUSB,
// every removal to TV_DetachUSB), TV_Start starts the ready channels, and each channel's burn runs the
// script the test gives it on the channel's worker.
//
// The world: host controller 0 whose root hub has a hub on port 1, which has a hub on its own port 1.
// Device n (1..8) sits on root ports 2-4 (n = 1..3), first-hub ports 2-4 (n = 4..6) or second-hub ports 1-2
// (n = 7, 8), so devices 7 and 8 are two hubs deep. Channels are tied to ports by the first arrivals of
// the process; ChannelOf() tells which channel took a device's port.
//
// No gtest here: the benchmark uses the host too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dunvex.h"
#include "emulated_device.h"
#include "test_files.h"
#include "world.h"

namespace burn_host {

constexpr unsigned kDevices = 8;
constexpr uint32_t kProducerLoad = 0x80000000;
constexpr uint32_t kChannelIdAddress = 0x80100000;  // where the emulated producer finds its channel
constexpr uint32_t kWaitMs = 30000;                  // real ms: reached only when something is broken

using BurnScript = std::function<void(unsigned channel)>;

// A device that shows as a removable disk in its boot ROM and comes back to the ROM after an eject.
// Without a serial number it is named after its hub and port.
emu::DeviceConfig RomDisk(const std::string& serial);

class BurnHost {
public:
    BurnHost();   // TV_Init (8 channels) once per process; an empty world; a fresh folder
    ~BurnHost();  // every device unplugged, the world emptied, the folder removed

    BurnHost(const BurnHost&) = delete;
    BurnHost& operator=(const BurnHost&) = delete;

    // Plugs a new device model as device n into its port and waits until its arrival was handled;
    // returns what TV_AttachUSB returned (the channel bound, or 0). A device n plugged before is
    // forgotten (it must be unplugged).
    unsigned Plug(unsigned n, const emu::DeviceConfig& config);
    // Pulls device n out of its port and waits until its removal was handled (when it was present).
    void Unplug(unsigned n);
    emu::EmulatedDevice& Device(unsigned n) { return *devices_.at(n); }
    // The model itself, to inspect it after another model took its port.
    std::shared_ptr<emu::EmulatedDevice> Model(unsigned n) const { return devices_.at(n); }
    emu::DeviceId Id(unsigned n) const { return ids_.at(n); }
    // The channel tied to device n's port (0 before any device on that port was bound).
    unsigned ChannelOf(unsigned n) const;

    // The notices the host handled so far, and a wait for one of them (a notice of this kind for device
    // n, handled as number `from` or later). result: what TV_AttachUSB / TV_DetachUSB returned.
    size_t Handled();
    bool WaitHandled(emu::NoticeKind kind, unsigned n, size_t from, unsigned* result = nullptr,
                     uint32_t timeout_ms = kWaitMs);
    // Announces device n's present form again, as if it had just arrived (the host handles it on the
    // notice thread); returns what TV_AttachUSB returned, 0 when the device is not present.
    unsigned Announce(unsigned n);

    // TV_Start with one script per channel (channels without a script run nothing); returns what
    // TV_Start returned. WaitBurnsEnded waits until every started burn returned.
    unsigned Start(const std::map<unsigned, BurnScript>& scripts);
    bool WaitBurnsEnded(uint32_t timeout_ms = 4 * kWaitMs);

    // Files in the host's folder.
    std::wstring WriteFile(const std::wstring& name, const std::vector<uint8_t>& bytes);
    static std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) { return test_files::Pattern(size, seed); }

    emu::World& world = emu::World::Instance();

private:
    class Listener;
    std::unique_ptr<Listener> listener_;
    std::map<unsigned, std::shared_ptr<emu::EmulatedDevice>> devices_;
    std::map<unsigned, emu::DeviceId> ids_;
    std::map<unsigned, unsigned> channels_;  // device n -> channel tied to its port
    emu::HubId root_ = 0, first_ = 0, second_ = 0;
    std::wstring folder_;
};

}  // namespace burn_host
