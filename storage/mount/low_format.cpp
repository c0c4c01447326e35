// The low format's common part and its memory-device path.
#include "low_format.h"

#include <cstring>

#include "mbr.h"
#include "mount_state.h"
#include "nand_table.h"

using namespace mount;

namespace {

// Zone starts are rounded up to a multiple of this; the default first sector, 32, already is one.
constexpr uint32_t kZoneAlignSectors = 32;
constexpr uint32_t kFirstZoneSector = 32;
constexpr uint64_t kBytesPerMB = 1048576;

// Fields every entry takes from its row.
void fillFromRow(T_ZONE_INFO& z, const T_LOWFORMAT_ROW& row)
{
    // Letter 'C' becomes Symbol 2. The row letter must be a capital for the result to be a drive
    // index.
    z.Symbol = (uint8_t)(row.Disk_Name - 'A');
    // Both values share one byte: ProtectType 1 with ZoneType 2 gives 0x12. Bits of ZoneType above
    // the low four are masked off so that they cannot spill into the protect nibble.
    z.ZoneType = (uint8_t)((row.ProtectType << 4) | (row.ZoneType & 0x0F));
    z.FSType = (uint8_t)row.FSType;
    z.Open_Flag = row.bOpenZone;
}

void printTable(const T_ZONE_TABLE& t)
{
    MOUNT_PRINT("BootBlock: %d \r\n", t.BootBlock);
    MOUNT_PRINT("RsvBlkNum: %d \r\n", t.RsvBlkNum);
    MOUNT_PRINT("TotalLen: %d \r\n", ZoneTable_TotalLen(t.Zone_Cnt));
    MOUNT_PRINT("Zone_Cnt: %d \r\n", t.Zone_Cnt);
    for (uint32_t i = 0; i < t.Zone_Cnt; ++i) {
        const T_ZONE_INFO& z = t.Zones[i];
        MOUNT_PRINT("StartAddr[%d]: %d \r\n", i, z.StartAddr);
        MOUNT_PRINT("AddrCnt[%d]: %d \r\n", i, z.AddrCnt);
        MOUNT_PRINT("EnlargeCnt[%d]: %d \r\n", i, z.EnlargeCnt);
        MOUNT_PRINT("Open_Flag[%d]: %d \r\n", i, z.Open_Flag);
        MOUNT_PRINT("ZoneType[%d]: %d \r\n", i, z.ZoneType);
        MOUNT_PRINT("FSType[%d]: %d \r\n", i, z.FSType);
        MOUNT_PRINT("Symbol[%d]: %d \r\n", i, z.Symbol);
    }
}

// A block of `bytes` from the host, freed when the holder goes.
class HostBlock {
public:
    // The allocation may fail, so every user tests get() before touching the block.
    explicit HostBlock(uint32_t bytes) : p_((uint8_t*)MOUNT_ALLOC(bytes)) {}
    ~HostBlock()
    {
        if (p_) MOUNT_FREE(p_);
    }
    // A copy would hold the same pointer, and the block would be freed twice.
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    uint8_t* get() const { return p_; }

private:
    uint8_t* p_;
};

// Writes the table to sector 1, the MBR of the chosen zone to sector 0, and mounts the device. What
// the mount would refuse (a zone too small for a partition, more zones than free DriverIDs) is
// refused before the first write, and the DriverIDs are held from then on.
uint32_t formatMemDev(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                      T_LOWFORMAT_MEDIUM* device)
{
    T_MEDIUM* medium = device->Medium;
    T_ZONE_TABLE table;
    if (!FS_construct_MemDevInformation(rows, count, rsvBlocks, start, medium, &table)) {
        MOUNT_PRINT("FS_LowFormat partition para configuration ERR!\n");
        return 0;
    }
    // The sizes are checked after the layout, not on the rows, because the capacity may have cut
    // the last zone to a few sectors.
    for (uint32_t i = 0; i < table.Zone_Cnt; ++i)
        if (table.Zones[i].AddrCnt < MEMDEV_MIN_PARTITION_SECTORS) {
            MOUNT_PRINT("FS_LowFormat: zone %d of %d sectors is too small for a partition\n", i, table.Zones[i].AddrCnt);
            return 0;
        }
    IdRun ids(table.Zone_Cnt);
    if (ids.First() == DRIVER_ID_NONE) {
        MOUNT_PRINT("FS_LowFormat: no %d free DriverIDs\n", table.Zone_Cnt);
        return 0;
    }
    const uint32_t unit = 1u << medium->SecBit;
    HostBlock sector(unit);
    if (!sector.get()) {
        MOUNT_PRINT("FS_LowFormat malloc fail2!\n");
        return 0;
    }
    ZoneTable_Write(&table, sector.get());
    uint32_t chosen = 0;
    // The MBR can show only one zone: the first whose flag is exactly 1, or zone 0 when no row
    // sets it.
    for (uint32_t i = 0; i < table.Zone_Cnt; ++i)
        if (table.Zones[i].Open_Flag == 1) {
            chosen = i;
            break;
        }
    // The table goes out first, and the MBR is attempted only when that write moved its one
    // sector.
    if (medium->Write(medium, sector.get(), 1, 1) != 1 ||
        !FS_CreatePartitionTable(medium, table.Zones[chosen].StartAddr, table.Zones[chosen].AddrCnt)) {
        MOUNT_PRINT("FS_LowFormat(): sd write failed!\n");
        return 0;
    }
    // The mount gets the medium's own geometry and sector routines, so it reads the device through
    // the same path that just wrote the table.
    T_MEM_DEV_INFO info{};
    info.Kind = MEDIUM_KIND_MEMDEV;
    info.SecSize = unit;
    info.Capacity = medium->Capacity;
    info.medium = medium;
    info.Read = medium->Read;
    info.Write = medium->Write;
    uint32_t mounted = 0;
    DriverID first;
    {
        MountLock lock;
        first = MountMemDevOn(&info, &mounted, ids, medium);
    }
    // Both sectors have been written by now, so a 0 from here does not mean that the device is
    // unchanged.
    if (first == DRIVER_ID_NONE) return 0;
    // Type changes meaning here, from device selector to first DriverID. It must be set again
    // before the structure is used for another format, since DriverID 0 would select the NAND
    // path.
    device->Type = first;
    device->Count = mounted;
    return 1;
}

}  // namespace

