// Exports of dunvex.dll, the burn protocol library.
#pragma once

#include "usb_dunvex.h"

#ifdef DUNVEX_BUILD
// extern "C" keeps each exported name unmangled, so a host can bind to it by its plain name.
// DUNVEX_BUILD has to be set while the library itself is built: without it the same declarations
// turn into imports, and the compiler objects to a body for an imported function.
#define DUNVEX_API extern "C" __declspec(dllexport)
#else
#define DUNVEX_API extern "C" __declspec(dllimport)
#endif

// All or nothing: if one of the three pointers is null, none of the values is written.
DUNVEX_API void TV_GetVersion(unsigned int* major, unsigned int* minor, unsigned int* build);

// --- Channels and device attachment.
extern "C" {
// The burn parameters of a run (12 bytes, given by pointer).
typedef struct {
    // Since 0 means "keep", it can't be used to ask for no wait at all.
    unsigned int wait_seconds;   // re-attach wait; 0 keeps the current value
    unsigned int platform_kind;  // 1 LINUX, 2 RTOS
    unsigned int chip_type;      // E_CHIP_TYPE
} T_DUNVEX_PARA;
// The host's whole burn of one device, run on the channel's worker thread; the result is ignored.
typedef int (*T_CHANNEL_BURN_FUNC)(unsigned int channel);
// Called on the thread that moves the bytes whenever the channel's byte count grows.
typedef void (*T_CHANNEL_PROGRESS_FUNC)(unsigned int channel, unsigned int total_bytes);
}
// The record crosses the DLL boundary by pointer with no size field, so host and library must
// agree on three 4-byte members without padding. A new or widened member stops the build here.
static_assert(sizeof(T_DUNVEX_PARA) == 12, "T_DUNVEX_PARA is 12 bytes");

// Both callbacks are entered on threads of the library's choosing, so state they share has to be
// guarded or kept per channel. progress runs in the middle of a transfer, and a slow one holds
// that transfer up. Downloads count a chunk before it is sent, so the total can include a chunk
// whose command then fails.
DUNVEX_API unsigned int TV_Init(unsigned int count, T_CHANNEL_BURN_FUNC burn, T_CHANNEL_PROGRESS_FUNC progress);
DUNVEX_API unsigned int TV_Start(void);
// path is a plain wchar_t*, so a C++ host can't pass a wide string literal directly; it needs a
// writable array or a cast.
DUNVEX_API unsigned int TV_AttachUSB(wchar_t* path, E_USB_TYPE usb_type);
DUNVEX_API unsigned int TV_DetachUSB(wchar_t* path, E_USB_TYPE usb_type);
DUNVEX_API unsigned int TV_WaitUSBAttach(unsigned int channel);
DUNVEX_API unsigned int TV_SetDunvexParam(T_DUNVEX_PARA* para);
DUNVEX_API void TV_SetEventParam(unsigned int seconds);
DUNVEX_API unsigned int TV_DownloadImg_length(unsigned int channel, unsigned int bytes);

// --- USB port locator.
DUNVEX_API unsigned int TV_DriverName_IsCurrentFlag(wchar_t* drive_path, unsigned int pid, unsigned int vid);
DUNVEX_API unsigned int TV_GetUSB_Num(unsigned int pid, unsigned int vid);
DUNVEX_API unsigned int TV_Get_AttachUSB_flag(wchar_t* drive_path);

// --- Boot-ROM stage, producer commands, file, bin and image downloads.
#include "dunvex_records.h"
#include "dunvex_types.h"
#include "producer_records.h"

// Rows of the table are not all registers. One whose addr is RAM_REG_WAIT is a pause, so a value
// of 50000 stands for 50 ms, and RAM_REG_END marks the end.
DUNVEX_API unsigned int TV_SetRamParam(unsigned int channel, T_RAM_REG* table, unsigned int count);
DUNVEX_API unsigned int TV_DownloadProducer(unsigned int channel, wchar_t* path, unsigned int address);
DUNVEX_API unsigned int TV_DownloadProducer_sub(unsigned int channel, wchar_t* path, unsigned int address);
DUNVEX_API unsigned int TV_Download_and_TestRam(unsigned int channel, wchar_t* path, unsigned int start,
                                                unsigned int length);
DUNVEX_API unsigned int TV_Download_andTestRAM_sub(unsigned int channel, wchar_t* path, unsigned int start,
                                                   unsigned int length);
