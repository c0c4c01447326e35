// Cluster run lists: encoding, chain-list and sorted-set operations.
#include "cluster.h"

#include "global.h"

namespace {

// Stores clusters as runs packed into a byte buffer: a header with two field widths, the run's
// length, and the signed distance of its first cluster from that of the run before. A zero header
// ends the list. The encoding serves both chains in file order, grown by Cluster_Add, and
// ascending sets, which the Sorted functions edit by splicing runs and recomputing the counters.
// T_RUN_ITER::Seek remembers the last run it found, so code that moves runs must forget it.
constexpr uint32_t kGrowMargin = 30;   // room kept free past the last run before any change
constexpr uint32_t kMaxRunBytes = 9;

// The top bit of an offset holds its sign, so 0x7F fits one byte but 0x80 takes two. Lengths use
// the same widths.
uint32_t fieldWidth(uint32_t value)
{
    if (value < 0x80u) return 1;
    if (value < 0x8000u) return 2;
    if (value < 0x800000u) return 3;
    return 4;
}

// Encodes one run; offset is the signed distance from the previous run's first cluster.
uint32_t encodeRun(uint8_t* out, uint32_t length, int64_t offset)
{
    const uint32_t magnitude = (uint32_t)(offset < 0 ? -offset : offset);
    const uint32_t n = fieldWidth(length);
    const uint32_t o = fieldWidth(magnitude);
    // The offset's width goes in the high half, the length's in the low half. Both are at least 1,
    // so a run's header cannot be mistaken for the terminator. Length 5 at offset 200 becomes 21
    // 05 00 C8; at offset -3 it becomes 11 05 83.
    out[0] = (uint8_t)((o << 4) | n);
    for (uint32_t i = 0; i < n; ++i) out[1 + i] = (uint8_t)(length >> (8 * (n - 1 - i)));
    for (uint32_t i = 0; i < o; ++i) out[1 + n + i] = (uint8_t)(magnitude >> (8 * (o - 1 - i)));
    if (offset < 0) out[1 + n] |= 0x80;
    return 1 + n + o;
}

uint32_t lastRunBytes(const T_CLUSTER* list)
{
    uint32_t length = 0, start = 0, magnitude = 0, sign = 0;
    return Cluster_DecodeRun(list->Data + list->LastRunOff, &length, &start, &magnitude, &sign);
}

uint32_t usedBytes(const T_CLUSTER* list)
{
    return list->LastRunOff + lastRunBytes(list) + 1;
}

bool resizeBuffer(T_CLUSTER* list, uint32_t newBytes)
{
    // The new size must not be below the old one, because the fallback copies all of BufBytes. The
    // fallback also runs when the realloc hook returns null.
    uint8_t* grown = nullptr;
    if (g_FsLib.fRamRealloc) grown = (uint8_t*)g_FsLib.fRamRealloc(list->Data, newBytes);
    if (!grown) {
        grown = (uint8_t*)FSLIB_ALLOC(newBytes);
        if (!grown) return false;
        g_FsLib.fMemCpy(grown, list->Data, list->BufBytes);
        FSLIB_FREE(list->Data);
    }
    list->Data = grown;
    list->BufBytes = newBytes;
    return true;
}

// Makes sure a change of at most two runs plus a re-encoded neighbour cannot overrun the buffer.
bool ensureRoom(T_CLUSTER* list)
{
    // In a 200-byte buffer a last run at offset 169 still passes (199 < 200); at 170 the buffer
    // doubles to 400.
    if (list->LastRunOff + kGrowMargin < list->BufBytes) return true;
    uint32_t bytes = list->BufBytes ? list->BufBytes : 1;
    while (bytes <= list->LastRunOff + kGrowMargin) {
        if (bytes > 0x40000000u) return false;
        bytes *= 2;
    }
    return resizeBuffer(list, bytes);
}

void forgetSeek(const T_CLUSTER* list) { list->SeekOff = CLUSTER_NO_SEEK; }

// Recomputes the counters that describe the encoding from the runs themselves (the runs were
// re-encoded: the remembered run may have moved).
void rescan(T_CLUSTER* list)
{
    forgetSeek(list);
    uint32_t count = 0, low = 0xFFFFFFFFu, high = 0, last = 0, lastOff = 0;
    T_RUN_ITER it(list);
    bool any = false;
    while (it.Next()) {
        any = true;
        count += it.Length;
        if (it.Start < low) low = it.Start;
        if (it.Start + it.Length - 1 > high) high = it.Start + it.Length - 1;
        last = it.Start + it.Length - 1;
        lastOff = it.RunOffset;
    }
    list->Count = count;
    list->LastRunOff = lastOff;
    list->LastClus = any ? last : 0;
    list->LowClus = any ? low : 0;
    list->HighClus = any ? high : 0;
}

struct T_RUN {
    uint32_t Start;
    uint32_t Length;
};

// Replaces `oldRuns` runs starting at byte `off` (whose predecessor starts at prevStart) with
// `newRuns`, re-encoding the offset of the run that follows. Room must have been ensured.
void replaceRuns(T_CLUSTER* list, uint32_t off, uint32_t prevStart, uint32_t oldRuns, const T_RUN* newRuns,
                 uint32_t newCount)
{
    const uint32_t used = usedBytes(list);
    // Stepping over the old runs carries `start` along, so the run that follows decodes to its
    // absolute first cluster.
    uint32_t end = off, start = prevStart, length = 0, magnitude = 0, sign = 0;
    for (uint32_t i = 0; i < oldRuns; ++i)
        end += Cluster_DecodeRun(list->Data + end, &length, &start, &magnitude, &sign);
    uint8_t repl[4 * kMaxRunBytes];
    uint32_t replLen = 0, base = prevStart;
    for (uint32_t i = 0; i < newCount; ++i) {
        replLen += encodeRun(repl + replLen, newRuns[i].Length, (int64_t)newRuns[i].Start - base);
        base = newRuns[i].Start;
    }
    // The following run keeps its absolute start; its offset is now relative to `base`.
    const uint32_t followSize = Cluster_DecodeRun(list->Data + end, &length, &start, &magnitude, &sign);
    if (followSize) {
        replLen += encodeRun(repl + replLen, length, (int64_t)start - base);
        end += followSize;
    }
    const uint32_t tail = used - end;   // includes the terminator
    // The tail moves first, because a longer replacement would overwrite it. Its offsets stay
    // right: they count from the following run, whose start has not changed. Taking 20..24 out of
    // 10..14, 20..24, 30..34 turns the last offset from 10 into 20.
    g_FsLib.fMemMov(list->Data + off + replLen, list->Data + end, tail);
    g_FsLib.fMemCpy(list->Data + off, repl, replLen);
    rescan(list);
}

// Locates the first run whose last cluster is at least `cluster`.
struct T_FOUND {
    bool Found = false;
    uint32_t Off = 0;        // byte offset of the run
    uint32_t PrevStart = 0;  // first cluster of the run before it (0 for the first run)
    T_RUN Run{};
    bool HasNext = false;
    T_RUN Next{};
};

// Needs ascending runs: the first one ending at or after `cluster` then either holds it or lies
// wholly above it. The loop goes one run further to fill Next.
T_FOUND findRunEndingAtOrAfter(const T_CLUSTER* list, uint32_t cluster)
{
    T_FOUND f;
    uint32_t prev = 0;
    T_RUN_ITER it(list);
    while (it.Next()) {
        if (f.Found) {
            f.HasNext = true;
            f.Next = {it.Start, it.Length};
            break;
        }
        if (it.Start + (it.Length - 1) >= cluster) {
            f.Found = true;
            f.Off = it.RunOffset;
            f.PrevStart = prev;
            f.Run = {it.Start, it.Length};
            continue;
        }
        prev = it.Start;
    }
    return f;
}

enum class CutResult { Cut, Nothing, NoRoom };

// Removes the part of [first, last] that lies in the first run it overlaps.
CutResult cutOnce(T_CLUSTER* list, uint32_t first, uint32_t last, uint32_t* cutEnd)
{
    T_FOUND f = findRunEndingAtOrAfter(list, first);
    if (!f.Found || f.Run.Start > last) return CutResult::Nothing;
    // Growing may move the buffer; the found run stays valid because it is kept as an offset, not
    // a pointer.
    if (!ensureRoom(list)) return CutResult::NoRoom;
    const uint32_t runEnd = f.Run.Start + f.Run.Length - 1;
    const uint32_t cs = first > f.Run.Start ? first : f.Run.Start;
    const uint32_t ce = last < runEnd ? last : runEnd;
    // Cutting 13..15 out of 10..19 leaves the pieces 10..12 and 16..19. Nothing is left when the
    // range covers the whole run.
    T_RUN pieces[2];
    uint32_t n = 0;
    if (cs > f.Run.Start) pieces[n++] = {f.Run.Start, cs - f.Run.Start};
    if (ce < runEnd) pieces[n++] = {ce + 1, runEnd - ce};
    replaceRuns(list, f.Off, f.PrevStart, 1, pieces, n);
    *cutEnd = ce;
    return CutResult::Cut;
}

CutResult cutRange(T_CLUSTER* list, uint32_t first, uint32_t count)
{
    if (!list || count == 0 || list->Count == 0) return CutResult::Nothing;
    // Summed in 64 bits and limited to HighClus, so `last` fits 32 bits whatever the count.
    uint64_t last64 = (uint64_t)first + count - 1;
    if (last64 > list->HighClus) last64 = list->HighClus;
    if (first > last64) return CutResult::Nothing;
    const uint32_t last = (uint32_t)last64;
    bool any = false;
    uint32_t from = first;
    // Each pass trims one run. Cutting 12..21 from 10..14 and 20..24 takes 12..14, goes on from 15
    // and then takes 20..21. Earlier passes stay in effect if a later one finds no room.
    for (;;) {
        uint32_t cutEnd = 0;
        const CutResult r = cutOnce(list, from, last, &cutEnd);
        if (r == CutResult::NoRoom) {
            FSLIB_PRINT("FSLib - Cluster_SortedCutBlock()::Cluster_SortedCutBlock failed!\r\n");
            return r;
        }
        if (r == CutResult::Nothing) break;
        any = true;
        if (cutEnd >= last || list->Count == 0) break;
        from = cutEnd + 1;
    }
    return any ? CutResult::Cut : CutResult::Nothing;
}

}  // namespace

