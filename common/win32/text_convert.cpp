/*
 * Converts text between UTF-16 and the system code page, and fits it into fixed fields whose
 * unused tail is zeroed. Wide copies share one path: CopyWhole checks the size and hands over to
 * the wide CopyCut, which lets Cut choose the end, while the narrow CopyCut walks the bytes
 * itself. NarrowToWide measures with FieldLength first, so a field without a terminator is not
 * read past its end. No function keeps state between calls.
 */
#include "text_convert.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <vector>

namespace text {

std::wstring NarrowToWide(const char* narrow, size_t bytes) {
    size_t length = FieldLength(narrow, bytes);
    if (length == 0) return std::wstring();
    // The first call only counts, the second fills. With an explicit length, no terminator is
    // counted or written.
    int count = MultiByteToWideChar(CP_ACP, 0, narrow, int(length), nullptr, 0);
    if (count <= 0) return std::wstring();
    std::wstring wide(size_t(count), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow, int(length), wide.data(), count);
    return wide;
}

std::string WideToNarrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int count = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (count <= 0) return std::string();
    std::string narrow(size_t(count), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), narrow.data(), count, nullptr, nullptr);
    return narrow;
}

std::string AsciiOnly(const std::wstring& wide) {
    std::string narrow;
    narrow.reserve(wide.size());
    // Each UTF-16 unit is tested alone, so a surrogate pair becomes two question marks.
    for (wchar_t ch : wide) narrow += ch < 0x80 ? char(ch) : '?';
    return narrow;
}

std::wstring Cut(const std::wstring& source, size_t units) {
    if (source.size() <= units) return source;
    size_t length = units;
    // With units = 3, "ab" followed by a surrogate pair is cut to "ab", since the third unit is a
    // high half.
    if (length > 0 && source[length - 1] >= 0xD800 && source[length - 1] <= 0xDBFF) --length;
    return source.substr(0, length);
}

void CopyCut(wchar_t* field, size_t room, const std::wstring& source) {
    // room must be at least 1, as room - 1 would wrap at 0.
    const std::wstring cut = Cut(source, room - 1);
    wmemcpy(field, cut.data(), cut.size());
    wmemset(field + cut.size(), 0, room - cut.size());
}

void CopyCut(char* field, size_t room, const std::string& source) {
    size_t limit = room - 1;
    size_t length = 0;
    // Walk whole characters so that a cut never leaves half of a double-byte character behind.
    while (length < source.size()) {
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(source[length])) ? 2 : 1;
        // The second test drops a lead byte that ends the source without its partner.
        if (length + step > limit || length + step > source.size()) break;
        length += step;
    }
    memcpy(field, source.data(), length);
    memset(field + length, 0, room - length);
}

bool CopyWhole(wchar_t* field, size_t room, const std::wstring& source) {
    if (source.size() >= room) return false;
    CopyCut(field, room, source);
    return true;
}

size_t FieldLength(const char* field, size_t room) {
    size_t length = 0;
    while (length < room && field[length] != 0) ++length;
    return length;
}

std::wstring Trim(const std::wstring& text) {
    const wchar_t* blanks = L" \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) return std::wstring();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

int32_t ParseDecimal(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\r' || text[i] == L'\n' ||
                               text[i] == L'\v' || text[i] == L'\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // Holding at 2^31 keeps the 64-bit product from overflowing on long digit runs. It is one
        // above INT32_MAX, so -2147483648 still comes out exactly, and the positive side is
        // lowered below.
        if (value > 0x80000000LL) value = 0x80000000LL;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return int32_t(value);
}

std::wstring Format(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        // Restarted on each pass, because vswprintf uses up the argument list.
        va_start(args, format);
        int n = vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0 && size_t(n) < buffer.size()) return std::wstring(buffer.data(), size_t(n));
        // A negative result can mean a short buffer or a formatting error, so growth stops after
        // 256, 1024, 4096, 16384 and 65536 characters, and the result is then empty.
        if (buffer.size() >= 65536) return std::wstring();
        buffer.resize(buffer.size() * 4);
    }
}

}  // namespace text
