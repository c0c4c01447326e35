// Benchmarks of the operator program (bin-emu, under Wine). Prints figures, asserts nothing.
//
//   main_bench.exe startup   Halvane.exe started to its main window shown, beside a trivial program that
//                            shows a window (Wine's own process start), five runs each.
//   main_bench.exe burn      the burn engine benchmark's job (16 MiB of bins, 500 files, a loader) on 8
//                            emulated devices through the window (Next pressed to every row ended) beside
//                            the burn engine alone on the same job and devices.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "burn_config.h"
#include "burn_coordinator.h"
#include "burn_events.h"
#include "burn_steps.h"
#include "data_folder.h"
#include "demo_job_writer.h"
#include "download_lists.h"
#include "dunvex.h"
#include "emu_attach.h"
#include "emulated_device.h"
#include "test_files.h"
#include "update_package.h"
#include "world.h"

namespace {

// Trivial gives its window this title and Startup searches for it; the two must match exactly.
constexpr wchar_t kTrivialTitle[] = L"HalvaneBenchTrivial";

// The program's own folder with its trailing backslash, so a file name can be appended directly.
// It comes from the module path because main has already changed the current folder.
std::wstring Folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

// Sorts its own copy, so the caller's order stays. Five values give index 2, the middle one; an
// even count gives the upper of the two middle ones, and an empty list 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Looks once through the top-level windows for a visible one that belongs to the process and has
// exactly this title; null when there is none yet. Titles are read into 64 characters, so a longer
// one can't match.
HWND FindVisibleWindow(DWORD process, const wchar_t* title) {
    struct Search {
        DWORD process;
        const wchar_t* title;
        HWND found;
    } search{process, title, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) WINAPI -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t text[64] = {};
            if (owner == s->process && IsWindowVisible(window) && InternalGetWindowText(window, text, 64) > 0 &&
                wcscmp(text, s->title) == 0) {
                s->found = window;
                // FALSE ends the enumeration at the first match.
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&search));
    return search.found;
}

// Milliseconds from the process's creation to its window shown; the process is closed afterwards.
double TimeToWindow(const std::wstring& command, const wchar_t* title) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line it is given, so it gets a modifiable copy.
    std::wstring line = command;
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    // The clock starts before CreateProcessW, so creating the process is part of the figure.
    QueryPerformanceCounter(&begin);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return -1;
    HWND window = nullptr;
    // Polls with a 1 ms sleep between looks, which bounds how finely the moment is caught. After
    // 30000 looks without a window it gives up and the result is -1.
    for (int i = 0; i < 30000 && window == nullptr; ++i) {
        window = FindVisibleWindow(process.dwProcessId, title);
        if (window == nullptr) Sleep(1);
    }
    QueryPerformanceCounter(&end);
    // The end time is already taken, so closing doesn't count. The process gets 20 s to leave by
    // itself and is then terminated, which keeps it from running on into the next measurement.
    if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return window ? double(end.QuadPart - begin.QuadPart) * 1000.0 / double(frequency.QuadPart) : -1;
}

