/*
 * Emulates a NAND array with scripted and random faults, wear, power cuts and a journal that can
 * be replayed. Program, Read, Erase and MarkBad each call a Do method that settles the outcome,
 * then log the result. The Do methods test range, power and faults before the Apply methods change
 * the array. Materialise feeds the journal to the same Apply methods, past all those tests, to
 * rebuild the array as it stood after a given number of changes. A block absent from blocks_
 * counts as erased, and StartJournal has to run before the changes that are to be replayed.
 */
#include "nand_medium.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace emu {

namespace {

// Turns a seed and an index into a well-spread number with no stored state, so the same pair gives
// the same result in every run. Fault draws and torn-page cuts depend on that to be repeatable.
uint32_t Mix(uint32_t seed, uint64_t index) {
    uint64_t x = (uint64_t(seed) << 32) ^ (index + 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return uint32_t(x);
}

}  // namespace

NandMedium::NandMedium(const NandGeometry& geometry) : geometry_(geometry) {}

NandMedium::~NandMedium() = default;

bool NandMedium::valid(uint32_t block, uint32_t page) const {
    // Page is relative to its block, so a page number past the block's end is invalid and does not
    // run on into the next block.
    return block < geometry_.total_blocks() && page < geometry_.pages_per_block;
}

NandMedium::Block& NandMedium::block_at(uint32_t block) {
    // The map lookup inserts an empty Block for a new number; empty bytes are the sign that it
    // still needs its erased contents.
    Block& b = blocks_[block];
    if (b.bytes.empty()) {
        // Data and spare of a page lie side by side. With 2048 + 64 bytes and 64 pages, the stride
        // is 2112 and the block takes 135168 bytes.
        size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
        b.bytes.assign(stride * geometry_.pages_per_block, 0xFF);
        b.programmed.assign(geometry_.pages_per_block, 0);
        b.torn.assign(geometry_.pages_per_block, 0);
    }
    return b;
}

// Looks up without allocating, so reads and queries do not grow the map. Null means the block was
// never touched and is fully erased.
const NandMedium::Block* NandMedium::find_block(uint32_t block) const {
    auto it = blocks_.find(block);
    return it == blocks_.end() ? nullptr : &it->second;
}

// Finds the first fault in insertion order that fits and uses up one of its times. A negative page
// fits every page, a negative times never runs out, and 0 means spent. Because a hit changes the
// fault, a caller must ask just once per operation and kind.
int NandMedium::TakeFault(NandFaultKind kind, uint32_t block, uint32_t page, NandProgramEffect* effect) {
    for (NandFault& f : faults_) {
        if (f.kind != kind || f.block != block) continue;
        if (f.page >= 0 && uint32_t(f.page) != page) continue;
        if (f.times == 0) continue;
        // Lets the first matches pass. With skip 2 and times 1, the third matching operation fails
        // and later ones succeed. The search goes on, so another fault in the list may still hit
        // this operation.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.times > 0) --f.times;
        if (effect) *effect = f.effect;
        return 1;
    }
    return 0;
}

bool NandMedium::RandomHit(uint32_t ppm, uint32_t stream) {
    // A zero rate takes no draw, so a disabled fault kind does not shift the sequence of the
    // others.
    if (ppm == 0) return false;
    // The stream number gives each fault kind its own seed, while all kinds share one draw
    // counter. The outcome therefore depends on the order of operations as well as on the seed.
    uint32_t draw = Mix(random_.seed ^ (stream * 0x9E3779B9u), random_draws_++);
    // The rate is in parts per million: 1000 hits when the remainder is 0 to 999, about one draw
    // in a thousand.
    return draw % 1000000u < ppm;
}

// Must be called once before each change to the array, and the change dropped on false. After
// CutPowerAfter(2), two changes pass while the count goes 2, 1, 0; the third finds 0, turns the
// power off and fails. A negative count never cuts.
bool NandMedium::CountChange() {
    if (powered_off_) return false;
    if (cut_after_ == 0) {
        powered_off_ = true;
        return false;
    }
    if (cut_after_ > 0) --cut_after_;
    return true;
}

void NandMedium::Record(NandOperation op) {
    if (journaling_) journal_.push_back(std::move(op));
}

void NandMedium::Log(NandLogEntry::Kind kind, uint32_t block, uint32_t page, uint32_t result) {
    if (logging_) log_.push_back({kind, block, page, result});
}

// Checks that the page is unprogrammed and lies above the highest page programmed since the erase.
// After page 5, page 7 is accepted; page 6 is then out of order. Skipping pages upwards is
// allowed.
bool NandMedium::CheckProgram(const Block* b, uint32_t block, uint32_t page) {
    if (check_ == NandProgramCheck::Off) return true;
    NandViolation v{NandViolation::NotErased, block, page};
    if (b && b->programmed[page]) {
        v.kind = NandViolation::NotErased;
    } else if (b && int32_t(page) <= b->last_programmed) {
        v.kind = NandViolation::OutOfOrder;
    } else {
        return true;
    }
    violations_.push_back(v);
    // The violation is recorded in any case, but only Refuse stops the program; otherwise the
    // bytes are still ANDed in.
    return check_ != NandProgramCheck::Refuse;
}

namespace {

// dst &= src over n bytes, a word at a time: programming only clears bits.
void AndInto(uint8_t* dst, const uint8_t* src, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // memcpy through locals keeps the word access valid for pointers of any alignment.
        uint64_t a, b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a &= b;
        std::memcpy(dst + i, &a, 8);
    }
    // Finishes lengths that are no multiple of 8: 60 bytes are seven words and four single bytes.
    for (; i < n; ++i) dst[i] &= src[i];
}

}  // namespace

