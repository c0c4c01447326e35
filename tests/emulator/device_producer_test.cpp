// The emulated producer over the bulk pipe against the wire tables: answer lengths, status blocks,
// departures, the state every command leaves behind, read-back, named records and fault injection.
#include <gtest/gtest.h>

#include "device_test_host.h"

namespace {

using namespace emu;
using namespace emu_test;

// Starts the device directly in the producer stage on the bulk pipe, so a test can send producer
// commands at once instead of first taking the device through its boot ROM. The serial matters
// only where devices share a RecordStore: named records are found again under the same serial and
// not under another.
DeviceConfig ProducerConfig(const std::string& serial = "PROD-1") {
    DeviceConfig c;
    c.serial = serial;
    c.presence = Presence::BulkProducer;
    c.usb_type = 0;
    c.stage = Stage::Producer;
    return c;
}

// Fills the buffer with seed + 13 * i, cut to a byte, so neighbouring bytes differ and a shifted
// or swapped payload shows up in a comparison. Bytes(3, 5) gives 5, 18, 31.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13);
    return v;
}

// Builds the 1024-byte payload of command 0x09: reserved blocks at 0, row count at 4, then 24-byte
// rows from offset 8. The second row therefore starts at 32 and has its size in MB at 36. Rows are
// written without a bounds check, so callers must pass at most 42 of them (8 + 42 * 24 = 1016).
std::vector<uint8_t> PartitionBlock(uint32_t res_blocks, const std::vector<std::pair<char, uint32_t>>& rows,
                                    uint32_t count_override = 0) {
    std::vector<uint8_t> b(1024, 0);
    Put32(&b[0], res_blocks);
    // A non-zero override makes the announced count disagree with the rows really written, which
    // the refusal test needs. Zero means no override, so the true number of rows goes out.
    Put32(&b[4], count_override ? count_override : uint32_t(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        uint8_t* r = &b[8 + 24 * i];
        r[0] = uint8_t(rows[i].first);
        // The first row gets zone type 0 and later rows get 1; the first test reads this byte back
        // as zone_type of row 1.
        r[3] = uint8_t(i ? 1 : 0);
        Put32(r + 4, rows[i].second);
        Put32(r + 16, 0x0B);
    }
    return b;
}

// All cases run in order on one device, and the settings and content are read only after the loop,
// so they show the accumulated effect of the whole sequence. A new case that sends an already used
// code with other parameters can change the values expected below.
TEST(DeviceProducer, EveryAnswerHasTheAskedLengthFollowedByOneWholeStatusBlock) {
    EmulatedDevice d(ProducerConfig());
    std::vector<uint8_t> format(20, 0);
    format[4] = 'B';
    // A little-endian count of two, followed by that many drive letters.
    std::vector<uint8_t> mount = {2, 0, 0, 0, 'A', 'B'};
    struct Case {
        uint8_t code;
        uint32_t p1, p2;
        std::vector<uint8_t> out;
        uint32_t in;
    } cases[] = {
        {0x02, 0x11111111, 0x22222222, {}, 0}, {0x03, 0x00010000, 0, {}, 0}, {0x6F, 1, 0, {}, 0},
        {0x04, 0xFF, 0xFF, {}, 8},             {0x32, 0xFF, 0xFF, {}, 4},    {0x05, 0, 0, Bytes(32, 1), 0},
        {0x31, 0, 0, Bytes(60, 2), 0},         {0x07, 5, 0, {}, 0},          {0x08, 1, 2, {}, 0},
        {0x70, 4096, 0, {}, 0},                {0x09, 0, 0, PartitionBlock(4, {{'A', 16}, {'B', 32}}), 0},
        {0x0A, 0, 0, format, 0},               {0x0B, 0, 0, mount, 0},       {0x20, 0, 0, Bytes(8, 3), 0},
        {0x68, 0, 0, Bytes(24, 4), 0},         {0x69, 0, 0, Bytes(3, 5), 0}, {0x27, 0, 0, {}, 512},
        {0x33, 0, 0, {}, 4},                   {0x64, 0, 0, {}, 4},          {0x66, 0, 0, {}, 4},
        {0x67, 2, 0, {}, 0},                   {0x6E, 0, 0, {}, 116},        {0x6E, 0, 0, {}, 12},
        {0x7E, 0, 0, {}, 40},                  {0x22, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        BulkResult r = BulkCommand(d, c.code, c.p1, c.p2, c.out, c.in);
        ASSERT_TRUE(r.sent) << std::hex << int(c.code);
        EXPECT_EQ(r.data.size(), c.in) << std::hex << int(c.code);
        // This also catches a data phase of the wrong length, because BulkCommand cuts the answer
        // at the asked length. If 8 bytes are asked and the device sends only 4 before its status,
        // data takes 4 status bytes and still has size 8, but status is left with 9.
        EXPECT_EQ(r.status.size(), 13u) << std::hex << int(c.code);
        EXPECT_TRUE(r.ok()) << std::hex << int(c.code);
    }
    ProducerSettings s = d.Settings();
    EXPECT_EQ(s.handshake1, 0x11111111u);
    EXPECT_EQ(s.mode_word, 0x00010000u);
    EXPECT_EQ(s.erase_mode, 1u);
    EXPECT_EQ(s.nand_param, Bytes(32, 1));
    EXPECT_EQ(s.spi_param, Bytes(60, 2));
    EXPECT_EQ(s.sec_area_value, 5u);
    EXPECT_EQ(s.resv_p2, 2u);
    ASSERT_EQ(s.gpios.size(), 1u);
    EXPECT_EQ(s.burned_param, Bytes(24, 4));
    EXPECT_EQ(s.chip_select, Bytes(3, 5));
    EXPECT_EQ(s.announced_channel, 2u);
    EXPECT_TRUE(s.closed);
    DeviceContent content = d.Content();
    ASSERT_EQ(content.partitions.rows.size(), 2u);
    EXPECT_EQ(content.partitions.res_blocks, 4u);
    EXPECT_EQ(content.partitions.rows[1].letter, 'B');
    EXPECT_EQ(content.partitions.rows[1].size_mb, 32u);
    EXPECT_EQ(content.partitions.rows[1].zone_type, 1);
    EXPECT_EQ(content.mounted, (std::vector<char>{'A', 'B'}));
    EXPECT_EQ(content.formats.count('B'), 1u);
}

TEST(DeviceProducer, DriveListAndMediumDescriptionFollowTheTables) {
    DeviceConfig config = ProducerConfig();
    // Chosen so that derived values are easy to follow: 2 * 2 gives the 4 planes expected below,
    // and 4096-byte pages give 256 pages per MB.
    config.nand = NandGeometry{2, 2, 100, 128, 4096, 224};
    config.first_fs_block = 40;
    EmulatedDevice d(config);
    ASSERT_TRUE(BulkCommand(d, 0x09, 0, 0, PartitionBlock(0, {{'A', 16}, {'C', 200}})).ok());
    // Each drive's size in pages of the medium: 4096-byte NAND pages here, 512-byte sectors on SD.
    BulkResult list = BulkCommand(d, 0x27, 0, 0, {}, 512);
    ASSERT_TRUE(list.ok());
    // The list is a 32-bit count followed by 16-byte entries, each with its letter at +0 and its
    // size at +4. The second entry starts at 4 + 16 = 20 and has its size at 24.
    EXPECT_EQ(Get32(&list.data[0]), 2u);
    EXPECT_EQ(list.data[4], 'A');
    // 16 MB is 16777216 bytes, and divided by 4096 that makes 4096 pages, or 16 * 256.
    EXPECT_EQ(Get32(&list.data[8]), 16u * 256);
    EXPECT_EQ(list.data[4 + 16], 'C');
    EXPECT_EQ(Get32(&list.data[4 + 16 + 4]), 200u * 256);

    BulkResult nand = BulkCommand(d, 0x6E, 0, 0, {}, 112 + 4);
    ASSERT_TRUE(nand.ok());
    // The first four bytes hold the first file system block, so the 112-byte geometry record
    // starts after them.
    const uint8_t* nf = &nand.data[4];
    EXPECT_EQ(Get32(&nand.data[0]), 40u);
    EXPECT_EQ(Get32(nf + 8), 4u);      // PlaneCnt
    EXPECT_EQ(Get32(nf + 12), 2u);     // PlanePerChip
    EXPECT_EQ(Get32(nf + 16), 100u);   // BlockPerPlane
    EXPECT_EQ(Get32(nf + 20), 128u);   // PagePerBlock
    EXPECT_EQ(Get32(nf + 24), 1u);     // SecPerPage
    EXPECT_EQ(Get32(nf + 28), 4096u);  // BytePerSec

    // Only the medium changes here. The partitions written earlier stay, and the second drive list
    // must report the same megabytes in the other unit.
    ASSERT_TRUE(BulkCommand(d, 0x03, 2, 0).ok());  // SD
    BulkResult sd = BulkCommand(d, 0x6E, 0, 0, {}, 8 + 4);
    ASSERT_TRUE(sd.ok());
    EXPECT_EQ(Get32(&sd.data[0]), config.first_fs_sector);
    EXPECT_EQ(Get32(&sd.data[4]), *config.sd_sectors);
    EXPECT_EQ(Get32(&sd.data[8]), 512u);
    list = BulkCommand(d, 0x27, 0, 0, {}, 512);
    ASSERT_TRUE(list.ok());
    // With 512-byte sectors one MB is 2048 units, so the 16 MB drive now reads 32768 instead of
    // 4096.
    EXPECT_EQ(Get32(&list.data[8]), 16u * 2048);
    EXPECT_EQ(Get32(&list.data[4 + 16 + 4]), 200u * 2048);
}

// Each bad record must still be answered by a whole status block, with a zero in byte 12 as the
// failure mark. The 27-row case tests the count itself: 27 rows would need 8 + 27 * 24 = 656
// bytes, which fit in the block, so size alone gives no reason to refuse it.
TEST(DeviceProducer, RefusedRecordsFailTheStatusButKeepTheFraming) {
    EmulatedDevice d(ProducerConfig());
    struct Case {
        uint8_t code;
        std::vector<uint8_t> out;
    } cases[] = {
        {0x09, PartitionBlock(0, {{'A', 1}}, 27)},  // more than 26 rows
        {0x09, std::vector<uint8_t>(1000, 0)},      // not 1024 bytes
        {0x05, Bytes(31, 0)},
        {0x0B, {27, 0, 0, 0}},
        {0x11, Bytes(16, 0)},                       // bin data without a start
        {0x55, {}},                                 // no such code
    };
    for (const Case& c : cases) {
        BulkResult r = BulkCommand(d, c.code, 0, 0, c.out);
        ASSERT_TRUE(r.sent);
        ASSERT_EQ(r.status.size(), 13u) << std::hex << int(c.code);
        EXPECT_EQ(r.status[12], 0) << std::hex << int(c.code);
    }
    // Neither refused partition block may leave rows behind, not even the one whose first row was
    // well formed.
    EXPECT_TRUE(d.Content().partitions.rows.empty());
}

TEST(DeviceProducer, CodesWithoutDataPhaseRefuseALength) {
    // Direction 0 in the code table (and 0x67, "2 with no data"): a command block that announces a
    // data length is not one of these commands. The device answers a failed status at once and the
    // command has no effect; the pipe stays in step for the next command.
    const uint8_t codes[] = {0x02, 0x03, 0x07, 0x08, 0x22, 0x67, 0x6F, 0x70};
    for (uint8_t code : codes) {
        SCOPED_TRACE(int(code));
        // A fresh device for each code keeps the flags checked below from being set by an earlier
        // code.
        EmulatedDevice d(ProducerConfig());
        // The block is sent by hand, announcing 4 bytes with no data phase. BulkCommand asked for
        // 4 bytes would count the first 4 status bytes as data and leave only 9 as status. The
        // parameter 3 is non-zero so that a command wrongly carried out shows up, for instance as
        // channel 3.
        std::vector<uint8_t> block = CommandBlock(code, 4, 3, 0);
        ASSERT_TRUE(d.BulkOut(block.data(), block.size()));
        std::vector<uint8_t> status = Drain(d);
        ASSERT_EQ(status.size(), 13u);
        EXPECT_EQ(status[12], 0);
        ProducerSettings s = d.Settings();
        EXPECT_FALSE(s.mode_set || s.erase_mode_set || s.sec_area_set || s.resv_area_set || s.closed);
        EXPECT_EQ(s.announced_channel, 0u);
        EXPECT_EQ(s.bin_resv_size, 0u);
        EXPECT_TRUE(BulkCommand(d, 0x02, 0, 0).ok());

        // The disk form: the request carries data, so it fails.
        DeviceConfig disk = ProducerConfig();
        disk.presence = Presence::Disk;
        disk.usb_type = 2;
        EmulatedDevice e(disk);
        uint8_t data[4] = {1, 2, 3, 4};
        // The disk form uses the same code with the top bit set, so 0x02 becomes 0x82. The
        // temporary CDB lives until the end of the full expression, long enough for the call to
        // read it.
        EXPECT_FALSE(e.Scsi(Cdb(code | 0x80, 3, 0).data(), false, data, 4));
        EXPECT_FALSE(e.Settings().mode_set);
        // The same request without data succeeds, which shows that the length caused the refusal
        // and not the code or its parameter.
        EXPECT_TRUE(e.Scsi(Cdb(code | 0x80, 3, 0).data(), false, nullptr, 0));
    }
}

// These two commands are answered by a departure instead of a status block, so ok() would be false
// even on success and the test checks sent with an empty status. After each one the test takes the
// departure and calls Arrived with the announced presence and USB type before it goes on.
TEST(DeviceProducer, HighSpeedSwitchAndResetSendNoStatusAndLeave) {
    EmulatedDevice d(ProducerConfig());
    ASSERT_TRUE(BulkCommand(d, 0x67, 6, 0).ok());
    BulkResult sw = BulkCommand(d, 0x01, 6, 0);
    EXPECT_TRUE(sw.sent);
    EXPECT_TRUE(sw.status.empty());
    Departure leave = d.TakeDeparture();
    ASSERT_TRUE(leave.leaving);
    EXPECT_EQ(leave.comes_back_as, Presence::BulkProducer);
    d.Arrived(leave.comes_back_as, leave.usb_type);
    BulkResult channel = BulkCommand(d, 0x64, 0, 0, {}, 4);
    ASSERT_TRUE(channel.ok());
    EXPECT_EQ(Get32(channel.data.data()), 6u);  // the announced channel survives the switch

    BulkResult reset = BulkCommand(d, 0x21, 0, 0);
    EXPECT_TRUE(reset.sent);
    EXPECT_TRUE(reset.status.empty());
    leave = d.TakeDeparture();
    ASSERT_TRUE(leave.leaving);
    EXPECT_EQ(leave.comes_back_as, Presence::Disk);
    d.Arrived(leave.comes_back_as, leave.usb_type);
    // The stage tells this return apart from the one after an eject: both come back as a disk, but
    // a reset lands in the boot ROM and an eject in the normal firmware.
    EXPECT_EQ(d.stage(), Stage::BootRom);
}

TEST(DeviceProducer, EjectLeavesAndComesBackAsTheNormalFirmwareDisk) {
    EmulatedDevice d(ProducerConfig());
    ASSERT_TRUE(BulkCommand(d, 0x22, 0, 0).ok());
    ASSERT_TRUE(d.Eject());
    Departure leave = d.TakeDeparture();
    ASSERT_TRUE(leave.leaving);
    EXPECT_TRUE(leave.comes_back);
    EXPECT_EQ(leave.comes_back_as, Presence::Disk);
    EXPECT_EQ(leave.usb_type, 2);
    EXPECT_FALSE(d.Eject());  // already off the bus
    d.Arrived(leave.comes_back_as, leave.usb_type);
    EXPECT_EQ(d.stage(), Stage::NormalFirmware);
}

// The status of the command itself succeeds even when its plan fails; the outcome appears only
// through polls with 0x66, where 0 is busy, 1 is done and 2 is failed. With busy = 3 three polls
// answer 0 and the fourth gives the verdict, while with busy = 0 the first poll already does.
TEST(DeviceProducer, ProgressPollsAnswerBusyAsConfiguredThenTheVerdict) {
    struct Case {
        uint8_t code;
        std::vector<uint8_t> out;
        uint32_t busy;
        bool fails;
    } cases[] = {
        {0x09, PartitionBlock(0, {{'A', 8}}), 3, false},
        {0x07, {}, 0, true},
        {0x18, std::vector<uint8_t>(277, 0), 2, true},
    };
    // The path field of the 277-byte file record starts at offset 16, so this gives the otherwise
    // zero record a one-letter name.
    cases[2].out[16] = 'x';
    for (const Case& c : cases) {
        EmulatedDevice d(ProducerConfig());
        d.SetProgress(c.code, ProgressPlan{c.busy, c.fails});
        ASSERT_TRUE(BulkCommand(d, c.code, 0, 0, c.out).ok());
        for (uint32_t i = 0; i < c.busy; ++i) {
            BulkResult poll = BulkCommand(d, 0x66, 0, 0, {}, 4);
            ASSERT_TRUE(poll.ok());
            EXPECT_EQ(poll.data[0], 0) << std::hex << int(c.code);
        }
        BulkResult poll = BulkCommand(d, 0x66, 0, 0, {}, 4);
        EXPECT_EQ(poll.data[0], c.fails ? 2 : 1) << std::hex << int(c.code);
    }
}

TEST(DeviceProducer, BinsAreStoredByNameAndReadBackInPieces) {
    EmulatedDevice d(ProducerConfig());
    // One byte more than 64 KiB, so both the download and the read-back need a second piece, and
    // that piece is a single byte.
    std::vector<uint8_t> file = Bytes(65537, 9);
    std::vector<uint8_t> header(28, 0);
    Put32(&header[0], uint32_t(file.size()));
    Put32(&header[4], 0x30001000);
    std::memcpy(&header[8], "KERNEL", 6);
    header[24] = 1;  // backup
    header[25] = 1;  // compare
    // The reserved size goes ahead of the header in its own command, and the stored bin is
    // expected to carry it as reserved_size.
    ASSERT_TRUE(BulkCommand(d, 0x70, 0x20000, 0).ok());
    ASSERT_TRUE(BulkCommand(d, 0x10, 0, 0, header).ok());
    ASSERT_TRUE(BulkCommand(d, 0x11, 0, 0, std::vector<uint8_t>(file.begin(), file.begin() + 65536)).ok());
    ASSERT_TRUE(BulkCommand(d, 0x11, 0, 0, std::vector<uint8_t>(file.begin() + 65536, file.end())).ok());
    ASSERT_TRUE(BulkCommand(d, 0x11, 0, 0).ok());  // end marker

    std::optional<StoredBin> bin = d.Bin("KERNEL");
    ASSERT_TRUE(bin);
    EXPECT_TRUE(bin->complete);
    EXPECT_EQ(bin->link_address, 0x30001000u);
    EXPECT_EQ(bin->backup, 1);
    EXPECT_EQ(bin->compare, 1);
    EXPECT_EQ(bin->update_self, 0);
    EXPECT_EQ(bin->reserved_size, 0x20000u);
    EXPECT_EQ(bin->bytes, file);

    EXPECT_EQ(BulkCommand(d, 0x1C, 0, 0, Name("NOPE", 16)).status[12], 0);
    // This selects the bin that the length query 0x2B and the reads with 0x1D then refer to.
    ASSERT_TRUE(BulkCommand(d, 0x1C, 0, 0, Name("KERNEL", 16)).ok());
    BulkResult length = BulkCommand(d, 0x2B, 0, 0, {}, 4);
    ASSERT_EQ(Get32(length.data.data()), 65537u);
    BulkResult first = BulkCommand(d, 0x1D, 0, 0, {}, 65536);
    // No offset is sent: the device continues where the previous read stopped, so this single byte
    // must be the one at 65536.
    BulkResult rest = BulkCommand(d, 0x1D, 0, 0, {}, 1);
    ASSERT_TRUE(first.ok() && rest.ok());
    EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), file.begin()));
    EXPECT_EQ(rest.data[0], file[65536]);

    // A chunk beyond the announced size fails.
    Put32(&header[0], 4);
    // Starts a new download under the same name with only 4 bytes announced, so the 5-byte chunk
    // that follows exceeds it.
    ASSERT_TRUE(BulkCommand(d, 0x10, 0, 0, header).ok());
    EXPECT_EQ(BulkCommand(d, 0x11, 0, 0, Bytes(5, 0)).status[12], 0);
}

