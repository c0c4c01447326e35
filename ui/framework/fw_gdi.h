// GDI wrappers: objects own their handles; device contexts release or delete theirs.
#pragma once

#include <windows.h>

#include "fw_string.h"
#include "fw_types.h"

// Gives GDI objects and device contexts C++ lifetimes. CGdiObject owns one handle, and its derived
// classes create objects through Set, which replaces the handle held before. CDC forwards drawing
// calls to a handle it does not free; its derived classes get a context in the constructor and
// give it back in the destructor with the matching call. Objects do not track where they are
// selected, so a selection must be undone before the selected object is deleted, which CMemoryDC
// and CSelectGuard help with.
class CGdiObject {
public:
    CGdiObject() = default;
    ~CGdiObject() { DeleteObject(); }
    // A copy would hold the same handle and delete it a second time.
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    HGDIOBJ m_hObject = nullptr;
    bool DeleteObject();
    // Hands ownership to the caller, who must then delete the object; the wrapper is left empty.
    HGDIOBJ Detach();
    bool Attach(HGDIOBJ h);
    HGDIOBJ GetSafeHandle() const { return m_hObject; }

protected:
    // A failed creation arrives here as null: the previous object is still deleted, the wrapper
    // ends up empty and the result is false.
    bool Set(HGDIOBJ h) {
        DeleteObject();
        m_hObject = h;
        return h != nullptr;
    }
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    // A constructor returns no result, so a failed creation shows only as a null handle.
    explicit CBrush(COLORREF c) { CreateSolidBrush(c); }
    bool CreateSolidBrush(COLORREF c) { return Set(::CreateSolidBrush(c)); }
    // Lends the handle for Win32 calls; the wrapper still owns it, so it must outlive the use.
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
};

class CPen : public CGdiObject {
public:
    bool CreatePen(int style, int width, COLORREF c) { return Set(::CreatePen(style, width, c)); }
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
};

class CFont : public CGdiObject {
public:
    bool CreateFontIndirect(const LOGFONTW& lf) { return Set(::CreateFontIndirectW(&lf)); }
    // Height in tenths of a point for the given device context (screen when null).
    bool CreatePointFont(int tenthsOfPoint, const wchar_t* face, HDC dc = nullptr);
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CBitmap : public CGdiObject {
public:
    bool LoadBitmap(UINT id);
    bool CreateCompatibleBitmap(HDC dc, int cx, int cy) { return Set(::CreateCompatibleBitmap(dc, cx, cy)); }
    CSize GetSize() const;
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

// A device context that does not own its handle; the derived classes do.
class CDC {
public:
    HDC m_hDC = nullptr;
    CDC() = default;
    explicit CDC(HDC dc) : m_hDC(dc) {}
    // Virtual so that deleting through a CDC pointer still releases the context of the derived
    // class.
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    operator HDC() const { return m_hDC; }

    // Returns the object selected before, which the caller must select again before deleting obj.
    HGDIOBJ SelectObject(HGDIOBJ obj) { return ::SelectObject(m_hDC, obj); }
    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    UINT SetTextAlign(UINT align) { return ::SetTextAlign(m_hDC, align); }
    void FillSolidRect(const RECT& r, COLORREF c);
    void FillRect(const RECT& r, HBRUSH brush) { ::FillRect(m_hDC, &r, brush); }
    void Draw3dRect(const RECT& r, COLORREF topLeft, COLORREF bottomRight);
    bool DrawEdge(RECT& r, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, &r, edge, flags) != FALSE; }
    // The length of -1 requires null-terminated text. DT_CALCRECT in format changes r to the
    // measured size instead of drawing.
    int DrawText(const wchar_t* text, RECT& r, UINT format) { return ::DrawTextW(m_hDC, text, -1, &r, format); }
    bool TextOut(int x, int y, const wchar_t* text) { return ::TextOutW(m_hDC, x, y, text, (int)wcslen(text)) != FALSE; }
    CSize GetTextExtent(const wchar_t* text, int len = -1) const;
    TEXTMETRICW GetTextMetrics() const;
    bool MoveTo(int x, int y) { return ::MoveToEx(m_hDC, x, y, nullptr) != FALSE; }
    bool LineTo(int x, int y) { return ::LineTo(m_hDC, x, y) != FALSE; }
    bool BitBlt(int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, cx, cy, src, sx, sy, rop) != FALSE;
    }
    bool StretchBlt(int x, int y, int cx, int cy, HDC src, int sx, int sy, int scx, int scy, DWORD rop) {
        return ::StretchBlt(m_hDC, x, y, cx, cy, src, sx, sy, scx, scy, rop) != FALSE;
    }
    int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
    int IntersectClipRect(const RECT& r) { return ::IntersectClipRect(m_hDC, r.left, r.top, r.right, r.bottom); }
    int ExcludeClipRect(const RECT& r) { return ::ExcludeClipRect(m_hDC, r.left, r.top, r.right, r.bottom); }
    int SaveDC() { return ::SaveDC(m_hDC); }
    // Takes the value returned by SaveDC; a negative number counts back from the current state, so
    // -1 undoes the latest save.
    bool RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved) != FALSE; }
    int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
};

