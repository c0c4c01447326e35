/*
 * Turns clicks and keys on a report list into edits of single cells. WindowProc passes the mouse
 * to OnLButtonDblClk and OnLButtonDown, HitTestEx finds the cell, and the column's kind picks
 * EditCell, ShowChoiceList or ShowPathMenu. The in-place editor lives by the focus: it takes it
 * when created, and losing it sends the last text and deletes the editor, so opening a second one
 * closes the first. The path menu's commands find their cell in the shared click record.
 */
#include "list_ctrl_ex.h"

#include <algorithm>
#include <vector>

#include "fw_gdi.h"
#include "fw_prompts.h"
#include "lang.h"

namespace {
constexpr int kPcPathTextId = 135;  // "PC Path": the heading of columns a slow second click edits

// The last clicked cell, shared by every list of the program (GUI thread only). A double click
// records its cell too: it is the target of the path menu's commands.
struct ClickState {
    int row = -1;
    int col = -1;
    DWORD tick = 0;
    bool armed = false;
};
ClickState& Click() {
    static ClickState state;
    return state;
}

// Only text closed by a '|' becomes an item: "YES|NO|" has bars at 3 and 6 and gives YES and NO,
// while "YES|NO" gives YES alone. An empty string gives no items.
std::vector<CString> SplitChoices(const CString& choices) {
    std::vector<CString> items;
    size_t start = 0;
    for (size_t bar; (bar = choices.find(L'|', start)) != CString::npos; start = bar + 1) {
        items.push_back(CString(choices.c_str() + start, static_cast<int>(bar - start)));
    }
    return items;
}

// The program's own folder, ending with its backslash.
CString ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    CString folder(path, static_cast<int>(n));
    return folder.Left(folder.ReverseFind(L'\\') + 1);
}

// The casts to short keep the sign: a coordinate left of or above the client area, such as 0xFFFF,
// becomes -1 and not 65535.
POINT PointOf(LPARAM lParam) { return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}; }
}  // namespace

// The comparison is by characters, so base must end with its backslash, or C:\Tool would also
// match C:\Tools. With base C:\Tool\, c:\tool\img\a.bin becomes img\a.bin; C:\Tool itself is
// shorter than base and stays whole.
CString PathRelativeToFolder(const CString& path, const CString& base) {
    if (base.empty() || path.size() < base.size()) return path;
    if (_wcsnicmp(path.c_str(), base.c_str(), base.size()) != 0) return path;
    return path.Mid(base.GetLength());
}

// ---- CListCtrlEx ----------------------------------------------------------------------------

CListCtrlEx::CListCtrlEx() {
    Click() = ClickState{};
    OnControl(kChoiceListId, CBN_SELCHANGE, [this] { OnChoiceChange(); });
    OnControl(kChoiceListId, CBN_KILLFOCUS, [this] { OnChoiceKillFocus(); });
    OnCommandRange(kFirstPathCommand, kLastPathCommand, [this](UINT id) { OnPathCommand(id); });
}

bool CListCtrlEx::SetColumnType(int column, int kind, const wchar_t* choices) {
    if (column < 0 || column >= kMaxColumns) return false;
    m_columns[column].kind = kind;
    m_columns[column].choices = choices ? choices : L"";
    return true;
}

// Columns outside the table count as plain, so a path or choice kind also proves the index valid
// for m_columns.
int CListCtrlEx::GetColumnKind(int column) const {
    return column >= 0 && column < kMaxColumns ? m_columns[column].kind : kPlainColumn;
}

// Measured from the row's left edge, which goes negative when the list is scrolled sideways, so
// callers add rect.left. Widths 40, 100 and 80 put column 2 at 140.
int CListCtrlEx::ColumnOffset(int column) const {
    int offset = 0;
    for (int i = 0; i < column; ++i) offset += GetColumnWidth(i);
    return offset;
}

