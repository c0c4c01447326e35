// CSizingControlBar: a docking bar the user can resize by dragging its inner edge. Derived
// bars lay out and paint their non-client area (caption band, gripper, buttons) through
// NcCalcClient and NcPaintGripper.
#pragma once

#include "fw_bars.h"
#include "fw_gdi.h"

// Sizing-bar styles: which edges may be dragged, and whether the bar sizes its first child
// window to its client area.
constexpr DWORD SCBS_EDGELEFT = 0x00000001;
constexpr DWORD SCBS_EDGERIGHT = 0x00000002;
constexpr DWORD SCBS_EDGETOP = 0x00000004;
constexpr DWORD SCBS_EDGEBOTTOM = 0x00000008;
constexpr DWORD SCBS_EDGEALL = 0x0000000F;
constexpr DWORD SCBS_SIZECHILD = 0x00000010;

class CSizingControlBar : public CControlBar {
public:
    CSizingControlBar();
    bool Create(const wchar_t* title, CWnd* parent, CSize size, bool hasGripper, UINT id,
                DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP);
    CSize CalcFixedLayout(bool stretch, bool horz) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The edge that faces the frame's view (the one that can be dragged), as a hit-test code.
    UINT GetSizingEdgeHit() const;
    bool IsVertDocked() const { return !IsHorzDocked(); }
    bool IsTracking() const { return m_tracking; }

    DWORD m_dwSCBStyle;
    CSize m_szHorz;  // size when docked at the top or bottom (height used)
    CSize m_szVert;  // size when docked at the left or right (width used)
    int m_cxEdge = 5;

protected:
    // Shrinks rc (window coordinates) to the client area; the default keeps the sizing edge
    // and, for a bar with a gripper, a caption band (along the left edge when docked at the
    // top or bottom, else along the top) with the close box at its start.
    virtual void NcCalcClient(RECT* rc, UINT dockSide);
    // Paints the gripper and the close box into the caption band (window coordinates).
    virtual void NcPaintGripper(CDC* dc, const CRect& client);
    // HTCLOSE over the close box, the sizing edge, HTCLIENT or HTBORDER.
    virtual LRESULT OnNcHitTest(CPoint screenPt);
    // A click released over the close box hides the bar.
    virtual void OnNcLButtonUp(UINT hit, CPoint screenPt);
    // The close box in window coordinates (empty without a gripper).
    CRect m_rcCloseBox;
    int m_cyGripper = 12;
    void NcPaint();
    CRect ClientRectInWindow() const;

    bool m_hasGripper = false;

private:
    void StartTracking(CPoint screenPt);
    void OnTrackMove(CPoint screenPt);
    void StopTracking();

    bool m_tracking = false;
    CPoint m_trackStart;
    CSize m_trackStartSize;
};
