// The Win32 back end of the transport's device I/O seam, run under Wine: a named pipe stands in for a
// bulk device (a device that stays on the bus but stops answering is a pipe whose other end never
// writes), and the back end's own decisions (adapter buffers, buffered request lengths, eject answers,
// interface walks) as tables of cases.
#include <windows.h>
#include <cfgmgr32.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// A short bulk time-out for one test, the shipped one back afterwards.
struct ShortBulkTimeout {
    ShortBulkTimeout() { BulkTimeoutMs() = 200; }
    ~ShortBulkTimeout() { BulkTimeoutMs() = usbio::win32::kBulkTimeoutMs; }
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
    ShortBulkTimeout timeout;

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

    EXPECT_TRUE(io.Close(handle));
}

TEST(Win32Bulk, DeviceThatStopsTakingDataFailsTheWrite) {
    PipeDevice device;
    ASSERT_TRUE(device.ok()) << GetLastError();
    usbio::DeviceIo& io = usbio::Backend();
    const usbio::Handle handle = io.OpenInterface(device.name());
    ASSERT_NE(handle, usbio::kNoHandle) << GetLastError();
    ShortBulkTimeout timeout;
    // Far more than the pipe holds, and nobody reads it.
    std::vector<uint8_t> data(256 * 1024, 0x5A);
    auto write = std::async(std::launch::async,
                            [&] { return usbdunvex::WriteAll(io, handle, data.data(), uint32_t(data.size())); });
    if (write.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "a write that nobody takes never ended";
        device.Hangup();
        write.wait();
    } else {
        EXPECT_FALSE(write.get());
    }
    io.Close(handle);
}