// Runs in a child process that Startup launches. The WM_CLOSE from TimeToWindow makes
// DefWindowProcW destroy the window, WM_DESTROY posts the quit message, GetMessageW returns 0 and
// the process ends.
int Trivial() {
    WNDCLASSW cls = {};
    cls.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) WINAPI -> LRESULT {
        if (m == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(w, m, wp, lp);
    };
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"HalvaneBenchTrivialClass";
    RegisterClassW(&cls);
    HWND window = CreateWindowW(cls.lpszClassName, kTrivialTitle, WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                nullptr, cls.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

// Fills in the job's paths under root and has the demo job written there. Callers go on using
// job.data and job.package, so they pass a job that outlives the call; on failure the reason goes
// to stderr.
bool MakeJob(const std::wstring& root, unsigned devices, DemoJob& job, bool benchmark = false) {
    job.benchmark = benchmark;
    job.data = root + L"\\data";
    job.source = root + L"\\source";
    job.package = root + L"\\job.upd";
    job.devices = devices;
    std::wstring error;
    if (!WriteDemoJob(job, &error)) {
        fwprintf(stderr, L"demo job: %ls\n", error.c_str());
        return false;
    }
    return true;
}

int Startup() {
    DemoJob job;
    if (!MakeJob(test_files::TempFolder(L"hvbench_start"), 4, job)) return 1;
    // Set in this process and inherited by the children, since TimeToWindow passes CreateProcessW
    // no environment of its own.
    SetEnvironmentVariableW(L"HALVANE_EMU_DATA", job.data.c_str());
    SetEnvironmentVariableW(L"HALVANE_EMU_PACKAGE", job.package.c_str());
    // The quotes keep a path with spaces together as one program name.
    const std::wstring halvane = L"\"" + Folder() + L"Halvane.exe\"";
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring trivial = L"\"" + std::wstring(self) + L"\" trivial";
    std::vector<double> program, plain;
    // The two programs take turns, so a slow spell of the machine falls on both series rather than
    // on one.
    for (int run = 0; run < 5; ++run) {
        plain.push_back(TimeToWindow(trivial, kTrivialTitle));
        program.push_back(TimeToWindow(halvane, L"Pellaton Halvane"));
    }
    const double p = Median(program), t = Median(plain);
    printf("start-up to the main window shown (median of 5, ms)\n");
    printf("  Halvane.exe           %8.1f\n", p);
    printf("  trivial window        %8.1f   (Wine's own process start)\n", t);
    // The difference of the medians: 900 ms for the program and 250 ms for the trivial window
    // print 650.
    printf("  Halvane's own part    %8.1f   (target under 1000)\n", p - t);
    return 0;
}

// ---- the engine alone ----

std::mutex g_lock;
// Burn_ChannelProc's result by channel, guarded by g_lock. EngineAlone takes the number of entries
// as the number of channels that have ended.
std::map<unsigned, int> g_results;

// The entry is stored only after Burn_ChannelProc has returned, so its presence means that the
// channel is done. The lock is not held during the burn, which lets channels run side by side.
int OnBurn(unsigned int channel) {
    const int result = Burn_ChannelProc(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    g_results[channel] = result;
    return result;
}

// Stands in for the operator window with empty calls, so EngineAlone's time holds no window
// updates.
class QuietWindow : public BurnMainWindow {
public:
    void SetChannelBusy(unsigned) override {}
    void ClearChannelBusy(unsigned) override {}
    void DisableControls() override {}
    void ResetBurnState() override {}
    void RefreshTitle() override {}
    void SortPartitionLetters() override {}
};

// wParam carries the channel plus 100, so 103 is channel 3, and lParam the event code. It runs on
// the thread that created the window, and so does FailPath, while EngineAlone's loop dispatches
// messages.
LRESULT CALLBACK EventProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_BURN_EVENT) {
        if (IsBurnFailure(unsigned(lParam))) BurnRun().FailPath(unsigned(wParam) - 100);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The index makes each serial distinct, BENCH0, BENCH1 and so on. Neither an eject nor a reset is
// set to bring the device back.
emu::DeviceConfig Device(unsigned index) {
    emu::DeviceConfig config;
    config.serial = "BENCH" + std::to_string(index);
    config.registers[0x8000000] = 0x20120000;
    config.after_eject.comes_back = false;
    config.after_reset.comes_back = false;
    return config;
}

// Milliseconds from PrepareRun until every started channel has a result, or -1 when the package
// import or the download lists fail. The data folder is set first because the configuration is
// read after it. g_results is not emptied here, so call this once per process.
double EngineAlone(const DemoJob& job, unsigned devices) {
    CDataFolder::SetDataFolderOverride(job.data);
    g_burnConfig.ReadConfigFile(L"config.txt");
    CUpdate update;
    if (!update.ImportPackageFile(g_burnConfig, job.package, L"config.txt")) return -1;
    BurnCoordinator& run = BurnRun();
    CDownloadLists lists(g_burnConfig, run);
    if (!lists.PrepareDownloadLists()) return -1;
    WNDCLASSW cls = {};
    cls.lpfnWndProc = EventProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"HalvaneBenchEvents";
    RegisterClassW(&cls);
    // A message-only window: it receives the burn events but is never shown.
    HWND window = CreateWindowW(cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
    QuietWindow quiet;
    run.Create();
    run.SetMainWindow(window, &quiet);
    TV_Init(devices, OnBurn, Burn_ProgressCallback);

    emu::World& world = emu::World::Instance();
    world.Reset();
    world.clock().SetScalePercent(20);  // as bin-emu's Halvane.exe
    const emu::HubId hub = world.AddController(0, 8);
    test_emu::AttachHost host;
    world.AddListener(&host);
    std::vector<std::shared_ptr<emu::EmulatedDevice>> models;
    std::vector<emu::DeviceId> ids;
    for (unsigned i = 0; i < devices; ++i) {
        auto model = std::make_shared<emu::EmulatedDevice>(Device(i));
        emu::DeviceSpec spec;
        spec.serial = model->serial();
        const emu::DeviceId id = world.AddDevice(model, spec);
        // Ports count from 1, so device 0 goes to port 1 and device 7 to port 8.
        world.Plug(id, hub, int(i + 1));
        models.push_back(model);
        ids.push_back(id);
    }
    // Waiting for the devices comes before the clock starts, which keeps their attach out of the
    // figure.
    for (emu::DeviceId id : ids) host.WaitBound(id, 20000);

    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    run.PrepareRun();
    const unsigned started = TV_Start();
    run.RunStarted(started);
    // Messages must be dispatched while the channels burn, or EventProc would not get to run
    // FailPath for a failed one. With no channel started the first check ends the loop.
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        {
            std::lock_guard<std::mutex> lock(g_lock);
            if (g_results.size() >= started) break;
        }
        // OnBurn posts no message when it stores a result, so the 5 ms timeout is what brings the
        // loop back to look at g_results. It can add about that much to the time.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    QueryPerformanceCounter(&end);
    unsigned passed = 0;
    for (const auto& [channel, result] : g_results) passed += result == 1;
    world.RemoveListener(&host);
    printf("  engine alone: %u of %u channels passed\n", passed, devices);
    return double(end.QuadPart - begin.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Burns through the window first, in a Halvane.exe process that leaves its figures in a report
// file, then with the engine in this process on a second, newly written job, so neither burn works
// on the other's data folder.
int Burn() {
    constexpr unsigned kDevices = 8;
    DemoJob job;
    if (!MakeJob(test_files::TempFolder(L"hvbench_window"), kDevices, job, true)) return 1;
    // Resolves to the report folder beside data, under the job's root.
    const std::wstring report = job.data + L"\\..\\report";
    SetEnvironmentVariableW(L"HALVANE_EMU_DATA", job.data.c_str());
    SetEnvironmentVariableW(L"HALVANE_EMU_PACKAGE", job.package.c_str());
    SetEnvironmentVariableW(L"HALVANE_EMU_DEVICES", std::to_wstring(kDevices).c_str());
    SetEnvironmentVariableW(L"HALVANE_EMU_AUTOPILOT", L"1");
    SetEnvironmentVariableW(L"HALVANE_EMU_REPORT", report.c_str());
    std::wstring command = L"\"" + Folder() + L"Halvane.exe\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return 1;
    // Waits ten minutes at most.
    WaitForSingleObject(process.hProcess, 600000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    FILE* results = _wfopen((report + L"\\results.txt").c_str(), L"r");
    // Both stay 0 when the report can't be opened.
    unsigned long windowMs = 0;
    int pass = 0;
    if (results != nullptr) {
        char key[32];
        unsigned long value;
        // Reads pairs of a key and a number until a pair doesn't fit or the key is row. The width
        // 31 leaves room for the terminating zero in key.
        while (fscanf(results, "%31s %lu", key, &value) == 2) {
            if (strcmp(key, "burn_ms") == 0) windowMs = value;
            if (strcmp(key, "pass") == 0) pass = int(value);
            if (strcmp(key, "row") == 0) break;
        }
        fclose(results);
    }
    printf("16 MiB of bins, 500 files and a loader on %u emulated devices (ms)\n", kDevices);
    printf("  through the window: %d of %u passed\n", pass, kDevices);
    DemoJob alone;
    if (!MakeJob(test_files::TempFolder(L"hvbench_engine"), kDevices, alone, true)) return 1;
    const double engineMs = EngineAlone(alone, kDevices);
    printf("  window, Next to every row ended  %8lu\n", windowMs);
    printf("  engine alone, start to every end %8.0f\n", engineMs);
    // A window burn of 6000 ms against 5000 ms for the engine gives 1.20. The -1 of a failed
    // engine run prints no ratio.
    if (engineMs > 0) printf("  ratio window / engine             %8.2f\n", double(windowMs) / engineMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::EnterOwnFolder()) return 1;
    const std::string mode = argc > 1 ? argv[1] : "";
    // Startup passes this mode to its own child processes; the usage line leaves it out.
    if (mode == "trivial") return Trivial();
    if (mode == "startup") return Startup();
    if (mode == "burn") return Burn();
    printf("usage: main_bench startup | burn\n");
    return 2;
}
