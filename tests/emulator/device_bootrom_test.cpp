// The emulated boot ROM against the wire tables: bulk packets, vendor CDBs of the disk form, the
// identification command, registers, download, padded memory reads, run and the departures it causes.
#include <gtest/gtest.h>

#include "device_test_host.h"
#include "dunvex_wire.h"

namespace {

using namespace emu;
using namespace emu_test;

// A device that is already in the boot ROM and speaks bulk packets. The tests vary usb_type
// because it decides whether a register write is answered, and platform because it decides what a
// run does: a Linux device leaves the bus, an Rtos one stays on it.
DeviceConfig BulkRom(int usb_type, PlatformKind platform = PlatformKind::Linux) {
    DeviceConfig c;
    c.serial = "ROM-BULK";
    c.presence = Presence::BulkBootRom;
    c.usb_type = usb_type;
    c.stage = Stage::BootRom;
    c.platform = platform;
    return c;
}

// Leaves presence, stage and usb_type at the DeviceConfig defaults. The disk tests depend on those
// defaults meaning a disk still in its boot ROM, since they send ROM commands without setting
// anything up first.
DeviceConfig DiskRom(PlatformKind platform = PlatformKind::Rtos) {
    DeviceConfig c;
    c.serial = "ROM-DISK";
    c.platform = platform;
    return c;
}

// False means the device refused the bytes, either because the packet was malformed or because the
// device has left the bus. A reply is not returned here; it waits in the device until Drain
// fetches it.
bool Send(DevicePort& d, const std::vector<uint8_t>& bytes) { return d.BulkOut(bytes.data(), bytes.size()); }

// The write itself must land for each interface type; only the reply differs. A host that waits
// for a reply on type 1, 3 or 4 would get nothing, and one that ignores it on type 0 would leave
// 64 bytes in the pipe.
TEST(DeviceBootRom, OnlyInterfaceTypeZeroAnswersARegisterWrite) {
    struct Case {
        int usb_type;
        size_t reply;
    } cases[] = {{0, 64}, {1, 0}, {3, 0}, {4, 0}};
    // Each case builds its own device, so the list of register writes starts empty and must hold
    // exactly one entry.
    for (const Case& c : cases) {
        EmulatedDevice d(BulkRom(c.usb_type));
        ASSERT_TRUE(Send(d, WriteRegisterPacket(0x08000004, 0x12345678))) << c.usb_type;
        EXPECT_EQ(Drain(d).size(), c.reply) << "interface type " << c.usb_type;
        ASSERT_EQ(d.RegisterWrites().size(), 1u);
        EXPECT_EQ(d.RegisterWrites()[0].address, 0x08000004u);
        EXPECT_EQ(d.RegisterWrites()[0].value, 0x12345678u);
        EXPECT_EQ(d.Word(0x08000004), 0x12345678u);
    }
}

TEST(DeviceBootRom, RegisterReadAnswers64BytesWithTheValueFirst) {
    DeviceConfig config = BulkRom(1);
    // Given through the configuration, not written by a packet, so the read below shows that
    // configured registers reach the wire.
    config.registers[0x400000] = 0x20120a00;
    EmulatedDevice d(config);
    // Values travel low byte first: 0x56455141 goes out as 41 51 45 56, which is the text "AQEV".
    // Address 0x400000 comes from the configuration above, 0x6228 and 0x8000000 are answered
    // without the test setting them, and 0x1000, which nobody set, reads 0.
    struct Case {
        uint32_t address, value;
    } cases[] = {{0x6228, 0x56455141 /* "AQEV" */}, {0x400000, 0x20120a00}, {0x8000000, 0x20130100}, {0x1000, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Send(d, ReadPacket(c.address, 64)));
        std::vector<uint8_t> reply = Drain(d);
        ASSERT_EQ(reply.size(), 64u);
        EXPECT_EQ(Get32(reply.data()), c.value) << std::hex << c.address;
    }
    // "AQEV" as text, the way the burn compares it.
    ASSERT_TRUE(Send(d, ReadPacket(0x6228, 64)));
    std::vector<uint8_t> reply = Drain(d);
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "AQEV");
}

