/*
 * Keeps a vector of row states beside the list control's items and paints each row from it as a
 * bar with a percentage. ResetRows rebuilds both together, so a row number means the same in
 * either. The colour and progress setters check the number, store the value and redraw that row,
 * and DrawItem reads it back through RowAt.
 */
#include "interim_view_bars.h"

#include "app.h"
#include "fw_gdi.h"

void CTaviskView::OnInitialUpdate() {
    CListCtrl& list = GetListCtrl();
    list.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    for (int c = 0; c < 7; ++c) list.InsertColumn(c, L"", LVCFMT_LEFT, c == 0 ? 650 : 10);
}

void CTaviskView::BuildColumns() { ResetRows(RowCount()); }

void CTaviskView::ResetRows(int count) {
    CListCtrl& list = GetListCtrl();
    list.DeleteAllItems();
    // A negative count gives an empty vector, and the loop below then adds no items either.
    m_rows.assign(size_t(count < 0 ? 0 : count), Row{});
    const CString device = TheApp() ? TheApp()->GetLangText(30) : CString(L"Device");
    for (int i = 0; i < count; ++i) {
        list.InsertItem(i, L"");
        list.SetItemText(i, 1, FormatString(L"%s%d", device.c_str(), i).c_str());
        list.SetItemText(i, 4, FormatElapsed(0).c_str());
    }
    Invalidate();
}

void CTaviskView::SetText(int row, int column, const wchar_t* text) {
    if (row < 0 || row >= RowCount()) return;
    GetListCtrl().SetItemText(row, column, text);
}

void CTaviskView::SetStateColour(int row, COLORREF colour) {
    if (row < 0 || row >= RowCount()) return;
    m_rows[size_t(row)].state = colour;
    InvalidateRow(row);
}

void CTaviskView::SetBarColour(int row, COLORREF colour) {
    if (row < 0 || row >= RowCount()) return;
    m_rows[size_t(row)].bar = colour;
    InvalidateRow(row);
}

void CTaviskView::SetProgress(int row, int percent) {
    // An unchanged percentage returns early, which saves a redraw when the same value is reported
    // again.
    if (row < 0 || row >= RowCount() || m_rows[size_t(row)].progress == percent) return;
    m_rows[size_t(row)].progress = percent;
    InvalidateRow(row);
}

void CTaviskView::SetElapsedTime(int row, unsigned seconds) {
    if (row < 0 || row >= RowCount()) return;
    m_rows[size_t(row)].seconds = seconds;
    SetText(row, 4, FormatElapsed(seconds).c_str());
}

void CTaviskView::ShowConnectPicture() {
    m_guide = 1;
    InvalidateRow(0);
}

// RedrawItems only marks the row as dirty; UpdateWindow paints it at once instead of waiting for
// an empty message queue.
void CTaviskView::InvalidateRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    GetListCtrl().RedrawItems(row, row);
    ::UpdateWindow(m_hWnd);
}

// 3725 seconds gives "1:02:05"; the hours are not wrapped at 24.
CString CTaviskView::FormatElapsed(unsigned seconds) {
    return FormatString(L"%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
}

void CTaviskView::DrawItem(DRAWITEMSTRUCT* dis) {
    const int row = int(dis->itemID);
    const Row* r = RowAt(row);
    if (r == nullptr) return;
    CDC dc(dis->hDC);
    CRect cell = dis->rcItem;
    cell.left += 5, cell.top += 5, cell.right -= 5, cell.bottom -= 5;
    dc.FillSolidRect(cell, RGB(242, 242, 242));
    CRect done = cell;
    // A cell 640 pixels wide at 25 percent is filled for 160 pixels.
    done.right = cell.left + MulDiv(r->progress, cell.right - cell.left, 100);
    dc.FillSolidRect(done, r->bar);
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText(FormatString(L"%d%%", r->progress).c_str(), cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}
