/*
 * Binds CWnd objects to Win32 windows and routes messages and commands through them. CreateEx sets
 * up a thread hook that attaches the object while its window is being created; from then on
 * FwWndProc finds the object through a window property and calls its WindowProc, and what stays
 * unhandled goes to the window's previous procedure. Commands are offered to the sending control's
 * object first, then to the handler tables. WM_NCDESTROY detaches the object and calls
 * PostNcDestroy, after which it may no longer exist. Creations can nest, so the per-thread state
 * is saved and restored like a stack.
 */
#include "fw_wnd.h"

#include "fw_prompts.h"

namespace {
constexpr wchar_t kObjectProp[] = L"HalvaneFwObject";

// Per thread: the object the next created window is bound to, the object whose creation is
// under way, the innermost active creation hook, and the message being handled.
thread_local CWnd* t_pendingCreate = nullptr;
thread_local CWnd* t_creating = nullptr;
// Head of a list linked through m_outer; FwWndProc walks it to mark creations whose window has
// ended.
thread_local FwCreateHook* t_activeHook = nullptr;
thread_local CWnd::CurrentMessage t_currentMessage{};

bool IsToolbar(HWND hwnd) {
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    return wcscmp(cls, TOOLBARCLASSNAMEW) == 0;
}

// The colour requests a parent receives for its controls (reflected to the control).
bool IsCtlColorMessage(UINT msg) { return msg >= WM_CTLCOLOREDIT && msg <= WM_CTLCOLORSTATIC; }
}  // namespace

// ---- CCmdUI ---------------------------------------------------------------------------------

void CCmdUI::Enable(bool on) {
    if (m_hMenu) {
        EnableMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
    } else if (m_hOther) {
        if (IsToolbar(m_hOther)) {
            // Toolbar buttons are addressed by command id here, whereas menu items above go by
            // position.
            SendMessageW(m_hOther, TB_ENABLEBUTTON, m_nID, MAKELONG(on ? TRUE : FALSE, 0));
        } else {
            // A disabled window can't take keyboard input, so the focus moves to the next control
            // before this one is disabled.
            if (!on && GetFocus() == m_hOther) SendMessageW(GetParent(m_hOther), WM_NEXTDLGCTL, 0, FALSE);
            ::EnableWindow(m_hOther, on);
        }
    }
    // Tells DoUpdate that the enabled state has been decided, so its fallback leaves it alone.
    m_bEnableChanged = true;
}

void CCmdUI::SetCheck(int check) {
    if (m_hMenu) {
        CheckMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
    } else if (m_hOther) {
        if (IsToolbar(m_hOther)) {
            SendMessageW(m_hOther, TB_CHECKBUTTON, m_nID, MAKELONG(check ? TRUE : FALSE, 0));
        } else if (SendMessageW(m_hOther, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON) {
            // Passes the value unreduced, so a three-state button can get 2 (indeterminate); menus
            // and toolbars know only on and off. Controls that don't report themselves as buttons
            // are skipped.
            SendMessageW(m_hOther, BM_SETCHECK, static_cast<WPARAM>(check), 0);
        }
    }
}

void CCmdUI::SetText(const wchar_t* text) {
    if (m_hMenu) {
        // ModifyMenuW replaces the item's flags, so the check and grey state is read first and
        // handed back with the new text.
        UINT state = GetMenuState(m_hMenu, m_nIndex, MF_BYPOSITION) & (MF_CHECKED | MF_GRAYED | MF_DISABLED);
        ModifyMenuW(m_hMenu, m_nIndex, MF_BYPOSITION | MF_STRING | state, m_nID, text);
    } else if (m_hOther) {
        SetWindowTextW(m_hOther, text);
    }
}

void CCmdUI::DoUpdate(CCmdTarget* target, bool disableIfNoHandler) {
    // Cleared on each call so that a reused object doesn't carry over the previous item's
    // decision.
    m_bEnableChanged = false;
    if (!target || m_nID == 0 || LOWORD(m_nID) == 0xFFFF) return;  // no id: a label
    // An update handler that took the request has the last word, even if it never called Enable.
    if (target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this)) return;
    // The probe finds out whether a command handler exists without running it; the item is enabled
    // exactly when one does.
    if (disableIfNoHandler && !m_bEnableChanged) Enable(target->OnCmdMsg(m_nID, CN_COMMAND_PROBE, nullptr));
}

