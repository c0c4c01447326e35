// Directory-sector cache, positions within a directory, directory growth, times and the short
// entry helpers.
#include "attr.h"
#include "blink.h"
#include "cluster.h"
#include "fat_entry.h"
#include "fat_man.h"
#include "fdt.h"
#include "fdt_index.h"
#include "global.h"
#include "le_bytes.h"

// Turns an entry position in a directory into a pointer to 32 bytes inside a cached sector, so
// callers edit entries in place. Fat_SeekFdt maps position to cluster and sector, then loads that
// sector through Fat_GetFdtBuffer. An edit reaches the medium only through Fat_WriteFdt, which
// must run while the sector still sits in its buffer, since a later load may reuse it without
// writing it back. Growing a directory also drops stale cached sectors and tells the directory
// index.
uint8_t* Fat_GetFdtBuffer(T_DRIVER* volume, uint32_t sector)
{
    T_BLINK_NODE* empty = nullptr;
    T_BLINK_NODE* oldest = nullptr;
    uint16_t largest = 0;
    // A hit is looked for in every buffer before an empty one is taken.
    for (T_BLINK_NODE* node = volume->FdtCache->Head; node; node = node->Next) {
        T_FDT_TAIL* tail = Driver_FdtTail(volume, node->Data);
        if (tail->Sector == sector) {
            // A hit raises the stamp by one rather than to the newest value, so eviction weighs
            // how often a sector is used as well as how recently it was loaded.
            if (tail->Stamp < 0xFFFF) ++tail->Stamp;
            if (tail->Hits < 0xFFFF) ++tail->Hits;
            return (uint8_t*)node->Data;
        }
        if (tail->Sector == FDT_SECTOR_EMPTY) {
            if (!empty) empty = node;
            continue;
        }
        if (tail->Stamp > largest) largest = tail->Stamp;
        // On equal stamps the later node wins, so after a reset the last such buffer in the list
        // is replaced first.
        if (!oldest || tail->Stamp <= Driver_FdtTail(volume, oldest->Data)->Stamp) oldest = node;
    }
    T_BLINK_NODE* victim = empty ? empty : oldest;
    if (!victim) return nullptr;
    // Stamps are 16 bits: at 0xFFFF the next load could not be ranked above the others, so all
    // restart at 0 and the new sector gets 1.
    if (Driver_FdtTail(volume, victim->Data)->Stamp == 0xFFFF || largest == 0xFFFF) {
        for (T_BLINK_NODE* node = volume->FdtCache->Head; node; node = node->Next)
            Driver_FdtTail(volume, node->Data)->Stamp = 0;
        largest = 0;
    }
    T_FDT_TAIL* tail = Driver_FdtTail(volume, victim->Data);
    // Unlabelled before the read, because a failed read may leave the buffer partly overwritten;
    // it must then match neither its former sector nor the wanted one.
    tail->Sector = FDT_SECTOR_EMPTY;
    tail->Stamp = (uint16_t)(largest + 1);
    if (!Driver_ReadSectors(volume, victim->Data, sector, 1)) {
        tail->Stamp = 0;
        return nullptr;
    }
    tail->Hits = 1;
    tail->Sector = sector;
    return (uint8_t*)victim->Data;
}

bool Fat_WriteFdt(T_DRIVER* volume, uint32_t sector)
{
    for (T_BLINK_NODE* node = volume->FdtCache->Head; node; node = node->Next) {
        if (Driver_FdtTail(volume, node->Data)->Sector != sector) continue;
        if (!Driver_WriteSectors(volume, node->Data, sector, 1)) {
            FSLIB_PRINT("FSLib - Fat_WriteFdt()::Err: medium->write sector(0x%x) failed!\r\n", sector);
            return false;
        }
        return true;
    }
    FSLIB_PRINT("FSLib - Fat_WriteFdt()::Err: Not find the dest node(Sec:0x%x).\r\n", sector);
    return false;
}

