/*
 * Gives a frame window its docked bars: one built from a dialog template, one wrapping the common
 * toolbar control. Each Create function makes the window and then calls AttachToFrame, which
 * registers the bar and starts a layout. From then on m_frame links the two: the bar takes its
 * stretched size from the frame and passes on commands and notifications it does not handle
 * itself. The link ends at WM_DESTROY. OnUpdateCmdUI runs the other way, asking a target frame for
 * the state of each control or button.
 */
#include "fw_bars.h"

#include "fw_frame.h"

// ---- CControlBar ----------------------------------------------------------------------------

void CControlBar::AttachToFrame(CWnd* parent, DWORD style) {
    // A style without alignment bits docks the bar at the top.
    SetDockSide((style & CBRS_ALIGN_ANY) ? (style & CBRS_ALIGN_ANY) : CBRS_ALIGN_TOP);
    // A parent that is not a CFrameWnd leaves m_frame null: the window works, but takes no part in
    // layout or command routing.
    m_frame = dynamic_cast<CFrameWnd*>(parent);
    if (m_frame) {
        m_frame->AddControlBar(this);
        m_frame->RecalcLayout();
    }
}

// Stretching replaces one dimension only. With a default of 200x30 and a client area of 800x600, a
// horizontal bar becomes 800x30 and a vertical one 200x600.
CSize CControlBar::CalcFixedLayout(bool stretch, bool horz) {
    CSize size = m_sizeDefault;
    if (stretch && m_frame) {
        CRect client = m_frame->GetClientRect();
        if (horz) size.cx = client.Width();
        else size.cy = client.Height();
    }
    return size;
}

LRESULT CControlBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The bar leaves the frame's list while its window still exists. With m_frame null, messages
    // arriving later in the destruction are no longer forwarded.
    if (msg == WM_DESTROY && m_frame) {
        m_frame->RemoveControlBar(this);
        m_frame = nullptr;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}

// A bar's own handlers come first; the rest go to the frame's command routing.
bool CControlBar::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam)) return true;
    if (!m_frame) return false;
    // A zero lParam means a menu or accelerator, not a control. An accelerator has 1 in the high
    // word, which must not be passed on as a notification code.
    const int code = lParam ? static_cast<int>(HIWORD(wParam)) : CN_COMMAND;
    return m_frame->OnCmdMsg(LOWORD(wParam), code, nullptr);
}

bool CControlBar::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (CWnd::OnNotify(wParam, lParam, result)) return true;
    if (!m_frame) return false;
    *result = m_frame->SendMessage(WM_NOTIFY, wParam, lParam);
    // A forwarded notification counts as handled even when the frame's result is 0.
    return true;
}

// ---- CDialogBar -----------------------------------------------------------------------------

namespace {
// FALSE leaves every message to the default dialog handling; the bar's own work is done in
// WindowProc.
INT_PTR CALLBACK BarDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
}  // namespace

bool CDialogBar::Create(CWnd* parent, UINT templateId, DWORD style, UINT id) {
    std::vector<unsigned char> tmpl = FwChildDialogTemplate(templateId);
    if (tmpl.empty() || !parent) return false;
    {
        // The hook has to exist before the window is created: the returned handle is only tested
        // for null, and the code below relies on m_hWnd being set by then.
        FwCreateHook hook(this);
        if (!CreateDialogIndirectParamW(FwResourceHandle(), reinterpret_cast<const DLGTEMPLATE*>(tmpl.data()),
                                        parent->m_hWnd, BarDlgProc, 0)) {
            hook.FinishFailed();
            return false;
        }
    }
    // A dialog template has no field for the window's own ID, so it is assigned afterwards.
    SetWindowLongPtrW(m_hWnd, GWLP_ID, static_cast<LONG_PTR>(id));
    // Taken from the template's size before AttachToFrame, whose layout may already ask for it.
    m_sizeDefault = GetWindowRect().Size();
    if (style & WS_VISIBLE) ShowWindow(SW_SHOWNOACTIVATE);
    AttachToFrame(parent, style);
    return true;
}

LRESULT CDialogBar::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) return TRUE;
    return CControlBar::WindowProc(msg, wParam, lParam);
}

// Every control's update handler is asked. Only push buttons without any handler are disabled:
// other controls, group boxes and automatic check boxes and radio buttons keep their state
// (an automatic check box is read where it matters, it needs no handler).
void CDialogBar::OnUpdateCmdUI(CFrameWnd* target, bool disableIfNoHandler) {
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        bool disable = disableIfNoHandler;
        if (!(::SendMessageW(child, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON)) {
            disable = false;
        } else {
            // Button kinds are numbers, not flags, so the masked value is compared whole.
            // BS_CHECKBOX and BS_RADIOBUTTON, the kinds without AUTO, are not listed and are
            // treated like push buttons.
            const DWORD kind = static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE)) & BS_TYPEMASK;
            if (kind == BS_AUTOCHECKBOX || kind == BS_AUTO3STATE || kind == BS_GROUPBOX || kind == BS_AUTORADIOBUTTON)
                disable = false;
        }
        CCmdUI ui;
        ui.m_nID = static_cast<UINT>(::GetDlgCtrlID(child));
        ui.m_hOther = child;
        ui.DoUpdate(target, disable);
    }
}