// ---- CCmdTarget -----------------------------------------------------------------------------

bool CCmdTarget::OnCmdMsg(UINT id, int code, CCmdUI* ui) {
    if (code == CN_UPDATE_COMMAND_UI) {
        for (auto& e : m_updates) {
            // The first matching entry wins, so with overlapping ranges the one registered earlier
            // takes the id.
            if (id >= e.first && id <= e.last) {
                e.handler(id, ui);
                return true;
            }
        }
        return false;
    }
    // A probe searches for the entry a real command would hit, then skips the call below.
    const int wanted = code == CN_COMMAND_PROBE ? CN_COMMAND : code;
    for (auto& e : m_commands) {
        if (id >= e.first && id <= e.last && e.code == wanted) {
            if (code != CN_COMMAND_PROBE) e.handler(id);
            return true;
        }
    }
    return false;
}

void CCmdTarget::OnCommandId(UINT id, std::function<void()> handler) {
    m_commands.push_back({id, id, CN_COMMAND, [h = std::move(handler)](UINT) { h(); }});
}

void CCmdTarget::OnControl(UINT id, UINT code, std::function<void()> handler) {
    // BN_CLICKED is 0, the same value as CN_COMMAND, so an entry for it also answers a menu
    // command with the same id.
    m_commands.push_back({id, id, static_cast<int>(code), [h = std::move(handler)](UINT) { h(); }});
}

void CCmdTarget::OnCommandRange(UINT first, UINT last, std::function<void(UINT)> handler) {
    m_commands.push_back({first, last, CN_COMMAND, std::move(handler)});
}

void CCmdTarget::OnUpdateId(UINT id, std::function<void(CCmdUI*)> handler) {
    m_updates.push_back({id, id, [h = std::move(handler)](UINT, CCmdUI* ui) { h(ui); }});
}

void CCmdTarget::OnUpdateRange(UINT first, UINT last, std::function<void(UINT, CCmdUI*)> handler) {
    m_updates.push_back({first, last, std::move(handler)});
}

// ---- window procedure and creation hook ----------------------------------------------------

LRESULT CALLBACK FwWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Messages nest: a WM_COMMAND handler that sets a window text triggers WM_SETTEXT before it
    // returns. Restoring the outer message afterwards keeps a later Default() call on the right
    // one.
    const CWnd::CurrentMessage saved = t_currentMessage;
    t_currentMessage = {msg, wParam, lParam};
    // A handler may destroy the window, and a self-deleting object then deletes itself before
    // its WindowProc returns: nothing of wnd is touched after the call, except at WM_NCDESTROY.
    LRESULT result = wnd->WindowProc(msg, wParam, lParam);
    t_currentMessage = saved;
    if (msg == WM_NCDESTROY) {
        // The window is gone: detach, then let the object finish (a self-deleting object
        // deletes itself in PostNcDestroy, so nothing of it is touched afterwards).
        for (FwCreateHook* h = t_activeHook; h; h = h->m_outer) {
            // Marks the creations of this object still in progress, so that FinishFailed doesn't
            // call PostNcDestroy a second time and an outer creation's object isn't restored as
            // t_creating.
            if (h->m_wnd == wnd) h->m_ncDestroyed = true;
        }
        if (t_creating == wnd) t_creating = nullptr;
        // Detaching comes first because PostNcDestroy may delete the object; with m_hWnd null, the
        // destructor then leaves the window alone.
        wnd->Detach();
        wnd->PostNcDestroy();
    }
    return result;
}

LRESULT CALLBACK FwCbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && t_pendingCreate) {
        CWnd* wnd = t_pendingCreate;
        // Cleared before anything else happens, so that only the first window is bound to the
        // object and not the children it creates while handling its own creation messages.
        t_pendingCreate = nullptr;
        // For HCBT_CREATEWND, wParam is the handle of the new window, which has not yet received
        // WM_NCCREATE.
        wnd->AttachAndSubclass(reinterpret_cast<HWND>(wParam));
        t_creating = wnd;
    }
    // A nonzero result would cancel the creation, so the decision is left to the rest of the hook
    // chain.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

CWnd* FwLastCreatedWnd() { return t_creating; }

