// The program in the test's own process: the application object starts as Halvane.exe starts, over
// bin-emu's emulated dunvex.dll and USBDunvex.dll, with a fresh data folder holding the demo job and its
// package, and an emulated USB tree into which the tests plug devices. Questions the program asks are
// answered by a recorder. The tests drive the real windows with messages and read back window texts,
// the list's cells, counters, frm_log.txt, burn.ini and the configuration.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "channel_list_view.h"
#include "demo_job_writer.h"
#include "emulated_device.h"
#include "main_frame.h"
#include "main_test_support.h"
#include "ui_test_driver.h"
#include "world.h"

namespace main_test {

// A device of the demo job's platform in its boot ROM, as a removable disk.
emu::DeviceConfig BootRomDisk(unsigned serial);

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // From now on every question is answered with `answer` (and recorded afresh).
    void Answer(int answer) {
        prompts.reset();
        prompts = std::make_unique<MessageBoxRecorder>(answer);
    }
    // Writes the demo job (call before Start to change it).
    void WriteJob(unsigned devices = 4, const std::wstring& medium = L"nand");
    // InitInstance; the main window afterwards.
    CMainFrame* Start();
    CMainFrame* frame() const { return MainFrame(); }
    // Runs the message loop until `done` holds (false on time-out).
    bool Pump(const std::function<bool()>& done, DWORD timeoutMs = 30000);
    void PumpFor(DWORD ms);

    // Plugs a device into a port of the emulated tree (waits for the window to have seen it).
    emu::DeviceId Plug(const emu::DeviceConfig& config, int port, const emu::DeviceSpec* spec = nullptr);
    emu::EmulatedDevice& Device(emu::DeviceId id) { return *static_cast<emu::EmulatedDevice*>(world.Device(id)); }

    // Presses the Next/Exit button through its bar, as a click would.
    void PressUpdateButton();
    // What the window shows.
    CString MessageLine();
    CString UpdateButtonText();
    bool ButtonBarShown();
    int Counter(int id);
    CString RowStatus(int row);
    const T_ITEM_PROP* RowProp(int row);
    int UpdateState() { return frame()->State().updateState; }
    CString Text(int id) { return TheApp()->GetLangText(id); }
    CString UpdateText(int index) { return TheApp()->m_lang.GetUpdateText(index); }
    std::string FrameLog() { return ReadNarrowFile(dataFolder + L"\\log\\frm_log.txt"); }
    std::wstring Ini(const wchar_t* section, const wchar_t* key);
    // Closes the main window (questions answered by the recorder) and pumps until it is gone.
    void Close();
    // Waits for every channel to end: pass + fail reach `channels`.
    bool WaitForEnd(int channels, DWORD timeoutMs = 60000);

    TempDir dir;
    std::wstring dataFolder, sourceFolder, packagePath;
    emu::World& world = emu::World::Instance();
    emu::HubId hub = 0;
    std::unique_ptr<MessageBoxRecorder> prompts;
    std::vector<emu::DeviceId> plugged;
};

}  // namespace main_test
