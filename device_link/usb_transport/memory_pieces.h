// How memory reads and downloads are cut into pieces: 4096 bytes each; a remainder n (1..4095) travels
// as n - n % 64 + 64 bytes, read into (or padded in) a scratch block.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace usbdunvex {

constexpr uint32_t kPieceSize = 4096;
constexpr uint32_t PaddedRemainder(uint32_t n) { return n - n % 64 + 64; }
static_assert(PaddedRemainder(64) == 128 && PaddedRemainder(904) == 960 && PaddedRemainder(4095) == 4096);

// Reads `length` bytes from device memory at `address` into `buffer`. read_piece(address of the piece,
// destination, bytes asked) moves one piece; a remainder is asked padded and its first n bytes copied out.
template <typename ReadPiece>
bool ReadMemoryInPieces(uint32_t address, uint8_t* buffer, uint32_t length, ReadPiece&& read_piece) {
    uint32_t done = 0;
    for (; length - done >= kPieceSize; done += kPieceSize)
        if (!read_piece(address + done, buffer + done, kPieceSize)) return false;
    uint32_t rest = length - done;
    if (rest == 0) return true;
    std::array<uint8_t, kPieceSize> scratch;
    if (!read_piece(address + done, scratch.data(), PaddedRemainder(rest))) return false;
    std::memcpy(buffer + done, scratch.data(), rest);
    return true;
}

// Writes `length` bytes to device memory at `address`. write_piece(address of the piece, data, bytes,
// first piece of this call) moves one piece; a remainder is copied into a 0xFF-filled padded block.
template <typename WritePiece>
bool WriteMemoryInPieces(uint32_t address, const uint8_t* data, uint32_t length, WritePiece&& write_piece) {
    uint32_t done = 0;
    for (; length - done >= kPieceSize; done += kPieceSize)
        if (!write_piece(address + done, data + done, kPieceSize, done == 0)) return false;
    uint32_t rest = length - done;
    if (rest == 0) return true;
    std::array<uint8_t, kPieceSize> scratch;
    scratch.fill(0xFF);
    std::memcpy(scratch.data(), data + done, rest);
    return write_piece(address + done, scratch.data(), PaddedRemainder(rest), done == 0);
}

}  // namespace usbdunvex
