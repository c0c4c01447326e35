// config.txt: the scalar keys in their writing order, the writer and the reader.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "addr_form.h"
#include "burn_config.h"
#include "config_lists.h"
#include "data_folder.h"
#include "file_replace.h"
#include "scoped_handle.h"
#include "text_convert.h"

namespace {

// Decides how ScalarValue forms a value and how ReadScalar takes it in. A new kind needs a case in
// both, and the two must agree, or a written file would not read back to the same setting.
enum class Kind {
    Heading,      // a remark line, written only
    Blank,        // an empty line, written only
    Text,         // wide text, cut to its field
    Path,         // wide text, refused when it does not fit
    UpperText,    // wide text, upper-cased on reading and cut; `mirror` receives the same text
    Platform,     // "planform name": text, and the platform kind (LINUX for exactly LINUX, else RTOS)
    ForcedPath,   // written as held; reading sets the data folder's Update_Files\<fixed>
    ChipType,     // the chip type's name
    Dec32,
    Dec8,
    Hex08,        // "0x%08x"
    Hex04,        // "%04x"
    Hex,          // "0x%x"
    BurnedGpio,
    BurnedRtc,
    CmdlineSupport,
    CmdlineData,
};

using Field = void* (*)(CBurnConfig&);

// One entry of the table that drives both writing and reading. The field function returns an
// untyped address, so the kind must match the member's real type: Dec32 on a one-byte member would
// overwrite its neighbours. Kinds that reach their members directly, such as BurnedGpio, leave the
// field null.
struct Key {
    Kind kind;
    const wchar_t* key;        // the key, or the heading text
    Field field = nullptr;
    size_t room = 0;           // characters of a text field
    Field mirror = nullptr;    // UpperText: a second field set to the same text
    const wchar_t* fixed = nullptr;  // ForcedPath: file name in Update_Files
};

// A lambda without captures converts to the plain function pointer that Field is, so the table can
// name members without being tied to one configuration object.
#define F(member) [](CBurnConfig& c) -> void* { return &c.member; }

// Every scalar key, in writing order.
const Key kKeys[] = {
    {Kind::Heading, L"###Project Name"},
    {Kind::Text, L"project name", F(projectName), 65},
    {Kind::Blank, nullptr},
    {Kind::Heading, L"###Devie Number"},
    {Kind::Dec32, L"device channel", F(deviceChannel)},
    {Kind::Blank, nullptr},
    {Kind::Heading, L"###planform name"},
    {Kind::Platform, L"planform name", F(platformName), 65},
    {Kind::Blank, nullptr},
    {Kind::Heading, L"###COM"},
    {Kind::Dec32, L"com bOpen", F(comOpen)},
    {Kind::Dec32, L"com base", F(comBase)},
    {Kind::Dec32, L"com count", F(comCount)},
    {Kind::Dec32, L"com baud rate", F(comBaudRate)},
    {Kind::Blank, nullptr},
    {Kind::ForcedPath, L"path producer", F(pathProducer), 261, nullptr, L"producer.bin"},
    {Kind::ForcedPath, L"path nandboot", F(pathNandboot), 261, nullptr, L"BOOT.bin"},
    {Kind::Path, L"path nandboot new", F(pathNandbootNew), 261},
    {Kind::Path, L"path nand retry", F(pathNandRetry), 261},
    {Kind::Blank, nullptr},
    {Kind::Hex08, L"producer run addr", F(producerRunAddr)},
    {Kind::Blank, nullptr},
    {Kind::ChipType, L"chip type", F(chipType)},
    {Kind::Dec32, L"chip uboot", F(chipUboot)},
    {Kind::Dec32, L"chip clock", F(chipClock)},
    {Kind::Dec8, L"chip power off gpio", F(chipPowerOffGpio)},
    {Kind::Dec32, L"chip usb2", F(chipUsb2)},
    {Kind::Dec32, L"chip pll_frep_change", F(chipPllFrepChange)},
    {Kind::Dec32, L"chip mode", F(chipMode)},
    {Kind::Dec32, L"chip update", F(chipUpdate)},
    {Kind::Dec32, L"chip test ram", F(chipTestRam)},
    {Kind::Dec32, L"chip updateself", F(chipUpdateSelf)},
    {Kind::Dec32, L"chip udisk update", F(chipUdiskUpdate)},
    {Kind::Dec8, L"chip select number", F(chipSelectNumber)},
    {Kind::Dec8, L"chip select nand2", F(chipSelectNand2)},
    {Kind::Dec8, L"chip select nand3", F(chipSelectNand3)},
    {Kind::Dec8, L"chip select gpio", F(chipSelectGpio)},
    {Kind::Dec8, L"chip gpio_pin", F(chipGpioPin)},
    {Kind::Blank, nullptr},
    {Kind::Dec32, L"wait time", F(waitTime)},
    {Kind::Hex04, L"USB PID", F(usbPid)},
    {Kind::Hex04, L"USB VID", F(usbVid)},
    {Kind::Dec32, L"burned mode", F(burned.burned_mode)},
    {Kind::BurnedGpio, L"burned gpio"},
    {Kind::BurnedRtc, L"burned rtc"},
    {Kind::Blank, nullptr},
    {Kind::CmdlineSupport, L"cmdline support", F(cmdlineSupport)},
    {Kind::Hex, L"cmdline address", F(cmdlineAddress)},
    {Kind::CmdlineData, L"cmdline data"},
    {Kind::Blank, nullptr},
    {Kind::Dec8, L"ram type", F(ramType)},
    {Kind::Dec32, L"ram size", F(ramSize)},
    {Kind::Dec32, L"ram row", F(ramRow)},
    {Kind::Dec32, L"ram column", F(ramColumn)},
    {Kind::Dec32, L"ram bank", F(ramBank)},
    {Kind::Blank, nullptr},
    {Kind::UpperText, L"mac start high", F(macStartHigh), 31, F(macCurrentHigh)},
    {Kind::UpperText, L"mac start low", F(macStartLow), 31},
    {Kind::UpperText, L"mac end high", F(macEndHigh), 31},
    {Kind::UpperText, L"mac end low", F(macEndLow), 31},
    {Kind::Dec32, L"mac addr flag", F(macAddrFlag)},
    {Kind::Dec32, L"fore write mac addr", F(foreWriteMac)},
    {Kind::Blank, nullptr},
    {Kind::UpperText, L"serial start high", F(serialStartHigh), 31, F(serialCurrentHigh)},
    {Kind::Text, L"serial start low", F(serialStartLow), 31},
    {Kind::UpperText, L"serial end high", F(serialEndHigh), 31},
    {Kind::Text, L"serial end low", F(serialEndLow), 31},
    {Kind::Dec32, L"serial addr flag", F(serialAddrFlag)},
    {Kind::Dec32, L"fore write serial addr", F(foreWriteSerial)},
    {Kind::Blank, nullptr},
    {Kind::Dec32, L"online make image", F(onlineMakeImage)},
    {Kind::Blank, nullptr},
    {Kind::Dec32, L"moduleburn DownloadMode", F(moduleDownloadMode)},
    {Kind::Dec32, L"moduleburn bDownloadFLS", F(moduleDownloadFls)},
    {Kind::Dec32, L"moduleburn bDownloadEEP", F(moduleDownloadEep)},
    {Kind::Dec32, L"moduleburn baudrate", F(moduleBaudrate)},
    {Kind::Dec32, L"moduleburn gpio_dtr", F(moduleGpioDtr)},
    {Kind::Dec32, L"moduleburn gpio_module_igt", F(moduleGpioIgt)},
    {Kind::Dec32, L"moduleburn gpio_module_reset", F(moduleGpioReset)},
    {Kind::Path, L"moduleburn path_fls", F(modulePathFls), 261},
    {Kind::Path, L"moduleburn path_eep", F(modulePathEep), 261},
    {Kind::Blank, nullptr},
    {Kind::Dec32, L"fs reserver block", F(fsReserverBlock)},
    {Kind::Dec32, L"fs nonfs reserve size", F(fsNonfsReserveSize)},
    {Kind::Blank, nullptr},
};

#undef F

// These three accessors cast without a check. They are valid only for entries that have a field
// function, and only for the width that the entry's kind promises.
uint32_t& U32(CBurnConfig& c, const Key& k) { return *static_cast<uint32_t*>(k.field(c)); }
uint8_t& U8(CBurnConfig& c, const Key& k) { return *static_cast<uint8_t*>(k.field(c)); }
wchar_t* Chars(CBurnConfig& c, const Key& k) { return static_cast<wchar_t*>(k.field(c)); }

// Forms the text behind the equals sign. WriteConfigFile handles headings and blank lines itself,
// so their empty result here just completes the switch.
std::wstring ScalarValue(CBurnConfig& c, const Key& k) {
    switch (k.kind) {
    case Kind::Text: case Kind::Path: case Kind::UpperText: case Kind::Platform: case Kind::ForcedPath:
        return Chars(c, k);
    case Kind::ChipType: return CBurnConfig::ChipTypeName(c.chipType);
    // Written as signed, so a field holding 4294967295 appears as -1.
    case Kind::Dec32: case Kind::CmdlineSupport: return text::Format(L"%d", int32_t(U32(c, k)));
    case Kind::Dec8: return text::Format(L"%d", int(U8(c, k)));
    case Kind::Hex08: return text::Format(L"0x%08x", U32(c, k));
    // Four digits at least and no prefix: 0x04D6 is written as "04d6". ParseHex needs no prefix,
    // so this reads back through the same case as the prefixed forms.
    case Kind::Hex04: return text::Format(L"%04x", U32(c, k));
    case Kind::Hex: return text::Format(L"0x%x", U32(c, k));
    case Kind::BurnedGpio:
        return text::Format(L"%d, %d, %d, %d, %d", int32_t(c.burned.gpio_used), int32_t(c.burned.gpio_num),
                            int(c.burned.gpio_level), int(c.burned.gpio_up),
                            int(c.burned.gpio_down));
    case Kind::BurnedRtc:
        return text::Format(L"%d, %d", int32_t(c.burned.rtc_used), int32_t(c.burned.rtc_level));
    case Kind::CmdlineData: return text::NarrowToWide(c.cmdlineData, sizeof(c.cmdlineData));
    case Kind::Heading: case Kind::Blank: break;
    }
    return std::wstring();
}

uint32_t HexValue(const std::wstring& value) { return CBurnConfig::ParseHex(text::AsciiOnly(value).c_str()); }

// Stores one trimmed value in the setting its key names. Numbers are not checked against a range
// here, and when a key occurs twice, the later line generally overwrites the earlier one.
void ReadScalar(CBurnConfig& c, const Key& k, const std::wstring& value) {
    switch (k.kind) {
    case Kind::Text: config_lists::CutInto(Chars(c, k), k.room, value); break;
    case Kind::Path: text::CopyWhole(Chars(c, k), k.room, value); break;
    case Kind::UpperText: {
        // ToUpper does not limit its output, so it works in a buffer of the value's full length
        // plus terminator; the result is cut to the field only afterwards.
        std::vector<wchar_t> upper(value.size() + 1);
        CBurnConfig::ToUpper(value.c_str(), upper.data());
        config_lists::CutInto(Chars(c, k), k.room, upper.data());
        // Loading a start high part also sets the pool's current high part, so the two agree after
        // a read. The low parts have no mirror, so reading them leaves the current low part alone.
        if (k.mirror) config_lists::CutInto(static_cast<wchar_t*>(k.mirror(c)), k.room, upper.data());
        break;
    }
    case Kind::Platform:
        config_lists::CutInto(Chars(c, k), k.room, value);
        // The kind follows the name alone, as in a configuration that reads this file fresh: any name
        // but exactly "LINUX" is RTOS's.
        c.platformKind = value == L"LINUX" ? PLATFORM_LINUX : PLATFORM_RTOS;
        break;
    case Kind::ForcedPath: {
        // Whatever the file says, the file lives in the data folder's Update_Files.
        std::wstring name = std::wstring(CDataFolder::kUpdateFilesFolder) + L"\\" + k.fixed;
        text::CopyCut(Chars(c, k), k.room, CDataFolder::ResolveDataPath(name.c_str()));
        break;
    }
    // A name outside the table does not keep the earlier type: it becomes CHIP_TYPE_UNKNOWN, which
    // ChipTypeKnown lets callers turn down.
    case Kind::ChipType: c.chipType = CBurnConfig::ChipTypeFromName(value); break;
    case Kind::Dec32: U32(c, k) = uint32_t(text::ParseDecimal(value)); break;
    // The cast keeps the low eight bits, so 256 in the file becomes 0.
    case Kind::Dec8: U8(c, k) = uint8_t(text::ParseDecimal(value)); break;
    case Kind::Hex08: case Kind::Hex04: case Kind::Hex: U32(c, k) = HexValue(value); break;
    case Kind::BurnedGpio: {
        int v[5] = {};
        // The result is the number of values converted, and only that many fields change: "1, 254"
        // sets the first two and leaves the other three as they were. Text without a leading
        // number gives 0 or a negative result and changes nothing. Blanks around the commas are
        // optional.
        int n = swscanf(value.c_str(), L"%d , %d , %d , %d , %d", &v[0], &v[1], &v[2], &v[3], &v[4]);
        if (n > 0) c.burned.gpio_used = uint32_t(v[0]);
        if (n > 1) c.burned.gpio_num = uint32_t(v[1]);
        if (n > 2) c.burned.gpio_level = uint8_t(v[2]);
        if (n > 3) c.burned.gpio_up = uint8_t(v[3]);
        if (n > 4) c.burned.gpio_down = uint8_t(v[4]);
        break;
    }
    case Kind::BurnedRtc: {
        int v[2] = {};
        // Works as for the GPIO line: a lone "0" changes rtc_used and keeps rtc_level.
        int n = swscanf(value.c_str(), L"%d , %d", &v[0], &v[1]);
        if (n > 0) c.burned.rtc_used = uint32_t(v[0]);
        if (n > 1) c.burned.rtc_level = uint32_t(v[1]);
        break;
    }
    case Kind::CmdlineSupport: c.cmdlineSupport = 1; break;  // the line itself means "supported"
    case Kind::CmdlineData:
        // An empty value leaves the held text unchanged.
        if (!value.empty()) config_lists::CutInto(c.cmdlineData, sizeof(c.cmdlineData), value);
        break;
    case Kind::Heading: case Kind::Blank: break;
    }
}

// Finds the scalar entry for a key by exact, case-sensitive comparison. Blank entries must be
// ruled out before the comparison because their key is null, and headings because they are not
// settings. A null result makes ReadConfigFile offer the line to the lists.
const Key* FindKey(const std::wstring& key) {
    for (const Key& k : kKeys)
        if (k.kind != Kind::Heading && k.kind != Kind::Blank && key == k.key) return &k;
    return nullptr;
}

// Reads a UTF-16 file line by line. Lines longer than kMaxLine characters are skipped whole.
class LineReader {
public:
    // The line end counts towards the limit: with CR and LF, 1021 characters of text still fit.
    static constexpr size_t kMaxLine = 1023;
    // Reads from the handle's current position and does not own the handle, which must stay open
    // as long as the reader is used.
    explicit LineReader(HANDLE file) : m_file(file) {}

