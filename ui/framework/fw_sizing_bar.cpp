/*
 * Gives a docked bar its own non-client area: a gripper with a close box, and a sizing edge
 * opposite the docked side. NcCalcClient takes the room for both from the client area and stores
 * the close box, which painting and hit testing then read. GetSizingEdgeHit decides from dock side
 * and style which edge exists, and layout, painting, hit testing and dragging all rely on it. A
 * drag changes the stored size and has the frame lay itself out again; CalcFixedLayout reports
 * that size.
 */
#include "fw_sizing_bar.h"

#include <windowsx.h>

#include "fw_frame.h"

// One size is kept for docking at the top or bottom and one for the sides, so a height set by
// dragging in one place does not become the height in the other.
CSizingControlBar::CSizingControlBar() : m_dwSCBStyle(SCBS_EDGEALL), m_szHorz(200, 100), m_szVert(200, 100) {}

bool CSizingControlBar::Create(const wchar_t* title, CWnd* parent, CSize size, bool hasGripper, UINT id, DWORD style) {
    m_szHorz = m_szVert = size;
    m_hasGripper = hasGripper;
    const wchar_t* cls = CWnd::RegisterClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
                                             reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), nullptr);
    // The window styles lie in the high word. The low word carries bar styles such as
    // CBRS_ALIGN_TOP, which a window would take for class-specific bits, so only AttachToFrame
    // receives it.
    const DWORD winStyle = (style & 0xFFFF0000u) | WS_CHILD | WS_CLIPCHILDREN;
    if (!CWnd::CreateEx(0, cls, title, winStyle, CRect(0, 0, size.cx, size.cy), parent, id)) return false;
    AttachToFrame(parent, style);
    return true;
}

CSize CSizingControlBar::CalcFixedLayout(bool stretch, bool horz) {
    CSize s = horz ? m_szHorz : m_szVert;
    // A stretched bar fills the frame along its length: 200 by 100, docked at the top of a client
    // area 800 wide, gives 800 by 100.
    if (stretch && m_frame) {
        CRect client = m_frame->GetClientRect();
        if (horz) s.cx = client.Width();
        else s.cy = client.Height();
    }
    return s;
}

// A bar docked at the top can grow only downwards, so its edge is the bottom one, and likewise for
// the other sides. HTNOWHERE means that there is no edge to draw, hit or drag.
UINT CSizingControlBar::GetSizingEdgeHit() const {
    switch (m_dockSide) {
    case CBRS_ALIGN_TOP:
        return (m_dwSCBStyle & SCBS_EDGEBOTTOM) ? HTBOTTOM : HTNOWHERE;
    case CBRS_ALIGN_BOTTOM:
        return (m_dwSCBStyle & SCBS_EDGETOP) ? HTTOP : HTNOWHERE;
    case CBRS_ALIGN_LEFT:
        return (m_dwSCBStyle & SCBS_EDGERIGHT) ? HTRIGHT : HTNOWHERE;
    case CBRS_ALIGN_RIGHT:
        return (m_dwSCBStyle & SCBS_EDGELEFT) ? HTLEFT : HTNOWHERE;
    default:
        return HTNOWHERE;
    }
}

// Shrinks rc from the window to the client rectangle. dockSide has to equal m_dockSide, since the
// edge below is chosen from the member. The close box is stored relative to the window's corner:
// in a side-docked bar 200 wide its left is 200 - 13 - 2 = 185.
void CSizingControlBar::NcCalcClient(RECT* rc, UINT dockSide) {
    const CRect window(*rc);
    if (m_hasGripper) {
        const bool horz = dockSide == CBRS_ALIGN_TOP || dockSide == CBRS_ALIGN_BOTTOM;
        if (horz) {
            rc->left += m_cyGripper;
            m_rcCloseBox = CRect(0, 0, 13, 13);
            m_rcCloseBox.OffsetRect(0, 2);
        } else {
            rc->top += m_cyGripper;
            m_rcCloseBox = CRect(0, 0, 13, 13);
            m_rcCloseBox.OffsetRect(window.Width() - 13 - 2, 0);
        }
    } else {
        // The empty rectangle tells OnNcHitTest that there is no close box.
        m_rcCloseBox = CRect();
    }
    switch (GetSizingEdgeHit()) {
    case HTBOTTOM:
        rc->bottom -= m_cxEdge;
        break;
    case HTTOP:
        rc->top += m_cxEdge;
        break;
    case HTRIGHT:
        rc->right -= m_cxEdge;
        break;
    case HTLEFT:
        rc->left += m_cxEdge;
        break;
    default:
        break;
    }
}

