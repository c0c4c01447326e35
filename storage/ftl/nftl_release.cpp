// File-system-aware release: the partition's Release operation, the scan of a FAT16, FAT32 or
// exFAT allocation table after a start-up scan, and dropping released pages from the zones.
#include <cstring>

#include "storage/ftl/nftl.h"
#include "storage/ftl/nftl_release.h"
#include "storage/ftl/nftl_zone.h"

namespace {

// The empty mark of PendStart. It cannot be a queued start, because NFTL_FS_Queue drops a start at
// or past the 32-bit SectorCount.
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint16_t Le16(const uint8_t* p) { return NftlLe16(p); }
uint32_t Le32(const uint8_t* p) { return NftlLe32(p); }

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

T_NFTL_MEDIUM* FtlPriv(const T_NFTL_PARTITION* part) { return (T_NFTL_MEDIUM*)part->Ftl->Priv; }

// Releases pages [p, p + n) of one zone: partial logical blocks at the ends, whole ones between.
// A zone that takes no more writes keeps released pages as they are.
void ReleaseZonePages(T_NFTL_ZONE* z, uint32_t p, uint32_t n)
{
    if (z->WritesRefused) {
        return;
    }
    // With 64 pages per block, p = 70 and n = 200 split into pages 70 to 127 (head 58), logical
    // blocks 2 and 3, and the tail 256 to 269. With n = 10 the head takes just those 10 pages and
    // both later steps find nothing left.
    const uint32_t ppb = z->PagePerBlock;
    if (p % ppb != 0) {
        uint32_t head = ppb - p % ppb < n ? ppb - p % ppb : n;
        NandMtd_ReleasePages(z, p, head);
        p += head;
        n -= head;
    }
    // Whole blocks are freed as chains without programming an index page. A partial end has to
    // record the surviving pages in flash, which costs a page and sometimes a new head block.
    if (n >= ppb) {
        NandMtd_ReleaseLogicalBlocks(z, p / ppb, n / ppb);
        p += n / ppb * ppb;
        n %= ppb;
    }
    if (n > 0) {
        NandMtd_ReleasePages(z, p, n);
    }
    // A partial release can itself use up a free block, so the reserve is topped up as after a
    // host write: until 16 blocks are free, a step returns false, or as many steps have run as the
    // zone has blocks.
    if (NandMtd_NeedsCollection(z)) {
        if (z->Colls == nullptr) {
            NandMtd_CollectStep(z);
        }
        for (uint32_t guard = 0; z->FreeCount < 16 && guard < z->Blocks; ++guard) {
            if (!NandMtd_CollectStep(z)) break;
        }
    }
}

// Releases whole FTL pages [first, first + count) over the medium's zones.
void NFTL_FS_ReleasePages(T_NFTL_MEDIUM* m, uint32_t first, uint32_t count)
{
    // Buffered copies of released pages must not come back.
    if (m->ReadPage >= (int32_t)first && (uint32_t)m->ReadPage < first + count) {
        m->ReadPage = -1;
    }
    // -1 stands for no buffered page, and the signed comparison keeps it from matching. Dirty goes
    // with WritePage, since data waiting for a released page no longer has to be written.
    if (m->WritePage >= (int32_t)first && (uint32_t)m->WritePage < first + count) {
        m->WritePage = -1;
        m->Dirty = 0;
    }
    T_NFTL_ZONE* z = m->Zones;
    // Turns the medium's page number into one inside a zone: with zones of 1000 pages, page 1200
    // becomes page 200 of the second zone.
    while (z != nullptr && first >= z->Capacity) {
        first -= z->Capacity;
        z = z->Next;
    }
    if (z == nullptr) {
        NFTL_PRINT("EXNFTL_FS: start page is error\n");
        return;
    }
    // A range that crosses into the next zone goes on at that zone's page 0. If the zones run out
    // first, the part inside them has already been released when the message is printed.
    while (count > 0) {
        if (z == nullptr) {
            NFTL_PRINT("EXNFTL_FS: total page is error\n");
            return;
        }
        uint32_t inZone = z->Capacity - first < count ? z->Capacity - first : count;
        ReleaseZonePages(z, first, inZone);
        count -= inZone;
        first = 0;
        z = z->Next;
    }
}

// Takes sectors relative to the partition and rounds inward, because a page that still shares a
// sector with live data must stay. With 4 sectors per page, sectors 5 to 14 release only page 2
// (sectors 8 to 11); sectors 5 and 6 alone give endPage 1 below firstPage 2 and release nothing.
void CarryOut(T_NFTL_PARTITION* part, uint32_t a, uint32_t n)
{
    T_MEDIUM* ftl = part->Ftl;
    const uint32_t spp = 1u << (ftl->PageBit - (ftl->SecBit == 0 ? 9 : ftl->SecBit));
    uint64_t s = (uint64_t)a + part->FirstSector;
    uint64_t firstPage = (s + spp - 1) / spp;
    uint64_t endPage = (s + n) / spp;
    if (endPage > firstPage) {
        NFTL_FS_ReleasePages(FtlPriv(part), (uint32_t)firstPage, (uint32_t)(endPage - firstPage));
    }
}

// The exFAT allocation bitmap, found through the root directory's bitmap entry (0x81).
bool FindExfatBitmap(T_MEDIUM* partMedium, T_NFTL_PARTITION* part, uint8_t* sector, uint32_t secBytes, uint32_t heap,
                     uint32_t clusters, uint32_t rootCluster)
{
    // Cluster numbers start at 2, so cluster 2 lies at the heap's first sector. The search covers
    // the root directory's first cluster, and its reads overwrite the caller's boot sector in the
    // shared buffer.
    uint32_t rootSector = heap + (rootCluster - 2) * part->SecPerCluster;
    for (uint32_t s = 0; s < part->SecPerCluster; ++s) {
        if (Medium_PartitionRead(partMedium, sector, rootSector + s, 1) != 1) {
            return false;
        }
        for (uint32_t off = 0; off + 32 <= secBytes; off += 32) {
            uint8_t type = sector[off];
            if (type == 0x00) {
                return false;   // end of directory
            }
            if (type != 0x81) {
                continue;
            }
            uint32_t first = Le32(sector + off + 20);
            uint64_t length = (uint64_t)Le32(sector + off + 24) | ((uint64_t)Le32(sector + off + 28) << 32);
            // The bitmap has one bit per cluster. A start outside the heap or a length too short
            // for the cluster count rejects the volume, as the scan would otherwise take foreign
            // bytes for free clusters.
            if (first < 2 || first - 2 >= clusters || length < (clusters + 7) / 8) {
                return false;
            }
            part->TableStart = heap + (first - 2) * part->SecPerCluster;
            // The end comes from the cluster count, not from the entry's length: 10000 clusters
            // need 1250 bytes, which is 3 sectors of 512 bytes.
            part->TableEnd = part->TableStart + (uint32_t)((((uint64_t)clusters + 7) / 8 + secBytes - 1) / secBytes);
            return part->TableEnd <= part->SectorCount;
        }
    }
    return false;
}

bool ParseExfat(T_MEDIUM* partMedium, T_NFTL_PARTITION* part, uint8_t* sector, uint32_t secBytes)
{
    uint32_t bpsShift = sector[108], spcShift = sector[109];
    // The range test on bpsShift comes first so that the shift by a byte read from the medium
    // stays below 32.
    if (bpsShift > 12 || (1u << bpsShift) != secBytes || spcShift > 7) {
        return false;
    }
    uint64_t volume = (uint64_t)Le32(sector + 72) | ((uint64_t)Le32(sector + 76) << 32);
    uint32_t fatOffset = Le32(sector + 80), heap = Le32(sector + 88), clusters = Le32(sector + 92);
    uint32_t root = Le32(sector + 96);
    uint32_t spc = 1u << spcShift;
    // The areas must lie in the order FAT, heap, end of volume, and the heap must hold the whole
    // cluster count. The product is taken in 64 bits so that a large count cannot wrap around and
    // pass.
    if (volume > part->SectorCount || fatOffset == 0 || heap <= fatOffset || heap >= volume || clusters == 0 ||
        (uint64_t)heap + (uint64_t)clusters * spc > volume || root < 2 || root - 2 >= clusters) {
        return false;
    }
    // SecPerCluster has to be set before FindExfatBitmap, which uses it to turn clusters into
    // sectors. Kind follows only once the bitmap is found.
    part->SecPerCluster = spc;
    part->DataBase = heap;
    part->BaseCluster = 2;
    part->ExtraOffset = 0;
    if (!FindExfatBitmap(partMedium, part, sector, secBytes, heap, clusters, root)) {
        return false;
    }
    part->Kind = NFTL_FS_EXFAT;
    return true;
}

bool ParseFat(T_NFTL_PARTITION* part, const uint8_t* b, uint32_t secBytes)
{
    uint32_t bps = Le16(b + 11), spc = b[13], reserved = Le16(b + 14), fats = b[16];
    uint32_t rootEntries = Le16(b + 17);
    // The 16-bit total and FAT size are zero when the value does not fit or the volume is FAT32;
    // the 32-bit fields then hold it.
    uint32_t total = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
    uint32_t fatSize = Le16(b + 22) != 0 ? Le16(b + 22) : Le32(b + 36);
    if (bps != secBytes || !PowerOfTwo(spc) || spc > 128 || reserved < 1 || fats < 1 || fats > 2 || fatSize == 0 ||
        total > part->SectorCount) {
        return false;
    }
    uint64_t dataBase = (uint64_t)reserved + (uint64_t)fats * fatSize;
    // Rounds the fixed root directory up to sectors: 512 entries of 32 bytes take 32 sectors of
    // 512 bytes. FAT32 has zero entries here and so gets zero sectors.
    uint32_t rootSecs = (rootEntries * 32 + secBytes - 1) / secBytes;
    if (dataBase + rootSecs >= total) {
        return false;
    }
    // The cluster count decides the FAT type, not the text in the boot sector: below 4085 is
    // FAT12, below 65525 FAT16, and from there on FAT32.
    uint32_t clusters = (uint32_t)((total - dataBase - rootSecs) / spc);
    if (clusters < 4085) {
        return false;   // FAT12: nothing to scan
    }
    part->SecPerCluster = spc;
    part->DataBase = (uint32_t)dataBase;
    part->TableStart = reserved;
    part->TableEnd = reserved + fatSize;
    part->BaseCluster = 2;
    // The table must have an entry for each cluster plus the two reserved ones, or the scan could
    // not judge the last clusters.
    uint64_t entries = (uint64_t)fatSize * secBytes / (clusters < 65525 ? 2 : 4);
    if (entries < (uint64_t)clusters + 2) {
        return false;
    }
    if (clusters < 65525) {
        part->Kind = NFTL_FS_FAT16;
        // On FAT16 the fixed root directory lies between the FATs and cluster 2. DataBase ends at
        // the FATs, so ExtraOffset carries the directory's sectors.
        part->ExtraOffset = rootSecs;
    } else {
        part->Kind = NFTL_FS_FAT32;
        part->ExtraOffset = 0;
    }
    return true;
}

// Releases the free clusters described by one piece of the table (first sector s, n sectors).
void ScanPiece(T_NFTL_PARTITION* part, const uint8_t* piece, uint32_t s, uint32_t n, uint32_t secBytes, uint32_t clusters,
               int64_t* runStart)
{
    uint64_t offset = (uint64_t)(s - part->TableStart) * secBytes;
    uint64_t entries, firstCluster;
    // Bit 0 of the exFAT bitmap is cluster 2, while a FAT entry's index is the cluster number
    // itself. A piece 4096 bytes into the table therefore starts at cluster 32770 on exFAT and at
    // 2048 on FAT16.
    if (part->Kind == NFTL_FS_EXFAT) {
        entries = (uint64_t)n * secBytes * 8;
        firstCluster = offset * 8 + 2;
    } else {
        uint32_t width = part->Kind == NFTL_FS_FAT16 ? 2 : 4;
        entries = (uint64_t)n * secBytes / width;
        firstCluster = offset / width;
    }
    // Entries 0 and 1 and the padding behind the last cluster count as in use, so they end a run
    // and are never released. The top four bits of a FAT32 entry are reserved and must not make a
    // free cluster look taken.
    auto isFree = [&](uint64_t i) -> bool {
        uint64_t cluster = firstCluster + i;
        if (cluster < 2 || cluster >= (uint64_t)clusters + 2) return false;
        if (part->Kind == NFTL_FS_EXFAT) return ((piece[i / 8] >> (i % 8)) & 1) == 0;
        if (part->Kind == NFTL_FS_FAT16) return Le16(piece + 2 * i) == 0;
        return (Le32(piece + 4 * i) & 0x0FFFFFFF) == 0;
    };
    auto releaseRun = [&](uint64_t from, uint64_t to, bool now) {
        // With DataBase 513, a root directory of 32 sectors and 4 sectors per cluster, cluster 5
        // starts at sector 513 + 32 + 12 = 557.
        uint64_t first = part->DataBase + part->ExtraOffset + (from - part->BaseCluster) * part->SecPerCluster;
        uint64_t count = (to - from) * part->SecPerCluster;
        if (first < part->SectorCount) {
            NFTL_FS_Queue(part, (uint32_t)first, (uint32_t)(count > 0xFFFFFFFFu ? 0xFFFFFFFFu : count), now);
        }
    };
    // A used first entry means that the run left pending by the previous piece ends at the border,
    // so it can be carried out now.
    if (!isFree(0)) {
        NFTL_FS_Flush(part);
    }
    for (uint64_t i = 0; i < entries; ++i) {
        if (isFree(i)) {
            if (*runStart < 0) *runStart = (int64_t)(firstCluster + i);
        } else if (*runStart >= 0) {
            releaseRun((uint64_t)*runStart, firstCluster + i, true);
            *runStart = -1;
        }
    }
    // A run that reaches the piece's end is only queued. Carried out at once, it would lose the
    // flash page it shares with the next piece's free clusters, because each half would be rounded
    // inward on its own.
    if (*runStart >= 0) {
        releaseRun((uint64_t)*runStart, firstCluster + entries, false);
        *runStart = -1;
    }
}

void NFTL_FS_ScanTable(T_MEDIUM* partMedium, T_NFTL_PARTITION* part, uint32_t secBytes, uint32_t clusters)
{
    const uint32_t spp = 1u << partMedium->SecPerPageBit;
    uint8_t* piece = (uint8_t*)NFTL_ALLOC((size_t)spp * secBytes);
    if (piece == nullptr) {
        return;
    }
    int64_t runStart = -1;
    for (uint32_t s = part->TableStart; s < part->TableEnd; s += spp) {
        uint32_t n = part->TableEnd - s < spp ? part->TableEnd - s : spp;
        uint32_t got = Medium_PartitionRead(partMedium, piece, s, n);
        // The state of the clusters in an unread piece is unknown, so none of them is released.
        // The run queued before it was read correctly and is carried out, and the scan goes on
        // with the next piece.
        if (got != n) {
            NFTL_FS_Flush(part);
            runStart = -1;
            NFTL_PRINT("read fat or map fails!!%x,%x,%x\r\n", s, n, got);
            continue;
        }
        // A run still open at a piece's end is queued; a free start of the next piece joins it.
        runStart = -1;
        ScanPiece(part, piece, s, n, secBytes, clusters, &runStart);
    }
    NFTL_FS_Flush(part);
    NFTL_FREE(piece);
}

}  // namespace

