/*
 * Builds the main window's bars and turns window messages into calls on the burn coordinator, the
 * removable-disk scanner and the download lists. WindowProc is the entry point: burn events go to
 * the event display, progress to the download lists, and device changes and timer ticks to
 * handlers here. OnTbtnStart begins a run, first on attached channels and otherwise by switching
 * product drives. Channel threads meet the GUI thread in two ways: the atomic work slots, which
 * the one-second timer reads, and posted kWorkerCall messages, which OnWorkerCall carries out.
 * OnDestroy undoes OnCreate and runs only if creation got to its end.
 */
#include "main_frame.h"

#include <dbt.h>
#include <objbase.h>

#include <cstdarg>
#include <cstdio>

#include "app.h"
#include "burn_config.h"
#include "burn_events.h"
#include "burn_steps.h"
#include "download_lists.h"
#include "fw_prompts.h"
#include "history_logs.h"
#include "image_jobs.h"
#include "online_image.h"
#include "image_threads.h"
#include "dunvex.h"
#include "main_bars.h"
#include "main_controls.h"
#include "main_window_res.h"
#include "channel_list_view.h"
#include "password_store.h"
#include "program_seams.h"
#include "removable_switch.h"
#include "usb_dunvex.h"

using namespace main_ctl;

namespace {

CMainFrame* g_mainFrame = nullptr;  // GUI thread

// Device-interface classes of the vendor bulk devices the main window follows (E_USB_TYPE 0 and 3).
const GUID kBulkClass0 = {0x6E7AC6A7, 0x1A4C, 0x4A72, {0x83, 0x54, 0x89, 0x95, 0x11, 0xF8, 0x13, 0x51}};
const GUID kBulkClass3 = {0xB367BEE1, 0xCCF3, 0x471B, {0xB3, 0x78, 0x62, 0x92, 0x83, 0x80, 0xFB, 0x78}};
// Goes with a drive name such as "E:", where the two bulk classes go with a device interface path.
constexpr unsigned kUsbTypeDisk = 2;

// A GUID's fields of 4, 2, 2 and 8 bytes leave no padding, so comparing the bytes compares the
// values.
bool SameGuid(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Set from the start of OnCreate until the destructor, so it still answers while WM_DESTROY is
// handled.
CMainFrame* MainFrame() { return g_mainFrame; }

// m_flow receives references to m_state and m_log, which must stay declared ahead of it in the
// class so that they are constructed first.
CMainFrame::CMainFrame() : m_flow(*this, m_state, m_log), m_disks(*this) {
    // WindowProc uses m_events and m_downloads without a null check, so both must exist before the
    // window can receive a burn message.
    m_events = std::make_unique<CBurnEventDisplay>(*this, m_state, BurnRun(), g_burnConfig, TheApp()->m_lang, m_log);
    m_downloads = std::make_unique<CDownloadLists>(g_burnConfig, BurnRun());

    // The data folder is the process's current folder from here on.
    const std::wstring data = CDataFolder::DataFolderPath();
    if (!data.empty()) SetCurrentDirectoryW(data.c_str());

    const std::wstring logPath = CDataFolder::ResolveDataPath(L"log\\frm_log.txt");
    m_log.SetPath(logPath.c_str());
    // The limit of 0x80000 (524288) bytes has to be applied before the file is opened for
    // appending.
    m_log.DeleteIfLarger(0x80000);
    m_log.OpenForAppend();
    m_log.Print(CLogFile::kDate | CLogFile::kTime,
                "*********************************************************************************\r\n");
    m_log.Print(CLogFile::kDate | CLogFile::kTime, "Open Halvane\r\n");

    OnCommandId(ID_TOOL_START, [] {});
    OnControl(kClear, BN_CLICKED, [this] { OnClearCounters(); });
    OnControl(kUpdateButton, BN_CLICKED, [this] { OnUpdateButton(); });
    OnControl(kOnlineImage, BN_CLICKED, [this] { OnOnlineImageCheck(); });
    OnControl(kUDiskBurn, BN_CLICKED, [this] { OnUDiskBurnCheck(); });
    RegisterCommands();
}

CMainFrame::~CMainFrame() {
    // The test keeps the destruction of one frame from clearing a pointer that another frame has
    // set since.
    if (g_mainFrame == this) g_mainFrame = nullptr;
}

void CMainFrame::LogLine(unsigned flags, const char* format, ...) {
    // A longer line is cut to fit, and vsnprintf still terminates it. The finished text then goes
    // through "%s", so a percent sign inside it is not read as a format again.
    char line[CLogFile::kLineBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_log.Print(flags, "%s", line);
}

void CMainFrame::Log(const char* line) { m_log.Print(0, "%s", line); }

bool CMainFrame::PreCreateWindow(CREATESTRUCTW& cs) {
    // Not resizable; the title is the program's own.
    cs.style &= ~(WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | FWS_ADDTOTITLE);
    return CFrameWnd::PreCreateWindow(cs);
}

// ---- creation and destruction ----

int CMainFrame::OnCreate() {
    // Set before any bar is made, so code called during creation can already reach the frame
    // through MainFrame().
    g_mainFrame = this;
    CLang& lang = TheApp()->m_lang;

    m_statusBar = std::make_unique<CDialogBar>();
    if (!m_statusBar->Create(this, kStatusBarDialog, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, kStatusBarDialog))
        return CreateFailed("status bar");
    SetStatusLabels();

    m_comBar = std::make_unique<CCoolBar>();
    if (!m_comBar->Create(L"COM Bar", this, CSize(200, 150), true, kComBarId, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM))
        return CreateFailed("COM bar");
    ShowComPorts(g_burnConfig.comCount);

    m_toolBar = std::make_unique<CToolBar>();
    if (!m_toolBar->CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP) || !m_toolBar->LoadToolBar(kToolbar))
        return CreateFailed("toolbar");
    m_comBar->EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(m_comBar.get(), CBRS_ALIGN_BOTTOM);

    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    // Centres an 800 by 600 window on the primary screen: at 1920 by 1080 the left edge is 560 and
    // the top 240. A smaller screen gives negative edges, so the overhang is shared by both sides.
    MoveWindow(CRect((width - 800) / 2, (height - 600) / 2, (width - 800) / 2 + 800, (height - 600) / 2 + 600));

    (void)lang;
    RefreshTitle();
    PrepareDownloadLists();
    UpdateCounters();

    BurnRun().Create();
    // Gives the run both the window handle and the BurnMainWindow interface; OnDestroy replaces
    // both with null.
    BurnRun().SetMainWindow(m_hWnd, this);
    InstallPcOnlineImages();  // the storage stack's services and online image making on the PC
    BurnRun().udiskBurnPending = false;
    // The read-back's folder is asked, on the channel's thread, through the program's one place for
    // questions to the person at the screen.
    BurnRun().SetFolderChooser([this](wchar_t* folder) {
        // COM is set up per thread, and this runs on a channel's thread. S_FALSE, for a thread
        // already initialised, also needs a matching CoUninitialize, hence the SUCCEEDED test
        // below; a failed call must not be balanced.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CString chosen;
        const bool ok = FwBrowseForFolder(m_hWnd, L"\u9009\u62e9\u4e00\u4e2a\u6587\u4ef6\u5939\uff0c\u7136\u540e\u70b9\u51fb'\u786e\u5b9a'",
                                          chosen) && !chosen.empty();
        if (SUCCEEDED(com)) CoUninitialize();
        // The caller's buffer must hold MAX_PATH characters, terminator included. When the person
        // cancels or the choice is empty, the buffer is left as it was.
        if (ok) lstrcpynW(folder, chosen.c_str(), MAX_PATH);
        return ok;
    });

    BuildConfigFilesMenu();
    ClearHistoryLogs();
    StartTimers();
    RegisterDeviceNotifications();

    // A window property has to be removed before its window is gone; OnDestroy does that under the
    // same name.
    SetProp(TheApp()->m_propName, HANDLE(1));
    // The box is ticked although its bar is hidden just below: a hidden control keeps its state,
    // and AutoBurnChecked reads it from the control. Start-up therefore allows OnTbtnStart to fall
    // back to removable drives.
    m_statusBar->CheckDlgButton(kAutoBurn, BST_CHECKED);

    ShowControlBar(m_statusBar.get(), false);
    ShowControlBar(m_toolBar.get(), false);
    ShowControlBar(m_comBar.get(), false);

    m_bannerBar = std::make_unique<MyCDialogBar>();
    m_bannerBar->SetBanner(true);
    if (!m_bannerBar->Create(this, kBannerBarDialog, WS_CHILD | WS_VISIBLE | CBRS_TOP, kBannerBarDialog))
        return CreateFailed("banner bar");
    ShowControlBar(m_bannerBar.get(), true);

    m_messageBar = std::make_unique<MyCDialogBar>();
    if (!m_messageBar->Create(this, kMessageBarDialog, WS_CHILD | WS_VISIBLE | CBRS_TOP, kMessageBarDialog))
        return CreateFailed("message bar");
    ShowControlBar(m_messageBar.get(), true);
    m_messageBar->SetDlgItemText(kMessageLine, L"");
    // The static control's type is a number in the low bits, not a set of flags, so the old type
    // must be cleared first. Or-ing SS_CENTER (1) onto SS_RIGHT (2) would give 3, which is
    // SS_ICON.
    if (HWND line = m_messageBar->GetDlgItem(kMessageLine))
        SetWindowLongW(line, GWL_STYLE, (GetWindowLongW(line, GWL_STYLE) & ~SS_TYPEMASK) | SS_CENTER);

    m_buttonBar = std::make_unique<MyCDialogBar>();
    if (!m_buttonBar->Create(this, kButtonBarDialog, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, kButtonBarDialog))
        return CreateFailed("button bar");
    ShowControlBar(m_buttonBar.get(), false);
    (void)lang;
    // Must stay the last step. After a failed creation WM_DESTROY finds this false and skips
    // OnDestroy, so a half-built window does not write the settings and configuration files.
    m_created = true;
    return 0;
}

CPasswordStore& CMainFrame::Passwords() {
    // Made at the first login or password change: hashing the default passwords takes a noticeable
    // time that the start-up need not spend.
    if (!m_passwords) {
        // The store is kept even when the file turns out damaged, so the file is read and the
        // warning shown only at the first use.
        m_passwords = std::make_unique<CPasswordStore>();
        if (m_passwords->ReadPasswordFile(PasswordFilePath()) == CPasswordStore::kPasswordFileDamaged) {
            LogLine(CLogFile::kTime, "password.cfg is damaged and was not read\r\n");
            MessageBox(L"password.cfg is damaged and was not read: the first-start password is in force for both "
                       L"users until a password is changed.",
                       nullptr, MB_OK | MB_ICONWARNING);
        }
    }
    return *m_passwords;
}

// The -1 travels through OnCreate to the WM_CREATE result, which makes Windows give up the window.
int CMainFrame::CreateFailed(const char* what) {
    LogLine(CLogFile::kTime, "the %s cannot be created\r\n", what);
    return -1;
}

void CMainFrame::SetStatusLabels() {
    // Does nothing until the bar's window exists; OnCreate calls it right after creating the bar.
    if (m_statusBar && m_statusBar->m_hWnd) ApplyStatusBarTexts(*m_statusBar, TheApp()->m_lang);
}

void CMainFrame::OnDestroy() {
    // Timers stop first, so no tick works on state that is being taken down below.
    StopTimers();
    CTaviskApp* app = TheApp();
    const BurnIni ini = app->Ini();
    ini.Write(L"Lang", L"Lang", app->m_lang.GetLangName(app->m_lang.GetCurLang()));
    ini.Write(L"Config", L"File Name", app->SelectedConfigFile());
    // A refused configuration file is left as it is on disk instead of being overwritten with the
    // settings in memory. ImportUpdatePackage lifts the refusal once a package has written that
    // file.
    if (!app->m_selectedConfigRefused) g_burnConfig.WriteConfigFile(app->SelectedConfigFile());
    g_burnConfig.PatchBootCmdline();
    // Channel workers still at work keep the pool mutex until the process ends.
    if (!AnyChannelRunning() && g_burnConfig.m_hPoolMutex != nullptr) {
        CloseHandle(g_burnConfig.m_hPoolMutex);
        g_burnConfig.m_hPoolMutex = nullptr;
    }
    RemoveProp(app->m_propName);
    BurnRun().SetMainWindow(nullptr, nullptr);
    BurnRun().SetFolderChooser(nullptr);
    m_log.Print(CLogFile::kDate | CLogFile::kTime, "Close Halvane\r\n");
    app->EndInstance();
}

void CMainFrame::OnClose() {
    // The question appears only while a channel is in its run, and any answer but OK keeps the
    // window. CloseWindow posts WM_CLOSE, so a close requested by the update flow passes through
    // here too.
    if (AnyChannelRunning() &&
        MessageBox(TheApp()->GetLangText(308).c_str(), nullptr, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    DestroyWindow();
}

bool CMainFrame::AnyChannelRunning() const { return BurnRun().AnyChannelInRun(); }

// Timer 1 uses this count as its bound on m_workSlots, so the clamped value must not exceed that
// array's 32 entries.
unsigned CMainFrame::ChannelCount() const { return ClampChannelCount(g_burnConfig.deviceChannel); }

// Null when there is no active view or it is of another type; callers have to test the result.
CTaviskView* CMainFrame::View() const { return dynamic_cast<CTaviskView*>(GetActiveView()); }
// These three accessors dereference their bars directly and are valid only once OnCreate has made
// them.
CDialogBar& CMainFrame::StatusBar() { return *m_statusBar; }
CWnd& CMainFrame::MessageBar() { return *m_messageBar; }
CWnd& CMainFrame::ButtonBar() { return *m_buttonBar; }

unsigned CMainFrame::WorkSlotSeconds(unsigned channel) const {
    // Channels count from 1 and slots from 0: channel 5 reads slot 4, while 0 and 33 are out of
    // range and give 0.
    return channel >= 1 && channel <= 32 ? m_workSlots[channel - 1].seconds.load() : 0;
}

// ---- messages ----

LRESULT CMainFrame::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: {
        // The base class handles creation first, and its refusal ends the matter before any bar is
        // made.
        const LRESULT base = CFrameWnd::WindowProc(msg, wParam, lParam);
        if (base == -1) return -1;
        return OnCreate();
    }
    case WM_DESTROY:
        if (m_created) OnDestroy();
        break;
    case WM_TIMER:
        OnTimer(wParam);
        return CFrameWnd::WindowProc(msg, wParam, lParam);
    case WM_ACTIVATE: {
        const LRESULT result = CFrameWnd::WindowProc(msg, wParam, lParam);
        // wParam is not examined, so the menu is rebuilt when the window loses activation as well
        // as when it gains it.
        BuildLanguageMenu();
        return result;
    }
    case WM_DEVICECHANGE:
        OnDeviceChange(wParam, lParam);
        break;
    case WM_BURN_EVENT:
        return m_events->OnBurnStatus(wParam, lParam);
    case WM_DEVICE_LINKED:
        return OnDeviceLinked(wParam);
    case WM_BURN_PROGRESS:
        return OnBurnProgress(wParam, lParam);
    case kWorkerCall:
        OnWorkerCall(wParam);
        return 0;
    default:
        break;
    }
    return CFrameWnd::WindowProc(msg, wParam, lParam);
}

bool CMainFrame::PreTranslateMessage(MSG* msg) {
    // Hiding the bar frees its space, so the layout is computed again. The key message still goes
    // on to the base class.
    if (m_comBar && m_comBar->m_hWnd && m_comBar->HideOnEscape(msg)) RecalcLayout();
    return CFrameWnd::PreTranslateMessage(msg);
}

LRESULT CMainFrame::OnDeviceLinked(WPARAM wParam) {
    ++m_state.currentLinks;
    UpdateCounters();
    // A burn event carries its channel as channel + 100, so channel 3 is posted as 103. With
    // chipUdiskUpdate set, only the counter changes.
    if (g_burnConfig.chipUdiskUpdate == 0) ::PostMessageW(m_hWnd, WM_BURN_EVENT, wParam + 100, MESSAGE_SET_STANDBY);
    return 0;
}

LRESULT CMainFrame::OnBurnProgress(WPARAM wParam, LPARAM lParam) {
    return m_downloads->OnBurnProgress(wParam, lParam, Rows());
}

void CMainFrame::OnDeviceChange(WPARAM event, LPARAM data) {
    LogLine(0, "WindowProc-->wParam: %x\n", unsigned(event));
    // Other events are dropped before data is used, because it need not point to a device record
    // for them: DBT_DEVNODES_CHANGED, for one, carries zero.
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header == nullptr) return;
    const bool arrival = event == DBT_DEVICEARRIVAL;
    if (arrival) LogLine(0, "hDev_Broadcast_HDR->dbch_devicetype: %x\n", unsigned(header->dbch_devicetype));
    if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
        LogLine(0, arrival ? "DBT_DEVTYP_VOLUME\n" : "DBT_DEVTYP_VOLUME!2\n");
        // The record's drive mask is not decoded; a scan works out which drives came or went, for
        // arrival and removal alike.
        ScanUDisk();
        return;
    }
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        LogLine(0, arrival ? "KKKKKKKKKKKKKKKK\n" : "YYYYYYYYYYYYYYYY\n");
        return;
    }
    LogLine(0, arrival ? "DBT_DEVTYP_DEVICEINTERFACE" : "DBT_DEVTYP_DEVICEINTERFACE2\n");
    const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    E_USB_TYPE type;
    if (SameGuid(iface->dbcc_classguid, kBulkClass0)) type = E_USB_TYPE(0);
    else if (SameGuid(iface->dbcc_classguid, kBulkClass3)) type = E_USB_TYPE(3);
    else return;
    // The record's name may not be terminated within its size: take a bounded copy.
    const size_t chars = header->dbch_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)
                             ? (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t)
                             : 0;
    // With the name at offset 28, a record of 228 bytes allows 100 characters, and wcsnlen stops
    // there or at an earlier terminator. A record no longer than its fixed part gives an empty
    // path.
    std::wstring path(iface->dbcc_name, wcsnlen(iface->dbcc_name, chars));
    // A result of 0 means no channel is concerned, and nothing is posted.
    const unsigned channel = arrival ? TV_AttachUSB(path.data(), type) : TV_DetachUSB(path.data(), type);
    if (channel != 0)
        ::PostMessageW(m_hWnd, WM_BURN_EVENT, channel + 100, arrival ? MESSAGE_SET_STANDBY : MESSAGE_RESET_STANDBY);
}

