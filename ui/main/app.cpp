/*
 * Brings the program up in a fixed order and takes it down again. RunHalvane hands the application
 * object to the framework, InitInstance fills the shared g_burnConfig, starts the channel workers
 * and loads the language before the window is made, and m_windowOpened records whether that point
 * was reached. Steps that need the data folder come after PrepareDataFolder.
 */
#include "app.h"

#include "address_pools.h"
#include "burn_config.h"
#include "burn_events.h"
#include "burn_steps.h"
#include "channel_list_view.h"
#include "dunvex.h"
#include "fw_prompts.h"
#include "main_frame.h"
#include "usb_dunvex.h"

namespace {

// The command line after the program's own name.
const wchar_t* GetCommandLineArguments() {
    // The program name may be quoted: "C:\a b\x.exe" pools.txt gives pools.txt, and a name without
    // quotes ends at the first blank or tab. With no arguments the result points at the
    // terminator, not at null.
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

}  // namespace

CTaviskApp* TheApp() { return static_cast<CTaviskApp*>(FwGetApp()); }

CTaviskApp::CTaviskApp() : CWinApp(L"Tavisk") {
    OnCommandId(kAboutCommand, [this] { OnAppAbout(); });
}

CTaviskApp::~CTaviskApp() = default;

int CTaviskApp::CheckSingleInstance() {
    return m_instance.Start(Ini(), DataFolderPath(), m_propName) ? 1 : 0;
}

int CTaviskApp::CopyStartupFile(const wchar_t* source, const wchar_t* destination) {
    CopyOneFile(source, destination);
    return 1;
}

// The leading :: is required, because the member of the same name hides the free function.
unsigned CTaviskApp::FindConfigFiles() { return ::FindConfigFiles(DataFolderPath(), m_configFiles); }

CString CTaviskApp::GetLangText(int id) const {
    if (id < 0 || id >= CLang::kTextCount) return CString();
    return m_lang.GetString(id);
}

// The fallback also covers an empty list, where index 0 is already outside the count.
const wchar_t* CTaviskApp::ConfigFileName(unsigned index) const {
    return index < m_configFiles.count ? m_configFiles.names[index] : L"config.txt";
}

bool CTaviskApp::InitInstance() {
    EnableContainment();
    SetRegistryKey(kRegistryKey);
    LoadStdProfileSettings(4);

    // The data folder first: burn.ini, which records the running instance, lives in it.
    const std::wstring data = PrepareDataFolder();
    // Returning here leaves m_windowOpened false, so RunHalvane gives exit code 1, and the copies
    // and loads below do not run.
    if (!CheckSingleInstance()) return false;
    CopyStartupFiles(ProgramFolder(), data);

    const std::wstring pools = addr_pool::FilePath();
    g_burnConfig.LoadAddrPools(pools.c_str(), addr_pool::kMacName, g_burnConfig.macSlots, g_burnConfig.macCurrentLow);
    g_burnConfig.LoadAddrPools(pools.c_str(), addr_pool::kSerialName, g_burnConfig.serialSlots,
                               g_burnConfig.serialCurrentLow);

    FindConfigFiles();
    SelectConfigFile(m_configFiles, Ini().Read(L"Config", L"File Name"));
    // A damaged file is remembered in m_selectedConfigRefused and reported, but start-up goes on.
    if (g_burnConfig.ReadConfigFile(SelectedConfigFile()) == CBurnConfig::kConfigFileDamaged) {
        m_selectedConfigRefused = true;
        FwAppMessageBox(DamagedFileMessage(SelectedConfigFile(), kSettingsKept).c_str(), MB_OK | MB_ICONSTOP);
    }
    // The count comes from the configuration, so it is clamped before TV_Init receives it.
    g_burnConfig.deviceChannel = ClampChannelCount(g_burnConfig.deviceChannel);
    TV_Init(g_burnConfig.deviceChannel, Burn_ChannelProc, Burn_ProgressCallback);

    m_lang.SetDataFolder(data.c_str());
    const std::wstring language = Ini().Read(L"Lang", L"Lang");
    m_lang.InitLang(language.c_str());
    // A listed language whose file does not read leaves the built-in texts.
    for (int i = 2; i < m_lang.GetLangCount(); ++i)
        if (language == m_lang.GetLangName(i) && m_lang.GetCurLang() != i)
            FwAppMessageBox(DamagedFileMessage(L"lang\\" + language + L".txt", kTextsKept).c_str(), MB_OK | MB_ICONSTOP);

    AddDocTemplate(std::make_unique<CSingleDocTemplate>(
        kTemplateId, [] { return static_cast<CDocument*>(new CTaviskDoc); },
        [] { return static_cast<CFrameWnd*>(new CMainFrame); }, [] { return static_cast<CView*>(new CTaviskView); }));
    // On failure EndInstance writes "Open"="N" and releases the instance before the start is given
    // up.
    if (!ProcessShellCommand(GetCommandLineArguments())) {
        EndInstance();
        return false;
    }
    m_windowOpened = true;
    return true;
}

int CTaviskApp::ExitInstance() {
    m_instance.Release();
    return CWinApp::ExitInstance();
}

void CTaviskApp::EndInstance() {
    Ini().Write(L"Open", L"Open", L"N");
    m_instance.Release();
}

void CTaviskApp::OnAppAbout() {
    CAboutDlg about(m_pMainWnd);
    about.DoModal();
}

CString CAboutDlg::VersionLine() {
    unsigned major = 0, minor = 0, build = 0, usbMajor = 0, usbMinor = 0;
    TV_GetVersion(&major, &minor, &build);
    TV_GetUSBLibVersion(&usbMajor, &usbMinor);
    return FormatString(L"Version:Tavisk %d.%d.%02d.%02d, dunvexlib %d.%d.%02d, usblib:%d.%d", 5, 0, 43, 0, int(major),
                        int(minor), int(build), int(usbMajor), int(usbMinor));
}

bool CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(kVersionLine, VersionLine().c_str());
    return true;
}

int RunHalvane(CTaviskApp& app) {
    const int exitCode = FwRunApp(app);
    return app.WindowOpened() ? exitCode : CTaviskApp::kNotStartedExitCode;
}