void NFTL_FS_Init(T_MEDIUM* partMedium)
{
    T_NFTL_PARTITION* part = (T_NFTL_PARTITION*)partMedium->Priv;
    // The record is set to unrecognised with nothing pending before the first step that can fail,
    // so an early return leaves it usable by NFTL_FS_Queue.
    part->Unused = 0;
    part->Kind = NFTL_FS_NONE;
    part->TableStart = part->TableEnd = 0;
    part->SecPerCluster = part->DataBase = part->BaseCluster = part->ExtraOffset = 0;
    part->PendStart = kNone;
    part->PendCount = 0;
    const uint32_t secBytes = 1u << partMedium->SecBit;
    uint8_t* sector = (uint8_t*)NFTL_ALLOC(secBytes);
    if (sector == nullptr) {
        NFTL_PRINT("malloc ram fail!\r\n");
        return;
    }
    bool recognised = false;
    uint32_t clusters = 0;
    if (Medium_PartitionRead(partMedium, sector, 0, 1) == 1) {
        // Offset 446 is where a partition table's first entry begins, with its start at 454 and
        // its sector count at 458. A sector that fits this pattern is not parsed as a boot sector.
        uint32_t count = Le32(sector + 458);
        if (count > part->SectorCount) count = 0;
        bool table = (sector[446] == 0x80 || sector[446] == 0) && count > Le32(sector + 454);
        if (!table && std::memcmp(sector + 3, "EXF", 3) == 0) {
            recognised = ParseExfat(partMedium, part, sector, secBytes);
            clusters = recognised ? Le32(sector + 92) : 0;
            if (recognised) {
                // The boot sector was overwritten by the directory read: read the count again.
                if (Medium_PartitionRead(partMedium, sector, 0, 1) == 1) {
                    clusters = Le32(sector + 92);
                } else {
                    recognised = false;
                }
            }
        } else if (!table && (std::memcmp(sector + 82, "FAT", 3) == 0 || std::memcmp(sector + 54, "FAT", 3) == 0)) {
            recognised = ParseFat(part, sector, secBytes);
            if (recognised) {
                // ParseFat keeps no cluster count, so it is worked out again by the same formula,
                // from a buffer that ParseFat left unchanged.
                uint32_t total = Le16(sector + 19) != 0 ? Le16(sector + 19) : Le32(sector + 32);
                uint32_t rootSecs = (Le16(sector + 17) * 32 + secBytes - 1) / secBytes;
                clusters = (total - part->DataBase - rootSecs) / part->SecPerCluster;
            }
        }
    }
    NFTL_FREE(sector);
    // A parser can fail after it has filled in the table bounds, for example when the FAT proves
    // too short, so they are cleared again here.
    if (!recognised) {
        part->Kind = NFTL_FS_NONE;
        part->TableStart = part->TableEnd = 0;
        return;
    }
    // Start-up state 1 skips the scan; the recognised layout stays in the record either way.
    if (Nand_StartupState(part->Ftl) != 1) {
        NFTL_FS_ScanTable(partMedium, part, secBytes, clusters);
    }
}

