// Wrappers of the standard and common controls, of image lists and of menus.
#pragma once

#include "fw_wnd.h"

// Hands a reflected WM_DRAWITEM / WM_MEASUREITEM to the DrawItem / MeasureItem of a window that draws
// its own items; false for any other message.
template <class Window>
bool ReflectOwnerDraw(Window& window, UINT msg, LPARAM lParam, LRESULT* result) {
    // For both messages lParam carries the pointer to the structure; the methods write their
    // answers straight into it.
    if (msg == WM_DRAWITEM) {
        window.DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
    } else if (msg == WM_MEASUREITEM) {
        window.MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
    } else {
        // Leaves *result untouched, so the caller can go on with its usual handling.
        return false;
    }
    *result = TRUE;
    // Reports the message as handled even when the window's DrawItem or MeasureItem does nothing.
    return true;
}

// Controls that draw themselves take the reflected WM_DRAWITEM / WM_MEASUREITEM.
class COwnerDrawControl : public CWnd {
public:
    // With this empty default an owner-draw control paints no items; a derived class overrides it.
    virtual void DrawItem(DRAWITEMSTRUCT* dis) {}
    // The empty default keeps the sizes already in the structure.
    virtual void MeasureItem(MEASUREITEMSTRUCT* mis) {}
    bool OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CStatic : public CWnd {
public:
    // Returns the icon shown before, or null if there was none.
    HICON SetIcon(HICON icon) { return (HICON)SendMessage(STM_SETICON, (WPARAM)icon); }
    // Returns the bitmap shown before; freeing it remains the caller's job.
    HBITMAP SetBitmap(HBITMAP bmp) { return (HBITMAP)SendMessage(STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)bmp); }
};

class CButton : public COwnerDrawControl {
public:
    // BST_UNCHECKED, BST_CHECKED or, for three-state buttons, BST_INDETERMINATE, so don't treat
    // the result as a plain bool.
    int GetCheck() const { return (int)SendMessage(BM_GETCHECK); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, (WPARAM)check); }
    // Combines the check state with the pushed and focus bits; mask it before comparing.
    UINT GetState() const { return (UINT)SendMessage(BM_GETSTATE); }
    void SetButtonStyle(UINT style, bool redraw = true) { SendMessage(BM_SETSTYLE, style, redraw); }
    HICON SetIcon(HICON icon) { return (HICON)SendMessage(BM_SETIMAGE, IMAGE_ICON, (LPARAM)icon); }
};

class CEdit : public CWnd {
public:
    // 0 sets the control's largest limit instead of forbidding input. The limit applies to what
    // the user enters, not to text set by the program.
    void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, (WPARAM)max); }
    void SetSel(int start, int end, bool noScroll = false);
    void GetSel(int& start, int& end) const;
    // With nothing selected the text is inserted at the caret. Without canUndo the user can't undo
    // the change.
    void ReplaceSel(const wchar_t* text, bool canUndo = false) { SendMessage(EM_REPLACESEL, canUndo, (LPARAM)text); }
    bool SetReadOnly(bool on = true) { return SendMessage(EM_SETREADONLY, on) != 0; }
    // At least 1, even when the control is empty.
    int GetLineCount() const { return (int)SendMessage(EM_GETLINECOUNT); }
};

