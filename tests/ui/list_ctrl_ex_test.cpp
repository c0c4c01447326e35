// The editable list control: in-place text edits with their one-character lag, Enter, Esc and
// focus loss, Tab and the arrow keys, the drop-down list of choice columns, the path menu with
// answered file and folder dialogs, rows appended and removed, and the parent's notifications.
// Input is posted and then handled by a loop that runs the pre-translate chain and
// IsDialogMessage, as the settings dialog's modal loop does.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <optional>
#include <vector>

#include "fw_app.h"
#include "fw_dialog.h"
#include "fw_prompts.h"
#include "lang.h"
#include "list_ctrl_ex.h"
#include "list_ctrl_ex_test_res.h"
#include "ui_test_driver.h"

namespace {

CWinApp theApp(L"ListTest");

enum Col { kNumber, kName, kChoice, kPath, kNote };

struct Notice {
    WPARAM wParam;
    HWND from;
    UINT_PTR id;
    int row, col;
    std::optional<CString> text;
};

class HostDialog : public CDialog {
public:
    HostDialog() : CDialog(IDD_LIST_HOST) {}
    CListCtrlEx list;
    std::vector<Notice> notices;
    int okPresses = 0;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == LVN_ENDLABELEDITW) {
            const auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            Notice n{wParam, info->hdr.hwndFrom, info->hdr.idFrom, info->item.iItem, info->item.iSubItem, {}};
            if (info->item.pszText) n.text = CString(info->item.pszText);
            notices.push_back(n);
        }
        return CDialog::WindowProc(msg, wParam, lParam);
    }

protected:
    bool OnInitDialog() override {
        list.SubclassDlgItem(IDC_LIST_EX, this);
        return CDialog::OnInitDialog();
    }
    void OnOK() override { ++okPresses; }
};

