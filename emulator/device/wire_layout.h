// The device's own view of the wire formats, written from the protocol tables (the emulator does not
// use the host's encoders, so a layout mistake cannot hide on both sides). Little-endian throughout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu::wire {

inline uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Boot-ROM packet: 64 bytes, every byte 0x60 except the fields below.
constexpr size_t kPacketSize = 64;
constexpr uint8_t kPacketFill = 0x60;
constexpr size_t kPacketMark0 = 30;  // 0x52
constexpr size_t kPacketMark1 = 31;  // 0x00
constexpr size_t kPacketSub = 49;
constexpr size_t kPacketAddress = 50;
constexpr size_t kPacketLength = 54;
constexpr size_t kPacketValue = 58;
constexpr size_t kPacketTail0 = 62;  // 0x13
constexpr size_t kPacketTail1 = 63;  // 0x14
static_assert(kPacketValue + 4 == kPacketTail0 && kPacketTail1 + 1 == kPacketSize);
static_assert(kPacketSub + 1 == kPacketAddress && kPacketAddress + 4 == kPacketLength);

// Boot-ROM sub-commands (packet byte 49, CDB byte 1).
constexpr uint8_t kRomWriteRegister = 0x1F;
constexpr uint8_t kRomDownload = 0x3F;
constexpr uint8_t kRomRun = 0x9F;
constexpr uint8_t kRomRead = 0x7F;

// Producer command block: 31 bytes; status block: 13 bytes.
constexpr size_t kBlockSize = 31;
constexpr size_t kBlockLength = 8;
constexpr size_t kBlockCode = 16;
constexpr size_t kBlockParam1 = 20;
constexpr size_t kBlockParam2 = 24;
static_assert(kBlockParam2 + 4 + 3 == kBlockSize);
constexpr size_t kStatusSize = 13;
constexpr size_t kStatusResult = 8;
constexpr size_t kStatusSuccess = 12;
static_assert(kStatusSuccess + 1 == kStatusSize);

// Vendor CDB: 16 bytes.
constexpr size_t kCdbSize = 16;
constexpr uint8_t kCdbOpcode = 0xF1;
constexpr size_t kCdbSub = 1;
constexpr size_t kCdbParam1 = 5;
constexpr size_t kCdbParam2 = 9;
constexpr size_t kCdbFlag = 13;
constexpr uint8_t kCdbProducer = 0x80;
constexpr uint8_t kCdbFirstDownload = 0x68;
constexpr uint8_t kCdbFirstRead = 0x88;
constexpr uint8_t kCdbIdentify = 0x01;
constexpr size_t kIdentifyText = 2;  // 10 bytes of vendor text
constexpr size_t kIdentifyTextSize = 10;
constexpr size_t kIdentifyAnswerSize = 64;
static_assert(kCdbFlag < kCdbSize && kIdentifyText + kIdentifyTextSize <= kCdbSize);
constexpr uint8_t kSwitchOpcode = 0xCC;  // removable-disk switch, 5 payload bytes from byte 1

// Producer records.
constexpr size_t kNandParamSize = 32;     // first 32 bytes of the 64-byte NAND chip row
constexpr size_t kSpiParamSize = 60;
constexpr size_t kPartitionBlockSize = 1024;
constexpr size_t kPartitionRowSize = 24;
constexpr size_t kPartitionRows = 8;      // rows start here
constexpr uint32_t kMaxPartitionRows = 26;
static_assert(kPartitionRows + kMaxPartitionRows * kPartitionRowSize <= kPartitionBlockSize);
constexpr size_t kFormatDriverSize = 20;  // word 0, letter at 4, label from 5
constexpr size_t kFormatLetter = 4;
constexpr size_t kFormatLabel = 5;
constexpr size_t kBinHeaderSize = 28;     // size, link address, name[16], backup, compare, update-self, 0
constexpr size_t kBinName = 8;
constexpr size_t kBinNameSize = 16;
constexpr size_t kBinBackup = 24;
constexpr size_t kBinCompare = 25;
constexpr size_t kBinUpdateSelf = 26;
static_assert(kBinName + kBinNameSize == kBinBackup && kBinUpdateSelf + 2 == kBinHeaderSize);
constexpr size_t kImgHeaderSize = 8;      // size, letter at 4, compare at 5
constexpr size_t kFileHeaderSize = 277;   // size, attributes, time, compare at 12, path from 16
constexpr size_t kFileCompare = 12;
constexpr size_t kFilePath = 16;
constexpr size_t kFilePathSize = 261;
static_assert(kFilePath + kFilePathSize == kFileHeaderSize);
constexpr size_t kGpioSize = 8;
constexpr size_t kChipSelectSize = 3;
constexpr size_t kBurnedParamSize = 24;
constexpr size_t kRecordNameSize = 8;
constexpr size_t kDriveListSize = 512;
constexpr size_t kDriveRowSize = 16;      // letter, size at 4
constexpr size_t kClientBootHeaderSize = 8;

// T_MEDIUM_RW_SECTOR_INFO: 52 bytes.
constexpr size_t kMediumRequestSize = 52;
constexpr size_t kReqChip = 0;
constexpr size_t kReqUnits = 4;
constexpr size_t kReqBlock = 8;
constexpr size_t kReqPage = 12;
constexpr size_t kReqSpareLength = 24;
constexpr size_t kReqPageCount = 28;
constexpr size_t kReqLayerForm = 32;
static_assert(kReqLayerForm + 4 + 16 == kMediumRequestSize);

// T_NANDFLASH as the device reports it: 112 bytes.
constexpr size_t kNandFlashSize = 112;
constexpr size_t kNfChipCharacterBits = 4;
constexpr size_t kNfPlaneCnt = 8;
constexpr size_t kNfPlanePerChip = 12;
constexpr size_t kNfBlockPerPlane = 16;
constexpr size_t kNfPagePerBlock = 20;
constexpr size_t kNfSecPerPage = 24;
constexpr size_t kNfBytePerSec = 28;
constexpr size_t kSdInfoSize = 8;         // sector count, bytes per sector

}  // namespace emu::wire
