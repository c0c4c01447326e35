// Allocation tables: FAT and bitmap pages, entries, the free-extent and run tables, free-space
// counting and refill scans.
#include "cluster.h"
#include "fat.h"
#include "fat_man.h"
#include "global.h"

namespace {

// Fat_CountFree tolerates ten unreadable pages in a row and gives up at the eleventh; a readable
// page starts the count again.
constexpr uint32_t kMaxBadPagesInRow = 10;

bool isExfat(const T_DRIVER* volume) { return volume->FsInfo->FatType == FAT_TYPE_EXFAT; }

uint32_t pageBytes(const T_DRIVER* volume) { return (uint32_t)volume->PageSecs << volume->FsInfo->SecBit; }

// Sectors of table page `page` that lie inside a table of `tableSecs` sectors.
uint32_t pageSectors(const T_DRIVER* volume, uint32_t page, uint32_t tableSecs)
{
    // The last page may be partial: for a table of 20 sectors and pages of 8, page 2 has 4 sectors
    // and page 3 has none. The product is taken in 64 bits so that a large page number cannot
    // wrap.
    const uint64_t first = (uint64_t)page * volume->PageSecs;
    if (first >= tableSecs) return 0;
    return tableSecs - first < volume->PageSecs ? (uint32_t)(tableSecs - first) : volume->PageSecs;
}

uint32_t bitmapSectors(const T_DRIVER* volume)
{
    const T_FSINFO* info = volume->FsInfo;
    // MaxClus is the highest cluster number and numbering starts at 2, so there are MaxClus - 1
    // bits. For MaxClus 10001 that is 10000 bits, 1250 bytes and 3 sectors of 512 bytes.
    const uint64_t bytes = ((uint64_t)info->MaxClus - 1 + 7) / 8;   // one bit per cluster from 2
    return (uint32_t)((bytes + info->SecMask) >> info->SecBit);
}

bool readPage(T_DRIVER* volume, uint32_t firstSector, uint32_t sectors, uint8_t* buffer)
{
    const uint32_t bytes = pageBytes(volume);
    if (sectors == 0 || !Driver_ReadSectors(volume, buffer, firstSector, sectors)) {
        FSLIB_PRINT("FSLIB: error at reading fat!");
        // A page that cannot be read is filled with ones: FAT entries then read as end of chain
        // and bitmap bits as used, so no cluster of it is taken for free.
        g_FsLib.fMemSet(buffer, 0xFF, bytes);
        return false;
    }
    const uint32_t got = sectors << volume->FsInfo->SecBit;
    // The part of the buffer past the end of the table gets the same filling, for the same reason.
    if (got < bytes) g_FsLib.fMemSet(buffer + got, 0xFF, bytes - got);
    return true;
}

// Clusters handed out but not yet marked still look free in the FAT or bitmap. Scans and counts
// ask here too, otherwise they would be handed out twice.
bool pendingHolds(const T_DRIVER* volume, uint32_t cluster)
{
    return Cluster_IndexOf(volume->FsInfo->Pending, cluster) >= 0;
}

void removeFreeAt(T_DRIVER* volume, uint32_t index)
{
    // Closing the gap by shifting keeps the table sorted by count, which the bisection in
    // freeLowerBound depends on.
    for (uint32_t i = index; i + 1 < volume->FreeExtCnt; ++i) volume->FreeTable[i] = volume->FreeTable[i + 1];
    --volume->FreeExtCnt;
    volume->FreeTable[volume->FreeExtCnt] = T_EXTENT{EXTENT_NONE, 0};
}

// First index of a table sorted by `field` whose field is at least `value` (bisection).
uint32_t lowerBound(const T_EXTENT* table, uint32_t entries, uint32_t T_EXTENT::*field, uint32_t value)
{
    // Returns `entries` when no field is large enough, so callers must check the index before
    // using it. Among equal values the first is found: for 2, 5, 5, 9 and value 5 the result is 1.
    uint32_t lo = 0, hi = entries;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (table[mid].*field < value) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// First index of FreeTable whose count is at least `count`.
uint32_t freeLowerBound(const T_DRIVER* volume, uint32_t count)
{
    return lowerBound(volume->FreeTable, volume->FreeExtCnt, &T_EXTENT::Count, count);
}

// Inserts by count; a full table drops its shortest entry, or ignores the new one when shortest.
void insertByCount(T_DRIVER* volume, T_EXTENT extent)
{
    if (extent.Count == 0) return;
    if (volume->FreeExtCnt >= volume->ExtentCap) {
        // Entry 0 is the shortest because the table is sorted by count. An extent that is ignored
        // or dropped remains free on the medium and in FreeClusters, and a later scan can find it
        // again.
        if (extent.Count <= volume->FreeTable[0].Count) return;
        removeFreeAt(volume, 0);
    }
    uint32_t at = freeLowerBound(volume, extent.Count);
    for (uint32_t i = volume->FreeExtCnt; i > at; --i) volume->FreeTable[i] = volume->FreeTable[i - 1];
    volume->FreeTable[at] = extent;
    ++volume->FreeExtCnt;
}

// RunTable is sorted by first cluster, so its shortest entry can be anywhere. RunMin remembers
// where, to know quickly which run a full table should drop.
void recomputeRunMin(T_DRIVER* volume)
{
    volume->RunMin = 0;
    for (uint32_t i = 1; i < volume->RunCnt; ++i)
        if (volume->RunTable[i].Count < volume->RunTable[volume->RunMin].Count) volume->RunMin = (uint16_t)i;
}

void removeRunAt(T_DRIVER* volume, uint32_t index)
{
    for (uint32_t i = index; i + 1 < volume->RunCnt; ++i) volume->RunTable[i] = volume->RunTable[i + 1];
    --volume->RunCnt;
    volume->RunTable[volume->RunCnt] = T_EXTENT{EXTENT_NONE, 0};
    // Shifting the entries changes their indexes, so RunMin must be found anew even when another
    // entry was removed.
    recomputeRunMin(volume);
}

// Feeds clusters to a free-run or linked-run accumulator of a count.
struct T_RUN_ACC {
    uint32_t Start = 0, Length = 0;
    // True just for the cluster directly behind the run: a run of 3 from cluster 10 is extended by
    // 13. An empty run is extended by nothing, so its Start has to be set first.
    bool Extends(uint32_t c) const { return Length && Start + Length == c; }
};

}  // namespace

uint32_t Fat_EntriesPerPage(const T_DRIVER* volume)
{
    // FAT16 entries take 2 bytes, the others 4: a page of 4096 bytes holds 2048 or 1024 entries.
    return pageBytes(volume) / (volume->FsInfo->FatType == FAT_TYPE_FAT16 ? 2 : 4);
}

// Brings the entries of all three formats to one scale, so callers compare with the same values:
// 0x0FFFFFF7 for a bad cluster and FAT_EOC or above for the end of a chain.
uint32_t Fat_GetEntry(const T_DRIVER* volume, const uint8_t* page, uint32_t index)
{
    switch (volume->FsInfo->FatType) {
    case FAT_TYPE_FAT16: {
        const uint32_t v = page[2 * index] | (page[2 * index + 1] << 8);
        // A FAT16 entry of 0xFFFF becomes 0x0FFFFFF8 and 0xFFF7 becomes 0x0FFFFFF7. Unwidened,
        // both would look like ordinary cluster numbers.
        return v >= 0xFFF8 ? FAT_EOC : (v == 0xFFF7 ? 0x0FFFFFF7u : v);
    }
    case FAT_TYPE_FAT32: {
        const uint8_t* b = page + 4 * index;
        return (b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24)) & 0x0FFFFFFFu;
    }
    default: {
        const uint8_t* b = page + 4 * index;
        const uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24);
        // exFAT entries use all 32 bits, so their marks are mapped by value rather than masked.
        return v >= 0xFFFFFFF8u ? FAT_EOC : (v == 0xFFFFFFF7u ? 0x0FFFFFF7u : v);
    }
    }
}

