/*
 * Builds the main window around one view and a list of control bars, and routes commands,
 * accelerators and tool tips through it. LoadFrame creates the window, then OnCreateClient makes
 * the view, and RecalcLayout divides the client area between them on creation, resizing and bar
 * changes. Frame and view are heap objects that delete themselves in PostNcDestroy, so after a
 * failed creation or a DestroyWindow their members must not be touched.
 */
#include "fw_frame.h"

#include <algorithm>

#include "fw_bars.h"
#include "fw_ids.h"
#include "fw_resource.h"

// ---- CView ----------------------------------------------------------------------------------

bool CView::CreateView(CWnd* parent, CDocument* doc) {
    // Stored before the window is created, so that handlers running during creation can already
    // reach the document. The empty rectangle is replaced by the frame's RecalcLayout.
    m_pDocument = doc;
    return CreateEx(WS_EX_CLIENTEDGE, ViewClassName(), L"", ViewStyle(), CRect(0, 0, 0, 0), parent, FW_IDW_PANE_FIRST);
}

bool CListView::CreateView(CWnd* parent, CDocument* doc) {
    // On failure the view has deleted itself, so m_list may not be touched here.
    if (!CView::CreateView(parent, doc)) return false;
    m_list.Bind(m_hWnd);
    return true;
}

bool CListView::OnChildNotify(UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
    return ReflectOwnerDraw(*this, msg, lParam, result);
}

void CListView::PostNcDestroy() {
    // Must come before the base call, which deletes this object together with m_list.
    m_list.Unbind();
    CView::PostNcDestroy();
}

// ---- CFrameWnd ------------------------------------------------------------------------------

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd() {
    if (m_hAccelTable) DestroyAcceleratorTable(m_hAccelTable);
}

bool CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* ctx) {
    m_nIDResource = resourceId;
    HINSTANCE inst = FwResourceHandle();
    HICON icon = LoadIconW(inst, MAKEINTRESOURCEW(resourceId));
    HMENU menu = LoadMenuW(inst, MAKEINTRESOURCEW(resourceId));
    m_hAccelTable = LoadAcceleratorsW(inst, MAKEINTRESOURCEW(resourceId));
    CString docString = FwLoadString(resourceId);
    // The window title is the string up to its first line break: "Editor\nMore text" gives
    // "Editor"; without a break the whole string is used.
    m_appTitle = docString.Left(docString.Find(L'\n') >= 0 ? docString.Find(L'\n') : docString.GetLength());

    CREATESTRUCTW cs{};
    cs.style = style;
    cs.lpszName = m_appTitle.c_str();
    cs.x = cs.y = cs.cx = cs.cy = CW_USEDEFAULT;
    cs.hMenu = menu;
    if (!PreCreateWindow(cs)) {
        // No window owns the menu yet, so it must be freed here. PostNcDestroy then deletes the
        // frame, just as the end of a real window would.
        if (menu) DestroyMenu(menu);
        PostNcDestroy();  // the frame is gone
        return false;
    }
    const wchar_t* cls = CWnd::RegisterClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
                                             reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), icon);
    // FWS_ADDTOTITLE is a flag of this framework: it is remembered for OnUpdateFrameTitle and
    // removed from the style given to Windows. It is read after PreCreateWindow, which may change
    // the style.
    m_addToTitle = (cs.style & FWS_ADDTOTITLE) != 0;
    const DWORD winStyle = cs.style & ~FWS_ADDTOTITLE;
    {
        FwCreateHook hook(this);
        if (!CreateWindowExW(cs.dwExStyle, cls, cs.lpszName, winStyle, cs.x, cs.y, cs.cx, cs.cy,
                             parent ? parent->m_hWnd : nullptr, cs.hMenu, GetModuleHandleW(nullptr), nullptr)) {
            // A window that was made took its menu with it when it ended.
            if (menu && IsMenu(menu)) DestroyMenu(menu);
            hook.FinishFailed();  // the frame is gone
            return false;
        }
    }
    if (!OnCreateClient(ctx)) {
        DestroyWindow();  // the frame deletes itself
        return false;
    }
    // Size messages sent during creation came before the view existed, so the layout has to be
    // done once more.
    RecalcLayout();
    return true;
}

