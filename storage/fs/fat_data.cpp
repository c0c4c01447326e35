// File data path: seek, block loads and writes, reading and writing sectors with allocation,
// reservations and early link writes, flush and truncation.
#include "attr.h"
#include "cluster.h"
#include "fat_entry.h"
#include "fat_man.h"
#include "fdt.h"
#include "file.h"
#include "global.h"
#include "list.h"

namespace {

bool isExfat(const T_DRIVER* volume) { return volume->FsInfo->FatType == FAT_TYPE_EXFAT; }

// BufMask is the buffer size less one, so the size is a power of two: a mask of 4095 means blocks
// of 4096 bytes.
uint32_t blockBytes(const T_FILE* file) { return file->BufMask + 1; }

uint32_t pageSectorsOf(const T_DRIVER* volume) { return 1u << volume->Medium->SecPerPageBit; }

}  // namespace

uint32_t Fat_ClusterSector(const T_DRIVER* volume, uint32_t cluster) { return Fat_ClusterToSector(volume->FsInfo, cluster); }

// Gives 0 for a sector before the data area, the fixed root directory included. With RootStart
// 500, RootSecs 32 and ClusBit 3, sector 550 gives (550 - 532) >> 3 = 2, and adding 2 makes
// cluster 4, since data clusters are numbered from 2.
uint32_t Fat_SectorCluster(const T_DRIVER* volume, uint32_t sector)
{
    const T_FSINFO* info = volume->FsInfo;
    if (sector == info->RootStart && info->RootSecs) return 0;
    const uint32_t data = info->RootStart + info->RootSecs;
    if (sector < data) return 0;
    return ((sector - data) >> info->ClusBit) + 2;
}

// The sector number counts from the start of the file. Each pass reads at most one contiguous run
// of the chain. The result is the number of sectors read; it falls short at the end of the chain,
// at a cluster number out of range or on a read error, so callers compare it with count.
uint32_t Fat_ReadSectors(T_ATTR* attr, uint64_t sector, uint8_t* buffer, uint32_t count)
{
    T_DRIVER* volume = attr->Volume;
    const T_FSINFO* info = volume->FsInfo;
    T_CLUSTER* chain = attr->Holder->Chain;
    const uint32_t secBytes = 1u << info->SecBit;
    uint32_t done = 0;
    // Sectors held in the first-page buffer come from there.
    if (attr->FirstPageBuf) {
        const uint32_t held = attr->FirstPageLen / secBytes;
        while (done < count && sector + done < held) {
            g_FsLib.fMemCpy(buffer + (uint64_t)done * secBytes, attr->FirstPageBuf + (sector + done) * secBytes, secBytes);
            ++done;
        }
    }
    while (done < count) {
        const uint64_t s = sector + done;
        const uint64_t m = s >> info->ClusBit;
        if (m > 0xFFFFFFFEu) break;
        // The chain is loaded on demand, up to the cluster index this pass needs.
        if (m >= chain->Count && !chain->Complete) Fat_LoadChain(attr, (uint32_t)m);
        uint32_t remaining = 0;
        const uint32_t cluster = m < chain->Count ? Cluster_Lookup(chain, (uint32_t)m, &remaining) : 0;
        if (cluster < 2 || cluster > info->MaxClus || remaining == 0) break;
        const uint32_t inClus = (uint32_t)(s & info->ClusMask);
        // The run is counted from the current cluster, so the sectors before the start are taken
        // off. With ClusBit 3, sector 21 and 3 clusters remaining, inClus is 5 and room is 24 - 5
        // = 19 sectors.
        const uint64_t room = ((uint64_t)remaining << info->ClusBit) - inClus;
        const uint32_t n = room < count - done ? (uint32_t)room : count - done;
        if (!Driver_ReadSectors(volume, buffer + (uint64_t)done * secBytes, Fat_ClusterToSector(info, cluster) + inClus, n))
            break;
        done += n;
    }
    return done;
}

