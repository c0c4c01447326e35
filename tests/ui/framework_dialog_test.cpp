// Modal dialogs with data exchange and validation, the pre-translate chain of the modal loop,
// and the tree property sheet.
#include <gtest/gtest.h>

#include <windows.h>

#include "fw_app.h"
#include "fw_ddx.h"
#include "fw_dialog.h"
#include "fw_propsheet.h"
#include "ui_test_driver.h"
#include "ui_test_res.h"

namespace {

// Runs small modal dialogs and a tree sheet, driving them from RunLater callbacks while DoModal is
// running. One DoDataExchange serves both directions: it fills the controls on opening and reads
// them back on OK, where a failed check shows a message and keeps the dialog open. The sheet
// applies the same exchange when a page is left, so a bad value holds the user on that page.
// MessageBoxRecorder collects the messages for the tests to count and compare.
CWinApp theApp(L"Fwtest");

// An edit that keeps the Enter key to itself (the dialog would take it as OK).
class EnterKeepingEdit : public CEdit {
public:
    int enterKeys = 0;
    // Returning true ends the handling of the message, so the dialog never sees Enter. Other keys,
    // Escape among them, return false and go on along the chain.
    bool PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
            ++enterKeys;
            return true;
        }
        return false;
    }
};

// The public members are both the values shown on opening and the place where accepted input
// lands, so a test sets them before DoModal and reads them after.
class NumbersDialog : public CDialog {
public:
    NumbersDialog() : CDialog(IDD_NUMBERS) {}
    int number = 10;
    CString name = L"abc";
    int radio = 0;
    CString combo = L"Two";
    EnterKeepingEdit nameEdit;

protected:
    bool OnInitDialog() override {
        // The strings go in before the base call so that the list is already filled when the data
        // exchange looks for the entry matching combo.
        for (const wchar_t* s : {L"One", L"Two", L"Three"}) SendDlgItemMessageW(m_hWnd, IDC_COMBO, CB_ADDSTRING, 0, (LPARAM)s);
        return CDialog::OnInitDialog();
    }
    void DoDataExchange(CDataExchange* dx) override {
        // Binds nameEdit to the control's window. Without this the edit's PreTranslateMessage
        // would have no window to act for.
        DDX_Control(dx, IDC_NAME, nameEdit);
        DDX_Text(dx, IDC_NUMBER, number);
        // Each check directly follows the exchange of its own control, so a refusal puts the focus
        // back on that control.
        DDV_MinMaxInt(dx, number, 1, 100);
        DDX_Text(dx, IDC_NAME, name);
        // Works in both directions: on loading it limits typing in the edit to 5 characters, on
        // saving it checks the length of the text read.
        DDV_MaxChars(dx, name, 5);
        // radio is a zero-based position in the group that starts at IDC_RADIO_A: 0 is A, 1 is B,
        // 2 is C.
        DDX_Radio(dx, IDC_RADIO_A, radio);
        DDX_CBString(dx, IDC_COMBO, combo);
    }
};

TEST(FrameworkDialog, DataExchangeLoadsTheControls) {
    NumbersDialog dlg;
    dlg.number = 7;
    dlg.radio = 2;
    RunLater([&] {
        EXPECT_EQ(dlg.GetDlgItemText(IDC_NUMBER), L"7");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_NAME), L"abc");
        EXPECT_EQ(SendDlgItemMessageW(dlg.m_hWnd, IDC_NAME, EM_GETLIMITTEXT, 0, 0), 5);
        EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_RADIO_C), BST_CHECKED);
        EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_RADIO_A), BST_UNCHECKED);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COMBO), L"Two");
        EXPECT_EQ(dlg.nameEdit.m_hWnd, dlg.GetDlgItem(IDC_NAME));  // bound wrapper
        dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)dlg.GetDlgItem(IDCANCEL));
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.number, 7);  // Cancel writes nothing back
}

