// NAND partition table: offset block, table copies, zone sizing, finding and checking the table.
#include "nand_table.h"

#include <cstring>

#include "mount_state.h"
#include "storage/fs/le_bytes.h"
#include "storage/ftl/nftl.h"

using namespace mount;

namespace {

// readPage accepts exactly these two ReadPage results as a usable page; every other value counts
// as a failed read.
constexpr uint32_t kReadGood = 1;
constexpr uint32_t kReadGoodWorn = 0xFFFE;
// Room for the reserve counts one zone sizing may return.
constexpr uint32_t kMaxReserveValues = 256;

// Divisor for turning a block number of the whole chip set into a place on one chip. The total
// over all chips is NandBlocks, which multiplies by PlaneCnt instead.
uint32_t blocksPerChip(const T_NANDFLASH* nand) { return nand->BlockPerPlane * nand->PlanePerChip; }

// (chip, block in chip) of a block of the chip set.
void address(const T_NANDFLASH* nand, uint32_t block, uint32_t* chip, uint32_t* inChip)
{
    // With 2048 blocks per chip, block 5000 becomes chip 2, block 904. A geometry that gives 0
    // blocks per chip would divide by zero, so the block number then passes through unchanged on
    // chip 0.
    const uint32_t perChip = blocksPerChip(nand);
    *chip = perChip ? block / perChip : 0;
    *inChip = perChip ? block % perChip : block;
}

// Takes a block number of the chip set, like the helpers below. Only a driver result of exactly 1
// counts as bad.
bool isBad(T_NANDFLASH* nand, uint32_t block)
{
    uint32_t chip, b;
    address(nand, block, &chip, &b);
    return nand->IsBadBlock(nand, chip, b) == 1;
}

bool markBad(T_NANDFLASH* nand, uint32_t block)
{
    uint32_t chip, b;
    address(nand, block, &chip, &b);
    return nand->SetBadBlock(nand, chip, b) != 0;
}

bool erase(T_NANDFLASH* nand, uint32_t block)
{
    uint32_t chip, b;
    address(nand, block, &chip, &b);
    return nand->EraseBlock(nand, chip, b) != 0;
}

// Page number inside the block of table page i, for i from 0 to 3. With 64 pages per block and
// SecPerPage 1 these are pages 60 to 63. The block needs at least four pages, or the unsigned
// subtraction wraps.
uint32_t tablePage(const T_NANDFLASH* nand, uint32_t i) { return nand->PagePerBlock * nand->SecPerPage - NAND_TABLE_PAGES + i; }

// The spare bytes are read into a local buffer and dropped, so a caller learns only whether the
// read succeeded. Whether the page is a table is decided from its data.
bool readPage(T_NANDFLASH* nand, uint32_t block, uint32_t page, uint8_t* data)
{
    uint32_t chip, b;
    address(nand, block, &chip, &b);
    uint8_t spare[sizeof NAND_TABLE_SPARE] = {};
    const uint32_t r = nand->ReadPage(nand, chip, b, page, data, spare, sizeof spare);
    return r == kReadGood || r == kReadGoodWorn;
}

// Asks the translation layer's own split how many zones it makes of this many blocks, so that
// NandTable_Check demands a reserve value for each of them.
uint32_t zoneCountOf(uint32_t blocks)
{
    uint32_t zones = 0, perZone = 0;
    Nand_SplitZones(blocks, &zones, &perZone);
    return zones;
}

// Blocks for `mb` megabytes, in floating point and truncated (blocks may exceed 1 MiB).
uint32_t blocksOf(uint32_t mb, uint64_t bytesPerBlock)
{
    // With 128 KiB blocks, 100 MB gives 8.0 * 100 = 800 blocks; with 2 MiB blocks, 5 MB gives 2.5,
    // cut to 2. The clamp on the next line matters because converting a double beyond the range of
    // uint32_t is undefined.
    const double blocks = 1048576.0 / (double)bytesPerBlock * (double)mb;
    return blocks >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)blocks;
}

