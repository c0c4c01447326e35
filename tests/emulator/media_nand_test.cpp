// The NAND model: erase and program semantics, the programming checks, bad blocks, injected and random
// faults, wear, counters and the operation log, the power-cut journal (an image materialised after any
// prefix of operations, torn variants included), live power cuts and the image files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "nand_medium.h"

namespace {

using namespace emu;

NandGeometry Small() { return NandGeometry{2, 1, 8, 4, 512, 16}; }  // 16 blocks of 4 pages

std::vector<uint8_t> Page(uint8_t seed, size_t n = 512) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed * 31 + i);
    return v;
}

// Every page (data and spare) of the array, for comparing two arrays.
std::vector<uint8_t> Dump(const NandMedium& m) {
    std::vector<uint8_t> out;
    for (uint32_t b = 0; b < m.geometry().total_blocks(); ++b) {
        for (uint32_t p = 0; p < m.geometry().pages_per_block; ++p) {
            std::vector<uint8_t> page = m.RawPage(b, p);
            out.insert(out.end(), page.begin(), page.end());
        }
    }
    return out;
}

TEST(MediaNand, ProgramClearsBitsEraseSetsThemAndCountersFollow) {
    NandMedium m(Small());
    m.SetProgramCheck(NandProgramCheck::Off);  // a second program of a page ANDs its bits in
    std::vector<uint8_t> a(512, 0xF0), b(512, 0x3C), spare = {0x12, 0x34};
    EXPECT_EQ(m.Program(3, 1, a.data(), spare.data(), spare.size()), 1u);
    EXPECT_EQ(m.Program(3, 1, b.data(), nullptr, 0), 1u);
    std::vector<uint8_t> data(512), sp(16);
    EXPECT_EQ(m.Read(3, 1, data.data(), sp.data(), sp.size()), 1u);
    EXPECT_EQ(data[0], 0xF0 & 0x3C);
    EXPECT_EQ(sp[0], 0x12);
    EXPECT_EQ(sp[2], 0xFF);
    EXPECT_EQ(m.program_count(3), 2u);
    EXPECT_EQ(m.Erase(3), 1u);
    EXPECT_EQ(m.Read(3, 1, data.data(), sp.data(), sp.size()), 1u);
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t v) { return v == 0xFF; }));
    EXPECT_EQ(m.erase_count(3), 1u);
    EXPECT_FALSE(m.is_page_programmed(3, 1));
    // Out of range: failure, not a crash.
    EXPECT_EQ(m.Program(16, 0, a.data(), nullptr, 0), 0u);
    EXPECT_EQ(m.Read(0, 4, data.data(), nullptr, 0), 0u);
    EXPECT_TRUE(m.IsBad(16));
}

TEST(MediaNand, FactoryAndGrownBadBlocksAndInjectedFailures) {
    NandMedium m(Small());
    m.SetFactoryBad(1);
    EXPECT_EQ(m.Erase(1), 0u);
    EXPECT_EQ(m.RawPage(1, 0)[512], 0x00);  // the factory marker
    EXPECT_EQ(m.MarkBad(10), 1u);
    EXPECT_EQ(m.Erase(10), 1u);
    EXPECT_EQ(m.RawPage(10, 0)[512], 0x00);  // the marker survives the erase
    EXPECT_EQ(m.BadBlockBitmap(), (std::vector<uint8_t>{0x40, 0x20}));
    EXPECT_TRUE(m.is_factory_bad(1));
    EXPECT_FALSE(m.is_factory_bad(10));

    m.AddFault({NandFaultKind::EraseFail, 4, -1, 2});
    EXPECT_EQ(m.Erase(4), 0u);
    EXPECT_EQ(m.Erase(4), 0u);
    EXPECT_EQ(m.Erase(4), 1u);
    std::vector<uint8_t> p = Page(1);
    m.AddFault({NandFaultKind::ProgramFail, 5, 2, -1});
    EXPECT_EQ(m.Program(5, 2, p.data(), nullptr, 0), 0u);
    EXPECT_EQ(m.Program(5, 2, p.data(), nullptr, 0), 0u);
    EXPECT_EQ(m.Program(5, 1, p.data(), nullptr, 0), 1u);
    EXPECT_FALSE(m.is_page_programmed(5, 2));
}

// A workload of programs, erases and a bad mark, with the array saved after every step.
struct Workload {
    NandMedium live{Small()};
    std::vector<std::vector<uint8_t>> after;  // after[k]: the array after k operations