// ---- timers ----

void CMainFrame::StartTimers() {
    for (WorkSlot& slot : m_workSlots) slot.channel = 0, slot.seconds = 0;
    m_timerIds[0] = SetTimer(kTimerTicks, 1000);
    m_timerIds[1] = SetTimer(kTimerDevices, 1000);
}

void CMainFrame::StopTimers() {
    // SetTimer returns 0 on failure, so only timers that really started are killed. Clearing the
    // ids makes a second call do nothing.
    if (m_timerIds[0]) KillTimer(kTimerTicks);
    if (m_timerIds[1]) KillTimer(kTimerDevices);
    m_timerIds[0] = m_timerIds[1] = 0;
}

void CMainFrame::OnTimer(UINT_PTR id) {
    if (id == kTimerTicks) {
        BurnRun().Tick();
        const unsigned count = ChannelCount();
        for (unsigned i = 0; i < count; ++i) {
            const unsigned channel = m_workSlots[i].channel.load();
            if (channel == 0) continue;
            // fetch_add returns the value before the addition, hence the + 1: the first tick after
            // SetChannelBusy shows 1 second. Channel n is shown in row n - 1.
            const unsigned seconds = m_workSlots[i].seconds.fetch_add(1) + 1;
            if (ChannelRows* rows = Rows()) rows->SetElapsedTime(int(channel - 1), seconds);
        }
    } else if (id == kTimerDevices) {
        char letters[RemovableDisks::kDrives];
        const unsigned drives = ListRemovableDrives(letters, RemovableDisks::kDrives);
        if (m_statusBar) m_statusBar->SetDlgItemInt(kUdisk, drives, false);
        // The devices are not counted while a burn runs; the last number stays on display and is
        // what OnTbtnStart hands to a removable-disk run.
        if (!BurnRun().burnRunning.load()) m_usbDeviceCount = TV_GetUSB_Num(g_burnConfig.usbPid, g_burnConfig.usbVid);
        if (m_statusBar) m_statusBar->SetDlgItemInt(kUsbNum, m_usbDeviceCount, false);
        m_disks.Tick();
        // A scan that needs repeating is taken up again here, on the one-second timer, without
        // waiting for another device message.
        if (m_disks.RetryPending()) ScanUDisk();
    }
}

