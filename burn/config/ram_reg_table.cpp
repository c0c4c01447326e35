#include "ram_reg_table.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "burn_config.h"
#include "data_folder.h"
#include "file_replace.h"
#include "scoped_handle.h"
#include "text_convert.h"

namespace {

constexpr uint32_t kYewController = 0x2000E000;
constexpr uint32_t kAshController = 0x21000000;
constexpr uint32_t kSizeRegister = 0x2002D004;
constexpr uint32_t kClockRegister = 0x08000004;
constexpr uint32_t kUartRegister = 0x20026000;
constexpr uint32_t kClockMultiplierRegister = 0x080000DC;

// The process-wide table has the form of any other list. Guarded by g_tableLock (a leaf lock).
using RamRegTable = RamRegList;

std::mutex g_tableLock;
RamRegTable g_table{};

// ---- file reading (caller holds g_tableLock) ----

class TextCursor {
public:
    TextCursor(const char* text, size_t size) : m_text(text), m_size(size) {}
    bool AtEnd() const { return m_pos >= m_size || m_text[m_pos] == 0; }
    char First() const { return AtEnd() ? 0 : m_text[m_pos]; }
    // The current line without its line break; the cursor moves to the next line.
    std::string TakeLine() {
        size_t end = m_pos;
        while (end < m_size && m_text[end] != 0 && m_text[end] != '\n') ++end;
        std::string line(m_text + m_pos, end - m_pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        m_pos = end < m_size && m_text[end] == '\n' ? end + 1 : end;
        return line;
    }

private:
    const char* m_text;
    size_t m_size;
    size_t m_pos = 0;
};

// "[", optional blanks or tabs, a name of at most 63 characters, "]". Empty when malformed.
std::string HeadingName(const std::string& line) {
    size_t i = 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t close = line.find(']', i);
    if (close == std::string::npos || close - i > 63) return std::string();
    return line.substr(i, close - i);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// A data line in its first 32 characters: a comma at 10 or 22, address in 0..9, value in 11..21.
bool ParseDataLine(const std::string& fullLine, T_RAM_REG* entry) {
    std::string line = fullLine.substr(0, 32);
    bool comma = (line.size() > 10 && line[10] == ',') || (line.size() > 22 && line[22] == ',');
    if (!comma) return false;
    std::string address = line.substr(0, 10);
    std::string value = line.size() > 11 ? line.substr(11, 11) : std::string();
    entry->addr = CBurnConfig::ParseHex(address.c_str());
    entry->value = CBurnConfig::ParseHex(value.c_str());
    return true;
}

// Parses a whole file into `table`; the shared table is not touched. 1 read (`table.loaded` tells whether
// a data section was read), 0 refused.
int ParseRamConfig(const char* text, size_t size, RamRegTable& table) {
    TextCursor cursor(text, size);
    for (;;) {
        if (cursor.AtEnd()) return 1;
        char first = cursor.First();
        std::string line = cursor.TakeLine();
        // An empty line ends in CR LF, or in LF alone.
        if (first == '\r' || first == '\n' || first == '#' || first == '/') continue;
        if (first != '[') return 0;
        std::string name = HeadingName(line);
        if (StartsWith(name, "CONFIG_BRAND")) continue;
        if (!StartsWith(name, "CONFIG_DATA")) return 0;
        // The data section, up to the next heading line; a later section starts the table again.
        table.count = 0;
        table.loaded = false;
        for (;;) {
            if (cursor.AtEnd()) return 0;
            if (cursor.First() == '[') {
                cursor.TakeLine();
                table.loaded = true;
                break;
            }
            T_RAM_REG entry;
            if (!ParseDataLine(cursor.TakeLine(), &entry)) return 0;
            table.entries[table.count++] = entry;
            if (table.count >= kRamRegSlots) return 0;
        }
    }
}

// Reads and parses a whole file into `parsed` (any lock is the caller's). 1 read, 0 refused.
int ParseRamConfigFile(const wchar_t* fullPath, RamRegTable& parsed) {
    ScopedHandle file(CreateFileW(fullPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kRamConfigMaxBytes) return 0;
    std::vector<char> text(size_t(size.QuadPart) + 1, 0);  // always terminated
    DWORD got = 0;
    if (!ReadFile(file.get(), text.data(), DWORD(size.QuadPart), &got, nullptr) || got != DWORD(size.QuadPart))
        return 0;
    parsed = RamRegTable{};
    return ParseRamConfig(text.data(), text.size() - 1, parsed);
}

// Reads a file into `table` only when the file is accepted and has a data section.
int ReadIntoList(const wchar_t* fullPath, RamRegTable& table) {
    // The file is read whole before the table changes: a refused file leaves it as it was.
    auto parsed = std::make_unique<RamRegTable>();
    if (!ParseRamConfigFile(fullPath, *parsed)) return 0;
    if (parsed->loaded) table = *parsed;  // a file without a data section changes nothing
    return 1;
}

int ReadRamConfigFileLocked(const wchar_t* fullPath) { return ReadIntoList(fullPath, g_table); }

uint32_t CopyLocked(T_RAM_REG* out) {
    if (!g_table.loaded || g_table.count == 0) return 0;
    memcpy(out, g_table.entries, g_table.count * sizeof(T_RAM_REG));
    return g_table.count;
}

// ---- fix-ups ----

T_RAM_REG* FirstAt(T_RAM_REG* list, size_t count, uint32_t address) {
    for (size_t i = 0; i < count; ++i)
        if (list[i].addr == address) return &list[i];
    return nullptr;
}

// UART divisor field of 0x20026000 for a clock (MHz); false when it does not fit 16 bits.
bool UartDivisor(uint32_t clock, uint32_t subtract, uint32_t* divisor) {
    if (clock == 0 || clock > 4294) return false;  // clock x 1,000,000 must fit 32 bits
    uint32_t d = clock * 1000000u / 115200u;
    if (d < subtract || d - subtract > 0xFFFF) return false;
    *divisor = d - subtract;
    return true;
}

// `replaced`: an entry whose value is set whole after this fix-up (left alone here), or null.
bool ClockFixupA(uint32_t clock, T_RAM_REG* list, size_t count, const T_RAM_REG* replaced) {
    uint32_t multiplier = 0;
    for (size_t i = 0; i < count; ++i) {
        T_RAM_REG& e = list[i];
        if (e.addr == kClockMultiplierRegister) {
            multiplier = ((e.value >> 12) & 0xF) + 1;
        } else if (e.addr == kClockRegister && &e != replaced) {
            uint64_t half = uint64_t(clock) * multiplier * 2 / 4;
            if (half < 45 || half - 45 > 0x3F) return false;
            e.value = (e.value & ~0x3Fu) | uint32_t(half - 45);
        } else if (e.addr == kUartRegister) {
            uint32_t divisor;
            if (!UartDivisor(clock, 1, &divisor)) return false;
            e.value = (e.value & 0xFFFF0000u) | divisor;
        }
    }
    return true;
}

bool ClockFixupB(uint32_t clock, T_RAM_REG* list, size_t count) {
    if (T_RAM_REG* e = FirstAt(list, count, kClockRegister)) {
        if (clock < 90 || (clock * 2 - 180) / 4 > 0x7F) return false;
        e->value = (clock > 132 ? 0x80u : 0u) | ((clock * 2 - 180) / 4) | 0x5000u;
    }
    if (T_RAM_REG* e = FirstAt(list, count, kUartRegister)) {
        uint32_t divisor;
        if (!UartDivisor(clock > 132 ? clock / 2 : clock, 0, &divisor)) return false;
        e->value = (e->value & 0xFFFF0000u) | divisor;
    }
    return true;
}

void WidthBit(uint32_t ramType, T_RAM_REG* list, size_t count) {
    T_RAM_REG* e = FirstAt(list, count, kYewController);
    if (e == nullptr) return;
    if (ramType == 2 || ramType == 4 || ramType == 6) e->value |= 4;
    else if (ramType == 3 || ramType == 5 || ramType == 7) e->value &= ~4u;
}

// Bits 9 to 15 of the controller register from rows, columns and banks.
bool GeometryField(const CBurnConfig& c, uint32_t address, T_RAM_REG* list, size_t count) {
    T_RAM_REG* e = FirstAt(list, count, address);
    if (e == nullptr) return true;
    if (c.ramRow < 11 || c.ramRow > 18 || c.ramColumn < 7 || c.ramColumn > 14 || (c.ramBank != 4 && c.ramBank != 8))
        return false;
    uint32_t field = ((((c.ramRow * 8 - 88) | (c.ramColumn - 7)) * 8 | ((c.ramBank - 4) & ~3u)) << 7) & 0xFE00u;
    e->value = (e->value & 0xFFFF01FFu) | field;
    return true;
}

void SizeField(uint32_t ramSize, T_RAM_REG* e) {
    uint32_t code = 0;
    switch (ramSize) {
    case 4: code = 1; break;
    case 8: code = 2; break;
    case 16: code = 3; break;
    case 32: code = 4; break;
    case 64: code = 5; break;
    default: code = 0; break;
    }
    e->value = (e->value & ~7u) | code;
}

void SizeFieldFirst(uint32_t ramSize, T_RAM_REG* list, size_t count) {
    if (T_RAM_REG* e = FirstAt(list, count, kSizeRegister)) SizeField(ramSize, e);
}

}  // namespace

const wchar_t* RamConfigFileName(uint32_t ramType) {
    switch (ramType) {
    case 0: return L".\\ramconfig\\ramconfig_mcp.txt";
    case 1: return L".\\ramconfig\\ramconfig_sdram.txt";
    case 2: case 5: return L".\\ramconfig\\ramconfig_ddr.txt";
    case 3: case 4: return L".\\ramconfig\\ramconfig_ddr2.txt";
    case 6: case 7: return L".\\ramconfig\\ramconfig_m_ddr.txt";
    default: return nullptr;
    }
}

void ResetRamRegTable() {
    std::lock_guard<std::mutex> lock(g_tableLock);
    g_table = RamRegTable{};
}

int ReadRamConfigFile(const wchar_t* fullPath) {
    std::lock_guard<std::mutex> lock(g_tableLock);
    return ReadRamConfigFileLocked(fullPath);
}

uint32_t CopyRamRegTable(T_RAM_REG* out) {
    std::lock_guard<std::mutex> lock(g_tableLock);
    return CopyLocked(out);
}

bool ApplyRamFixups(const CBurnConfig& c, uint32_t chipType, T_RAM_REG* list, size_t count) {
    const uint32_t ram = c.ramType;
    if (chipType == XB_YEW) {
        if (ram == 2 || ram == 5 || ((ram == 3 || ram == 4) && c.platformKind == PLATFORM_RTOS))
            if (!ClockFixupB(c.chipClock, list, count)) return false;
        if (ram >= 2 && ram <= 7) WidthBit(ram, list, count);
        return GeometryField(c, kYewController, list, count);
    }
    if (chipType == XB_ASH) return GeometryField(c, kAshController, list, count);
    if (chipType == XB_FIR || chipType == XB_FIR_B) {
        for (size_t i = 0; i < count; ++i)
            if (list[i].addr == kSizeRegister) SizeField(c.ramSize, &list[i]);
        return true;
    }
    if (ram == 2) {
        // Chip type 3 takes a fixed value in its (first) clock register.
        T_RAM_REG* fixedClock = chipType == XB_LIME ? FirstAt(list, count, kClockRegister) : nullptr;
        if (!ClockFixupA(c.chipClock, list, count, fixedClock)) return false;
        if (fixedClock != nullptr) fixedClock->value = 0x21000;
    } else if (ram != 0 && chipType == XB_FIG) {
        if (T_RAM_REG* e = FirstAt(list, count, 0x2002D008)) e->value |= 0x2000000;
    }
    SizeFieldFirst(c.ramSize, list, count);
    return true;
}

int LoadRamRegTable(const CBurnConfig& config, uint32_t chipType, T_RAM_REG* out, std::wstring* refusedFile) {
    uint32_t count = 0;
    {
        // One lock over the file read and the copy, so that no caller sees another's half-read table.
        std::lock_guard<std::mutex> lock(g_tableLock);
        if (chipType == XB_YEW || chipType == XB_ASH) count = CopyLocked(out);
        if (count == 0) {
            if (const wchar_t* name = RamConfigFileName(config.ramType)) {
                std::wstring path = CDataFolder::ResolveDataPath(name);
                if (!path.empty() && ReadRamConfigFileLocked(path.c_str())) count = CopyLocked(out);
                else if (refusedFile && !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
                    *refusedFile = name;
            }
        }
    }
    if (count == 0) {
        size_t defaults = 0;
        const T_RAM_REG* list = DefaultRamList(chipType, config.ramType, config.platformKind, &defaults);
        if (list == nullptr) return 0;
        memcpy(out, list, defaults * sizeof(T_RAM_REG));
        count = uint32_t(defaults);
    }
    if (!ApplyRamFixups(config, chipType, out, count)) return kRamSettingsInvalid;
    return int(count);
}

namespace {

// The RAM controller register of a chip type; false for types without one.
bool ControllerAddress(uint32_t chipType, uint32_t* address) {
    if (chipType == XB_YEW) *address = kYewController;
    else if (chipType == XB_ASH) *address = kAshController;
    else return false;
    return true;
}

int FindIn(const RamRegList& list, uint32_t chipType, uint32_t* value) {
    uint32_t address;
    if (!ControllerAddress(chipType, &address) || !list.loaded || list.count == 0) return 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.entries[i].addr == address) {
            *value = list.entries[i].value;
            return 1;
        }
    }
    return 0;
}

void MergeControllerBits(T_RAM_REG* entries, uint32_t count, uint32_t controllerBits) {
    for (uint32_t i = 0; i < count; ++i) {
        T_RAM_REG& e = entries[i];
        if (e.addr == kYewController) e.value = (controllerBits & 0xFE07u) | (e.value & ~0xFE07u);
    }
}

// The writer form of a RAM register file.
int WriteListFile(const wchar_t* fullPath, const T_RAM_REG* entries, uint32_t count) {
    std::string out =
        "# '#' and '//' is the remark head.\n"
        "// '#' and '//' is the remark head.\n"
        "# blank line is allowable,but couldn't contain blank(space)\n\n\n\n"
        "# Every section should be like the format followed:\n"
        "# [section name]       //no blank before '['\n"
        "# Your data...\n"
        "# Your data...\n"
        "# ...\n"
        "# [END]                //no blank before '['\n"
        "# The following section name is supported:\n"
        "# [xxxx],[xxxx]\n\n"
        "[CONFIG_DATA]\n";
    for (uint32_t i = 0; i < count; ++i) {
        char line[64];
        snprintf(line, sizeof(line), "0x%08x, 0x%08x,    //remark\n", entries[i].addr, entries[i].value);
        out += line;
    }
    out += "[END]\n";
    out += "\n\n\n\n# ^_^ ^_^\n";
    std::string crlf;
    crlf.reserve(out.size() + 128);
    for (char ch : out) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    return ReplaceFileContents(fullPath, crlf.data(), crlf.size()) ? 1 : 0;
}

}  // namespace

int FindRamConfigRegister(uint32_t chipType, uint32_t* value) {
    std::lock_guard<std::mutex> lock(g_tableLock);
    return FindIn(g_table, chipType, value);
}

int WriteRamConfigFile(const CBurnConfig& config, const wchar_t* fullPath, uint32_t controllerBits) {
    // A loaded table is written as it is. Only a table that was not loaded is filled, with the list a burn
    // would send (which may itself read the RAM type's file into the table: the fixed-up list replaces it).
    bool wasLoaded;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        wasLoaded = g_table.loaded;
    }
    T_RAM_REG fill[kRamRegSlots];
    int filled = wasLoaded ? 0 : LoadRamRegTable(config, config.chipType, fill);
    T_RAM_REG entries[kRamRegSlots];
    uint32_t count;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        if (!wasLoaded) {
            // The loaded flag stays as it is.
            g_table.count = filled > 0 ? uint32_t(filled) : 0;
            if (filled > 0) memcpy(g_table.entries, fill, size_t(filled) * sizeof(T_RAM_REG));
        }
        MergeControllerBits(g_table.entries, g_table.count, controllerBits);
        count = g_table.count;
        memcpy(entries, g_table.entries, count * sizeof(T_RAM_REG));
    }
    return WriteListFile(fullPath, entries, count);
}

