// The frame with its bars and owner-drawn list view, command update handlers, the sizing
// bar, reflection and self-deleting children, and a screenshot of the frame.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <memory>

#include "fw_app.h"
#include "fw_bars.h"
#include "fw_frame.h"
#include "fw_gdi.h"
#include "fw_sizing_bar.h"
#include "ui_test_driver.h"
#include "ui_test_res.h"

namespace {

// Runs an optional hook after the framework's own idle work, so a test can watch the passes, post
// messages or end the loop. The hook sees state that the base pass has already updated, and the
// base's return value is passed on unchanged.
class TestApp : public CWinApp {
public:
    TestApp() : CWinApp(L"Fwtest") {}
    // The application object outlives the tests, while the hooks capture test locals by reference,
    // so a test that sets one puts it back to null before it ends.
    std::function<void(long)> idleHook;
    bool OnIdle(long count) override {
        bool more = CWinApp::OnIdle(count);
        if (idleHook) idleHook(count);
        return more;
    }
};
TestApp theApp;

// A report list of three owner-drawn rows. Its counters show that drawing and measuring requests
// reached the view itself.
class TestView : public CListView {
public:
    int draws = 0;
    int measures = 0;

    void OnInitialUpdate() override {
        CListCtrl& list = GetListCtrl();
        list.InsertColumn(0, L"Number", LVCFMT_LEFT, 80);
        list.InsertColumn(1, L"Status", LVCFMT_LEFT, 200);
        for (int i = 0; i < 3; ++i) {
            list.InsertItem(i, FormatString(L"%d", i + 1).c_str());
            list.SetItemText(i, 1, L"Ready");
        }
    }
    void DrawItem(DRAWITEMSTRUCT* dis) override {
        ++draws;
        CDC dc(dis->hDC);
        // Item ids start at 0, so of the three rows only row 1 gets RGB(200, 230, 255), the colour
        // the screenshot test looks for.
        dc.FillSolidRect(dis->rcItem, dis->itemID % 2 ? RGB(200, 230, 255) : RGB(255, 240, 200));
        CRect text = dis->rcItem;
        dc.SetBkMode(TRANSPARENT);
        dc.DrawText(GetListCtrl().GetItemText(static_cast<int>(dis->itemID), 1).c_str(), text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    void MeasureItem(MEASUREITEMSTRUCT* mis) override {
        ++measures;
        mis->itemHeight = 24;
    }

protected:
    // Without LVS_OWNERDRAWFIXED the control would paint its rows itself and ask for neither
    // DrawItem nor MeasureItem.
    DWORD ViewStyle() override { return WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED; }
};

// Registers its handlers in the constructor, before a window exists, and builds its bars during
// WM_CREATE. The ids cover a command handler with an update handler, either one alone, and, for
// ID_CMD_NOHANDLER, neither.
class TestFrame : public CFrameWnd {
public:
    CToolBar toolbar;
    CDialogBar statusBar;
    CSizingControlBar comBar;
    CEdit comEdit;
    int enabledRuns = 0, plainRuns = 0, autoClicks = 0;

    TestFrame() {
        OnCommandId(ID_CMD_ENABLED, [this] { ++enabledRuns; });
        OnUpdateId(ID_CMD_ENABLED, [](CCmdUI* ui) { ui->Enable(true); });
        OnCommandId(ID_CMD_CHECKED, [] {});
        OnUpdateId(ID_CMD_CHECKED, [](CCmdUI* ui) { ui->SetCheck(1); });
        OnCommandId(ID_CMD_DISABLED, [] {});
        // The command has a handler too, so a greyed item comes from this update handler and not
        // from the rule that greys unhandled commands.
        OnUpdateId(ID_CMD_DISABLED, [](CCmdUI* ui) { ui->Enable(false); });
        OnCommandId(ID_CMD_PLAIN, [this] { ++plainRuns; });
        OnCommandId(IDC_BAR_AUTO, [this] { ++autoClicks; });
        // A control that is no button still has its update handler asked.
        OnUpdateId(IDC_BAR_EDIT, [this](CCmdUI* ui) { ui->SetText(FormatString(L"%d", enabledRuns).c_str()); });
    }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_CREATE) {
            // The base class handles WM_CREATE first, and its result is returned once the bars
            // stand. A bar that fails returns -1 instead, which makes Windows destroy the frame
            // and fail its creation.
            LRESULT r = CFrameWnd::WindowProc(msg, wParam, lParam);
            if (!toolbar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP) ||
                !toolbar.LoadToolBar(IDR_TESTTOOLBAR))
                return -1;
            // Creation order decides the stacking: of two bars docked at the bottom, the first
            // lies lowest. Creating the sizing bar earlier would swap them and break the layout
            // test.
            if (!statusBar.Create(this, IDD_TESTBAR, WS_VISIBLE | CBRS_BOTTOM, FW_IDW_DIALOGBAR)) return -1;
            if (!comBar.Create(L"COM Bar", this, CSize(200, 60), true, 123, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM))
                return -1;
            // With this style the bar stretches its child over its client area, so the 10 by 10
            // rectangle given to the edit below does not last.
            comBar.m_dwSCBStyle |= SCBS_SIZECHILD;
            comEdit.CreateEx(WS_EX_STATICEDGE, L"EDIT", L" COM 1 ", WS_CHILD | WS_VISIBLE | ES_READONLY,
                             CRect(0, 0, 10, 10), &comBar, 1);
            return r;
        }
        return CFrameWnd::WindowProc(msg, wParam, lParam);
    }
};

