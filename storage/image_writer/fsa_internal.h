// Image writer internals shared by its two source files.
#pragma once

#include <cstddef>

#include "fsa.h"

extern T_FSA_CALLBACK g_Fsa;

#define FSA_ALLOC(size) g_Fsa.fRamAlloc((uint32_t)(size), __FILE__, __LINE__)
#define FSA_FREE(block) g_Fsa.fRamFree((block), __FILE__, __LINE__)
#define FSA_PRINT(...) g_Fsa.fPrintf(__VA_ARGS__)

// Largest read-back piece of a compare.
constexpr uint32_t FSA_CMP_PIECE_BYTES = 16384;

struct T_FSA_BURN_INFO {
    T_MEDIUM* medium;
    T_FSA_FAT_INFO mediumFat;   // zero in direct mode
    T_FSA_FAT_INFO imageFat;    // from the first chunk (FAT-aware mode)
    uint32_t done;              // bytes taken so far
    uint32_t total;             // bytes declared
    uint32_t nextSector;        // next sector of a direct write
    uint8_t compare;
    uint8_t direct;
    uint8_t flushed;            // 0 not yet, 1 flushed, 2 the flush failed
    uint8_t* sector;            // one medium sector: the zero-padded tail of a direct write
    uint16_t mediumRootEntries; // FAT16 root directory entries (FAT-aware mode)
    uint32_t mediumClusters;    // cluster count (FAT-aware mode): decides FAT12/16/32
    uint32_t mediumFsInfo[2];   // FAT32 partition: sectors of its FSInfo record and backup; 0 = none
};

inline uint32_t Fsa_SectorBytes(const T_FSA_BURN_INFO* state) { return 1u << state->medium->SecBit; }

// Writes `count` sectors at `first` and, with the compare flag, reads them back; 1 / 0.
uint32_t Fsa_WriteSectors(T_FSA_BURN_INFO* state, const uint8_t* data, uint32_t first, uint32_t count,
                          const char* failText);
// Reads back `count` sectors at `first` and compares them with `data`; 1 without the compare flag.
uint32_t FHA_ImageCmpData(T_FSA_BURN_INFO* state, const uint8_t* data, uint32_t first, uint32_t count);

// FAT-aware placement of one chunk (fat_layout.cpp).
uint32_t Fsa_FatAwareWrite(T_FSA_BURN_INFO* state, const uint8_t* chunk, uint32_t bytes);
// Reads and checks the partition's boot sector for FAT-aware mode; false after a message.
bool Fsa_ReadMediumGeometry(T_FSA_BURN_INFO* state);