class ListCtrlExTest : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        lang.LoadDefaultTexts();
        ASSERT_TRUE(dlg.Create(IDD_LIST_HOST));
        dlg.ShowWindow(SW_SHOW);
        SetForegroundWindow(dlg.m_hWnd);
        CListCtrlEx& l = dlg.list;
        l.SetLang(&lang);
        l.InsertColumn(kNumber, L"No.", LVCFMT_LEFT, 40);
        l.InsertColumn(kName, L"Name", LVCFMT_LEFT, 90);
        l.InsertColumn(kChoice, L"Fixed", LVCFMT_LEFT, 60);
        l.InsertColumn(kPath, lang.GetString(135), LVCFMT_LEFT, 110);
        l.InsertColumn(kNote, L"Note", LVCFMT_RIGHT, 60);
        l.SetColumnType(kChoice, CListCtrlEx::kChoiceColumn, L"YES|NO|");
        l.SetColumnType(kPath, CListCtrlEx::kPathColumn, L"File|Folder|");
        for (int r = 0; r < 3; ++r) {
            l.InsertItem(r, FormatString(L"%d", r + 1));
            l.SetItemText(r, kName, FormatString(L"name%d", r + 1));
            l.SetItemText(r, kChoice, L"NO");
        }
        l.SetFocus();
        Settle();
    }
    // The display's focus events arrive on their own time: wait until the dialog is the foreground
    // window and its events are through, so none of them ends an edit in the middle of a test.
    void Settle() {
        const DWORD start = GetTickCount();
        while (GetForegroundWindow() != dlg.m_hWnd && GetTickCount() - start < 2000) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            Pump();
        }
        for (int i = 0; i < 5; ++i) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            Pump();
        }
    }
    void TearDown() override {
        FwSetPromptResponder({});
        dlg.DestroyWindow();
        Pump();
    }

    // Handles every waiting message as the settings dialog's modal loop does.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (FwPreTranslateChain(&msg, dlg.m_hWnd)) continue;
            if (IsWindow(dlg.m_hWnd) && IsDialogMessageW(dlg.m_hWnd, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    void Key(UINT vk) {
        const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
        PostMessageW(GetFocus(), WM_KEYDOWN, vk, scan | 1);
        Pump();
        PostMessageW(GetFocus(), WM_KEYUP, vk, scan | 1 | (3u << 30));
        Pump();
    }
    void Type(const wchar_t* text) {
        for (; *text; ++text) {
            PostMessageW(GetFocus(), WM_CHAR, *text, 1);
            Pump();
        }
    }
    // A point inside a cell (client coordinates of the list).
    POINT CellPoint(int row, int col) {
        CRect r;
        dlg.list.GetItemRect(row, &r, LVIR_BOUNDS);
        int x = r.left;
        for (int c = 0; c < col; ++c) x += dlg.list.GetColumnWidth(c);
        return {x + 10, (r.top + r.bottom) / 2};
    }
    void DoubleClick(POINT p) {
        PostMessageW(dlg.list.m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        Pump();
    }
    HWND Editor() { return GetDlgItem(dlg.list.m_hWnd, CListCtrlEx::kCellEditId); }
    CString Cell(int row, int col) { return dlg.list.GetItemText(row, col); }
    HWND ChoiceList() { return dlg.list.ChoiceList().m_hWnd; }
    bool ChoiceListShown() { return ChoiceList() && IsWindowVisible(ChoiceList()); }

public:
    CLang lang;
    HostDialog dlg;
};

TEST_F(ListCtrlExTest, ColumnTypesAreKeptForColumnsUpTo254) {
    CListCtrlEx& l = dlg.list;
    EXPECT_EQ(l.GetColumnKind(kNote), CListCtrlEx::kPlainColumn);  // every column starts plain
    EXPECT_TRUE(l.SetColumnType(254, CListCtrlEx::kChoiceColumn, L"A|"));
    EXPECT_EQ(l.GetColumnKind(254), CListCtrlEx::kChoiceColumn);
    EXPECT_FALSE(l.SetColumnType(255, CListCtrlEx::kChoiceColumn, L"A|"));
    EXPECT_FALSE(l.SetColumnType(-1, CListCtrlEx::kChoiceColumn, L"A|"));
    EXPECT_EQ(l.GetColumnKind(255), CListCtrlEx::kPlainColumn);
}

TEST_F(ListCtrlExTest, HitTestFindsRowAndColumn) {
    CListCtrlEx& l = dlg.list;
    int col = -1;
    EXPECT_EQ(l.HitTestEx(CellPoint(1, kPath), &col), 1);
    EXPECT_EQ(col, kPath);
    EXPECT_EQ(l.HitTestEx(CellPoint(2, kNumber), &col), 2);
    EXPECT_EQ(col, kNumber);
    CRect r;
    l.GetItemRect(0, &r, LVIR_BOUNDS);
    EXPECT_EQ(l.HitTestEx({r.right + 5, r.top + 2}, &col), -1);  // right of every column
    EXPECT_EQ(l.HitTestEx({5, r.bottom + 4 * r.Height()}, &col), -1);  // below the rows
}

TEST_F(ListCtrlExTest, TypedTextReachesTheCellOneCharacterBehindAndEnterCommitsIt) {
    DoubleClick(CellPoint(1, kName));
    HWND edit = Editor();
    ASSERT_TRUE(edit);
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(FwWindowText(edit), L"name2");
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 5u);  // all text selected: typing replaces it
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 255);
    EXPECT_EQ(dlg.list.GetEditRow(), 1);
    EXPECT_EQ(dlg.list.GetEditCol(), kName);

    Type(L"a");
    EXPECT_EQ(Cell(1, kName), L"name2");  // the text before the character
    Type(L"bc");
    EXPECT_EQ(Cell(1, kName), L"ab");
    Key(VK_RETURN);
    EXPECT_EQ(Cell(1, kName), L"abc");
    EXPECT_FALSE(Editor());  // the editor is gone
    EXPECT_EQ(GetFocus(), dlg.list.m_hWnd);
    EXPECT_EQ(dlg.okPresses, 0);  // Enter is the editor's, not the dialog's

    // Every change went to the list's parent, naming the list, the editor and the cell.
    ASSERT_EQ(dlg.notices.size(), 4u);
    for (const Notice& n : dlg.notices) {
        EXPECT_EQ(n.wParam, (WPARAM)IDC_LIST_EX);
        EXPECT_EQ(n.from, dlg.list.m_hWnd);
        EXPECT_EQ(n.id, CListCtrlEx::kCellEditId);
        EXPECT_EQ(n.row, 1);
        EXPECT_EQ(n.col, kName);
    }
    EXPECT_EQ(dlg.notices.back().text, CString(L"abc"));
}