// Gives each test a fresh document, view and frame through OnFileNew and destroys the frame
// afterwards. The fixture does not delete the objects; its two pointers are no longer valid once
// the frame is destroyed.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application keeps its template from test to test, so it is added once. The lambdas
        // allocate new objects whenever a document is opened.
        if (!theApp.GetDocTemplate()) {
            theApp.AddDocTemplate(std::make_unique<CSingleDocTemplate>(
                IDR_TESTFRAME, [] { return new CDocument; }, [] { return new TestFrame; },
                [] { return new TestView; }));
        }
        theApp.OnFileNew();
        frame = dynamic_cast<TestFrame*>(theApp.m_pMainWnd);
        ASSERT_NE(frame, nullptr);
        view = dynamic_cast<TestView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        // The screenshot test relies on this outer size: its bitmap must be 640 by 420.
        frame->SetWindowPos(nullptr, 10, 10, 640, 420, SWP_NOZORDER);
        PumpMessages();
    }
    void TearDown() override {
        if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
        PumpMessages();
        // A WM_QUIT left in the thread's queue could end a later test's Run too early and with the
        // wrong exit code.
        MSG quit;
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the main window's end posts WM_QUIT
    }
    CRect ChildRect(CWnd& wnd) {
        // Window rectangles come in screen coordinates. Converted to the frame's client
        // coordinates, they can be compared with each other and with the client rectangle.
        CRect r = wnd.GetWindowRect();
        frame->ScreenToClient(&r);
        return r;
    }
    TestFrame* frame = nullptr;
    TestView* view = nullptr;
};

