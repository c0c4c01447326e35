/*
 * Creates dialog windows from resource templates and runs them modally, modelessly or as child
 * windows. A modal dialog is an ordinary modeless window whose owner is disabled while a nested
 * message loop runs, until EndDialog sets m_modalEnded or the window is gone. OK and Cancel arrive
 * in OnCommand; OK first moves control values into members through UpdateData and leaves the
 * dialog open when one is refused.
 */
#include "fw_dialog.h"

#include <vector>

#include "fw_app.h"
#include "fw_ddx.h"
#include "fw_resource.h"

namespace {
// FALSE leaves messages to the dialog manager's default handling; CDialog answers WM_INITDIALOG in
// WindowProc instead.
INT_PTR CALLBACK FwDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
}  // namespace

void FwRunModalLoop(HWND top, const bool* done) {
    MSG msg;
    while (!*done && IsWindow(top)) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // GetMessageW has already consumed WM_QUIT, so it is posted again for the outer loop,
            // which would otherwise keep running.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (got < 0) return;
        if (FwPreTranslateChain(&msg, top)) continue;
        if (IsWindow(top) && IsDialogMessageW(top, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool CDialog::CreateFromTemplate(const void* tmpl, HWND parent) {
    if (!tmpl) return false;
    FwCreateHook hook(this);
    if (!CreateDialogIndirectParamW(FwResourceHandle(), static_cast<const DLGTEMPLATE*>(tmpl), parent, FwDlgProc, 0)) {
        hook.FinishFailed();
        return false;
    }
    return true;
}

bool CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    if (parent) m_pParentWnd = parent;
    return CreateFromTemplate(FwLoadDialogTemplate(templateId), m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
}

bool CDialog::CreateChild(UINT templateId, CWnd* parent, UINT controlId) {
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    std::vector<unsigned char> tmpl = FwChildDialogTemplate(templateId);
    if (tmpl.empty() || !CreateFromTemplate(tmpl.data(), parent ? parent->m_hWnd : nullptr)) return false;
    if (controlId) SetWindowLongPtrW(m_hWnd, GWLP_ID, static_cast<LONG_PTR>(controlId));
    return true;
}

INT_PTR CDialog::DoModal() {
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (!parent) {
        CWinApp* app = FwGetApp();
        if (app && app->m_pMainWnd) parent = app->m_pMainWnd->m_hWnd;
    }
    if (parent) parent = GetLastActivePopup(GetAncestor(parent, GA_ROOT));
    // An owner that was already disabled is left alone, so this call does not enable a window that
    // someone else disabled.
    const bool disableParent = parent && ::IsWindowEnabled(parent);

    m_modalEnded = false;
    m_modalResult = -1;
    // Set before the window exists, because OnInitDialog may call EndDialog during creation: that
    // must record a result, not destroy the window. The loop below is then skipped and the dialog
    // is not shown.
    m_inModal = true;
    if (!CreateFromTemplate(FwLoadDialogTemplate(m_nIDTemplate), parent)) {
        m_inModal = false;
        return -1;
    }
    if (disableParent) ::EnableWindow(parent, FALSE);
    if (!m_modalEnded) {
        ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        FwRunModalLoop(m_hWnd, &m_modalEnded);
    }
    // The owner is enabled before the dialog is destroyed; with it still disabled, Windows could
    // activate another application's window.
    if (disableParent) {
        ::EnableWindow(parent, TRUE);
        ::SetActiveWindow(parent);
    }
    m_inModal = false;
    DestroyWindow();
    return m_modalResult;
}

void CDialog::EndDialog(int result) {
    if (m_inModal) {
        m_modalResult = result;
        m_modalEnded = true;
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wake the modal loop
    } else {
        DestroyWindow();
    }
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

void CDialog::GotoDlgCtrl(HWND control) { SendMessage(WM_NEXTDLGCTL, (WPARAM)control, TRUE); }

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) return OnInitDialog() ? TRUE : FALSE;
    return CWnd::WindowProc(msg, wParam, lParam);
}

bool CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam)) return true;
    const UINT id = LOWORD(wParam), code = HIWORD(wParam);
    // Menu and accelerator commands have a zero lParam and pass whatever their code; a control's
    // notification passes only when it is a click.
    if (code != BN_CLICKED && lParam != 0) return false;
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}
