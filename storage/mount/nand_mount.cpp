// NAND chips mounted from their partition table. A table with the magic (what the low format writes)
// gets its translation media and the partition media inside them at once, on a fresh run of
// DriverIDs; these partitions are raw media (no volume is installed for them). A table of the old
// layout gets device and partition records only: its translation media and partition media are made
// when a partition is first used, and its volumes are installed like those of memory devices.
// Unmounting destroys every partition medium of the chip before its translation media.
#include <cstring>

#include "mount_state.h"
#include "nand_table.h"
#include "storage/fs/global.h"
#include "storage/fs/le_bytes.h"
#include "storage/ftl/nftl.h"

namespace mount {

// What a chip of the old layout keeps until its media are made: its table, the reserve values of
// each translation zone, and one device record per translation zone (by entry position).
struct T_NAND_OLD {
    T_NAND_TABLE Table;
    uint16_t Reserve[ZONE_TABLE_MAX_ZONES][RSV_INFO_MAX_BYTES / 2];
    T_FAKE_MEDIUM* Fakes[ZONE_TABLE_MAX_ZONES];
};

bool NandTable_PartitionsFit(const T_ZONE_TABLE& t)
{
    uint32_t inZone = 0;
    for (uint32_t i = 0; i < t.Zone_Cnt; ++i) {
        if ((t.Zones[i].ZoneType & 0x0F) == ZONE_TYPE_FTL) {
            inZone = 0;
        } else if (++inZone > NAND_MAX_PARTITIONS_PER_ZONE) {
            MOUNT_PRINT("NandTable: entry %d is partition %d of its zone; at most %d fit\r\n", i, inZone,
                        NAND_MAX_PARTITIONS_PER_ZONE);
            return false;
        }
    }
    return true;
}

uint32_t NandTable_Partitions(const T_ZONE_TABLE& t)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < t.Zone_Cnt; ++i)
        if ((t.Zones[i].ZoneType & 0x0F) != ZONE_TYPE_FTL) ++n;
    return n;
}

}  // namespace mount

using namespace mount;

namespace {

constexpr uint32_t kPartitionSectorBytes = 512;
constexpr uint32_t kPartitionWritable = 1;

bool isZone(const T_ZONE_INFO& z) { return (z.ZoneType & 0x0F) == ZONE_TYPE_FTL; }

bool holds(const T_NAND_CHIP& chip, DriverID id)
{
    for (uint32_t i = 0; chip.Nand && i < chip.Count; ++i)
        if (chip.Ids[i] == id) return true;
    return false;
}

// The chip entry that holds a DriverID; the caller holds the mount lock.
T_NAND_CHIP* chipOf(DriverID id)
{
    for (T_NAND_CHIP& c : g_Mount.Chips)
        if (holds(c, id)) return &c;
    return nullptr;
}

// The translation medium of zone entry `entry` of an old-layout chip.
T_MEDIUM* FS_MountZoneFake(T_NAND_CHIP* chip, uint32_t entry)
{
    const T_ZONE_TABLE& t = chip->Old->Table.Table;
    const T_ZONE_INFO& z = t.Zones[entry];
    T_MEDIUM* medium = Nand_CreateMedium(chip->Nand, t.BootBlock + z.StartAddr, z.AddrCnt, chip->Old->Reserve[entry]);
    if (!medium) MOUNT_PRINT("FS_MountZoneFake(): no fake Medium\r\n");
    return medium;
}

// The partition medium of partition entry `entry` of an old-layout chip, inside `zone`.
T_MEDIUM* FS_MountZone(T_NAND_CHIP* chip, T_MEDIUM* zone, uint32_t entry)
{
    const T_ZONE_INFO& z = chip->Old->Table.Table.Zones[entry];
    T_MEDIUM* medium = Medium_CreatePartition(zone, z.StartAddr, z.AddrCnt, kPartitionSectorBytes, kPartitionWritable);
    if (!medium) MOUNT_PRINT("FS_MountZone(): Medium_CreatePartition error!\n");
    return medium;
}

// What one chip mount has made so far; undone unless Publish() took it. The caller holds the mount
// lock.
class ChipBuild {
public:
    ~ChipBuild()
    {
        for (uint32_t i = 0; i < parts_; ++i) {
            if (partMedia_[i]) partMedia_[i]->Destroy(partMedia_[i]);
            if (recs_[i]) MOUNT_FREE(recs_[i]);
        }
        for (uint32_t i = 0; i < chip_.ZoneCnt; ++i) chip_.Zones[i]->Destroy(chip_.Zones[i]);
        if (chip_.Old) {
            for (T_FAKE_MEDIUM* f : chip_.Old->Fakes)
                if (f) MOUNT_FREE(f);
            MOUNT_FREE(chip_.Old);
        }
        for (uint32_t i = 0; i < reserved_; ++i) ReleaseIds(chip_.Ids[i], 1);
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
        pageBytes_ = nand->BytePerSec * nand->SecPerPage;
        page_ = (uint8_t*)MOUNT_ALLOC(pageBytes_);
        if (!page_) MOUNT_PRINT("FS_MountNandFlash():1 malloc failed! \r\n");
        return page_ != nullptr;
    }