// Offset (from..49) of the first block from start + from that is not marked bad, or -1.
int32_t nextGoodOffset(T_NANDFLASH* nand, uint32_t start, uint32_t from)
{
    // Only bad marks are read here and nothing is erased, so the low format can plan with it
    // before touching the chip. Passing the last result plus one as `from` resumes the scan behind
    // that block.
    const uint32_t total = NandBlocks(nand);
    for (uint32_t i = from; i < NAND_OFFSET_SCAN_BLOCKS && start + i < total; ++i) {
        const uint32_t block = start + i;
        MOUNT_PRINT("block=%d\r\n", block);
        if (!isBad(nand, block)) return (int32_t)i;
        MOUNT_PRINT("FS_GetOffsetBlock(): is bad block=%d\r\n", block);
    }
    return -1;
}

// What a NAND low format lays out: its rebuilt rows, reserve count, start block and chip.
struct T_NAND_PLAN {
    // Borrowed: FS_LowFormatNand owns the rows and frees them after the plan's last use.
    const T_LOWFORMAT_ROW* Rows;
    uint32_t Count;
    uint32_t RsvBlocks;
    // Block number in the chip set from which the table offset and the StartAddr of translation
    // zones are counted.
    uint32_t Start;
    T_NANDFLASH* Nand;
};

// The table page (BytePerSec bytes) for zones placed after table blocks at start + offset: false,
// with a log line, for a layout the mount would refuse. `partitions` gets the number of DriverIDs
// the mount will need.
bool buildTablePage(const T_NAND_PLAN& plan, uint32_t offset, T_ZONE_TABLE* table, uint8_t* page,
                    uint32_t* partitions)
{
    T_NANDFLASH* nand = plan.Nand;
    uint8_t rsv[RSV_INFO_MAX_BYTES];
    uint32_t rsvLen = 0;
    if (!FS_construct_NandInformation(plan.Rows, plan.Count, plan.RsvBlocks, plan.Start, offset, nand, table, rsv,
                                      &rsvLen) ||
        !NandTable_PartitionsFit(*table)) {
        MOUNT_PRINT("FS_LowFormat partition para configuration ERR!\n");
        return false;
    }
    // One page is BytePerSec bytes, which relies on FS_LowFormatNand having refused any SecPerPage
    // other than 1.
    const uint32_t unit = nand->BytePerSec;
    std::memset(page, 0, unit);
    ZoneTable_Write(table, page);
    // `at` counts from the page start, magic included. With 8 magic bytes and a TotalLen of 200,
    // the zero word lies at 208 and the reserve information starts at 210. NandTable_Check counts
    // from behind the magic and finds the same place at 202.
    const uint32_t at = ZONE_TABLE_MAGIC_BYTES + table->TotalLen;
    // The word 0, then the whole reserve information: a reader must find every entry written.
    if (rsvLen == 0 || at + 2 + rsvLen > unit) {
        MOUNT_PRINT("FS_LowFormat: reserve information does not fit in the page\n");
        return false;
    }
    PutLe16(page + at, 0);
    std::memcpy(page + at + 2, rsv, rsvLen);
    // The page as the mount will check it.
    T_NAND_TABLE check;
    // Running the reader's check here means a layout it would refuse is found while the page
    // exists only in memory, on the first build before any block has been erased.
    if (!NandTable_Check(nand, page + ZONE_TABLE_MAGIC_BYTES, unit - ZONE_TABLE_MAGIC_BYTES, false, &check)) {
        MOUNT_PRINT("FS_LowFormat: the table would not mount\n");
        return false;
    }
    *partitions = NandTable_Partitions(*table);
    return true;
}

