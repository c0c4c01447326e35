// The boot download through the emulated libraries: what the device received is the boot image header
// plus the loader, cut into the commands the chip type needs; the loader file is closed on every path.
#include <algorithm>

#include "boot_header_decoder.h"
#include "readback_fixture.h"

namespace readback_test {
namespace {

// Mode 0 is set before the description is handed over. `nand` is taken by value, so the export
// gets the address of this call's own copy and the caller's description stays as it was for later
// comparisons. The checks are EXPECT, so a refusal is reported but the caller's download still
// runs.
void SetNand(unsigned channel, T_NAND_PHY_INFO nand) {
    EXPECT_EQ(TV_SetMode(channel, T_MODE_CONTROL{0, 1}), 1u);
    EXPECT_EQ(TV_SetNandParam(channel, &nand), 1u);
}

// The piece sizes of boot data: 65,536-byte chunks, each cut into `unit`-byte pieces and a remainder.
std::vector<uint32_t> Pieces(uint32_t total, uint32_t unit) {
    std::vector<uint32_t> sizes;
    for (uint32_t chunk = 0; chunk < total; chunk += 65536) {
        uint32_t left = std::min<uint32_t>(65536, total - chunk);
        // The comparison is strict, so a chunk that is an exact multiple of `unit` ends with a
        // full piece and never with an empty one. Pieces(107168, 7168) gives nine pieces of 7168
        // and one of 1024 for the first chunk, then five of 7168 and one of 5792 for the remaining
        // 41632 bytes. A total of 0 gives no pieces.
        for (; left > unit; left -= unit) sizes.push_back(unit);
        sizes.push_back(left);
    }
    return sizes;
}

using BootDownload = ReadbackHost;

// The image is one 2048-byte header page plus the 40000 loader bytes, 42048 in all, which stays
// below 65,536 and so fits one data command. The header counts in pages: 2048 / 512 = 4 sectors
// per unit, and 42048 / 2048 rounded up is 21 units.
TEST_F(BootDownload, NandType9SendsTheHeaderPageAndTheLoaderInOneCommand) {
    Plug();
    const std::vector<uint8_t> loader = Pattern(40000);
    std::wstring path = WriteFile(L"boot.bin", loader);
    const T_NAND_PHY_INFO nand = NandDescription(2048);
    unsigned result = 0;
    Burn(9, [&](unsigned ch) {
        SetNand(ch, nand);
        result = TV_DownloadBoot(ch, path.data(), 9);
    });
    EXPECT_EQ(result, 1u);
    const emu::BootArea boot = Device().Boot();
    EXPECT_TRUE(boot.complete);
    EXPECT_EQ(boot.declared_length, 42048u);
    // ASSERT rather than EXPECT, because the slices below take iterators up to byte 2048 and
    // beyond, which would be out of range in a shorter image.
    ASSERT_EQ(boot.bytes.size(), 42048u);
    EXPECT_EQ(boot.piece_sizes, std::vector<uint32_t>{42048});
    EXPECT_EQ(ProgressOfLastBurn(), 42048u);

    const std::vector<uint8_t> page(boot.bytes.begin(), boot.bytes.begin() + 2048);
    const boot_decoder::PageHeader header = boot_decoder::ReadPageHeader(page);
    EXPECT_EQ(header.signature, "XEMBO");
    EXPECT_EQ(header.code, "QCT");
    EXPECT_EQ(header.common.unit_sectors, 4u);
    EXPECT_EQ(header.common.unit_count, 21u);
    EXPECT_EQ(header.common.col_cycles, 2u);
    EXPECT_EQ(header.common.row_cycles, 3u);
    // Behind the header page: the loader, with the first 32 bytes of the description at its offset 64.
    std::vector<uint8_t> expected = loader;
    std::copy_n(reinterpret_cast<const uint8_t*>(&nand), 32, expected.begin() + 64);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), boot.bytes.begin() + 2048));
    EXPECT_TRUE(NotOpen(path));
}