int CListCtrlEx::HitTestEx(POINT point, int* column) const {
    int row = HitTest(point);
    if (column) *column = 0;
    if ((GetStyle() & LVS_TYPEMASK) != LVS_REPORT) return row;
    const int count = GetItemCount();
    const int columns = GetColumnCount();
    // The visible rows, the partly visible one below them included.
    const int last = std::min(GetTopIndex() + GetCountPerPage(), count - 1);
    for (row = GetTopIndex(); row <= last; ++row) {
        CRect rect;
        if (!GetItemRect(row, &rect, LVIR_BOUNDS) || !rect.PtInRect(point)) continue;
        for (int col = 0; col < columns; ++col) {
            const int width = GetColumnWidth(col);
            // Both edges count and the leftmost match wins: with a first width of 40 and rect.left
            // 0, x = 40 is still column 0.
            if (point.x >= rect.left && point.x <= rect.left + width) {
                if (column) *column = col;
                return row;
            }
            rect.left += width;
        }
    }
    return -1;
}

// Scrolls the cell into view and lays an edit window over it. A column no wider than 4 pixels is
// refused, because the editor is inset by that much.
CListCellEdit* CListCtrlEx::EditCell(int row, int column) {
    if (!EnsureVisible(row, true)) return nullptr;
    if (column < 0 || column >= GetColumnCount() || GetColumnWidth(column) <= 4) return nullptr;

    const int offset = ColumnOffset(column);
    CRect rect;
    GetItemRect(row, &rect, LVIR_BOUNDS);
    CRect client = GetClientRect();
    // A column that starts outside the client area is scrolled to the left edge. With rect.left 0,
    // offset 600 and a client width of 400, the list scrolls by 600 and rect.left becomes -600, so
    // the column's start works out as 0.
    if (offset + rect.left < 0 || offset + rect.left > client.right) {
        SIZE size{offset + rect.left, 0};
        Scroll(size);
        rect.left -= size.cx;
    }

    LVCOLUMNW lvc{};
    lvc.mask = LVCF_FMT;
    GetColumn(column, &lvc);
    DWORD align = ES_LEFT;
    if ((lvc.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT) align = ES_RIGHT;
    else if ((lvc.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER) align = ES_CENTER;
    const DWORD style = WS_BORDER | WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | align;

    rect.left += offset + 4;
    rect.right = rect.left + GetColumnWidth(column) - 3;
    if (rect.right > client.right) rect.right = client.right;

    auto* edit = new CListCellEdit(row, column, GetItemText(row, column));
    // A failed creation deletes the editor (it ends through PostNcDestroy).
    if (!edit->Create(L"EDIT", L"", style, rect, this, kCellEditId)) return nullptr;
    edit->LimitText(255);
    m_editRow = row;
    m_editCol = column;
    return edit;
}

void CListCtrlEx::EditCellByKeyboard(int row, int column) {
    // A choice cell keeps to its choices: the keyboard opens its list, not a free-text editor.
    if (GetColumnKind(column) == kChoiceColumn) {
        if (row >= 0 && row < GetItemCount() && EnsureVisible(row, true)) ShowChoiceList(row, column);
        return;
    }
    EditCell(row, column);
}

// The position is copied first because EditCell overwrites the members. Column 0 holds the row
// number and is skipped: with 3 columns and 5 rows, Tab in row 4, column 2 appends row 5 and opens
// column 1 there.
void CListCtrlEx::MoveToNextCell() {
    int row = m_editRow;
    int column = m_editCol + 1;
    if (row < 0) return;
    if (column >= GetColumnCount()) {
        column = 1;
        ++row;
    }
    if (row >= GetItemCount()) AppendNumberedRow();
    EditCellByKeyboard(row, column);
}

void CListCtrlEx::AppendNumberedRow() {
    const int count = GetItemCount();
    InsertItem(count, FormatString(L"%d", count + 1));
}

// The column is known by its heading in the current language, not by its index; without SetLang no
// column qualifies.
bool CListCtrlEx::IsPcPathColumn(int column) const {
    if (!m_lang) return false;
    wchar_t heading[256] = {};
    LVCOLUMNW lvc{};
    lvc.mask = LVCF_TEXT;
    lvc.pszText = heading;
    lvc.cchTextMax = 256;
    if (!GetColumn(column, &lvc)) return false;
    return m_lang->GetString(kPcPathTextId) == heading;
}

bool CListCtrlEx::PreTranslateMessage(MSG* msg) {
    // Enter in the list (or its drop-down list) must not press the dialog's default button.
    return msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN;
}

LRESULT CListCtrlEx::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_LBUTTONDBLCLK:
        // The list's own handling of focus and selection must be over before an editor or
        // drop-down opens, or it would take the focus back and close it.
        Default();
        OnLButtonDblClk(PointOf(lParam));
        return 0;
    case WM_LBUTTONDOWN:
        // A press that opened the editor is kept from the list control, which would take the focus
        // and end the editor at once.
        if (!OnLButtonDown(PointOf(lParam))) return 0;
        break;
    case WM_KEYDOWN:
        OnKeyDown(wParam);
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // Taking the focus ends an open edit before the cells move.
        if (::GetFocus() != m_hWnd) SetFocus();
        break;
    default:
        break;
    }
    return CListCtrl::WindowProc(msg, wParam, lParam);
}

