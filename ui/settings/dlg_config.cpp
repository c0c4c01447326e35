/*
 * Runs the settings dialog around a sheet of pages that edit one shared configuration. Opening
 * takes a snapshot, links the pages that work together and fills the sheet; OK validates, saves
 * and passes on the channel count, while Cancel restores the snapshot. Pages() sets the order for
 * both the sheet and OK, so its result must not change while the dialog is open.
 */
#include "dlg_config.h"

#include <algorithm>

#include "burn_config.h"
#include "fw_prompts.h"
#include "fw_resource.h"
#include "lang.h"
#include "resource.h"
#include "settings_host.h"

namespace {
constexpr int kTreeWidth = 120;
constexpr int kTextOk = 322;
constexpr int kTextCancel = 323;
}  // namespace

CDlgConfig::CDlgConfig(CBurnConfig& config, const CLang& lang, ISettingsHost& host, CWnd* parent)
    : CDialog(IDD_CONFIG, parent),
      m_config(config),
      m_lang(lang),
      m_host(host),
      m_general(config, lang),
      m_format(config, lang, &host),
      m_hardware(config, lang),
      m_download(config, lang),
      m_nand(lang, config),
      m_spiNand(lang, config),
      m_spiNor(lang, config) {}

CDlgConfig::~CDlgConfig() {
    if (m_pageIcon) DestroyIcon(m_pageIcon);
}

// A restricted user gets only the general and download pages; the others are never added to the
// sheet, so they get no window and OK skips them.
std::vector<CPropertyPage*> CDlgConfig::Pages() {
    if (m_config.restrictedUser) return {&m_general, &m_download};
    return {&m_general, &m_download, &m_hardware, &m_format, &m_nand, &m_spiNand, &m_spiNor};
}

bool CDlgConfig::OnInitDialog() {
    CDialog::OnInitDialog();
    // Leaving here happens before the snapshot is taken, which is why OnCancel tests m_snapshot
    // for null.
    if (m_host.BurnRunning()) {
        EndDialog(IDCANCEL);
        return true;
    }
    // The snapshot must come before the sheet is created, since a page may change the
    // configuration as soon as it exists.
    m_snapshot = std::make_unique<CConfigSnapshot>(m_config);
    SetDlgItemText(IDOK, m_lang.GetString(kTextOk));
    SetDlgItemText(IDCANCEL, m_lang.GetString(kTextCancel));

    // Loaded without LR_SHARED, so the dialog owns the icon and the destructor has to destroy it.
    m_pageIcon = static_cast<HICON>(LoadImageW(FwResourceHandle(), MAKEINTRESOURCEW(IDI_SETTINGS_PAGE), IMAGE_ICON, 0,
                                               0, LR_DEFAULTCOLOR));
    // The links are set before Create, so a page already knows its partners and the snapshot when
    // its window comes up.
    m_general.SetHardwarePage(&m_hardware);
    m_general.SetSnapshot(m_snapshot.get());
    m_hardware.SetGeneralPage(&m_general);
    m_hardware.SetFormatPage(&m_format);
    for (CPropertyPage* page : Pages()) {
        page->m_psp.hIcon = m_pageIcon;
        m_sheet.AddPage(page);
    }
    m_sheet.SetTreeViewMode(true, true, true);
    m_sheet.SetTreeWidth(kTreeWidth);
    if (m_sheet.Create(this, WS_CHILD | WS_VISIBLE, WS_EX_CONTROLPARENT)) {
        m_sheet.SetWindowPos(nullptr, 1, 1, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        FitSheet();
    }
    return true;
}

// Grows the dialog when the sheet (sized by its largest page) does not fit above the buttons.
void CDlgConfig::FitSheet() {
    CRect sheet = m_sheet.GetWindowRect();
    // All rectangles are brought into the dialog's client coordinates before they are compared.
    ScreenToClient(&sheet);
    CRect ok;
    ::GetWindowRect(GetDlgItem(IDOK), &ok);
    ScreenToClient(&ok);
    const CRect client = GetClientRect();
    const int gap = 6;
    // Example: a sheet bottom of 400 and an OK top of 380 give down = 400 + 6 - 380 = 26; a sheet
    // right of 610 in a client width of 600 gives wider = 11. The buttons then move 5 right and 26
    // down, and the window grows by 11 and 26. A sheet that fits gives 0 for both, so the dialog
    // never shrinks.
    const int down = std::max<LONG>(0, sheet.bottom + gap - ok.top);
    const int wider = std::max<LONG>(0, sheet.right + 1 - client.right);
    if (down == 0 && wider == 0) return;
    for (int id : {IDOK, IDCANCEL}) {
        HWND button = GetDlgItem(id);
        CRect r;
        ::GetWindowRect(button, &r);
        ScreenToClient(&r);
        ::SetWindowPos(button, nullptr, r.left + wider / 2, r.top + down, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const CRect window = GetWindowRect();
    SetWindowPos(nullptr, 0, 0, window.Width() + wider, window.Height() + down,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CDlgConfig::ValidatePage(CPropertyPage* page) {
    if (page == &m_general) return m_general.ValidateInput();
    if (page == &m_download) return m_download.ValidateInput();
    if (page == &m_hardware) return m_hardware.ValidateInput();
    if (page == &m_format) return m_format.ValidateInput();
    return true;  // the chip tables take any text
}

// Returns 0 when the page refuses. Any page not named above the last line is saved as m_spiNor, so
// a new page needs its own branch here, and one in ValidatePage if it has checks.
int CDlgConfig::SavePage(CPropertyPage* page) {
    if (page == &m_general) return m_general.SaveConfig(m_config);
    if (page == &m_download) return m_download.SaveConfig(m_config);
    if (page == &m_hardware) return m_hardware.SaveConfig(m_config);
    if (page == &m_format) return m_format.SaveConfig(m_config);
    if (page == &m_nand) return m_nand.SaveConfig(m_config);
    if (page == &m_spiNand) return m_spiNand.SaveConfig(m_config);
    return m_spiNor.SaveConfig(m_config);
}

void CDlgConfig::OnOK() {
    const std::vector<CPropertyPage*> pages = Pages();
    // Every page that exists is checked before any page saves: a refusal leaves the configuration untouched.
    for (size_t i = 0; i < pages.size(); ++i) {
        CPropertyPage* page = pages[i];
        // A page that was never selected has no window and so no input to check; its settings stay
        // as they are.
        if (!page->GetSafeHwnd() || ValidatePage(page)) continue;
        // Show the refusing page, keeping the focus where its check put it.
        HWND focus = ::GetFocus();
        // The index i fits the sheet because OnInitDialog added the pages in this same order:
        // m_format is 3 for a full user.
        m_sheet.SetActivePage(int(i), false);
        if (focus) ::SetFocus(focus);
        return;
    }
    for (CPropertyPage* page : pages) {
        if (page->GetSafeHwnd() && !SavePage(page)) return;  // checked above: does not happen
    }
    // Asked only after all pages have saved, because a page may just have changed deviceChannel. A
    // refusal shows the message, but the dialog still ends with IDOK and the saved settings stay.
    if (!m_host.ApplyChannelCount(m_config.deviceChannel))
        FwMessageBox(m_hWnd, L"The burn library did not take the new channel count; restart the program before burning.",
                     L"Configuration", MB_OK | MB_ICONSTOP);
    EndDialog(IDOK);
}

void CDlgConfig::OnCancel() {
    // This also undoes what pages wrote straight into the configuration, apart from the range
    // starts they stored in the snapshot through its Keep methods.
    if (m_snapshot) m_snapshot->Restore(m_config);
    EndDialog(IDCANCEL);
}