// After the start packet the device takes bulk data as file content, not as packets, until the
// announced 5000 bytes have arrived (4096 + 904). Only then does it parse packets again, which the
// read requests below depend on.
TEST(DeviceBootRom, DownloadPlacesPiecesConsecutivelyAndReadsAnswerExactlyTheRequestedLength) {
    EmulatedDevice d(BulkRom(3));
    std::vector<uint8_t> file(5000);
    // 7 is odd, so the low byte runs through all 256 values before it repeats, and a shift by a
    // few bytes shows up in the comparison.
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + 3);
    ASSERT_TRUE(Send(d, DownloadStartPacket(0x30000000, uint32_t(file.size()))));
    ASSERT_TRUE(d.BulkOut(file.data(), 4096));          // 0x25 writes the buffer unchanged
    ASSERT_TRUE(d.BulkOut(file.data() + 4096, 904));
    // Unlike a register write on type 0, a download leaves no reply to collect here.
    EXPECT_TRUE(Drain(d).empty());

    // The host's read: one 4096-byte piece, then the remainder n asked as n - n % 64 + 64.
    ASSERT_TRUE(Send(d, ReadPacket(0x30000000, 4096)));
    std::vector<uint8_t> piece = Drain(d);
    ASSERT_EQ(piece.size(), 4096u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), file.begin()));
    ASSERT_TRUE(Send(d, ReadPacket(0x30000000 + 4096, 904 - 904 % 64 + 64)));
    // 904 % 64 is 8, so the request is 904 - 8 + 64 = 960 bytes. The device answers all 960,
    // although only the first 904 belong to the file; the rest lies beyond it and is not compared.
    std::vector<uint8_t> rest = Drain(d);
    ASSERT_EQ(rest.size(), 960u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 904, file.begin() + 4096));
    // A remainder of exactly 64 bytes is asked as 128.
    ASSERT_TRUE(Send(d, ReadPacket(0x30000000 + 4096 + 840, 128)));
    EXPECT_EQ(Drain(d).size(), 128u);

    // Packets after the download are packets again.
    ASSERT_TRUE(Send(d, WriteRegisterPacket(0x20000000, 7)));
    EXPECT_EQ(d.Word(0x20000000), 7u);
    // The two pieces have merged into one range of 5000 bytes, and the register write has made a
    // range of its own. Ranges are listed by address, so the later write at 0x20000000 comes
    // first.
    ASSERT_EQ(d.RamRanges().size(), 2u);
    EXPECT_EQ(d.RamRanges()[0].address, 0x20000000u);
    EXPECT_EQ(d.RamRanges()[1].address, 0x30000000u);
    EXPECT_EQ(d.RamRanges()[1].length, 5000u);
}

TEST(DeviceBootRom, ADownloadPieceReachingPastTheAnnouncedLengthIsPlacedWhole) {
    // The RAM test announces its length and sends whole 4096-byte pattern blocks; the last one may
    // reach past the length. The ROM places every piece consecutively, that one included.
    EmulatedDevice d(BulkRom(3));
    std::vector<uint8_t> block(4096);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i % 256);
    // 10000 bytes are announced but 3 * 4096 = 12288 are sent. After two pieces 8192 have arrived,
    // so the device still expects data; the third passes the announced end by 2288 bytes and
    // closes the download.
    ASSERT_TRUE(Send(d, DownloadStartPacket(0x30000000, 10000)));
    for (int piece = 0; piece < 3; ++piece) ASSERT_TRUE(d.BulkOut(block.data(), block.size())) << piece;
    ASSERT_EQ(d.RamRanges().size(), 1u);
    EXPECT_EQ(d.RamRanges()[0].length, 3u * 4096);
    EXPECT_EQ(d.ReadRam(0x30000000 + 2 * 4096, 4096), block);

    // The next packet is a packet again.
    ASSERT_TRUE(Send(d, ReadPacket(0x30000000 + 4096, 4096)));
    EXPECT_EQ(Drain(d), block);
}