TEST_F(ListCtrlExTest, EscapeSendsNoTextSoOnlyTheLaggingCharactersStay) {
    DoubleClick(CellPoint(0, kName));
    ASSERT_TRUE(Editor());
    Type(L"xyz");
    Key(VK_ESCAPE);
    EXPECT_FALSE(Editor());
    EXPECT_EQ(Cell(0, kName), L"xy");
    ASSERT_FALSE(dlg.notices.empty());
    EXPECT_FALSE(dlg.notices.back().text.has_value());  // the final notice carries no text

    // Escape before any character leaves the cell as it was.
    DoubleClick(CellPoint(2, kName));
    ASSERT_TRUE(Editor());
    Key(VK_ESCAPE);
    EXPECT_EQ(Cell(2, kName), L"name3");
}

TEST_F(ListCtrlExTest, FocusLossCommitsAndEndsTheEditor) {
    struct Case {
        const char* name;
        std::function<void(ListCtrlExTest&)> leave;
    } cases[] = {
        {"focus to a button", [](ListCtrlExTest& t) { ::SetFocus(t.dlg.GetDlgItem(IDCANCEL)); }},
        {"vertical scroll", [](ListCtrlExTest& t) { t.dlg.list.SendMessage(WM_VSCROLL, SB_LINEDOWN); }},
        {"horizontal scroll", [](ListCtrlExTest& t) { t.dlg.list.SendMessage(WM_HSCROLL, SB_LINERIGHT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubleClick(CellPoint(0, kNote));
        ASSERT_TRUE(Editor());
        EXPECT_EQ(GetWindowLongW(Editor(), GWL_STYLE) & ES_RIGHT, (LONG)ES_RIGHT);  // the column's alignment
        Type(L"42");
        c.leave(*this);
        Pump();
        EXPECT_FALSE(Editor());
        EXPECT_EQ(Cell(0, kNote), L"42");
        dlg.list.SetItemText(0, kNote, L"");
        dlg.list.SendMessage(WM_HSCROLL, SB_LEFT);
        dlg.list.SetFocus();
    }
}

TEST_F(ListCtrlExTest, TheEditorWidensWithItsTextUpToTheListsEdge) {
    ASSERT_TRUE(dlg.list.EditCell(0, kNote));
    HWND edit = Editor();
    const CRect first = [&] { CRect r; GetWindowRect(edit, &r); return r; }();
    EXPECT_EQ(first.Width(), dlg.list.GetColumnWidth(kNote) - 3);
    Type(L"WWWWWWWWWW");
    CRect grown;
    GetWindowRect(edit, &grown);
    EXPECT_GT(grown.Width(), first.Width());
    EXPECT_EQ(grown.left, first.left);
    Type(L"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    CRect widest;
    GetWindowRect(edit, &widest);
    dlg.list.ScreenToClient(&widest);
    EXPECT_EQ(widest.right, dlg.list.GetClientRect().right);  // never past the client area
}

TEST_F(ListCtrlExTest, DeleteKeyInTheEditorReachesTheCellAtOnce) {
    DoubleClick(CellPoint(1, kName));
    HWND edit = Editor();
    ASSERT_TRUE(edit);
    SendMessageW(edit, EM_SETSEL, 4, 5);
    Key(VK_DELETE);
    EXPECT_EQ(Editor(), edit);  // still editing
    EXPECT_EQ(Cell(1, kName), L"name");
    EXPECT_EQ(dlg.list.GetItemCount(), 3);  // the list's own Delete did not run
}

TEST_F(ListCtrlExTest, TabMovesOnAndAppendsARowPastTheLastCell) {
    DoubleClick(CellPoint(2, kName));
    ASSERT_TRUE(Editor());
    Type(L"n");
    Key(VK_TAB);
    // The next cell is a choice cell: its list opens (no free-text editor).
    EXPECT_EQ(Cell(2, kName), L"n");
    EXPECT_FALSE(Editor());
    EXPECT_TRUE(ChoiceListShown());
    EXPECT_EQ(GetFocus(), ChoiceList());

    // From the last column of the last row: a row "4" is appended and its column 1 edited.
    dlg.list.EditCell(2, kNote);
    ASSERT_TRUE(Editor());
    EXPECT_FALSE(ChoiceListShown());
    Type(L"7");
    Key(VK_TAB);
    EXPECT_EQ(Cell(2, kNote), L"7");
    ASSERT_EQ(dlg.list.GetItemCount(), 4);
    EXPECT_EQ(Cell(3, kNumber), L"4");
    EXPECT_EQ(Cell(3, kName), L"");
    ASSERT_TRUE(Editor());
    EXPECT_EQ(dlg.list.GetEditRow(), 3);
    EXPECT_EQ(dlg.list.GetEditCol(), kName);
    EXPECT_EQ(dlg.okPresses, 0);
}

TEST_F(ListCtrlExTest, ArrowKeysEditTheSameColumnInTheNeighbouringRow) {
    DoubleClick(CellPoint(1, kName));
    Type(L"q");
    Key(VK_DOWN);
    EXPECT_EQ(Cell(1, kName), L"q");
    ASSERT_TRUE(Editor());
    EXPECT_EQ(dlg.list.GetEditRow(), 2);
    EXPECT_EQ(FwWindowText(Editor()), L"name3");
    Key(VK_DOWN);  // past the last row: nothing happens
    EXPECT_EQ(dlg.list.GetEditRow(), 2);
    EXPECT_EQ(GetFocus(), Editor());
    EXPECT_EQ(dlg.list.GetItemCount(), 3);
    Key(VK_UP);
    Key(VK_UP);
    EXPECT_EQ(dlg.list.GetEditRow(), 0);
    Key(VK_UP);  // above the first row: nothing happens
    EXPECT_EQ(dlg.list.GetEditRow(), 0);
    EXPECT_EQ(GetFocus(), Editor());

    // Into a choice column the arrow keys open the drop-down list.
    dlg.list.EditCell(0, kChoice);
    Key(VK_DOWN);
    EXPECT_FALSE(Editor());
    EXPECT_TRUE(ChoiceListShown());
}

TEST_F(ListCtrlExTest, DoubleClickBelowTheLastRowAppendsANumberedRow) {
    CListCtrlEx& l = dlg.list;
    CRect last;
    l.GetItemRect(2, &last, LVIR_BOUNDS);
    DoubleClick({last.left + 60, last.bottom + 3 * last.Height()});  // further down: nothing
    EXPECT_EQ(l.GetItemCount(), 3);
    DoubleClick({last.left + 60, last.bottom + last.Height() / 2});
    ASSERT_EQ(l.GetItemCount(), 4);
    EXPECT_EQ(Cell(3, kNumber), L"4");
    EXPECT_EQ(Cell(3, kName), L"");
    EXPECT_FALSE(Editor());

    // Rows are not renumbered after a Delete, and an empty list starts again with "1".
    l.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    l.SetFocus();
    Key(VK_DELETE);
    ASSERT_EQ(l.GetItemCount(), 3);
    EXPECT_EQ(Cell(1, kNumber), L"3");
    l.DeleteAllItems();
    DoubleClick({last.left + 60, last.top});
    ASSERT_EQ(l.GetItemCount(), 1);
    EXPECT_EQ(Cell(0, kNumber), L"1");
}

TEST_F(ListCtrlExTest, EnterInTheListDoesNotPressTheDefaultButton) {
    dlg.list.SetFocus();
    Key(VK_RETURN);
    EXPECT_EQ(dlg.okPresses, 0);
    ::SetFocus(dlg.GetDlgItem(IDCANCEL));  // elsewhere the dialog still takes it
    Key(VK_RETURN);
    EXPECT_EQ(dlg.okPresses, 1);
}

TEST_F(ListCtrlExTest, ColumnZeroIsNeverEdited) {
    DoubleClick(CellPoint(1, kNumber));
    EXPECT_FALSE(Editor());
    EXPECT_FALSE(ChoiceListShown());
}

TEST_F(ListCtrlExTest, ChoiceCellOffersItsChoicesAndTakesTheSelection) {
    dlg.list.SetItemText(0, kChoice, L"YES");
    dlg.list.SetItemText(1, kChoice, L"maybe");
    DoubleClick(CellPoint(0, kChoice));
    ASSERT_TRUE(ChoiceListShown());
    CComboBox& combo = dlg.list.ChoiceList();
    EXPECT_EQ(GetDlgCtrlID(ChoiceList()), (int)CListCtrlEx::kChoiceListId);
    ASSERT_EQ(combo.GetCount(), 2);
    EXPECT_EQ(combo.GetLBText(0), L"YES");
    EXPECT_EQ(combo.GetLBText(1), L"NO");
    EXPECT_EQ(combo.GetCurSel(), 0);  // the cell's own choice
    EXPECT_EQ(GetFocus(), ChoiceList());
    EXPECT_FALSE(Editor());
    RECT firstDrop;
    combo.SendMessage(CB_GETDROPPEDCONTROLRECT, 0, (LPARAM)&firstDrop);

    Key(VK_DOWN);  // changes the selection
    EXPECT_EQ(Cell(0, kChoice), L"NO");
    EXPECT_EQ(Cell(1, kChoice), L"maybe");
    Key(VK_RETURN);
    EXPECT_EQ(dlg.okPresses, 0);

    dlg.list.SetFocus();  // focus loss hides the list
    Pump();
    EXPECT_FALSE(ChoiceListShown());

    // A text that is no choice selects the first; the list opens as high as the first time.
    DoubleClick(CellPoint(1, kChoice));
    ASSERT_TRUE(ChoiceListShown());
    EXPECT_EQ(combo.GetCurSel(), 0);
    EXPECT_EQ(Cell(1, kChoice), L"maybe");  // opening writes nothing
    RECT secondDrop;
    combo.SendMessage(CB_GETDROPPEDCONTROLRECT, 0, (LPARAM)&secondDrop);
    EXPECT_EQ(secondDrop.bottom - secondDrop.top, firstDrop.bottom - firstDrop.top);
    CRect row0, row1;
    dlg.list.GetItemRect(0, &row0, LVIR_BOUNDS);
    dlg.list.GetItemRect(1, &row1, LVIR_BOUNDS);
    EXPECT_EQ(secondDrop.top - firstDrop.top, row1.top - row0.top);  // over its own row
}

// Runs fn inside the pop-up menu's loop once the menu is open (posted again until then).
void WhenMenuOpen(std::function<void(HMENU)> fn, int tries = 1000) {
    RunLater([fn, tries] {
        HWND popup = FindWindowW(L"#32768", nullptr);
        if (popup && IsWindowVisible(popup)) {
            fn(reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)));
            EndMenu();
        } else if (tries > 0) {
            WhenMenuOpen(fn, tries - 1);
        } else {
            EndMenu();  // never seen: the test fails on what fn did not record, and goes on
        }
    });
}

class PathMenuTest : public ListCtrlExTest {
protected:
    static CString ProgramFolder() {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        CString s(path);
        return s.Left(s.ReverseFind(L'\\') + 1);
    }
    void Answer(std::optional<CString> file, std::optional<CString> folder) {
        FwPromptResponder r;
        r.fileDialog = [this, file](const FwFileDialogRequest& q, CString& path) {
            fileRequests.push_back(q);
            if (file) path = *file;
            return file.has_value();
        };
        r.browseFolder = [this, folder](const FwFolderRequest& q, CString& path) {
            folderRequests.push_back(q);
            if (folder) path = *folder;
            return folder.has_value();
        };
        FwSetPromptResponder(r);
    }
    void Command(UINT id) {
        dlg.list.SendMessage(WM_COMMAND, id, 0);
        Pump();
    }
    std::vector<FwFileDialogRequest> fileRequests;
    std::vector<FwFolderRequest> folderRequests;
};

TEST_F(PathMenuTest, DoubleClickOpensAMenuOfTheColumnsChoices) {
    std::vector<CString> items;
    std::vector<UINT> ids;
    WhenMenuOpen([&](HMENU menu) {
        for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
            wchar_t text[64] = {};
            GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
            items.push_back(text);
            ids.push_back(GetMenuItemID(menu, i));
        }
    });
    DoubleClick(CellPoint(2, kPath));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], L"File");
    EXPECT_EQ(items[1], L"Folder");
    EXPECT_EQ(ids[0], 9002u);
    EXPECT_EQ(ids[1], 9003u);
    EXPECT_FALSE(Editor());
}

