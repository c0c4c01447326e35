// Image writer, FAT-aware mode: boot-sector geometry, and the placement of an image's first FAT and
// data region where the partition's own boot sector puts them.
#include "fsa_internal.h"

namespace {

uint16_t le16(const uint8_t* b) { return (uint16_t)(b[0] | (b[1] << 8)); }
uint32_t le32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24); }

bool isPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// Boot-sector fields the geometry checks need beyond T_FSA_FAT_INFO.
uint32_t fatCount(const uint8_t* boot) { return boot[16]; }
uint32_t rootEntries(const uint8_t* boot) { return le16(boot + 17); }
uint32_t totalSectors(const uint8_t* boot) { return le16(boot + 19) ? le16(boot + 19) : le32(boot + 32); }

// Clusters of the data area (after a FAT16 root directory); decides between FAT12, FAT16 and FAT32.
uint32_t clusterCount(const uint8_t* boot, const T_FSA_FAT_INFO* info)
{
    const uint64_t rootSecs = ((uint64_t)rootEntries(boot) * 32 + info->bytes_per_sec - 1) / info->bytes_per_sec;
    const uint64_t used = (uint64_t)info->offset_root + rootSecs;
    const uint64_t total = totalSectors(boot);
    return total > used && info->sec_per_clus ? (uint32_t)((total - used) / info->sec_per_clus) : 0;
}

uint32_t fatBits(uint32_t clusters) { return clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32; }

// Writes zero sectors over [first, first + count): the part of a partition FAT beyond the image's FAT.
uint32_t zeroSectors(T_FSA_BURN_INFO* state, uint32_t first, uint32_t count)
{
    const uint32_t secBit = state->medium->SecBit;
    uint32_t piece = FSA_CMP_PIECE_BYTES >> secBit;
    if (piece == 0) piece = 1;
    if (piece > count) piece = count;
    uint8_t* zeros = (uint8_t*)FSA_ALLOC((size_t)piece << secBit);
    if (!zeros) {
        FSA_PRINT("FSA_I fail in write fat\r\n");
        return 0;
    }
    uint32_t ok = 1;
    for (uint32_t done = 0; ok && done < count; done += piece) {
        const uint32_t n = count - done < piece ? count - done : piece;
        ok = Fsa_WriteSectors(state, zeros, first + done, n, "FSA_I fail in write fat\r\n");
    }
    FSA_FREE(zeros);
    return ok;
}

// `count` image FAT sectors at offset f inside the FAT go to every FAT copy of the partition. Once
// the image's FAT is complete, the rest of a larger partition FAT is cleared, so no stale chains stay.
uint32_t writeFat(T_FSA_BURN_INFO* state, const uint8_t* sectors, uint32_t count, uint32_t f)
{
    const T_FSA_FAT_INFO& image = state->imageFat;
    const T_FSA_FAT_INFO& medium = state->mediumFat;
    if (f >= medium.fat_size || f > image.fat_size) return 1;
    if (count > image.fat_size - f) count = image.fat_size - f;
    if (count > medium.fat_size - f) count = medium.fat_size - f;
    const uint32_t copies[2] = {medium.offset_fat1, medium.offset_fat2};
    for (uint32_t copy = 0; copy < (medium.offset_fat2 ? 2u : 1u); ++copy) {
        if (!Fsa_WriteSectors(state, sectors, copies[copy] + f, count, "FSA_I fail in write fat\r\n")) return 0;
        if (f + count == image.fat_size && image.fat_size < medium.fat_size &&
            !zeroSectors(state, copies[copy] + image.fat_size, medium.fat_size - image.fat_size))
            return 0;
    }
    return 1;
}

uint32_t writeData(T_FSA_BURN_INFO* state, const uint8_t* sectors, uint32_t count, uint32_t d)
{
    const T_FSA_FAT_INFO& medium = state->mediumFat;
    if (d >= medium.data_size || d > state->imageFat.data_size) return 1;
    if (count > medium.data_size - d) count = medium.data_size - d;
    return Fsa_WriteSectors(state, sectors, medium.offset_root + d, count, "FSA_I fail in write mtd data\r\n");
}

