// Raw medium access: single NAND pages (or SD sectors) with their spare bytes, erase, bad-block marks and
// the spare data of many blocks in batches. The device end of the storage stack's remote medium: each
// export sends the caller's 52-byte request unchanged, then moves the data the request's buffers name.
// Buffers are freed on every path (RAII).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "command_support.h"
#include "dunvex.h"
#include "dunvex_log.h"

namespace dunvex {

namespace {

constexpr uint32_t kRequestSize = sizeof(T_MEDIUM_RW_SECTOR_INFO);
constexpr uint32_t kSpareBatchBytes = 8192;  // the most one answer of 0x7F holds

// A buffer of a length computed from the caller's numbers: none when it would not fit 32 bits or memory.
std::unique_ptr<uint8_t[]> Allocate(uint64_t length) {
    if (length > 0xFFFFFFFFull) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(length ? length : 1)]);
}

// The request phase: the caller's request unchanged, with p2 (data length or nothing).
bool SendRequest(unsigned channel, const DeviceLease& lease, uint8_t cmd, uint32_t p2,
                 const T_MEDIUM_RW_SECTOR_INFO& request) {
    T_MEDIUM_RW_SECTOR_INFO copy = request;
    T_USB_DUNVEX record = MakeCommand(cmd, DIR_OUT, 0, p2, &copy, kRequestSize);
    return CommitOnChannel(channel, lease, record) == 1;
}

// The data phase of the two-command form: p1 = 1, p2 as given, `length` bytes in.
bool ReadAnswer(unsigned channel, const DeviceLease& lease, uint8_t cmd, uint32_t p2, uint8_t* buffer,
                uint32_t length) {
    T_USB_DUNVEX record = MakeCommand(cmd, DIR_IN, 1, p2, buffer, length);
    return CommitOnChannel(channel, lease, record) == 1;
}

// Copies count 32-bit words of an answer into the caller's words.
void CopyWords(const uint8_t* answer, uint32_t count, unsigned int* words) {
    for (uint32_t i = 0; i < count; ++i) words[i] = dunvex_wire::GetU32(answer + 4 * i);
}

// A request and the buffers it names, checked before anything is sent.
bool BuffersPresent(const T_MEDIUM_RW_SECTOR_INFO& request, uint32_t data_length) {
    return (data_length == 0 || request.data_addr != 0) && (request.spare_length == 0 || request.spare_addr != 0);
}

// The two-command exports with a fixed answer: request, then `words` 32-bit words into out.
unsigned RequestWords(unsigned channel, uint8_t cmd, const T_MEDIUM_RW_SECTOR_INFO* request, uint32_t p2,
                      unsigned int* out, uint32_t words) {
    if (!IsActiveChannel(channel) || request == nullptr || (out == nullptr && words != 0)) return 0;
    DeviceLease lease = AcquireDevice(channel);
    std::unique_ptr<uint8_t[]> answer = Allocate(4ull * words);
    if (!answer || !SendRequest(channel, lease, cmd, 0, *request)) return 0;
    if (!ReadAnswer(channel, lease, cmd, p2, answer.get(), 4 * words)) return 0;
    CopyWords(answer.get(), words, out);
    return 1;
}

}  // namespace

}  // namespace dunvex

using namespace dunvex;

DUNVEX_API unsigned int TV_MediumWriteSector(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                             unsigned int data_length, unsigned int* result) {
    if (!IsActiveChannel(channel)) {
        LogPrintf("nID > g_nBurnObject\r\n");
        return 0;
    }
    DeviceLease lease = AcquireDevice(channel);
    if (!lease) {
        LogPrintf("hHandle == INVALID_HANDLE_VALUE\r\n");
        return 0;
    }
    if (request == nullptr || result == nullptr || !BuffersPresent(*request, data_length)) return 0;
    const uint32_t spare = request->spare_length;
    std::unique_ptr<uint8_t[]> block = Allocate(uint64_t(kRequestSize) + spare);
    if (!block) {
        LogPrintf("NULL == write_buf\r\n");
        return 0;
    }
    std::memcpy(block.get(), request, kRequestSize);
    if (spare != 0) std::memcpy(block.get() + kRequestSize, MediumBufferAt(request->spare_addr), spare);

    uint8_t answer[4] = {};
    T_USB_DUNVEX head = MakeCommand(CMD_MEDIUM_WRITE_SECTOR, DIR_OUT, 0, data_length, block.get(), kRequestSize + spare);
    T_USB_DUNVEX data = MakeCommand(CMD_MEDIUM_WRITE_SECTOR, DIR_OUT, 1, 0, MediumBufferAt(request->data_addr),
                                    data_length);
    T_USB_DUNVEX tail = MakeCommand(CMD_MEDIUM_WRITE_SECTOR, DIR_IN, 2, 0, answer, sizeof answer);
    if (CommitOnChannel(channel, lease, head) != 1 || CommitOnChannel(channel, lease, data) != 1 ||
        CommitOnChannel(channel, lease, tail) != 1) {
        LogPrintf("TV_CommitDunvex fail\r\n");
        return 0;
    }
    *result = dunvex_wire::GetU32(answer);
    return 1;
}