    // Returns one line including its line feed. False means that no character was left at all, so
    // a last line without a line feed is still delivered, and an overlong line comes back as true
    // with an empty text, which the caller passes over.
    bool Next(std::wstring& line) {
        line.clear();
        bool overlong = false;
        bool any = false;
        wchar_t ch;
        while (Get(ch)) {
            any = true;
            // An overlong line is still consumed up to its line feed; stopping early would make
            // its tail look like a line of its own.
            if (!overlong) {
                if (line.size() < kMaxLine) line += ch;
                else overlong = true;
            }
            if (ch == L'\n') break;
        }
        if (overlong) line.clear();
        return any;
    }

    // On an empty file there is nothing to skip, and the following Next returns false.
    void SkipCharacter() {
        wchar_t ch;
        Get(ch);
    }

private:
    // Delivers one UTF-16 unit and refills the buffer when fewer than two bytes remain. A failed
    // read is treated like the end of the file.
    bool Get(wchar_t& ch) {
        if (m_pos + 1 >= m_end) {
            // Keep an odd byte left from the previous read.
            size_t left = m_end - m_pos;
            // The leftover byte is the first half of a unit, so it moves to the front and the new
            // data is read in behind it.
            if (left == 1) m_buffer[0] = m_buffer[m_pos];
            DWORD got = 0;
            if (!ReadFile(m_file, m_buffer + left, DWORD(sizeof(m_buffer) - left), &got, nullptr)) got = 0;
            m_pos = 0;
            m_end = left + got;
            // With fewer than two bytes no whole unit is left, so a single last byte is not
            // delivered.
            if (m_end < 2) return false;
        }
        // The low byte comes first. The casts matter where char is signed: a byte such as 0xE9
        // would otherwise be extended with ones and spoil the upper half.
        ch = wchar_t(uint8_t(m_buffer[m_pos]) | (uint8_t(m_buffer[m_pos + 1]) << 8));
        m_pos += 2;
        return true;
    }

