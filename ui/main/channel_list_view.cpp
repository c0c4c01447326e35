/*
 * Shows one progress bar per burn channel in a report-style list whose rows the view draws itself.
 * The values to draw sit in m_items, while name, status, time and numbers are item texts of the
 * control. Both must keep the same rows in the same order, so ResetRows empties and refills them
 * together. The colour and progress setters store a value and mark the row, and the control then
 * calls back DrawItem. DrawItem also brings up the guide picture, which has no paint handler of
 * its own.
 */
#include "channel_list_view.h"

#include "fw_gdi.h"
#include "main_bars_res.h"

namespace {

// Texts of the seven columns and their widths; then the device name's prefix.
constexpr int kColumnTextIds[7] = {23, 24, 25, 26, 27, 28, 29};
constexpr int kColumnWidths[7] = {50, 80, 200, 250, 80, 150, 150};
constexpr int kDeviceNameText = 30;
constexpr int kColumnCount = 7;
constexpr size_t kRowArrayStep = 16;

}  // namespace

void DrawProgressCell(HDC dc, const RECT& cell, int percent, COLORREF bar, COLORREF filledText, COLORREF emptyText) {
    CRect frame = cell;
    frame.DeflateRect(5, 5);
    ::Rectangle(dc, frame.left, frame.top, frame.right, frame.bottom);
    CRect inner = frame;
    inner.DeflateRect(1, 1);
    // The split is not clamped, so the percent must lie in 0..100. A cell 650 pixels wide leaves
    // an inside of 638 (5 of margin and 1 of border on each side), and 40 percent of it rounds to
    // 255 filled pixels.
    const int split = inner.left + MulDiv(percent, inner.Width(), 100);
    CRect filled = inner, empty = inner;
    filled.right = split;
    empty.left = split;
    CDC out(dc);
    out.FillSolidRect(filled, bar);
    out.FillSolidRect(empty, kBarEmptyColour);

    const CString text = FormatString(L"%d%%", percent);
    const int oldMode = out.SetBkMode(TRANSPARENT);
    const COLORREF oldColour = ::GetTextColor(dc);
    // The same text is drawn twice at the same place, each time clipped to one part, so a digit
    // lying across the split changes colour exactly there. RestoreDC must undo the first clip,
    // since intersecting it with the second part would leave nothing to draw in.
    for (int part = 0; part < 2; ++part) {
        const int saved = out.SaveDC();
        out.IntersectClipRect(part == 0 ? filled : empty);
        out.SetTextColor(part == 0 ? filledText : emptyText);
        CRect area = inner;
        out.DrawText(text.c_str(), area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        out.RestoreDC(saved);
    }
    out.SetTextColor(oldColour);
    out.SetBkMode(oldMode);
}

CTaviskView::CTaviskView()
    : m_colourText(GetSysColor(COLOR_WINDOWTEXT)),
      m_colourWindow(GetSysColor(COLOR_WINDOW)),
      m_colourWindow2(GetSysColor(COLOR_WINDOW)),
      m_colourHighlightText(GetSysColor(COLOR_HIGHLIGHTTEXT)),
      m_colourHighlight(GetSysColor(COLOR_HIGHLIGHT)),
      m_colourFace(GetSysColor(COLOR_BTNFACE)) {
    m_items.reserve(kRowArrayStep);
}

bool CTaviskView::PreCreateWindow(CREATESTRUCTW& cs) {
    // The list type is a two-bit value, not separate flags: LVS_SMALLICON together with LVS_REPORT
    // would read as LVS_LIST, so the first bit has to go before the second is set.
    cs.style &= ~DWORD(LVS_SMALLICON);
    cs.style |= LVS_REPORT | LVS_OWNERDRAWFIXED;
    return CListView::PreCreateWindow(cs);
}

void CTaviskView::OnInitialUpdate() {
    CListView::OnInitialUpdate();
    CListCtrl& list = GetListCtrl();
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    list.InsertColumn(0, L"Progress bar from 0 to 100%", LVCFMT_CENTER, 650);
    // With LVSCW_AUTOSIZE_USEHEADER the last column takes all the remaining width. Column 0 is the
    // last one only until the others are inserted, so this call must come before them.
    list.SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
    // The other texts of a row live in columns of no width until the seven-column layout shows them.
    for (int col = 1; col < kColumnCount; ++col) list.InsertColumn(col, L"", LVCFMT_LEFT, 0);
    ModifyStyle(0, LVS_NOCOLUMNHEADER);
    m_items.reserve(kRowArrayStep);
    ResetRows(ChannelCount());
}

CString CTaviskView::Text(int id) const {
    if (m_lang) return m_lang->GetString(id);
    return id >= 0 && id < CLang::kTextCount ? CString(DefaultLangTexts[id]) : CString();
}

int CTaviskView::ChannelCount() const {
    const CBurnConfig& config = m_config ? *m_config : g_burnConfig;
    return int(config.deviceChannel);
}

void CTaviskView::ResetRows(int count) {
    CListCtrl& list = GetListCtrl();
    list.DeleteAllItems();
    m_items.clear();
    const CString name = Text(kDeviceNameText);
    for (int i = 0; i < count; ++i) {
        list.InsertItem(i, L"");
        list.SetItemText(i, kColumnName, FormatString(L"%s%d", name.c_str(), i).c_str());
        list.SetItemText(i, kColumnElapsed, FormatElapsed(0).c_str());
        m_items.push_back(kDefaultItemProp);
        list.SetItemText(i, kColumnSerial, L"");
        list.SetItemText(i, kColumnMac, L"");
    }
}

void CTaviskView::BuildColumns() {
    CListCtrl& list = GetListCtrl();
    list.DeleteAllItems();
    // The remaining columns move down after each deletion, so index 0 is the next one every time.
    for (int i = 0; i < kColumnCount; ++i) list.DeleteColumn(0);
    for (int col = 0; col < kColumnCount; ++col)
        list.InsertColumn(col, Text(kColumnTextIds[col]).c_str(), LVCFMT_LEFT, kColumnWidths[col]);
    m_items.clear();
    m_items.reserve(kRowArrayStep);
    ResetRows(ChannelCount());
    Invalidate();
}

void CTaviskView::InvalidateRow(int row) {
    if (!ValidRow(row)) return;
    GetListCtrl().SetItemText(row, kColumnBar, L"");
    // This only marks the row as needing paint; DrawItem runs with a later WM_PAINT, so several
    // changes in a row can end in one drawing.
    GetListCtrl().RedrawItems(row, row);
}

// The %2d fields pad with a space, which is then turned into a zero: 3725 seconds give "1: 2: 5"
// and then "1:02:05". Hours are neither padded nor wrapped at 24.
CString CTaviskView::FormatElapsed(unsigned seconds) {
    CString text = FormatString(L"%d:%2d:%2d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    for (wchar_t& c : text)
        if (c == L' ') c = L'0';
    return text;
}

void CTaviskView::SetGuidePicture(int state) {
    m_guideState = state;
    // Marking one row is enough to get DrawItem called, and that reaches the picture if the row is
    // still at 0 percent.
    if (!m_items.empty()) InvalidateRow(0);
}

// The pointer leads into m_items, so it must not be kept across ResetRows or BuildColumns, which
// refill the vector.
const T_ITEM_PROP* CTaviskView::ItemProp(int row) const { return ValidRow(row) ? &m_items[size_t(row)] : nullptr; }

void CTaviskView::SetStatusText(int row, const wchar_t* text) {
    if (ValidRow(row)) GetListCtrl().SetItemText(row, kColumnStatus, text);
}

void CTaviskView::SetStateColour(int row, COLORREF colour) {
    if (!ValidRow(row)) return;
    m_items[size_t(row)].state = colour;
    InvalidateRow(row);
}

void CTaviskView::SetBarColour(int row, COLORREF colour) {
    if (!ValidRow(row)) return;
    m_items[size_t(row)].bar = colour;
    InvalidateRow(row);
}

void CTaviskView::SetProgress(int row, int percent) {
    if (!ValidRow(row) || m_items[size_t(row)].progress == percent) return;
    m_items[size_t(row)].progress = percent;
    InvalidateRow(row);
}

void CTaviskView::SetElapsedTime(int row, unsigned seconds) {
    if (!ValidRow(row)) return;
    m_items[size_t(row)].elapsed = seconds;
    GetListCtrl().SetItemText(row, kColumnElapsed, FormatElapsed(seconds).c_str());
}

void CTaviskView::SetSerialText(int row, const wchar_t* text) {
    if (ValidRow(row)) GetListCtrl().SetItemText(row, kColumnSerial, text);
}

void CTaviskView::SetMacText(int row, const wchar_t* text) {
    if (ValidRow(row)) GetListCtrl().SetItemText(row, kColumnMac, text);
}

void CTaviskView::DrawGuidePicture(HDC dc) {
    UINT id = 0;
    if (m_guideState == 0) {
        id = IDB_GUIDE_POWER_OFF;
    } else if (m_guideState == 1) {
        // Painting is clipped to the area marked for update, here perhaps a single row, so the
        // whole view is marked to let the picture appear. The flag is set first and limits this to
        // one time; otherwise each paint would request the next one.
        if (!m_connectShown) {
            m_connectShown = true;
            Invalidate();
        }
        id = IDB_GUIDE_CONNECT;
    } else {
        return;
    }
    // Declared before the memory DC so that it is destroyed after it: GDI does not delete a bitmap
    // that is still selected into a DC.
    CBitmap picture;
    if (!picture.LoadBitmap(id)) return;  // no picture; the bar is still drawn
    const CSize size = picture.GetSize();
    CMemoryDC source(dc);
    source.SelectBitmap(picture);
    CDC out(dc);
    // The picture lies behind the rows: a row drawn earlier is never painted over.
    const int saved = out.SaveDC();
    for (int row = 0; row < int(m_items.size()); ++row) {
        CRect bounds;
        if (GetListCtrl().GetItemRect(row, &bounds, LVIR_BOUNDS)) out.ExcludeClipRect(bounds);
    }
    // HALFTONE averages the source pixels when scaling, and GDI requires the brush origin to be
    // set again after choosing it.
    const int oldMode = out.SetStretchBltMode(HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
    // A client width of 1000 puts the left edge at (1000 - 350) / 2 = 325. In a view narrower than
    // the picture the result is negative, and both sides are cut equally.
    out.StretchBlt((m_clientWidth - kGuidePictureSide) / 2, kGuidePictureTop,
                   kGuidePictureSide, kGuidePictureSide, source, 0, 0, size.cx, size.cy, SRCCOPY);
    out.SetStretchBltMode(oldMode);
    out.RestoreDC(saved);
}

void CTaviskView::DrawItem(DRAWITEMSTRUCT* dis) {
    const int row = int(dis->itemID);
    // An item number of -1, which Windows uses for "no item", is turned away here too.
    if (!ValidRow(row)) return;
    const T_ITEM_PROP& item = m_items[size_t(row)];
    if (item.progress == 0) {
        DrawGuidePicture(dis->hDC);
    } else if (!m_pictureErased) {
        // The first row seen above 0 percent has the whole view repainted, because the picture
        // reaches beyond that row's own area.
        m_pictureErased = true;
        Invalidate();
    }
    CRect cell;
    // The label rectangle covers column 0 only, so the bar does not run across the other columns;
    // the whole row is just the fallback.
    if (!GetListCtrl().GetItemRect(row, &cell, LVIR_LABEL)) cell = dis->rcItem;
    DrawProgressCell(dis->hDC, cell, item.progress, item.bar, m_colourWindow, m_colourText);
}

void CTaviskView::MeasureItem(MEASUREITEMSTRUCT* mis) { mis->itemHeight = kRowHeight; }

LRESULT CTaviskView::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Kept for centring the guide picture; the low word of lParam is the new client width.
    if (msg == WM_SIZE) m_clientWidth = LOWORD(lParam);
    return CListView::WindowProc(msg, wParam, lParam);
}
