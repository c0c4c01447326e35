// The same workload written through a driver that moves one page per call and through one that
// moves up to 8 leaves the same NAND: every page's data and spare bytes and every bad mark, also
// when programs fail (nothing left in the page, or a torn page) and the layer has to move data off
// the failing blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "nand_adapter.h"
#include "test_host.h"

using namespace ftltest;

namespace {

constexpr uint32_t kBlocks = 256, kPpb = 64, kPage = 2048;
constexpr uint16_t kReserve = 40;

struct Faults {
    const char* name;
    uint32_t programFailPpm;
    emu::NandProgramEffect effect;
    std::vector<emu::NandFault> targeted;
};

struct Outcome {
    emu::NandMedium nand{Geometry(kBlocks, kPpb, kPage)};
    uint64_t writeCalls = 0;
    uint64_t readCalls = 0;
    uint32_t badBlocks = 0;
    std::string dataError;
};

// Sequential fills, overwrites of short and long runs at random places (log form, index pages,
// chains that grow and get collected, writes into the old head of an open collection), then a
// clean close. Every page read back afterwards must hold its last version.
void RunWorkloadOn(uint32_t seed, const Faults& f, uint32_t pagesPerCall, Outcome* out)
{
    InitLibrary();
    NandAdapter adapter;
    AttachNand(&adapter, &out->nand);
    adapter.Driver.LayerPagesPerCall = pagesPerCall;
    NandMtd_Format(&adapter.Driver, 0, kBlocks);
    for (const emu::NandFault& t : f.targeted) out->nand.AddFault(t);
    emu::NandRandomFaults rf;
    rf.seed = seed;
    rf.program_fail_ppm = f.programFailPpm;
    rf.program_effect = f.effect;
    out->nand.SetRandomFaults(rf);

    std::vector<uint16_t> r = Reserve(kBlocks, kReserve);
    T_MEDIUM* ftl = Nand_CreateMedium(&adapter.Driver, 0, kBlocks, r.data());
    ASSERT_NE(ftl, nullptr) << "seed " << seed;
    ftl->SecBit = 11;
    const uint32_t pages = ftl->Capacity < 40 * kPpb ? ftl->Capacity : 40 * kPpb;
    std::vector<int64_t> model(pages, -1);
    std::mt19937 rng(seed);
    uint32_t version = 0;
    std::vector<uint8_t> buf;
    auto write = [&](uint32_t first, uint32_t count) {
        buf.resize((size_t)count * kPage);
        ++version;
        for (uint32_t i = 0; i < count; ++i) {
            auto d = Payload(kPage, first + i, version);
            std::memcpy(buf.data() + (size_t)i * kPage, d.data(), kPage);
        }
        uint32_t got = ftl->Write(ftl, buf.data(), first, count);
        for (uint32_t i = 0; i < got; ++i) model[first + i] = version;
    };
    for (uint32_t p = 0; p < pages; p += 48) write(p, pages - p < 48 ? pages - p : 48);
    for (uint32_t op = 0; op < 500; ++op) {
        uint32_t kind = rng() % 10;
        uint32_t count = kind < 5 ? 1 + rng() % 6 : kind < 8 ? 7 + rng() % 30 : 40 + rng() % 90;
        uint32_t first = rng() % (pages - count);
        write(first, count);
    }
    ftl->Flush(ftl);
    std::vector<uint8_t> page(kPage);
    for (uint32_t p = 0; p < pages && out->dataError.empty(); ++p) {
        if (ftl->Read(ftl, page.data(), p, 1) != 1 || PayloadVersion(page.data(), kPage, p) != model[p]) {
            out->dataError = "page " + std::to_string(p) + " does not hold version " + std::to_string(model[p]);
        }
    }
    ftl->Destroy(ftl);
    out->writeCalls = adapter.WriteCalls;
    out->readCalls = adapter.ReadCalls;
    for (uint32_t b = 0; b < kBlocks; ++b) out->badBlocks += out->nand.IsBad(b) ? 1 : 0;
}

// First difference between two arrays, or "".
std::string Differ(const emu::NandMedium& a, const emu::NandMedium& b)
{
    for (uint32_t blk = 0; blk < kBlocks; ++blk) {
        if (a.IsBad(blk) != b.IsBad(blk)) return "bad mark of block " + std::to_string(blk);
        for (uint32_t p = 0; p < kPpb; ++p) {
            if (a.RawPage(blk, p) != b.RawPage(blk, p)) {
                return "block " + std::to_string(blk) + " page " + std::to_string(p);
            }
        }
    }
    return "";
}

TEST(FtlRuns, MultiPageCallsLeaveTheSameNandAsOnePagePerCall)
{
    using E = emu::NandProgramEffect;
    const std::vector<Faults> cases = {
        {"no failures", 0, E::None, {}},
        {"failed programs leave the page erased", 800, E::None, {}},
        {"failed programs leave a torn page", 800, E::Partial, {}},
        {"a block whose later pages fail", 0, E::None,
         {{emu::NandFaultKind::ProgramFail, 30, 5, 1, 0, E::None},
          {emu::NandFaultKind::ProgramFail, 31, -1, 2, 3, E::Partial}}},
    };
    for (const Faults& f : cases) {
        for (uint32_t seed : {11u, 12u}) {
            SCOPED_TRACE(std::string(f.name) + ", seed " + std::to_string(seed));
            Outcome single, multi;
            RunWorkloadOn(seed, f, 1, &single);
            RunWorkloadOn(seed, f, 0, &multi);
            ASSERT_EQ(single.dataError, "");
            ASSERT_EQ(multi.dataError, "");
            EXPECT_EQ(Differ(single.nand, multi.nand), "");
            EXPECT_EQ(single.nand.total_counters().programs, multi.nand.total_counters().programs);
            // Failing programs retire blocks; without any the failure handling went untested.
            EXPECT_EQ(single.badBlocks > 0, f.programFailPpm > 0 || !f.targeted.empty());
            // The comparison means something only when runs really went in fewer calls.
            EXPECT_LT(multi.writeCalls * 3, single.writeCalls);
            EXPECT_LT(multi.readCalls, single.readCalls);
        }
    }
}

}  // namespace