void Fat_SetEntry(const T_DRIVER* volume, uint8_t* page, uint32_t index, uint32_t value)
{
    const T_FSINFO* info = volume->FsInfo;
    // Whatever end value the caller passes, the volume's own EocMark is stored.
    if (value >= FAT_EOC) value = info->EocMark;
    if (info->FatType == FAT_TYPE_FAT16) {
        page[2 * index] = (uint8_t)value;
        page[2 * index + 1] = (uint8_t)(value >> 8);
        return;
    }
    uint8_t* b = page + 4 * index;
    // The top four bits of a FAT32 entry are not part of the cluster number and are kept from the
    // page, which must therefore have been read first. Old top byte 0xA0 and value 0x123 give
    // 0xA0000123.
    if (info->FatType == FAT_TYPE_FAT32) value = (value & 0x0FFFFFFFu) | ((uint32_t)(b[3] & 0xF0) << 24);
    b[0] = (uint8_t)value;
    b[1] = (uint8_t)(value >> 8);
    b[2] = (uint8_t)(value >> 16);
    b[3] = (uint8_t)(value >> 24);
}

// Reads from the first FAT copy. `buffer` must hold a full page even when the table ends inside
// it, since the rest is filled in.
bool Fat_ReadTablePage(T_DRIVER* volume, uint32_t page, uint8_t* buffer)
{
    const T_FSINFO* info = volume->FsInfo;
    return readPage(volume, info->FatStart + page * volume->PageSecs, pageSectors(volume, page, info->FatSecs), buffer);
}

