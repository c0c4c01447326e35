// A full device: every logical page written, then many times its capacity of random overwrites
// (hot and cold, random sizes and alignments) with reads matching throughout; then the same under
// program failures and worn reads until the spare blocks run out and writes come back short,
// after which every acknowledged page still reads back, also after a restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ftl_invariants.h"
#include "nand_adapter.h"
#include "test_host.h"

using namespace ftltest;

namespace {

// Must equal 1 << 11, the SecBit that Open sets, so that one sector of the medium is one page of
// the model.
constexpr uint32_t kPage = 2048;

// Couples the medium under test with a model of what it should hold. Write records what the medium
// acknowledged and Verify compares against it. The model outlives Close and Open, so a test can
// restart the device and check the same expectations. The chip must be formatted before the first
// Open.
struct Device {
    emu::NandMedium nand;
    NandAdapter adapter;
    T_MEDIUM* ftl = nullptr;
    uint32_t blocks;
    uint16_t reserve;
    // For each logical page, the version of the last acknowledged write, or -1 if it was never
    // written.
    std::vector<int64_t> model;
    uint32_t version = 0;

    Device(uint32_t b, uint32_t ppb, uint16_t r) : nand(Geometry(b, ppb, kPage)), blocks(b), reserve(r)
    {
        InitLibrary();
        AttachNand(&adapter, &nand);
    }
    // The body runs before the members are destroyed, so the medium is gone before the adapter and
    // chip it works through.
    ~Device() { Close(); }
    bool Open()
    {
        std::vector<uint16_t> rs = Reserve(blocks, reserve);
        ftl = Nand_CreateMedium(&adapter.Driver, 0, blocks, rs.data());
        if (ftl == nullptr) return false;
        ftl->SecBit = 11;
        // Only entries that are new get -1. A reopen with the same capacity changes nothing, which
        // is what carries the expected versions across a restart.
        model.resize(ftl->Capacity, -1);
        return true;
    }
    void Close()
    {
        if (ftl != nullptr) ftl->Destroy(ftl);
        ftl = nullptr;
    }
    // All pages of one call share a new version, and the model takes only those the medium reports
    // as written. If 8 pages at 100 return 5, pages 100 to 104 expect the new version and 105 to
    // 107 still expect their old ones. The range must lie within the capacity.
    uint32_t Write(uint32_t first, uint32_t count)
    {
        std::vector<uint8_t> data((size_t)count * kPage);
        ++version;
        for (uint32_t i = 0; i < count; ++i) {
            auto d = Payload(kPage, first + i, version);
            std::memcpy(&data[(size_t)i * kPage], d.data(), kPage);
        }
        uint32_t got = ftl->Write(ftl, data.data(), first, count);
        for (uint32_t i = 0; i < got; ++i) model[first + i] = version;
        return got;
    }
    // Returns an empty string when the pages match, otherwise a description of the first one that
    // differs.
    std::string Verify(uint32_t first, uint32_t count)
    {
        std::vector<uint8_t> data((size_t)count * kPage);
        uint32_t got = ftl->Read(ftl, data.data(), first, count);
        if (got != count) return "read of " + std::to_string(count) + " at " + std::to_string(first) + " gave " + std::to_string(got);
        for (uint32_t i = 0; i < count; ++i) {
            int64_t v = PayloadVersion(&data[(size_t)i * kPage], kPage, first + i);
            if (v != model[first + i]) {
                return "page " + std::to_string(first + i) + " holds " + std::to_string(v) + ", expected " +
                       std::to_string(model[first + i]);
            }
        }
        return "";
    }
    NftlZoneInfo Info()
    {
        NftlZoneInfo info{};
        Nand_ZoneInfo(ftl, 0, &info);
        return info;
    }
};

// Random overwrites of `volume` pages: most in a hot tenth, sizes 1..32 pages, any alignment.
std::string Overwrite(Device& d, std::mt19937& rng, uint64_t volume, bool stopWhenShort, uint32_t* shortWrites)
{
    const uint32_t cap = d.ftl->Capacity;
    uint64_t written = 0;
    uint32_t minFree = 0xFFFF;
    while (written < volume) {
        // One draw in eight allows up to 32 pages, the others up to 4, so small writes dominate.
        uint32_t n = 1 + rng() % (rng() % 8 == 0 ? 32 : 4);
        // Seven starts in ten fall in the first tenth of the medium. With 4096 pages that is pages
        // 0 to 408.
        uint32_t first = rng() % 10 < 7 ? rng() % (cap / 10) : rng() % cap;
        if (first + n > cap) n = cap - first;
        uint32_t got = d.Write(first, n);
        written += n;
        if (got != n) {
            if (shortWrites != nullptr) ++*shortWrites;
            // Where running out of spares is the expected end, a short write stops the run without
            // an error. The caller learns of it through the counter.
            if (stopWhenShort) return "";
            return "write of " + std::to_string(n) + " at " + std::to_string(first) + " gave " + std::to_string(got);
        }
        std::string e = d.Verify(first, n);
        if (!e.empty()) return e;
        uint32_t f = d.Info().Free;
        minFree = f < minFree ? f : minFree;
        // The floor applies only to runs without faults. Where blocks are being retired, a
        // shrinking free count is expected.
        if (!stopWhenShort && minFree < 2) return "free blocks fell below 2";
    }
    return "";
}

TEST(FtlDevice, FullDeviceTakesTenTimesItsCapacityOfOverwrites)
{
    const uint32_t seed = std::getenv("FTL_DEVICE_SEED") ? (uint32_t)std::strtoul(std::getenv("FTL_DEVICE_SEED"), nullptr, 10) : 11;
    const uint32_t times = std::getenv("FTL_DEVICE_TIMES") ? (uint32_t)std::strtoul(std::getenv("FTL_DEVICE_TIMES"), nullptr, 10) : 10;
    Device d(96, 64, 32);
    ASSERT_EQ(NandMtd_Format(&d.adapter.Driver, 0, 96), 0);
    ASSERT_TRUE(d.Open());
    const uint32_t cap = d.ftl->Capacity;
    // Fills in steps of 64 pages, which needs a capacity that is a multiple of 64.
    for (uint32_t p = 0; p < cap; p += 64) {
        ASSERT_EQ(d.Write(p, 64), 64u) << p;
    }
    ASSERT_EQ(d.Verify(0, cap), "");
    // Drops messages from the format and fill, so the log checks below cover only what follows.
    testhost::ClearLog();
    std::mt19937 rng(seed);
    std::string err = Overwrite(d, rng, (uint64_t)times * cap, false, nullptr);
    ASSERT_EQ(err, "") << "seed " << seed;
    ASSERT_EQ(d.Verify(0, cap), "") << "seed " << seed;
    EXPECT_FALSE(testhost::LogContains("no free block"));
    EXPECT_FALSE(testhost::LogContains("malloc Block fail"));
    EXPECT_EQ(CheckInvariants(d.ftl, d.nand), "");
    EXPECT_TRUE(d.nand.violations().empty());
    emu::NandCounters t = Totals(d.nand);
    // The extra one in times + 1 is the initial fill. The last overwrite may pass the target by up
    // to 31 pages, so the printed host count is a close figure rather than an exact one.
    std::printf("full device: %u pages, %llu NAND page programs for %llu host pages\n", cap,
                (unsigned long long)t.programs, (unsigned long long)(times + 1) * cap);
    ASSERT_EQ(d.ftl->Flush(d.ftl), 1u);
    d.Close();
    ASSERT_TRUE(d.Open());
    EXPECT_EQ(d.Verify(0, cap), "");
}

TEST(FtlDevice, FailuresAndWearUntilSparesRunOutKeepAcknowledgedData)
{
    const uint32_t seed = std::getenv("FTL_DEVICE_SEED") ? (uint32_t)std::strtoul(std::getenv("FTL_DEVICE_SEED"), nullptr, 10) : 5;
    Device d(96, 64, 24);
    ASSERT_EQ(NandMtd_Format(&d.adapter.Driver, 0, 96), 0);
    ASSERT_TRUE(d.Open());
    const uint32_t cap = d.ftl->Capacity;
    for (uint32_t p = 0; p < cap; p += 64) {
        ASSERT_EQ(d.Write(p, 64), 64u) << p;
    }
    emu::NandRandomFaults faults;
    faults.seed = seed;
    faults.program_fail_ppm = 20000;   // 2 %
    faults.worn_read_ppm = 2000;
    d.nand.SetRandomFaults(faults);
    std::mt19937 rng(seed);
    uint32_t shortWrites = 0;
    // Until writes come back short (retired blocks use up the spares), reads match what was acknowledged.
    std::string err = Overwrite(d, rng, 20ull * cap, true, &shortWrites);
    ASSERT_EQ(err, "") << "seed " << seed;
    NftlZoneInfo info = d.Info();
    std::printf("faults: %u bad blocks, %u short writes, %u lost pages\n", info.Bad, shortWrites, info.LostPages);
    EXPECT_GT(info.Bad, 0u);
    EXPECT_EQ(info.LostPages, 0u);   // worn and failed programs lose nothing; only unreadable pages would
    d.nand.SetRandomFaults(emu::NandRandomFaults{});
    ASSERT_EQ(d.Verify(0, cap), "") << "seed " << seed;
    // The copy is taken before Close because destroying the medium may write to the chip. Putting
    // it back afterwards discards those writes, while the adapter stays attached to the same nand
    // object.
    emu::NandMedium chip = d.nand;   // a restart without a flush
    d.Close();
    d.nand = chip;
    ASSERT_TRUE(d.Open());
    EXPECT_EQ(d.Verify(0, cap), "") << "seed " << seed;
    EXPECT_TRUE(d.nand.violations().empty());
}

}  // namespace
