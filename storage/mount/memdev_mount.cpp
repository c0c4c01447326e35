// Memory devices (SD cards, image files): their media, their partitions, mount and unmount.
#include <cstring>

#include "mbr.h"
#include "mount_state.h"
#include "storage/fs/global.h"
#include "zone_table.h"

using namespace mount;

namespace {

// Sector sizes a memory device may have (the volume layer handles up to 4096 bytes).
constexpr uint32_t kMinSectorBytes = 512;
constexpr uint32_t kMaxSectorBytes = 4096;

// Exact only for powers of two: 512 gives 9 and 4096 gives 12. On a mount, checkGeometry has
// already refused other sector sizes; 0 and 1 both give 0.
uint8_t log2Floor(uint32_t v)
{
    uint8_t bits = 0;
    while (v > 1) {
        v >>= 1;
        ++bits;
    }
    return bits;
}

// A power of two shares no bit with the number below it, so 1024 passes while 1536 (0x600 & 0x5FF
// = 0x400) is refused. Zero fails the minimum test. Media store the size as a shift, so no other
// size could be expressed.
bool sectorSizeOk(uint32_t bytes) { return bytes >= kMinSectorBytes && bytes <= kMaxSectorBytes && !(bytes & (bytes - 1)); }

// Frees only the structure: FS_SDInitialMedium sets Priv to null, so a device medium owns nothing
// else.
void destroyDeviceMedium(T_MEDIUM* medium) { MOUNT_FREE(medium); }
uint32_t flushNothing(T_MEDIUM*) { return 1; }

// A partition of a memory device: its parent and first sector there.
struct T_PART_PRIV {
    // Borrowed, never destroyed from here, so the parent has to outlive the partition.
    T_MEDIUM* Parent;
    uint32_t Start;
};

uint32_t partitionRead(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count)
{
    // Testing `first` before the subtraction keeps `Capacity - first` from wrapping, and clamping
    // by subtraction avoids an overflow in `first + count`. With Capacity 100, first 90 and count
    // 20, 10 sectors are read; with Start 2048 they come from parent sector 2138.
    if (first >= medium->Capacity) return 0;
    if (count > medium->Capacity - first) count = medium->Capacity - first;
    const T_PART_PRIV* p = (const T_PART_PRIV*)medium->Priv;
    return p->Parent->Read(p->Parent, buffer, p->Start + first, count);
}

// Same clamping as partitionRead: a write that runs past the end is shortened, not refused, so the
// caller has to compare the returned count with what it asked for.
uint32_t partitionWrite(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count)
{
    if (first >= medium->Capacity) return 0;
    if (count > medium->Capacity - first) count = medium->Capacity - first;
    const T_PART_PRIV* p = (const T_PART_PRIV*)medium->Priv;
    return p->Parent->Write(p->Parent, buffer, p->Start + first, count);
}

uint32_t partitionFlush(T_MEDIUM* medium)
{
    const T_PART_PRIV* p = (const T_PART_PRIV*)medium->Priv;
    // A parent without a flush function counts as flushed; 1 is also what flushNothing returns.
    return p->Parent->Flush ? p->Parent->Flush(p->Parent) : 1;
}

void partitionDestroy(T_MEDIUM* medium)
{
    // The flush goes through Priv to the parent, so it has to come before Priv is freed and while
    // the parent still exists.
    partitionFlush(medium);
    MOUNT_FREE(medium->Priv);
    MOUNT_FREE(medium);
}

// One zone of a memory device as the mount sees it.
struct T_MEMDEV_ZONE {
    uint32_t Start;
    uint32_t Count;
    uint32_t Size;
    uint8_t OpenFlag;
    uint8_t ZoneHigh;
};

// Zones from the table in sector 1 (`buffer` holds that sector); -1 when the table is refused, 0
// when it has no zones.
int32_t zonesFromTable(const uint8_t* buffer, uint32_t sectorBytes, T_MEMDEV_ZONE* zones)
{
    T_ZONE_TABLE table;
    // The table starts behind the magic, so both the pointer and the remaining length are moved by
    // the size of the magic.
    if (!ZoneTable_Read(buffer + ZONE_TABLE_MAGIC_BYTES, sectorBytes - ZONE_TABLE_MAGIC_BYTES, &table)) {
        // The raw count is looked at again only to choose the message; every refusal returns -1.
        if (buffer[ZONE_TABLE_MAGIC_BYTES + ZT_ZONE_CNT] > DRIVER_ID_MAX)
            MOUNT_PRINT("FS_newMountMemDev(): Zone_Cnt>DRIVER_ID_MAX!\n");
        return -1;
    }
    MOUNT_PRINT("FS_newMountMemDev(): Zone_Cnt=%d\r\n", table.Zone_Cnt);
    for (uint32_t i = 0; i < table.Zone_Cnt; ++i) {
        const T_ZONE_INFO& z = table.Zones[i];
        // Size falls back to the real length: EnlargeCnt 0 with AddrCnt 5000 gives 5000. ZoneHigh
        // keeps the upper four bits of the type, so 0x21 gives 2.
        zones[i] = T_MEMDEV_ZONE{z.StartAddr, z.AddrCnt, z.EnlargeCnt ? z.EnlargeCnt : z.AddrCnt, z.Open_Flag,
                                 (uint8_t)(z.ZoneType >> 4)};
    }
    return table.Zone_Cnt;
}

// The zones of a memory device: its table in sector 1, else the partitions of its MBR, else the
// whole device. -1 on a read failure or a refused table.
int32_t findZones(T_MEDIUM* medium, uint8_t* buffer, T_MEMDEV_ZONE* zones)
{
    const uint32_t sectorBytes = 1u << medium->SecBit;
    // `buffer` must hold one full sector; it is used for sector 1 first and then overwritten with
    // sector 0.
    if (medium->Read(medium, buffer, 1, 1) != 1) {
        MOUNT_PRINT("FS_MountMemDev(): read failed!\n");
        return -1;
    }
    if (ZoneTable_HasMagic(buffer, sectorBytes)) {
        const int32_t n = zonesFromTable(buffer, sectorBytes, zones);
        // A refused table (-1) ends the search here, so a device with the magic but a bad table is
        // not mounted through its MBR. Only a table with no zones falls through to sector 0.
        if (n != 0) return n;
    }
    if (medium->Read(medium, buffer, 0, 1) != 1) {
        MOUNT_PRINT("FS_MountMemDev(): read failed!\n");
        MOUNT_PRINT("FS_MountMemDev(): DriverCnt ERR!\n");
        return -1;
    }
    if (Mbr_Looks(buffer)) {
        T_MBR_PART parts[MBR_MAX_PARTITIONS];
        const uint32_t n = Mbr_Walk(medium, buffer, parts, MBR_MAX_PARTITIONS);
        // MBR partitions carry Size 0, OpenFlag 1 and ZoneHigh 0, the same values as the
        // whole-device zone below.
        for (uint32_t i = 0; i < n; ++i) zones[i] = T_MEMDEV_ZONE{parts[i].Start, parts[i].Count, 0, 1, 0};
        // An MBR that yields no partition is treated like none at all, and the whole device
        // becomes one zone.
        if (n) return (int32_t)n;
    }
    zones[0] = T_MEMDEV_ZONE{0, medium->Capacity, 0, 1, 0};
    return 1;
}

// What one mount has made so far; everything is undone unless Publish() took it. DriverIDs come from
// the caller's run when there is one (it stays the caller's unless published), else are reserved here.
class MountBuild {
public:
    // Takes no ownership of the device medium: the destructor leaves it alone, and mountMemDev
    // decides what happens to it after a failure.
    MountBuild(T_MEDIUM* device, uint32_t zones, IdRun* run) : device_(device), zones_(zones), run_(run) {}
    ~MountBuild()
    {
        for (uint32_t i = 0; i < zones_; ++i) {
            // Null entries were never made or now belong to the process-wide state, so a build
            // that stopped halfway and a published one both pass through here correctly.
            if (media_[i]) media_[i]->Destroy(media_[i]);
            if (recs_[i]) MOUNT_FREE(recs_[i]);
        }
        if (record_) MOUNT_FREE(record_);
        // Comes last, so no other mount can get these DriverIDs while media made for them still
        // exist.
        if (first_ != DRIVER_ID_NONE && !run_) ReleaseIds(first_, zones_);
    }
    MountBuild(const MountBuild&) = delete;
    MountBuild& operator=(const MountBuild&) = delete;