// Each case takes a well-formed packet and breaks one thing in it, so a refusal can only come from
// that one deviation. The device has to check the fill bytes, the mark, the tail and the
// sub-command, not just the address and the value.
TEST(DeviceBootRom, PacketsThatBreakTheTemplateStall) {
    // Passed for both length fields of the read packet, to fill the one that a correct read leaves
    // at its fill value.
    uint32_t len = 64;
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(WriteRegisterPacket(0x1000, 1));
    bad.back()[0] = 0x00;                                    // fill byte
    bad.push_back(WriteRegisterPacket(0x1000, 1));
    Put32(&bad.back()[54], 64);                              // write register leaves 54-57 at 0x60
    bad.push_back(RomPacket(0x7F, 0x1000, &len, &len));      // read leaves 58-61 at 0x60
    bad.push_back(RunPacket(0x1000));
    bad.back()[62] = 0x14;                                   // tail
    bad.push_back(RunPacket(0x1000));
    bad.back()[30] = 0x53;                                   // mark
    bad.push_back(RomPacket(0x5F, 0x1000, nullptr, nullptr));  // unknown sub-command
    for (size_t i = 0; i < bad.size(); ++i) {
        // Type 0 is the one that answers register writes, so an empty pipe below also shows that a
        // refused write produced no reply.
        EmulatedDevice d(BulkRom(0));
        EXPECT_FALSE(Send(d, bad[i])) << "case " << i;
        EXPECT_TRUE(d.RegisterWrites().empty());
        EXPECT_EQ(d.run_count(), 0u);
        EXPECT_TRUE(Drain(d).empty());
    }
}

// Plays both sides of the re-enumeration: the run makes the device leave, the test takes the
// departure as the bus would, and Arrived puts the device back. The word written at 0x80100000
// before the run must survive this, because the producer reports it as its channel.
TEST(DeviceBootRom, RunOnLinuxLeavesAndComesBackAsTheProducerThatKnowsItsChannel) {
    EmulatedDevice d(BulkRom(0));
    ASSERT_TRUE(Send(d, WriteRegisterPacket(0x80100000, 5)));  // the channel-id word (0x23, p2 = channel)
    // On type 0 the register write has left a 64-byte reply; it is taken out so that it cannot be
    // mistaken for a later answer.
    Drain(d);
    ASSERT_TRUE(Send(d, DownloadStartPacket(0x30008000, 8)));
    // Exactly the 8 announced bytes, without the string's terminating zero, so the download is
    // complete and the run that follows is read as a packet.
    ASSERT_TRUE(d.BulkOut(reinterpret_cast<const uint8_t*>("PRODUCER"), 8));
    ASSERT_TRUE(Send(d, RunPacket(0x30008000)));
    // Taking the departure also clears it, so it has to be kept in a variable: a second call
    // reports that nothing is leaving.
    Departure leave = d.TakeDeparture();
    EXPECT_TRUE(leave.leaving);
    EXPECT_TRUE(leave.comes_back);
    EXPECT_EQ(leave.comes_back_as, Presence::BulkProducer);
    EXPECT_EQ(leave.usb_type, 0);
    EXPECT_FALSE(d.TakeDeparture().leaving);  // taken once
    EXPECT_FALSE(Send(d, WriteRegisterPacket(0x1000, 1)));  // off the bus

    // Until this call the device is off the bus and refuses packets. It must be given the presence
    // and interface type from the departure.
    d.Arrived(leave.comes_back_as, leave.usb_type);
    EXPECT_EQ(d.stage(), Stage::Producer);
    // Code 0x64 is answered by the producer with four bytes, the channel word, so the 5 written in
    // the boot ROM stage comes back here.
    BulkResult r = BulkCommand(d, 0x64, 0, 0, {}, 4);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Get32(r.data.data()), 5u);
    EXPECT_EQ(d.last_run_address(), 0x30008000u);
}

// The run address decides what comes back. A program started at 0x48000000 returns as a disk in
// the boot ROM, while the one at 0x30008000 in the test above returns as the producer. Memory is
// kept across the trip, so the word written before the run is still there.
TEST(DeviceBootRom, TheClockChangeProgramComesBackStillInTheRom) {
    EmulatedDevice d(DiskRom(PlatformKind::Linux));
    ASSERT_TRUE(d.Scsi(Cdb(0x1F, 0x20000000, 0xAB).data(), false, nullptr, 0));
    ASSERT_TRUE(d.Scsi(Cdb(0x9F, 0x48000000, 0).data(), false, nullptr, 0));
    Departure leave = d.TakeDeparture();
    ASSERT_TRUE(leave.leaving);
    EXPECT_EQ(leave.comes_back_as, Presence::Disk);
    EXPECT_EQ(leave.usb_type, 2);
    d.Arrived(leave.comes_back_as, leave.usb_type);
    EXPECT_EQ(d.stage(), Stage::BootRom);
    EXPECT_EQ(d.Word(0x20000000), 0xABu);
}