void CMainFrame::RegisterDeviceNotifications() {
    TV_RegisterDevice(m_hWnd, E_USB_TYPE(3));
    TV_RegisterDevice(m_hWnd, E_USB_TYPE(0));
}

// ---- counters ----

void CMainFrame::UpdateCounters() {
    if (!m_statusBar || !m_statusBar->m_hWnd) return;
    const unsigned count = ChannelCount();
    const unsigned links = m_state.currentLinks;
    m_statusBar->SetDlgItemInt(kCurrentLink, links, false);
    // Guards the unsigned subtraction: 8 channels with 3 links leave 5, while 9 links show 0
    // instead of wrapping to a huge number.
    m_statusBar->SetDlgItemInt(kAvailableLink, links < count ? count - links : 0, false);
    m_statusBar->SetDlgItemInt(kBurnCount, m_state.burnCount, false);
    m_statusBar->SetDlgItemInt(kPass, m_state.passCount, false);
    m_statusBar->SetDlgItemInt(kFail, m_state.failCount, false);
}

void CMainFrame::OnClearCounters() {
    // currentLinks stays, because it follows the devices attached now and is not a total of past
    // burns.
    m_state.burnCount = m_state.passCount = m_state.failCount = 0;
    UpdateCounters();
}

// ---- removable drives ----

