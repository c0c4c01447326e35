// The main window's menu commands: import and export, settings login and password change, read-back
// modes, the configuration-file and Language menus with the texts re-applied after a language change,
// help, and the check boxes of the status bar.
#include <windows.h>
#include <shellapi.h>

#include "app.h"
#include "burn_config.h"
#include "burn_events.h"
#include "burn_steps.h"
#include "channel_list_view.h"
#include "dlg_check_export.h"
#include "dlg_config.h"
#include "dlg_image_create.h"
#include "dlg_password.h"
#include "dunvex.h"
#include "fw_ids.h"
#include "main_bars.h"
#include "main_controls.h"
#include "main_frame.h"
#include "main_window_res.h"
#include "password_store.h"
#include "settings_host.h"

using namespace main_ctl;

namespace {

// These positions count from 0 in the menu resource, so an entry inserted before one of them
// shifts it and the constant has to follow.
constexpr int kLanguageMenuPosition = 0;  // in the Setting pop-up
constexpr int kSettingPopup = 1;
constexpr int kConfigFilesPopup = 3;

bool IsChip(uint32_t chip, std::initializer_list<uint32_t> chips) {
    for (uint32_t c : chips)
        if (c == chip) return true;
    return false;
}

}  // namespace

namespace {

// What the settings dialog asks of the program: whether a burn runs, the channel count for dunvex, and
// the Physical Format request (the next run only erases the NAND).
class MainSettingsHost : public ISettingsHost {
public:
    bool BurnRunning() const override { return BurnRun().burnRunning.load(); }
    // TV_Init reports success as nonzero. The callbacks are the same pair that OnSelectConfigFile
    // passes, so both ways of changing the channel count leave the same handlers installed.
    bool ApplyChannelCount(unsigned count) override {
        return TV_Init(count, Burn_ChannelProc, Burn_ProgressCallback) != 0;
    }
    void RequestEraseRun() override {
        BurnRun().eraseMode = true;
        // The title is refreshed at once after the flag is set; without a main window the flag
        // alone is set.
        if (CMainFrame* frame = MainFrame()) frame->RefreshTitle();
    }
};

}  // namespace

bool RunSettingsDialog(CWnd* parent) {
    // Declared before the dialog so that it outlives it. The dialog works on the global
    // configuration, and the result only tells whether it was closed with OK.
    MainSettingsHost host;
    CDlgConfig dlg(g_burnConfig, TheApp()->m_lang, host, parent);
    return dlg.DoModal() == IDOK;
}

void CMainFrame::RegisterCommands() {
    // While a burn runs nothing may change the configuration, the device tables or the job's files.
    auto idle = [this](CCmdUI* ui) { ui->Enable(!AnyChannelRunning()); };
    // Menu entries and their toolbar buttons have separate ids but share one handler, so both
    // routes behave the same.
    OnCommandId(ID_FILE_IMPORT, [this] { OnImportPackage(); });
    OnCommandId(ID_TOOL_IMPORT, [this] { OnImportPackage(); });
    OnCommandId(ID_FILE_EXPORT, [this] { OnExportPackage(); });
    OnCommandId(ID_TOOL_EXPORT, [this] { OnExportPackage(); });
    OnCommandId(ID_SETTING_CONFIG, [this] { OnConfigSetting(); });
    OnCommandId(ID_TOOL_SETTING, [this] { OnConfigSetting(); });
    OnCommandId(ID_SETTING_PASSWORD, [this] { OnModifyPassword(); });
    OnCommandId(ID_TOOL_CREAT_IMAGE, [this] { OnImageCreate(); });
    OnCommandId(ID_TOOL_SPI_IMAGE, [this] { OnSpiReadBack(); });
    OnCommandId(ID_TOOL_BIN_UPLOAD, [this] { OnBinReadBack(); });
    OnCommandId(ID_HELP_HELP, [this] { OnHelp(); });
    OnCommandId(ID_VIEW_COM_BAR, [this] { OnToggleComBar(); });
    // The handler receives a zero-based index: the third id of the range selects file 2.
    // BuildConfigFilesMenu assigns the ids in the same order.
    OnCommandRange(ID_CONFIG_FILE_FIRST, ID_CONFIG_FILE_LAST,
                   [this](UINT id) { OnSelectConfigFile(id - ID_CONFIG_FILE_FIRST); });
    // Each id that must be grey during a burn has to be listed here. Help and the COM bar are left
    // out, because they change nothing a burn uses.
    for (UINT id : {ID_FILE_IMPORT, ID_TOOL_IMPORT, ID_FILE_EXPORT, ID_TOOL_EXPORT, ID_SETTING_CONFIG, ID_TOOL_SETTING,
                    ID_SETTING_PASSWORD, ID_TOOL_CREAT_IMAGE, ID_TOOL_SPI_IMAGE, ID_TOOL_BIN_UPLOAD})
        OnUpdateId(id, idle);
    OnUpdateRange(ID_CONFIG_FILE_FIRST, ID_CONFIG_FILE_LAST, [this](UINT id, CCmdUI* ui) {
        ui->Enable(!AnyChannelRunning());
        // The tick is worked out from the selected index on each update.
        ui->SetCheck(id - ID_CONFIG_FILE_FIRST == TheApp()->m_configFiles.selected ? 1 : 0);
    });
    // The tick follows the bar's real visibility, so hiding it with Escape or through ShowComPorts
    // needs no further bookkeeping.
    OnUpdateId(ID_VIEW_COM_BAR, [this](CCmdUI* ui) { ui->SetCheck(m_comBar && m_comBar->IsVisible() ? 1 : 0); });
}