// On entry *start holds the previous run's first cluster (0 before the first run), on return this
// run's. At the terminator the result is 0 and the outputs are untouched. Bytes 11 03 83 after a
// start of 300 give start 297 and length 3.
uint32_t Cluster_DecodeRun(const uint8_t* bytes, uint32_t* length, uint32_t* start, uint32_t* magnitude,
                           uint32_t* sign)
{
    const uint8_t header = bytes[0];
    if (header == 0) return 0;
    const uint32_t n = header & 0x0F;
    const uint32_t o = header >> 4;
    uint32_t len = 0, mag = 0;
    for (uint32_t i = 0; i < n; ++i) len = (len << 8) | bytes[1 + i];
    for (uint32_t i = 0; i < o; ++i) mag = (mag << 8) | bytes[1 + n + i];
    uint32_t neg = 0;
    if (o) {
        const uint32_t signBit = 0x80u << (8 * (o - 1));
        neg = (mag & signBit) ? 1 : 0;
        mag &= ~signBit;
    }
    *length = len;
    *magnitude = mag;
    *sign = neg;
    *start = neg ? *start - mag : *start + mag;
    return 1 + n + o;
}

bool T_RUN_ITER::Next()
{
    if (!List || !List->Data) return false;
    // Pos moves by the length of the run being left, so Length must be 0 before the first run;
    // Seek clears it for that reason.
    Pos += Length;
    uint32_t magnitude = 0, sign = 0;
    const uint32_t size = Cluster_DecodeRun(List->Data + Offset, &Length, &Start, &magnitude, &sign);
    if (!size) return false;
    RunOffset = Offset;
    Offset += size;
    return true;
}

