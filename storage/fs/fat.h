// FAT16/FAT32 boot sector: mount (Fat_Initial), format (Fat_Format), quick format (Fat_QuickFormat).
#pragma once

#include <cstdint>

#include "driver.h"

// Reads a FAT boot sector into a new geometry; also sets the volume's SecBit and DataSectors.
// The boot sector is validated before any value is used; a bad or FAT12 one gives none.
T_FSINFO* Fat_Initial(T_DRIVER* volume, const uint8_t* boot);
// Chooses the geometry for the volume's DataSectors and writes boot sector, backup and FSInfo.
bool Fat_Format(T_DRIVER* volume, uint32_t type);
// Zeroes the root directory and every FAT, resets the free-space tables.
bool Fat_QuickFormat(T_DRIVER* volume);

// FAT32 FSInfo record: its free count and next-free hint are never left wrong. At mount the record
// named by the boot sector is found (Fat_FindFsInfo); before the first allocation-table write of a
// mount both values are marked unknown on the medium (Fat_NoteTableChange, so a volume cut off
// while it changes stays consistent); at unmount the free count is written when it is exact
// (Fat_SaveFsInfo).
void Fat_FindFsInfo(T_DRIVER* volume, T_FSINFO* info, const uint8_t* boot);
bool Fat_NoteTableChange(T_DRIVER* volume);
void Fat_SaveFsInfo(T_DRIVER* volume);

// Geometry a format would choose (no medium access): for tests and the image builder.
struct T_FAT_GEOMETRY {
    uint8_t FatType;          // FAT_TYPE_FAT16 / FAT_TYPE_FAT32; 0 = refused
    uint32_t SecPerClus;
    uint32_t Reserved;
    uint32_t FatSecs;
    uint32_t RootSecs;
    uint32_t Clusters;        // MaxClus - 1
};
bool Fat_ChooseGeometry(uint32_t sectors, uint32_t type, uint32_t secBit, uint32_t pageSecs, uint32_t capacity,
                        T_FAT_GEOMETRY* out);
