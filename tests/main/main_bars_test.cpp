// The main window's bars in a frame: colours of the blue bars' children, the Next/Exit button and the
// banner drawn into memory DCs, the COM bar's close box, edits, toggling and Escape, and the catalogue
// texts of the status bar and toolbar.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "fw_app.h"
#include "fw_frame.h"
#include "fw_ids.h"
#include "main_bars.h"
#include "main_bars_res.h"

namespace {

// Shared by the fixture's tests: SetUp registers the document template on it once, OnFileNew then
// builds a new BarsFrame for each test, and the fixture reaches that frame through m_pMainWnd.
CWinApp theApp(L"Bars test");

// A real frame carrying the bars under test. They are created as its children while it handles
// WM_CREATE, so once OnFileNew returns a frame, all of them exist.
class BarsFrame : public CFrameWnd {
public:
    MyCDialogBar banner, message, button;
    CDialogBar status;
    CToolBar toolbar;
    CCoolBar com;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg != WM_CREATE) return CFrameWnd::WindowProc(msg, wParam, lParam);
        const LRESULT r = CFrameWnd::WindowProc(msg, wParam, lParam);
        // Set before Create, so the bar already knows it is the banner when its window receives
        // its first messages.
        banner.SetBanner(1);
        // The chain stops at the first bar that cannot be created. Returning -1 from WM_CREATE
        // makes Windows destroy the frame, so a test does not run with some bars missing. The
        // three dialog bars take distinct ids counted up from FW_IDW_DIALOGBAR.
        if (!status.Create(this, IDD_STATUS_BAR, WS_VISIBLE | CBRS_BOTTOM, FW_IDW_STATUS_BAR) ||
            !com.Create(L"COM Bar", this, CSize(200, 150), true, IDW_COM_BAR) ||
            !toolbar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP) ||
            !toolbar.LoadToolBar(IDR_MAIN_TOOLBAR) ||
            !banner.Create(this, IDD_BANNER_BAR, WS_VISIBLE | CBRS_TOP, FW_IDW_DIALOGBAR + 1) ||
            !message.Create(this, IDD_MESSAGE_BAR, WS_VISIBLE | CBRS_TOP, FW_IDW_DIALOGBAR + 2) ||
            !button.Create(this, IDD_BUTTON_BAR, WS_VISIBLE | CBRS_BOTTOM, FW_IDW_DIALOGBAR + 3))
            return -1;
        return r;
    }
};

// A memory surface whose pixels the test reads.
class Surface {
public:
    // The bitmap is made compatible with the screen because a new memory DC holds only a one-pixel
    // monochrome bitmap, and one compatible with that would lose the colours. Filling with kPaper
    // lets a test tell painted pixels from untouched ones.
    Surface(int width, int height) : m_dc(nullptr) {
        HDC screen = GetDC(nullptr);
        m_bitmap.CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        m_dc.SelectBitmap(m_bitmap);
        m_dc.FillSolidRect(CRect(0, 0, width, height), kPaper);
    }
    HDC dc() { return m_dc; }
    COLORREF At(int x, int y) { return GetPixel(m_dc, x, y); }
    static constexpr COLORREF kPaper = RGB(1, 2, 3);

private:
    // Declared before m_dc so that it is destroyed after it: GDI does not delete a bitmap while a
    // DC still has it selected.
    CBitmap m_bitmap;
    CMemoryDC m_dc;
};

class BarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        lang.SetUserLanguage(LANG_ENGLISH);
        lang.LoadDefaultTexts();
        // theApp outlives each test, so the template is added only by the first one; a second
        // would register the same document type again.
        if (!theApp.GetDocTemplate())
            theApp.AddDocTemplate(std::make_unique<CSingleDocTemplate>(
                1, [] { return new CDocument; }, [] { return new BarsFrame; }, [] { return new CListView; }));
        theApp.OnFileNew();
        // Null when no frame was made. The assertion then skips the test body, but TearDown still
        // runs, which is why it checks the window pointer.
        frame = dynamic_cast<BarsFrame*>(theApp.m_pMainWnd);
        ASSERT_NE(frame, nullptr);
        // A fixed size gives the docked bars a known room; pumping lets pending messages be
        // handled before a test measures or sends anything.
        frame->SetWindowPos(nullptr, 0, 0, 800, 600, SWP_NOZORDER);
        Pump();
    }
    // Destroying the main window can leave a WM_QUIT in the thread's queue. Pump drops those it
    // meets and the filtered peek takes one still pending, so the next test starts with a clear
    // queue.
    void TearDown() override {
        if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
        Pump();
        MSG quit;
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    CLang lang;
    BarsFrame* frame = nullptr;
};

// The colour message is sent by hand with a memory DC, because the handler's settings stay on that
// DC and can be read back after the call.
TEST_F(BarsTest, BlueBarsPaintTheirChildrenWhiteOnBlue) {
    HWND line = frame->message.GetDlgItem(IDC_UPDATE_MESSAGE);
    ASSERT_NE(line, nullptr);
    Surface s(4, 4);
    const auto brush = reinterpret_cast<HBRUSH>(
        frame->message.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(s.dc()), reinterpret_cast<LPARAM>(line)));
    EXPECT_EQ(brush, frame->message.BackBrush());
    EXPECT_EQ(GetTextColor(s.dc()), kBarTextColour);
    EXPECT_EQ(GetBkColor(s.dc()), kBarBackColour);
    // Both constants are zero, so this checks that no other alignment bit is set.
    EXPECT_EQ(GetTextAlign(s.dc()), UINT(TA_LEFT | TA_TOP));
    LOGBRUSH info = {};
    GetObjectW(brush, sizeof info, &info);
    EXPECT_EQ(info.lbColor, kBarBackColour);
    // The plain status bar keeps the system's colours.
    HWND label = frame->status.GetDlgItem(IDC_CURRENT_LINK_LABEL);
    EXPECT_NE(reinterpret_cast<HBRUSH>(frame->status.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(s.dc()),
                                                                 reinterpret_cast<LPARAM>(label))),
              frame->message.BackBrush());
}

TEST_F(BarsTest, TheNextButtonIsSunkenWhilePressedAndRaisedOtherwise) {
    HWND button = frame->button.GetDlgItem(IDC_UPDATE_BUTTON);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
    SetWindowTextW(button, L"Next");
    COLORREF edge[2] = {};
    for (int pressed = 0; pressed < 2; ++pressed) {
        Surface s(80, 24);
        // Filled in as Windows would for an owner-drawn button, but aimed at the memory surface.
        // The bar, as the button's parent, receives it and must return TRUE.
        DRAWITEMSTRUCT dis = {};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = IDC_UPDATE_BUTTON;
        dis.hwndItem = button;
        dis.hDC = s.dc();
        dis.rcItem = CRect(0, 0, 80, 24);
        dis.itemState = pressed ? ODS_SELECTED : 0;
        EXPECT_EQ(frame->button.SendMessage(WM_DRAWITEM, IDC_UPDATE_BUTTON, reinterpret_cast<LPARAM>(&dis)), TRUE);
        EXPECT_EQ(s.At(0, 0), RGB(255, 255, 255));  // the 3D frame: white top-left ...
        EXPECT_EQ(s.At(79, 23), RGB(0, 0, 0));      // ... black bottom-right
        edge[pressed] = s.At(1, 1);                 // the edge's outer top-left line
        EXPECT_EQ(s.At(6, 12), kBarBackColour);
        // The text is white and centred: white pixels on the middle line, none near the ends.
        int white = 0, left = 80, right = 0;
        for (int x = 3; x < 77; ++x)
            for (int y = 3; y < 21; ++y)
                if (s.At(x, y) == RGB(255, 255, 255)) ++white, left = std::min(left, x), right = std::max(right, x);
        EXPECT_GT(white, 10);
        EXPECT_LE(std::abs((left + right) / 2 - 40), 3);
    }
    EXPECT_EQ(edge[0], GetSysColor(COLOR_3DLIGHT));   // raised
    EXPECT_EQ(edge[1], GetSysColor(COLOR_3DSHADOW));  // sunken
}

