// The settings login and password change dialogs, answered through the framework as a person would.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "dlg_password.h"
#include "fw_app.h"
#include "lang.h"
#include "password_store.h"
#include "resource.h"
#include "ui_test_driver.h"
#include "ui_test_folder.h"

namespace {

// Opens each password dialog modally and answers it from a callback queued with RunLater
// beforehand, since DoModal does not return until the dialog has ended. The callback checks texts,
// picks a user, types and clicks a button; the test then reads the dialog's members and hands them
// to a CPasswordStore. The dialogs only collect input: they end with IDOK even when the password
// is wrong, and the store gives the verdict. The fixture supplies English texts and a store with
// one known password per user.
CWinApp theApp(L"Pwtest");

// The store in the last test that reads the password file back is built with the same count as the
// store that wrote it.
constexpr uint32_t kFastIterations = 1000;

// A catalogue with the built-in texts, texts 43 and 44 replaced.
bool LoadLanguage(CLang& lang, const TempFolder& temp, const wchar_t* producer, const wchar_t* researcher) {
    // The byte order mark comes first, marking what follows as UTF-16 text.
    std::wstring text = L"\xFEFF";
    for (int k = 0; k < CLang::kTextCount; ++k) {
        const wchar_t* t = k == 43 ? producer : k == 44 ? researcher : DefaultLangTexts[k];
        text += std::wstring(L"\"") + t + L"\"\r\n";
    }
    std::wstring path = temp / L"lang.txt";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // WriteFile counts bytes and a wchar_t on Windows has two, so 10 characters are written as 20
    // bytes. The closing null is not part of size() and stays out of the file.
    WriteFile(h, text.data(), DWORD(text.size() * 2), &put, nullptr);
    // The handle was opened with share mode 0, so another open of the file would fail until it is
    // closed. It has to go before LoadLangFile.
    CloseHandle(h);
    return lang.LoadLangFile(path.c_str()) == 1;
}

// CB_GETLBTEXT carries no buffer size, so an entry must have fewer than 64 characters. With an
// index that is not in the list the buffer stays zeroed and the result is empty.
CString ComboText(HWND combo, int index) {
    wchar_t buf[64] = {};
    SendMessageW(combo, CB_GETLBTEXT, WPARAM(index), LPARAM(buf));
    return buf;
}

// Sends the dialog the notification a button sends its parent: the id in the low word, BN_CLICKED
// in the high word, the button's handle in lParam. SendMessage returns only after the dialog has
// handled it, so the outcome can be checked on the next line.
void Click(CDialog& dlg, int id) {
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)dlg.GetDlgItem(id));
}

// Types the characters one by one into a control, as keystrokes would.
void Type(HWND edit, const std::wstring& text) {
    // WM_CHAR passes through the edit's own input handling, where its length limit applies.
    // Setting the text in one call would go round that limit. The 1 is the repeat count.
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, WPARAM(c), 1);
}

// GoogleTest builds a new fixture for each test, so a password changed in one test is not in the
// store of the next.
class PasswordDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(english.LoadDefaultTexts(), 1);
        // The two passwords differ, and the second has capitals, so a mix-up of users or of letter
        // case shows up as a wrong verdict.
        ASSERT_TRUE(store.ChangePassword(PASSWORD_USER_PRODUCER, L"prod-pw", temp / L"password.cfg"));
        ASSERT_TRUE(store.ChangePassword(PASSWORD_USER_RESEARCHER, L"Res-Pw", temp / L"password.cfg"));
    }
    TempFolder temp;
    CLang english;
    CPasswordStore store{kFastIterations};
};

TEST_F(PasswordDialogTest, LoginDialogShowsTheCatalogueTextsAndBothUsers) {
    CDlgPassword dlg(english);
    dlg.m_strUser = english.GetString(43);
    // The callback captures by reference. That holds because it runs inside DoModal below, while
    // dlg is still in scope.
    RunLater([&] {
        HWND combo = dlg.GetDlgItem(IDC_LOGIN_USER);
        EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
        EXPECT_EQ(ComboText(combo, 0), L"Producer");
        EXPECT_EQ(ComboText(combo, 1), L"Researcher");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LOGIN_PROMPT), L"Input the User Name and Password:");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LOGIN_USER_LABEL), L"User Name:");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LOGIN_PASSWORD_LABEL), L"Password:");
        EXPECT_EQ(dlg.GetDlgItemText(IDOK), L"OK");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LOGIN_CANCEL), L"Cancel");
        HWND edit = dlg.GetDlgItem(IDC_LOGIN_PASSWORD);
        EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD);
        Type(edit, L"123456789012345678901");  // the 21st character does not go in
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LOGIN_PASSWORD), L"12345678901234567890");
        Click(dlg, IDC_LOGIN_CANCEL);
    });
    // The global outlives each dialog, so it gets a marker first. Without one, a name left by an
    // earlier login could not be told from one written on Cancel.
    g_loginUserName = L"untouched";
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(g_loginUserName, L"untouched");  // Cancel stores nothing
}

