// The directory walker: the FAT and exFAT entry-set readers, the eight walk kinds, building and
// writing entry sets.
#include "fdt.h"

#include "attr.h"
#include "blink.h"
#include "cluster.h"
#include "exfat_upcase.h"
#include "fat_entry.h"
#include "fat_man.h"
#include "fdt_index.h"
#include "fname.h"
#include "global.h"
#include "le_bytes.h"
#include "string.h"

namespace {

bool isExfat(const T_DRIVER* volume) { return volume->FsInfo->FatType == FAT_TYPE_EXFAT; }

// Extends the current run of free entries. FreePos is set by the first run that reaches LongCnt +
// 1 and then stays put until a walk resets it. With LongCnt 2 and entries 5, 6 and 7 free, the
// third call makes GapLen 3 and FreePos 5.
void noteFree(T_FDT_WALK* walk, uint32_t pos, uint32_t count)
{
    if (walk->Index) FdtIndex_NoteFree(walk->Index, pos, count);
    if (walk->GapLen == 0) walk->GapStart = pos;
    walk->GapLen += count;
    if (walk->FreePos == FDT_NO_POS && walk->GapLen >= walk->LongCnt + 1) walk->FreePos = walk->GapStart;
}

// GapStart is left stale on purpose of this scheme: it counts only while GapLen is above 0, and
// noteFree sets it anew when a run opens.
void noteUsed(T_FDT_WALK* walk) { walk->GapLen = 0; }

// The end of the directory at `pos`: everything from there on is free.
int32_t endAt(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos)
{
    const uint32_t capacity = Fdt_Capacity(volume, walk);
    // With entries left, they all join the open gap. When the directory is full to its last entry
    // and no gap is open, GapStart becomes the end position, so callers that fall back on GapStart
    // still get a usable place.
    if (pos < capacity) noteFree(walk, pos, capacity - pos);
    else if (walk->GapLen == 0) walk->GapStart = pos;
    walk->Status = FDT_STATUS_END;
    return 0;
}

bool allBytes(const uint8_t* e, uint8_t value)
{
    for (int i = 0; i < 32; ++i)
        if (e[i] != value) return false;
    return true;
}

// Byte offsets, inside a long-name entry, of its 13 two-byte characters. They are not contiguous
// because other fields lie between them, so reading and building both go through this table.
const uint8_t kLongCharAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

void fillFromShort(T_DRIVER* volume, T_FDT_SET& s, const uint8_t* e)
{
    for (int i = 0; i < 11; ++i) s.ShortName[i] = e[i];
    s.ShortName[11] = 0;
    s.Attribute = e[11];
    s.CaseByte = e[12];
    s.CreateTime = Le16(e + 14);
    s.CreateDate = Le16(e + 16);
    s.ModifyTime = Le16(e + 22);
    s.ModifyDate = Le16(e + 24);
    s.FirstClus = Fat_EntryCluster(e);
    // The size field is ignored for directories and reported as 0; a directory's extent comes from
    // its cluster chain.
    s.Size = (e[11] & ATTR_DIRECTORY) ? 0 : Le32(e + 28);
    s.ValidLength = s.Size;
    s.NoFatChain = 0;
    // A label has the volume bit set and the directory bit clear; an entry with both bits set
    // counts as a file set.
    s.Kind = (e[11] & (ATTR_DIRECTORY | ATTR_VOLUME_ID)) == ATTR_VOLUME_ID ? FDT_SET_LABEL : FDT_SET_FILE;
    (void)volume;
}

// Gathers long-name entries into Set.Name until a short entry closes the set. The lfn variables
// carry the state of the sequence: where it began, how many entries it has, which number must come
// next and the checksum they share.
int32_t readFatSet(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t* pos)
{
    T_FDT_SET& s = walk->Set;
    uint32_t lfnStart = 0, lfnCount = 0, lfnNext = 0;
    uint8_t lfnSum = 0;
    for (;; ++*pos) {
        const uint32_t p = *pos;
        const uint8_t* e = Fat_SeekFdt(volume, walk, p);
        // A null entry has two meanings: past the last entry, which ends the directory normally,
        // or a failed seek. Only Status tells them apart.
        if (!e) return walk->Status == FDT_STATUS_END ? endAt(volume, walk, p) : -1;
        if (e[0] == 0) return endAt(volume, walk, p);
        if (e[0] == 0xE5) {
            // A deleted entry in the middle breaks a long name, so what was gathered before it
            // must not attach to a later short entry.
            lfnCount = 0;
            noteFree(walk, p, 1);
            continue;
        }
        // This runs before the 0xFF test, so erased entries close the gap and are not offered as
        // room for a new set.
        noteUsed(walk);
        if (allBytes(e, 0xFF)) {   // erased flash
            lfnCount = 0;
            continue;
        }
        if ((e[11] & ATTR_LONG_NAME_MASK) == ATTR_LONG_NAME) {
            const uint32_t n = e[0] & 0x3F;
            // The entry flagged 0x40 comes first on disk and carries the highest number. A name in
            // three entries is stored as 0x43, 2, 1, filling characters 26 to 38, then 13 to 25,
            // then 0 to 12.
            if ((e[0] & 0x40) && n >= 1 && n <= 20) {
                lfnStart = p;
                lfnCount = n;
                lfnSum = e[13];
                // Clears what an earlier set left in the buffer, so the length scan cannot run
                // into old characters.
                for (uint32_t i = 0; i <= FDT_NAME_MAX; ++i) s.Name[i] = 0;
            } else if (!(lfnCount && !(e[0] & 0x40) && n == lfnNext && e[13] == lfnSum)) {
                lfnCount = 0;   // an orphan: skipped
                continue;
            }
            lfnNext = n - 1;
            for (uint32_t i = 0; i < 13; ++i) s.Name[(n - 1) * 13 + i] = (char16_t)Le16(e + kLongCharAt[i]);
            continue;
        }
        fillFromShort(volume, s, e);
        // The long name counts only if the numbers ran down to 1 and its checksum matches the
        // short name that follows. Otherwise the short entry forms a set of its own.
        const bool complete = lfnCount && lfnNext == 0 && Fname_Checksum(e) == lfnSum;
        s.Start = complete ? lfnStart : p;
        // With long entries at 4 and 5 and the short entry at 6, Start is 4 and Count is 3; if the
        // long name is rejected, Start is 6 and Count is 1.
        s.Count = p - s.Start + 1;
        s.HasLong = complete;
        if (complete) {
            // A name that exactly fills its entries, such as one of 13 or 26 characters, has no
            // terminator, so the scan is also bounded by the entry count.
            uint32_t len = 0;
            while (len < lfnCount * 13 && s.Name[len] != 0 && s.Name[len] != 0xFFFF) ++len;
            s.Name[len] = 0;
            s.NameLen = len;
        } else {
            char16_t shortLong[16];
            // Without a usable long name, the name is made from the short one and its case byte.
            // Labels and failed conversions get an empty name.
            if (s.Kind == FDT_SET_LABEL || !Fname_ShortToLong(e, e[12], shortLong, volume->CodePage)) shortLong[0] = 0;
            uint32_t len = 0;
            for (; shortLong[len]; ++len) s.Name[len] = shortLong[len];
            s.Name[len] = 0;
            s.NameLen = len;
        }
        // The return bypasses the loop's own increment, so the position is moved past the short
        // entry here.
        ++*pos;
        return 1;
    }
}

// A set is a file entry, a stream entry and name entries, with the number of secondaries held in
// the file entry. Free entries are those with bit 0x80 clear, whatever type the other bits still
// show.
int32_t readExfatSet(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t* pos)
{
    T_FDT_SET& s = walk->Set;
    for (;;) {
        const uint32_t p = *pos;
        const uint8_t* e = Fat_SeekFdt(volume, walk, p);
        if (!e) return walk->Status == FDT_STATUS_END ? endAt(volume, walk, p) : -1;
        if (e[0] == 0) return endAt(volume, walk, p);
        if (!(e[0] & 0x80)) {
            noteFree(walk, p, 1);
            ++*pos;
            continue;
        }
        noteUsed(walk);
        if (e[0] != EXFAT_ENTRY_FILE) {
            ++*pos;
            if (e[0] >= EXFAT_ENTRY_STREAM) continue;   // a secondary entry outside a set
            s = T_FDT_SET{};
            s.Start = p;
            s.Count = 1;
            s.Kind = e[0] == EXFAT_ENTRY_LABEL ? FDT_SET_LABEL : FDT_SET_OTHER;
            // All ones stands for a value these entries do not have. Such an attribute would also
            // test as a directory, so Kind has to be checked before it is used.
            s.FirstClus = 0xFFFFFFFFu;
            s.Attribute = 0xFFFFFFFFu;
            if (e[0] == EXFAT_ENTRY_LABEL) {
                s.NameLen = e[1] > 11 ? 11 : e[1];
                for (uint32_t i = 0; i < s.NameLen; ++i) s.Name[i] = (char16_t)Le16(e + 2 + 2 * i);
            }
            return 1;
        }
        // Seeking to the secondaries may reuse the sector buffer that e points into, so the file
        // entry is copied before the first of those seeks.
        uint8_t file[32];
        for (int i = 0; i < 32; ++i) file[i] = e[i];
        const uint32_t secondaries = file[1];
        s = T_FDT_SET{};
        // The smallest valid set has one stream entry and one name entry.
        bool ok = secondaries >= 2, haveStream = false;
        uint32_t named = 0;
        for (uint32_t i = 1; ok && i <= secondaries; ++i) {
            const uint8_t* x = Fat_SeekFdt(volume, walk, p + i);
            if (!x) {
                // Running off the end of the directory inside a set makes the set damaged, not the
                // walk failed; any other seek failure stops the walk.
                if (walk->Status != FDT_STATUS_END) return -1;
                ok = false;
                break;
            }
            if (x[0] == EXFAT_ENTRY_STREAM && i == 1) {
                haveStream = true;
                s.NoFatChain = (x[1] & EXFAT_STREAM_NO_FAT_CHAIN) ? 1 : 0;
                // The length is a single byte, so at most 255 characters are taken from the name
                // entries that follow.
                s.NameLen = x[3];
                s.NameHash = Le16(x + 4);
                s.ValidLength = Le64(x + 8);
                s.FirstClus = Le32(x + 20);
                s.Size = Le64(x + 24);
            } else if (x[0] == EXFAT_ENTRY_NAME && haveStream) {
                // Characters only within the stream's name length.
                for (uint32_t k = 0; k < 15 && named < s.NameLen; ++k) s.Name[named++] = (char16_t)Le16(x + 2 + 2 * k);
            } else if (!(x[0] & EXFAT_ENTRY_IN_USE) || x[0] < EXFAT_ENTRY_STREAM) {
                // A free entry or a new primary entry within the announced count means the set is
                // broken. Other secondary types in use are tolerated and stay part of the set's
                // count.
                ok = false;
            }
        }
        if (!ok || !haveStream) {   // a damaged set: its file entry alone is skipped
            // Advancing by one entry keeps a wrong count from hiding valid sets behind it;
            // leftover secondaries are passed over in later rounds.
            ++*pos;
            continue;
        }
        // If the name entries hold fewer characters than the stream entry announced, the length
        // becomes what was really read.
        s.NameLen = named;
        s.Name[named] = 0;
        s.Start = p;
        s.Count = secondaries + 1;
        s.Kind = FDT_SET_FILE;
        s.Attribute = Le16(file + 4);
        s.CreateTime = Le16(file + 8);
        s.CreateDate = Le16(file + 10);
        s.ModifyTime = Le16(file + 12);
        s.ModifyDate = Le16(file + 14);
        *pos = p + s.Count;
        return 1;
    }
}

bool namesEqual(T_DRIVER* volume, const T_FDT_WALK* walk, const T_FDT_SET& s)
{
    if (!isExfat(volume)) {
        // The longer of the two lengths is compared, so a name that is merely the beginning of the
        // other does not match.
        const uint32_t n = walk->NameLen > s.NameLen ? walk->NameLen : s.NameLen;
        return Fname_CompareNoCase(walk->Name, s.Name, n) == 0;
    }
    // Hash and length are cheap to compare and rule out most sets before the up-cased character
    // comparison.
    if (s.NameHash != walk->NameHash || s.NameLen != walk->NameLen) return false;
    for (uint32_t i = 0; i < s.NameLen; ++i)
        if (ExFat_UpCase(walk->Name[i]) != ExFat_UpCase(s.Name[i])) return false;
    return true;
}

bool appendListing(T_DRIVER* volume, T_FDT_WALK* walk)
{
    const T_FDT_SET& s = walk->Set;
    T_FDT_LISTING* r = (T_FDT_LISTING*)FSLIB_ALLOC(sizeof(T_FDT_LISTING));
    if (!r) return false;
    g_FsLib.fMemSet(r, 0, sizeof *r);
    r->CreateTime = s.CreateTime, r->CreateDate = s.CreateDate;
    r->ModifyTime = s.ModifyTime, r->ModifyDate = s.ModifyDate;
    r->FirstClus = s.FirstClus;
    r->Pos = s.Start;
    r->Size = s.Size;
    r->Attribute = s.Attribute;
    // The record was zeroed, so capping the length at 299 leaves a terminator in LongName's 300
    // characters.
    r->NameLen = s.NameLen < 300 ? s.NameLen : 299;
    for (uint32_t i = 0; i < r->NameLen; ++i) r->LongName[i] = s.Name[i];
    r->NameHash = s.NameHash;
    r->NoFatChain = s.NoFatChain;
    if (!isExfat(volume)) for (int i = 0; i < 12; ++i) r->ShortName[i] = s.ShortName[i];
    const bool ok = BLink_Insert(walk->List, r);
    FSLIB_FREE(r);
    if (!ok) return false;
    // The counters change only after the insertion succeeded, so they match the list.
    if (s.Attribute & ATTR_DIRECTORY) ++walk->DirCnt;
    else ++walk->FileCnt;
    return true;
}

// Marks the entries of the set starting at pos as deleted. On FAT the short entry ends the set; on
// exFAT the count in the file entry does.
uint32_t deleteSet(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos)
{
    const bool exfat = isExfat(volume);
    // All ones in left means the set's length is not known yet.
    uint32_t left = 0xFFFFFFFFu, dirty = FDT_SECTOR_EMPTY, p = pos;
    bool ok = true, allWritten = true;
    for (; left; ++p) {
        // A changed sector is written before the seek moves to the next one. The mask test relies
        // on FdtPerSec being a power of two: with 16 entries per sector it fires at 16, 32 and so
        // on.
        if (dirty != FDT_SECTOR_EMPTY && (p & (volume->FsInfo->FdtPerSec - 1)) == 0) {
            if (!Fat_WriteFdt(volume, dirty)) {
                FSLIB_PRINT("FSLib - Fdt_Delete():: Warning: Write fdt(Sec:0x%x) failed!\r\n", dirty);
                allWritten = false;
            }
            dirty = FDT_SECTOR_EMPTY;
        }
        uint8_t* e = Fat_SeekFdt(volume, walk, p);
        if (!e) {
            FSLIB_PRINT("FSLib - Fdt_Delete():: Seek fdt(Sec:0x%x,start:0x%x) failed!\r\n", walk->CurSec, pos);
            ok = false;
            break;
        }
        if (e[0] == 0) {
            FSLIB_PRINT("FSLib - Fdt_Delete()::Abnormal3: come to a zero-fdt! Sec:0x%x, Line:%d\r\n", walk->CurSec, __LINE__);
            break;
        }
        const bool deleted = exfat ? !(e[0] & 0x80) : e[0] == 0xE5;
        if (deleted) {
            FSLIB_PRINT("FSLib - Fdt_Delete()::Warning: come to a E5-fdt, ignore it.Sec:0x%x, Line:%d\r\n", walk->CurSec, __LINE__);
            // Entries already deleted are stepped over without reducing left.
            continue;
        }
        if (exfat) {
            // A file entry with 3 secondaries gives left = 4, which drops to 3 once the file entry
            // itself is cleared. A set that does not begin with a file entry is taken as a single
            // entry.
            if (e[0] == EXFAT_ENTRY_FILE && left == 0xFFFFFFFFu) left = (uint32_t)e[1] + 1;
            else if (left == 0xFFFFFFFFu) left = 1;
            // Only the in-use bit is cleared; the type bits stay in the deleted entry.
            e[0] &= 0x7F;
            --left;
        } else {
            const bool longEntry = (e[11] & ATTR_LONG_NAME_MASK) == ATTR_LONG_NAME;
            e[0] = 0xE5;
            if (!longEntry) left = 0;
        }
        dirty = walk->CurSec;
    }
    if (dirty != FDT_SECTOR_EMPTY && !Fat_WriteFdt(volume, dirty)) {
        FSLIB_PRINT("FSLib - Fdt_Delete()::Fat_WriteFdt(Sec:0x%x) last one failed! Line:%d\r\n", dirty, __LINE__);
        ok = false;
    }
    // On each way out of the loop p is one past the last entry handled, so the index is given the
    // half-open range from pos to p, along with whether all of it reached the disk.
    FdtIndex_NoteDelete(volume, walk, pos, p, ok && allWritten);
    walk->Status = ok ? FDT_STATUS_FOUND : FDT_STATUS_ERROR;
    return ok ? 1 : FDT_STATUS_ERROR;
}

// Reads sets from `pos` until a gap of LongCnt + 1 free entries or the end of the directory.
bool scanForRoom(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos)
{
    walk->FreePos = FDT_NO_POS;
    walk->GapLen = 0;
    for (;;) {
        // The sets themselves are not looked at. The call matters for its side effect: the readers
        // report free entries, and that is what sets FreePos.
        const int32_t r = Fdt_ReadSet(volume, walk, &pos);
        if (r < 0) {
            FSLIB_PRINT("FSLib - Fdt_GetSpace():: Seek fdt(start:0x%x) failed!\r\n", pos);
            return false;
        }
        if (r == 0 || walk->FreePos != FDT_NO_POS) return true;
    }
}

// Room for a set of LongCnt + 1 entries from `pos` on: the first gap that large, else the free
// entries at the directory's end with as many clusters added as they lack.
uint32_t findRoom(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos)
{
    const T_FDT_INDEX* index = FdtIndex_Entries(volume, walk);
    // The index can answer only for positions at or after the one it starts from; an earlier
    // position needs a scan of the directory.
    if (index && pos >= FdtIndex_From(index)) FdtIndex_Room(index, pos, walk->LongCnt + 1, walk);
    else if (!scanForRoom(volume, walk, pos)) return FDT_STATUS_ERROR;
    if (walk->FreePos != FDT_NO_POS) return walk->FreePos;
    const uint32_t perClus = 1u << volume->FsInfo->FdtPerClusBit;
    // The gap left open at the directory's end runs straight on into added clusters. Needing 21
    // entries with 3 free and 16 per cluster, the gap grows to 19 and then 35, so two clusters are
    // added.
    while (walk->GapLen < walk->LongCnt + 1) {
        if (!Fat_GrowDir(volume, walk)) {
            FSLIB_PRINT("FSLib - Fdt_GetSpace():: no space!\r\n");
            return FDT_STATUS_ERROR;
        }
        // With no free tail to extend, the room starts at the first entry of the cluster just
        // added.
        if (walk->GapLen == 0) walk->GapStart = Fdt_Capacity(volume, walk) - perClus;
        walk->GapLen += perClus;
    }
    walk->FreePos = walk->GapStart;
    return walk->FreePos;
}

// A set found: the walk and its record tell where it is and what it holds.
uint32_t foundSet(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos)
{
    const T_FDT_SET& s = walk->Set;
    walk->Status = FDT_STATUS_FOUND;
    walk->SetStart = s.Start;
    // SetEnd is exclusive, one past the set's last entry.
    walk->SetEnd = s.Start + s.Count;
    walk->Pos = pos;
    if (walk->Attr && !Fdt_SetToAttr(volume, &s, walk->Attr)) return FDT_STATUS_ERROR;
    if (walk->Attr) {
        walk->Attr->Parent = walk->Dir->FirstClus;
        // For a directory stored without FAT links, the cluster count of its chain is kept with
        // the found object; -1 marks a directory with ordinary links.
        walk->Attr->Marker3 = walk->Dir->NoFatChain ? (int32_t)walk->Dir->Holder->Chain->Count : -1;
    }
    // Returns 1 for a directory and 0 for a file, so 0 is a successful answer here.
    return (s.Attribute & ATTR_DIRECTORY) ? 1 : 0;
}

// Kinds 2 and 3 from the directory's index: only the sets whose names hash like the searched
// name are read, and the tail rule runs over the kept short names. False when the index cannot
// answer (the directory is then read set by set).
bool fromIndex(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos, uint32_t* result)
{
    if (walk->Kind != FDT_FIND_NAME && walk->Kind != FDT_TAILS) return false;
    const T_FDT_INDEX* index = FdtIndex_Entries(volume, walk);
    // The index must begin exactly where the walk does, or the two would cover different sets.
    if (!index || FdtIndex_From(index) != pos) return false;
    if (walk->Kind == FDT_TAILS) {
        if (FdtIndex_Tails(index, pos, walk->ShortName, &walk->Tail)) walk->Changed = true;
    } else {
        const uint32_t hash = FdtIndex_NameHash(walk->Name, walk->NameLen);
        // Different names can share a hash, so the search goes on from the entry after each
        // candidate until a name really matches.
        for (uint32_t at = FdtIndex_NextNamed(index, hash, pos); at != FDT_NO_POS; at = FdtIndex_NextNamed(index, hash, at + 1)) {
            uint32_t next = at;
            const int32_t r = Fdt_ReadSet(volume, walk, &next);
            if (r < 0) {
                walk->Status = FDT_STATUS_ERROR;
                *result = FDT_STATUS_ERROR;
                return true;
            }
            if (r == 0 || walk->Set.Start != at) {   // not what the index holds: never trust it again
                FdtIndex_Drop(volume, walk->Dir->FirstClus);
                return false;
            }
            if (walk->Set.Kind == FDT_SET_FILE && namesEqual(volume, walk, walk->Set)) {
                *result = foundSet(volume, walk, next);
                return true;
            }
        }
        // A name that was not found is often about to be created, so the walk also reports where a
        // set of LongCnt + 1 entries would go, as the full scan does.
        FdtIndex_Room(index, pos, walk->LongCnt + 1, walk);
        if (walk->FreePos == FDT_NO_POS) walk->FreePos = walk->GapStart;
    }
    walk->Status = FDT_STATUS_END;
    *result = FDT_STATUS_ERROR;
    return true;
}

}  // namespace