// Needs no frame, since the painting function takes just a DC and a rectangle. In a bar 100 high
// the banner must cover rows 10 to 89, leaving ten untouched above and below. Where the bar is
// wider, the columns just outside the banner stay paper; where left is zero or negative, the
// banner must reach both edges of the bar.
TEST(Banner, IsCentredAlsoInABarNarrowerThanItself) {
    for (int width : {900, 600}) {
        Surface s(width, 100);
        ASSERT_TRUE(PaintBanner(s.dc(), CRect(0, 0, width, 100)));
        const int left = (width - kBannerWidth) / 2;
        EXPECT_EQ(s.At(width / 2, 9), Surface::kPaper) << width;
        EXPECT_NE(s.At(width / 2, 10), Surface::kPaper) << width;
        EXPECT_NE(s.At(width / 2, 89), Surface::kPaper) << width;
        EXPECT_EQ(s.At(width / 2, 90), Surface::kPaper) << width;
        if (left > 0) {
            EXPECT_EQ(s.At(left - 1, 50), Surface::kPaper);
            EXPECT_NE(s.At(left, 50), Surface::kPaper);
            EXPECT_NE(s.At(left + kBannerWidth - 1, 50), Surface::kPaper);
            EXPECT_EQ(s.At(left + kBannerWidth, 50), Surface::kPaper);
        } else {
            EXPECT_NE(s.At(0, 50), Surface::kPaper);
            EXPECT_NE(s.At(width - 1, 50), Surface::kPaper);
        }
    }
}

TEST_F(BarsTest, TheComBarsCloseBoxHidesItOnlyWhenReleasedOverIt) {
    CCoolBar& com = frame->com;
    frame->ShowControlBar(&com, true);
    Pump();
    ASSERT_TRUE(com.IsVisible());
    const CRect window = com.GetWindowRect();
    const CCoolBar::CloseBox& box = com.GetCloseBox();
    // The close box is given relative to the bar's window corner, while non-client mouse messages
    // carry screen coordinates, so the window's position is added. Six pixels further in lands
    // inside the box rather than on its border.
    const CPoint inBox(window.left + box.left + 6, window.top + box.top + 6);
    EXPECT_EQ(com.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(inBox.x, inBox.y)), HTCLOSE);
    const CPoint inClient(window.left + window.Width() / 2, window.top + window.Height() / 2);
    EXPECT_EQ(com.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(inClient.x, inClient.y)), HTCLIENT);

    // The bar acts on the hit code of the release: over the client area nothing happens, over the
    // close box it hides.
    com.SendMessage(WM_NCLBUTTONUP, HTCLIENT, MAKELPARAM(inClient.x, inClient.y));
    EXPECT_TRUE(com.IsVisible());
    com.SendMessage(WM_NCLBUTTONUP, HTCLOSE, MAKELPARAM(inBox.x, inBox.y));
    EXPECT_FALSE(com.IsVisible());

    com.Toggle();
    EXPECT_TRUE(com.IsVisible());
    MSG key = {};
    key.hwnd = frame->m_hWnd;
    key.message = WM_KEYUP;
    key.wParam = VK_ESCAPE;
    // Escape counts on key down alone, and the result tells whether the bar took the key. The
    // message is addressed to the frame, so the bar need not have the focus.
    EXPECT_FALSE(com.HideOnEscape(&key));
    key.message = WM_KEYDOWN;
    EXPECT_TRUE(com.HideOnEscape(&key));
    EXPECT_FALSE(com.IsVisible());
    // From hidden, the first call shows the bar and the second hides it again.
    com.Toggle();
    com.Toggle();
    EXPECT_FALSE(com.IsVisible());
}