bool CFrameWnd::OnCreateClient(CCreateContext* ctx) {
    // A frame without a view is valid and counts as success.
    if (!ctx || !ctx->newView) return true;
    CView* view = ctx->newView();
    if (!view) return false;
    if (!view->CreateView(this, ctx->document)) return false;  // the view deleted itself
    // Set only once the view's window exists, so a view that deleted itself does not leave a
    // dangling pointer.
    m_pViewActive = view;
    return true;
}

void CFrameWnd::InitialUpdateFrame(CDocument* doc, bool makeVisible) {
    // The view gets its initial update before the frame is shown, and the title is set in between.
    if (m_pViewActive) m_pViewActive->OnInitialUpdate();
    OnUpdateFrameTitle();
    if (makeVisible) ActivateFrame();
}

void CFrameWnd::ActivateFrame(int cmdShow) {
    ShowWindow(cmdShow < 0 ? SW_SHOW : cmdShow);
    ::BringWindowToTop(m_hWnd);
    RecalcLayout();
}

void CFrameWnd::OnUpdateFrameTitle() {
    if (!m_addToTitle) return;
    CDocument* doc = GetActiveDocument();
    // A document titled "notes" in the application "Editor" gives "notes - Editor"; an untitled
    // one gives just "Editor".
    if (doc && !doc->GetTitle().empty()) SetWindowText((doc->GetTitle() + L" - " + m_appTitle).c_str());
    else SetWindowText(m_appTitle.c_str());
}

void CFrameWnd::AddControlBar(CControlBar* bar) {
    // A bar is listed once at most, since a duplicate would take its space twice in RecalcLayout.
    if (std::find(m_bars.begin(), m_bars.end(), bar) == m_bars.end()) m_bars.push_back(bar);
}

void CFrameWnd::RemoveControlBar(CControlBar* bar) { m_bars.erase(std::remove(m_bars.begin(), m_bars.end(), bar), m_bars.end()); }

void CFrameWnd::DockControlBar(CControlBar* bar, UINT side) {
    if (!bar) return;
    AddControlBar(bar);
    if (side) bar->SetDockSide(side);
    // A newly docked bar goes to the inside of its stack.
    RemoveControlBar(bar);
    // RecalcLayout places bars in list order from the edge inwards, so the last entry lies nearest
    // the view. Docking a bar again therefore moves it to the inside.
    m_bars.push_back(bar);
    RecalcLayout();
}

void CFrameWnd::ShowControlBar(CControlBar* bar, bool show, bool delay) {
    if (!bar || !bar->m_hWnd) return;
    bar->ShowWindow(show ? SW_SHOWNOACTIVATE : SW_HIDE);
    // With delay the bar changes visibility but the other windows keep their places until the next
    // RecalcLayout, which lets a caller switch several bars with one layout.
    if (!delay) RecalcLayout();
}

// Each bar cuts its strip off the remaining area, and the view gets the rest. In an 800 by 600
// client area, a top bar 28 high and a bottom bar 20 high leave 28 to 580; a left bar 150 wide
// then takes (0, 28, 150, 580) and the view (150, 28, 800, 580).
void CFrameWnd::RecalcLayout() {
    if (!m_hWnd) return;
    CRect area = GetClientRect();
    // Top and bottom stacks first, then the left and right bars in the band between them.
    for (int pass = 0; pass < 2; ++pass) {
        for (CControlBar* bar : m_bars) {
            // Hidden bars and bars without a window take no space.
            if (!bar->m_hWnd || !bar->IsWindowVisible()) continue;
            const UINT side = bar->GetDockSide();
            const bool horz = side == CBRS_ALIGN_TOP || side == CBRS_ALIGN_BOTTOM;
            if ((pass == 0) != horz) continue;
            CSize size = bar->CalcFixedLayout(true, horz);
            CRect r;
            switch (side) {
            case CBRS_ALIGN_BOTTOM:
                r = CRect(area.left, area.bottom - size.cy, area.right, area.bottom);
                area.bottom = r.top;
                break;
            case CBRS_ALIGN_LEFT:
                r = CRect(area.left, area.top, area.left + size.cx, area.bottom);
                area.left = r.right;
                break;
            case CBRS_ALIGN_RIGHT:
                r = CRect(area.right - size.cx, area.top, area.right, area.bottom);
                area.right = r.left;
                break;
            default:
                r = CRect(area.left, area.top, area.right, area.top + size.cy);
                area.top = r.bottom;
                break;
            }
            bar->MoveWindow(r);
        }
    }
    if (m_pViewActive && m_pViewActive->m_hWnd) {
        // Bars larger than the client area would leave a negative size; the view then shrinks to
        // zero instead.
        if (area.bottom < area.top) area.bottom = area.top;
        if (area.right < area.left) area.right = area.left;
        m_pViewActive->MoveWindow(area);
    }
}

