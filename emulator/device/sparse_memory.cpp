/*
 * Keeps device RAM as a map of pages that come into being on first write, so cost follows the
 * addresses touched. Write and Read go byte by byte and may cross pages; the word forms build on
 * them in little-endian order. A written flag per byte lets WasWritten and Ranges tell a stored
 * zero from untouched memory.
 */
#include "sparse_memory.h"

namespace emu {

void SparseMemory::Write(uint32_t address, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint32_t a = uint32_t(address + i);  // wraps at 4 GB like the bus
        Page& page = pages_[a / kPage];
        page.bytes[a % kPage] = data[i];
        page.written[a % kPage] = 1;
    }
}

void SparseMemory::Read(uint32_t address, uint8_t* data, size_t length) const {
    for (size_t i = 0; i < length; ++i) {
        uint32_t a = uint32_t(address + i);
        auto it = pages_.find(a / kPage);
        // Reading an absent page gives zeros without creating it.
        data[i] = it == pages_.end() ? 0 : it->second.bytes[a % kPage];
    }
}

void SparseMemory::WriteWord(uint32_t address, uint32_t value) {
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Write(address, bytes, 4);
}

uint32_t SparseMemory::ReadWord(uint32_t address) const {
    uint8_t b[4];
    Read(address, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool SparseMemory::WasWritten(uint32_t address, size_t length) const {
    for (size_t i = 0; i < length; ++i) {
        uint32_t a = uint32_t(address + i);
        auto it = pages_.find(a / kPage);
        if (it == pages_.end() || !it->second.written[a % kPage]) return false;
    }
    return true;
}

std::vector<std::pair<uint32_t, uint32_t>> SparseMemory::Ranges() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& [number, page] : pages_) {
        for (uint32_t i = 0; i < kPage; ++i) {
            if (!page.written[i]) continue;
            uint32_t a = number * kPage + i;
            // Writes at 0x0FFE to 0x1001 come out as {0x0FFE, 4} although they cross a page. The
            // 64-bit sum keeps a span that ends at 4 GB from wrapping.
            if (!out.empty() && uint64_t(out.back().first) + out.back().second == a) {
                ++out.back().second;
            } else {
                out.push_back({a, 1});
            }
        }
    }
    return out;
}

void SparseMemory::Clear() { pages_.clear(); }

}  // namespace emu
