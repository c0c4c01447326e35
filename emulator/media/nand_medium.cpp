#include "nand_medium.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace emu {

namespace {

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

NandMedium::NandMedium(const NandMedium& other)
    : geometry_(other.geometry_),
      blocks_(other.blocks_),
      faults_(other.faults_),
      journaling_(other.journaling_),
      journal_base_(other.journal_base_ ? std::make_unique<NandMedium>(*other.journal_base_) : nullptr),
      journal_(other.journal_),
      cut_after_(other.cut_after_),
      cut_torn_(other.cut_torn_),
      powered_off_(other.powered_off_) {}

NandMedium& NandMedium::operator=(const NandMedium& other) {
    if (this != &other) {
        NandMedium copy(other);
        *this = std::move(copy);
    }
    return *this;
}

NandMedium::~NandMedium() = default;

bool NandMedium::valid(uint32_t block, uint32_t page) const {
    return block < geometry_.total_blocks() && page < geometry_.pages_per_block;
}

NandMedium::Block& NandMedium::block_at(uint32_t block) {
    Block& b = blocks_[block];
    if (b.bytes.empty()) {
        size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
        b.bytes.assign(stride * geometry_.pages_per_block, 0xFF);
        b.programmed.assign(geometry_.pages_per_block, 0);
    }
    return b;
}

const NandMedium::Block* NandMedium::find_block(uint32_t block) const {
    auto it = blocks_.find(block);
    return it == blocks_.end() ? nullptr : &it->second;
}

int NandMedium::TakeFault(NandFaultKind kind, uint32_t block, uint32_t page) {
    for (NandFault& f : faults_) {
        if (f.kind != kind || f.block != block) continue;
        if (f.page >= 0 && uint32_t(f.page) != page) continue;
        if (f.times == 0) continue;
        if (f.times > 0) --f.times;
        return 1;
    }
    return 0;
}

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

void NandMedium::ApplyProgram(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare,
                              size_t spare_len) {
    Block& b = block_at(block);
    size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
    uint8_t* dst = b.bytes.data() + stride * page;
    if (data) {
        for (uint32_t i = 0; i < geometry_.page_size; ++i) dst[i] &= data[i];
    }
    size_t n = std::min<size_t>(spare_len, geometry_.spare_size);
    for (size_t i = 0; spare && i < n; ++i) dst[geometry_.page_size + i] &= spare[i];
    b.programmed[page] = 1;
    ++b.program_count;
}

void NandMedium::ApplyErase(uint32_t block) {
    Block& b = block_at(block);
    std::fill(b.bytes.begin(), b.bytes.end(), 0xFF);
    std::fill(b.programmed.begin(), b.programmed.end(), 0);
    ++b.erase_count;
    if (b.factory_bad || b.grown_bad) b.bytes[geometry_.page_size] = 0;  // the marker survives
}

void NandMedium::ApplyMarkBad(uint32_t block) {
    Block& b = block_at(block);
    b.grown_bad = true;
    b.bytes[geometry_.page_size] = 0;
}

void NandMedium::ApplyTorn(const NandOperation& op, Torn torn, uint32_t seed, size_t index) {
    if (torn == Torn::Program && op.kind == NandOperation::Program) {
        // The page stops being programmed part-way: the bytes before the cut hold the data, the rest
        // stays as it was. The cut falls between the first and the last byte that programming changes,
        // so the page is neither untouched nor complete.
        size_t total = size_t(geometry_.page_size) + geometry_.spare_size;
        std::vector<uint8_t> want(total, 0xFF);
        std::memcpy(want.data(), op.data.data(), std::min(op.data.size(), size_t(geometry_.page_size)));
        std::memcpy(want.data() + geometry_.page_size, op.spare.data(),
                    std::min(op.spare.size(), size_t(geometry_.spare_size)));
        size_t first = 0, last = 0;
        bool any = false;
        for (size_t i = 0; i < total; ++i) {
            if (want[i] == 0xFF) continue;
            if (!any) first = i;
            last = i;
            any = true;
        }
        size_t cut = !any ? 0 : last > first ? first + 1 + Mix(seed, index) % (last - first) : first;
        std::vector<uint8_t>& bytes = want;
        std::fill(bytes.begin() + ptrdiff_t(cut), bytes.end(), 0xFF);
        ApplyProgram(op.block, op.page, bytes.data(), bytes.data() + geometry_.page_size, geometry_.spare_size);
    } else if (torn == Torn::Erase && op.kind == NandOperation::Erase) {
        // The erase stops part-way: the first pages are erased, the others keep their bytes.
        uint32_t ppb = geometry_.pages_per_block;
        uint32_t cut = ppb > 1 ? 1 + Mix(seed, index) % (ppb - 1) : 0;
        Block& b = block_at(op.block);
        size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
        std::fill(b.bytes.begin(), b.bytes.begin() + ptrdiff_t(stride * cut), 0xFF);
        std::fill(b.programmed.begin(), b.programmed.begin() + cut, 0);
    }
}

uint32_t NandMedium::Program(uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare,
                             size_t spare_len) {
    if (!valid(block, page) || powered_off_) return kNandFailed;
    const Block* b = find_block(block);
    if (b && (b->factory_bad)) return kNandFailed;
    if (TakeFault(NandFaultKind::ProgramFail, block, page)) return kNandFailed;
    NandOperation op;
    op.kind = NandOperation::Program;
    op.block = block;
    op.page = page;
    op.data.assign(geometry_.page_size, 0xFF);
    if (data) std::memcpy(op.data.data(), data, geometry_.page_size);
    op.spare.assign(geometry_.spare_size, 0xFF);
    if (spare) std::memcpy(op.spare.data(), spare, std::min<size_t>(spare_len, geometry_.spare_size));
    if (!CountChange()) {
        if (cut_torn_ && powered_off_) ApplyTorn(op, Torn::Program, 0, journal_.size());
        return kNandFailed;
    }
    ApplyProgram(block, page, op.data.data(), op.spare.data(), op.spare.size());
    Record(std::move(op));
    return kNandReadGood;
}

uint32_t NandMedium::Read(uint32_t block, uint32_t page, uint8_t* data, uint8_t* spare, size_t spare_len) {
    if (!valid(block, page) || powered_off_) return kNandFailed;
    size_t stride = size_t(geometry_.page_size) + geometry_.spare_size;
    const Block* b = find_block(block);
    const uint8_t* src = b ? b->bytes.data() + stride * page : nullptr;
    if (data) {
        if (src) std::memcpy(data, src, geometry_.page_size);
        else std::memset(data, 0xFF, geometry_.page_size);
    }
    if (spare && spare_len) {
        std::memset(spare, 0xFF, spare_len);
        size_t n = std::min<size_t>(spare_len, geometry_.spare_size);
        if (src) std::memcpy(spare, src + geometry_.page_size, n);
    }
    if (TakeFault(NandFaultKind::ReadFail, block, page)) return kNandFailed;
    if (TakeFault(NandFaultKind::WornRead, block, page)) return kNandReadWorn;
    return kNandReadGood;
}

uint32_t NandMedium::Erase(uint32_t block) {
    if (block >= geometry_.total_blocks() || powered_off_) return kNandFailed;
    const Block* b = find_block(block);
    if (b && b->factory_bad) return kNandFailed;
    if (TakeFault(NandFaultKind::EraseFail, block, 0)) return kNandFailed;
    NandOperation op;
    op.kind = NandOperation::Erase;
    op.block = block;
    if (!CountChange()) {
        if (cut_torn_ && powered_off_) ApplyTorn(op, Torn::Erase, 0, journal_.size());
        return kNandFailed;
    }
    ApplyErase(block);
    Record(std::move(op));
    return kNandReadGood;
}

uint32_t NandMedium::MarkBad(uint32_t block) {
    if (block >= geometry_.total_blocks() || powered_off_) return kNandFailed;
    if (!CountChange()) return kNandFailed;
    ApplyMarkBad(block);
    NandOperation op;
    op.kind = NandOperation::MarkBad;
    op.block = block;
    Record(std::move(op));
    return kNandReadGood;
}

bool NandMedium::IsBad(uint32_t block) const {
    if (block >= geometry_.total_blocks()) return true;
    const Block* b = find_block(block);
    return b && (b->factory_bad || b->grown_bad);
}

std::vector<uint8_t> NandMedium::BadBlockBitmap() const {
    std::vector<uint8_t> bitmap((geometry_.total_blocks() + 7) / 8, 0);
    for (const auto& [number, b] : blocks_) {
        if (b.factory_bad || b.grown_bad) bitmap[number / 8] |= uint8_t(0x80 >> (number % 8));
    }
    return bitmap;
}

void NandMedium::SetFactoryBad(uint32_t block) {
    if (block >= geometry_.total_blocks()) return;
    Block& b = block_at(block);
    b.factory_bad = true;
    b.bytes[geometry_.page_size] = 0;
}

void NandMedium::AddFault(const NandFault& fault) { faults_.push_back(fault); }
void NandMedium::ClearFaults() { faults_.clear(); }

void NandMedium::CutPowerAfter(int64_t operations, bool torn) {
    cut_after_ = operations;
    cut_torn_ = torn;
    powered_off_ = false;
}

void NandMedium::StartJournal() {
    NandMedium base(geometry_);
    base.blocks_ = blocks_;
    journal_base_ = std::make_unique<NandMedium>(std::move(base));
    journal_.clear();
    journaling_ = true;
}

NandMedium NandMedium::Materialise(size_t prefix, Torn torn, uint32_t seed) const {
    NandMedium out(geometry_);
    if (journal_base_) out.blocks_ = journal_base_->blocks_;
    prefix = std::min(prefix, journal_.size());
    for (size_t i = 0; i < prefix; ++i) {
        const NandOperation& op = journal_[i];
        switch (op.kind) {
            case NandOperation::Program:
                out.ApplyProgram(op.block, op.page, op.data.data(), op.spare.data(), op.spare.size());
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
    std::vector<uint8_t> erased(stride * geometry_.pages_per_block, 0xFF);
    for (uint32_t block = 0; block < geometry_.total_blocks(); ++block) {
        const Block* b = find_block(block);
        const std::vector<uint8_t>& bytes = b ? b->bytes : erased;
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    if (!out) return false;
    std::ofstream meta(path + ".meta", std::ios::trunc);
    meta << "geometry " << geometry_.chips << ' ' << geometry_.planes_per_chip << ' ' << geometry_.blocks_per_plane
         << ' ' << geometry_.pages_per_block << ' ' << geometry_.page_size << ' ' << geometry_.spare_size << '\n';
    for (const auto& [number, b] : blocks_) {
        meta << "block " << number << ' ' << b.erase_count << ' ' << b.program_count << ' ' << int(b.factory_bad)
             << ' ' << int(b.grown_bad) << ' ';
        for (uint8_t p : b.programmed) meta << int(p);
        meta << '\n';
    }
    return bool(meta);
}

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
        if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v != 0xFF; })) {
            Block& b = blocks[block];
            b.bytes = bytes;
            b.programmed.assign(geometry_.pages_per_block, 0);
            for (uint32_t p = 0; p < geometry_.pages_per_block; ++p) {
                const uint8_t* page = bytes.data() + stride * p;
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
        std::string programmed;
        fields >> number >> erases >> programs >> factory >> grown >> programmed;
        if (!fields || number >= geometry_.total_blocks()) return false;
        Block& b = blocks[number];
        if (b.bytes.empty()) {
            b.bytes.assign(block_bytes, 0xFF);
            b.programmed.assign(geometry_.pages_per_block, 0);
        }
        b.erase_count = erases;
        b.program_count = programs;
        b.factory_bad = factory != 0;
        b.grown_bad = grown != 0;
        for (size_t p = 0; p < programmed.size() && p < b.programmed.size(); ++p) b.programmed[p] = programmed[p] == '1';
    }
    blocks_ = std::move(blocks);
    return true;
}

}  // namespace emu
