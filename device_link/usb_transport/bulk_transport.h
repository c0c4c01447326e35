// The bulk transport: command records over a vendor bulk pipe. Boot-ROM codes travel as 64-byte packets
// (0x25 as the bare data), producer codes as a command block, a data phase of exactly the record's length
// and a 13-byte status block (none after 0x01 and 0x21).
#pragma once

#include "device_io.h"
#include "dunvex_wire.h"

namespace usbdunvex {

// Each single system read or write is tried this often before a transfer fails; a call that fails or
// moves nothing is a failed try.
constexpr int kTriesPerCall = 3;

// Move exactly `length` bytes (looping over partial transfers).
bool WriteAll(usbio::DeviceIo& io, usbio::Handle handle, const void* data, uint32_t length);
bool ReadAll(usbio::DeviceIo& io, usbio::Handle handle, void* buffer, uint32_t length);

// Carries one record; writes only its result word. True on success.
bool CommitBulk(usbio::DeviceIo& io, usbio::Handle handle, int usb_type, T_USB_DUNVEX& record);

}  // namespace usbdunvex