int ReadRamConfigList(const wchar_t* fullPath, RamRegList& list) { return ReadIntoList(fullPath, list); }

int FindRamConfigRegisterIn(const RamRegList& list, uint32_t chipType, uint32_t* value) {
    return FindIn(list, chipType, value);
}

int WriteRamConfigList(const CBurnConfig& config, const wchar_t* fullPath, RamRegList& list, uint32_t controllerBits) {
    if (!list.loaded) {
        // What a burn would send for the configured chip type, from the files and the built-in lists alone.
        auto fromFile = std::make_unique<RamRegList>();
        *fromFile = RamRegList{};
        const wchar_t* name = RamConfigFileName(config.ramType);
        const std::wstring path = name ? CDataFolder::ResolveDataPath(name) : std::wstring();
        uint32_t count = 0;
        if (!path.empty() && ReadIntoList(path.c_str(), *fromFile) && fromFile->loaded) {
            count = fromFile->count;
            memcpy(list.entries, fromFile->entries, count * sizeof(T_RAM_REG));
        } else {
            size_t defaults = 0;
            if (const T_RAM_REG* builtIn = DefaultRamList(config.chipType, config.ramType, config.platformKind, &defaults)) {
                count = uint32_t(defaults);
                memcpy(list.entries, builtIn, defaults * sizeof(T_RAM_REG));
            }
        }
        if (count > 0 && !ApplyRamFixups(config, config.chipType, list.entries, count)) count = 0;
        list.count = count;
    }
    MergeControllerBits(list.entries, list.count, controllerBits);
    return WriteListFile(fullPath, list.entries, list.count);
}
