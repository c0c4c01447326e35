// A minimal host for the emulated device's tests: the wire formats built by hand from the protocol
// tables (not with the host library's encoders), and exchanges driven through the DevicePort.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "emulated_device.h"

namespace emu_test {

inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// 64-byte boot-ROM packet: 0x60 everywhere, 0x52 0x00 at 30, sub at 49, address at 50, length at 54
// (download start and read), value at 58 (write register), 0x13 0x14 at 62.
inline std::vector<uint8_t> RomPacket(uint8_t sub, uint32_t address, const uint32_t* length, const uint32_t* value) {
    std::vector<uint8_t> p(64, 0x60);
    p[30] = 0x52;
    p[31] = 0x00;
    p[49] = sub;
    Put32(&p[50], address);
    if (length) Put32(&p[54], *length);
    if (value) Put32(&p[58], *value);
    p[62] = 0x13;
    p[63] = 0x14;
    return p;
}
inline std::vector<uint8_t> WriteRegisterPacket(uint32_t address, uint32_t value) {
    return RomPacket(0x1F, address, nullptr, &value);
}
inline std::vector<uint8_t> DownloadStartPacket(uint32_t address, uint32_t total) {
    return RomPacket(0x3F, address, &total, nullptr);
}
inline std::vector<uint8_t> RunPacket(uint32_t address) { return RomPacket(0x9F, address, nullptr, nullptr); }
inline std::vector<uint8_t> ReadPacket(uint32_t address, uint32_t length) {
    return RomPacket(0x7F, address, &length, nullptr);
}

// 31-byte producer command block: length at 8, code at 16, p1 at 20, p2 at 24, zeros elsewhere.
inline std::vector<uint8_t> CommandBlock(uint8_t code, uint32_t length, uint32_t p1, uint32_t p2) {
    std::vector<uint8_t> b(31, 0);
    Put32(&b[8], length);
    b[16] = code;
    Put32(&b[20], p1);
    Put32(&b[24], p2);
    return b;
}

// 16-byte vendor CDB: 0xF1, sub, p1 at 5, p2 at 9, flag at 13.
inline std::vector<uint8_t> Cdb(uint8_t sub, uint32_t p1, uint32_t p2, uint8_t flag = 0) {
    std::vector<uint8_t> c(16, 0);
    c[0] = 0xF1;
    c[1] = sub;
    Put32(&c[5], p1);
    Put32(&c[9], p2);
    c[13] = flag;
    return c;
}

// Everything the device has queued for the host.
inline std::vector<uint8_t> Drain(emu::DevicePort& d) {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    for (size_t n; (n = d.BulkIn(buf, sizeof buf)) != 0;) out.insert(out.end(), buf, buf + n);
    return out;
}

// One producer exchange over the bulk pipe, as the host's transport does it.
struct BulkResult {
    bool sent = false;              // command block and data accepted
    std::vector<uint8_t> data;      // data phase in (what arrived, at most the asked length)
    std::vector<uint8_t> status;    // what followed the data: the status block (13 bytes when whole)
    bool ok() const { return sent && status.size() == 13 && status[12] != 0; }
    uint32_t result() const { return status.size() >= 12 ? Get32(&status[8]) : 0; }
};

inline BulkResult BulkCommand(emu::DevicePort& d, uint8_t code, uint32_t p1, uint32_t p2,
                              const std::vector<uint8_t>& out = {}, uint32_t in_length = 0) {
    BulkResult r;
    uint32_t length = in_length ? in_length : uint32_t(out.size());
    std::vector<uint8_t> block = CommandBlock(code, length, p1, p2);
    if (!d.BulkOut(block.data(), block.size())) return r;
    if (!out.empty() && !d.BulkOut(out.data(), out.size())) return r;
    r.sent = true;
    std::vector<uint8_t> all = Drain(d);
    size_t n = std::min<size_t>(in_length, all.size());
    r.data.assign(all.begin(), all.begin() + n);
    r.status.assign(all.begin() + n, all.end());
    return r;
}

inline std::vector<uint8_t> Name(const char* text, size_t size) {
    std::vector<uint8_t> v(size, 0);
    std::memcpy(v.data(), text, std::min(size, std::strlen(text)));
    return v;
}

}  // namespace emu_test
