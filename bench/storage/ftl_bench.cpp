// FTL figures: write amplification (NAND page programs per host page) of a sequential fill and of
// random 4 KiB overwrites on a 90 % full medium, host-side throughput on the RAM NAND beside memcpy
// of the same bytes, and start-up cost (spare reads per block, time per 1,000 blocks) from a
// snapshot and by scan. Prints, asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "nand_adapter.h"

using namespace ftltest;
using Clock = std::chrono::steady_clock;

namespace {

// Drives the translation layer directly on a NAND chip held in memory and derives the figures from
// the chip's own counters and a steady clock. Each measurement builds its own Bench, so the three
// do not affect one another. Open puts a translation medium on the chip and Close destroys that
// medium but keeps the chip's contents, which is what lets Startup open the same chip again.
// Counters are reset after the preparation of each counted phase, so they hold that phase alone.
constexpr uint32_t kPage = 2048, kPpb = 64;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// The adapter is attached to the nand member of the same object, so a Bench must stay where it was
// built: a copy's adapter would still refer to the first one's chip.
struct Bench {
    emu::NandMedium nand;
    NandAdapter adapter;
    uint32_t blocks;
    std::vector<uint16_t> reserve;
    T_MEDIUM* ftl = nullptr;
    explicit Bench(uint32_t b) : nand(Geometry(b, kPpb, kPage)), blocks(b)
    {
        InitLibrary();
        AttachNand(&adapter, &nand);
        nand.SetProgramCheck(emu::NandProgramCheck::Off);
        NandMtd_Format(&adapter.Driver, 0, b);
        uint16_t per2048 = 24;
        uint32_t zones, perZone;
        Nand_SplitZones(b, &zones, &perZone);
        // Spare blocks per zone: 24 for each started 2,048 blocks, plus 16. A zone of 1,024 blocks
        // gets 24 * 1 + 16 = 40; one of 4,096 gets 64.
        reserve.assign(zones, (uint16_t)(per2048 * ((perZone + 2047) / 2048) + 16));
    }
    void Open()
    {
        ftl = Nand_CreateMedium(&adapter.Driver, 0, blocks, reserve.data());
        // 1 << 11 is 2,048, equal to kPage, so sector numbers passed to Read and Write are page
        // numbers. The medium is new after each Open, so this is set again each time.
        ftl->SecBit = 11;
    }
    void Close()
    {
        ftl->Destroy(ftl);
        ftl = nullptr;
    }
};

void WriteAmplification()
{
    Bench b(1024);
    b.Open();
    const uint32_t cap = b.ftl->Capacity;
    std::vector<uint8_t> chunk(64 * kPage, 0x5A);
    b.nand.ResetCounters();
    for (uint32_t p = 0; p + 64 <= cap; p += 64) b.ftl->Write(b.ftl, chunk.data(), p, 64);
    // The loop leaves out a tail shorter than 64 pages, and the divisor is rounded down to match:
    // a capacity of 1,000 counts as 960.
    double seq = (double)b.nand.total_counters().programs / (cap / 64 * 64);
    std::printf("write amplification, sequential fill of %u pages: %.3f (target <= 1.05)\n", cap, seq);
    b.Close();

    Bench r(1024);
    r.Open();
    const uint32_t used = r.ftl->Capacity * 9 / 10;
    for (uint32_t p = 0; p + 64 <= used; p += 64) r.ftl->Write(r.ftl, chunk.data(), p, 64);
    std::mt19937 rng(1);
    // Reset after the fill, so the ratio covers the overwrites alone.
    r.nand.ResetCounters();
    const uint32_t writes = used;   // one capacity's worth of 4 KiB writes
    for (uint32_t i = 0; i < writes / 2; ++i) {
        // Picks an even page, so both pages of the write lie below used: with used = 1,001 the
        // highest start is 998. The fixed seed repeats the same sequence in each run.
        uint32_t page = (rng() % (used / 2)) * 2;
        r.ftl->Write(r.ftl, chunk.data(), page, 2);
    }
    double rnd = (double)r.nand.total_counters().programs / writes;
    std::printf("write amplification, random 4 KiB overwrites on a 90 %% full medium: %.3f (target <= 2.5)\n", rnd);
    r.Close();
}

void Throughput()
{
    Bench b(1024);
    b.Open();
    const uint32_t pages = b.ftl->Capacity / 64 * 64;
    std::vector<uint8_t> src(64 * kPage, 0xA5), dst(64 * kPage);
    auto t0 = Clock::now();
    for (uint32_t p = 0; p < pages; p += 64) b.ftl->Write(b.ftl, src.data(), p, 64);
    double ftlSeconds = Seconds(t0);
    t0 = Clock::now();
    for (uint32_t p = 0; p < pages; p += 64) std::memcpy(dst.data(), src.data(), src.size());
    double copySeconds = Seconds(t0);
    double mb = (double)pages * kPage / 1e6;
    std::printf("sequential write of %.0f MB: FTL on the RAM NAND %.1f MB/s, memcpy %.1f MB/s (target >= 1000 MB/s)\n", mb,
                mb / ftlSeconds, mb / (copySeconds > 0 ? copySeconds : 1e-9));
    t0 = Clock::now();
    for (uint32_t p = 0; p < pages; p += 64) b.ftl->Read(b.ftl, dst.data(), p, 64);
    std::printf("sequential read of %.0f MB: %.1f MB/s\n", mb, mb / Seconds(t0));
    b.Close();
}

void Startup()
{
    Bench b(4096);
    b.Open();
    std::vector<uint8_t> chunk(64 * kPage, 0x11);
    for (uint32_t p = 0; p + 64 <= b.ftl->Capacity / 2; p += 64) b.ftl->Write(b.ftl, chunk.data(), p, 64);
    // Flushed and closed in order, so that the next Open finds a snapshot to start from.
    b.ftl->Flush(b.ftl);
    b.Close();
    b.nand.ResetCounters();
    auto t0 = Clock::now();
    b.Open();
    double snap = Seconds(t0);
    uint64_t snapReads = b.nand.total_counters().spare_reads;
    b.ftl->Write(b.ftl, chunk.data(), 0, 1);   // dirty: the next start scans
    // The chip is copied while the medium is still open and put back after Close, which discards
    // whatever Close wrote. The next Open therefore meets the chip as a sudden power loss would
    // leave it. Restoring before Close would let Close alter it again.
    emu::NandMedium chip = b.nand;
    b.Close();
    b.nand = chip;
    // The restored copy brings its old counters along, so they are cleared here.
    b.nand.ResetCounters();
    t0 = Clock::now();
    b.Open();
    double scan = Seconds(t0);
    uint64_t scanReads = b.nand.total_counters().spare_reads;
    // Seconds become milliseconds, then are scaled to 1,000 blocks: 0.02 s for 4,096 blocks prints
    // as 4.88 ms.
    std::printf("start-up of %u blocks from a snapshot: %.3f spare reads per block, %.2f ms per 1,000 blocks\n", b.blocks,
                (double)snapReads / b.blocks, snap * 1000 * 1000 / b.blocks);
    std::printf("start-up of %u blocks by scan: %.3f spare reads per block, %.2f ms per 1,000 blocks\n", b.blocks,
                (double)scanReads / b.blocks, scan * 1000 * 1000 / b.blocks);
    b.Close();
}

}  // namespace

int main()
{
#ifdef __OPTIMIZE__
    std::printf("FTL benchmark (optimised build)\n");
#else
    std::printf("FTL benchmark (unoptimised build: times are not representative)\n");
#endif
    WriteAmplification();
    Throughput();
    Startup();
    return 0;
}