// Keeps one pending range per partition, in partition sectors. A new range is clipped to the
// partition, joined to the pending one if they touch, and then either carried out (now) or left
// pending for a neighbour.
void NFTL_FS_Queue(T_NFTL_PARTITION* part, uint32_t a, uint32_t n, bool now)
{
    if (a >= part->SectorCount) {
        return;
    }
    if (n > part->SectorCount - a) {
        n = part->SectorCount - a;
    }
    const bool pending = part->PendStart != kNone;
    const uint64_t pa = part->PendStart, pe = (uint64_t)part->PendStart + part->PendCount;
    // Adjacent counts as touching: pending 100 to 107 and new 108 to 115 become 100 to 115. The
    // union can release a page that straddles the border, which neither part covers alone.
    const bool touches = pending && (uint64_t)a <= pe && pa <= (uint64_t)a + n;
    if (touches) {
        uint64_t lo = pa < a ? pa : a;
        uint64_t hi = pe > (uint64_t)a + n ? pe : (uint64_t)a + n;
        a = (uint32_t)lo;
        n = (uint32_t)(hi - lo);
    } else if (pending) {
        // There is room for one range only, so a pending one that does not touch is carried out
        // before the new one takes its place.
        uint32_t ps = part->PendStart, pc = part->PendCount;
        part->PendStart = kNone;
        part->PendCount = 0;
        CarryOut(part, ps, pc);
    }
    if (now) {
        part->PendStart = kNone;
        part->PendCount = 0;
        CarryOut(part, a, n);
    } else {
        part->PendStart = a;
        part->PendCount = n;
    }
}