// Returns 1 with the set in walk->Set and pos just past it, 0 at the end of the directory, and a
// negative value when a seek fails. Free entries met on the way are reported to the walk's gap
// fields.
int32_t Fdt_ReadSet(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t* pos)
{
    return isExfat(volume) ? readExfatSet(volume, walk, pos) : readFatSet(volume, walk, pos);
}

// Owns a zeroed walk on the heap. A failed allocation leaves Walk null, which Begin turns into
// false, so Begin's result must be checked before Walk is used.
T_WALK_BOX::T_WALK_BOX() : Walk((T_FDT_WALK*)FSLIB_ALLOC(sizeof(T_FDT_WALK)))
{
    if (Walk) g_FsLib.fMemSet(Walk, 0, sizeof *Walk);
}

T_WALK_BOX::~T_WALK_BOX()
{
    if (Walk) FSLIB_FREE(Walk);
}

bool T_WALK_BOX::Begin(T_DRIVER* volume, T_ATTR* dir, uint8_t kind) { return Walk && dir && Fdt_BeginWalk(volume, Walk, dir, kind); }

// Prepares a walk and makes sure the directory's whole cluster chain is loaded, so it has to
// succeed before Fat_FdtIterate. Status starts as an error until a walk sets another outcome.
bool Fdt_BeginWalk(T_DRIVER* volume, T_FDT_WALK* walk, T_ATTR* dir, uint8_t kind)
{
    walk->Kind = kind;
    walk->Status = FDT_STATUS_ERROR;
    walk->Dir = dir;
    walk->FreePos = FDT_NO_POS;
    walk->GapLen = walk->GapStart = 0;
    // The chain this library keeps up to date for a FAT directory, else read afresh: another
    // open object may have grown it.
    if (FdtIndex_LoadChain(volume, dir)) return true;
    T_CLUSTER* chain = dir->Holder->Chain;
    Cluster_Reset(chain);
    chain->Complete = 0;
    if (!Fat_LoadWholeChain(dir)) return false;
    // The chain is kept for later walks only after it loaded completely.
    FdtIndex_KeepChain(volume, dir);
    return true;
}

