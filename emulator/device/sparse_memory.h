// The device's RAM as the boot ROM sees it: a 32-bit address space, stored sparsely in 4 KB pages.
// Unwritten bytes read 0. Not thread-safe: the owning device serialises every access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace emu {

class SparseMemory {
public:
    void Write(uint32_t address, const uint8_t* data, size_t length);
    void Read(uint32_t address, uint8_t* data, size_t length) const;
    void WriteWord(uint32_t address, uint32_t value);
    uint32_t ReadWord(uint32_t address) const;
    bool WasWritten(uint32_t address, size_t length) const;  // every byte of the span was written
    // Written spans, merged, in address order.
    std::vector<std::pair<uint32_t, uint32_t>> Ranges() const;
    void Clear();

private:
    static constexpr uint32_t kPage = 4096;
    struct Page {
        std::vector<uint8_t> bytes = std::vector<uint8_t>(kPage, 0);
        std::vector<uint8_t> written = std::vector<uint8_t>(kPage, 0);
    };
    std::map<uint32_t, Page> pages_;  // by page number
};

}  // namespace emu