// The header takes one 512-byte sector here, so the image is 512 + 100000 = 100512 bytes. Its
// sector count is rounded up: 100512 / 512 is a little over 196, which makes 197. The table must
// be stored before the download, since the header is built from it.
TEST_F(BootDownload, SdHeaderCarriesTheKeptRamTable) {
    Plug();
    const std::vector<uint8_t> loader = Pattern(100000, 3);
    std::wstring path = WriteFile(L"boot.bin", loader);
    // Nothing of this table reaches the device as a register write (no chip type 15 here), but all three
    // entries are kept for the boot header.
    T_RAM_REG ram[] = {{0x08000004, 0xABCD}, {0x66668888, 1000}, {0x88888888, 0}};
    unsigned result = 0;
    Burn(12, [&](unsigned ch) {
        // An ASSERT inside the lambda leaves only the lambda. The test body goes on, and `result`,
        // still 0, makes the check after the burn fail as well.
        ASSERT_EQ(TV_SetRamParam(ch, ram, 3), 1u);
        ASSERT_EQ(TV_SetMode(ch, T_MODE_CONTROL{2, 1}), 1u);
        result = TV_DownloadBoot(ch, path.data(), 12);
    });
    EXPECT_EQ(result, 1u);
    const emu::BootArea boot = Device().Boot();
    EXPECT_TRUE(boot.complete);
    EXPECT_EQ(boot.declared_length, 100512u);
    ASSERT_EQ(boot.bytes.size(), 100512u);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The pieces are one full chunk and the remaining 34976 bytes.
    EXPECT_EQ(boot.piece_sizes, (std::vector<uint32_t>{65536, 100512 - 65536}));
    EXPECT_EQ(ProgressOfLastBurn(), 100512u);
    const boot_decoder::SdHeader header = boot_decoder::ReadSdHeader(boot.bytes, 3);
    EXPECT_EQ(header.signature, "XEMBO");
    EXPECT_EQ(header.sectors, 197u);
    EXPECT_EQ(header.load, 0x08000000u);
    EXPECT_EQ(header.pairs, (boot_decoder::Pairs{{0x08000004, 0xABCD}, {0x66668888, 1000}, {0x88888888, 0}}));
    EXPECT_TRUE(std::equal(loader.begin(), loader.end(), boot.bytes.begin() + 512));
    EXPECT_TRUE(NotOpen(path));
}

TEST_F(BootDownload, SpiNorLoaderGetsItsPatchAndTheStoredSpiDescription) {
    Plug();
    std::vector<uint8_t> loader = Pattern(5000, 4);
    std::copy_n("SPIP", 4, loader.begin() + 520);
    // The loop runs after the marker is placed and stops at 520, so it clears every other possible
    // start of "SPIP" in front of the marker without damaging the marker itself.
    for (size_t i = 0; i < 520; ++i)
        if (loader[i] == 'S') loader[i] = 0;  // the first "SPIP" is the one at 520
    std::wstring path = WriteFile(L"boot.bin", loader);
    T_SFLASH_PHY_INFO spi = {};
    spi.chip_id = 0x1740EF;
    spi.total_size = 8u << 20;
    spi.page_size = 256;
    spi.program_size = 256;
    spi.erase_size = 4096;
    spi.clock = 10000000;
    // All 32 characters are non-zero, A to Z and then A to F, so a copy that stopped early or
    // treated the field as a terminated string would show up in the comparison of the
    // description's bytes.
    for (int i = 0; i < 32; ++i) spi.des_str[i] = char('A' + i % 26);
    unsigned result = 0;
    Burn(10, [&](unsigned ch) {
        ASSERT_EQ(TV_SetMode(ch, T_MODE_CONTROL{1, 1}), 1u);
        ASSERT_EQ(TV_SetSPIParam(ch, &spi), 1u);
        result = TV_DownloadBoot(ch, path.data(), 10);
    });
    EXPECT_EQ(result, 1u);
    const emu::BootArea boot = Device().Boot();
    // The declared length equals the loader's, so no header is put in front; the loader is patched
    // in place.
    EXPECT_EQ(boot.declared_length, 5000u);
    ASSERT_EQ(boot.bytes.size(), 5000u);
    const boot_decoder::SpiCodedPatch patch = boot_decoder::ReadSpiCodedPatch(boot.bytes);
    EXPECT_EQ(patch.code, "QEV");
    EXPECT_EQ(patch.size40, 5000u);
    EXPECT_EQ(patch.divider44, 2u);  // 60 MHz / 10 MHz = 6: 6 / 2 - 1
    std::vector<uint8_t> expected = loader;
    std::copy_n("QEV", 3, expected.begin() + 37);
    // 5000 is 0x1388, stored low byte first as 0x88, 0x13.
    const uint8_t fields[] = {0x88, 0x13, 0, 0, 2, 0};  // 5000 at 40, divider at 44
    std::copy_n(fields, sizeof fields, expected.begin() + 40);
    // The description follows directly behind the four marker characters: 520 + 4 = 524.
    std::copy_n(reinterpret_cast<const uint8_t*>(&spi), 60, expected.begin() + 524);
    // The whole image is compared, so a byte changed anywhere outside the three patched areas
    // fails the test too.
    EXPECT_EQ(boot.bytes, expected);
    EXPECT_EQ(ProgressOfLastBurn(), 5000u);
}

