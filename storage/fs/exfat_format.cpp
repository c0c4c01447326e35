// exFAT volumes: the geometry a format chooses, the boot region, FAT, allocation bitmap, up-case
// table and root directory it writes, and what a mount reads from the boot sector.
#include "exfat_format.h"

#include "cluster.h"
#include "exfat_upcase.h"
#include "fat_man.h"
#include "fdt.h"
#include "global.h"
#include "le_bytes.h"
#include "list.h"

namespace {

// Lays out a new exFAT volume, and turns an exFAT boot sector back into a geometry record at
// mount. ExFat_ChooseGeometry computes sizes and positions without touching the medium;
// ExFat_Format copies them into a T_FSINFO and passes them to writeBootRegion and then
// writeTables, which reuse one page buffer. Sector numbers are relative to the volume.
// ExFat_Initial goes the other way: it checks the boot fields against the medium and each other
// before it creates a record, and returns that to its caller, whereas ExFat_Format stores its
// record in the volume.
constexpr uint32_t kFatOffset = 128;
constexpr uint32_t kSerial = 0xEC4B5CCCu;
constexpr uint32_t kOpenListRoom = 50;

// Rounds up: 1,953 bytes in 512-byte sectors give 4. The sum is made in 64 bits but the quotient
// is cut to 32, and b must not be 0.
uint32_t ceilDiv(uint64_t a, uint64_t b) { return (uint32_t)((a + b - 1) / b); }

// Rounds up when v is no power of two (5 gives 3); 0 and 1 both give 0. The cluster sizes passed
// here are 8, 64 or 256, so the result is exact and can serve as a shift.
uint32_t log2of(uint32_t v)
{
    uint32_t n = 0;
    while ((1u << n) < v) ++n;
    return n;
}

// The record is not attached to the volume here, so a caller that gives up has to destroy it.
T_FSINFO* newInfo(T_DRIVER* volume)
{
    T_FSINFO* info = FsInfo_Create(volume);
    if (!info) return nullptr;
    info->FatType = FAT_TYPE_EXFAT;
    info->EocMark = 0xFFFFFFFFu;
    return info;
}

// Has to run after SecBit and ClusBit are set, because the masks and counts follow from them.
void setDerived(T_FSINFO* info)
{
    FsInfo_SetShifts(info);
    info->NextFree = 2;
}

// Writes `count` sectors from `first` with `fill` (one sector, repeated).
bool writeRepeated(T_DRIVER* volume, const uint8_t* sector, uint32_t first, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (!Driver_WriteSectors(volume, sector, first + i, 1)) return false;
    return true;
}

// Writes `count` zero sectors from `first`, a page at a time.
bool writeZeros(T_DRIVER* volume, uint8_t* page, uint32_t first, uint32_t count)
{
    // The buffer needs room for PageSecs sectors and loses its contents, so callers write out
    // their own data first. A count of 0 writes nothing and succeeds.
    const uint32_t secs = volume->PageSecs;
    g_FsLib.fMemSet(page, 0, secs << volume->SecBit);
    for (uint32_t done = 0; done < count; done += secs) {
        const uint32_t n = count - done < secs ? count - done : secs;
        if (!Driver_WriteSectors(volume, page, first + done, n)) return false;
    }
    return true;
}

// Builds the main boot region (sectors 0-11) and its backup (12-23) in one sector buffer. The
// checksum runs over sectors 0 to 10 in order, so each sector has to be added while its content is
// still in the buffer.
bool writeBootRegion(T_DRIVER* volume, const T_EXFAT_GEOMETRY& g, uint8_t* sector)
{
    const uint32_t bytes = 1u << volume->SecBit;
    g_FsLib.fMemSet(sector, 0, bytes);
    sector[0] = 0xEB, sector[1] = 0x76, sector[2] = 0x90;
    g_FsLib.fMemCpy(sector + 3, "EXFAT   ", 8);
    PutLe64(sector + 0x40, volume->StartSector);
    PutLe64(sector + 0x48, g.Sectors);
    PutLe32(sector + 0x50, g.FatOffset);
    PutLe32(sector + 0x54, g.FatSecs);
    PutLe32(sector + 0x58, g.HeapOffset);
    PutLe32(sector + 0x5C, g.Clusters);
    PutLe32(sector + 0x60, g.RootClus);
    PutLe32(sector + 0x64, kSerial);
    PutLe16(sector + 0x68, 0x0100);
    sector[0x6C] = (uint8_t)volume->SecBit;
    sector[0x6D] = (uint8_t)log2of(g.SecPerClus);
    sector[0x6E] = 1;
    sector[0x6F] = 0x80;
    // Boot program: halt and loop.
    sector[0x78] = 0xF4, sector[0x79] = 0xEB, sector[0x7A] = 0xFD;
    // With 512-byte sectors both signatures are the same two bytes; with larger sectors the second
    // one sits at the sector's end.
    sector[510] = 0x55, sector[511] = 0xAA;
    sector[bytes - 2] = 0x55, sector[bytes - 1] = 0xAA;
    // The last argument leaves bytes 106, 107 and 112 out of the sum, so ExFat_Initial can clear
    // byte 106 without a new checksum sector.
    uint32_t sum = ExFat_BootChecksumAdd(0, sector, bytes, true);
    if (!Driver_WriteSectors(volume, sector, 0, 1) || !Driver_WriteSectors(volume, sector, 12, 1)) return false;
    // Extended boot sectors 1-8, then the OEM parameter and reserved sectors 9 and 10.
    g_FsLib.fMemSet(sector, 0, bytes);
    sector[bytes - 2] = 0x55, sector[bytes - 1] = 0xAA;
    // The eight sectors are identical but still have to be added one by one, since the sum rotates
    // with each byte.
    for (uint32_t s = 1; s <= 8; ++s) sum = ExFat_BootChecksumAdd(sum, sector, bytes, false);
    if (!writeRepeated(volume, sector, 1, 8) || !writeRepeated(volume, sector, 13, 8)) return false;
    g_FsLib.fMemSet(sector, 0, bytes);
    for (uint32_t s = 9; s <= 10; ++s) sum = ExFat_BootChecksumAdd(sum, sector, bytes, false);
    if (!writeRepeated(volume, sector, 9, 2) || !writeRepeated(volume, sector, 21, 2)) return false;
    // The checksum sector repeats the sum throughout: 128 copies in 512 bytes.
    for (uint32_t i = 0; i < bytes; i += 4) PutLe32(sector + i, sum);
    return Driver_WriteSectors(volume, sector, 11, 1) && Driver_WriteSectors(volume, sector, 23, 1);
}

bool writeTables(T_DRIVER* volume, const T_EXFAT_GEOMETRY& g, uint8_t* page)
{
    const uint32_t secBytes = 1u << volume->SecBit;
    const uint32_t pageBytes = (uint32_t)volume->PageSecs << volume->SecBit;
    const uint32_t spc = g.SecPerClus;
    const uint32_t firstPageSecs = g.FatSecs < volume->PageSecs ? g.FatSecs : volume->PageSecs;
    // FAT: entries 0 and 1, the bitmap's and the up-case table's chains, the root's end mark.
    g_FsLib.fMemSet(page, 0, pageBytes);
    const uint32_t firstPageEntries = (firstPageSecs * secBytes) / 4;
    // The chains are built in the first page alone, so the root's entry, the highest one set, has
    // to lie in it. A single 512-byte sector holds 128 entries, which limits RootClus to 127.
    if (g.RootClus >= firstPageEntries) return false;
    PutLe32(page, 0xFFFFFFF8u);
    PutLe32(page + 4, 0xFFFFFFFFu);
    // Each entry names the next cluster: a bitmap of three clusters puts 3, 4 and the end mark
    // into entries 2, 3 and 4.
    for (uint32_t c = 2; c < 2 + g.BitmapClus; ++c) PutLe32(page + 4 * c, c + 1 == 2 + g.BitmapClus ? 0xFFFFFFFFu : c + 1);
    const uint32_t up = 2 + g.BitmapClus;
    for (uint32_t c = up; c < up + g.UpCaseClus; ++c) PutLe32(page + 4 * c, c + 1 == up + g.UpCaseClus ? 0xFFFFFFFFu : c + 1);
    PutLe32(page + 4 * g.RootClus, 0xFFFFFFFFu);
    if (!Driver_WriteSectors(volume, page, g.FatOffset, firstPageSecs)) return false;
    if (!writeZeros(volume, page, g.FatOffset + firstPageSecs, g.FatSecs - firstPageSecs)) return false;
    // Allocation bitmap: clusters 2..root in use.
    const uint32_t bitmapSector = g.HeapOffset;
    g_FsLib.fMemSet(page, 0, secBytes);
    // Bit 0 stands for cluster 2. With RootClus 4, bits 0 to 2 are set and the first byte is 0x07.
    for (uint32_t bit = 0; bit <= g.RootClus - 2; ++bit) page[bit / 8] |= (uint8_t)(1u << (bit % 8));
    if (!Driver_WriteSectors(volume, page, bitmapSector, 1)) return false;
    if (!writeZeros(volume, page, bitmapSector + 1, g.BitmapClus * spc - 1)) return false;
    // Up-case table, a sector at a time.
    uint8_t* table = (uint8_t*)FSLIB_ALLOC(EXFAT_UPCASE_BYTES);
    if (!table) return false;
    ExFat_UpCaseBytes(table);
    const uint32_t upSector = g.HeapOffset + g.BitmapClus * spc;
    // A failed write ends the loop through this flag instead of a return, so that the table is
    // still freed.
    bool ok = true;
    for (uint32_t s = 0; ok && s < g.UpCaseClus * spc; ++s) {
        g_FsLib.fMemSet(page, 0, secBytes);
        const uint32_t from = s * secBytes;
        if (from < EXFAT_UPCASE_BYTES) {
            // With 512-byte sectors, eleven are full and the twelfth takes the last 204 bytes; the
            // rest of the cluster is written as zeros.
            const uint32_t n = EXFAT_UPCASE_BYTES - from < secBytes ? EXFAT_UPCASE_BYTES - from : secBytes;
            g_FsLib.fMemCpy(page, table + from, n);
        }
        ok = Driver_WriteSectors(volume, page, upSector + s, 1);
    }
    // Covers the table bytes without the zero padding, matching the length stored in the directory
    // entry.
    const uint32_t checksum = ExFat_BootChecksum(table, EXFAT_UPCASE_BYTES);
    FSLIB_FREE(table);
    if (!ok) return false;
    // Root directory: label placeholder, bitmap and up-case entries.
    g_FsLib.fMemSet(page, 0, secBytes);
    page[0] = EXFAT_ENTRY_LABEL & ~EXFAT_ENTRY_IN_USE;   // no label yet
    page[32] = EXFAT_ENTRY_BITMAP;
    PutLe32(page + 32 + 20, 2);
    PutLe64(page + 32 + 24, g.BitmapBytes);
    page[64] = EXFAT_ENTRY_UPCASE;
    PutLe32(page + 64 + 4, checksum);
    PutLe32(page + 64 + 20, up);
    PutLe64(page + 64 + 24, EXFAT_UPCASE_BYTES);
    // Cluster numbers start at 2: with HeapOffset 256, 64 sectors per cluster and RootClus 4, the
    // root begins at sector 384.
    const uint32_t rootSector = g.HeapOffset + (g.RootClus - 2) * spc;
    if (!Driver_WriteSectors(volume, page, rootSector, 1)) return false;
    return writeZeros(volume, page, rootSector + 1, spc - 1);
}

}  // namespace

