// A reader of boot image headers for the tests, written from the header tables alone: it knows the
// offsets and widths of every field and nothing of how the builder computes them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace boot_decoder {

// Adds the bytes lowest first, so D1 5A 0F 00 reads as 0xF5AD1. A width above 4 would not fit the
// result. at() throws past the end, so a stream that is too short fails the test instead of giving
// a stray value.
inline uint32_t Le(const std::vector<uint8_t>& b, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint32_t(b.at(at + i)) << (8 * i);
    return v;
}
inline std::string Text(const std::vector<uint8_t>& b, size_t at, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char(b.at(at + i)));
    return s;
}
// Unlike Le and Text this does no bounds check: the caller must know that at + n bytes exist.
inline std::vector<uint8_t> Bytes(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return std::vector<uint8_t>(b.begin() + at, b.begin() + at + n);
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
// Each pair takes 8 bytes, address first, then value.
inline Pairs ReadPairs(const std::vector<uint8_t>& b, size_t at, size_t count) {
    Pairs p;
    for (size_t i = 0; i < count; ++i) p.emplace_back(Le(b, at + 8 * i, 4), Le(b, at + 8 * i + 4, 4));
    return p;
}

// Offsets 12-31: the common NAND part.
struct CommonNand {
    uint32_t unit_sectors, unit_count, two, col_cycles, row_cycles, zero17, x30, byte19, magic20, magic24, zero28,
        large_page;
};
// The values fill the struct by position, so the reads must stay in the order in which the members
// are declared.
inline CommonNand ReadCommon(const std::vector<uint8_t>& b) {
    return {Le(b, 12, 1), Le(b, 13, 1), Le(b, 14, 1), Le(b, 15, 1), Le(b, 16, 1), Le(b, 17, 1),
            Le(b, 18, 1), Le(b, 19, 1), Le(b, 20, 4), Le(b, 24, 4), Le(b, 28, 2), Le(b, 30, 2)};
}

// Page-header layout (NAND types 9, 10, 12, 13, 14).
struct PageHeader {
    std::string signature, code;
    CommonNand common;
    uint32_t ecc, word36, word40;
};
inline PageHeader ReadPageHeader(const std::vector<uint8_t>& b) {
    return {Text(b, 4, 5), Text(b, 9, 3), ReadCommon(b), Le(b, 32, 4), Le(b, 36, 4), Le(b, 40, 4)};
}

// NAND-marker layout (NAND types 3, 4, 8, 11, 16).
struct MarkerHeader {
    // The has_ flags tell a field that the chip type lacks from one that was read as 0.
    std::string signature, code;
    CommonNand common;
    uint32_t six = 0;
    bool has_load = false;
    uint32_t load = 0;
    bool has_ecc = false;
    uint32_t ecc = 0;
    bool has_bit17 = false;
    uint32_t bit17 = 0;
    Pairs pairs;
    std::string marker;               // "NAND" after the pairs
    std::vector<uint8_t> description; // 64 bytes after the marker
};
// The pair count comes from the caller, as it is not read from the header. A wrong count would
// also move the marker and the description.
inline MarkerHeader ReadMarkerHeader(const std::vector<uint8_t>& b, uint32_t chip_type, size_t pair_count) {
    MarkerHeader h;
    h.signature = Text(b, 4, 5);
    h.code = Text(b, 9, 3);
    h.common = ReadCommon(b);
    h.six = Le(b, 32, 4);
    size_t pairs_at = 36;
    // Each optional word pushes the pairs 4 bytes on: they start at 36 for type 3, 40 for type 4,
    // 44 for types 8 and 11, and 48 for type 16.
    if (chip_type != 3) {
        h.has_load = true;
        h.load = Le(b, 36, 4);
        pairs_at = 40;
    }
    if (chip_type == 8 || chip_type == 11 || chip_type == 16) {
        h.has_ecc = true;
        h.ecc = Le(b, 40, 4);
        pairs_at = 44;
    }
    if (chip_type == 16) {
        h.has_bit17 = true;
        h.bit17 = Le(b, 44, 4);
        pairs_at = 48;
    }
    h.pairs = ReadPairs(b, pairs_at, pair_count);
    // Type 16 with three pairs puts the marker at 48 + 24 = 72 and the description at 76.
    const size_t after = pairs_at + 8 * pair_count;
    h.marker = Text(b, after, 4);
    h.description = Bytes(b, after + 4, 64);
    return h;
}

// Loader patch on NAND, types 2, 6, 7.
struct NandPatch {
    // Bytes 10 and 11 sit just ahead of the common part, and a single RAM pair follows it at 32.
    uint32_t b10, b11;
    CommonNand common;
    uint32_t ram_addr, ram_value;
    std::vector<uint8_t> description32;  // offsets 64-95
};
inline NandPatch ReadNandPatch(const std::vector<uint8_t>& b) {
    return {Le(b, 10, 1), Le(b, 11, 1), ReadCommon(b), Le(b, 32, 4), Le(b, 36, 4), Bytes(b, 64, 32)};
}

// Type-5 patch.
struct Type5Patch {
    uint32_t unit_sectors, unit_count, two, col_cycles, row_cycles, x30, zero47, magic48, magic52, five56,
        large_page58;
    std::vector<uint8_t> description;  // offsets 60-123
};
// Here the unit and cycle fields start at 40 instead of 12, so ReadCommon cannot be used. Byte 45
// is skipped because the patch leaves it to the loader.
inline Type5Patch ReadType5Patch(const std::vector<uint8_t>& b) {
    return {Le(b, 40, 1), Le(b, 41, 1), Le(b, 42, 1), Le(b, 43, 1), Le(b, 44, 1), Le(b, 46, 1),
            Le(b, 47, 1), Le(b, 48, 4), Le(b, 52, 4), Le(b, 56, 2), Le(b, 58, 2), Bytes(b, 60, 64)};
}

// SD header: the 512 bytes ahead of the loader.
struct SdHeader {
    std::string signature;
    std::vector<uint8_t> code;  // 3 bytes, zero for chips without a code here
    uint32_t b13, b14, ddr16, four20, sectors, six28, load;
    Pairs pairs;
};
// Pairs start at 36 for every chip type, so this reader needs no type argument.
inline SdHeader ReadSdHeader(const std::vector<uint8_t>& b, size_t pair_count) {
    return {Text(b, 4, 5), Bytes(b, 9, 3), Le(b, 13, 1), Le(b, 14, 1), Le(b, 16, 4), Le(b, 20, 4), Le(b, 24, 4),
            Le(b, 28, 4), Le(b, 32, 4), ReadPairs(b, 36, pair_count)};
}

// SPI NOR patches.
struct SpiSmallPatch {  // types 2, 6, 7, 9
    uint32_t b11, size12, ram_addr, ram_value;
};
inline SpiSmallPatch ReadSpiSmallPatch(const std::vector<uint8_t>& b) {
    return {Le(b, 11, 1), Le(b, 12, 4), Le(b, 20, 4), Le(b, 24, 4)};
}
struct SpiCodedPatch {  // types 5, 10, 12, 13, 14
    std::string code;
    uint32_t size40, divider44, ddr48;
};
// The divider is read as 16 bits. Offset 48 is read for all types, but it holds the loader's own
// bytes where the type does not write it.
inline SpiCodedPatch ReadSpiCodedPatch(const std::vector<uint8_t>& b) {
    return {Text(b, 37, 3), Le(b, 40, 4), Le(b, 44, 2), Le(b, 48, 4)};
}
struct SpiPairsPatch {  // types 3, 4, 8, 11, 15, 16
    std::string signature, code;
    uint32_t size12, load24;
    Pairs pairs;
};
inline SpiPairsPatch ReadSpiPairsPatch(const std::vector<uint8_t>& b, uint32_t chip_type, size_t pair_count) {
    // Only type 16 has a load word at 24. For the types whose pairs start there, the same bytes
    // are the first address, so load24 is reported as 0.
    const size_t at = chip_type == 15 ? 40 : chip_type == 16 ? 32 : 24;
    return {Text(b, 4, 5), Text(b, 9, 3), Le(b, 12, 4), chip_type == 16 ? Le(b, 24, 4) : 0,
            ReadPairs(b, at, pair_count)};
}

}  // namespace boot_decoder