// On Rtos the stage changes at once, inside the run command, with no departure to take and no
// Arrived to call. A host that waited for the device to come back would wait in vain.
TEST(DeviceBootRom, RunOnRtosKeepsTheLinkAndTheProducerAnswersOnIt) {
    EmulatedDevice bulk(BulkRom(1, PlatformKind::Rtos));
    ASSERT_TRUE(Send(bulk, RunPacket(0x30008000)));
    EXPECT_FALSE(bulk.TakeDeparture().leaving);
    EXPECT_EQ(bulk.stage(), Stage::Producer);
    EXPECT_TRUE(BulkCommand(bulk, 0x02, 1, 2).ok());

    EmulatedDevice disk(DiskRom(PlatformKind::Rtos));
    ASSERT_TRUE(disk.Scsi(Cdb(0x9F, 0x30008000, 0).data(), false, nullptr, 0));
    EXPECT_FALSE(disk.TakeDeparture().leaving);
    uint8_t ids[8] = {};
    // Over the disk form, producer codes carry the top bit: 0x04 is sent as 0x84. The eight bytes
    // are two words, the configured flash id and then 1.
    ASSERT_TRUE(disk.Scsi(Cdb(0x04 | 0x80, 0xFF, 0xFF).data(), true, ids, 8));
    EXPECT_EQ(Get32(ids), disk.config().flash_ids[0]);
    EXPECT_EQ(Get32(ids + 4), 1u);
    // Boot-ROM sub-commands are no longer answered.
    EXPECT_FALSE(disk.Scsi(Cdb(0x1F, 0x1000, 1).data(), false, nullptr, 0));
    // 0x01 over the disk form: the device leaves for the high-speed bulk link.
    ASSERT_TRUE(disk.Scsi(Cdb(0x01 | 0x80, 3, 0).data(), false, nullptr, 0));
    Departure leave = disk.TakeDeparture();
    EXPECT_TRUE(leave.leaving);
    EXPECT_EQ(leave.comes_back_as, Presence::BulkProducer);
}

TEST(DeviceBootRomDisk, IdentificationAnswers64BytesBeginningWithTheIdText) {
    EmulatedDevice d(DiskRom());
    // The command is F1 01, the ten bytes of vendor text at offsets 2 to 11, and four zero bytes.
    std::vector<uint8_t> id(16, 0);
    id[0] = 0xF1;
    id[1] = 0x01;
    std::memcpy(&id[2], dunvex_wire::kIdentifyVendorText, 10);
    uint8_t answer[64];
    ASSERT_TRUE(d.Scsi(id.data(), true, answer, 64));
    EXPECT_EQ(std::memcmp(answer, dunvex_wire::kIdentifyAnswerPrefix, 13), 0);
    EXPECT_FALSE(d.Scsi(id.data(), true, answer, 32));  // the answer is 64 bytes
    std::vector<uint8_t> wrong = id;
    // Offset 11 is the last byte of the vendor text, so the command is refused only if the device
    // compares all ten bytes.
    wrong[11] ^= 1;
    EXPECT_FALSE(d.Scsi(wrong.data(), true, answer, 64));
}

