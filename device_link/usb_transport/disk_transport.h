// The disk transport: command records as vendor SCSI command blocks over SCSI pass-through (direct) to a
// device that shows up as a removable disk, and the identification that tells such a disk is ours.
#pragma once

#include "device_io.h"
#include "device_tables.h"
#include "dunvex_wire.h"
#include "usb_log.h"

namespace usbdunvex {

// Time-outs of the pass-through requests, in seconds.
constexpr uint32_t kLongTimeout = 60;        // identification, write register, run
constexpr uint32_t kPieceTimeout = 2;        // one memory piece
constexpr uint32_t kRegisterTimeout = 1;     // read register
constexpr uint32_t kProducerTimeout = 3600;  // producer commands

constexpr int kIdentifyTries = 10;
constexpr uint32_t kIdentifyPauseMs = 100;

// Sends the identification command until it goes through (kIdentifyTries at most, a pause between) and
// checks the answer's prefix; a wrong prefix fails at once.
bool IdentifyDisk(usbio::DeviceIo& io, UsbLog& log, usbio::Handle handle);

// Carries one record to the disk of drive slot `drive`, whose running download address lives in `tables`.
// Writes only the record's result word. True on success.
bool CommitDisk(usbio::DeviceIo& io, UsbLog& log, DeviceTables& tables, usbio::Handle handle, int drive,
                T_USB_DUNVEX& record);

}  // namespace usbdunvex
