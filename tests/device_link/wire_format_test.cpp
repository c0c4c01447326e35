// The wire forms, checked against byte layouts written out by hand.
#include "dunvex_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace dunvex_wire;

namespace {

uint32_t At(const uint8_t* p, size_t offset) { return GetU32(p + offset); }

// Fields without a parameter here start at zero.
T_USB_DUNVEX Record(uint8_t cmd, uint32_t dir, uint32_t p1, uint32_t p2, uint32_t length) {
    T_USB_DUNVEX r{};
    r.cmd = cmd;
    r.direction = dir;
    r.param1 = p1;
    r.param2 = p2;
    r.length = length;
    return r;
}

}  // namespace

TEST(CommandBlock, Layout) {
    // The expected length is kept apart from the record because the two can differ: the erase-mode
    // record carries 77 but must announce 0.
    struct Case {
        T_USB_DUNVEX record;
        uint32_t length_on_wire;
    } cases[] = {
        {Record(CMD_SET_MODE, DIR_NONE, 0x00010000, 0, 0), 0},
        {Record(CMD_SET_ERASE_MODE, DIR_NONE, 3, 0, 77), 0},  // direction 0 never announces data
        {Record(CMD_BIN_DATA, DIR_OUT, 0, 0, 65536), 65536},
        {Record(CMD_GET_DISK_INFO, DIR_IN, 0, 0, 512), 512},
        {Record(CMD_MEDIUM_WRITE_SECTOR, DIR_OUT, 2, 0xA1B2C3D4, 4), 4},
    };
    for (const auto& c : cases) {
        uint8_t block[kCommandBlockSize];
        // Filling the block with a nonzero byte exposes each byte that the encoder leaves
        // unwritten, including those that must be zero.
        std::memset(block, 0xEE, sizeof block);
        EncodeCommandBlock(c.record, block);
        SCOPED_TRACE(int(c.record.cmd));
        // These offsets and the fields checked below cover bytes 0 to 30 without a gap.
        for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 17, 18, 19, 28, 29, 30}) EXPECT_EQ(block[i], 0) << i;
        EXPECT_EQ(At(block, 8), c.length_on_wire);
        EXPECT_EQ(block[16], c.record.cmd);
        EXPECT_EQ(At(block, 20), c.record.param1);
        EXPECT_EQ(At(block, 24), c.record.param2);
    }
}

TEST(StatusBlock, WholeAndSuccessful) {
    // The result is in bytes 8 to 11, lowest byte first, so 78 56 34 12 reads as 0x12345678. Byte
    // 12 is the success flag, and any nonzero value counts, as 0xFF shows. The first eight bytes
    // do not matter.
    struct Case {
        std::vector<uint8_t> bytes;
        bool whole, success;
        uint32_t result;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 1}, true, true, 0x12345678},
        {{9, 9, 9, 9, 9, 9, 9, 9, 0x05, 0, 0, 0, 0xFF}, true, true, 5},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0, 0}, true, false, 7},   // failed, result still taken
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0}, false, false, 0},     // 12 bytes: short
        {{}, false, false, 0},
    };
    for (const auto& c : cases) {
        // For the empty case data() may be null, so the decoder has to look at the size before it
        // reads. The 12-byte case must give result 0 even though its result bytes are all there.
        StatusBlock s = DecodeStatusBlock(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(s.whole, c.whole);
        EXPECT_EQ(s.success, c.success);
        EXPECT_EQ(s.result, c.result);
    }
}