bool Fat_WriteTablePage(T_DRIVER* volume, uint32_t page, const uint8_t* buffer)
{
    const T_FSINFO* info = volume->FsInfo;
    const uint32_t sectors = pageSectors(volume, page, info->FatSecs);
    // Fat_NoteTableChange comes before the write: the free count in the FSInfo record is marked
    // unknown before the FAT can disagree with it. When that fails, the FAT is left alone.
    if (sectors == 0 || !Fat_NoteTableChange(volume)) return false;
    // Every copy: the boot sector says the FATs mirror each other.
    for (uint32_t k = 0; k < info->FatCnt; ++k)
        if (!Driver_WriteSectors(volume, buffer, info->FatStart + k * info->FatSecs + page * volume->PageSecs, sectors))
            return false;
    return true;
}

bool ExFat_ReadBitmapPage(T_DRIVER* volume, uint32_t page, uint8_t* buffer)
{
    const T_FSINFO* info = volume->FsInfo;
    return readPage(volume, info->RootStart + page * volume->PageSecs, pageSectors(volume, page, bitmapSectors(volume)),
                    buffer);
}

bool ExFat_WriteBitmapPage(T_DRIVER* volume, uint32_t page, const uint8_t* buffer)
{
    const uint32_t sectors = pageSectors(volume, page, bitmapSectors(volume));
    // A page past the end of the bitmap has 0 sectors and is refused, so the clusters that follow
    // the bitmap are not overwritten.
    return sectors && Driver_WriteSectors(volume, buffer, volume->FsInfo->RootStart + page * volume->PageSecs, sectors);
}

// When the page cannot be read, *value gets the end mark from the filled buffer and the result is
// false. When no buffer can be allocated, *value is not set.
bool Fat_ReadEntry(T_DRIVER* volume, uint32_t cluster, uint32_t* value)
{
    uint8_t* page = (uint8_t*)FSLIB_ALLOC(pageBytes(volume));
    if (!page) return false;
    const uint32_t per = Fat_EntriesPerPage(volume);
    const bool ok = Fat_ReadTablePage(volume, cluster / per, page);
    *value = Fat_GetEntry(volume, page, cluster % per);
    FSLIB_FREE(page);
    return ok;
}

bool Fat_WriteEntry(T_DRIVER* volume, uint32_t cluster, uint32_t value)
{
    uint8_t* page = (uint8_t*)FSLIB_ALLOC(pageBytes(volume));
    if (!page) return false;
    const uint32_t per = Fat_EntriesPerPage(volume);
    // The whole page is read first, because neighbouring entries are written back together with
    // the changed one.
    bool ok = Fat_ReadTablePage(volume, cluster / per, page);
    if (ok) {
        Fat_SetEntry(volume, page, cluster % per, value);
        ok = Fat_WriteTablePage(volume, cluster / per, page);
    }
    FSLIB_FREE(page);
    return ok;
}

