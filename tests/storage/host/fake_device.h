// A device for the remote medium adapter's tests: every raw medium request is recorded, answered
// from an emulated NAND array (or SD card) per channel, unless a scripted answer for that kind of
// request is pending.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "flash_media.h"
#include "nand_medium.h"
#include "remote_medium.h"

namespace remotetest {

enum class Op { WriteSector, ReadSector, ReadFlag, EraseBlock, SetBadBlock, GetBadBlockBuf, ReadFreeBlockBuf };

struct Call {
    Op Kind;
    uint32_t Channel;
    T_MEDIUM_RW_SECTOR_INFO Request;
    uint32_t Length;   // data length, spare length, block or entry count, as the export takes it
};

// An answer given instead of the medium's: the export's result, and the device's result word.
struct Script {
    Op Kind;
    uint32_t Exported = 1;
    uint32_t Word = 0;
};

struct FakeDevice {
    FakeDevice();
    ~FakeDevice();

    // The media of a channel (made on first use).
    emu::NandMedium& Nand(uint32_t channel, const emu::NandGeometry& g = emu::NandGeometry{});
    emu::SdMedium& Sd(uint32_t channel, uint32_t sectors = 65536);

    std::vector<Call> Calls;
    size_t Count(Op kind) const;
    std::deque<Script> Scripts;   // taken in order by the first request of their kind

    std::map<uint32_t, std::unique_ptr<emu::NandMedium>> Nands;
    std::map<uint32_t, std::unique_ptr<emu::SdMedium>> Sds;
};

// A burn state: RTOS, chip mode NAND, working chip type 14 on every channel (change the fields).
struct BurnState {
    uint32_t Platform = 2;
    uint32_t Mode = 0;
    uint32_t ChipType = 14;
    BurnState();
    ~BurnState();
};

// The wire record of an emulated NAND array's geometry.
T_NANDFLASH_WIRE WireOf(const emu::NandGeometry& g);

}  // namespace remotetest