TEST(DeviceProducer, BootAreaKeepsHeaderAndLoaderAndServesItsReadBack) {
    EmulatedDevice d(ProducerConfig());
    std::vector<uint8_t> boot = Bytes(42048, 4);
    std::vector<uint8_t> total(4);
    Put32(total.data(), uint32_t(boot.size()));
    ASSERT_TRUE(BulkCommand(d, 0x0C, 0, 0, total).ok());
    ASSERT_TRUE(BulkCommand(d, 0x0D, 0, 0, std::vector<uint8_t>(boot.begin(), boot.begin() + 2048)).ok());
    ASSERT_TRUE(BulkCommand(d, 0x0D, 0, 0, std::vector<uint8_t>(boot.begin() + 2048, boot.end())).ok());
    ASSERT_TRUE(BulkCommand(d, 0x0D, 0, 0).ok());
    BootArea area = d.Boot();
    EXPECT_TRUE(area.complete);
    EXPECT_EQ(area.bytes, boot);
    // The pieces are recorded as they were sent, 2048 + 40000 = 42048 bytes, and the empty end
    // marker adds no entry.
    EXPECT_EQ(area.piece_sizes, (std::vector<uint32_t>{2048, 40000}));

    ASSERT_TRUE(BulkCommand(d, 0x6B, 0, 0, Name("BOOTBIN", 16)).ok());
    BulkResult length = BulkCommand(d, 0x6D, 0, 0, {}, 4);
    ASSERT_EQ(Get32(length.data.data()), 42048u);
    BulkResult piece = BulkCommand(d, 0x6C, 0, 0, {}, 7168);
    ASSERT_TRUE(piece.ok());
    EXPECT_TRUE(std::equal(piece.data.begin(), piece.data.end(), boot.begin()));
}

