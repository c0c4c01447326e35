// The Hardware page's rules without windows: chip family names and the RAM controller word that the
// RAM register files carry.
#pragma once

#include <cstdint>

#include "fw_string.h"

namespace hardware_input {

// The family text shown for a configured chip type; empty for a type outside the page's families.
CString ChipFamilyText(uint32_t type);
// The chip type saved for a family text (letter case ignored); false for an unknown text.
bool ChipTypeOfText(const CString& text, uint32_t* type);

// The RAM controller word: bits 0-2 the RAM kind (index in kWordRamTypes), bit 9 the bank row ("4",
// "8"), bits 10-12 the column row ("7".."11"), bits 13-15 the row row ("11".."15").
constexpr int kWordRamTypes[8] = {3, 5, 0, 1, 4, 2, 6, 7};  // "ram type" of each kind index
struct RamWord {
    int kind = 0;       // 0..7
    int bankRow = 0;    // 0..1
    int columnRow = 0;  // 0..4
    int rowRow = 0;     // 0..4
};
uint32_t EncodeRamWord(const RamWord& word);
RamWord DecodeRamWord(uint32_t value);
// The kind index of a "ram type" (0..7); -1 for any other value.
int WordKindOfRamType(int ramType);
// Kinds whose bits 0 and 1 are both set (SDRAM, m_DDR_32) run without the DDR clock.
inline bool KindUsesClock(int kind) { return (kind & 3) != 3; }

// Ranges OK accepts for the RAM geometry and the clock.
bool RamSizeValid(int megabytes);  // 4, 8, 16, 32 or 64
inline bool RamRowValid(int rows) { return rows >= 11 && rows <= 15; }
inline bool RamColumnValid(int columns) { return columns >= 7 && columns <= 11; }
inline bool RamBankValid(int banks) { return banks == 4 || banks == 8; }
inline bool ClockValid(unsigned mhz) { return mhz >= 100 && mhz <= 400; }

}  // namespace hardware_input