namespace decisions {

using usbio::win32::AdapterLimits;
using usbio::win32::BufferPlan;
constexpr uint32_t kPage = 4096;

TEST(Win32PassThrough, BufferPlanFollowsTheAdapter) {
    const AdapterLimits usb_stick{1, 65536, 17};       // word alignment, 64 KiB, 17 pages
    const AdapterLimits dword{3, 65536, 17};
    const AdapterLimits sixteen_pages{0, 65536, 16};   // no alignment, 64 KiB only when page-aligned
    const AdapterLimits small{0, 2048, 0};
    const AdapterLimits unknown = usbio::win32::UnknownAdapterLimits(kPage);
    const AdapterLimits none{0, 0, 0};
    const struct {
        const char* name;
        AdapterLimits limits;
        uintptr_t address;
        uint32_t length;
        BufferPlan plan;
    } cases[] = {
        {"aligned piece", usb_stick, 0x10000, 4096, BufferPlan::AsIs},
        {"odd address, word mask", usb_stick, 0x10001, 64, BufferPlan::Bounce},
        {"stack reply at 4 bytes, dword mask", dword, 0x2FF24, 64, BufferPlan::AsIs},
        {"host buffer at 2 bytes, dword mask", dword, 0x2FF22, 4096, BufferPlan::Bounce},
        {"no data", dword, 0x3, 0, BufferPlan::AsIs},
        {"64 KiB page-aligned fits 16 pages", sixteen_pages, 0x20000, 65536, BufferPlan::AsIs},
        {"64 KiB off a page needs 17 pages", sixteen_pages, 0x20010, 65536, BufferPlan::Bounce},
        {"64 KiB + 1 needs 17 pages even aligned", AdapterLimits{0, 0, 16}, 0x20000, 65537, BufferPlan::Refuse},
        {"above the maximum transfer", usb_stick, 0x10000, 65537, BufferPlan::Refuse},
        {"4 KiB piece on a 2 KiB adapter", small, 0x10000, 4096, BufferPlan::Refuse},
        {"2 KiB on a 2 KiB adapter", small, 0x10000, 2048, BufferPlan::AsIs},
        {"unknown adapter, page-aligned", unknown, 0x7000, 4096, BufferPlan::AsIs},
        {"unknown adapter, stack buffer", unknown, 0x22FE40, 64, BufferPlan::Bounce},
        {"adapter with no limits", none, 0x22FE41, 65536, BufferPlan::AsIs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usbio::win32::PlanDirectBuffer(c.limits, c.address, c.length, kPage), c.plan) << c.name;
}

TEST(Win32PassThrough, BounceCarriesTheDataBothWays) {
    const AdapterLimits limits{kPage - 1, 65536, 17};  // page alignment: any heap buffer bounces
    std::vector<uint8_t> storage(5000 + 3);
    uint8_t* data = storage.data() + 3;  // never page-aligned
    for (uint32_t i = 0; i < 5000; ++i) data[i] = uint8_t(i * 7);
    uint32_t error = 0;

    // Data out: the adapter sees an aligned copy of exactly the caller's bytes.
    void* seen = nullptr;
    std::vector<uint8_t> sent;
    ASSERT_TRUE(usbio::win32::WithAdapterBuffer(limits, data, 5000, false,
                                                [&](void* buffer) {
                                                    seen = buffer;
                                                    sent.assign(static_cast<uint8_t*>(buffer),
                                                                static_cast<uint8_t*>(buffer) + 5000);
                                                    return true;
                                                },
                                                &error));
    EXPECT_NE(seen, data);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(seen) % kPage, 0u);
    EXPECT_EQ(sent, std::vector<uint8_t>(data, data + 5000));

    // Data in: what the adapter filled reaches the caller's buffer; a failed request leaves it alone.
    ASSERT_TRUE(usbio::win32::WithAdapterBuffer(limits, data, 5000, true,
                                                [&](void* buffer) {
                                                    std::memset(buffer, 0xC3, 5000);
                                                    return true;
                                                },
                                                &error));
    EXPECT_EQ(std::count(data, data + 5000, 0xC3), 5000);
    EXPECT_FALSE(usbio::win32::WithAdapterBuffer(limits, data, 5000, true,
                                                 [&](void* buffer) {
                                                     std::memset(buffer, 0x11, 5000);
                                                     return false;
                                                 },
                                                 &error));
    EXPECT_EQ(data[0], 0xC3);

    // Refused: the adapter is never asked.
    bool asked = false;
    EXPECT_FALSE(usbio::win32::WithAdapterBuffer(AdapterLimits{0, 4096, 0}, data, 5000, false,
                                                 [&](void*) { return asked = true; }, &error));
    EXPECT_FALSE(asked);
    EXPECT_EQ(error, uint32_t(ERROR_INVALID_PARAMETER));
}

TEST(Win32PassThrough, BufferedRequestCarriesItsOutgoingData) {
    const struct {
        bool data_in;
        uint32_t length;
        uint32_t in;
    } cases[] = {
        {true, 192, 44},    // the removable-disk switch: the header alone goes in
        {true, 0, 44},
        {false, 0, 80},
        {false, 5, 85},     // header, sense room and the data that follows at 80
        {false, 192, 272},
        {false, 193, 0},    // does not fit the request: refused, never cut
        {true, 193, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usbio::win32::BufferedInputLength(c.data_in, c.length), c.in) << c.data_in << " " << c.length;
}

TEST(Win32Eject, AnswersOfAnEjectRequest) {
    using usbio::EjectResult;
    const struct {
        CONFIGRET result;
        PNP_VETO_TYPE veto;
        EjectResult meaning;
    } cases[] = {
        {CR_SUCCESS, PNP_VetoTypeUnknown, EjectResult::Ejected},
        {CR_REMOVE_VETOED, PNP_VetoOutstandingOpen, EjectResult::Failed},
        {CR_SUCCESS, PNP_VetoPendingClose, EjectResult::Failed},
        {CR_FAILURE, PNP_VetoTypeUnknown, EjectResult::Failed},
        {CR_NO_SUCH_DEVNODE, PNP_VetoTypeUnknown, EjectResult::Gone},
        {CR_REMOVE_VETOED, PNP_VetoAlreadyRemoved, EjectResult::Gone},
        {CR_ACCESS_DENIED, PNP_VetoTypeUnknown, EjectResult::Denied},
        {CR_REMOVE_VETOED, PNP_VetoInsufficientRights, EjectResult::Denied},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usbio::win32::ClassifyEject(c.result, c.veto), c.meaning) << c.result << " " << c.veto;
}

TEST(Win32Enumeration, InterfaceGoneMeanwhileIsSkipped) {
    // Interfaces 0..3 exist; the detail of some fails (unplugged between the two calls).
    const struct {
        const char* name;
        std::vector<bool> detail_ok;
        bool end_is_clean;
        bool result;
        std::vector<uint32_t> kept;
    } cases[] = {
        {"all present", {true, true, true, true}, true, true, {0, 1, 2, 3}},
        {"second unplugged", {true, false, true, true}, true, true, {0, 2, 3}},
        {"all unplugged", {false, false, false, false}, true, true, {}},
        {"enumeration fails", {true, true, true, true}, false, false, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        std::vector<usbio::Interface> out;
        const bool result = usbio::win32::CollectInterfaces(
            [&](uint32_t index) { return index < c.detail_ok.size(); }, [&] { return c.end_is_clean; },
            [&](uint32_t index, usbio::Interface& found) {
                found.instance = index;
                return bool(c.detail_ok[index]);
            },
            out);
        EXPECT_EQ(result, c.result) << c.name;
        std::vector<uint32_t> kept;
        for (const auto& interface : out) kept.push_back(interface.instance);
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

}  // namespace decisions

}  // namespace