bool FS_construct_MemDevInformation(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                                    const T_MEDIUM* medium, T_ZONE_TABLE* table)
{
    MOUNT_PRINT("FS_construct_Information: start\r\n");
    if (!rows || !count || count > LOWFORMAT_MAX_ROWS || !medium) {
        MOUNT_PRINT("FS_construct_Information para error!\n");
        return false;
    }
    *table = T_ZONE_TABLE{};
    // The start is stored as the caller gave it, even when the first zone is moved to sector 32 or
    // to the next aligned sector.
    table->BootBlock = start;
    table->RsvBlkNum = (uint16_t)rsvBlocks;
    table->Zone_Cnt = (uint8_t)count;
    const uint64_t capacity = medium->Capacity;
    // With 512-byte sectors this is 2048, with 4096-byte sectors 256. The 64-bit type also makes
    // the products below 64-bit: a row of 2,097,152 MB at 2048 sectors each would already wrap 32
    // bits to 0.
    const uint64_t sectorsPerMB = kBytesPerMB >> medium->SecBit;
    // Sectors 0 and 1 hold the MBR and the table: no zone starts before the first aligned sector.
    uint64_t position = start < 2 ? kFirstZoneSector : start;
    for (uint32_t i = 0; i < count; ++i) {
        // A start of 100 leaves a remainder of 4, so 28 is added and the zone begins at 128.
        if (position % kZoneAlignSectors) {
            position += kZoneAlignSectors - position % kZoneAlignSectors;
            MOUNT_PRINT("FS_construct_Information SD adjust 32 sec multiple:%d \r\n", (uint32_t)position);
        }
        uint64_t size = rows[i].Size * sectorsPerMB;
        // Alignment can push the position past the end, so the subtraction is guarded against
        // wrapping.
        const uint64_t left = position < capacity ? capacity - position : 0;
        MOUNT_PRINT("PartitionInfo[%d].Size:%d, partition_size:%d \r\n", i, rows[i].Size, (uint32_t)size);
        MOUNT_PRINT("total_sector:%d, sector_offset:%d \r\n", (uint32_t)capacity, (uint32_t)position);
        // With a capacity of 300000 sectors and two rows of 100 MB from sector 32, the second
        // starts at 204832 and is cut from 204800 to 95168 sectors. A further row would find
        // nothing left and fail the whole layout, as does a row of size 0.
        if (size > left) size = left;
        if (size == 0) {
            MOUNT_PRINT("FS_construct_Information zone partition err\r\n");
            return false;
        }
        const uint64_t enlarge = rows[i].EnlargeSize * sectorsPerMB;
        T_ZONE_INFO& z = table->Zones[i];
        // The casts lose nothing: a zone with sectors starts below the 32-bit capacity and ends
        // within it.
        z.StartAddr = (uint32_t)position;
        z.AddrCnt = (uint32_t)size;
        // The enlarge count is not cut to the capacity, only held at the largest 32-bit value.
        z.EnlargeCnt = enlarge > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)enlarge;
        fillFromRow(z, rows[i]);
        position += size;
    }
    printTable(*table);
    return true;
}