    Workload() { Run(); }
    void Run() {
        live.SetProgramCheck(NandProgramCheck::Off);  // the workload programs pages again without erasing
        std::vector<uint8_t> base = Page(9);
        live.Program(0, 0, base.data(), nullptr, 0);  // before the journal starts
        live.StartJournal();
        after.push_back(Dump(live));
        for (uint32_t i = 0; i < 12; ++i) {
            std::vector<uint8_t> data = Page(uint8_t(i)), spare = {uint8_t(i), 0xAA};
            if (i % 5 == 4) {
                ASSERT_EQ(live.Erase(i % 3), 1u);
            } else {
                ASSERT_EQ(live.Program(i % 3, i % 4, data.data(), spare.data(), spare.size()), 1u);
            }
            after.push_back(Dump(live));
        }
        ASSERT_EQ(live.MarkBad(7), 1u);
        after.push_back(Dump(live));
    }
};

TEST(MediaNand, TheJournalMaterialisesTheArrayAfterEveryPrefix) {
    Workload w;
    ASSERT_EQ(w.live.journal().size(), 13u);
    for (size_t k = 0; k <= w.live.journal().size(); ++k) {
        NandMedium image = w.live.Materialise(k, Torn::None);
        EXPECT_EQ(Dump(image), w.after[k]) << "prefix " << k;
    }
    NandMedium whole = w.live.Materialise(13, Torn::None);
    EXPECT_TRUE(whole.IsBad(7));
    EXPECT_EQ(whole.erase_count(1), w.live.erase_count(1));
}

TEST(MediaNand, TornOperationsLieBetweenTheStatesBeforeAndAfter) {
    Workload w;
    const auto& journal = w.live.journal();
    size_t torn_programs = 0, torn_erases = 0;
    for (size_t k = 0; k < journal.size(); ++k) {
        const NandOperation& op = journal[k];
        if (op.kind == NandOperation::MarkBad) continue;
        Torn torn = op.kind == NandOperation::Program ? Torn::Program : Torn::Erase;
        // The other kind of tear does not apply to this operation.
        Torn other = torn == Torn::Program ? Torn::Erase : Torn::Program;
        EXPECT_EQ(Dump(w.live.Materialise(k, other)), w.after[k]) << k;
        for (uint32_t seed : {1u, 2u, 3u}) {
            NandMedium image = w.live.Materialise(k, torn, seed);
            std::vector<uint8_t> got = Dump(image);
            const std::vector<uint8_t>& before = w.after[k];
            const std::vector<uint8_t>& done = w.after[k + 1];
            if (before == done) continue;  // the operation changed nothing
            // Every byte holds either its value before or its value after the operation.
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_TRUE(got[i] == before[i] || got[i] == done[i]) << "op " << k << " byte " << i;
            }
            size_t stride = 512 + 16, first = size_t(op.block) * 4 * stride;
            if (torn == Torn::Program) {
                // Never complete, never untouched: part of the page was programmed.
                EXPECT_NE(got, done) << "op " << k << " seed " << seed;
                EXPECT_NE(got, before) << "op " << k << " seed " << seed;
            } else {
                // The erase reached at least the first page of the block, never the last.
                EXPECT_TRUE(std::all_of(got.begin() + first, got.begin() + first + stride,
                                        [](uint8_t b) { return b == 0xFF; })) << "op " << k;
                EXPECT_TRUE(std::equal(got.begin() + first + 3 * stride, got.begin() + first + 4 * stride,
                                       before.begin() + first + 3 * stride)) << "op " << k;
                EXPECT_FALSE(image.is_page_programmed(op.block, 0));
            }
        }
        (torn == Torn::Program ? torn_programs : torn_erases)++;
    }
    EXPECT_GT(torn_programs, 5u);
    EXPECT_GT(torn_erases, 1u);
}

TEST(MediaNand, ALivePowerCutTearsTheNextOperationAndFailsTheRest) {
    NandMedium m(Small());
    m.StartJournal();
    m.CutPowerAfter(2, true);
    std::vector<uint8_t> p = Page(4);
    EXPECT_EQ(m.Program(2, 0, p.data(), nullptr, 0), 1u);
    EXPECT_EQ(m.Program(2, 1, p.data(), nullptr, 0), 1u);
    EXPECT_EQ(m.Program(2, 2, p.data(), nullptr, 0), 0u);  // the power goes during this one
    EXPECT_TRUE(m.powered_off());
    EXPECT_EQ(m.Read(2, 0, p.data(), nullptr, 0), 0u);
    EXPECT_EQ(m.Erase(3), 0u);
    EXPECT_EQ(m.journal().size(), 2u);
    EXPECT_TRUE(m.is_page_programmed(2, 2));  // torn: partly programmed
    std::vector<uint8_t> raw = m.RawPage(2, 2);
    EXPECT_NE(std::vector<uint8_t>(raw.begin(), raw.begin() + 512), Page(4));
}