TEST_F(FrameTest, BarsStackAroundTheViewAndOwnerDrawnRowsArePainted) {
    const CRect client = frame->GetClientRect();
    const CRect tool = ChildRect(frame->toolbar), status = ChildRect(frame->statusBar), com = ChildRect(frame->comBar);
    const CRect list = ChildRect(*view);
    EXPECT_EQ(frame->GetWindowText(), L"Untitled - Fwtest");
    EXPECT_EQ(tool.top, 0);
    EXPECT_EQ(tool.Width(), client.Width());
    EXPECT_EQ(status.bottom, client.bottom);  // first bottom bar at the very bottom
    EXPECT_EQ(com.bottom, status.top);        // the next one above it
    EXPECT_EQ(com.Height(), 60);
    // From top to bottom come toolbar, list, sizing bar and status bar, each edge touching the
    // next, so no height is left uncovered.
    EXPECT_EQ(list.top, tool.bottom);
    EXPECT_EQ(list.bottom, com.top);
    // The sizing bar gives its client area to its child.
    EXPECT_EQ(frame->comEdit.GetWindowRect().Size().cx, frame->comBar.GetClientRect().Width());

    view->Invalidate();
    // UpdateWindow has the paint done before it returns, so the counters can be read at once.
    // Three rows need at least three draws.
    view->UpdateWindow();
    EXPECT_GE(view->draws, 3);
    EXPECT_GE(view->measures, 1);
    CRect row;
    ASSERT_TRUE(view->GetListCtrl().GetItemRect(0, &row, LVIR_BOUNDS));
    EXPECT_EQ(row.Height(), 24);
    wchar_t heading[32] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
    column.pszText = heading;
    column.cchTextMax = 32;
    ASSERT_TRUE(view->GetListCtrl().GetColumn(1, &column));
    EXPECT_STREQ(heading, L"Status");
    EXPECT_EQ(column.cx, 200);
    // The format can carry image and other flags beside the alignment, so it is masked before the
    // comparison.
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);

    // Hiding a bar gives its room to the view.
    frame->ShowControlBar(&frame->comBar, false);
    // The status rectangle was taken before the bar was hidden. The status bar stays put, so the
    // list grows down by the sizing bar's 60 pixels.
    EXPECT_EQ(ChildRect(*view).bottom, status.top);
}

TEST_F(FrameTest, ScreenshotOfTheFrame) {
    view->Invalidate();
    frame->UpdateWindow();
    PumpMessages();
    wchar_t dir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, dir);
    const CString path = CString(dir) + L"\\ui_frame.bmp";
    ASSERT_TRUE(FwSaveWindowBitmap(frame->m_hWnd, path.c_str()));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BITMAPFILEHEADER bfh{};
    BITMAPINFOHEADER bih{};
    DWORD done = 0;
    ReadFile(h, &bfh, sizeof(bfh), &done, nullptr);
    ReadFile(h, &bih, sizeof(bih), &done, nullptr);
    // The pixels are read straight after the two headers, which fits a 24-bit bitmap without a
    // colour table. biSizeImage must hold the byte count, or the buffer would be empty and the
    // colour not found.
    std::vector<unsigned char> pixels(bih.biSizeImage);
    ReadFile(h, pixels.data(), bih.biSizeImage, &done, nullptr);
    CloseHandle(h);
    EXPECT_EQ(bfh.bfType, 0x4D42);
    EXPECT_EQ(bih.biWidth, 640);
    EXPECT_EQ(bih.biHeight, 420);
    // The owner-drawn rows' colours are in the picture.
    bool foundRowColour = false;
    // Each pixel takes three bytes. A row of 640 * 3 = 1920 bytes is a multiple of four and needs
    // no padding, so the triples stay aligned. Adding 2 to i, rather than subtracting it from the
    // size, avoids wrapping round on an empty buffer.
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        // Bitmaps store blue first, so RGB(200, 230, 255) appears as 255, 230, 200.
        if (pixels[i] == 255 && pixels[i + 1] == 230 && pixels[i + 2] == 200) {
            foundRowColour = true;
            break;
        }
    }
    EXPECT_TRUE(foundRowColour);
}

TEST_F(FrameTest, MenuPopUpAsksTheUpdateHandlers) {
    HMENU file = GetSubMenu(frame->GetMenu(), 0);
    ASSERT_NE(file, nullptr);
    // Sending the message directly brings the item states up to date without opening the menu,
    // which would wait for input in a loop of its own.
    frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), MAKELPARAM(0, FALSE));
    struct {
        UINT id;
        bool enabled;
        bool checked;
    } expected[] = {
        {ID_FILE_NEW, true, false},       // the application's handler
        {ID_CMD_ENABLED, true, false},    // update handler enables
        {ID_CMD_CHECKED, true, true},     // update handler checks
        {ID_CMD_DISABLED, false, false},  // update handler disables
        {ID_CMD_NOHANDLER, false, false}, // no handler at all
        {ID_CMD_PLAIN, true, false},      // a command handler only
    };
    for (const auto& e : expected) {
        const UINT state = GetMenuState(file, e.id, MF_BYCOMMAND);
        EXPECT_EQ((state & MF_GRAYED) == 0, e.enabled) << e.id;
        EXPECT_EQ((state & MF_CHECKED) != 0, e.checked) << e.id;
    }
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_CMD_PLAIN, 0), 0);
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_CMD_ENABLED, 1), 0);  // accelerator form
    // One run each shows that preparing the menu asked the update handlers without running the
    // commands.
    EXPECT_EQ(frame->plainRuns, 1);
    EXPECT_EQ(frame->enabledRuns, 1);
}