// Edits FAT entries page by page: a page is read when first touched and written when the edit
// moves to another page or ends.
class T_PAGE_EDITOR {
public:
    // Works in the caller's buffer, which must hold one table page and loses its contents, or
    // allocates its own when given none. A failed allocation shows in Ready, to be asked before
    // the first Set.
    T_PAGE_EDITOR(T_DRIVER* volume, uint8_t* buffer)
        : volume_(volume), per_(Fat_EntriesPerPage(volume)), page_(buffer), owned_(buffer == nullptr)
    {
        if (owned_) page_ = (uint8_t*)FSLIB_ALLOC(pageBytes(volume));
    }
    // Does not write anything: edits still in the buffer are lost unless Flush was called before.
    ~T_PAGE_EDITOR()
    {
        if (owned_ && page_) FSLIB_FREE(page_);
    }
    bool Ready() const { return page_ != nullptr; }
    bool Set(uint32_t cluster, uint32_t value)
    {
        const uint32_t page = cluster / per_;
        if (page != current_) {
            // The buffer holds a single page, so a changed one must reach the medium before the
            // next is read over it. Clusters passed in ascending order therefore cost the fewest
            // reads and writes.
            if (!Flush()) return false;
            if (!Fat_ReadTablePage(volume_, page, page_)) return false;
            current_ = page;
        }
        Fat_SetEntry(volume_, page_, cluster % per_, value);
        dirty_ = true;
        return true;
    }
    bool Flush()
    {
        if (dirty_ && !Fat_WriteTablePage(volume_, current_, page_)) return false;
        dirty_ = false;
        return true;
    }

private:
    T_DRIVER* volume_;
    uint32_t per_;
    uint8_t* page_;
    bool owned_;
    // No page is loaded yet; a real page number is far below this value, so the first Set reads
    // its page.
    uint32_t current_ = 0xFFFFFFFFu;
    bool dirty_ = false;
};

bool Fat_WriteLinks(T_DRIVER* volume, const T_CLUSTER* chain, uint32_t from, uint32_t to, bool endAtTo, uint8_t* buffer)
{
    // An empty or out-of-range request counts as done and writes nothing.
    if (!chain || from > to || to >= chain->Count) return true;
    const uint32_t maxClus = volume->FsInfo->MaxClus;
    T_PAGE_EDITOR editor(volume, buffer);
    if (!editor.Ready()) return false;
    T_RUN_ITER it(chain);
    if (!it.Seek(from)) return false;
    uint32_t pos = from;
    do {
        // `k` is the offset inside the current run and `pos` the position in the chain. For runs
        // of 3 from cluster 10 and 2 from cluster 20, positions 1 to 4 with an end mark give 11 to
        // 12, 12 to 20, 20 to 21 and 21 to the end.
        for (uint32_t k = pos - it.Pos; k < it.Length && pos <= to; ++k, ++pos) {
            const uint32_t c = it.Start + k;
            uint32_t next;
            if (pos == to && endAtTo) {
                next = FAT_EOC;
            } else if (k + 1 < it.Length) {
                next = c + 1;
            } else {
                // The look-ahead uses a copy of the iterator, so the outer loop still moves to
                // this next run by itself.
                T_RUN_ITER following = it;   // the first cluster of the next run
                next = following.Next() ? following.Start : 0;
            }
            // Without a following cluster the end mark is written, since an entry of 0 would
            // declare the cluster free.
            if (next == 0) next = FAT_EOC;
            if (c < 2 || c > maxClus) return false;
            if (!editor.Set(c, next)) return false;
        }
    } while (pos <= to && it.Next());
    return editor.Flush();
}

bool Fat_ClearLinks(T_DRIVER* volume, const T_CLUSTER* chain)
{
    const uint32_t maxClus = volume->FsInfo->MaxClus;
    T_PAGE_EDITOR editor(volume, nullptr);
    if (!editor.Ready()) return false;
    T_RUN_ITER it(chain);
    while (it.Next())
        for (uint32_t k = 0; k < it.Length; ++k) {
            const uint32_t c = it.Start + k;
            // Clusters outside the volume are passed over here, while Fat_WriteLinks fails on
            // them: freeing should still clear the rest of the chain.
            if (c >= 2 && c <= maxClus && !editor.Set(c, 0)) return false;
        }
    return editor.Flush();
}

