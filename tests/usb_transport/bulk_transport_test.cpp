// The bulk transport: boot-ROM packets, memory-read pieces, producer exchanges, status blocks, retries.
#include "transport_fixture.h"

namespace fake {
namespace {

using namespace dunvex_wire;

// Drives the bulk transport through its exported calls against a fake device that logs writes and
// reads and hands out queued replies. A test queues the device's answer, commits a record, then
// compares the returned count, the result word and the logged calls. Boot-ROM commands travel as
// packets of one size, while producer commands use a command block, optional data and, for most, a
// status block. BulkTest opens a type 1 device before each test and closes it afterwards, and
// ClearCalls separates the phases within a test.
class BulkTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        handle_ = OpenBulk(L"\\\\?\\usb#vid_1234&pid_0001#bulk", USB_TYPE_BULK1);
        ASSERT_NE(handle_, -1);
    }
    void TearDown() override { CloseBulk(handle_); }

    unsigned Commit(T_USB_DUNVEX& record) { return TV_CommitDunvex(handle_, &record); }

    // The value of a failed open, which TV_CommitDunvex refuses as well.
    int handle_ = -1;
};

TEST_F(BulkTest, BootRomPacketsAndReplies) {
    // Write register: one packet; a type 1 device sends no reply.
    auto record = Record(CMD_WRITE_REG, DIR_NONE, 0x08000010, 0x12345678);
    ASSERT_EQ(Commit(record), 1u);
    auto calls = Device().Calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].bytes.size(), kBootRomPacketSize);
    EXPECT_EQ(calls[0].bytes[kBootRomSubOffset], ROM_WRITE_REG);
    EXPECT_EQ(U32(calls[0].bytes, kBootRomAddressOffset), 0x08000010u);
    EXPECT_EQ(U32(calls[0].bytes, kBootRomValueOffset), 0x12345678u);

    // Download start and run: one packet each; download data: the bytes unchanged.
    Device().ClearCalls();
    std::vector<uint8_t> data(3000, 0x42);
    auto start = Record(CMD_DOWNLOAD_START, DIR_NONE, 0x30000000, 3000);
    auto piece = Record(CMD_DOWNLOAD_DATA, DIR_OUT, 0x30000000, 3000, data.data(), 3000);
    auto run = Record(CMD_RUN, DIR_NONE, 0x30000000, 3000);
    // A commit returns 1 on success and 0 on failure, so a sum of 3 means that all three went
    // through.
    ASSERT_EQ(Commit(start) + Commit(piece) + Commit(run), 3u);
    calls = Device().CallsOf(Kind::Write);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].bytes[kBootRomSubOffset], ROM_DOWNLOAD);
    EXPECT_EQ(U32(calls[0].bytes, kBootRomLengthOffset), 3000u);
    EXPECT_EQ(calls[1].bytes, data);
    EXPECT_EQ(calls[2].bytes[kBootRomSubOffset], ROM_RUN);
    EXPECT_EQ(U32(calls[2].bytes, kBootRomAddressOffset), 0x30000000u);
    // None of the three commands waits for an answer from the device.
    EXPECT_EQ(Device().CallsOf(Kind::Read).size(), 0u);

    // Read register: packet asking 64 bytes, then the 64-byte reply; result = its first word.
    Device().ClearCalls();
    std::vector<uint8_t> reply(64, 0);
    PutU32(reply.data(), 0xCAFEF00D);
    Device().QueueRead(reply);
    auto read = Record(CMD_READ_REG, DIR_NONE, 0x0800000C);
    ASSERT_EQ(Commit(read), 1u);
    EXPECT_EQ(read.result, 0xCAFEF00Du);
    calls = Device().Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes[kBootRomSubOffset], ROM_READ);
    EXPECT_EQ(U32(calls[0].bytes, kBootRomLengthOffset), 64u);
    EXPECT_EQ(calls[1].kind, Kind::Read);
    EXPECT_EQ(calls[1].length, 64u);

    // A reply shorter than asked fails.
    Device().QueueRead(Bytes(63, 1));
    // 63 of the 64 bytes arrive and nothing more is queued, so the missing byte makes the command
    // fail.
    EXPECT_EQ(Commit(read), 0u);
}

// Built on the base fixture because BulkTest would open a type 1 device.
TEST_F(TransportTest, OnlyType0AnswersAWriteRegister) {
    int handle = OpenBulk(L"\\\\?\\usb#type0", USB_TYPE_BULK0);
    // One reply serves two commits: the first takes it, and the second finds nothing to read.
    Device().QueueRead(Bytes(64, 0x11));
    auto record = Record(CMD_WRITE_REG, DIR_NONE, 0x10, 0x20);
    EXPECT_EQ(TV_CommitDunvex(handle, &record), 1u);
    auto reads = Device().CallsOf(Kind::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].length, 64u);
    // Without the reply the command fails.
    EXPECT_EQ(TV_CommitDunvex(handle, &record), 0u);
    CloseBulk(handle);
}

