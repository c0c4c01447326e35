// The settings login (CDlgPassword) and the password change (CDlgPasswordChange). Each offers the two
// settings users in a sorted list, whose entries carry the user (PasswordUser) as item data: the
// chosen user is taken from the entry, never from its translated text. The dialogs only collect what
// was entered; the main window decides with CPasswordStore.
#pragma once

#include "fw_controls.h"
#include "fw_dialog.h"
#include "fw_string.h"

class CLang;

// The user names (list texts) of the last login and of the last password change, set by each dialog's OK.
// GUI thread only.
extern CString g_loginUserName;
extern CString g_passwordChangeUserName;

class CDlgPassword : public CDialog {
public:
    CDlgPassword(const CLang& lang, CWnd* parent = nullptr);
    ~CDlgPassword() override;

    CString m_strUser;      // the chosen entry's text (may be preset; the first entry is selected on open)
    int m_nUser = -1;       // the chosen user (PasswordUser) after OK
    CString m_strPassword;  // at most kPasswordMaxChars characters; wiped when the dialog goes

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    const CLang& m_lang;
    CComboBox m_userList;
};

class CDlgPasswordChange : public CDialog {
public:
    CDlgPasswordChange(const CLang& lang, CWnd* parent = nullptr);
    ~CDlgPasswordChange() override;

    CString m_strUser;
    int m_nUser = -1;
    CString m_strOldPassword;
    CString m_strNewPassword;
    CString m_strConfirmPassword;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    const CLang& m_lang;
    CComboBox m_userList;
};
