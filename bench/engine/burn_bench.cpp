// A whole burn of one job (16 MiB of bins, 500 files, a boot loader) through Burn_ChannelProc, the
// emulated dunvex.dll and USBDunvex.dll, onto emulated devices that answer at once: the content phase's
// MB/s for one channel beside USB 2.0's 40 MB/s, the speed-up of eight channels at once over one, and
// where one channel's time goes (PC file reads, the emulated devices, the rest: transport, protocol and
// burn steps). Prints figures, asserts nothing. The run's fixed waits (the RAM table's pauses, device
// comebacks) are in the whole-burn time but not in the content phase.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_folder.h"
#include "burn_config.h"
#include "burn_coordinator.h"
#include "burn_events.h"
#include "burn_steps.h"
#include "data_folder.h"
#include "dunvex.h"
#include "emu_attach.h"
#include "emulated_device.h"
#include "test_files.h"
#include "test_job.h"
#include "world.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The emulated device with a clock on every pipe operation: the time the emulator itself takes.
class TimedDevice : public emu::DevicePort {
    template <typename F>
    auto Timed(F f) -> decltype(f()) {
        const auto start = Clock::now();
        auto result = f();
        m_nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        return result;
    }

public:
    explicit TimedDevice(std::shared_ptr<emu::EmulatedDevice> device) : m_device(std::move(device)) {}
    emu::Presence presence() const override { return m_device->presence(); }
    int usb_type() const override { return m_device->usb_type(); }
    bool BulkOut(const uint8_t* data, size_t length) override { return Timed([&] { return m_device->BulkOut(data, length); }); }
    size_t BulkIn(uint8_t* buffer, size_t length) override { return Timed([&] { return m_device->BulkIn(buffer, length); }); }
    bool Scsi(const uint8_t cdb[16], bool in, uint8_t* data, uint32_t length) override {
        return Timed([&] { return m_device->Scsi(cdb, in, data, length); });
    }
    emu::Departure TakeDeparture() override { return m_device->TakeDeparture(); }
    void Arrived(emu::Presence p, int type) override { m_device->Arrived(p, type); }
    bool Eject() override { return m_device->Eject(); }
    double seconds() const { return double(m_nanoseconds.load()) / 1e9; }

private:
    std::shared_ptr<emu::EmulatedDevice> m_device;
    std::atomic<long long> m_nanoseconds{0};
};

std::mutex g_lock;
std::map<unsigned, int> g_results;