    bool Reserve(DriverID wanted)
    {
        if (run_) {
            // A run cannot grow or shrink: if the device shows 2 zones and 3 DriverIDs are held,
            // the mount fails.
            if (run_->Count() != zones_) {
                MOUNT_PRINT("FS_MountMemDev(): %d zones found, %d DriverIDs held\r\n", zones_, run_->Count());
                return false;
            }
            // This is DRIVER_ID_NONE when the run itself could not be reserved, and the return
            // below then reports failure.
            first_ = run_->First();
        } else if ((first_ = ReserveIds(zones_, wanted)) == DRIVER_ID_NONE) {
            MOUNT_PRINT("FS_MountMemDev(): no %d free DriverIDs\r\n", zones_);
        }
        return first_ != DRIVER_ID_NONE;
    }
    DriverID First() const { return first_; }

    // Needs a successful Reserve first, for first_ and for the zone limit. On failure it simply
    // returns, leaving what it has made to the destructor; one zone that cannot be made fails the
    // whole mount.
    bool Make(const T_MEMDEV_ZONE* zones, uint8_t kind)
    {
        record_ = (T_FAKE_MEDIUM*)MOUNT_ALLOC(sizeof(T_FAKE_MEDIUM));
        if (!record_) return false;
        record_->Medium = device_;
        record_->Type = REC_TYPE_MEMDEV;
        // One more than the zones, because position 0 repeats the first DriverID. Three zones from
        // DriverID 4 give Count 4 and the list 4, 4, 5, 6. Reserve accepts at most 25 zones, so
        // the last index still fits.
        record_->Count = (uint8_t)(zones_ + 1);
        record_->DriverIDs[0] = first_;
        for (uint32_t i = 0; i < zones_; ++i) {
            const DriverID id = (DriverID)(first_ + i);
            record_->DriverIDs[i + 1] = id;
            media_[i] = FS_CreatePartition(device_, zones[i].Start, zones[i].Count, kind);
            if (!media_[i]) return false;
            recs_[i] = (T_PARTITION_REC*)MOUNT_ALLOC(sizeof(T_PARTITION_REC));
            if (!recs_[i]) return false;
            *recs_[i] = T_PARTITION_REC{(uint8_t)(i + 1), id,         REC_TYPE_MEMDEV, zones[i].ZoneHigh,
                                        zones[i].Size,  zones[i].OpenFlag, media_[i],    record_};
        }
        return true;
    }

