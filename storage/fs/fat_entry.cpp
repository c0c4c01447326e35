// Entry operations: lookup, create, make a directory, delete, rewrite an entry, volume labels.
#include "fat_entry.h"

#include "attr.h"
#include "cluster.h"
#include "exfat_upcase.h"
#include "fat_man.h"
#include "fdt.h"
#include "fdt_index.h"
#include "fname.h"
#include "global.h"
#include "le_bytes.h"
#include "string.h"

namespace {

bool isExfat(const T_DRIVER* volume) { return volume->FsInfo->FatType == FAT_TYPE_EXFAT; }

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Widened to 64 bits before the shift so that directory sizes computed from it do not overflow.
uint64_t clusterBytes(const T_DRIVER* volume)
{
    return (uint64_t)volume->FsInfo->SecPerClus << volume->FsInfo->SecBit;
}

}  // namespace

// The root is recognised in this code as a directory whose FirstClus is 0. It counts as existing
// though it has no entry of its own, so path lookups can start from it.
T_ATTR* Fat_NewRootAttr(T_DRIVER* volume)
{
    T_ATTR* attr = Attr_New(volume);
    if (!attr) return nullptr;
    attr->Attribute = ATTR_DIRECTORY;
    attr->Marker1 = attr->Marker2 = -1;
    attr->EntryExists = 1;
    attr->LongName = String_FromWide(volume->RootPath, 1);
    attr->Path = String_FromWide(volume->RootPath, 1);
    if (!attr->LongName || !attr->Path) {
        Attr_Destroy(attr);
        return nullptr;
    }
    return attr;
}

// Builds a directory record without a name or path. A noChainClusters of 0 or more describes a
// contiguous directory without table links, whose size must come from that count: 3 clusters of
// 32768 bytes give 98304. A negative count means the links are followed instead.
T_ATTR* Fat_NewDirAttr(T_DRIVER* volume, uint32_t firstClus, int32_t noChainClusters)
{
    if (firstClus == 0) return Fat_NewRootAttr(volume);
    T_ATTR* attr = Attr_New(volume);
    if (!attr) return nullptr;
    attr->FirstClus = firstClus;
    attr->Attribute = ATTR_DIRECTORY;
    attr->Marker1 = attr->Marker2 = -1;
    attr->EntryExists = 1;
    if (noChainClusters >= 0) {
        attr->NoFatChain = 1;
        attr->Size = attr->ValidLength = (uint64_t)noChainClusters * clusterBytes(volume);
    }
    return attr;
}

// Makes a separate record for the same folder. The path is preferred when known; otherwise the
// first cluster and, for a contiguous folder, the cluster count taken from its size are enough.
T_ATTR* Fat_ReopenFolder(const T_ATTR* folder)
{
    T_DRIVER* volume = folder->Volume;
    if (folder->Path) return Fat_ResolvePath(volume, String_Chars(folder->Path));
    const uint32_t clusShift = volume->FsInfo->SecBit + volume->FsInfo->ClusBit;
    return Fat_NewDirAttr(volume, folder->FirstClus, folder->NoFatChain ? (int32_t)(folder->Size >> clusShift) : -1);
}

// Cuts the path before its last separator: for \a\b.txt len stops at 3 and two characters, \a, are
// resolved.
T_ATTR* Fat_ResolveParent(T_DRIVER* volume, const char16_t* path)
{
    uint32_t len = Wchar_Length(path);
    while (len && !isSeparator(path[len - 1])) --len;
    T_OBJECT_GUARD<T_STRING> parentPath(String_FromWide(path, len ? len - 1 : 0));
    return parentPath ? Fat_ResolvePath(volume, String_Chars(parentPath.Get())) : nullptr;
}

// With full set on exFAT, the parent is looked up by path, which gives a record with its own entry
// details. Otherwise, or when that fails, a bare record is built from Parent and Marker3, enough
// to walk the directory.
T_ATTR* Fat_ParentOf(T_ATTR* file, bool full)
{
    T_DRIVER* volume = file->Volume;
    if (full && isExfat(volume) && file->Parent != 0 && file->Path) {
        T_OBJECT_GUARD<T_ATTR> parent(Fat_ResolveParent(volume, String_Chars(file->Path)));
        // The path result counts only if it leads to the directory the file was recorded in;
        // otherwise the recorded cluster decides.
        if (parent && parent->FirstClus == file->Parent) return parent.Release();
    }
    return Fat_NewDirAttr(volume, file->Parent, file->Marker3);
}

