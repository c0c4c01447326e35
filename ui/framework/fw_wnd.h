// CCmdTarget, CCmdUI and CWnd: the window object layer.
//
// Every window a CWnd owns is subclassed with one window procedure that calls the object's
// virtual WindowProc. Commands are routed through OnCmdMsg to handler tables that each class
// fills in its constructor (the equivalent of a message map). Notifications that a child
// control sends its parent (WM_COMMAND, WM_NOTIFY, WM_DRAWITEM, WM_MEASUREITEM, WM_CTLCOLOR*)
// are first offered to the child's own object (OnChildNotify), then handled by the parent.
// All windows belong to the GUI thread; the object map below is touched only on that thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <vector>

#include "fw_string.h"
#include "fw_types.h"

class CWnd;
class CMenu;

// Command codes of OnCmdMsg.
constexpr int CN_COMMAND = 0;
constexpr int CN_UPDATE_COMMAND_UI = -1;
// Asks only whether a command handler exists; the handler does not run.
constexpr int CN_COMMAND_PROBE = -2;

// The state a command update handler sets for one menu item, bar button or bar control.
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;        // menu position or toolbar button index
    HMENU m_hMenu = nullptr;  // set for menu items
    HWND m_hOther = nullptr;  // set for bar buttons and bar controls
    bool m_bEnableChanged = false;

    virtual ~CCmdUI() = default;
    virtual void Enable(bool on = true);
    virtual void SetCheck(int check = 1);
    virtual void SetRadio(bool on = true) { SetCheck(on ? 1 : 0); }
    virtual void SetText(const wchar_t* text);
    // Asks target for the state; with no handler the item is disabled when disableIfNoHandler
    // and the target has no command handler for the id either.
    void DoUpdate(class CCmdTarget* target, bool disableIfNoHandler);
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // Routes a command (CN_COMMAND, also a button click), a control notification (its
    // notification code), an update request (CN_UPDATE_COMMAND_UI, ui set) or a probe
    // (CN_COMMAND_PROBE); true when a handler took it.
    virtual bool OnCmdMsg(UINT id, int code, CCmdUI* ui);

protected:
    // The handler tables (filled by constructors, the equivalent of a message map).
    void OnCommandId(UINT id, std::function<void()> handler);
    // A notification code of a control (EN_CHANGE, CBN_SELCHANGE, BN_CLICKED ...).
    void OnControl(UINT id, UINT code, std::function<void()> handler);
    void OnCommandRange(UINT first, UINT last, std::function<void(UINT)> handler);
    void OnUpdateId(UINT id, std::function<void(CCmdUI*)> handler);
    void OnUpdateRange(UINT first, UINT last, std::function<void(UINT, CCmdUI*)> handler);

private:
    struct CommandEntry {
        UINT first, last;
        int code;
        std::function<void(UINT)> handler;
    };
    struct UpdateEntry {
        UINT first, last;
        std::function<void(UINT, CCmdUI*)> handler;
    };
    std::vector<CommandEntry> m_commands;
    std::vector<UpdateEntry> m_updates;
};