// The FSInfo record named by a FAT32 boot sector, and its copy after the backup boot sector; 0 when
// the boot sector names none inside its reserved sectors.
void findFsInfo(const uint8_t* boot, const T_FSA_FAT_INFO* info, uint32_t places[2])
{
    places[0] = places[1] = 0;
    const uint32_t at = le16(boot + 0x30), backupBoot = le16(boot + 0x32);
    if (!info->fat_type || at == 0 || at >= info->offset_fat1) return;
    places[0] = at;
    if (backupBoot != 0 && backupBoot + at < info->offset_fat1) places[1] = backupBoot + at;
}

bool isFsInfo(const uint8_t* s)
{
    return le32(s) == 0x41615252u && le32(s + 0x1E4) == 0x61417272u && s[0x1FE] == 0x55 && s[0x1FF] == 0xAA;
}

// The partition's FSInfo record counts the clusters of the FAT being replaced: its free count and
// next-free hint become unknown (all ones) before the image's FAT is written.
uint32_t forgetFreeCount(T_FSA_BURN_INFO* state)
{
    T_MEDIUM* medium = state->medium;
    for (uint32_t place : state->mediumFsInfo) {
        if (!place) continue;
        if (medium->Read(medium, state->sector, place, 1) != 1) {
            FSA_PRINT("FSA_I fail in read fsinfo\r\n");
            return 0;
        }
        if (!isFsInfo(state->sector)) continue;
        g_Fsa.fMemSet(state->sector + 0x1E8, 0xFF, 8);
        if (!Fsa_WriteSectors(state, state->sector, place, 1, "FSA_I fail in write fsinfo\r\n")) return 0;
    }
    return 1;
}

void printFatInfo(const T_FSA_FAT_INFO* info)
{
    FSA_PRINT("FSA_I fat_size: %d\r\n", info->fat_size);
    FSA_PRINT("FSA_I fat_type: %d\r\n", info->fat_type);
    FSA_PRINT("FSA_I bytes_per_sec: %d\r\n", info->bytes_per_sec);
    FSA_PRINT("FSA_I sec_per_clus: %d\r\n", info->sec_per_clus);
    FSA_PRINT("FSA_I offset_fat1: %d\r\n", info->offset_fat1);
    FSA_PRINT("FSA_I offset_fat2: %d\r\n", info->offset_fat2);
    FSA_PRINT("FSA_I offset_root: %d\r\n", info->offset_root);
    FSA_PRINT("FSA_I data_size: %d\r\n", info->data_size);
}

}  // namespace

void FSA_ParseBootSector(const uint8_t* boot, T_FSA_FAT_INFO* info)
{
    const uint32_t fat16Size = le16(boot + 22);
    const uint32_t fatSize = fat16Size ? fat16Size : le32(boot + 36);
    const uint32_t fats = fatCount(boot);
    info->bytes_per_sec = le16(boot + 11);
    info->sec_per_clus = boot[13];
    info->fat_type = fat16Size == 0 ? 1 : 0;
    info->fat_size = fatSize;
    info->offset_fat1 = le16(boot + 14);
    info->offset_fat2 = fats > 1 ? info->offset_fat1 + fatSize : 0;
    info->offset_root = info->offset_fat1 + fatSize * (fats >= 2 ? 2 : 1);
    const uint32_t total = totalSectors(boot);
    info->data_size = total > info->offset_root ? total - info->offset_root : 0;
    printFatInfo(info);
}