// Pushes a creation: the initializers save the thread's current state before the body overwrites
// it. Hooks must end in the reverse order of their construction, which holds for local variables.
FwCreateHook::FwCreateHook(CWnd* wnd)
    : m_wnd(wnd), m_prevPending(t_pendingCreate), m_prevCreating(t_creating), m_outer(t_activeHook) {
    t_pendingCreate = wnd;
    t_activeHook = this;
    m_hook = SetWindowsHookExW(WH_CBT, FwCbtHook, nullptr, GetCurrentThreadId());
}

FwCreateHook::~FwCreateHook() {
    if (m_hook) UnhookWindowsHookEx(m_hook);
    // Drops a binding that was never used, for instance when the creation failed before any window
    // existed.
    t_pendingCreate = m_prevPending;
    // The creation is over; an outer one whose object has since ended is not restored.
    t_creating = m_outer && m_outer->m_ncDestroyed ? nullptr : m_prevCreating;
    t_activeHook = m_outer;
}

void FwCreateHook::FinishFailed() {
    if (m_ncDestroyed) return;  // PostNcDestroy ran when the window ended
    // Set before the object is finished, so a second call does nothing.
    m_ncDestroyed = true;
    if (t_creating == m_wnd) t_creating = m_prevCreating;
    // The hook may have attached a window even though the creation failed afterwards.
    if (m_wnd->m_hWnd) m_wnd->Detach();
    m_wnd->PostNcDestroy();
}

bool FwPreTranslateChain(MSG* msg, HWND top) {
    // Windows without an object are passed over. GetParent returns the owner of a pop-up window,
    // so the walk can continue from a pop-up into the window that owns it.
    for (HWND h = msg->hwnd; h; h = GetParent(h)) {
        if (CWnd* wnd = CWnd::FromHandlePermanent(h)) {
            if (wnd->PreTranslateMessage(msg)) return true;
        }
        // Tested after the offer, so top itself gets its turn; if top is never met, the walk runs
        // until there is no parent.
        if (h == top) break;
    }
    return false;
}

// ---- CWnd -----------------------------------------------------------------------------------

CWnd::~CWnd() {
    if (m_hWnd) {
        HWND h = m_hWnd;
        // Detached before the window is destroyed, so the closing messages no longer reach an
        // object that is being destructed; PostNcDestroy therefore doesn't run on this path.
        UnsubclassWindow();
        // A child window is left in place, because its parent destroys it.
        if (IsWindow(h) && !(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) ::DestroyWindow(h);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    if (!hwnd) return nullptr;
    return static_cast<CWnd*>(GetPropW(hwnd, kObjectProp));
}

void CWnd::AttachAndSubclass(HWND hwnd) {
    m_hWnd = hwnd;
    ::SetPropW(hwnd, kObjectProp, this);
    // The previous procedure is kept for DefWindowProc and for Detach. The property is already set
    // at this point, so FwWndProc can find the object from the first message it gets.
    m_superProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FwWndProc)));
}

void CWnd::Detach() {
    if (!m_hWnd) return;
    ::RemovePropW(m_hWnd, kObjectProp);
    if (m_superProc) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_superProc));
    m_superProc = nullptr;
    m_hWnd = nullptr;
}

bool CWnd::SubclassWindow(HWND hwnd) {
    // Keeps the pairing one to one: an object holds at most one window, and a window has at most
    // one object.
    if (!hwnd || m_hWnd || FromHandlePermanent(hwnd)) return false;
    AttachAndSubclass(hwnd);
    // Runs with m_hWnd already set. Windows bound by the creation hook go straight to
    // AttachAndSubclass and don't get this call.
    PreSubclassWindow();
    return true;
}

bool CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    // A missing control yields a null handle, which SubclassWindow refuses.
    return parent && SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

HWND CWnd::UnsubclassWindow() {
    HWND h = m_hWnd;
    Detach();
    return h;
}

bool CWnd::DestroyWindow() {
    if (!m_hWnd) return false;
    // WM_NCDESTROY is handled inside this call, so a self-deleting object is gone when it returns;
    // no member may be used after it.
    return ::DestroyWindow(m_hWnd) != FALSE;
}