TEST_F(FrameTest, IdlePassUpdatesBarButtonsAndBarClicksReachTheFrame) {
    theApp.OnIdle(0);
    // Dialog bar: a button without a handler is disabled, one with a handler enabled.
    EXPECT_FALSE(IsWindowEnabled(frame->statusBar.GetDlgItem(IDC_BAR_CLEAR)));
    EXPECT_TRUE(IsWindowEnabled(frame->statusBar.GetDlgItem(IDC_BAR_AUTO)));
    // Toolbar buttons follow the same handlers as the menu.
    EXPECT_TRUE(frame->toolbar.SendMessage(TB_ISBUTTONENABLED, ID_CMD_ENABLED));
    EXPECT_TRUE(frame->toolbar.SendMessage(TB_ISBUTTONCHECKED, ID_CMD_CHECKED));
    EXPECT_FALSE(frame->toolbar.SendMessage(TB_ISBUTTONENABLED, ID_CMD_NOHANDLER));
    // An automatic check box without a handler is read where it matters: it stays usable.
    EXPECT_TRUE(IsWindowEnabled(frame->statusBar.GetDlgItem(IDC_BAR_UNHANDLED)));
    EXPECT_EQ(frame->statusBar.GetDlgItemText(IDC_BAR_EDIT), L"0");

    HWND check = frame->statusBar.GetDlgItem(IDC_BAR_AUTO);
    // BM_CLICK makes the automatic check box toggle itself and notify its parent, the dialog bar.
    // The frame's count shows that the bar passed the command on.
    SendMessageW(check, BM_CLICK, 0, 0);
    EXPECT_EQ(frame->autoClicks, 1);
    EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    // A toolbar button click is a command of the frame.
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(ID_CMD_ENABLED, BN_CLICKED), reinterpret_cast<LPARAM>(frame->toolbar.m_hWnd));
    EXPECT_EQ(frame->enabledRuns, 1);
    // The click raised enabledRuns from 0 to 1, but the edit gets its text from an update handler,
    // so another pass must run before it shows "1".
    theApp.OnIdle(0);
    EXPECT_EQ(frame->statusBar.GetDlgItemText(IDC_BAR_EDIT), L"1");
}

TEST_F(FrameTest, MessageLoopRunsTheIdlePassWhenTheQueueIsEmpty) {
    HWND clear = frame->statusBar.GetDlgItem(IDC_BAR_CLEAR);
    // Enabled by hand first, so that finding it disabled later proves a pass inside Run did it.
    EnableWindow(clear, TRUE);
    std::vector<long> counts;
    theApp.idleHook = [&](long count) {
        counts.push_back(count);
        // The quit code 3 comes back as Run's result. The hook follows the base pass, so the
        // button is already updated when the loop ends.
        if (count == 0) PostQuitMessage(3);
    };
    EXPECT_EQ(theApp.Run(), 3);
    theApp.idleHook = nullptr;
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts[0], 0);
    EXPECT_FALSE(IsWindowEnabled(clear));  // updated by the idle pass
}