// Sector 0 is rebuilt without being read, so boot code and other partition entries already there
// are lost. A count of 0 is refused because the entry's end is computed as start + count - 1.
bool FS_CreatePartitionTable(T_MEDIUM* medium, uint32_t start, uint32_t count)
{
    if (!medium || !count) return false;
    HostBlock sector(1u << medium->SecBit);
    if (!sector.get()) return false;
    Mbr_Write(sector.get(), start, count);
    return medium->Write(medium, sector.get(), 0, 1) == 1;
}

T_LOWFORMAT_ROW* reconstruct_partition_info(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t* newCount)
{
    MOUNT_PRINT("reconstruct_partition_info: start\r\n");
    if (!rows || !count || !newCount) {
        MOUNT_PRINT("reconstruct_partition_info(): input para ERR!\n");
        return nullptr;
    }
    // A row of type 1 joins the zone of the row before it, which the first row does not have.
    if (rows[0].ZoneType == 1) {
        MOUNT_PRINT("reconstruct_partition_info(): first type is slave!\n");
        return nullptr;
    }
    uint32_t zones = 0;
    // Each row of type 0 adds one output row, so the exact size is known before allocating and
    // zoneRow can point into the array while it fills.
    for (uint32_t i = 0; i < count; ++i)
        if (rows[i].ZoneType == 0) ++zones;
    const uint32_t total = count + zones;
    T_LOWFORMAT_ROW* out = (T_LOWFORMAT_ROW*)MOUNT_ALLOC(sizeof(T_LOWFORMAT_ROW) * total);
    if (!out) return nullptr;
    uint32_t n = 0;
    T_LOWFORMAT_ROW* zoneRow = nullptr;
    // Types 0, 1, 0 with sizes 10, 20, 30 give five rows: a zone row of 30, the rows of 10 and 20,
    // a zone row of 30, then the row of 30. The zone row is placed first and its size grows as its
    // members are copied.
    for (uint32_t i = 0; i < count; ++i) {
        if (rows[i].ZoneType == 0) {
            zoneRow = &out[n++];
            *zoneRow = T_LOWFORMAT_ROW{};
            zoneRow->Disk_Name = LOWFORMAT_ROW_ZONE_LETTER;
            zoneRow->ZoneType = ZONE_TYPE_FTL;
        }
        out[n++] = rows[i];
        if (zoneRow) zoneRow->Size += rows[i].Size;
    }
    *newCount = total;
    return out;
}

void FS_FreeRows(T_LOWFORMAT_ROW* rows)
{
    if (rows) MOUNT_FREE(rows);
}

uint32_t FS_LowFormat(const T_LOWFORMAT_ROW* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                      T_LOWFORMAT_MEDIUM* device)
{
    if (!g_Mount.Initialised) return 0;
    MOUNT_PRINT("FS_LowFormat: start\r\n");
    if (!rows || !count || !device) {
        MOUNT_PRINT("FS_LowFormat para 1 error!\n");
        return 0;
    }
    // Type decides which union member is valid, so only the matching pointer is tested and used.
    if (device->Type == 0) {
        if (!device->Nand) {
            MOUNT_PRINT("FS_LowFormat para 2 error!\n");
            return 0;
        }
        return FS_LowFormatNand(rows, count, rsvBlocks, start, device);
    }
    if (!device->Medium) {
        MOUNT_PRINT("FS_LowFormat para 3 error!\n");
        return 0;
    }
    // A shift by 32 or more is undefined for a 32-bit value, so such a SecBit yields 0 and is
    // refused. The remainder test then rejects sectors below 512 bytes, such as 256 for SecBit 8.
    const uint32_t unit = device->Medium->SecBit < 32 ? 1u << device->Medium->SecBit : 0;
    if (!unit || unit % 512) {
        MOUNT_PRINT("FS_LowFormat secsize is not 512*n\n");
        return 0;
    }
    return formatMemDev(rows, count, rsvBlocks, start, device);
}