// The first parameter selects the phase: 0 sends the record name and 1 moves the data for that
// name. The store is shared and outlives the first device, so a second device with the same serial
// must find the record, while one with another serial must not.
TEST(DeviceProducer, NamedRecordsOutliveTheDeviceObjectOfTheSameSerial) {
    auto store = std::make_shared<RecordStore>();
    std::string mac = "00:11:22:33:44:55";
    {
        EmulatedDevice first(ProducerConfig("SERIAL-A"), store);
        ASSERT_TRUE(BulkCommand(first, 0x2C, 0, 0, Name("MACADDR", 8)).ok());
        ASSERT_TRUE(BulkCommand(first, 0x2C, 1, 1, std::vector<uint8_t>(mac.begin(), mac.end())).ok());
        EXPECT_EQ(BulkCommand(first, 0x2C, 1, 0, Bytes(4, 0)).status[12], 0);  // data phase without a name
    }
    EmulatedDevice again(ProducerConfig("SERIAL-A"), store);
    ASSERT_TRUE(BulkCommand(again, 0x6A, 0, 0, Name("MACADDR", 8)).ok());
    BulkResult r = BulkCommand(again, 0x6A, 1, 0, {}, 512);
    ASSERT_TRUE(r.ok());
    // The answer fills the asked 512 bytes whatever the record's size; the real length, 17 for
    // this address string, is in the first four bytes.
    ASSERT_EQ(r.data.size(), 512u);
    ASSERT_EQ(Get32(r.data.data()), mac.size());
    EXPECT_EQ(std::string(r.data.begin() + 4, r.data.begin() + 4 + mac.size()), mac);
    EXPECT_EQ(again.Records().at("MACADDR").value, 1u);

    EmulatedDevice other(ProducerConfig("SERIAL-B"), store);
    ASSERT_TRUE(BulkCommand(other, 0x6A, 0, 0, Name("MACADDR", 8)).ok());
    BulkResult missing = BulkCommand(other, 0x6A, 1, 0, {}, 512);
    // A missing record still sends its full data phase and reports the failure only in the status,
    // so the host can read both in step.
    EXPECT_EQ(missing.data.size(), 512u);
    ASSERT_EQ(missing.status.size(), 13u);
    EXPECT_EQ(missing.status[12], 0);
}