unsigned CMainFrame::ListRemovableDrives(char* letters, unsigned size) { return Seams().ListRemovableDrives(letters, size); }

unsigned CMainFrame::AttachDrive(char letter) {
    // Two characters and the terminator: 'E' becomes "E:", with no backslash. DetachDrive and
    // AttachFlag build the same form.
    wchar_t name[3] = {wchar_t(letter), L':', 0};
    return TV_AttachUSB(name, E_USB_TYPE(kUsbTypeDisk));
}

unsigned CMainFrame::DetachDrive(char letter) {
    wchar_t name[3] = {wchar_t(letter), L':', 0};
    return TV_DetachUSB(name, E_USB_TYPE(kUsbTypeDisk));
}

unsigned CMainFrame::AttachFlag(char letter) {
    wchar_t name[3] = {wchar_t(letter), L':', 0};
    return TV_Get_AttachUSB_flag(name);
}

bool CMainFrame::IsProductDrive(char letter) {
    uint16_t vid = 0, pid = 0;
    // A drive whose USB ids cannot be read counts as foreign; otherwise both vendor and product id
    // must match the configuration.
    if (!Seams().DriveUsbIds(letter, &vid, &pid)) return false;
    return vid == g_burnConfig.usbVid && pid == g_burnConfig.usbPid;
}

