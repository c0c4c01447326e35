// The NAND flash translation layer: a run of NAND blocks turned into a page-addressed, freely
// rewritable medium (a T_MEDIUM of kind 2, split into zones of at most 8192 blocks), and up to
// four sector-addressed partitions (kind 9) inside it, on which file systems are mounted.
//
// Use: NandMtd_Init once with the host table; NandMtd_Format and NandMtd_SizeZones when laying a
// medium out; Nand_CreateMedium and Medium_CreatePartition when mounting; destroy every partition
// (medium->Destroy) before the FTL medium itself.
//
// No lock is taken: one thread at a time uses an FTL medium and its partitions.
#pragma once

#include <cstdint>

#include "storage/fs_callback.h"
#include "storage/ftl/nand_driver.h"
#include "storage/medium.h"

void NandMtd_Init(const T_NFTL_CALLBACK* callbacks);
const char* NandMtd_GetVersion();

// Zone split: zones of at most 8192 blocks.
void Nand_SplitZones(uint32_t blocks, uint32_t* zones, uint32_t* blocksPerZone);

// The FTL medium over blocks [first, first + count) of the chip set; reserve[i] reserve blocks
// of zone i. Null on refusal or failure (nothing is left allocated).
T_MEDIUM* Nand_CreateMedium(T_NANDFLASH* nand, uint32_t first, uint32_t count, const uint16_t* reserve);
// A partition of `pages` pages from `firstPage`; mode 2 = read-only.
T_MEDIUM* Medium_CreatePartition(T_MEDIUM* ftl, uint32_t firstPage, uint32_t pages, uint32_t sectorBytes, uint32_t mode);

uint32_t Nand_MediumRead(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count);
uint32_t Nand_MediumWrite(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count);
uint32_t Nand_MediumFlush(T_MEDIUM* medium);
void Nand_DestroyMedium(T_MEDIUM* medium);

uint32_t Medium_PartitionRead(T_MEDIUM* part, uint8_t* buffer, uint32_t first, uint32_t count);
uint32_t Medium_PartitionWrite(T_MEDIUM* part, const uint8_t* buffer, uint32_t first, uint32_t count);
uint32_t Medium_PartitionWriteDenied(T_MEDIUM* part, const uint8_t* buffer, uint32_t first, uint32_t count);
uint32_t Medium_PartitionFlush(T_MEDIUM* part);
void NFTL_FS_Release(T_MEDIUM* part, uint32_t first, uint32_t count);

// Low format of a block range: erases every good block; returns the bad blocks, -1 without a record.
int32_t NandMtd_Format(T_NANDFLASH* nand, uint32_t first, uint32_t count);
// Blocks an FTL span must cover for `wanted` good blocks plus `reservePer2048` reserve per 2048;
// fills reserve[] (one entry per zone, at least 8 entries room) and the zone count. 0 on error.
uint32_t NandMtd_SizeZones(T_NANDFLASH* nand, uint32_t first, uint32_t wanted, uint32_t reservePer2048,
                           uint16_t* reserve, uint32_t* zoneCount);

// What a medium's zones report, for diagnostics and tests.
struct NftlZoneInfo {
    uint32_t FirstBlock, Blocks, Logical, Mapped, Bad, Free;
    uint32_t TableBlock, SaveBlock, OpenCollections, LostPages, LeakedBlocks;
    bool Failed, WritesRefused, Dirty;
};
uint32_t Nand_ZoneCount(T_MEDIUM* ftl);
bool Nand_ZoneInfo(T_MEDIUM* ftl, uint32_t zone, NftlZoneInfo* info);
// 255 created, 1 every zone loaded its snapshot, 0 a zone was rebuilt by a scan.
uint8_t Nand_StartupState(T_MEDIUM* ftl);
// The FTL medium of a partition (or the medium itself for kind 2).
T_MEDIUM* Nand_FtlMediumOf(T_MEDIUM* medium);