bool FSA_CheckFatInfo(const uint8_t* boot, const T_FSA_FAT_INFO* info)
{
    const uint32_t fats = fatCount(boot);
    // The boot sector itself is reserved: without a reserved sector the first FAT would begin on it.
    return isPowerOfTwo(info->bytes_per_sec) && info->bytes_per_sec >= 512 && info->bytes_per_sec <= 4096 &&
           isPowerOfTwo(info->sec_per_clus) && info->offset_fat1 != 0 && info->fat_size != 0 &&
           (fats == 1 || fats == 2) &&
           info->data_size != 0 && (uint64_t)info->offset_fat1 + (uint64_t)info->fat_size * fats <= totalSectors(boot);
}

bool Fsa_ReadMediumGeometry(T_FSA_BURN_INFO* state)
{
    T_MEDIUM* medium = state->medium;
    if (medium->Read(medium, state->sector, 0, 1) != 1) {
        FSA_PRINT("FSA W_I_B read boot sector fail \r\n");
        return false;
    }
    FSA_ParseBootSector(state->sector, &state->mediumFat);
    if (!FSA_CheckFatInfo(state->sector, &state->mediumFat) ||
        state->mediumFat.bytes_per_sec != Fsa_SectorBytes(state)) {
        FSA_PRINT("FSA W_I_B medium is no FAT volume \r\n");
        return false;
    }
    state->mediumRootEntries = (uint16_t)rootEntries(state->sector);
    state->mediumClusters = clusterCount(state->sector, &state->mediumFat);
    findFsInfo(state->sector, &state->mediumFat, state->mediumFsInfo);
    return true;
}

uint32_t Fsa_FatAwareWrite(T_FSA_BURN_INFO* state, const uint8_t* chunk, uint32_t bytes)
{
    if (state->done == 0) {
        FSA_PRINT("\r\nFSA_I img info:\r\n");
        if (bytes < 512) {
            FSA_PRINT("\r\nFSA_I img and medium isn't fit\r\n");
            return 0;
        }
        T_FSA_FAT_INFO& image = state->imageFat;
        const T_FSA_FAT_INFO& medium = state->mediumFat;
        FSA_ParseBootSector(chunk, &image);
        // The image's clusters must all exist on the partition, or their data would be cut off.
        if (!FSA_CheckFatInfo(chunk, &image) || image.bytes_per_sec != medium.bytes_per_sec ||
            image.sec_per_clus != medium.sec_per_clus || image.fat_type != medium.fat_type ||
            rootEntries(chunk) != state->mediumRootEntries || clusterCount(chunk, &image) > state->mediumClusters ||
            fatBits(clusterCount(chunk, &image)) != fatBits(state->mediumClusters)) {
            FSA_PRINT("\r\nFSA_I img and medium isn't fit\r\n");
            return 0;
        }
        if (!forgetFreeCount(state)) return 0;
    }
    const T_FSA_FAT_INFO& image = state->imageFat;
    const uint32_t secBit = state->medium->SecBit;
    const uint32_t d = state->done >> secBit;   // first image sector of this chunk
    const uint32_t e = bytes >> secBit;         // whole sectors in it
    const uint32_t end = d + e;
    const uint32_t fatEnd = image.offset_fat1 + image.fat_size;
    if (d < fatEnd) {
        const uint32_t from = d > image.offset_fat1 ? d : image.offset_fat1;
        const uint32_t to = end < fatEnd ? end : fatEnd;
        if (to > from && !writeFat(state, chunk + ((size_t)(from - d) << secBit), to - from, from - image.offset_fat1)) {
            FSA_PRINT("\r\nFSA_I W fat err\r\n");
            return 0;
        }
        if (end > image.offset_root &&
            !writeData(state, chunk + ((size_t)(image.offset_root - d) << secBit), end - image.offset_root, 0)) {
            FSA_PRINT("\r\nFSA_I W1 data err\r\n");
            return 0;
        }
    } else if (end > image.offset_root) {
        const uint32_t from = d > image.offset_root ? d : image.offset_root;
        if (!writeData(state, chunk + ((size_t)(from - d) << secBit), end - from, from - image.offset_root)) {
            FSA_PRINT("\r\nFSA_I W2 data err\r\n");
            return 0;
        }
    }
    return 1;
}
