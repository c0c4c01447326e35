// The disk transport: identification, vendor command blocks over SCSI pass-through, download and read
// pieces, the running download address; TV_SendExSCSICommand.
#include "transport_fixture.h"

namespace fake {
namespace {

using namespace dunvex_wire;

// The vendor fields of one recorded command block as plain integers, so the tests can compare
// sub-command, flag and both operands by value.
struct Cdb {
    uint8_t sub, flag;
    uint32_t p1, p2;
};
// A wrong opcode only marks the test as failed; the fields are decoded all the same. The braces
// fill Cdb by position, so changing the member order there would swap values here without a
// compile error.
Cdb Decode(const Call& call) {
    EXPECT_EQ(call.scsi.cdb[0], kVendorCdbOpcode);
    return {call.scsi.cdb[kVendorCdbSubOffset], call.scsi.cdb[kVendorCdbFlagOffset],
            U32(call.scsi.cdb, kVendorCdbParam1Offset), U32(call.scsi.cdb, kVendorCdbParam2Offset)};
}

TEST_F(TransportTest, DiskIdentification) {
    size_t before = LogCount();
    // Three failed tries, then the answer: the handle is recorded for letter G (given in lower case).
    for (int i = 0; i < 3; ++i) Device().QueueScsi({false, 31, {}});
    Device().QueueScsi({true, 0, IdentificationAnswer()});
    wchar_t path[] = L"g:\\";
    int handle = TV_OpenUSB(path, USB_TYPE_DISK);
    ASSERT_NE(handle, -1);
    auto opens = Device().CallsOf(Kind::OpenVolume);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].device, L"volume G");
    auto requests = Device().CallsOf(Kind::Scsi);
    ASSERT_EQ(requests.size(), 4u);
    // Only the first of the four requests is compared. The expected block comes from the encoder
    // itself, so this shows that the open sends that block, not that the encoder's layout is
    // right.
    uint8_t identify[kVendorCdbSize];
    EncodeIdentifyCdb(identify);
    EXPECT_EQ(0, std::memcmp(requests[0].scsi.cdb, identify, kVendorCdbSize));
    EXPECT_TRUE(requests[0].scsi.data_in);
    EXPECT_FALSE(requests[0].scsi.buffered);
    EXPECT_EQ(requests[0].scsi.length, 64u);
    EXPECT_EQ(requests[0].scsi.timeout_seconds, 60u);
    // One pause for each failed try and none after the success. The fake records the pause in
    // length as milliseconds and returns at once, so the retries cost the test no time.
    auto sleeps = Device().CallsOf(Kind::Sleep);
    ASSERT_EQ(sleeps.size(), 3u);
    EXPECT_EQ(sleeps[0].length, 100u);
    EXPECT_EQ(NewLogMessages(before),
              (std::vector<std::string>{"CommitIoControl start!\n", "DeviceIoControl error: 31\n", "send error: 0\n",
                                        "DeviceIoControl error: 31\n", "send error: 1\n",
                                        "DeviceIoControl error: 31\n", "send error: 2\n",
                                        "compare the XEMBO ID IS correct\n"}));
    EXPECT_EQ(TV_CloseUSB(handle), 1u);

    // Ten failures: closed, -1.
    Device().Reset();
    // The script holds exactly ten failures. An eleventh try would find it empty and get the
    // fake's default success, so the count of ten requests pins the retry limit.
    for (int i = 0; i < 10; ++i) Device().QueueScsi({false, 5, {}});
    EXPECT_EQ(TV_OpenUSB(path, USB_TYPE_DISK), -1);
    EXPECT_EQ(Device().CallsOf(Kind::Scsi).size(), 10u);
    EXPECT_EQ(Device().CallsOf(Kind::Close).size(), 1u);
    // Reset leaves the fake's table of open handles alone, so a handle leaked by the first open of
    // this test would be counted here too.
    EXPECT_EQ(Device().OpenHandles(), 0u);

    // A wrong prefix: closed at once, no further try.
    Device().Reset();
    before = LogCount();
    // This request succeeds and only its content is wrong, so a mismatch, unlike a failed request,
    // ends the open after a single try.
    Device().QueueScsi({true, 0, IdentificationAnswer(false)});
    EXPECT_EQ(TV_OpenUSB(path, USB_TYPE_DISK), -1);
    EXPECT_EQ(Device().CallsOf(Kind::Scsi).size(), 1u);
    EXPECT_EQ(Device().OpenHandles(), 0u);
    EXPECT_EQ(NewLogMessages(before).back(), "compare the XEMBO ID IS ERROR\n");