void NandMedium::ApplyProgram(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare,
                              size_t spare_len, bool torn) {
    ApplyProgramTo(block_at(block), page, data, spare, spare_len, torn);
}

// Changes the block without any check, shared by live operations and replay. Null data or spare
// leaves that part as it was, yet the page still counts as programmed. Spare bytes beyond the
// page's spare area are dropped.
void NandMedium::ApplyProgramTo(Block& b, uint32_t page, const uint8_t* data, const uint8_t* spare, size_t spare_len,
                                bool torn) {
    size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
    uint8_t* dst = b.bytes.data() + stride * page;
    if (data) AndInto(dst, data, geometry_.page_size);
    if (spare) AndInto(dst + geometry_.page_size, spare, std::min<size_t>(spare_len, geometry_.spare_size));
    b.programmed[page] = 1;
    if (torn) b.torn[page] = 1;
    // With checking off or not refusing, a lower page may be programmed late; max keeps the mark
    // from moving back.
    b.last_programmed = std::max(b.last_programmed, int32_t(page));
    ++b.program_count;
}

void NandMedium::ApplyErase(uint32_t block) {
    Block& b = block_at(block);
    std::fill(b.bytes.begin(), b.bytes.end(), 0xFF);
    std::fill(b.programmed.begin(), b.programmed.end(), 0);
    std::fill(b.torn.begin(), b.torn.end(), 0);
    b.last_programmed = -1;
    // Counted here and not in DoErase, so a replayed journal arrives at the same wear as the live
    // array.
    ++b.erase_count;
    if (b.factory_bad || b.grown_bad) b.bytes[geometry_.page_size] = 0;  // the marker survives
}

void NandMedium::ApplyMarkBad(uint32_t block) {
    Block& b = block_at(block);
    b.grown_bad = true;
    // The bad marker is the first spare byte of the block's first page. It is set directly,
    // without marking the page as programmed.
    b.bytes[geometry_.page_size] = 0;
}