// Entries are addressed by zero-based index. Failures come back as negative values such as CB_ERR,
// so check a result before using it as an index.
class CComboBox : public COwnerDrawControl {
public:
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    // Returns where the entry landed, which in a sorted box need not be the end; use that index
    // for SetItemData.
    int AddString(const wchar_t* s) { return (int)SendMessage(CB_ADDSTRING, 0, (LPARAM)s); }
    // Puts the entry exactly at index, even in a sorted box; -1 appends it.
    int InsertString(int index, const wchar_t* s) { return (int)SendMessage(CB_INSERTSTRING, (WPARAM)index, (LPARAM)s); }
    // Returns the number of entries left, not an index; later entries move down by one.
    int DeleteString(int index) { return (int)SendMessage(CB_DELETESTRING, (WPARAM)index); }
    int GetCount() const { return (int)SendMessage(CB_GETCOUNT); }
    int GetCurSel() const { return (int)SendMessage(CB_GETCURSEL); }
    // -1 clears the selection and also returns -1, so that result isn't always an error. The
    // parent gets no CBN_SELCHANGE.
    int SetCurSel(int index) { return (int)SendMessage(CB_SETCURSEL, (WPARAM)index); }
    CString GetLBText(int index) const;
    // The search begins after start and wraps around; -1 searches from the top. The whole text
    // must match, ignoring case.
    int FindStringExact(int start, const wchar_t* s) const { return (int)SendMessage(CB_FINDSTRINGEXACT, (WPARAM)start, (LPARAM)s); }
    // Matches entries that begin with s, so "ab" also finds "abc".
    int FindString(int start, const wchar_t* s) const { return (int)SendMessage(CB_FINDSTRING, (WPARAM)start, (LPARAM)s); }
    // Finds an entry by its beginning, as FindString does, and selects it; on a miss the selection
    // stays.
    int SelectString(int start, const wchar_t* s) { return (int)SendMessage(CB_SELECTSTRING, (WPARAM)start, (LPARAM)s); }
    int SetItemData(int index, DWORD_PTR data) { return (int)SendMessage(CB_SETITEMDATA, (WPARAM)index, (LPARAM)data); }
    // An error shows up as CB_ERR widened to DWORD_PTR, which equals stored data of all one bits.
    DWORD_PTR GetItemData(int index) const { return (DWORD_PTR)SendMessage(CB_GETITEMDATA, (WPARAM)index); }
    void ShowDropDown(bool show = true) { SendMessage(CB_SHOWDROPDOWN, show); }
    bool GetDroppedState() const { return SendMessage(CB_GETDROPPEDSTATE) != 0; }
    void LimitText(int max) { SendMessage(CB_LIMITTEXT, (WPARAM)max); }
};

class CListBox : public COwnerDrawControl {
public:
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
    int AddString(const wchar_t* s) { return (int)SendMessage(LB_ADDSTRING, 0, (LPARAM)s); }
    int DeleteString(int index) { return (int)SendMessage(LB_DELETESTRING, (WPARAM)index); }
    int GetCount() const { return (int)SendMessage(LB_GETCOUNT); }
    // Meant for single-selection boxes; LB_ERR means that nothing is selected.
    int GetCurSel() const { return (int)SendMessage(LB_GETCURSEL); }
    int SetCurSel(int index) { return (int)SendMessage(LB_SETCURSEL, (WPARAM)index); }
    CString GetText(int index) const;
};

class CProgressCtrl : public CWnd {
public:
    void SetRange32(int lo, int hi) { SendMessage(PBM_SETRANGE32, (WPARAM)lo, (LPARAM)hi); }
    // Returns the previous position, not the new one.
    int SetPos(int pos) { return (int)SendMessage(PBM_SETPOS, (WPARAM)pos); }
    int GetPos() const { return (int)SendMessage(PBM_GETPOS); }
    int SetStep(int step) { return (int)SendMessage(PBM_SETSTEP, (WPARAM)step); }
    // Moves on by the amount given to SetStep; passing the top of the range starts again from the
    // bottom.
    int StepIt() { return (int)SendMessage(PBM_STEPIT); }
};

// Owns an image list handle and destroys it with the object. Copying is disabled because two
// objects would then destroy the same handle.
class CImageList {
public:
    CImageList() = default;
    ~CImageList() { DeleteImageList(); }
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;
    bool Create(int cx, int cy, UINT flags, int initial, int grow);
    bool DeleteImageList();
    int Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
    // Pixels of the mask colour become transparent. The images are copied, so the caller still
    // owns bmp. A wide strip adds several images, and the result is the index of the first, or -1.
    int Add(HBITMAP bmp, COLORREF mask) { return ImageList_AddMasked(m_hImageList, bmp, mask); }
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    // Lends the handle without giving up ownership; a control using it must not outlive this
    // object.
    operator HIMAGELIST() const { return m_hImageList; }
    HIMAGELIST m_hImageList = nullptr;
};

class CTabCtrl : public CWnd {
public:
    int InsertItem(int index, const wchar_t* text);
    int GetCurSel() const { return (int)SendMessage(TCM_GETCURSEL); }
    // Returns the tab selected before. The parent gets no TCN_SELCHANGE, so the caller must switch
    // pages itself.
    int SetCurSel(int index) { return (int)SendMessage(TCM_SETCURSEL, (WPARAM)index); }
    int GetItemCount() const { return (int)SendMessage(TCM_GETITEMCOUNT); }
    bool DeleteAllItems() { return SendMessage(TCM_DELETEALLITEMS) != 0; }
    // With larger set, turns a display area into the window rectangle needed around it; otherwise
    // it shrinks a window rectangle to the area left for the page.
    void AdjustRect(bool larger, RECT* r) { SendMessage(TCM_ADJUSTRECT, larger, (LPARAM)r); }
};

