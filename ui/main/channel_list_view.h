// CTaviskView: the channel list, the view of the single-document template. One owner-drawn row per
// channel (row n is channel n + 1) drawn as a progress bar with its percent; while a row is at 0 % the
// view shows a guide picture for the end user (power the device off, or connect it). The channel's texts
// (device name, status, elapsed time, serial number, MAC address) are held as the row's item texts.
//
// How the main window uses it: the document template creates it (new CTaviskView); CMainFrame gives it
// the catalogue (SetCatalogue) and reaches it as the event display's and progress handler's ChannelRows.
// It calls ResetRows with the channel count after an import, the settings dialog and a configuration
// file change, BuildColumns after a language change, SetElapsedTime from its 1-second timer, and
// SetGuidePicture(1) when the user presses Next in S0. GUI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "burn_config.h"
#include "channel_rows.h"
#include "fw_frame.h"
#include "lang.h"

// The values one row's drawing uses (16 bytes).
struct T_ITEM_PROP {
    int32_t progress;     // percent 0..100
    COLORREF state;       // colour of the channel's state
    COLORREF bar;         // fill colour of the progress bar
    uint32_t elapsed;     // seconds of the channel's current burn
};
static_assert(sizeof(T_ITEM_PROP) == 16 && offsetof(T_ITEM_PROP, bar) == 8 && offsetof(T_ITEM_PROP, elapsed) == 12);

constexpr T_ITEM_PROP kDefaultItemProp = {0, RGB(100, 100, 100), RGB(18, 184, 255), 0};

// Columns of the row's item texts.
enum ChannelColumn { kColumnBar = 0, kColumnName = 1, kColumnStatus = 3, kColumnElapsed = 4, kColumnSerial = 5, kColumnMac = 6 };

// Guide pictures: the side of the square the picture is stretched to and its distance from the top.
constexpr int kGuidePictureSide = 350;
constexpr int kGuidePictureTop = 35;
constexpr int kRowHeight = 32;
constexpr COLORREF kBarEmptyColour = RGB(242, 242, 242);

// Draws one row's progress cell: a frame 5 pixels inside `cell` with the current pen and brush, the
// left `percent` of its inside in `bar` and the rest light grey, and "<percent>%" centred over both, in
// `filledText` over the filled part and in `emptyText` over the rest.
void DrawProgressCell(HDC dc, const RECT& cell, int percent, COLORREF bar, COLORREF filledText, COLORREF emptyText);

class CTaviskView : public CListView, public ChannelRows {
public:
    CTaviskView();

    // The catalogue of the device name and column texts (null: the built-in English texts).
    void SetCatalogue(const CLang* lang) { m_lang = lang; }
    // The configuration whose channel count the view shows (g_burnConfig unless a test gives another).
    void SetConfig(const CBurnConfig* config) { m_config = config; }

    // Deletes every row and makes `count` rows in their ready state ("Device0", "0:00:00", ...).
    void ResetRows(int count);
    // The seven-column layout (after a language change): rows made again for the channel count.
    void BuildColumns();
    // Makes the list redraw the row.
    void InvalidateRow(int row);
    // "h:mm:ss" of a number of seconds (65 gives 0:01:05).
    static CString FormatElapsed(unsigned seconds);
    // 0: the power-off picture, 1: the connect picture; any other value shows none.
    void SetGuidePicture(int state);
    int GuidePicture() const { return m_guideState; }

    // ChannelRows
    int RowCount() const override { return int(m_items.size()); }
    void SetStatusText(int row, const wchar_t* text) override;
    void SetStateColour(int row, COLORREF colour) override;
    void SetBarColour(int row, COLORREF colour) override;
    void SetProgress(int row, int percent) override;
    void SetElapsedTime(int row, unsigned seconds) override;
    void SetSerialText(int row, const wchar_t* text) override;
    void SetMacText(int row, const wchar_t* text) override;

    // The row's drawing values (null outside the rows).
    const T_ITEM_PROP* ItemProp(int row) const;
    CString RowText(int row, int column) { return GetListCtrl().GetItemText(row, column); }

    // Framework
    void OnInitialUpdate() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    bool PreCreateWindow(CREATESTRUCTW& cs) override;
    DWORD ViewStyle() override { return WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED; }

private:
    bool ValidRow(int row) const { return row >= 0 && row < int(m_items.size()); }
    CString Text(int id) const;
    int ChannelCount() const;
    void DrawGuidePicture(HDC dc);

    std::vector<T_ITEM_PROP> m_items;  // one per row, grown in steps of 16
    int m_clientWidth = 0;
    bool m_pictureErased = false;   // the whole view was invalidated once after a row left 0 %
    bool m_connectShown = false;    // the whole view was invalidated once for the connect picture
    int m_guideState = 0;
    COLORREF m_colourText, m_colourWindow, m_colourWindow2, m_colourHighlightText, m_colourHighlight, m_colourFace;
    const CLang* m_lang = nullptr;
    const CBurnConfig* m_config = nullptr;
};
