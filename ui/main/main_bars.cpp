/*
 * Paints and lays out the bars around the main window and fills in their texts. MyCDialogBar lets
 * its base class handle colour, paint and draw-item messages first and then puts its own result on
 * top. CCoolBar takes a band off its client area in NcCalcClient and stores the close box
 * rectangle there; painting, hit testing and the idle pass all work from that rectangle. The idle
 * pass repaints the band when the hot, pushed or focus state changes. The COM edits belong to the
 * bar, which lays them out after creating them and again on WM_SIZE.
 */
#include "main_bars.h"

#include "fw_frame.h"
#include "main_bars_res.h"

namespace {

// Status bar controls and their catalogue texts.
constexpr struct {
    int control;
    int text;
} kStatusBarTexts[] = {
    {IDC_CURRENT_LINK_LABEL, 31}, {IDC_AVAILABLE_LINK_LABEL, 32}, {IDC_BURN_COUNT_LABEL, 33},
    {IDC_TOTAL_PASS_LABEL, 34},   {IDC_TOTAL_FAIL_LABEL, 35},     {IDC_CLEAR_COUNTERS, 36},
    {IDC_BURN_STATE_GROUP, 37},   {IDC_USB_NUM_LABEL, 38},        {IDC_UDISK_NUM_LABEL, 39},
    {IDC_AUTO_BURN, 40},          {IDC_UDISK_BURN, 41},           {IDC_ONLINE_IMAGE, 42},
};
// Catalogue numbers by button position; ApplyToolbarTexts loops over exactly four, so a further
// button needs both changed.
constexpr int kToolbarTexts[4] = {18, 19, 20, 21};
constexpr size_t kButtonTextChars = 260;

// The WM_CTLCOLOR messages have consecutive numbers from the message box to the static control, so
// one range check covers them all.
bool IsCtlColor(UINT msg) { return msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC; }

}  // namespace

