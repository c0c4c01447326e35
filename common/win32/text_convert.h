// Text helpers of the configuration codecs: system code page conversions, bounded copies into fixed
// fields, trimming and the standard decimal conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

// Narrow text of the system code page (up to its terminator or `bytes`) to UTF-16.
std::wstring NarrowToWide(const char* narrow, size_t bytes);
// UTF-16 to the system code page.
std::string WideToNarrow(const std::wstring& wide);

// ASCII characters kept, every other character replaced by '?' (for values that are ASCII by nature).
std::string AsciiOnly(const std::wstring& wide);

// The start of a text of at most `units` UTF-16 units, cut between characters: a cut never keeps the first
// half of a surrogate pair without its second.
std::wstring Cut(const std::wstring& source, size_t units);

// Copies `source` into a field of `room` characters (room - 1 and a terminator), cut to fit (as Cut does).
void CopyCut(wchar_t* field, size_t room, const std::wstring& source);
// Copies narrow text into a field of `room` bytes, cut to fit without splitting a double-byte character;
// the rest of the field is zeroed.
void CopyCut(char* field, size_t room, const std::string& source);
// Copies `source` whole into a field of `room` characters; false (field unchanged) when it does not fit.
bool CopyWhole(wchar_t* field, size_t room, const std::wstring& source);

// Length of a narrow field up to its terminator, at most `room` bytes.
size_t FieldLength(const char* field, size_t room);

// Blanks, tabs, CR and LF removed from both ends.
std::wstring Trim(const std::wstring& text);

// The standard decimal conversion of a value: optional blanks and sign, then digits up to the first
// other character; no digits give 0. Values beyond the 32-bit range are held at its ends.
int32_t ParseDecimal(const std::wstring& text);

// Printf-style formatting into a wide string.
std::wstring Format(const wchar_t* format, ...);

}  // namespace text
