// FAT16/FAT32 boot sector: reading at mount, geometry and boot area of a format, quick format.
#include "fat.h"

#include "cluster.h"
#include "fat_man.h"
#include "global.h"
#include "le_bytes.h"

namespace {

// Handles the boot area of FAT16 and FAT32 volumes at mount and format. Fat_ChooseGeometry settles
// type, cluster size and FAT size by arithmetic alone; Fat_Format turns the result into a geometry
// record and writes the boot sector and, where there is room, an FSInfo record. Fat_QuickFormat
// works from the record in volume->FsInfo, so that has to be set first; it writes the FATs, which
// Fat_Format leaves alone. Fat_Initial rebuilds a record from a boot sector and tells the types
// apart by cluster count, not by the type text.
constexpr uint32_t kFat12Below = 4085;
// Counts from 4,085 to 65,524 mean FAT16, larger ones FAT32. Format and mount share these limits;
// if they differed, a new volume could be mounted as the other type.
constexpr uint32_t kFat16Below = 65525;
constexpr uint32_t kMaxFat16SecPerClus = 64;


// log2 of a power of two, or -1.
int log2Exact(uint32_t v)
{
    // A power of two has a single bit, which v & (v - 1) removes: 64 gives 6, 48 gives -1.
    if (v == 0 || (v & (v - 1))) return -1;
    int n = 0;
    while (v >>= 1) ++n;
    return n;
}

// The position of the highest set bit, counted from 1: 61 gives 6, and 0 gives 0.
uint32_t bitLength(uint32_t v)
{
    uint32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Boot loader area: a stub that asks the BIOS for the next boot device, and three messages.
const uint8_t kBootStub[] = {0xCD, 0x18, 0xEB, 0xFE};
// With the final terminator these are 67 bytes, placed at 0x1AC to 0x1EE. They can grow by 15
// bytes before they reach the signature at 510.
const char kBootMessages[] = "\r\nNo system on this volume\r\n\0Read error\r\n\0Press a key to restart\r\n";
constexpr uint32_t kMessagesAt = 0x1AC;

// The two 512-byte templates.
void fillTemplate(uint8_t* t, bool fat32)
{
    // The second byte counts from the end of the two-byte jump: 2 + 0x58 is 0x5A and 2 + 0x3C is
    // 0x3E, the code offsets used below. They have to change together.
    const uint8_t jump32[3] = {0xEB, 0x58, 0x90}, jump16[3] = {0xEB, 0x3C, 0x90};
    for (int i = 0; i < 3; ++i) t[i] = fat32 ? jump32[i] : jump16[i];
    const char* oem = fat32 ? "MSWIN4.1" : "MSDOS5.0";
    for (int i = 0; i < 8; ++i) t[3 + i] = (uint8_t)oem[i];
    t[0x15] = 0xF8;
    PutLe16(t + 0x18, 63);
    PutLe16(t + 0x1A, 255);
    PutLe32(t + 0x1C, fat32 ? 0x04E22D2Bu : 63u);
    const uint32_t drive = fat32 ? 0x40 : 0x24;
    t[drive] = 0x80;
    t[drive + 1] = 0;
    t[drive + 2] = 0x29;
    const uint32_t code = fat32 ? 0x5A : 0x3E;
    for (uint32_t i = 0; i < sizeof kBootStub; ++i) t[code + i] = kBootStub[i];
    for (uint32_t i = 0; i < sizeof kBootMessages; ++i) t[kMessagesAt + i] = (uint8_t)kBootMessages[i];
}

// Needs FatType, SecBit and ClusBit filled in beforehand; the end mark depends on the type.
void setDerived(T_FSINFO* info)
{
    FsInfo_SetShifts(info);
    info->EocMark = info->FatType == FAT_TYPE_FAT16 ? 0xFFFFu : 0x0FFFFFFFu;
    info->NextFree = 0;
}

}  // namespace

T_FSINFO* Fat_Initial(T_DRIVER* volume, const uint8_t* boot)
{
    // Everything is checked before it is used: a damaged or hostile boot sector is refused.
    const uint32_t bytesPerSec = Le16(boot + 0x0B);
    const int secBit = log2Exact(bytesPerSec);
    const int clusBit = log2Exact(boot[0x0D]);
    const uint32_t reserved = Le16(boot + 0x0E);
    const uint32_t fatCnt = boot[0x10];
    // A zero in the 16-bit field means that the 32-bit field holds the value; the total below
    // follows the same rule.
    const uint32_t fatSecs = Le16(boot + 0x16) ? Le16(boot + 0x16) : Le32(boot + 0x24);
    const uint32_t rootEntries = Le16(boot + 0x11);
    const uint32_t total = Le16(boot + 0x13) ? Le16(boot + 0x13) : Le32(boot + 0x20);
    const T_MEDIUM* medium = volume->Medium;
    if (secBit != medium->SecBit || clusBit < 0 || clusBit > 7 || reserved == 0 || fatCnt == 0 || fatSecs == 0) {
        FSLIB_PRINT("Fat_Initial: err:bad boot sector\r\n");
        return nullptr;
    }
    // Made in 64 bits, since up to 255 FATs of a 32-bit length would overflow 32 bits.
    const uint64_t rootStart = reserved + (uint64_t)fatCnt * fatSecs;
    // Rounds up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512 bytes.
    const uint64_t rootSecs = ((uint64_t)rootEntries * 32 + bytesPerSec - 1) / bytesPerSec;
    const uint64_t span = medium->Capacity > volume->StartSector ? medium->Capacity - volume->StartSector : 0;
    // Both limits have to lie beyond the root area, or the subtractions below would wrap around.
    if (rootStart + rootSecs >= total || rootStart + rootSecs >= span) {
        FSLIB_PRINT("Fat_Initial: err:bad boot sector\r\n");
        return nullptr;
    }
    const uint32_t dataSectors = (uint32_t)(total - rootStart - rootSecs);
    uint32_t clusters = dataSectors >> clusBit;
    if (clusters < kFat12Below) {
        FSLIB_PRINT("Fat_Initial: err:the file system is fat12\r\n");
        return nullptr;
    }
    // Decided from the claimed size, before the cut to the medium; a cut count could turn a FAT32
    // volume into a FAT16 one.
    const bool fat32 = clusters >= kFat16Below;
    // The FAT needs two entries more than there are clusters, because numbers 0 and 1 name no
    // cluster.
    const uint64_t fatEntries = ((uint64_t)fatSecs << secBit) / (fat32 ? 4 : 2);
    if (fatEntries < (uint64_t)clusters + 2 || (fat32 && clusters > 0x0FFFFFF5u)) {
        FSLIB_PRINT("Fat_Initial: err:bad boot sector\r\n");
        return nullptr;
    }
    // A volume that claims more than its medium is cut to the medium.
    if (span < total) clusters = (uint32_t)((span - rootStart - rootSecs) >> clusBit);
    const uint32_t rootClus = fat32 ? Le32(boot + 0x2C) : 2;
    // Tested again after the cut, which may leave no cluster or put the root beyond the last one.
    if (clusters == 0 || (fat32 && (rootClus < 2 || rootClus > clusters + 1))) {
        FSLIB_PRINT("Fat_Initial: err:bad boot sector\r\n");
        return nullptr;
    }
    // Created once nothing can be refused any more, so the error paths above have nothing to free.
    T_FSINFO* info = FsInfo_Create(volume);
    if (!info) return nullptr;
    info->SecBit = (uint8_t)secBit;
    info->ClusBit = (uint8_t)clusBit;
    info->FatStart = reserved;
    info->FatSecs = fatSecs;
    info->FatCnt = (uint8_t)fatCnt;
    info->RootStart = (uint32_t)rootStart;
    info->RootSecs = (uint32_t)rootSecs;
    info->FatType = fat32 ? FAT_TYPE_FAT32 : FAT_TYPE_FAT16;
    info->RootClus = rootClus;
    info->MaxClus = clusters + 1;
    setDerived(info);
    volume->SecBit = (uint8_t)secBit;
    volume->DataSectors = dataSectors;
    Fat_FindFsInfo(volume, info, boot);
    return info;
}

bool Fat_ChooseGeometry(uint32_t sectors, uint32_t type, uint32_t secBit, uint32_t pageSecs, uint32_t capacity,
                        T_FAT_GEOMETRY* out)
{
    const uint32_t S = sectors, B = 1u << secBit, P = pageSecs ? pageSecs : 1;
    *out = T_FAT_GEOMETRY{};
    // A grows with the size: 1,000,000 / 16,384 is 61, six bits long, so A is 64. An automatic
    // format takes FAT32 from A = 16, which is 131,072 sectors unless a large page raises A
    // sooner.
    uint32_t A = S < 16384 ? 1 : 1u << bitLength(S / 16384);
    if (A < P) A = P;
    // The type is a request: below 65,525 sectors even FORMAT_FAT32 ends as FAT16.
    bool fat32 = type != FORMAT_FAT16 && S >= kFat16Below && (type != FORMAT_AUTO || A >= 16);
    uint32_t spc, reserved, rootSecs;
    // Doubles the cluster until the count fits: 100,000 sectors get 2 per cluster, as 50,000 is
    // below the limit. The root area is 16 KiB.
    auto setFat16 = [&] {
        fat32 = false;
        spc = 1;
        if (S >= kFat16Below)
            while (S / spc >= kFat16Below) spc *= 2;
        reserved = spc;
        rootSecs = 0x4000 / B;
    };
    if (fat32) {
        // The limit is 4 GiB whatever the sector size: 8,388,608 sectors of 512 bytes.
        spc = S < (0x40000000u / B) * 4 ? 8 : 32;
        if (spc < P) spc = P;
        while (S / spc > 0x0FFFFFFFu) spc *= 2;
        reserved = 32;
        rootSecs = 0;
    } else {
        setFat16();
    }
    uint32_t fatSecs = 0, clusters = 0;
    // Cluster size, reserved area and FAT size depend on each other, so a change to one starts the
    // calculation again.
    for (;;) {
        // A forced FAT16 whose clusters would exceed 64 sectors cannot be written correctly.
        if (!fat32 && spc > kMaxFat16SecPerClus) return false;
        if ((uint64_t)reserved + rootSecs >= S) return false;
        const uint32_t D = S - reserved - rootSecs;
        const uint32_t entryBytes = fat32 ? 4 : 2;
        // D / spc ignores the space the FATs take and is thus an upper bound on the cluster count.
        fatSecs = (uint32_t)(((uint64_t)(D / spc) * entryBytes + B - 1) / B);
        if ((uint64_t)2 * fatSecs >= D) return false;
        clusters = (D - 2 * fatSecs) / spc;
        if (fat32 && clusters < kFat16Below) {
            // Too few clusters for FAT32: halve the cluster size, and turn to FAT16 when it is
            // already one sector. A forced FAT32 of 100,000 sectors of 512 bytes goes from 8 down
            // to 1 this way, giving 98,406 clusters.
            if (spc == 1) setFat16();
            else spc /= 2;
            continue;
        }
        if (S > capacity) {
            // Rounds up past the medium's end: 10 sectors too many at 8 per cluster drop 2
            // clusters.
            const uint32_t cut = (S - capacity) / spc + 1;
            clusters = clusters > cut ? clusters - cut : 0;
        }
        if (fat32) {
            const uint32_t offset = reserved + 2 * fatSecs;
            FSLIB_PRINT("Fat_Format: offset=%d, SecPerClus=%d \n", offset, spc);
            // Moves the first cluster to a multiple of the cluster size. For 1,000,000 sectors at
            // 8 per cluster, 32 reserved and two FATs of 977 end at 1,986; 6 more reserved sectors
            // make it 1,992.
            if (offset % spc) {
                reserved += spc - offset % spc;
                continue;
            }
        }
        break;
    }
    if (!fat32 && (clusters < kFat12Below || clusters >= kFat16Below)) return false;
    out->FatType = fat32 ? FAT_TYPE_FAT32 : FAT_TYPE_FAT16;
    out->SecPerClus = spc;
    out->Reserved = reserved;
    out->FatSecs = fatSecs;
    out->RootSecs = rootSecs;
    out->Clusters = clusters;
    return true;
}

bool Fat_Format(T_DRIVER* volume, uint32_t type)
{
    T_MEDIUM* medium = volume->Medium;
    const uint32_t S = volume->DataSectors;
    const uint32_t B = 1u << medium->SecBit;
    const uint32_t span = medium->Capacity > volume->StartSector ? medium->Capacity - volume->StartSector : 0;
    T_FAT_GEOMETRY g;
    if (!Fat_ChooseGeometry(S, type, medium->SecBit, volume->PageSecs, span, &g)) {
        FSLIB_PRINT("Fat_Format: the size cannot be formatted as FAT\r\n");
        return false;
    }
    T_FSINFO* info = FsInfo_Create(volume);
    if (!info) return false;
    info->FatType = g.FatType;
    info->FatCnt = 2;
    info->SecBit = medium->SecBit;
    info->ClusBit = (uint8_t)log2Exact(g.SecPerClus);
    info->FatStart = g.Reserved;
    info->FatSecs = g.FatSecs;
    info->RootSecs = g.RootSecs;
    info->RootStart = g.Reserved + 2 * g.FatSecs;
    info->RootClus = 2;
    info->MaxClus = g.Clusters + 1;
    setDerived(info);
    volume->SecBit = medium->SecBit;
    // DataSectors changes from the requested size to the data area; S keeps the former for the
    // boot sector.
    volume->DataSectors = S - info->RootStart - info->RootSecs;
    volume->FsInfo = info;

    const bool fat32 = g.FatType == FAT_TYPE_FAT32;
    uint8_t* sector = (uint8_t*)FSLIB_ALLOC(B);
    bool ok = sector != nullptr;
    if (ok) {
        fillTemplate(sector, fat32);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        sector[B - 2] = 0x55;
        sector[B - 1] = 0xAA;
        PutLe16(sector + 0x0B, B);
        sector[0x0D] = (uint8_t)g.SecPerClus;
        PutLe16(sector + 0x0E, g.Reserved);
        sector[0x10] = 2;
        PutLe16(sector + 0x11, fat32 ? 0 : info->FdtPerSec * g.RootSecs);
        // The total goes into one field and the other gets 0, the form Fat_Initial reads.
        PutLe16(sector + 0x13, S < 65536 ? S : 0);
        PutLe32(sector + 0x20, S < 65536 ? 0 : S);
        if (fat32) {
            PutLe16(sector + 0x16, 0);
            PutLe32(sector + 0x24, g.FatSecs);
            PutLe32(sector + 0x28, 0);
            PutLe32(sector + 0x2C, 2);
            PutLe16(sector + 0x30, 1);
            PutLe16(sector + 0x32, 6);
            PutLe32(sector + 0x43, 0x12345678u);
            for (int i = 0; i < 11; ++i) sector[0x47 + i] = (uint8_t)"NO NAME    "[i];
            for (int i = 0; i < 8; ++i) sector[0x52 + i] = (uint8_t)"FAT32   "[i];
        } else {
            PutLe16(sector + 0x16, g.FatSecs);
            PutLe32(sector + 0x27, 0x87654321u);
            for (int i = 0; i < 11; ++i) sector[0x2B + i] = (uint8_t)"NO NAME    "[i];
            for (int i = 0; i < 8; ++i) sector[0x36 + i] = (uint8_t)"FAT16   "[i];
        }
        // Sector 6 matches the backup position stored at 0x32; FAT32 reserves at least 32 sectors,
        // so it lies before the FAT.
        ok = Driver_WriteSectors(volume, sector, 0, 1) && (!fat32 || Driver_WriteSectors(volume, sector, 6, 1));
    }
    // With a single reserved sector, sector 1 already belongs to the first FAT and must not be
    // overwritten.
    if (ok && g.Reserved > 1) {
        g_FsLib.fMemSet(sector, 0, B);
        sector[0] = 'R', sector[1] = 'R', sector[2] = 'a', sector[3] = 'A';
        sector[0x1E4] = 'r', sector[0x1E5] = 'r', sector[0x1E6] = 'A', sector[0x1E7] = 'a';
        // An all-ones free count means unknown, which FSINFO_UNKNOWN records below.
        PutLe32(sector + 0x1E8, 0xFFFFFFFFu);
        PutLe32(sector + 0x1EC, 2);
        sector[0x1FE] = 0x55;
        sector[0x1FF] = 0xAA;
        ok = Driver_WriteSectors(volume, sector, 1, 1);
        if (ok && fat32) {
            info->FsInfoSec = 1;
            info->FsInfoState = FSINFO_UNKNOWN;
        }
    }
    if (sector) FSLIB_FREE(sector);
    if (!ok) {
        // The record was already attached to the volume, so the pointer has to be cleared along
        // with it.
        FsInfo_Destroy(info);
        volume->FsInfo = nullptr;
    }
    return ok;
}

bool Fat_QuickFormat(T_DRIVER* volume)
{
    T_FSINFO* info = volume->FsInfo;
    if (!info || info->FatType == FAT_TYPE_EXFAT) return false;
    const uint32_t page = volume->PageSecs;
    const uint32_t pageBytes = page << info->SecBit;
    uint8_t* buffer = (uint8_t*)FSLIB_ALLOC(pageBytes);
    if (!buffer) return false;
    bool ok = true;
    // The FAT16 root area and cluster 2, or the FAT32 root cluster: both start at RootStart.
    const uint32_t zeroSecs = info->RootSecs + info->SecPerClus;
    for (uint32_t done = 0; ok && done < zeroSecs; done += page) {
        const uint32_t n = zeroSecs - done < page ? zeroSecs - done : page;
        ok = Driver_WriteSectors(volume, buffer, info->RootStart + done, n);
    }
    // Each FAT copy gets the same contents.
    for (uint32_t fat = 0; ok && fat < info->FatCnt; ++fat) {
        const uint32_t base = info->FatStart + fat * info->FatSecs;
        for (uint32_t done = 0; ok && done < info->FatSecs; done += page) {
            const uint32_t n = info->FatSecs - done < page ? info->FatSecs - done : page;
            // Cleared on every pass, or the reserved entries of the first page would be repeated
            // in later pages.
            g_FsLib.fMemSet(buffer, 0, pageBytes);
            if (done == 0) {
                if (info->FatType == FAT_TYPE_FAT16) {
                    PutLe16(buffer, 0xFFF8);
                    PutLe16(buffer + 2, info->EocMark);
                } else {
                    PutLe32(buffer, 0x0FFFFFF8u);
                    PutLe32(buffer + 4, info->EocMark);
                    // Ends the chain of the FAT32 root at cluster 2. The FAT16 root lies outside
                    // the clusters and needs no entry.
                    PutLe32(buffer + 8, info->EocMark);
                }
            }
            ok = Driver_WriteSectors(volume, buffer, base + done, n);
        }
    }
    FSLIB_FREE(buffer);
    Fat_ClearTables(volume);
    // Clusters 2 to MaxClus are free on FAT16: MaxClus 5,000 gives 4,999. FAT32 starts at 3, since
    // the root holds cluster 2.
    if (info->FatType == FAT_TYPE_FAT16) Fat_FreeTableAdd(volume, 2, info->MaxClus - 1, true, false);
    else Fat_FreeTableAdd(volume, 3, info->MaxClus - 2, true, false);
    return ok;
}