// Each refused row has just one bad field, so the message and the focus can be tied to it: 500 and
// 0 lie on either side of 1 to 100, 12x is no integer, and toolong has 7 characters. The last row
// shows that blanks around a number are accepted.
TEST(FrameworkDialog, RefusedValuesKeepTheDialogOpen) {
    struct Case {
        const wchar_t* number;
        const wchar_t* name;
        const wchar_t* message;  // nullptr: accepted
        int focusId;
    } cases[] = {
        {L"500", L"ok", L"Enter an integer between 1 and 100.", IDC_NUMBER},
        {L"0", L"ok", L"Enter an integer between 1 and 100.", IDC_NUMBER},
        {L"12x", L"ok", L"Enter an integer.", IDC_NUMBER},
        {L"42", L"toolong", L"Enter no more than 5 characters.", IDC_NAME},
        {L" 42 ", L"fine", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "number '" << WideToNarrow(c.number) << "'");
        // Made anew for each row, so the counts below start from zero.
        MessageBoxRecorder boxes;
        NumbersDialog dlg;
        bool stillOpen = false;
        RunLater([&] {
            dlg.SetDlgItemText(IDC_NUMBER, c.number);
            dlg.SetWindowText(L"Numbers");
            // Text set by a call is not held to the edit's typing limit. That is how seven
            // characters get in and reach the length check.
            SetWindowTextW(dlg.GetDlgItem(IDC_NAME), c.name);
            dlg.CheckRadioButton(IDC_RADIO_A, IDC_RADIO_C, IDC_RADIO_B);
            // Index 2 is the third string added, Three, which is what combo must hold at the end.
            SendDlgItemMessageW(dlg.m_hWnd, IDC_COMBO, CB_SETCURSEL, 2, 0);
            dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)dlg.GetDlgItem(IDOK));
            // Read at once, as SendMessage has returned only after OK was handled. Both conditions
            // are asked because a window can still exist when its modal loop has been told to
            // stop.
            stillOpen = IsWindow(dlg.m_hWnd) && dlg.IsModalRunning();
            if (c.message) {
                EXPECT_TRUE(stillOpen);
                // Asserted rather than expected, because the next line reads element 0.
                ASSERT_EQ(boxes.seen.size(), 1u);
                EXPECT_EQ(boxes.seen[0].text, c.message);
                EXPECT_EQ(GetFocus(), dlg.GetDlgItem(c.focusId));
                // Put it right and press OK again: now the dialog ends.
                dlg.SetDlgItemText(IDC_NUMBER, L"42");
                SetWindowTextW(dlg.GetDlgItem(IDC_NAME), L"fine");
                dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)dlg.GetDlgItem(IDOK));
            }
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        // Still one message for a refused row: the second OK, with the corrected values, added
        // none.
        EXPECT_EQ(boxes.seen.size(), c.message ? 1u : 0u);
        // Refused rows were corrected to 42 and fine, so all rows end with the same values.
        EXPECT_EQ(dlg.number, 42);
        EXPECT_EQ(dlg.name, L"fine");
        EXPECT_EQ(dlg.radio, 1);
        EXPECT_EQ(dlg.combo, L"Three");
    }
}

