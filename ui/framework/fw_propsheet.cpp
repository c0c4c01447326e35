/*
 * A sheet keeps its pages, their tree items and the active page in step by index. Create builds
 * the tree and the frame, adds an item for each page known so far and activates the first; a
 * page's own window is made when ActivatePage first needs it. A change of page starts either in
 * SetActivePage or in the tree's notifications, and both end in ActivatePage once the old page has
 * been dealt with. m_selecting keeps the notifications out of the way while SetActivePage moves
 * the tree's selection itself.
 */
#include "fw_propsheet.h"

#include <algorithm>

#include "fw_resource.h"

// ---- CPropertyPage --------------------------------------------------------------------------

CPropertyPage::CPropertyPage(UINT templateId) : CDialog(templateId) {}

CString CPropertyPage::GetCaption() const {
    if (!m_caption.empty()) return m_caption;
    return FwDialogTemplateCaption(FwLoadDialogTemplate(m_nIDTemplate));
}

// ---- CPropPageFrame -------------------------------------------------------------------------

void CPropPageFrame::SetCaption(const wchar_t* caption, HICON icon) {
    m_captionText = caption ? caption : L"";
    m_captionIcon = icon;
}

// Only stores the flag: a page already placed keeps its position until ActivatePage asks for the
// area again.
void CPropPageFrame::ShowCaption(bool show) { m_showCaption = show; }

CRect CPropPageFrame::CalcClientArea() {
    CRect r = GetWnd()->GetClientRect();
    // With the default height of 24 the page starts at 26, the same 26 that Create adds to the
    // sheet's height. A taller caption band alone would take its extra height from the page.
    if (m_showCaption) r.top += m_captionHeight + 2;
    return r;
}

bool CPropPageFrameDefault::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, CWnd::RegisterClass(0, LoadCursor(nullptr, IDC_ARROW), reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), nullptr),
                    L"", style | WS_CHILD, rect, parent, id);
}

void CPropPageFrameDefault::SetCaption(const wchar_t* caption, HICON icon) {
    CPropPageFrame::SetCaption(caption, icon);
    if (m_hWnd) Invalidate();
}

void CPropPageFrameDefault::DrawCaption(CDC& dc, const CRect& rect, const wchar_t* text, HICON icon) {
    dc.FillSolidRect(rect, GetSysColor(COLOR_ACTIVECAPTION));
    int x = rect.left + 4;
    if (icon) {
        // In a band 24 high the icon lies 4 pixels down, (24 - 16) / 2, and the text then starts
        // 24 pixels from the left instead of 4.
        DrawIconEx(dc, x, rect.top + (rect.Height() - 16) / 2, icon, 16, 16, 0, nullptr, DI_NORMAL);
        x += 20;
    }
    CRect textRect(x, rect.top, rect.right - 4, rect.bottom);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(GetSysColor(COLOR_CAPTIONTEXT));
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    CSelectGuard keep(dc, font);
    dc.DrawText(text, textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

LRESULT CPropPageFrameDefault::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        CPaintDC dc(m_hWnd);
        if (m_showCaption) {
            CRect r = GetClientRect();
            r.bottom = r.top + m_captionHeight;
            DrawCaption(dc, r, m_captionText.c_str(), m_captionIcon);
        }
        return 0;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}

// ---- CTreePropSheet -------------------------------------------------------------------------

CTreePropSheet::CTreePropSheet() = default;

CTreePropSheet::~CTreePropSheet() = default;

// Before Create a page is only recorded, and Create adds its tree item later. In both cases
// m_items[i] has to belong to m_pages[i], because IndexOfItem and SetActivePage use one index for
// both. The sheet is not resized for a page added late.
void CTreePropSheet::AddPage(CPropertyPage* page) {
    m_pages.push_back(page);
    if (!m_hWnd) return;
    // Added after creation: give it a tree item at once.
    const int index = static_cast<int>(m_pages.size()) - 1;
    int image = -1;
    if (m_treeImages && page->m_psp.hIcon) image = m_images.Add(page->m_psp.hIcon);
    HTREEITEM item = m_tree.InsertItem(page->GetCaption().c_str(), image, image);
    m_tree.SetItemData(item, static_cast<DWORD_PTR>(index));
    m_items.push_back(item);
}

// Call this before Create, which settles the tree's width, the room for the caption and the image
// list from these flags.
void CTreePropSheet::SetTreeViewMode(bool treeView, bool pageCaption, bool treeImages) {
    m_treeView = treeView;
    m_pageCaption = pageCaption;
    m_treeImages = treeImages;
}

// The null result for -1 is what lets GetActivePage be called while no page is active yet.
CPropertyPage* CTreePropSheet::GetPage(int index) const {
    if (index < 0 || index >= GetPageCount()) return nullptr;
    return m_pages[static_cast<size_t>(index)];
}

int CTreePropSheet::IndexOfItem(HTREEITEM item) const {
    auto it = std::find(m_items.begin(), m_items.end(), item);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

bool CTreePropSheet::Create(CWnd* parent, DWORD style, DWORD exStyle, UINT id) {
    // The largest page decides the size (dialog units to pixels through the parent's font).
    CSize largest(100, 100);
    for (CPropertyPage* page : m_pages) {
        CSize du = FwDialogTemplateSize(FwLoadDialogTemplate(page->m_nIDTemplate));
        CRect r(0, 0, du.cx, du.cy);
        if (parent && parent->m_hWnd) MapDialogRect(parent->m_hWnd, &r);
        largest.cx = std::max<LONG>(largest.cx, r.Width());
        largest.cy = std::max<LONG>(largest.cy, r.Height());
    }
    const int gap = 4;
    const int treeWidth = m_treeView ? m_treeWidth : 0;
    const int caption = m_pageCaption ? 26 : 0;
    // With a tree of 120, a page of 300 by 200 pixels and the caption shown, the sheet is 424 by
    // 226.
    CRect rect(0, 0, treeWidth + gap + largest.cx, largest.cy + caption);
    const wchar_t* cls = CWnd::RegisterClass(0, LoadCursor(nullptr, IDC_ARROW), reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), nullptr);
    // The active page lies over the frame: siblings clip each other so that the frame never paints over it.
    if (!CreateEx(exStyle | WS_EX_CONTROLPARENT, cls, L"", style | WS_CHILD | WS_CLIPCHILDREN, rect, parent, id))
        return false;

    // The tree is created even when it stays hidden, since the items and the selection calls need
    // it in both modes.
    m_tree.CreateEx(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                    WS_CHILD | WS_TABSTOP | TVS_SHOWSELALWAYS | (m_treeView ? WS_VISIBLE : 0),
                    CRect(0, 0, treeWidth, rect.Height()), this, 1);
    m_frame.Create(WS_VISIBLE | WS_CLIPSIBLINGS, CRect(treeWidth + gap, 0, rect.Width(), rect.Height()), this, 2);
    m_frame.ShowCaption(m_pageCaption);
    if (m_treeImages) {
        m_images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 8, 4);
        m_tree.SetImageList(m_images);
    }
    for (size_t i = 0; i < m_pages.size(); ++i) {
        int image = -1;
        if (m_treeImages && m_pages[i]->m_psp.hIcon) image = m_images.Add(m_pages[i]->m_psp.hIcon);
        HTREEITEM item = m_tree.InsertItem(m_pages[i]->GetCaption().c_str(), image, image);
        m_tree.SetItemData(item, static_cast<DWORD_PTR>(i));
        m_items.push_back(item);
    }
    if (!m_pages.empty()) SetActivePage(0);
    return true;
}

