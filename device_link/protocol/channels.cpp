// The channel table, TV_Init and the workers, TV_Start, the run parameters and the two re-enumeration
// locks. Binding and removal of devices are in device_attach.cpp.
#include "channels.h"

#include <cstring>
#include <vector>

#include "channel_test_hooks.h"
#include "dunvex_log.h"
#include "reattach_locks.h"
#include "usb_port_locator.h"

namespace dunvex {

namespace {

// Run parameters: shared by every channel, written by whichever channel's burn sets them.
std::atomic<unsigned> g_nBurnObject{0};
std::atomic<int> g_bBurnAttachUSBMode{ATTACH_BY_PORT};
std::atomic<unsigned> g_mutexHolder{1};
std::atomic<unsigned> g_waitSeconds{30};
std::atomic<unsigned> g_platformKind{1};
std::atomic<unsigned> g_chipType{XB_ASH};

// Created by TV_Init (the semaphore once, the mutex when missing); written under Table().lock, read by
// workers only after TV_Init has returned.
HANDLE g_reenumerationMutex = nullptr;
HANDLE g_producerSemaphore = nullptr;

bool IsLeavingCommand(uint8_t cmd) { return cmd == CMD_RUN || cmd == CMD_SWITCH_HIGH_SPEED || cmd == CMD_RESET; }

// Kernel object creation for TV_Init, with the test hook that makes the n-th creation fail.
template <typename Create>
HANDLE CreateObject(Create create) {
    int& failAt = testing::Hooks().fail_creation_at;
    if (failAt > 0 && --failAt == 0) return nullptr;
    return create();
}

void CloseIfOpen(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

// Back to the state a channel has while its worker waits for the start event; the burning mark is left to
// the caller. Table().lock held.
void MakeIdleLocked(T_BURN_OBJECT& channel, std::vector<DevicePtr>& toClose) {
    if (channel.device) toClose.push_back(std::move(channel.device));
    channel.device.reset();
    channel.device_location.clear();
    channel.expected_comeback = COMEBACK_NONE;
    channel.state = STATE_IDLE;
    channel.progress = 0;
    channel.reattach_counter = 0;
}

bool AllActiveIdleLocked(const ChannelTable& table) {
    const unsigned active = g_nBurnObject.load();
    for (unsigned i = 0; i < active && i < table.created; ++i)
        if (table.channels[i].state != STATE_IDLE) return false;
    return true;
}

// Worker of one channel: waits for its start event, runs the host's burn, closes the device. Never ends.
// The channel starts idle (CreateChannel), so the first wait needs no clean-up: a thread that starts late
// must not undo a bind or a TV_Start that came before it.
DWORD WINAPI ChannelWorker(void* parameter) {
    const unsigned number = unsigned(reinterpret_cast<uintptr_t>(parameter));
    ChannelTable& table = Table();
    T_BURN_OBJECT& channel = table.channels[number - 1];
    if (auto starting = testing::Hooks().worker_starting) starting(number);
    for (;;) {
        WaitForSingleObject(channel.start_event, INFINITE);

        T_CHANNEL_BURN_FUNC burn = nullptr;
        {
            std::lock_guard<std::mutex> lock(table.lock);
            channel.state = STATE_RUNNING;
            channel.burning = true;
            burn = table.burn;
        }
        // A worker woken after a failed TV_Init (callbacks forgotten) runs nothing.
        if (burn != nullptr) burn(number);
        // A burn may end a producer start without waiting for its re-attach (debug mode, a failure).
        GiveProducerSemaphoreOf(number);

        // The device the burn ran with is closed first, outside the table lock. Meanwhile the channel stays
        // running and marked burning, so no device is bound or handed to it and TV_Start leaves it alone;
        // then it becomes idle in one step, so a channel seen idle has finished its run.
        DevicePtr finished;
        {
            std::lock_guard<std::mutex> lock(table.lock);
            finished = std::move(channel.device);
            channel.device.reset();
            channel.state = STATE_RUNNING;
        }
        finished.reset();
        ResetEvent(channel.reattach_event);
        {
            std::vector<DevicePtr> none;  // nothing can have arrived meanwhile
            std::lock_guard<std::mutex> lock(table.lock);
            MakeIdleLocked(channel, none);
            channel.burning = false;
            if (AllActiveIdleLocked(table)) {
                g_bBurnAttachUSBMode = ATTACH_BY_PORT;
                Log().Close();
            }
        }
    }
    return 0;
}

// Creates the kernel objects of channel n and starts its worker. On failure nothing of it is left.
bool CreateChannel(T_BURN_OBJECT& channel, unsigned number) {
    channel = T_BURN_OBJECT{};
    channel.number = number;
    channel.start_event = CreateObject([] { return CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    channel.reattach_event = CreateObject([] { return CreateEventW(nullptr, FALSE, FALSE, nullptr); });
    if (channel.start_event != nullptr && channel.reattach_event != nullptr) {
        channel.thread = CreateObject([&] {
            return CreateThread(nullptr, 0, ChannelWorker, reinterpret_cast<void*>(uintptr_t(number)), 0, nullptr);
        });
    }
    if (channel.thread != nullptr) return true;
    CloseIfOpen(channel.start_event);
    CloseIfOpen(channel.reattach_event);
    return false;
}

}  // namespace

OpenDevice::~OpenDevice() {
    if (handle_ != -1) TV_CloseUSB(handle_);
}

ChannelTable& Table() {
    static ChannelTable table;
    return table;
}

KeptRamTable& KeptRam() {
    static KeptRamTable kept;
    return kept;
}

unsigned ActiveChannels() { return g_nBurnObject.load(); }
bool IsActiveChannel(unsigned channel) { return channel >= 1 && channel <= g_nBurnObject.load(); }

AttachMode CurrentAttachMode() { return AttachMode(g_bBurnAttachUSBMode.load()); }
void SetAttachMode(AttachMode mode) { g_bBurnAttachUSBMode = mode; }
unsigned PlatformKind() { return g_platformKind.load(); }
unsigned ChipType() { return g_chipType.load(); }

uint32_t ReattachWaitMilliseconds() {
    const uint32_t overridden = testing::Hooks().reattach_wait_ms;
    return overridden != 0 ? overridden : g_waitSeconds.load() * 1000u;
}

unsigned DeviceLease::Commit(T_USB_DUNVEX& record) const {
    if (!device_) return 0;
    return TV_CommitDunvex(device_->handle(), &record);
}

DeviceLease AcquireDevice(unsigned channel) {
    if (!IsActiveChannel(channel)) return DeviceLease();
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    return DeviceLease(table.channels[channel - 1].device);
}

namespace {
// Records what the channel's device will come back as after a leaving command (COMEBACK_NONE when the
// command was not sent).
void ExpectComeback(unsigned channel, uint8_t cmd, bool sent) {
    std::lock_guard<std::mutex> lock(Table().lock);
    T_BURN_OBJECT& record = Table().channels[channel - 1];
    if (!sent || cmd == CMD_RESET) record.expected_comeback = COMEBACK_NONE;
    else if (cmd == CMD_RUN && record.device_is_disk) record.expected_comeback = COMEBACK_BULK_OR_DISK;
    else record.expected_comeback = COMEBACK_BULK;
}
}  // namespace

unsigned CommitOnChannel(unsigned channel, const DeviceLease& lease, T_USB_DUNVEX& record) {
    if (!lease || !IsActiveChannel(channel)) return 0;
    const bool leaving = IsLeavingCommand(record.cmd);
    if (leaving) {
        // Before the command: the device may be back before the command has returned.
        ExpectComeback(channel, record.cmd, true);
        ResetReattach(channel);
    }
    if (auto observe = testing::Hooks().observe_command) observe(channel, record);
    const unsigned result = lease.Commit(record);
    if (leaving && result != 1) ExpectComeback(channel, record.cmd, false);
    return result;
}

unsigned CommitOnChannel(unsigned channel, T_USB_DUNVEX& record) {
    return CommitOnChannel(channel, AcquireDevice(channel), record);
}

int GetChannelState(unsigned channel) {
    if (channel < 1 || channel > kMaxChannels) return STATE_IDLE;
    std::lock_guard<std::mutex> lock(Table().lock);
    return Table().channels[channel - 1].state;
}

void SetChannelState(unsigned channel, int state) {
    if (channel < 1 || channel > kMaxChannels) return;
    std::lock_guard<std::mutex> lock(Table().lock);
    Table().channels[channel - 1].state = state;
}

int GetReattachCounter(unsigned channel) {
    if (channel < 1 || channel > kMaxChannels) return 0;
    std::lock_guard<std::mutex> lock(Table().lock);
    return Table().channels[channel - 1].reattach_counter;
}

void SetReattachCounter(unsigned channel, int counter) {
    if (channel < 1 || channel > kMaxChannels) return;
    std::lock_guard<std::mutex> lock(Table().lock);
    Table().channels[channel - 1].reattach_counter = counter;
}

std::wstring ChannelPath(unsigned channel) {
    if (channel < 1 || channel > kMaxChannels) return {};
    std::lock_guard<std::mutex> lock(Table().lock);
    return Table().channels[channel - 1].path;
}

std::wstring ChannelLocation(unsigned channel) {
    if (channel < 1 || channel > kMaxChannels) return {};
    std::lock_guard<std::mutex> lock(Table().lock);
    return Table().channels[channel - 1].location;
}

bool HoldsDeviceOfItsPort(unsigned channel) {
    if (channel < 1 || channel > kMaxChannels) return false;
    std::lock_guard<std::mutex> lock(Table().lock);
    const T_BURN_OBJECT& record = Table().channels[channel - 1];
    return record.device && !record.location.empty() && record.device_location == record.location;
}

void AddProgress(unsigned channel, uint32_t bytes) {
    if (!IsActiveChannel(channel)) return;
    ChannelTable& table = Table();
    T_CHANNEL_PROGRESS_FUNC report = nullptr;
    uint32_t total = 0;
    {
        std::lock_guard<std::mutex> lock(table.lock);
        T_BURN_OBJECT& record = table.channels[channel - 1];
        record.progress += bytes;
        total = record.progress;
        report = table.progress;
    }
    if (report != nullptr) report(channel, total);
}

void StoreChipDescription(unsigned channel, const void* record, size_t size) {
    if (channel < 1 || channel > kMaxChannels || record == nullptr) return;
    if (size > kChipDescriptionSize) size = kChipDescriptionSize;
    std::lock_guard<std::mutex> lock(Table().lock);
    std::memcpy(Table().channels[channel - 1].chip_description, record, size);
}

void ReadChipDescription(unsigned channel, uint8_t out[kChipDescriptionSize]) {
    if (channel < 1 || channel > kMaxChannels) return;
    std::lock_guard<std::mutex> lock(Table().lock);
    std::memcpy(out, Table().channels[channel - 1].chip_description, kChipDescriptionSize);
}

// --- Re-enumeration locks.

void TakeProducerSemaphore() {
    if (g_producerSemaphore != nullptr) WaitForSingleObject(g_producerSemaphore, INFINITE);
}

void GiveProducerSemaphore() {
    if (g_producerSemaphore != nullptr) ReleaseSemaphore(g_producerSemaphore, 1, nullptr);
}

bool LockReenumeration(unsigned channel) {
    if (g_reenumerationMutex == nullptr) return false;
    switch (WaitForSingleObject(g_reenumerationMutex, testing::Hooks().mutex_wait_ms)) {
    case WAIT_OBJECT_0:
        g_mutexHolder = channel;
        return true;
    case WAIT_ABANDONED:
        ReleaseMutex(g_reenumerationMutex);
        return false;
    default:
        return false;
    }
}

void UnlockReenumeration() {
    if (g_reenumerationMutex != nullptr) ReleaseMutex(g_reenumerationMutex);
}

unsigned ReenumerationHolder() { return g_mutexHolder.load(); }

namespace {
HANDLE ReattachEvent(unsigned channel) {
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);
    if (channel < 1 || channel > table.created) return nullptr;
    return table.channels[channel - 1].reattach_event;
}
}  // namespace

void ResetReattach(unsigned channel) {
    if (HANDLE event = ReattachEvent(channel)) ResetEvent(event);
}

bool WaitReattach(unsigned channel) {
    HANDLE event = ReattachEvent(channel);
    return event != nullptr && WaitForSingleObject(event, ReattachWaitMilliseconds()) == WAIT_OBJECT_0;
}

// --- Test hooks.

namespace testing {

Overrides& Hooks() {
    static Overrides overrides;
    return overrides;
}

void ResetChannelsForTest() {
    ChannelTable& table = Table();
    std::vector<DevicePtr> toClose;
    {
        std::lock_guard<std::mutex> lock(table.lock);
        for (unsigned i = 0; i < table.created; ++i) {
            T_BURN_OBJECT& channel = table.channels[i];
            MakeIdleLocked(channel, toClose);
            channel.burning = false;
            channel.path.clear();
            channel.location.clear();
            ResetEvent(channel.reattach_event);
        }
    }
    g_bBurnAttachUSBMode = ATTACH_BY_PORT;
    g_mutexHolder = 1;
    g_waitSeconds = 30;
    g_platformKind = 1;
    g_chipType = XB_ASH;
    ClearDriveAttachFlags();
}

}  // namespace testing

}  // namespace dunvex

using namespace dunvex;

DUNVEX_API unsigned int TV_Init(unsigned int count, T_CHANNEL_BURN_FUNC burn, T_CHANNEL_PROGRESS_FUNC progress) {
    if (count == 0 || count > kMaxChannels || burn == nullptr || progress == nullptr) return 0;
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.lock);

