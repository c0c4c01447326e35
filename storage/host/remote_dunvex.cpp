// The remote medium adapter's device: dunvex's raw medium exports. The request carries the buffers
// as 32-bit addresses, which is why only the 32-bit program can use it.
#include <windows.h>

#include "dunvex.h"
#include "remote_device.h"

namespace {

// Binds the adapter's device table to dunvex by wrappers that forward their arguments and hand
// back the export's return value unchanged. The two sector commands go through this helper first,
// because their exports take no buffer arguments and find data and spare through the request's
// address fields. The other wrappers pass their buffers directly and leave those fields as the
// caller set them.
void Name(T_MEDIUM_RW_SECTOR_INFO* request, const uint8_t* data, const uint8_t* spare)
{
    request->data_addr = MediumAddressOf(data);
    request->spare_addr = MediumAddressOf(spare);
}

uint32_t WriteSector(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* request, const uint8_t* data, const uint8_t* spare,
                     uint32_t dataLength, uint32_t* result)
{
    Name(request, data, spare);
    return TV_MediumWriteSector(channel, request, dataLength, result);
}

uint32_t ReadSector(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* request, uint8_t* data, uint8_t* spare,
                    uint32_t dataLength, uint32_t* result)
{
    Name(request, data, spare);
    return TV_MediumReadSector(channel, request, dataLength, result);
}

// The spare buffer travels as an argument of its own here, so the request's address fields are not
// filled.
uint32_t ReadFlag(uint32_t channel, uint8_t* spare, T_MEDIUM_RW_SECTOR_INFO* request, uint32_t spareLength,
                  uint32_t* words, uint32_t wordCount)
{
    return TV_MediumReadFlag(channel, spare, request, spareLength, words, wordCount);
}

uint32_t EraseBlock(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* request, uint32_t* results, uint32_t blockCount)
{
    return TV_MediumEraseBlock(channel, request, results, blockCount);
}

uint32_t SetBadBlock(uint32_t channel, T_MEDIUM_RW_SECTOR_INFO* request, uint32_t* result)
{
    return TV_MediumSetBadBlock(channel, request, result);
}

uint32_t GetBadBlockBuf(uint32_t channel, uint8_t* buffer, uint32_t length)
{
    return TV_Medium_Get_BadBlockBuf(channel, buffer, length);
}

uint32_t ReadFreeBlockBuf(uint32_t channel, uint8_t* spare, T_MEDIUM_RW_SECTOR_INFO* request, uint32_t spareLength,
                          uint32_t* words, uint32_t count)
{
    return TV_Medium_Read_FreeBlockBuf(channel, spare, request, spareLength, words, count);
}

// The initialiser is positional: its order must follow the members of T_REMOTE_DEVICE.
const T_REMOTE_DEVICE kDunvex = {WriteSector, ReadSector, ReadFlag, EraseBlock, SetBadBlock, GetBadBlockBuf,
                                 ReadFreeBlockBuf};

}  // namespace

// The table is a constant with static lifetime, so the caller may keep the pointer and frees
// nothing.
const T_REMOTE_DEVICE* RemoteDevice_Default() { return &kDunvex; }
