// What the emulated USB world sees of one emulated device: its pipes and its wish to leave the bus.
// The device model (boot ROM, producer, media) implements it; the world (ports, hubs, re-enumeration,
// the operating-system seams) drives it. Portable C++.
// Additions after the first version: Eject() (the host asks the device to leave the bus; a default
// implementation refuses).
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

// How the device currently shows itself on the bus.
enum class Presence {
    BulkBootRom,   // boot ROM on the vendor bulk pipe
    Disk,          // removable disk (boot ROM or producer behind vendor SCSI commands)
    BulkProducer,  // producer on the vendor bulk pipe
};

// After a command the device may leave the bus and come back, after a delay, on the same port.
struct Departure {
    bool leaving = false;
    Presence comes_back_as = Presence::BulkProducer;
    int usb_type = 0;            // interface class when it comes back as a bulk device (0 or 3)
    uint32_t delay_ms = 0;       // absent for this long
    bool comes_back = true;      // false: it stays away (e.g. powered off)
};

class DevicePort {
public:
    virtual ~DevicePort() = default;

    virtual Presence presence() const = 0;
    virtual int usb_type() const = 0;  // 0, 1, 3, 4 for bulk presence, 2 for a disk

    // Bulk pipe, host to device: consumes bytes (a packet, a command block or data). False = stall.
    virtual bool BulkOut(const uint8_t* data, size_t length) = 0;
    // Bulk pipe, device to host: copies at most length bytes of what the device has to send; returns
    // the count (0 when nothing is pending: the host's read fails).
    virtual size_t BulkIn(uint8_t* buffer, size_t length) = 0;

    // One SCSI pass-through request with a 16-byte command block. data/length: the data phase in the
    // given direction. False = the I/O control fails.
    virtual bool Scsi(const uint8_t cdb[16], bool data_in, uint8_t* data, uint32_t length) = 0;

    // Taken (and cleared) by the world after every operation.
    virtual Departure TakeDeparture() = 0;
    // Called by the world when the device comes back (re-enumerated as `presence`).
    virtual void Arrived(Presence presence, int usb_type) = 0;

    // The host ejects the device (the transport's eject after closing a bulk device). True when the
    // device accepts: it then wants to leave (see TakeDeparture). False: vetoed.
    virtual bool Eject() { return false; }
};

}  // namespace emu
