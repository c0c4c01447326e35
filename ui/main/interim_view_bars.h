// Plain stand-ins for the channel list and the bars that the main window hosts, used until their own
// components are in the build: the list shows a coloured progress bar per row, the bars are the
// framework's dialog bar and sizing bar.
#pragma once

#include <vector>

#include "channel_rows.h"
#include "fw_bars.h"
#include "fw_controls.h"
#include "fw_frame.h"
#include "fw_sizing_bar.h"

class CTaviskView : public CListView, public ChannelRows {
public:
    // ChannelRows
    int RowCount() const override { return int(m_rows.size()); }
    void SetStatusText(int row, const wchar_t* text) override { SetText(row, 3, text); }
    void SetStateColour(int row, COLORREF colour) override;
    void SetBarColour(int row, COLORREF colour) override;
    void SetProgress(int row, int percent) override;
    void SetElapsedTime(int row, unsigned seconds) override;
    void SetSerialText(int row, const wchar_t* text) override { SetText(row, 5, text); }
    void SetMacText(int row, const wchar_t* text) override { SetText(row, 6, text); }

    void ResetRows(int count);
    void BuildColumns();
    void ShowConnectPicture();
    void InvalidateRow(int row);
    static CString FormatElapsed(unsigned seconds);

    struct Row {
        int progress = 0;
        COLORREF state = RGB(100, 100, 100);
        COLORREF bar = RGB(18, 184, 255);
        unsigned seconds = 0;
    };
    const Row* RowAt(int row) const { return row >= 0 && row < int(m_rows.size()) ? &m_rows[size_t(row)] : nullptr; }
    int GuideState() const { return m_guide; }

    void OnInitialUpdate() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override { mis->itemHeight = 32; }

protected:
    DWORD ViewStyle() override { return WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_NOCOLUMNHEADER; }

private:
    void SetText(int row, int column, const wchar_t* text);
    std::vector<Row> m_rows;
    int m_guide = 0;
};

class MyCDialogBar : public CDialogBar {
public:
    void SetBanner(bool on) { m_banner = on; }

private:
    bool m_banner = false;
};

class CCoolBar : public CSizingControlBar {};

class CMyEdit : public CEdit {};
