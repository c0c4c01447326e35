// Program failures and wear on data blocks: a failed program in front of a full block, a head
// linked in front of a chain before its first page is written, a release whose index page fails,
// torn page-0 programs, a zone whose spare blocks are used up and one whose tables cannot be
// written. Every page is read back against the model of what was written, live and after
// restarts, and no page is ever programmed twice between erases.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ftl_invariants.h"
#include "ftl_rig.h"
#include "storage/ftl/nftl_zone.h"

using namespace ftltest;

namespace {

constexpr uint32_t kBlocks = 128, kPpb = 64, kPage = 2048;
constexpr uint16_t kReserve = 24;

// The rig's zone (one zone: the rigs have fewer than 8192 blocks), for setting up states.
T_NFTL_ZONE* ZoneOf(FtlRig& rig) { return ((T_NFTL_MEDIUM*)rig.ftl->Priv)->Zones; }

// The block of the last page programmed while `write` ran.
template <class F>
uint32_t BlockProgrammedBy(emu::NandMedium& nand, F write)
{
    nand.SetOperationLog(true);
    write();
    uint32_t block = UINT32_MAX;
    for (const emu::NandLogEntry& e : nand.operation_log()) {
        if (e.kind == emu::NandLogEntry::Program) block = e.block;
    }
    nand.SetOperationLog(false);
    return block;
}

TEST(FtlWear, ProgramFailureInFrontOfAFullBlockKeepsItsPages)
{
    const emu::NandProgramEffect effects[] = {emu::NandProgramEffect::None, emu::NandProgramEffect::Partial,
                                              emu::NandProgramEffect::Full};
    for (uint32_t headPages : {1u, 6u, 40u}) {
        for (emu::NandProgramEffect effect : effects) {
            for (bool flush : {false, true}) {
                SCOPED_TRACE("head of " + std::to_string(headPages) + " pages, effect " +
                             std::to_string((int)effect) + (flush ? ", flushed and cut" : ", clean restart"));
                FtlRig rig(kBlocks, kPpb, kPage, kReserve);
                ASSERT_TRUE(rig.Open());
                const uint32_t first = 5 * kPpb;
                ASSERT_EQ(rig.Write(first, kPpb), kPpb);
                uint32_t head = BlockProgrammedBy(rig.nand, [&] { ASSERT_EQ(rig.Write(first, headPages), headPages); });
                emu::NandFault f;
                f.kind = emu::NandFaultKind::ProgramFail;
                f.block = head;
                f.page = (int32_t)headPages;
                f.times = 1;
                f.effect = effect;
                rig.nand.AddFault(f);
                EXPECT_EQ(rig.Write(first + headPages), 1u);
                EXPECT_EQ(rig.Verify(), "");
                EXPECT_EQ(rig.Info().LostPages, 0u);
                if (flush) {
                    ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
                }
                ASSERT_TRUE(rig.Restart(flush));
                EXPECT_EQ(rig.Verify(), "");
                EXPECT_EQ(CheckInvariants(rig.ftl, rig.nand), "");
                EXPECT_TRUE(rig.nand.violations().empty());
            }
        }
    }
}

// Logical block L gets a chain of four blocks whose head still has room, so that writing it starts
// a collection; host writes then fill the collection's destination while pages above the
// collection's cursor still live in the old blocks, and the next host write is such a page. Where
// the collection's pace falls meanwhile depends on how many host pages the zone counted, which
// `phase` writes elsewhere shift (in some phases the collection ends first).
void WriteAheadOfAFullDestination(FtlRig& rig, uint32_t L, uint32_t phase)
{
    T_NFTL_ZONE* z = ZoneOf(rig);
    const uint32_t ppb = rig.ppb;
    rig.Write(L * ppb, ppb);
    for (uint32_t guard = 0; NandMtd_FindCollection(z, L) == nullptr && guard < 4 * ppb; ++guard) {
        rig.Write(L * ppb + 1);
    }
    ASSERT_NE(NandMtd_FindCollection(z, L), nullptr);
    for (uint32_t i = 0; i < phase; ++i) rig.Write((L + 1) * ppb + 5);
    for (uint32_t guard = 0; guard < ppb && NandMtd_FindCollection(z, L) != nullptr; ++guard) {
        rig.Write(L * ppb);
        if (NandMtd_FreePagesInHead(z, L) == 0) {
            rig.Write(L * ppb + ppb - 1);
            return;
        }
    }
}

TEST(FtlWear, WritesAheadOfACollectionKeepTheChainBehindANewHead)
{
    // Small blocks, so that many logical blocks get chains of two blocks cheaply: reading them
    // pushes other chains out of the zone's chain store.
    constexpr uint32_t kSmall = 16, kChains = 140, L = 150;
    for (uint32_t phase = 0; phase < 8; ++phase) {
        SCOPED_TRACE("phase " + std::to_string(phase));
        FtlRig rig(256, kSmall, kPage, 40);
        ASSERT_TRUE(rig.Open());
        for (uint32_t l = 0; l < kChains; ++l) {
            rig.Write(l * kSmall, kSmall);
            rig.Write(l * kSmall);
        }
        WriteAheadOfAFullDestination(rig, L, phase);
        EXPECT_EQ(rig.Verify(), "");
        ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
        ASSERT_TRUE(rig.Restart(true));
        EXPECT_EQ(Nand_StartupState(rig.ftl), 1);
        std::vector<uint8_t> buf(kPage);
        for (uint32_t l = 0; l < kChains; ++l) rig.ftl->Read(rig.ftl, buf.data(), l * kSmall, 1);
        ASSERT_EQ(rig.Write(L * kSmall + 2), 1u);
        EXPECT_EQ(rig.Verify(), "");
        ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
        ASSERT_TRUE(rig.Restart(true));
        EXPECT_EQ(rig.Verify(), "");
        ASSERT_TRUE(rig.Restart(false));
        EXPECT_EQ(rig.Verify(), "");
        EXPECT_EQ(CheckInvariants(rig.ftl, rig.nand), "");
        EXPECT_TRUE(rig.nand.violations().empty());
    }
}

// Overwrites at random under program failures until the zone takes no more writes (or `limit`
// writes came back short); each write's pages are read back at once.
std::string WearOut(FtlRig& rig, uint32_t seed, uint32_t ppm, uint32_t limit,
                    emu::NandProgramEffect effect = emu::NandProgramEffect::Partial)
{
    emu::NandRandomFaults faults;
    faults.seed = seed;
    faults.program_fail_ppm = ppm;
    faults.program_effect = effect;
    rig.nand.SetRandomFaults(faults);
    std::mt19937 rng(seed);
    const uint32_t cap = (uint32_t)rig.model.size();
    std::vector<uint8_t> buf(rig.pageBytes);
    uint32_t shortWrites = 0;
    for (uint32_t guard = 0; guard < 200000 && shortWrites < limit && !rig.Info().WritesRefused; ++guard) {
        uint32_t n = 1 + rng() % 8;
        uint32_t first = rng() % (cap - n);
        if (rig.Write(first, n) != n) ++shortWrites;
        for (uint32_t p = first; p < first + n; ++p) {
            if (rig.ftl->Read(rig.ftl, buf.data(), p, 1) != 1) return "page " + std::to_string(p) + " unreadable";
            int64_t v = PayloadVersion(buf.data(), rig.pageBytes, p);
            if (v != rig.model[p] && v != rig.tried[p]) return "page " + std::to_string(p) + " differs";
        }
    }
    rig.nand.SetRandomFaults(emu::NandRandomFaults{});
    return "";
}

// A medium filled once, in logical blocks of 32 pages: more of them than the table windows hold
// at once, so that reads move windows.
constexpr uint32_t kWornPpb = 32;
void FillWornRig(FtlRig& rig)
{
    ASSERT_TRUE(rig.Open());
    const uint32_t cap = (uint32_t)rig.model.size();
    for (uint32_t p = 0; p < cap; p += kWornPpb) ASSERT_EQ(rig.Write(p, kWornPpb), kWornPpb);
    ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
}

TEST(FtlWear, FailedProgramsWithNoBlockLeftAreNeverRepeated)
{
    const emu::NandProgramEffect effects[] = {emu::NandProgramEffect::None, emu::NandProgramEffect::Partial,
                                              emu::NandProgramEffect::Full};
    for (emu::NandProgramEffect effect : effects) {
        SCOPED_TRACE("effect " + std::to_string((int)effect));
        FtlRig rig(160, kWornPpb, kPage, 20);
        FillWornRig(rig);
        emu::NandCounters before = Totals(rig.nand);
        const uint32_t version = rig.version;
        EXPECT_EQ(WearOut(rig, 7, 100000, 1000, effect), "");
        EXPECT_TRUE(rig.Info().WritesRefused);
        EXPECT_TRUE(rig.nand.violations().empty());
        // Every host page costs a bounded number of programs, failed ones included.
        const uint64_t programs = Totals(rig.nand).programs - before.programs;
        EXPECT_LT(programs, 40ull * (rig.version - version) + 1000);
        EXPECT_EQ(rig.Verify(), "");
    }
}

TEST(FtlWear, ZoneOutOfSpareBlocksStaysReadableAndStillStarts)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        FtlRig rig(160, kWornPpb, kPage, 20);
        FillWornRig(rig);
        // Worn out again after each restart: the zone may come back with no block at all.
        for (uint32_t round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_EQ(WearOut(rig, seed + 10 * round, 100000, 1000), "");
            NftlZoneInfo info = rig.Info();
            EXPECT_TRUE(info.WritesRefused);
            EXPECT_FALSE(info.Failed);
            EXPECT_EQ(rig.Verify(), "");
            // Writes are refused and say so; the chip is no longer changed.
            emu::NandCounters before = Totals(rig.nand);
            EXPECT_EQ(rig.Write(7), 0u);
            EXPECT_EQ(rig.ftl->Flush(rig.ftl), 0u);
            EXPECT_EQ(Totals(rig.nand).programs, before.programs);
            EXPECT_EQ(Totals(rig.nand).erases, before.erases);
            EXPECT_EQ(rig.Verify(), "");
            ASSERT_TRUE(rig.Restart(true)) << "no start after a cut";
            EXPECT_EQ(rig.Verify(), "");
            ASSERT_TRUE(rig.Restart(false)) << "no start after a clean restart";
            EXPECT_EQ(rig.Verify(), "");
            EXPECT_FALSE(rig.Info().Failed);
        }
        EXPECT_TRUE(rig.nand.violations().empty());
    }
}