TEST(MediaNand, ImageFilesRoundTripPagesBadBlocksAndCounters) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "emudev_nand_image_test";
    std::filesystem::create_directories(dir);
    std::string path = (dir / "nand.img").string();
    NandMedium m(Small());
    std::vector<uint8_t> p = Page(6), spare = {1, 2, 3};
    m.Program(12, 3, p.data(), spare.data(), spare.size());
    m.Erase(4);
    m.SetFactoryBad(2);
    m.MarkBad(9);
    ASSERT_TRUE(m.Save(path));
    EXPECT_EQ(std::filesystem::file_size(path), 16u * 4 * (512 + 16));
    // The raw layout: page data then spare, page after page.
    {
        std::ifstream in(path, std::ios::binary);
        in.seekg((12 * 4 + 3) * (512 + 16));
        std::vector<uint8_t> raw(528);
        in.read(reinterpret_cast<char*>(raw.data()), 528);
        EXPECT_EQ(raw, m.RawPage(12, 3));
    }

    NandGeometry saved;
    ASSERT_TRUE(NandMedium::ImageGeometry(path, &saved));
    EXPECT_EQ(saved.total_blocks(), 16u);
    EXPECT_EQ(saved.pages_per_block, 4u);
    EXPECT_EQ(saved.spare_size, 16u);
    NandMedium loaded(saved);
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(Dump(loaded), Dump(m));
    EXPECT_EQ(loaded.BadBlockBitmap(), m.BadBlockBitmap());
    EXPECT_TRUE(loaded.is_factory_bad(2));
    EXPECT_EQ(loaded.erase_count(4), 1u);
    EXPECT_EQ(loaded.program_count(12), 1u);
    EXPECT_TRUE(loaded.is_page_programmed(12, 3));
    NandMedium other(NandGeometry{1, 1, 8, 4, 512, 16});
    EXPECT_FALSE(other.Load(path));  // a different geometry
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    EXPECT_FALSE(ec) << ec.message();
}

}  // namespace

namespace {

using namespace emu;

// One program after a set-up: what the programming checks make of it, in each mode.
TEST(MediaNand, ProgramChecksCatchPagesNotErasedAndOutOfOrder) {
    struct Case {
        const char* name;
        std::vector<uint32_t> before;  // pages of block 6 programmed first, in this order
        bool erase_between;            // block 6 erased after them
        uint32_t page;                 // the page then programmed
        int violation;                 // -1 none, else NandViolation::Kind
    };
    const Case cases[] = {
        {"ascending", {0, 1}, false, 2, -1},
        {"skipping pages", {0}, false, 3, -1},
        {"the same page again", {0, 1}, false, 1, NandViolation::NotErased},
        {"a skipped page below the last", {0, 2}, false, 1, NandViolation::OutOfOrder},
        {"page 0 after an erase", {0, 1, 2}, true, 0, -1},
    };
    for (const Case& c : cases) {
        for (NandProgramCheck mode : {NandProgramCheck::Refuse, NandProgramCheck::Record, NandProgramCheck::Off}) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(int(mode)));
            NandMedium m(Small());
            m.SetProgramCheck(mode);
            std::vector<uint8_t> first(512, 0xF0), second(512, 0x0F);
            for (uint32_t p : c.before) ASSERT_EQ(m.Program(6, p, first.data(), nullptr, 0), 1u);
            if (c.erase_between) {
                ASSERT_EQ(m.Erase(6), 1u);
            }
            bool flagged = c.violation >= 0 && mode != NandProgramCheck::Off;
            bool refused = flagged && mode == NandProgramCheck::Refuse;
            std::vector<uint8_t> was = m.RawPage(6, c.page);
            EXPECT_EQ(m.Program(6, c.page, second.data(), nullptr, 0), refused ? 0u : 1u);
            ASSERT_EQ(m.violations().size(), flagged ? 1u : 0u);
            if (flagged) {
                EXPECT_EQ(m.violations()[0].kind, c.violation);
                EXPECT_EQ(m.violations()[0].block, 6u);
                EXPECT_EQ(m.violations()[0].page, c.page);
            }
            std::vector<uint8_t> now = m.RawPage(6, c.page);
            if (refused) {
                EXPECT_EQ(now, was);  // a refused program leaves the page alone
            } else {
                EXPECT_EQ(now[0], uint8_t(was[0] & 0x0F));
            }
        }
    }
}