bool CMainFrame::OnCmdMsg(UINT id, int code, CCmdUI* ui) {
    CLang& lang = TheApp()->m_lang;
    // Language ids are handled here before the normal routing. An id in the range but beyond the
    // number of loaded languages falls through to the base class.
    if (id >= ID_LANGUAGE_FIRST && id <= ID_LANGUAGE_LAST && int(id - ID_LANGUAGE_FIRST) < lang.GetLangCount()) {
        const int index = int(id - ID_LANGUAGE_FIRST);
        if (code == CN_UPDATE_COMMAND_UI) {
            if (ui != nullptr) {
                ui->SetCheck(index == lang.GetCurLang() ? 1 : 0);
                ui->Enable(!AnyChannelRunning());
            }
            return true;
        }
        // Choosing the current language again, or any language during a burn, does nothing.
        if (code == CN_COMMAND && !AnyChannelRunning() && index != lang.GetCurLang()) {
            // The choice is written to the ini file only after the language has loaded, so a
            // damaged language file does not become the stored choice. The name is stored instead
            // of the index.
            if (lang.SelectLang(index)) {
                ApplyLangTexts();
                TheApp()->Ini().Write(L"Lang", L"Lang", lang.GetLangName(lang.GetCurLang()));
            } else {
                MessageBox(DamagedFileMessage(L"lang\\" + std::wstring(lang.GetLangName(index)) + L".txt", kTextsKept).c_str(),
                           nullptr, MB_OK | MB_ICONSTOP);
            }
        }
        // A command counts as handled even when nothing was changed, which stops it from being
        // routed further. The probe code gets the same answer, so the framework sees that a
        // handler exists.
        return code == CN_COMMAND || code == CN_COMMAND_PROBE;
    }
    return CFrameWnd::OnCmdMsg(id, code, ui);
}

// ---- import, export ----

void CMainFrame::OnImportPackage() { ImportUpdatePackage(); }

void CMainFrame::OnExportPackage() {
    // The handler checks for itself as well, because the greyed state is only refreshed by update
    // passes and a burn may have started since.
    if (AnyChannelRunning()) return;
    CCheckExportDlg dialog(g_burnConfig, TheApp()->m_lang, this);
    dialog.DoModal();
}

// ---- settings login and password change ----

void CMainFrame::OnConfigSetting() {
    if (AnyChannelRunning()) return;
    CTaviskApp* app = TheApp();
    CDlgPassword login(app->m_lang, this);
    login.m_strUser = app->GetLangText(43);
    if (login.DoModal() != IDOK) return;
    const bool producer = login.m_nUser == PASSWORD_USER_PRODUCER;
    g_burnConfig.restrictedUser = producer ? 1 : 0;
    // Any user number other than the producer's is checked against the researcher's password.
    if (!Passwords().Verify(producer ? PASSWORD_USER_PRODUCER : PASSWORD_USER_RESEARCHER, login.m_strPassword)) {
        MessageBox(app->GetLangText(53).c_str(), nullptr, MB_OK | MB_ICONSTOP);
        return;
    }
    const bool saved = RunSettingsDialog(this);
    // Cancel too: what the dialog did at once (a pool's reset) reaches the file before any burn uses it.
    // Only OK overwrites a selected file that was refused as damaged.
    ShowComPorts(g_burnConfig.comCount);
    // The lists and rows are rebuilt after the dialog because the settings they depend on, the
    // channel count among them, may have changed.
    PrepareDownloadLists();
    if (CTaviskView* view = View()) view->ResetRows(int(ChannelCount()));
    RefreshTitle();
    UpdateCounters();
    // After Cancel with a refused file the first condition fails, so the file is not written. The
    // refused mark is cleared only when the write succeeded; after a failed write it stays.
    if ((saved || !app->m_selectedConfigRefused) && g_burnConfig.WriteConfigFile(app->SelectedConfigFile()))
        app->m_selectedConfigRefused = false;
}

