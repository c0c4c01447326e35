/*
 * Converts the low parts of the MAC and serial pools between text and number, and reports
 * configured bounds that the parsers refuse. ParseMacLow and ParseSerialLow write their result
 * only on success, so the caller's variable keeps its value after false. LogUnusableBounds puts
 * the four bounds through them and passes each refusal to LogLine, which opens the log anew on
 * each call.
 */
#include "addr_form.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "burn_config.h"
#include "data_folder.h"
#include "log_file.h"
#include "text_convert.h"

namespace addr_form {

namespace {

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

}  // namespace

bool ParseMacLow(const wchar_t* text, uint32_t* value) {
    if (text == nullptr || wcslen(text) != 8 || text[2] != L':' || text[5] != L':') return false;
    uint32_t number = 0;
    // Positions 2 and 5 are the colons checked above, so just the six digits count: "01:0A:FF"
    // gives 0x010AFF, which is 68351.
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return false;
        number = number * 16 + uint32_t(digit);
    }
    *value = number;
    return true;
}

bool ParseSerialLow(const wchar_t* text, uint32_t* value) {
    // Exactly six decimal digits keep the number at 999999 or less, so the sum below cannot
    // overflow.
    if (text == nullptr || wcslen(text) != 6) return false;
    uint32_t number = 0;
    for (size_t i = 0; i < 6; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        number = number * 10 + uint32_t(text[i] - L'0');
    }
    *value = number;
    return true;
}

std::wstring FormatMacLow(uint32_t value) {
    return text::Format(L"%02X:%02X:%02X", unsigned(value >> 16 & 0xFF), unsigned(value >> 8 & 0xFF),
                        unsigned(value & 0xFF));
}

// The width is a minimum: 42 gives "000042", but 1000000 would give seven digits, which
// ParseSerialLow refuses.
std::wstring FormatSerialLow(uint32_t value) { return text::Format(L"%06u", unsigned(value)); }

void LogLine(const char* format, ...) {
    const std::wstring path =
        CDataFolder::ResolveDataPath((std::wstring(CDataFolder::kLogFolder) + L"\\frm_log.txt").c_str());
    if (path.empty()) return;
    char line[CLogFile::kLineBytes + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    CLogFile log;
    log.Open(path.c_str());
    // The finished text goes in as an argument, so a percent sign inside it is not read as a
    // format a second time.
    log.Print(CLogFile::kTime, "%s", line);
}

void LogUnusableBounds(const CBurnConfig& config) {
    struct Bound {
        const char* key;
        const wchar_t* value;
        bool mac;
    } bounds[] = {
        {"mac start low", config.macStartLow, true},
        {"mac end low", config.macEndLow, true},
        {"serial start low", config.serialStartLow, false},
        {"serial end low", config.serialEndLow, false},
    };
    for (const Bound& b : bounds) {
        uint32_t number;
        if (b.mac ? ParseMacLow(b.value, &number) : ParseSerialLow(b.value, &number)) continue;
        LogLine("%s = %s is not %s: the %s pool hands out nothing\r\n", b.key, text::AsciiOnly(b.value).c_str(),
                b.mac ? "XX:XX:XX (hexadecimal)" : "six decimal digits", b.mac ? "MAC" : "serial");
    }
}

}  // namespace addr_form
