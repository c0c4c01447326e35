#include "engine_fixture.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "burn_events.h"
#include "burn_steps.h"
#include "data_folder.h"
#include "dunvex.h"

namespace engine_test {

namespace {

constexpr DWORD kWait = 30000;  // real ms: reached only when something is broken

std::mutex g_lock;  // guards everything below
std::condition_variable g_changed;
std::map<emu::DeviceId, unsigned> g_bound;  // device -> channel of its last arrival
std::map<emu::DeviceId, uint32_t> g_arrivals;  // device -> arrival notices handled
std::map<emu::DeviceId, uint32_t> g_removals;  // device -> removal notices handled
std::map<unsigned, int> g_results;          // channel -> result of its burn in this run
std::atomic<unsigned> g_sequence{0};

int OnBurn(unsigned int channel) {
    const int result = Burn_ChannelProc(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    g_results[channel] = result;
    g_changed.notify_all();
    return result;
}

// Plays the main window's device handling: arrivals to TV_AttachUSB, removals to TV_DetachUSB.
class Host : public emu::NoticeListener {
public:
    void OnNotice(const emu::Notice& notice) override {
        std::wstring path = notice.disk ? std::wstring{notice.drive_letter, L':'} : notice.interface_path;
        std::vector<wchar_t> buffer(path.begin(), path.end());
        buffer.push_back(0);
        const E_USB_TYPE type = E_USB_TYPE(notice.disk ? USB_TYPE_DISK : notice.usb_type);
        if (notice.kind == emu::NoticeKind::Removal) {
            TV_DetachUSB(buffer.data(), type);
            std::lock_guard<std::mutex> lock(g_lock);
            ++g_removals[notice.device];
            g_changed.notify_all();
            return;
        }
        const unsigned channel = TV_AttachUSB(buffer.data(), type);
        std::lock_guard<std::mutex> lock(g_lock);
        g_bound[notice.device] = channel;
        ++g_arrivals[notice.device];
        g_changed.notify_all();
    }
};

void Put(wchar_t* field, size_t room, const std::wstring& text) {
    std::memset(field, 0, room * sizeof(wchar_t));
    std::memcpy(field, text.data(), std::min(text.size(), room - 1) * sizeof(wchar_t));
}

void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring full = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x9E3779B9u ^ (seed * 2654435761u);
    for (uint32_t i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bytes[i] = uint8_t(x);
    }
    return bytes;
}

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

T_NAND_PHY_INFO NandRow() {
    T_NAND_PHY_INFO row = {};
    row.chip_id = 0xDA94D7AD;
    row.page_size = 2048;
    row.page_per_blk = 64;
    row.blk_num = 2048;
    row.group_blk_num = 2048;
    row.plane_blk_num = 2048;
    row.spare_size = 64;
    row.col_cycle = 2;
    row.row_cycle = 3;
    row.cmd_len = 0x95;
    row.data_len = 0x800;
    std::memcpy(row.des_str, "EMULATED NAND 2K", 16);
    return row;
}

T_SFLASH_PHY_INFO SpiNorRow(uint32_t id, uint32_t size) {
    T_SFLASH_PHY_INFO row = {};
    row.chip_id = id;
    row.total_size = size;
    row.page_size = 256;
    row.program_size = 256;
    row.erase_size = 4096;
    row.clock = 20000000;
    std::memcpy(row.des_str, "EMULATED SPI NOR", 16);
    return row;
}

void EngineBurn::SetUp() {
    static const bool initialised = TV_Init(kBurnChannels, OnBurn, Burn_ProgressCallback) == 1;
    ASSERT_TRUE(initialised);
    world.Reset();
    world.clock().SetScalePercent(1);
    m_hub = world.AddController(0, 8);
    m_host = std::make_unique<Host>();
    world.AddListener(m_host.get());
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_bound.clear();
        g_arrivals.clear();
        g_removals.clear();
        g_results.clear();
    }

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    m_folder = std::wstring(temp) + L"engine_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
               std::to_wstring(g_sequence++);
    CreateDirectoryW(m_folder.c_str(), nullptr);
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
    run.binUploadMode = false;
    run.spiUploadMode = false;
    run.eraseMode = false;
    window.Clear();
    DefaultJob();
}

void EngineBurn::Unplug(unsigned channel) {
    const emu::DeviceId id = m_ids.at(channel);
    emu::DeviceInfo info;
    if (!world.Describe(id, info) || !info.plugged) return;
    const bool present = info.present;
    uint32_t before = 0;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        before = g_removals[id];
    }
    world.Unplug(id);
    if (!present) return;
    // The device's channel lets it go before the next device comes.
    std::unique_lock<std::mutex> lock(g_lock);
    g_changed.wait_for(lock, std::chrono::milliseconds(kWait), [&] { return g_removals[id] > before; });
}

void EngineBurn::TearDown() {
    for (auto& [channel, id] : m_ids) Unplug(channel);
    window.Pump([] { return false; }, 100);
    world.RemoveListener(m_host.get());
    world.Reset();
    BurnRun().SetDownloadLists({});
    BurnRun().SetFolderChooser(nullptr);
    CDataFolder::SetDataFolderOverride(L"");
    if (!HasFailure()) RemoveTree(m_folder);
}

