// exFAT checksums, name hash and the up-case table (the exFAT format's recommended table).
#pragma once

#include <cstdint>

constexpr uint32_t EXFAT_UPCASE_VALUES = 2918;
constexpr uint32_t EXFAT_UPCASE_BYTES = 5836;
constexpr uint32_t EXFAT_UPCASE_CHECKSUM = 0xE619D30Du;

// The 5,836 table bytes as written to the medium.
void ExFat_UpCaseBytes(uint8_t* out);
// Upper-case form of a character (characters beyond the table map to themselves).
char16_t ExFat_UpCase(char16_t c);
// Boot-region checksum: for each byte, rotate the 32-bit sum right by one and add the byte.
uint32_t ExFat_BootChecksum(const uint8_t* bytes, uint32_t length);
// Continues a boot-region checksum; for the boot sector itself bytes 106, 107 and 112 are skipped.
uint32_t ExFat_BootChecksumAdd(uint32_t sum, const uint8_t* bytes, uint32_t length, bool bootSector);
// Name hash over at most `length` characters, stopping at 0, '/' or '\'.
uint16_t ExFat_NameHash(const char16_t* name, uint32_t length);
// Entry-set checksum over `count` 32-byte entries, skipping bytes 2 and 3 of the first.
uint16_t ExFat_SetChecksum(const uint8_t* entries, uint32_t count);