bool CMainFrame::SendSwitch(char letter) {
    CUpdateBase update(Seams().Volumes());
    // False means the volume did not open and no command went out.
    if (!update.OpenVolume(wchar_t(letter))) return false;
    update.SendSwitchCommand();
    update.CloseVolume();
    return true;
}

void CMainFrame::PostBurnEvent(WPARAM wParam, LPARAM code) { ::PostMessageW(m_hWnd, WM_BURN_EVENT, wParam, code); }

void CMainFrame::ScanUDisk() {
    BurnCoordinator& run = BurnRun();
    ScanContext context;
    context.autoBurn = AutoBurnChecked();
    context.udiskUpdate = g_burnConfig.chipUdiskUpdate != 0;
    context.runningChannels = run.RunningChannels();
    context.udiskBurnnum = run.UdiskBurnnum();
    RemovableDisks::Changes changes;
    m_disks.Scan(context, changes);
    for (unsigned k = 0; k < changes.attachedCount; ++k) {
        const unsigned channel = changes.attached[k];
        ++m_state.currentLinks;
        // channelAttached is indexed by the channel number itself, without subtracting 1. A
        // channel above kBurnChannels counts as a link but has no entry.
        if (channel <= kBurnChannels) m_state.channelAttached[channel] = 1;
    }
    for (unsigned k = 0; k < changes.detachedCount; ++k) {
        const unsigned channel = changes.detached[k];
        // The counter is unsigned, so it must not be lowered past 0.
        if (m_state.currentLinks > 0) --m_state.currentLinks;
        if (channel > kBurnChannels) continue;
        m_state.channelAttached[channel] = 0;
        // A drive pulled out during its burn: the burn reports its own failure. The running flag stays
        // set after a burn ended, so the channel must also still be in its run.
        const bool burning = run.channelRunning[channel].load() == 1 && run.ChannelInRun(channel);
        if (!burning) PostBurnEvent(channel + 100, MESSAGE_RESET_STANDBY);
        // Cleared only after the burning test above, which reads this flag.
        run.channelRunning[channel] = 0;
    }
    if (m_disks.scanning()) UpdateCounters();
}

