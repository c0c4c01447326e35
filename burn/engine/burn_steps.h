// The steps of a channel's burn. Each is one function with the channel, the main window it posts to and
// the channel log path (opened, appended and closed by the step), plus what the step names. A step posts
// its start code, writes its step line, and on failure writes an arrow line ending in "fail", posts its
// failure code and returns 0; it returns 1 when done or when it does not apply.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "burn_coordinator.h"
#include "burn_records.h"
#include "producer_records.h"
#include "readback_records.h"

// The channel's MAC and serial during a burn: each a low part, a full text, whether it is the device's
// own (read from it, or written to it by this burn) and whether a pool value is forced over the device's.
struct ChannelAddrs {
    wchar_t macLow[31] = {};
    wchar_t macFull[31] = {};
    wchar_t serialLow[31] = {};
    wchar_t serialFull[31] = {};
    uint32_t macFromDevice = 0, macForced = 0;
    uint32_t serialFromDevice = 0, serialForced = 0;
    bool taken = false;  // the get steps ran: a failure from here gives back what is not the device's
};
// The get steps (MAC, then serial) and the write steps (MAC, then serial); 1 or 0.
int GetChannelAddrs(unsigned channel, HWND mainWindow, const wchar_t* logPath, ChannelAddrs& addrs);
int WriteChannelAddrs(unsigned channel, HWND mainWindow, const wchar_t* logPath, ChannelAddrs& addrs);

// ---- device preparation ----
// Sets the channel's working chip type from the configured one (refined from chip registers for 5, 11
// and 16). A configured type outside the table is refused before any device command.
int Burn_GetRegValue(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_DownloadChangClock(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_SetRamParam(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Download_Channel_Addranddata_ToRam(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_RTOSDownComInfo(unsigned channel, HWND mainWindow, const wchar_t* logPath);
// The com mode from the chip INI file named by the bin list's entry "CHIP"; 0 when there is none.
uint32_t GetChipUartId(const std::vector<T_DOWNLOAD_NAND_ROW>& bins);
int Download_comAddr_ToRam(unsigned channel, HWND mainWindow, const wchar_t* logPath, uint32_t comMode);
int Burn_WaitProducerInitFinish(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_SwitchUSB11To20(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_TestPCAndProducerConnectOK(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_SetGPIO(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_SetBurnPara(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_SetBurnMode(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode);
int Burn_SetGPIOToNandChip(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode);
// Outputs: the NAND chip row, the chip count, the sector size and sectors per page (given as 512, 1).
int Burn_GetFlashIDAndSetNandParam(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode,
                                   T_NAND_PHY_INFO* row, unsigned* chipCount, unsigned* sectorSize,
                                   unsigned* secPerPage);
int Burn_SetEraseMode(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode);
int Burn_ReSetDev(unsigned channel, HWND mainWindow, const wchar_t* logPath);

// ---- medium content ----
int Burn_SetResvAreaSize(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_DownloadBin(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_CreatePartion(unsigned channel, HWND mainWindow, const wchar_t* logPath, std::vector<T_PARTION_INFO>& rows);
int Burn_CreatePartion_SpiFlash(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_CreateDiskVolume(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode);
// The image file for a page size: a plain file as it is, or the first file of a folder whose name holds
// the page size's tag. Empty when there is none.
std::wstring GetImageFilePath(const std::wstring& name, unsigned pageSize);
int Burn_DownloadImg(unsigned channel, HWND mainWindow, const wchar_t* logPath, T_MODE_CONTROL mode,
                     unsigned sectorSize, const T_NAND_PHY_INFO& nand, const std::vector<T_PARTION_INFO>& rows);
int Burn_DownloadFile(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_DownloadBoot(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int Burn_OnlineMakingImage(unsigned channel, HWND mainWindow, const wchar_t* logPath, unsigned secPerPage,
                           unsigned sectorSize, OnlineMedium* medium, T_MODE_CONTROL mode);

// The reserved size a bin's area gets: KB on LINUX (the float MB size rounded up to whole KB), whole MB
// on RTOS. False for a size that is negative, not a number, or 4096 MB and above.
bool BinReservedSize(float megabytes, uint32_t platformKind, uint32_t* size);
// Fills the download request of a bin-list entry.
void MakeDownloadBin(const T_DOWNLOAD_NAND_ROW& row, T_DOWNLOAD_BIN* request);

// ---- SPI flash and read-back ----
int burn_spiflash(unsigned channel, HWND mainWindow, T_MODE_CONTROL mode, const wchar_t* logPath, ChannelAddrs& addrs);
int Burn_DebugMode(unsigned channel, HWND mainWindow, const wchar_t* logPath);
int UploadBinAndBoot(unsigned channel, HWND mainWindow, const wchar_t* folder);
int Burn_SpiFlashUpload(unsigned channel, HWND mainWindow, const wchar_t* logPath, const T_SFLASH_PHY_INFO& row);
int Burn_SpiDebugMode(unsigned channel, HWND mainWindow, const wchar_t* logPath, uint32_t flashSize);
int UploadSpiAllData(unsigned channel, HWND mainWindow, const wchar_t* folder, uint32_t flashSize);
// 1 and the folder (260 characters) when one was chosen; the run's chooser, else the shell's browser.
int ChooseUploadFolder(wchar_t* folder);

// ---- the procedure ----
// The whole burn of one device (T_CHANNEL_BURN_FUNC): 1 success, 0 failure.
int Burn_ChannelProc(unsigned int channel);

// ---- shared by the steps ----
namespace burn_step {
// Where the steps find the channel's working chip type and the platform.
uint32_t WorkChip(unsigned channel);
bool IsLinux();
bool IsRtos();
// RTOS with a chip whose images are made on the PC (types 13 and 14).
bool PcImages(unsigned channel);
// A data-folder path as the downloads need it (260 characters and a terminator; empty when none).
std::wstring DataPath(const wchar_t* name);
}  // namespace burn_step