void CFrameWnd::OnIdleUpdateCmdUI() {
    for (CControlBar* bar : m_bars) {
        if (bar->m_hWnd && bar->IsWindowVisible()) bar->OnUpdateCmdUI(this, true);
    }
}

// The first handler to return true ends the search, in the order view, frame, document,
// application. A view can thus override a command that the application also handles.
bool CFrameWnd::OnCmdMsg(UINT id, int code, CCmdUI* ui) {
    if (m_pViewActive && m_pViewActive->OnCmdMsg(id, code, ui)) return true;
    if (CWnd::OnCmdMsg(id, code, ui)) return true;
    if (CDocument* doc = GetActiveDocument(); doc && doc->OnCmdMsg(id, code, ui)) return true;
    CWinApp* app = FwGetApp();
    return app && app->OnCmdMsg(id, code, ui);
}

bool CFrameWnd::PreTranslateMessage(MSG* msg) {
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hAccelTable)
        return TranslateAcceleratorW(m_hWnd, m_hAccelTable, msg) != 0;
    return false;
}

bool CFrameWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (CWnd::OnNotify(wParam, lParam, result)) return true;
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr->code == TTN_GETDISPINFOW) {
        // Tool tips of toolbar buttons: the part after the line break of the command's string.
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        CString text = FwLoadString(static_cast<UINT>(hdr->idFrom));
        int nl = text.Find(L'\n');
        // Kept in a member because the tool tip reads lpszText after this handler returns; a local
        // string would be gone by then. "Saves the file\nSave" gives "Save".
        m_tipText = nl >= 0 ? text.Mid(nl + 1) : text;
        info->lpszText = m_tipText.data();
        *result = 0;
        return true;
    }
    return false;
}

LRESULT CFrameWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SIZE: {
        LRESULT r = CWnd::WindowProc(msg, wParam, lParam);
        // A minimized window has no useful client area, so the bars and view keep their places
        // until it is restored.
        if (wParam != SIZE_MINIMIZED) RecalcLayout();
        return r;
    }
    case WM_INITMENUPOPUP:
        // A nonzero high word marks the window menu, whose items are not commands of the frame.
        if (!HIWORD(lParam)) UpdateMenuItems(reinterpret_cast<HMENU>(wParam), this);
        return 0;
    case WM_CLOSE:
        // The message does not reach the default handling, so OnClose alone decides whether the
        // window is destroyed; an override can keep it open.
        OnClose();
        return 0;
    case WM_SETFOCUS:
        if (m_pViewActive && m_pViewActive->m_hWnd) {
            // The frame passes keyboard focus on, so typing reaches the view when the frame is
            // activated.
            m_pViewActive->SetFocus();
            return 0;
        }
        break;
    case WM_DESTROY: {
        CWinApp* app = FwGetApp();
        LRESULT r = CWnd::WindowProc(msg, wParam, lParam);
        // The end of the main window ends the message loop. m_pMainWnd is still set at this point
        // because PostNcDestroy clears it later.
        if (app && app->m_pMainWnd == this) PostQuitMessage(0);
        return r;
    }
    default:
        break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}

void CFrameWnd::PostNcDestroy() {
    CWinApp* app = FwGetApp();
    // The application and the document template drop their pointers to the frame before it is
    // deleted; nothing may use the object after that.
    if (app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
    if (app && app->GetDocTemplate()) app->GetDocTemplate()->ForgetFrame(this);
    delete this;
}