// Runs the walk from the entry position in argument. The result is a position for FDT_FIND_ROOM, 1
// for a write or delete, and 1 or 0 for a directory or file found. FDT_STATUS_ERROR is returned
// both for failure and for nothing found; Status is FDT_STATUS_END in the latter case.
uint32_t Fat_FdtIterate(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t argument)
{
    const bool exfat = isExfat(volume);
    uint32_t pos = argument;
    // Writing and deleting are given exact positions and must not be shifted. A directory whose
    // FirstClus is 0 is also read from its first entry.
    if (!exfat && walk->Dir->FirstClus != 0 && pos < 2 && walk->Kind != FDT_WRITE_SET && walk->Kind != FDT_DELETE)
        pos = 2;   // past "." and ".."
    switch (walk->Kind) {
    case FDT_FIND_ROOM:
        return findRoom(volume, walk, pos);
    case FDT_WRITE_SET: {
        // Room for the largest FAT set, 20 long entries and a short one. An exFAT name of 255
        // characters needs less: 17 name entries plus 2.
        uint8_t entries[21 * 32];
        const uint32_t count = Fdt_BuildSet(volume, walk->Attr, entries);
        if (!count || !Fdt_WriteEntries(volume, walk, pos, entries, count)) {
            FSLIB_PRINT("FSLib - Fat_FdtIterate():: Fat_FdtSetName(Name:%s) failed!\r\n", (const char*)walk->Attr->ShortName);
            walk->Status = FDT_STATUS_ERROR;
            return FDT_STATUS_ERROR;
        }
        walk->Status = FDT_STATUS_FOUND;
        return 1;
    }
    case FDT_DELETE:
        return deleteSet(volume, walk, pos);
    default:
        break;
    }
    uint32_t answer = FDT_STATUS_ERROR;
    if (fromIndex(volume, walk, pos, &answer)) return answer;
    // An index attempt that gave up may have read sets and moved the gap fields, so the full scan
    // starts them afresh.
    walk->FreePos = FDT_NO_POS;
    walk->GapLen = 0;
    for (;;) {
        const uint32_t at = pos;
        const int32_t r = Fdt_ReadSet(volume, walk, &pos);
        if (r < 0) {
            walk->Status = FDT_STATUS_ERROR;
            return FDT_STATUS_ERROR;
        }
        if (r == 0) break;
        const T_FDT_SET& s = walk->Set;
        bool found = false;
        switch (walk->Kind) {
        case FDT_FIND_ID: found = s.Kind == FDT_SET_FILE && s.FirstClus == walk->WantedId; break;
        case FDT_FIND_NAME: found = s.Kind == FDT_SET_FILE && namesEqual(volume, walk, s); break;
        // The reader skips free and damaged entries, so a set that starts later than the requested
        // position is not the one asked for.
        case FDT_READ_SET: found = s.Kind == FDT_SET_FILE && s.Start == at; break;
        case FDT_TAILS:
            if (!exfat && s.Kind == FDT_SET_FILE && Fname_Tail(s.ShortName, walk->ShortName, &walk->Tail)) walk->Changed = true;
            break;
        case FDT_LIST:
            if (s.Kind == FDT_SET_FILE && !appendListing(volume, walk)) {
                FSLIB_PRINT("FSLib - File_DirsFileInfo()::BLink_Insert failed!\r\n");
                walk->Status = FDT_STATUS_ERROR;
                return FDT_STATUS_ERROR;
            }
            break;
        }
        if (found) return foundSet(volume, walk, pos);
        if (walk->Kind == FDT_READ_SET) break;
    }
    // If no gap was large enough, a scan that reached the end reports its last gap, or the
    // directory's end, as the place where a new set could begin.
    if (walk->FreePos == FDT_NO_POS) walk->FreePos = walk->GapStart;
    walk->Status = FDT_STATUS_END;
    return FDT_STATUS_ERROR;
}

