/*
 * Stores the two flash media in memory and moves them to and from raw image files. SPI NOR is one
 * flat byte array where Write is Erase followed by Program, since programming alone cannot turn a
 * 0 bit back into 1. SD is a map of the sectors held, with an absent sector standing for zeros.
 * Both check ranges before touching data, and both Load methods build the new contents aside, so a
 * failed load keeps the old ones.
 */
#include "flash_media.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace emu {

namespace {

// Succeeds only if the file has exactly the expected size; the error_code form reports a missing
// file without throwing.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t expected) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size != expected) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->resize(size_t(size));
    in.read(reinterpret_cast<char*>(out->data()), std::streamsize(size));
    return bool(in);
}

}  // namespace

// --- SPI NOR

SpiNorMedium::SpiNorMedium(uint32_t size_bytes, uint32_t erase_size)
    : bytes_(size_bytes, 0xFF), erase_size_(erase_size ? erase_size : 4096) {}

bool SpiNorMedium::Erase(uint32_t offset, uint32_t length) {
    if (uint64_t(offset) + length > bytes_.size()) return false;
    if (length == 0) return true;
    // Rounds outwards to whole sectors. With 4096-byte sectors, offset 5000 and length 4000, first
    // is 4096 and end is 12288, so two sectors go.
    uint64_t first = offset / erase_size_ * uint64_t(erase_size_);
    uint64_t end = (uint64_t(offset) + length + erase_size_ - 1) / erase_size_ * uint64_t(erase_size_);
    // A size that is no multiple of the erase size leaves a short last sector, and the rounded end
    // would pass the array.
    end = std::min<uint64_t>(end, bytes_.size());
    std::fill(bytes_.begin() + ptrdiff_t(first), bytes_.begin() + ptrdiff_t(end), 0xFF);
    return true;
}

bool SpiNorMedium::Program(uint32_t offset, const uint8_t* data, size_t length) {
    if (uint64_t(offset) + length > bytes_.size()) return false;
    // 0xF0 programmed with 0x3C leaves 0x30.
    for (size_t i = 0; i < length; ++i) bytes_[offset + i] &= data[i];
    return true;
}

bool SpiNorMedium::Write(uint32_t offset, const uint8_t* data, size_t length) {
    // Bytes outside the span but in the same erase sectors are lost and read 0xFF afterwards.
    return Erase(offset, uint32_t(length)) && Program(offset, data, length);
}

bool SpiNorMedium::Read(uint32_t offset, uint8_t* data, size_t length) const {
    if (uint64_t(offset) + length > bytes_.size()) return false;
    if (length) std::memcpy(data, bytes_.data() + offset, length);
    return true;
}

bool SpiNorMedium::Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
    return bool(out);
}

bool SpiNorMedium::Load(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, bytes_.size())) return false;
    bytes_ = std::move(bytes);
    return true;
}

// --- SD

SdMedium::SdMedium(uint32_t sector_count) : sector_count_(sector_count) {}

bool SdMedium::in_range(uint32_t first, uint32_t count) const {
    return uint64_t(first) + count <= sector_count_;
}

bool SdMedium::Write(uint32_t first, uint32_t count, const uint8_t* data) {
    if (!in_range(first, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        sectors_[first + i].assign(data + size_t(i) * kSectorSize, data + size_t(i + 1) * kSectorSize);
    }
    return true;
}

bool SdMedium::Read(uint32_t first, uint32_t count, uint8_t* data) const {
    if (!in_range(first, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        auto it = sectors_.find(first + i);
        uint8_t* dst = data + size_t(i) * kSectorSize;
        if (it == sectors_.end()) {
            std::memset(dst, 0, kSectorSize);
        } else {
            std::memcpy(dst, it->second.data(), kSectorSize);
        }
    }
    return true;
}

bool SdMedium::Save(const std::string& path) const {
    {
        // The inner scope closes the stream before resize_file changes the length of the same
        // file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (const auto& [sector, bytes] : sectors_) {
            // Seeking over absent sectors leaves gaps that read back as zeros.
            out.seekp(std::streamoff(uint64_t(sector) * kSectorSize));
            out.write(reinterpret_cast<const char*>(bytes.data()), kSectorSize);
        }
        if (!out) return false;
    }
    std::error_code ec;
    // Extends the file to the full card size when the last sectors were never written; Load
    // insists on that size.
    std::filesystem::resize_file(path, uint64_t(sector_count_) * kSectorSize, ec);
    return !ec;
}

bool SdMedium::Load(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) != uint64_t(sector_count_) * kSectorSize || ec) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::map<uint32_t, std::vector<uint8_t>> sectors;
    std::vector<uint8_t> buffer(kSectorSize);
    for (uint32_t s = 0; s < sector_count_; ++s) {
        in.read(reinterpret_cast<char*>(buffer.data()), kSectorSize);
        if (!in) return false;
        // All-zero sectors are left out of the map, as they read the same when absent.
        if (std::any_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b != 0; })) sectors[s] = buffer;
    }
    sectors_ = std::move(sectors);
    return true;
}

}  // namespace emu
