// Directory indexes: building one by a walk, the walker's queries, and following the changes this
// library makes to a directory.
#include "fdt_index.h"

#include <algorithm>

#include "attr.h"
#include "cluster.h"
#include "fdt.h"
#include "fname.h"
#include "global.h"

namespace {

constexpr uint32_t kMaxIndexes = 8;    // directories kept per volume
constexpr uint32_t kChainRoom = 64;    // bytes of run room of a kept chain at first

bool isFat(const T_DRIVER* volume) { return volume->FsInfo->FatType != FAT_TYPE_EXFAT; }

// A directory known by its first cluster; the root's records say 0.
uint32_t keyOf(const T_DRIVER* volume, uint32_t firstClus)
{
    if (firstClus) return firstClus;
    return volume->FsInfo->FatType == FAT_TYPE_FAT32 ? volume->FsInfo->RootClus : 0;
}

uint32_t keyOf(const T_DRIVER* volume, const T_ATTR* dir) { return keyOf(volume, dir->FirstClus); }

// A growable array of plain records in library memory; all zero is an empty one.
template <class T>
struct T_ARRAY {
    T* Items;
    uint32_t Count;
    uint32_t Room;

    bool Insert(uint32_t at, const T& item)
    {
        if (Count == Room) {
            const uint32_t room = Room ? Room * 2 : 32;
            T* grown = (T*)FSLIB_ALLOC(room * sizeof(T));
            if (!grown) return false;
            if (Count) g_FsLib.fMemCpy(grown, Items, Count * sizeof(T));
            if (Items) FSLIB_FREE(Items);
            Items = grown;
            Room = room;
        }
        if (at < Count) g_FsLib.fMemMov(Items + at + 1, Items + at, (Count - at) * sizeof(T));
        Items[at] = item;
        ++Count;
        return true;
    }
    bool Append(const T& item) { return Insert(Count, item); }
    void Remove(uint32_t at)
    {
        --Count;
        if (at < Count) g_FsLib.fMemMov(Items + at, Items + at + 1, (Count - at) * sizeof(T));
    }
    void Free()
    {
        if (Items) FSLIB_FREE(Items);
        Items = nullptr;
        Count = Room = 0;
    }
    // First index whose item is not before `key` (the items are sorted by `before`).
    template <class K, class B>
    uint32_t LowerBound(const K& key, B before) const
    {
        uint32_t lo = 0, hi = Count;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (before(Items[mid], key)) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }
};

struct T_SET {
    uint32_t Start;
    uint32_t Count;
    uint32_t Hash;        // file sets: FdtIndex_NameHash of the name
    uint8_t Short[11];
    uint8_t IsFile;       // a file or folder (not a volume label)
};

struct T_NAME {
    uint32_t Hash;
    uint32_t Start;
};

struct T_RUN {
    uint32_t Start;
    uint32_t Count;
};

}  // namespace

struct T_FDT_INDEX {
    T_FDT_INDEX* Next;        // the volume's indexes, the one used last first
    uint32_t Dir;             // the directory's first cluster (the FAT32 root: RootClus)
    T_CLUSTER* Chain;         // its chain as read from the FAT, kept up to date
    uint8_t Built;            // the entries below are known
    uint8_t Failed;           // building them ran out of memory
    uint32_t From;            // position the building walk started at
    uint32_t Capacity;        // entries the directory holds
    uint32_t End;             // its first zero entry (where a walk ends), or Capacity
    T_ARRAY<T_SET> Sets;      // every set, by position
    T_ARRAY<T_NAME> Names;    // the file sets by name hash, then position
    T_ARRAY<T_RUN> Gaps;      // free entries (deleted, and from End on) by position, as maximal runs
};