// Example: 1,000,000 sectors of 512 bytes get 64 sectors per cluster, 128 FAT sectors, the heap at
// 256 and 15,621 clusters. The bitmap (1,953 bytes) and the up-case table take one cluster each,
// so the root is cluster 4.
bool ExFat_ChooseGeometry(uint32_t sectors, uint32_t secBit, uint32_t capacity, T_EXFAT_GEOMETRY* out)
{
    T_EXFAT_GEOMETRY g{};
    g.Sectors = sectors;
    g.SecPerClus = sectors < 0x7FF00 ? 8 : sectors < 0x3FFE800 ? 64 : 256;
    const uint32_t secBytes = 1u << secBit;
    g.FatOffset = kFatOffset;
    // Sized from the whole range instead of the heap, which is not known until the FAT is; the
    // estimate errs on the large side. Rounding to 128 sectors keeps the heap start a multiple of
    // 128.
    g.FatSecs = ceilDiv(ceilDiv((uint64_t)(sectors / g.SecPerClus) * 4, secBytes), 128) * 128;
    g.HeapOffset = g.FatOffset + g.FatSecs;
    *out = g;
    // Without this test the subtraction below would wrap around.
    if (sectors <= g.HeapOffset) return false;
    g.Clusters = (sectors - g.HeapOffset) / g.SecPerClus;
    g.BitmapBytes = ceilDiv(g.Clusters, 8);
    g.BitmapClus = ceilDiv(ceilDiv(g.BitmapBytes, secBytes), g.SecPerClus);
    g.UpCaseClus = ceilDiv(EXFAT_UPCASE_BYTES, (uint64_t)g.SecPerClus << secBit);
    g.RootClus = 2 + g.BitmapClus + g.UpCaseClus;
    // Clusters 2 .. Clusters + 1 make the heap; a range larger than the medium uses what fits.
    uint32_t usable = g.Clusters;
    // Clusters keeps the full count for the boot sector and bitmap; the cut shows up in MaxClus.
    if (sectors > capacity) {
        const uint32_t fit = capacity > g.HeapOffset ? (capacity - g.HeapOffset) / g.SecPerClus : 0;
        if (fit < usable) usable = fit;
    }
    g.MaxClus = usable + 1;
    *out = g;
    // The heap must hold the bitmap, the up-case table and the root with a cluster to spare.
    return g.Clusters >= g.RootClus && g.MaxClus > g.RootClus;
}

