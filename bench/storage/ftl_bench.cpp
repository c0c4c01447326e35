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

constexpr uint32_t kPage = 2048, kPpb = 64;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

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
        reserve.assign(zones, (uint16_t)(per2048 * ((perZone + 2047) / 2048) + 16));
    }
    void Open()
    {
        ftl = Nand_CreateMedium(&adapter.Driver, 0, blocks, reserve.data());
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
    double seq = (double)b.nand.total_counters().programs / (cap / 64 * 64);
    std::printf("write amplification, sequential fill of %u pages: %.3f (target <= 1.05)\n", cap, seq);
    b.Close();

    // Random 4 KiB overwrites over the whole used area, then over a hot tenth of it. A logical block
    // gets a log head of its own when it is overwritten, and only as many heads can exist as there are
    // spare blocks beyond the free floor that starts collection (zone - mapped - free > free): about
    // (zone - mapped) / 2 of them. A write that hits a logical block without a head costs a merge of a
    // whole block, so over N mapped logical blocks with H heads the amplification is about
    // (1 - H / N) x pages per block / pages per write + 1.
    struct Case {
        const char* what;
        uint32_t span;   // logical pages the writes fall in
    };
    for (int hot = 0; hot < 2; ++hot) {
        Bench r(1024);
        r.Open();
        const uint32_t used = r.ftl->Capacity * 9 / 10;
        for (uint32_t p = 0; p + 64 <= used; p += 64) r.ftl->Write(r.ftl, chunk.data(), p, 64);
        NftlZoneInfo info{};
        Nand_ZoneInfo(r.ftl, 0, &info);
        const Case c = hot ? Case{"a hot tenth of a 90 % full medium", used / 10} : Case{"a 90 % full medium", used};
        std::mt19937 rng(1);
        r.nand.ResetCounters();
        const uint32_t writes = used;   // one capacity's worth of 4 KiB writes
        for (uint32_t i = 0; i < writes / 2; ++i) {
            uint32_t page = (rng() % (c.span / 2)) * 2;
            r.ftl->Write(r.ftl, chunk.data(), page, 2);
        }
        emu::NandCounters n = r.nand.total_counters();
        double rnd = (double)n.programs / writes;
        double heads = (info.Blocks - info.Mapped) / 2.0;
        double logical = (double)c.span / kPpb;
        double bound = (heads >= logical ? 0.0 : (1.0 - heads / logical) * kPpb / 2.0) + 1.0;
        std::printf("write amplification, random 4 KiB overwrites on %s: %.3f (target <= 2.5); "
                    "%.3f erases per write; %u of %u blocks mapped, about %.0f log heads for %.0f logical blocks "
                    "written: one-head-per-block estimate %.1f\n",
                    c.what, rnd, (double)n.erases / (writes / 2), info.Mapped, info.Blocks, heads, logical, bound);
        r.Close();
    }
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

// Driver calls (each one device command exchange on a remote medium) per MiB: a sequential fill,
// then a second pass of 16-page overwrites in shuffled order that keeps collection busy.
void DriverCalls()
{
    for (uint32_t perCall : {1u, 0u}) {
        Bench b(1024);
        b.adapter.Driver.LayerPagesPerCall = perCall;
        b.Open();
        const uint32_t pages = b.ftl->Capacity / 64 * 64;
        std::vector<uint8_t> src(64 * kPage, 0x5A);
        for (uint32_t p = 0; p < pages; p += 64) b.ftl->Write(b.ftl, src.data(), p, 64);
        const double fillMiB = (double)pages * kPage / (1024.0 * 1024.0);
        const uint64_t fillWrites = b.adapter.WriteCalls, fillReads = b.adapter.ReadCalls;
        std::vector<uint32_t> order;
        for (uint32_t p = 0; p + 16 <= pages; p += 16) order.push_back(p);
        uint32_t x = 12345;
        for (size_t i = order.size(); i > 1; --i) {
            x = x * 1103515245u + 12345u;
            std::swap(order[i - 1], order[(x >> 8) % i]);
        }
        for (uint32_t p : order) b.ftl->Write(b.ftl, src.data(), p, 16);
        const double overMiB = (double)order.size() * 16 * kPage / (1024.0 * 1024.0);
        std::printf("driver calls per MiB, %s: sequential fill %.0f writes + %.0f reads; shuffled 32 KiB overwrites "
                    "%.0f writes + %.0f reads\n",
                    perCall == 1 ? "one page per call" : "up to 8 pages per call", fillWrites / fillMiB,
                    fillReads / fillMiB, (b.adapter.WriteCalls - fillWrites) / overMiB,
                    (b.adapter.ReadCalls - fillReads) / overMiB);
        b.Close();
    }
}

void Startup()
{
    Bench b(4096);
    b.Open();
    std::vector<uint8_t> chunk(64 * kPage, 0x11);
    for (uint32_t p = 0; p + 64 <= b.ftl->Capacity / 2; p += 64) b.ftl->Write(b.ftl, chunk.data(), p, 64);
    b.ftl->Flush(b.ftl);
    b.Close();
    b.nand.ResetCounters();
    auto t0 = Clock::now();
    b.Open();
    double snap = Seconds(t0);
    uint64_t snapReads = b.nand.total_counters().spare_reads;
    b.ftl->Write(b.ftl, chunk.data(), 0, 1);   // dirty: the next start scans
    emu::NandMedium chip = b.nand;
    b.Close();
    b.nand = chip;
    b.nand.ResetCounters();
    t0 = Clock::now();
    b.Open();
    double scan = Seconds(t0);
    uint64_t scanReads = b.nand.total_counters().spare_reads;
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
    DriverCalls();
    Startup();
    return 0;
}
