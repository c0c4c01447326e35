/*
 * Runs a test host that plugs emulated devices into a chain of hubs and runs a scripted burn for a
 * channel. A device's arrival passes from the world to the listener and on to DeliverNotice, and
 * the result is logged in g_handled, where the waiting test thread picks it up as the channel
 * number. Start then hands out scripts, OnBurn runs them, and WaitBurnsEnded waits for the running
 * count to reach zero. The log, scripts and count are globals that outlive a host and are partly
 * cleared by the next constructor, so two hosts must not overlap.
 */
#include "burn_host.h"

#include <windows.h>

#include <chrono>

#include "emu_attach.h"
#include "test_files.h"

namespace burn_host {

namespace {

// Shared with the burn and progress callbacks, which dunvex calls on the channels' workers.
std::mutex g_lock;  // guards everything below; never held while calling dunvex
std::condition_variable g_changed;
std::map<unsigned, BurnScript> g_scripts;
// Start adds the burns it started and OnBurn takes one off as each ends.
unsigned g_running = 0;

struct HandledNotice {
    emu::Notice notice;
    unsigned result;
};
// Only grows while a host lives, so a size read earlier marks where newer notices begin.
std::vector<HandledNotice> g_handled;

int OnBurn(unsigned int channel) {
    BurnScript script;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto found = g_scripts.find(channel);
        if (found != g_scripts.end()) script = found->second;
    }
    // Runs on the copy with the lock released, so a script may block or wait on notices while the
    // listener keeps logging. A channel without a script ends its burn at once.
    if (script) script(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    --g_running;
    g_changed.notify_all();
    return 1;
}

void OnProgress(unsigned int, unsigned int) {}

}  // namespace

// Plays the main window on the world's notice thread.
class BurnHost::Listener : public emu::NoticeListener {
public:
    void OnNotice(const emu::Notice& notice) override {
        // Delivered before the entry is logged, so whoever sees the entry also has its result.
        const unsigned result = test_emu::DeliverNotice(notice);
        std::lock_guard<std::mutex> lock(g_lock);
        g_handled.push_back(HandledNotice{notice, result});
        g_changed.notify_all();
    }
};

emu::DeviceConfig RomDisk(const std::string& serial) {
    emu::DeviceConfig config;
    config.serial = serial;
    config.presence = emu::Presence::Disk;
    config.usb_type = 2;
    config.stage = emu::Stage::BootRom;
    config.after_eject = {true, emu::Presence::Disk, 2, emu::Stage::BootRom, 200};
    return config;
}

BurnHost::BurnHost() {
    // The static makes this run once per process; later hosts reuse the first outcome, even a
    // failed one.
    static const bool initialised = TV_Init(kDevices, OnBurn, OnProgress) == 1;
    if (!initialised) return;  // every Plug then finds no channel
    world.Reset();
    world.clock().SetScalePercent(1);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_handled.clear();
        g_scripts.clear();
    }
    world.AddController(0, 4);
    root_ = world.RootHub(0);
    first_ = world.AddHub(root_, 1, 4);
    second_ = world.AddHub(first_, 1, 4);
    listener_ = std::make_unique<Listener>();
    world.AddListener(listener_.get());
    folder_ = test_files::TempFolder(L"burn_host_");
}

BurnHost::~BurnHost() {
    // Every device leaves first, so no channel keeps a device of this world for the next host.
    for (auto& [n, id] : ids_) Unplug(n);
    // Removed only after the unplugging above, which waits for removals this listener logs. It is
    // null when initialisation failed.
    if (listener_) world.RemoveListener(listener_.get());
    world.Reset();
    test_files::RemoveTree(folder_);
}

