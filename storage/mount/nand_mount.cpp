// NAND chips mounted from the table the low format writes: translation media for the zones,
// partition media inside them, and unmount in the reverse order.
#include <cstring>

#include "mount_state.h"
#include "nand_table.h"
#include "storage/fs/global.h"
#include "storage/fs/le_bytes.h"
#include "storage/ftl/nftl.h"

using namespace mount;

namespace {

constexpr uint32_t kPartitionSectorBytes = 512;
constexpr uint32_t kPartitionWritable = 1;

// What one chip mount has made so far; undone unless Publish() took it. The caller holds the mount
// lock.
class ChipBuild {
public:
    ~ChipBuild()
    {
        for (uint32_t i = 0; i < parts_; ++i)
            if (partMedia_[i]) partMedia_[i]->Destroy(partMedia_[i]);
        for (uint32_t i = 0; i < chip_.ZoneCnt; ++i) chip_.Zones[i]->Destroy(chip_.Zones[i]);
        if (first_ != DRIVER_ID_NONE) ReleaseIds(first_, parts_);
        if (chip_.Nand) MOUNT_FREE(chip_.Nand);
        if (page_) MOUNT_FREE(page_);
    }

    bool Prepare(const T_NANDFLASH* nand)
    {
        chip_.Nand = (T_NANDFLASH*)MOUNT_ALLOC(sizeof(T_NANDFLASH));
        if (!chip_.Nand) {
            MOUNT_PRINT("FS_MountNandFlash(): fRamAlloc failed! \r\n");
            return false;
        }
        *chip_.Nand = *nand;
        page_ = (uint8_t*)MOUNT_ALLOC(nand->BytePerSec * nand->SecPerPage);
        if (!page_) MOUNT_PRINT("FS_MountNandFlash():1 malloc failed! \r\n");
        return page_ != nullptr;
    }

    bool Find(uint32_t start)
    {
        if (!FS_CheckNandPart(chip_.Nand, start, page_, &table_)) {
            MOUNT_PRINT("FS_MountNandFlash(): FS_CheckNandPart failed!\n");
            return false;
        }
        if (table_.OldLayout) {
            MOUNT_PRINT("FS_MountNandFlash(): tables of the old layout are not mounted\r\n");
            return false;
        }
        return true;
    }

    bool Make()
    {
        const T_ZONE_TABLE& t = table_.Table;
        for (uint32_t i = 0; i < t.Zone_Cnt; ++i)
            if ((t.Zones[i].ZoneType & 0x0F) != ZONE_TYPE_FTL) ++parts_;
        first_ = ReserveIds(parts_, DRIVER_ID_NONE);
        if (first_ == DRIVER_ID_NONE) {
            MOUNT_PRINT("FS_newPartitionMount(): 1 no enough DriverID num space! \r\n");
            return false;
        }
        uint32_t part = 0;
        const uint8_t* header = page_ + ZONE_TABLE_MAGIC_BYTES;
        for (uint32_t i = 0; i < t.Zone_Cnt; ++i) {
            const T_ZONE_INFO& z = t.Zones[i];
            if ((z.ZoneType & 0x0F) == ZONE_TYPE_FTL) {
                uint16_t reserve[RSV_INFO_MAX_BYTES / 2];
                for (uint32_t k = 0; k < table_.Rsv[i].Values; ++k)
                    reserve[k] = Le16(header + table_.Rsv[i].Offset + RSV_ENTRY_MIN_BYTES + 2 * k);
                T_MEDIUM* zone = Nand_CreateMedium(chip_.Nand, t.BootBlock + z.StartAddr, z.AddrCnt, reserve);
                if (!zone) {
                    MOUNT_PRINT("FS_newPartitionMount: Create FakeMedium fail! driverID(%d) \r\n", first_ + part);
                    return false;
                }
                chip_.Zones[chip_.ZoneCnt++] = zone;
                continue;
            }
            if (z.Symbol >= DRIVER_ID_MAX) {
                MOUNT_PRINT("FS_newPartitionMount: driverID(%d) is large than 26\r\n", z.Symbol);
                return false;
            }
            partZones_[part] = chip_.Zones[chip_.ZoneCnt - 1];
            partMedia_[part] = Medium_CreatePartition(partZones_[part], z.StartAddr, z.AddrCnt, kPartitionSectorBytes,
                                                      kPartitionWritable);
            if (!partMedia_[part]) {
                MOUNT_PRINT("FS_newPartitionMount: Create pMedium fail! driverID(%d) \r\n", first_ + part);
                return false;
            }
            ++part;
        }
        return true;
    }

