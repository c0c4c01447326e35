// Zone operations (every NAND access of the layer, range-checked in zone block numbers), the low
// format of a block range and the sizing of FTL zones.
#include <cstring>

#include "storage/ftl/nftl.h"
#include "storage/ftl/nftl_zone.h"

// Turns zone block numbers into driver calls and sizes or formats raw block ranges.
// NandMtd_SetZoneOps copies the chip geometry into the zone and has to run first, because the zone
// operations rely on it. Reads, writes, erases and bad-block calls check their range, let
// NandMtd_OpAddress find chip and block, then call the driver through the zone's Nand pointer.
// Changes also pass through the zone's Dirty and WritesRefused flags, and the erase helpers
// further down build on these operations. Formatting and sizing need no zone: they work on
// physical block numbers and the driver directly.
uint16_t NandMtd_PageShift(uint32_t pagesPerBlock)
{
    uint32_t bits = 0;
    // Stops at the first power of two not below the page count: 64 pages give 6, while 96 pages
    // stop at 128 and return 0x8007.
    while ((1u << bits) < pagesPerBlock) {
        ++bits;
    }
    if ((1u << bits) == pagesPerBlock) {
        return (uint16_t)bits;
    }
    return (uint16_t)(0x8000 | bits);   // bit length of a value that is not a power of two
}

// FirstBlock and Blocks are not set here, yet the operations need them as well as this geometry.
void NandMtd_SetZoneOps(T_NFTL_ZONE* z, T_NANDFLASH* nand)
{
    z->PageShift = NandMtd_PageShift(nand->PagePerBlock);
    z->ChipBits = nand->ChipCharacterBits;
    z->PageBytes = (uint16_t)nand->BytePerSec;
    int16_t bit = 0;
    // Rounds up to the next power of two; a page of 2048 bytes gives 11.
    while ((1u << bit) < nand->BytePerSec) {
        ++bit;
    }
    z->PageBit = bit;
    z->PagePerBlock = (uint16_t)nand->PagePerBlock;
    z->BlocksPerChip = nand->BlockPerPlane * nand->PlanePerChip;
    z->Nand = nand;
}

uint32_t NandMtd_OpAddress(T_NFTL_ZONE* z, uint32_t block, uint32_t* chip, uint32_t* blockInChip)
{
    // No range check here, so callers test the block first. With FirstBlock 1000 and 2048 blocks
    // per chip, zone block 1100 is physical block 2100, which is block 52 of chip 1.
    uint32_t phys = z->FirstBlock + block;
    *chip = phys / z->BlocksPerChip;
    *blockInChip = phys % z->BlocksPerChip;
    return 1;
}

uint32_t NandMtd_OpReadFlag(T_NFTL_ZONE* z, uint32_t block, uint32_t page, uint8_t* spare)
{
    if (block >= z->Blocks || page >= z->PagePerBlock) {
        NFTL_PRINT("EXNFTL:ReadFlag Err:%d, %d\r\n", block, page);
        return 0;
    }
    uint32_t chip, inChip;
    NandMtd_OpAddress(z, block, &chip, &inChip);
    uint32_t r = z->Nand->LayerReadFlag(z->Nand, chip, inChip, page, spare, NFTL_SPARE_BYTES);
    if (r == 0) {
        NFTL_PRINT("EXNFTL:ReadFlag Fail:%d,%d,%x,%x\r\n", block, page, NftlLe32(spare), NftlLe32(spare + 4));
    }
    return r;
}

uint32_t NandMtd_OpErase(T_NFTL_ZONE* z, uint32_t block)
{
    if (block >= z->Blocks) {
        NFTL_PRINT("EXNFTL:Erase Err:%d\r\n", block);
        return 0;
    }
    // Marking comes before the erase, and WritesRefused is tested only afterwards, so a refusal
    // raised while marking still stops this erase.
    if (z->Dirty == 0) {
        NandMtd_MarkDirty(z);
    }
    if (z->WritesRefused) {
        return 0;   // an old snapshot could not be destroyed: the chip must stay as it describes
    }
    uint32_t chip, inChip;
    NandMtd_OpAddress(z, block, &chip, &inChip);
    uint32_t r = z->Nand->LayerEraseBlocks(z->Nand, chip, 1, inChip);
    // Only a successful erase clears the bit; after a failure NandMtd_EnsureErased will try the
    // block again.
    if (r != 0 && z->Unverified != nullptr) {
        NandMtd_BitSet(z->Unverified, block, false);
    }
    return r;
}