TEST_F(FrameTest, AMessageArrivingAfterTheIdlePassEndedStartsTheNextPass) {
    // The loop's last message before the pass is a paint, which starts no pass of its own;
    // the message that wakes the loop afterwards must be judged by itself.
    view->Invalidate();
    int passes = 0;
    // Pass 1 begins with count 0 and sets passes to 1; its call with count 1 posts WM_NULL, which
    // does nothing but wake the loop. That must start pass 2, where count 0 raises passes to 2 and
    // quits with 5.
    theApp.idleHook = [&](long count) {
        if (count == 0 && ++passes == 2) PostQuitMessage(5);
        if (count == 1 && passes == 1) PostMessageW(frame->m_hWnd, WM_NULL, 0, 0);
    };
    // Ends the loop should no second pass come.
    struct Fallback {
        static void CALLBACK Quit(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(9); }
    };
    // Without a window the id argument is ignored, and the returned id is the one to kill. If no
    // second pass comes, the timer ends the loop with 9 and the test fails instead of hanging.
    const UINT_PTR fallback = SetTimer(nullptr, 0, 300, &Fallback::Quit);
    EXPECT_EQ(theApp.Run(), 5);
    KillTimer(nullptr, fallback);
    theApp.idleHook = nullptr;
    EXPECT_EQ(passes, 2);
}

TEST_F(FrameTest, SizingBarDragsItsInnerEdgeAndClosesFromItsCloseBox) {
    CSizingControlBar& bar = frame->comBar;
    const CRect before = bar.GetWindowRect();
    // Docked at the bottom: the top edge sizes the bar.
    CPoint edge(before.CenterPoint().x, before.top + 1);
    EXPECT_EQ(bar.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(edge.x, edge.y)), HTTOP);
    bar.SendMessage(WM_NCLBUTTONDOWN, HTTOP, MAKELPARAM(edge.x, edge.y));
    CPoint moved(edge.x, edge.y - 30);
    // The non-client messages carry screen coordinates, but WM_MOUSEMOVE and WM_LBUTTONUP carry
    // client ones, so the point is converted before it is sent.
    bar.ScreenToClient(&moved);
    bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(moved.x, moved.y));
    bar.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(moved.x, moved.y));
    // Moving the top edge up by 30 pixels makes a bar of 60 pixels 90 high, and the view gives up
    // that room.
    EXPECT_EQ(bar.GetWindowRect().Height(), before.Height() + 30);
    EXPECT_EQ(ChildRect(*view).bottom, ChildRect(bar).top);

    // The close box sits in the caption band along the left edge.
    CPoint box(bar.GetWindowRect().left + 6, bar.GetWindowRect().top + 8 + 5);
    ASSERT_EQ(bar.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(box.x, box.y)), HTCLOSE);
    bar.SendMessage(WM_NCLBUTTONDOWN, HTCLOSE, MAKELPARAM(box.x, box.y));
    EXPECT_TRUE(bar.IsWindowVisible());
    // Pressing the close box must not close the bar; releasing it does. The bar is then hidden,
    // and its window still exists.
    bar.SendMessage(WM_NCLBUTTONUP, HTCLOSE, MAKELPARAM(box.x, box.y));
    EXPECT_FALSE(bar.IsWindowVisible());
    EXPECT_TRUE(IsWindow(bar.m_hWnd));
}

// A child wrapper that counts reflected changes and deletes itself with its window.
class SelfDeletingEdit : public CEdit {
public:
    // Static, because the object has deleted itself by the time the test reads these results.
    static int changes;
    static bool deleted;
    bool OnChildNotify(UINT msg, WPARAM wParam, LPARAM, LRESULT*) override {
        if (msg == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) {
            ++changes;
            // Returning true marks the notification as handled, so the parent's own EN_CHANGE
            // handler is not run.
            return true;
        }
        return false;
    }
    void PostNcDestroy() override {
        deleted = true;
        // This needs an object made with new, and nothing may use its members afterwards.
        delete this;
    }
};
int SelfDeletingEdit::changes = 0;
bool SelfDeletingEdit::deleted = false;

class ParentWnd : public CWnd {
public:
    int parentSawChange = 0;
    // The tests give the child edit the id 7, so this handler would count the change if the child
    // did not take it.
    ParentWnd() { OnControl(7, EN_CHANGE, [this] { ++parentSawChange; }); }
};