TEST_F(PathMenuTest, AnsweredDialogsFillTheCellRelativeToTheProgramFolder) {
    const CString base = ProgramFolder();
    CString lower = base;
    lower.MakeLower();
    struct Case {
        UINT command;
        std::optional<CString> answer;
        CString stored;
    } cases[] = {
        {9002, base + L"Update_Files\\boot.bin", L"Update_Files\\boot.bin"},
        {9002, lower + L"x.nb0", L"x.nb0"},              // letters compared without case
        {9002, L"C:\\elsewhere\\a.bin", L"C:\\elsewhere\\a.bin"},  // outside: kept whole
        {9003, base + L"Res", L"Res"},
        {9003, std::nullopt, L"unchanged"},              // cancelled
        {9002, std::nullopt, L"unchanged"},
    };
    WhenMenuOpen([](HMENU) {});
    DoubleClick(CellPoint(1, kPath));  // the menu's target cell
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << testing::PrintToString(std::wstring(c.stored)));
        dlg.list.SetItemText(1, kPath, L"unchanged");
        Answer(c.answer, c.answer);
        Command(c.command);
        EXPECT_EQ(Cell(1, kPath), c.stored);
        EXPECT_EQ(Cell(0, kPath), L"");
    }
    ASSERT_FALSE(fileRequests.empty());
    const FwFileDialogRequest& q = fileRequests.front();
    EXPECT_TRUE(q.open);
    EXPECT_EQ(q.filter, L"BIN Files (*.bin;*.nb0)|*.bin;*.nb0|All Files (*.*)|*.*||");
    EXPECT_EQ(q.defaultExt, L"bin");
    EXPECT_TRUE(q.flags & OFN_FILEMUSTEXIST);
    ASSERT_FALSE(folderRequests.empty());
    EXPECT_FALSE(folderRequests.front().title.empty());
}

