// Online image making on the PC for the RTOS chips whose device medium the PC formats itself (working
// chip types 13 and 14): the device-side preparation of a channel (its medium record, the capacity
// barrier, the remote medium, the low format through the remote medium adapter), the drive list of the
// PC-side volumes, the image writes into them and their unmount. PcOnlineImages is the burn's
// OnlineImageService; InstallPcOnlineImages puts it (and the adapter's view of the burn) in place.
//
// Threads: every routine runs on the channel's own worker and touches only that channel's slot; the
// mount library serialises what the channels share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "burn_coordinator.h"
#include "producer_records.h"
#include "storage/ftl/nand_driver.h"
#include "storage/medium.h"

// 1 when every running channel reported the same capacity, 0 otherwise (the run's capacity barrier).
int Burn_capacity_check_Wait(unsigned channel);

// Low format of the device's NAND (or SPI NAND) from the PC with the configured partition rows; the
// PC-side volumes' first DriverID and count go to the outs. 1 or 0 (code 81 posted).
int Burn_LowFormat(unsigned channel, HWND mainWindow, const wchar_t* logPath, const std::vector<T_PARTION_INFO>& rows,
                   T_NANDFLASH* nand, uint32_t firstBlock, T_MODE_CONTROL mode, DriverID* first, uint32_t* count);
// The same for an SD card through its remote medium; `firstSector` as the device reported it.
int Burn_LowFormat_SD(unsigned channel, HWND mainWindow, const wchar_t* logPath,
                      const std::vector<T_PARTION_INFO>& rows, T_MEDIUM* sd, uint32_t firstSector,
                      T_MODE_CONTROL mode, DriverID* first, uint32_t* count);

// The drive list of the PC-side volumes first .. first + count - 1 (sizes in pages for NAND and SPI
// NAND, in sectors for SD): CXBFS::GetDiskInfo's result.
uint32_t Burn_GetLocalDiskInfo(DriverID first, uint32_t count, uint32_t* drives, T_DRIVER_INFO* rows,
                               uint32_t mediumKind);

// A device's capacity in KB from its NAND record or SD record, computed in 64 bits; 0 for a record
// that describes no medium or more than 2^32 - 1 KB.
uint32_t NandCapacityKb(const T_NANDFLASH& nand);
uint32_t SdCapacityKb(uint32_t sectorCount, uint32_t bytesPerSector);

class PcOnlineImages : public OnlineImageService {
public:
    int GetBadBlockBuf(unsigned channel, unsigned blocks, unsigned chips, T_MODE_CONTROL mode) override;
    void FreeBlockBuf(unsigned channel) override;
    int PrepareDevice(unsigned channel, HWND window, const wchar_t* log, T_MODE_CONTROL mode,
                      const T_NAND_PHY_INFO& nand, unsigned chips, unsigned* sectorSize, unsigned* secPerPage,
                      OnlineMedium* medium) override;
    int GetLocalDiskInfo(const OnlineMedium& medium, unsigned* count, T_DRIVER_INFO* rows) override;
    // The image of the device's partition `letter` goes into this channel's own PC-side volume of that
    // partition (the partition's place among the configured rows).
    PcImageWrite DownloadImg(unsigned channel, const wchar_t* path, char letter, uint32_t compare,
                             uint32_t piece) override;
    void UnMount(unsigned channel, OnlineMedium* medium) override;

private:
    int PrepareNand(unsigned channel, HWND window, const wchar_t* log, T_MODE_CONTROL mode,
                    const T_NAND_PHY_INFO& row, unsigned chips, unsigned* sectorSize, unsigned* secPerPage,
                    OnlineMedium* medium);
    int PrepareSd(unsigned channel, HWND window, const wchar_t* log, T_MODE_CONTROL mode, OnlineMedium* medium);

    // Per channel 1..8, written by that channel's worker only. The NAND record must outlive the chip's
    // mount, which keeps a pointer to it.
    struct ChannelSlot {
        T_NANDFLASH nand{};
        DriverID first = 255;
        uint32_t volumes = 0;
    };
    ChannelSlot m_slots[kBurnChannels + 1];
};

// Installs the process's PcOnlineImages as the run's online image service, and tells the remote medium
// adapter the platform, chip mode and working chip types of the burn.
void InstallPcOnlineImages();