// Has three outcomes: found, with out filled by the walk; end, with out prepared for
// Fat_CreateEntry; and error. The component may be followed by a separator instead of a
// terminator, so callers can point into a longer path.
uint32_t Fat_LookupName(T_DRIVER* volume, T_ATTR* dir, const char16_t* component, T_ATTR* out)
{
    T_WALK_BOX box;
    T_FDT_WALK* walk = box.Walk;
    if (!walk) return FDT_STATUS_ERROR;
    const bool exfat = isExfat(volume);
    // On FAT volumes the parent is read from the directory's second entry, where Fat_CreateDir
    // puts it. A cluster of 0 there means the root. The root itself and exFAT directories have no
    // such entry.
    if (component[0] == u'.' && component[1] == u'.' && (component[2] == 0 || isSeparator(component[2]))) {
        if (dir->FirstClus == 0 || exfat) return FDT_STATUS_ERROR;
        if (!Fdt_BeginWalk(volume, walk, dir, FDT_READ_SET)) return FDT_STATUS_ERROR;
        const uint8_t* e = Fat_SeekFdt(volume, walk, 1);
        if (!e) return FDT_STATUS_ERROR;
        out->FirstClus = Fat_EntryCluster(e);
        out->Attribute = ATTR_DIRECTORY;
        out->EntryExists = 1;
        return FDT_STATUS_FOUND;
    }
    const uint32_t n = Fname_Check(component);
    if (n == 0 || (exfat && n > EXFAT_NAME_MAX)) return FDT_STATUS_ERROR;
    uint8_t cls = Fname_Class(component);
    const bool needLong = exfat || cls == FNAME_LONG || cls == FNAME_MIXED;
    if (!Fdt_BeginWalk(volume, walk, dir, FDT_FIND_NAME)) return FDT_STATUS_ERROR;
    walk->Name = component;
    walk->NameLen = n;
    walk->NameClass = cls;
    // Counts the entries besides the main one. A 20-character name needs (20 + 14) / 15 + 1 = 3 on
    // exFAT, two name entries and the stream entry, and (20 + 12) / 13 = 2 long-name entries on
    // FAT.
    walk->LongCnt = exfat ? (n + 14) / 15 + 1 : needLong ? (n + 12) / 13 : 0;
    walk->Attr = out;
    if (exfat) walk->NameHash = ExFat_NameHash(component, n);
    const uint32_t r = Fat_FdtIterate(volume, walk, 0);
    if (walk->Status == FDT_STATUS_FOUND) return FDT_STATUS_FOUND;
    // Only a walk that reached the end of the directory proves the name absent; any other result
    // must not lead to a new entry, or a duplicate could arise.
    if (walk->Status != FDT_STATUS_END || r != FDT_STATUS_ERROR) return FDT_STATUS_ERROR;
    // Not found: prepare the record for a new entry.
    const uint32_t hint = walk->FreePos;
    T_STRING* name = String_FromWide(component, n);
    if (!name) return FDT_STATUS_ERROR;
    if (out->LongName) String_Free(out->LongName);
    out->LongName = name;
    out->FreePosHint = hint;
    out->Parent = dir->FirstClus;
    // Keeps the parent's cluster count if it is contiguous, else -1, in the form Fat_NewDirAttr
    // takes, so Fat_ParentOf can rebuild the parent.
    out->Marker3 = dir->NoFatChain ? (int32_t)dir->Holder->Chain->Count : -1;
    out->EntryExists = 0;
    out->FirstClus = 0;
    out->Size = out->ValidLength = 0;
    out->NeedLong = needLong ? (exfat ? 1 : cls) : 0;
    out->LongEntryCnt = walk->LongCnt;
    out->CaseByte = exfat ? 0 : Fname_CaseByte(cls);
    if (!exfat) {
        Fname_LongToShort(component, out->ShortName, volume->CodePage);
        if (needLong) {
            // Numeric tails: passes over the directory until one changes nothing.
            for (uint32_t k = 0; k < 0x10000; ++k) {
                if (!Fdt_BeginWalk(volume, walk, dir, FDT_TAILS)) return FDT_STATUS_ERROR;
                for (int i = 0; i < 12; ++i) walk->ShortName[i] = out->ShortName[i];
                // The tail state is reset for the first pass only, so later passes build on what
                // earlier ones found.
                if (k == 0) walk->Tail = T_FNAME_TAIL{};
                walk->Changed = false;
                Fat_FdtIterate(volume, walk, 0);
                if (walk->Status == FDT_STATUS_ERROR) return FDT_STATUS_ERROR;
                for (int i = 0; i < 12; ++i) out->ShortName[i] = walk->ShortName[i];
                // A pass without a change means that the candidate short name met no conflict in
                // the whole directory.
                if (!walk->Changed) break;
            }
        }
    }
    return FDT_STATUS_END;
}