TEST(FtlWear, TornFirstPageCostsNoBlock)
{
    // A power cut tears the first page a write programs into a fresh block; the next start-up finds
    // a block whose page-0 spare cannot be read. Erased, it is free again; only when its erase
    // fails is it retired.
    for (bool eraseFails : {false, true}) {
        SCOPED_TRACE(eraseFails ? "the erase fails" : "the erase works");
        FtlRig rig(kBlocks, kPpb, kPage, kReserve);
        ASSERT_TRUE(rig.Open());
        for (uint32_t l = 0; l < 20; ++l) ASSERT_EQ(rig.Write(l * kPpb, kPpb), kPpb);
        ASSERT_EQ(rig.ftl->Flush(rig.ftl), 1u);
        rig.nand.StartJournal();
        const uint32_t first = 30 * kPpb;
        ASSERT_EQ(rig.Write(first, 4), 4u);
        const std::vector<emu::NandOperation>& journal = rig.nand.journal();
        size_t cut = journal.size();
        for (size_t i = 0; i < journal.size() && cut == journal.size(); ++i) {
            const emu::NandOperation& op = journal[i];
            uint16_t link = (uint16_t)(op.spare[2] | (op.spare[3] << 8));
            if (op.kind == emu::NandOperation::Program && op.page == 0 && link != 0xFFFA && link != 0xFFF9) cut = i;
        }
        ASSERT_LT(cut, journal.size());
        const uint32_t block = journal[cut].block;
        emu::NandMedium chip = rig.nand.Materialise(cut, emu::Torn::Program, 3);
        ASSERT_TRUE(chip.is_page_torn(block, 0));
        rig.Close();
        rig.nand = chip;
        for (uint32_t i = 0; i < 4; ++i) rig.model[first + i] = -1;   // the write never finished
        if (eraseFails) {
            emu::NandFault f;
            f.kind = emu::NandFaultKind::EraseFail;
            f.block = block;
            rig.nand.AddFault(f);
        }
        ASSERT_TRUE(rig.Open());
        EXPECT_EQ(rig.nand.IsBad(block), eraseFails);
        EXPECT_EQ(rig.Info().Bad, eraseFails ? 1u : 0u);
        EXPECT_EQ(rig.Verify(), "");
        EXPECT_EQ(CheckInvariants(rig.ftl, rig.nand), "");
        ASSERT_TRUE(rig.Restart(false));
        EXPECT_EQ(rig.nand.IsBad(block), eraseFails);
        EXPECT_EQ(rig.Verify(), "");
        EXPECT_TRUE(rig.nand.violations().empty());
    }
}

