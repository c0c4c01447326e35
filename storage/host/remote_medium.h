// Remote medium adapter: the device's own NAND (or SPI NAND) and SD card, driven from the PC.
//
// The producer describes its medium in a 112-byte NAND record or an 8-byte SD record. The adapter
// turns the NAND record into the driver record T_NANDFLASH that the mount library and the flash
// translation layer call, or makes a sector medium T_MEDIUM for an SD card, and carries every page,
// spare, erase and bad-block operation to the device through dunvex's raw medium exports.
//
// To save device commands it keeps per channel (1..8) the device's bad-block bitmap and a cache of
// the first 8 spare bytes of page 0 of every block (8 zero bytes: nothing cached; 8 x 0xFF: erased).
// The cache takes an entry only from an answer that says the bytes are good (read result 1 or 0xFFFE,
// a write or erase that succeeded); any other answer clears the entry, so the next question goes to
// the device.
//
// Threads: each channel's worker uses only its own channel's state; no lock is taken. The bitmap and
// the cache of a channel live from fNand_Get_BadBlockBuf / fNand_Get_FreeBlockBuf until
// fNand_Free_BlockBuf (or until asked for again, which frees the previous one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "producer_records.h"
#include "readback_records.h"
#include "storage/ftl/nand_driver.h"
#include "storage/medium.h"

constexpr uint32_t REMOTE_CHANNELS = 8;

// The device's NAND record as the producer sends it (112 bytes, little-endian). Routine slots hold
// the device's addresses: the host reads none of them and keeps its own operations in T_NANDFLASH.
#pragma pack(push, 1)
struct T_NANDFLASH_WIRE {
    uint32_t DeviceWord;          // not read by the host
    uint32_t ChipCharacterBits;
    uint32_t PlaneCnt;
    uint32_t PlanePerChip;
    uint32_t BlockPerPlane;
    uint32_t PagePerBlock;
    uint32_t SecPerPage;
    uint32_t BytePerSec;
    uint32_t WritePage;           // routine slots 32 .. 60
    uint32_t ReadPage;
    uint32_t Slot40;
    uint32_t ReadFlag;
    uint32_t EraseBlock;
    uint32_t Slot52;
    uint32_t IsBadBlock;
    uint32_t SetBadBlock;
    uint8_t Slots64[20];
    uint32_t Channel;
    uint32_t LayerReadFlag;       // routine slots 88 .. 108
    uint32_t LayerIsBadBlock;
    uint32_t LayerSetBadBlock;
    uint32_t LayerReadPages;
    uint32_t LayerWritePages;
    uint32_t LayerEraseBlocks;
};

// The device's SD record (8 bytes).
struct T_SD_MEDIUM_INFO {
    uint32_t SectorCount;
    uint32_t BytesPerSector;
};
#pragma pack(pop)