namespace {

bool setBefore(const T_SET& s, uint32_t pos) { return s.Start < pos; }

bool nameBefore(const T_NAME& a, const T_NAME& b) { return a.Hash != b.Hash ? a.Hash < b.Hash : a.Start < b.Start; }

void clearEntries(T_FDT_INDEX* index)
{
    index->Sets.Free();
    index->Names.Free();
    index->Gaps.Free();
    index->Built = index->Failed = 0;
}

void destroy(T_FDT_INDEX* index)
{
    clearEntries(index);
    Cluster_Free(index->Chain);
    FSLIB_FREE(index);
}

void forget(T_DRIVER* volume, T_FDT_INDEX* index)
{
    T_FDT_INDEX** link = &volume->DirIndexes;
    while (*link != index) link = &(*link)->Next;
    *link = index->Next;
    destroy(index);
}

// The index of a directory, made the most recently used; none when not kept.
T_FDT_INDEX* find(T_DRIVER* volume, uint32_t dir)
{
    for (T_FDT_INDEX** link = &volume->DirIndexes; *link; link = &(*link)->Next) {
        T_FDT_INDEX* index = *link;
        if (index->Dir != dir) continue;
        *link = index->Next;
        index->Next = volume->DirIndexes;
        volume->DirIndexes = index;
        return index;
    }
    return nullptr;
}

// A new index holding a copy of the directory's chain and no entries; the least recently used
// index goes when too many are kept.
T_FDT_INDEX* create(T_DRIVER* volume, uint32_t dir, const T_CLUSTER* chain)
{
    T_FDT_INDEX* index = (T_FDT_INDEX*)FSLIB_ALLOC(sizeof(T_FDT_INDEX));
    if (!index) return nullptr;
    index->Chain = Cluster_Create(kChainRoom);
    if (!index->Chain || !Cluster_Copy(index->Chain, chain)) {
        if (index->Chain) Cluster_Free(index->Chain);
        FSLIB_FREE(index);
        return nullptr;
    }
    index->Dir = dir;
    index->Next = volume->DirIndexes;
    volume->DirIndexes = index;
    uint32_t kept = 0;
    for (T_FDT_INDEX** link = &volume->DirIndexes; *link;) {
        if (++kept <= kMaxIndexes) {
            link = &(*link)->Next;
            continue;
        }
        T_FDT_INDEX* old = *link;
        *link = old->Next;
        destroy(old);
    }
    return index;
}

// The built index of the walk's directory; none when there is none.
T_FDT_INDEX* builtFor(T_DRIVER* volume, const T_FDT_WALK* walk)
{
    if (!isFat(volume)) return nullptr;
    T_FDT_INDEX* index = find(volume, keyOf(volume, walk->Dir));
    return index && index->Built ? index : nullptr;
}

T_SET setOf(const T_FDT_SET& s)
{
    T_SET set{};
    set.Start = s.Start;
    set.Count = s.Count;
    set.IsFile = s.Kind == FDT_SET_FILE;
    set.Hash = set.IsFile ? FdtIndex_NameHash(s.Name, s.NameLen) : 0;
    for (int i = 0; i < 11; ++i) set.Short[i] = s.ShortName[i];
    return set;
}

bool addSet(T_FDT_INDEX* index, const T_FDT_SET& s)
{
    const T_SET set = setOf(s);
    const uint32_t at = index->Sets.LowerBound(set.Start, setBefore);
    if (!index->Sets.Insert(at, set)) return false;
    if (!set.IsFile) return true;
    const T_NAME name{set.Hash, set.Start};
    if (index->Names.Insert(index->Names.LowerBound(name, nameBefore), name)) return true;
    index->Sets.Remove(at);
    return false;
}

void removeSetAt(T_FDT_INDEX* index, uint32_t at)
{
    const T_SET set = index->Sets.Items[at];
    index->Sets.Remove(at);
    if (!set.IsFile) return;
    const T_NAME name{set.Hash, set.Start};
    const uint32_t n = index->Names.LowerBound(name, nameBefore);
    if (n < index->Names.Count && index->Names.Items[n].Start == set.Start) index->Names.Remove(n);
}

// Adds the free entries [start, start + count), merged with the runs they touch.
bool addFree(T_FDT_INDEX* index, uint32_t start, uint32_t count)
{
    T_ARRAY<T_RUN>& runs = index->Gaps;
    uint32_t end = start + count;
    const uint32_t at = runs.LowerBound(start, [](const T_RUN& r, uint32_t pos) { return r.Start + r.Count < pos; });
    while (at < runs.Count && runs.Items[at].Start <= end) {
        const T_RUN r = runs.Items[at];
        if (r.Start < start) start = r.Start;
        if (r.Start + r.Count > end) end = r.Start + r.Count;
        runs.Remove(at);
    }
    return runs.Insert(at, T_RUN{start, end - start});
}

// Takes the entries [start, start + count) out of the free runs.
bool takeFree(T_FDT_INDEX* index, uint32_t start, uint32_t count)
{
    T_ARRAY<T_RUN>& runs = index->Gaps;
    const uint32_t end = start + count;
    uint32_t at = runs.LowerBound(start, [](const T_RUN& r, uint32_t pos) { return r.Start + r.Count <= pos; });
    while (at < runs.Count && runs.Items[at].Start < end) {
        T_RUN& r = runs.Items[at];
        const uint32_t rEnd = r.Start + r.Count;
        if (r.Start < start) {
            r.Count = start - r.Start;
            if (rEnd > end) return runs.Insert(at + 1, T_RUN{end, rEnd - end});
            ++at;
        } else if (rEnd > end) {
            r = T_RUN{end, rEnd - end};
            break;
        } else {
            runs.Remove(at);
        }
    }
    return true;
}

// Builds the entries of an index by a walk over the whole directory (the walk's chain loaded).
bool build(T_DRIVER* volume, T_FDT_INDEX* index, T_ATTR* dir)
{
    T_WALK_BOX box;
    T_FDT_WALK* scan = box.Walk;
    if (!scan) return false;
    scan->Kind = FDT_LIST;
    scan->Dir = dir;
    scan->FreePos = FDT_NO_POS;
    scan->Index = index;
    clearEntries(index);
    index->From = dir->FirstClus != 0 ? 2 : 0;   // where the walker starts: past "." and ".."
    index->Capacity = Fdt_Capacity(volume, scan);
    uint32_t pos = index->From;
    for (;;) {
        const int32_t r = Fdt_ReadSet(volume, scan, &pos);
        if (r < 0) break;
        if (r == 0) {
            index->End = pos;
            if (index->Failed) break;
            std::sort(index->Names.Items, index->Names.Items + index->Names.Count, nameBefore);
            index->Built = 1;
            return true;
        }
        const T_SET set = setOf(scan->Set);
        // Names in position order first, sorted by hash at the end.
        if (!index->Sets.Append(set) || (set.IsFile && !index->Names.Append(T_NAME{set.Hash, set.Start}))) break;
    }
    clearEntries(index);
    return false;
}

}  // namespace

