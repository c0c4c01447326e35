// The FTL medium (kind 2) over a run of NAND blocks split into zones, its partitions (kind 9) and
// the one-page write buffer and read cache between sector callers and the zones.
#include <cstring>

#include "storage/ftl/nftl.h"
#include "storage/ftl/nftl_release.h"
#include "storage/ftl/nftl_zone.h"

namespace {

// Presents a run of NAND blocks as one medium whose pages are spread over a list of zones, with up
// to four sector-addressed partitions on top. A partition call clips its range, takes the medium's
// lock, sets the shared sector size and goes on to the medium's read or write. Whole pages pass
// straight to the zones; parts of pages go through a write buffer and a read cache that the
// partitions share. Buffered sectors reach the zones on a flush, when another page needs the
// buffer, or on destruction. Partitions must be destroyed before their medium.
constexpr uint32_t kMaxPartitions = 4;

// The medium's one allocation: the kind-2 medium followed by its four partition slots.
struct MediumBlock {
    // Must stay the first member: Medium_CreatePartition and Nand_DestroyMedium cast the medium's
    // address to MediumBlock.
    T_MEDIUM Ftl;
    T_MEDIUM Parts[kMaxPartitions];
};

T_NFTL_MEDIUM* g_MediaList = nullptr;   // process-wide list of FTL media (changed under the mount lock)

T_NFTL_MEDIUM* Priv(T_MEDIUM* m) { return (T_NFTL_MEDIUM*)m->Priv; }
uint32_t PageBytes(T_MEDIUM* m) { return 1u << m->PageBit; }

void FreeZones(T_NFTL_MEDIUM* p)
{
    T_NFTL_ZONE* z = p->Zones;
    while (z != nullptr) {
        // Read before the zone is freed, as the link is inside it.
        T_NFTL_ZONE* next = z->Next;
        NandMtd_ZoneRelease(z);
        NFTL_FREE(z);
        z = next;
    }
    p->Zones = nullptr;
}

void FreeMedium(MediumBlock* block, T_NFTL_MEDIUM* p)
{
    if (p != nullptr) {
        FreeZones(p);
        if (p->Sem != 0 && g_Nftl.fDelSem != nullptr) {
            g_Nftl.fDelSem(p->Sem);
        }
        NFTL_FREE(p->WriteBuf);
        NFTL_FREE(p->ReadCache);
        // Scratch2 points to the same memory, so it is not freed separately.
        NFTL_FREE(p->Scratch);
        NFTL_FREE(p);
    }
    NFTL_FREE(block);
}

// Waits without a time limit. With no semaphore or no callback it does nothing, and the caller
// runs unlocked.
void Lock(T_NFTL_MEDIUM* p)
{
    if (p->Sem != 0 && g_Nftl.fObtainSem != nullptr) g_Nftl.fObtainSem(p->Sem, -1, __FILE__, __LINE__);
}

void Unlock(T_NFTL_MEDIUM* p)
{
    if (p->Sem != 0 && g_Nftl.fReleaseSem != nullptr) g_Nftl.fReleaseSem(p->Sem, __FILE__, __LINE__);
}

// Smallest b with 2^b at least v: 2048 gives 11, 3000 gives 12, and 0 or 1 gives 0. `v` must not
// exceed 2^31.
uint32_t Log2(uint32_t v)
{
    uint32_t b = 0;
    while ((1u << b) < v) ++b;
    return b;
}

}  // namespace

// --- Pages handed to the zones.

