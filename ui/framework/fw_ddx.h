// Data exchange between dialog controls and members, with validation. A refused value is
// reported to the user, the focus goes back to its control, and the remaining exchanges of
// the same pass are skipped (values exchanged before it stay assigned).
#pragma once

#include "fw_wnd.h"

class CDataExchange {
public:
    CDataExchange(CWnd* dlg, bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlg) {}
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Reports text, puts the focus back on the last prepared control and stops the pass.
    void Fail(const wchar_t* text);

    bool m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    bool m_bFailed = false;
    HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
};

void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// Index of the checked radio button in the group that starts at firstId; -1 when none.
void DDX_Radio(CDataExchange* dx, int firstId, int& value);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& value);
// Binds a wrapper object to the control (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars);
void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue);