const wchar_t* CWnd::RegisterClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
    static std::vector<CString> names;
    // The name is built from all four attributes, so equal requests share one class and differing
    // ones can't collide.
    CString name = FormatString(L"HalvaneFw:%x:%p:%p:%p", classStyle, (void*)cursor, (void*)background, (void*)icon);
    for (auto& n : names) {
        if (n == name) return n.c_str();
    }
    WNDCLASSW wc{};
    wc.style = classStyle;
    // The class itself has only default behaviour; the object's handling comes from subclassing,
    // and this procedure becomes m_superProc.
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = name.c_str();
    ::RegisterClassW(&wc);
    names.push_back(name);
    return names.back().c_str();
}

bool CWnd::CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, void* param) {
    CREATESTRUCTW cs{};
    cs.dwExStyle = exStyle;
    cs.lpszClass = className ? className : RegisterClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
                                                          reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), nullptr);
    cs.lpszName = title;
    cs.style = style;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    cs.hwndParent = parent ? parent->m_hWnd : nullptr;
    // For a child window the menu field carries the control id; for other styles id is ignored and
    // the menu starts as null.
    cs.hMenu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)) : nullptr;
    cs.hInstance = GetModuleHandleW(nullptr);
    cs.lpCreateParams = param;
    // The override may change any field of cs, and the creation below uses the changed values.
    if (!PreCreateWindow(cs)) {
        PostNcDestroy();
        return false;
    }
    // Must stay in scope across CreateWindowExW; its destructor removes the hook on both ways out.
    FwCreateHook hook(this);
    if (!CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style, cs.x, cs.y, cs.cx, cs.cy, cs.hwndParent,
                         cs.hMenu, cs.hInstance, cs.lpCreateParams)) {
        // The object may be deleted here, so only the return follows; the hook's destructor
        // doesn't touch the object either.
        hook.FinishFailed();
        return false;
    }
    return true;
}

bool CWnd::Create(const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id) {
    return CreateEx(0, className, title, style | WS_CHILD, rect, parent, id);
}

// Replays the message with its original parameters, so it is meaningful only while FwWndProc is
// handling one. To pass on changed parameters, call DefWindowProc.
LRESULT CWnd::Default() { return DefWindowProc(t_currentMessage.msg, t_currentMessage.wParam, t_currentMessage.lParam); }

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_superProc) return CallWindowProcW(m_superProc, m_hWnd, msg, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

bool CWnd::ReflectToChild(HWND parent, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    HWND child = nullptr;
    switch (msg) {
    case WM_COMMAND:
        child = reinterpret_cast<HWND>(lParam);
        break;
    case WM_NOTIFY:
        child = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
        break;
    case WM_DRAWITEM:
        // A wParam of 0 means an owner-drawn menu, which has no child window to ask.
        if (wParam) child = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_MEASUREITEM: {
        auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (mis->CtlType == ODT_MENU) break;
        // The message names the control only by id. A control can ask for its size while it is
        // still being created, before GetDlgItem finds it, so the object under creation is
        // accepted when its id matches.
        child = ::GetDlgItem(parent, static_cast<int>(mis->CtlID));
        CWnd* last = FwLastCreatedWnd();
        if (!child && last && last->m_hWnd && ::GetDlgCtrlID(last->m_hWnd) == static_cast<int>(mis->CtlID))
            child = last->m_hWnd;
        break;
    }
    default:
        if (!IsCtlColorMessage(msg)) return false;
        child = reinterpret_cast<HWND>(lParam);
        break;
    }
    CWnd* wnd = FromHandlePermanent(child);
    // The second test keeps a window from being offered its own notification as if it were a
    // child.
    if (!wnd || child == parent) return false;
    return wnd->OnChildNotify(msg, wParam, lParam, result);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    switch (msg) {
    case WM_COMMAND:
        // Returns at once, because the handler may have destroyed this window and its object.
        if (OnCommand(wParam, lParam)) return 0;
        break;
    case WM_NOTIFY:
        if (OnNotify(wParam, lParam, &result)) return result;
        break;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        if (ReflectToChild(m_hWnd, msg, wParam, lParam, &result)) return result;
        break;
    default:
        if (IsCtlColorMessage(msg) && ReflectToChild(m_hWnd, msg, wParam, lParam, &result)) return result;
        break;
    }
    return DefWindowProc(msg, wParam, lParam);
}

bool CWnd::PreTranslateMessage(MSG*) { return false; }

bool CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // The control's own object goes first; the result it sets is dropped because a handled
    // WM_COMMAND returns 0.
    if (lParam && ReflectToChild(m_hWnd, WM_COMMAND, wParam, lParam, &result)) return true;
    // Menu items and accelerators (lParam 0) are commands; for controls the notification code
    // selects the handler (a button click is a command).
    const UINT id = LOWORD(wParam);
    // The high word can't be used when lParam is 0: it is 1 for an accelerator, which would miss
    // the CN_COMMAND entries.
    const int code = lParam ? static_cast<int>(HIWORD(wParam)) : CN_COMMAND;
    return OnCmdMsg(id, code, nullptr);
}