TEST(MediaNand, MultiPageFormsCountersAndTheOperationLog) {
    NandMedium m(Small());
    m.SetOperationLog(true);
    std::vector<uint8_t> data(3 * 512), spares(3 * 8);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    for (size_t i = 0; i < spares.size(); ++i) spares[i] = uint8_t(0x40 + i);
    EXPECT_EQ(m.ProgramPages(5, 0, 3, data.data(), spares.data(), 8), 1u);
    // Each page takes its own data and its own 8 spare bytes.
    std::vector<uint8_t> got(3 * 512), got_spares(3 * 8);
    EXPECT_EQ(m.ReadPages(5, 0, 3, got.data(), got_spares.data(), 8), 1u);
    EXPECT_EQ(got, data);
    EXPECT_EQ(got_spares, spares);
    uint8_t flag[8];
    EXPECT_EQ(m.Read(5, 2, nullptr, flag, 8), 1u);
    EXPECT_EQ(flag[0], 0x50);

    // A read of several pages is 0 when any failed, else 0xFFFE when any was worn.
    m.AddFault({NandFaultKind::WornRead, 5, 1, 1});
    EXPECT_EQ(m.ReadPages(5, 0, 3, got.data(), nullptr, 0), kNandReadWorn);
    m.AddFault({NandFaultKind::WornRead, 5, 0, 1});
    m.AddFault({NandFaultKind::ReadFail, 5, 2, 1});
    EXPECT_EQ(m.ReadPages(5, 0, 3, got.data(), nullptr, 0), kNandFailed);
    // A pair erase covers the block and the next; a failure of either fails it.
    EXPECT_EQ(m.EraseBlocks(4, 2), 1u);
    EXPECT_FALSE(m.is_page_programmed(5, 0));
    m.AddFault({NandFaultKind::EraseFail, 5, -1, 1});
    EXPECT_EQ(m.EraseBlocks(4, 2), 0u);
    EXPECT_EQ(m.erase_count(4), 2u);

    NandCounters c5 = m.counters(5);
    EXPECT_EQ(c5.programs, 3u);
    EXPECT_EQ(c5.page_reads, 9u);
    EXPECT_EQ(c5.spare_reads, 1u);
    EXPECT_EQ(c5.erases, 2u);  // the failed one included
    EXPECT_EQ(m.counters(4).erases, 2u);
    EXPECT_EQ(m.total_counters().page_reads, 9u);
    // Out of range: refused, counted apart, logged, never counted against a block.
    EXPECT_EQ(m.Read(16, 0, nullptr, flag, 8), 0u);
    EXPECT_EQ(m.Program(0, 4, data.data(), nullptr, 0), 0u);
    EXPECT_EQ(m.out_of_range_calls(), 2u);
    EXPECT_EQ(m.counters(0).programs, 0u);
    ASSERT_EQ(m.operation_log().size(), 3u + 3 + 1 + 3 + 3 + 2 + 2 + 2);
    const NandLogEntry& last = m.operation_log().back();
    EXPECT_EQ(last.kind, NandLogEntry::Program);
    EXPECT_EQ(last.page, 4u);
    EXPECT_EQ(last.result, 0u);
    EXPECT_EQ(m.operation_log()[6].kind, NandLogEntry::SpareRead);

    m.ResetCounters();
    EXPECT_EQ(m.counters(5).page_reads, 0u);
    EXPECT_EQ(m.out_of_range_calls(), 0u);
    EXPECT_EQ(m.erase_count(4), 2u);  // wear is not a counter that resets
    m.Read(5, 0, nullptr, flag, 8);
    EXPECT_EQ(m.counters(5).spare_reads, 1u);
}