// The page is a child of the sheet, not of the frame, so the frame's client area is converted to
// the sheet's coordinates. With a tree of 120 and the default caption, the page's corner is at
// (124, 26).
CRect CTreePropSheet::PageRect() const {
    CRect area = const_cast<CPropPageFrameDefault&>(m_frame).CalcClientArea();
    ::MapWindowPoints(m_frame.m_hWnd, m_hWnd, reinterpret_cast<POINT*>(&area), 2);
    return area;
}

// Does not ask the old page whether it may be left; the callers do that first. The new page is
// created, placed and told through OnSetActive before the old one is hidden, so a failure in
// creation or a refusal leaves the old page showing and m_active unchanged.
bool CTreePropSheet::ActivatePage(int index) {
    CPropertyPage* page = GetPage(index);
    if (!page) return false;
    if (!page->m_hWnd) {
        if (!page->CreateChild(page->m_nIDTemplate, this)) return false;
    }
    page->MoveWindow(PageRect());
    if (!page->OnSetActive()) return false;
    if (CPropertyPage* old = GetActivePage(); old && old != page && old->m_hWnd) old->ShowWindow(SW_HIDE);
    // Raises the page above the frame, which is its sibling and covers the same area.
    page->SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    m_active = index;
    m_frame.SetCaption(page->GetCaption().c_str(), page->m_psp.hIcon);
    return true;
}

bool CTreePropSheet::SetActivePage(int index, bool validateOld) {
    if (index == m_active) return true;
    // Checked before the old page is asked, so that a bad index does not set off its validation.
    if (!GetPage(index)) return false;
    if (CPropertyPage* old = GetActivePage(); validateOld && old && old->m_hWnd && !old->OnKillActive()) return false;
    if (!ActivatePage(index)) return false;
    if (m_tree.m_hWnd && index < static_cast<int>(m_items.size())) {
        // SelectItem sends the same notifications as a click. The page has already been changed
        // here, so OnNotify must pass them on without acting on them.
        m_selecting = true;
        m_tree.SelectItem(m_items[static_cast<size_t>(index)]);
        m_selecting = false;
    }
    return true;
}

bool CTreePropSheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr->hwndFrom == m_tree.m_hWnd && !m_selecting) {
        auto* tv = reinterpret_cast<NMTREEVIEWW*>(lParam);
        if (hdr->code == TVN_SELCHANGINGW) {
            // Refuse the change while the active page will not let go.
            CPropertyPage* old = GetActivePage();
            *result = (old && old->m_hWnd && IndexOfItem(tv->itemNew.hItem) != m_active && !old->OnKillActive()) ? TRUE : FALSE;
            return true;
        }
        // Arrives only after the change was let through, so the old page has already agreed.
        // ActivatePage is called directly because SetActivePage would validate the old page a
        // second time.
        if (hdr->code == TVN_SELCHANGEDW) {
            const int index = IndexOfItem(tv->itemNew.hItem);
            if (index >= 0 && index != m_active) ActivatePage(index);
            *result = 0;
            return true;
        }
    }
    return CWnd::OnNotify(wParam, lParam, result);
}

LRESULT CTreePropSheet::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return CWnd::WindowProc(msg, wParam, lParam);
}