    HANDLE m_file;
    char m_buffer[8192];
    size_t m_pos = 0;
    size_t m_end = 0;
};

// A damaged file holds what no text file holds: a control character other than tab, CR, LF and NUL (a
// NUL ends a text), half of a surrogate pair, a non-character U+FFFE or U+FFFF, or an odd byte at its
// end (a file cut in the middle of a character). Reads the whole file and leaves it at its start.
bool HoldsDamage(HANDLE file) {
    char buffer[8192];
    // These variables live outside the read loop, so a unit or surrogate pair split between two
    // buffers is still checked as a whole.
    bool highPending = false;  // the previous unit opened a surrogate pair
    bool odd = false;
    uint8_t carry = 0;
    bool first = true;         // the byte-order mark is not checked
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, DWORD(sizeof(buffer)), &got, nullptr) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            if (!odd) {
                carry = uint8_t(buffer[i]);
                odd = true;
                continue;
            }
            odd = false;
            const uint16_t unit = uint16_t(carry | (uint8_t(buffer[i]) << 8));
            // Only the first unit is exempt, matching the one character that ReadConfigFile skips
            // before it parses.
            if (first) {
                first = false;
                continue;
            }
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            // One comparison covers both broken forms. D83D followed by DE00 passes; D83D followed
            // by 0041 fails because the low half is absent, and DE00 on its own fails because no
            // high half came before it.
            if (highPending != low) return true;
            highPending = high;
            if (unit < 0x20 && unit != 0 && unit != L'\t' && unit != L'\r' && unit != L'\n') return true;
            if (unit == 0xFFFE || unit == 0xFFFF) return true;
        }
    }
    // LineReader starts at the handle's current position, so without this it would begin at the
    // end and find no lines.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    // A byte without its partner, or a high half still waiting at the end, means that the file was
    // cut.
    return odd || highPending;
}

}  // namespace

