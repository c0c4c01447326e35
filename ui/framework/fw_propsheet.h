// Property pages and the tree property sheet: a tree of page captions (with an icon each) on
// the left, a caption frame with the active page's title and icon on the right, and the
// active page below the caption. Pages are created when first selected (the first page at
// once); a page whose OnKillActive refuses keeps the selection.
#pragma once

#include <vector>

#include "fw_controls.h"
#include "fw_dialog.h"
#include "fw_gdi.h"

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId);
    // Caption: the template's caption unless one was set.
    CString GetCaption() const;
    void SetCaption(const wchar_t* caption) { m_caption = caption; }

    virtual bool OnSetActive() { return true; }
    // Leaving the page: false keeps it active (the default validates its data).
    virtual bool OnKillActive() { return UpdateData(true); }
    // The sheet's owner applies or discards the pages; ending a dialog is not theirs.
    void OnOK() override {}
    void OnCancel() override {}

    struct PageInfo {
        DWORD dwFlags = 0;
        HICON hIcon = nullptr;
    } m_psp;

private:
    CString m_caption;
};

// The frame around the active page: a caption band with the page's title and icon.
class CPropPageFrame {
public:
    virtual ~CPropPageFrame() = default;
    virtual bool Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) = 0;
    virtual CWnd* GetWnd() = 0;
    virtual void SetCaption(const wchar_t* caption, HICON icon);
    virtual void ShowCaption(bool show);
    // Where the page goes, in the frame window's client coordinates.
    virtual CRect CalcClientArea();
    int m_captionHeight = 24;

protected:
    CString m_captionText;
    HICON m_captionIcon = nullptr;
    bool m_showCaption = true;
};

class CPropPageFrameDefault : public CWnd, public CPropPageFrame {
public:
    bool Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) override;
    CWnd* GetWnd() override { return this; }
    void SetCaption(const wchar_t* caption, HICON icon) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    virtual void DrawCaption(CDC& dc, const CRect& rect, const wchar_t* text, HICON icon);
};

class CTreePropSheet : public CWnd {
public:
    CTreePropSheet();
    ~CTreePropSheet() override;

    void AddPage(CPropertyPage* page);  // pages are owned by the caller
    void SetTreeViewMode(bool treeView, bool pageCaption, bool treeImages);
    void SetTreeWidth(int width) { m_treeWidth = width; }
    // Creates the sheet as a child of parent, sized to hold the largest page.
    bool Create(CWnd* parent, DWORD style, DWORD exStyle, UINT id = 0);

    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return m_active; }
    CPropertyPage* GetActivePage() const { return GetPage(m_active); }
    // False when the active page refused to be left or the page could not be created. With validateOld
    // false the active page is left without being asked (its owner has already checked it).
    bool SetActivePage(int index, bool validateOld = true);
    CTreeCtrl& GetPageTree() { return m_tree; }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    bool ActivatePage(int index);
    CRect PageRect() const;
    int IndexOfItem(HTREEITEM item) const;

    std::vector<CPropertyPage*> m_pages;
    std::vector<HTREEITEM> m_items;
    CTreeCtrl m_tree;
    CPropPageFrameDefault m_frame;
    CImageList m_images;
    int m_treeWidth = 120;
    int m_active = -1;
    bool m_treeView = true, m_pageCaption = true, m_treeImages = true;
    bool m_selecting = false;
};
