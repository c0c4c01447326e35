// Boot image builder: golden headers read back by an independent decoder, the piece plan of the boot
// stream, and the refusals that keep a header from overrunning its place.
#include "boot_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_header_decoder.h"

using namespace dunvex_boot;
using boot_decoder::Bytes;
using boot_decoder::Pairs;

namespace {

// One block count serves the chip, the group and the plane, so a test can see all three change.
// The tests put the ECC type in bits 4-7 of `flag` and also use bits 17 and 19. The command and
// data lengths hold distinct byte patterns, so that a shifted or swapped field shows in a
// comparison.
tag_Nand_Phy_Info MakeNand(uint16_t page_size, uint8_t col = 2, uint8_t row = 3, uint32_t flag = 0,
                           uint16_t blocks = 4096) {
    tag_Nand_Phy_Info n{};
    n.chip_id = 0x9580F1EC;
    n.page_size = page_size;
    n.page_per_blk = 64;
    n.blk_num = blocks;
    n.group_blk_num = blocks;
    n.plane_blk_num = blocks;
    n.spare_size = 16;
    n.col_cycle = col;
    n.row_cycle = row;
    n.flag = flag;
    n.cmd_len = 0x11223344;
    n.data_len = 0x55667788;
    for (int i = 0; i < 32; ++i) n.des_str[i] = char('a' + i % 26);
    return n;
}

// The clock is the one property the SPI NOR tests vary, since the divider in the coded patches
// depends on it. The tests for SD use the same description as a filler.
T_SFLASH_PHY_INFO MakeSpi(uint32_t clock) {
    T_SFLASH_PHY_INFO s{};
    s.chip_id = 0x1840EF;
    s.total_size = 16u << 20;
    s.page_size = 256;
    s.program_size = 256;
    s.erase_size = 4096;
    s.clock = clock;
    for (int i = 0; i < 32; ++i) s.des_str[i] = uint8_t('A' + i % 26);
    return s;
}

// Loader bytes that are never zero and never spell a marker by accident.
std::vector<uint8_t> MakeLoader(size_t size) {
    // Setting the top bit keeps every byte outside ASCII, so "NAND" and "SPIP" appear only where a
    // test writes them. The step of 7 makes neighbours differ (0x83, 0x8A, 0x91) and repeats after
    // 128 bytes, so a loader shifted by a few bytes is noticed.
    std::vector<uint8_t> l(size);
    for (size_t i = 0; i < size; ++i) l[i] = uint8_t(0x80 | (i * 7 + 3));
    return l;
}

// Layouts with room for a single pair are expected to hold the first one. The last pair has value
// 0, which must still be written like the others.
const std::vector<T_RAM_REG> kRam = {{0x66000000, 0x12345678}, {0x66000004, 0x0000ABCD}, {0x88888888, 0}};

// `n` must not exceed the size of the description, because the iterator range is not checked.
std::vector<uint8_t> DescBytes(const ChipDescription& d, size_t n) { return std::vector<uint8_t>(d.begin(), d.begin() + n); }

// Turns the input registers into the decoder's pair type, so that a whole list can be compared in
// one expectation.
Pairs PairsOf(const std::vector<T_RAM_REG>& ram) {
    Pairs p;
    for (const T_RAM_REG& r : ram) p.emplace_back(r.addr, r.value);
    return p;
}

// Status and image stay together because a refused build is checked for both: the reason, and a
// stream left empty.
struct Built {
    BootBuildStatus status;
    BootImage image;
};

// Covers the inputs most tests vary. Platform, client boot and the retry table keep the defaults
// of BootInputs, so tests that need them fill the inputs themselves.
Built Build(uint32_t mode, uint32_t type, const ChipDescription& desc, const std::vector<uint8_t>& loader,
            const std::vector<T_RAM_REG>& ram = kRam) {
    BootInputs in;
    in.description = desc;
    in.ram = ram;
    in.medium_mode = mode;
    in.chip_type = type;
    in.loader = loader;
    Built b;
    b.status = BuildBootImage(in, b.image);
    return b;
}

// Besides returning the lengths, this checks that the pieces cover the stream without gap or
// overlap: each offset must equal the sum of the lengths before it, and the final sum must equal
// the stream size. It uses EXPECT because the fatal ASSERT forms need a function that returns
// void.
std::vector<uint32_t> PieceLengths(const BootImage& img) {
    std::vector<uint32_t> lengths;
    uint64_t next = 0;
    for (const DataPiece& p : PlanDataPieces(img.stream.size(), img.piece_unit)) {
        EXPECT_EQ(p.offset, next);
        next += p.length;
        lengths.push_back(p.length);
    }
    EXPECT_EQ(next, img.stream.size());
    return lengths;
}

// The loader's bytes outside [from, to) reach the stream unchanged behind `header` bytes.
void ExpectLoaderKeptOutside(const BootImage& img, const std::vector<uint8_t>& loader, size_t header, size_t from,
                             size_t to) {
    // The size is checked first because the loop indexes the stream by loader position. A failed
    // ASSERT leaves only this helper, and the calling test goes on. Equal `from` and `to` exclude
    // nothing, so the whole loader is compared.
    ASSERT_EQ(img.stream.size(), header + loader.size());
    for (size_t i = 0; i < loader.size(); ++i) {
        if (i >= from && i < to) continue;
        ASSERT_EQ(img.stream[header + i], loader[i]) << "loader byte " << i;
    }
}

}  // namespace

// --- NAND page-header layout --------------------------------------------------------------------------

TEST(BootHeaderPageLayout, EccType4WritesTwelveOnlyAt4096BytePages) {
    // `ecc_type` is the raw number put into the flag, while `want` is the value expected in the
    // header.
    struct Case {
        uint32_t type;
        uint16_t page;
        uint32_t ecc_type;
        uint32_t want;
    };
    // At 4096-byte pages the ECC types 4, 8 and 9 all give 12, where the plain map gives 24, 60
    // and 72. Type 3 keeps its 16 and type 10 its 4. The rows with 2048 and 8192 bytes show type 4
    // at its mapped 24, and both header layouts follow the same rule.
    const Case cases[] = {
        {9, 4096, 4, 12}, {9, 8192, 4, 24}, {9, 2048, 4, 24}, {12, 4096, 9, 12}, {12, 4096, 3, 16},
        {9, 4096, 0, 4},  {9, 4096, 10, 4}, {8, 4096, 4, 12}, {8, 8192, 4, 24}, {11, 4096, 8, 12},
    };
    for (const Case& c : cases) {
        const auto desc = DescriptionOf(MakeNand(c.page, 2, 3, c.ecc_type << 4));
        Built b = Build(LIB_MEDIUM_NAND, c.type, desc, MakeLoader(5000));
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        // Types 9 and 12 hold the ECC word at offset 32 and types 8 and 11 at offset 40, so the
        // chip type picks the decoder.
        const uint32_t ecc = (c.type == 9 || c.type == 12) ? boot_decoder::ReadPageHeader(b.image.stream).ecc
                                                           : boot_decoder::ReadMarkerHeader(b.image.stream, c.type, kRam.size()).ecc;
        EXPECT_EQ(ecc, c.want) << "type " << c.type << " page " << c.page << " ecc type " << c.ecc_type;
    }
}

