/*
 * Runs real burns on channel worker threads against emulated devices and hands their results back
 * to the test thread. SetUp builds a fresh data folder, hub and default job; a test then adds
 * files, plugs devices and calls Run. Plug ties each device to the channel that the attach host
 * bound it to, and the later calls find it by that channel. The workers report through g_results,
 * which Run clears before the start and watches while it pumps the window's messages. Lists and
 * hook reach the burn only through Run, so they must be set before it.
 */
#include "engine_fixture.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "burn_events.h"
#include "burn_steps.h"
#include "data_folder.h"
#include "dunvex.h"

namespace engine_test {

namespace {

constexpr DWORD kWait = 30000;  // real ms: reached only when something is broken

std::mutex g_lock;  // guards g_results
std::map<unsigned, int> g_results;  // channel -> result of its burn in this run
std::atomic<unsigned> g_sequence{0};
std::function<void(unsigned)> g_beforeBurn;  // set and cleared only while no burn runs

// Called on a channel's worker. The entry in g_results appears only after the burn has returned,
// so Run can count entries to see who is done. Hook and burn run outside the lock, so a hook that
// waits does not hold up other channels.
int OnBurn(unsigned int channel) {
    if (g_beforeBurn) g_beforeBurn(channel);
    const int result = Burn_ChannelProc(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    g_results[channel] = result;
    return result;
}

}  // namespace

emu::DeviceConfig LinuxNandDevice() {
    emu::DeviceConfig config;
    config.platform = emu::PlatformKind::Linux;
    config.presence = emu::Presence::Disk;
    config.usb_type = 2;
    config.stage = emu::Stage::BootRom;
    config.registers[0x8000000] = 0x20120000;  // not the second variant: chip type 11 stays 11
    // After the burn the device is ejected and stays away, keeping its RAM and settings for inspection.
    config.after_eject.comes_back = false;
    return config;
}

emu::DeviceConfig RtosDevice() {
    emu::DeviceConfig config = LinuxNandDevice();
    config.platform = emu::PlatformKind::Rtos;
    config.after_reset.comes_back = false;
    return config;
}

void EngineBurn::SetUp() {
    // The static makes this happen once per process. Later tests reuse the stored outcome, so a
    // failed start fails them all without a second try.
    static const bool initialised = TV_Init(kBurnChannels, OnBurn, Burn_ProgressCallback) == 1;
    ASSERT_TRUE(initialised);
    world.Reset();
    // Emulated delays shrink to a hundredth: a device delay of 150000 ms passes in 1.5 s.
    world.clock().SetScalePercent(1);
    m_hub = world.AddController(0, 8);
    m_host = std::make_unique<test_emu::AttachHost>();
    world.AddListener(m_host.get());
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_results.clear();
    }

    m_folder = test_files::TempFolder(L"engine_");
    for (const wchar_t* sub : {L"Update_Files", L"log", L"Image", L"src"})
        CreateDirectoryW((m_folder + L"\\" + sub).c_str(), nullptr);
    CDataFolder::SetDataFolderOverride(m_folder);

