// Little-endian field access for on-disk records.
#pragma once

#include <cstdint>

inline uint16_t Le16(const uint8_t* b) { return (uint16_t)(b[0] | (b[1] << 8)); }
// The top byte is widened before the shift, since a value of 0x80 or more would reach the sign bit
// of int. Bytes 78 56 34 12 give 0x12345678.
inline uint32_t Le32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24); }
inline uint64_t Le64(const uint8_t* b) { return Le32(b) | ((uint64_t)Le32(b + 4) << 32); }
inline void PutLe16(uint8_t* b, uint32_t v)
{
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
}
inline void PutLe32(uint8_t* b, uint32_t v)
{
    // PutLe16 keeps only the low 16 bits, so v needs no mask.
    PutLe16(b, v);
    PutLe16(b + 2, v >> 16);
}
inline void PutLe64(uint8_t* b, uint64_t v)
{
    PutLe32(b, (uint32_t)v);
    PutLe32(b + 4, (uint32_t)(v >> 32));
}