void CListCtrlEx::OnLButtonDblClk(POINT point) {
    int column = 0;
    const int row = HitTestEx(point, &column);
    if (row < 0) {
        const int count = GetItemCount();
        if (count == 0) {
            InsertItem(0, L"1");
        } else {
            CRect below;
            GetItemRect(count - 1, &below, LVIR_BOUNDS);
            const int height = below.Height();
            // Moves the last row's rectangle down by its own height: 80 to 100 becomes 100 to 120,
            // and only a hit in that strip adds a row.
            below.top += height;
            below.bottom += height;
            if (below.PtInRect(point)) AppendNumberedRow();
        }
        return;
    }
    // Stored before the menu opens, because the menu's command brings only an id and OnPathCommand
    // reads the cell from here.
    Click().row = row;
    Click().col = column;
    if (column <= 0) return;  // the row number is never edited
    switch (GetColumnKind(column)) {
    case kPathColumn:
        ShowPathMenu(row, column, point);
        break;
    case kChoiceColumn:
        ShowChoiceList(row, column);
        break;
    default:
        EditCell(row, column);
        break;
    }
}

// The first press on a row records it with its time, the second arms it, and a later one opens the
// editor once the double-click time since the first has passed. Only the row is compared, so the
// editor opens in the column of the last press.
bool CListCtrlEx::OnLButtonDown(POINT point) {
    int column = 0;
    const int row = HitTestEx(point, &column);
    if (row < 0 || column <= 0 || !IsPcPathColumn(column)) return true;
    ClickState& click = Click();
    const DWORD now = GetTickCount();
    if (row != click.row) {
        click.row = row;
        click.col = column;
        click.tick = now;
        return true;
    }
    if (!click.armed) {
        click.armed = true;
        return true;
    }
    // Unsigned subtraction stays right when the tick count wraps to 0.
    if (now - click.tick > GetDoubleClickTime()) {
        click = ClickState{};
        EditCell(row, column);
        return false;
    }
    return true;
}

void CListCtrlEx::OnKeyDown(WPARAM key) {
    if (key != VK_DELETE) return;
    const int selected = GetNextItem(-1, LVNI_SELECTED);
    if (selected >= 0) DeleteItem(selected);
}

// Ids follow the order of the choices: the first gets the file dialog, the others a folder dialog.
// The range holds 101 ids, and further choices are left out.
void CListCtrlEx::ShowPathMenu(int row, int column, POINT point) {
    const std::vector<CString> choices = SplitChoices(m_columns[column].choices);
    CMenu menu;
    if (!menu.CreatePopupMenu()) return;
    UINT id = kFirstPathCommand;
    for (const CString& choice : choices) {
        if (id > kLastPathCommand) break;
        menu.AppendMenu(MF_STRING, id++, choice);
    }
    ClientToScreen(&point);
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, m_hWnd);
}