bool ExFat_SetBits(T_DRIVER* volume, uint32_t first, uint32_t count, bool set)
{
    const uint32_t bytes = pageBytes(volume);
    const uint32_t bitsPerPage = bytes * 8;
    uint8_t* page = (uint8_t*)FSLIB_ALLOC(bytes);
    if (!page) return false;
    bool ok = true;
    uint32_t current = 0xFFFFFFFFu;
    for (uint32_t c = first; ok && c < first + count; ++c) {
        if (c < 2 || c > volume->FsInfo->MaxClus) continue;
        // Bit 0 belongs to cluster 2. With pages of 4096 bytes, or 32768 bits, cluster 32775 is
        // bit 32773, which is bit 5 of byte 0 on page 1.
        const uint32_t bit = c - 2;
        const uint32_t p = bit / bitsPerPage;
        if (p != current) {
            // The finished page is written before the next one replaces it in the buffer; the last
            // page is written after the loop.
            if (current != 0xFFFFFFFFu) ok = ExFat_WriteBitmapPage(volume, current, page);
            if (ok) ok = ExFat_ReadBitmapPage(volume, p, page);
            current = p;
        }
        const uint32_t inPage = bit % bitsPerPage;
        if (set) page[inPage / 8] |= (uint8_t)(1u << (inPage % 8));
        else page[inPage / 8] &= (uint8_t)~(1u << (inPage % 8));
    }
    if (ok && current != 0xFFFFFFFFu) ok = ExFat_WriteBitmapPage(volume, current, page);
    FSLIB_FREE(page);
    return ok;
}

void Fat_ClearTables(T_DRIVER* volume)
{
    for (uint32_t i = 0; i < volume->ExtentCap; ++i) {
        volume->RunTable[i] = T_EXTENT{EXTENT_NONE, 0};
        volume->FreeTable[i] = T_EXTENT{EXTENT_NONE, 0};
    }
    volume->RunCnt = volume->RunMin = volume->FreeExtCnt = 0;
    // Zero, not -1: the counting functions start from here and add each free run they find.
    volume->FreeClusters = 0;
}

// Clips the extent to the volume, counts it if asked and stores it. With `counted`, FreeClusters
// grows by the clipped length even where the extent overlaps an entry, so pass clusters that are
// not counted as free yet.
void Fat_FreeTableAdd(T_DRIVER* volume, uint32_t first, uint32_t count, bool counted, bool merge)
{
    const uint32_t maxClus = volume->FsInfo->MaxClus;
    if (count == 0 || first > maxClus) return;
    if (first < 2) {
        if ((uint64_t)first + count <= 2) return;
        // Clusters 0 and 1 do not exist: an extent of 5 from cluster 0 becomes 3 from cluster 2.
        count -= 2 - first;
        first = 2;
    }
    if ((uint64_t)first + count - 1 > maxClus) count = maxClus - first + 1;
    // The value -1 means the free space was never counted, and it must stay so rather than turn
    // into a wrong number.
    if (counted && volume->FreeClusters != -1) volume->FreeClusters += (int32_t)count;
    uint32_t last = first + count - 1;
    if (merge) {
        for (uint32_t i = 0; i < volume->FreeExtCnt;) {
            const T_EXTENT e = volume->FreeTable[i];
            const uint32_t eLast = e.First + e.Count - 1;
            // Catches overlapping and directly adjoining extents: 10 to 14 and a new 15 to 19
            // become 10 to 19. The sums are 64-bit so that adding 1 cannot wrap.
            if ((uint64_t)e.First <= (uint64_t)last + 1 && (uint64_t)eLast + 1 >= first) {
                if (e.First < first) first = e.First;
                if (eLast > last) last = eLast;
                removeFreeAt(volume, i);
                // The extent has grown and may now touch an entry already passed, so the search
                // starts over. The table is sorted by count, so neighbours on the volume can be
                // anywhere in it.
                i = 0;
                continue;
            }
            ++i;
        }
    }
    insertByCount(volume, T_EXTENT{first, last - first + 1});
}

