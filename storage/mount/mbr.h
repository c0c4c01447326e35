// The master boot record of memory devices: written with one active FAT32 (0x0B) entry for the zone
// a PC should see, and read to find the partitions of cards that carry no table of this system.
#pragma once

#include <cstdint>

#include "storage/medium.h"

namespace mount {

constexpr uint32_t MBR_BYTES = 512;
constexpr uint32_t MBR_ENTRY0 = 0x1BE;
constexpr uint32_t MBR_ENTRY_BYTES = 16;
constexpr uint32_t MBR_SIGNATURE = 0x1FE;
constexpr uint8_t MBR_TYPE_FAT32_CHS = 0x0B;
// CHS geometry of the written entry: 255 heads, 63 sectors per track.
constexpr uint32_t MBR_HEADS = 255;
constexpr uint32_t MBR_SECTORS = 63;
// Tables read by one walk, and partitions found, at most.
constexpr uint32_t MBR_MAX_TABLES = 26;
constexpr uint32_t MBR_MAX_PARTITIONS = 26;

// Fills `sector` (512 bytes) with an MBR whose only entry is active, type 0x0B, over
// [start, start + count).
void Mbr_Write(uint8_t* sector, uint32_t start, uint32_t count);
// True when the first entry's boot byte is 0x00 or 0x80 and the sector ends with 0x55 0xAA.
bool Mbr_Looks(const uint8_t* sector);

struct T_MBR_PART {
    uint32_t Start;
    uint32_t Count;
};

// Partitions of the MBR held in `buffer` (sector 0, one sector of the medium, reused for further
// tables): primary entries at their own LBA, extended chains followed relative to the extended
// partition's start. No sector is read twice and at most 26 tables are read. Returns the number
// found (at most `max`).
uint32_t Mbr_Walk(T_MEDIUM* medium, uint8_t* buffer, T_MBR_PART* out, uint32_t max);

}  // namespace mount