std::vector<uint8_t> NandMedium::TornBytes(const NandOperation& op, uint32_t seed, size_t index) const {
    // The page stops being programmed part-way: the bytes before the cut hold the data, the rest stays
    // as it was. The cut falls between the first and the last byte that programming changes, so the
    // page is neither untouched nor complete.
    size_t total = size_t(geometry_.page_size) + geometry_.spare_size;
    // 0xFF is neutral when the result is ANDed in, so everything from the cut onwards leaves the
    // page's old bytes unchanged.
    std::vector<uint8_t> want(total, 0xFF);
    std::memcpy(want.data(), op.data.data(), std::min(op.data.size(), size_t(geometry_.page_size)));
    std::memcpy(want.data() + geometry_.page_size, op.spare.data(),
                std::min(op.spare.size(), size_t(geometry_.spare_size)));
    // Finds the first and last byte that is not 0xFF, as only those can change the page.
    size_t first = 0, last = 0;
    bool any = false;
    for (size_t i = 0; i < total; ++i) {
        if (want[i] == 0xFF) continue;
        if (!any) first = i;
        last = i;
        any = true;
    }
    // The cut lies from first + 1 to last. With first 0 and last 99 it is between 1 and 99, so
    // byte 0 is kept and byte 99 is not. A single changing byte has no middle and is left out.
    size_t cut = !any ? 0 : last > first ? first + 1 + Mix(seed, index) % (last - first) : first;
    std::fill(want.begin() + ptrdiff_t(cut), want.end(), 0xFF);
    return want;
}

void NandMedium::ApplyTorn(const NandOperation& op, Torn torn, uint32_t seed, size_t index) {
    // The torn mode has to match the kind of operation; for any other pairing, MarkBad included,
    // nothing is applied.
    if (torn == Torn::Program && op.kind == NandOperation::Program) {
        std::vector<uint8_t> bytes = TornBytes(op, seed, index);
        ApplyProgram(op.block, op.page, bytes.data(), bytes.data() + geometry_.page_size, geometry_.spare_size, true);
    } else if (torn == Torn::Erase && op.kind == NandOperation::Erase) {
        // The erase stops part-way: the first pages are erased, the others keep their bytes. The block
        // counts as erased for the order of later programs; its surviving pages are not erased.
        uint32_t ppb = geometry_.pages_per_block;
        // With 64 pages the cut is 1 to 63, so at least one page is erased and one survives. A
        // one-page block gives 0 and keeps its page.
        uint32_t cut = ppb > 1 ? 1 + Mix(seed, index) % (ppb - 1) : 0;
        Block& b = block_at(op.block);
        size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
        std::fill(b.bytes.begin(), b.bytes.begin() + ptrdiff_t(stride * cut), 0xFF);
        std::fill(b.programmed.begin(), b.programmed.begin() + cut, 0);
        std::fill(b.torn.begin(), b.torn.begin() + cut, 0);
        b.last_programmed = -1;
    }
}

uint32_t NandMedium::Program(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare,
                             size_t spare_len) {
    uint32_t r = DoProgram(block, page, data, spare, spare_len);
    Log(NandLogEntry::Program, block, page, r);
    return r;
}