class CTreeCtrl : public CWnd {
public:
    HTREEITEM InsertItem(const wchar_t* text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    // Passing null clears the selection.
    bool SelectItem(HTREEITEM item) { return SendMessage(TVM_SELECTITEM, TVGN_CARET, (LPARAM)item) != 0; }
    HTREEITEM GetSelectedItem() const { return (HTREEITEM)SendMessage(TVM_GETNEXTITEM, TVGN_CARET); }
    HTREEITEM GetRootItem() const { return (HTREEITEM)SendMessage(TVM_GETNEXTITEM, TVGN_ROOT); }
    // Returns null after the last sibling, which ends a loop started at GetRootItem.
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return (HTREEITEM)SendMessage(TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item); }
    bool SetItemData(HTREEITEM item, DWORD_PTR data);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    CString GetItemText(HTREEITEM item) const;
    bool DeleteAllItems() { return SendMessage(TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT) != 0; }
    // Returns the list set before. A tree doesn't destroy its image list, so the owner must do
    // that.
    HIMAGELIST SetImageList(HIMAGELIST list, int kind = TVSIL_NORMAL) { return (HIMAGELIST)SendMessage(TVM_SETIMAGELIST, (WPARAM)kind, (LPARAM)list); }
    int GetCount() const { return (int)SendMessage(TVM_GETCOUNT); }
};

// Rows and columns are zero-based, and column 0 is the item's own label. Row data is tied to the
// item, so indexes move after an insertion or deletion while the data stays with its row.
class CListCtrl : public COwnerDrawControl {
public:
    int InsertColumn(int col, const wchar_t* heading, int format = LVCFMT_LEFT, int width = -1);
    bool DeleteColumn(int col) { return SendMessage(LVM_DELETECOLUMN, (WPARAM)col) != 0; }
    int GetColumnCount() const;
    int GetColumnWidth(int col) const { return (int)SendMessage(LVM_GETCOLUMNWIDTH, (WPARAM)col); }
    // Fills what column->mask asks for (format, width, heading into pszText/cchTextMax).
    bool GetColumn(int col, LVCOLUMNW* column) const { return SendMessage(LVM_GETCOLUMNW, (WPARAM)col, (LPARAM)column) != 0; }
    bool SetColumnWidth(int col, int cx) { return SendMessage(LVM_SETCOLUMNWIDTH, (WPARAM)col, MAKELPARAM(cx, 0)) != 0; }
    int InsertItem(int index, const wchar_t* text);
    bool SetItemText(int item, int sub, const wchar_t* text);
    CString GetItemText(int item, int sub) const;
    bool DeleteItem(int item) { return SendMessage(LVM_DELETEITEM, (WPARAM)item) != 0; }
    bool DeleteAllItems() { return SendMessage(LVM_DELETEALLITEMS) != 0; }
    int GetItemCount() const { return (int)SendMessage(LVM_GETITEMCOUNT); }
    // The zero mask replaces the whole set of extended styles; to add one, combine it with
    // GetExtendedStyle first.
    DWORD SetExtendedStyle(DWORD style) { return (DWORD)SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, (LPARAM)style); }
    DWORD GetExtendedStyle() const { return (DWORD)SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE); }
    bool GetItemRect(int item, RECT* r, UINT code) const;
    bool GetSubItemRect(int item, int sub, UINT code, RECT* r) const;
    // Looks past start, so pass -1 to include the first item. Feeding each result back in walks
    // the selected items with LVNI_SELECTED until -1.
    int GetNextItem(int start, UINT flags) const { return (int)SendMessage(LVM_GETNEXTITEM, (WPARAM)start, MAKELPARAM(flags, 0)); }
    int GetSelectionMark() const { return (int)SendMessage(LVM_GETSELECTIONMARK); }
    bool SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const { return (UINT)SendMessage(LVM_GETITEMSTATE, (WPARAM)item, (LPARAM)mask); }
    bool SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;
    // With partialOk set, an item that is partly in view isn't scrolled.
    bool EnsureVisible(int item, bool partialOk) { return SendMessage(LVM_ENSUREVISIBLE, (WPARAM)item, partialOk) != 0; }
    // The list must have the focus. The edit window returned lives only until the edit ends, so
    // don't keep its handle.
    HWND EditLabel(int item) { return (HWND)SendMessage(LVM_EDITLABELW, (WPARAM)item); }
    int HitTest(POINT pt, UINT* flags = nullptr) const;
    // The caller sets info->pt first; the control fills in the item, subitem and flags. -1 means
    // no item was hit.
    int SubItemHitTest(LVHITTESTINFO* info) const { return (int)SendMessage(LVM_SUBITEMHITTEST, 0, (LPARAM)info); }
    // Only marks the items for repainting; they are drawn at the next paint.
    bool RedrawItems(int first, int last) { return SendMessage(LVM_REDRAWITEMS, (WPARAM)first, (LPARAM)last) != 0; }
    int GetTopIndex() const { return (int)SendMessage(LVM_GETTOPINDEX); }
    // Counts fully visible rows, so a row cut off at the bottom edge isn't included.
    int GetCountPerPage() const { return (int)SendMessage(LVM_GETCOUNTPERPAGE); }
    bool Scroll(SIZE s) { return SendMessage(LVM_SCROLL, (WPARAM)s.cx, (LPARAM)s.cy) != 0; }
    // The list view destroys its image lists along with itself unless it has the
    // LVS_SHAREIMAGELISTS style, so a list owned by a CImageList needs that style.
    HIMAGELIST SetImageList(HIMAGELIST list, int kind) { return (HIMAGELIST)SendMessage(LVM_SETIMAGELIST, (WPARAM)kind, (LPARAM)list); }
    HWND GetHeaderCtrl() const { return (HWND)SendMessage(LVM_GETHEADER); }
};