static_assert(sizeof(T_NANDFLASH_WIRE) == NANDFLASH_WIRE_SIZE);
static_assert(offsetof(T_NANDFLASH_WIRE, ChipCharacterBits) == NANDFLASH_OFF_CHARACTER_BITS);
static_assert(offsetof(T_NANDFLASH_WIRE, PlaneCnt) == NANDFLASH_OFF_PLANE_CNT);
static_assert(offsetof(T_NANDFLASH_WIRE, PlanePerChip) == NANDFLASH_OFF_PLANE_PER_CHIP);
static_assert(offsetof(T_NANDFLASH_WIRE, BlockPerPlane) == NANDFLASH_OFF_BLOCK_PER_PLANE);
static_assert(offsetof(T_NANDFLASH_WIRE, PagePerBlock) == NANDFLASH_OFF_PAGE_PER_BLOCK);
static_assert(offsetof(T_NANDFLASH_WIRE, SecPerPage) == NANDFLASH_OFF_SEC_PER_PAGE);
static_assert(offsetof(T_NANDFLASH_WIRE, BytePerSec) == NANDFLASH_OFF_BYTE_PER_SEC);
static_assert(offsetof(T_NANDFLASH_WIRE, WritePage) == 32 && offsetof(T_NANDFLASH_WIRE, ReadPage) == 36);
static_assert(offsetof(T_NANDFLASH_WIRE, ReadFlag) == 44 && offsetof(T_NANDFLASH_WIRE, EraseBlock) == 48);
static_assert(offsetof(T_NANDFLASH_WIRE, IsBadBlock) == 56 && offsetof(T_NANDFLASH_WIRE, SetBadBlock) == 60);
static_assert(offsetof(T_NANDFLASH_WIRE, Slots64) == 64);
static_assert(offsetof(T_NANDFLASH_WIRE, Channel) == NANDFLASH_OFF_CHANNEL);
static_assert(offsetof(T_NANDFLASH_WIRE, LayerReadFlag) == 88 && offsetof(T_NANDFLASH_WIRE, LayerIsBadBlock) == 92);
static_assert(offsetof(T_NANDFLASH_WIRE, LayerSetBadBlock) == 96 && offsetof(T_NANDFLASH_WIRE, LayerReadPages) == 100);
static_assert(offsetof(T_NANDFLASH_WIRE, LayerWritePages) == 104 && offsetof(T_NANDFLASH_WIRE, LayerEraseBlocks) == 108);
static_assert(sizeof(T_SD_MEDIUM_INFO) == 8 && offsetof(T_SD_MEDIUM_INFO, BytesPerSector) == 4);

// The device side as the adapter reaches it: dunvex's raw medium exports (remote_dunvex.cpp binds
// them in the program), or a fake in tests. The request names chip, block, page and counts; `data`
// and `spare` are the buffers the request's address fields would name. Results as the exports'.
struct T_REMOTE_DEVICE {
    uint32_t (*WriteSector)(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* request, const uint8_t* data,
                            const uint8_t* spare, uint32_t dataLength, uint32_t* result);
    uint32_t (*ReadSector)(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* request, uint8_t* data, uint8_t* spare,
                           uint32_t dataLength, uint32_t* result);
    uint32_t (*ReadFlag)(uint32_t channel, uint8_t* spare, T_MEDIUM_RW_SECTOR_INFO* request, uint32_t spareLength,
                         uint32_t* words, uint32_t wordCount);
    uint32_t (*EraseBlock)(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* request, uint32_t* results,
                           uint32_t blockCount);
    uint32_t (*SetBadBlock)(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* request, uint32_t* result);
    uint32_t (*GetBadBlockBuf)(uint32_t channel, uint8_t* buffer, uint32_t length);
    // Outputs indexed by absolute block: room for request->block + count entries.
    uint32_t (*ReadFreeBlockBuf)(uint32_t channel, uint8_t* spare, T_MEDIUM_RW_SECTOR_INFO* request,
                                 uint32_t spareLength, uint32_t* words, uint32_t count);
};

// What the adapter asks of the running burn: the configuration's platform kind (1 LINUX, 2 RTOS) and
// chip mode, and a channel's working chip type. Installed by the program; without it no channel
// makes images on the PC.
struct T_REMOTE_BURN_STATE {
    uint32_t (*PlatformKind)();
    uint32_t (*ChipMode)();
    uint32_t (*WorkChipType)(uint32_t channel);
};

// Set-up (before any burn). Null restores the default: the device of the build (dunvex's exports in
// the program, none natively), no burn state, log lines to stdout.
void RemoteMedium_SetDevice(const T_REMOTE_DEVICE* device);
void RemoteMedium_SetBurnState(const T_REMOTE_BURN_STATE* state);
void RemoteMedium_SetLog(void (*log)(const char* line));
// True when the channel makes its images on the PC: platform RTOS, working chip type 13 or 14.
bool RemoteMedium_PcImages(uint32_t channel);
// True when the configuration's chip mode is NAND (0) or SPI NAND (5).
bool RemoteMedium_IsNandMode();