TEST(FtlWear, ReleaseWhoseIndexPageFailsLeavesNoFailedHead)
{
    // Releasing pages of a full logical block writes an index page into a new head; that program
    // fails. The release is not done (the pages may keep their data), and the failed head is never
    // programmed again.
    for (emu::NandProgramEffect effect : {emu::NandProgramEffect::Partial, emu::NandProgramEffect::Full}) {
        SCOPED_TRACE("effect " + std::to_string((int)effect));
        FtlRig rig(kBlocks, kPpb, kPage, kReserve);
        ASSERT_TRUE(rig.Open());
        T_MEDIUM* part = Medium_CreatePartition(rig.ftl, 0, rig.ftl->Capacity, kPage, 1);
        ASSERT_NE(part, nullptr);
        const uint32_t first = 5 * kPpb;
        ASSERT_EQ(rig.Write(first, kPpb), kPpb);
        // The block the zone hands out next (the first of its allocation runs) fails its first program.
        T_NFTL_ZONE* z = ZoneOf(rig);
        uint32_t run = z->AllocCur;
        while (run < z->AllocCnt && z->Alloc[run].Length == 0) ++run;
        ASSERT_LT(run, z->AllocCnt);
        emu::NandFault f;
        f.kind = emu::NandFaultKind::ProgramFail;
        f.block = z->Alloc[run].First;
        f.page = 0;
        f.times = 1;
        f.effect = effect;
        rig.nand.AddFault(f);
        part->Release(part, first + 3, 3);
        ASSERT_TRUE(rig.nand.is_page_programmed(f.block, 0)) << "the release did not program that block";
        for (uint32_t p = first + 3; p < first + 6; ++p) {
            rig.tried[p] = rig.model[p];
            rig.model[p] = -1;
        }
        EXPECT_EQ(rig.Verify(), "");
        ASSERT_EQ(rig.Write(first + 10), 1u);
        ASSERT_EQ(rig.Write(first + 11), 1u);
        EXPECT_EQ(rig.Verify(), "");
        part->Destroy(part);
        ASSERT_TRUE(rig.Restart(false));
        EXPECT_EQ(rig.Verify(), "");
        EXPECT_EQ(CheckInvariants(rig.ftl, rig.nand), "");
        EXPECT_TRUE(rig.nand.violations().empty());
    }
}