    // Finds and checks the table (the page `written` when given), counts its partitions and gives
    // them DriverIDs: the run held in `run` when given, else a fresh run, or for the old layout the
    // caller's list when there is one.
    bool Find(uint32_t start, const DriverID* ids, const uint8_t* written, IdRun* run)
    {
        if (!FS_CheckNandPart(chip_.Nand, start, page_, &table_)) {
            MOUNT_PRINT("FS_MountNandFlash(): FS_CheckNandPart failed!\n");
            return false;
        }
        if (written && std::memcmp(page_, written, pageBytes_) != 0) {
            MOUNT_PRINT("FS_MountNandFlash(): the table found is not the one written\r\n");
            return false;
        }
        const T_ZONE_TABLE& t = table_.Table;
        if (!NandTable_PartitionsFit(t)) return false;
        parts_ = NandTable_Partitions(t);
        if (run) {
            if (run->Count() != parts_) {
                MOUNT_PRINT("FS_MountNandFlash(): %d partitions found, %d DriverIDs held\r\n", parts_, run->Count());
                return false;
            }
            // The run stays the caller's (reserved_ 0) until the chip is published.
            run_ = run;
            for (uint32_t i = 0; i < parts_; ++i) chip_.Ids[i] = (DriverID)(run->First() + i);
            return true;
        }
        if (table_.OldLayout && ids) {
            for (; reserved_ < parts_; ++reserved_) {
                chip_.Ids[reserved_] = ReserveIds(1, ids[reserved_]);
                if (chip_.Ids[reserved_] == DRIVER_ID_NONE) {
                    MOUNT_PRINT("FS_oldPartitionMount(): 1 no enough DriverID num space!:i=%d, s:%d \r\n", reserved_,
                                ids[reserved_]);
                    return false;
                }
            }
            return true;
        }
        const DriverID first = ReserveIds(parts_, DRIVER_ID_NONE);
        if (first == DRIVER_ID_NONE) {
            MOUNT_PRINT(table_.OldLayout ? "FS_oldPartitionMount(): 1 no enough DriverID num space! \r\n"
                                         : "FS_newPartitionMount(): 1 no enough DriverID num space! \r\n");
            return false;
        }
        for (; reserved_ < parts_; ++reserved_) chip_.Ids[reserved_] = (DriverID)(first + reserved_);
        return true;
    }

    bool Make() { return table_.OldLayout ? MakeOld() : MakeNew(); }

    // Enters the chip and its partitions into the process-wide state.
    DriverID Publish(uint32_t* count)
    {
        uint32_t slot = 0;
        while (slot < MAX_NAND_CHIPS && g_Mount.Chips[slot].Nand) ++slot;
        if (slot == MAX_NAND_CHIPS) {
            MOUNT_PRINT("FS_MountNandFlash(): error nand idex more DRIVER_ID_MAX  \r\n");
            return DRIVER_ID_NONE;
        }
        chip_.Count = (uint8_t)parts_;
        {
            ListLock lock;
            for (uint32_t i = 0; i < parts_; ++i) {
                T_DRIVER_SLOT& s = g_Mount.Slots[chip_.Ids[i]];
                s.PartMedium = partMedia_[i];
                s.ZoneMedium = partZones_[i];
                s.Rec = recs_[i];
                s.InstallFailed = 0;
                partMedia_[i] = nullptr;
                recs_[i] = nullptr;
            }
        }
        g_Mount.Chips[slot] = chip_;
        const DriverID first = chip_.Ids[0];
        chip_ = T_NAND_CHIP{};
        reserved_ = 0;
        if (run_) run_->Handover();
        *count = parts_;
        return first;
    }

private:
    bool MakeNew()
    {
        const T_ZONE_TABLE& t = table_.Table;
        uint32_t part = 0;
        const uint8_t* header = page_ + ZONE_TABLE_MAGIC_BYTES;
        for (uint32_t i = 0; i < t.Zone_Cnt; ++i) {
            const T_ZONE_INFO& z = t.Zones[i];
            if (isZone(z)) {
                uint16_t reserve[RSV_INFO_MAX_BYTES / 2];
                for (uint32_t k = 0; k < table_.Rsv[i].Values; ++k)
                    reserve[k] = Le16(header + table_.Rsv[i].Offset + RSV_ENTRY_MIN_BYTES + 2 * k);
                T_MEDIUM* zone = Nand_CreateMedium(chip_.Nand, t.BootBlock + z.StartAddr, z.AddrCnt, reserve);
                if (!zone) {
                    MOUNT_PRINT("FS_newPartitionMount: Create FakeMedium fail! driverID(%d) \r\n", chip_.Ids[part]);
                    return false;
                }
                chip_.Zones[chip_.ZoneCnt++] = zone;
                continue;
            }
            partZones_[part] = chip_.Zones[chip_.ZoneCnt - 1];
            partMedia_[part] = Medium_CreatePartition(partZones_[part], z.StartAddr, z.AddrCnt, kPartitionSectorBytes,
                                                      kPartitionWritable);
            if (!partMedia_[part]) {
                MOUNT_PRINT("FS_newPartitionMount: Create pMedium fail! driverID(%d) \r\n", chip_.Ids[part]);
                return false;
            }
            ++part;
        }
        return true;
    }