void CMainFrame::SwitchUDisk(char letter) { m_disks.Switch(letter); }

// ---- the start action ----

void CMainFrame::OnTbtnStart() {
    BurnCoordinator& run = BurnRun();
    // Tested before PrepareRun, so a refused start leaves the run's state untouched.
    if (!m_downloads->ReadyToBurn()) {
        // A missing source file: the burn would end without it.
        LogLine(0, "Start refused: the burn files are not complete\r\n");
        m_flow.NothingStarted();
        return;
    }
    run.PrepareRun();
    m_flow.Started();
    LogLine(0, "TV_Start \n");
    const bool autoBurn = AutoBurnChecked();
    const unsigned started = TV_Start();
    // The run gets the count even when it is 0; the branches below then choose between counting
    // the burns, switching drives and giving up.
    run.RunStarted(started);
    bool switching = false;
    if (started > 0) {
        m_state.burnCount += started;
        LogLine(0, "TV_Start_g_workTotalnum :%d \n", int(run.WorkTotalnum()));
    } else if ((g_burnConfig.chipUdiskUpdate == 1 || autoBurn) && !m_state.suppressUDiskFallback) {
        run.StartRemovableDiskRun(m_usbDeviceCount);
        m_disks.SetWaitFirstDisk(true);
        LogLine(0, "get the usb num = %d \n", int(m_usbDeviceCount));
        // Whether any drive was told to switch shows only in the number of outstanding switches: 2
        // before and 4 after means the run goes on, while an unchanged number means there is
        // nothing to wait for.
        const unsigned before = m_disks.outstandingSwitches();
        m_disks.SwitchAllProductDrives(g_burnConfig.chipUdiskUpdate != 0 && m_usbDeviceCount != 0, run.RunningChannels());
        switching = m_disks.outstandingSwitches() > before;
        if (!switching) run.burnRunning = false;
    }
    if (started == 0 && !switching) {
        // Clearing the flag also lets timer 2 count USB devices again.
        run.burnRunning = false;
        m_flow.NothingStarted();
    }
    // The suppression holds for a single start: it is dropped here whichever branch was taken.
    m_state.suppressUDiskFallback = false;
    UpdateCounters();
}