TEST(FrameworkWindows, ReflectionReachesTheChildAndChildrenDeleteThemselves) {
    ParentWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"parent", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0));
    auto* edit = new SelfDeletingEdit;
    ASSERT_TRUE(edit->CreateEx(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 20), &parent, 7));
    edit->SetWindowText(L"changed");
    EXPECT_EQ(SelfDeletingEdit::changes, 1);
    EXPECT_EQ(parent.parentSawChange, 0);  // the child took it
    // Destroying the parent destroys its child windows too, and the edit deletes itself in
    // PostNcDestroy, so the test must not delete it.
    parent.DestroyWindow();
    EXPECT_TRUE(SelfDeletingEdit::deleted);
    EXPECT_EQ(parent.m_hWnd, nullptr);
}

// Objects of a class that uses this storage live in one buffer; deleting one counts the delete and
// fills the buffer with a mark, so that a test sees anything written into the object afterwards.
template <class Tag>
struct MarkedStorage {
    // Static memory can still be read after the delete, which freed heap memory cannot. Each Tag
    // has one buffer with room for one object at a time, so a second allocation overwrites the
    // first.
    alignas(16) static inline unsigned char bytes[4096];
    static inline size_t size = 0;
    static inline int deletes = 0;
    static void* Allocate(size_t n) {
        if (n > sizeof(bytes)) abort();
        size = n;
        // The count restarts with each allocation, so 1 means exactly one delete since the latest
        // object was made.
        deletes = 0;
        memset(bytes, 0, n);
        return bytes;
    }
    static void Release(void* p, size_t n) {
        ++deletes;
        // This runs after the destructor, so the mark covers the destructor's own writes and later
        // ones stand out.
        memset(p, 0xDD, n);
    }
    static bool UntouchedSinceDelete() {
        // Looks at just the bytes of the latest object. A late read, or a late write of the mark's
        // own value, goes unnoticed.
        for (size_t i = 0; i < size; ++i) {
            if (bytes[i] != 0xDD) return false;
        }
        return true;
    }
};
// Using the class itself as Tag gives it a buffer of its own. The sized delete receives the
// object's size, so the whole object is marked.
#define MARKED_STORAGE(Tag)                                                             \
    static void* operator new(size_t n) { return MarkedStorage<Tag>::Allocate(n); } \
    static void operator delete(void* p, size_t n) { MarkedStorage<Tag>::Release(p, n); }

// The in-place editor pattern: on losing the focus it destroys its window and deletes itself.
class ClosingEdit : public CEdit {
public:
    MARKED_STORAGE(ClosingEdit)
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_KILLFOCUS) {
            // PostNcDestroy deletes this object before DestroyWindow returns, so the handler
            // leaves at once without using a member or calling the base class.
            DestroyWindow();
            return 0;
        }
        return CEdit::WindowProc(msg, wParam, lParam);
    }
    void PostNcDestroy() override { delete this; }
};

TEST(FrameworkWindows, AnObjectThatDestroysItselfInAHandlerIsNotTouchedAfterwards) {
    ParentWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"parent", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0));
    auto* edit = new ClosingEdit;
    ASSERT_TRUE(edit->CreateEx(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 20), &parent, 7));
    // The handle is copied first, because edit points to a deleted object once the message has
    // been handled.
    const HWND h = edit->m_hWnd;
    SendMessageW(h, WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(MarkedStorage<ClosingEdit>::deletes, 1);
    EXPECT_TRUE(MarkedStorage<ClosingEdit>::UntouchedSinceDelete());
    // Nor is it offered later as the window under creation.
    EXPECT_NE(FwLastCreatedWnd(), reinterpret_cast<CWnd*>(MarkedStorage<ClosingEdit>::bytes));
    parent.DestroyWindow();
}

// A frame and a view whose creation can be made to fail at each step.
enum class FailAt { PreCreate, FrameCreate, ViewCreate };
// The frame and view read this while they are being created, so it must be set before the document
// is opened.
FailAt g_failAt = FailAt::FrameCreate;