    BurnCoordinator& run = BurnRun();
    ASSERT_TRUE(run.Create());
    run.SetMainWindow(window.hwnd(), &window);
    BurnTimings timings;
    timings.eventWaitMs = 20000;  // reached only when a wake-up is missing
    timings.pollMs = 2;
    timings.producerSettleMs = 10;
    timings.clockSettleMs = 10;
    run.SetTimings(timings);
    run.SetFolderChooser(nullptr);
    // The coordinator outlives the test, so modes left on by an earlier test are switched off
    // here.
    run.binUploadMode = false;
    run.spiUploadMode = false;
    run.eraseMode = false;
    window.Clear();
    // Comes last because it writes into the Update_Files folder created above.
    DefaultJob();
}

void EngineBurn::Unplug(unsigned channel) {
    const emu::DeviceId id = m_ids.at(channel);
    emu::DeviceInfo info;
    if (!world.Describe(id, info) || !info.plugged) return;
    // Read before the pull: a removal handled before the wait begins still raises the count above
    // this value.
    const uint32_t before = m_host->Of(id).removals;
    world.Unplug(id);
    // The device's channel lets it go before the next device comes.
    if (info.present) m_host->WaitFor(id, [&](const test_emu::AttachHost::Record& r) { return r.removals > before; }, kWait);
}

void EngineBurn::TearDown() {
    for (auto& [channel, id] : m_ids) Unplug(channel);
    // The condition is never true, so this just delivers messages still under way from the
    // removals.
    window.Pump([] { return false; }, 100);
    world.RemoveListener(m_host.get());
    world.Reset();
    BurnRun().SetDownloadLists({});
    BurnRun().SetFolderChooser(nullptr);
    CDataFolder::SetDataFolderOverride(L"");
    // After a failure the folder stays, with its channel logs and input files.
    if (!HasFailure()) test_files::RemoveTree(m_folder);
}

void EngineBurn::DefaultJob() {
    test_job::JobShape shape;
    shape.devices = kBurnChannels;
    shape.producer = Data(L"Update_Files\\producer.bin");
    shape.loader = Data(L"Update_Files\\BOOT.bin");
    test_job::ConfigureJob(shape, config);
    config.cmdlineSupport = 1;
    std::strcpy(config.cmdlineData, "console=ttyS0 root=/dev/mtdblock2 rw");
    WriteData(L"Update_Files\\producer.bin", Pattern(600 * 1024, 1));
    WriteData(L"Update_Files\\BOOT.bin", Pattern(40000, 2));
    lists = BurnDownloadLists{};
}

// The assertion leaves only this helper. The calling test runs on, already marked as failed.
void EngineBurn::WriteData(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test_files::WriteBytes(Data(name), bytes)) << "cannot write the test file";
}

std::vector<uint8_t> EngineBurn::ReadData(const std::wstring& name) const {
    std::vector<uint8_t> bytes;
    test_files::ReadBytes(Data(name), &bytes);
    return bytes;
}

// The row keeps a path relative to the data folder, while the file is written through Data():
// KERNEL gives src\KERNEL.bin in the row.
void EngineBurn::AddBin(const std::wstring& deviceName, uint32_t size, float reserveMb, uint32_t linkAddress,
                        uint32_t seed) {
    const std::wstring pc = L"src\\" + deviceName + L".bin";
    WriteData(pc, Pattern(size, seed));
    lists.nand.push_back(test_job::BinRow(pc, deviceName, linkAddress, reserveMb));
}

void EngineBurn::AddFile(const std::wstring& pcName, const std::wstring& devicePath, uint32_t size, uint32_t seed) {
    WriteData(L"src\\" + pcName, Pattern(size, seed));
    lists.udisk.push_back(test_job::UdiskRow(L"src\\" + pcName, devicePath));
}

// Creates one level only, so the parent of a nested name must exist already.
void EngineBurn::AddFolder(const std::wstring& pcName, const std::wstring& devicePath) {
    CreateDirectoryW(Data(L"src\\" + pcName).c_str(), nullptr);
    lists.udisk.push_back(test_job::UdiskRow(L"src\\" + pcName, devicePath));
}

void EngineBurn::AddImage(const std::wstring& pcName, wchar_t letter, uint32_t size, uint32_t seed) {
    WriteData(L"src\\" + pcName, Pattern(size, seed));
    T_DOWNLOAD_UDISK_ROW row = test_job::UdiskRow(L"src\\" + pcName, std::wstring(1, letter));
    row.bCompare = 1;
    lists.images.push_back(row);
}