TEST(MediaNand, FailedProgramsLeaveThePageAsTheirEffectSays) {
    std::vector<uint8_t> page(512, 0x00), spare(8, 0x11);
    for (NandProgramEffect effect : {NandProgramEffect::None, NandProgramEffect::Partial, NandProgramEffect::Full}) {
        SCOPED_TRACE(int(effect));
        NandMedium m(Small());
        m.StartJournal();
        NandFault fault{NandFaultKind::ProgramFail, 3, 1, 1};
        fault.skip = 1;  // the first program of page 1 passes
        fault.effect = effect;
        m.AddFault(fault);
        ASSERT_EQ(m.Program(3, 1, page.data(), spare.data(), 8), 1u);
        ASSERT_EQ(m.Erase(3), 1u);
        EXPECT_EQ(m.Program(3, 1, page.data(), spare.data(), 8), 0u);
        std::vector<uint8_t> raw = m.RawPage(3, 1);
        size_t zeros = size_t(std::count(raw.begin(), raw.begin() + 512, 0));
        std::vector<uint8_t> data(512);
        uint32_t read = m.Read(3, 1, data.data(), nullptr, 0);
        switch (effect) {
            case NandProgramEffect::None:
                EXPECT_FALSE(m.is_page_programmed(3, 1));
                EXPECT_EQ(zeros, 0u);
                break;
            case NandProgramEffect::Partial:
                EXPECT_TRUE(m.is_page_torn(3, 1));
                EXPECT_GT(zeros, 0u);
                EXPECT_TRUE(zeros < 512 || raw[519] == 0xFF) << "the program stops before its end";
                EXPECT_EQ(read, kNandFailed);  // a torn page fails its ECC
                m.SetTornPagesUnreadable(false);
                EXPECT_EQ(m.Read(3, 1, data.data(), nullptr, 0), kNandReadGood);
                break;
            case NandProgramEffect::Full:
                EXPECT_EQ(zeros, 512u);
                EXPECT_EQ(read, kNandReadGood);
                break;
        }
        // The journal holds what the failed program left, so a materialised image agrees.
        NandMedium image = m.Materialise(m.journal().size(), Torn::None);
        EXPECT_EQ(image.RawPage(3, 1), raw);
        EXPECT_EQ(image.is_page_torn(3, 1), effect == NandProgramEffect::Partial);
    }
}

TEST(MediaNand, TargetedFaultsOnReadsOfOneKindAndOnMarkingBad) {
    NandMedium m(Small());
    std::vector<uint8_t> data(512), spare(8);
    m.AddFault({NandFaultKind::SpareReadFail, 2, 0, -1});
    m.AddFault({NandFaultKind::DataReadFail, 2, 1, -1});
    EXPECT_EQ(m.Read(2, 0, nullptr, spare.data(), 8), 0u);
    EXPECT_EQ(m.Read(2, 0, data.data(), spare.data(), 8), 1u);
    EXPECT_EQ(m.Read(2, 1, nullptr, spare.data(), 8), 1u);
    EXPECT_EQ(m.Read(2, 1, data.data(), nullptr, 0), 0u);
    m.AddFault({NandFaultKind::MarkBadFail, 9, -1, 1});
    EXPECT_EQ(m.MarkBad(9), 0u);
    EXPECT_FALSE(m.IsBad(9));
    EXPECT_EQ(m.MarkBad(9), 1u);
    EXPECT_TRUE(m.IsBad(9));
}

TEST(MediaNand, WearMakesReadsWornAndErasesFailPastTheirLimits) {
    NandMedium m(Small());
    m.SetWear({3, 5});
    std::vector<uint8_t> data(512);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m.Read(1, 0, data.data(), nullptr, 0), i < 3 ? kNandReadGood : kNandReadWorn) << i;
        EXPECT_EQ(m.Erase(1), 1u) << i;
    }
    EXPECT_EQ(m.Erase(1), 0u);  // end of life
    EXPECT_EQ(m.erase_count(1), 5u);
    EXPECT_EQ(m.Read(2, 0, data.data(), nullptr, 0), kNandReadGood);  // other blocks are fresh
}

// Every result of a fixed workload under random faults.
std::vector<uint32_t> RandomRun(uint32_t seed) {
    NandMedium m(Small());
    m.SetProgramCheck(NandProgramCheck::Off);  // failed erases leave pages programmed; count faults only
    NandRandomFaults f;
    f.seed = seed;
    f.program_fail_ppm = 100000;
    f.erase_fail_ppm = 100000;
    f.read_fail_ppm = 50000;
    f.worn_read_ppm = 50000;
    m.SetRandomFaults(f);
    std::vector<uint32_t> results;
    std::vector<uint8_t> data(512, 0x5A);
    for (uint32_t round = 0; round < 40; ++round) {
        for (uint32_t b = 0; b < 16; ++b) {
            for (uint32_t p = 0; p < 4; ++p) {
                results.push_back(m.Program(b, p, data.data(), nullptr, 0));
                results.push_back(m.Read(b, p, data.data(), nullptr, 0));
            }
            results.push_back(m.Erase(b));
        }
    }
    return results;
}