TEST(DeviceProducer, FilesFoldersAndImagesAreKeptWithTheirHeaderFields) {
    EmulatedDevice d(ProducerConfig());
    std::vector<uint8_t> folder(277, 0);
    // Together these bits make the record a folder and carry the hidden flag, both checked below.
    // A folder has no data phase, so it must be complete after its header alone.
    Put32(&folder[4], 0x4000000 | 0x10000);
    Put32(&folder[8], 1234567);
    std::memcpy(&folder[16], "A:/data", 7);
    ASSERT_TRUE(BulkCommand(d, 0x18, 0, 0, folder).ok());
    std::vector<uint8_t> file(277, 0);
    Put32(&file[0], 5);
    Put32(&file[4], 0x40000);
    file[12] = 1;
    std::memcpy(&file[16], "A:/data/x.txt", 13);
    ASSERT_TRUE(BulkCommand(d, 0x18, 0, 0, file).ok());
    ASSERT_TRUE(BulkCommand(d, 0x19, 0, 0, {'h', 'e', 'l', 'l', 'o'}).ok());
    // An empty data command ends the file, as it does for the image below with 0x15.
    ASSERT_TRUE(BulkCommand(d, 0x19, 0, 0).ok());
    std::vector<uint8_t> image(8, 0);
    Put32(&image[0], 3);
    image[4] = 'C';
    ASSERT_TRUE(BulkCommand(d, 0x14, 0, 0, image).ok());
    ASSERT_TRUE(BulkCommand(d, 0x15, 0, 0, {1, 2, 3}).ok());
    ASSERT_TRUE(BulkCommand(d, 0x15, 0, 0).ok());

    DeviceContent c = d.Content();
    ASSERT_EQ(c.files.size(), 2u);
    // The references point into the local copy c, and at() throws when a path was not stored, so a
    // missing entry fails the test instead of being created.
    const StoredFile& dir = c.files.at("A:/data");
    EXPECT_TRUE(dir.folder());
    EXPECT_TRUE(dir.complete);
    EXPECT_EQ(dir.attributes & kFileAttrHidden, kFileAttrHidden);
    EXPECT_EQ(dir.time, 1234567u);
    const StoredFile& x = c.files.at("A:/data/x.txt");
    EXPECT_TRUE(x.complete);
    EXPECT_EQ(std::string(x.bytes.begin(), x.bytes.end()), "hello");
    EXPECT_EQ(x.attributes, kFileAttrReadOnly);
    EXPECT_EQ(x.compare, 1);
    EXPECT_EQ(c.images.at('C').bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(c.images.at('C').complete);
}

}  // namespace