// ---- worker-thread operations ----

void CMainFrame::SetChannelBusy(unsigned channel) {
    if (channel < 1 || channel > 32) return;
    // The seconds must be zeroed before the channel is stored. A nonzero channel is what makes
    // timer 1 count the slot, so in the other order a tick in between could show the previous
    // burn's time.
    m_workSlots[channel - 1].seconds = 0;
    m_workSlots[channel - 1].channel = channel;
}

void CMainFrame::ClearChannelBusy(unsigned channel) {
    if (channel < 1 || channel > 32) return;
    // Only the channel is cleared, so WorkSlotSeconds still gives the last elapsed time until the
    // slot is used again or reset.
    m_workSlots[channel - 1].channel = 0;
}

void CMainFrame::DisableControls() { ::PostMessageW(m_hWnd, kWorkerCall, kDisableControls, 0); }

void CMainFrame::ResetBurnState() {
    BurnCoordinator& run = BurnRun();
    // What needs no window is reset at once on the calling thread; bars, slots and title wait for
    // the posted message. A new run can begin in between, which is why the handler looks at
    // burnRunning before clearing the slots.
    run.imageCreateState = 0;
    for (HANDLE event : {run.hImageEvent(), run.hUdiskEvent(), run.hCapacityEvent()})
        if (event != nullptr) ResetEvent(event);
    m_downloads->ResetOnlineTotal();
    ::PostMessageW(m_hWnd, kWorkerCall, kResetBurnState, 0);
}

void CMainFrame::RefreshTitle() {
    // On another thread the call only posts itself. OnWorkerCall then calls it again on the
    // window's own thread, where this test lets it through.
    if (GetWindowThreadProcessId(m_hWnd, nullptr) != GetCurrentThreadId()) {
        ::PostMessageW(m_hWnd, kWorkerCall, kRefreshTitle, 0);
        return;
    }
    // A pending Physical Format is named: the next burn only erases the devices.
    CString title = kTitle;
    if (BurnRun().eraseMode.load()) title += L" - " + TheApp()->GetLangText(321);
    SetWindowText(title);
}

void CMainFrame::OnWorkerCall(WPARAM call) {
    switch (call) {
    case kDisableControls:
        if (m_statusBar) m_statusBar->EnableWindow(false);
        if (m_toolBar) m_toolBar->EnableWindow(false);
        break;
    case kResetBurnState:
        if (m_statusBar) m_statusBar->EnableWindow(true);
        if (m_toolBar) m_toolBar->EnableWindow(true);
        // A run that started since keeps its slots.
        if (!BurnRun().burnRunning.load())
            for (WorkSlot& slot : m_workSlots) slot.channel = 0, slot.seconds = 0;
        m_disks.ClearExclusions();
        m_events->RunEnded();
        RefreshTitle();  // the run's end ended a pending Physical Format
        break;
    case kRefreshTitle:
        RefreshTitle();
        break;
    default:
        break;
    }
}

// ---- BurnEventHost ----

ChannelRows* CMainFrame::Rows() { return View(); }

void CMainFrame::SetMessageLine(const wchar_t* text) {
    // Text that arrives before the bar has a window is dropped, not kept for later.
    if (m_messageBar && m_messageBar->m_hWnd) m_messageBar->SetDlgItemText(kMessageLine, text);
}