// Discards buffers without writing them. Subtracting `first` instead of adding `count` to it keeps
// the range test free of overflow.
void Fat_InvalidateFdt(T_DRIVER* volume, uint32_t first, uint32_t count)
{
    for (T_BLINK_NODE* node = volume->FdtCache->Head; node; node = node->Next) {
        T_FDT_TAIL* tail = Driver_FdtTail(volume, node->Data);
        if (tail->Sector != FDT_SECTOR_EMPTY && tail->Sector >= first && tail->Sector - first < count) {
            tail->Sector = FDT_SECTOR_EMPTY;
            tail->Stamp = tail->Hits = 0;
        }
    }
}

void Fat_InvalidateChainFdt(T_DRIVER* volume, const T_CLUSTER* chain)
{
    const T_FSINFO* info = volume->FsInfo;
    T_RUN_ITER it(chain);
    while (it.Next()) Fat_InvalidateFdt(volume, Fat_ClusterToSector(info, it.Start), it.Length << info->ClusBit);
}

namespace {

// The FAT16 root is a fixed sector area outside the clusters, so it has no chain to follow and
// cannot grow.
bool isFat16Root(const T_DRIVER* volume, const T_ATTR* dir)
{
    return dir->FirstClus == 0 && volume->FsInfo->FatType == FAT_TYPE_FAT16;
}

}  // namespace

uint32_t Fdt_Capacity(T_DRIVER* volume, const T_FDT_WALK* walk)
{
    const T_FSINFO* info = volume->FsInfo;
    if (isFat16Root(volume, walk->Dir)) return info->RootSecs << info->FdtPerSecBit;
    return walk->Dir->Holder->Chain->Count << info->FdtPerClusBit;
}

uint8_t* Fat_SeekFdt(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t position)
{
    const T_FSINFO* info = volume->FsInfo;
    if (position >= Fdt_Capacity(volume, walk)) {
        walk->Status = FDT_STATUS_END;
        return nullptr;
    }
    uint32_t sector;
    if (isFat16Root(volume, walk->Dir)) {
        sector = info->RootStart + (position >> info->FdtPerSecBit);
    } else {
        const uint32_t cluster = Cluster_GetAt(walk->Dir->Holder->Chain, position >> info->FdtPerClusBit, nullptr, nullptr);
        if (cluster < 2 || cluster > info->MaxClus) {
            walk->Status = FDT_STATUS_ERROR;
            return nullptr;
        }
        // With 16 entries per sector and 8 sectors per cluster, position 300 is in chain cluster 2
        // (300 >> 7), sector 2 of it (18 & 7), entry 12, byte 384.
        sector = Fat_ClusterToSector(info, cluster) + ((position >> info->FdtPerSecBit) & info->ClusMask);
    }
    uint8_t* buffer = Fat_GetFdtBuffer(volume, sector);
    if (!buffer) {
        walk->Status = FDT_STATUS_ERROR;
        return nullptr;
    }
    walk->CurSec = sector;
    walk->Entry = buffer + ((position & (info->FdtPerSec - 1)) << 5);
    return walk->Entry;
}

