// exFAT format geometry (ExFat_Format and ExFat_Initial are declared in exfat.h).
#pragma once

#include <cstdint>

#include "exfat.h"

struct T_EXFAT_GEOMETRY {
    uint32_t Sectors;         // volume length
    uint32_t SecPerClus;
    uint32_t FatOffset;       // sectors
    uint32_t FatSecs;
    uint32_t HeapOffset;      // first sector of cluster 2
    uint32_t Clusters;        // cluster count of the boot sector
    uint32_t BitmapBytes;
    uint32_t BitmapClus;      // at cluster 2
    uint32_t UpCaseClus;      // after the bitmap
    uint32_t RootClus;        // after the up-case table
    uint32_t MaxClus;         // highest cluster the volume uses
};

// The geometry a format of `sectors` chooses (no medium access); false when the heap cannot hold
// the bitmap, the up-case table and the root directory.
bool ExFat_ChooseGeometry(uint32_t sectors, uint32_t secBit, uint32_t capacity, T_EXFAT_GEOMETRY* out);
