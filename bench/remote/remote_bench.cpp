// Benchmark: an image written through the flash translation layer and the remote medium adapter to an
// emulated NAND device that answers at once (dunvex and USBDunvex emulated, the device a removable
// disk whose producer runs). Prints MB/s beside the 40 MB/s a USB 2.0 bulk pipe carries in practice,
// and the device commands per MiB written. Asserts nothing.
//
// usage: remote_bench.exe [MiB]   (default 64)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bench_folder.h"
#include "dunvex.h"
#include "emulated_device.h"
#include "fwl.h"
#include "remote_medium.h"
#include "storage/mount/fs_mount.h"
#include "world.h"
#include "xbfs.h"

namespace {

// main sets up an emulated disk, attaches it to a dunvex channel and sleeps until OnBurn reports
// the end. OnBurn runs Burn, which takes three measurements in turn: low format, image write
// through the partition's medium, and raw page writes through the adapter. The phases share the
// trace in g_device: Commands reads and empties it, so a call closes one phase's count and opens
// the next. Failures inside Burn are printed and end it early, yet the wait in main still
// completes.
constexpr double kUsbBulkMBps = 40.0;
constexpr uint32_t kChunk = 64 * 1024;   // what the image writer hands the partition at a time

uint32_t g_mib = 64;
std::mutex g_lock;
std::condition_variable g_done;
bool g_ended = false;
std::shared_ptr<emu::EmulatedDevice> g_device;

uint32_t Rtos() { return 2; }
uint32_t NandMode() { return 0; }
uint32_t ChipType(uint32_t) { return 14; }
// Passed by address to RemoteMedium_SetBurnState, so it has static storage. Its 2 and 14 are
// repeated in Burn's T_DUNVEX_PARA; keep the two places in step.
const T_REMOTE_BURN_STATE kState = {Rtos, NandMode, ChipType};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Commands the device saw since the last look, by code.
std::map<int, uint64_t> Commands()
{
    // The map is ordered by command code, which gives the printed breakdown a stable ascending
    // order. Codes that did not occur have no entry.
    std::map<int, uint64_t> by;
    for (const emu::CommandTrace& t : g_device->Trace()) ++by[t.code];
    g_device->ClearTrace();
    return by;
}

uint64_t Total(const std::map<int, uint64_t>& by)
{
    uint64_t n = 0;
    for (const auto& [code, count] : by) n += count;
    return n;
}

void Burn(unsigned channel)
{
    T_DUNVEX_PARA para{30, 2, 14};
    TV_SetDunvexParam(&para);
    TV_SetMode(channel, T_MODE_CONTROL{0, 1});
    uint8_t wire[NANDFLASH_WIRE_SIZE] = {};
    uint32_t firstBlock = 0;
    // fNand_Set_Callback receives this local's address and the raw loops call through it, so it
    // must live until fNand_Free_BlockBuf at the end of Burn.
    T_NANDFLASH nand{};
    if (TV_GetMediumStruct(channel, wire, sizeof wire, &firstBlock) != 1 ||
        !RemoteNand_FromWire(wire, sizeof wire, &nand) || !fNand_Set_Callback(channel, &nand)) {
        std::printf("the device's NAND record was refused\n");
        return;
    }
    // PlaneCnt covers all chips together: with 2 planes per chip, 1,024 blocks per plane and
    // PlaneCnt 4, this gives 2,048 blocks per chip and 2 chips.
    const uint32_t perChip = nand.PlanePerChip * nand.BlockPerPlane;
    const uint32_t chips = nand.PlaneCnt / nand.PlanePerChip;
    // Result dropped on purpose: it empties the trace, so the commands spent on reading the NAND
    // record stay out of the format count.
    Commands();
    auto t0 = std::chrono::steady_clock::now();
    if (fNand_Get_BadBlockBuf(channel, perChip, chips, T_MODE_CONTROL{0, 1}) != 1 ||
        fNand_Get_FreeBlockBuf(channel, 0, perChip, chips, firstBlock) != 1) {
        std::printf("bitmap or spare cache failed\n");
        return;
    }
    T_PARTION_INFO row{};
    row.Disk_Name = 'C';
    // A quarter on top of the image, 80 for a 64 MiB image. main sizes the emulated chip with the
    // same sum, so change both together.
    row.Size = g_mib + g_mib / 4;
    row.flags = 1;
    uint8_t first = DRIVER_ID_NONE;
    uint32_t count = 0;
    if (CXBFS().LowFormat(&row, 1, 24, firstBlock, 0, &nand, &first, &count) != 1) {
        std::printf("low format failed\n");
        return;
    }
    const double formatSeconds = Seconds(t0);
    const uint64_t formatCommands = Total(Commands());

    T_DRIVER_REC rec{};
    FS_GetDriver(&rec, first);
    T_MEDIUM* part = rec.medium;
    std::vector<uint8_t> chunk(kChunk);
    uint32_t x = 12345;
    // Converts the chunk to the medium's own sector size: a SecBit of 9 gives 128 sectors per
    // chunk, 11 gives 32. Write addresses advance by this amount.
    const uint32_t sectors = kChunk >> part->SecBit;
    const uint32_t total = g_mib * 16;   // 64 KiB chunks
    t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (uint32_t i = 0; ok && i < total; ++i) {
        for (size_t k = 0; k < chunk.size(); k += 4) {
            // The generator state runs on from chunk to chunk, so successive chunks differ.
            // Filling happens inside the timed loop and is part of writeSeconds.
            x = x * 1103515245u + 12345u;
            std::memcpy(&chunk[k], &x, 4);
        }
        ok = part->Write(part, chunk.data(), i * sectors, sectors) == sectors;
    }
    // Flushed before the clock is read, so data still held back by the layer counts towards the
    // write time. A failed write skips the flush.
    ok = ok && part->Flush(part) == 1;
    const double writeSeconds = Seconds(t0);
    // Taken before UnMountNand, whose own commands would otherwise be charged to the image write.
    // The raw test empties the trace again before it measures.
    const std::map<int, uint64_t> writes = Commands();
    CXBFS().UnMountNand(first);

    // The adapter and the link alone: the same blocks erased and written page by page, and with
    // multi-page calls, as a driver of the layer form may make them.
    struct Raw {
        uint32_t Pages;
        double MBps;
        double CommandsPerMiB;
    };
    std::vector<Raw> raw;
    const uint32_t ppb = nand.PagePerBlock;
    // The raw area starts at firstBlock + 32 and the cap subtracts 64, so at least 32 blocks stay
    // untouched at the chip's end. With 64 pages of 2,048 bytes per block, 64 MiB asks for 512
    // blocks.
    const uint32_t blocks = std::min<uint32_t>(g_mib * 1048576u / (ppb * nand.BytePerSec), perChip - firstBlock - 64);
    std::vector<uint8_t> data((size_t)ppb * nand.BytePerSec, 0x5A), spares((size_t)ppb * 8, 0x3C);
    // Each size must divide the pages per block, or the last call of a block would run past its
    // end.
    for (uint32_t pages : {1u, 8u, 32u}) {
        // NAND pages must be erased before they are programmed again, so each pass begins with an
        // erase. It precedes both the trace reset and the clock, and so stays out of the figures.
        for (uint32_t b = 0; b < blocks; ++b) nand.LayerEraseBlocks(&nand, 0, 1, firstBlock + 32 + b);
        Commands();
        t0 = std::chrono::steady_clock::now();
        for (uint32_t b = 0; b < blocks; ++b)
            for (uint32_t p = 0; p < ppb; p += pages)
                nand.LayerWritePages(&nand, 0, 1, firstBlock + 32 + b, p, data.data(), spares.data(), 8, pages);
        const double seconds = Seconds(t0);
        const double mib = blocks * (double)ppb * nand.BytePerSec / 1048576.0;
        raw.push_back({pages, mib * 1048576.0 / 1e6 / seconds, Total(Commands()) / mib});
    }
    fNand_Free_BlockBuf(channel);

    // Converts MiB to decimal MB to match the bulk pipe figure: 64 MiB is 67.1 MB, so one second
    // of writing prints as 1.7 x.
    const double mbps = g_mib * 1048576.0 / 1e6 / writeSeconds;
    std::printf("remote medium: %u MiB image through the FTL and the adapter to an emulated NAND device\n", g_mib);
    std::printf("  low format + mount: %.2f s, %llu device commands\n", formatSeconds,
                (unsigned long long)formatCommands);
    std::printf("  write: %s, %.2f s, %.1f MB/s = %.1f x the %.0f MB/s of a USB 2.0 bulk pipe (target 10 x)\n",
                ok ? "complete" : "FAILED", writeSeconds, mbps, mbps / kUsbBulkMBps, kUsbBulkMBps);
    std::printf("  device commands per MiB written: %.1f (", Total(writes) / (double)g_mib);
    const char* sep = "";
    for (const auto& [code, n] : writes) {
        std::printf("%s0x%02X: %.1f", sep, code, n / (double)g_mib);
        sep = ", ";
    }
    std::printf(")\n");
    for (const Raw& r : raw)
        std::printf("  adapter alone, %2u page(s) per call: %.1f MB/s = %.1f x, %.1f device commands per MiB\n", r.Pages,
                    r.MBps, r.MBps / kUsbBulkMBps, r.CommandsPerMiB);
}

// The flag is set after Burn returns for whatever reason, including its early exits; otherwise
// main would wait for ever. The lock is taken after the burn, not held through it.
int OnBurn(unsigned int channel)
{
    Burn(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    g_ended = true;
    g_done.notify_all();
    return 1;
}

void OnProgress(unsigned int, unsigned int) {}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::EnterOwnFolder()) return 1;
    // Text that is not a number becomes 0 in atoi and is raised to 1. This must precede the device
    // set-up, which depends on g_mib.
    if (argc > 1) g_mib = (uint32_t)std::max(1, std::atoi(argv[1]));
    if (TV_Init(1, OnBurn, OnProgress) != 1 || Fwl_FsInit() != 0) {
        std::printf("initialisation failed\n");
        return 1;
    }
    RemoteMedium_SetBurnState(&kState);
    emu::World& world = emu::World::Instance();
    world.Reset();
    world.clock().SetScalePercent(1);
    const emu::HubId hub = world.AddController(0, 4);
    // Created before Plug, so the queue is in place when the arrival is announced.
    emu::NoticeQueue notices;