static uint32_t Nand_ZonesTransfer(T_NFTL_ZONE* z, uint8_t* rbuf, const uint8_t* wbuf, uint32_t first, uint32_t pages)
{
    // Turns a page of the medium into a page of one zone. With zones of 1000 pages, page 1500 is
    // page 500 of the second.
    while (z != nullptr && first >= z->Capacity) {
        first -= z->Capacity;
        z = z->Next;
    }
    if (z == nullptr || pages == 0) {
        return 0;
    }
    uint32_t inZone = z->Capacity - first < pages ? z->Capacity - first : pages;
    uint32_t done = rbuf != nullptr ? NandMtd_ZoneRead(z, rbuf, first, inZone) : NandMtd_ZoneWrite(z, wbuf, first, inZone, true);
    // The next zone is tried only after the first part is complete, so the result counts pages
    // without a gap from `first`.
    if (done == inZone && inZone < pages && z->Next != nullptr) {
        size_t off = (size_t)inZone * z->PageBytes;
        uint32_t rest = pages - inZone;
        done += rbuf != nullptr ? NandMtd_ZoneRead(z->Next, rbuf + off, 0, rest)
                                : NandMtd_ZoneWrite(z->Next, wbuf + off, 0, rest, true);
    }
    return done;
}

// A read buffer that is not null is what selects reading in Nand_ZonesTransfer, so `buf` must not
// be null.
static uint32_t Nand_ZonesRead(T_NFTL_ZONE* z, uint8_t* buf, uint32_t first, uint32_t pages)
{
    return Nand_ZonesTransfer(z, buf, nullptr, first, pages);
}

static uint32_t Nand_ZonesWrite(T_NFTL_ZONE* z, const uint8_t* buf, uint32_t first, uint32_t pages)
{
    return Nand_ZonesTransfer(z, nullptr, buf, first, pages);
}

// Writes the buffered page when dirty; the dirty mark goes only once the write succeeded.
static bool Nand_FlushPageBuffer(T_NFTL_MEDIUM* p)
{
    // An empty or unchanged buffer has nothing to write and counts as flushed.
    if (p->WritePage < 0 || !p->Dirty) {
        return true;
    }
    if (Nand_ZonesWrite(p->Zones, p->WriteBuf, (uint32_t)p->WritePage, 1) != 1) {
        return false;
    }
    p->Dirty = 0;
    return true;
}

// The write buffer takes page `page`: what it held is flushed first, then the page is read into it.
static bool Nand_LoadWritePage(T_NFTL_MEDIUM* p, uint32_t page)
{
    if (p->WritePage >= 0 && !Nand_FlushPageBuffer(p)) {
        NFTL_PRINT("EXNFTL:it fails to medium-write beacuse it fails to flush(%d)!\r\n", p->WritePage);
        return false;
    }
    // Marked empty before the read overwrites it; after a failed read the old page number must not
    // stand for whatever the buffer then holds.
    p->WritePage = -1;
    p->Dirty = 0;
    if (Nand_ZonesRead(p->Zones, p->WriteBuf, page, 1) != 1) {
        NFTL_PRINT("EXNFTL:it fails to medium-write beacuse it fails to read(%d)!\r\n", page);
        return false;
    }
    p->WritePage = (int32_t)page;
    return true;
}