    // Enters the device and its partitions into the process-wide state; false when no device slot
    // is free (cannot happen while every device holds a DriverID).
    bool Publish()
    {
        // Held over the whole entry, so a reader that takes this lock sees either none of the
        // device or all of it.
        ListLock lock;
        uint32_t slot = 0;
        while (slot < MAX_DEVICES && g_Mount.Devices[slot]) ++slot;
        if (slot == MAX_DEVICES) return false;
        g_Mount.Devices[slot] = record_;
        for (uint32_t i = 0; i < zones_; ++i) {
            T_DRIVER_SLOT& s = g_Mount.Slots[first_ + i];
            s.PartMedium = media_[i];
            s.Rec = recs_[i];
            s.InstallFailed = 0;
            // Clearing the pointers hands ownership to the slot; otherwise the destructor would
            // destroy media that are now in use.
            media_[i] = nullptr;
            recs_[i] = nullptr;
        }
        record_ = nullptr;
        // Keeps the destructor from releasing the DriverIDs, and makes First() useless from here
        // on.
        first_ = DRIVER_ID_NONE;
        // Without this the caller's IdRun would give back DriverIDs of a mounted device when it
        // goes.
        if (run_) run_->Handover();
        return true;
    }

private:
    T_MEDIUM* device_;
    uint32_t zones_;
    IdRun* run_;
    DriverID first_ = DRIVER_ID_NONE;
    T_FAKE_MEDIUM* record_ = nullptr;
    T_MEDIUM* media_[DRIVER_ID_MAX] = {};
    T_PARTITION_REC* recs_[DRIVER_ID_MAX] = {};
};

// Sector size and capacity of the device: from the record, or from its template medium.
bool checkGeometry(T_MEM_DEV_INFO* info, T_MEDIUM* prepared)
{
    if (prepared) {
        // The shift is range-checked first, since shifting a 32-bit value by 32 or more is
        // undefined.
        if (prepared->SecBit > 31 || !sectorSizeOk(1u << prepared->SecBit)) {
            MOUNT_PRINT("FS_MountMemDev(): sector size 2^%d refused\r\n", prepared->SecBit);
            return false;
        }
        return true;
    }
    if (!info->SecSize || !info->Capacity) {
        // With either value missing, both are cleared, so FS_SDInitialMedium cannot take the
        // record as the source and copies the template medium instead. The change stays in the
        // caller's record even if the mount fails later.
        info->SecSize = 0;
        info->Capacity = 0;
        if (!info->medium) {
            MOUNT_PRINT("FS_MountMemDev(): ERR! XB_NULL == pDevInfo->medium\r\n");
            return false;
        }
        if (info->medium->SecBit > 31 || !sectorSizeOk(1u << info->medium->SecBit)) {
            MOUNT_PRINT("FS_MountMemDev(): sector size refused\r\n");
            return false;
        }
        return true;
    }
    if (!sectorSizeOk(info->SecSize)) {
        MOUNT_PRINT("FS_MountMemDev(): sector size %u refused\r\n", info->SecSize);
        return false;
    }
    return true;
}

}  // namespace