bool ExFat_Format(T_DRIVER* volume)
{
    T_MEDIUM* medium = volume->Medium;
    const uint32_t sectors = volume->DataSectors;
    const uint32_t capacity = medium->Capacity > volume->StartSector ? medium->Capacity - volume->StartSector : 0;
    T_EXFAT_GEOMETRY g;
    if (!ExFat_ChooseGeometry(sectors, volume->SecBit, capacity, &g)) {
        FSLIB_PRINT("FSLib - ExFat_Format():: the volume of %d sectors is too small!\r\n", sectors);
        return false;
    }
    if (volume->OpenList) List_Destroy(volume->OpenList);
    volume->OpenList = List_New(kOpenListRoom);
    if (!volume->OpenList) {
        FSLIB_PRINT("FSLib - Driver_QuickFormat()::List_Initial failed!\r\n");
        return false;
    }
    T_FSINFO* info = newInfo(volume);
    uint8_t* page = (uint8_t*)FSLIB_ALLOC((uint32_t)volume->PageSecs << volume->SecBit);
    if (!info || !page) {
        if (info) FsInfo_Destroy(info);
        if (page) FSLIB_FREE(page);
        return false;
    }
    info->SecBit = volume->SecBit;
    info->ClusBit = (uint8_t)log2of(g.SecPerClus);
    info->FatCnt = 1;
    info->FatStart = g.FatOffset;
    info->FatSecs = g.FatSecs;
    info->RootStart = g.HeapOffset;
    info->RootSecs = 0;
    info->RootClus = g.RootClus;
    info->MaxClus = g.MaxClus;
    setDerived(info);
    volume->FsInfo = info;
    // DataSectors held the requested size until now and holds the heap's size from here on.
    volume->DataSectors = sectors - g.HeapOffset;
    const bool ok = writeBootRegion(volume, g, page) && writeTables(volume, g, page);
    FSLIB_FREE(page);
    if (!ok) {
        FSLIB_PRINT("FSLib - ExFat_Format():: write failed!\r\n");
        FsInfo_Destroy(info);
        volume->FsInfo = nullptr;
        return false;
    }
    Fat_ClearTables(volume);
    // Counting starts at 0, then the range after the root is added: with RootClus 4 and MaxClus
    // 15,622 that is 15,618 clusters.
    volume->FreeClusters = 0;
    Fat_FreeTableAdd(volume, g.RootClus + 1, g.MaxClus - g.RootClus, true, false);
    Driver_ResetFdtCache(volume);
    return true;
}