// Erases the first table block, writes both copies of the table and mounts the chip from it on the
// DriverIDs held. A block that fails to erase moves the table on from the planned place, and the
// table is built again for its real place.
uint32_t writeAndMount(const T_NAND_PLAN& plan, uint32_t planned, T_ZONE_TABLE* table, uint8_t* page, IdRun& ids,
                       bool eraseZones, T_LOWFORMAT_MEDIUM* device)
{
    T_NANDFLASH* nand = plan.Nand;
    // First step that changes the chip: the block found is erased, and blocks that fail on the way
    // are marked bad. The result can therefore lie beyond `planned`, which was chosen from bad
    // marks alone.
    const int32_t offset = FS_GetOffsetBlock(nand, plan.Start);
    if (offset < 0) {
        MOUNT_PRINT("FS_LowFormat FS_ChkEarseBlock fail!\n");
        return 0;
    }
    uint32_t partitions = 0;
    // Zone positions depend on the offset, so a page built for another offset would describe the
    // wrong blocks. With start 0, moving from offset 0 to 2 moves the first zone from block 2 to
    // block 4. The new partition count is not needed, since the same rows give the same number and
    // `ids` already holds that many.
    if ((uint32_t)offset != planned && !buildTablePage(plan, (uint32_t)offset, table, page, &partitions)) return 0;
    const bool copy1 = FS_WriteNandPartition(nand, plan.Start + offset, page);
    // Both writes are tried whatever the first one returned, and one good copy is enough to go on.
    // The second block may be marked bad, in which case the write only returns false.
    const bool copy2 = FS_WriteNandPartition(nand, plan.Start + offset + 1, page);
    DriverID first = DRIVER_ID_NONE;
    uint32_t mounted = 0;
    if (!(copy1 || copy2) || !FS_NandPartitionFormat(nand, table, page, ids, eraseZones, &first, &mounted)) return 0;
    // The caller's medium is changed only once the mount has succeeded; every earlier return
    // leaves Type and Count as they were.
    device->Type = first;
    device->Count = mounted;
    return 1;
}

}  // namespace

// Exclusive upper bound for block numbers of the whole chip set, counted over all planes.
uint32_t mount::NandBlocks(const T_NANDFLASH* nand) { return nand->PlaneCnt * nand->BlockPerPlane; }

// Walks the entries in table order with a cursor through the reserve information. Each translation
// zone takes the next reserve entry and becomes the zone against which the following partitions
// are measured. `out` is cleared first and filled along the way, so its content counts only when
// the result is true.
bool mount::NandTable_Check(const T_NANDFLASH* nand, const uint8_t* header, uint32_t avail, bool oldLayout,
                            T_NAND_TABLE* out)
{
    *out = T_NAND_TABLE{};
    out->OldLayout = oldLayout;
    T_ZONE_TABLE& t = out->Table;
    if (!(oldLayout ? ZoneTable_ReadOld(header, avail, &t) : ZoneTable_Read(header, avail, &t))) return false;
    // The 2 is the zero word between the entries and the reserve information. This test also keeps
    // `avail - rsvStart` below from wrapping.
    if (t.Zone_Cnt == 0 || t.TotalLen + 2 > avail) {
        MOUNT_PRINT("NandTable_Check: no zones or no room for the reserve information\r\n");
        return false;
    }
    // 64 bits, so that the sums of start and length compared with it cannot wrap and pass by
    // accident.
    const uint64_t total = NandBlocks(nand);
    const uint32_t rsvStart = t.TotalLen + 2;
    // End of the reserve information: the page end or 512 bytes, whichever comes first. With avail
    // 2040 and TotalLen 200 it runs from 202 to 714.
    const uint32_t rsvEnd = rsvStart + (avail - rsvStart < RSV_INFO_MAX_BYTES ? avail - rsvStart : RSV_INFO_MAX_BYTES);
    uint32_t cursor = rsvStart;
    int32_t zone = -1;
    for (uint32_t i = 0; i < t.Zone_Cnt; ++i) {
        const T_ZONE_INFO& z = t.Zones[i];
        // The low four bits hold the kind of entry, the high four the protect type. For a
        // translation zone StartAddr and AddrCnt are blocks, with StartAddr counted from
        // BootBlock; for a partition they are pages within its zone.
        if ((z.ZoneType & 0x0F) == ZONE_TYPE_FTL) {
            const uint64_t first = (uint64_t)t.BootBlock + z.StartAddr;
            if (z.AddrCnt == 0 || first + z.AddrCnt > total) {
                MOUNT_PRINT("NandTable_Check: zone %d (block %u, %u blocks) outside the chip\r\n", i, (uint32_t)first,
                            z.AddrCnt);
                return false;
            }
            // Room for the smallest entry must be proved before its length word is read from the
            // page.
            if (cursor + RSV_ENTRY_MIN_BYTES > rsvEnd) {
                MOUNT_PRINT("NandTable_Check: reserve information of zone %d missing\r\n", i);
                return false;
            }
            const uint32_t length = Le16(header + cursor);
            // The length comes from the page and moves the cursor, so it has to be even, cover its
            // own 4-byte head and end inside the area. A length of 0 would otherwise leave the
            // cursor standing still.
            if (length < RSV_ENTRY_MIN_BYTES || (length & 1) || cursor + length > rsvEnd) {
                MOUNT_PRINT("NandTable_Check: reserve entry of zone %d has length %u\r\n", i, length);
                return false;
            }
            const uint32_t values = (length - RSV_ENTRY_MIN_BYTES) / 2;
            // A length of 10 carries (10 - 4) / 2 = 3 values. More values than zones are accepted,
            // fewer are not, because each zone needs its own.
            if (values < zoneCountOf(z.AddrCnt)) {
                MOUNT_PRINT("NandTable_Check: zone %d has %u reserve values for %u zones\r\n", i, values,
                            zoneCountOf(z.AddrCnt));
                return false;
            }
            out->Rsv[i] = T_RSV_ENTRY{cursor, (uint16_t)length, (uint16_t)values};
            cursor += length;
            zone = (int32_t)i;
        } else {
            // Before the first translation zone the limit is 0 pages, so a partition that comes
            // ahead of any zone is refused.
            const uint64_t pages = zone < 0 ? 0 : (uint64_t)t.Zones[zone].AddrCnt * nand->PagePerBlock;
            if (z.AddrCnt == 0 || (uint64_t)z.StartAddr + z.AddrCnt > pages) {
                MOUNT_PRINT("NandTable_Check: partition %d outside its zone\r\n", i);
                return false;
            }
            // The old layout's byte is the DriverID its writer chose, which the mount does not use.
            if (!oldLayout && z.Symbol >= DRIVER_ID_MAX) {
                MOUNT_PRINT("FS_newPartitionMount: driverID(%d) is large than 26\r\n", z.Symbol);
                return false;
            }
        }
    }
    if (zone < 0) {
        MOUNT_PRINT("NandTable_Check: no translation zone\r\n");
        return false;
    }
    return true;
}