void EngineBurn::DefaultJob() {
    CBurnConfig& c = config;
    c.SetDefaults();
    c.deviceChannel = kBurnChannels;
    wcscpy(c.platformName, L"LINUX");
    c.platformKind = PLATFORM_LINUX;
    c.chipType = XB_FIR;
    c.chipMode = MEDIUM_NAND;
    c.chipUpdate = 0;
    c.chipUdiskUpdate = 0;
    c.waitTime = 5;
    c.macAddrFlag = 1;
    c.serialAddrFlag = 1;
    c.cmdlineSupport = 1;
    std::memset(c.cmdlineData, 0, sizeof c.cmdlineData);
    std::strcpy(c.cmdlineData, "console=ttyS0 root=/dev/mtdblock2 rw");
    wcscpy(c.pathProducer, Data(L"Update_Files\\producer.bin").c_str());
    wcscpy(c.pathNandboot, Data(L"Update_Files\\BOOT.bin").c_str());
    c.nandChips = {NandRow()};
    c.spiNorChips = {SpiNorRow(0x001740EF, 4u << 20)};
    WriteData(L"Update_Files\\producer.bin", Pattern(600 * 1024, 1));
    WriteData(L"Update_Files\\BOOT.bin", Pattern(40000, 2));
    lists = BurnDownloadLists{};
}

void EngineBurn::WriteData(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(Data(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write the test file";
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::vector<uint8_t> EngineBurn::ReadData(const std::wstring& name) const {
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(Data(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD got = 0;
    if (!bytes.empty()) ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

void EngineBurn::AddBin(const std::wstring& deviceName, uint32_t size, float reserveMb, uint32_t linkAddress,
                        uint32_t seed) {
    const std::wstring pc = L"src\\" + deviceName + L".bin";
    WriteData(pc, Pattern(size, seed));
    T_DOWNLOAD_NAND_ROW row = {};
    row.bCompare = 1;
    row.bBackup = 0;
    Put(row.pc_path, 260, pc);
    row.ld_addr = linkAddress;
    Put(row.file_name, 260, deviceName);
    row.bin_len = reserveMb;
    lists.nand.push_back(row);
}

void EngineBurn::AddFile(const std::wstring& pcName, const std::wstring& devicePath, uint32_t size, uint32_t seed) {
    WriteData(L"src\\" + pcName, Pattern(size, seed));
    T_DOWNLOAD_UDISK_ROW row = {};
    row.bCompare = 0;
    Put(row.pc_path, 260, L"src\\" + pcName);
    Put(row.udisk_path, 260, devicePath);
    lists.udisk.push_back(row);
}

void EngineBurn::AddFolder(const std::wstring& pcName, const std::wstring& devicePath) {
    CreateDirectoryW(Data(L"src\\" + pcName).c_str(), nullptr);
    T_DOWNLOAD_UDISK_ROW row = {};
    Put(row.pc_path, 260, L"src\\" + pcName);
    Put(row.udisk_path, 260, devicePath);
    lists.udisk.push_back(row);
}

void EngineBurn::AddImage(const std::wstring& pcName, wchar_t letter, uint32_t size, uint32_t seed) {
    WriteData(L"src\\" + pcName, Pattern(size, seed));
    T_DOWNLOAD_UDISK_ROW row = {};
    row.bCompare = 1;
    Put(row.pc_path, 260, L"src\\" + pcName);
    row.udisk_path[0] = letter;
    lists.images.push_back(row);
}

unsigned EngineBurn::Plug(const emu::DeviceConfig& given, int port) {
    // Named records persist per serial number in the process: every device gets a serial of its own.
    emu::DeviceConfig config = given;
    config.serial = given.serial + "-" + std::to_string(g_sequence++);
    auto device = std::make_shared<emu::EmulatedDevice>(config);
    emu::DeviceSpec spec;
    spec.serial = config.serial + std::to_string(port);
    const emu::DeviceId id = world.AddDevice(device, spec);
    if (!world.Plug(id, m_hub, port)) return 0;
    unsigned channel = 0;
    {
        std::unique_lock<std::mutex> lock(g_lock);
        g_changed.wait_for(lock, std::chrono::milliseconds(kWait), [&] { return g_bound.count(id) != 0; });
        if (g_bound.count(id)) channel = g_bound[id];
    }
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
            bool handled = false, bound = false;
            {
                std::lock_guard<std::mutex> lock(g_lock);
                handled = g_arrivals[id] == info.arrivals;
                bound = g_bound[id] == channel;
            }
            if (handled && bound) return true;
            if (handled && info.drive_letter != 0) {
                wchar_t path[] = {info.drive_letter, L':', 0};
                const unsigned again = TV_AttachUSB(path, USB_TYPE_DISK);
                std::lock_guard<std::mutex> lock(g_lock);
                if (again != 0) g_bound[id] = again;
            }
        }
        Sleep(5);
    }
    return false;
}

std::map<unsigned, int> EngineBurn::Run(DWORD timeout_ms, unsigned absent) {
    BurnRun().SetDownloadLists(lists);
    for (auto& [channel, device] : m_devices) device->ClearTrace();
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_results.clear();
    }
    BurnRun().PrepareRun();
    const unsigned started = TV_Start();
    BurnRun().RunStarted(started + absent);
    const bool ended = window.Pump(
        [&] {
            std::lock_guard<std::mutex> lock(g_lock);
            return g_results.size() >= started;
        },
        timeout_ms);
    EXPECT_TRUE(ended) << "a burn did not end";
    window.Pump([] { return false; }, 50);  // what was posted last
    std::lock_guard<std::mutex> lock(g_lock);
    return g_results;
}

std::string EngineBurn::ChannelLog(unsigned channel) const {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t name[64];
    swprintf(name, 64, L"log\\ch[%d]_log%02d_%02d_%02d.txt", int(channel), int(now.wYear), int(now.wMonth),
             int(now.wDay));
    const std::vector<uint8_t> bytes = ReadData(name);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace engine_test