// Works in sectors of the size set in SecBit and returns how many were read without a gap from
// `first`. With four sectors per page, sectors 6 to 14 are served as two from page 1, the whole of
// page 2 and three from page 3.
uint32_t Nand_MediumRead(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count)
{
    T_NFTL_MEDIUM* p = Priv(medium);
    const uint32_t secBytes = 1u << medium->SecBit;
    const uint32_t k = PageBytes(medium) >> medium->SecBit;
    if (count == 0 || k == 0) {
        return 0;
    }
    uint32_t done = 0;
    // Copies `n` sectors from one page, out of the buffer or cache when the page is there.
    auto servePartial = [&](uint32_t page, uint32_t off, uint32_t n) -> bool {
        const uint8_t* src;
        // The write buffer comes first: it can hold sectors that are not in flash yet.
        if ((int32_t)page == p->WritePage) {
            src = p->WriteBuf;
        } else if ((int32_t)page == p->ReadPage) {
            src = p->ReadCache;
        } else {
            // The cache is marked empty while it is being refilled, so a failed read does not
            // leave it valid.
            p->ReadPage = -1;
            if (Nand_ZonesRead(p->Zones, p->ReadCache, page, 1) != 1) {
                return false;
            }
            p->ReadPage = (int32_t)page;
            src = p->ReadCache;
        }
        std::memcpy(buffer + (size_t)done * secBytes, src + (size_t)off * secBytes, (size_t)n * secBytes);
        done += n;
        return true;
    };
    uint32_t page = first / k, off = first % k;
    // Also taken for a short request that starts on a page boundary, which then ends here.
    if (off != 0 || count < k) {
        uint32_t n = k - off < count ? k - off : count;
        if (!servePartial(page, off, n)) {
            return 0;
        }
        ++page;
    }
    while (count - done >= k) {
        uint32_t whole = (count - done) / k;
        uint32_t run = whole;
        // Stops the run before the buffered page, whose copy in flash may be old. Pages 2 to 6
        // with page 4 buffered become a read of 2 and 3, a copy of 4 and a read of 5 and 6.
        if (p->WritePage >= (int32_t)page && p->WritePage < (int32_t)(page + whole)) {
            run = (uint32_t)p->WritePage - page;
        }
        if (run == 0) {
            std::memcpy(buffer + (size_t)done * secBytes, p->WriteBuf, PageBytes(medium));
            done += k;
            ++page;
            continue;
        }
        uint32_t got = Nand_ZonesRead(p->Zones, buffer + (size_t)done * secBytes, page, run);
        done += got * k;
        page += got;
        // A short read ends the request, as sectors behind the gap could not be reported.
        if (got != run) {
            return done;
        }
    }
    if (count > done) {
        if (!servePartial(page, 0, count - done)) {
            return done;
        }
    }
    return done;
}

// Returns the sectors accepted from `first` on. Those in partly written pages may still be in the
// write buffer alone, so they are in flash only after a flush or once another page has taken the
// buffer.
uint32_t Nand_MediumWrite(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count)
{
    T_NFTL_MEDIUM* p = Priv(medium);
    const uint32_t secBytes = 1u << medium->SecBit;
    const uint32_t pb = PageBytes(medium);
    const uint32_t k = pb >> medium->SecBit;
    if (count == 0 || k == 0) {
        return 0;
    }
    uint32_t done = 0;
    uint32_t page = first / k, off = first % k;
    // Leading part inside a page.
    while (off != 0 || (count - done) < k) {
        // The cached copy of this page is about to go out of date.
        if ((int32_t)page == p->ReadPage) {
            p->ReadPage = -1;
        }
        if ((int32_t)page != p->WritePage) {
            // The page is read in first, so that the sectors around the new ones are kept when it
            // is written back whole.
            if (!Nand_LoadWritePage(p, page)) {
                return done;
            }
        }
        uint32_t n = k - off < count - done ? k - off : count - done;
        std::memcpy(p->WriteBuf + (size_t)off * secBytes, buffer + (size_t)done * secBytes, (size_t)n * secBytes);
        p->Dirty = 1;
        done += n;
        if (done == count) {
            return done;
        }
        // A second pass is possible: with four sectors per page, five sectors from sector 2 put
        // two in page 0, and the three left are again less than a page.
        ++page;
        off = 0;
    }
    // Whole pages straight to the zones.
    uint32_t whole = (count - done) / k;
    // Whole pages bypass the cache, so a cached page within the range must be forgotten.
    if (p->ReadPage >= (int32_t)page && p->ReadPage < (int32_t)(page + whole)) {
        p->ReadPage = -1;
    }
    if (p->WritePage >= (int32_t)page && p->WritePage < (int32_t)(page + whole)) {
        p->WritePage = -1;   // the buffered copy is older than what is written now
        p->Dirty = 0;
    }
    uint32_t put = Nand_ZonesWrite(p->Zones, buffer + (size_t)done * secBytes, page, whole);
    done += put * k;
    page += put;
    // After a short write the rest is not attempted; the count covers what the zones took.
    if (put != whole || done == count) {
        return done;
    }
    // Trailing part: read into the write buffer and keep it there, dirty.
    if ((int32_t)page == p->ReadPage) {
        p->ReadPage = -1;
    }
    if (!Nand_LoadWritePage(p, page)) {
        // The trailing sectors are left out of the count when their page cannot be loaded.
        return done;
    }
    uint32_t n = count - done;
    std::memcpy(p->WriteBuf, buffer + (size_t)done * secBytes, (size_t)n * secBytes);
    p->Dirty = 1;
    return count;
}