TEST(FrameworkDialog, ModalLoopOffersKeysToThePreTranslateChain) {
    NumbersDialog dlg;
    RunLater([&] {
        dlg.nameEdit.SetFocus();
        // Posted, not sent: only messages taken from the queue pass through the modal loop and its
        // pre-translate chain. A sent message would go straight to the window procedure.
        dlg.nameEdit.PostMessage(WM_KEYDOWN, VK_RETURN, 0);
        // The checks are queued from inside the first callback, after the key was posted, so that
        // the loop has handled the key by the time they run.
        RunLater([&] {
            // The edit kept the key: the dialog did not take it as OK.
            EXPECT_EQ(dlg.nameEdit.enterKeys, 1);
            EXPECT_TRUE(dlg.IsModalRunning());
            // Escape goes on to the dialog and cancels it.
            dlg.nameEdit.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
        });
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// A page whose number must lie within 0 to 10. It counts its activations, and returning true from
// OnSetActive lets it become the active page.
class NumberPage : public CPropertyPage {
public:
    NumberPage() : CPropertyPage(IDD_PAGE_SECOND) {}
    int value = 3;
    int activations = 0;
    bool OnSetActive() override {
        ++activations;
        return true;
    }

protected:
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_PAGE_NUMBER, value);
        DDV_MinMaxInt(dx, value, 0, 10);
    }
};

// The sheet is given pointers to the page members, so the host owns the pages and must outlive any
// use of the sheet.
class SheetHost : public CDialog {
public:
    SheetHost() : CDialog(IDD_SHEETHOST) {}
    CTreePropSheet sheet;
    CPropertyPage first{IDD_PAGE_FIRST};
    NumberPage second;
    CPropertyPage third{IDD_PAGE_THIRD};

protected:
    bool OnInitDialog() override {
        HICON icon = LoadIcon(nullptr, IDI_APPLICATION);
        // The cast gives all three list entries the same type; the element type could not be
        // deduced from a mix of CPropertyPage* and NumberPage*.
        for (CPropertyPage* p : {&first, static_cast<CPropertyPage*>(&second), &third}) {
            p->m_psp.hIcon = icon;
            sheet.AddPage(p);
        }
        sheet.SetTreeViewMode(true, true, true);
        sheet.SetTreeWidth(120);
        // WS_EX_CONTROLPARENT lets the Tab key move from the host dialog into the controls inside
        // the sheet.
        if (!sheet.Create(this, WS_CHILD | WS_VISIBLE, WS_EX_CONTROLPARENT)) return false;
        return CDialog::OnInitDialog();
    }
};

TEST(FrameworkPropertySheet, PagesAreCreatedOnFirstSelectionAndMayRefuseToBeLeft) {
    MessageBoxRecorder boxes;
    SheetHost host;
    RunLater([&] {
        CTreePropSheet& sheet = host.sheet;
        CTreeCtrl& tree = sheet.GetPageTree();
        ASSERT_EQ(tree.GetCount(), 3);
        HTREEITEM items[3];
        items[0] = tree.GetRootItem();
        items[1] = tree.GetNextSiblingItem(items[0]);
        items[2] = tree.GetNextSiblingItem(items[1]);
        EXPECT_EQ(tree.GetItemText(items[0]), L"First");
        EXPECT_EQ(tree.GetItemText(items[1]), L"Second");
        EXPECT_EQ(tree.GetItemText(items[2]), L"Third");
        EXPECT_EQ(sheet.GetPageTree().m_hWnd != nullptr, true);
        {
            CRect treeRect = tree.GetWindowRect();
            EXPECT_EQ(treeRect.Width(), 120);
        }

        // Only the first page exists at the start.
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        EXPECT_NE(host.first.GetSafeHwnd(), nullptr);
        EXPECT_EQ(host.second.GetSafeHwnd(), nullptr);
        EXPECT_EQ(host.third.GetSafeHwnd(), nullptr);

        // Selecting in the tree creates the page then.
        tree.SelectItem(items[2]);
        EXPECT_EQ(sheet.GetActiveIndex(), 2);
        EXPECT_NE(host.third.GetSafeHwnd(), nullptr);
        EXPECT_EQ(host.second.GetSafeHwnd(), nullptr);
        EXPECT_TRUE(host.third.IsWindowVisible());
        EXPECT_FALSE(host.first.IsWindowVisible());

        tree.SelectItem(items[1]);
        ASSERT_EQ(sheet.GetActiveIndex(), 1);
        EXPECT_EQ(host.second.activations, 1);
        // The 3 is the page's initial value, loaded into the control when this first selection
        // created the page.
        EXPECT_EQ(host.second.GetDlgItemText(IDC_PAGE_NUMBER), L"3");

        // An out-of-range number: the page refuses to be left, by tree and by call.
        host.second.SetDlgItemText(IDC_PAGE_NUMBER, L"99");
        tree.SelectItem(items[0]);
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        // The tree must be back on the second item too, or it would point at a page that is not
        // the one shown.
        EXPECT_EQ(tree.GetSelectedItem(), items[1]);
        EXPECT_FALSE(sheet.SetActivePage(0));
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        // One message for each refused attempt: the first from the tree selection, the second from
        // SetActivePage.
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[0].text, L"Enter an integer between 0 and 10.");

        host.second.SetDlgItemText(IDC_PAGE_NUMBER, L"8");
        EXPECT_TRUE(sheet.SetActivePage(0));
        EXPECT_EQ(tree.GetSelectedItem(), items[0]);
        // Leaving the page already stored the 8 in the member, before the host dialog is ended.
        EXPECT_EQ(host.second.value, 8);
        host.EndDialog(IDOK);
    });
    EXPECT_EQ(host.DoModal(), IDOK);
}

}  // namespace