// Returns the channel, or 0 when n is out of range, the world refuses the plug, the wait times out
// or the notice's result is 0. For example, n = 5 reads {1, 3}, which is port 3 of first_.
unsigned BurnHost::Plug(unsigned n, const emu::DeviceConfig& config) {
    static const std::pair<int, int> kPorts[kDevices] = {{0, 2}, {0, 3}, {0, 4}, {1, 2},
                                                         {1, 3}, {1, 4}, {2, 1}, {2, 2}};
    if (n < 1 || n > kDevices) return 0;
    const auto [level, port] = kPorts[n - 1];
    const emu::HubId hub = level == 0 ? root_ : level == 1 ? first_ : second_;
    auto device = std::make_shared<emu::EmulatedDevice>(config);
    emu::DeviceSpec spec;
    spec.serial = config.serial;
    const emu::DeviceId id = world.AddDevice(device, spec);
    devices_[n] = device;
    // Must be stored before the wait below, since WaitHandled looks the device up here.
    ids_[n] = id;
    // Taken before plugging, so a notice handled before the wait starts still counts and older
    // ones do not.
    const size_t from = Handled();
    if (!world.Plug(id, hub, port)) return 0;
    unsigned channel = 0;
    if (!WaitHandled(emu::NoticeKind::Arrival, n, from, &channel)) return 0;
    if (channel != 0) channels_[n] = channel;
    return channel;
}

void BurnHost::Unplug(unsigned n) {
    emu::DeviceInfo info;
    // The count check comes first because ids_[n] would insert a missing entry, and the destructor
    // is iterating over this map.
    if (!ids_.count(n) || !world.Describe(ids_[n], info)) return;
    const size_t from = Handled();
    if (world.Unplug(ids_[n]) && info.present) WaitHandled(emu::NoticeKind::Removal, n, from);
}

// Gives the last nonzero channel seen for n, which stays recorded after Unplug.
unsigned BurnHost::ChannelOf(unsigned n) const {
    auto found = channels_.find(n);
    return found == channels_.end() ? 0 : found->second;
}

size_t BurnHost::Handled() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_handled.size();
}

bool BurnHost::WaitHandled(emu::NoticeKind kind, unsigned n, size_t from, unsigned* result, uint32_t timeout_ms) {
    if (!ids_.count(n)) return false;
    const emu::DeviceId id = ids_.at(n);
    std::unique_lock<std::mutex> lock(g_lock);
    size_t found = 0;
    const bool seen = g_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        // Each wake rescans from the mark. With from = 3, another device's notice at 3 is skipped
        // and a match at 4 sets found to 4.
        for (size_t i = from; i < g_handled.size(); ++i) {
            if (g_handled[i].notice.kind != kind || g_handled[i].notice.device != id) continue;
            found = i;
            return true;
        }
        return false;
    });
    if (seen && result != nullptr) *result = g_handled[found].result;
    return seen;
}

// Repeats the arrival of a device that is already present, built from its current description, and
// returns the resulting channel or 0.
unsigned BurnHost::Announce(unsigned n) {
    emu::DeviceInfo info;
    if (!ids_.count(n) || !world.Describe(ids_[n], info) || !info.present) return 0;
    emu::Notice notice;
    notice.kind = emu::NoticeKind::Arrival;
    notice.device = info.id;
    notice.disk = info.presence == emu::Presence::Disk;
    notice.usb_type = info.usb_type;
    notice.interface_path = info.interface_path;
    notice.drive_letter = info.drive_letter;
    notice.instance = info.instance;
    notice.location = info.location;
    const size_t from = Handled();
    world.InjectNotice(notice);
    unsigned channel = 0;
    if (!WaitHandled(emu::NoticeKind::Arrival, n, from, &channel)) return 0;
    if (channel != 0) channels_[n] = channel;
    return channel;
}

unsigned BurnHost::Start(const std::map<unsigned, BurnScript>& scripts) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Replaces the whole map before the start, so burns find their new scripts and channels left
    // out have none.
    g_scripts = scripts;
    // Counted under the lock the burns end under, so no burn can end before it was counted.
    const unsigned started = TV_Start();
    g_running += started;
    return started;
}

bool BurnHost::WaitBurnsEnded(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(g_lock);
    // True at once when nothing is running, false if burns remain at the timeout.
    return g_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_running == 0; });
}

// The returned path lasts until the destructor removes the folder.
std::wstring BurnHost::WriteFile(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    const std::wstring path = folder_ + L"\\" + name;
    test_files::WriteBytes(path, bytes);
    return path;
}

}  // namespace burn_host