bool NandMtd_OpIsBad(T_NFTL_ZONE* z, uint32_t block)
{
    // A block outside the zone counts as bad, so a caller looking for usable blocks passes over
    // it.
    if (block >= z->Blocks) {
        NFTL_PRINT("EXNFTL:IsBadBlock Err:%d\r\n", block);
        return true;
    }
    uint32_t chip, inChip;
    NandMtd_OpAddress(z, block, &chip, &inChip);
    return z->Nand->LayerIsBadBlock(z->Nand, chip, inChip) != 0;
}

bool NandMtd_OpSetBad(T_NFTL_ZONE* z, uint32_t block)
{
    if (block >= z->Blocks) {
        NFTL_PRINT("EXNFTL:SetBadBlock Err:%d\r\n", block);
        return false;
    }
    if (z->WritesRefused) {
        return false;
    }
    uint32_t chip, inChip;
    NandMtd_OpAddress(z, block, &chip, &inChip);
    z->Bad++;
    NFTL_PRINT("EXNFTL:SetBadBlock :%d,%d,%d\r\n", block, chip, 1);
    // The driver's answer: a block the driver could not mark still reads as it was.
    return z->Nand->LayerSetBadBlock(z->Nand, chip, inChip) != 0;
}

uint32_t NandMtd_OpReadPages(T_NFTL_ZONE* z, uint32_t block, uint32_t page, uint8_t* data, uint8_t* spare, uint32_t count)
{
    if (block >= z->Blocks) {
        NFTL_PRINT("EXNFTL:Read Err Block:%d\r\n", block);
        return 0;
    }
    // The run must stay inside one block: with 64 pages per block, page 60 takes a count of 4 but
    // not 5.
    if (page >= z->PagePerBlock || count == 0 || page + count > z->PagePerBlock) {
        NFTL_PRINT("EXNFTL:Read Err Page:%d\r\n", page);
        return 0;
    }
    uint32_t chip, inChip;
    NandMtd_OpAddress(z, block, &chip, &inChip);
    uint32_t r = z->Nand->LayerReadPages(z->Nand, chip, 1, inChip, page, data, spare, NFTL_SPARE_BYTES, count);
    if (r == 0) {
        NFTL_PRINT("EXNFTL:Read fail:%d\r\n", block);
    }
    return r;
}

uint32_t NandMtd_OpWritePages(T_NFTL_ZONE* z, uint32_t block, uint32_t page, const uint8_t* data, const uint8_t* spare,
                              uint32_t count)
{
    if (block >= z->Blocks) {
        NFTL_PRINT("EXNFTL:Write Err Block:%d\r\n", block);
        return 0;
    }
    if (page >= z->PagePerBlock || count == 0 || page + count > z->PagePerBlock) {
        NFTL_PRINT("EXNFTL:Write Err Page:%d\r\n", page);
        return 0;
    }
    // A page whose spare link is NFTL_LINK_SAVE leaves a clean zone clean. Only the first page's
    // spare is looked at, so a run must not mix such pages with others, and spare must not be null
    // here.
    if (z->Dirty == 0 && NftlLe16(spare + NFTL_SPARE_OFF_LINK) != NFTL_LINK_SAVE) {
        NandMtd_MarkDirty(z);
    }
    if (z->WritesRefused) {
        return 0;
    }
    uint32_t chip, inChip;
    NandMtd_OpAddress(z, block, &chip, &inChip);
    uint32_t r = z->Nand->LayerWritePages(z->Nand, chip, 1, inChip, page, data, spare, NFTL_SPARE_BYTES, count);
    if (r == 0) {
        NFTL_PRINT("EXNFTL:Write fail:%d\r\n", block);
    }
    return r;
}

