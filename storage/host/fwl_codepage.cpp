// Code-page services over the system's conversion tables (MultiByteToWideChar / WideCharToMultiByte
// with no flags and no default character).
#include "fwl_codepage.h"

#include <windows.h>

uint32_t Fwl_CodePageOf(uint32_t selector) { return selector == 2 ? 950 : 936; }

namespace {

// Applies the terminator rules to a conversion result `n` (0 or less: failure).
template <typename Char>
int32_t finish(int n, Char* out, uint32_t cap)
{
    const bool haveOut = out && cap;
    if (!haveOut) return n > 0 ? n : -1;
    if (n <= 0) {
        out[0] = 0;
        return -1;
    }
    if ((uint32_t)n < cap) out[n] = 0;
    return n;
}

}  // namespace

int32_t Fwl_UnicodeToLocal(const char16_t* uni, uint32_t len, char* out, uint32_t cap, uint32_t codePage)
{
    if (len == 0 || !uni) {
        if (out && cap) out[0] = 0;
        return len == 0 ? 0 : -1;
    }
    const bool haveOut = out && cap;
    const int n = WideCharToMultiByte(Fwl_CodePageOf(codePage), 0, (LPCWCH)uni, (int)len, haveOut ? out : nullptr,
                                      haveOut ? (int)cap : 0, nullptr, nullptr);
    return finish(n, out, cap);
}

int32_t Fwl_LocalToUnicode(const char* local, uint32_t len, char16_t* out, uint32_t cap, uint32_t codePage)
{
    if (len == 0 || !local) {
        if (out && cap) out[0] = 0;
        return len == 0 ? 0 : -1;
    }
    const bool haveOut = out && cap;
    const int n = MultiByteToWideChar(Fwl_CodePageOf(codePage), 0, local, (int)len, haveOut ? (LPWSTR)out : nullptr,
                                      haveOut ? (int)cap : 0);
    return finish(n, out, cap);
}