TEST(BootHeaderEcc, MapOfEccTypes) {
    const uint32_t want[16] = {4, 8, 12, 16, 24, 32, 40, 44, 60, 72, 4, 4, 4, 4, 4, 4};
    // The mask sets every flag bit outside 4-7, so a lookup that let other bits in would give a
    // wrong answer. Numbers from 10 up are expected to fall back to 4.
    for (uint32_t t = 0; t < 16; ++t) EXPECT_EQ(EccBits((t << 4) | 0xFFFFFF0F), want[t]) << t;
}

TEST(BootHeaderPageLayout, SmallPagePartIsRedescribedInTheLoaderCopyOnly) {
    // A 512-byte page with 8192 blocks is the input that must be rewritten for the loader. The
    // loader copy is expected to speak of 2048-byte pages and 1024 blocks, while the header keeps
    // working in the real page size.
    const auto desc = DescriptionOf(MakeNand(512, 1, 3, 0, 8192));
    const auto loader = MakeLoader(3000);
    Built b = Build(LIB_MEDIUM_NAND, 10, desc, loader);
    ASSERT_EQ(b.status, BootBuildStatus::Ok);
    // The header still takes one real page of 512 bytes, not one page of the rewritten geometry.
    EXPECT_EQ(b.image.header_length, 512u);
    EXPECT_EQ(b.image.piece_unit, 0u);  // type 10 goes whole
    // The copy sits at offset 60 of the loader, behind the 512 header bytes. The offsets used
    // below count from the start of the description.
    const auto copy = Bytes(b.image.stream, 512 + 60, 64);
    EXPECT_EQ(boot_decoder::Le(copy, 4, 2), 2048u);
    EXPECT_EQ(boot_decoder::Le(copy, 6, 2), 64u);
    EXPECT_EQ(boot_decoder::Le(copy, 8, 2), 1024u);
    EXPECT_EQ(boot_decoder::Le(copy, 10, 2), 1024u);
    EXPECT_EQ(boot_decoder::Le(copy, 12, 2), 1024u);
    EXPECT_EQ(boot_decoder::Le(copy, 14, 1), 64u);
    // The input flag was 0, so this value comes entirely from the rewriting.
    EXPECT_EQ(boot_decoder::Le(copy, 20, 4), 0x40000001u);
    EXPECT_EQ(copy[63], 0);

    // Type 13 small-page parts go in 2048-byte pieces.
    Built b13 = Build(LIB_MEDIUM_NAND, 13, desc, loader);
    ASSERT_EQ(b13.status, BootBuildStatus::Ok);
    // The pieces follow the rewritten page size, although the header is 512 bytes long. The stream
    // of 512 + 3000 = 3512 bytes splits into 2048 and 1464.
    EXPECT_EQ(b13.image.piece_unit, 2048u);
    EXPECT_EQ(PieceLengths(b13.image), (std::vector<uint32_t>{2048, 1464}));
}

// --- NAND-marker layout -------------------------------------------------------------------------------