// Writes the buffered page, then saves a snapshot of the zones marked dirty. It takes the lock
// itself, so Medium_PartitionFlush calls it without. Returns 1 only if everything succeeded.
uint32_t Nand_MediumFlush(T_MEDIUM* medium)
{
    T_NFTL_MEDIUM* p = Priv(medium);
    Lock(p);
    bool ok = true;
    if (p->WritePage >= 0) {
        if (Nand_FlushPageBuffer(p)) {
            p->WritePage = -1;
        } else {
            ok = false;   // the page stays buffered and dirty
        }
    }
    for (T_NFTL_ZONE* z = p->Zones; z != nullptr; z = z->Next) {
        // A failure is noted but the other zones are still saved.
        if (z->Dirty && NandMtd_SaveSnapshot(z) == NFTL_NONE) {
            ok = false;
        }
    }
    Unlock(p);
    return ok ? 1 : 0;
}

// Checks the chip, then builds the zones over blocks `first` to `first + count`, clipped to the
// chip. `reserve` needs one entry per zone. Returns null on failure.
T_MEDIUM* Nand_CreateMedium(T_NANDFLASH* nand, uint32_t first, uint32_t count, const uint16_t* reserve)
{
    if (nand == nullptr || reserve == nullptr) {
        return nullptr;
    }
    if (nand->BytePerSec < 2048) {
        NFTL_PRINT("Nand_CreateMedium: it fail at nandflash(BytePerPage(%d) < 2048)\n", nand->BytePerSec);
        return nullptr;
    }
    if (!NandFlash_GeometryUsable(nand)) {
        NFTL_PRINT("Nand_CreateMedium: geometry refused\n");
        return nullptr;
    }
    NFTL_PRINT("Nandflash information: \n");
    NFTL_PRINT("ChipCharacterBits: %x\n", nand->ChipCharacterBits);
    NFTL_PRINT("PlaneCnt: %d\n", nand->PlaneCnt);
    NFTL_PRINT("PlanePerChip: %d\n", nand->PlanePerChip);
    NFTL_PRINT("BlockPerPlane: %d\n", nand->BlockPerPlane);
    NFTL_PRINT("PagePerBlock: %d\n", nand->PagePerBlock);
    NFTL_PRINT("BytesPerPage: %d\n", nand->BytePerSec);
    NFTL_PRINT("MTD use nandflash with ");
    if (nand->ChipCharacterBits & 4) NFTL_PRINT(",cache-read ");
    if (nand->ChipCharacterBits & 2) NFTL_PRINT(",cache-write ");
    NFTL_PRINT("\r\n");

    // The run has to start at an even block. First block 5 with count 10 becomes 6 with count 9,
    // so the end stays the same.
    if (first % 2 != 0) {
        ++first;
        count = count == 0 ? 0 : count - 1;
    }
    // 64 bits keep the product, and the sum of first and count below, from wrapping.
    uint64_t total = (uint64_t)nand->BlockPerPlane * nand->PlaneCnt;
    if (first >= total) {
        return nullptr;
    }
    if ((uint64_t)first + count > total) {
        count = (uint32_t)(total - first);
    }
    uint32_t zones, perZone;
    Nand_SplitZones(count, &zones, &perZone);
    if (zones == 0) {
        return nullptr;
    }
    MediumBlock* block = (MediumBlock*)NFTL_ALLOC(sizeof(MediumBlock));
    T_NFTL_MEDIUM* p = (T_NFTL_MEDIUM*)NFTL_ALLOC(sizeof(T_NFTL_MEDIUM));
    if (block == nullptr || p == nullptr) {
        FreeMedium(block, p);
        return nullptr;
    }
    std::memset((void*)block, 0, sizeof(*block));
    std::memset((void*)p, 0, sizeof(*p));
    T_MEDIUM* m = &block->Ftl;
    m->ObjType = MEDIUM_OBJ_TYPE;
    m->Destroy = Nand_DestroyMedium;
    m->Kind = MEDIUM_KIND_FTL;
    m->PageBit = (uint8_t)Log2(nand->BytePerSec);
    // Remains 0 until a partition call stores its own sector size here.
    m->SecBit = 0;
    m->SecPerPageBit = 0;
    m->Read = Nand_MediumRead;
    m->Write = Nand_MediumWrite;
    m->Release = nullptr;
    m->Flush = Nand_MediumFlush;
    m->Priv = p;
    p->StartupState = 255;
    p->Medium = m;
    // Page 0 is a valid page, so -1 stands for empty; the zero fill above would not do.
    p->WritePage = p->ReadPage = -1;
    if (g_Nftl.fCrtSem != nullptr) {
        p->Sem = g_Nftl.fCrtSem(1, 11, __FILE__, __LINE__);
    }
    p->Scratch = (uint8_t*)NFTL_ALLOC(nand->BytePerSec);
    p->Scratch2 = p->Scratch;
    p->WriteBuf = (uint8_t*)NFTL_ALLOC(nand->BytePerSec);
    p->ReadCache = (uint8_t*)NFTL_ALLOC(nand->BytePerSec);
    if (p->Scratch == nullptr || p->WriteBuf == nullptr || p->ReadCache == nullptr) {
        FreeMedium(block, p);
        return nullptr;
    }
    std::memset(p->Scratch, 0xFF, nand->BytePerSec);
    uint32_t bad = 0;
    uint64_t capacity = 0;
    // Adding at the tail keeps the zones in block order, which Nand_ZonesTransfer needs to find a
    // page.
    T_NFTL_ZONE** tail = &p->Zones;
    uint32_t zoneFirst = first;
    for (uint32_t i = 0; i < zones; ++i) {
        // The last zone takes the remainder: 1000 blocks in three zones of 300 give 300, 300 and
        // 400.
        uint32_t n = (i + 1 == zones) ? count - i * perZone : perZone;
        T_NFTL_ZONE* z = (T_NFTL_ZONE*)NFTL_ALLOC(sizeof(T_NFTL_ZONE));
        if (z == nullptr) {
            FreeMedium(block, p);
            return nullptr;
        }
        std::memset((void*)z, 0, sizeof(*z));
        z->Medium = m;
        if (!NandMtd_ZoneInit(nand, z, zoneFirst, n, reserve[i], &bad)) {
            // This zone is not in the list yet, so FreeMedium would not reach it.
            NandMtd_ZoneRelease(z);
            NFTL_FREE(z);
            FreeMedium(block, p);
            return nullptr;
        }
        *tail = z;
        tail = &z->Next;
        zoneFirst += n;
        capacity += z->Capacity;
    }
    // Capacity is counted in pages and has to fit 32 bits.
    if (capacity > 0xFFFFFFFFu) {
        FreeMedium(block, p);
        return nullptr;
    }
    m->Capacity = (uint32_t)capacity;
    // Joins the list last, so a medium that failed to build never appears in it.
    p->Next = g_MediaList;
    g_MediaList = p;
    NFTL_PRINT("Creating medium success!cap is %d, reserve is %d,bad is %d\r\n", m->Capacity, reserve[0], bad);
    return m;
}

