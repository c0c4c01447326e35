// exFAT volumes. The exFAT boot sector reader and format are built by the exFAT module's own work;
// until then an exFAT volume is refused and an exFAT format fails.
#include "exfat.h"

#include "global.h"

T_FSINFO* ExFat_Initial(T_DRIVER* volume, const uint8_t* boot)
{
    FSLIB_PRINT("ExFat_Initial: exFAT volumes are not available\r\n");
    return nullptr;
}

bool ExFat_Format(T_DRIVER* volume)
{
    FSLIB_PRINT("ExFat_Format: exFAT volumes are not available\r\n");
    return false;
}