// Yields a pointer into the path plus a length, without copying, and moves at past the component.
// Runs of separators and single dots are skipped: \a\.\b gives a, then b. Two dots are passed on
// for Fat_LookupName. At the end, at rests on the terminator.
bool Fat_NextComponent(const char16_t* path, uint32_t* at, const char16_t** component, uint32_t* length)
{
    for (;;) {
        uint32_t i = *at;
        while (isSeparator(path[i])) ++i;
        if (!path[i]) {
            *at = i;
            return false;
        }
        uint32_t n = 0;
        while (path[i + n] && !isSeparator(path[i + n])) ++n;
        *at = i + n;
        if (n == 1 && path[i] == u'.') continue;
        *component = path + i;
        *length = n;
        return true;
    }
}

// Null means failure, not absence: a missing name returns a record with EntryExists 0, ready for
// creation. The child gets a path only if the directory has one.
T_ATTR* Fat_LookupChild(T_DRIVER* volume, T_ATTR* dir, const char16_t* component, uint32_t length)
{
    T_OBJECT_GUARD<T_ATTR> child(Attr_New(volume));
    if (!child || Fat_LookupName(volume, dir, component, child.Get()) == FDT_STATUS_ERROR) return nullptr;
    if (dir->Path) {
        child->Path = String_JoinPath(dir->Path, component, length);
        if (!child->Path) return nullptr;
    }
    return child.Release();
}

// Walks down from the root, replacing the directory record at each step. Here a missing component
// gives null, unlike in Fat_LookupChild. A path without components gives the root.
T_ATTR* Fat_ResolvePath(T_DRIVER* volume, const char16_t* path)
{
    T_OBJECT_GUARD<T_ATTR> dir(Fat_NewRootAttr(volume));
    uint32_t i = 0;
    const char16_t* component;
    uint32_t n;
    while (dir && Fat_NextComponent(path, &i, &component, &n)) {
        T_OBJECT_GUARD<T_ATTR> next(Fat_LookupChild(volume, dir.Get(), component, n));
        const bool more = path[i] != 0;
        if (!next || !next->EntryExists || (more && !(next->Attribute & ATTR_DIRECTORY))) return nullptr;
        dir.Reset(next.Release());
    }
    return dir.Release();
}

// Expects a record prepared by Fat_LookupName. One walk finds a free stretch of entries, then the
// same walk is switched to writing the set there. Nothing marks the record as existing until that
// write has succeeded.
bool Fat_CreateEntry(T_ATTR* file)
{
    T_DRIVER* volume = file->Volume;
    const bool exfat = isExfat(volume);
    Fat_SetTimes(file);
    file->CreateTime = file->ModifyTime;
    file->CreateDate = file->ModifyDate;
    const uint32_t len = file->LongName ? Wchar_Length(String_Chars(file->LongName)) : 0;
    if (len == 0) return false;
    T_OBJECT_GUARD<T_ATTR> dir(Fat_ParentOf(file, exfat));
    T_WALK_BOX box;
    T_FDT_WALK* walk = box.Walk;
    bool ok = box.Begin(volume, dir.Get(), FDT_FIND_ROOM);
    uint32_t pos = FDT_NO_POS;
    if (ok) {
        walk->LongCnt = exfat ? (len + 14) / 15 + 1 : file->NeedLong ? (len + 12) / 13 : 0;
        const uint32_t hint = file->FreePosHint;
        // The hint saves searching from the start; one at or beyond the directory's capacity falls
        // back to position 0.
        pos = Fat_FdtIterate(volume, walk, hint < Fdt_Capacity(volume, walk) ? hint : 0);
        ok = walk->FreePos != FDT_NO_POS && pos == walk->FreePos;
    }
    if (ok) {
        file->Holder->EntryPos = pos;
        file->LongEntryCnt = walk->LongCnt;
        walk->Kind = FDT_WRITE_SET;
        walk->Attr = file;
        ok = Fat_FdtIterate(volume, walk, pos) == 1;
    }
    if (ok) {
        file->Parent = dir->FirstClus;
        // Taken again after the walk, so that the count matches the directory's chain as it now
        // stands.
        file->Marker3 = dir->NoFatChain ? (int32_t)dir->Holder->Chain->Count : -1;
        file->Holder->Chain->Complete = 1;
        file->EntryExists = 1;
        // Makes the next Fat_WriteEntry stamp the modification time afresh.
        file->TimesStale = 1;
    }
    return ok;
}