bool T_RUN_ITER::Seek(uint32_t position)
{
    if (!List || !List->Data || position >= List->Count) return false;
    uint32_t length = 0, start = 0, magnitude = 0, sign = 0;
    const uint32_t lastSize = Cluster_DecodeRun(List->Data + List->LastRunOff, &length, &start, &magnitude, &sign);
    // This case needs no walk: with Count 15 and a last run of 5, it serves positions 10 to 14.
    if (position >= List->Count - length) {
        // The last run holds the positions from Count less its length on.
        RunOffset = List->LastRunOff;
        Offset = RunOffset + lastSize;
        Start = List->LastClus - (length - 1);
        Pos = List->Count - length;
        Length = length;
    } else if (List->SeekOff != CLUSTER_NO_SEEK && List->SeekPos <= position) {
        // On from the run the last lookup found (its length may have grown since).
        RunOffset = List->SeekOff;
        Offset = RunOffset + Cluster_DecodeRun(List->Data + RunOffset, &length, &start, &magnitude, &sign);
        Start = List->SeekStart;
        Pos = List->SeekPos;
        Length = length;
    } else {
        Offset = RunOffset = Start = Pos = Length = 0;
        if (!Next()) return false;
    }
    while (position - Pos >= Length)
        if (!Next()) return false;
    // Speeds up later lookups from this run on; one before it walks from the first run again.
    List->SeekOff = RunOffset;
    List->SeekStart = Start;
    List->SeekPos = Pos;
    return true;
}

