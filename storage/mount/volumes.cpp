// Volumes of mounted partitions: installing them on first use, formatting, free size, and the
// getters of the DriverID table.
#include "mount_state.h"
#include "storage/fs/driver.h"
#include "storage/fs/global.h"

using namespace mount;

namespace {

bool validId(DriverID id) { return g_Mount.Initialised && id < DRIVER_ID_MAX; }

// Installs the volume of one partition unless it is installed or marked failed. The caller holds no
// lock of the library. False when the partition's medium could not be made: that ends the install
// without marking the partition, so a later call may make it.
bool installOne(DriverID id, T_fProgress progress)
{
    MountLock mountLock;
    T_MEDIUM* medium = nullptr;
    bool nandZone = false;
    {
        ListLock lock;
        const T_DRIVER_SLOT& s = g_Mount.Slots[id];
        if (!s.InUse || !s.Rec || s.InstallFailed) return true;
        medium = s.Rec->Medium;
        nandZone = s.Rec->Type == REC_TYPE_NAND_ZONE;
    }
    if (Driver_GetMounted(id)) return true;
    // Partitions of old-layout NAND chips get their media now.
    if (!medium && nandZone && !(medium = FS_GetPartitionMedium(id))) {
        MOUNT_PRINT("FS_InstallDriver: FS_GetPartitionMedium ERROR!\r\n");
        return false;
    }
    if (!medium) return true;
    T_DRIVER* volume = Driver_InitialDefault(medium, progress);
    if (volume && !Global_MountDriver(volume, id)) {
        Driver_Destroy(volume);
        volume = nullptr;
    }
    if (!volume) {
        MOUNT_PRINT("FS_InstallDriver(): no volume on DriverID %d\r\n", id);
        ListLock lock;
        g_Mount.Slots[id].InstallFailed = 1;
    }
    return true;
}

}  // namespace

uint32_t FS_InstallDriver(DriverID first, uint32_t count, void (*progress)(void))
{
    if (!g_Mount.Initialised || count == 0 || count >= DRIVER_ID_MAX || first >= DRIVER_ID_MAX ||
        first + count > DRIVER_ID_MAX)
        return 0;
    DriverID taken[DRIVER_ID_MAX];
    uint32_t n = 0;
    {
        ListLock lock;
        for (uint32_t id = first; id < first + count; ++id)
            if (g_Mount.Slots[id].InUse && g_Mount.Slots[id].Rec) taken[n++] = (DriverID)id;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!installOne(taken[i], progress)) return 0;
    return n == count ? count : 0;
}

bool FS_UninstallDriver(DriverID id)
{
    if (!validId(id)) return false;
    MountLock mountLock;
    {
        ListLock lock;
        if (!g_Mount.Slots[id].InUse) return false;
        g_Mount.Slots[id].InstallFailed = 0;
    }
    if (T_DRIVER* volume = Driver_GetMounted(id)) Global_UnMountDriver(volume);
    return true;
}

T_DRIVER* FS_EnsureDriver(DriverID id)
{
    if (!validId(id)) return nullptr;
    bool installable;
    {
        ListLock lock;
        const T_DRIVER_SLOT& s = g_Mount.Slots[id];
        if (!s.InUse) return nullptr;
        installable = s.Rec && !s.InstallFailed;
    }
    if (T_DRIVER* volume = Driver_GetMounted(id)) return volume;
    if (!installable) return nullptr;
    FS_InstallDriver(id, 1, nullptr);
    return Driver_GetMounted(id);
}

bool FS_GetDriver(T_DRIVER_REC* rec, DriverID id)
{
    if (!rec || !validId(id)) return false;
    ListLock lock;
    T_MEDIUM* medium = g_Mount.Slots[id].PartMedium;
    if (!medium) return false;
    rec->DriverID = id;
    rec->medium = medium;
    return true;
}

bool FS_GetFirstDriver(T_DRIVER_REC* rec)
{
    for (uint32_t id = 0; id < DRIVER_ID_MAX; ++id)
        if (FS_GetDriver(rec, (DriverID)id)) return true;
    return false;
}

bool FS_GetNextDriver(T_DRIVER_REC* rec)
{
    if (!rec) return false;
    for (uint32_t id = rec->DriverID + 1u; id < DRIVER_ID_MAX; ++id)
        if (FS_GetDriver(rec, (DriverID)id)) return true;
    return false;
}

T_MEDIUM* FS_GetDriverMedium(DriverID id)
{
    if (!validId(id)) return nullptr;
    ListLock lock;
    const T_PARTITION_REC* rec = g_Mount.Slots[id].Rec;
    return rec ? rec->Medium : nullptr;
}

bool FS_FormatDriver(DriverID id, uint32_t type)
{
    if (!validId(id)) return false;
    // Under the mount lock no unmount can take the medium away between the look-up and the format.
    MountLock mountLock;
    if (!FS_GetDriverMedium(id) || !Driver_FormatDefault(id, type)) return false;
    ListLock lock;
    g_Mount.Slots[id].InstallFailed = 0;
    return true;
}

uint32_t FS_GetDriverFreeSize(DriverID id, uint32_t* high)
{
    if (high) *high = 0;
    if (!validId(id)) return 0;
    return Driver_GetFreeSize(id, high);
}