// Builds the complete set in out, which must hold 21 entries of 32 bytes, and returns the number
// of entries used. 0 means the name does not fit the format.
uint32_t Fdt_BuildSet(T_DRIVER* volume, const T_ATTR* attr, uint8_t* out)
{
    const char16_t* name = attr->LongName ? String_Chars(attr->LongName) : nullptr;
    const uint32_t len = name ? Wchar_Length(name) : 0;
    g_FsLib.fMemSet(out, 0, 21 * 32);
    if (!isExfat(volume)) {
        // Rounds up to whole entries of 13 characters: 13 characters take one entry, 14 take two.
        const uint32_t longs = attr->NeedLong ? (len + 12) / 13 : 0;
        if (longs > 20) return 0;
        const uint8_t sum = Fname_Checksum(attr->ShortName);
        // Entries are laid down with the highest number first, the order readFatSet expects.
        for (uint32_t k = longs; k >= 1; --k) {
            uint8_t* e = out + (longs - k) * 32;
            e[0] = (uint8_t)(k | (k == longs ? 0x40 : 0));
            e[11] = ATTR_LONG_NAME;
            e[13] = sum;
            for (uint32_t i = 0; i < 13; ++i) {
                const uint32_t at = (k - 1) * 13 + i;
                // One zero follows the last character and 0xFFFF pads the rest. For 14 characters,
                // the entry numbered 2 holds one character, the zero and eleven pads; 13
                // characters fill their entry with neither.
                const uint16_t c = at < len ? name[at] : at == len ? 0 : 0xFFFF;
                PutLe16(e + kLongCharAt[i], c);
            }
        }
        Fat_FillShortEntry(out + longs * 32, attr);
        return longs + 1;
    }
    if (len == 0 || len > EXFAT_NAME_MAX) return 0;
    // Each name entry holds 15 characters: 16 characters need 2 name entries, so the set has 4
    // entries and announces 3 secondaries.
    const uint32_t names = (len + 14) / 15;
    const uint32_t count = names + 2;
    out[0] = EXFAT_ENTRY_FILE;
    out[1] = (uint8_t)(count - 1);
    uint8_t* st = out + 32;
    st[0] = EXFAT_ENTRY_STREAM;
    st[3] = (uint8_t)len;
    PutLe16(st + 4, ExFat_NameHash(name, len));
    Fdt_PutExfatFields(out, attr);
    for (uint32_t n = 0; n < names; ++n) {
        uint8_t* e = out + (2 + n) * 32;
        e[0] = EXFAT_ENTRY_NAME;
        for (uint32_t i = 0; i < 15 && n * 15 + i < len; ++i) PutLe16(e + 2 + 2 * i, name[n * 15 + i]);
    }
    // The checksum covers the whole set, so it is computed after every other field is in place.
    PutLe16(out + 2, ExFat_SetChecksum(out, count));
    return count;
}