// Handles both kinds. A partition gives back its record and its claim on the medium; the medium
// flushes, saves its zones and frees everything.
void Nand_DestroyMedium(T_MEDIUM* medium)
{
    if (medium == nullptr) {
        return;
    }
    if (medium->Kind == MEDIUM_KIND_FTL_PART) {
        T_NFTL_PARTITION* part = (T_NFTL_PARTITION*)medium->Priv;
        if (part != nullptr) {
            // Runs first, while the record and the medium behind it still exist.
            NFTL_FS_Flush(part);
            T_NFTL_MEDIUM* p = Priv(part->Ftl);
            if (p->LivePartitions > 0) --p->LivePartitions;
            NFTL_FREE(part);
        }
        // The partition object is part of the medium's block and stays. A null Priv makes later
        // reads, writes and flushes return 0, and a second destroy does nothing.
        medium->Priv = nullptr;
        return;
    }
    T_NFTL_MEDIUM* p = Priv(medium);
    if (p->LivePartitions != 0) {
        // Partitions still hold this medium: they must go first.
        NFTL_PRINT("EXNFTL:medium destroyed before its %d partitions, refused\r\n", p->LivePartitions);
        return;
    }
    if (p->WritePage >= 0) {
        Nand_FlushPageBuffer(p);
    }
    // Walks the links themselves, so removing the first entry needs no special case.
    for (T_NFTL_MEDIUM** q = &g_MediaList; *q != nullptr; q = &(*q)->Next) {
        if (*q == p) {
            *q = p->Next;
            break;
        }
    }
    for (T_NFTL_ZONE* z = p->Zones; z != nullptr; z = z->Next) {
        // Open collections are finished before the snapshot, which is skipped when that fails.
        if (NandMtd_FinishCollections(z)) {
            NandMtd_SaveSnapshot(z);
        }
    }
    NFTL_PRINT("Warning: NFTL have been destroy,you can't use all small medium in the NFTL!\r\n");
    FreeMedium((MediumBlock*)medium, p);
}