// The order of the tests matters: secBit is matched to the medium before 25 - secBit is formed,
// and clusBit is bounded before it is used as a shift. A FAT start of at least 24 leaves room for
// both boot regions.
T_FSINFO* ExFat_Initial(T_DRIVER* volume, const uint8_t* boot)
{
    const uint32_t secBit = boot[108], clusBit = boot[109];
    const uint64_t length = Le64(boot + 72);
    const uint32_t fatStart = Le32(boot + 80), fatSecs = Le32(boot + 84), heap = Le32(boot + 88);
    const uint32_t clusters = Le32(boot + 92), root = Le32(boot + 96), fatCnt = boot[110];
    // The boot sector is checked before any of it is used.
    if (secBit != volume->Medium->SecBit || clusBit > 25 - secBit || (fatCnt != 1 && fatCnt != 2) || fatStart < 24 ||
        fatSecs == 0 || heap < fatStart + (uint64_t)fatSecs * fatCnt || clusters == 0 || clusters > 0xFFFFFFF5u ||
        length < heap + ((uint64_t)clusters << clusBit) || root < 2 || root > clusters + 1 ||
        (uint64_t)fatSecs << secBit < ((uint64_t)clusters + 2) * 4) {
        FSLIB_PRINT("FSLib - ExFat_Initial():: bad boot sector!\r\n");
        return nullptr;
    }
    // Created after the checks, so a refused boot sector leaves the volume unchanged.
    T_FSINFO* info = newInfo(volume);
    if (!info) return nullptr;
    volume->SecBit = (uint8_t)secBit;
    info->SecBit = (uint8_t)secBit;
    info->ClusBit = (uint8_t)clusBit;
    info->FatStart = fatStart;
    info->FatSecs = fatSecs;
    info->RootStart = heap;
    info->RootSecs = 0;
    info->RootClus = root;
    info->FatCnt = (uint8_t)fatCnt;
    setDerived(info);
    volume->DataSectors = (uint32_t)length - heap;
    // Clusters 2 .. clusters + 1 make the heap; a volume larger than its medium uses what fits.
    uint32_t usable = clusters;
    const uint32_t capacity = volume->Medium->Capacity - volume->StartSector;
    if (capacity < volume->DataSectors) {
        const uint32_t fit = capacity > heap ? (capacity - heap) >> clusBit : 0;
        if (fit < usable) usable = fit;
    }
    info->MaxClus = usable + 1;
    if (boot[106] != 0) {
        FSLIB_PRINT("FS: we will clear the bit in driver:%x\r\n", boot[106]);
        uint8_t* copy = (uint8_t*)FSLIB_ALLOC(1u << secBit);
        if (copy) {
            // Copies a whole sector, so boot has to point to that much data. Failure to allocate
            // or write the copy does not stop the mount.
            g_FsLib.fMemCpy(copy, boot, 1u << secBit);
            copy[106] = 0;
            Driver_WriteSectors(volume, copy, 0, 1);
            FSLIB_FREE(copy);
        }
    }
    return info;
}