class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;

    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The object that owns hwnd, or nullptr.
    static CWnd* FromHandlePermanent(HWND hwnd);
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // Creation: the object is attached before the window's first message.
    virtual bool CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style,
                          const RECT& rect, CWnd* parent, UINT id, void* param = nullptr);
    bool Create(const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect, CWnd* parent,
                UINT id);
    bool SubclassWindow(HWND hwnd);
    bool SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();
    bool DestroyWindow();
    // Registers (once) a window class of this framework and returns its name.
    static const wchar_t* RegisterClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon);

    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual bool PreTranslateMessage(MSG* msg);
    virtual bool OnCommand(WPARAM wParam, LPARAM lParam);
    virtual bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Reflection: a notification the parent received for this control; true when handled.
    virtual bool OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual void PreSubclassWindow() {}
    virtual bool PreCreateWindow(CREATESTRUCTW& cs) { return true; }
    // Called after the window is gone; self-deleting objects delete themselves here. A creation
    // that fails (also when PreCreateWindow refuses) calls it too, once: after a failed
    // creation the caller must not touch a self-deleting object any more.
    virtual void PostNcDestroy() {}
    // Passes the message being handled to the original window procedure.
    LRESULT Default();
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

    // Thin wrappers.
    LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageW(m_hWnd, msg, w, l); }
    bool PostMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) const { return ::PostMessageW(m_hWnd, msg, w, l) != FALSE; }
    bool ShowWindow(int cmd) const { return ::ShowWindow(m_hWnd, cmd) != FALSE; }
    bool EnableWindow(bool on = true) const { return ::EnableWindow(m_hWnd, on) != FALSE; }
    bool IsWindowVisible() const { return ::IsWindowVisible(m_hWnd) != FALSE; }
    bool IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd) != FALSE; }
    void SetWindowText(const wchar_t* text) const { ::SetWindowTextW(m_hWnd, text); }
    CString GetWindowText() const;
    void GetWindowText(CString& text) const { text = GetWindowText(); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    void SetDlgItemText(int id, const wchar_t* text) const { ::SetDlgItemTextW(m_hWnd, id, text); }
    CString GetDlgItemText(int id) const;
    UINT GetDlgItemInt(int id, BOOL* ok = nullptr, bool isSigned = true) const {
        return ::GetDlgItemInt(m_hWnd, id, ok, isSigned);
    }
    void SetDlgItemInt(int id, UINT value, bool isSigned = true) const { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
    void CheckDlgButton(int id, UINT check) const { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    void CheckRadioButton(int first, int last, int check) const { ::CheckRadioButton(m_hWnd, first, last, check); }
    void EnableDlgItem(int id, bool on) const { ::EnableWindow(GetDlgItem(id), on); }
    void ShowDlgItem(int id, bool show) const { ::ShowWindow(GetDlgItem(id), show ? SW_SHOW : SW_HIDE); }
    CRect GetClientRect() const;
    void GetClientRect(RECT* r) const { ::GetClientRect(m_hWnd, r); }
    CRect GetWindowRect() const;
    void GetWindowRect(RECT* r) const { ::GetWindowRect(m_hWnd, r); }
    void ScreenToClient(RECT* r) const;
    void ScreenToClient(POINT* p) const { ::ScreenToClient(m_hWnd, p); }
    void ClientToScreen(RECT* r) const;
    void ClientToScreen(POINT* p) const { ::ClientToScreen(m_hWnd, p); }
    void MoveWindow(const RECT& r, bool repaint = true) const;
    bool SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) const {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags) != FALSE;
    }
    void Invalidate(bool erase = true) const { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(const RECT* r, bool erase = true) const { ::InvalidateRect(m_hWnd, r, erase); }
    void UpdateWindow() const { ::UpdateWindow(m_hWnd); }
    UINT_PTR SetTimer(UINT_PTR id, UINT ms) const { return ::SetTimer(m_hWnd, id, ms, nullptr); }
    bool KillTimer(UINT_PTR id) const { return ::KillTimer(m_hWnd, id) != FALSE; }
    HWND SetFocus() const { return ::SetFocus(m_hWnd); }
    HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
    void SetFont(HFONT font, bool redraw = true) const { SendMessage(WM_SETFONT, (WPARAM)font, redraw); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    CWnd* GetParentWnd() const { return FromHandlePermanent(GetParent()); }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
    bool ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0) const;
    bool ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0) const;
    HMENU GetMenu() const { return ::GetMenu(m_hWnd); }
    bool SetMenu(HMENU menu) const { return ::SetMenu(m_hWnd, menu) != FALSE; }
    void DrawMenuBar() const { ::DrawMenuBar(m_hWnd); }
    bool SetProp(const wchar_t* name, HANDLE value) const { return ::SetPropW(m_hWnd, name, value) != FALSE; }
    HANDLE RemoveProp(const wchar_t* name) const { return ::RemovePropW(m_hWnd, name); }
    // Shows a message box through the program's one message-box place (fw_prompts.h).
    int MessageBox(const wchar_t* text, const wchar_t* caption = nullptr, UINT type = MB_OK) const;
    // Sends update requests for every item of a pop-up menu to target (or to this window).
    void UpdateMenuItems(HMENU popup, CCmdTarget* target);

    // The message currently being handled by this thread (for Default()). Kept per thread, not
    // per object, so that nothing of an object that deleted itself while handling a message is
    // written when the message returns.
    struct CurrentMessage {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };

protected:
    // Forgets the window without touching it further (restores its original procedure).
    void Detach();
    // Offers a parent's notification to the child control's object (reflection).
    static bool ReflectToChild(HWND parent, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

private:
    friend LRESULT CALLBACK FwWndProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT CALLBACK FwCbtHook(int, WPARAM, LPARAM);
    friend class CDialog;
    friend class FwCreateHook;
    void AttachAndSubclass(HWND hwnd);

    WNDPROC m_superProc = nullptr;
};

// The text of any window.
CString FwWindowText(HWND hwnd);

// The object whose window is being created on this thread (the innermost creation still under
// way), so that a parent can route WM_MEASUREITEM for a control that is not yet its child;
// nullptr outside a creation. Never an object whose window is gone.
CWnd* FwLastCreatedWnd();
// Installs the creation hook for the next window created on this thread; the returned object
// removes it.
class FwCreateHook {
public:
    explicit FwCreateHook(CWnd* wnd);
    ~FwCreateHook();
    FwCreateHook(const FwCreateHook&) = delete;
    FwCreateHook& operator=(const FwCreateHook&) = delete;
    // After the window could not be created: finishes the object as the end of its window
    // would (detached, PostNcDestroy once), unless its window got that far already. The object
    // may be gone afterwards.
    void FinishFailed();

private:
    friend LRESULT CALLBACK FwWndProc(HWND, UINT, WPARAM, LPARAM);
    HHOOK m_hook;
    CWnd* m_wnd;
    CWnd* m_prevPending;
    CWnd* m_prevCreating;
    FwCreateHook* m_outer;      // the creation this one is nested in
    bool m_ncDestroyed = false;  // the object's window ended during the creation
};

// Walks from the message's window up to (and including) top, offering the message to each
// object's PreTranslateMessage; true when one of them took it.
bool FwPreTranslateChain(MSG* msg, HWND top);