    // Enters the chip and its partitions into the process-wide state.
    DriverID Publish(uint32_t* count)
    {
        uint32_t slot = 0;
        while (slot < MAX_NAND_CHIPS && g_Mount.Chips[slot].Nand) ++slot;
        if (slot == MAX_NAND_CHIPS) {
            MOUNT_PRINT("FS_MountNandFlash(): error nand idex more DRIVER_ID_MAX  \r\n");
            return DRIVER_ID_NONE;
        }
        chip_.First = first_;
        chip_.Count = (uint8_t)parts_;
        {
            ListLock lock;
            for (uint32_t i = 0; i < parts_; ++i) {
                g_Mount.Slots[first_ + i].PartMedium = partMedia_[i];
                g_Mount.Slots[first_ + i].ZoneMedium = partZones_[i];
                partMedia_[i] = nullptr;
            }
        }
        g_Mount.Chips[slot] = chip_;
        chip_ = T_NAND_CHIP{};
        const DriverID first = first_;
        first_ = DRIVER_ID_NONE;
        *count = parts_;
        return first;
    }

private:
    T_NAND_CHIP chip_{};
    uint8_t* page_ = nullptr;
    T_NAND_TABLE table_{};
    uint32_t parts_ = 0;
    DriverID first_ = DRIVER_ID_NONE;
    T_MEDIUM* partMedia_[DRIVER_ID_MAX] = {};
    T_MEDIUM* partZones_[DRIVER_ID_MAX] = {};
};

}  // namespace

void mount::InitNandLayer(const T_FS_CALLBACK& callbacks)
{
    const T_NFTL_CALLBACK nftl = FsCallback_ToNftl(callbacks);
    NandMtd_Init(&nftl);
}

DriverID FS_MountNandFlash(const T_NANDFLASH* nand, uint32_t start, const DriverID*, uint32_t* count)
{
    if (!nand || !count) {
        if (count) *count = 0;
        return DRIVER_ID_NONE;
    }
    *count = 0;
    if (!g_Mount.Initialised || !nand->BytePerSec || !nand->SecPerPage || !nand->PagePerBlock) return DRIVER_ID_NONE;
    MountLock lock;
    ChipBuild build;
    if (!build.Prepare(nand) || !build.Find(start) || !build.Make()) {
        MOUNT_PRINT("FS_MountNandFlash(): partition mount failed! \r\n");
        return DRIVER_ID_NONE;
    }
    return build.Publish(count);
}

bool FS_UnMountnNandflash(DriverID id)
{
    if (!g_Mount.Initialised || id >= DRIVER_ID_MAX) return false;
    MountLock lock;
    T_NAND_CHIP* chip = nullptr;
    for (T_NAND_CHIP& c : g_Mount.Chips)
        if (c.Nand && id >= c.First && id < c.First + c.Count) chip = &c;
    if (!chip) {
        MOUNT_PRINT("FS_UnMountnNandflash(): not find any nand\r\n");
        return false;
    }
    T_MEDIUM* parts[DRIVER_ID_MAX] = {};
    {
        ListLock listLock;
        for (uint32_t i = 0; i < chip->Count; ++i) {
            T_DRIVER_SLOT& s = g_Mount.Slots[chip->First + i];
            parts[i] = s.PartMedium;
            s.PartMedium = nullptr;
            s.ZoneMedium = nullptr;
        }
    }
    // Partitions live inside their translation medium: they go first.
    for (uint32_t i = 0; i < chip->Count; ++i) {
        Global_UnMountMedium(parts[i]);
        parts[i]->Destroy(parts[i]);
    }
    for (uint32_t i = 0; i < chip->ZoneCnt; ++i) chip->Zones[i]->Destroy(chip->Zones[i]);
    ReleaseIds(chip->First, chip->Count);
    MOUNT_FREE(chip->Nand);
    *chip = T_NAND_CHIP{};
    return true;
}

void mount::UnmountAllNand()
{
    for (;;) {
        DriverID id = DRIVER_ID_NONE;
        {
            MountLock lock;
            for (const T_NAND_CHIP& c : g_Mount.Chips)
                if (c.Nand && id == DRIVER_ID_NONE) id = c.First;
        }
        if (id == DRIVER_ID_NONE || !FS_UnMountnNandflash(id)) return;
    }
}