uint32_t NandMedium::DoProgram(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare,
                               size_t spare_len) {
    if (!valid(block, page)) {
        ++out_of_range_;
        return kNandFailed;
    }
    if (powered_off_) return kNandFailed;
    // Counts attempts: programs that fail further down are included, those out of range or without
    // power are not.
    ++counters_[block].programs;
    const Block* b = find_block(block);
    if (b && b->factory_bad) return kNandFailed;
    if (!CheckProgram(b, block, page)) return kNandFailed;
    NandProgramEffect effect = NandProgramEffect::None;
    // Scripted faults come first. A random draw happens only when none hit, so adding a scripted
    // fault can shift the later random sequence.
    bool fail = !faults_.empty() && TakeFault(NandFaultKind::ProgramFail, block, page, &effect) != 0;
    if (!fail && RandomHit(random_.program_fail_ppm, 1)) {
        fail = true;
        effect = random_.program_effect;
    }
    // This failure leaves the array untouched, so it is neither journaled nor counted towards the
    // power cut.
    if (fail && effect == NandProgramEffect::None) return kNandFailed;
    bool partial = fail && effect == NandProgramEffect::Partial;
    // Zero left means that CountChange will refuse this very program. If the cut is to tear the
    // page, its contents are needed below.
    bool cut_now = cut_after_ == 0 && !powered_off_;
    if (!journaling_ && !partial && !(cut_now && cut_torn_)) {
        // The common case: the bytes go straight from the caller into the array, with no copy kept.
        if (!CountChange()) return kNandFailed;
        ApplyProgramTo(block_at(block), page, data, spare, spare ? spare_len : 0, false);
        // A failure with an effect other than None or Partial programs the whole page and still
        // reports failure.
        return fail ? kNandFailed : kNandReadGood;
    }
    NandOperation op;
    op.kind = NandOperation::Program;
    op.block = block;
    op.page = page;
    // Missing data or spare becomes 0xFF, which changes nothing when applied but gives TornBytes
    // and the journal full-length buffers.
    op.data.assign(geometry_.page_size, 0xFF);
    if (data) std::memcpy(op.data.data(), data, geometry_.page_size);
    op.spare.assign(geometry_.spare_size, 0xFF);
    if (spare) std::memcpy(op.spare.data(), spare, std::min<size_t>(spare_len, geometry_.spare_size));
    if (!CountChange()) {
        // This is the operation during which power fails: it leaves a torn page but no journal
        // entry. Later calls return at the power test above.
        if (cut_torn_ && powered_off_) ApplyTorn(op, Torn::Program, 0, journal_.size());
        return kNandFailed;
    }
    if (partial) {
        // The failed program leaves part of the page programmed; the journal keeps what it left.
        std::vector<uint8_t> bytes = TornBytes(op, random_.seed, journal_.size() + random_draws_);
        // The journaled operation takes the shortened contents, so replay reproduces this exact
        // page without repeating the random choice.
        op.data.assign(bytes.begin(), bytes.begin() + geometry_.page_size);
        op.spare.assign(bytes.begin() + geometry_.page_size, bytes.end());
        op.torn = true;
    }
    ApplyProgram(block, page, op.data.data(), op.spare.data(), op.spare.size(), op.torn);
    // Recorded after applying because the move empties op.
    Record(std::move(op));
    return fail ? kNandFailed : kNandReadGood;
}

uint32_t NandMedium::Read(uint32_t block, uint32_t page, uint8_t* data, uint8_t* spare, size_t spare_len) {
    uint32_t r = DoRead(block, page, data, spare, spare_len);
    // A read with a data buffer is logged as a page read even if it also fetches the spare.
    Log(data ? NandLogEntry::PageRead : NandLogEntry::SpareRead, block, page, r);
    return r;
}

uint32_t NandMedium::DoRead(uint32_t block, uint32_t page, uint8_t* data, uint8_t* spare, size_t spare_len) {
    if (!valid(block, page)) {
        ++out_of_range_;
        return kNandFailed;
    }
    if (powered_off_) return kNandFailed;
    NandCounters& counters = counters_[block];
    ++(data ? counters.page_reads : counters.spare_reads);
    size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
    const Block* b = find_block(block);
    // An untouched block has no bytes to copy; null selects the erased pattern below.
    const uint8_t* src = b ? b->bytes.data() + stride * page : nullptr;
    if (data) {
        if (src) std::memcpy(data, src, geometry_.page_size);
        else std::memset(data, 0xFF, geometry_.page_size);
    }
    if (spare && spare_len) {
        // A caller asking for more spare bytes than the page has gets 0xFF in the excess.
        std::memset(spare, 0xFF, spare_len);
        size_t n = std::min<size_t>(spare_len, geometry_.spare_size);
        if (src) std::memcpy(spare, src + geometry_.page_size, n);
    }
    // The buffers are already filled here, so a read that fails still hands back the stored bytes;
    // callers must go by the result. Failures are tested before worn results, so a page that is
    // both reports failure.
    if (TakeFault(NandFaultKind::ReadFail, block, page)) return kNandFailed;
    if (TakeFault(data ? NandFaultKind::DataReadFail : NandFaultKind::SpareReadFail, block, page)) return kNandFailed;
    if (torn_unreadable_ && b && b->torn[page]) return kNandFailed;
    // Random read faults apply only when data is requested, so spare scans neither fail by chance
    // nor use up draws.
    if (data && RandomHit(random_.read_fail_ppm, 2)) return kNandFailed;
    if (TakeFault(NandFaultKind::WornRead, block, page)) return kNandReadWorn;
    if (wear_.worn_after_erases && b && b->erase_count >= wear_.worn_after_erases) return kNandReadWorn;
    if (data && RandomHit(random_.worn_read_ppm, 3)) return kNandReadWorn;
    return kNandReadGood;
}