// Writes file-relative sectors run by run, taking new clusters where the chain ends. It returns
// the sectors accepted, either written to the volume or held in the first-page buffer; fewer than
// count means that space ran out or a write failed.
uint32_t Fat_WriteSectors(T_FILE* file, uint64_t sector, const uint8_t* buffer, uint32_t count)
{
    T_ATTR* attr = file->Attr;
    T_DRIVER* volume = attr->Volume;
    const T_FSINFO* info = volume->FsInfo;
    T_CLUSTER* chain = attr->Holder->Chain;
    const uint32_t secBytes = 1u << info->SecBit;
    uint32_t done = 0;
    while (done < count) {
        const uint64_t s = sector + done;
        const uint64_t m64 = s >> info->ClusBit;
        if (m64 > 0xFFFFFFFEu) break;
        const uint32_t m = (uint32_t)m64;
        if (m >= chain->Count && !chain->Complete) Fat_LoadChain(attr, m);
        if (m >= chain->Count) {
            // The file grows: reserve ahead when asked, then take the missing clusters.
            const uint64_t needEnd = ((s + (count - done) + info->ClusMask) >> info->ClusBit);
            // needEnd is the cluster count the file needs, rounded up. With ClusBit 3, sector 20
            // and 10 sectors left it is (20 + 10 + 7) >> 3 = 4, so a chain of 2 clusters misses 2.
            uint32_t missing = (uint32_t)(needEnd - chain->Count);
            if (attr->ClusAllocCnt > 1) {
                uint32_t want = attr->ClusAllocCnt > missing ? attr->ClusAllocCnt : missing;
                Fat_Reserve(volume, &want, attr);
            }
            // An allocation may give fewer clusters than asked for, so it repeats until nothing is
            // missing. If it fails part way, the write still goes on as long as the cluster for
            // this pass was obtained.
            while (missing) {
                uint32_t got = missing;
                if (!Fat_AllocFat(volume, chain, &got, ALLOC_PENDING, attr)) {
                    FSLIB_PRINT("fs:it fails to alloc cluster!ClusAllocCnt:%d, %d\r\n", attr->ClusAllocCnt, volume->FreeClusters);
                    break;
                }
                missing -= got;
            }
            if (m >= chain->Count) break;
        }
        if (attr->FirstClus == 0) attr->FirstClus = Cluster_GetAt(chain, 0, nullptr, nullptr);
        uint32_t remaining = 0;
        const uint32_t cluster = Cluster_Lookup(chain, m, &remaining);
        if (cluster < 2 || cluster > info->MaxClus || remaining == 0) break;
        const uint32_t inClus = (uint32_t)(s & info->ClusMask);
        const uint64_t room = ((uint64_t)remaining << info->ClusBit) - inClus;
        uint32_t n = room < count - done ? (uint32_t)room : count - done;
        const uint8_t* from = buffer + (uint64_t)done * secBytes;
        // Sectors of the first medium page stay in the first-page buffer until close.
        if (attr->FirstPageBuf && s < pageSectorsOf(volume)) {
            // Only the part inside the first page is held. With 8 sectors a page, a write of 5
            // sectors at sector 6 holds 2, and the next pass sends the other 3 to the medium.
            const uint32_t held = (uint32_t)(pageSectorsOf(volume) - s) < n ? (uint32_t)(pageSectorsOf(volume) - s) : n;
            g_FsLib.fMemCpy(attr->FirstPageBuf + s * secBytes, from, held * secBytes);
            // This is a high-water mark: rewriting an earlier sector must not shorten it, because
            // Fat_ReadSectors serves from the buffer only the sectors below it.
            const uint32_t filled = (uint32_t)(s + held) * secBytes;
            if (filled > attr->FirstPageLen) attr->FirstPageLen = filled;
            n = held;
        } else if (!Driver_WriteSectors(volume, from, Fat_ClusterToSector(info, cluster) + inClus, n)) {
            break;
        }
        done += n;
        // One past the index of the last cluster touched: with ClusBit 3, 4 sectors from sector 6
        // end in sector 9, giving 1 + 1 = 2. Held sectors count as well.
        const uint32_t lastPos = (uint32_t)((s + n - 1) >> info->ClusBit) + 1;
        if (chain->Allocated < lastPos) chain->Allocated = lastPos;
        // Early link writes on FAT volumes.
        if (!isExfat(volume) && !(file->ExtMode & FILE_MODE_EXT_NO_EARLY_LINKS) && !file->Asyn && attr->EntryExists) {
            const uint32_t per = Fat_EntriesPerPage(volume);
            // Links wait until the backlog exceeds both one page of table entries and the
            // reservation size, which keeps table writes few. With 1024 entries a page and no
            // larger reservation, the 1025th unlinked cluster triggers them.
            const uint32_t limit = per > attr->ClusAllocCnt ? per : attr->ClusAllocCnt;
            if (chain->Allocated > chain->Linked && chain->Allocated - chain->Linked > limit) {
                const bool noneLinked = chain->Linked == 0;
                if (!Fat_WriteChain(attr, 0, nullptr) && noneLinked && (file->Mode & 1) && !Fat_WriteEntry(attr)) return 0;
                if (noneLinked && chain->Linked) Fat_WriteEntry(attr);   // the entry points at the chain
            }
        }
    }
    return done;
}