bool NandMtd_ReadSpare(T_NFTL_ZONE* z, uint32_t block, uint32_t page, NftlSpare* out)
{
    uint8_t raw[NFTL_SPARE_BYTES];
    // NandMtd_OpReadFlag prints these bytes when the read fails, so they need a defined value
    // beforehand. On failure the caller's out stays untouched.
    std::memset(raw, 0xFF, sizeof(raw));
    if (NandMtd_OpReadFlag(z, block, page, raw) == 0) {
        return false;
    }
    *out = NftlSpare_Decode(raw);
    return true;
}

bool NandMtd_WritePage(T_NFTL_ZONE* z, uint32_t block, uint32_t page, const uint8_t* data, const NftlSpare& spare)
{
    uint8_t raw[NFTL_SPARE_BYTES];
    NftlSpare_Encode(spare, raw);
    return NandMtd_OpWritePages(z, block, page, data, raw, 1) != 0;
}

// When the zone refuses writes, both the erase and the bad mark are turned down: the result is
// false but the block is not marked.
bool NandMtd_EraseOrRetire(T_NFTL_ZONE* z, uint32_t block)
{
    if (NandMtd_OpErase(z, block) != 0) {
        return true;
    }
    NandMtd_OpSetBad(z, block);
    return false;
}

bool NandMtd_EnsureErased(T_NFTL_ZONE* z, uint32_t block)
{
    // A block whose bit is clear needs no driver call. Since NandMtd_OpErase clears the bit, a
    // successful first use makes later calls return at once.
    if (z->Unverified == nullptr || block >= z->Blocks || !NandMtd_BitGet(z->Unverified, block)) {
        return true;
    }
    return NandMtd_OpErase(z, block) != 0;
}

// --- Low format.

int32_t NandMtd_Format(T_NANDFLASH* nand, uint32_t first, uint32_t count)
{
    NFTL_PRINT("\r\nMtdLib - Version: %s\r\n", NFTL_VERSION);
    if (nand == nullptr || nand->PlanePerChip == 0 || nand->BlockPerPlane == 0) {
        return -1;
    }
    bool dual = (nand->ChipCharacterBits & 0x10000000u) != 0 && (nand->ChipCharacterBits & 0x2000u) != 0;
    if (dual) {
        NFTL_PRINT("MTD use multi-earse!\r\n");
    }
    uint64_t total = (uint64_t)nand->BlockPerPlane * nand->PlaneCnt;
    // The range is clipped to the chip's end; a start beyond it leaves nothing to do and the
    // result is 0 bad blocks.
    if (first >= total) {
        count = 0;
    } else if ((uint64_t)first + count > total) {
        count = (uint32_t)(total - first);
    }
    uint32_t perChip = nand->BlockPerPlane * nand->PlanePerChip;
    int32_t bad = 0;
    uint32_t end = first + count;
    for (uint32_t phys = first; phys < end;) {
        uint32_t chip = phys / perChip;
        uint32_t block = phys % perChip;
        // Two blocks go in one call only when the first is even and both are good, in range and on
        // the same chip. From block 3 to 7 that means 3 alone, then 4 with 5 and 6 with 7. A
        // failed pair falls through to single erases, which show which block is at fault.
        if (dual && (block % 2) == 0 && phys + 1 < end && block + 1 < perChip &&
            nand->LayerIsBadBlock(nand, chip, block) == 0 && nand->LayerIsBadBlock(nand, chip, block + 1) == 0 &&
            nand->LayerEraseBlocks(nand, chip, 2, block) != 0) {
            phys += 2;
            continue;
        }
        // Tested before erasing, so a block already marked bad is counted but left as it is.
        if (nand->LayerIsBadBlock(nand, chip, block) != 0) {
            NFTL_PRINT("MtdLib - FormatBlk:: BadBlock of factory: plane(%x), FakePhyAddr(%x)\r\n", chip, block);
            ++bad;
        } else if (nand->LayerEraseBlocks(nand, chip, 1, block) == 0) {
            NFTL_PRINT("EraseBlk Err11: chip(%x), PhyAddr(%x)\r\n", chip, block);
            nand->LayerSetBadBlock(nand, chip, block);
            ++bad;
        }
        ++phys;
    }
    NFTL_PRINT("NandMtd_Format: the tatal bad block is %d in MTD!\r\n", bad);
    return bad;
}

