/*
 * Holds the longer parts of the GDI wrappers: handle release and transfer, font and bitmap
 * creation, solid fills, text measuring and painting. FwSaveWindowBitmap puts them together: it
 * copies a window into a memory bitmap, reads the pixels back as 24-bit rows and writes them
 * behind two headers through CFile.
 */
#include "fw_gdi.h"

#include <vector>

#include "fw_file.h"
#include "fw_resource.h"

bool CGdiObject::DeleteObject() {
    if (!m_hObject) return false;
    bool ok = ::DeleteObject(m_hObject) != FALSE;
    // Cleared even when the deletion fails, so the handle is not deleted a second time by the
    // destructor.
    m_hObject = nullptr;
    return ok;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}

bool CGdiObject::Attach(HGDIOBJ h) { return Set(h); }

bool CFont::CreatePointFont(int tenthsOfPoint, const wchar_t* face, HDC dc) {
    HDC screen = dc ? dc : ::GetDC(nullptr);
    LOGFONTW lf{};
    // 720 is 72 points per inch times ten. A size of 90 (9 points) at 96 dots per inch gives 90 *
    // 96 / 720 = 12, stored as -12 because a negative height means character height without
    // internal leading.
    lf.lfHeight = -MulDiv(tenthsOfPoint, ::GetDeviceCaps(screen, LOGPIXELSY), 720);
    lf.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    if (!dc) ::ReleaseDC(nullptr, screen);
    return CreateFontIndirect(lf);
}

bool CBitmap::LoadBitmap(UINT id) {
    return Set(::LoadBitmapW(FwResourceHandle(), MAKEINTRESOURCEW(id)));
}

CSize CBitmap::GetSize() const {
    BITMAP bm{};
    if (!m_hObject || !::GetObjectW(m_hObject, sizeof(bm), &bm)) return CSize();
    return CSize(bm.bmWidth, bm.bmHeight);
}

void CDC::FillSolidRect(const RECT& r, COLORREF c) {
    // An opaque text call with no text fills the rectangle with the background colour, so no brush
    // is needed; the old colour is put back afterwards.
    COLORREF old = ::SetBkColor(m_hDC, c);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
}

void CDC::Draw3dRect(const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
    const int cx = r.right - r.left, cy = r.bottom - r.top;
    // The top and left lines stop one pixel short, so the top right and bottom left corners take
    // the bottomRight colour. For (0, 0, 10, 5) the top line covers x 0 to 8 and the right line x
    // 9.
    FillSolidRect(CRect(r.left, r.top, r.left + cx - 1, r.top + 1), topLeft);
    FillSolidRect(CRect(r.left, r.top, r.left + 1, r.top + cy - 1), topLeft);
    FillSolidRect(CRect(r.left + cx - 1, r.top, r.left + cx, r.top + cy), bottomRight);
    FillSolidRect(CRect(r.left, r.top + cy - 1, r.left + cx, r.top + cy), bottomRight);
}

CSize CDC::GetTextExtent(const wchar_t* text, int len) const {
    SIZE s{};
    ::GetTextExtentPoint32W(m_hDC, text, len < 0 ? (int)wcslen(text) : len, &s);
    return CSize(s);
}

TEXTMETRICW CDC::GetTextMetrics() const {
    TEXTMETRICW tm{};
    ::GetTextMetricsW(m_hDC, &tm);
    return tm;
}

CPaintDC::CPaintDC(HWND wnd) : m_wnd(wnd) { m_hDC = ::BeginPaint(wnd, &m_ps); }

CPaintDC::~CPaintDC() { ::EndPaint(m_wnd, &m_ps); }

bool FwSaveWindowBitmap(HWND wnd, const wchar_t* path) {
    RECT wr{};
    if (!::GetWindowRect(wnd, &wr)) return false;
    const int cx = wr.right - wr.left, cy = wr.bottom - wr.top;
    if (cx <= 0 || cy <= 0) return false;
    CWindowDC src(wnd);
    CMemoryDC mem(src);
    CBitmap bmp;
    if (!bmp.CreateCompatibleBitmap(src, cx, cy)) return false;
    mem.SelectBitmap(bmp);
    ::UpdateWindow(wnd);
    mem.BitBlt(0, 0, cx, cy, src, 0, 0, SRCCOPY);

    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof(bih);
    bih.biWidth = cx;
    bih.biHeight = cy;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    bih.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of four bytes: 5 pixels need 15 bytes, and (15 + 3) & ~3
    // gives 16.
    const DWORD stride = ((static_cast<DWORD>(cx) * 3 + 3) & ~3u);
    bih.biSizeImage = stride * static_cast<DWORD>(cy);
    std::vector<unsigned char> pixels(bih.biSizeImage);
    // GetDIBits requires that the bitmap is not selected into a device context.
    mem.RestoreBitmap();
    if (!::GetDIBits(src, bmp, 0, static_cast<UINT>(cy), pixels.data(), reinterpret_cast<BITMAPINFO*>(&bih),
                     DIB_RGB_COLORS))
        return false;

    BITMAPFILEHEADER bfh{};
    bfh.bfType = 0x4D42;
    bfh.bfOffBits = sizeof(bfh) + sizeof(bih);
    bfh.bfSize = bfh.bfOffBits + bih.biSizeImage;
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) return false;
    return file.Write(&bfh, sizeof(bfh)) && file.Write(&bih, sizeof(bih)) &&
           file.Write(pixels.data(), static_cast<unsigned>(pixels.size()));
}