bool PaintBanner(HDC dc, const RECT& client) {
    CBitmap picture;
    if (!picture.LoadBitmap(IDB_BANNER)) return false;
    const CSize size = picture.GetSize();
    CMemoryDC source(dc);
    source.SelectBitmap(picture);
    CDC out(dc);
    // HALFTONE blends source pixels when the picture is scaled. Windows requires the brush origin
    // to be set again after choosing this mode, otherwise brushes can be misaligned.
    const int oldMode = out.SetStretchBltMode(HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
    // A client area 1000 pixels wide puts the picture at 100 from its left edge; one 600 wide puts
    // it at -100, so both ends are cut equally.
    const int width = client.right - client.left, height = client.bottom - client.top;
    out.StretchBlt(client.left + (width - kBannerWidth) / 2, client.top + (height - kBannerHeight) / 2, kBannerWidth,
                   kBannerHeight, source, 0, 0, size.cx, size.cy, SRCCOPY);
    out.SetStretchBltMode(oldMode);
    return true;
}

void DrawUpdateButton(HDC dc, const RECT& rect, bool pressed, const wchar_t* text, COLORREF back) {
    CDC out(dc);
    out.Draw3dRect(rect, RGB(255, 255, 255), RGB(0, 0, 0));
    // The edge is drawn one pixel further in, so that the outer 3D frame stays visible around it.
    CRect inner = rect;
    inner.DeflateRect(1, 1);
    out.FillSolidRect(inner, back);
    out.DrawEdge(inner, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    const COLORREF oldBack = out.SetBkColor(back);
    const COLORREF oldText = out.SetTextColor(kBarTextColour);
    CRect area = rect;
    out.DrawText(text, area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    out.SetTextColor(oldText);
    out.SetBkColor(oldBack);
}

// ---- MyCDialogBar ----

MyCDialogBar::MyCDialogBar() { m_brush.CreateSolidBrush(m_back); }

LRESULT MyCDialogBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (IsCtlColor(msg)) {
        // The base class goes first so that the colours set below are the ones left in the device
        // context.
        CDialogBar::WindowProc(msg, wParam, lParam);
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetBkColor(dc, m_back);
        ::SetTextColor(dc, m_text);
        ::SetTextAlign(dc, TA_LEFT | TA_TOP);
        // Windows paints the control's background with the returned brush after this call ends, so
        // the brush has to be a member and not a local.
        return reinterpret_cast<LRESULT>(static_cast<HBRUSH>(m_brush));
    }
    if (msg == WM_PAINT) {
        const LRESULT result = CDialogBar::WindowProc(msg, wParam, lParam);
        // The picture goes on after the base class has painted, or the background would cover it.
        // Only the flag value 1 turns it on.
        if (m_banner == 1) {
            CClientDC dc(m_hWnd);
            PaintBanner(dc, GetClientRect());
        }
        return result;
    }
    if (msg == WM_DRAWITEM) {
        const LRESULT result = CDialogBar::WindowProc(msg, wParam, lParam);
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // Other owner-drawn controls keep the base class's drawing and answer.
        if (dis->CtlID != IDC_UPDATE_BUTTON) return result;
        // The size passed to GetWindowTextW counts the terminating null, so up to 260 characters
        // of the caption are shown.
        wchar_t text[kButtonTextChars + 1] = {};
        ::GetWindowTextW(dis->hwndItem, text, int(kButtonTextChars + 1));
        DrawUpdateButton(dis->hDC, dis->rcItem, (dis->itemState & ODS_SELECTED) != 0, text, m_back);
        return TRUE;
    }
    return CDialogBar::WindowProc(msg, wParam, lParam);
}

// ---- CCoolBar ----

CCoolBar::CCoolBar() {
    m_dwSCBStyle &= ~SCBS_EDGEALL;
    m_dwSCBStyle |= SCBS_SIZECHILD;
    // Keeps the base class's gripper size equal to m_captionBand, the band NcCalcClient takes.
    m_cyGripper = kCaptionBand;
}

bool CCoolBar::Create(const wchar_t* title, CWnd* parent, CSize size, bool hasGripper, UINT id, DWORD style) {
    // Stored before the window exists, so notifications sent during creation already have a
    // target.
    m_notifyWnd = parent ? parent->m_hWnd : nullptr;
    return CSizingControlBar::Create(title, parent, size, hasGripper, id, style);
}

void CCoolBar::NcCalcClient(RECT* rc, UINT dockSide) {
    // Taken before the rectangle is changed, because the close box is placed relative to the whole
    // window. With a top band and a width of 200, its left edge is 200 - 12 - 13 = 175.
    const int width = rc->right - rc->left;
    if (!m_hasGripper) {
        // An empty rectangle switches the close box off, since hit testing and the idle pass both
        // check for it.
        m_rcCloseBox = CRect();
        return;
    }
    if (dockSide == CBRS_ALIGN_TOP || dockSide == CBRS_ALIGN_BOTTOM) {
        // A vertical band along the left edge, the close box at its top.
        rc->left += m_captionBand;
        m_closeBox.left = 0;
        m_closeBox.top = 0;
    } else {
        // A horizontal band along the top edge, the close box at its right end.
        rc->top += m_captionBand;
        m_closeBox.left = width - m_captionBand - kCloseBoxSide;
        m_closeBox.top = 0;
    }
    m_rcCloseBox = CRect(m_closeBox.left, m_closeBox.top, m_closeBox.left + kCloseBoxSide,
                         m_closeBox.top + kCloseBoxSide);
}

void CCoolBar::NcPaintGripper(CDC* dc, const CRect& client) {
    if (!m_hasGripper) return;
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
    // Two raised lines, each 3 pixels wide and 3 pixels apart.
    for (int i = 0; i < 2; ++i) {
        // The lines cover pixels 2 to 5 and 8 to 11 of the 12-pixel band. They start below the
        // close box in a vertical band and stop before it in a horizontal one.
        CRect line;
        if (IsHorzDocked())
            line = CRect(client.left - m_captionBand + 2 + i * 6, m_rcCloseBox.bottom + 2,
                         client.left - m_captionBand + 5 + i * 6, client.bottom - 2);
        else
            line = CRect(client.left + 2, client.top - m_captionBand + 2 + i * 6, m_rcCloseBox.left - 4,
                         client.top - m_captionBand + 5 + i * 6);
        dc->Draw3dRect(line, light, shadow);
    }
    // Pushed swaps the two colours of the hot state, which makes the box look sunken.
    if (m_closeBox.pushed) dc->Draw3dRect(m_rcCloseBox, shadow, light);
    else if (m_closeBox.hot) dc->Draw3dRect(m_rcCloseBox, light, shadow);
    CFont marlett;
    // The size is in tenths of a point and shrinks as the resolution grows: 60 at 96 dpi, 30 at
    // 192 dpi. The glyph thus keeps its pixel height and fits the fixed 13-pixel box. The letter
    // "r" is the close cross in Marlett.
    marlett.CreatePointFont(MulDiv(60, 96, dc->GetDeviceCaps(LOGPIXELSX)), L"Marlett", *dc);
    CSelectGuard keep(*dc, marlett);
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    const COLORREF oldColour = dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
    dc->TextOut(m_rcCloseBox.left + 3, m_rcCloseBox.top + 3, L"r");
    dc->SetTextColor(oldColour);
    dc->SetBkMode(oldMode);
}

LRESULT CCoolBar::OnNcHitTest(CPoint screenPt) {
    const LRESULT hit = CSizingControlBar::OnNcHitTest(screenPt);
    if (hit != HTCLIENT && hit != HTCLOSE && hit != HTBORDER) return hit;
    if (!m_rcCloseBox.IsRectEmpty()) {
        const CRect window = GetWindowRect();
        CRect box = m_rcCloseBox;
        // The box is stored relative to the window while the point is in screen coordinates.
        box.OffsetRect(window.left, window.top);
        if (box.PtInRect(screenPt)) return HTCLOSE;
    }
    // The base class may report HTCLOSE for a place outside this bar's own box; that becomes a
    // plain border so it does not close the bar.
    return hit == HTCLOSE ? HTBORDER : hit;
}

void CCoolBar::OnUpdateCmdUI(CFrameWnd*, bool) {
    if (!m_hWnd || !IsWindowVisible()) return;
    POINT cursor;
    ::GetCursorPos(&cursor);
    CRect box = m_rcCloseBox;
    const CRect window = GetWindowRect();
    box.OffsetRect(window.left, window.top);
    const bool hot = !box.IsRectEmpty() && box.PtInRect(cursor);
    const bool pushed = hot && (::GetKeyState(VK_LBUTTON) & 0x8000) != 0;
    HWND focus = ::GetFocus();
    // Focus in one of the COM edits counts as focus of the bar.
    const bool focused = focus != nullptr && (focus == m_hWnd || ::IsChild(m_hWnd, focus));
    if (hot != m_closeBox.hot || pushed != m_closeBox.pushed || focused != m_focus) {
        m_closeBox.hot = hot;
        m_closeBox.pushed = pushed;
        m_focus = focused;
        NcPaint();
    }
}

bool CCoolBar::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (m_notifyWnd) ::SendMessageW(m_notifyWnd, WM_NOTIFY, wParam, lParam);
    *result = 0;
    return true;
}

bool CCoolBar::SetComPorts(bool open, unsigned count, unsigned base) {
    // The windows go before their objects are released, and a repeated call starts from an empty
    // list.
    for (auto& edit : m_edits)
        if (edit->m_hWnd) edit->DestroyWindow();
    m_edits.clear();
    if (!open || count == 0 || !m_hWnd) return false;
    // Created once and kept as a member, because a control uses the font handle it is given
    // without copying it.
    if (!m_editFont.GetSafeHandle()) m_editFont.CreatePointFont(90, m_fontName.c_str());
    for (unsigned i = 0; i < count; ++i) {
        auto edit = std::make_unique<CMyEdit>();
        // With base 5 and count 3 the edits read COM 5, COM 6 and COM 7. If one cannot be created,
        // the loop stops and those already made stay.
        const CString text = FormatString(L" COM %u ", base + i);
        if (!edit->CreateEx(WS_EX_STATICEDGE, L"EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | ES_READONLY,
                            CRect(0, 0, 10, 10), this, 1000 + i))
            break;
        edit->SetFont(m_editFont);
        m_edits.push_back(std::move(edit));
    }
    const CRect client = GetClientRect();
    LayoutEdits(client.Width(), client.Height());
    return !m_edits.empty();
}

void CCoolBar::LayoutEdits(int width, int height) {
    const int n = int(m_edits.size());
    if (n == 0) return;
    // Side by side when docked at the top or bottom, one above the other on the left or right.
    for (int i = 0; i < n; ++i) {
        // Each cell ends where the next begins, so rounding leaves no gap: 100 pixels for three
        // edits gives 0-33, 33-66 and 66-100.
        CRect cell = IsHorzDocked() ? CRect(width * i / n, 0, width * (i + 1) / n, height)
                                    : CRect(0, height * i / n, width, height * (i + 1) / n);
        m_edits[size_t(i)]->MoveWindow(cell);
    }
}

LRESULT CCoolBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // With edits present the size message ends here; without them the base class handles it.
    if (msg == WM_SIZE && !m_edits.empty()) {
        LayoutEdits(LOWORD(lParam), HIWORD(lParam));
        return 0;
    }
    return CSizingControlBar::WindowProc(msg, wParam, lParam);
}

void CCoolBar::Toggle() {
    if (!m_frame) return;
    m_frame->ShowControlBar(this, !IsVisible());
}

bool CCoolBar::HideOnEscape(const MSG* msg) {
    // False leaves the key to the caller, so Escape is not swallowed while the bar is hidden.
    if (msg->message != WM_KEYDOWN || msg->wParam != VK_ESCAPE || !IsVisible() || !m_frame) return false;
    m_frame->ShowControlBar(this, false);
    return true;
}

// ---- texts ----

void ApplyStatusBarTexts(CWnd& statusBar, const CLang& lang) {
    for (const auto& item : kStatusBarTexts) statusBar.SetDlgItemText(item.control, lang.GetString(item.text).c_str());
}

void ApplyToolbarTexts(CToolBar& toolbar, const CLang& lang) {
    for (int i = 0; i < 4; ++i) toolbar.SetButtonText(i, lang.GetString(kToolbarTexts[i]).c_str());
    toolbar.SetSizes(CSize(60, 60), CSize(32, 36));
}