// A piece is 4096 bytes while that much is left. A shorter rest goes up to the next multiple of 64
// above it, even from an exact multiple: 64 asks for 128, and the 904 bytes left of 5000 ask for
// 960.
TEST_F(BulkTest, MemoryReadPieces) {
    struct Case {
        uint32_t length;
        std::vector<uint32_t> asked;
    };
    const Case cases[] = {
        {64, {128}}, {4096, {4096}}, {5000, {4096, 960}}, {8193, {4096, 4096, 64}}, {1, {64}}, {4095, {4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Device().ClearCalls();
        // Holds everything the device sends, including the padding beyond the wanted length. Its
        // bytes step by 7, so data shifted by a few bytes would not match.
        std::vector<uint8_t> device;
        for (uint32_t asked : c.asked)
            for (uint32_t i = 0; i < asked; ++i) device.push_back(uint8_t(device.size() * 7));
        Device().QueueRead(device);
        // The 16 extra bytes are a guard: with length 1 the device sends 64, and the other 63 must
        // not reach the caller's buffer.
        std::vector<uint8_t> buffer(c.length + 16, 0xEE);
        auto record = Record(CMD_READ_MEMORY, DIR_NONE, 0x40000000, 1, buffer.data(), c.length);
        ASSERT_EQ(Commit(record), 1u);

        auto packets = Device().CallsOf(Kind::Write);
        auto reads = Device().CallsOf(Kind::Read);
        ASSERT_EQ(packets.size(), c.asked.size());
        uint32_t address = 0x40000000;
        for (size_t i = 0; i < c.asked.size(); ++i) {
            EXPECT_EQ(packets[i].bytes[kBootRomSubOffset], ROM_READ);
            EXPECT_EQ(U32(packets[i].bytes, kBootRomAddressOffset), address);
            EXPECT_EQ(U32(packets[i].bytes, kBootRomLengthOffset), c.asked[i]);
            EXPECT_EQ(reads[i].length, c.asked[i]);
            // The address advances by the amount asked for, so the pieces join without gaps.
            address += c.asked[i];
        }
        // The first `length` bytes arrive; nothing beyond them is touched; the record keeps its length.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.length, device.begin()));
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.length, buffer.end()), Bytes(16, 0xEE));
        EXPECT_EQ(record.length, c.length);
    }
}

TEST_F(BulkTest, ProducerCommandBlockDataAndStatus) {
    // Direction 2: command block with the length, the data, then a status block with the result word.
    std::vector<uint8_t> data(300, 0x5C);
    std::vector<uint8_t> status(13, 0);
    // The status block has 13 bytes, with the result word at offset 8 and the success byte at
    // offset 12.
    PutU32(&status[8], 0x11223344);
    status[12] = 1;
    Device().QueueRead(status);
    auto out = Record(CMD_SET_NAND_PARAM, DIR_OUT, 5, 6, data.data(), 300);
    ASSERT_EQ(Commit(out), 1u);
    EXPECT_EQ(out.result, 0x11223344u);
    auto calls = Device().Calls();
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(calls[0].bytes.size(), kCommandBlockSize);
    EXPECT_EQ(U32(calls[0].bytes, kCommandBlockLengthOffset), 300u);
    EXPECT_EQ(calls[0].bytes[kCommandBlockCodeOffset], CMD_SET_NAND_PARAM);
    EXPECT_EQ(U32(calls[0].bytes, kCommandBlockParam1Offset), 5u);
    EXPECT_EQ(U32(calls[0].bytes, kCommandBlockParam2Offset), 6u);
    EXPECT_EQ(calls[1].bytes, data);
    EXPECT_EQ(calls[2].kind, Kind::Read);
    EXPECT_EQ(calls[2].length, kStatusBlockSize);

    // Direction 1: exactly the record's length is read before the status.
    Device().ClearCalls();
    // The data is queued ahead of the status, in the order in which the transport must read them.
    Device().QueueRead(Bytes(8, 0x77));
    Device().QueueRead(status);
    uint8_t id[8] = {};
    auto in = Record(CMD_GET_FLASH_ID, DIR_IN, 0, 0, id, 8);
    ASSERT_EQ(Commit(in), 1u);
    EXPECT_EQ(id[7], 0x77);
    auto reads = Device().CallsOf(Kind::Read);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].length, 8u);

    // Direction 0: length 0 in the block, no data phase.
    Device().ClearCalls();
    Device().QueueRead(status);
    auto none = Record(CMD_CLOSE, DIR_NONE);
    ASSERT_EQ(Commit(none), 1u);
    calls = Device().Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(U32(calls[0].bytes, kCommandBlockLengthOffset), 0u);
}