T_CLUSTER* Cluster_Create(uint32_t capacity)
{
    // Cluster_Reset writes the terminator into the new buffer, so it needs at least one byte.
    if (capacity == 0) return nullptr;
    T_CLUSTER* list = (T_CLUSTER*)FSLIB_ALLOC(sizeof(T_CLUSTER));
    if (!list) return nullptr;
    list->Data = (uint8_t*)FSLIB_ALLOC(capacity);
    if (!list->Data) {
        FSLIB_FREE(list);
        return nullptr;
    }
    list->ObjType = OBJ_CLUSTER;
    list->Destroy = Cluster_Free;
    list->BufBytes = capacity;
    Cluster_Reset(list);
    return list;
}

void Cluster_Free(void* object)
{
    T_CLUSTER* list = (T_CLUSTER*)object;
    if (!list) return;
    if (list->Data) FSLIB_FREE(list->Data);
    FSLIB_FREE(list);
}

// Keeps the buffer and its size for reuse; Data must already be allocated.
void Cluster_Reset(T_CLUSTER* list)
{
    if (!list) return;
    list->Data[0] = 0;
    list->Complete = list->TailOpen = 0;
    list->LastRunOff = list->Count = list->LastClus = list->LowClus = list->HighClus = 0;
    list->Loaded = list->Linked = list->Allocated = 0;
    forgetSeek(list);
}

// Appends in chain order, so a range may lie below the one before. Stored runs keep their offset,
// start and position, which leaves the remembered seek valid; Seek reads the length afresh.
bool Cluster_Add(T_CLUSTER* list, uint32_t first, uint32_t count)
{
    if (!list || count == 0 || (uint64_t)first + count - 1 > 0xFFFFFFFFull) return false;
    if (!ensureRoom(list)) return false;
    const uint32_t last = first + count - 1;
    if (list->Count == 0) {
        const uint32_t size = encodeRun(list->Data, count, first);
        list->Data[size] = 0;
        list->LastRunOff = 0;
        list->LowClus = first;
        list->HighClus = last;
    } else {
        uint32_t length = 0, start = 0, magnitude = 0, sign = 0;
        const uint32_t size = Cluster_DecodeRun(list->Data + list->LastRunOff, &length, &start, &magnitude, &sign);
        // Distances count from the last run's first cluster, not its end: 90..91 after 100..104 is
        // stored with -10.
        const uint32_t lastStart = list->LastClus - length + 1;
        // A range that continues the last run lengthens it in place: 105..107 after 100..104 makes
        // one run of 8. The second test keeps LastClus + 1 from wrapping to 0 and matching cluster
        // 0.
        if (first == list->LastClus + 1 && list->LastClus != 0xFFFFFFFFu) {
            const int64_t offset = sign ? -(int64_t)magnitude : (int64_t)magnitude;
            const uint32_t newSize = encodeRun(list->Data + list->LastRunOff, length + count, offset);
            list->Data[list->LastRunOff + newSize] = 0;
        } else {
            const uint32_t off = list->LastRunOff + size;
            const uint32_t newSize = encodeRun(list->Data + off, count, (int64_t)first - lastStart);
            list->Data[off + newSize] = 0;
            list->LastRunOff = off;
        }
        if (first < list->LowClus) list->LowClus = first;
        if (last > list->HighClus) list->HighClus = last;
    }
    list->LastClus = last;
    list->Count += count;
    return true;
}