// --- Sizing.

void Nand_SplitZones(uint32_t blocks, uint32_t* zones, uint32_t* blocksPerZone)
{
    // Rounds up in 64 bits so the sum cannot wrap. Zero blocks give zero zones, which the division
    // below has to avoid.
    uint32_t n = (uint32_t)(((uint64_t)blocks + NFTL_MAX_ZONE_BLOCKS - 1) / NFTL_MAX_ZONE_BLOCKS);
    *zones = n;
    *blocksPerZone = n == 0 ? 0 : (blocks + n - 1) / n;
}

uint32_t NandMtd_SizeZones(T_NANDFLASH* nand, uint32_t first, uint32_t wanted, uint32_t reservePer2048,
                           uint16_t* reserve, uint32_t* zoneCount)
{
    if (nand == nullptr || reservePer2048 == 0 || reserve == nullptr || zoneCount == nullptr ||
        nand->PlanePerChip == 0 || nand->BlockPerPlane == 0) {
        NFTL_PRINT("EXNFTL:Parameter is error!\r\n");
        return 0;
    }
    uint64_t total = (uint64_t)nand->BlockPerPlane * nand->PlaneCnt;
    if (first >= total) {
        return 0;
    }
    if ((uint64_t)first + wanted > total) {
        wanted = (uint32_t)(total - first);
    }
    uint32_t perChip = nand->BlockPerPlane * nand->PlanePerChip;
    auto isBad = [&](uint32_t phys) { return nand->LayerIsBadBlock(nand, phys / perChip, phys % perChip) != 0; };
    // The reserve is added for each started 2048 blocks: 3000 wanted with a reserve of 40 makes a
    // target of 3080 good blocks.
    uint64_t target = (uint64_t)wanted + (uint64_t)reservePer2048 * ((wanted + 2047) / 2048);
    uint32_t span = 0;
    uint64_t good = 0;
    // Bad blocks lengthen the span without counting towards the target. If the chip ends first,
    // the shorter span is still used.
    while (good < target && first + span < total) {
        if (!isBad(first + span)) {
            ++good;
        }
        ++span;
    }
    // The medium is created over an even number of blocks: split that count, so that the reserve
    // entries match the zones the medium makes.
    uint32_t splitSpan = span & ~1u;
    uint32_t zones, perZone;
    Nand_SplitZones(splitSpan, &zones, &perZone);
    // One reserve entry is written per zone, so the caller's array needs room for up to 8.
    if (zones > 8) {
        NFTL_PRINT("EXNFTL:Parameter is error!\r\n");
        return 0;
    }
    for (uint32_t i = 0; i < zones; ++i) {
        uint32_t zFirst = i * perZone;
        // The last zone takes what remains: 5000 blocks in 3 zones make 1667, 1667 and 1666.
        uint32_t zCount = (i + 1 == zones) ? splitSpan - zFirst : perZone;
        uint32_t bad = 0;
        for (uint32_t b = 0; b < zCount; ++b) {
            bad += isBad(first + zFirst + b) ? 1 : 0;
        }
        // Bad blocks come on top of the share: a zone of 3000 blocks with 5 bad ones and a reserve
        // of 40 gets 85.
        uint32_t r = reservePer2048 * ((zCount + 2047) / 2048) + bad;
        reserve[i] = (uint16_t)(r > 0xFFFF ? 0xFFFF : r);
    }
    *zoneCount = zones;
    return span;
}