// ---- CToolBar -------------------------------------------------------------------------------

bool CToolBar::CreateEx(CWnd* parent, DWORD toolbarStyle, DWORD style, UINT id) {
    // The high word comes from style and the low word from toolbarStyle, which keeps the docking
    // bits out of the control's own flags. The CCS_ styles stop the toolbar from sizing and
    // placing itself, as the frame does that.
    const DWORD winStyle = (style & ~CBRS_ALIGN_ANY & 0xFFFF0000u) | WS_CHILD | CCS_NORESIZE | CCS_NOPARENTALIGN |
                           CCS_NODIVIDER | TBSTYLE_TOOLTIPS | (toolbarStyle & 0xFFFF);
    if (!CWnd::CreateEx(0, TOOLBARCLASSNAMEW, L"", winStyle, CRect(0, 0, 100, 30), parent, id)) return false;
    // The control needs the structure size before any bitmap or button is added.
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    AttachToFrame(parent, style);
    return true;
}

bool CToolBar::LoadToolBar(UINT id) {
    FwToolbarResource res;
    if (!FwLoadToolbarResource(id, res)) return false;
    SendMessage(TB_SETBITMAPSIZE, 0, MAKELONG(res.width, res.height));
    int images = 0;
    // Separators have ID 0 and no picture in the bitmap. For the IDs 10, 0, 11 there are two
    // images: 10 gets image 0, the separator none, and 11 gets image 1.
    for (UINT cmd : res.ids) images += cmd != 0;
    TBADDBITMAP bmp{FwResourceHandle(), id};
    SendMessage(TB_ADDBITMAP, static_cast<WPARAM>(images), reinterpret_cast<LPARAM>(&bmp));
    std::vector<TBBUTTON> buttons;
    int image = 0;
    for (UINT cmd : res.ids) {
        TBBUTTON b{};
        if (cmd == 0) {
            b.fsStyle = BTNS_SEP;
        } else {
            b.iBitmap = image++;
            b.idCommand = static_cast<int>(cmd);
            b.fsState = TBSTATE_ENABLED;
            b.fsStyle = BTNS_BUTTON;
        }
        // No text; 0 would mean the first entry of the toolbar's string list.
        b.iString = -1;
        buttons.push_back(b);
    }
    SendMessage(TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
    SendMessage(TB_AUTOSIZE);
    if (m_frame) m_frame->RecalcLayout();
    return true;
}

// Returns 0 for a bad index and for a separator made by LoadToolBar, so callers can skip both with
// one test.
UINT CToolBar::GetItemID(int index) const {
    TBBUTTON b{};
    if (!SendMessage(TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&b))) return 0;
    return static_cast<UINT>(b.idCommand);
}

bool CToolBar::SetButtonText(int index, const wchar_t* text) {
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    // TBIF_BYINDEX makes the control read the number as a position and not as a command ID.
    info.dwMask = TBIF_TEXT | TBIF_BYINDEX;
    info.pszText = const_cast<wchar_t*>(text);
    bool ok = SendMessage(TB_SETBUTTONINFOW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) != 0;
    if (m_frame) m_frame->RecalcLayout();
    return ok;
}

void CToolBar::SetSizes(SIZE button, SIZE image) {
    SendMessage(TB_SETBITMAPSIZE, 0, MAKELONG(image.cx, image.cy));
    SendMessage(TB_SETBUTTONSIZE, 0, MAKELONG(button.cx, button.cy));
    // CalcFixedLayout asks the control for its button size, so the layout runs after both sizes
    // are set.
    if (m_frame) m_frame->RecalcLayout();
}

CSize CToolBar::CalcFixedLayout(bool stretch, bool horz) {
    DWORD size = static_cast<DWORD>(SendMessage(TB_GETBUTTONSIZE));
    // The reply packs the width in the low word and the height in the high word; 4 pixels are
    // added to the height. A 24x22 button in an 800 wide frame gives 800x26 when stretched
    // horizontally.
    CSize s(LOWORD(size), HIWORD(size) + 4);
    if (stretch && m_frame) {
        CRect client = m_frame->GetClientRect();
        if (horz) s.cx = client.Width();
        else s.cy = client.Height();
    }
    return s;
}

void CToolBar::OnUpdateCmdUI(CFrameWnd* target, bool disableIfNoHandler) {
    const int count = GetButtonCount();
    for (int i = 0; i < count; ++i) {
        UINT id = GetItemID(i);
        if (!id) continue;
        CCmdUI ui;
        ui.m_nID = id;
        ui.m_nIndex = static_cast<UINT>(i);
        // Toolbar buttons are not windows, so each update carries the toolbar's handle and
        // m_nIndex tells which button is meant.
        ui.m_hOther = m_hWnd;
        ui.DoUpdate(target, disableIfNoHandler);
    }
}