// --- Partitions.

T_MEDIUM* Medium_CreatePartition(T_MEDIUM* ftl, uint32_t firstPage, uint32_t pages, uint32_t sectorBytes, uint32_t mode)
{
    if (ftl == nullptr || ftl->Kind != MEDIUM_KIND_FTL) {
        return nullptr;
    }
    if (sectorBytes > 4096) {
        sectorBytes = 4096;
    }
    // The size must be a power of two from 512 to 4096, since sector arithmetic uses shifts.
    if (sectorBytes == 0 || sectorBytes % 512 != 0 || (sectorBytes & (sectorBytes - 1)) != 0) {
        return nullptr;
    }
    T_NFTL_MEDIUM* p = Priv(ftl);
    // Sectors per page. It is 0 when the sector is larger than the page, and the size check below
    // then refuses the partition.
    const uint32_t spp = PageBytes(ftl) / sectorBytes;
    // More than 35 sectors are required: at four per page, 8 pages (32) are too few and 9 (36) are
    // enough.
    if (firstPage > ftl->Capacity || (uint64_t)spp * pages <= 35) {
        NFTL_PRINT("MtdLib - Medium_CreatePartition()::Error! StartSec = 0x%x, capacity = 0x%x, SecCnt = 0x%x\r\n",
                   firstPage, ftl->Capacity, spp * pages);
        return nullptr;
    }
    if (pages > ftl->Capacity - firstPage) {
        pages = ftl->Capacity - firstPage;
    }
    // Checked again, because clipping to the medium may have made the partition too small.
    if (pages == 0 || (uint64_t)spp * pages <= 35) {
        NFTL_PRINT("MtdLib - Medium_CreatePartition()::Error! After adjust, SecCnt = 0x%x\r\n", spp * pages);
        return nullptr;
    }
    if (ftl->PartCnt >= kMaxPartitions || (uint64_t)pages * spp > 0xFFFFFFFFu) {
        NFTL_PRINT("EXNFTL:Creat Partition error!\r\n");
        return nullptr;
    }
    T_NFTL_PARTITION* part = (T_NFTL_PARTITION*)NFTL_ALLOC(sizeof(T_NFTL_PARTITION));
    if (part == nullptr) {
        return nullptr;
    }
    // Filling with ones sets PendStart to 0xFFFFFFFF, which Medium_PartitionWrite reads as nothing
    // pending.
    std::memset((void*)part, 0xFF, sizeof(*part));
    // Counted in this partition's sectors, not pages: page 100 at four sectors per page is sector
    // 400.
    part->FirstSector = firstPage * spp;
    part->SectorCount = pages * spp;
    part->Ftl = ftl;
    // Slots are handed out in order, and destroying a partition does not lower PartCnt, so its
    // slot is not given out again.
    T_MEDIUM* m = &((MediumBlock*)ftl)->Parts[ftl->PartCnt];
    std::memset((void*)m, 0, sizeof(*m));
    ++ftl->PartCnt;
    ++p->LivePartitions;
    m->ObjType = MEDIUM_OBJ_TYPE;
    m->Kind = MEDIUM_KIND_FTL_PART;
    m->SecPerPageBit = (uint8_t)Log2(spp);
    m->SecBit = (uint8_t)Log2(sectorBytes);
    m->PageBit = ftl->PageBit;
    m->Capacity = pages << m->SecPerPageBit;
    m->Read = Medium_PartitionRead;
    // Mode 2 makes the partition read-only by giving it the write function that refuses.
    m->Write = mode == 2 ? Medium_PartitionWriteDenied : Medium_PartitionWrite;
    m->Release = NFTL_FS_Release;
    m->Flush = Medium_PartitionFlush;
    m->Destroy = Nand_DestroyMedium;
    m->Priv = part;
    if (mode == 2) {
        NFTL_PRINT("\r\nMtdLib - Medium_CreatePartion: medium(Addr:0x%x) is READONLY!\r\n", (uint32_t)(uintptr_t)m);
    }
    NFTL_FS_Init(m);
    NFTL_PRINT("EXNFTL:CreatePartition::start=%d,count= %d\r\n", firstPage, pages);
    return m;
}