T_MEDIUM* FS_SDInitialMedium(const T_MEM_DEV_INFO* info)
{
    // Must agree with checkGeometry: both values non-zero means the record describes the device
    // and has to supply Read and Write; otherwise the template does.
    const bool fromRecord = info && info->SecSize && info->Capacity;
    if (!info || (!fromRecord && !info->medium) || (fromRecord && (!info->Read || !info->Write))) {
        MOUNT_PRINT("FS_SDInitialMedium(): para input ERR!\r\n");
        return nullptr;
    }
    T_MEDIUM* medium = (T_MEDIUM*)MOUNT_ALLOC(sizeof(T_MEDIUM));
    if (!medium) return nullptr;
    if (fromRecord) {
        medium->SecBit = log2Floor(info->SecSize);
        medium->PageBit = medium->SecBit;
        medium->SecPerPageBit = 0;
        if (info->Kind == MEDIUM_KIND_MEMDEV || info->Kind == MEDIUM_KIND_MEMDEV8) {
            medium->SecPerPageBit = 5;
            // Pages of 32 sectors: 512-byte sectors (SecBit 9) give PageBit 14, or 16384 bytes.
            medium->PageBit = (uint8_t)(medium->SecBit + 5);
        }
        medium->Read = info->Read;
        medium->Write = info->Write;
        medium->Capacity = info->Capacity;
    } else {
        *medium = *info->medium;
    }
    // From here on the fields are set for both sources. For a copied template this replaces its
    // Priv and Destroy, so destroying the copy frees the copy alone.
    medium->Release = nullptr;
    medium->Priv = nullptr;
    medium->Destroy = destroyDeviceMedium;
    medium->ObjType = MEDIUM_OBJ_TYPE;
    medium->Flush = flushNothing;
    // Set whatever info->Kind says; the record's own Kind reaches the partition media through
    // MountBuild::Make.
    medium->Kind = MEDIUM_KIND_MEMDEV;
    medium->PartCnt = 0;
    return medium;
}