// The NAND record as the device sent it, checked: geometry in range (the sizes computed in 64 bits),
// pages of 2048 to 16384 bytes, SecPerPage 1. False with a log line otherwise. The operations are not
// touched; fNand_Set_Callback fills them.
bool RemoteNand_FromWire(const uint8_t* wire, size_t size, T_NANDFLASH* nand);

// The channel's bad-block bitmap (NAND and SPI NAND when the channel makes images on the PC;
// otherwise 1 at once and no bitmap). 1 or 0.
uint32_t fNand_Get_BadBlockBuf(uint32_t channel, uint32_t blocksPerChip, uint32_t chips, T_MODE_CONTROL mode);
// The channel's spare cache, filled with one batched read of page 0 of every block from the first
// file-system block on. 1 or 0 (nothing left allocated).
uint32_t fNand_Get_FreeBlockBuf(uint32_t channel, uint32_t unused, uint32_t blocksPerChip, uint32_t chips,
                                uint32_t firstBlock);
void fNand_Free_BlockBuf(uint32_t channel);
// Binds the record to the channel: its channel number and its operations. False (record untouched)
// for a channel outside 1..8 or a geometry RemoteNand_FromWire would refuse.
bool fNand_Set_Callback(uint32_t channel, T_NANDFLASH* nand);

// The operations fNand_Set_Callback puts into the record.
uint32_t fNand_ReadFlag(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint8_t* spare,
                        uint32_t spareLen);
uint32_t fNand_ReadPage(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, uint8_t* data,
                        uint8_t* spare, uint32_t spareLen);
uint32_t fNand_WritePage(T_NANDFLASH* nand, uint32_t chip, uint32_t block, uint32_t page, const uint8_t* data,
                         const uint8_t* spare, uint32_t spareLen);
// Layer form: `spare` holds spareLen bytes per page.
uint32_t fNand_ReadPages(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block, uint32_t page,
                         uint8_t* data, uint8_t* spare, uint32_t spareLen, uint32_t pages);
uint32_t fNand_WritePages(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block, uint32_t page,
                          const uint8_t* data, const uint8_t* spare, uint32_t spareLen, uint32_t pages);
uint32_t fNand_EraseBlock(T_NANDFLASH* nand, uint32_t chip, uint32_t block);
uint32_t fNand_EraseBlocks(T_NANDFLASH* nand, uint32_t chip, uint32_t units, uint32_t block);
uint32_t fNand_IsBadBlock(T_NANDFLASH* nand, uint32_t chip, uint32_t block);
uint32_t fNand_SetBadBlock(T_NANDFLASH* nand, uint32_t chip, uint32_t block);

// The remote SD medium (kind 3, no Destroy): sectors of the device's card through the channel.
// None for a channel outside 1..8, sector sizes other than powers of two from 512 to 4096, no
// sectors, or sectors per page that are not a power of two.
T_MEDIUM* Burn_Malloc_Medium(uint32_t channel, uint32_t bytesPerSector, uint32_t sectorCount,
                             uint32_t sectorsPerPage);
void Burn_Free_Medium(T_MEDIUM* medium);
uint32_t fSd_ReadSector(T_MEDIUM* medium, uint8_t* buffer, uint32_t first, uint32_t count);
uint32_t fSd_WriteSector(T_MEDIUM* medium, const uint8_t* buffer, uint32_t first, uint32_t count);
uint32_t fSd_Flush(T_MEDIUM* medium);
// The channel of a remote SD medium, 0 for any other medium.
uint32_t RemoteSd_Channel(const T_MEDIUM* medium);

// After a burn that made its images on the PC: unmounts what the low format mounted (the NAND chip
// that holds `first`, or for an SD card the memory device that holds it, whose remote medium is then
// freed). 1 when something was unmounted; 0 when nothing was (also for channels that make no images
// on the PC): the SD medium is then left to the caller to free.
uint32_t Burn_UnMount_Medium(uint32_t channel, DriverID first, T_MEDIUM* sdMedium);