void CMainFrame::SetUpdateButtonText(const wchar_t* text) {
    if (m_buttonBar && m_buttonBar->m_hWnd) {
        m_buttonBar->SetDlgItemText(kUpdateButton, text);
        ::InvalidateRect(m_buttonBar->GetDlgItem(kUpdateButton), nullptr, TRUE);
    }
}

void CMainFrame::ShowButtonBar(bool show) {
    if (m_buttonBar && m_buttonBar->m_hWnd) ShowControlBar(m_buttonBar.get(), show);
}

bool CMainFrame::AutoBurnChecked() {
    // A status bar that does not exist yet reads as unticked.
    return m_statusBar && m_statusBar->m_hWnd && m_statusBar->IsDlgButtonChecked(kAutoBurn) == BST_CHECKED;
}

void CMainFrame::UncheckOnlineImage() {
    if (m_statusBar && m_statusBar->m_hWnd) m_statusBar->CheckDlgButton(kOnlineImage, BST_UNCHECKED);
}

bool CMainFrame::StartImageThread(unsigned channel, bool rtos) {
    OnlineImageRequest request;
    request.channel = channel;
    request.jobs = BurnRun().RunImageJobs();
    // The callbacks capture this pointer and the window handle, not the frame. m_downloads keeps
    // ownership, so the lists must outlive the image thread.
    CDownloadLists* downloads = m_downloads.get();
    HWND window = m_hWnd;
    request.host.resetOnlineBytes = [downloads] { downloads->ResetOnlineTotal(); };
    request.host.addOnlineBytes = [downloads](uint64_t bytes) { downloads->AddOnlineBytes(bytes); };
    request.host.post = [window](unsigned ch, unsigned code) { ::PostMessageW(window, WM_BURN_EVENT, ch + 100, code); };
    if (StartOnlineImageThread(std::move(request), rtos)) return true;
    // Uses the parameter, since request has been moved from by now.
    LogLine(0, "no image thread for channel %d\n", int(channel));
    return false;
}

// The member hides the free function of the same name, so the leading :: is needed to reach it.
void CMainFrame::SortPartitionLetters() { ::SortPartitionLetters(g_burnConfig.partitions); }

// Posting puts the event behind the messages already waiting, so it is handled on a later pass of
// the message loop.
void CMainFrame::RepostBurnEvent(WPARAM wParam, unsigned code) { ::PostMessageW(m_hWnd, WM_BURN_EVENT, wParam, code); }

// ---- UpdateFlowWindow ----

CString CMainFrame::UpdateText(int index) { return TheApp()->m_lang.GetUpdateText(index); }

void CMainFrame::ShowConnectPicture() {
    if (CTaviskView* view = View()) {
        view->SetGuidePicture(1);
        view->InvalidateRow(0);
    }
}

// Posted, so the handler that asked for the close returns before the window is destroyed.
void CMainFrame::CloseWindow() { ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0); }

// ---- the update flow's frame side ----

void CMainFrame::ActivateFrame(int cmdShow) {
    // The view gets its texts before the base class activates the frame; the package import
    // follows afterwards, on every call.
    if (CTaviskView* view = View()) view->SetCatalogue(&TheApp()->m_lang);
    CFrameWnd::ActivateFrame(cmdShow);
    ImportUpdatePackage();
}

void CMainFrame::ImportUpdatePackage() {
    if (AnyChannelRunning()) {
        LogLine(0, "import refused: a burn runs\r\n");
        return;
    }
    const int ok = Seams().ImportBuiltInPackage(g_burnConfig, TheApp()->SelectedConfigFile());
    if (ok == 1) TheApp()->m_selectedConfigRefused = false;  // the package wrote the selected file
    // Any nonzero result rebuilds the lists, but only 1 is reported to the flow as imported. The
    // rows and counters are refreshed even after a 0.
    if (ok) PrepareDownloadLists();
    m_flow.Imported(ok == 1);
    if (CTaviskView* view = View()) view->ResetRows(int(ChannelCount()));
    UpdateCounters();
}

void CMainFrame::OnUpdateButton() { m_flow.ButtonPressed(); }

void CMainFrame::PrepareDownloadLists() { m_downloads->PrepareDownloadLists(); }

void CMainFrame::ClearHistoryLogs() {
    SYSTEMTIME today;
    GetLocalTime(&today);
    const std::wstring folder = CDataFolder::ResolveDataPath(CDataFolder::kLogFolder);
    // An empty path means the log folder could not be resolved, and nothing is cleared.
    if (!folder.empty()) ClearOldChannelLogs(folder.c_str(), today, m_log);
}