TEST(FtlWear, ZoneWhoseTablesCannotBeWrittenStartsReadOnly)
{
    // The start-up scans (a write after the last snapshot) and every program fails: the tables the
    // scan rebuilds cannot be saved, yet the medium starts and reads what the chip holds.
    FtlRig rig(160, kWornPpb, kPage, 20);
    FillWornRig(rig);
    ASSERT_EQ(rig.Write(5, 3), 3u);
    emu::NandMedium chip = rig.nand;
    rig.Close();
    rig.nand = chip;
    for (uint32_t b = 0; b < 160; ++b) {
        emu::NandFault f;
        f.kind = emu::NandFaultKind::ProgramFail;
        f.block = b;
        f.effect = emu::NandProgramEffect::Partial;
        rig.nand.AddFault(f);
    }
    ASSERT_TRUE(rig.Open());
    EXPECT_EQ(Nand_StartupState(rig.ftl), 0);
    EXPECT_TRUE(rig.Info().WritesRefused);
    EXPECT_FALSE(rig.Info().Failed);
    EXPECT_EQ(rig.Verify(), "");
    EXPECT_EQ(rig.Write(9), 0u);
    EXPECT_EQ(rig.Verify(), "");
    // Once programs work again, the next start-up takes writes again.
    ASSERT_TRUE(rig.Restart(false));
    EXPECT_FALSE(rig.Info().WritesRefused);
    EXPECT_EQ(rig.Verify(), "");
    EXPECT_EQ(rig.Write(9), 1u);
    EXPECT_EQ(rig.Verify(), "");
    EXPECT_EQ(CheckInvariants(rig.ftl, rig.nand), "");
}

}  // namespace
