// The main window's bars: MyCDialogBar (a dialog bar in the program's blue with white text, an optional
// banner picture and the owner-drawn Next/Exit button), CCoolBar (the docking COM bar with its gripper,
// close box and one read-only edit per COM port), CMyEdit, and the catalogue texts of the status bar and
// the toolbar.
//
// How the main window uses them: CMainFrame owns the banner, message and button bars as MyCDialogBar
// (SetBanner(1) on the banner bar before its Create), the status bar as a plain CDialogBar and the COM
// bar as a CCoolBar ("COM Bar", id IDW_COM_BAR). Its ShowComPorts calls SetComPorts with the
// configuration's "com bOpen", "com count" and "com base" and shows or hides the COM bar by the answer;
// command 32773 calls Toggle(), its PreTranslateMessage calls HideOnEscape(msg). ApplyStatusBarTexts
// runs at creation and, with ApplyToolbarTexts, after a language change. GUI thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "fw_bars.h"
#include "fw_controls.h"
#include "fw_gdi.h"
#include "fw_sizing_bar.h"
#include "lang.h"

constexpr COLORREF kBarBackColour = RGB(18, 184, 255);
constexpr COLORREF kBarTextColour = RGB(255, 255, 255);
// The banner picture's size on the bar.
constexpr int kBannerWidth = 800;
constexpr int kBannerHeight = 80;

// Draws the banner picture stretched to 800 x 80, centred in `client` (its left edge goes negative in a
// narrower bar). False when the picture cannot be loaded.
bool PaintBanner(HDC dc, const RECT& client);
// Draws the Next/Exit button: a white-over-black 3D frame, the bar's colour, a sunken edge while
// pressed and a raised one otherwise, and the text centred on one line in white.
void DrawUpdateButton(HDC dc, const RECT& rect, bool pressed, const wchar_t* text, COLORREF back);

class MyCDialogBar : public CDialogBar {
public:
    MyCDialogBar();
    void SetBanner(int flag) { m_banner = flag; }
    int Banner() const { return m_banner; }
    HBRUSH BackBrush() const { return m_brush; }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    CBrush m_brush;
    COLORREF m_back = kBarBackColour;
    COLORREF m_text = kBarTextColour;
    DWORD m_reserved1 = 0;
    DWORD m_reserved2 = 0;
    int m_banner = 0;
};

class CMyEdit : public CEdit {};

class CCoolBar : public CSizingControlBar {
public:
    struct CloseBox {
        bool pushed = false;
        bool hot = false;
        int left = 0;  // window coordinates of the 13 x 13 box
        int top = 0;
    };
    static constexpr int kCloseBoxSide = 13;
    static constexpr int kCaptionBand = 12;

    CCoolBar();
    // The bar and the window its notifications go to (its parent frame).
    bool Create(const wchar_t* title, CWnd* parent, CSize size, bool hasGripper, UINT id,
                DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM);

    // Replaces the COM edits: with `open` and a count above 0, one read-only edit " COM <n> " per port
    // (n = base + index). True when the bar has edits and should be shown.
    bool SetComPorts(bool open, unsigned count, unsigned base);
    size_t ComEditCount() const { return m_edits.size(); }
    CMyEdit* ComEdit(size_t index) const { return index < m_edits.size() ? m_edits[index].get() : nullptr; }

    // Shows the bar when hidden, hides it when shown.
    void Toggle();
    // The Escape key going down hides the bar; true when it did.
    bool HideOnEscape(const MSG* msg);

    const CloseBox& GetCloseBox() const { return m_closeBox; }
    bool HasFocus() const { return m_focus; }
    // The idle pass: the close box's hot and pushed states and the focus follow the mouse and keyboard.
    void OnUpdateCmdUI(CFrameWnd* target, bool disableIfNoHandler) override;
    bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    void NcCalcClient(RECT* rc, UINT dockSide) override;
    void NcPaintGripper(CDC* dc, const CRect& client) override;
    LRESULT OnNcHitTest(CPoint screenPt) override;

private:
    void LayoutEdits(int width, int height);

    CloseBox m_closeBox;
    int m_captionBand = kCaptionBand;
    bool m_focus = false;
    CString m_fontName = L"Tahoma";
    HWND m_notifyWnd = nullptr;
    CFont m_editFont;
    std::vector<std::unique_ptr<CMyEdit>> m_edits;
};

// The status bar's labels, button, group box and check boxes from the catalogue.
void ApplyStatusBarTexts(CWnd& statusBar, const CLang& lang);
// The toolbar's four button texts from the catalogue, with 60 x 60 buttons and 32 x 36 images.
void ApplyToolbarTexts(CToolBar& toolbar, const CLang& lang);