TEST_F(BarsTest, TheComBarHoldsOneReadOnlyEditPerPort) {
    CCoolBar& com = frame->com;
    // Three ports counted from 4, so the edits are titled COM 4, COM 5 and COM 6.
    ASSERT_TRUE(com.SetComPorts(true, 3, 4));
    ASSERT_EQ(com.ComEditCount(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        CMyEdit* edit = com.ComEdit(i);
        EXPECT_EQ(edit->GetWindowText(), FormatString(L" COM %u ", unsigned(4 + i)));
        EXPECT_TRUE(edit->GetStyle() & ES_READONLY);
        EXPECT_TRUE(edit->GetExStyle() & WS_EX_STATICEDGE);
        EXPECT_EQ(::GetParent(edit->m_hWnd), com.m_hWnd);
    }
    // Docked at the bottom: side by side, filling the bar.
    frame->ShowControlBar(&com, true);
    Pump();
    const CRect first = com.ComEdit(0)->GetWindowRect(), second = com.ComEdit(1)->GetWindowRect();
    // Window rectangles exclude their right edge, so equal values mean the edits touch without gap
    // or overlap.
    EXPECT_EQ(first.right, second.left);
    EXPECT_EQ(first.top, second.top);
    EXPECT_GT(first.Width(), 10);

    // The handle is kept because the edits are gone after the next call, and only it can show that
    // the window was really destroyed.
    HWND old = com.ComEdit(0)->m_hWnd;
    EXPECT_FALSE(com.SetComPorts(false, 3, 4));
    EXPECT_EQ(com.ComEditCount(), 0u);
    EXPECT_FALSE(IsWindow(old));
    // Switched on but with no ports, the result is false as well.
    EXPECT_FALSE(com.SetComPorts(true, 0, 4));
}

TEST_F(BarsTest, CatalogueTextsOfTheStatusBarAndToolbar) {
    // Each pair is a control id and the catalogue number of its text.
    const std::pair<int, int> controls[] = {{1148, 31}, {1156, 32}, {1154, 33}, {1158, 34}, {1160, 35}, {1159, 36},
                                            {1291, 37}, {1301, 38}, {1052, 39}, {1290, 40}, {1300, 41}, {1266, 42}};
    // Blanked first, so a matching text can only come from ApplyStatusBarTexts and not from the
    // dialog template.
    for (const auto& c : controls) frame->status.SetDlgItemText(c.first, L"");
    ApplyStatusBarTexts(frame->status, lang);
    for (const auto& c : controls)
        EXPECT_EQ(frame->status.GetDlgItemText(c.first), lang.GetString(c.second)) << c.first;

    ASSERT_EQ(frame->toolbar.GetButtonCount(), 4);
    const UINT ids[4] = {ID_TOOLBAR_START, ID_TOOLBAR_SETTING, ID_TOOLBAR_IMPORT, ID_TOOLBAR_EXPORT};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(frame->toolbar.GetItemID(i), ids[i]);
    ApplyToolbarTexts(frame->toolbar, lang);
    for (int i = 0; i < 4; ++i) {
        wchar_t text[64] = {};
        // This message finds the button by command id, not by position, and is given no buffer
        // length, so the buffer must be large enough for the longest label. The labels are
        // catalogue texts 18 to 21 in button order.
        frame->toolbar.SendMessage(TB_GETBUTTONTEXTW, ids[i], reinterpret_cast<LPARAM>(text));
        EXPECT_EQ(CString(text), lang.GetString(18 + i)) << i;
    }
    // The size comes packed in one value, width in the low word and height in the high word.
    const DWORD size = DWORD(frame->toolbar.SendMessage(TB_GETBUTTONSIZE));
    EXPECT_EQ(LOWORD(size), 60);
    EXPECT_EQ(HIWORD(size), 60);
}

}  // namespace