    // Records only: a device record per translation zone and a partition record per partition.
    bool MakeOld()
    {
        chip_.Old = (T_NAND_OLD*)MOUNT_ALLOC(sizeof(T_NAND_OLD));
        if (!chip_.Old) {
            MOUNT_PRINT("FS_MountNandFlash():2 malloc failed! \r\n");
            return false;
        }
        T_NAND_OLD& old = *chip_.Old;
        old.Table = table_;
        const T_ZONE_TABLE& t = table_.Table;
        T_FAKE_MEDIUM* zone = nullptr;
        uint32_t part = 0;
        for (uint32_t i = 0; i < t.Zone_Cnt; ++i) {
            const T_ZONE_INFO& z = t.Zones[i];
            if (isZone(z)) {
                for (uint32_t k = 0; k < table_.Rsv[i].Values; ++k)
                    old.Reserve[i][k] = Le16(page_ + table_.Rsv[i].Offset + RSV_ENTRY_MIN_BYTES + 2 * k);
                zone = old.Fakes[i] = (T_FAKE_MEDIUM*)MOUNT_ALLOC(sizeof(T_FAKE_MEDIUM));
                if (!zone) return false;
                *zone = T_FAKE_MEDIUM{nullptr, (uint8_t)i, 1, REC_TYPE_NAND_ZONE, {}};
                continue;
            }
            T_PARTITION_REC* rec = recs_[part] = (T_PARTITION_REC*)MOUNT_ALLOC(sizeof(T_PARTITION_REC));
            if (!rec) return false;
            const uint32_t sectors = chip_.Nand->BytePerSec / kPartitionSectorBytes * z.AddrCnt;
            *rec = T_PARTITION_REC{(uint8_t)i, chip_.Ids[part], REC_TYPE_NAND_ZONE, 0, sectors, z.Open_Flag, nullptr,
                                   zone};
            zone->DriverIDs[zone->Count++] = chip_.Ids[part];
            ++part;
        }
        return true;
    }

    T_NAND_CHIP chip_{};
    uint8_t* page_ = nullptr;
    uint32_t pageBytes_ = 0;
    T_NAND_TABLE table_{};
    uint32_t parts_ = 0;
    uint32_t reserved_ = 0;   // DriverIDs reserved here (given back unless published)
    IdRun* run_ = nullptr;    // the caller's DriverIDs, when it holds them
    T_MEDIUM* partMedia_[DRIVER_ID_MAX] = {};
    T_MEDIUM* partZones_[DRIVER_ID_MAX] = {};
    T_PARTITION_REC* recs_[DRIVER_ID_MAX] = {};
};

}  // namespace

void mount::InitNandLayer(const T_FS_CALLBACK& callbacks)
{
    const T_NFTL_CALLBACK nftl = FsCallback_ToNftl(callbacks);
    NandMtd_Init(&nftl);
}

namespace {

DriverID mountChip(const T_NANDFLASH* nand, uint32_t start, const DriverID* ids, const uint8_t* written, IdRun* run,
                   uint32_t* count)
{
    if (!nand || !count) {
        if (count) *count = 0;
        return DRIVER_ID_NONE;
    }
    *count = 0;
    if (!g_Mount.Initialised || !nand->BytePerSec || !nand->SecPerPage || !nand->PagePerBlock) return DRIVER_ID_NONE;
    MountLock lock;
    ChipBuild build;
    if (!build.Prepare(nand) || !build.Find(start, ids, written, run) || !build.Make()) {
        MOUNT_PRINT("FS_MountNandFlash(): partition mount failed! \r\n");
        return DRIVER_ID_NONE;
    }
    return build.Publish(count);
}

}  // namespace