// The password store does the checks and the saving, and this method only turns its result into a
// message. A result added to the store needs its own case here, otherwise the dialog closes
// without telling the user anything.
void CMainFrame::OnModifyPassword() {
    if (AnyChannelRunning()) return;
    CTaviskApp* app = TheApp();
    CDlgPasswordChange change(app->m_lang, this);
    change.m_strUser = app->GetLangText(43);
    if (change.DoModal() != IDOK) return;
    // Anything that is not the producer is treated as the researcher, the same rule the settings
    // login uses.
    const int user = change.m_nUser == PASSWORD_USER_PRODUCER ? PASSWORD_USER_PRODUCER : PASSWORD_USER_RESEARCHER;
    switch (Passwords().TryChangePassword(user, change.m_strOldPassword, change.m_strNewPassword,
                                           change.m_strConfirmPassword, PasswordFilePath())) {
    case CPasswordStore::CHANGE_CONFIRM_MISMATCH:
        MessageBox(app->GetLangText(54).c_str(), nullptr, MB_OK | MB_ICONSTOP);
        break;
    case CPasswordStore::CHANGE_WRONG_OLD_PASSWORD:
        MessageBox(app->GetLangText(53).c_str(), nullptr, MB_OK | MB_ICONSTOP);
        break;
    case CPasswordStore::CHANGE_NOT_STORED:
        MessageBox(L"Error In Storing Password!", nullptr, MB_OK | MB_ICONSTOP);
        break;
    case CPasswordStore::CHANGE_DONE:
        MessageBox(app->GetLangText(55).c_str(), nullptr, MB_OK);
        break;
    }
}

// ---- tools ----

void CMainFrame::OnImageCreate() {
    if (AnyChannelRunning()) return;
    // The function passed in lets the dialog ask again while it is open, since the check above
    // holds only for the moment of opening.
    DlgImageCreate dlg(g_burnConfig, TheApp()->m_lang, [] { return BurnRun().burnRunning.load(); }, this);
    dlg.DoModal();
}

// The two read-back modes exclude each other, so each branch sets both flags. Cancel is not a
// plain "leave as it is": it also ends a mode chosen earlier, including the one from
// OnBinReadBack.
void CMainFrame::OnSpiReadBack() {
    BurnCoordinator& run = BurnRun();
    if (MessageBox(TheApp()->GetLangText(335).c_str(), nullptr, MB_OKCANCEL | MB_ICONWARNING) == IDOK) {
        run.spiUploadMode = true;
        run.binUploadMode = false;
    } else {
        // No read-back: the next burn writes its devices.
        run.spiUploadMode = false;
        run.binUploadMode = false;
    }
    RefreshTitle();
}

// Mirrors OnSpiReadBack with the flags exchanged; a change to one method usually belongs in the
// other as well.
void CMainFrame::OnBinReadBack() {
    BurnCoordinator& run = BurnRun();
    if (MessageBox(TheApp()->GetLangText(332).c_str(), nullptr, MB_OKCANCEL | MB_ICONWARNING) == IDOK) {
        run.binUploadMode = true;
        run.spiUploadMode = false;
    } else {
        run.binUploadMode = false;
        run.spiUploadMode = false;
    }
    // Refreshed in both branches, since Cancel can change the mode too.
    RefreshTitle();
}

