// CDialog: dialogs from templates, modal (with their own message loop) or as child windows,
// with data exchange between controls and members (fw_ddx.h).
#pragma once

#include "fw_wnd.h"

class CDataExchange;

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

    // Runs the dialog modally; IDOK, IDCANCEL or the value given to EndDialog; -1 on failure.
    INT_PTR DoModal();
    // A modeless pop-up from the template.
    bool Create(UINT templateId, CWnd* parent = nullptr);
    // A child window from the template (dialog bars and property pages).
    bool CreateChild(UINT templateId, CWnd* parent, UINT controlId = 0);
    void EndDialog(int result);
    bool IsModalRunning() const { return m_inModal; }

    // Transfers between controls and members; false (after telling the user and putting the
    // focus on the control) when a value was refused.
    bool UpdateData(bool saveAndValidate = true);
    void GotoDlgCtrl(HWND control);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

protected:
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* dx) {}

private:
    bool CreateFromTemplate(const void* tmpl, HWND parent);

    bool m_inModal = false;
    bool m_modalEnded = false;
    int m_modalResult = -1;
};

// Runs a modal message loop for the window until *done (or the window is gone): each message first goes through the
// pre-translate chain from its window up to the top window, then IsDialogMessage.
void FwRunModalLoop(HWND top, const bool* done);