TEST_F(PasswordDialogTest, LoginIsAcceptedOnlyWithTheChosenUsersPassword) {
    // expectedUser holds whether or not the password fits. In the second row, user 43 with Res-Pw
    // still gives the producer from the dialog, and only Verify then says false.
    struct Case {
        int userText;
        const wchar_t* password;
        int expectedUser;
        bool accepted;
    } cases[] = {
        {43, L"prod-pw", PASSWORD_USER_PRODUCER, true},
        {43, L"Res-Pw", PASSWORD_USER_PRODUCER, false},
        {43, L"", PASSWORD_USER_PRODUCER, false},
        {44, L"Res-Pw", PASSWORD_USER_RESEARCHER, true},
        {44, L"res-pw", PASSWORD_USER_RESEARCHER, false},  // letter case counts
        {44, L"prod-pw", PASSWORD_USER_RESEARCHER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.userText << " " << (c.accepted ? "accepted" : "refused"));
        CDlgPassword dlg(english);
        dlg.m_strUser = english.GetString(43);
        RunLater([&] {
            HWND combo = dlg.GetDlgItem(IDC_LOGIN_USER);
            // Starting at -1 searches the list from its top. Looking the name up keeps this test
            // independent of the order of the entries.
            int index = int(SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(english.GetString(c.userText).c_str())));
            // CB_SETCURSEL sends the parent no CBN_SELCHANGE, so the dialog has to read the
            // selection itself when OK comes.
            SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0);
            Type(dlg.GetDlgItem(IDC_LOGIN_PASSWORD), c.password);
            Click(dlg, IDOK);
        });
        ASSERT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.m_nUser, c.expectedUser);
        EXPECT_EQ(g_loginUserName, english.GetString(c.userText));
        EXPECT_EQ(dlg.m_strUser, english.GetString(c.userText));
        EXPECT_EQ(store.Verify(dlg.m_nUser, dlg.m_strPassword), c.accepted);
    }
}

// The user comes from the list entry: in a language whose names sort the other way round, or are the
// same, each entry still stands for its own user.
TEST_F(PasswordDialogTest, TheUserIsTheEntryNotItsText) {
    // The list is sorted, so Zulu and Alpha appear as Alpha at 0 and Zulu at 1, and picking 0 must
    // give the researcher. With two equal names the order is open, so that row names no user and
    // its pick is not used.
    struct Case {
        const wchar_t *producer, *researcher;
        int pick;  // list index chosen
        int expectedUser;
        const wchar_t* password;
    } cases[] = {
        {L"Zulu", L"Alpha", 0, PASSWORD_USER_RESEARCHER, L"Res-Pw"},  // first entry shown: the second user
        {L"Zulu", L"Alpha", 1, PASSWORD_USER_PRODUCER, L"prod-pw"},
        {L"Same", L"Same", 0, -2, nullptr},  // -2: either user, but the two entries differ
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pick " << c.pick);
        CLang lang;
        ASSERT_TRUE(LoadLanguage(lang, temp, c.producer, c.researcher));
        int users[2] = {-1, -1};
        for (int pick = 0; pick < 2; ++pick) {
            // An ordinary row runs its own pick alone; the -2 row runs both, filling both slots of
            // users for the comparison after the loop.
            if (c.expectedUser != -2 && pick != c.pick) continue;
            CDlgPassword dlg(lang);
            dlg.m_strUser = lang.GetString(43);
            RunLater([&] {
                HWND combo = dlg.GetDlgItem(IDC_LOGIN_USER);
                // m_strUser holds Zulu in the first two rows, which sits at index 1, yet index 0
                // is selected: the opening selection does not follow that member.
                EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);  // the first entry is selected on open
                SendMessageW(combo, CB_SETCURSEL, WPARAM(pick), 0);
                // Type takes a std::wstring, which must not be built from a null pointer, so the
                // row without a password types nothing.
                Type(dlg.GetDlgItem(IDC_LOGIN_PASSWORD), c.password ? c.password : L"");
                Click(dlg, IDOK);
            });
            ASSERT_EQ(dlg.DoModal(), IDOK);
            users[pick] = dlg.m_nUser;
            if (c.expectedUser != -2) {
                EXPECT_EQ(dlg.m_nUser, c.expectedUser);
                EXPECT_TRUE(store.Verify(dlg.m_nUser, dlg.m_strPassword));
            }
        }
        if (c.expectedUser == -2) {
            // Different from each other and each one of the two users: together these checks show
            // that both users are covered, in either order.
            EXPECT_NE(users[0], users[1]);
            EXPECT_TRUE(users[0] == PASSWORD_USER_PRODUCER || users[0] == PASSWORD_USER_RESEARCHER);
            EXPECT_TRUE(users[1] == PASSWORD_USER_PRODUCER || users[1] == PASSWORD_USER_RESEARCHER);
        }
    }
}

