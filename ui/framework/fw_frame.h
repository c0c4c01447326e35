// CFrameWnd, CView and CListView: the main window with its stacks of bars and its view.
//
// Layout: bars docked at the top stack downwards from the top edge, bars docked at the
// bottom stack upwards from the bottom edge, left and right bars share the height between
// them, and the view takes what remains.
#pragma once

#include <vector>

#include "fw_app.h"
#include "fw_controls.h"

class CControlBar;

// Frame style: add the document's name to the window title.
constexpr DWORD FWS_ADDTOTITLE = 0x00008000L;

class CView : public CWnd {
public:
    CDocument* GetDocument() const { return m_pDocument; }
    virtual void OnInitialUpdate() {}
    // The view's window is created by its frame with this id and style. On failure the view has
    // deleted itself.
    virtual bool CreateView(CWnd* parent, CDocument* doc);
    // Self-deleting: the frame creates views with new.
    void PostNcDestroy() override { delete this; }

protected:
    virtual const wchar_t* ViewClassName() { return nullptr; }
    virtual DWORD ViewStyle() { return WS_CHILD | WS_VISIBLE; }
    CDocument* m_pDocument = nullptr;
};

// A view that is a list view control; drawing an owner-drawn list comes to DrawItem.
class CListView : public CView {
public:
    CListCtrl& GetListCtrl() { return m_list; }
    virtual void DrawItem(DRAWITEMSTRUCT* dis) {}
    virtual void MeasureItem(MEASUREITEMSTRUCT* mis) {}
    bool CreateView(CWnd* parent, CDocument* doc) override;
    bool OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void PostNcDestroy() override;

protected:
    const wchar_t* ViewClassName() override { return WC_LISTVIEWW; }
    DWORD ViewStyle() override { return WS_CHILD | WS_VISIBLE | LVS_REPORT; }
    bool PreCreateWindow(CREATESTRUCTW& cs) override { return true; }

private:
    // The list wrapper shares the view's window without subclassing it again.
    class ListHandle : public CListCtrl {
    public:
        void Bind(HWND h) { m_hWnd = h; }
        void Unbind() { m_hWnd = nullptr; }
        ~ListHandle() override { m_hWnd = nullptr; }
    };
    ListHandle m_list;
};

class CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    // Creates the frame from resource id (menu, accelerators, icon, title string). On failure
    // the frame has deleted itself.
    virtual bool LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* ctx);
    virtual bool OnCreateClient(CCreateContext* ctx);
    virtual void ActivateFrame(int cmdShow = -1);
    void InitialUpdateFrame(CDocument* doc, bool makeVisible);
    void RecalcLayout();

    // Bars register themselves when created with this frame as parent.
    void AddControlBar(CControlBar* bar);
    void RemoveControlBar(CControlBar* bar);
    void EnableDocking(DWORD) {}
    // side: CBRS_ALIGN_TOP / _BOTTOM / _LEFT / _RIGHT (default: the bar's own side).
    void DockControlBar(CControlBar* bar, UINT side = 0);
    void ShowControlBar(CControlBar* bar, bool show, bool delay = false);
    const std::vector<CControlBar*>& GetControlBars() const { return m_bars; }

    CView* GetActiveView() const { return m_pViewActive; }
    void SetActiveView(CView* view) { m_pViewActive = view; }
    CDocument* GetActiveDocument() const { return m_pViewActive ? m_pViewActive->GetDocument() : nullptr; }
    // Idle pass: asks the update handlers for the state of every bar's buttons and controls.
    void OnIdleUpdateCmdUI();

    bool OnCmdMsg(UINT id, int code, CCmdUI* ui) override;
    bool PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void PostNcDestroy() override;

    HACCEL m_hAccelTable = nullptr;
    UINT m_nIDResource = 0;

protected:
    virtual void OnClose() { DestroyWindow(); }
    void OnUpdateFrameTitle();

    CView* m_pViewActive = nullptr;
    std::vector<CControlBar*> m_bars;
    CString m_appTitle;
    CString m_tipText;
    bool m_addToTitle = false;
};