// Loads the block around Pos. Reading fewer sectors than a block is a success only when the
// missing part lies beyond the end of the file; FillCnt then tells how many bytes of the block
// belong to the file.
bool Fat_LoadBlock(T_FILE* file)
{
    T_ATTR* attr = file->Attr;
    const uint32_t secBit = attr->Volume->FsInfo->SecBit;
    const uint64_t start = file->Pos & ~(uint64_t)file->BufMask;
    const uint32_t sectors = blockBytes(file) >> secBit;
    const uint32_t got = Fat_ReadSectors(attr, start >> secBit, file->Buffer, sectors);
    // The unread tail is cleared so that bytes of the block loaded before do not show through.
    if (got < sectors) g_FsLib.fMemSet(file->Buffer + ((uint64_t)got << secBit), 0, (sectors - got) << secBit);
    const uint64_t end = start + ((uint64_t)got << secBit);
    // With 4096-byte blocks, 512-byte sectors and a size of 5000, the block at 4096 may yield just
    // 2 sectors: they end at 5120, past the size, and FillCnt becomes 904.
    const bool ok = got == sectors || end >= attr->Size;
    if (ok) {
        // The subtraction wraps when the block starts past the end of the file, so the next line
        // uses the result only if Size is greater than start.
        const uint64_t filled = attr->Size - start < blockBytes(file) ? attr->Size - start : blockBytes(file);
        file->FillCnt = attr->Size > start ? (uint32_t)filled : 0;
    }
    return ok;
}

// Returns the cluster where the block starts, or 0 on failure; Fat_Seek and Fat_Flush just test it
// for zero. It leaves Dirty and Valid to the caller.
uint32_t Fat_WriteBlock(T_FILE* file)
{
    T_ATTR* attr = file->Attr;
    const T_FSINFO* info = attr->Volume->FsInfo;
    const uint64_t start = file->Pos & ~(uint64_t)file->BufMask;
    uint64_t blockStart = start;
    uint32_t fill = file->FillCnt;
    if (fill == 0) {   // a full block that ends at the position
        // A buffer filled to the brim has moved Pos to the next boundary and FillCnt to 0. With
        // 4096-byte blocks and Pos 8192, the data belongs to 4096 through 8191.
        blockStart = start - blockBytes(file);
        fill = blockBytes(file);
    }
    const uint32_t sectors = (fill + info->SecMask) >> info->SecBit;
    const uint32_t written = Fat_WriteSectors(file, blockStart >> info->SecBit, file->Buffer, sectors);
    if (written < sectors) {
        // After a short write, size and position are pulled back to the end of the sectors that
        // were accepted, so neither covers lost data.
        const uint64_t end = blockStart + ((uint64_t)written << info->SecBit);
        if (attr->Size > end) attr->Size = end;
        if (file->Pos > end) file->Pos = end;
        return 0;
    }
    const uint32_t m = (uint32_t)(blockStart >> (info->SecBit + info->ClusBit));
    return Cluster_GetAt(attr->Holder->Chain, m, nullptr, nullptr);
}

// Returns the position reached, which can differ from the one asked for: it is clamped to the file
// size, and it stays behind when a write or load fails. A directory gives all ones.
uint64_t Fat_Seek(T_FILE* file, uint64_t position)
{
    T_ATTR* attr = file->Attr;
    if (attr->Attribute & ATTR_DIRECTORY) return ~(uint64_t)0;
    // Writing can move Pos past Size, so the size must catch up before it limits the target.
    if (file->Pos > attr->Size) attr->Size = file->Pos;
    if (position > attr->Size) position = attr->Size;
    const uint64_t mask = ~(uint64_t)file->BufMask;
    // A position on a block boundary is excluded because the buffer may still hold the block
    // before it. With 4096-byte blocks, 5000 to 6000 keeps the buffer, while 8192 to 9000 does
    // not, although the masked values match.
    const bool sameBlock = (position & mask) == (file->Pos & mask) && (file->Pos & file->BufMask) != 0 &&
                           (position & file->BufMask) != 0;
    if (!sameBlock) {
        if (file->Dirty) {
            if (!Fat_WriteBlock(file)) {
                file->Dirty = file->Valid = 0;
                return file->Pos;
            }
            file->Dirty = 0;
        }
        file->Valid = 0;
    }
    const uint64_t old = file->Pos;
    file->Pos = position;
    if (file->Valid) return position;
    // The block at the target is loaded now (from the medium, else from another handle's
    // buffer), except at an end of file that closes a cluster; a block that cannot be had leaves
    // the position where it was.
    const uint64_t clusBytes = (uint64_t)attr->Volume->FsInfo->SecPerClus << attr->Volume->FsInfo->SecBit;
    // Nothing follows such a position in the chain, so there is no block to load and Valid stays
    // 0. An empty file takes this way too.
    if (position == attr->Size && attr->Size % clusBytes == 0) return position;
    if (!Fat_LoadBlock(file) && !File_FillFromOthers(file)) {
        file->Pos = old;
        return old;
    }
    file->Valid = 1;
    return position;
}