DUNVEX_API unsigned int TV_MediumReadSector(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                            unsigned int data_length, unsigned int* result) {
    if (!IsActiveChannel(channel) || request == nullptr || result == nullptr) return 0;
    if (!BuffersPresent(*request, data_length)) return 0;
    DeviceLease lease = AcquireDevice(channel);
    const uint32_t spare = request->spare_length;
    const uint64_t length = uint64_t(data_length) + spare + 4;
    std::unique_ptr<uint8_t[]> answer = Allocate(length);
    if (!answer || !SendRequest(channel, lease, CMD_MEDIUM_READ_SECTOR, data_length, *request)) return 0;
    if (!ReadAnswer(channel, lease, CMD_MEDIUM_READ_SECTOR, 0, answer.get(), uint32_t(length))) return 0;
    if (data_length != 0) std::memcpy(MediumBufferAt(request->data_addr), answer.get(), data_length);
    if (spare != 0) std::memcpy(MediumBufferAt(request->spare_addr), answer.get() + data_length, spare);
    *result = dunvex_wire::GetU32(answer.get() + data_length + spare);
    return 1;
}

DUNVEX_API unsigned int TV_MediumReadFlag(unsigned int channel, unsigned char* spare, T_MEDIUM_RW_SECTOR_INFO* request,
                                          unsigned int spare_length, unsigned int* words, unsigned int word_count) {
    if (!IsActiveChannel(channel) || request == nullptr) return 0;
    if ((spare == nullptr && spare_length != 0) || (words == nullptr && word_count != 0)) return 0;
    DeviceLease lease = AcquireDevice(channel);
    const uint64_t length = uint64_t(spare_length) + 4ull * word_count;
    std::unique_ptr<uint8_t[]> answer = Allocate(length);
    if (!answer || !SendRequest(channel, lease, CMD_MEDIUM_READ_FLAG, 0, *request)) return 0;
    if (!ReadAnswer(channel, lease, CMD_MEDIUM_READ_FLAG, word_count, answer.get(), uint32_t(length))) return 0;
    if (spare_length != 0) std::memcpy(spare, answer.get(), spare_length);
    CopyWords(answer.get() + spare_length, word_count, words);
    return 1;
}

DUNVEX_API unsigned int TV_MediumEraseBlock(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                            unsigned int* results, unsigned int block_count) {
    return RequestWords(channel, CMD_MEDIUM_ERASE_BLOCK, request, block_count, results, block_count);
}

DUNVEX_API unsigned int TV_MediumSetBadBlock(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                             unsigned int* result) {
    return RequestWords(channel, CMD_MEDIUM_SET_BAD_BLOCK, request, 0, result, 1);
}

DUNVEX_API unsigned int TV_MediumIsBadBlock(unsigned int channel, T_MEDIUM_RW_SECTOR_INFO* request,
                                            unsigned int* result) {
    return RequestWords(channel, CMD_MEDIUM_IS_BAD_BLOCK, request, 0, result, 1);
}

DUNVEX_API unsigned int TV_Medium_Get_BadBlockBuf(unsigned int channel, unsigned char* buffer, unsigned int length) {
    if (!IsActiveChannel(channel) || (buffer == nullptr && length != 0)) return 0;
    T_USB_DUNVEX record = MakeCommand(CMD_MEDIUM_GET_BAD_BLOCK_BUF, DIR_IN, 0, 0, buffer, length);
    return CommitOnChannel(channel, record) == 1 ? 1 : 0;
}

// The spare bytes of page 0 of `count` blocks from the request's block on, in batches of
// 8192 / (n + 4) entries (n = the request's spare length; the spare_length argument is not used). The
// outputs are indexed by absolute block: entry i lands at spare + (block + i) * n and words + block + i,
// so both must have room for block + count entries. A spare length that leaves no entry per batch is
// refused before anything is sent.
DUNVEX_API unsigned int TV_Medium_Read_FreeBlockBuf(unsigned int channel, unsigned char* spare,
                                                    T_MEDIUM_RW_SECTOR_INFO* request, unsigned int spare_length,
                                                    unsigned int* words, unsigned int count) {
    (void)spare_length;
    if (!IsActiveChannel(channel) || request == nullptr) return 0;
    const uint32_t n = request->spare_length;
    const uint32_t per_batch = uint64_t(n) + 4 > kSpareBatchBytes ? 0 : kSpareBatchBytes / (n + 4);
    if (per_batch == 0) {
        LogPrintf("spare length %u leaves no entry per batch\r\n", unsigned(n));
        return 0;
    }
    if (count != 0 && ((spare == nullptr && n != 0) || words == nullptr)) return 0;
    const uint32_t batch_bytes = per_batch * (n + 4);
    std::unique_ptr<uint8_t[]> batch = Allocate(batch_bytes);
    if (!batch) return 0;
    DeviceLease lease = AcquireDevice(channel);
    if (!SendRequest(channel, lease, CMD_MEDIUM_READ_FREE_BLOCK_BUF, 0, *request)) return 0;
    for (uint32_t done = 0; done < count;) {
        const uint32_t m = std::min(per_batch, count - done);
        if (!ReadAnswer(channel, lease, CMD_MEDIUM_READ_FREE_BLOCK_BUF, m, batch.get(), batch_bytes)) return 0;
        const uint64_t entry = uint64_t(request->block) + done;
        if (n != 0) std::memcpy(spare + entry * n, batch.get(), size_t(m) * n);
        CopyWords(batch.get() + size_t(m) * n, m, words + entry);
        done += m;
    }
    return 1;
}