class FailingView : public CListView {
public:
    MARKED_STORAGE(FailingView)
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_CREATE && g_failAt == FailAt::ViewCreate) return -1;
        return CListView::WindowProc(msg, wParam, lParam);
    }
};

class FailingFrame : public CFrameWnd {
public:
    MARKED_STORAGE(FailingFrame)
    bool PreCreateWindow(CREATESTRUCTW& cs) override { return g_failAt != FailAt::PreCreate; }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_CREATE && g_failAt == FailAt::FrameCreate) return -1;
        return CFrameWnd::WindowProc(msg, wParam, lParam);
    }
};

TEST(FrameworkWindows, AFrameOrViewThatFailsToBeCreatedIsDeletedOnce) {
    for (FailAt at : {FailAt::PreCreate, FailAt::FrameCreate, FailAt::ViewCreate}) {
        SCOPED_TRACE(static_cast<int>(at));
        g_failAt = at;
        // Allocate resets this count only when a view is made, and a round that fails earlier may
        // make none, so it is cleared by hand.
        MarkedStorage<FailingView>::deletes = 0;
        CSingleDocTemplate tmpl(IDR_TESTFRAME, [] { return new CDocument; }, [] { return new FailingFrame; },
                                [] { return new FailingView; });
        EXPECT_EQ(tmpl.OpenDocumentFile(nullptr), nullptr);
        EXPECT_EQ(tmpl.GetFrame(), nullptr);
        // A second delete, say one by the dying window and one by the code that sees the creation
        // fail, would make this 2.
        EXPECT_EQ(MarkedStorage<FailingFrame>::deletes, 1);
        EXPECT_TRUE(MarkedStorage<FailingFrame>::UntouchedSinceDelete());
        if (at == FailAt::ViewCreate) {
            EXPECT_EQ(MarkedStorage<FailingView>::deletes, 1);
            EXPECT_TRUE(MarkedStorage<FailingView>::UntouchedSinceDelete());
        }
    }
    PumpMessages();
}

TEST(FrameworkPrompts, MessageBoxIsAnsweredByTheTest) {
    MessageBoxRecorder recorder(IDCANCEL);
    EXPECT_EQ(FwAppMessageBox(L"Import file fail!", MB_OKCANCEL | MB_ICONSTOP), IDCANCEL);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].text, L"Import file fail!");
    // The call passes no caption; the expected one is the name given to theApp.
    EXPECT_EQ(recorder.seen[0].caption, L"Fwtest");
    EXPECT_EQ(recorder.seen[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONSTOP));
}

TEST(FrameworkPrompts, FileDialogsAndFolderBrowsingAreAnsweredByTheTest) {
    std::vector<FwFileDialogRequest> files;
    FwPromptResponder responder;
    responder.fileDialog = [&](const FwFileDialogRequest& r, CString& path) {
        files.push_back(r);
        if (!r.open) return false;  // the person cancels the save dialog
        path = L"C:\\data\\pack.upd";
        return true;
    };
    responder.browseFolder = [](const FwFolderRequest& r, CString& folder) {
        folder = L"C:\\out";
        return r.title == L"Choose";
    };
    FwSetPromptResponder(responder);
    CString path;
    EXPECT_TRUE(FwFileDialog({true, L"Update (*.upd)|*.upd||", L"upd", L"", OFN_FILEMUSTEXIST, nullptr}, path));
    EXPECT_EQ(path, L"C:\\data\\pack.upd");
    CString saved = L"unchanged";
    EXPECT_FALSE(FwFileDialog({false, L"", L"img", L"burnA.img", OFN_OVERWRITEPROMPT, nullptr}, saved));
    EXPECT_EQ(saved, L"unchanged");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].initialName, L"burnA.img");
    CString folder;
    EXPECT_TRUE(FwBrowseForFolder(nullptr, L"Choose", folder));
    EXPECT_EQ(folder, L"C:\\out");
    // The responder outlasts the call that sets it, and its file lambda refers to the local
    // vector, so it is replaced before the test returns.
    FwSetPromptResponder({});
}

}  // namespace