DriverID mount::MountNandChip(const T_NANDFLASH* nand, uint32_t start, const uint8_t* written, IdRun& ids,
                              uint32_t* count)
{
    return mountChip(nand, start, nullptr, written, &ids, count);
}

DriverID FS_MountNandFlash(const T_NANDFLASH* nand, uint32_t start, const DriverID* ids, uint32_t* count)
{
    return mountChip(nand, start, ids, nullptr, nullptr, count);
}

T_MEDIUM* FS_GetFakeMedium(DriverID id)
{
    if (!g_Mount.Initialised || id >= DRIVER_ID_MAX) return nullptr;
    MountLock lock;
    T_NAND_CHIP* chip = chipOf(id);
    if (!chip || !chip->Old) {
        MOUNT_PRINT("FS_MountZoneFake(): not find any nand\r\n");
        return nullptr;
    }
    T_FAKE_MEDIUM* zone = nullptr;
    {
        ListLock listLock;
        const T_PARTITION_REC* rec = g_Mount.Slots[id].Rec;
        zone = rec ? rec->Device : nullptr;
    }
    if (!zone) return nullptr;
    if (!zone->Medium) zone->Medium = FS_MountZoneFake(chip, zone->ZoneNo);
    return zone->Medium;
}

T_MEDIUM* FS_GetPartitionMedium(DriverID id)
{
    if (!g_Mount.Initialised || id >= DRIVER_ID_MAX) return nullptr;
    MountLock lock;
    T_MEDIUM* zone = FS_GetFakeMedium(id);
    if (!zone) return nullptr;
    // The record cannot go while the mount lock is held (only an unmount drops it); its fields are
    // still read and changed under the partition-list lock.
    T_PARTITION_REC* rec = nullptr;
    uint32_t entry = 0;
    {
        ListLock listLock;
        rec = g_Mount.Slots[id].Rec;
        if (!rec) return nullptr;
        if (rec->Medium) return rec->Medium;
        entry = rec->ZoneNo;
    }
    T_MEDIUM* medium = FS_MountZone(chipOf(id), zone, entry);
    if (!medium) return nullptr;
    ListLock listLock;
    rec->Medium = medium;
    g_Mount.Slots[id].PartMedium = medium;
    g_Mount.Slots[id].ZoneMedium = zone;
    return medium;
}

bool FS_UnMountnNandflash(DriverID id)
{
    if (!g_Mount.Initialised || id >= DRIVER_ID_MAX) return false;
    MountLock lock;
    T_NAND_CHIP* chip = chipOf(id);
    if (!chip) {
        MOUNT_PRINT("FS_UnMountnNandflash(): not find any nand\r\n");
        return false;
    }
    T_MEDIUM* parts[DRIVER_ID_MAX] = {};
    T_PARTITION_REC* recs[DRIVER_ID_MAX] = {};
    {
        ListLock listLock;
        for (uint32_t i = 0; i < chip->Count; ++i) {
            T_DRIVER_SLOT& s = g_Mount.Slots[chip->Ids[i]];
            parts[i] = s.PartMedium;
            recs[i] = s.Rec;
            s.PartMedium = nullptr;
            s.ZoneMedium = nullptr;
            s.Rec = nullptr;
            s.InstallFailed = 0;
        }
    }
    // Partitions live inside their translation medium: they go first.
    for (uint32_t i = 0; i < chip->Count; ++i) {
        if (parts[i]) {
            Global_UnMountMedium(parts[i]);
            parts[i]->Destroy(parts[i]);
        }
        if (recs[i]) MOUNT_FREE(recs[i]);
    }
    for (uint32_t i = 0; i < chip->ZoneCnt; ++i) chip->Zones[i]->Destroy(chip->Zones[i]);
    if (chip->Old) {
        for (T_FAKE_MEDIUM* f : chip->Old->Fakes) {
            if (!f) continue;
            if (f->Medium) f->Medium->Destroy(f->Medium);
            MOUNT_FREE(f);
        }
        MOUNT_FREE(chip->Old);
    }
    for (uint32_t i = 0; i < chip->Count; ++i) ReleaseIds(chip->Ids[i], 1);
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
                if (c.Nand && id == DRIVER_ID_NONE) id = c.Ids[0];
        }
        if (id == DRIVER_ID_NONE || !FS_UnMountnNandflash(id)) return;
    }
}
