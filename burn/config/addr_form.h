// The forms of the MAC and serial pools' low parts, and their values as numbers. A MAC low part is three
// two-digit hexadecimal groups separated by colons ("XX:XX:XX", either letter case on reading, upper case
// when formed), a 24-bit number; a serial low part is six decimal digits ("%06d"). Values are compared as
// these numbers, never as texts.
#pragma once

#include <cstdint>
#include <string>

class CBurnConfig;

namespace addr_form {

constexpr uint32_t kMacLowMax = 0xFFFFFF;
constexpr uint32_t kSerialLowMax = 999999;

// True and the number when the text is exactly in the form; false for anything else (a shorter or longer
// text, other separators, blanks, signs).
bool ParseMacLow(const wchar_t* text, uint32_t* value);
bool ParseSerialLow(const wchar_t* text, uint32_t* value);

// The text of a number in the form (the number must not exceed the form's largest value).
std::wstring FormatMacLow(uint32_t value);
std::wstring FormatSerialLow(uint32_t value);

// Writes one line into the program's main log (the data folder's log\frm_log.txt), with the time.
void LogLine(const char* format, ...);

// Logs each of the four start and end low parts of the configuration that is not in its pool's form:
// such a pool hands out nothing.
void LogUnusableBounds(const CBurnConfig& config);

}  // namespace addr_form