// Clips [first, first + count) to the partition: the sectors that can be moved.
static uint32_t ClipToPartition(const T_MEDIUM* m, uint32_t first, uint32_t count)
{
    // Tested first, so that the subtraction below cannot wrap. With capacity 100, ten sectors from
    // 95 are cut to 5.
    if (first >= m->Capacity) {
        return 0;
    }
    return count > m->Capacity - first ? m->Capacity - first : count;
}

uint32_t Medium_PartitionRead(T_MEDIUM* part, uint8_t* buffer, uint32_t first, uint32_t count)
{
    T_NFTL_PARTITION* pp = (T_NFTL_PARTITION*)part->Priv;
    uint32_t n = ClipToPartition(part, first, count);
    if (pp == nullptr || n == 0) {
        return 0;
    }
    T_NFTL_MEDIUM* p = Priv(pp->Ftl);
    Lock(p);
    pp->LastReadStart = first;
    // The medium is shared by partitions that may differ in sector size, so this must be set under
    // the lock and before the read.
    pp->Ftl->SecBit = part->SecBit;
    uint32_t r = Nand_MediumRead(pp->Ftl, buffer, pp->FirstSector + first, n);
    Unlock(p);
    return r;   // the sectors actually read
}

uint32_t Medium_PartitionWrite(T_MEDIUM* part, const uint8_t* buffer, uint32_t first, uint32_t count)
{
    T_NFTL_PARTITION* pp = (T_NFTL_PARTITION*)part->Priv;
    uint32_t n = ClipToPartition(part, first, count);
    if (pp == nullptr || n == 0) {
        return 0;
    }
    T_NFTL_MEDIUM* p = Priv(pp->Ftl);
    Lock(p);
    pp->Ftl->SecBit = part->SecBit;
    bool collecting = false;
    // One zone that needs collection is enough, so the search ends there.
    for (T_NFTL_ZONE* z = p->Zones; z != nullptr && !collecting; z = z->Next) {
        collecting = NandMtd_NeedsCollection(z);
    }
    // The pending range goes out first when a zone needs collection or the write begins before the
    // range's end. With a range of 20 from sector 100, a write at 50 or 119 flushes it and one at
    // 120 does not.
    if (pp->PendStart != 0xFFFFFFFFu && (collecting || first < pp->PendStart + pp->PendCount)) {
        NFTL_FS_Flush(pp);
        // Set again, so that the write below uses this partition's sector size whatever the flush
        // left there.
        pp->Ftl->SecBit = part->SecBit;
    }
    uint32_t r = Nand_MediumWrite(pp->Ftl, buffer, pp->FirstSector + first, n);
    Unlock(p);
    return r;
}

