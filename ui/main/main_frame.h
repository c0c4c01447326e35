// CMainFrame: the program's frame window and burn controller. It owns the bars, hosts the channel list,
// creates the run coordinator's objects, turns device arrivals and removals into TV_AttachUSB and
// TV_DetachUSB, starts burns, counts devices every second, keeps the counters and frm_log.txt, and runs
// the update flow and the menu commands.
//
// Threads. Everything runs on the GUI thread except the BurnMainWindow operations, which the burn calls
// on channel worker threads: SetChannelBusy and ClearChannelBusy write their own channel's work slot
// (atomics, read by timer 1); DisableControls, ResetBurnState and RefreshTitle touch no window there but
// post kWorkerCall to the GUI thread, which does the window work.
#pragma once

#include <atomic>
#include <memory>

#include "burn_coordinator.h"
#include "event_display.h"
#include "fw_bars.h"
#include "fw_frame.h"
#include "log_file.h"
#include "main_window_state.h"
#include "removable_disks.h"
#include "update_flow.h"

class CTaviskView;
class MyCDialogBar;
class CCoolBar;
class CPasswordStore;
class CDownloadLists;

class CMainFrame : public CFrameWnd,
                   public BurnEventHost,
                   public BurnMainWindow,
                   public UpdateFlowWindow,
                   public RemovableDiskHost {
public:
    // Timers (both 1000 ms): 1 elapsed times and barrier ticks, 2 device counts.
    static constexpr UINT_PTR kTimerTicks = 1;
    static constexpr UINT_PTR kTimerDevices = 2;
    // Worker-thread operations carried out on the GUI thread: wParam one of WorkerCall.
    static constexpr UINT kWorkerCall = WM_APP + 0x40;
    enum WorkerCall : WPARAM { kDisableControls = 1, kResetBurnState = 2, kRefreshTitle = 3 };
    static constexpr UINT WM_DEVICE_LINKED = WM_USER + 101;
    static constexpr wchar_t kTitle[] = L"Pellaton Halvane";

    CMainFrame();
    ~CMainFrame() override;

    // ---- burn controller ----
    void OnTbtnStart();
    void UpdateCounters() override;
    void ScanUDisk();
    void SwitchUDisk(char letter) override;
    void OnClearCounters();
    void ClearHistoryLogs();
    unsigned ListRemovableDrives(char* letters, unsigned size) override;
    void ShowComPorts(unsigned count);
    // Download lists of the configuration for the next burn, their files checked and their bytes summed.
    void PrepareDownloadLists();

    // ---- update flow ----
    void ImportUpdatePackage();
    void OnUpdateButton();
    void ActivateFrame(int cmdShow = -1) override;

    // ---- commands and menus ----
    void OnImportPackage();
    void OnExportPackage();
    void OnConfigSetting();
    void OnModifyPassword();
    void OnImageCreate();
    void OnSpiReadBack();
    void OnBinReadBack();
    void OnSelectConfigFile(unsigned index);
    void OnHelp();
    void OnToggleComBar();
    void OnOnlineImageCheck();
    void OnUDiskBurnCheck();
    void BuildConfigFilesMenu();
    void BuildLanguageMenu();
    void ApplyLangTexts();
    bool AnyChannelRunning() const;

    // ---- BurnMainWindow (channel worker threads) ----
    void SetChannelBusy(unsigned channel) override;
    void ClearChannelBusy(unsigned channel) override;
    void DisableControls() override;
    void ResetBurnState() override;
    void RefreshTitle() override;
    void SortPartitionLetters() override;

    // ---- what tests and the emulated host read ----
    MainWindowState& State() { return m_state; }
    CTaviskView* View() const;
    CLogFile& Log() { return m_log; }
    CDialogBar& StatusBar();
    CWnd& MessageBar();
    CWnd& ButtonBar();
    unsigned ChannelCount() const;
    unsigned WorkSlotSeconds(unsigned channel) const;
    RemovableDisks& Disks() { return m_disks; }
    unsigned UsbDeviceCount() const { return m_usbDeviceCount; }

protected:
    bool PreCreateWindow(CREATESTRUCTW& cs) override;
    bool PreTranslateMessage(MSG* msg) override;
    bool OnCmdMsg(UINT id, int code, CCmdUI* ui) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;

private:
    int OnCreate();
    int CreateFailed(const char* what);
    CPasswordStore& Passwords();  // password.cfg, read at the first use
    void OnDestroy();
    void OnTimer(UINT_PTR id);
    void OnDeviceChange(WPARAM event, LPARAM data);
    LRESULT OnDeviceLinked(WPARAM wParam);
    LRESULT OnBurnProgress(WPARAM wParam, LPARAM lParam);
    void OnWorkerCall(WPARAM call);
    void StartTimers();
    void StopTimers();
    void RegisterDeviceNotifications();
    void SetStatusLabels();
    void LogLine(unsigned flags, const char* format, ...);
    void RegisterCommands();  // the menu's commands and their update handlers (main_commands.cpp)

    // BurnEventHost
    ChannelRows* Rows() override;
    void SetMessageLine(const wchar_t* text) override;
    void SetUpdateButtonText(const wchar_t* text) override;
    void ShowButtonBar(bool show) override;
    bool AutoBurnChecked() override;
    void UncheckOnlineImage() override;
    void StartAction() override { OnTbtnStart(); }
    bool StartImageThread(unsigned channel, bool rtos) override;
    void RepostBurnEvent(WPARAM wParam, unsigned code) override;

    // UpdateFlowWindow
    CString UpdateText(int index) override;
    void SetMessageLine(const CString& text) override { SetMessageLine(text.c_str()); }
    void SetButtonText(const CString& text) override { SetUpdateButtonText(text.c_str()); }
    void ShowConnectPicture() override;
    void CloseWindow() override;
    void StartBurn() override { OnTbtnStart(); }

    // RemovableDiskHost
    unsigned AttachDrive(char letter) override;
    unsigned DetachDrive(char letter) override;
    unsigned AttachFlag(char letter) override;
    bool IsProductDrive(char letter) override;
    bool SendSwitch(char letter) override;
    void PostBurnEvent(WPARAM wParam, LPARAM code) override;
    void Log(const char* line) override;
    void Sleep(DWORD ms) override { ::Sleep(ms); }

    struct WorkSlot {
        std::atomic<unsigned> channel{0};  // 0: idle
        std::atomic<unsigned> seconds{0};
    };

    MainWindowState m_state;
    CLogFile m_log;  // frm_log.txt
    UpdateFlow m_flow;
    RemovableDisks m_disks;
    std::unique_ptr<CBurnEventDisplay> m_events;
    std::unique_ptr<CDownloadLists> m_downloads;
    std::unique_ptr<MyCDialogBar> m_bannerBar;
    std::unique_ptr<MyCDialogBar> m_messageBar;
    std::unique_ptr<MyCDialogBar> m_buttonBar;
    std::unique_ptr<CDialogBar> m_statusBar;
    std::unique_ptr<CToolBar> m_toolBar;
    std::unique_ptr<CCoolBar> m_comBar;
    std::unique_ptr<CPasswordStore> m_passwords;
    UINT_PTR m_timerIds[2] = {};
    WorkSlot m_workSlots[32];
    unsigned m_usbDeviceCount = 0;  // the last TV_GetUSB_Num
    bool m_created = false;
};

// The settings dialog after a successful login; false when no dialog ran.
bool RunSettingsDialog(CWnd* parent);

// The main window (null while there is none).
CMainFrame* MainFrame();