bool FdtIndex_LoadChain(T_DRIVER* volume, T_ATTR* dir)
{
    if (!isFat(volume) || !(dir->Attribute & ATTR_DIRECTORY)) return false;
    T_FDT_INDEX* index = find(volume, keyOf(volume, dir));
    return index && Cluster_Copy(dir->Holder->Chain, index->Chain);
}

void FdtIndex_KeepChain(T_DRIVER* volume, const T_ATTR* dir)
{
    if (!isFat(volume) || !(dir->Attribute & ATTR_DIRECTORY)) return;
    const uint32_t key = keyOf(volume, dir);
    if (T_FDT_INDEX* stale = find(volume, key)) forget(volume, stale);
    create(volume, key, dir->Holder->Chain);
}

T_FDT_INDEX* FdtIndex_Entries(T_DRIVER* volume, T_FDT_WALK* walk)
{
    if (!isFat(volume) || !(walk->Dir->Attribute & ATTR_DIRECTORY)) return nullptr;
    const uint32_t key = keyOf(volume, walk->Dir);
    T_FDT_INDEX* index = find(volume, key);
    if (!index) index = create(volume, key, walk->Dir->Holder->Chain);
    if (!index) return nullptr;
    // An index made for a directory of another size than the walk's is built again.
    if (index->Built && index->Capacity == Fdt_Capacity(volume, walk)) return index;
    if (!Cluster_Copy(index->Chain, walk->Dir->Holder->Chain) || !build(volume, index, walk->Dir)) {
        forget(volume, index);
        return nullptr;
    }
    return index;
}