uint32_t Fat_FreeTableTake(T_DRIVER* volume, uint32_t* count)
{
    if (volume->FreeExtCnt == 0 || *count == 0) return 0;
    const uint32_t want = *count;
    // The first entry at least as long as wanted is also the shortest that fits, which spares the
    // long extents for large requests.
    const uint32_t at = freeLowerBound(volume, want);
    T_EXTENT taken;
    if (at < volume->FreeExtCnt && volume->FreeTable[at].Count == want) {
        taken = volume->FreeTable[at];
        removeFreeAt(volume, at);
    } else if (at < volume->FreeExtCnt) {
        const T_EXTENT e = volume->FreeTable[at];
        removeFreeAt(volume, at);
        taken = T_EXTENT{e.First, want};
        // The rest goes back by its new length: taking 5 from an extent of 8 at cluster 100
        // returns 100 and stores 3 from cluster 105.
        insertByCount(volume, T_EXTENT{e.First + want, e.Count - want});
    } else {
        // Nothing is long enough, so the last and longest entry is taken whole and *count tells
        // the caller how much it got.
        taken = volume->FreeTable[volume->FreeExtCnt - 1];
        removeFreeAt(volume, volume->FreeExtCnt - 1);
        *count = taken.Count;
    }
    if (volume->FreeClusters != -1) {
        volume->FreeClusters -= (int32_t)taken.Count;
        if (volume->FreeClusters < 0) volume->FreeClusters = 0;
    }
    return taken.First;
}

// Finds a run by its first cluster alone: for a run of 8 from cluster 50, cluster 52 gives -1.
// Bisection works because RunTable is kept sorted by first cluster.
int32_t Fat_RunTableFind(const T_DRIVER* volume, uint32_t first)
{
    const uint32_t lo = lowerBound(volume->RunTable, volume->RunCnt, &T_EXTENT::First, first);
    return lo < volume->RunCnt && volume->RunTable[lo].First == first ? (int32_t)lo : -1;
}

void Fat_RunTableRemoveAt(T_DRIVER* volume, uint32_t first)
{
    const int32_t at = Fat_RunTableFind(volume, first);
    if (at >= 0) removeRunAt(volume, (uint32_t)at);
}

void Fat_RunTableOffer(T_DRIVER* volume, uint32_t first, uint32_t count)
{
    if (count == 0) return;
    const uint32_t last = first + count - 1;
    // A run that overlaps an entry replaces it.
    for (uint32_t i = 0; i < volume->RunCnt; ++i) {
        const T_EXTENT e = volume->RunTable[i];
        if (e.First <= last && e.First + e.Count - 1 >= first) {
            removeRunAt(volume, i);
            break;
        }
    }
    if (volume->RunCnt >= volume->ExtentCap) {
        // A full table ignores a run shorter than its shortest one; a run of equal length replaces
        // it.
        if (count < volume->RunTable[volume->RunMin].Count) return;
        removeRunAt(volume, volume->RunMin);
    }
    uint32_t at = 0;
    while (at < volume->RunCnt && volume->RunTable[at].First < first) ++at;
    // Insertion keeps the order by first cluster that Fat_RunTableFind needs.
    for (uint32_t i = volume->RunCnt; i > at; --i) volume->RunTable[i] = volume->RunTable[i - 1];
    volume->RunTable[at] = T_EXTENT{first, count};
    ++volume->RunCnt;
    recomputeRunMin(volume);
}