int OnBurn(unsigned int channel) {
    const int result = Burn_ChannelProc(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    g_results[channel] = result;
    return result;
}

// The main window's part: events in, the fail path, and when each channel's content phase began and ended.
struct Phases {
    Clock::time_point contentStart, contentEnd;
};
std::map<unsigned, Phases> g_phases;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_BURN_EVENT) {
        const unsigned channel = unsigned(wParam) - 100;
        const unsigned code = unsigned(lParam);
        if (code == SET_RESV_AREA_START) g_phases[channel].contentStart = Clock::now();
        if (code == CLOSE_START) g_phases[channel].contentEnd = Clock::now();
        if (IsBurnFailure(code)) {
            std::printf("  channel %u failed with code %u\n", channel, code);
            BurnRun().FailPath(channel);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The benchmark's job in a folder of its own: the bins and the files (one disk row each) as the working
// lists of the burn, every file of the content phase, and their bytes.
struct Job {
    std::wstring folder;
    BurnDownloadLists lists;
    std::vector<std::wstring> sources;  // every file the content phase reads
    uint64_t contentBytes = 0;
    uint32_t loaderBytes = 0;
};

Job MakeJob(bool withFiles) {
    Job job;
    job.folder = test_files::TempFolder(L"burn_bench_");
    CreateDirectoryW((job.folder + L"\\log").c_str(), nullptr);
    CDataFolder::SetDataFolderOverride(job.folder);
    const std::vector<test_job::JobFile> files = test_job::BenchmarkJobFiles(withFiles);
    test_job::WriteJobFiles(files, {job.folder + L"\\src"});
    for (const test_job::JobFile& file : files) {
        if (file.name == L"producer.bin") continue;  // it runs before the content phase
        if (file.name == L"BOOT.bin") job.loaderBytes = file.size;
        job.sources.push_back(job.folder + L"\\src\\" + file.name);
        job.contentBytes += file.size;
    }
    for (unsigned i = 0; i < test_job::kBenchmarkBins; ++i) {
        T_DOWNLOAD_NAND_ROW row = test_job::BenchmarkBinRow(L"src\\", i, false);
        row.bCompare = 0;
        job.lists.nand.push_back(row);
    }
    for (unsigned i = 0; withFiles && i < test_job::kBenchmarkFiles; ++i) {
        const std::wstring name = L"f" + std::to_wstring(i) + L".dat";
        job.lists.udisk.push_back(test_job::UdiskRow(L"src\\data\\" + name, L"C:/data/" + name));
    }
    return job;
}

void Configure(const Job& job) {
    test_job::JobShape shape;
    shape.devices = kBurnChannels;
    shape.chipNames = "BENCH";
    shape.producer = job.folder + L"\\src\\producer.bin";
    shape.loader = job.folder + L"\\src\\BOOT.bin";
    test_job::ConfigureJob(shape, g_burnConfig);
    wcscpy(g_burnConfig.macEndLow, L"FF:FF:FE");
    BurnRun().SetDownloadLists(job.lists);
}

// Opens and reads every file of the list on `threads` threads at once (each thread the whole list).
double ReadAll(const std::vector<std::wstring>& files, unsigned threads = 1) {
    const auto start = Clock::now();
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < threads; ++t)
        readers.emplace_back([&] {
            std::vector<uint8_t> buffer(64 * 1024);
            for (const std::wstring& path : files) {
                HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
                DWORD got = 0;
                while (ReadFile(file, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got != 0) {
                }
                CloseHandle(file);
            }
        });
    for (std::thread& t : readers) t.join();
    return Seconds(Clock::now() - start);
}

double ReadAllOnce(const std::vector<std::wstring>& files) {
    return ReadAll(files, 1);
}

struct RunFigures {
    double wall = 0;          // start action to the last channel's end
    double content = 0;       // longest content phase
    double emulator = 0;      // emulator time summed over the devices
    unsigned succeeded = 0;
};

RunFigures RunChannels(HWND window, test_emu::AttachHost& host, emu::HubId hub, unsigned count, int firstPort) {
    emu::World& world = emu::World::Instance();
    std::vector<std::shared_ptr<TimedDevice>> devices;
    std::vector<emu::DeviceId> ids;
    for (unsigned i = 0; i < count; ++i) {
        emu::DeviceConfig config;
        config.serial = "BENCH" + std::to_string(firstPort + int(i)) + "-" + std::to_string(GetTickCount());
        config.platform = emu::PlatformKind::Linux;
        config.registers[0x8000000] = 0x20120000;
        config.after_eject.comes_back = false;
        auto timed = std::make_shared<TimedDevice>(std::make_shared<emu::EmulatedDevice>(config));
        emu::DeviceSpec spec;
        spec.serial = config.serial;
        const emu::DeviceId id = world.AddDevice(timed, spec);
        world.Plug(id, hub, firstPort + int(i));
        devices.push_back(timed);
        ids.push_back(id);
    }
    for (emu::DeviceId id : ids) host.WaitBound(id, 2000);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_results.clear();
    }
    g_phases.clear();
    const auto start = Clock::now();
    BurnRun().PrepareRun();
    const unsigned started = TV_Start();
    BurnRun().RunStarted(started);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        {
            std::lock_guard<std::mutex> lock(g_lock);
            if (g_results.size() >= started) break;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    }
    RunFigures figures;
    figures.wall = Seconds(Clock::now() - start);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    for (auto& [channel, phase] : g_phases)
        if (phase.contentEnd > phase.contentStart)
            figures.content = std::max(figures.content, Seconds(phase.contentEnd - phase.contentStart));
    for (auto& device : devices) figures.emulator += device->seconds();
    for (auto& [channel, result] : g_results) figures.succeeded += result == 1;
    for (emu::DeviceId id : ids) world.Unplug(id);
    Sleep(50);
    (void)window;
    return figures;
}

}  // namespace

