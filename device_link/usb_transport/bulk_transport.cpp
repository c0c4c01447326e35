/*
 * Carries one command record over a bulk pipe and reports whether the exchange succeeded.
 * CommitBulk picks one of two protocols by command code: fixed-size packets with a reply only
 * where one is due, or a command block followed by optional data and a status block. Both go
 * through WriteAll and ReadAll, which share one retry loop. Each step waits for the one before it,
 * and a failed transfer ends the command there. Nothing is kept between calls, and nothing here
 * locks the handle.
 */
#include "bulk_transport.h"

#include "memory_pieces.h"

namespace usbdunvex {

namespace {

// Repeats the call on the remaining bytes until all have moved. A length of zero succeeds without
// a call.
template <typename Call>
bool MoveAll(uint8_t* bytes, uint32_t length, Call call) {
    uint32_t done = 0;
    int failures = 0;
    while (done < length) {
        uint32_t moved = 0;
        if (!call(bytes + done, length - done, &moved) || moved == 0) {
            // Only failures in a row count. For 100 bytes, 64 moved, two failures, then 36 moved
            // is a success; a third failure in a row gives up, and the 64 bytes already moved are
            // not taken back.
            if (++failures >= kTriesPerCall) return false;
            continue;
        }
        failures = 0;
        // The count is clamped to what was asked, so an overlarge report can't push done past
        // length.
        done += moved < length - done ? moved : length - done;
    }
    return true;
}

bool SendPacket(usbio::DeviceIo& io, usbio::Handle handle, const uint8_t (&packet)[dunvex_wire::kBootRomPacketSize]) {
    return WriteAll(io, handle, packet, sizeof packet);
}

// A record that names data must carry a buffer for it.
bool DataUsable(const T_USB_DUNVEX& record) { return record.length == 0 || record.buffer != nullptr; }

bool CommitBootRom(usbio::DeviceIo& io, usbio::Handle handle, int usb_type, T_USB_DUNVEX& record) {
    using namespace dunvex_wire;
    uint8_t packet[kBootRomPacketSize];
    switch (record.cmd) {
    case CMD_WRITE_REG: {
        EncodeBootRomWriteRegister(record.param1, record.param2, packet);
        if (!SendPacket(io, handle, packet)) return false;
        if (usb_type != USB_TYPE_BULK0) return true;
        uint8_t reply[kBootRomPacketSize];  // only type 0 answers; the reply carries nothing
        return ReadAll(io, handle, reply, sizeof reply);
    }
    case CMD_DOWNLOAD_START:
        EncodeBootRomDownloadStart(record.param1, record.param2, packet);
        return SendPacket(io, handle, packet);
    case CMD_DOWNLOAD_DATA:
        return DataUsable(record) && WriteAll(io, handle, record.buffer, record.length);
    case CMD_RUN:
        EncodeBootRomRun(record.param1, packet);
        return SendPacket(io, handle, packet);
    case CMD_READ_REG: {
        EncodeBootRomRead(record.param1, kReadRegisterLength, packet);
        uint8_t reply[kReadRegisterLength];
        if (!SendPacket(io, handle, packet) || !ReadAll(io, handle, reply, sizeof reply)) return false;
        // The result is set only after the whole reply has arrived; a failed read leaves the old
        // value in the record.
        record.result = GetU32(reply);
        return true;
    }
    case CMD_READ_MEMORY:
        return DataUsable(record) &&
               ReadMemoryInPieces(record.param1, record.buffer, record.length,
                                  [&](uint32_t address, uint8_t* into, uint32_t ask) {
                                      EncodeBootRomRead(address, ask, packet);
                                      return SendPacket(io, handle, packet) && ReadAll(io, handle, into, ask);
                                  });
    }
    // A code without a case fails with nothing sent.
    return false;
}

bool CommitProducer(usbio::DeviceIo& io, usbio::Handle handle, T_USB_DUNVEX& record) {
    using namespace dunvex_wire;
    // Cleared first, so no failure below leaves an earlier result in the record.
    record.result = 0;
    if (!DataUsable(record)) return false;
    uint8_t block[kCommandBlockSize];
    EncodeCommandBlock(record, block);
    if (!WriteAll(io, handle, block, sizeof block)) return false;
    if (record.direction == DIR_OUT && record.length != 0 && !WriteAll(io, handle, record.buffer, record.length))
        return false;
    if (record.direction == DIR_IN && record.length != 0 && !ReadAll(io, handle, record.buffer, record.length))
        return false;
    if (HasNoStatusBlock(record.cmd)) {
        // No answer follows these commands, so the 1 means only that the bytes were transferred.
        record.result = 1;
        return true;
    }
    uint8_t raw[kStatusBlockSize];
    bool whole = ReadAll(io, handle, raw, sizeof raw);
    // A short read is decoded as length zero, leaving the verdict to the decoder. The result is
    // stored whenever the block is whole, so a command can return false and still report the
    // device's result.
    StatusBlock status = DecodeStatusBlock(raw, whole ? sizeof raw : 0);
    if (status.whole) record.result = status.result;
    return status.success;
}

}  // namespace

bool WriteAll(usbio::DeviceIo& io, usbio::Handle handle, const void* data, uint32_t length) {
    // The cast only lets writing share the loop with reading; the bytes are just passed on to
    // Write.
    return MoveAll(static_cast<uint8_t*>(const_cast<void*>(data)), length,
                   [&](uint8_t* p, uint32_t n, uint32_t* moved) { return io.Write(handle, p, n, moved); });
}

bool ReadAll(usbio::DeviceIo& io, usbio::Handle handle, void* buffer, uint32_t length) {
    return MoveAll(static_cast<uint8_t*>(buffer), length,
                   [&](uint8_t* p, uint32_t n, uint32_t* moved) { return io.Read(handle, p, n, moved); });
}

bool CommitBulk(usbio::DeviceIo& io, usbio::Handle handle, int usb_type, T_USB_DUNVEX& record) {
    if (dunvex_wire::IsBootRomCommand(record.cmd)) return CommitBootRom(io, handle, usb_type, record);
    return CommitProducer(io, handle, record);
}

}  // namespace usbdunvex