// A menu; owns its handle only when it loaded or created it.
class CMenu {
public:
    CMenu() = default;
    ~CMenu() { DestroyMenu(); }
    // A copy would make two owners of one handle.
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;
    HMENU m_hMenu = nullptr;

    bool LoadMenu(UINT id);
    // Replaces any menu the object held, through Own.
    bool CreatePopupMenu() { return Own(::CreatePopupMenu()); }
    bool CreateMenu() { return Own(::CreateMenu()); }
    bool Attach(HMENU menu);  // not owned
    HMENU Detach();
    bool DestroyMenu();
    operator HMENU() const { return m_hMenu; }

    // With MF_POPUP, id is the submenu's handle, and this menu then destroys it with itself. A
    // CMenu that created the submenu must Detach it, or it is destroyed twice.
    bool AppendMenu(UINT flags, UINT_PTR id = 0, const wchar_t* text = nullptr) { return ::AppendMenuW(m_hMenu, flags, id, text) != FALSE; }
    bool InsertMenu(UINT pos, UINT flags, UINT_PTR id = 0, const wchar_t* text = nullptr) { return ::InsertMenuW(m_hMenu, pos, flags, id, text) != FALSE; }
    bool ModifyMenu(UINT pos, UINT flags, UINT_PTR id = 0, const wchar_t* text = nullptr) { return ::ModifyMenuW(m_hMenu, pos, flags, id, text) != FALSE; }
    // Also destroys a submenu opened by the item, unlike RemoveMenu.
    bool DeleteMenu(UINT pos, UINT flags) { return ::DeleteMenu(m_hMenu, pos, flags) != FALSE; }
    // Leaves the item's submenu alive, so the caller needs its handle beforehand, from GetSubMenu,
    // to reuse or destroy it.
    bool RemoveMenu(UINT pos, UINT flags) { return ::RemoveMenu(m_hMenu, pos, flags) != FALSE; }
    // The handle still belongs to this menu; wrap it with Attach, which doesn't take ownership.
    // Null if the item opens no submenu.
    HMENU GetSubMenu(int pos) const { return ::GetSubMenu(m_hMenu, pos); }
    int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
    // An item that opens a submenu gives (UINT)-1.
    UINT GetMenuItemID(int pos) const { return ::GetMenuItemID(m_hMenu, pos); }
    // (UINT)-1 means there is no such item; test for that before testing flag bits.
    UINT GetMenuState(UINT id, UINT flags) const { return ::GetMenuState(m_hMenu, id, flags); }
    CString GetMenuString(UINT id, UINT flags) const;
    UINT CheckMenuItem(UINT id, UINT check) { return ::CheckMenuItem(m_hMenu, id, check); }
    UINT EnableMenuItem(UINT id, UINT enable) { return ::EnableMenuItem(m_hMenu, id, enable); }
    // With TPM_RETURNCMD the chosen id is reduced to true, so the choice itself has to arrive at
    // owner as a command.
    bool TrackPopupMenu(UINT flags, int x, int y, HWND owner) { return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner, nullptr) != FALSE; }

private:
    bool Own(HMENU menu);
    // True only for handles taken through Own; decides whether DestroyMenu really destroys.
    bool m_owned = false;
};