CRect CSizingControlBar::ClientRectInWindow() const {
    CRect win = GetWindowRect(), client = GetClientRect();
    ClientToScreen(&client);
    client.OffsetRect(-win.left, -win.top);
    return client;
}

void CSizingControlBar::NcPaint() {
    CWindowDC dc(m_hWnd);
    CRect win = GetWindowRect();
    win.OffsetRect(-win.left, -win.top);
    CRect client = ClientRectInWindow();
    const int saved = dc.SaveDC();
    // The window DC also covers the client area, which the fill below would otherwise wipe out.
    dc.ExcludeClipRect(client);
    dc.FillSolidRect(win, GetSysColor(COLOR_BTNFACE));
    if (GetSizingEdgeHit() != HTNOWHERE) {
        CRect edge = win;
        dc.DrawEdge(edge, EDGE_RAISED, BF_RECT);
    }
    NcPaintGripper(&dc, client);
    dc.RestoreDC(saved);
}

void CSizingControlBar::NcPaintGripper(CDC* dc, const CRect& client) {
    if (!m_hasGripper) return;
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW);
    if (IsHorzDocked()) {
        // Two raised vertical lines below the close box.
        for (int i = 0; i < 2; ++i) {
            // Each line is 3 pixels wide and the second starts 4 further on, so they cover offsets
            // 2 to 4 and 6 to 8 in the gripper.
            CRect line(client.left - m_cyGripper + 2 + i * 4, m_rcCloseBox.bottom + 4,
                       client.left - m_cyGripper + 5 + i * 4, client.bottom - 2);
            dc->Draw3dRect(line, light, dark);
        }
    } else {
        for (int i = 0; i < 2; ++i) {
            CRect line(client.left + 2, client.top - m_cyGripper + 2 + i * 4, m_rcCloseBox.left - 4,
                       client.top - m_cyGripper + 5 + i * 4);
            dc->Draw3dRect(line, light, dark);
        }
    }
    CFont marlett;
    // The size is in tenths of a point and is divided by the screen's scale, 60 at 96 dpi and 30
    // at 192, so that the glyph keeps its pixel size and fits the fixed box of 13 pixels.
    marlett.CreatePointFont(MulDiv(60, 96, dc->GetDeviceCaps(LOGPIXELSX)), L"Marlett", *dc);
    CSelectGuard keep(*dc, marlett);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
    // Marlett draws the letter "r" as the close cross.
    dc->TextOut(m_rcCloseBox.left + 3, m_rcCloseBox.top + 3, L"r");
}

// hit is where the button came up. Nothing is captured on the press, so moving off the box before
// letting go leaves the bar open.
void CSizingControlBar::OnNcLButtonUp(UINT hit, CPoint) {
    if (hit == HTCLOSE && m_frame) m_frame->ShowControlBar(this, false);
}

LRESULT CSizingControlBar::OnNcHitTest(CPoint pt) {
    CRect win = GetWindowRect();
    if (!m_rcCloseBox.IsRectEmpty()) {
        CRect box = m_rcCloseBox;
        box.OffsetRect(win.left, win.top);
        if (box.PtInRect(pt)) return HTCLOSE;
    }
    const UINT edge = GetSizingEdgeHit();
    // Right and bottom lie just outside the window, hence the >= tests: with bottom at 300 and an
    // edge of 6, rows 294 to 299 count as the edge.
    switch (edge) {
    case HTTOP:
        if (pt.y < win.top + m_cxEdge) return HTTOP;
        break;
    case HTBOTTOM:
        if (pt.y >= win.bottom - m_cxEdge) return HTBOTTOM;
        break;
    case HTLEFT:
        if (pt.x < win.left + m_cxEdge) return HTLEFT;
        break;
    case HTRIGHT:
        if (pt.x >= win.right - m_cxEdge) return HTRIGHT;
        break;
    default:
        break;
    }
    CRect client = GetClientRect();
    ClientToScreen(&client);
    return client.PtInRect(pt) ? HTCLIENT : HTBORDER;
}