int32_t FS_GetOffsetBlock(T_NANDFLASH* nand, uint32_t start)
{
    MOUNT_PRINT("FS_GetOffsetBlock(): start\r\n");
    // Each failed erase resumes the scan one block further on. If block start is marked bad and
    // start + 1 fails to erase, start + 1 gets marked and start + 2 is tried next. A returned
    // offset names a block that has just been erased.
    for (int32_t i = nextGoodOffset(nand, start, 0); i >= 0; i = nextGoodOffset(nand, start, (uint32_t)i + 1)) {
        const uint32_t block = start + (uint32_t)i;
        if (erase(nand, block)) return i;
        MOUNT_PRINT("FS_GetOffsetBlock(): nand erase failed!\n");
        if (markBad(nand, block)) MOUNT_PRINT("FS_GetOffsetBlock(): set bad block: %d\n", block);
    }
    return -1;
}

bool FS_WriteNandPartition(T_NANDFLASH* nand, uint32_t block, const uint8_t* page)
{
    MOUNT_PRINT("FS_WriteNandPartition: start\r\n");
    // The range test comes first, so the driver is not asked about a block beyond the chip. This
    // matters for the second copy, whose block is the first one's plus 1.
    if (block >= NandBlocks(nand) || isBad(nand, block)) {
        MOUNT_PRINT("FS_WriteNandPartition(): is bad block=%d\r\n", block);
        return false;
    }
    if (!erase(nand, block)) {
        MOUNT_PRINT("FS_WriteNandPartition(): nand erase failed!\n");
        if (markBad(nand, block)) MOUNT_PRINT("FS_WriteNandPartition(): 1 set bad block: %d\n", block);
        return false;
    }
    uint32_t chip, b;
    address(nand, block, &chip, &b);
    for (uint32_t i = 0; i < NAND_TABLE_PAGES; ++i) {
        if (!nand->WritePage(nand, chip, b, tablePage(nand, i), page, NAND_TABLE_SPARE, sizeof NAND_TABLE_SPARE)) {
            // Pages written before the failure may still hold a complete table. The bad mark makes
            // FS_CheckNandPart pass over the whole block.
            if (markBad(nand, block)) MOUNT_PRINT("FS_WriteNandPartition(): 2 set bad block: %d\n", block);
            MOUNT_PRINT("FS_WriteNandPartition(): nand write failed!\n");
            return false;
        }
    }
    return true;
}

