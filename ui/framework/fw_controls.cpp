/*
 * Turns method calls on the control wrappers into the Win32 messages behind them, filling the
 * structures those messages read and copying text results into a CString. The controls keep their
 * own state, so a call is useful only once the window exists. Image lists and menus differ: their
 * objects hold a handle, and taking a new one first lets go of the old one, destroying it if it is
 * owned. Owner-draw messages run the other way, from a reflected parent message into DrawItem and
 * MeasureItem.
 */
#include "fw_controls.h"

#include "fw_resource.h"

bool COwnerDrawControl::OnChildNotify(UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
    return ReflectOwnerDraw(*this, msg, lParam, result);
}

// A range of 0 to -1 selects all the text, and a start of -1 clears the selection.
void CEdit::SetSel(int start, int end, bool noScroll) {
    SendMessage(EM_SETSEL, (WPARAM)start, (LPARAM)end);
    // EM_SETSEL moves the caret but doesn't scroll it into view.
    if (!noScroll) SendMessage(EM_SCROLLCARET);
}

void CEdit::GetSel(int& start, int& end) const {
    DWORD s = 0, e = 0;
    // The positions come back through the pointers because the message's own result has only 16
    // bits for each.
    SendMessage(EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
    start = static_cast<int>(s);
    end = static_cast<int>(e);
}

CString CComboBox::GetLBText(int index) const {
    int n = (int)SendMessage(CB_GETLBTEXTLEN, (WPARAM)index);
    // CB_ERR is negative: there is no such entry, and the caller gets an empty string.
    if (n < 0) return CString();
    CString s;
    // One extra character for the terminator the control writes; the second resize drops it, so
    // "abc" goes from 4 characters to 3.
    s.resize(static_cast<size_t>(n) + 1);
    n = (int)SendMessage(CB_GETLBTEXT, (WPARAM)index, (LPARAM)s.data());
    s.resize(static_cast<size_t>(n > 0 ? n : 0));
    return s;
}

// Works in the same two steps as CComboBox::GetLBText: ask for the length, then fetch into a
// buffer with room for the terminator.
CString CListBox::GetText(int index) const {
    int n = (int)SendMessage(LB_GETTEXTLEN, (WPARAM)index);
    if (n < 0) return CString();
    CString s;
    s.resize(static_cast<size_t>(n) + 1);
    n = (int)SendMessage(LB_GETTEXT, (WPARAM)index, (LPARAM)s.data());
    s.resize(static_cast<size_t>(n > 0 ? n : 0));
    return s;
}

bool CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
    // Frees the earlier list, so Create can be called again on the same object without a leak.
    DeleteImageList();
    m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
    return m_hImageList != nullptr;
}

bool CImageList::DeleteImageList() {
    if (!m_hImageList) return false;
    ImageList_Destroy(m_hImageList);
    // Cleared so that the destructor or a second call can't destroy the same list twice.
    m_hImageList = nullptr;
    return true;
}

int CTabCtrl::InsertItem(int index, const wchar_t* text) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(text);
    return (int)SendMessage(TCM_INSERTITEMW, (WPARAM)index, (LPARAM)&item);
}

HTREEITEM CTreeCtrl::InsertItem(const wchar_t* text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after) {
    TVINSERTSTRUCTW ins{};
    ins.hParent = parent;
    ins.hInsertAfter = after;
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    ins.item.pszText = const_cast<wchar_t*>(text);
    ins.item.iImage = image;
    // The selected image has its own field; left out, a selected item would show image 0.
    ins.item.iSelectedImage = selectedImage;
    return (HTREEITEM)SendMessage(TVM_INSERTITEMW, 0, (LPARAM)&ins);
}

bool CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
    TVITEMW tv{};
    // Only the data field is marked valid, so the item's text and images stay as they are.
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    tv.lParam = static_cast<LPARAM>(data);
    return SendMessage(TVM_SETITEMW, 0, (LPARAM)&tv) != 0;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
    TVITEMW tv{};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    // A failed query gives 0, which the caller can't tell from an item whose data is 0.
    if (!SendMessage(TVM_GETITEMW, 0, (LPARAM)&tv)) return 0;
    return static_cast<DWORD_PTR>(tv.lParam);
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const {
    // Zero-filled, so a failed query yields an empty string; text is cut at 511 characters plus
    // the terminator.
    wchar_t buf[512] = {};
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = buf;
    tv.cchTextMax = 512;
    SendMessage(TVM_GETITEMW, 0, (LPARAM)&tv);
    return CString(buf);
}

int CListCtrl::InsertColumn(int col, const wchar_t* heading, int format, int width) {
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_FMT | LVCF_SUBITEM;
    c.fmt = format;
    c.pszText = const_cast<wchar_t*>(heading);
    c.iSubItem = col;
    // A negative width leaves LVCF_WIDTH out of the mask, and the control picks its default width.
    if (width >= 0) {
        c.mask |= LVCF_WIDTH;
        c.cx = width;
    }
    return (int)SendMessage(LVM_INSERTCOLUMNW, (WPARAM)col, (LPARAM)&c);
}

