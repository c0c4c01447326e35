// ChannelRows: what the main window's event and progress handlers change in the channel list, one row
// per channel (row n is channel n + 1). CTaviskView implements it; tests put a recording fake in its place.
// Every operation ignores a row outside the list's rows.
#pragma once

#include <windows.h>

// The colours of a channel's state and progress bar.
constexpr COLORREF kReadyYellow = RGB(244, 244, 19);   // state of a ready row
constexpr COLORREF kWorkingBlue = RGB(18, 184, 255);   // bar of a ready row; state while working
constexpr COLORREF kSuccessGreen = RGB(0, 179, 90);    // state and bar after success
constexpr COLORREF kFailureRed = RGB(253, 40, 46);     // state and bar after a failure

class ChannelRows {
public:
    virtual ~ChannelRows() = default;
    virtual int RowCount() const = 0;
    virtual void SetStatusText(int row, const wchar_t* text) = 0;  // column 3
    virtual void SetStateColour(int row, COLORREF colour) = 0;
    virtual void SetBarColour(int row, COLORREF colour) = 0;
    // Redraws only when the percent changed.
    virtual void SetProgress(int row, int percent) = 0;
    virtual void SetElapsedTime(int row, unsigned seconds) = 0;  // column 4, h:mm:ss
    virtual void SetSerialText(int row, const wchar_t* text) = 0;  // column 5
    virtual void SetMacText(int row, const wchar_t* text) = 0;     // column 6
};