// For use while handling WM_PAINT: BeginPaint validates the update region, and the destructor
// makes the EndPaint call that must match it. m_ps.rcPaint tells which part needs drawing.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(HWND wnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

private:
    HWND m_wnd;
};

class CClientDC : public CDC {
public:
    // The window is remembered because ReleaseDC needs the same one that GetDC was given.
    explicit CClientDC(HWND wnd) : CDC(::GetDC(wnd)), m_wnd(wnd) {}
    ~CClientDC() override { ::ReleaseDC(m_wnd, m_hDC); }

private:
    HWND m_wnd;
};

// Covers the whole window including its frame and title bar, with the origin at the window's top
// left corner rather than that of the client area.
class CWindowDC : public CDC {
public:
    explicit CWindowDC(HWND wnd) : CDC(::GetWindowDC(wnd)), m_wnd(wnd) {}
    ~CWindowDC() override { ::ReleaseDC(m_wnd, m_hDC); }

private:
    HWND m_wnd;
};

// A memory device context compatible with another; restores its first selection on exit.
class CMemoryDC : public CDC {
public:
    explicit CMemoryDC(HDC compatible) : CDC(::CreateCompatibleDC(compatible)) {}
    ~CMemoryDC() override {
        // The first bitmap goes back in before the context is deleted, so the caller's bitmap is
        // no longer selected anywhere and can be deleted.
        if (m_oldBitmap) ::SelectObject(m_hDC, m_oldBitmap);
        ::DeleteDC(m_hDC);
    }
    void RestoreBitmap() {
        if (m_oldBitmap) ::SelectObject(m_hDC, m_oldBitmap);
        // Cleared so that the destructor does not restore again and the next SelectBitmap records
        // afresh.
        m_oldBitmap = nullptr;
    }
    void SelectBitmap(HBITMAP bmp) {
        HGDIOBJ old = ::SelectObject(m_hDC, bmp);
        // Only the first selection is remembered: after selecting A and then B, the second call
        // returns A, but the bitmap to restore is still the one the context started with.
        if (!m_oldBitmap) m_oldBitmap = old;
    }

private:
    HGDIOBJ m_oldBitmap = nullptr;
};

// Restores the previous selection of a device context when it leaves scope.
class CSelectGuard {
public:
    // The guard must end before the context and before obj are deleted. Nested guards on one
    // context undo their selections in reverse order, which brings back the original object.
    CSelectGuard(HDC dc, HGDIOBJ obj) : m_dc(dc), m_old(::SelectObject(dc, obj)) {}
    ~CSelectGuard() { ::SelectObject(m_dc, m_old); }
    CSelectGuard(const CSelectGuard&) = delete;
    CSelectGuard& operator=(const CSelectGuard&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

// Writes the window's current image (client and frame) into a 24-bit BMP file.
bool FwSaveWindowBitmap(HWND wnd, const wchar_t* path);
