// The NAND driver record as the host-side storage libraries use it: the chip set's geometry and
// the driver's operations. The device reports a 112-byte record whose routine slots are 32-bit
// device addresses; that wire form belongs to the remote medium adapter, which fills this struct
// (NandFlash_ParseGeometry reads the geometry part of the wire form).
//
// Two forms of operations exist. The layer form (used by the flash translation layer) moves
// consecutive pages of one block per call (LayerPagesPerCall at most) with 8 spare bytes per page
// and erases 1 or 2 blocks; a failed multi-page write has programmed the pages in order up to the
// one that failed and left the rest untouched; the single-page form
// (used by the partition-table writer) moves one page with its spare bytes. Results: reads 1 good,
// 0xFFFE good but the block is worn, 0 failed; writes, erases and mark-bad non-zero on success;
// is-bad 1 when bad.
#pragma once

#include <cstddef>
#include <cstdint>

struct T_NANDFLASH;

// Single-page form.
typedef uint32_t (*T_fNandReadPage)(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint8_t* data,
                                    uint8_t* spare, uint32_t spareLen);
typedef uint32_t (*T_fNandWritePage)(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page,
                                     const uint8_t* data, const uint8_t* spare, uint32_t spareLen);
typedef uint32_t (*T_fNandReadFlag)(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint8_t* spare,
                                    uint32_t spareLen);
typedef uint32_t (*T_fNandEraseBlock)(T_NANDFLASH* nand, uint32_t chip, uint32_t block);
typedef uint32_t (*T_fNandBlockQuery)(T_NANDFLASH* nand, uint32_t chip, uint32_t block);
// Layer form: (nand, chip, unit count, block, page, data, spares (8 bytes per page), spare length, pages).
typedef uint32_t (*T_fNandReadPages)(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block, uint32_t page,
                                     uint8_t* data, uint8_t* spare, uint32_t spareLen, uint32_t pages);
typedef uint32_t (*T_fNandWritePages)(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block,
                                      uint32_t page, const uint8_t* data, const uint8_t* spare, uint32_t spareLen,
                                      uint32_t pages);
// (nand, chip, unit count 1 or 2 (2 = block and block + 1), block).
typedef uint32_t (*T_fNandEraseBlocks)(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block);

struct T_NANDFLASH {
    uint32_t ChipCharacterBits;   // bit 1 cache-write, bit 2 cache-read; 0x10000000 + 0x2000 dual erase
    uint32_t PlaneCnt;
    uint32_t PlanePerChip;
    uint32_t BlockPerPlane;
    uint32_t PagePerBlock;
    uint32_t SecPerPage;
    uint32_t BytePerSec;          // data bytes of one page as the driver moves them

    // Single-page form.
    T_fNandWritePage WritePage;
    T_fNandReadPage ReadPage;
    T_fNandReadFlag ReadFlag;
    T_fNandEraseBlock EraseBlock;
    T_fNandBlockQuery IsBadBlock;
    T_fNandBlockQuery SetBadBlock;

    uint32_t Channel;

    // Layer form.
    T_fNandReadFlag LayerReadFlag;
    T_fNandBlockQuery LayerIsBadBlock;
    T_fNandBlockQuery LayerSetBadBlock;
    T_fNandReadPages LayerReadPages;
    T_fNandWritePages LayerWritePages;
    T_fNandEraseBlocks LayerEraseBlocks;
    // Most pages one layer-form read or write may carry: 0 for the usual 8, 1 for a driver that
    // moves one page per call.
    uint32_t LayerPagesPerCall;

    void* Context;   // the driver's own data
};

// Offsets of the geometry in the device's 112-byte record.
constexpr size_t NANDFLASH_WIRE_SIZE = 112;
constexpr size_t NANDFLASH_OFF_CHARACTER_BITS = 4;
constexpr size_t NANDFLASH_OFF_PLANE_CNT = 8;
constexpr size_t NANDFLASH_OFF_PLANE_PER_CHIP = 12;
constexpr size_t NANDFLASH_OFF_BLOCK_PER_PLANE = 16;
constexpr size_t NANDFLASH_OFF_PAGE_PER_BLOCK = 20;
constexpr size_t NANDFLASH_OFF_SEC_PER_PAGE = 24;
constexpr size_t NANDFLASH_OFF_BYTE_PER_SEC = 28;
constexpr size_t NANDFLASH_OFF_CHANNEL = 84;

// Reads the geometry fields and the channel of the wire record into `nand` (operations untouched).
void NandFlash_ParseGeometry(const uint8_t* wire, size_t size, T_NANDFLASH* nand);

// Checks a geometry the flash translation layer can work with: page bytes a power of two from
// 2048 to 16384, 1 to 256 pages per block, non-zero plane and block counts, blocks per chip and
// blocks of the chip set within 32 bits, and the layer-form operations present.
bool NandFlash_GeometryUsable(const T_NANDFLASH* nand);
