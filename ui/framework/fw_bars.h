// Control bars docked in a frame: the base, the dialog bar and the toolbar.
#pragma once

#include "fw_dialog.h"
#include "fw_resource.h"

class CFrameWnd;

// Dock sides and bar styles.
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
constexpr DWORD CBRS_LEFT = CBRS_ALIGN_LEFT;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP;
constexpr DWORD CBRS_RIGHT = CBRS_ALIGN_RIGHT;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM;

class CControlBar : public CWnd {
public:
    // Desired size; stretch: fill the frame's width (horz) or height.
    virtual CSize CalcFixedLayout(bool stretch, bool horz);
    // Asks target for the state of the bar's buttons and controls.
    virtual void OnUpdateCmdUI(CFrameWnd* target, bool disableIfNoHandler) {}

    // Every bar docks on the side it is given; kept for the callers' sake.
    void EnableDocking(DWORD) {}
    UINT GetDockSide() const { return m_dockSide; }
    void SetDockSide(UINT side) { m_dockSide = side & CBRS_ALIGN_ANY; }
    bool IsHorzDocked() const { return m_dockSide == CBRS_ALIGN_TOP || m_dockSide == CBRS_ALIGN_BOTTOM; }
    bool IsVisible() const { return m_hWnd && IsWindowVisible(); }
    CFrameWnd* GetDockingFrame() const { return m_frame; }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    // Joins the frame's bars; called once the bar's window exists.
    void AttachToFrame(CWnd* parent, DWORD style);

    UINT m_dockSide = CBRS_ALIGN_TOP;
    CFrameWnd* m_frame = nullptr;
    CSize m_sizeDefault;
};

// A bar made from a dialog template; its buttons' commands go to the frame's handlers.
class CDialogBar : public CControlBar {
public:
    bool Create(CWnd* parent, UINT templateId, DWORD style, UINT id);
    void OnUpdateCmdUI(CFrameWnd* target, bool disableIfNoHandler) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// A toolbar control loaded from an RT_TOOLBAR resource and its bitmap.
class CToolBar : public CControlBar {
public:
    bool CreateEx(CWnd* parent, DWORD toolbarStyle = TBSTYLE_FLAT, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP,
                  UINT id = 0xE800);
    bool LoadToolBar(UINT id);
    bool SetButtonText(int index, const wchar_t* text);
    void SetSizes(SIZE button, SIZE image);
    int GetButtonCount() const { return (int)SendMessage(TB_BUTTONCOUNT); }
    UINT GetItemID(int index) const;
    CSize CalcFixedLayout(bool stretch, bool horz) override;
    void OnUpdateCmdUI(CFrameWnd* target, bool disableIfNoHandler) override;
};
