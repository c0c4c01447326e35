// Throughput of the transport's own work: command records through TV_CommitDunvex to a null device behind
// the device I/O seam, against memcpy of the same bytes in the same run. The null device takes every byte
// as a driver would, with one copy into its own buffer, and answers every read at once; so the ratio shows
// what the transport costs on top of moving the bytes once.
#include "bench_folder.h"
#include "device_io.h"
#include "usb_dunvex.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Replaces the device layer with an object that accepts everything, then times command records
// sent through the transport to it. Backend hands out that one object, so both the bulk and the
// disk handle opened in main end in the same NullDevice. Run sends a fixed volume in equal pieces
// over one handle and then has MemcpySeconds copy the same volume in the same piece size. The
// ratio it prints is therefore specific to that command, path and size.
constexpr wchar_t kPath[] = L"\\\\?\\usb#null";

class NullDevice final : public usbio::DeviceIo {
public:
    bool EnumerateInterfaces(int, std::vector<usbio::Interface>& out) override {
        // The same path is opened in main, so the enumerated interface and the requested one
        // agree.
        out.push_back({kPath, 1});
        return true;
    }
    usbio::Handle OpenInterface(const std::wstring&) override { return 4; }
    usbio::Handle OpenVolume(wchar_t, uint32_t*) override { return 8; }
    bool Read(usbio::Handle, void* buffer, uint32_t length, uint32_t* moved) override {
        std::memset(buffer, 1, length);  // a status block that reports success
        *moved = length;
        return true;
    }
    bool Write(usbio::Handle, const void* data, uint32_t length, uint32_t* moved) override {
        Take(data, length);
        *moved = length;
        return true;
    }
    bool ScsiPassThrough(usbio::Handle, usbio::ScsiRequest& request, uint32_t*) override {
        // The identify request is answered with the expected prefix, so the disk path can be
        // recognised as a dunvex device. Other reads succeed with their buffer left as it was;
        // writes go through Take, as on the bulk path.
        if (request.data_in && request.cdb[1] == dunvex_wire::kIdentifySub)
            std::memcpy(request.data, dunvex_wire::kIdentifyAnswerPrefix, dunvex_wire::kIdentifyAnswerPrefixSize);
        else if (!request.data_in)
            Take(request.data, request.length);
        return true;
    }
    bool Close(usbio::Handle) override { return true; }
    usbio::EjectResult Eject(uint32_t) override { return usbio::EjectResult::Ejected; }
    void* RegisterNotification(void*, int) override { return nullptr; }
    void Sleep(uint32_t) override {}

private:
    void Take(const void* data, uint32_t length) {
        // The buffer grows to the largest transfer and stays there, so later commands cost one
        // copy and no allocation. A zero length skips memcpy, whose pointers might be null then.
        if (length > sink_.size()) sink_.resize(length);
        if (length != 0) std::memcpy(sink_.data(), data, length);
    }
    std::vector<uint8_t> sink_;
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A volatile store must really be carried out, which keeps the compiler from dropping the copies
// whose result it reads.
volatile uint8_t g_sink;

double MemcpySeconds(uint32_t piece, uint64_t total) {
    std::vector<uint8_t> source(piece, 0x5A), target(piece);
    auto start = Clock::now();
    for (uint64_t done = 0; done < total; done += piece) {
        std::memcpy(target.data(), source.data(), piece);
        // Copy number n, from 0, flips a bit in byte n % piece: with 4,096-byte pieces, copy 4,096
        // is back at byte 0.
        source[done / piece % piece] ^= 1;  // keeps the copies from being folded together
        g_sink = target[piece - 1];
    }
    return Seconds(start);
}

void Run(const char* name, int handle, uint8_t cmd, uint32_t piece, uint64_t total) {
    std::vector<uint8_t> data(piece, 0xA5);
    T_USB_DUNVEX start = {};
    start.cmd = CMD_DOWNLOAD_START;
    start.param1 = 0x30000000;
    start.param2 = uint32_t(total);
    // The download data commands are preceded by one start record with the address and total size.
    // It is sent before the clock starts, and the total must fit in 32 bits; 512 MiB does.
    if (cmd == CMD_DOWNLOAD_DATA) TV_CommitDunvex(handle, &start);

    unsigned failures = 0;
    auto begin = Clock::now();
    for (uint64_t done = 0; done < total; done += piece) {
        // Built afresh and zeroed for each command, so nothing left in it by the previous commit
        // carries over. Building it is part of the measured time.
        T_USB_DUNVEX record = {};
        record.cmd = cmd;
        record.direction = DIR_OUT;
        record.param1 = 0x30000000;
        record.buffer = data.data();
        record.length = piece;
        // A failed command is counted and the run goes on; the count is printed beside the speed,
        // which is meaningful when it is 0.
        if (TV_CommitDunvex(handle, &record) != 1) ++failures;
    }
    double seconds = Seconds(begin);
    double copy = MemcpySeconds(piece, total);
    double mbs = double(total) / seconds / 1e6;
    double copy_mbs = double(total) / copy / 1e6;
    std::printf("%-38s %8.0f MB/s   memcpy %8.0f MB/s   ratio %.2f   (%llu commands, %u failed)\n", name, mbs,
                copy_mbs, mbs / copy_mbs, static_cast<unsigned long long>(total / piece), failures);
}

}  // namespace

namespace usbio {
// The static is constructed on the first call and shared by all later ones, so its buffer is
// common to both handles.
DeviceIo& Backend() {
    static NullDevice device;
    return device;
}
}  // namespace usbio

int main() {
    if (!bench::EnterOwnFolder()) return 1;
    // A writable copy, sized from kPath to include the terminating null.
    wchar_t path[sizeof kPath / sizeof kPath[0]];
    std::memcpy(path, kPath, sizeof kPath);
    int bulk = TV_OpenUSB(path, USB_TYPE_BULK1);
    wchar_t letter[] = L"Z:";
    int disk = TV_OpenUSB(letter, USB_TYPE_DISK);
    if (bulk == -1 || disk == -1) {
        std::printf("cannot open the null devices\n");
        return 1;
    }
    constexpr uint64_t kTotal = 2ull << 30;  // 2 GiB per run
    Run("producer data 64 KiB, bulk (0x11)", bulk, CMD_BIN_DATA, 65536, kTotal);
    Run("producer data 64 KiB, disk (0x91)", disk, CMD_BIN_DATA, 65536, kTotal);
    // A quarter of the volume in much smaller pieces still means more commands: 512 MiB / 4 KiB is
    // 131,072, against 32,768 for 2 GiB in 64 KiB pieces. Per-command cost weighs more here.
    Run("boot-ROM download 4 KiB, bulk (0x25)", bulk, CMD_DOWNLOAD_DATA, 4096, kTotal / 4);
    Run("boot-ROM download 4 KiB, disk (0x25)", disk, CMD_DOWNLOAD_DATA, 4096, kTotal / 4);
    TV_CloseUSB(disk);
    TV_CloseUSB(bulk);
    return 0;
}