void CMainFrame::OnHelp() {
    const std::wstring path = CDataFolder::ResolveDataPath(L"help.doc");
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(m_hWnd, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a value above 32 on success; 32 and below are error codes, for example
    // when the file is not found.
    if (path.empty() || result <= 32) MessageBox(TheApp()->GetLangText(320).c_str());
}

void CMainFrame::OnToggleComBar() {
    if (!m_comBar || !m_comBar->m_hWnd) return;
    m_comBar->Toggle();
    // The frame has to share out its area again, so that the view gives up or takes back the space
    // of the bar.
    RecalcLayout();
}

// ---- status bar check boxes ----

void CMainFrame::OnOnlineImageCheck() {
    if (!m_statusBar) return;
    // For these chips the box is hidden and the method returns before onlineMakeImage is written,
    // so the configuration keeps the value it had.
    if (IsChip(g_burnConfig.chipType, {XB_BAY, XB_BAY_B, XB_BAYC})) {
        m_statusBar->ShowDlgItem(kOnlineImage, false);
        return;
    }
    m_statusBar->ShowDlgItem(kOnlineImage, true);
    g_burnConfig.onlineMakeImage = m_statusBar->IsDlgButtonChecked(kOnlineImage) == BST_CHECKED ? 1 : 0;
}

void CMainFrame::OnUDiskBurnCheck() {
    if (!m_statusBar) return;
    const bool checked = m_statusBar->IsDlgButtonChecked(kUDiskBurn) == BST_CHECKED;
    g_burnConfig.chipUdiskUpdate = checked ? 1 : 0;
    // This list is longer than the one in OnOnlineImageCheck. On these chips U-disk burning rules
    // out automatic burning, so that box is cleared and locked. In all other cases it is unlocked,
    // but a tick removed earlier does not come back.
    if (checked && IsChip(g_burnConfig.chipType, {XB_BAY, XB_BAY_A, XB_ELM, XB_BAY_B, XB_BAYC})) {
        m_statusBar->CheckDlgButton(kAutoBurn, BST_UNCHECKED);
        m_statusBar->EnableDlgItem(kAutoBurn, false);
    } else {
        m_statusBar->EnableDlgItem(kAutoBurn, true);
    }
    RefreshTitle();
}

// ---- configuration files ----

void CMainFrame::BuildConfigFilesMenu() {
    HMENU popup = ::GetSubMenu(GetMenu(), kConfigFilesPopup);
    if (popup == nullptr) return;
    // The pop-up is emptied before it is filled, so the menu can be built again without doubling
    // its entries.
    const ConfigFileList& files = TheApp()->m_configFiles;
    while (::GetMenuItemCount(popup) > 0) ::DeleteMenu(popup, 0, MF_BYPOSITION);
    // The id offset is the index in the file list, and OnSelectConfigFile gets it back through the
    // command range.
    for (unsigned i = 0; i < files.count; ++i)
        ::AppendMenuW(popup, MF_STRING | MF_UNCHECKED, ID_CONFIG_FILE_FIRST + i, files.names[i]);
    ::CheckMenuItem(popup, ID_CONFIG_FILE_FIRST + files.selected, MF_BYCOMMAND | MF_CHECKED);
}

void CMainFrame::OnSelectConfigFile(unsigned index) {
    CTaviskApp* app = TheApp();
    ConfigFileList& files = app->m_configFiles;
    // Selecting the current file again does not reread it, so the settings in memory stay as they
    // are.
    if (index >= files.count || AnyChannelRunning() || files.selected == index) return;
    // A damaged file is refused whole: the job and the choice stay as they were.
    if (g_burnConfig.ReadConfigFile(files.names[index]) == CBurnConfig::kConfigFileDamaged) {
        MessageBox(DamagedFileMessage(files.names[index], kSettingsKept).c_str(), nullptr, MB_OK | MB_ICONSTOP);
        return;
    }
    // The selection moves only after the read, so a refused file leaves both the index and the
    // menu tick unchanged. The refused mark belongs to the selected file and is therefore cleared
    // here.
    files.selected = index;
    app->m_selectedConfigRefused = false;
    if (HMENU popup = ::GetSubMenu(GetMenu(), kConfigFilesPopup)) {
        // The entries are ordinary check items, not a radio group, so the old tick has to be
        // removed by hand.
        for (unsigned i = 0; i < files.count; ++i) ::CheckMenuItem(popup, ID_CONFIG_FILE_FIRST + i, MF_BYCOMMAND | MF_UNCHECKED);
        ::CheckMenuItem(popup, ID_CONFIG_FILE_FIRST + index, MF_BYCOMMAND | MF_CHECKED);
    }
    // The count from the file is brought into range before the lists, the rows and TV_Init are set
    // up.
    g_burnConfig.deviceChannel = ClampChannelCount(g_burnConfig.deviceChannel);
    PrepareDownloadLists();
    if (CTaviskView* view = View()) view->ResetRows(int(ChannelCount()));
    RefreshTitle();
    UpdateCounters();
    TV_Init(ChannelCount(), Burn_ChannelProc, Burn_ProgressCallback);
}

// ---- Language menu and texts ----

void CMainFrame::BuildLanguageMenu() {
    HMENU setting = ::GetSubMenu(GetMenu(), kSettingPopup);
    HMENU languages = setting ? ::GetSubMenu(setting, kLanguageMenuPosition) : nullptr;
    // Either handle can be null when the menu lacks the pop-up; nothing is built then.
    if (languages == nullptr) return;
    while (::GetMenuItemCount(languages) > 0) ::DeleteMenu(languages, 0, MF_BYPOSITION);
    const CLang& lang = TheApp()->m_lang;
    // Two limits apply: the number of languages and the width of the id range. The second keeps an
    // entry from getting an id that OnCmdMsg would not recognise as a language.
    for (int i = 0; i < lang.GetLangCount() && i <= ID_LANGUAGE_LAST - ID_LANGUAGE_FIRST; ++i)
        ::AppendMenuW(languages, MF_STRING, ID_LANGUAGE_FIRST + i, lang.GetLangName(i));
}

void CMainFrame::ApplyLangTexts() {
    CTaviskApp* app = TheApp();
    HMENU menu = GetMenu();
    if (menu != nullptr) {
        // Catalogue numbers by position in the menu bar: position 1, the Setting pop-up, gets text
        // 5 and position 3, the configuration files, gets 15.
        static const int kTop[] = {2, 5, 11, 15, 16};
        for (int position = 0; position < 5; ++position) {
            // The existing pop-up handle is handed back with the new text; without it and MF_POPUP
            // the entry would turn into a plain command that opens nothing.
            HMENU sub = ::GetSubMenu(menu, position);
            ::ModifyMenuW(menu, UINT(position), MF_BYPOSITION | MF_STRING | MF_POPUP, UINT_PTR(sub),
                          app->GetLangText(kTop[position]).c_str());
        }
        static const UINT kItems[][2] = {{ID_FILE_IMPORT, 3},     {ID_FILE_EXPORT, 4},      {ID_SETTING_CONFIG, 6},
                                         {ID_SETTING_PASSWORD, 7}, {ID_TOOL_CREAT_IMAGE, 12}, {ID_TOOL_SPI_IMAGE, 13},
                                         {ID_TOOL_BIN_UPLOAD, 14}, {ID_APP_ABOUT, 17},       {ID_HELP_HELP, 16}};
        // The old id is passed again as the new one, so that only the text changes and the
        // handlers still match.
        for (const auto& item : kItems)
            ::ModifyMenuW(menu, item[0], MF_BYCOMMAND | MF_STRING, item[0], app->GetLangText(int(item[1])).c_str());
        if (HMENU setting = ::GetSubMenu(menu, kSettingPopup)) {
            HMENU languages = ::GetSubMenu(setting, kLanguageMenuPosition);
            ::ModifyMenuW(setting, kLanguageMenuPosition, MF_BYPOSITION | MF_STRING | MF_POPUP, UINT_PTR(languages),
                          app->GetLangText(9).c_str());
        }
        // Comes after the loop over the texts. On a later language change the entry is already
        // gone, and the calls that look it up by id simply fail.
        if (g_burnConfig.platformKind == PLATFORM_LINUX) ::DeleteMenu(menu, ID_TOOL_CREAT_IMAGE, MF_BYCOMMAND);
        // Windows does not redraw a changed menu bar by itself.
        DrawMenuBar();
    }
    SetStatusLabels();
    if (m_toolBar && m_toolBar->m_hWnd) ApplyToolbarTexts(*m_toolBar, app->m_lang);
    RecalcLayout();
    Invalidate();
    // This resets the rows, clearing progress and times. OnCmdMsg permits a language change only
    // while no channel runs, so no running display is lost.
    if (CTaviskView* view = View()) view->BuildColumns();
    RefreshTitle();
}

// ---- COM bar ----

void CMainFrame::ShowComPorts(unsigned count) {
    if (!m_comBar || !m_comBar->m_hWnd) return;
    // The number of ports comes from the caller, the open flag and first port number from the
    // configuration. The bar is shown only when at least one edit was created, so a count of 0
    // hides it.
    const bool show = m_comBar->SetComPorts(g_burnConfig.comOpen != 0, count, g_burnConfig.comBase);
    ShowControlBar(m_comBar.get(), show);
}