// pt is in screen coordinates. The capture keeps mouse moves coming when the pointer leaves the
// narrow edge.
void CSizingControlBar::StartTracking(CPoint pt) {
    m_tracking = true;
    m_trackStart = pt;
    m_trackStartSize = IsHorzDocked() ? m_szHorz : m_szVert;
    ::SetCapture(m_hWnd);
}

void CSizingControlBar::OnTrackMove(CPoint pt) {
    // Measured from the start of the drag, not from the last move, so sizes cut by the minimum do
    // not add up to an offset. A bar 100 high at the top becomes 130 when dragged 30 down; one at
    // the bottom does so when dragged 30 up.
    const int dx = pt.x - m_trackStart.x, dy = pt.y - m_trackStart.y;
    switch (GetSizingEdgeHit()) {
    case HTTOP:
        m_szHorz.cy = m_trackStartSize.cy - dy;
        break;
    case HTBOTTOM:
        m_szHorz.cy = m_trackStartSize.cy + dy;
        break;
    case HTLEFT:
        m_szVert.cx = m_trackStartSize.cx - dx;
        break;
    case HTRIGHT:
        m_szVert.cx = m_trackStartSize.cx + dx;
        break;
    default:
        return;
    }
    // Leaves enough of the bar to take hold of its edge again; an edge of 6 gives 20.
    const int minimum = 2 * m_cxEdge + 8;
    if (m_szHorz.cy < minimum) m_szHorz.cy = minimum;
    if (m_szVert.cx < minimum) m_szVert.cx = minimum;
    if (m_frame) m_frame->RecalcLayout();
}

void CSizingControlBar::StopTracking() {
    // Cleared first because ReleaseCapture sends WM_CAPTURECHANGED to this window, which would
    // otherwise call StopTracking again.
    m_tracking = false;
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
}

LRESULT CSizingControlBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCALCSIZE: {
        auto* rc = reinterpret_cast<RECT*>(lParam);  // rgrc[0] for either form
        NcCalcClient(rc, m_dockSide);
        return 0;
    }
    case WM_NCPAINT:
        NcPaint();
        return 0;
    case WM_NCHITTEST:
        return OnNcHitTest(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
    case WM_NCLBUTTONDOWN:
        if (wParam == HTCLOSE) return 0;  // the bar's own close box, handled on release
        if (wParam == GetSizingEdgeHit() && wParam != HTNOWHERE) {
            StartTracking(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
            return 0;
        }
        break;
    case WM_NCLBUTTONUP:
        OnNcLButtonUp(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_MOUSEMOVE:
        if (m_tracking) {
            CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            // The move comes in client coordinates, whose origin shifts when the layout moves the
            // bar; screen coordinates stay comparable with m_trackStart.
            ClientToScreen(&pt);
            OnTrackMove(pt);
            return 0;
        }
        break;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (m_tracking) {
            StopTracking();
            return 0;
        }
        break;
    case WM_SETCURSOR:
        // The low word is the hit code from OnNcHitTest, so the cursor changes only over an edge
        // that can be dragged.
        if (LOWORD(lParam) == HTTOP || LOWORD(lParam) == HTBOTTOM) {
            ::SetCursor(LoadCursor(nullptr, IDC_SIZENS));
            return TRUE;
        }
        if (LOWORD(lParam) == HTLEFT || LOWORD(lParam) == HTRIGHT) {
            ::SetCursor(LoadCursor(nullptr, IDC_SIZEWE));
            return TRUE;
        }
        break;
    case WM_SIZE:
        if (m_dwSCBStyle & SCBS_SIZECHILD) {
            // Only the first child in the z-order is stretched over the client area.
            if (HWND child = ::GetWindow(m_hWnd, GW_CHILD))
                ::MoveWindow(child, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        }
        break;
    case WM_SETTEXT: {
        // The base class takes the new text first; SWP_DRAWFRAME then has the non-client area
        // calculated and painted again, while the other flags keep size, place and order.
        LRESULT r = CControlBar::WindowProc(msg, wParam, lParam);
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_DRAWFRAME);
        return r;
    }
    default:
        break;
    }
    return CControlBar::WindowProc(msg, wParam, lParam);
}