// Returns 0 for a position outside the list and then leaves the out parameters untouched.
uint32_t Cluster_GetAt(const T_CLUSTER* list, uint32_t position, uint32_t* runStart, uint32_t* runOffset)
{
    T_RUN_ITER it(list);
    if (!it.Seek(position)) return 0;
    if (runStart) *runStart = it.Start;
    if (runOffset) *runOffset = it.RunOffset;
    return it.Start + (position - it.Pos);
}

uint32_t Cluster_Lookup(const T_CLUSTER* list, uint32_t position, uint32_t* remaining)
{
    if (remaining) *remaining = 0;
    T_RUN_ITER it(list);
    if (!it.Seek(position)) return 0;
    // Counts the cluster itself: the third cluster in a run of 5 gives 3.
    if (remaining) *remaining = it.Length - (position - it.Pos);
    return it.Start + (position - it.Pos);
}

int32_t Cluster_IndexOf(T_CLUSTER* list, uint32_t cluster)
{
    if (!list || list->Count == 0) return -1;
    if (cluster < list->LowClus || cluster > list->HighClus) return -1;
    uint32_t pos = 0, low = 0xFFFFFFFFu, high = 0;
    T_RUN_ITER it(list);
    while (it.Next()) {
        if (cluster >= it.Start && cluster - it.Start < it.Length) return (int32_t)(pos + (cluster - it.Start));
        pos += it.Length;
        if (it.Start < low) low = it.Start;
        if (it.Start + it.Length - 1 > high) high = it.Start + it.Length - 1;
    }
    // A walk without a match has seen every run, so the bounds can be set exactly.
    list->LowClus = low;
    list->HighClus = high;
    return -1;
}

bool Cluster_IsContiguous(const T_CLUSTER* list)
{
    // A last run at byte 0 is also the first. Cluster_Add joins touching ranges, so consecutive
    // clusters appended one by one still count as contiguous.
    return !list || list->Count == 0 || list->LastRunOff == 0;
}

bool Cluster_Copy(T_CLUSTER* destination, const T_CLUSTER* source)
{
    if (!destination || !source) return false;
    if (destination->BufBytes < source->BufBytes && !resizeBuffer(destination, source->BufBytes)) return false;
    const uint32_t used = usedBytes(source);
    g_FsLib.fMemCpy(destination->Data, source->Data, used);
    destination->Complete = source->Complete;
    destination->TailOpen = source->TailOpen;
    destination->LastRunOff = source->LastRunOff;
    destination->Count = source->Count;
    destination->LastClus = source->LastClus;
    destination->LowClus = source->LowClus;
    destination->HighClus = source->HighClus;
    destination->Loaded = source->Loaded;
    destination->Linked = source->Linked;
    destination->Allocated = source->Allocated;
    forgetSeek(destination);
    return true;
}

