/*
 * Asks for a check string and a file name, then writes the burn job into an update package. OnOK
 * validates the string, runs the save dialog and hands the path to ExportTo, which works
 * synchronously between the showing and the destroying of a wait window. The configuration and the
 * texts are held by reference, so both must outlive the dialog.
 */
#include "dlg_check_export.h"

#include <windows.h>
#include <commdlg.h>

#include "burn_config.h"
#include "fw_ddx.h"
#include "fw_prompts.h"
#include "lang.h"
#include "resource.h"
#include "update_package.h"

namespace {

constexpr int kTextCaption = 309;
constexpr int kTextWait = 312;
constexpr int kTextExportSuccess = 313;
constexpr int kTextExportFail = 314;
constexpr int kTextOk = 322;
constexpr int kTextCancel = 323;

constexpr int kWaitWidth = 200;
constexpr int kWaitHeight = 100;

// The export's own failure texts (a source file that cannot be opened) go through the program's
// message boxes, as every other question to the operator does.
void ShowExportMessage(const wchar_t* text) { FwMessageBox(nullptr, text, nullptr, MB_OK | MB_ICONERROR); }

}  // namespace

CCheckExportDlg::CCheckExportDlg(const CBurnConfig& config, const CLang& lang, CWnd* parent)
    : CDialog(IDD_CHECK_EXPORT, parent), m_config(config), m_lang(lang) {}

void CCheckExportDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_EXPORT_CHECK, m_strCheck);
    DDV_MaxChars(dx, m_strCheck, kCheckStringMaxChars);
}

bool CCheckExportDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDOK, m_lang.GetString(kTextOk));
    SetDlgItemText(IDCANCEL, m_lang.GetString(kTextCancel));
    SetWindowText(m_lang.GetString(kTextCaption));
    return true;
}

void CCheckExportDlg::OnOK() {
    if (!UpdateData(true)) return;  // a refused check string keeps the dialog open

    FwFileDialogRequest request{};
    request.open = false;
    request.filter = L"Update Files(*.upd)|*.upd|All Files (*.*)|*.*||";
    request.defaultExt = L".upd";
    request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    request.owner = m_hWnd;
    CString path;
    if (FwFileDialog(request, path)) ExportTo(path);
    EndDialog(IDOK);
}

HWND CCheckExportDlg::ShowWaitWindow() const {
    // Centred on the primary screen: a width of 1920 gives 960 - 100 = 860.
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - kWaitWidth / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - kWaitHeight / 2;
    HWND wait = CreateWindowExW(0, L"BUTTON", m_lang.GetString(kTextWait).c_str(), WS_POPUP | WS_CAPTION | WS_VISIBLE, x,
                                y, kWaitWidth, kWaitHeight, m_hWnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The export blocks the message loop, so the window is painted now or would stay blank until
    // it is destroyed.
    if (wait) ::UpdateWindow(wait);
    return wait;
}

void CCheckExportDlg::ExportTo(const CString& packagePath) {
    int exported = 0;
    HWND wait = ShowWaitWindow();
    {
        // The inner scope destroys the exporter before the wait window goes and the result is
        // shown.
        CUpdate update;
        update.SetMessageSink(ShowExportMessage);
        exported = update.ExportPackage(m_config, packagePath.c_str(), WideToNarrow(m_strCheck.c_str()));
    }
    if (wait) ::DestroyWindow(wait);
    // Zero from ExportPackage counts as failure, any other value as success.
    FwAppMessageBox(m_lang.GetString(exported ? kTextExportSuccess : kTextExportFail).c_str(), MB_OK);
}