    bool ok = true;
    if (count > table.created) {
        table.burn = burn;
        table.progress = progress;
        // Channels created before stay as they are (their workers wait on their objects); only the new
        // ones are made here, and a channel is counted once all its objects exist.
        for (unsigned n = table.created + 1; n <= count && ok; ++n) {
            ok = CreateChannel(table.channels[n - 1], n);
            if (ok) table.created = n;
        }
        if (ok) {
            std::lock_guard<std::mutex> keptLock(KeptRam().lock);
            KeptRam().count = 0;
        }
    } else if (table.burn == nullptr || table.progress == nullptr) {
        // After a failed call the callbacks were forgotten; this call brings the library back.
        table.burn = burn;
        table.progress = progress;
    }
    if (ok && g_producerSemaphore == nullptr) {
        g_producerSemaphore = CreateObject([] { return CreateSemaphoreW(nullptr, 1, 1, nullptr); });
        ok = g_producerSemaphore != nullptr;
    }
    if (ok && g_reenumerationMutex == nullptr) {
        g_reenumerationMutex = CreateObject([] { return CreateMutexW(nullptr, FALSE, nullptr); });
        ok = g_reenumerationMutex != nullptr;
    }
    if (!ok) {
        // Serve no channel until a later TV_Init succeeds.
        g_nBurnObject = 0;
        table.burn = nullptr;
        table.progress = nullptr;
        return 0;
    }
    g_nBurnObject = count;
    return 1;
}

DUNVEX_API unsigned int TV_Start(void) {
    ChannelTable& table = Table();
    unsigned started = 0;
    {
        std::lock_guard<std::mutex> lock(table.lock);
        const unsigned active = g_nBurnObject.load();
        for (unsigned i = 0; i < active && i < table.created; ++i) {
            T_BURN_OBJECT& channel = table.channels[i];
            if (channel.state != STATE_READY || !channel.device || channel.burning) continue;
            // Running before the worker wakes, so a second TV_Start cannot queue a second burn.
            channel.state = STATE_RUNNING;
            channel.burning = true;
            SetEvent(channel.start_event);
            ++started;
        }
    }
    std::lock_guard<std::mutex> keptLock(KeptRam().lock);
    KeptRam().kept = false;
    return started;
}

DUNVEX_API unsigned int TV_WaitUSBAttach(unsigned int channel) {
    if (!IsActiveChannel(channel)) return 0;
    const bool back = WaitReattach(channel);
    GiveProducerSemaphoreOf(channel);  // what this channel's producer start took, if anything
    return back ? 1 : 0;
}

DUNVEX_API unsigned int TV_SetDunvexParam(T_DUNVEX_PARA* para) {
    if (para == nullptr) return 0;
    if (para->wait_seconds != 0) g_waitSeconds = para->wait_seconds;
    g_platformKind = para->platform_kind;
    g_chipType = para->chip_type;
    const unsigned chip = para->chip_type;
    const bool byChannelId = chip == XB_BAY || chip == XB_BAY_A || chip == XB_ELM || chip == XB_BAY_B || chip == XB_BAYC;
    g_bBurnAttachUSBMode = byChannelId ? ATTACH_BY_CHANNEL_ID : ATTACH_TO_MUTEX_HOLDER;
    return 1;
}

DUNVEX_API void TV_SetEventParam(unsigned int seconds) {
    if (seconds != 0) g_waitSeconds = seconds;
}

DUNVEX_API unsigned int TV_DownloadImg_length(unsigned int channel, unsigned int bytes) {
    if (!IsActiveChannel(channel)) return 0;
    AddProgress(channel, bytes);
    return 1;
}
