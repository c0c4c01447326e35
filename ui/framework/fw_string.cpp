/*
 * Implements CString's formatting, slicing, searching and in-place editing on top of std::wstring,
 * plus conversion between narrow and wide text. The printf-style entry points all funnel into
 * FormatV, which measures first and then writes. Positions and counts are int at the interface but
 * size_t inside, so negative values are dealt with before a cast, and npos comes back as -1.
 */
#include "fw_string.h"

#include <windows.h>

#include <cwctype>
#include <vector>

void CString::FormatV(const wchar_t* fmt, va_list args) {
    va_list copy;
    // Measuring consumes a va_list, so it works on a copy and leaves args unread for the second
    // pass.
    va_copy(copy, args);
    int n = _vscwprintf(fmt, copy);
    va_end(copy);
    if (n < 0) {
        clear();
        return;
    }
    // The extra element holds the terminator: "x=%d" with 42 gives n = 4 and a buffer of 5, of
    // which 4 are kept. Writing to a separate buffer also lets an argument point into this string.
    std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
    _vsnwprintf(buf.data(), buf.size(), fmt, args);
    assign(buf.data(), static_cast<size_t>(n));
}

void CString::Format(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

void CString::AppendFormat(const wchar_t* fmt, ...) {
    CString part;
    va_list args;
    va_start(args, fmt);
    part.FormatV(fmt, args);
    va_end(args);
    append(part);
}

CString FormatString(const wchar_t* fmt, ...) {
    CString s;
    va_list args;
    va_start(args, fmt);
    s.FormatV(fmt, args);
    va_end(args);
    return s;
}

CString CString::Left(int n) const {
    if (n <= 0) return CString();
    // substr clamps the count, so Left(5) of "abc" is "abc".
    return CString(substr(0, static_cast<size_t>(n)));
}

CString CString::Right(int n) const {
    if (n <= 0) return CString();
    // Without this test the unsigned subtraction below would wrap for n above the length.
    if (static_cast<size_t>(n) >= size()) return *this;
    return CString(substr(size() - static_cast<size_t>(n)));
}

CString CString::Mid(int first) const {
    if (first < 0) first = 0;
    // substr throws when the start lies past the end; this returns an empty string instead.
    if (static_cast<size_t>(first) >= size()) return CString();
    return CString(substr(static_cast<size_t>(first)));
}

CString CString::Mid(int first, int n) const {
    if (n <= 0) return CString();
    // A negative start moves to 0 without shortening n: Mid(-2, 3) of "abcdef" is "abc".
    if (first < 0) first = 0;
    if (static_cast<size_t>(first) >= size()) return CString();
    return CString(substr(static_cast<size_t>(first), static_cast<size_t>(n)));
}

int CString::Find(const wchar_t* s, int start) const {
    // A start equal to the length is allowed, so an empty s is found there: Find(L"", 3) on "abc"
    // returns 3.
    if (start < 0 || static_cast<size_t>(start) > size()) return -1;
    size_t p = find(s, static_cast<size_t>(start));
    return p == npos ? -1 : static_cast<int>(p);
}

int CString::Find(wchar_t c, int start) const {
    if (start < 0 || static_cast<size_t>(start) > size()) return -1;
    size_t p = find(c, static_cast<size_t>(start));
    return p == npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(wchar_t c) const {
    size_t p = rfind(c);
    return p == npos ? -1 : static_cast<int>(p);
}

int CString::CompareNoCase(const wchar_t* s) const { return _wcsicmp(c_str(), s ? s : L""); }

CString& CString::MakeUpper() {
    for (auto& c : *this) c = static_cast<wchar_t>(std::towupper(c));
    return *this;
}

CString& CString::MakeLower() {
    for (auto& c : *this) c = static_cast<wchar_t>(std::towlower(c));
    return *this;
}

CString& CString::Trim() {
    const wchar_t* ws = L" \t\r\n";
    size_t b = find_first_not_of(ws);
    // An empty or all-blank string has no first character to keep, and b must be a real index for
    // the arithmetic below.
    if (b == npos) {
        clear();
        return *this;
    }
    size_t e = find_last_not_of(ws);
    assign(substr(b, e - b + 1));
    return *this;
}

int CString::Replace(const wchar_t* from, const wchar_t* to) {
    std::wstring_view f(from), t(to);
    // An empty pattern matches at every position, so the loop would never end.
    if (f.empty()) return 0;
    int count = 0;
    // The search resumes behind the inserted text, so replacing "a" with "aa" in "aba" stops at
    // "aabaa" and returns 2.
    for (size_t p = find(f); p != npos; p = find(f, p + t.size())) {
        replace(p, f.size(), t);
        ++count;
    }
    return count;
}

wchar_t* CString::GetBuffer(int n) {
    // Only grows the string; the added characters are zeros, which is what lets ReleaseBuffer find
    // the end of shorter text.
    if (n > 0 && static_cast<size_t>(n) > size()) resize(static_cast<size_t>(n));
    return data();
}

void CString::ReleaseBuffer(int newLength) {
    // With no zero in the buffer the length stays as it is; an explicit length above the current
    // size is ignored as well.
    if (newLength < 0) {
        size_t z = find(L'\0');
        if (z != npos) resize(z);
    } else if (static_cast<size_t>(newLength) <= size()) {
        resize(static_cast<size_t>(newLength));
    }
}

std::string WideToNarrow(const wchar_t* s, unsigned codePage) {
    if (!s || !*s) return {};
    // A source length of -1 makes the count include the terminator: "abc" in a single-byte code
    // page gives 4, cut back to 3 at the end.
    int n = WideCharToMultiByte(codePage, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, s, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

CString NarrowToWide(const char* s, unsigned codePage) {
    if (!s || !*s) return {};
    int n = MultiByteToWideChar(codePage, 0, s, -1, nullptr, 0);
    if (n <= 0) return {};
    CString out;
    out.resize(static_cast<size_t>(n));
    MultiByteToWideChar(codePage, 0, s, -1, out.data(), n);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}