void NFTL_FS_Flush(T_NFTL_PARTITION* part)
{
    if (part->PendStart == kNone) {
        return;
    }
    // The record is emptied first, so NFTL_FS_Queue finds nothing to join and carries the range
    // out as it stands.
    uint32_t a = part->PendStart, n = part->PendCount;
    part->PendStart = kNone;
    part->PendCount = 0;
    NFTL_FS_Queue(part, a, n, true);
}

void NFTL_FS_Release(T_MEDIUM* partMedium, uint32_t first, uint32_t count)
{
    T_NFTL_PARTITION* part = (T_NFTL_PARTITION*)partMedium->Priv;
    if (part == nullptr || partMedium->Write == Medium_PartitionWriteDenied) {
        return;
    }
    T_NFTL_MEDIUM* m = FtlPriv(part);
    if (m->Sem != 0 && g_Nftl.fObtainSem != nullptr) g_Nftl.fObtainSem(m->Sem, -1, __FILE__, __LINE__);
    // Must come before the queueing: CarryOut works out the sectors per page from this value. The
    // range is flushed under the same lock, so nothing of it stays pending after the call.
    part->Ftl->SecBit = partMedium->SecBit;
    NFTL_FS_Queue(part, first, count, false);
    NFTL_FS_Flush(part);
    if (m->Sem != 0 && g_Nftl.fReleaseSem != nullptr) g_Nftl.fReleaseSem(m->Sem, __FILE__, __LINE__);
}