// Builds the whole text in memory, table keys first and the row lists after them, and hands it
// over in one call. Returns 0 when the path cannot be resolved or the replacement fails, otherwise
// 1.
int CBurnConfig::WriteConfigFile(const wchar_t* fileName) {
    std::wstring path = CDataFolder::ResolveDataPath(fileName);
    if (path.empty()) return 0;
    std::wstring out;
    out.reserve(8192);
    for (const Key& k : kKeys) {
        if (k.kind == Kind::Blank) out += L"\r\n";
        else if (k.kind == Kind::Heading) out += std::wstring(k.key) + L"\r\n";
        else out += std::wstring(k.key) + L" = " + ScalarValue(*this, k) + L"\r\n";
    }
    config_lists::WriteLists(*this, out);

    std::vector<uint8_t> bytes;
    bytes.reserve(2 + out.size() * 2);
    // FF FE is the UTF-16 little-endian byte-order mark, the character that the reader skips. The
    // units after it go low byte first as well, so "A" becomes 41 00.
    bytes.push_back(0xFF);
    bytes.push_back(0xFE);
    for (wchar_t ch : out) {
        bytes.push_back(uint8_t(ch & 0xFF));
        bytes.push_back(uint8_t(ch >> 8));
    }
    if (!ReplaceFileContents(path, bytes.data(), bytes.size())) return 0;
    // Only after a successful write, so that Cancel returns to what was really saved; a failed
    // write leaves the older copies in place.
    BackupSettings();
    return 1;
}

