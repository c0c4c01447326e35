// CPoint, CSize and CRect: the Win32 geometry records with a few helpers.
#pragma once

#include <windows.h>

// Adds constructors but no fields, so the layout stays that of SIZE.
struct CSize : SIZE {
    CSize() : SIZE{0, 0} {}
    CSize(LONG x, LONG y) : SIZE{x, y} {}
    CSize(SIZE s) : SIZE(s) {}
};

struct CPoint : POINT {
    CPoint() : POINT{0, 0} {}
    CPoint(LONG x_, LONG y_) : POINT{x_, y_} {}
    CPoint(POINT p) : POINT(p) {}
};

// The right and bottom edges are exclusive: (10, 20, 110, 70) is 100 wide and 50 high.
struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    // Integer division drops the half: edges 0 and 5 give 2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    // Inverted rectangles count as empty too.
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    // Points on the left or top edge are inside, those on the right or bottom edge are not.
    bool PtInRect(POINT p) const { return ::PtInRect(this, p) != FALSE; }
    void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
    void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
    void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
    void SetRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};