    emu::DeviceConfig config;
    config.presence = emu::Presence::Disk;
    config.usb_type = 2;
    config.stage = emu::Stage::Producer;
    config.platform = emu::PlatformKind::Rtos;
    // Room for the image, its reserve and the blocks before the first file-system block.
    config.nand->blocks_per_plane = ((g_mib + g_mib / 4) * 8 + 256 + 63) / 64 * 64;
    g_device = std::make_shared<emu::EmulatedDevice>(config);
    emu::DeviceSpec spec;
    spec.serial = config.serial;
    const emu::DeviceId id = world.AddDevice(g_device, spec);
    emu::Notice arrival;
    if (!world.Plug(id, hub, 1) || !notices.WaitFor(emu::NoticeKind::Arrival, id, 30000, &arrival)) {
        std::printf("the device did not arrive\n");
        return 1;
    }
    wchar_t path[] = L"?:";
    path[0] = arrival.drive_letter;
    if (TV_AttachUSB(path, USB_TYPE_DISK) == 0 || TV_Start() != 1) {
        std::printf("no channel took the device\n");
        return 1;
    }
    std::unique_lock<std::mutex> lock(g_lock);
    // The predicate covers a burn that finished before this wait began, as well as spurious
    // wake-ups.
    g_done.wait(lock, [] { return g_ended; });
    lock.unlock();
    world.Unplug(id);
    TV_DetachUSB(path, USB_TYPE_DISK);
    world.Reset();
    return 0;
}