// The description is set once, ahead of both downloads. If the first download altered the stored
// description while converting it, the second would start from different values and the images
// would no longer match.
TEST_F(BootDownload, RepeatedSmallPageType5DownloadsSendTheSameImage) {
    Plug();
    std::wstring path = WriteFile(L"boot.bin", Pattern(3000));
    T_NAND_PHY_INFO nand = NandDescription(512);
    nand.col_cycle = 1;  // a small-page part: the loader gets a 2048-byte-page description
    std::vector<uint8_t> first, second;
    Burn(5, [&](unsigned ch) {
        SetNand(ch, nand);
        EXPECT_EQ(TV_DownloadBoot(ch, path.data(), 5), 1u);
        first = Device().Boot().bytes;
        EXPECT_EQ(TV_DownloadBoot(ch, path.data(), 5), 1u);
        second = Device().Boot().bytes;
    });
    ASSERT_EQ(first.size(), 3000u);
    EXPECT_EQ(first, second);
    // The description sits at offset 60 of the loader. Its page size reads 2048 although the
    // caller passed 512, which shows that the converted description was sent.
    EXPECT_EQ(boot_decoder::Le(first, 60 + 4, 2), 2048u);                       // page size
    EXPECT_EQ(boot_decoder::Le(first, 60 + 8, 2), 2048u / 8);                   // block count / 8
}

// The pages are 8192 bytes, but header and pieces use a unit of 7168, so the boot area holds 7168
// + 100000 = 107168 bytes. Downloading restarts the cutting at each 65,536-byte chunk; reading
// back does not, so the two piece lists differ.
TEST_F(BootDownload, Type13OnLargePagesGoesInPageUnitPiecesAndReadsBackInThem) {
    Plug();
    const std::vector<uint8_t> loader = Pattern(100000, 1);
    std::wstring path = WriteFile(L"boot.bin", loader);
    std::wstring back = PathOf(L"BOOT.bin");
    std::wstring tail = PathOf(L"tail.bin");
    std::wstring wrong = PathOf(L"wrong.bin");
    unsigned result = 0, upload = 0, same = 0, differs = 0;
    uint32_t progress_before_compare = 0;
    Burn(13, [&](unsigned ch) {
        SetNand(ch, NandDescription(8192));
        result = TV_DownloadBoot(ch, path.data(), 13);
        upload = TV_UploadBoot(ch, back.data(), 0x8000);
        // The comparison starts at byte 512 of the boot area.
        std::vector<uint8_t> bytes = Device().Boot().bytes;
        WriteFile(L"tail.bin", std::vector<uint8_t>(bytes.begin() + 512, bytes.end()));
        // Byte 70000 lies in the tenth read-back piece, bytes 64512 to 71679. That is a full piece
        // away from the skipped first 512 bytes and the short last piece, so the progress check
        // below can subtract exactly 7168.
        bytes[70000] ^= 1;
        WriteFile(L"wrong.bin", std::vector<uint8_t>(bytes.begin() + 512, bytes.end()));
        // Taken after the download and the upload, so that the difference at the end covers the
        // two comparisons alone.
        progress_before_compare = ProgressOfLastBurn();
        same = TV_UploadBootForComp(ch, tail.data(), 0x8000);
        differs = TV_UploadBootForComp(ch, wrong.data(), 0x8000);
    });
    EXPECT_EQ(result, 1u);
    const emu::BootArea boot = Device().Boot();
    ASSERT_EQ(boot.bytes.size(), 7168u + 100000u);
    EXPECT_EQ(boot_decoder::ReadPageHeader(boot.bytes).signature, "SUPER");
    EXPECT_EQ(boot_decoder::ReadPageHeader(boot.bytes).common.large_page, 50u);
    EXPECT_EQ(boot.piece_sizes, Pieces(107168, 7168));

    EXPECT_EQ(upload, 1u);
    std::vector<uint8_t> file;
    ASSERT_TRUE(ReadFile(back, file));
    EXPECT_EQ(file, boot.bytes);
    std::vector<uint32_t> asked;
    for (const emu::CommandTrace& t : Trace(0x6C)) asked.push_back(t.length);
    // Three read-backs of the boot area, each in 7168-byte pieces.
    std::vector<uint32_t> expected;  // read-back pieces know no chunks
    // The read-back is fourteen pieces of 7168 and a last one of 6816, against sixteen pieces for
    // the download.
    for (uint32_t left = 107168; left > 0; left -= std::min(left, 7168u)) expected.push_back(std::min(left, 7168u));
    std::vector<uint32_t> thrice;
    for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), expected.begin(), expected.end());
    EXPECT_EQ(asked, thrice);

    EXPECT_EQ(same, 1u);
    EXPECT_EQ(differs, 0u);
    // The equal comparison counted every compared byte; the differing one all but its differing piece.
    const uint32_t compared = 107168 - 512;
    // 107168 - 512 = 106656 bytes for the equal file and 106656 - 7168 = 99488 for the differing
    // one. The pieces after the mismatch are counted, so the comparison does not stop at it.
    EXPECT_EQ(ProgressOfLastBurn() - progress_before_compare, compared + (compared - 7168));
}

