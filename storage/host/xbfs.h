// CXBFS: how the burn steps use the mount library and the image writer: low format of a device's
// medium, unmount, the drive list, and image downloads into a mounted volume with progress reported
// to the channel.
#pragma once

#include <windows.h>

#include <cstdint>

#include "dunvex.h"
#include "fsa.h"
#include "storage/medium.h"

struct T_NANDFLASH;

class CXBFS {
public:
    CXBFS() = default;
    virtual ~CXBFS() = default;

    // Chip medium kind 0 or 5: `device` is the chip's T_NANDFLASH; kind 2 (SD): the device's T_MEDIUM;
    // any other kind gives 0 without formatting. `start` is a block (NAND) or a sector (memory device).
    // Returns the low format's result; the first DriverID and the DriverID count go to the outs (255
    // and 0 when the format failed).
    uint32_t LowFormat(const T_PARTION_INFO* rows, uint32_t count, uint32_t rsvBlocks, uint32_t start,
                       uint32_t chipMediumKind, void* device, uint8_t* firstId, uint32_t* idCount);
    // Unmounts the memory device that holds the DriverID.
    uint32_t UnMountDriver(DriverID id);
    // Unmounts the NAND chip that holds the DriverID.
    uint32_t UnMountNand(DriverID id);
    // Rows for DriverIDs first .. first + count - 1 (letter and size: sectors for SD, pages for NAND
    // and SPI NAND); stops at the first DriverID not mounted. 1 when at least one row was filled.
    uint32_t GetDiskInfo(DriverID first, uint32_t count, uint32_t* number, T_DRIVER_INFO* rows,
                         uint32_t chipMediumKind);
    // Writes the image file `file` (open for reading) through the image writer in chunks of `chunk`
    // bytes, reporting each chunk to the channel's progress. The volume installed on the partition is
    // uninstalled first; the next use installs the one the image holds. 1 when the whole declared
    // image was written and flushed; 0 otherwise (also when the file ends before the declared total).
    uint32_t DownloadImg(uint32_t channel, HANDLE file, T_FSA_IMG_INFO* info, uint32_t chunk);
};