// Walks the whole FAT once and rebuilds FreeClusters, FreeTable and RunTable together. `progress`,
// if given, is called before each page.
bool Fat_CountFree(T_DRIVER* volume, T_fProgress progress)
{
    T_FSINFO* info = volume->FsInfo;
    Fat_ClearTables(volume);
    uint8_t* page = (uint8_t*)FSLIB_ALLOC(pageBytes(volume));
    if (!page) return false;
    const uint32_t per = Fat_EntriesPerPage(volume);
    const uint32_t lastPage = info->MaxClus / per;
    uint32_t badInRow = 0;
    T_RUN_ACC freeRun, linkRun;
    auto endFree = [&] {
        // No merging is needed: the tables were emptied and the walk goes upwards, so two runs
        // reported here never touch unless a pending cluster lies between them.
        if (freeRun.Length) Fat_FreeTableAdd(volume, freeRun.Start, freeRun.Length, true, false);
        freeRun = T_RUN_ACC{};
    };
    auto endLinked = [&] {
        if (linkRun.Length) Fat_RunTableOffer(volume, linkRun.Start, linkRun.Length);
        linkRun = T_RUN_ACC{};
    };
    // Every cluster from 2 counts, whatever cluster the root directory starts at.
    for (uint32_t p = 0; p <= lastPage; ++p) {
        if (progress) progress();
        if (Fat_ReadTablePage(volume, p, page)) {
            badInRow = 0;
        } else if (++badInRow > kMaxBadPagesInRow) {
            FSLIB_FREE(page);
            Fat_ClearTables(volume);
            // Too much of the FAT is unreadable for a count, so the free space is marked as not
            // counted instead of leaving a partial sum.
            volume->FreeClusters = -1;
            return false;
        }
        // Entries are indexed by cluster number from 0, so the first page begins with two entries
        // that belong to no cluster.
        const uint32_t firstClus = p * per < 2 ? 2 : p * per;
        const uint32_t endClus = (p + 1) * per - 1 < info->MaxClus ? (p + 1) * per - 1 : info->MaxClus;
        for (uint32_t c = firstClus; c <= endClus; ++c) {
            const uint32_t v = Fat_GetEntry(volume, page, c - p * per);
            if (v == 0 && pendingHolds(volume, c)) {   // handed out, not yet linked: in use
                endFree();
                endLinked();
            } else if (v == 0) {
                endLinked();
                if (!freeRun.Extends(c)) {
                    endFree();
                    freeRun.Start = c;
                }
                ++freeRun.Length;
            } else if (v == c + 1) {
                // The entry points to the next cluster, so the linked run stays open for it.
                endFree();
                if (!linkRun.Extends(c)) {
                    endLinked();
                    linkRun.Start = c;
                }
                ++linkRun.Length;
            } else {
                // The entry ends the chain or leads elsewhere. The cluster is still the last of
                // its run, so it is counted before the run is closed: 5 to 6, 6 to 7 and 7 to the
                // end give a run of 3 from cluster 5.
                endFree();
                if (!linkRun.Extends(c)) {
                    endLinked();
                    linkRun.Start = c;
                }
                ++linkRun.Length;
                endLinked();
            }
        }
    }
    endFree();
    endLinked();
    FSLIB_FREE(page);
    return true;
}

bool ExFat_CountFree(T_DRIVER* volume, T_fProgress progress)
{
    T_FSINFO* info = volume->FsInfo;
    Fat_ClearTables(volume);
    const uint32_t bytes = pageBytes(volume);
    uint8_t* page = (uint8_t*)FSLIB_ALLOC(bytes);
    if (!page) return false;
    const uint32_t bitsPerPage = bytes * 8;
    // The run is carried over page borders, so free space spanning two pages becomes one extent.
    // The bitmap has no links, hence RunTable stays empty after this count.
    T_RUN_ACC freeRun;
    for (uint32_t c = 2; c <= info->MaxClus;) {
        const uint32_t p = (c - 2) / bitsPerPage;
        if (progress) progress();
        ExFat_ReadBitmapPage(volume, p, page);
        // Page p ends at cluster (p + 1) * bitsPerPage + 1, because bit 0 is cluster 2: with 32768
        // bits, page 0 covers clusters 2 to 32769. The inner loop leaves `c` at the first cluster
        // of the next page.
        const uint32_t pageEnd = (uint64_t)(p + 1) * bitsPerPage + 1 < info->MaxClus ? (p + 1) * bitsPerPage + 1 : info->MaxClus;
        for (; c <= pageEnd; ++c) {
            const uint32_t bit = (c - 2) % bitsPerPage;
            if ((page[bit / 8] & (1u << (bit % 8))) || pendingHolds(volume, c)) {
                if (freeRun.Length) Fat_FreeTableAdd(volume, freeRun.Start, freeRun.Length, true, false);
                freeRun = T_RUN_ACC{};
            } else {
                if (!freeRun.Length) freeRun.Start = c;
                ++freeRun.Length;
            }
        }
    }
    if (freeRun.Length) Fat_FreeTableAdd(volume, freeRun.Start, freeRun.Length, true, false);
    FSLIB_FREE(page);
    return true;
}

namespace {

// Adds every run of free clusters of [first, last] to FreeTable; true when there was one.
template <class IsFree>
bool addFreeRuns(T_DRIVER* volume, uint32_t first, uint32_t last, IsFree isFree)
{
    bool found = false;
    T_RUN_ACC run;
    for (uint32_t c = first; c <= last; ++c) {
        if (isFree(c)) {
            if (!run.Length) run.Start = c;
            ++run.Length;
        } else if (run.Length) {
            // Not counted, because a scan finds clusters that FreeClusters already includes.
            // Merged, because the table may hold an extent that touches or overlaps this one.
            Fat_FreeTableAdd(volume, run.Start, run.Length, false, true);
            run = T_RUN_ACC{};
            found = true;
        }
    }
    if (run.Length) {
        Fat_FreeTableAdd(volume, run.Start, run.Length, false, true);
        found = true;
    }
    return found;
}

}  // namespace