TEST_F(BootDownload, FailuresCloseTheLoaderAndReportTheirResult) {
    struct Case {
        const char* name;
        int fault_code;      // producer code that fails, or 0
        uint16_t page_size;
        bool missing_file;
        unsigned expected;
    };
    const Case cases[] = {
        {"start command fails", 0x0C, 2048, false, 0},
        {"data command fails", 0x0D, 2048, false, 0},
        {"page size below 512", 0, 256, false, 4},
        {"no loader file", 0, 2048, true, 2},
    };
    Plug();
    // With its 2048-byte header page the image is 72048 bytes, more than one 65,536-byte chunk.
    std::wstring path = WriteFile(L"boot.bin", Pattern(70000));
    std::wstring missing = PathOf(L"missing.bin");
    std::vector<unsigned> results;
    Burn(9, [&](unsigned ch) {
        for (const Case& c : cases) {
            SetNand(ch, NandDescription(c.page_size));
            // Faults are cleared before each case adds its own, so that a rule left from the case
            // before cannot decide this result.
            Device().ClearFaults();
            if (c.fault_code) Device().AddFault(emu::FaultRule{c.fault_code});
            results.push_back(TV_DownloadBoot(ch, (c.missing_file ? missing : path).data(), 9));
            // Checked right after each download, while the burn is still running, so a file closed
            // only at the end of the burn would be noticed.
            EXPECT_TRUE(NotOpen(path)) << c.name;
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(results[i], cases[i].expected) << cases[i].name;
}

TEST_F(BootDownload, RetryTableThatDoesNotFitItsPageFailsBeforeTheDeviceHearsAnything) {
    Plug();
    std::wstring path = WriteFile(L"boot.bin", Pattern(20000));
    // The table is one byte too long: behind the first 402 bytes a 2048-byte page has room for
    // 1646, and this file has 1647.
    std::wstring table = WriteFile(L"retry.bin", Pattern(2048 - 402 + 1));
    // The start value 9 is none of the expected results, so the 0 below must come from the export.
    unsigned result = 9;
    Burn(16, [&](unsigned ch) {
        SetNand(ch, NandDescription(2048, 1u << 19));
        // Despite its name this call hands a path over; the download opens the table later, so the
        // path has to be set first.
        EXPECT_EQ(TV_Get_nandretry_path(table.data()), 1u);
        result = TV_DownloadBoot(ch, path.data(), 16);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(Trace(0x0C).empty());
    EXPECT_TRUE(NotOpen(path));
    EXPECT_TRUE(NotOpen(table));
}

}  // namespace
}  // namespace readback_test
