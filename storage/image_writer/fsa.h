// FS image writer: copies a prepared FAT volume image, chunk by chunk as the caller reads it, onto the
// partition medium of a mounted DriverID, optionally reading every written piece back to compare it.
//
// Two modes:
//   direct     the image goes onto the partition sector for sector;
//   FAT-aware  the image's FAT and data region are placed where the partition's own boot sector says
//              they belong (both boot sectors must describe the same FAT geometry, and the image may
//              have no more clusters than the partition); the image's boot sector, in its first
//              chunk, is checked before anything is written. A FAT32 partition's FSInfo record is
//              left with an unknown free count, since the clusters it counted are replaced.
//
// Calling order: FSA_WriteImageBegin once; FSA_WriteImage with the image from its first byte, every
// chunk a whole number of sectors except the last; FSA_WriteImageEnd once, also after a failure.
//
// Shared state: only the copy of the host table that fsa_Init makes. The host initialises the writer
// once, before any image write starts; several image writes may then run at once on different
// DriverIDs, each with its own state.
#pragma once

#include <cstdint>

#include "storage/fs_callback.h"
#include "storage/medium.h"

constexpr const char* FSA_VERSION = "fsalib V1.0.11";

// What the caller describes.
struct T_FSA_IMG_INFO {
    uint32_t total;      // image size in bytes
    uint8_t letter;      // drive letter of the target; DriverID = letter - 'A'
    uint8_t compare;     // nonzero: read every written piece back and compare
    uint8_t direct;      // nonzero: direct write
};

// FAT geometry of a boot sector.
struct T_FSA_FAT_INFO {
    uint32_t bytes_per_sec;
    uint32_t sec_per_clus;
    uint32_t fat_type;       // 1: FAT32 (16-bit FAT size is 0); else 0
    uint32_t fat_size;       // sectors of one FAT
    uint32_t data_size;      // sectors from offset_root to the end of the volume
    uint32_t offset_fat1;    // reserved sector count
    uint32_t offset_fat2;    // offset_fat1 + fat_size with more than one FAT, else 0
    uint32_t offset_root;    // offset_fat1 + fat_size x (2 with two or more FATs, else 1)
};
static_assert(sizeof(T_FSA_FAT_INFO) == 32);

// State of one image write, owned by the writer from begin to end.
struct T_FSA_BURN_INFO;

// The failure value of FSA_WriteImageBegin.
#define FSA_BEGIN_FAILED ((T_FSA_BURN_INFO*)(intptr_t)-1)

// Copies the table; 1, or 0 when a required slot (0, 1, 2, 3, 4, 6) is empty.
uint32_t fsa_Init(const T_FSA_CALLBACK* callbacks);

// Starts an image write onto the medium of letter - 'A'; FSA_BEGIN_FAILED on failure (no such volume,
// an image larger than the partition, no memory, or in FAT-aware mode an unusable partition boot sector).
T_FSA_BURN_INFO* FSA_WriteImageBegin(const T_FSA_IMG_INFO* info);
// Writes the next chunk; 1, or 0 on failure (the state must still be ended).
uint32_t FSA_WriteImage(T_FSA_BURN_INFO* state, const uint8_t* chunk, uint32_t bytes);
// Flushes the medium and frees the state. 1 when the whole declared image arrived and the flush
// succeeded; 0 otherwise, and for none or FSA_BEGIN_FAILED (which it leaves alone).
uint32_t FSA_WriteImageEnd(T_FSA_BURN_INFO* state);

// Reads the FAT geometry of a boot sector (at least 512 bytes).
void FSA_ParseBootSector(const uint8_t* bootSector, T_FSA_FAT_INFO* info);
// True when the geometry can be written by FAT-aware mode: bytes per sector a power of two from 512
// to 4096, at least one sector per cluster, at least one reserved sector, a FAT size, one or two FATs.
bool FSA_CheckFatInfo(const uint8_t* bootSector, const T_FSA_FAT_INFO* info);
