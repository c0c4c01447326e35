// CString: the program's wide string with printf-style formatting.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

class CString : public std::wstring {
public:
    CString() = default;
    CString(const wchar_t* s) : std::wstring(s ? s : L"") {}
    CString(const wchar_t* s, int n) : std::wstring(s ? s : L"", s ? static_cast<size_t>(n) : 0) {}
    CString(std::wstring s) : std::wstring(std::move(s)) {}
    CString(std::wstring_view s) : std::wstring(s) {}
    CString(wchar_t c, int n) : std::wstring(static_cast<size_t>(n), c) {}

    operator const wchar_t*() const { return c_str(); }
    int GetLength() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    void Empty() { clear(); }
    wchar_t GetAt(int i) const { return (*this)[static_cast<size_t>(i)]; }

    void Format(const wchar_t* fmt, ...);
    void FormatV(const wchar_t* fmt, va_list args);
    void AppendFormat(const wchar_t* fmt, ...);

    CString Left(int n) const;
    CString Right(int n) const;
    // From first to the end; with a count, at most n characters (none when n is below zero).
    CString Mid(int first) const;
    CString Mid(int first, int n) const;
    int Find(const wchar_t* s, int start = 0) const;
    int Find(wchar_t c, int start = 0) const;
    int ReverseFind(wchar_t c) const;
    int CompareNoCase(const wchar_t* s) const;
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();
    int Replace(const wchar_t* from, const wchar_t* to);

    // Room for n characters to be written in place; ReleaseBuffer cuts at the first zero.
    wchar_t* GetBuffer(int n);
    void ReleaseBuffer(int newLength = -1);
};

// printf-style formatting into a new string.
CString FormatString(const wchar_t* fmt, ...);

// Conversions between the system's ANSI code page and UTF-16.
std::string WideToNarrow(const wchar_t* s, unsigned codePage = 0);
CString NarrowToWide(const char* s, unsigned codePage = 0);
