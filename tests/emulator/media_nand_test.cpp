// The NAND model: erase and program semantics, bad blocks, counters, the power-cut journal (an image
// materialised after any prefix of operations, torn variants included), live power cuts and the image
// files.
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

    NandMedium loaded(Small());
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