// Places the rows in order. A translation zone row takes blocks from `position` and sets a budget;
// the partition rows after it share that budget through `cursor`. `rsv` receives one entry per
// translation zone, in the order NandTable_Check reads them.
bool FS_construct_NandInformation(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                                  uint32_t offset, T_NANDFLASH* nand, T_ZONE_TABLE* table, uint8_t* rsv,
                                  uint32_t* rsvLen)
{
    MOUNT_PRINT("FS_construct_Information: start\r\n");
    *rsvLen = 0;
    if (!rows || !count || count > LOWFORMAT_MAX_ROWS || !nand) {
        MOUNT_PRINT("FS_construct_Information para error!\n");
        return false;
    }
    *table = T_ZONE_TABLE{};
    table->BootBlock = start;
    table->RsvBlkNum = (uint16_t)rsvBlocks;
    table->Zone_Cnt = (uint8_t)count;
    const uint64_t total = NandBlocks(nand);
    // The first factor is widened so that the product is computed in 64 bits. 2048 bytes, 64 pages
    // and SecPerPage 1 give 131072 bytes per block.
    const uint64_t bytesPerBlock = (uint64_t)nand->BytePerSec * nand->PagePerBlock * nand->SecPerPage;
    MOUNT_PRINT("FS_construct_Info start block:%d, total block:%d\r\n", start, (uint32_t)total);
    MOUNT_PRINT("nand para BytePerSec:%d, SecPerPage:%d, PagePerBlock:%d, BlockPerPlane:%d, PlaneCnt:%d\r\n",
                nand->BytePerSec, nand->SecPerPage, nand->PagePerBlock, nand->BlockPerPlane, nand->PlaneCnt);
    // The zones begin after both table blocks, on an even block (rounded up, never onto the second copy).
    uint64_t position = (uint64_t)start + 2 + offset;
    // Start 0 with offset 0 gives block 2, which stays; offset 1 gives 3, which becomes 4.
    if (position & 1) {
        MOUNT_PRINT("FS_construct_Information nand_offset addr is odd:%d\r\n", (uint32_t)position);
        ++position;
    }
    bool inZone = false;
    // Both count blocks within the current translation zone: `budget` is what its partitions may
    // use together, `cursor` what they have used so far.
    uint64_t budget = 0, cursor = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const T_LOWFORMAT_ROW& row = rows[i];
        T_ZONE_INFO& z = table->Zones[i];
        // 'C' becomes 2. A character just below 'A' wraps to 255, which NandTable_Check refuses
        // for a partition.
        z.Symbol = (uint8_t)(row.Disk_Name - 'A');
        // Protect type 1 with zone type 2 is stored as 0x12.
        z.ZoneType = (uint8_t)((row.ProtectType << 4) | (row.ZoneType & 0x0F));
        z.FSType = (uint8_t)row.FSType;
        z.Open_Flag = row.bOpenZone;
        if ((row.ZoneType & 0x0F) == ZONE_TYPE_FTL) {
            // At least one block has to remain beyond the reserve, or there is nothing to size.
            if (position + rsvBlocks >= total) {
                MOUNT_PRINT("FS_construct_Information zone beyond the chip\r\n");
                return false;
            }
            uint32_t wanted = blocksOf(row.Size, bytesPerBlock);
            if (wanted & 1) {
                MOUNT_PRINT("FS_construct_Information fake_size addr is odd:%d\r\n", wanted);
                --wanted;
            }
            uint16_t values[kMaxReserveValues] = {};
            uint32_t zones = 0;
            // The translation layer decides how many of the wanted blocks the zone really gets,
            // and supplies one reserve count per internal zone. Everything below works with
            // `real`, not with the size asked for.
            uint32_t real = NandMtd_SizeZones(nand, (uint32_t)position, wanted, rsvBlocks, values, &zones);
            // Rounding down keeps `position` even for the next translation zone, since it starts
            // even and grows by `real`.
            if (real & 1) {
                MOUNT_PRINT("FS_construct_Information real_fake_size addr is odd:%d\r\n", real);
                --real;
            }
            if (real == 0 || zones == 0 || zones > kMaxReserveValues) {
                MOUNT_PRINT("FS_construct_Information fake err\r\n");
                return false;
            }
            const uint32_t length = 2 * zones + RSV_ENTRY_MIN_BYTES;
            // Tested before anything is written, because `rsv` has room for exactly this many
            // bytes. Three zones need 2 * 3 + 4 = 10.
            if (*rsvLen + length > RSV_INFO_MAX_BYTES) {
                MOUNT_PRINT("FS_construct_Information reserve information longer than %d bytes\r\n", RSV_INFO_MAX_BYTES);
                return false;
            }
            uint8_t* e = rsv + *rsvLen;
            PutLe16(e, length);
            PutLe16(e + 2, i);
            uint64_t reserved = 0;
            for (uint32_t k = 0; k < zones; ++k) {
                PutLe16(e + 4 + 2 * k, values[k]);
                reserved += values[k];
            }
            *rsvLen += length;
            z.StartAddr = (uint32_t)(position - start);
            z.AddrCnt = real;
            z.EnlargeCnt = 0;
            position += real;
            // Reserved blocks are not offered to partitions: 1000 blocks with 24 reserved leave
            // 976. If the reserve takes everything the budget is 0, and a partition row that
            // follows is refused.
            budget = real > reserved ? real - reserved : 0;
            cursor = 0;
            inZone = true;
        } else {
            uint64_t size = blocksOf(row.Size, bytesPerBlock);
            const uint64_t enlarge = blocksOf(row.EnlargeSize, bytesPerBlock);
            // A partition row without a translation zone before it has nowhere to lie; size 0
            // leads to the refusal below.
            if (!inZone) size = 0;
            // A partition that asks for too much is cut to what is left instead of failing. With a
            // budget of 976 and 800 used, a request for 400 gets 176; once nothing is left it gets
            // 0 and the format fails.
            if (cursor + size > budget) size = budget > cursor ? budget - cursor : 0;
            const uint64_t pages = size * nand->PagePerBlock;
            if (size == 0 || pages > 0xFFFFFFFFu) {
                MOUNT_PRINT("FS_construct_Information partition err\r\n");
                return false;
            }
            // Converted from blocks to pages and counted from the start of the translation zone:
            // cursor 800 with 64 pages per block gives 51200.
            z.StartAddr = (uint32_t)(nand->PagePerBlock * cursor);
            z.AddrCnt = (uint32_t)pages;
            const uint64_t enlargePages = enlarge * nand->PagePerBlock;
            // An enlarge size too big for 32 bits is capped, whereas a partition size too big for
            // them is refused.
            z.EnlargeCnt = enlargePages > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)enlargePages;
            cursor += size;
        }
    }
    return true;
}