// Works from data to metadata: the buffered block first, then the cluster links, and the directory
// entry last.
void Fat_Flush(T_FILE* file)
{
    T_ATTR* attr = file->Attr;
    if (attr->Attribute & ATTR_DIRECTORY) return;
    if (file->Pos > attr->Size) attr->Size = file->Pos;
    bool writeFailed = false;
    if (file->Dirty) {
        if (!Fat_WriteBlock(file)) {
            FSLIB_PRINT("FSLib - Fat_Flush():: Warning: Fat_WriteFdt(Sec:0x%x) failed! Line:%d\r\n", 0, __LINE__);
            file->Valid = 0;
            writeFailed = true;
        }
        file->Dirty = 0;
    }
    // While other handles share the record, only the block is written; links and entry wait for a
    // flush with a single handle left.
    if (attr->OpenCount > 1) return;
    T_CLUSTER* chain = attr->Holder->Chain;
    if (writeFailed && chain->Allocated == 0 && file->Mode == FILE_MODE_CREATE && attr->EntryExists && !attr->FirstPageBuf) {
        // Nothing of a file created by this open reached the medium: the file goes again.
        Fat_TrimChain(attr);
        attr->Size = attr->ValidLength = 0;
        attr->FirstClus = 0;
        file->Pos = 0;
        file->Valid = 0;
        if (!Fat_DeleteFile(attr)) FSLIB_PRINT("FSLib - Fat_Flush():: Warning: Create Fat_WriteFdt failed!\r\n");
        return;
    }
    // A file whose data never reached the medium points at no clusters.
    if (chain->Allocated == 0 && chain->Count && !attr->FirstPageBuf) attr->Size = 0;
    // Links are written also while the first page is held: the entry and the chain agree, and
    // only the held page's data reaches the medium later, at close.
    Fat_TrimChain(attr);
    // If the links cannot be written the entry is left alone, so it does not announce a size that
    // the chain on the medium cannot back.
    if (attr->EntryExists && !Fat_WriteChain(attr, 1, nullptr)) return;
    attr->FirstClus = chain->Count ? Cluster_GetAt(chain, 0, nullptr, nullptr) : 0;
    if (!chain->Count && !attr->FirstPageBuf) attr->Size = 0;
    attr->ValidLength = attr->Size;
    if (attr->EntryExists && !Fat_WriteEntry(attr)) FSLIB_PRINT("FSLib - Fat_Flush()::Fat_WriteFdt failed!\r\n");
}

// Can only shorten: an equal length succeeds without further work and a greater one is refused.
bool Fat_TruncateTo(T_FILE* file, uint64_t length)
{
    T_ATTR* attr = file->Attr;
    T_DRIVER* volume = attr->Volume;
    const T_FSINFO* info = volume->FsInfo;
    Fat_Flush(file);
    // The clusters to free are at the end of the chain, so all of it must be known before it is
    // cut.
    if (!Fat_LoadWholeChain(attr)) return false;
    if (length == attr->Size) return true;
    if (length > attr->Size) return false;
    attr->Size = attr->ValidLength = length;
    if (file->Pos > length) file->Pos = length;
    file->Valid = 0;
    T_CLUSTER* chain = attr->Holder->Chain;
    const uint64_t clusBytes = (uint64_t)info->SecPerClus << info->SecBit;
    // Rounded up, so a partly used cluster is kept: 10000 bytes in 4096-byte clusters keep 3.
    const uint32_t keep = (uint32_t)((length + clusBytes - 1) / clusBytes);
    if (keep < chain->Count) {
        T_OBJECT_GUARD<T_CLUSTER> rest(Cluster_Create(200));
        if (!rest || !Cluster_Truncate(chain, keep - 1, rest.Get())) return false;
        rest->Complete = 1;
        Fat_FreeChain(volume, rest.Get());
        // The kept clusters had their links written before the cut, so all the progress counters
        // fall to the new length together.
        chain->Loaded = chain->Linked = chain->Allocated = chain->Count;
        chain->Complete = 1;
        // The new last cluster ends the chain (a one-run exFAT file needs no link).
        if (!isExfat(volume) || !attr->NoFatChain) Fat_WriteLinks(volume, chain, chain->Count - 1, chain->Count - 1, true, nullptr);
    }
    return Fat_WriteEntry(attr);
}