uint32_t NandMedium::Erase(uint32_t block) {
    uint32_t r = DoErase(block);
    Log(NandLogEntry::Erase, block, 0, r);
    return r;
}

uint32_t NandMedium::DoErase(uint32_t block) {
    if (block >= geometry_.total_blocks()) {
        ++out_of_range_;
        return kNandFailed;
    }
    if (powered_off_) return kNandFailed;
    // Like programs, erases are counted as attempts, before the tests for bad blocks, faults and
    // wear.
    ++counters_[block].erases;
    const Block* b = find_block(block);
    if (b && b->factory_bad) return kNandFailed;
    // Erase faults are looked up with page 0, so one set for a higher page never matches.
    if (TakeFault(NandFaultKind::EraseFail, block, 0)) return kNandFailed;
    // With a limit of 3, three erases succeed and the fourth fails, as the count goes up only on
    // success. A limit of 0 switches the test off.
    if (wear_.erase_limit && b && b->erase_count >= wear_.erase_limit) return kNandFailed;
    if (RandomHit(random_.erase_fail_ppm, 4)) return kNandFailed;
    NandOperation op;
    op.kind = NandOperation::Erase;
    op.block = block;
    if (!CountChange()) {
        // A torn erase clears only the first pages and does not raise the block's erase count.
        if (cut_torn_ && powered_off_) ApplyTorn(op, Torn::Erase, 0, journal_.size());
        return kNandFailed;
    }
    ApplyErase(block);
    Record(std::move(op));
    return kNandReadGood;
}

uint32_t NandMedium::MarkBad(uint32_t block) {
    uint32_t r = DoMarkBad(block);
    Log(NandLogEntry::MarkBad, block, 0, r);
    return r;
}

uint32_t NandMedium::DoMarkBad(uint32_t block) {
    if (block >= geometry_.total_blocks()) {
        ++out_of_range_;
        return kNandFailed;
    }
    if (powered_off_) return kNandFailed;
    if (TakeFault(NandFaultKind::MarkBadFail, block, 0)) return kNandFailed;
    // Marking a block counts as one change for the power cut. When refused it leaves nothing
    // behind, as a marker has no torn form.
    if (!CountChange()) return kNandFailed;
    ApplyMarkBad(block);
    NandOperation op;
    op.kind = NandOperation::MarkBad;
    op.block = block;
    Record(std::move(op));
    return kNandReadGood;
}

// Programs consecutive pages and stops at the first failure; pages done before it stay programmed.
// The run must fit in one block, since a page past its end fails. A count of 0 is an error.
uint32_t NandMedium::ProgramPages(uint32_t block, uint32_t page, uint32_t count, const uint8_t* data,
                                  const uint8_t* spares, size_t spare_len) {
    if (count == 0) return kNandFailed;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = data ? data + size_t(i) * geometry_.page_size : nullptr;
        const uint8_t* s = spares ? spares + size_t(i) * spare_len : nullptr;
        if (Program(block, page + i, d, s, s ? spare_len : 0) != kNandReadGood) return kNandFailed;
    }
    return kNandReadGood;
}

// Reads every page even after a failure and returns the worst result: failed over worn over good.
// A worn page followed by a failed one gives failed, and a later good or worn page cannot improve
// it.
uint32_t NandMedium::ReadPages(uint32_t block, uint32_t page, uint32_t count, uint8_t* data, uint8_t* spares,
                               size_t spare_len) {
    if (count == 0) return kNandFailed;
    uint32_t result = kNandReadGood;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* d = data ? data + size_t(i) * geometry_.page_size : nullptr;
        uint8_t* s = spares ? spares + size_t(i) * spare_len : nullptr;
        uint32_t r = Read(block, page + i, d, s, s ? spare_len : 0);
        if (r == kNandFailed) result = kNandFailed;
        else if (r == kNandReadWorn && result != kNandFailed) result = kNandReadWorn;
    }
    return result;
}