TEST(PathRelativeToFolder, OnlyAPathBeginningWithTheFolderLosesIt) {
    EXPECT_EQ(PathRelativeToFolder(L"C:\\Prog\\a.bin", L"C:\\Prog\\"), L"a.bin");
    EXPECT_EQ(PathRelativeToFolder(L"c:\\prog\\Sub\\a.bin", L"C:\\Prog\\"), L"Sub\\a.bin");
    EXPECT_EQ(PathRelativeToFolder(L"D:\\copy\\C:\\Prog\\a.bin", L"C:\\Prog\\"), L"D:\\copy\\C:\\Prog\\a.bin");
    EXPECT_EQ(PathRelativeToFolder(L"C:\\Pro", L"C:\\Prog\\"), L"C:\\Pro");
}

TEST_F(PathMenuTest, ASlowThirdClickOnAPcPathCellOpensTheEditor) {
    // The first click records the cell and the second arms; neither opens an editor. A third click on
    // the same cell later than a double click's time after the first edits the path as text.
    const POINT p = CellPoint(0, kPath);
    auto click = [&] {
        PostMessageW(dlg.list.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        PostMessageW(dlg.list.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
        Pump();
    };
    for (int i = 0; i < 2; ++i) {
        click();
        EXPECT_FALSE(Editor());
    }
    Sleep(GetDoubleClickTime() + 100);
    click();
    EXPECT_TRUE(Editor());
}

}  // namespace
