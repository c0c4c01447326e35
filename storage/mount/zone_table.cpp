// Writing and reading the partition table bytes.
#include "zone_table.h"

#include <cstring>

#include "mount_state.h"
#include "storage/fs/le_bytes.h"

namespace mount {

namespace {

// Header fields common to both layouts; false when the counts do not hold together.
bool readHeader(const uint8_t* header, uint32_t avail, T_ZONE_TABLE* table, const char* who)
{
    // The length is tested before the first Le32, because the fixed fields lie in these 16 bytes.
    // On this refusal the caller's table is left untouched; the later refusals leave it cleared
    // and partly filled.
    if (avail < ZONE_TABLE_HEADER_BYTES) {
        MOUNT_PRINT("%s: table header cut off\r\n", who);
        return false;
    }
    *table = T_ZONE_TABLE{};
    table->TotalLen = Le32(header + ZT_TOTAL_LEN);
    table->BootBlock = Le32(header + ZT_BOOT_BLOCK);
    table->RsvBlkNum = Le16(header + ZT_RSV_BLK_NUM);
    table->Zone_Cnt = header[ZT_ZONE_CNT];
    // Zones has room for 26 entries and the readers index it up to Zone_Cnt, so the count has to
    // be bounded before they loop.
    if (table->Zone_Cnt > ZONE_TABLE_MAX_ZONES) {
        MOUNT_PRINT("%s: Zone_Cnt %d > %d, table refused\r\n", who, table->Zone_Cnt, ZONE_TABLE_MAX_ZONES);
        return false;
    }
    // Three zones need TotalLen 16 x 4 = 64, and 64 bytes must be available. After this test each
    // entry lies inside the buffer, so the readers' loops check no lengths.
    if (table->TotalLen != ZoneTable_TotalLen(table->Zone_Cnt) || table->TotalLen > avail) {
        MOUNT_PRINT("%s: TotalLen %u does not match Zone_Cnt %d, table refused\r\n", who, table->TotalLen,
                    table->Zone_Cnt);
        return false;
    }
    return true;
}

}  // namespace

bool ZoneTable_HasMagic(const uint8_t* bytes, uint32_t avail)
{
    // The length comes first so that a buffer shorter than the magic is not read.
    return avail >= ZONE_TABLE_MAGIC_BYTES && std::memcmp(bytes, ZONE_TABLE_MAGIC, ZONE_TABLE_MAGIC_BYTES) == 0;
}

uint32_t ZoneTable_Write(T_ZONE_TABLE* table, uint8_t* out)
{
    // The length is stored in the caller's table too, which is why the table is not const.
    // Zone_Cnt must already be at most 26.
    table->TotalLen = ZoneTable_TotalLen(table->Zone_Cnt);
    std::memcpy(out, ZONE_TABLE_MAGIC, ZONE_TABLE_MAGIC_BYTES);
    uint8_t* h = out + ZONE_TABLE_MAGIC_BYTES;
    PutLe32(h + ZT_TOTAL_LEN, table->TotalLen);
    PutLe32(h + ZT_BOOT_BLOCK, table->BootBlock);
    PutLe16(h + ZT_RSV_BLK_NUM, table->RsvBlkNum);
    h[ZT_ZONE_CNT] = table->Zone_Cnt;
    h[ZT_PAD] = 0;
    PutLe32(h + ZT_POINTER, 0);
    for (uint32_t i = 0; i < table->Zone_Cnt; ++i) {
        const T_ZONE_INFO& z = table->Zones[i];
        // Entry offsets count from the header, not from `out`: entry 2 starts at 16 + 2 x 16 = 48,
        // which is byte 56 of the output.
        uint8_t* e = h + ZT_ENTRIES + i * ZONE_INFO_BYTES;
        PutLe32(e + 0, z.StartAddr);
        PutLe32(e + 4, z.AddrCnt);
        PutLe32(e + 8, z.EnlargeCnt);
        e[12] = z.Symbol;
        e[13] = z.ZoneType;
        e[14] = z.FSType;
        e[15] = z.Open_Flag;
    }
    return ZONE_TABLE_MAGIC_BYTES + table->TotalLen;
}

bool ZoneTable_Read(const uint8_t* header, uint32_t avail, T_ZONE_TABLE* table)
{
    if (!readHeader(header, avail, table, "ZoneTable_Read")) return false;
    for (uint32_t i = 0; i < table->Zone_Cnt; ++i) {
        const uint8_t* e = header + ZT_ENTRIES + i * ZONE_INFO_BYTES;
        T_ZONE_INFO& z = table->Zones[i];
        z.StartAddr = Le32(e + 0);
        z.AddrCnt = Le32(e + 4);
        z.EnlargeCnt = Le32(e + 8);
        z.Symbol = e[12];
        z.ZoneType = e[13];
        z.FSType = e[14];
        z.Open_Flag = e[15];
    }
    return true;
}

bool ZoneTable_ReadOld(const uint8_t* page, uint32_t avail, T_ZONE_TABLE* table)
{
    if (!readHeader(page, avail, table, "ZoneTable_ReadOld")) return false;
    for (uint32_t i = 0; i < table->Zone_Cnt; ++i) {
        const uint8_t* e = page + ZT_ENTRIES + i * ZONE_INFO_BYTES;
        T_ZONE_INFO& z = table->Zones[i];
        z.StartAddr = Le32(e + 0);
        z.AddrCnt = Le32(e + 4);
        // Old entries order their last fields differently. EnlargeCnt and FSType are not read here
        // and stay 0 from the clearing in readHeader.
        z.Open_Flag = e[9];
        z.ZoneType = e[10];
        z.Symbol = e[11];
    }
    return true;
}

}  // namespace mount