TEST(DeviceBootRomDisk, NormalFirmwareFailsIdentificationAndSwitchesOnTheHandshake) {
    DeviceConfig config = DiskRom();
    config.stage = Stage::NormalFirmware;
    EmulatedDevice d(config);
    std::vector<uint8_t> id(16, 0);
    id[0] = 0xF1;
    id[1] = 0x01;
    std::memcpy(&id[2], dunvex_wire::kIdentifyVendorText, 10);
    uint8_t answer[64];
    // Normal firmware accepts the command and returns 64 bytes too, only with different text.
    // Success alone therefore says nothing about the stage; the host has to compare the answer's
    // first 13 bytes.
    ASSERT_TRUE(d.Scsi(id.data(), true, answer, 64));
    EXPECT_NE(std::memcmp(answer, dunvex_wire::kIdentifyAnswerPrefix, 13), 0);

    // The switch command is CC followed by the five payload bytes from the configuration, at
    // offsets 1 to 5. The wrong copy changes offset 5, the last of them, and must neither succeed
    // nor make the device leave.
    std::vector<uint8_t> sw(16, 0);
    sw[0] = 0xCC;
    std::memcpy(&sw[1], config.switch_payload.data(), 5);
    std::vector<uint8_t> wrong = sw;
    wrong[5] ^= 0xFF;
    uint8_t buffer[192];
    EXPECT_FALSE(d.Scsi(wrong.data(), true, buffer, 192));
    EXPECT_FALSE(d.TakeDeparture().leaving);
    ASSERT_TRUE(d.Scsi(sw.data(), true, buffer, 192));
    Departure leave = d.TakeDeparture();
    ASSERT_TRUE(leave.leaving);
    EXPECT_EQ(leave.comes_back_as, Presence::Disk);
    // The device returns as a disk again, so its presence does not tell the two stages apart. The
    // stage and the identification answer do, which is why the same command is repeated below.
    d.Arrived(leave.comes_back_as, leave.usb_type);
    EXPECT_EQ(d.stage(), Stage::BootRom);
    ASSERT_TRUE(d.Scsi(id.data(), true, answer, 64));
    EXPECT_EQ(std::memcmp(answer, dunvex_wire::kIdentifyAnswerPrefix, 13), 0);
}

TEST(DeviceBootRomDisk, WriteMemoryPiecesAndReadsWithTheirFlags) {
    EmulatedDevice d(DiskRom());
    // A 5000-byte download: 4096 bytes with 0x68, then 904 bytes padded with 0xFF to 960, without it.
    std::vector<uint8_t> file(5000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i ^ 0x5A);
    ASSERT_TRUE(d.Scsi(Cdb(0x3F, 0x80000000, 4096, 0x68).data(), false, file.data(), 4096));
    std::vector<uint8_t> tail(960, 0xFF);
    std::memcpy(tail.data(), file.data() + 4096, 904);
    ASSERT_TRUE(d.Scsi(Cdb(0x3F, 0x80001000, 960, 0).data(), false, tail.data(), 960));
    EXPECT_FALSE(d.Scsi(Cdb(0x3F, 0x80001000, 960, 0x55).data(), false, tail.data(), 960));  // bad flag
    EXPECT_FALSE(d.Scsi(Cdb(0x3F, 0x80001000, 64, 0).data(), false, tail.data(), 960));      // count != length

    std::vector<uint8_t> back(4096);
    // A full 4096-byte piece is read with flag 0x88 and the last, shorter one with flag 0, just as
    // the write uses 0x68 and 0.
    ASSERT_TRUE(d.Scsi(Cdb(0x7F, 0x80000000, 4096, 0x88).data(), true, back.data(), 4096));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), file.begin()));
    std::vector<uint8_t> rest(960);
    ASSERT_TRUE(d.Scsi(Cdb(0x7F, 0x80001000, 960, 0).data(), true, rest.data(), 960));
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 904, file.begin() + 4096));
    EXPECT_EQ(rest[904], 0xFF);  // the padding was written, as sent

    uint8_t reg[64];
    // A register write and a memory read share one address space here: the word written with 0x1F
    // comes back as the first four of the 64 bytes read with 0x7F.
    ASSERT_TRUE(d.Scsi(Cdb(0x1F, 0x66000000, 0xCAFE).data(), false, nullptr, 0));
    ASSERT_TRUE(d.Scsi(Cdb(0x7F, 0x66000000, 64).data(), true, reg, 64));
    EXPECT_EQ(Get32(reg), 0xCAFEu);
    // Producer codes are not the ROM's.
    EXPECT_FALSE(d.Scsi(Cdb(0x02 | 0x80, 0, 0).data(), false, nullptr, 0));
}

}  // namespace