    // The volume does not open.
    Device().Reset();
    before = LogCount();
    Device().RefuseVolumes(true, 5);
    EXPECT_EQ(TV_OpenUSB(path, USB_TYPE_DISK), -1);
    EXPECT_EQ(NewLogMessages(before), (std::vector<std::string>{"CreateFile failed\n", "CreateFile error: 5\n"}));
}

TEST_F(TransportTest, DiskNotALetterIsOpenedButNotUsable) {
    Device().QueueScsi({true, 0, IdentificationAnswer()});
    wchar_t path[] = L"1:";
    int handle = TV_OpenUSB(path, USB_TYPE_DISK);
    ASSERT_NE(handle, -1);
    // Drops the calls made by the open, so the empty list below proves that the command was
    // refused before it reached the device.
    Device().ClearCalls();
    auto record = Record(CMD_RUN, DIR_NONE, 0x100);
    EXPECT_EQ(TV_CommitDunvex(handle, &record), 0u);
    EXPECT_TRUE(Device().Calls().empty());
    EXPECT_EQ(TV_CloseUSB(handle), 1u);
    EXPECT_EQ(Device().OpenHandles(), 0u);
}

TEST_F(TransportTest, DiskDownloadPiecesFollowTheRunningAddress) {
    int handle = OpenDisk(L'H');
    ASSERT_NE(handle, -1);

    // 0x24 sends nothing and sets the address.
    auto start = Record(CMD_DOWNLOAD_START, DIR_NONE, 0x30000000, 9096);
    // Nothing is cleared before the check for no calls, so this relies on OpenDisk handing over an
    // empty call list.
    EXPECT_EQ(TV_CommitDunvex(handle, &start), 1u);
    EXPECT_TRUE(Device().Calls().empty());

    // 4096 bytes: one piece with 0x68.
    std::vector<uint8_t> data(5000);
    // The value wraps at 256 (i = 100 gives 300 & 0xFF = 44). Neighbouring bytes differ, so data
    // shifted by one byte would fail the comparisons.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
    auto first = Record(CMD_DOWNLOAD_DATA, DIR_OUT, 0x30000000, 9096, data.data(), 4096);
    EXPECT_EQ(TV_CommitDunvex(handle, &first), 1u);
    auto calls = Device().CallsOf(Kind::Scsi);
    ASSERT_EQ(calls.size(), 1u);
    Cdb cdb = Decode(calls[0]);
    EXPECT_EQ(cdb.sub, ROM_DOWNLOAD);
    EXPECT_EQ(cdb.p1, 0x30000000u);
    EXPECT_EQ(cdb.p2, 4096u);
    EXPECT_EQ(cdb.flag, kFlagFirstDownloadPiece);
    EXPECT_FALSE(calls[0].scsi.data_in);
    EXPECT_EQ(calls[0].scsi.timeout_seconds, 2u);
    EXPECT_EQ(calls[0].bytes, std::vector<uint8_t>(data.begin(), data.begin() + 4096));

    // 5000 bytes: 4096 with 0x68 at the advanced address, then 960 padded with 0xFF without the flag.
    Device().ClearCalls();
    // The record names 0x30000000 again, yet its first piece must go to 0x30000000 + 4096 =
    // 0x30001000. The address on the wire comes from the running address, not from the data
    // record.
    auto second = Record(CMD_DOWNLOAD_DATA, DIR_OUT, 0x30000000, 9096, data.data(), 5000);
    EXPECT_EQ(TV_CommitDunvex(handle, &second), 1u);
    calls = Device().CallsOf(Kind::Scsi);
    ASSERT_EQ(calls.size(), 2u);
    cdb = Decode(calls[0]);
    EXPECT_EQ(cdb.p1, 0x30001000u);
    EXPECT_EQ(cdb.p2, 4096u);
    EXPECT_EQ(cdb.flag, kFlagFirstDownloadPiece);
    cdb = Decode(calls[1]);
    EXPECT_EQ(cdb.p1, 0x30002000u);
    // The remainder is 5000 - 4096 = 904 bytes, rounded up to the next multiple of 64: 15 * 64 =
    // 960. The 56 bytes added are 0xFF.
    EXPECT_EQ(cdb.p2, 960u);
    EXPECT_EQ(cdb.flag, 0);
    std::vector<uint8_t> padded(data.begin() + 4096, data.end());
    padded.resize(960, 0xFF);
    EXPECT_EQ(calls[1].bytes, padded);

    // A remainder that is the only piece carries the flag; the address has advanced by 5000.
    Device().ClearCalls();
    auto third = Record(CMD_DOWNLOAD_DATA, DIR_OUT, 0x30000000, 9096, data.data(), 10);
    EXPECT_EQ(TV_CommitDunvex(handle, &third), 1u);
    calls = Device().CallsOf(Kind::Scsi);
    ASSERT_EQ(calls.size(), 1u);
    cdb = Decode(calls[0]);
    // The address moves by the bytes the caller gave, not by the padded size: 4096 + 5000 = 9096,
    // so the piece starts at 0x30002388. Counting the 56 padding bytes would leave a gap in the
    // image.
    EXPECT_EQ(cdb.p1, 0x30000000u + 4096 + 5000);
    EXPECT_EQ(cdb.p2, 64u);
    EXPECT_EQ(cdb.flag, kFlagFirstDownloadPiece);

    // A failed piece fails the record and leaves the address.
    Device().ClearCalls();
    Device().QueueScsi({false, 1167, {}});
    EXPECT_EQ(TV_CommitDunvex(handle, &first), 0u);
    // The third record had moved the address by its 10 bytes, not by the 64 sent. Had the failed
    // record moved it as well, this piece would start 4096 bytes higher.
    EXPECT_EQ(TV_CommitDunvex(handle, &third), 1u);
    EXPECT_EQ(Decode(Device().CallsOf(Kind::Scsi).back()).p1, 0x30000000u + 4096 + 5000 + 10);
    EXPECT_EQ(TV_CloseUSB(handle), 1u);
}

