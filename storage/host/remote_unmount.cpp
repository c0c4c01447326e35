// Unmounting what a PC-side low format mounted on a device's medium.
#include "remote_medium.h"
#include "storage/mount/fs_mount.h"

uint32_t Burn_UnMount_Medium(uint32_t channel, DriverID first, T_MEDIUM* sdMedium)
{
    if (!RemoteMedium_PcImages(channel)) return 0;
    // The chip mode decides: NAND and SPI NAND are chips, anything else a memory device.
    bool unmounted = false;
    if (RemoteMedium_IsNandMode()) {
        unmounted = first != DRIVER_ID_NONE && FS_UnMountnNandflash(first);
    } else {
        // The card's medium goes with its device; when nothing was unmounted it stays the caller's.
        unmounted = first != DRIVER_ID_NONE && FS_UnMountMemDev(first);
        if (unmounted) Burn_Free_Medium(sdMedium);
    }
    return unmounted ? 1 : 0;
}