TEST(MediaNand, RandomFaultsRepeatForASeedAndKeepTheirRates) {
    for (uint32_t seed : {1u, 77u}) {
        SCOPED_TRACE(seed);
        std::vector<uint32_t> a = RandomRun(seed), b = RandomRun(seed);
        EXPECT_EQ(a, b);
        // 640 rounds of 4 programs, 4 reads and one erase: each kind near its rate.
        size_t programs_failed = 0, reads_failed = 0, worn = 0, erases_failed = 0;
        for (size_t i = 0; i < a.size(); i += 9) {
            for (size_t k = 0; k < 8; k += 2) {
                programs_failed += a[i + k] == kNandFailed;
                reads_failed += a[i + k + 1] == kNandFailed;
                worn += a[i + k + 1] == kNandReadWorn;
            }
            erases_failed += a[i + 8] == kNandFailed;
        }
        EXPECT_GT(programs_failed, 180u);
        EXPECT_LT(programs_failed, 340u);
        EXPECT_GT(erases_failed, 35u);
        EXPECT_LT(erases_failed, 100u);
        EXPECT_GT(reads_failed + worn, 150u);
        EXPECT_GT(worn, 50u);
    }
    EXPECT_NE(RandomRun(1), RandomRun(2));
}

TEST(MediaNand, TornPagesAndTheBackDoorSurviveImageFiles) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "emudev_nand_torn_test";
    std::filesystem::create_directories(dir);
    std::string path = (dir / "nand.img").string();
    NandMedium m(Small());
    std::vector<uint8_t> page(512, 0x00), spare = {0x01, 0x02, 0x03};
    NandFault fault{NandFaultKind::ProgramFail, 7, 2, 1};
    fault.effect = NandProgramEffect::Partial;
    m.AddFault(fault);
    EXPECT_EQ(m.Program(7, 2, page.data(), spare.data(), spare.size()), 0u);
    m.PokePage(11, 3, page.data(), spare.data(), spare.size());
    EXPECT_TRUE(m.is_page_programmed(11, 3));
    EXPECT_EQ(m.RawPage(11, 3)[513], 0x02);
    EXPECT_EQ(m.total_counters().programs, 1u);  // the back door counts nothing
    // Programs after a poked page keep the order rule: page 3 is the highest programmed.
    EXPECT_EQ(m.Program(11, 1, page.data(), nullptr, 0), 0u);
    ASSERT_TRUE(m.Save(path));
    NandMedium loaded(Small());
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_TRUE(loaded.is_page_torn(7, 2));
    EXPECT_FALSE(loaded.is_page_torn(7, 3));
    EXPECT_EQ(loaded.RawPage(11, 3), m.RawPage(11, 3));
    EXPECT_EQ(loaded.Program(11, 2, page.data(), nullptr, 0), 0u);  // below the highest programmed page
    EXPECT_EQ(loaded.Program(7, 3, page.data(), nullptr, 0), 1u);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

namespace {

using namespace emu;

TEST(MediaNand, AfterATornEraseOnlyTheErasedPagesTakeAProgram) {
    NandMedium m(Small());
    std::vector<uint8_t> page(512, 0x3C);
    for (uint32_t p = 0; p < 4; ++p) ASSERT_EQ(m.Program(8, p, page.data(), nullptr, 0), 1u);
    m.StartJournal();
    ASSERT_EQ(m.Erase(8), 1u);
    for (uint32_t seed = 0; seed < 6; ++seed) {
        NandMedium image = m.Materialise(0, Torn::Erase, seed);
        uint32_t erased = 0;
        while (erased < 4 && !image.is_page_programmed(8, erased)) ++erased;
        ASSERT_GT(erased, 0u);
        ASSERT_LT(erased, 4u);
        // The erased pages take programs from page 0 upward; the first surviving page is refused.
        for (uint32_t p = 0; p < erased; ++p) EXPECT_EQ(image.Program(8, p, page.data(), nullptr, 0), 1u) << p;
        EXPECT_EQ(image.Program(8, erased, page.data(), nullptr, 0), 0u);
        ASSERT_EQ(image.violations().size(), 1u);
        EXPECT_EQ(image.violations()[0].kind, NandViolation::NotErased);
    }
}

}  // namespace