// Fills the fields that come from the object's attributes into a file entry and the stream entry
// right after it. Name, counts and checksum are untouched, so the caller has to recompute the set
// checksum afterwards.
void Fdt_PutExfatFields(uint8_t* set, const T_ATTR* attr)
{
    // An attribute of 0 is stored as the archive attribute.
    PutLe16(set + 4, attr->Attribute ? attr->Attribute : ATTR_ARCHIVE);
    PutLe16(set + 8, attr->CreateTime);
    PutLe16(set + 10, attr->CreateDate);
    PutLe16(set + 12, attr->ModifyTime);
    PutLe16(set + 14, attr->ModifyDate);
    PutLe16(set + 16, attr->ModifyTime);
    PutLe16(set + 18, attr->ModifyDate);
    // UTC offsets left 0 ("not valid"): the timestamps are local time.
    uint8_t* st = set + 32;
    st[1] = (uint8_t)(EXFAT_STREAM_ALLOC_POSSIBLE | (attr->NoFatChain ? EXFAT_STREAM_NO_FAT_CHAIN : 0));
    PutLe64(st + 8, attr->Size);
    PutLe32(st + 20, attr->FirstClus);
    PutLe64(st + 24, attr->Size);
}

namespace {

// Copies prepared entries over those at pos, which must already exist in the directory. On false,
// sectors before the failing one may already be written.
bool writeEntries(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos, const uint8_t* entries, uint32_t count)
{
    uint32_t dirty = FDT_SECTOR_EMPTY;
    for (uint32_t i = 0; i < count; ++i) {
        // A sector is written through before the walk leaves it (its buffer may be reused).
        if (dirty != FDT_SECTOR_EMPTY && ((pos + i) & (volume->FsInfo->FdtPerSec - 1)) == 0) {
            if (!Fat_WriteFdt(volume, dirty)) {
                FSLIB_PRINT("FSLib - Fdt_SetName():: Write fdt(Sec:0x%x) failed!\r\n", dirty);
                return false;
            }
            dirty = FDT_SECTOR_EMPTY;
        }
        uint8_t* e = Fat_SeekFdt(volume, walk, pos + i);
        if (!e) {
            FSLIB_PRINT("FSLib - Fdt_SetName():: Seek fdt(start:0x%x) failed!\r\n", pos);
            return false;
        }
        g_FsLib.fMemCpy(e, entries + i * 32, 32);
        dirty = walk->CurSec;
    }
    if (dirty != FDT_SECTOR_EMPTY && !Fat_WriteFdt(volume, dirty)) {
        FSLIB_PRINT("FSLib - Fdt_SetNameAttr():: Fat_WriteFdt Last time failed! Sec:0x%x, Line:%d\r\n", dirty, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

bool Fdt_WriteEntries(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos, const uint8_t* entries, uint32_t count)
{
    const bool ok = writeEntries(volume, walk, pos, entries, count);
    // The index is told about failed writes too, since part of the set may have reached the disk.
    FdtIndex_NoteWrite(volume, walk, pos, count, ok);
    return ok;
}

bool Fdt_SetToAttr(T_DRIVER* volume, const T_FDT_SET* s, T_ATTR* attr)
{
    // The new name is made before anything in attr changes, so a failed allocation leaves the
    // object and its old name as they were.
    T_STRING* name = String_FromWide(s->Name, s->NameLen);
    if (!name) return false;
    if (attr->LongName) String_Free(attr->LongName);
    attr->LongName = name;
    for (int i = 0; i < 12; ++i) attr->ShortName[i] = s->ShortName[i];
    // exFAT sets have no short name; the field is filled with blanks in place of the 11 name
    // bytes.
    if (isExfat(volume)) for (int i = 0; i < 11; ++i) attr->ShortName[i] = ' ';
    attr->Attribute = s->Attribute;
    attr->FirstClus = s->FirstClus;
    attr->Size = s->Size;
    attr->ValidLength = s->ValidLength;
    attr->CreateTime = s->CreateTime, attr->CreateDate = s->CreateDate;
    attr->ModifyTime = s->ModifyTime, attr->ModifyDate = s->ModifyDate;
    attr->CaseByte = s->CaseByte;
    attr->NoFatChain = s->NoFatChain;
    attr->NeedLong = isExfat(volume) ? 1 : s->HasLong;
    // Counts the entries besides one: the long entries on FAT, the secondaries on exFAT.
    attr->LongEntryCnt = s->Count - 1;
    attr->EntryExists = 1;
    attr->Marker1 = attr->Marker2 = (s->Attribute & ATTR_DIRECTORY) ? -1 : 0;
    attr->Holder->EntryPos = s->Start;
    T_CLUSTER* chain = attr->Holder->Chain;
    // The cached chain may describe whatever the object referred to before, so it is dropped
    // before the new first cluster is used.
    Cluster_Reset(chain);
    chain->Complete = 0;
    // A chain without FAT links spans what the entry's size says now: taken before a write
    // grows the size in memory, or the grown size would claim clusters the file never got.
    if (attr->NoFatChain && attr->FirstClus) Fat_LoadChain(attr, 0);
    return true;
}
