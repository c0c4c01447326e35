// The kinds that cross dunvex's exports beside its records: chip types with their names (T_DUNVEX_PARA,
// TV_DownloadBoot), platform kinds (T_DUNVEX_PARA) and the medium kinds of the mode word
// (T_MODE_CONTROL.eMedium). The configuration, the burn engine and the settings pages use the same
// names. Portable: no windows.h.
#pragma once

#include <cstdint>

// Chip types: the rows of the chip-name table. 10 and 13 are variants of XB_BAY and 16 a variant of
// XB_FIR; a burn refines a configured XB_BAY or XB_FIR from chip registers.
enum E_CHIP_TYPE : uint32_t {
    XB_PALM = 0, XB_TEAK = 1, XB_PINE = 2, XB_LIME = 3, XB_FIG = 4, XB_BAY = 5, XB_BOX = 6, XB_OAK = 7,
    XB_YEW = 8, XB_OAKA = 9, XB_BAY_A = 10, XB_FIR = 11, XB_ELM = 12, XB_BAY_B = 13, XB_BAYC = 14,
    XB_ASH = 15, XB_FIR_B = 16,
    CHIP_TYPE_UNKNOWN = 17,  // a chip-type name outside the table; refused by every export
};
inline constexpr uint32_t kChipTypeCount = 17;

// The chip-name table, indexed by chip type and ended by a null entry; the variants carry their base
// chip's name (16 is the table's reserved row).
inline constexpr const wchar_t* kChipTypeNames[kChipTypeCount + 1] = {
    L"XB_PALM", L"XB_TEAK", L"XB_PINE", L"XB_LIME", L"XB_FIG", L"XB_BAY", L"XB_BOX", L"XB_OAK", L"XB_YEW",
    L"XB_OAKA", L"XB_BAY", L"XB_FIR", L"XB_ELM", L"XB_BAY", L"XB_BAYC", L"XB_ASH", L"RESERVER", nullptr,
};

// Platform kinds ("planform name").
enum E_PLATFORM_KIND : uint32_t { PLATFORM_LINUX = 1, PLATFORM_RTOS = 2 };

// Medium kinds of the mode word (the configuration's "chip mode").
enum E_MEDIUM_KIND : uint32_t {
    MEDIUM_NAND = 0, MEDIUM_SPI_NOR = 1, MEDIUM_SD = 2, MEDIUM_DEBUG = 3, MEDIUM_JTAG = 4, MEDIUM_SPI_NAND = 5,
};

// The library's medium mode, derived from the mode word by TV_SetMode: it steers the boot download and
// the raw medium access.
enum E_LIBRARY_MEDIUM : uint32_t { LIB_MEDIUM_NAND = 0, LIB_MEDIUM_SPI_NOR = 1, LIB_MEDIUM_SD = 2, LIB_MEDIUM_SPI_NAND = 3 };
