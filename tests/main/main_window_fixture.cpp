/*
 * Runs the real application object in the test's process against an emulated USB world. SetUp lays
 * out the folders, one hub, the default configuration and the job package before Start calls
 * InitInstance, and TearDown unplugs, closes the window and resets what outlives a test. Waiting
 * goes through Pump, which keeps messages flowing on the test's thread. The readers that go
 * through frame() need a successful Start first.
 */
#include "main_window_fixture.h"

#include "burn_config.h"
#include "burn_coordinator.h"
#include "data_folder.h"
#include "emulated_bench.h"
#include "main_controls.h"

// The program's one application object, as Halvane.exe has it.
CTaviskApp theApp;

namespace main_test {

using namespace main_ctl;

emu::DeviceConfig BootRomDisk(unsigned serial) { return emulated_bench::BootRomDisk("TST" + std::to_string(serial)); }

void MainWindowTest::SetUp() {
    dataFolder = dir / L"data";
    sourceFolder = dir / L"source";
    packagePath = dir / L"job.upd";
    world.Reset();
    world.clock().SetScalePercent(5);
    hub = world.AddController(0, 8);
    // The configuration and the run's modes are globals of the process, so what an earlier test
    // left in them is reset here.
    g_burnConfig.SetDefaults();
    BurnRun().binUploadMode = false;
    BurnRun().spiUploadMode = false;
    CDataFolder::SetDataFolderOverride(dataFolder);
    SetEnvironmentVariableW(L"HALVANE_EMU_PACKAGE", packagePath.c_str());
    prompts = std::make_unique<MessageBoxRecorder>(IDOK);
    WriteJob();
}

// The recorder goes after Close, because closing can ask a question that it has to answer.
void MainWindowTest::TearDown() {
    // Devices leave while the window still hears of it, so that dunvex lets their channels go.
    for (emu::DeviceId id : plugged) world.Unplug(id);
    PumpFor(300);
    if (frame() != nullptr) Close();
    world.Reset();
    prompts.reset();
    SetEnvironmentVariableW(L"HALVANE_EMU_PACKAGE", nullptr);
    CDataFolder::SetDataFolderOverride(L"");
}

void MainWindowTest::WriteJob(unsigned devices, const std::wstring& medium) {
    DemoJob job;
    job.data = dataFolder;
    job.source = sourceFolder;
    job.package = packagePath;
    job.medium = medium;
    job.devices = devices;
    job.waitSeconds = 2;
    std::wstring error;
    ASSERT_TRUE(WriteDemoJob(job, &error)) << std::string(error.begin(), error.end());
}

CMainFrame* MainWindowTest::Start() {
    if (!theApp.InitInstance()) return nullptr;
    PumpFor(50);
    return frame();
}

// Messages are handled before the condition is tested, and the condition before the time, so
// done() is tested at least once even with a time-out of 0. The unsigned difference survives the
// wrap of the tick count: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
bool MainWindowTest::Pump(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        PumpMessages();
        if (done()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        // Wakes for new input or after 10 ms, so a condition that another thread changes without a
        // message is still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void MainWindowTest::PumpFor(DWORD ms) {
    Pump([] { return false; }, ms);
}

emu::DeviceId MainWindowTest::Plug(const emu::DeviceConfig& config, int port, const emu::DeviceSpec* given) {
    auto device = std::make_shared<emu::EmulatedDevice>(config);
    emu::DeviceSpec spec = given ? *given : emu::DeviceSpec{};
    // A spec without a serial takes the one of the device's configuration.
    if (spec.serial.empty()) spec.serial = config.serial;
    const emu::DeviceId id = world.AddDevice(device, spec);
    EXPECT_TRUE(world.Plug(id, hub, port));
    // TearDown unplugs from this list, which keeps devices that a test has already taken out
    // itself.
    plugged.push_back(id);
    PumpFor(100);  // the arrival notice reaches the window
    return id;
}

void MainWindowTest::PressUpdateButton() {
    CWnd& bar = frame()->ButtonBar();
    ::SendMessageW(bar.m_hWnd, WM_COMMAND, MAKEWPARAM(kUpdateButton, BN_CLICKED), LPARAM(bar.GetDlgItem(kUpdateButton)));
}

CString MainWindowTest::MessageLine() { return FwWindowText(frame()->MessageBar().GetDlgItem(kMessageLine)); }
CString MainWindowTest::UpdateButtonText() { return FwWindowText(frame()->ButtonBar().GetDlgItem(kUpdateButton)); }
bool MainWindowTest::ButtonBarShown() { return frame()->ButtonBar().IsWindowVisible(); }
int MainWindowTest::Counter(int id) { return int(frame()->StatusBar().GetDlgItemInt(id, nullptr, false)); }
CString MainWindowTest::RowStatus(int row) { return frame()->View()->RowText(row, kColumnStatus); }
const T_ITEM_PROP* MainWindowTest::RowProp(int row) { return frame()->View()->ItemProp(row); }

std::wstring MainWindowTest::Ini(const wchar_t* section, const wchar_t* key) {
    wchar_t value[256] = {};
    GetPrivateProfileStringW(section, key, L"", value, 256, (dataFolder + L"\\burn.ini").c_str());
    return value;
}

// The close is posted and then pumped for up to 10 seconds; without a window nothing happens, so
// TearDown may follow a test that closed it.
void MainWindowTest::Close() {
    if (frame() == nullptr) return;
    ::PostMessageW(frame()->m_hWnd, WM_CLOSE, 0, 0);
    Pump([this] { return frame() == nullptr; }, 10000);
}

bool MainWindowTest::WaitForEnd(int channels, DWORD timeoutMs) {
    // The counters alone are not enough: the run must also have ended. A failed channel counts
    // like a passed one, so the caller checks which it was.
    return Pump([&] { return Counter(kPass) + Counter(kFail) >= channels && !BurnRun().burnRunning.load(); },
                timeoutMs);
}

}  // namespace main_test