void CListCtrlEx::ShowChoiceList(int row, int column) {
    if (column <= 0 || column >= GetColumnCount()) return;
    m_choiceRow = row;
    m_choiceCol = column;

    CRect rect;
    if (!GetItemRect(row, &rect, LVIR_BOUNDS)) return;
    const int rowHeight = rect.Height();
    rect.left += ColumnOffset(column);
    // A combo box's height includes its dropped list: a 20-pixel row gives 120, of which 100 are
    // for the list.
    rect.bottom = rect.top + rowHeight + 100;

    if (!m_choiceList.m_hWnd) {
        const DWORD style = WS_BORDER | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_AUTOHSCROLL | CBS_NOINTEGRALHEIGHT;
        if (!m_choiceList.Create(L"COMBOBOX", L"", style, rect, this, kChoiceListId)) return;
        m_choiceList.SetFont(GetFont());
    }

    const std::vector<CString> choices = SplitChoices(m_columns[column].choices);
    m_choiceList.ResetContent();
    size_t longest = 0;
    for (const CString& choice : choices) {
        m_choiceList.AddString(choice);
        longest = std::max(longest, choice.size());
    }

    int charWidth;
    {
        CClientDC dc(m_hWnd);
        CSelectGuard font(dc, GetFont());
        const TEXTMETRICW tm = dc.GetTextMetrics();
        charWidth = tm.tmAveCharWidth;
        if (tm.tmPitchAndFamily & TMPF_FIXED_PITCH) charWidth = charWidth * 3 / 2;  // set: variable pitch
    }
    // Ten characters at an average of 6, raised to 9, need 90 pixels plus the scroll bar, so with
    // a 17-pixel bar a column of 80 gets a list of 107.
    const int width = std::max(GetColumnWidth(column),
                               GetSystemMetrics(SM_CXVSCROLL) + static_cast<int>(longest) * charWidth);
    rect.right = rect.left + width;
    m_choiceList.MoveWindow(rect);
    m_choiceList.ShowWindow(SW_SHOW);
    m_choiceList.SetFocus();

    const CString text = GetItemText(row, column);
    // A text that is not among the choices shows the first one, but the cell keeps its text:
    // SetCurSel sends no CBN_SELCHANGE, so nothing is written until the user picks.
    int select = 0;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i] == text) {
            select = static_cast<int>(i);
            break;
        }
    }
    m_choiceList.SetCurSel(select);
}

void CListCtrlEx::OnChoiceChange() {
    const int selected = m_choiceList.GetCurSel();
    if (selected < 0 || m_choiceRow < 0) return;
    SetItemText(m_choiceRow, m_choiceCol, m_choiceList.GetLBText(selected));
}

void CListCtrlEx::OnChoiceKillFocus() {
    m_choiceList.ShowWindow(SW_HIDE);
    Invalidate();
}

void CListCtrlEx::OnPathCommand(UINT id) {
    const int row = Click().row;
    const int column = Click().col;
    if (row < 0 || row >= GetItemCount() || column <= 0 || column >= GetColumnCount()) return;
    const CString base = ProgramFolder();
    CString path;
    if (id == kFirstPathCommand) {
        FwFileDialogRequest request;
        request.open = true;
        request.filter = L"BIN Files (*.bin;*.nb0)|*.bin;*.nb0|All Files (*.*)|*.*||";
        request.defaultExt = L"bin";
        request.flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
        request.owner = m_hWnd;
        if (!FwFileDialog(request, path)) return;
    } else {
        if (!FwBrowseForFolder(m_hWnd, L"Please select the resource folder path", path)) return;
    }
    SetItemText(row, column, PathRelativeToFolder(path, base));
}

bool CListCtrlEx::OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (msg == WM_NOTIFY) {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->code == NM_CUSTOMDRAW) {
            const auto* draw = reinterpret_cast<const NMLVCUSTOMDRAW*>(lParam);
            const DWORD stage = draw->nmcd.dwDrawStage;
            *result = (stage == CDDS_PREPAINT || stage == CDDS_ITEMPREPAINT) ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
            return true;
        }
        if (hdr->code == LVN_ENDLABELEDITW) {
            const auto* info = reinterpret_cast<const NMLVDISPINFOW*>(lParam);
            if (info->item.pszText) SetItemText(info->item.iItem, info->item.iSubItem, info->item.pszText);
            *result = FALSE;
            return true;
        }
    }
    return CListCtrl::OnChildNotify(msg, wParam, lParam, result);
}

// ---- CListCellEdit --------------------------------------------------------------------------

CListCellEdit::CListCellEdit(int row, int column, const wchar_t* initialText)
    : m_row(row), m_col(column), m_initialText(initialText) {}

CListCtrlEx* CListCellEdit::List() const { return dynamic_cast<CListCtrlEx*>(FromHandlePermanent(GetParent())); }

// Reports the text but does not close the window; typing, Delete and focus loss all call it.
// SendMessageW returns only after the receiver is done, so pointing into the local string is
// enough.
void CListCellEdit::EndEdit() {
    CString text = GetWindowText();
    HWND list = GetParent();
    NMLVDISPINFOW info{};
    info.hdr.hwndFrom = list;
    info.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    info.hdr.code = LVN_ENDLABELEDITW;
    info.item.mask = LVIF_TEXT;
    info.item.iItem = m_row;
    info.item.iSubItem = m_col;
    info.item.pszText = m_cancel ? nullptr : text.data();
    info.item.cchTextMax = m_cancel ? 0 : text.GetLength();
    ::SendMessageW(::GetParent(list), WM_NOTIFY, static_cast<WPARAM>(::GetDlgCtrlID(list)),
                   reinterpret_cast<LPARAM>(&info));
}