// --- Zone side.

void NandMtd_ReleasePendingUpTo(T_NFTL_ZONE* z, uint32_t logical)
{
    // Lets a read or write of this logical block see the release first. Otherwise a read could
    // return released data, and a release still pending could later drop freshly written pages.
    while (z->PendFirst >= 0 && (uint32_t)z->PendFirst <= logical) {
        NandMtd_ReleaseNext(z);
    }
}

bool NandMtd_ReleaseNext(T_NFTL_ZONE* z)
{
    if (z->PendFirst < 0) {
        return false;
    }
    uint32_t logical = (uint32_t)z->PendFirst;
    // The entry leaves the pending range before its blocks are touched: first 10 with count 3
    // becomes 11 with 2, then 12 with 1, then empty. The result true means that an entry was
    // taken, even if it held no blocks.
    if (--z->PendCount <= 0) {
        z->PendFirst = -1;
        z->PendCount = 0;
    } else {
        ++z->PendFirst;
    }
    if (logical >= z->Logical) {
        return true;
    }
    uint16_t head = NandMtd_GetHead(z, logical);
    if (head == NFTL_NONE) {
        return true;
    }
    // An open collection has blocks of its own for this logical block, so it is ended first, and
    // the head is read again because that can change it.
    T_NFTL_COLLECTION* c = NandMtd_FindCollection(z, logical);
    if (c != nullptr) {
        NandMtd_EndCollection(z, c);
        head = NandMtd_GetHead(z, logical);
    }
    // The chain is copied while its links can still be followed. The bound on b ends the walk at a
    // link value that names no block, and the array size limits its length.
    uint16_t chain[NFTL_MAX_CHAIN];
    uint32_t n = 0;
    for (uint16_t b = head; b < z->Blocks && n < NFTL_MAX_CHAIN; b = NandMtd_NextInChain(z, b)) {
        chain[n++] = b;
    }
    NandMtd_DropChain(z, head);
    NandMtd_SetLastPage(z, logical, NFTL_NONE);
    NandMtd_SetHead(z, logical, NFTL_NONE);
    NandMtd_DropPageMap(z, logical);
    NandMtd_ForgetDescriptor(z);
    // Oldest first: while the head survives, an older block can never stand alone as a head with
    // data older than what was released.
    for (uint32_t i = n; i > 0; --i) {
        NandMtd_FreeBlock(z, chain[i - 1]);
    }
    return true;
}