bool CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
    // Passes 0 for wParam, so a reflected handler must take the control id from the NMHDR.
    // Notifications don't reach the handler tables.
    return ReflectToChild(m_hWnd, WM_NOTIFY, 0, lParam, result);
}

bool CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

CString FwWindowText(HWND hwnd) {
    CString s;
    int n = GetWindowTextLengthW(hwnd);
    s.resize(static_cast<size_t>(n) + 1);
    // The length asked for earlier can exceed the real one, so the count actually copied decides:
    // an estimate of 5 with 3 copied leaves 3 characters.
    n = ::GetWindowTextW(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(n > 0 ? n : 0));
    return s;
}

CString CWnd::GetWindowText() const { return FwWindowText(m_hWnd); }

CString CWnd::GetDlgItemText(int id) const { return FwWindowText(GetDlgItem(id)); }

CRect CWnd::GetClientRect() const {
    CRect r;
    ::GetClientRect(m_hWnd, &r);
    return r;
}

CRect CWnd::GetWindowRect() const {
    CRect r;
    ::GetWindowRect(m_hWnd, &r);
    return r;
}

// Maps the rectangle as two points; with a count of 2, MapWindowPoints also keeps left and right
// in order for mirrored windows.
void CWnd::ScreenToClient(RECT* r) const { MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(r), 2); }

void CWnd::ClientToScreen(RECT* r) const { MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(r), 2); }

void CWnd::MoveWindow(const RECT& r, bool repaint) const {
    ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
}

// Changes the style word at `index` (GWL_STYLE or GWL_EXSTYLE); false when it stays the same.
static bool ModifyStyleWord(HWND hwnd, int index, DWORD remove, DWORD add, UINT swpFlags) {
    DWORD style = static_cast<DWORD>(::GetWindowLongW(hwnd, index));
    // Removal comes first, so a bit in both masks ends up set: style 6 with remove 2 and add 8
    // gives 12.
    DWORD next = (style & ~remove) | add;
    if (next == style) return false;
    ::SetWindowLongW(hwnd, index, static_cast<LONG>(next));
    // Position, size and z-order are left alone; the call only delivers the caller's flags, such
    // as SWP_FRAMECHANGED, which a changed frame style needs to take effect.
    if (swpFlags) ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
    return true;
}

bool CWnd::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags) const {
    return ModifyStyleWord(m_hWnd, GWL_STYLE, remove, add, swpFlags);
}

bool CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags) const {
    return ModifyStyleWord(m_hWnd, GWL_EXSTYLE, remove, add, swpFlags);
}

int CWnd::MessageBox(const wchar_t* text, const wchar_t* caption, UINT type) const {
    return FwMessageBox(m_hWnd, text, caption, type);
}

void CWnd::UpdateMenuItems(HMENU popup, CCmdTarget* target) {
    if (!target) target = this;
    // An invalid menu gives -1 and the loop doesn't run. The count is read once and items are
    // addressed by position, so update handlers must not add or remove items.
    const int count = GetMenuItemCount(popup);
    for (int i = 0; i < count; ++i) {
        const UINT id = GetMenuItemID(popup, i);
        if (id == 0 || id == static_cast<UINT>(-1)) continue;  // separator or sub-menu
        CCmdUI ui;
        ui.m_nID = id;
        ui.m_nIndex = static_cast<UINT>(i);
        ui.m_hMenu = popup;
        // Items with neither an update handler nor a command handler are greyed.
        ui.DoUpdate(target, true);
    }
}
