// CTaviskApp: the program's single-document application object and its start-up; CTaviskDoc, the empty
// document of the template; CAboutDlg, the About box.
//
// Start-up (InitInstance): the data folder with its sub-folders, the single-instance rule, the start-up
// copies, the address pools, the configuration file (listed from and read from the data folder), the
// channel workers (TV_Init), the language, then the template makes the main window and the channel list.
#pragma once

#include "data_folder.h"
#include "fw_app.h"
#include "fw_dialog.h"
#include "lang.h"
#include "startup.h"

class CTaviskApp : public CWinApp, public CDataFolder {
public:
    static constexpr int kAboutCommand = 57664;  // ID_APP_ABOUT
    static constexpr UINT kTemplateId = 128;
    static constexpr wchar_t kRegistryKey[] = L"Local AppWizard-Generated Applications";
    // The exit code of a start that never opened the main window (another instance runs, or the window
    // could not be created: frm_log.txt says why).
    static constexpr int kNotStartedExitCode = 1;

    CTaviskApp();
    ~CTaviskApp() override;

    bool InitInstance() override;
    int ExitInstance() override;

    // 1 to go on, 0 when another instance runs (it was brought to the front).
    int CheckSingleInstance();
    // One start-up copy; 1.
    int CopyStartupFile(const wchar_t* source, const wchar_t* destination);
    // Lists the configuration files of the data folder; the count.
    unsigned FindConfigFiles();
    // The catalogue's text of an id; empty outside 0..336.
    CString GetLangText(int id) const;
    void OnAppAbout();

    // The main window ends: "Open"="N" and the instance is released.
    void EndInstance();
    // The start-up got as far as the main window.
    bool WindowOpened() const { return m_windowOpened; }

    BurnIni Ini() const { return BurnIni(ResolveDataPath(L"burn.ini")); }
    const wchar_t* ConfigFileName(unsigned index) const;
    const wchar_t* SelectedConfigFile() const { return ConfigFileName(m_configFiles.selected); }

    ConfigFileList m_configFiles;  // names, count and the selected index
    // The selected file was found damaged at start-up and not read: shut-down leaves it as it is.
    bool m_selectedConfigRefused = false;
    CLang m_lang;
    wchar_t m_propName[11] = {};   // the main window's property name

private:
    SingleInstance m_instance;
    bool m_windowOpened = false;
};

// The application object (the framework's one application).
CTaviskApp* TheApp();

class CTaviskDoc : public CDocument {
public:
    bool OnNewDocument() override { return CDocument::OnNewDocument(); }
};

class CAboutDlg : public CDialog {
public:
    static constexpr UINT kTemplate = 100;
    static constexpr int kVersionLine = 1069;
    explicit CAboutDlg(CWnd* parent = nullptr) : CDialog(kTemplate, parent) {}
    // "Version:Tavisk 5.0.43.00, dunvexlib a.b.cc, usblib:a.b"
    static CString VersionLine();

protected:
    bool OnInitDialog() override;
};

// The program: the application's run with the given application object (InitInstance, the message
// loop, the end); its exit code, kNotStartedExitCode when the main window never opened.
int RunHalvane(CTaviskApp& app);