bool FS_CheckNandPart(T_NANDFLASH* nand, uint32_t start, uint8_t* page, T_NAND_TABLE* out)
{
    const uint32_t total = NandBlocks(nand);
    const uint32_t bytes = nand->BytePerSec * nand->SecPerPage;
    // Keeps `bytes - ZONE_TABLE_MAGIC_BYTES` below from wrapping to a huge length.
    if (bytes < ZONE_TABLE_MAGIC_BYTES) return false;
    // 51 blocks cover both copies: the first lies at offset 49 at most, so the second at 50 at
    // most. Comparing the difference avoids a sum that could wrap when `start` is large.
    for (uint32_t block = start; block < total && block - start < NAND_TABLE_SCAN_BLOCKS; ++block) {
        // A table block whose erase failed is marked bad and may still hold an older table.
        if (isBad(nand, block)) {
            MOUNT_PRINT("FS_CheckNandPart(): is bad block=%d\r\n", block);
            continue;
        }
        for (uint32_t i = 0; i < NAND_TABLE_PAGES; ++i) {
            const uint32_t p = tablePage(nand, i);
            // Each `continue` goes on to the next page, so an unreadable or damaged page costs
            // only that copy; the other pages and the second block are still tried.
            if (!readPage(nand, block, p, page) || !ZoneTable_HasMagic(page, bytes)) continue;
            if (!NandTable_Check(nand, page + ZONE_TABLE_MAGIC_BYTES, bytes - ZONE_TABLE_MAGIC_BYTES, false, out)) continue;
            MOUNT_PRINT("FS_CheckNandPart(): new partition! block:%d, page:%d \r\n", block, p);
            return true;
        }
    }
    // The fallback reads block 0 of the chip set, whatever `start` is. The old layout has no
    // magic, so its header begins at the page start and the check gets the whole page.
    if (!readPage(nand, 0, tablePage(nand, NAND_TABLE_PAGES - 1), page)) {
        MOUNT_PRINT("FS_CheckNandPart(): read failed!\n");
        return false;
    }
    return NandTable_Check(nand, page, bytes, true, out);
}