void NandMtd_ReleaseLogicalBlocks(T_NFTL_ZONE* z, uint32_t first, uint32_t count)
{
    // A zone holds a single pending range, so an older one is finished before the fields are set
    // again. The new range is then worked off at once.
    while (z->PendFirst >= 0) {
        NandMtd_ReleaseNext(z);
    }
    if (first >= z->Logical || count == 0) {
        return;
    }
    if (count > z->Logical - first) {
        count = z->Logical - first;
    }
    z->PendFirst = (int16_t)first;
    z->PendCount = (int16_t)count;
    while (z->PendFirst >= 0) {
        NandMtd_ReleaseNext(z);
    }
}

// Releases part of one logical block by writing an index page that leaves the pages out. Each
// round makes at most one preparation, such as finishing a collection or adding a head, and then
// reloads the descriptor. True also covers the case of nothing to release; after false the caller
// goes on without a retry.
bool NandMtd_ReleasePages(T_NFTL_ZONE* z, uint32_t firstPage, uint32_t pages)
{
    const uint32_t ppb = z->PagePerBlock;
    const uint32_t logical = firstPage / ppb;
    const uint32_t o = firstPage % ppb;
    if (logical >= z->Logical || pages == 0 || o + pages > ppb) {
        return false;
    }
    for (uint32_t guard = 0; guard < 4 * NFTL_MAX_CHAIN; ++guard) {
        T_NFTL_DESCRIPTOR* d = NandMtd_LoadDescriptor(z, logical);
        if (d->Head == NFTL_NONE) {
            return true;
        }
        if (d->Coll != nullptr) {
            // A collection's sources still hold the pages: finish it first, so that a restart
            // cannot merge released pages back from them.
            NandMtd_Collect(z, d->Coll, 0xFFFF, false);
            continue;
        }
        // A long chain with little room in its head is merged rather than given one more head. The
        // collection started here is finished by the check above in the next round.
        if (d->ChainLen >= 4 && d->FreePages <= 32) {
            if (d->Coll != nullptr) {
                NandMtd_Collect(z, d->Coll, 0xFFFF, false);
            } else if (NandMtd_StartCollection(z, logical, NFTL_NONE) == nullptr) {
                return false;
            }
            continue;
        }
        // The index page needs a free page in the head, so a full head gets an empty block put in
        // front of it.
        if (d->FreePages == 0) {
            uint16_t b = NandMtd_TakeFreeBlock(z, true);
            if (b == NFTL_NONE) {
                NFTL_PRINT("EXNFTL:malloc Block fail:file:%s,line:%d!\r\n", __FILE__, __LINE__);
                return false;
            }
            NandMtd_ChainLink(z, b, d->Head);
            NandMtd_SetHead(z, logical, b);
            NandMtd_SetLastPage(z, logical, NFTL_NONE);
            NandMtd_DropPageMap(z, logical);
            if (d->Coll != nullptr) {
                for (uint32_t i = 0; i < 4; ++i) {
                    if (d->Coll->Dst[i] == NFTL_NONE) {
                        d->Coll->Dst[i] = b;
                        break;
                    }
                }
            }
            NandMtd_ForgetDescriptor(z);
            continue;
        }
        T_NFTL_PAGEMAP* map = d->Coll != nullptr ? &d->Coll->Map : NandMtd_GetPageMap(z, logical);
        if (map == nullptr) {
            return false;
        }
        d = NandMtd_RefreshDescriptor(z, logical);
        const uint32_t none = NandMtd_MapUnmapped(z);
        bool any = false, others = false;
        for (uint32_t p = 0; p < ppb; ++p) {
            bool mapped = NandMtd_MapGet(z, map, p) != none;
            if (p >= o && p < o + pages) {
                if (mapped) {
                    any = true;
                    NandMtd_MapSet(z, map, p, none);
                }
            } else if (mapped) {
                others = true;
            }
        }
        // If pages outside the range are still mapped, they must be listed in a new index page. If
        // none is, the whole logical block is freed and no page has to be written.
        if (any) {
            if (!others) {
                NandMtd_ReleaseLogicalBlocks(z, logical, 1);
                return true;
            }
            d->Map = map;   // listed from the map without the released pages
            if (!NandMtd_WriteIndexPage(z, logical, d)) {
                // The release is not done; the head that failed the program is not written again.
                NandMtd_DropPageMap(z, logical);
                NandMtd_ForgetDescriptor(z);
                NandMtd_MoveOffFailedHead(z, logical);
                return false;
            }
            // The index page used up the head's next page, so later pages no longer sit at their
            // own page number and the block cannot count as sequential. The run counters restart,
            // as after an index page in the write path.
            uint16_t next = d->LastPage == NFTL_NONE ? 0 : (uint16_t)(d->LastPage + 1);
            NandMtd_SetLastPage(z, logical, next);
            NandMtd_SetSequential(z, logical, false);
            map->Runs = 0;
            map->RunStart = -1;
            if (d->Coll == nullptr) {
                // The cached map stays valid: it is what the index page now says.
                NandMtd_ForgetDescriptor(z);
                return true;
            }
        } else if (d->LastPage == NFTL_NONE && d->ChainLen > 1) {
            // An empty head added for this release: give it back.
            uint16_t empty = d->Head;
            uint16_t older = NandMtd_NextInChain(z, empty);
            NandMtd_DropChain(z, empty);
            if (d->Coll != nullptr) {
                for (uint32_t i = 0; i < 4; ++i) {
                    if (d->Coll->Dst[i] == empty) d->Coll->Dst[i] = NFTL_NONE;
                }
            }
            NandMtd_SetHead(z, logical, older);
            // A new head is put in front only of a full one, so the older block's last used page
            // is its final page.
            NandMtd_SetLastPage(z, logical, (uint16_t)(ppb - 1));
            NandMtd_ReleaseBlocks(z, &empty, 1);
            NandMtd_LoadChain(z, older);
        }
        if (d->Coll == nullptr) {
            NandMtd_DropPageMap(z, logical);
        }
        NandMtd_ForgetDescriptor(z);
        return true;
    }
    return false;
}