// Prepares the new cluster first and links it into the parent last, so the parent does not point
// at a directory without contents. A failure after the allocation undoes the cluster and the
// fields set from it.
bool Fat_CreateDir(T_ATTR* file)
{
    T_DRIVER* volume = file->Volume;
    const T_FSINFO* info = volume->FsInfo;
    T_CLUSTER* chain = file->Holder->Chain;
    Cluster_Reset(chain);
    uint32_t count = 1;
    const uint32_t cluster = Fat_AllocFree(volume, chain, &count, ALLOC_ZERO);
    if (!cluster) return false;
    const uint32_t sector = Fat_ClusterToSector(info, cluster);
    // The cluster may have belonged to another directory before; cached sectors and an index kept
    // under its number would show the old entries.
    Fat_InvalidateFdt(volume, sector, info->SecPerClus);
    FdtIndex_Drop(volume, cluster);
    file->FirstClus = cluster;
    file->Attribute = ATTR_DIRECTORY;
    file->Marker1 = file->Marker2 = -1;
    Fat_SetTimes(file);
    file->CreateTime = file->ModifyTime;
    file->CreateDate = file->ModifyDate;
    bool ok = true;
    if (isExfat(volume)) {
        // A single cluster is contiguous by nature, so no link is needed. exFAT directories hold
        // no dot entries, and the zeroed cluster is already an empty directory.
        file->NoFatChain = 1;
        file->Size = file->ValidLength = clusterBytes(volume);
    } else {
        uint8_t* e = Fat_GetFdtBuffer(volume, sector);
        ok = e != nullptr;
        if (ok) {
            g_FsLib.fMemSet(e, 0, 64);
            g_FsLib.fMemSet(e, ' ', 11);
            e[0] = '.';
            e[11] = ATTR_DIRECTORY;
            Fat_SetEntryCluster(e, cluster);
            g_FsLib.fMemSet(e + 32, ' ', 11);
            e[32] = e[33] = '.';
            e[32 + 11] = ATTR_DIRECTORY;
            PutLe16(e + 32 + 14, file->CreateTime);
            PutLe16(e + 32 + 16, file->CreateDate);
            PutLe16(e + 32 + 22, file->ModifyTime);
            PutLe16(e + 32 + 24, file->ModifyDate);
            // Parent is 0 for a directory placed in the root, which is how FAT marks the root in
            // this entry.
            Fat_SetEntryCluster(e + 32, file->Parent);
            ok = Fat_WriteFdt(volume, sector);
        }
    }
    if (ok) ok = Fat_CreateEntry(file);
    if (!ok) {
        Fat_InvalidateFdt(volume, sector, info->SecPerClus);
        Fat_FreeChain(volume, chain);
        Cluster_Reset(chain);
        file->FirstClus = 0;
        file->Size = file->ValidLength = 0;
        file->NoFatChain = 0;
    }
    return ok;
}

// The return value tells whether the scan worked; empty is set only when it did. The scan stops at
// the first file set, while other sets, such as a label, do not make the directory count as
// occupied.
bool Fat_DirIsEmpty(T_DRIVER* volume, T_ATTR* dir, bool* empty)
{
    T_WALK_BOX box;
    T_FDT_WALK* walk = box.Walk;
    if (!walk) return false;
    if (!Fdt_BeginWalk(volume, walk, dir, FDT_LIST)) return false;
    // On FAT the first two entries are the dot entries, which are present in an empty directory
    // too.
    uint32_t pos = isExfat(volume) ? 0 : 2;
    for (;;) {
        const int32_t r = Fdt_ReadSet(volume, walk, &pos);
        if (r < 0) return false;
        if (r == 0) break;
        if (walk->Set.Kind == FDT_SET_FILE) {
            *empty = false;
            return true;
        }
    }
    *empty = true;
    return true;
}

