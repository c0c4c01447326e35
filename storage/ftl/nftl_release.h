// File-system-aware release: a partition's record, and the pending sector range the file system
// freed, carried out as whole FTL pages.
#pragma once

#include <cstdint>

#include "storage/medium.h"

// What a partition recognised in its boot sector.
enum : uint32_t { NFTL_FS_NONE = 1, NFTL_FS_FAT16 = 2, NFTL_FS_FAT32 = 3, NFTL_FS_EXFAT = 4 };

struct T_NFTL_PARTITION {
    uint32_t LastReadStart;
    uint32_t FirstSector;   // inside the FTL medium
    uint32_t SectorCount;
    T_MEDIUM* Ftl;
    uint32_t Unused;
    uint32_t TableStart;    // first FAT or allocation bitmap
    uint32_t TableEnd;
    uint32_t SecPerCluster;
    uint32_t DataBase;
    uint32_t Kind;
    uint32_t BaseCluster;
    uint32_t ExtraOffset;
    uint32_t PendStart;     // all ones when empty
    uint32_t PendCount;
};

void NFTL_FS_Init(T_MEDIUM* part);
void NFTL_FS_Queue(T_NFTL_PARTITION* part, uint32_t first, uint32_t count, bool now);
void NFTL_FS_Flush(T_NFTL_PARTITION* part);