T_MEDIUM* FS_CreatePartition(T_MEDIUM* parent, uint32_t start, uint32_t count, uint8_t kind)
{
    if (!parent || start >= parent->Capacity) {
        MOUNT_PRINT("mount - FS_CreatePartition()::Error! StartSec = 0x%x, capacity = 0x%x, SecCnt = 0x%x\r\n", start,
                    parent ? parent->Capacity : 0, count);
        return nullptr;
    }
    if (count > parent->Capacity - start) count = parent->Capacity - start;
    // Checked after the clamp: on a parent of 1000 sectors, start 980 and count 100 leave 20
    // sectors, which is below the minimum of 36.
    if (count < MEMDEV_MIN_PARTITION_SECTORS) {
        MOUNT_PRINT("mount - FS_CreatePartition()::Error! After adjust, SecCnt = 0x%x\r\n", count);
        return nullptr;
    }
    T_MEDIUM* medium = (T_MEDIUM*)MOUNT_ALLOC(sizeof(T_MEDIUM));
    T_PART_PRIV* priv = (T_PART_PRIV*)MOUNT_ALLOC(sizeof(T_PART_PRIV));
    if (!medium || !priv) {
        if (medium) MOUNT_FREE(medium);
        if (priv) MOUNT_FREE(priv);
        return nullptr;
    }
    *priv = T_PART_PRIV{parent, start};
    medium->ObjType = MEDIUM_OBJ_TYPE;
    medium->Destroy = partitionDestroy;
    medium->Kind = kind;
    medium->SecBit = parent->SecBit;
    medium->PageBit = parent->PageBit;
    medium->SecPerPageBit = parent->SecPerPageBit;
    medium->Capacity = count;
    medium->Read = partitionRead;
    medium->Write = partitionWrite;
    medium->Release = nullptr;
    medium->Flush = partitionFlush;
    medium->Priv = priv;
    return medium;
}

namespace {

// FS_MountMemDev, on the caller's run of DriverIDs when there is one.
DriverID mountMemDev(T_MEM_DEV_INFO* info, uint32_t* count, DriverID wanted, T_MEDIUM* prepared, IdRun* run)
{
    if (!info || !count) {
        if (count) *count = 0;
        return DRIVER_ID_NONE;
    }
    *count = 0;
    // The Initialised test has to come first, because checkGeometry prints through the host table,
    // which is empty before FS_Init.
    if (!g_Mount.Initialised || !checkGeometry(info, prepared)) return DRIVER_ID_NONE;
    // Remembered because info->medium is overwritten below and has to be restored if the mount
    // fails.
    T_MEDIUM* const givenMedium = info->medium;
    T_MEDIUM* medium = prepared ? prepared : FS_SDInitialMedium(info);
    if (!medium) {
        MOUNT_PRINT("FS_MountMemDev(): get medium failed! \r\n");
        return DRIVER_ID_NONE;
    }
    uint8_t* buffer = (uint8_t*)MOUNT_ALLOC(1u << medium->SecBit);
    if (!buffer) MOUNT_PRINT("FS_MountMemDev(): malloc failed! \r\n");
    info->medium = medium;

    DriverID first = DRIVER_ID_NONE;
    T_MEMDEV_ZONE zones[DRIVER_ID_MAX];
    // A failed buffer allocation becomes -1, the same as a failed search, so both go through the
    // one cleanup path below.
    const int32_t n = buffer ? findZones(medium, buffer, zones) : -1;
    if (n > 0) {
        // The inner block matters: a failed build destroys its partition media at the closing
        // brace, and their flush still needs the device medium, which is destroyed only further
        // down.
        MountBuild build(medium, (uint32_t)n, run);
        if (build.Reserve(wanted) && build.Make(zones, info->Kind)) {
            // Read before Publish, which resets the build's first DriverID.
            first = build.First();
            if (!build.Publish()) first = DRIVER_ID_NONE;
        }
    }
    if (buffer) MOUNT_FREE(buffer);
    if (first == DRIVER_ID_NONE) {
        // A prepared medium stays the caller's; one made here goes, and the record gets its template back.
        if (!prepared) medium->Destroy(medium);
        info->medium = givenMedium;
        return DRIVER_ID_NONE;
    }
    *count = (uint32_t)n;
    return first;
}

}  // namespace

