// RamRegTable: the RAM controller writes that the boot ROM performs before the producer runs. One
// process-wide table (128 slots; a file loads at most 127 entries), loaded from ramconfig files, with
// built-in default lists per chip type and RAM type and the fix-ups for clock and RAM geometry.
//
// Lock: the table's own lock guards its entries, count and loaded flag. It is a leaf lock: it is taken
// for file reads into the table and copies out of it, and nothing else is locked while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "burn_records.h"

class CBurnConfig;

constexpr size_t kRamRegSlots = 128;
constexpr uint32_t kRamRegPause = 0x66668888;
constexpr uint32_t kRamRegEnd = 0x88888888;
constexpr uint32_t kRamConfigMaxBytes = 10240;
// LoadRamRegTable: the settings would put values outside their register fields; the RAM step must fail.
constexpr int kRamSettingsInvalid = -1;

// Reads a RAM register file into the table. 1 read, 0 refused: a refused file leaves the table as it was.
int ReadRamConfigFile(const wchar_t* fullPath);

// Empties the table and marks it not loaded, as at the start of the program.
void ResetRamRegTable();

// Copies the loaded table into `out` (room for kRamRegSlots); the count, or 0 when not loaded or empty.
uint32_t CopyRamRegTable(T_RAM_REG* out);

// The list to send for a chip type (a channel's working chip type) and the configured RAM settings, with
// the fix-ups applied. `out` has room for kRamRegSlots entries. Count, 0 for no list, or kRamSettingsInvalid.
// A RAM type's file that is there but does not read is passed over for the built-in list; its name then
// goes to *refusedFile.
int LoadRamRegTable(const CBurnConfig& config, uint32_t chipType, T_RAM_REG* out, std::wstring* refusedFile = nullptr);

// The value of the loaded table's RAM controller register for this chip type. 1 found, 0 not.
int FindRamConfigRegister(uint32_t chipType, uint32_t* value);

// Writes the table as a RAM register file (filled from LoadRamRegTable for the configured chip type when
// not loaded), with the controller bits merged into 0x2000E000. 1 written, 0 not.
int WriteRamConfigFile(const CBurnConfig& config, const wchar_t* fullPath, uint32_t controllerBits);

// The RAM type's file name relative to the data folder, or null when the type has none.
const wchar_t* RamConfigFileName(uint32_t ramType);

// ---- a list apart from the shared table ----

// A RAM register list that its owner keeps (the Hardware page's copy for Import and Export), so that
// reading or writing a file there never changes what a burn sends: a burn reads the files on disk.
struct RamRegList {
    T_RAM_REG entries[kRamRegSlots];
    uint32_t count;
    bool loaded;
};

// Reads a RAM register file into `list`; the shared table is untouched. 1 read (the list is replaced when
// the file has a data section), 0 refused (the list is unchanged).
int ReadRamConfigList(const wchar_t* fullPath, RamRegList& list);
// The value of a loaded list's RAM controller register for this chip type. 1 found, 0 not.
int FindRamConfigRegisterIn(const RamRegList& list, uint32_t chipType, uint32_t* value);
// Writes `list` as a RAM register file with the controller bits merged into 0x2000E000 (the list keeps
// them). A list that was not loaded is first filled with the list a burn would send for the configured chip
// type, made from the RAM type's file or the built-in lists without the shared table. 1 written, 0 not.
int WriteRamConfigList(const CBurnConfig& config, const wchar_t* fullPath, RamRegList& list, uint32_t controllerBits);

// ---- pieces of LoadRamRegTable, exposed for the Hardware page and tests ----

// The built-in default list for a chip type, RAM type and platform kind; null when there is none.
const T_RAM_REG* DefaultRamList(uint32_t chipType, uint32_t ramType, uint32_t platformKind, size_t* count);

// Applies the fix-ups of the chip type and RAM type to a list. False when a fix-up that applies would
// put a value outside its register field (the list is then partly changed and must not be sent).
bool ApplyRamFixups(const CBurnConfig& config, uint32_t chipType, T_RAM_REG* list, size_t count);