TEST_F(TransportTest, DiskBootRomAndProducerCommands) {
    int handle = OpenDisk(L'J');
    ASSERT_NE(handle, -1);

    // Memory read: 0x88 on every piece of a first read; remainder 64 asked as 128.
    std::vector<uint8_t> buffer(4096 + 64 + 8, 0xEE);
    // The 1 in param2 marks a first read and sets the flag on both pieces; the second commit below
    // clears it to 0 and the flag goes away.
    auto read = Record(CMD_READ_MEMORY, DIR_NONE, 0x20000000, 1, buffer.data(), 4096 + 64);
    EXPECT_EQ(TV_CommitDunvex(handle, &read), 1u);
    auto calls = Device().CallsOf(Kind::Scsi);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(Decode(calls[0]).flag, kFlagFirstRead);
    EXPECT_EQ(Decode(calls[1]).flag, kFlagFirstRead);
    EXPECT_EQ(calls[0].scsi.timeout_seconds, 2u);
    EXPECT_EQ(calls[1].scsi.timeout_seconds, 2u);
    EXPECT_EQ(Decode(calls[1]).p1, 0x20001000u);
    EXPECT_EQ(Decode(calls[1]).p2, 128u);
    EXPECT_TRUE(calls[1].scsi.data_in);
    EXPECT_EQ(calls[1].scsi.length, 128u);
    EXPECT_EQ(buffer[4096 + 63], 63);  // the fake answers bytes i & 0xFF
    // The device answered 128 bytes but the caller asked for 64 in this piece. The 0xEE filler
    // behind the requested range must survive, or the transport has written past the caller's
    // length.
    EXPECT_EQ(buffer[4096 + 64], 0xEE);
    Device().ClearCalls();
    read.param2 = 0;
    EXPECT_EQ(TV_CommitDunvex(handle, &read), 1u);
    EXPECT_EQ(Decode(Device().CallsOf(Kind::Scsi)[0]).flag, 0);

    // Write register, run, read register: sub-commands, operands and time-outs.
    struct Case {
        uint8_t cmd, sub;
        // p1 and p2 go into the record, wire_p2 is what the command block must carry. They can
        // differ: run is given 777 and sends 0, read register is given 0 and sends 64.
        uint32_t p1, p2, wire_p2, timeout, length;
        bool in;
    };
    const Case cases[] = {
        {CMD_WRITE_REG, ROM_WRITE_REG, 0x0800001C, 0xABCD, 0xABCD, 60, 0, false},
        {CMD_RUN, ROM_RUN, 0x30000000, 777, 0, 60, 0, false},
        {CMD_READ_REG, ROM_READ, 0x08000004, 0, 64, 1, 64, true},
    };
    for (const auto& c : cases) {
        Device().ClearCalls();
        auto record = Record(c.cmd, DIR_NONE, c.p1, c.p2);
        EXPECT_EQ(TV_CommitDunvex(handle, &record), 1u);
        // The list was cleared for this row, so entry 0 is this row's request. at() throws when
        // nothing was sent, which fails the test instead of reading past the end.
        auto call = Device().CallsOf(Kind::Scsi).at(0);
        Cdb cdb = Decode(call);
        EXPECT_EQ(cdb.sub, c.sub);
        EXPECT_EQ(cdb.p1, c.p1);
        EXPECT_EQ(cdb.p2, c.wire_p2);
        EXPECT_EQ(call.scsi.timeout_seconds, c.timeout);
        EXPECT_EQ(call.scsi.length, c.length);
        EXPECT_EQ(call.scsi.data_in, c.in);
        if (c.cmd == CMD_READ_REG) {
            // The fake answers 00 01 02 03 and so on; the first four bytes are taken with the
            // lowest byte first.
            EXPECT_EQ(record.result, 0x03020100u);
        }
    }

    // Producer codes: OR 0x80, an hour, data in for direction 1; direction 0 sends no data.
    Device().ClearCalls();
    uint8_t info[512];
    auto disk_info = Record(CMD_GET_DISK_INFO, DIR_IN, 4, 5, info, sizeof info);
    // A stale value that the commit must overwrite with 0.
    disk_info.result = 9;
    EXPECT_EQ(TV_CommitDunvex(handle, &disk_info), 1u);
    EXPECT_EQ(disk_info.result, 0u);
    // Byte 511 of the default answer is 511 & 0xFF = 0xFF, so the whole buffer was filled.
    EXPECT_EQ(info[511], 0xFF);
    uint8_t stray[4];
    // The record carries a buffer and a length of 4, but with no direction the request must go out
    // with length 0.
    auto mode = Record(CMD_SET_MODE, DIR_NONE, 7, 0, stray, sizeof stray);
    EXPECT_EQ(TV_CommitDunvex(handle, &mode), 1u);
    calls = Device().CallsOf(Kind::Scsi);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(Decode(calls[0]).sub, CMD_GET_DISK_INFO | 0x80);
    EXPECT_EQ(Decode(calls[0]).p1, 4u);
    EXPECT_EQ(Decode(calls[0]).p2, 5u);
    EXPECT_TRUE(calls[0].scsi.data_in);
    EXPECT_EQ(calls[0].scsi.length, 512u);
    EXPECT_EQ(calls[0].scsi.timeout_seconds, 3600u);
    EXPECT_EQ(Decode(calls[1]).sub, CMD_SET_MODE | 0x80);
    EXPECT_EQ(calls[1].scsi.length, 0u);
    EXPECT_EQ(mode.length, 4u);  // the record is not changed

    // A failed request fails the command and is logged.
    size_t before = LogCount();
    Device().QueueScsi({false, 55, {}});
    // The script holds one failure and a second try would succeed by default, so the 0 also shows
    // that the command is not repeated.
    EXPECT_EQ(TV_CommitDunvex(handle, &mode), 0u);
    EXPECT_EQ(NewLogMessages(before), std::vector<std::string>{"DeviceIoControl error: 55\n"});
    EXPECT_EQ(TV_CloseUSB(handle), 1u);
}