// The entry goes before the clusters are freed: an interruption in between loses some free space,
// whereas the other order could leave an entry pointing at clusters given to another file.
// Directories must be empty, and the root is refused.
bool Fat_DeleteFile(T_ATTR* file)
{
    T_DRIVER* volume = file->Volume;
    if (file->Attribute & ATTR_DIRECTORY) {
        if (file->FirstClus == 0) {
            FSLIB_PRINT("FSLib - Fat_DeleteFile():: Deleting the root/current-working directory!                 (FileId = 0x%x, DefaultPath = 0x%x)\r\n",
                        file->FirstClus, volume->DefaultPath);
            return false;
        }
        bool empty = false;
        if (!Fat_DirIsEmpty(volume, file, &empty) || !empty) return false;
        // The current directory must not stay on a cluster about to be freed, so it returns to the
        // root.
        if (file->FirstClus == volume->DefaultPath) volume->DefaultPath = 0;
    }
    if (!file->EntryExists) return false;
    {
        T_OBJECT_GUARD<T_ATTR> dir(Fat_ParentOf(file, false));
        T_WALK_BOX box;
        if (!box.Begin(volume, dir.Get(), FDT_DELETE) || Fat_FdtIterate(volume, box.Walk, file->Holder->EntryPos) != 1) return false;
    }
    file->EntryExists = 0;
    T_CLUSTER* chain = file->Holder->Chain;
    if (file->FirstClus != 0 || chain->Count) {
        if (file->FirstClus != 0) Fat_LoadWholeChain(file);
        // Cached directory sectors must go before the clusters are freed and can be reused for
        // other data.
        if (file->Attribute & ATTR_DIRECTORY) Fat_InvalidateChainFdt(volume, chain);
        else Fat_TrimChain(file);
        Fat_FreeChain(volume, chain);
    }
    Cluster_Reset(chain);
    // An empty chain is marked complete so that later reads do not try to load links for it.
    chain->Complete = 1;
    file->FirstClus = 0;
    return true;
}

// Rewrites an existing entry in place; name and position stay. On FAT just the short entry
// changes, while on exFAT the whole set is read, patched and written back because its checksum
// covers all entries.
bool Fat_WriteEntry(T_ATTR* file)
{
    T_DRIVER* volume = file->Volume;
    // The root has no entry of its own.
    if (!file->EntryExists || (file->FirstClus == 0 && (file->Attribute & ATTR_DIRECTORY))) return false;
    if (file->TimesStale) {
        Fat_SetTimes(file);
        file->TimesStale = 0;
    }
    T_OBJECT_GUARD<T_ATTR> dir(Fat_ParentOf(file, false));
    T_WALK_BOX box;
    T_FDT_WALK* walk = box.Walk;
    bool ok = box.Begin(volume, dir.Get(), FDT_WRITE_SET);
    if (ok && !isExfat(volume)) {
        // The short entry follows its long-name entries: a set at position 40 with 2 of them has
        // it at 42.
        uint8_t* e = Fat_SeekFdt(volume, walk, file->Holder->EntryPos + file->LongEntryCnt);
        ok = e != nullptr;
        if (ok) {
            // The directory's index knows the entry by its name, which a rewrite keeps.
            if (g_FsLib.fMemCmp(e, file->ShortName, 11) != 0) FdtIndex_Drop(volume, dir->FirstClus);
            Fat_FillShortEntry(e, file);
            ok = Fat_WriteFdt(volume, walk->CurSec);
        }
    } else if (ok) {
        const uint32_t count = file->LongEntryCnt + 1;
        uint8_t set[19 * 32];
        // The smallest set is a file, a stream and one name entry. The largest holds 17 name
        // entries of 15 characters, enough for 255, which makes 19 and fills the buffer exactly.
        ok = count >= 3 && count <= 19;
        for (uint32_t i = 0; ok && i < count; ++i) {
            const uint8_t* e = Fat_SeekFdt(volume, walk, file->Holder->EntryPos + i);
            ok = e != nullptr;
            if (ok) g_FsLib.fMemCpy(set + i * 32, e, 32);
        }
        // Checks that a file set is really at the recorded position before anything there is
        // overwritten.
        ok = ok && set[0] == EXFAT_ENTRY_FILE && set[32] == EXFAT_ENTRY_STREAM;
        if (ok) {
            Fdt_PutExfatFields(set, file);
            // The checksum is computed after the fields are in place, since it has to match the
            // new contents.
            PutLe16(set + 2, ExFat_SetChecksum(set, count));
            ok = Fdt_WriteEntries(volume, walk, file->Holder->EntryPos, set, count);
        }
    }
    return ok;
}

