/*
 * Moves values between dialog controls and variables in the direction set by m_bSaveAndValidate,
 * and checks them on saving. Each DDX_ function that prepares a control records it in the
 * CDataExchange, and a DDV_ check relies on that record, so it must directly follow the exchange
 * of its value. The first refusal sets m_bFailed, and the later functions in the pass then return
 * at once.
 */
#include "fw_ddx.h"

#include <cerrno>
#include <climits>
#include <cwchar>

#include "fw_prompts.h"

HWND CDataExchange::PrepareCtrl(int id) {
    HWND h = m_pDlgWnd->GetDlgItem(id);
    m_hWndLastControl = h;
    m_bEditLastControl = false;
    return h;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND h = PrepareCtrl(id);
    // Set after PrepareCtrl, which clears it.
    m_bEditLastControl = true;
    return h;
}

void CDataExchange::Fail(const wchar_t* text) {
    // Set before the message box, which runs its own message loop.
    m_bFailed = true;
    FwAppMessageBox(text, MB_ICONEXCLAMATION);
    if (m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
        // Selects all the text, so that typing replaces the refused entry.
        if (m_bEditLastControl) ::SendMessageW(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
}

namespace {
// Asks the control itself, so a window that merely handles radio input counts too.
bool IsRadio(HWND h) { return (::SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) != 0; }

// Parses a whole decimal number (surrounding blanks allowed).
bool ParseLong(const CString& text, bool isSigned, long long& out) {
    const wchar_t* p = text.c_str();
    while (*p == L' ' || *p == L'\t') ++p;
    // Checked here because wcstoll would accept the sign.
    if (!isSigned && *p == L'-') return false;
    wchar_t* end = nullptr;
    // wcstoll sets errno on overflow but doesn't reset it on success, so an old error would look
    // like a new one.
    errno = 0;
    out = wcstoll(p, &end, 10);
    // end == p means no digits were found, as with an empty field.
    if (end == p || errno) return false;
    while (*end == L' ' || *end == L'\t') ++end;
    // Anything left over refuses the text: "12 " passes, "12x" doesn't.
    return *end == L'\0';
}
}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    if (dx->m_bFailed) return;
    HWND h = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = dx->m_pDlgWnd->GetDlgItemText(id);
    } else {
        ::SetWindowTextW(h, value.c_str());
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    if (dx->m_bFailed) return;
    HWND h = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        long long v = 0;
        // long long is wider than int, so 3000000000 parses and is then caught by the range test.
        // value keeps its old content on refusal.
        if (!ParseLong(dx->m_pDlgWnd->GetDlgItemText(id), true, v) || v < INT_MIN || v > INT_MAX) {
            dx->Fail(L"Enter an integer.");
            return;
        }
        value = static_cast<int>(v);
    } else {
        ::SetWindowTextW(h, FormatString(L"%d", value).c_str());
    }
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    if (dx->m_bFailed) return;
    HWND h = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        long long v = 0;
        // 4294967296 fits long long but not UINT, and is refused.
        if (!ParseLong(dx->m_pDlgWnd->GetDlgItemText(id), false, v) || v > UINT_MAX) {
            dx->Fail(L"Enter a positive integer.");
            return;
        }
        value = static_cast<UINT>(v);
    } else {
        ::SetWindowTextW(h, FormatString(L"%u", value).c_str());
    }
}

// value holds the BST_ state, so a three-state box can also give 2.
void DDX_Check(CDataExchange* dx, int id, int& value) {
    if (dx->m_bFailed) return;
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) value = static_cast<int>(::SendMessageW(h, BM_GETCHECK, 0, 0));
    else ::SendMessageW(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DDX_Radio(CDataExchange* dx, int firstId, int& value) {
    if (dx->m_bFailed) return;
    HWND h = dx->PrepareCtrl(firstId);
    if (!h) return;
    // Stays -1 if the loop finds no checked button.
    if (dx->m_bSaveAndValidate) value = -1;
    int index = 0;
    for (; h; h = ::GetWindow(h, GW_HWNDNEXT)) {
        // The first button usually has WS_GROUP itself, so the test starts after one button is
        // counted; the next control with the style ends the group, radio button or not.
        if (index > 0 && (::GetWindowLongW(h, GWL_STYLE) & WS_GROUP)) break;
        // Other controls in between don't count: for radio, label, checked radio, the result is 1.
        if (!IsRadio(h)) continue;
        if (dx->m_bSaveAndValidate) {
            if (::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
        } else {
            ::SendMessageW(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
    if (dx->m_bFailed) return;
    HWND h = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = dx->m_pDlgWnd->GetDlgItemText(id);
    } else if (::SendMessageW(h, CB_SELECTSTRING, static_cast<WPARAM>(-1), (LPARAM)value.c_str()) == CB_ERR) {
        ::SetWindowTextW(h, value.c_str());  // not in the list: put it in the edit part
    }
}

// -1 stands for no selection in both directions.
void DDX_CBIndex(CDataExchange* dx, int id, int& value) {
    if (dx->m_bFailed) return;
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) value = static_cast<int>(::SendMessageW(h, CB_GETCURSEL, 0, 0));
    else ::SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(value), 0);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // Exchanges run more than once per dialog; a control already bound must not be subclassed
    // again.
    if (dx->m_bFailed || control.m_hWnd) return;
    control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

// Checks the length on saving; on loading, limits what the user can type into the last prepared
// control.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars) {
    if (dx->m_bFailed) return;
    if (dx->m_bSaveAndValidate) {
        if (value.GetLength() > maxChars) dx->Fail(FormatString(L"Enter no more than %d characters.", maxChars).c_str());
    } else if (dx->m_hWndLastControl && dx->m_bEditLastControl) {
        wchar_t cls[32] = {};
        ::GetClassNameW(dx->m_hWndLastControl, cls, 32);
        // A combo box takes its limit through a message of its own.
        const UINT msg = _wcsicmp(cls, L"ComboBox") == 0 ? CB_LIMITTEXT : EM_LIMITTEXT;
        ::SendMessageW(dx->m_hWndLastControl, msg, static_cast<WPARAM>(maxChars), 0);
    }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue) {
    if (dx->m_bFailed || !dx->m_bSaveAndValidate) return;
    // Both limits are allowed: with 1 to 10, 10 passes and 11 is refused.
    if (value < minValue || value > maxValue)
        dx->Fail(FormatString(L"Enter an integer between %d and %d.", minValue, maxValue).c_str());
}

// Separate from DDV_MinMaxInt so that values above INT_MAX compare and print as unsigned.
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue) {
    if (dx->m_bFailed || !dx->m_bSaveAndValidate) return;
    if (value < minValue || value > maxValue)
        dx->Fail(FormatString(L"Enter an integer between %u and %u.", minValue, maxValue).c_str());
}