DUNVEX_API unsigned int TV_DownloadRam(unsigned int channel, wchar_t* path, unsigned int address);
DUNVEX_API unsigned int TV_SwitchUSBHighSpeed(unsigned int channel);
DUNVEX_API unsigned int TV_SwitchUSBHighSpeedAsyn(unsigned int channel);
DUNVEX_API unsigned int TV_DownloadDataToRam(unsigned int channel, unsigned int address, unsigned char* data,
                                             unsigned int length);
DUNVEX_API unsigned int TV_GetRegValue(unsigned int channel, unsigned int address, unsigned int* value);
DUNVEX_API unsigned int TV_GetRamValue(unsigned int channel, unsigned int address, unsigned char* buffer,
                                       unsigned int length, unsigned int first_read);

DUNVEX_API unsigned int TV_TestConnection(unsigned int channel);
DUNVEX_API unsigned int TV_SetMode(unsigned int channel, T_MODE_CONTROL mode);
DUNVEX_API unsigned int TV_SetEraseMode(unsigned int channel, unsigned int mode);
DUNVEX_API unsigned int TV_GetFlashID(unsigned int channel, unsigned int p1, unsigned int p2, unsigned int* id,
                                      unsigned int* chip_count);
DUNVEX_API unsigned int TV_GetFlash_HighID(unsigned int channel, unsigned int p1, unsigned int p2,
                                           unsigned int* high_id);
// The descriptor text starts at offset 32 of the record, so it stays with the channel: the
// producer gets just the 32 bytes before it.
DUNVEX_API unsigned int TV_SetNandParam(unsigned int channel, T_NAND_PHY_INFO* info);
// The SPI record shares the channel's 64-byte storage with the NAND record, so a channel holds one
// description at a time and the later one replaces the earlier. This one is sent with its text,
// all 60 bytes.
DUNVEX_API unsigned int TV_SetSPIParam(unsigned int channel, T_SFLASH_PHY_INFO* info);
DUNVEX_API unsigned int TV_InitSecArea(unsigned int channel, unsigned int value);
DUNVEX_API unsigned int TV_Set_BinResvSize(unsigned int channel, unsigned int size);
DUNVEX_API unsigned int TV_SetResvAreaSize(unsigned int channel, unsigned int p1, unsigned int p2);
// 9 when the channel has no device.
DUNVEX_API unsigned int TV_CreatePartion(unsigned int channel, T_PARTION_INFO* rows, unsigned int count,
                                         unsigned int res_blocks);
DUNVEX_API unsigned int TV_CreatePartion_SpiFlash(unsigned int channel, T_SPIFLASH_PARTION_INFO* rows,
                                                  unsigned int count, unsigned int res_blocks);
DUNVEX_API unsigned int TV_FormatDriver(unsigned int channel, T_FORMAT_DRIVER* request);
DUNVEX_API unsigned int TV_MountDriver(unsigned int channel, char* letters, unsigned int count);
DUNVEX_API unsigned int TV_SetGPIO(unsigned int channel, T_GPIO_PARAM* gpio);
DUNVEX_API unsigned int TV_SetNandGpioCe(unsigned int channel, T_CHIP_SELECT_DATA* chip_select);
DUNVEX_API unsigned int TV_SetBurnedParam(unsigned int channel, T_BURNED_PARAM* param);
DUNVEX_API unsigned int TV_WritePEXFile(unsigned int channel, const char* name, const unsigned char* data,
                                        unsigned int length, unsigned int value);
// length: in, the buffer's capacity; out, the bytes copied.
DUNVEX_API unsigned int TV_ReadPEXFile(unsigned int channel, const char* name, unsigned char* buffer,
                                       unsigned int* length);
// rows: room for kMaxDriveRows rows; count: the drives the device reports (rows beyond the room are
// not copied).
DUNVEX_API unsigned int TV_GetDiskInfo(unsigned int channel, unsigned int* count, T_DRIVER_INFO* rows);
DUNVEX_API unsigned int TV_GetMediumStruct(unsigned int channel, void* buffer, unsigned int length,
                                           unsigned int* value);
DUNVEX_API unsigned int TV_GetFsStartPos(unsigned int channel, unsigned int* position);
DUNVEX_API unsigned int TV_Close(unsigned int channel);
DUNVEX_API unsigned int TV_ResetDevice(unsigned int channel);