bool Fat_UpdateDirEntry(T_DRIVER* volume, T_ATTR* dir)
{
    (void)volume;
    return Fat_WriteEntry(dir);
}

// Takes 11 bytes padded with blanks. An existing label entry is overwritten where it stands;
// otherwise a free one is searched for. On FAT the boot sector is updated only after the root
// entry has been written.
bool Fat_SetVolumeLabel(T_DRIVER* volume, const uint8_t* label11)
{
    const bool exfat = isExfat(volume);
    T_OBJECT_GUARD<T_ATTR> root(Fat_NewRootAttr(volume));
    T_WALK_BOX box;
    T_FDT_WALK* walk = box.Walk;
    bool ok = box.Begin(volume, root.Get(), FDT_FIND_ROOM);
    uint32_t pos = FDT_NO_POS;
    if (ok) {
        uint32_t p = 0;
        while (ok) {
            const int32_t r = Fdt_ReadSet(volume, walk, &p);
            if (r < 0) ok = false;
            if (r <= 0) break;
            // On FAT the attribute must be exactly the volume label bit, so an entry with further
            // bits set is passed over.
            if (walk->Set.Kind == FDT_SET_LABEL && (exfat || walk->Set.Attribute == ATTR_VOLUME_ID)) {
                pos = walk->Set.Start;
                break;
            }
        }
    }
    if (ok && pos == FDT_NO_POS) {
        // No additional entries are needed, so a single free one will do.
        walk->LongCnt = 0;
        pos = Fat_FdtIterate(volume, walk, 0);
        ok = walk->FreePos != FDT_NO_POS && pos == walk->FreePos;
    }
    uint8_t e[32] = {};
    if (ok && exfat) {
        uint32_t n = 11;
        while (n && label11[n - 1] == ' ') --n;
        char16_t wide[12] = {};
        // A label of blanks only has length 0 and skips the conversion; the entry is then written
        // with a character count of 0.
        int32_t got = n ? g_FsLib.fLocalToUni((const char*)label11, n, wide, 11, volume->CodePage) : 0;
        if (got < 0) got = 0;
        e[0] = EXFAT_ENTRY_LABEL;
        e[1] = (uint8_t)(got > 11 ? 11 : got);
        for (uint32_t i = 0; i < e[1]; ++i) PutLe16(e + 2 + 2 * i, wide[i]);
    } else if (ok) {
        g_FsLib.fMemCpy(e, label11, 11);
        e[11] = ATTR_VOLUME_ID;
        // A temporary record serves only to get the current time in entry format.
        T_ATTR stamp{};
        Fat_SetTimes(&stamp);
        PutLe16(e + 22, stamp.ModifyTime);
        PutLe16(e + 24, stamp.ModifyDate);
    }
    if (ok) ok = Fdt_WriteEntries(volume, walk, pos, e, 1);
    if (ok && !exfat) {
        // The boot sector (and the FAT32 backup) carry the label too.
        const bool fat32 = volume->FsInfo->FatType == FAT_TYPE_FAT32;
        uint8_t* boot = (uint8_t*)FSLIB_ALLOC(1u << volume->SecBit);
        ok = boot != nullptr;
        const uint32_t sectors[2] = {0, 6};
        for (uint32_t sector : sectors) {
            if (!ok || (sector == 6 && !fat32)) break;
            ok = Driver_ReadSectors(volume, boot, sector, 1);
            if (ok && sector == 6 && !(boot[510] == 0x55 && boot[511] == 0xAA)) break;   // no backup there
            if (ok) {
                // The label field is at 0x47 in a FAT32 boot sector and at 0x2B in a FAT16 one.
                // The sector was read first, so its other bytes are kept.
                g_FsLib.fMemCpy(boot + (fat32 ? 0x47 : 0x2B), label11, 11);
                ok = Driver_WriteSectors(volume, boot, sector, 1);
            }
        }
        if (boot) FSLIB_FREE(boot);
    }
    return ok;
}