// Returns 0 both when the port refuses the device and when no channel takes it in time; neither
// case is recorded. A later device on the same channel replaces the earlier entry.
unsigned EngineBurn::Plug(const emu::DeviceConfig& given, int port) {
    // Named records persist per serial number in the process: every device gets a serial of its own.
    emu::DeviceConfig config = given;
    // The counter runs on across tests. With serial S, counter 7 and port 3, the device gets S-7
    // and its spec S-73.
    config.serial = given.serial + "-" + std::to_string(g_sequence++);
    auto device = std::make_shared<emu::EmulatedDevice>(config);
    emu::DeviceSpec spec;
    spec.serial = config.serial + std::to_string(port);
    const emu::DeviceId id = world.AddDevice(device, spec);
    if (!world.Plug(id, m_hub, port)) return 0;
    const unsigned channel = m_host->WaitBound(id, kWait);
    if (channel != 0) m_devices[channel] = device, m_ids[channel] = id;
    return channel;
}

bool EngineBurn::AwaitReturn(unsigned channel, emu::Presence presence) {
    const emu::DeviceId id = m_ids.at(channel);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kWait) {
        emu::DeviceInfo info;
        if (world.Describe(id, info) && info.present && info.presence == presence) {
            // Every arrival the world made was handled by the host. A disk that came back while its
            // channel was still busy is attached again, as the main window's next drive scan does.
            const test_emu::AttachHost::Record record = m_host->Of(id);
            // While an arrival is still unhandled the host may yet attach the drive itself, so the
            // loop must not attach it too.
            const bool handled = record.arrivals == info.arrivals;
            if (handled && record.channel == channel) return true;
            if (handled && info.drive_letter != 0) {
                wchar_t path[] = {info.drive_letter, L':', 0};
                const unsigned again = TV_AttachUSB(path, USB_TYPE_DISK);
                // A result of 0 changes nothing and the next turn tries again; otherwise the next
                // turn checks whether the new channel is the awaited one.
                if (again != 0) m_host->Rebind(id, again);
            }
        }
        Sleep(5);
    }
    return false;
}

std::map<unsigned, int> EngineBurn::Run(DWORD timeout_ms, unsigned absent) {
    BurnRun().SetDownloadLists(lists);
    // Traces then cover this run alone, even when a device burns twice, as in a burn followed by a
    // read-back.
    for (auto& [channel, device] : m_devices) device->ClearTrace();
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_results.clear();
    }
    // Must precede TV_Start, since workers read the hook without a lock.
    g_beforeBurn = beforeBurn;
    BurnRun().PrepareRun();
    const unsigned started = TV_Start();
    // With two channels started and one absent, the coordinator expects three.
    BurnRun().RunStarted(started + absent);
    // The absent channels' workers entered and hang before the barriers, on channels no device holds;
    // their devices' failures end them once the others are through.
    std::vector<unsigned> hanging;
    // Counts down from the highest number and skips channels that ever held a device in this test.
    for (unsigned ch = kBurnChannels; ch >= 1 && hanging.size() < absent; --ch) {
        if (m_devices.count(ch) != 0) continue;
        BurnRun().EnterChannel(ch);
        BurnRun().ChannelRunning(ch);
        hanging.push_back(ch);
    }
    const bool ended = window.Pump(
        [&] {
            std::lock_guard<std::mutex> lock(g_lock);
            return g_results.size() >= started;
        },
        timeout_ms);
    EXPECT_TRUE(ended) << "a burn did not end";
    // After a timeout a worker may still be using the hook, so it is left in place.
    if (ended) g_beforeBurn = nullptr;
    window.Pump([] { return false; }, 50);  // what was posted last
    for (unsigned ch : hanging) BurnRun().FailPath(ch);
    std::lock_guard<std::mutex> lock(g_lock);
    return g_results;
}

std::string EngineBurn::ChannelLog(unsigned channel) const {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t name[64];
    // The width is only a minimum: the year prints in full, while day 5 becomes 05.
    swprintf(name, 64, L"log\\ch[%d]_log%02d_%02d_%02d.txt", int(channel), int(now.wYear), int(now.wMonth),
             int(now.wDay));
    const std::vector<uint8_t> bytes = ReadData(name);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace engine_test