// A commit succeeds only if the block is complete and its success byte is nonzero; the result word
// is taken from a complete block even when the command failed.
TEST_F(BulkTest, StatusBlockRules) {
    struct Case {
        const char* name;
        std::vector<uint8_t> status;
        unsigned ok;
        uint32_t result;
    };
    std::vector<uint8_t> good(13, 0), failed(13, 0), shorter(12, 0);
    PutU32(&good[8], 9);
    // 0x80 shows that the success byte need not be exactly 1.
    good[12] = 0x80;
    PutU32(&failed[8], 0x55);
    // The word lies complete within the 12 bytes, yet the expected result is 0, so a short block
    // is rejected as a whole.
    PutU32(&shorter[8], 0x66);
    const Case cases[] = {
        {"success byte nonzero", good, 1, 9},
        {"success byte zero: fails, result kept", failed, 0, 0x55},
        {"12 bytes: fails, no result", shorter, 0, 0},
        {"nothing", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device().QueueRead(c.status);
        auto record = Record(CMD_TEST_CONNECTION, DIR_NONE, 1, 2);
        EXPECT_EQ(Commit(record), c.ok);
        EXPECT_EQ(record.result, c.result);
    }
}

TEST_F(BulkTest, NoStatusAfterHighSpeedSwitchAndReset) {
    for (uint8_t cmd : {uint8_t(CMD_SWITCH_HIGH_SPEED), uint8_t(CMD_RESET)}) {
        Device().ClearCalls();
        auto record = Record(cmd, DIR_NONE, 3);
        EXPECT_EQ(Commit(record), 1u);
        // No status block supplies a result here, so the transport reports 1 itself.
        EXPECT_EQ(record.result, 1u);
        EXPECT_EQ(Device().CallsOf(Kind::Read).size(), 0u);
        EXPECT_EQ(Device().CallsOf(Kind::Write).size(), 1u);
    }
}

TEST_F(BulkTest, ThreeTriesPerSystemCall) {
    std::vector<uint8_t> data(100, 1);
    auto record = Record(CMD_DOWNLOAD_DATA, DIR_OUT, 0, 100, data.data(), 100);

    Device().FailNextWrites(2);  // two failed tries, the third goes through
    EXPECT_EQ(Commit(record), 1u);
    EXPECT_EQ(Device().CallsOf(Kind::Write).size(), 3u);

    Device().ClearCalls();
    Device().FailNextWrites(3);  // three failed tries fail the transfer
    EXPECT_EQ(Commit(record), 0u);
    EXPECT_EQ(Device().CallsOf(Kind::Write).size(), 3u);

    // Partial transfers loop; the count of tries restarts after every call that moved bytes.
    Device().ClearCalls();
    Device().LimitWrites(30);
    Device().FailNextWrites(2);
    EXPECT_EQ(Commit(record), 1u);
    auto writes = Device().CallsOf(Kind::Write);
    // Two failed tries plus pieces of 30, 30, 30 and 10 bytes make six writes, and the last one
    // carries the remaining 10.
    ASSERT_EQ(writes.size(), 6u);
    EXPECT_EQ(writes[5].length, 10u);

    // A read that moves nothing is a failed try as well.
    Device().LimitWrites(0);
    Device().ClearCalls();
    Device().FailNextReads(2);
    // The reply stays queued through the two failed reads and is delivered to the third.
    Device().QueueRead(Bytes(64, 0));
    auto reg = Record(CMD_READ_REG, DIR_NONE, 4);
    EXPECT_EQ(Commit(reg), 1u);
    EXPECT_EQ(Device().CallsOf(Kind::Read).size(), 3u);
}

TEST_F(BulkTest, RecordWithoutBufferFails) {
    auto record = Record(CMD_BIN_DATA, DIR_OUT, 0, 0, nullptr, 512);
    EXPECT_EQ(Commit(record), 0u);
    auto read = Record(CMD_READ_MEMORY, DIR_NONE, 0, 0, nullptr, 64);
    EXPECT_EQ(Commit(read), 0u);
    // Both records are refused before anything is sent, so the device is not left waiting for data
    // that will not follow.
    EXPECT_TRUE(Device().Calls().empty());
    EXPECT_EQ(TV_CommitDunvex(handle_, nullptr), 0u);
    EXPECT_EQ(TV_CommitDunvex(-1, &record), 0u);
}

// The raw calls return the number of bytes moved, or 0 on failure.
TEST_F(BulkTest, RawDataExports) {
    std::vector<uint8_t> data(70, 3);
    EXPECT_EQ(TV_WriteData(handle_, data.data(), 70), 70u);
    // Three failures use up the tries, so raw writes have the same limit as commands.
    Device().FailNextWrites(3);
    EXPECT_EQ(TV_WriteData(handle_, data.data(), 70), 0u);
    Device().QueueRead(Bytes(70, 9));
    EXPECT_EQ(TV_ReadData(handle_, data.data(), 70), 70u);
    EXPECT_EQ(data[69], 9);
    // The queued reply is used up by now, so this read gets nothing.
    EXPECT_EQ(TV_ReadData(handle_, data.data(), 70), 0u);
    // This number did not come from OpenBulk, and an unknown handle moves no bytes.
    EXPECT_EQ(TV_ReadData(0x1234, data.data(), 70), 0u);
    EXPECT_EQ(TV_WriteData(0x1234, data.data(), 70), 0u);
}

}  // namespace
}  // namespace fake
