/*
 * Carries command records to a removable disk as 16-byte vendor SCSI blocks. IdentifyDisk checks
 * that the disk gives the expected answer, and CommitDisk turns a record into zero, one or several
 * pass-through requests, depending on its command code. Downloads span records: a start record
 * stores an address in the shared DeviceTables, and each data record writes there and moves it on,
 * so the start has to come first. Codes without a case of their own go out as producer commands.
 */
#include "disk_transport.h"

#include "memory_pieces.h"

#include <cstring>

namespace usbdunvex {

namespace {

using namespace dunvex_wire;

// One direct pass-through request; a failed call is logged with the system error number.
bool PassThrough(usbio::DeviceIo& io, UsbLog& log, usbio::Handle handle, const uint8_t (&cdb)[kVendorCdbSize],
                 bool data_in, void* data, uint32_t length, uint32_t timeout_seconds) {
    usbio::ScsiRequest request;
    std::memcpy(request.cdb, cdb, kVendorCdbSize);
    request.data_in = data_in;
    request.data = data;
    request.length = length;
    request.timeout_seconds = timeout_seconds;
    uint32_t error = 0;
    if (io.ScsiPassThrough(handle, request, &error)) return true;
    log.Printf("DeviceIoControl error: %d\n", int(error));
    return false;
}

bool DataUsable(const T_USB_DUNVEX& record) { return record.length == 0 || record.buffer != nullptr; }

}  // namespace

bool IdentifyDisk(usbio::DeviceIo& io, UsbLog& log, usbio::Handle handle) {
    uint8_t cdb[kVendorCdbSize];
    EncodeIdentifyCdb(cdb);
    // Zeroed so that a request that succeeds but fills in too little cannot match the prefix with
    // leftover stack bytes.
    uint8_t answer[kIdentifyAnswerSize] = {};
    log.Write("CommitIoControl start!\n");
    for (int attempt = 0;; ++attempt) {
        if (PassThrough(io, log, handle, cdb, true, answer, sizeof answer, kLongTimeout)) break;
        log.Printf("send error: %d\n", attempt);
        // The count starts at 0, so the tenth failure (attempt 9) returns here without another
        // pause; ten tries sleep nine times, 900 ms in all.
        if (attempt + 1 >= kIdentifyTries) return false;
        io.Sleep(kIdentifyPauseMs);
    }
    if (std::memcmp(answer, kIdentifyAnswerPrefix, kIdentifyAnswerPrefixSize) == 0) {
        log.Write("compare the XEMBO ID IS correct\n");
        return true;
    }
    log.Write("compare the XEMBO ID IS ERROR\n");
    return false;
}

bool CommitDisk(usbio::DeviceIo& io, UsbLog& log, DeviceTables& tables, usbio::Handle handle, int drive,
                T_USB_DUNVEX& record) {
    uint8_t cdb[kVendorCdbSize];
    switch (record.cmd) {
    case CMD_WRITE_REG:
        EncodeVendorCdb(ROM_WRITE_REG, record.param1, record.param2, 0, cdb);
        return PassThrough(io, log, handle, cdb, false, nullptr, 0, kLongTimeout);
    case CMD_DOWNLOAD_START:
        // Nothing is sent to the disk here; the address only takes effect with the data records
        // that follow.
        tables.SetRunningAddress(drive, record.param1);
        return true;
    case CMD_DOWNLOAD_DATA: {
        if (!DataUsable(record)) return false;
        bool sent = WriteMemoryInPieces(
            tables.RunningAddress(drive), record.buffer, record.length,
            [&](uint32_t address, const uint8_t* data, uint32_t length, bool first) {
                EncodeVendorCdb(ROM_DOWNLOAD, address, length, first ? kFlagFirstDownloadPiece : 0, cdb);
                return PassThrough(io, log, handle, cdb, false, const_cast<uint8_t*>(data), length, kPieceTimeout);
            });
        // Advances by the record's own length, not the padded one. From 0x1000, a 5000-byte record
        // goes out as 4096 bytes at 0x1000 and 960 at 0x2000, and the next record starts at
        // 0x2388, over the 0xFF padding. After a failure the address stays put.
        if (sent) tables.AdvanceRunningAddress(drive, record.length);
        return sent;
    }
    case CMD_RUN:
        EncodeVendorCdb(ROM_RUN, record.param1, 0, 0, cdb);
        return PassThrough(io, log, handle, cdb, false, nullptr, 0, kLongTimeout);
    case CMD_READ_REG: {
        uint8_t reply[kReadRegisterLength] = {};
        EncodeVendorCdb(ROM_READ, record.param1, kReadRegisterLength, 0, cdb);
        if (!PassThrough(io, log, handle, cdb, true, reply, sizeof reply, kRegisterTimeout)) return false;
        // Only the first four of the 64 bytes make up the register value; a failed read leaves the
        // result word untouched.
        record.result = GetU32(reply);
        return true;
    }
    case CMD_READ_MEMORY: {
        if (!DataUsable(record)) return false;
        uint8_t flag = record.param2 != 0 ? kFlagFirstRead : 0;
        return ReadMemoryInPieces(record.param1, record.buffer, record.length,
                                  [&](uint32_t address, uint8_t* into, uint32_t ask) {
                                      EncodeVendorCdb(ROM_READ, address, ask, flag, cdb);
                                      return PassThrough(io, log, handle, cdb, true, into, ask, kPieceTimeout);
                                  });
    }
    default: {
        record.result = 0;
        bool has_data = record.direction != DIR_NONE;
        uint8_t* buffer = has_data ? record.buffer : nullptr;
        uint32_t length = has_data ? record.length : 0;
        // Tested after the direction has been applied, so a DIR_NONE record passes whatever its
        // length and buffer hold.
        if (length != 0 && buffer == nullptr) return false;
        // Setting the top bit turns code 0x66, for example, into 0xE6.
        EncodeVendorCdb(uint8_t(record.cmd | kProducerOnDisk), record.param1, record.param2, 0, cdb);
        return PassThrough(io, log, handle, cdb, record.direction == DIR_IN, buffer, length, kProducerTimeout);
    }
    }
}

}  // namespace usbdunvex
