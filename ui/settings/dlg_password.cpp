/*
 * Collects a user and passwords in two dialogs and leaves them in public members for the caller;
 * nothing is compared or verified here. Both fill their list with the same two users on opening
 * and, on OK, read the chosen entry back into m_nUser and a global name. The typed passwords stay
 * in the members after the dialog closes, until its object is destroyed and wipes them.
 */
#include "dlg_password.h"

#include <windows.h>

#include <initializer_list>

#include "fw_ddx.h"
#include "lang.h"
#include "password_store.h"
#include "resource.h"

CString g_loginUserName;
CString g_passwordChangeUserName;

namespace {

constexpr int kTextProducer = 43;
constexpr int kTextResearcher = 44;
constexpr int kTextOk = 322;
constexpr int kTextCancel = 323;

// Empties the list, adds both users (the list sorts them) with the user as item data, selects the first.
void FillUserList(CComboBox& list, const CLang& lang) {
    list.ResetContent();
    const struct { int text; PasswordUser user; } entries[] = {
        {kTextProducer, PASSWORD_USER_PRODUCER}, {kTextResearcher, PASSWORD_USER_RESEARCHER}};
    for (const auto& e : entries) {
        // A sorted list returns the position where the text landed, so the user must be attached
        // to that index and not to the loop position. If the second text sorts first it gets 0,
        // and the first entry moves to 1 together with its data.
        int index = list.AddString(lang.GetString(e.text));
        // A negative index means that the text was not added, so there is no entry to mark.
        if (index >= 0) list.SetItemData(index, DWORD_PTR(e.user));
    }
    list.SetCurSel(0);
}

// The selected entry's text and user; user -1 when nothing is selected.
void TakeChosenUser(const CComboBox& list, CString& name, int& user) {
    // GetCurSel gives -1 when nothing is selected; the name is then emptied so that no earlier
    // choice remains.
    int index = list.GetCurSel();
    if (index < 0) {
        name.Empty();
        user = -1;
        return;
    }
    name = list.GetLBText(index);
    user = int(list.GetItemData(index));
}

struct ControlText {
    int control;
    int text;  // catalogue id
};

void SetControlTexts(const CWnd& dlg, const CLang& lang, std::initializer_list<ControlText> texts) {
    for (const ControlText& t : texts) dlg.SetDlgItemText(t.control, lang.GetString(t.text));
}

void WipeText(CString& s) {
    // The characters are overwritten before Empty, which would otherwise only drop them and leave
    // their memory as it was. SecureZeroMemory is used because the compiler may not remove it, as
    // it could a plain memset before the string goes away.
    if (!s.empty()) SecureZeroMemory(s.data(), s.size() * sizeof(wchar_t));
    s.Empty();
}

}  // namespace

CDlgPassword::CDlgPassword(const CLang& lang, CWnd* parent) : CDialog(IDD_PASSWORD, parent), m_lang(lang) {}

CDlgPassword::~CDlgPassword() { WipeText(m_strPassword); }

void CDlgPassword::DoDataExchange(CDataExchange* dx) {
    // Connects m_userList to the combo box; FillUserList depends on this, so OnInitDialog calls
    // the base class first.
    DDX_Control(dx, IDC_LOGIN_USER, m_userList);
    DDX_Text(dx, IDC_LOGIN_PASSWORD, m_strPassword);
    // Each length check directly follows the transfer of the same field, so it tests the text just
    // read.
    DDV_MaxChars(dx, m_strPassword, kPasswordMaxChars);
    DDX_CBString(dx, IDC_LOGIN_USER, m_strUser);
}

bool CDlgPassword::OnInitDialog() {
    CDialog::OnInitDialog();
    FillUserList(m_userList, m_lang);
    SetControlTexts(*this, m_lang, {{IDC_LOGIN_PROMPT, 45}, {IDC_LOGIN_USER_LABEL, 46}, {IDC_LOGIN_PASSWORD_LABEL, 47},
                                    {IDOK, kTextOk}, {IDC_LOGIN_CANCEL, kTextCancel}});
    return true;
}

bool CDlgPassword::OnCommand(WPARAM wParam, LPARAM lParam) {
    // This dialog's cancel button has its own id instead of IDCANCEL, so its click is passed to
    // OnCancel by hand. The password change dialog uses IDCANCEL and needs no such step.
    if (LOWORD(wParam) == IDC_LOGIN_CANCEL && HIWORD(wParam) == BN_CLICKED) {
        OnCancel();
        return true;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CDlgPassword::OnOK() {
    // The choice is read before the base class ends the dialog, while the list window still
    // exists. After a cancel, m_nUser keeps its earlier value, -1 by default.
    TakeChosenUser(m_userList, g_loginUserName, m_nUser);
    CDialog::OnOK();
}

CDlgPasswordChange::CDlgPasswordChange(const CLang& lang, CWnd* parent)
    : CDialog(IDD_PASSWORD_CHANGE, parent), m_lang(lang) {}

CDlgPasswordChange::~CDlgPasswordChange() {
    WipeText(m_strOldPassword);
    WipeText(m_strNewPassword);
    WipeText(m_strConfirmPassword);
}

void CDlgPasswordChange::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_CHANGE_USER, m_userList);
    DDX_Text(dx, IDC_CHANGE_OLD, m_strOldPassword);
    DDV_MaxChars(dx, m_strOldPassword, kPasswordMaxChars);
    DDX_Text(dx, IDC_CHANGE_NEW, m_strNewPassword);
    DDV_MaxChars(dx, m_strNewPassword, kPasswordMaxChars);
    DDX_Text(dx, IDC_CHANGE_CONFIRM, m_strConfirmPassword);
    DDV_MaxChars(dx, m_strConfirmPassword, kPasswordMaxChars);
    DDX_CBString(dx, IDC_CHANGE_USER, m_strUser);
}

bool CDlgPasswordChange::OnInitDialog() {
    CDialog::OnInitDialog();
    FillUserList(m_userList, m_lang);
    SetWindowText(m_lang.GetString(48));
    SetControlTexts(*this, m_lang, {{IDC_CHANGE_USER_LABEL, 49}, {IDC_CHANGE_OLD_LABEL, 50}, {IDC_CHANGE_NEW_LABEL, 51},
                                    {IDC_CHANGE_CONFIRM_LABEL, 52}, {IDOK, kTextOk}, {IDCANCEL, kTextCancel}});
    return true;
}

// The new and the confirming password are not compared here; the caller receives both and has to
// do it.
void CDlgPasswordChange::OnOK() {
    TakeChosenUser(m_userList, g_passwordChangeUserName, m_nUser);
    CDialog::OnOK();
}