TEST_F(TransportTest, SendExScsiCommand) {
    const uint8_t payload[6] = {1, 2, 3, 4, 5, 6};
    // This handle was never opened. The fake answers SCSI requests without looking the handle up,
    // so the call tests only how the request is built.
    EXPECT_EQ(TV_SendExSCSICommand(0x300, 0xFE, payload, 5), 1u);
    auto calls = Device().CallsOf(Kind::Scsi);
    ASSERT_EQ(calls.size(), 1u);
    const auto& request = calls[0].scsi;
    EXPECT_EQ(calls[0].handle, 0x300);
    // The command byte, then the five payload bytes; the remaining ten bytes of the block must be
    // zero.
    const uint8_t expected[16] = {0xFE, 1, 2, 3, 4, 5};
    EXPECT_EQ(0, std::memcmp(request.cdb, expected, 16));
    EXPECT_TRUE(request.buffered);
    EXPECT_TRUE(request.data_in);
    EXPECT_EQ(request.length, 192u);
    EXPECT_EQ(request.sense_length, 32u);
    EXPECT_EQ(request.timeout_seconds, 2u);

    EXPECT_EQ(TV_SendExSCSICommand(0x300, 0xFE, payload, 0), 1u);
    EXPECT_EQ(TV_SendExSCSICommand(0x300, 0xFE, payload, 6), 0u);
    EXPECT_EQ(TV_SendExSCSICommand(0x300, 0xFE, nullptr, 1), 0u);
    EXPECT_EQ(TV_SendExSCSICommand(-1, 0xFE, payload, 1), 0u);
    // Only the calls with 5 and 0 payload bytes reached the device. Six bytes, a null payload with
    // a length, and handle -1 are refused before any request is made.
    EXPECT_EQ(Device().CallsOf(Kind::Scsi).size(), 2u);
    Device().QueueScsi({false, 1, {}});
    EXPECT_EQ(TV_SendExSCSICommand(0x300, 0xFE, payload, 1), 0u);
}

}  // namespace
}  // namespace fake
