/*
 * Builds the byte layouts that commands take on the wire and decodes the status block that comes
 * back. Each encoder first fills its whole output block and then sets the fields it uses, so the
 * caller's buffer needs no preparation but must have the full size. The functions keep no state
 * and send nothing themselves.
 */
#include "dunvex_wire.h"

#include <cstring>

namespace dunvex_wire {

// Fixed by the device firmware.
const uint8_t kIdentifyVendorText[kIdentifyVendorTextSize] = {'H', 'A', 'L', 'V', 'A', 'N', 'E', 'I', 'D', '?'};
// Neither text has a terminating zero, so both must be used with their size constants and not as C
// strings.
const uint8_t kIdentifyAnswerPrefix[kIdentifyAnswerPrefixSize] = {'X', 'E', 'M', 'B', 'O', '-', 'B', 'U',
                                                                  'R', 'N', '-', 'O', 'K'};

void EncodeCommandBlock(const T_USB_DUNVEX& record, uint8_t out[kCommandBlockSize]) {
    std::memset(out, 0, kCommandBlockSize);
    // The record's length is ignored without a data phase, so a leftover value cannot announce
    // data that never follows.
    PutU32(out + kCommandBlockLengthOffset, record.direction == DIR_NONE ? 0 : record.length);
    out[kCommandBlockCodeOffset] = record.cmd;
    PutU32(out + kCommandBlockParam1Offset, record.param1);
    PutU32(out + kCommandBlockParam2Offset, record.param2);
}

StatusBlock DecodeStatusBlock(const uint8_t* data, size_t length) {
    StatusBlock status;
    // A short answer returns the defaults, with whole and success false; bytes beyond the
    // thirteenth are ignored.
    if (data == nullptr || length < kStatusBlockSize) return status;
    status.whole = true;
    status.result = GetU32(data + kStatusBlockResultOffset);
    status.success = data[kStatusBlockSuccessOffset] != 0;
    return status;
}

static void BootRomPacket(uint8_t sub, uint32_t address, uint8_t out[kBootRomPacketSize]) {
    // Has to come before any field is set, since it overwrites all 64 bytes. Fields a command does
    // not use keep the fill value: a run packet leaves bytes 54 to 61 at 0x60.
    std::memset(out, kBootRomFill, kBootRomPacketSize);
    out[30] = 0x52;
    out[31] = 0x00;
    out[kBootRomSubOffset] = sub;
    PutU32(out + kBootRomAddressOffset, address);
    out[62] = 0x13;
    out[63] = 0x14;
}

void EncodeBootRomWriteRegister(uint32_t address, uint32_t value, uint8_t out[kBootRomPacketSize]) {
    BootRomPacket(ROM_WRITE_REG, address, out);
    PutU32(out + kBootRomValueOffset, value);
}

void EncodeBootRomDownloadStart(uint32_t address, uint32_t total, uint8_t out[kBootRomPacketSize]) {
    BootRomPacket(ROM_DOWNLOAD, address, out);
    PutU32(out + kBootRomLengthOffset, total);
}

void EncodeBootRomRun(uint32_t address, uint8_t out[kBootRomPacketSize]) { BootRomPacket(ROM_RUN, address, out); }

void EncodeBootRomRead(uint32_t address, uint32_t length, uint8_t out[kBootRomPacketSize]) {
    BootRomPacket(ROM_READ, address, out);
    PutU32(out + kBootRomLengthOffset, length);
}

void EncodeVendorCdb(uint8_t sub, uint32_t param1, uint32_t param2, uint8_t flag, uint8_t out[kVendorCdbSize]) {
    std::memset(out, 0, kVendorCdbSize);
    out[0] = kVendorCdbOpcode;
    out[kVendorCdbSubOffset] = sub;
    PutU32(out + kVendorCdbParam1Offset, param1);
    PutU32(out + kVendorCdbParam2Offset, param2);
    out[kVendorCdbFlagOffset] = flag;
}

void EncodeIdentifyCdb(uint8_t out[kVendorCdbSize]) {
    std::memset(out, 0, kVendorCdbSize);
    out[0] = kVendorCdbOpcode;
    out[1] = kIdentifySub;
    // The text takes bytes 2 to 11, where other vendor commands keep their parameters; bytes 12 to
    // 15 stay zero.
    std::memcpy(out + 2, kIdentifyVendorText, kIdentifyVendorTextSize);
}

}  // namespace dunvex_wire