bool Fat_GrowDir(T_DRIVER* volume, T_FDT_WALK* walk)
{
    T_ATTR* dir = walk->Dir;
    const T_FSINFO* info = volume->FsInfo;
    if (isFat16Root(volume, dir)) return false;
    // An exFAT folder records its size in its own entry set: without a known set (a folder
    // reached by id) it is not grown, so no cluster is taken that its entry would not show.
    if (info->FatType == FAT_TYPE_EXFAT && dir->FirstClus != 0 && dir->LongEntryCnt < 2) return false;
    T_CLUSTER* chain = dir->Holder->Chain;
    // Read before the allocation, which extends the chain and so moves its last cluster.
    const uint32_t last = chain->LastClus;
    uint32_t count = 1;
    const uint32_t cluster = Fat_AllocFree(volume, chain, &count, ALLOC_ZERO);
    // Sectors cached from an earlier use of this cluster would hide the zeroes now on the medium.
    // This comes before the index is told, as it reads the new first entry through the cache.
    if (cluster) Fat_InvalidateFdt(volume, Fat_ClusterToSector(info, cluster), info->SecPerClus);
    FdtIndex_NoteGrow(volume, walk, cluster != 0);
    if (!cluster) return false;
    if (info->FatType != FAT_TYPE_EXFAT) return true;
    // exFAT: a directory that is no longer one run gets its whole FAT chain and loses the flag.
    if (dir->NoFatChain && cluster != last + 1) {
        if (!Fat_RewriteChain(volume, chain)) return false;
        dir->NoFatChain = 0;
    }
    if (dir->FirstClus == 0) return true;   // the root has no stream entry
    // Widened before the shift so that the byte count is not cut to 32 bits.
    dir->Size = (uint64_t)chain->Count << (info->ClusBit + info->SecBit);
    dir->ValidLength = dir->Size;
    return Fat_UpdateDirEntry(volume, dir);
}

// Counts from 1 January 1980, taking off whole years, then whole months. Day 60 of 1980 less 31
// and 29 leaves 0 in March, so 1 March. Seconds are stored halved: 59 becomes 29.
void Fat_TimeFromSeconds(uint32_t seconds, uint32_t* time, uint32_t* date)
{
    uint32_t days = seconds / 86400, rest = seconds % 86400;
    uint32_t year = 1980;
    for (;;) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const uint32_t n = leap ? 366 : 365;
        if (days < n) break;
        days -= n;
        ++year;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t month = 0;
    for (; month < 12; ++month) {
        const uint32_t n = kMonthDays[month] + (month == 1 && leap ? 1 : 0);
        if (days < n) break;
        days -= n;
    }
    *date = ((year - 1980) << 9) | ((month + 1) << 5) | (days + 1);
    *time = ((rest / 3600) << 11) | (((rest / 60) % 60) << 5) | ((rest % 60) / 2);
}

void Fat_SetTimes(T_ATTR* attr)
{
    // Without a clock callback the time is 0, which gives 1 January 1980, midnight. The creation
    // time is left alone.
    Fat_TimeFromSeconds(g_FsLib.fGetSecond ? g_FsLib.fGetSecond() : 0, &attr->ModifyTime, &attr->ModifyDate);
}

// The cluster number is split: high half at byte 20, low half at byte 26. The cast comes before
// the shift to keep it unsigned.
uint32_t Fat_EntryCluster(const uint8_t* entry) { return (uint32_t)Le16(entry + 20) << 16 | Le16(entry + 26); }

void Fat_SetEntryCluster(uint8_t* entry, uint32_t cluster)
{
    PutLe16(entry + 20, cluster >> 16);
    PutLe16(entry + 26, cluster);
}

// Sets all 32 bytes, so the target need not be cleared first.
void Fat_FillShortEntry(uint8_t* entry, const T_ATTR* attr)
{
    for (int i = 0; i < 11; ++i) entry[i] = attr->ShortName[i];
    entry[11] = (uint8_t)attr->Attribute;
    entry[12] = attr->CaseByte;
    entry[13] = 0;
    PutLe16(entry + 14, attr->CreateTime);
    PutLe16(entry + 16, attr->CreateDate);
    PutLe16(entry + 18, 0);
    Fat_SetEntryCluster(entry, attr->FirstClus);
    PutLe16(entry + 22, attr->ModifyTime);
    PutLe16(entry + 24, attr->ModifyDate);
    // FAT directories record size 0; their extent comes from the cluster chain.
    PutLe32(entry + 28, (attr->Attribute & ATTR_DIRECTORY) ? 0 : (uint32_t)attr->Size);
}