TEST(BootHeaderMarkerLayout, LoadAddressesPairsAndDescriptionByType) {
    // `has_load` is false for type 3 alone, whose header goes from the word at 32 straight to the
    // pairs.
    struct Case {
        uint32_t type;
        const char* signature;
        const char* code;
        bool has_load;
        uint32_t load;
    };
    const Case cases[] = {
        {3, "XEMBO", "QAR", false, 0},
        {4, "XEMBO", "QBM", true, 0x30E00000},
        {8, "XEMBO", "QBS", true, 0x80E00000},
        {11, "XEMBO", "QDT", true, 0x30300000},
        {16, "SUPER", "QGZ", true, 0x30300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // ECC type 2 maps to the 12 expected below, and bit 17 must come back as 1 in the extra
        // word of type 16.
        const auto desc = DescriptionOf(MakeNand(2048, 2, 3, (2u << 4) | (1u << 17)));
        const auto loader = MakeLoader(10000);
        Built b = Build(LIB_MEDIUM_NAND, c.type, desc, loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        EXPECT_EQ(b.image.total_length, 12048u);
        // The decoder needs the number of pairs to find the marker, so a header with a missing or
        // extra pair also fails on the marker and the description.
        const auto h = boot_decoder::ReadMarkerHeader(b.image.stream, c.type, kRam.size());
        EXPECT_EQ(h.signature, c.signature);
        EXPECT_EQ(h.code, c.code);
        EXPECT_EQ(h.six, 6u);
        // A 2048-byte unit is 4 sectors of 512. The count is (2048 + L - 1) / 2048: with header
        // and loader L is 12048 and gives 6, with the loader alone L is 10000 and gives 5.
        EXPECT_EQ(h.common.unit_sectors, 4u);
        // Type 16 counts the loader alone, the others header and loader.
        EXPECT_EQ(h.common.unit_count, c.type == 16 ? 5u : 6u);
        if (c.has_load) {
            EXPECT_EQ(h.load, c.load);
        }
        // Types 8, 11 and 16 carry an ECC word. The decoder decides that by type, so types 3 and 4
        // skip the check.
        if (h.has_ecc) {
            EXPECT_EQ(h.ecc, 12u);
        }
        if (h.has_bit17) {
            EXPECT_EQ(h.bit17, 1u);
        }
        EXPECT_EQ(h.pairs, PairsOf(kRam));
        EXPECT_EQ(h.marker, "NAND");
        EXPECT_EQ(h.description, DescBytes(desc, 64));
        // The loader is sent unchanged apart from its first 32 description bytes, at 100 (no "NAND" mark).
        EXPECT_EQ(Bytes(b.image.stream, 2048 + 100, 32), DescBytes(desc, 32));
        ExpectLoaderKeptOutside(b.image, loader, 2048, 100, 132);
    }
}

// "NAND" at offset 4 of the loader moves the description from 100 to 8, right behind the mark. The
// mark is written before the build, so the last check also proves that bytes 4-7 are kept.
TEST(BootHeaderMarkerLayout, LoaderMarkedNandGetsTheDescriptionAtOffset8) {
    const auto desc = DescriptionOf(MakeNand(2048));
    auto loader = MakeLoader(4000);
    std::memcpy(loader.data() + 4, "NAND", 4);
    Built b = Build(LIB_MEDIUM_NAND, 8, desc, loader);
    ASSERT_EQ(b.status, BootBuildStatus::Ok);
    EXPECT_EQ(Bytes(b.image.stream, 2048 + 8, 32), DescBytes(desc, 32));
    ExpectLoaderKeptOutside(b.image, loader, 2048, 8, 40);
}

TEST(BootHeaderMarkerLayout, Type16ReadRetryTableAt402) {
    const auto desc = DescriptionOf(MakeNand(2048, 2, 3, 1u << 19));
    const auto loader = MakeLoader(6000);
    // The table fills the page exactly from offset 402 to 2048, which makes it 1646 bytes, the
    // largest that fits.
    std::vector<uint8_t> retry(2048 - 402);
    for (size_t i = 0; i < retry.size(); ++i) retry[i] = uint8_t(i * 13 + 1);

    // The medium mode is left at its default, which has to select NAND for the header checked
    // below to appear.
    BootInputs in;
    in.description = desc;
    in.ram = kRam;
    in.chip_type = 16;
    in.loader = loader;
    ASSERT_TRUE(NeedsRetryTable(in));
    BootImage img;
    // A table that is needed but was not read stops the build. The separate `retry_table_read`
    // input tells that case from a table that is present, and the image must hold no partial
    // stream.
    EXPECT_EQ(BuildBootImage(in, img), BootBuildStatus::RetryTableUnreadable);
    EXPECT_TRUE(img.stream.empty());

    in.retry_table = retry;
    in.retry_table_read = true;
    ASSERT_EQ(BuildBootImage(in, img), BootBuildStatus::Ok);
    EXPECT_EQ(Bytes(img.stream, 402, retry.size()), retry);
    // The marker behind the pairs must survive, which shows that the table did not overwrite the
    // fields ahead of 402.
    EXPECT_EQ(boot_decoder::ReadMarkerHeader(img.stream, 16, kRam.size()).marker, "NAND");

    // One byte more than the room up to the page end is refused.
    retry.push_back(0xEE);
    // The table has to be assigned again: neither a copy nor a view taken before the push_back
    // would include the added byte.
    in.retry_table = retry;
    EXPECT_EQ(BuildBootImage(in, img), BootBuildStatus::RetryTableTooLarge);
    EXPECT_TRUE(img.stream.empty());

    // Without bit 19 no table is needed.
    in.description = DescriptionOf(MakeNand(2048));
    EXPECT_FALSE(NeedsRetryTable(in));
}

// --- RAM pairs, retry table and loader that do not fit their place ------------------------------------

TEST(BootHeaderFit, RamPairsThatDoNotFitFailInsteadOfOverrunning) {
    // `fitting` is the last accepted count, and the loop also tries one more. The inequality in
    // `what` shows where each limit comes from.
    struct Case {
        const char* what;
        uint32_t mode, type;
        uint32_t flag;
        size_t fitting;  // the most pairs that fit
    };
    // The 68 in the NAND rows is the 4-byte marker plus the 64-byte description. Type 3 with 51
    // pairs ends exactly at 36 + 408 + 68 = 512. Type 16 must stop before the retry table: 35
    // pairs end at 396, while 36 would reach 404 and pass 402.
    const Case cases[] = {
        {"NAND marker type 3, 512-byte page: 36 + 8n + 68 <= 512", LIB_MEDIUM_NAND, 3, 0, 51},
        {"NAND marker type 16 with retry table: 48 + 8n + 68 <= 402", LIB_MEDIUM_NAND, 16, 1u << 19, 35},
        {"SD header: 36 + 8n <= 512", LIB_MEDIUM_SD, 12, 0, 59},
        {"SPI NOR type 3: 24 + 8n <= 512", LIB_MEDIUM_SPI_NOR, 3, 0, 61},
        {"SPI NOR type 15: 40 + 8n <= 512", LIB_MEDIUM_SPI_NOR, 15, 0, 59},
        {"SPI NOR type 16: 32 + 8n <= 512", LIB_MEDIUM_SPI_NOR, 16, 0, 60},
    };
    // All rows receive this table, but only the type 16 NAND row sets the flag bit that asks for
    // it. Its 16 bytes fit easily behind offset 402 of a 512-byte page, so the pairs are what
    // decides there.
    const std::vector<uint8_t> retry(16, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 512-byte page gives the NAND header the same small room as the 512-byte SD header
        // and SPI NOR area.
        const auto desc = c.mode == LIB_MEDIUM_NAND ? DescriptionOf(MakeNand(512, 2, 3, c.flag)) : DescriptionOf(MakeSpi(0));
        const auto loader = MakeLoader(2000);
        // Trying the limit and one pair more catches a bound that is off by one in either
        // direction.
        for (size_t n : {c.fitting, c.fitting + 1}) {
            std::vector<T_RAM_REG> ram(n);
            for (size_t i = 0; i < n; ++i) ram[i] = {uint32_t(0x20000000 + 4 * i), uint32_t(i)};
            BootInputs in;
            in.description = desc;
            in.ram = ram;
            in.medium_mode = c.mode;
            in.chip_type = c.type;
            in.loader = loader;
            in.retry_table = retry;
            in.retry_table_read = true;
            BootImage img;
            const BootBuildStatus st = BuildBootImage(in, img);
            if (n == c.fitting) {
                ASSERT_EQ(st, BootBuildStatus::Ok);
                // A full header must not grow: the stream is still the loader plus the stated
                // header length, which may be 0 for a patched loader.
                EXPECT_EQ(img.stream.size(), loader.size() + img.header_length);
            } else {
                EXPECT_EQ(st, BootBuildStatus::RamPairsDoNotFit);
                EXPECT_TRUE(img.stream.empty());
                // The caller sees result 4 for pairs that do not fit, different from the 2 for a
                // short loader in the next test.
                EXPECT_EQ(BootDownloadResult(st), 4u);
            }
        }
    }
}

// Patches and description copies write into the loader, so it must reach as far as the last byte
// they touch. Each row is built at the shortest accepted length and again with one byte less.
TEST(BootHeaderFit, LoaderShorterThanItsPatchOrCopyIsRefused) {
    const auto nand = DescriptionOf(MakeNand(2048));
    const auto spi = DescriptionOf(MakeSpi(20000000));
    struct Case {
        uint32_t mode, type;
        const ChipDescription* desc;
        size_t shortest_ok;
    };
    // The short limits are the end of the description copy: 64 + 32 = 96 for type 9, 60 + 64 = 124
    // for type 13, 100 + 32 = 132 for type 3 and 64 + 64 = 128 on SPI NAND. The other rows need
    // 512 bytes, even NAND type 0 and SPI NOR type 1, which are sent unpatched.
    const Case cases[] = {
        {LIB_MEDIUM_NAND, 2, &nand, 512},      {LIB_MEDIUM_NAND, 5, &nand, 512},  {LIB_MEDIUM_NAND, 0, &nand, 512},
        {LIB_MEDIUM_SPI_NOR, 16, &spi, 512},   {LIB_MEDIUM_SPI_NOR, 1, &spi, 512}, {LIB_MEDIUM_NAND, 9, &nand, 96},
        {LIB_MEDIUM_NAND, 13, &nand, 124},     {LIB_MEDIUM_NAND, 3, &nand, 132},  {LIB_MEDIUM_SPI_NAND, 13, &nand, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.type);
        EXPECT_EQ(Build(c.mode, c.type, *c.desc, MakeLoader(c.shortest_ok)).status, BootBuildStatus::Ok);
        Built b = Build(c.mode, c.type, *c.desc, MakeLoader(c.shortest_ok - 1));
        EXPECT_EQ(b.status, BootBuildStatus::LoaderTooShort);
        EXPECT_TRUE(b.image.stream.empty());
        EXPECT_EQ(BootDownloadResult(b.status), 2u);
    }
    // SD and client boot take a loader of any length.
    EXPECT_EQ(Build(LIB_MEDIUM_SD, 12, spi, {}).status, BootBuildStatus::Ok);
}

TEST(BootHeaderFit, RefusedArguments) {
    // A page of 256 bytes is below the 512-byte sector the headers count in. NAND and SPI NAND
    // refuse it, while SD accepts the same description.
    const auto nand = DescriptionOf(MakeNand(256));
    EXPECT_EQ(Build(LIB_MEDIUM_NAND, 9, nand, MakeLoader(4000)).status, BootBuildStatus::PageTooSmall);
    EXPECT_EQ(Build(LIB_MEDIUM_SPI_NAND, 9, nand, MakeLoader(4000)).status, BootBuildStatus::PageTooSmall);
    EXPECT_EQ(Build(LIB_MEDIUM_SD, 9, nand, MakeLoader(4000)).status, BootBuildStatus::Ok);  // SD has no pages
    // Both calls use a good description and loader, so the refusal can only come from the number
    // given: chip type 17 here, medium mode 4 in the last call.
    EXPECT_EQ(Build(LIB_MEDIUM_NAND, 17, DescriptionOf(MakeNand(2048)), MakeLoader(4000)).status,
              BootBuildStatus::BadArgument);
    EXPECT_EQ(Build(4, 9, DescriptionOf(MakeNand(2048)), MakeLoader(4000)).status, BootBuildStatus::BadArgument);
}

// --- NAND loader patches ------------------------------------------------------------------------------

TEST(BootHeaderNandPatch, Types2_6_7) {
    struct Case {
        uint32_t type;
        uint16_t page;
        uint32_t b11, unit_sectors, unit_count;
    };
    // With 30000 bytes and a 2048-byte unit the count is 32047 / 2048 = 15; with a 4096-byte unit
    // it is 34095 / 4096 = 8. Type 2 leaves this rule once the capped unit reaches 2560, and the
    // row with exactly 2560 pins that edge.
    const Case cases[] = {
        {2, 4096, 0x32, 4, 6},                        // capped unit 4096 >= 2560: fixed 4 and 6
        {2, 2048, 0x32, 4, (2048 + 30000 - 1) / 2048},
        {6, 4096, 0x33, 8, (4096 + 30000 - 1) / 4096},
        {7, 8192, 0x33, 8, (4096 + 30000 - 1) / 4096},  // page unit capped at 4096
        {2, 2560, 0x32, 4, 6},                        // the fixed values start at a capped unit of 2560
        {2, 8192, 0x32, 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const auto desc = DescriptionOf(MakeNand(c.page, 2, 3));
        const auto loader = MakeLoader(30000);
        Built b = Build(LIB_MEDIUM_NAND, c.type, desc, loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        // The patch is written into the loader, so the stream keeps the loader's length and no
        // header goes ahead of it.
        EXPECT_EQ(b.image.total_length, 30000u);
        EXPECT_EQ(b.image.header_length, 0u);
        const auto p = boot_decoder::ReadNandPatch(b.image.stream);
        EXPECT_EQ(p.b10, 0x36u);
        EXPECT_EQ(p.b11, c.b11);
        EXPECT_EQ(p.common.unit_sectors, c.unit_sectors);
        EXPECT_EQ(p.common.unit_count, c.unit_count);
        // The patch has no value of its own for this byte, whereas a separate header page, which
        // starts from zeros, has 0 there.
        EXPECT_EQ(p.common.byte19, loader[19]);  // kept
        // The mark depends on the real page size, not on the unit capped at 4096, so the 8192-byte
        // pages get 50 and a 4096-byte page gets 0.
        EXPECT_EQ(p.common.large_page, c.page > 4096 ? 50u : 0u);
        EXPECT_EQ(p.ram_addr, 0x66000000u);
        EXPECT_EQ(p.ram_value, 0x12345678u);
        EXPECT_EQ(p.description32, DescBytes(desc, 32));
        // The patched range has gaps. Because the next check leaves out all of bytes 0-95, bytes
        // that must survive inside it are sampled here one by one, along with two just behind it.
        for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 40, 63, 96, 511}) EXPECT_EQ(b.image.stream[i], loader[i]) << i;
        ExpectLoaderKeptOutside(b.image, loader, 0, 0, 96);
    }
}

// Building twice from the same inputs would show a description rewritten in place, since the
// second build would then start from the new geometry. The copy taken before the first build
// confirms the same for the input itself.
TEST(BootHeaderNandPatch, Type5SmallPageIsRedescribedOnACopyAndRepeatsIdentically) {
    const auto desc = DescriptionOf(MakeNand(512, 1, 2, 0x10, 8192));
    const auto desc_before = desc;
    const auto loader = MakeLoader(20000);
    Built first = Build(LIB_MEDIUM_NAND, 5, desc, loader);
    ASSERT_EQ(first.status, BootBuildStatus::Ok);
    Built second = Build(LIB_MEDIUM_NAND, 5, desc, loader);
    ASSERT_EQ(second.status, BootBuildStatus::Ok);
    EXPECT_EQ(first.image.stream, second.image.stream);
    EXPECT_EQ(desc, desc_before);

    const auto p = boot_decoder::ReadType5Patch(first.image.stream);
    EXPECT_EQ(p.unit_sectors, 1u);
    // This is 20511 / 512 = 40, so the mask to 8 bits changes nothing here.
    EXPECT_EQ(p.unit_count, uint32_t((512 + 20000 - 1) / 512) & 0xFF);
    EXPECT_EQ(p.two, 2u);
    EXPECT_EQ(p.col_cycles, 1u);
    EXPECT_EQ(p.row_cycles, 2u);
    EXPECT_EQ(p.x30, 0x30u);
    EXPECT_EQ(p.zero47, 0u);
    EXPECT_EQ(p.magic48, 0xF5AD1u);
    EXPECT_EQ(p.magic52, 0xF5C5Cu);
    EXPECT_EQ(p.five56, 5u);
    EXPECT_EQ(p.large_page58, 0u);
    // The loader's description says 2048-byte pages although the patch above still counts in units
    // of one 512-byte sector, the real page.
    EXPECT_EQ(boot_decoder::Le(p.description, 4, 2), 2048u);
    EXPECT_EQ(boot_decoder::Le(p.description, 8, 2), 1024u);
    EXPECT_EQ(boot_decoder::Le(p.description, 20, 4), 0x40000001u);
    EXPECT_EQ(p.description[63], 0);
    // Byte 45 lies between the cycle counts and the fixed fields and is not written. It is checked
    // by itself because the next line skips the range 40-123.
    EXPECT_EQ(first.image.stream[45], loader[45]);
    ExpectLoaderKeptOutside(first.image, loader, 0, 40, 124);

    // A large-page part is copied as it is.
    const auto large = DescriptionOf(MakeNand(2048, 2, 3));
    const auto q = boot_decoder::ReadType5Patch(Build(LIB_MEDIUM_NAND, 5, large, loader).image.stream);
    auto want = DescBytes(large, 64);
    // The last description byte is expected as 0 even when the part is copied without new
    // geometry.
    want[63] = 0;
    EXPECT_EQ(q.description, want);
}

// Comparing the whole stream also shows that these types get no description copy, not just no
// patch.
TEST(BootHeaderNandPatch, TypesWithoutPatchGoUnchanged) {
    for (uint32_t type : {0u, 1u, 15u}) {
        const auto loader = MakeLoader(9000);
        Built b = Build(LIB_MEDIUM_NAND, type, DescriptionOf(MakeNand(2048)), loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        EXPECT_EQ(b.image.stream, loader) << type;
    }
}

// --- SPI NOR patches ----------------------------------------------------------------------------------

TEST(BootHeaderSpiNor, SizesOfTypes2_6_7_9) {
    struct Case {
        uint32_t type;
        size_t size;
        uint32_t b11, size12;
    };
    // The size is rounded up to a multiple of 4, so 20001 becomes 20004. Type 2 is also limited to
    // 0x3000 = 12288: 20000 is cut to that, 0x2FFF rounds up to exactly that, and 1000 stays as it
    // is.
    const Case cases[] = {
        {2, 20000, 0x32, 0x3000}, {6, 20000, 0x33, 20000}, {7, 20001, 0x33, 20004},
        {9, 20002, 0x35, 20004},  {2, 0x2FFF, 0x32, 0x3000}, {2, 1000, 0x32, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        const auto loader = MakeLoader(c.size);
        Built b = Build(LIB_MEDIUM_SPI_NOR, c.type, DescriptionOf(MakeSpi(20000000)), loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        // Rounding and limit touch only the field in the patch; the stream keeps the true length.
        EXPECT_EQ(b.image.total_length, c.size);
        const auto p = boot_decoder::ReadSpiSmallPatch(b.image.stream);
        EXPECT_EQ(p.b11, c.b11);
        EXPECT_EQ(p.size12, c.size12);
        EXPECT_EQ(p.ram_addr, 0x66000000u);
        EXPECT_EQ(p.ram_value, 0x12345678u);
        ExpectLoaderKeptOutside(b.image, loader, 0, 11, 28);
    }
}

TEST(BootHeaderSpiNor, ClockDividerOfCodedTypes) {
    struct Case {
        uint32_t clock;
        uint32_t divider;
    };
    // The rows agree with 30000000 / clock - 1 kept to 8 bits: 10000000 gives 2, and 100000 gives
    // 299, whose low 8 bits are 43. A clock of 0 and one above 30000000 both expect 0, so neither
    // a division by zero nor a negative result may come through.
    const Case cases[] = {{30000000, 0}, {20000000, 0}, {10000000, 2}, {0, 0}, {60000001, 0}, {100000, 43}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        // The function is checked directly first, then through the header field, which separates a
        // wrong calculation from a wrong offset.
        EXPECT_EQ(SpiClockDivider(c.clock), c.divider);
        const auto loader = MakeLoader(15000);
        Built b = Build(LIB_MEDIUM_SPI_NOR, 10, DescriptionOf(MakeSpi(c.clock)), loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        const auto p = boot_decoder::ReadSpiCodedPatch(b.image.stream);
        EXPECT_EQ(p.code, "QEV");
        EXPECT_EQ(p.size40, 15000u);
        EXPECT_EQ(p.divider44, c.divider);
        EXPECT_EQ(p.ddr48, boot_decoder::Le(loader, 48, 4));  // only types 13 and 14 write 48
    }
    Built b13 = Build(LIB_MEDIUM_SPI_NOR, 13, DescriptionOf(MakeSpi(10000000)), MakeLoader(15000));
    const auto p13 = boot_decoder::ReadSpiCodedPatch(b13.image.stream);
    EXPECT_EQ(p13.code, "QFW");
    EXPECT_EQ(p13.ddr48, 0x800000u);
    EXPECT_EQ(b13.image.piece_unit, 0u);  // on SPI NOR every chunk goes whole
}

TEST(BootHeaderSpiNor, PairsOfTypes3_15_16) {
    struct Case {
        uint32_t type, platform;
        const char* signature;
        const char* code;
        uint32_t load24;
    };
    // Type 16 has one load address per platform, so it appears twice. A null signature means the
    // type does not write one.
    const Case cases[] = {
        {3, PLATFORM_LINUX, nullptr, nullptr, 0},
        {15, PLATFORM_LINUX, nullptr, nullptr, 0},
        {16, PLATFORM_LINUX, "SUPER", "QGZ", 0x30070000},
        {16, PLATFORM_RTOS, "SUPER", "QGZ", 0x30770200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " platform " << c.platform);
        const auto loader = MakeLoader(8000);
        // The inputs are filled here because Build has no platform parameter.
        BootInputs in;
        in.description = DescriptionOf(MakeSpi(20000000));
        in.ram = kRam;
        in.medium_mode = LIB_MEDIUM_SPI_NOR;
        in.chip_type = c.type;
        in.platform_kind = c.platform;
        in.loader = loader;
        BootImage img;
        ASSERT_EQ(BuildBootImage(in, img), BootBuildStatus::Ok);
        const auto p = boot_decoder::ReadSpiPairsPatch(img.stream, c.type, kRam.size());
        // The size field leaves out the first 512 bytes of the loader, the area that holds the
        // patch.
        EXPECT_EQ(p.size12, 8000u - 512u);
        EXPECT_EQ(p.pairs, PairsOf(kRam));
        if (c.signature) {
            EXPECT_EQ(p.signature, c.signature);
            EXPECT_EQ(p.code, c.code);
            EXPECT_EQ(p.load24, c.load24);
        } else {
            // Where no signature is written, the loader's own bytes 4-11 must still be there.
            EXPECT_EQ(Bytes(img.stream, 4, 8), Bytes(loader, 4, 8));
        }
    }
}

TEST(BootHeaderSpiNor, DescriptionGoesBehindTheFirstSpipInTheFirst600Bytes) {
    const auto desc = DescriptionOf(MakeSpi(20000000));
    struct Case {
        std::vector<size_t> marks;
        long copied_at;  // -1: nothing copied
    };
    // The mark may start at 599 but not at 600, so the limit applies to where it begins, not to
    // where it ends. With two marks only the first one counts, and a mark at offset 2 shows that
    // it needs no alignment.
    const Case cases[] = {{{}, -1}, {{300}, 304}, {{300, 400}, 304}, {{599}, 603}, {{600}, -1}, {{2}, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copied_at);
        auto loader = MakeLoader(4096);
        for (size_t at : c.marks) std::memcpy(loader.data() + at, "SPIP", 4);
        // Type 0 has no patch, so every difference is the description copy.
        Built b = Build(LIB_MEDIUM_SPI_NOR, 0, desc, loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        if (c.copied_at < 0) {
            EXPECT_EQ(b.image.stream, loader);
        } else {
            // This copy is 60 bytes long, not the 64 used for NAND, so bytes from `copied_at` + 60
            // on must still be the loader's.
            EXPECT_EQ(Bytes(b.image.stream, c.copied_at, 60), DescBytes(desc, 60));
            ExpectLoaderKeptOutside(b.image, loader, 0, c.copied_at, c.copied_at + 60);
        }
    }
    // A "SPIP" whose description would run past the loader's end is refused.
    auto tail = MakeLoader(600);
    // The mark at 590 is inside the search range, but its copy would run from 594 to 654 in a
    // loader of 600 bytes.
    std::memcpy(tail.data() + 590, "SPIP", 4);
    EXPECT_EQ(Build(LIB_MEDIUM_SPI_NOR, 0, desc, tail).status, BootBuildStatus::LoaderTooShort);
}

// --- SD header ----------------------------------------------------------------------------------------

TEST(BootHeaderSd, Type12With100000ByteLoader) {
    const auto loader = MakeLoader(100000);
    Built b = Build(LIB_MEDIUM_SD, 12, DescriptionOf(MakeSpi(0)), loader);
    ASSERT_EQ(b.status, BootBuildStatus::Ok);
    EXPECT_EQ(b.image.total_length, 100512u);
    EXPECT_EQ(b.image.header_length, 512u);
    const auto h = boot_decoder::ReadSdHeader(b.image.stream, kRam.size());
    EXPECT_EQ(h.signature, "XEMBO");
    EXPECT_EQ(h.code, (std::vector<uint8_t>{'Q', 'F', 'V'}));
    EXPECT_EQ(h.b13, 3u);
    EXPECT_EQ(h.b14, 1u);
    EXPECT_EQ(h.ddr16, 0x800000u);
    EXPECT_EQ(h.four20, 4u);
    // The count covers header and loader and is rounded up: 100512 / 512 is a little over 196,
    // hence 197.
    EXPECT_EQ(h.sectors, 197u);
    EXPECT_EQ(h.six28, 6u);
    EXPECT_EQ(h.load, 0x08000000u);
    EXPECT_EQ(h.pairs, PairsOf(kRam));
    // Three pairs end at 36 + 24 = 60, and from there to the loader the header must be zero.
    for (size_t i = 36 + 8 * kRam.size(); i < 512; ++i) ASSERT_EQ(b.image.stream[i], 0) << i;
    ExpectLoaderKeptOutside(b.image, loader, 512, 0, 0);  // no description copied on SD
    // Pieces are cut from the joined stream, so the first one holds the 512 header bytes and 65024
    // loader bytes.
    EXPECT_EQ(PieceLengths(b.image), (std::vector<uint32_t>{65536, 100512 - 65536}));
}

TEST(BootHeaderSd, SignatureCodeAndLoadAddressByType) {
    struct Case {
        uint32_t type;
        const char* signature;
        const char* code;  // nullptr: zeros
        uint32_t load;
    };
    // Types without a code here also get load address 0, yet still a signature. Types 13, 14 and
    // 16 use the other signature.
    const Case cases[] = {
        {8, "XEMBO", "QBS", 0x80E00000}, {11, "XEMBO", "QDT", 0x30300000}, {16, "SUPER", "QGZ", 0x30300000},
        {13, "SUPER", "QFW", 0x800000},  {14, "SUPER", "QFX", 0x800000},   {9, "XEMBO", nullptr, 0},
        {5, "XEMBO", nullptr, 0},        {3, "XEMBO", nullptr, 0},         {4, "XEMBO", nullptr, 0},
        {10, "XEMBO", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Built b = Build(LIB_MEDIUM_SD, c.type, DescriptionOf(MakeSpi(0)), MakeLoader(1000));
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        const auto h = boot_decoder::ReadSdHeader(b.image.stream, kRam.size());
        EXPECT_EQ(h.signature, c.signature);
        // The code is compared as bytes, since a missing one is three zeros rather than an empty
        // string.
        const std::vector<uint8_t> code = c.code ? std::vector<uint8_t>(c.code, c.code + 3) : std::vector<uint8_t>(3, 0);
        EXPECT_EQ(h.code, code);
        EXPECT_EQ(h.load, c.load);
        EXPECT_EQ(h.sectors, 3u);  // 1512 bytes
    }
}

// --- SPI NAND, client boot, piece plan ----------------------------------------------------------------

TEST(BootHeaderSpiNand, DescriptionIntoTheLoaderStart) {
    const auto desc = DescriptionOf(MakeNand(2048));
    const auto loader = MakeLoader(70000);
    // 70000 bytes are one full chunk of 65536 and a rest of 4464. Type 13 cuts both into 2048-byte
    // pieces, the size of a page.
    Built b13 = Build(LIB_MEDIUM_SPI_NAND, 13, desc, loader);
    ASSERT_EQ(b13.status, BootBuildStatus::Ok);
    EXPECT_EQ(b13.image.total_length, 70000u);
    auto want = DescBytes(desc, 64);
    want[63] = 0;
    EXPECT_EQ(Bytes(b13.image.stream, 64, 64), want);
    ExpectLoaderKeptOutside(b13.image, loader, 0, 64, 128);
    // The list is 32 pieces for the first chunk, then two of 2048 and a last one of 368. The two
    // inserts place the full pieces of the second chunk ahead of the short one already at the end.
    std::vector<uint32_t> pieces(32, 2048);
    pieces.push_back(70000 - 65536 - 2 * 2048);
    pieces.insert(pieces.begin() + 32, 2048);
    pieces.insert(pieces.begin() + 32, 2048);
    EXPECT_EQ(PieceLengths(b13.image), pieces);

    Built b2 = Build(LIB_MEDIUM_SPI_NAND, 2, desc, loader);
    ASSERT_EQ(b2.status, BootBuildStatus::Ok);
    // Type 2 takes the short description at 100, as a loader without the "NAND" mark does on NAND,
    // and goes out in whole chunks.
    EXPECT_EQ(Bytes(b2.image.stream, 100, 32), DescBytes(desc, 32));
    EXPECT_EQ(PieceLengths(b2.image), (std::vector<uint32_t>{65536, 70000 - 65536}));
}

TEST(BootHeaderClientBoot, LoaderGoesUnchangedWithoutHeader) {
    for (uint32_t mode : {LIB_MEDIUM_NAND, LIB_MEDIUM_SPI_NOR, LIB_MEDIUM_SD, LIB_MEDIUM_SPI_NAND}) {
        const auto loader = MakeLoader(50000);
        BootInputs in;
        // These inputs would ask for a retry table and a header on NAND: type 16, bit 19 and a
        // large page. Client boot has to win over all of them, on every medium.
        in.description = DescriptionOf(MakeNand(8192, 1, 3, 1u << 19));
        in.ram = kRam;
        in.medium_mode = mode;
        in.chip_type = 16;
        in.client_boot = true;
        in.loader = loader;
        // No table may be asked for here, and none is supplied, so the build below would be
        // refused if client boot were tested too late.
        EXPECT_FALSE(NeedsRetryTable(in));
        BootImage img;
        ASSERT_EQ(BuildBootImage(in, img), BootBuildStatus::Ok) << mode;
        EXPECT_EQ(img.stream, loader);
        EXPECT_EQ(img.total_length, 50000u);
        EXPECT_EQ(img.header_length, 0u);
    }
}

TEST(BootDataPieces, ChunksAndPieces) {
    struct Case {
        uint64_t length;
        uint32_t unit;
        std::vector<uint32_t> want;
    };
    // Pieces do not cross a 65536-byte chunk border. In the last row nine pieces of 7168 make
    // 64512, so a piece of 1024 closes the chunk and the next piece is full size again. A length
    // of 0 gives no pieces at all.
    const Case cases[] = {
        {0, 0, {}},
        {65536, 0, {65536}},
        {65537, 0, {65536, 1}},
        {14336, 7168, {7168, 7168}},
        {65536 + 7168, 7168, {7168, 7168, 7168, 7168, 7168, 7168, 7168, 7168, 7168, 1024, 7168}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        std::vector<uint32_t> chunk_ends;
        for (const DataPiece& p : PlanDataPieces(c.length, c.unit)) {
            got.push_back(p.length);
            if (p.ends_chunk) chunk_ends.push_back(p.offset + p.length);
        }
        EXPECT_EQ(got, c.want) << c.length << "/" << c.unit;
        // The last chunk may be short, so its end is the stream length: 65537 bytes end their
        // chunks at 65536 and 65537.
        for (size_t i = 0; i < chunk_ends.size(); ++i)
            EXPECT_EQ(chunk_ends[i], std::min<uint64_t>((i + 1) * 65536, c.length));
    }
}

TEST(BootRetryPath, RemembersUpTo260Characters) {
    NandRetryPath path;
    EXPECT_FALSE(path.Set(nullptr));
    EXPECT_TRUE(path.Set(L"C:\\burn\\retry.bin"));
    EXPECT_EQ(path.Get(), L"C:\\burn\\retry.bin");
    // A path that is too long is cut to its first 260 characters and still accepted; only a null
    // pointer is refused.
    const std::wstring longer(300, L'x');
    EXPECT_TRUE(path.Set(longer.c_str()));
    EXPECT_EQ(path.Get(), std::wstring(260, L'x'));
    EXPECT_FALSE(path.Set(nullptr));
    EXPECT_EQ(path.Get(), std::wstring(260, L'x'));  // a refused path keeps the last one
}

// --- Every chip-type branch, one golden row each --------------------------------------------------------

// Golden page headers, one row per chip type and page size: the header page read back by the decoder, the
// description the loader carries, and the piece unit of the boot stream.
TEST(BootHeaderPageLayout, GoldenHeaderOfEveryPageHeaderType) {
    // `unit` is the length of the header page and the base of the sector and unit counts. `word36`
    // and `word40` are named by offset because their meaning changes with the chip type.
    struct Case {
        uint32_t type;
        uint16_t page;
        uint32_t flag;
        size_t loader;
        const char* signature;
        const char* code;
        uint32_t unit, large_page, ecc, word36, word40;
        uint32_t piece_unit;  // 0: whole 65,536-byte chunks
    };
    const uint32_t bit17 = 1u << 17;
    // Pages up to 4096 bytes are their own unit; at 8192 type 9 uses 4096 and types 13 and 14 use
    // 7168. Word 40 shows bit 17 only for types 13 and 14: types 10 and 12 have the bit set as
    // well and still expect 0.
    const Case cases[] = {
        {9, 2048, 3u << 4, 40000, "XEMBO", "QCT", 2048, 0, 16, 0x66000000, 0x12345678, 0},  // the RAM pair
        {9, 8192, 0, 9000, "XEMBO", "QCT", 4096, 50, 4, 0x66000000, 0x12345678, 0},  // unit 4096 above 4096
        {10, 2048, bit17, 9000, "XEMBO", "QEV", 2048, 0, 4, 0, 0, 0},
        {12, 4096, bit17, 9000, "XEMBO", "QFV", 4096, 0, 4, 0, 0, 0},
        {13, 2048, 0, 9000, "SUPER", "QFW", 2048, 0, 4, 0x800000, 0, 2048},
        {13, 8192, (4u << 4) | bit17, 100000, "SUPER", "QFW", 7168, 50, 24, 0x800000, 1, 7168},
        {14, 8192, bit17, 9000, "SUPER", "QFX", 7168, 50, 4, 0x800000, 1, 7168},
        {14, 4096, 0, 9000, "SUPER", "QFX", 4096, 0, 4, 0x800000, 0, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " page " << c.page);
        const auto desc = DescriptionOf(MakeNand(c.page, 2, 3, c.flag));
        const auto loader = MakeLoader(c.loader);
        Built b = Build(LIB_MEDIUM_NAND, c.type, desc, loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        EXPECT_EQ(b.image.header_length, c.unit);
        EXPECT_EQ(b.image.total_length, c.unit + c.loader);
        // Types 13 and 14 go in pieces as long as the header page; the others expect 0.
        EXPECT_EQ(b.image.piece_unit, c.piece_unit);
        const auto h = boot_decoder::ReadPageHeader(b.image.stream);
        EXPECT_EQ(h.signature, c.signature);
        EXPECT_EQ(h.code, c.code);
        EXPECT_EQ(h.common.unit_sectors, c.unit / 512);
        // The length counted is header plus loader, so the unit appears twice: the first row gives
        // (2048 + 2048 + 40000 - 1) / 2048 = 21. All rows stay below 256, and the 8-bit limit has
        // its own test.
        EXPECT_EQ(h.common.unit_count, (c.unit + c.unit + c.loader - 1) / c.unit);
        EXPECT_EQ(h.common.two, 2u);
        EXPECT_EQ(h.common.col_cycles, 2u);
        EXPECT_EQ(h.common.row_cycles, 3u);
        EXPECT_EQ(h.common.zero17, 0u);
        EXPECT_EQ(h.common.x30, 0x30u);
        EXPECT_EQ(h.common.byte19, 0u);
        EXPECT_EQ(h.common.magic20, 0xF5AD1u);
        EXPECT_EQ(h.common.magic24, 0xF5C5Cu);
        EXPECT_EQ(h.common.zero28, 0u);
        EXPECT_EQ(h.common.large_page, c.large_page);
        EXPECT_EQ(h.ecc, c.ecc);
        EXPECT_EQ(h.word36, c.word36);
        EXPECT_EQ(h.word40, c.word40);
        // Every other byte of the header page is zero.
        for (size_t i = 0; i < c.unit; ++i) {
            // Bytes 4-43 hold the fields checked above. The first four bytes are not skipped, so
            // they must be zero too.
            if (i >= 4 && i < 44) continue;
            ASSERT_EQ(b.image.stream[i], 0) << i;
        }
        // The loader carries the description: 32 bytes at 64 for type 9, else 64 bytes at 60, last one 0.
        if (c.type == 9) {
            EXPECT_EQ(Bytes(b.image.stream, c.unit + 64, 32), DescBytes(desc, 32));
            ExpectLoaderKeptOutside(b.image, loader, c.unit, 64, 96);
        } else {
            auto want = DescBytes(desc, 64);
            want[63] = 0;
            EXPECT_EQ(Bytes(b.image.stream, c.unit + 60, 64), want);
            ExpectLoaderKeptOutside(b.image, loader, c.unit, 60, 124);
        }
    }
}

TEST(BootHeaderFields, UnitCountKeepsItsLow8Bits) {
    struct Case {
        const char* what;
        uint32_t type;
        uint16_t page;
        size_t loader;
        uint32_t want;  // (unit + L - 1) / unit, low 8 bits
    };
    // The true counts are in the row comments. The first is (512 + 200512 - 1) / 512 = 392, and
    // 392 - 256 = 136. Types 11 and 16 use the same page and loader, and differ by one because
    // only type 11 counts the header.
    const Case cases[] = {
        {"page header, L = 512 + 200000", 9, 512, 200000, 136},    // 392
        {"marker type 11, L = 2048 + 600000", 11, 2048, 600000, 38},  // 294
        {"marker type 16, L = file size", 16, 2048, 600000, 37},     // 293
        {"loader patch type 6, L = file size", 6, 2048, 600000, 37},
        {"type-5 patch, L = file size", 5, 512, 140000, 18},        // 274
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built b = Build(LIB_MEDIUM_NAND, c.type, DescriptionOf(MakeNand(c.page)), MakeLoader(c.loader));
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        // The type 5 patch has its count at offset 41; the other layouts have it at 13, header
        // page or not, so ReadCommon serves them all.
        const uint32_t got = c.type == 5 ? boot_decoder::ReadType5Patch(b.image.stream).unit_count
                                         : boot_decoder::ReadCommon(b.image.stream).unit_count;
        EXPECT_EQ(got, c.want);
    }
}

TEST(BootHeaderSpiNor, EveryCodedAndPairsType) {
    const auto desc = DescriptionOf(MakeSpi(10000000));  // divider 2
    for (uint32_t type : {5u, 12u, 14u}) {
        SCOPED_TRACE(type);
        const auto loader = MakeLoader(7000);
        Built b = Build(LIB_MEDIUM_SPI_NOR, type, desc, loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        const auto p = boot_decoder::ReadSpiCodedPatch(b.image.stream);
        EXPECT_EQ(p.code, type == 5 ? "QEU" : type == 12 ? "QFV" : "QFX");
        EXPECT_EQ(p.size40, 7000u);
        EXPECT_EQ(p.divider44, 2u);
        // The patch reaches from the code at 37 to the end of the divider at 46. Type 14 also
        // writes the word at 48, which moves the end to 52.
        ExpectLoaderKeptOutside(b.image, loader, 0, 37, type == 14 ? 52 : 46);
        if (type == 14) {
            EXPECT_EQ(p.ddr48, 0x800000u);
        }
    }
    for (uint32_t type : {4u, 8u, 11u}) {
        SCOPED_TRACE(type);
        const auto loader = MakeLoader(7000);
        Built b = Build(LIB_MEDIUM_SPI_NOR, type, desc, loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        const auto p = boot_decoder::ReadSpiPairsPatch(b.image.stream, type, kRam.size());
        // As for types 3, 15 and 16, the first 512 bytes are not counted.
        EXPECT_EQ(p.size12, 7000u - 512u);
        EXPECT_EQ(p.pairs, PairsOf(kRam));
        // The range left out below starts at the size field and includes this gap, so it needs its
        // own check.
        EXPECT_EQ(Bytes(b.image.stream, 16, 8), Bytes(loader, 16, 8));  // between size and pairs: kept
        ExpectLoaderKeptOutside(b.image, loader, 0, 12, 24 + 8 * kRam.size());
    }
    // Types 0 and 1 are not patched.
    for (uint32_t type : {0u, 1u}) {
        const auto loader = MakeLoader(7000);
        // The streams can be equal only because MakeLoader holds no "SPIP", which would draw in a
        // description copy even for an unpatched type.
        EXPECT_EQ(Build(LIB_MEDIUM_SPI_NOR, type, desc, loader).image.stream, loader) << type;
    }
}

TEST(BootHeaderSpiNand, DescriptionOfEveryTypeAtTheLoaderStart) {
    const auto large = DescriptionOf(MakeNand(2048));
    const auto small = DescriptionOf(MakeNand(512, 1, 3, 0x20, 8192));
    // Gives the description as the loader should carry it, with its last byte set to 0.
    auto whole = [](const ChipDescription& d) {
        auto bytes = DescBytes(d, 64);
        bytes[63] = 0;
        return bytes;
    };
    for (uint32_t type : {10u, 12u, 14u}) {
        SCOPED_TRACE(type);
        const auto loader = MakeLoader(3000);
        Built b = Build(LIB_MEDIUM_SPI_NAND, type, large, loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        EXPECT_EQ(b.image.header_length, 0u);
        EXPECT_EQ(Bytes(b.image.stream, 64, 64), whole(large));
        ExpectLoaderKeptOutside(b.image, loader, 0, 64, 128);
        // A small-page part is described as 2048-byte pages in the copy.
        Built s = Build(LIB_MEDIUM_SPI_NAND, type, small, loader);
        ASSERT_EQ(s.status, BootBuildStatus::Ok);
        // The expectation starts from the small part's own bytes and replaces only the geometry
        // and the flag, so a rewrite that touched another field would fail.
        auto want = whole(small);
        // Low byte first, these are page size 2048, 64 pages per block, three block counts of 1024
        // and spare size 64.
        const uint8_t geometry[] = {0x00, 0x08, 64, 0, 0x00, 0x04, 0x00, 0x04, 0x00, 0x04, 64};  // offsets 4-14
        std::memcpy(want.data() + 4, geometry, sizeof geometry);
        // This is 0x40000001. The input flag was 0x20, so the old bits are replaced rather than
        // combined with the new ones.
        const uint8_t flag[] = {0x01, 0x00, 0x00, 0x40};  // offset 20
        std::memcpy(want.data() + 20, flag, sizeof flag);
        EXPECT_EQ(Bytes(s.image.stream, 64, 64), want);
    }
    {
        const auto loader = MakeLoader(3000);
        Built b = Build(LIB_MEDIUM_SPI_NAND, 9, large, loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        // Type 9 takes only 32 bytes here, so byte 96 and those behind it stay the loader's.
        EXPECT_EQ(Bytes(b.image.stream, 64, 32), DescBytes(large, 32));
        ExpectLoaderKeptOutside(b.image, loader, 0, 64, 96);
    }
    {
        auto loader = MakeLoader(3000);
        // The mark has the same effect as on NAND: the description goes to 8 instead of the place
        // used for an unmarked loader.
        std::memcpy(loader.data() + 4, "NAND", 4);
        Built b = Build(LIB_MEDIUM_SPI_NAND, 3, large, loader);
        ASSERT_EQ(b.status, BootBuildStatus::Ok);
        EXPECT_EQ(Bytes(b.image.stream, 8, 32), DescBytes(large, 32));
        ExpectLoaderKeptOutside(b.image, loader, 0, 8, 40);
    }
}
