// The Win32 back end of the transport's device I/O seam, run under Wine: a named pipe stands in for a
// bulk device (a device that stays on the bus but stops answering is a pipe whose other end never
// writes), and the back end's own decisions (adapter buffers, buffered request lengths, eject answers,
// interface walks) as tables of cases.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "bulk_transport.h"
#include "device_io_win32.h"

namespace {

using namespace dunvex_wire;
using usbio::win32::BulkTimeoutMs;

// The server end of a pipe; the back end opens the client end as it opens a bulk device's interface path.
class PipeDevice {
public:
    PipeDevice() {
        name_ = L"\\\\.\\pipe\\halvane-bulk-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++count_);
        server_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr);
    }
    ~PipeDevice() { Hangup(); }
    bool ok() const { return server_ != INVALID_HANDLE_VALUE; }
    const std::wstring& name() const { return name_; }

    // What the host wrote, up to `length` bytes.
    std::vector<uint8_t> Take(uint32_t length) {
        std::vector<uint8_t> bytes(length);
        DWORD n = 0;
        if (!ReadFile(server_, bytes.data(), length, &n, nullptr)) n = 0;
        bytes.resize(n);
        return bytes;
    }
    void Answer(const std::vector<uint8_t>& bytes) {
        DWORD n = 0;
        WriteFile(server_, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    }
    // The device leaves: every request still pending on the host's end fails.
    void Hangup() {
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }

private:
    static inline int count_ = 0;
    std::wstring name_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
};

std::vector<uint8_t> GoodStatus(uint32_t result) {
    std::vector<uint8_t> status(kStatusBlockSize, 0);
    std::memcpy(&status[kStatusBlockResultOffset], &result, 4);
    status[kStatusBlockSuccessOffset] = 1;
    return status;
}

TEST(Win32Bulk, DeviceThatStopsAnsweringFailsItsTriesAndTheChannelGoesOn) {
    PipeDevice device;
    ASSERT_TRUE(device.ok()) << GetLastError();
    usbio::DeviceIo& io = usbio::Backend();
    const usbio::Handle handle = io.OpenInterface(device.name());
    ASSERT_NE(handle, usbio::kNoHandle) << GetLastError();
    BulkTimeoutMs() = 200;

    // A command whose status never comes: the three tries of the status read time out, each cancelled,
    // and the command fails instead of holding the channel's worker for good.
    T_USB_DUNVEX record = {};
    record.cmd = CMD_TEST_CONNECTION;
    auto silent = std::async(std::launch::async, [&] { return usbdunvex::CommitBulk(io, handle, 1, record); });
    if (silent.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "a read that nobody answers never ended";
        device.Hangup();  // lets the stuck read fail so that the program can end
        silent.wait();
        io.Close(handle);
        return;
    }
    EXPECT_FALSE(silent.get());
    EXPECT_EQ(device.Take(kCommandBlockSize).size(), kCommandBlockSize);

    // The device answers again: the next command on the same handle goes through, and nothing of the
    // cancelled reads swallowed its status.
    device.Answer(GoodStatus(0x1234));
    record.cmd = CMD_CLOSE;
    EXPECT_TRUE(usbdunvex::CommitBulk(io, handle, 1, record));
    EXPECT_EQ(record.result, 0x1234u);
    std::vector<uint8_t> block = device.Take(kCommandBlockSize);
    ASSERT_EQ(block.size(), kCommandBlockSize);
    EXPECT_EQ(block[kCommandBlockCodeOffset], CMD_CLOSE);

    // Raw reads: a piece that arrives late but within the time-out is read whole.
    auto late = std::async(std::launch::async, [&] {
        Sleep(50);
        device.Answer({1, 2, 3, 4, 5});
    });
    uint8_t bytes[5] = {};
    EXPECT_TRUE(usbdunvex::ReadAll(io, handle, bytes, sizeof bytes));
    EXPECT_EQ(bytes[4], 5);
    late.wait();

    BulkTimeoutMs() = usbio::win32::kBulkTimeoutMs;
    EXPECT_TRUE(io.Close(handle));
}

}  // namespace