uint32_t NandMedium::EraseBlocks(uint32_t block, uint32_t count) {
    if (count == 0) return kNandFailed;
    uint32_t result = kNandReadGood;
    for (uint32_t i = 0; i < count; ++i) {
        // One failing block does not stop the rest from being erased; the result only says that at
        // least one failed.
        if (Erase(block + i) != kNandReadGood) result = kNandFailed;
    }
    return result;
}

bool NandMedium::IsBad(uint32_t block) const {
    // Out-of-range blocks count as bad, so a scan does not take them for usable.
    if (block >= geometry_.total_blocks()) return true;
    const Block* b = find_block(block);
    return b && (b->factory_bad || b->grown_bad);
}

std::vector<uint8_t> NandMedium::BadBlockBitmap() const {
    // One bit per block, rounded up: 1001 blocks need 126 bytes.
    std::vector<uint8_t> bitmap((geometry_.total_blocks() + 7) / 8, 0);
    for (const auto& [number, b] : blocks_) {
        // The highest bit comes first: block 10 is bit 0x20 of byte 1.
        if (b.factory_bad || b.grown_bad) bitmap[number / 8] |= uint8_t(0x80 >> (number % 8));
    }
    return bitmap;
}

// Bypasses power, counters and journal. Call it before StartJournal if the rebuilt arrays are to
// have the bad block as well.
void NandMedium::SetFactoryBad(uint32_t block) {
    if (block >= geometry_.total_blocks()) return;
    Block& b = block_at(block);
    b.factory_bad = true;
    b.bytes[geometry_.page_size] = 0;
}

void NandMedium::AddFault(const NandFault& fault) { faults_.push_back(fault); }

void NandMedium::ClearFaults() {
    faults_.clear();
    // Random rates are dropped together with the scripted faults.
    random_ = NandRandomFaults{};
}

void NandMedium::SetRandomFaults(const NandRandomFaults& faults) {
    random_ = faults;
    // Restarting the draws makes the same settings and the same operations produce the same faults
    // again.
    random_draws_ = 0;
}

// Also turns the power back on, so a negative count serves to resume after a cut without planning
// another one.
void NandMedium::CutPowerAfter(int64_t operations, bool torn) {
    cut_after_ = operations;
    cut_torn_ = torn;
    powered_off_ = false;
}

void NandMedium::StartJournal() {
    // The base copies only geometry and blocks. Faults, counters and power state stay out of the
    // rebuilt arrays. A second call discards the old journal and takes a new starting point.
    auto base = std::make_shared<NandMedium>(geometry_);
    base->blocks_ = blocks_;
    journal_base_ = std::move(base);
    journal_.clear();
    journaling_ = true;
}

// Builds a separate array from the journal base plus the first prefix operations. With ten entries
// and prefix 4, entries 0 to 3 are applied whole and entry 4 is the one that may be torn. This one
// medium can thus yield the state after every possible cut, and itself stays unchanged.
NandMedium NandMedium::Materialise(size_t prefix, Torn torn, uint32_t seed) const {
    NandMedium out(geometry_);
    if (journal_base_) out.blocks_ = journal_base_->blocks_;
    // A prefix beyond the end replays everything, and then no operation is left to tear.
    prefix = std::min(prefix, journal_.size());
    for (size_t i = 0; i < prefix; ++i) {
        const NandOperation& op = journal_[i];
        switch (op.kind) {
            case NandOperation::Program:
                out.ApplyProgram(op.block, op.page, op.data.data(), op.spare.data(), op.spare.size(), op.torn);
                break;
            case NandOperation::Erase: out.ApplyErase(op.block); break;
            case NandOperation::MarkBad: out.ApplyMarkBad(op.block); break;
        }
    }
    if (torn != Torn::None && prefix < journal_.size()) out.ApplyTorn(journal_[prefix], torn, seed, prefix);
    return out;
}

uint32_t NandMedium::erase_count(uint32_t block) const {
    const Block* b = find_block(block);
    return b ? b->erase_count : 0;
}

uint32_t NandMedium::program_count(uint32_t block) const {
    const Block* b = find_block(block);
    return b ? b->program_count : 0;
}

