// The emulated SPI NOR flash (bytes, erase sectors to 0xFF, programming clears bits) and the emulated SD
// card (512-byte sectors, sparse in memory). Each saves to and loads from a raw image file.
// Not thread-safe: the owning device serialises every access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

class SpiNorMedium {
public:
    SpiNorMedium(uint32_t size_bytes, uint32_t erase_size);

    uint32_t size() const { return uint32_t(bytes_.size()); }
    uint32_t erase_size() const { return erase_size_; }
    // Erases every sector that [offset, offset + length) touches. False when out of range.
    bool Erase(uint32_t offset, uint32_t length);
    // Programs (AND into the current bytes). False when out of range.
    bool Program(uint32_t offset, const uint8_t* data, size_t length);
    // Erase the sectors then program: what the producer does with a bin or a boot loader.
    bool Write(uint32_t offset, const uint8_t* data, size_t length);
    bool Read(uint32_t offset, uint8_t* data, size_t length) const;
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    bool Save(const std::string& path) const;  // raw image, size() bytes
    bool Load(const std::string& path);        // the file must be size() bytes

private:
    std::vector<uint8_t> bytes_;
    uint32_t erase_size_;
};

class SdMedium {
public:
    static constexpr uint32_t kSectorSize = 512;
    explicit SdMedium(uint32_t sector_count);

    uint32_t sector_count() const { return sector_count_; }
    bool Write(uint32_t first, uint32_t count, const uint8_t* data);
    bool Read(uint32_t first, uint32_t count, uint8_t* data) const;  // unwritten sectors read as zeros

    // Raw image of sector_count() sectors (sparse on disk where nothing was written).
    bool Save(const std::string& path) const;
    bool Load(const std::string& path);  // the file must be sector_count() * 512 bytes

private:
    bool in_range(uint32_t first, uint32_t count) const;
    uint32_t sector_count_;
    std::map<uint32_t, std::vector<uint8_t>> sectors_;
};

}  // namespace emu