// Applies the file line by line on top of the present settings. There is no reset to defaults
// first, so a scalar key absent from the file keeps its current value.
int CBurnConfig::ReadConfigFile(const wchar_t* fileName) {
    std::wstring path = CDataFolder::ResolveDataPath(fileName);
    if (path.empty()) return 0;
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return 0;
    // Checked over the whole file before the first setting changes, which is what keeps the
    // configuration untouched when the result is not 1.
    if (HoldsDamage(file.get())) return kConfigFileDamaged;
    LineReader reader(file.get());
    reader.SkipCharacter();  // the byte-order mark (not checked)
    std::wstring line;
    while (reader.Next(line)) {
        // Without this cut the search for the equals sign would also see characters behind the
        // NUL.
        line.resize(wcsnlen(line.c_str(), line.size()));  // a text ends at a NUL character
        std::wstring trimmed = text::Trim(line);
        if (trimmed.empty() || trimmed[0] == L'#') continue;
        // Splits at the first equals sign only, so "cmdline data = a=b" gives the key "cmdline
        // data" and the value "a=b".
        size_t equals = trimmed.find(L'=');
        if (equals == std::wstring::npos) continue;
        std::wstring key = text::Trim(trimmed.substr(0, equals));
        std::wstring value = text::Trim(trimmed.substr(equals + 1));
        if (const Key* k = FindKey(key)) ReadScalar(*this, *k, value);
        else config_lists::ReadListLine(*this, key, value);
    }
    // Comes after the last line, when all rows have been offered to the lists, and before the
    // copies are taken.
    config_lists::FinishReading(*this);
    // Only reports: a bound in the wrong form does not make the read fail.
    addr_form::LogUnusableBounds(*this);
    // Makes the loaded values the state that the settings dialog's Cancel returns to.
    BackupSettings();
    return 1;
}