bool NandMedium::is_factory_bad(uint32_t block) const {
    const Block* b = find_block(block);
    return b && b->factory_bad;
}

bool NandMedium::is_page_programmed(uint32_t block, uint32_t page) const {
    const Block* b = find_block(block);
    return b && page < b->programmed.size() && b->programmed[page];
}

bool NandMedium::is_page_torn(uint32_t block, uint32_t page) const {
    const Block* b = find_block(block);
    return b && page < b->torn.size() && b->torn[page];
}

// Sets a page directly, outside power, faults, counters and journal. Unlike Program it can turn 0
// bits back into 1, because the page is first filled with 0xFF; a null part stays that way.
void NandMedium::PokePage(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare,
                          size_t spare_len) {
    if (!valid(block, page)) return;
    Block& b = block_at(block);
    size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
    uint8_t* dst = b.bytes.data() + stride * page;
    std::memset(dst, 0xFF, stride);
    if (data) std::memcpy(dst, data, geometry_.page_size);
    if (spare) std::memcpy(dst + geometry_.page_size, spare, std::min<size_t>(spare_len, geometry_.spare_size));
    // A page that ends up all 0xFF counts as erased and may be programmed again.
    b.programmed[page] = std::any_of(dst, dst + stride, [](uint8_t v) { return v != 0xFF; });
    b.torn[page] = 0;
    // Searched afresh, since the page may have been the highest programmed one and now be erased.
    b.last_programmed = -1;
    for (uint32_t p = 0; p < geometry_.pages_per_block; ++p) {
        if (b.programmed[p]) b.last_programmed = int32_t(p);
    }
}

NandCounters NandMedium::counters(uint32_t block) const {
    auto it = counters_.find(block);
    return it == counters_.end() ? NandCounters{} : it->second;
}

// Adds up the in-range attempts; out-of-range calls have no block and are kept in out_of_range_.
NandCounters NandMedium::total_counters() const {
    NandCounters total;
    for (const auto& [block, c] : counters_) {
        total.spare_reads += c.spare_reads;
        total.page_reads += c.page_reads;
        total.programs += c.programs;
        total.erases += c.erases;
    }
    return total;
}

void NandMedium::ResetCounters() {
    counters_.clear();
    out_of_range_ = 0;
}

void NandMedium::SetOperationLog(bool on) {
    logging_ = on;
    // Cleared when switching off too, so the log has to be read before that.
    log_.clear();
}

// Returns data followed by spare, without counting, logging or consulting faults and power, so it
// also works after a cut. Pages out of range come back as 0xFF.
std::vector<uint8_t> NandMedium::RawPage(uint32_t block, uint32_t page) const {
    size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
    std::vector<uint8_t> out(stride, 0xFF);
    const Block* b = find_block(block);
    if (b && page < geometry_.pages_per_block) std::memcpy(out.data(), b->bytes.data() + stride * page, stride);
    return out;
}

bool NandMedium::Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
    // Stands in for blocks that were never touched, so the image has its full size and each block
    // sits at its number times the block size.
    std::vector<uint8_t> erased(stride * geometry_.pages_per_block, 0xFF);
    for (uint32_t block = 0; block < geometry_.total_blocks(); ++block) {
        const Block* b = find_block(block);
        const std::vector<uint8_t>& bytes = b ? b->bytes : erased;
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    if (!out) return false;
    // The companion text file holds what the bytes cannot show: wear counts, bad flags and which
    // pages were programmed with nothing but 0xFF.
    std::ofstream meta(path + ".meta", std::ios::trunc);
    meta << "geometry " << geometry_.chips << ' ' << geometry_.planes_per_chip << ' ' << geometry_.blocks_per_plane
         << ' ' << geometry_.pages_per_block << ' ' << geometry_.page_size << ' ' << geometry_.spare_size << '\n';
    for (const auto& [number, b] : blocks_) {
        meta << "block " << number << ' ' << b.erase_count << ' ' << b.program_count << ' ' << int(b.factory_bad)
             << ' ' << int(b.grown_bad) << ' ';
        // One digit per page with no separators, so a block of four pages with the first two
        // programmed gives 1100.
        for (uint8_t p : b.programmed) meta << int(p);
        meta << ' ';
        for (uint8_t t : b.torn) meta << int(t);
        meta << '\n';
    }
    return bool(meta);
}