DriverID FS_MountMemDev(T_MEM_DEV_INFO* info, uint32_t* count, DriverID wanted, T_MEDIUM* prepared)
{
    return mountMemDev(info, count, wanted, prepared, nullptr);
}

DriverID mount::MountMemDevOn(T_MEM_DEV_INFO* info, uint32_t* count, IdRun& run, T_MEDIUM* prepared)
{
    // The wanted DriverID is not used when a run is given, hence DRIVER_ID_NONE.
    return mountMemDev(info, count, DRIVER_ID_NONE, prepared, &run);
}

DriverID FS_MountDevice(T_MEM_DEV_INFO* info, uint32_t* count, DriverID wanted)
{
    return FS_MountMemDev(info, count, wanted, nullptr);
}

// Any DriverID of the device unmounts the whole device with all its partitions. After a successful
// mount this includes the device medium, even one the caller had prepared.
bool FS_UnMountMemDev(DriverID id)
{
    if (!g_Mount.Initialised || id >= DRIVER_ID_MAX) return false;
    MountLock mountLock;
    T_FAKE_MEDIUM* device = nullptr;
    T_PARTITION_REC* recs[DRIVER_ID_MAX] = {};
    {
        // The device and its partition records leave the lists before anything of them is freed, so
        // no reader can reach a record that is gone.
        ListLock lock;
        for (uint32_t d = 0; d < MAX_DEVICES && !device; ++d) {
            T_FAKE_MEDIUM* candidate = g_Mount.Devices[d];
            if (!candidate || candidate->Type == REC_TYPE_NAND_ZONE) continue;
            // Starts at 1 because position 0 only repeats the first partition's DriverID.
            for (uint32_t i = 1; i < candidate->Count; ++i)
                if (candidate->DriverIDs[i] == id) device = candidate;
            if (device) g_Mount.Devices[d] = nullptr;
        }
        if (!device) return false;
        // The DriverIDs stay in use until everything made for them is gone.
        for (uint32_t i = 1; i < device->Count; ++i) {
            T_DRIVER_SLOT& s = g_Mount.Slots[device->DriverIDs[i]];
            recs[i] = s.Rec;
            s.Rec = nullptr;
            s.PartMedium = nullptr;
            s.InstallFailed = 0;
        }
    }
    for (uint32_t i = 1; i < device->Count; ++i) {
        T_PARTITION_REC* rec = recs[i];
        // The volume goes before its medium is destroyed. This runs after the list lock is
        // released, since unmounting may do I/O and ReleaseIds takes that lock itself.
        Global_UnMountMedium(rec->Medium);
        if (rec->Medium->Destroy) rec->Medium->Destroy(rec->Medium);
        MOUNT_FREE(rec);
        ReleaseIds(device->DriverIDs[i], 1);
    }
    // Last of the media, because each partition's Destroy flushes through this one.
    if (device->Medium && device->Medium->Destroy) device->Medium->Destroy(device->Medium);
    MOUNT_FREE(device);
    return true;
}

void mount::UnmountAllMemDevs()
{
    for (;;) {
        DriverID id = DRIVER_ID_NONE;
        {
            ListLock lock;
            for (uint32_t d = 0; d < MAX_DEVICES && id == DRIVER_ID_NONE; ++d)
                if (g_Mount.Devices[d] && g_Mount.Devices[d]->Type == REC_TYPE_MEMDEV && g_Mount.Devices[d]->Count > 1)
                    id = g_Mount.Devices[d]->DriverIDs[1];
        }
        // The list lock is already released here, as FS_UnMountMemDev takes it again. Stopping at
        // the first failure keeps the loop from retrying the same device forever.
        if (id == DRIVER_ID_NONE || !FS_UnMountMemDev(id)) return;
    }
}