TEST(BootRomPacket, Layout) {
    // The two flags tell whether a packet uses its length and value fields; an unused one is
    // expected to hold filler, not zero.
    struct Case {
        const char* name;
        std::array<uint8_t, 64> packet;
        uint8_t sub;
        uint32_t address;
        bool has_length;
        uint32_t length;
        bool has_value;
        uint32_t value;
    };
    // Each packet starts as zeros, so the 0x60 filler checked below can only have come from the
    // encoder.
    auto make = [](auto encode) {
        std::array<uint8_t, 64> p{};
        encode(p.data());
        return p;
    };
    Case cases[] = {
        {"write register", make([](uint8_t* p) { EncodeBootRomWriteRegister(0x08000004, 0xCAFEF00D, p); }), 0x1F,
         0x08000004, false, 0, true, 0xCAFEF00D},
        {"download start", make([](uint8_t* p) { EncodeBootRomDownloadStart(0x30000000, 6000, p); }), 0x3F,
         0x30000000, true, 6000, false, 0},
        {"run", make([](uint8_t* p) { EncodeBootRomRun(0x30000000, p); }), 0x9F, 0x30000000, false, 0, false, 0},
        {"read register", make([](uint8_t* p) { EncodeBootRomRead(0x0800000C, kReadRegisterLength, p); }), 0x7F,
         0x0800000C, true, 64, false, 0},
        {"read memory", make([](uint8_t* p) { EncodeBootRomRead(0x30001000, 4096, p); }), 0x7F, 0x30001000, true,
         4096, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* p = c.packet.data();
        EXPECT_EQ(p[30], 0x52);
        EXPECT_EQ(p[31], 0x00);
        EXPECT_EQ(p[49], c.sub);
        EXPECT_EQ(At(p, 50), c.address);
        // An unused field reads as four filler bytes, 0x60606060. The run packet, for example, has
        // neither length nor value.
        EXPECT_EQ(At(p, 54), c.has_length ? c.length : 0x60606060u);
        EXPECT_EQ(At(p, 58), c.has_value ? c.value : 0x60606060u);
        EXPECT_EQ(p[62], 0x13);
        EXPECT_EQ(p[63], 0x14);
        // With the fields above, these two ranges account for all 64 bytes of the packet.
        for (size_t i = 0; i < 30; ++i) EXPECT_EQ(p[i], 0x60) << i;
        for (size_t i = 32; i < 49; ++i) EXPECT_EQ(p[i], 0x60) << i;
    }
}

TEST(VendorCdb, Layout) {
    uint8_t cdb[kVendorCdbSize];
    // The disk flag is combined with the command into the single byte 0xA7 at offset 1. The two
    // parameters follow from offsets 5 and 9, lowest byte first.
    EncodeVendorCdb(CMD_GET_DISK_INFO | kProducerOnDisk, 0x11223344, 0x55667788, 0, cdb);
    const uint8_t expected[16] = {0xF1, 0xA7, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0, 0, 0};
    // The array was not initialised, so comparing all 16 bytes also proves that the encoder writes
    // the zeros.
    EXPECT_EQ(0, std::memcmp(cdb, expected, 16));

    // The flag argument lands in byte 13, as 0x68. The length 4096 is 0x1000 and so appears as 00
    // 10 00 00 from byte 9.
    EncodeVendorCdb(ROM_DOWNLOAD, 0x30000000, 4096, kFlagFirstDownloadPiece, cdb);
    const uint8_t download[16] = {0xF1, 0x3F, 0, 0, 0, 0, 0, 0, 0x30, 0, 0x10, 0, 0, 0x68, 0, 0};
    EXPECT_EQ(0, std::memcmp(cdb, download, 16));
}

TEST(VendorCdb, Identification) {
    uint8_t cdb[kVendorCdbSize];
    EncodeIdentifyCdb(cdb);
    EXPECT_EQ(cdb[0], 0xF1);
    EXPECT_EQ(cdb[1], 0x01);
    // The text fills bytes 2 to 11, and the loop below covers the remaining four.
    EXPECT_EQ(0, std::memcmp(cdb + 2, kIdentifyVendorText, 10));
    for (size_t i = 12; i < 16; ++i) EXPECT_EQ(cdb[i], 0);
}

TEST(ProgressPoll, ByteValues) {
    EXPECT_EQ(DecodeProgress(1), Progress::Finished);
    EXPECT_EQ(DecodeProgress(2), Progress::Failed);
    // Only 1 and 2 end a poll; any other byte means still working, including 0 and 0xFF.
    for (int b : {0, 3, 0x66, 0xFF}) EXPECT_EQ(DecodeProgress(uint8_t(b)), Progress::Busy) << b;
}

TEST(Commands, BootRomCodes) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end. Going through all 256 codes makes a code added to the boot-ROM set fail here until it
    // is listed.
    for (int code = 0; code < 256; ++code) {
        bool rom = code == 0x23 || code == 0x24 || code == 0x25 || code == 0x26 || code == 0x2A || code == 0x65;
        EXPECT_EQ(IsBootRomCommand(uint8_t(code)), rom) << code;
    }
    EXPECT_TRUE(HasNoStatusBlock(0x01));
    EXPECT_TRUE(HasNoStatusBlock(0x21));
    // The code right after 0x21 does have a status block, so the exception is not a range that
    // runs on.
    EXPECT_FALSE(HasNoStatusBlock(0x22));
}
