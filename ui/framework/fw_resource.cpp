/*
 * Finds resources in one module and reads their raw bytes. LoadResourceBytes serves the dialog and
 * toolbar readers alike, and IsExtended tells them which of the two dialog template layouts they
 * have, on which their offsets depend. FwLoadDialogTemplate returns a pointer into the module's
 * own data, while FwChildDialogTemplate returns an edited copy.
 */
#include "fw_resource.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The template reader below walks the resource bytes by hand: the plain header's layout.
static_assert(sizeof(DLGTEMPLATE) == 18);
// The code below uses these offsets as bare numbers, such as 0 and 4 for the two styles of a plain
// template.
static_assert(offsetof(DLGTEMPLATE, style) == 0 && offsetof(DLGTEMPLATE, dwExtendedStyle) == 4);
static_assert(offsetof(DLGTEMPLATE, cdit) == 8 && offsetof(DLGTEMPLATE, cx) == 14 && offsetof(DLGTEMPLATE, cy) == 16);

namespace {
HINSTANCE g_resourceInstance = nullptr;  // set once at start-up, before any window exists

// On failure size is left untouched, so callers start it at 0.
const void* LoadResourceBytes(UINT id, const wchar_t* type, DWORD* size) {
    HINSTANCE inst = FwResourceHandle();
    HRSRC res = FindResourceW(inst, MAKEINTRESOURCEW(id), type);
    if (!res) return nullptr;
    HGLOBAL mem = LoadResource(inst, res);
    if (!mem) return nullptr;
    if (size) *size = SizeofResource(inst, res);
    return LockResource(mem);
}

// In a plain template these two words are the low and high halves of style, which would have to be
// 0xFFFF0001 to be mistaken for the extended form.
bool IsExtended(const DLGTEMPLATE* t) {
    const auto* w = reinterpret_cast<const uint16_t*>(t);
    return w[0] == 1 && w[1] == 0xFFFF;
}

// Skips a menu or class field (0, 0xFFFF + ordinal, or a zero-terminated string).
const uint16_t* SkipField(const uint16_t* p) {
    if (*p == 0) return p + 1;
    if (*p == 0xFFFF) return p + 2;
    while (*p) ++p;
    return p + 1;
}
}  // namespace

HINSTANCE FwResourceHandle() { return g_resourceInstance ? g_resourceInstance : GetModuleHandleW(nullptr); }

void FwSetResourceHandle(HINSTANCE instance) { g_resourceInstance = instance; }

CString FwLoadString(UINT id) {
    const wchar_t* text = nullptr;
    // With a buffer length of 0 the call stores a pointer to the resource text itself. That text
    // need not be zero-terminated, so the returned length is needed.
    int n = LoadStringW(FwResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text) return CString();
    return CString(text, n);
}

const DLGTEMPLATE* FwLoadDialogTemplate(UINT id) {
    return static_cast<const DLGTEMPLATE*>(LoadResourceBytes(id, reinterpret_cast<LPCWSTR>(RT_DIALOG), nullptr));
}

std::vector<unsigned char> FwChildDialogTemplate(UINT id) {
    DWORD size = 0;
    const auto* bytes = static_cast<const unsigned char*>(
        LoadResourceBytes(id, reinterpret_cast<LPCWSTR>(RT_DIALOG), &size));
    if (!bytes || size < sizeof(DLGTEMPLATE)) return {};
    std::vector<unsigned char> copy(bytes, bytes + size);
    const bool ex = IsExtended(reinterpret_cast<const DLGTEMPLATE*>(bytes));
    // The extended header starts with two words and a four-byte help id, which puts the extended
    // style at 8 and the style at 12.
    const size_t styleAt = ex ? 12 : 0, exStyleAt = ex ? 8 : 4;
    DWORD style, exStyle;
    memcpy(&style, &copy[styleAt], 4);
    memcpy(&exStyle, &copy[exStyleAt], 4);
    // WS_POPUP has to go because it conflicts with WS_CHILD; without WS_VISIBLE the window starts
    // hidden until it is shown.
    style &= ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE |
                                 WS_DISABLED);
    style |= WS_CHILD | DS_CONTROL;
    exStyle |= WS_EX_CONTROLPARENT;
    exStyle &= ~static_cast<DWORD>(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE);
    memcpy(&copy[styleAt], &style, 4);
    memcpy(&copy[exStyleAt], &exStyle, 4);
    return copy;
}

CString FwDialogTemplateCaption(const DLGTEMPLATE* tmpl) {
    if (!tmpl) return CString();
    const auto* p = reinterpret_cast<const uint16_t*>(tmpl);
    // DLGTEMPLATEEX: dlgVer, signature, helpID(2), exStyle(2), style(2), cDlgItems, x, y, cx, cy
    p += IsExtended(tmpl) ? 13 : 9;
    p = SkipField(p);  // menu
    p = SkipField(p);  // class
    return CString(reinterpret_cast<const wchar_t*>(p));
}

CSize FwDialogTemplateSize(const DLGTEMPLATE* tmpl) {
    if (!tmpl) return CSize();
    const auto* p = reinterpret_cast<const uint16_t*>(tmpl);
    // Words 11 and 12, at bytes 22 and 24, are cx and cy; both are signed.
    if (IsExtended(tmpl)) return CSize(static_cast<int16_t>(p[11]), static_cast<int16_t>(p[12]));
    return CSize(tmpl->cx, tmpl->cy);
}

bool FwLoadToolbarResource(UINT id, FwToolbarResource& out) {
    DWORD size = 0;
    const auto* p = static_cast<const uint16_t*>(LoadResourceBytes(id, MAKEINTRESOURCEW(241), &size));
    if (!p || size < 8 || p[0] != 1) return false;
    const uint16_t count = p[3];
    // Four header words come before the ids, so 5 buttons need 8 + 10 = 18 bytes. The output is
    // filled only after this check.
    if (size < 8u + 2u * count) return false;
    out.width = p[1];
    out.height = p[2];
    out.ids.assign(p + 4, p + 4 + count);
    return true;
}