bool FS_NandPartitionFormat(T_NANDFLASH* nand, const T_ZONE_TABLE* table, const uint8_t* page, IdRun& ids,
                            bool eraseZones, DriverID* first, uint32_t* count)
{
    MOUNT_PRINT("FS_NandPartitionFormat: start\r\n");
    if (eraseZones) {
        for (uint32_t i = 0; i < table->Zone_Cnt; ++i) {
            const T_ZONE_INFO& z = table->Zones[i];
            // Only translation zones name blocks, and their partitions lie inside them, so erasing
            // these covers both. It has to happen before the mount below, which starts using the
            // zones.
            if ((z.ZoneType & 0x0F) == ZONE_TYPE_FTL) NandMtd_Format(nand, table->BootBlock + z.StartAddr, z.AddrCnt);
        }
    }
    *first = MountNandChip(nand, table->BootBlock, page, ids, count);
    return *first != DRIVER_ID_NONE;
}

uint32_t FS_LowFormatNand(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                          T_LOWFORMAT_MEDIUM* device)
{
    T_NANDFLASH* nand = device->Nand;
    if (!nand->BytePerSec || nand->BytePerSec % 512) {
        MOUNT_PRINT("FS_LowFormat secsize is not 512*n\n");
        return 0;
    }
    if (nand->SecPerPage != 1) {
        // The table is written and read one BytePerSec page at a time.
        MOUNT_PRINT("FS_LowFormat: SecPerPage %d not supported\n", nand->SecPerPage);
        return 0;
    }
    if (rsvBlocks == 0) {
        MOUNT_PRINT("FS_LowFormat: a reserved block count of 0 is refused\n");
        return 0;
    }
    uint32_t n = 0;
    // The rebuilt rows belong to this function from here on; the exits below all run through
    // FS_FreeRows at the end.
    T_LOWFORMAT_ROW* zoned = reconstruct_partition_info(rows, count, &n);
    if (!zoned) {
        MOUNT_PRINT("FS_LowFormat reconstruct fail!\n");
        return 0;
    }
    // The table is built and checked for the first block that is not marked bad, and its DriverIDs
    // are held, before anything is erased.
    const T_NAND_PLAN plan{zoned, n, rsvBlocks, start, nand};
    // Stays 0 unless writeAndMount succeeds, so each failing branch below can simply fall through
    // to the common release of page and rows.
    uint32_t result = 0;
    uint8_t* page = (uint8_t*)MOUNT_ALLOC(nand->BytePerSec);
    T_ZONE_TABLE table;
    uint32_t partitions = 0;
    const int32_t planned = nextGoodOffset(nand, start, 0);
    if (!page) {
        MOUNT_PRINT("FS_LowFormat malloc fail2!\n");
    } else if (planned < 0) {
        MOUNT_PRINT("FS_LowFormat FS_ChkEarseBlock fail!\n");
    } else if (buildTablePage(plan, (uint32_t)planned, &table, page, &partitions)) {
        // Sized from the table just built, one DriverID per partition. Too few free IDs ends the
        // format with the chip unchanged. Bit 0 of the first caller row's flags then decides
        // whether the zones are erased too.
        IdRun ids(partitions);
        if (ids.First() == DRIVER_ID_NONE)
            MOUNT_PRINT("FS_LowFormat: no %d free DriverIDs\n", partitions);
        else
            result = writeAndMount(plan, (uint32_t)planned, &table, page, ids, rows[0].flags & 1, device);
    }
    if (page) MOUNT_FREE(page);
    FS_FreeRows(zoned);
    return result;
}