// The editing keys are dispatched here and true is returned, which keeps Tab, Enter and Esc from
// the dialog's keyboard handling. TranslateMessage produces the WM_CHAR that OnChar acts on. Up in
// the first row and Down in the last do nothing.
bool CListCellEdit::PreTranslateMessage(MSG* msg) {
    if (msg->message != WM_KEYDOWN) return false;
    CListCtrlEx* list = List();
    switch (msg->wParam) {
    case VK_UP:
    case VK_DOWN: {
        // The new editor takes the focus, and this one ends: only locals after the call.
        const int row = msg->wParam == VK_UP ? m_row - 1 : m_row + 1;
        const int column = m_col;
        if (list && row >= 0 && row < list->GetItemCount()) list->EditCellByKeyboard(row, column);
        return true;
    }
    case VK_BACK:
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_DELETE:
        break;
    default:
        if (GetKeyState(VK_CONTROL) >= 0) return false;
        break;
    }
    ::TranslateMessage(msg);
    ::DispatchMessageW(msg);
    return true;
}

LRESULT CListCellEdit::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: {
        LRESULT result = Default();
        if (result != -1) OnCreate();
        return result;
    }
    case WM_CHAR:
        OnChar(wParam);
        return 0;  // the editor may be gone
    case WM_KEYDOWN:
        // Delete produces no WM_CHAR, so the cell is brought up to date from here, after Default
        // has removed the character.
        if (wParam == VK_DELETE) {
            Default();
            EndEdit();
            return 0;
        }
        break;
    case WM_KILLFOCUS:
        Default();
        OnKillFocus();
        return 0;  // the editor is gone
    default:
        break;
    }
    return CEdit::WindowProc(msg, wParam, lParam);
}

// SetFocus ends an editor still open on another cell. Selecting everything lets the first typed
// character replace the old text.
void CListCellEdit::OnCreate() {
    HWND list = GetParent();
    SetFont(reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0)));
    SetWindowText(m_initialText);
    SetFocus();
    SetSel(0, -1);
    SendMessage(EM_SCROLLCARET);
    CRect rect = GetWindowRect();
    ::MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&rect), 2);
    m_left = rect.left;
    m_width = rect.Width();
}

void CListCellEdit::OnChar(WPARAM ch) {
    if (ch == VK_ESCAPE || ch == VK_RETURN) {
        // The flag must be set before the focus moves, because WM_KILLFOCUS arrives inside
        // SetFocus and EndEdit reads it there.
        if (ch == VK_ESCAPE) m_cancel = true;
        ::SetFocus(GetParent());  // the editor ends with the focus
        return;
    }
    if (ch == VK_TAB) {
        if (CListCtrlEx* list = List()) list->MoveToNextCell();
        return;
    }
    CString text = GetWindowText();
    // The text is read before Default handles the key, so a Backspace is allowed for by hand; a
    // newly typed character is not measured yet.
    if (ch == VK_BACK && !text.empty()) text.pop_back();

    HWND list = GetParent();
    CSize size;
    {
        CClientDC dc(m_hWnd);
        CSelectGuard font(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(list, WM_GETFONT, 0, 0)));
        size = dc.GetTextExtent(text);
    }
    if (size.cx > m_width - 5) {
        RECT client;
        ::GetClientRect(list, &client);
        CRect rect = GetWindowRect();
        ::MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&rect), 2);
        // The editor only grows, and not past the list's client area: left 44 and a text of 120
        // give 164, cut to 150 in a list 150 wide.
        const LONG right = std::min<LONG>(rect.left + size.cx, client.right);
        if (right > rect.right) {
            rect.right = right;
            MoveWindow(rect);
        }
    }
    EndEdit();  // the cell follows the text one character behind
    Default();
}

// EndEdit reads the window's text, so it must come before DestroyWindow. This last report also
// brings the character that OnChar had not yet sent.
void CListCellEdit::OnKillFocus() {
    EndEdit();
    DestroyWindow();  // the object deletes itself when its window is gone
}