int main() {
    if (!bench::EnterOwnFolder()) return 1;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"BurnBench";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);

    TV_Init(kBurnChannels, OnBurn, Burn_ProgressCallback);
    BurnCoordinator& run = BurnRun();
    run.Create();
    run.SetMainWindow(window, nullptr);
    BurnTimings timings;  // the 1.5 s settle after the producer start is the product's; here devices answer at once
    timings.producerSettleMs = 0;
    timings.clockSettleMs = 0;
    timings.pollMs = 1;
    run.SetTimings(timings);

    emu::World& world = emu::World::Instance();
    world.Reset();
    world.clock().SetScalePercent(1);
    const emu::HubId hub = world.AddController(0, 8);
    test_emu::AttachHost host;
    world.AddListener(&host);

    // Best of three runs of each: other work on the machine only ever adds time.
    auto best = [&](unsigned channels) {
        RunFigures result;
        for (int i = 0; i < 3; ++i) {
            const RunFigures f = RunChannels(window, host, hub, channels, 1);
            if (i == 0 || f.wall < result.wall) result = f;
        }
        return result;
    };
    std::vector<std::wstring> folders;  // removed at the end
    for (bool withFiles : {true, false}) {
        const Job job = MakeJob(withFiles);
        folders.push_back(job.folder);
        Configure(job);
        const double megabytes = double(job.contentBytes) / 1e6;
        std::printf("\n== Job: %u bins of %u MiB, %u files, a %u KiB loader: %.1f MB of content\n",
                    test_job::kBenchmarkBins, test_job::kBenchmarkBinBytes >> 20, unsigned(job.lists.udisk.size()),
                    job.loaderBytes >> 10, megabytes);
        ReadAllOnce(job.sources);  // warm the file cache as a second burn of the job finds it
        const double reads = ReadAllOnce(job.sources);
        const double reads8 = ReadAll(job.sources, 8);

        const RunFigures one = best(1);
        const RunFigures eight = best(8);

        std::printf("One channel: %u of 1 succeeded\n", one.succeeded);
        std::printf("  whole burn            %7.3f s\n", one.wall);
        std::printf("  content phase         %7.3f s  %7.1f MB/s  (USB 2.0: 40 MB/s, %.1fx)\n", one.content,
                    megabytes / one.content, megabytes / one.content / 40.0);
        std::printf("  where the content phase goes:\n");
        std::printf("    PC file reads       %7.3f s  (%.0f MB/s, warm cache)\n", reads, megabytes / reads);
        std::printf("    emulated device     %7.3f s\n", one.emulator);
        std::printf("    transport, protocol and steps %7.3f s\n", std::max(0.0, one.content - reads - one.emulator));
        std::printf("Eight channels at once: %u of 8 succeeded\n", eight.succeeded);
        std::printf("  whole burn            %7.3f s  (speed-up over one channel: %.2fx, target 6x)\n", eight.wall,
                    8.0 * one.wall / eight.wall);
        std::printf("  longest content phase %7.3f s  (content speed-up: %.2fx)\n", eight.content,
                    8.0 * one.content / eight.content);
        std::printf("  emulated devices      %7.3f s summed over the eight\n", eight.emulator);
        std::printf("  PC file reads of eight threads at once %.3f s (%.2fx one thread's)\n", reads8, reads8 / reads);
    }

    world.RemoveListener(&host);
    world.Reset();
    CDataFolder::SetDataFolderOverride(L"");
    for (const std::wstring& folder : folders) test_files::RemoveTree(folder);
    return 0;
}