// Reads only the geometry line, so a caller can construct a medium of the right shape before Load.
// The output is untouched on false. A spare size of 0 is accepted, while the other fields must be
// non-zero.
bool NandMedium::ImageGeometry(const std::string& path, NandGeometry* geometry) {
    std::ifstream meta(path + ".meta");
    std::string line;
    while (meta && std::getline(meta, line)) {
        std::istringstream fields(line);
        std::string word;
        NandGeometry g;
        fields >> word;
        if (word != "geometry") continue;
        fields >> g.chips >> g.planes_per_chip >> g.blocks_per_plane >> g.pages_per_block >> g.page_size >> g.spare_size;
        if (!fields || !g.chips || !g.planes_per_chip || !g.blocks_per_plane || !g.pages_per_block || !g.page_size) {
            return false;
        }
        *geometry = g;
        return true;
    }
    return false;
}

// The image must match this object's geometry in total size. Everything is gathered in a local
// map, so a failure at any point leaves the present contents in place.
bool NandMedium::Load(const std::string& path) {
    size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
    size_t block_bytes = stride * geometry_.pages_per_block;
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) != uint64_t(block_bytes) * geometry_.total_blocks() || ec) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::map<uint32_t, Block> blocks;
    std::vector<uint8_t> bytes(block_bytes);
    for (uint32_t block = 0; block < geometry_.total_blocks(); ++block) {
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(block_bytes));
        if (!in) return false;
        // Blocks that are entirely 0xFF are not stored, as an absent block reads the same.
        if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v != 0xFF; })) {
            Block& b = blocks[block];
            b.bytes = bytes;
            b.programmed.assign(geometry_.pages_per_block, 0);
            b.torn.assign(geometry_.pages_per_block, 0);
            for (uint32_t p = 0; p < geometry_.pages_per_block; ++p) {
                const uint8_t* page = bytes.data() + stride * p;
                // Derived from the bytes as a first answer; a block line in the companion file
                // overrides it below. Without that file, a page programmed with all 0xFF counts as
                // erased.
                b.programmed[p] = std::any_of(page, page + stride, [](uint8_t v) { return v != 0xFF; });
            }
        }
    }
    std::ifstream meta(path + ".meta");
    std::string line;
    while (meta && std::getline(meta, line)) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word != "block") continue;
        uint32_t number = 0, erases = 0, programs = 0;
        int factory = 0, grown = 0;
        std::string programmed, torn;
        fields >> number >> erases >> programs >> factory >> grown >> programmed;
        if (!fields || number >= geometry_.total_blocks()) return false;
        // If it is missing, the string stays empty and no page is marked torn.
        fields >> torn;  // absent in older files
        Block& b = blocks[number];
        // A block can have wear or flags to restore although its bytes are all 0xFF, in which case
        // the image pass made no entry.
        if (b.bytes.empty()) {
            b.bytes.assign(block_bytes, 0xFF);
            b.programmed.assign(geometry_.pages_per_block, 0);
            b.torn.assign(geometry_.pages_per_block, 0);
        }
        b.erase_count = erases;
        b.program_count = programs;
        b.factory_bad = factory != 0;
        b.grown_bad = grown != 0;
        for (size_t p = 0; p < programmed.size() && p < b.programmed.size(); ++p) b.programmed[p] = programmed[p] == '1';
        for (size_t p = 0; p < torn.size() && p < b.torn.size(); ++p) b.torn[p] = torn[p] == '1';
    }
    for (auto& [number, b] : blocks) {
        // The highest programmed page is not in the file, so it is worked out once the flags are
        // final.
        b.last_programmed = -1;
        for (uint32_t p = 0; p < geometry_.pages_per_block; ++p) {
            if (b.programmed[p]) b.last_programmed = int32_t(p);
        }
    }
    blocks_ = std::move(blocks);
    return true;
}

}  // namespace emu