bool Cluster_Truncate(T_CLUSTER* list, uint32_t last, T_CLUSTER* rest)
{
    if (!list) return false;
    // `last` is the position of the final cluster kept, not a count. When it equals Count the call
    // succeeds without a change; beyond that it fails.
    if (last >= list->Count) return last == list->Count;
    uint32_t pos = 0, prev = 0;
    T_RUN_ITER it(list);
    while (it.Next()) {
        if (last < pos + it.Length) break;
        pos += it.Length;
        prev = it.Start;
    }
    const uint32_t keep = last - pos + 1;   // clusters kept of the run that holds `last`
    // Everything after the kept part goes to `rest`, run by run.
    if (rest) {
        // Must come before the re-encoding, whose terminator hides the later runs. A failed Add
        // leaves `list` whole, though `rest` may have received some runs. For 10..14, 20..24 and
        // last = 6, pos is 5 and keep is 2, so 22..24 goes to `rest`.
        if (keep < it.Length && !Cluster_Add(rest, it.Start + keep, it.Length - keep)) return false;
        T_RUN_ITER more = it;
        while (more.Next())
            if (!Cluster_Add(rest, more.Start, more.Length)) return false;
    }
    // Needs no room check: the offset is unchanged and a shorter length never takes more bytes.
    const uint32_t size = encodeRun(list->Data + it.RunOffset, keep, (int64_t)it.Start - prev);
    list->Data[it.RunOffset + size] = 0;
    const uint32_t kept = last + 1;
    rescan(list);
    list->Count = kept;
    list->Allocated = kept;
    if (list->Loaded > kept) list->Loaded = kept;
    if (list->Linked > kept) list->Linked = kept;
    return true;
}

bool Cluster_SortedInsert(T_CLUSTER* list, uint32_t first, uint32_t count)
{
    if (!list || count == 0 || (uint64_t)first + count - 1 > 0xFFFFFFFFull) return false;
    const uint32_t last = first + count - 1;
    if (list->Count == 0 || first > list->HighClus) return Cluster_Add(list, first, count);
    // A run that touches `first` from below ends at first - 1 (the search starts there).
    T_FOUND f = findRunEndingAtOrAfter(list, first ? first - 1 : 0);
    if (!f.Found) return Cluster_Add(list, first, count);
    const uint32_t runEnd = f.Run.Start + f.Run.Length - 1;
    // Past this test the found run either ends exactly at first - 1 or starts above `last`.
    if (f.Run.Start <= last && runEnd >= first) return false;   // overlap
    if (!ensureRoom(list)) return false;
    if (first > 0 && runEnd == first - 1) {
        // Lengthen the run below; swallow the next run when the range ends where it starts.
        if (f.HasNext && f.Next.Start <= last) return false;
        if (f.HasNext && f.Next.Start == last + 1) {
            // Putting 15..19 between 10..14 and 20..24 closes the gap and leaves one run of 15
            // from 10.
            const T_RUN merged{f.Run.Start, f.Run.Length + count + f.Next.Length};
            replaceRuns(list, f.Off, f.PrevStart, 2, &merged, 1);
        } else {
            const T_RUN grown{f.Run.Start, f.Run.Length + count};
            replaceRuns(list, f.Off, f.PrevStart, 1, &grown, 1);
        }
        return true;
    }
    // The range ends before this run starts.
    if (f.Run.Start == last + 1) {
        const T_RUN grown{first, f.Run.Length + count};
        replaceRuns(list, f.Off, f.PrevStart, 1, &grown, 1);
    } else {
        // Inserting 16..17 between 10..14 and 20..24 touches neither, so it becomes a run of its
        // own.
        const T_RUN runs[2] = {{first, count}, f.Run};
        replaceRuns(list, f.Off, f.PrevStart, 1, runs, 2);
    }
    return true;
}

bool Cluster_SortedCutBlock(T_CLUSTER* list, uint32_t first, uint32_t count)
{
    // False covers both a range that overlaps nothing and a buffer that could not grow.
    return cutRange(list, first, count) == CutResult::Cut;
}

// The chain may be in any order, and parts missing from the set are passed over. The two must be
// different lists, because the walk reads the chain's bytes while the cuts rewrite the set. Cuts
// made before a failure stay.
bool Cluster_SortedCutList(T_CLUSTER* sorted, const T_CLUSTER* chain)
{
    if (!sorted || !chain) return false;
    T_RUN_ITER it(chain);
    while (it.Next() && sorted->Count) {
        const uint32_t end = it.Start + it.Length - 1;
        if (end < sorted->LowClus || it.Start > sorted->HighClus) continue;
        if (cutRange(sorted, it.Start, it.Length) == CutResult::NoRoom) return false;
    }
    return true;
}