// Every failure comes back as 0, be it a null request, an inactive channel, a file that can't be
// opened or a failed command; the log tells them apart. A file of 150000 bytes goes out as a start
// command, chunks of 65536, 65536 and 18928 bytes, then the empty chunk. Sizes above 0xFFFFFFFF
// are refused before a command is sent. Each flag is cut to one byte in the header.
DUNVEX_API unsigned int TV_DownloadBin(unsigned int channel, T_DOWNLOAD_BIN* request);
// Test for 1, not for nonzero: 0 is a refused request or a failed command, 2 a file that can't be
// opened or sized in 32 bits, 4 no device or no memory for the chunk buffer. The drive letter is
// changed to upper case in the caller's own record, so 'c' reads 'C' afterwards; a non-letter
// returns 0 before the device is acquired.
DUNVEX_API unsigned int TV_DownloadImg(unsigned int channel, T_DOWNLOAD_IMG* request);
// Uses the same result codes, except that a null request gives 4. A folder, or a path whose
// attributes can't be read, is opened as a folder and sends the start command alone with length 0,
// whereas an empty file still sends the empty chunk. When PlatformKind() is 1, progress is polled
// after the start command and before the first chunk. The header carries the last write time in
// the device's count: 1980-01-01 00:00 UTC becomes 28800, eight hours past its zero.
DUNVEX_API unsigned int TV_DownloadFile(unsigned int channel, T_DOWNLOAD_FILE* request);

// --- Boot download, read-back and raw medium access.
#include "readback_records.h"

// chip_type: E_CHIP_TYPE. 1 success; 0 refused or a command failed; 2 file or memory; 4 no device, bad
// page size or RAM pairs that do not fit.
DUNVEX_API unsigned int TV_DownloadBoot(unsigned int channel, wchar_t* path, unsigned int chip_type);
DUNVEX_API unsigned int TV_DownloadClientBoot(unsigned int channel, wchar_t* path, unsigned int value,
                                              unsigned int chip_type);
DUNVEX_API unsigned int TV_Get_nandretry_path(wchar_t* path);

DUNVEX_API unsigned int TV_UploadBin(unsigned int channel, T_UPLOAD_BIN* request);
DUNVEX_API unsigned int TV_UploadBinForComp(unsigned int channel, T_UPLOAD_BIN* request);
// flag: nonzero.
DUNVEX_API unsigned int TV_UploadBoot(unsigned int channel, wchar_t* path, unsigned int flag);
DUNVEX_API unsigned int TV_UploadBootForComp(unsigned int channel, wchar_t* path, unsigned int flag);
DUNVEX_API unsigned int TV_Upload_SpiAlldata(unsigned int channel, wchar_t* path, unsigned int length);
DUNVEX_API unsigned int TV_UploadImgForComp(unsigned int channel, T_UPLOAD_BIN* request, unsigned int first_sector);
DUNVEX_API unsigned int TV_UploadSDPage(unsigned int channel, unsigned int first_sector, unsigned char* buffer,
                                        unsigned int count, unsigned int* bytes);

DUNVEX_API unsigned int TV_MediumWriteSector(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                             unsigned int data_length, unsigned int* result);
DUNVEX_API unsigned int TV_MediumReadSector(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                            unsigned int data_length, unsigned int* result);
DUNVEX_API unsigned int TV_MediumReadFlag(unsigned int channel, unsigned char* spare, T_MEDIUM_RW_SECTOR_INFO* request,
                                          unsigned int spare_length, unsigned int* words, unsigned int word_count);
DUNVEX_API unsigned int TV_MediumEraseBlock(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                            unsigned int* results, unsigned int block_count);
DUNVEX_API unsigned int TV_MediumSetBadBlock(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                             unsigned int* result);
DUNVEX_API unsigned int TV_MediumIsBadBlock(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                            unsigned int* result);
DUNVEX_API unsigned int TV_Medium_Get_BadBlockBuf(unsigned int channel, unsigned char* buffer, unsigned int length);
// spare and words are indexed by absolute block: room for request->block + count entries of
// request->spare_length bytes and 32 bits. spare_length is not used.
DUNVEX_API unsigned int TV_Medium_Read_FreeBlockBuf(unsigned int channel, unsigned char* spare,
                                                    T_MEDIUM_RW_SECTOR_INFO* request, unsigned int spare_length,
                                                    unsigned int* words, unsigned int count);
