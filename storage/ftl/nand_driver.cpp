/*
 * Fills the geometry of a T_NANDFLASH from the device's little-endian record and decides whether
 * the flash translation layer can work with it. Parsing reports no error: on a null pointer or
 * short record it leaves the struct as it was, so the caller needs a zeroed struct for the check
 * to reject it. The check also looks at the layer-form routines, so it must come after those are
 * set.
 */
#include "storage/ftl/nand_driver.h"

namespace {

uint32_t Le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Clearing the lowest set bit leaves 0 only for a single bit: 4096 & 4095 is 0. Zero would pass
// that test, so it is excluded first.
bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

void NandFlash_ParseGeometry(const uint8_t* wire, size_t size, T_NANDFLASH* nand)
{
    if (wire == nullptr || nand == nullptr || size < NANDFLASH_WIRE_SIZE) {
        return;
    }
    nand->ChipCharacterBits = Le32(wire + NANDFLASH_OFF_CHARACTER_BITS);
    nand->PlaneCnt = Le32(wire + NANDFLASH_OFF_PLANE_CNT);
    nand->PlanePerChip = Le32(wire + NANDFLASH_OFF_PLANE_PER_CHIP);
    nand->BlockPerPlane = Le32(wire + NANDFLASH_OFF_BLOCK_PER_PLANE);
    nand->PagePerBlock = Le32(wire + NANDFLASH_OFF_PAGE_PER_BLOCK);
    nand->SecPerPage = Le32(wire + NANDFLASH_OFF_SEC_PER_PAGE);
    nand->BytePerSec = Le32(wire + NANDFLASH_OFF_BYTE_PER_SEC);
    nand->Channel = Le32(wire + NANDFLASH_OFF_CHANNEL);
}

bool NandFlash_GeometryUsable(const T_NANDFLASH* nand)
{
    if (nand == nullptr) {
        return false;
    }
    if (!PowerOfTwo(nand->BytePerSec) || nand->BytePerSec < 2048 || nand->BytePerSec > 16384) {
        return false;
    }
    if (nand->PagePerBlock == 0 || nand->PagePerBlock > 256) {
        return false;
    }
    if (nand->PlaneCnt == 0 || nand->PlanePerChip == 0 || nand->BlockPerPlane == 0) {
        return false;
    }
    // One factor is widened first, so the product isn't cut to 32 bits before the comparison.
    uint64_t perChip = (uint64_t)nand->BlockPerPlane * nand->PlanePerChip;
    uint64_t total = (uint64_t)nand->BlockPerPlane * nand->PlaneCnt;
    // Holding `total` to 32 bits also keeps the next product, with at most 256 pages per block,
    // far inside 64 bits.
    if (perChip > 0xFFFFFFFFu || total > 0xFFFFFFFFu) {
        return false;
    }
    // Page numbers of the whole chip set must fit the 32-bit page addresses of the medium.
    if (total * nand->PagePerBlock > 0xFFFFFFFFu) {
        return false;
    }
    // The single-page routines aren't required here and may be null.
    return nand->LayerReadFlag != nullptr && nand->LayerIsBadBlock != nullptr && nand->LayerSetBadBlock != nullptr &&
           nand->LayerReadPages != nullptr && nand->LayerWritePages != nullptr && nand->LayerEraseBlocks != nullptr;
}