// Reports no sectors written, which a caller sees as a failed write.
uint32_t Medium_PartitionWriteDenied(T_MEDIUM*, const uint8_t*, uint32_t, uint32_t) { return 0; }

uint32_t Medium_PartitionFlush(T_MEDIUM* part)
{
    T_NFTL_PARTITION* pp = (T_NFTL_PARTITION*)part->Priv;
    if (pp == nullptr) {
        return 0;
    }
    // Flushes the whole medium, since its partitions share one write buffer.
    return Nand_MediumFlush(pp->Ftl);
}

// --- Inspection.

T_MEDIUM* Nand_FtlMediumOf(T_MEDIUM* medium)
{
    if (medium == nullptr) return nullptr;
    if (medium->Kind == MEDIUM_KIND_FTL) return medium;
    // A destroyed partition has a null Priv and gives null.
    if (medium->Kind == MEDIUM_KIND_FTL_PART && medium->Priv != nullptr) return ((T_NFTL_PARTITION*)medium->Priv)->Ftl;
    return nullptr;
}

// Needs the medium itself, as Priv of a partition is a different type; Nand_FtlMediumOf turns
// either into the medium.
uint32_t Nand_ZoneCount(T_MEDIUM* ftl)
{
    uint32_t n = 0;
    for (T_NFTL_ZONE* z = Priv(ftl)->Zones; z != nullptr; z = z->Next) ++n;
    return n;
}

bool Nand_ZoneInfo(T_MEDIUM* ftl, uint32_t zone, NftlZoneInfo* info)
{
    T_NFTL_ZONE* z = Priv(ftl)->Zones;
    for (uint32_t i = 0; z != nullptr && i < zone; ++i) z = z->Next;
    // Past the last zone, `info` is left untouched.
    if (z == nullptr) return false;
    info->FirstBlock = z->FirstBlock;
    info->Blocks = z->Blocks;
    info->Logical = z->Logical;
    info->Mapped = z->Mapped;
    info->Bad = z->Bad;
    info->Free = z->FreeCount;
    info->TableBlock = z->TableBlock;
    info->SaveBlock = z->SaveBlock;
    info->OpenCollections = NandMtd_CollectionCount(z);
    info->LostPages = z->LostPages;
    info->LeakedBlocks = z->LeakedBlocks;
    info->Failed = z->Failed != 0;
    info->WritesRefused = z->WritesRefused != 0;
    info->Dirty = z->Dirty != 0;
    return true;
}

// Nand_CreateMedium sets this to 255 as its starting value.
uint8_t Nand_StartupState(T_MEDIUM* ftl) { return Priv(ftl)->StartupState; }