int CListCtrl::GetColumnCount() const {
    // The count is asked of the header window, which holds the columns; without a header it is 0.
    HWND header = GetHeaderCtrl();
    return header ? (int)::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) : 0;
}

int CListCtrl::InsertItem(int index, const wchar_t* text) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(text);
    // Returns the index the item really got, which can differ from the one asked for in a sorted
    // list, or -1 on failure.
    return (int)SendMessage(LVM_INSERTITEMW, 0, (LPARAM)&item);
}

bool CListCtrl::SetItemText(int index, int sub, const wchar_t* text) {
    LVITEMW item{};
    item.iSubItem = sub;
    item.pszText = const_cast<wchar_t*>(text);
    return SendMessage(LVM_SETITEMTEXTW, (WPARAM)index, (LPARAM)&item) != 0;
}

CString CListCtrl::GetItemText(int index, int sub) const {
    CString s;
    for (int room = 256;; room *= 2) {
        s.assign(static_cast<size_t>(room), L'\0');
        LVITEMW item{};
        item.iSubItem = sub;
        item.pszText = s.data();
        item.cchTextMax = room;
        int n = (int)SendMessage(LVM_GETITEMTEXTW, (WPARAM)index, (LPARAM)&item);
        // A result of room - 1 may mean the text was cut, so the buffer doubles: 255 characters
        // fill the first 256 and are read again with 512. Growth stops at 65536, which bounds the
        // loop.
        if (n < room - 1 || room >= 65536) {
            s.resize(static_cast<size_t>(n > 0 ? n : 0));
            return s;
        }
    }
}

bool CListCtrl::GetItemRect(int index, RECT* r, UINT code) const {
    // The message reads the wanted part (LVIR_ code) from left before it overwrites the rectangle.
    r->left = static_cast<LONG>(code);
    return SendMessage(LVM_GETITEMRECT, (WPARAM)index, (LPARAM)r) != 0;
}

bool CListCtrl::GetSubItemRect(int index, int sub, UINT code, RECT* r) const {
    // Input travels in the rectangle here too: the subitem in top and the LVIR_ code in left.
    r->top = sub;
    r->left = static_cast<LONG>(code);
    return SendMessage(LVM_GETSUBITEMRECT, (WPARAM)index, (LPARAM)r) != 0;
}

bool CListCtrl::SetItemState(int index, UINT state, UINT mask) {
    LVITEMW item{};
    item.state = state;
    // Only the bits set in mask change; an index of -1 applies the change to all items.
    item.stateMask = mask;
    return SendMessage(LVM_SETITEMSTATE, (WPARAM)index, (LPARAM)&item) != 0;
}

bool CListCtrl::SetItemData(int index, DWORD_PTR data) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = static_cast<LPARAM>(data);
    return SendMessage(LVM_SETITEMW, 0, (LPARAM)&item) != 0;
}

DWORD_PTR CListCtrl::GetItemData(int index) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    if (!SendMessage(LVM_GETITEMW, 0, (LPARAM)&item)) return 0;
    return static_cast<DWORD_PTR>(item.lParam);
}

int CListCtrl::HitTest(POINT pt, UINT* flags) const {
    LVHITTESTINFO info{};
    info.pt = pt;
    int index = (int)SendMessage(LVM_HITTEST, 0, (LPARAM)&info);
    if (flags) *flags = info.flags;
    return index;
}

// Common path for loaded and created menus. A null handle leaves the object empty and returns
// false.
bool CMenu::Own(HMENU menu) {
    DestroyMenu();
    m_hMenu = menu;
    m_owned = menu != nullptr;
    return m_owned;
}

bool CMenu::LoadMenu(UINT id) { return Own(::LoadMenuW(FwResourceHandle(), MAKEINTRESOURCEW(id))); }

bool CMenu::Attach(HMENU menu) {
    DestroyMenu();
    m_hMenu = menu;
    // Neither the destructor nor DestroyMenu will destroy an attached handle.
    m_owned = false;
    return menu != nullptr;
}

// The caller takes over the handle and, if it was owned, the duty to destroy it.
HMENU CMenu::Detach() {
    HMENU h = m_hMenu;
    m_hMenu = nullptr;
    m_owned = false;
    return h;
}

bool CMenu::DestroyMenu() {
    bool ok = false;
    // The global call also destroys submenus. For an attached menu it is skipped, so the result is
    // false though the handle is still forgotten.
    if (m_hMenu && m_owned) ok = ::DestroyMenu(m_hMenu) != FALSE;
    m_hMenu = nullptr;
    m_owned = false;
    return ok;
}

CString CMenu::GetMenuString(UINT id, UINT flags) const {
    // Room for 255 characters and the terminator; it stays empty if the item isn't found.
    wchar_t buf[256] = {};
    ::GetMenuStringW(m_hMenu, id, buf, 256, flags);
    return CString(buf);
}