// Refills FreeTable from the first page, starting at NextFree and going round once, that has a
// free cluster. Returns false when the round finds none.
bool Fat_ScanFree(T_DRIVER* volume)
{
    T_FSINFO* info = volume->FsInfo;
    if (volume->FreeClusters == 0) return false;
    uint8_t* page = (uint8_t*)FSLIB_ALLOC(pageBytes(volume));
    if (!page) return false;
    const uint32_t per = Fat_EntriesPerPage(volume);
    const uint32_t pages = info->MaxClus / per + 1;
    const uint32_t startPage = info->NextFree + 1 > info->MaxClus ? 0 : (info->NextFree + 1) / per;
    bool found = false;
    uint32_t p = startPage;
    do {
        Fat_ReadTablePage(volume, p, page);
        const uint32_t firstClus = p * per < 2 ? 2 : p * per;
        const uint32_t endClus = (p + 1) * per - 1 < info->MaxClus ? (p + 1) * per - 1 : info->MaxClus;
        found = addFreeRuns(volume, firstClus, endClus, [&](uint32_t c) {
            return Fat_GetEntry(volume, page, c - p * per) == 0 && !pendingHolds(volume, c);
        });
        p = p + 1 < pages ? p + 1 : 0;
        if (found) {
            // The next scan begins with the page after this one, so that successive refills move
            // through the volume instead of searching the same full pages again.
            info->NextFree = p * per;
            break;
        }
    } while (p != startPage);
    FSLIB_FREE(page);
    // A full round without a find proves a counted volume full, and later calls return at once. An
    // uncounted volume stays at -1.
    if (!found && volume->FreeClusters != -1) volume->FreeClusters = 0;
    return found;
}

bool ExFat_ScanFree(T_DRIVER* volume)
{
    T_FSINFO* info = volume->FsInfo;
    if (volume->FreeClusters == 0) return false;
    const uint32_t bytes = pageBytes(volume);
    uint8_t* page = (uint8_t*)FSLIB_ALLOC(bytes);
    if (!page) return false;
    const uint32_t bitsPerPage = bytes * 8;
    const uint32_t pages = (info->MaxClus - 2) / bitsPerPage + 1;
    const uint32_t next = info->NextFree + 1;
    // NextFree may lie past the end or, after adding 1, below cluster 2, where the subtraction
    // would wrap; both cases start at page 0.
    const uint32_t startPage = next > info->MaxClus || next < 2 ? 0 : (next - 2) / bitsPerPage;
    bool found = false;
    uint32_t p = startPage;
    do {
        ExFat_ReadBitmapPage(volume, p, page);
        const uint32_t firstClus = p * bitsPerPage + 2;
        const uint32_t endClus = (uint64_t)firstClus + bitsPerPage - 1 < info->MaxClus ? firstClus + bitsPerPage - 1 : info->MaxClus;
        found = addFreeRuns(volume, firstClus, endClus, [&](uint32_t c) {
            const uint32_t bit = c - firstClus;
            return !(page[bit / 8] & (1u << (bit % 8))) && !pendingHolds(volume, c);
        });
        p = p + 1 < pages ? p + 1 : 0;
        if (found) {
            // The 2 turns the bit number back into a cluster number, the first one of the
            // following page.
            info->NextFree = p * bitsPerPage + 2;
            break;
        }
    } while (p != startPage);
    FSLIB_FREE(page);
    if (!found && volume->FreeClusters != -1) volume->FreeClusters = 0;
    return found;
}

bool Fat_Rescan(T_DRIVER* volume) { return isExfat(volume) ? ExFat_ScanFree(volume) : Fat_ScanFree(volume); }

bool Fat_IsFreeCounted(const T_DRIVER* volume) { return volume->FreeClusters != -1; }

bool Fat_CountFreeNow(T_DRIVER* volume)
{
    if (isExfat(volume)) {
        ExFat_CountFree(volume, nullptr);
        return true;
    }
    return Fat_CountFree(volume, nullptr);
}