// The rows share one store and their order matters. The first two must leave the password at
// Res-Pw; the third changes it, after which Res-Pw would no longer pass as the old password. The
// second row types the producer's password for the researcher, so it fails on the old password
// although the new ones agree.
TEST_F(PasswordDialogTest, PasswordChangeDialogCollectsTheThreePasswords) {
    struct Case {
        const wchar_t *oldPw, *newPw, *confirm;
        CPasswordStore::ChangeResult expected;
    } cases[] = {
        {L"Res-Pw", L"fresh", L"fresh!", CPasswordStore::CHANGE_CONFIRM_MISMATCH},
        {L"prod-pw", L"fresh", L"fresh", CPasswordStore::CHANGE_WRONG_OLD_PASSWORD},
        {L"Res-Pw", L"fresh", L"fresh", CPasswordStore::CHANGE_DONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.expected));
        CDlgPasswordChange dlg(english);
        dlg.m_strUser = english.GetString(43);
        RunLater([&] {
            wchar_t caption[64] = {};
            GetWindowTextW(dlg.m_hWnd, caption, 64);
            EXPECT_STREQ(caption, L"Change Password");
            EXPECT_EQ(dlg.GetDlgItemText(IDC_CHANGE_USER_LABEL), L"User:");
            EXPECT_EQ(dlg.GetDlgItemText(IDC_CHANGE_OLD_LABEL), L"Old Password:");
            EXPECT_EQ(dlg.GetDlgItemText(IDC_CHANGE_NEW_LABEL), L"New Password:");
            EXPECT_EQ(dlg.GetDlgItemText(IDC_CHANGE_CONFIRM_LABEL), L"Confirm Password:");
            EXPECT_EQ(dlg.GetDlgItemText(IDCANCEL), L"Cancel");
            for (int id : {IDC_CHANGE_OLD, IDC_CHANGE_NEW, IDC_CHANGE_CONFIRM}) {
                HWND edit = dlg.GetDlgItem(id);
                EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD);  // nothing secret is shown
                EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), kPasswordMaxChars);
                EXPECT_EQ(dlg.GetDlgItemText(id), L"");
            }
            HWND combo = dlg.GetDlgItem(IDC_CHANGE_USER);
            // Picks the researcher although m_strUser names the producer, so the user checked
            // below cannot be the starting value.
            SendMessageW(combo, CB_SETCURSEL, WPARAM(SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(L"Researcher"))), 0);
            Type(dlg.GetDlgItem(IDC_CHANGE_OLD), c.oldPw);
            Type(dlg.GetDlgItem(IDC_CHANGE_NEW), c.newPw);
            Type(dlg.GetDlgItem(IDC_CHANGE_CONFIRM), c.confirm);
            Click(dlg, IDOK);
        });
        // IDOK comes back even when the two new passwords differ; that comparison is left to
        // TryChangePassword.
        ASSERT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.m_nUser, PASSWORD_USER_RESEARCHER);
        EXPECT_EQ(g_passwordChangeUserName, L"Researcher");
        EXPECT_EQ(store.TryChangePassword(dlg.m_nUser, dlg.m_strOldPassword, dlg.m_strNewPassword,
                                          dlg.m_strConfirmPassword, temp / L"password.cfg"),
                  c.expected);
    }
    EXPECT_TRUE(store.Verify(PASSWORD_USER_RESEARCHER, L"fresh"));
    EXPECT_TRUE(store.Verify(PASSWORD_USER_PRODUCER, L"prod-pw"));
    // A second store knows nothing of the changes made in memory, so a match here shows that the
    // new password reached the file.
    CPasswordStore restarted(kFastIterations);
    ASSERT_EQ(restarted.ReadPasswordFile(temp / L"password.cfg"), 1);
    EXPECT_TRUE(restarted.Verify(PASSWORD_USER_RESEARCHER, L"fresh"));
}

}  // namespace
