// FAT short and long names: component checks, name classes, 8.3 names through the volume's code
// page, numeric tails, reading short names back, the long-name checksum.
#pragma once

#include <cstdint>

// Name classes.
enum : uint8_t {
    FNAME_FITS = 0,        // fits 8.3, no lower case
    FNAME_LONG = 1,        // needs long entries (length, characters, dots, part lengths)
    FNAME_MIXED = 2,       // fits 8.3 but mixes cases within base or extension: long entries
    FNAME_LOWER_BOTH = 3,  // case byte 0x18
    FNAME_LOWER_EXT = 4,   // case byte 0x10
    FNAME_LOWER_BASE = 5,  // case byte 0x08
    FNAME_NONE = 255,
};

// State of a numeric-tail search over a directory.
struct T_FNAME_TAIL {
    uint32_t Min = 0;      // smallest tail seen among names of the candidate's form (0 = none)
    uint32_t Max = 0;      // largest such tail
    uint32_t Num = 1;      // the candidate's number
};

// Length of the first component without trailing dots and spaces; 0 when it holds a forbidden
// character (below 32, or one of : * ? \ " < > |).
uint32_t Fname_Check(const char16_t* name);
uint8_t Fname_Class(const char16_t* name);
// Case byte of a class (0x18, 0x10, 0x08 or 0).
uint8_t Fname_CaseByte(uint8_t nameClass);
// Makes the 11-byte short name (and a terminator) in `out`; characters that cannot stand in a
// short name or do not convert become '_'. Returns the characters consumed.
uint32_t Fname_LongToShort(const char16_t* name, uint8_t* out, uint32_t codePage);
// Reads a short name back (at most 12 characters and a terminator into `out`).
bool Fname_ShortToLong(const uint8_t* shortName, uint8_t caseByte, char16_t* out, uint32_t codePage);
uint8_t Fname_Checksum(const uint8_t* shortName);
// Applies one existing short name to the candidate; true when the candidate was changed. Repeat
// the pass over the directory until a whole pass changes nothing: the candidate is then unique.
bool Fname_Tail(const uint8_t* existing, uint8_t* candidate, T_FNAME_TAIL* state);
// 0 when equal: a-z equal A-Z, other characters must match; both end at 0, '/' or '\'.
int32_t Fname_CompareNoCase(const char16_t* name, const char16_t* stored, uint32_t count);
uint32_t Fname_Length(const char16_t* name);