uint32_t FdtIndex_From(const T_FDT_INDEX* index) { return index->From; }

uint32_t FdtIndex_NameHash(const char16_t* name, uint32_t length)
{
    uint32_t n = 0;
    while (n < length && name[n] != 0 && name[n] != u'/' && name[n] != u'\\') ++n;
    while (n && (name[n - 1] == u'.' || name[n - 1] == u' ')) --n;
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) {
        const char16_t c = name[i] >= u'a' && name[i] <= u'z' ? (char16_t)(name[i] - 32) : name[i];
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

uint32_t FdtIndex_NextNamed(const T_FDT_INDEX* index, uint32_t hash, uint32_t from)
{
    const T_NAME key{hash, from};
    const uint32_t at = index->Names.LowerBound(key, nameBefore);
    return at < index->Names.Count && index->Names.Items[at].Hash == hash ? index->Names.Items[at].Start : FDT_NO_POS;
}

bool FdtIndex_Tails(const T_FDT_INDEX* index, uint32_t from, uint8_t* candidate, T_FNAME_TAIL* state)
{
    bool changed = false;
    for (uint32_t i = index->Sets.LowerBound(from, setBefore); i < index->Sets.Count; ++i) {
        const T_SET& set = index->Sets.Items[i];
        if (set.IsFile && Fname_Tail(set.Short, candidate, state)) changed = true;
    }
    return changed;
}

void FdtIndex_Room(const T_FDT_INDEX* index, uint32_t from, uint32_t need, T_FDT_WALK* walk)
{
    walk->FreePos = FDT_NO_POS;
    walk->GapStart = index->Capacity;
    walk->GapLen = 0;
    const T_ARRAY<T_RUN>& runs = index->Gaps;
    for (uint32_t i = runs.LowerBound(from, [](const T_RUN& r, uint32_t pos) { return r.Start + r.Count <= pos; });
         i < runs.Count; ++i) {
        const uint32_t start = runs.Items[i].Start > from ? runs.Items[i].Start : from;
        const uint32_t end = runs.Items[i].Start + runs.Items[i].Count;
        if (end - start >= need) {
            walk->FreePos = walk->GapStart = start;
            walk->GapLen = end - start;
            return;
        }
        if (end == index->Capacity) {
            walk->GapStart = start;
            walk->GapLen = end - start;
        }
    }
}

void FdtIndex_NoteFree(T_FDT_INDEX* index, uint32_t pos, uint32_t count)
{
    if (!index->Failed && !addFree(index, pos, count)) index->Failed = 1;
}

void FdtIndex_NoteWrite(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t pos, uint32_t count, bool ok)
{
    T_FDT_INDEX* index = builtFor(volume, walk);
    if (!index) return;
    const uint32_t end = pos + count;
    ok = ok && count && index->Capacity == Fdt_Capacity(volume, walk) && pos >= index->From && pos <= index->End &&
         end <= index->Capacity;
    // The sets written over go; one written over in part would read differently now.
    const uint32_t at = index->Sets.LowerBound(pos, setBefore);
    if (ok && at > 0) ok = index->Sets.Items[at - 1].Start + index->Sets.Items[at - 1].Count <= pos;
    while (ok && at < index->Sets.Count && index->Sets.Items[at].Start < end) {
        ok = index->Sets.Items[at].Start + index->Sets.Items[at].Count <= end;
        if (ok) removeSetAt(index, at);
    }
    T_WALK_BOX box;
    T_FDT_WALK* scan = box.Walk;
    ok = ok && scan;
    if (ok) {
        scan->Kind = FDT_READ_SET;
        scan->Dir = walk->Dir;
        scan->FreePos = FDT_NO_POS;
        // A long-name entry in use right before the set could read as part of it.
        if (pos > index->From) {
            const uint8_t* e = Fat_SeekFdt(volume, scan, pos - 1);
            ok = e && (e[0] == 0xE5 || e[0] == 0 || (e[11] & ATTR_LONG_NAME_MASK) != ATTR_LONG_NAME);
        }
    }
    // The set as a walk reads it back.
    uint32_t next = pos;
    ok = ok && Fdt_ReadSet(volume, scan, &next) == 1 && scan->Set.Start == pos && next == end;
    ok = ok && addSet(index, scan->Set) && takeFree(index, pos, count);
    if (ok && end > index->End) {
        // The end mark was written over: the directory now ends at the next zero entry.
        if (end < index->Capacity) {
            const uint8_t* e = Fat_SeekFdt(volume, scan, end);
            ok = e && e[0] == 0;
        }
        index->End = end;
    }
    if (!ok) forget(volume, index);
}

void FdtIndex_NoteDelete(T_DRIVER* volume, T_FDT_WALK* walk, uint32_t first, uint32_t end, bool ok)
{
    T_FDT_INDEX* index = builtFor(volume, walk);
    if (!index) return;
    const uint32_t at = index->Sets.LowerBound(first, setBefore);
    ok = ok && at < index->Sets.Count && index->Sets.Items[at].Start == first &&
         index->Sets.Items[at].Start + index->Sets.Items[at].Count == end;
    if (ok) {
        removeSetAt(index, at);
        ok = addFree(index, first, end - first);
    }
    if (!ok) forget(volume, index);
}

void FdtIndex_NoteGrow(T_DRIVER* volume, T_FDT_WALK* walk, bool ok)
{
    if (!isFat(volume)) return;
    T_FDT_INDEX* index = find(volume, keyOf(volume, walk->Dir));
    if (!index) return;
    ok = ok && Cluster_Copy(index->Chain, walk->Dir->Holder->Chain);
    if (ok && index->Built) {
        const uint32_t old = index->Capacity;
        const uint32_t capacity = Fdt_Capacity(volume, walk);
        ok = capacity > old;
        if (ok && index->End == old) {
            // A directory without an end mark now ends at its new, zeroed cluster.
            T_WALK_BOX box;
            ok = box.Walk != nullptr;
            if (ok) {
                box.Walk->Dir = walk->Dir;
                const uint8_t* e = Fat_SeekFdt(volume, box.Walk, old);
                ok = e && e[0] == 0;
            }
        }
        index->Capacity = capacity;
        ok = ok && addFree(index, old, capacity - old);
    }
    if (!ok) forget(volume, index);
}

void FdtIndex_Drop(T_DRIVER* volume, uint32_t firstClus)
{
    if (!volume->FsInfo) return;
    if (T_FDT_INDEX* index = find(volume, keyOf(volume, firstClus))) forget(volume, index);
}

void FdtIndex_DropChain(T_DRIVER* volume, const T_CLUSTER* chain)
{
    for (T_FDT_INDEX** link = &volume->DirIndexes; *link;) {
        T_FDT_INDEX* index = *link;
        bool inside = false;
        for (T_RUN_ITER it(chain); !inside && it.Next();) inside = index->Dir >= it.Start && index->Dir - it.Start < it.Length;
        if (!inside) {
            link = &index->Next;
            continue;
        }
        *link = index->Next;
        destroy(index);
    }
}

void FdtIndex_DropAll(T_DRIVER* volume)
{
    while (T_FDT_INDEX* index = volume->DirIndexes) {
        volume->DirIndexes = index->Next;
        destroy(index);
    }
}
