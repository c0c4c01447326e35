// Read-back through the emulated libraries: bins, the boot area, the whole SPI flash and SD sectors come
// back equal to what the device holds; a read-back that fails leaves no file yet still asks for every piece.
#include <cstring>
#include <tuple>

#include "readback_fixture.h"

namespace readback_test {
namespace {

using ReadBack = ReadbackHost;

T_UPLOAD_BIN UploadRequest(const char* name, const std::wstring& path) {
    T_UPLOAD_BIN request = {};
    // A name that fills `bin_name` is copied without a terminating zero; for a shorter one the
    // zeroed structure supplies it. The path below is copied with its terminator and must fit
    // `pc_path`.
    std::copy_n(name, std::min<size_t>(strlen(name), sizeof request.bin_name), request.bin_name);
    std::copy_n(path.c_str(), path.size() + 1, request.pc_path);
    return request;
}

unsigned DownloadBin(unsigned channel, const char* name, const std::wstring& path) {
    T_DOWNLOAD_BIN bin = {};
    std::copy_n(path.c_str(), path.size() + 1, bin.pc_path);
    // The terminator is not copied; it comes from the zeroed structure, so names have to be
    // shorter than the field to be terminated.
    std::copy_n(name, strlen(name), bin.file_name);
    bin.ld_addr = 0x30000000;
    return TV_DownloadBin(channel, &bin);
}

std::vector<uint32_t> Lengths(const std::vector<emu::CommandTrace>& trace) {
    std::vector<uint32_t> lengths;
    for (const emu::CommandTrace& t : trace) lengths.push_back(t.length);
    return lengths;
}

// The two sizes are the border of the piece cutting: exactly 65536 bytes must not cause an empty
// second request, and one byte more must cause a request of length 1.
TEST_F(ReadBack, BinsOfOnePieceAndOfOnePieceAndAByte) {
    struct Case {
        const char* name;
        uint32_t size;
        std::vector<uint32_t> pieces;
    };
    const Case cases[] = {{"ONEPIECE", 65536, {65536}}, {"ANDABYTE", 65537, {65536, 1}}};
    Plug();
    Burn(15, [&](unsigned ch) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::vector<uint8_t> bytes = Pattern(c.size, c.size);
            std::wstring source = WriteFile(L"app.bin", bytes);
            std::wstring back = PathOf(L"back.bin");
            T_UPLOAD_BIN request = UploadRequest(c.name, back);
            T_UPLOAD_BIN compare = UploadRequest(c.name, source);
            ASSERT_EQ(DownloadBin(ch, c.name, source), 1u);
            // Cleared in each round, because the comparison at the end of the previous round also
            // asks for pieces with command 0x1D.
            Device().ClearTrace();
            EXPECT_EQ(TV_UploadBin(ch, &request), 1u);
            EXPECT_EQ(Lengths(Trace(0x1D)), c.pieces);
            std::vector<uint8_t> file;
            ASSERT_TRUE(ReadFile(back, file));
            EXPECT_EQ(file, bytes);
            EXPECT_EQ(TV_UploadBinForComp(ch, &compare), 1u);
        }
    });
}

TEST_F(ReadBack, ComparisonWithADifferentFileFails) {
    Plug();
    std::vector<uint8_t> bytes = Pattern(70000, 3);
    std::wstring source = WriteFile(L"app.bin", bytes);
    // The change is in the very last byte, which lies in the second piece, so a comparison that
    // looked only at the first 65536 bytes would miss it.
    bytes[69999] ^= 0x80;
    std::wstring other = WriteFile(L"other.bin", bytes);
    T_UPLOAD_BIN request = UploadRequest("APP", other);
    // The file for the unknown name is the right one, so the expected 0 comes from the bin not
    // being found.
    T_UPLOAD_BIN unknown = UploadRequest("NOSUCH", source);
    unsigned result = 9, missing = 9;
    Burn(15, [&](unsigned ch) {
        ASSERT_EQ(DownloadBin(ch, "APP", source), 1u);
        result = TV_UploadBinForComp(ch, &request);
        missing = TV_UploadBinForComp(ch, &unknown);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(missing, 0u);
}

TEST_F(ReadBack, AFailedPieceLeavesNoFileBehind) {
    Plug();
    std::wstring source = WriteFile(L"app.bin", Pattern(65537));
    std::wstring back = WriteFile(L"back.bin", Pattern(10));  // an older read-back at the same path
    T_UPLOAD_BIN request = UploadRequest("APP", back);
    unsigned result = 9;
    Burn(15, [&](unsigned ch) {
        ASSERT_EQ(DownloadBin(ch, "APP", source), 1u);
        emu::FaultRule second_piece{0x1D};
        // Lets the first piece through and fails the second, the single byte behind 65536. By then
        // part of the file may have been written, and neither that part nor the older file may
        // remain.
        second_piece.skip = 1;
        Device().AddFault(second_piece);
        result = TV_UploadBin(ch, &request);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(Exists(back));
}

TEST_F(ReadBack, BootAreaWhoseLengthIsUnknownGivesOneAndNoFile) {
    Plug();
    std::wstring back = PathOf(L"BOOT.bin");
    unsigned upload = 9, compare = 9;
    Burn(15, [&](unsigned ch) {
        emu::FaultRule length{0x6D};
        // Two failures are needed, one for the upload's length query and one for the comparison's.
        length.times = 2;
        Device().AddFault(length);
        upload = TV_UploadBoot(ch, back.data(), 0x8000);
        compare = TV_UploadBootForComp(ch, back.data(), 0x8000);
    });
    // An unknown length counts as success for both exports: they return 1, ask for no data, and
    // the upload creates no file.
    EXPECT_EQ(upload, 1u);
    EXPECT_EQ(compare, 1u);
    EXPECT_FALSE(Exists(back));
    EXPECT_TRUE(Trace(0x6C).empty());
}

// The comparison skips the first 512 bytes, and 300 bytes end before that. Nothing is left to
// compare, so even an empty file matches and the progress does not move.
TEST_F(ReadBack, ShortBootAreaComparesNothingBeforeByte512) {
    // An SPI NAND boot of 300 bytes: the loader as it is, the description copied at offset 100.
    Plug();
    std::wstring loader = WriteFile(L"boot.bin", Pattern(300));
    std::wstring compare = WriteFile(L"empty.bin", {});
    unsigned result = 9;
    uint32_t progress_before = 0;
    Burn(0, [&](unsigned ch) {
        ASSERT_EQ(TV_SetMode(ch, T_MODE_CONTROL{5, 1}), 1u);
        T_NAND_PHY_INFO nand = NandDescription(2048);
        ASSERT_EQ(TV_SetNandParam(ch, &nand), 1u);
        ASSERT_EQ(TV_DownloadBoot(ch, loader.data(), 0), 1u);
        progress_before = ProgressOfLastBurn();
        result = TV_UploadBootForComp(ch, compare.data(), 0x8000);
    });
    EXPECT_EQ(Device().Boot().bytes.size(), 300u);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(ProgressOfLastBurn(), progress_before);
}

TEST_F(ReadBack, WholeSpiFlashEqualsTheEmulatedFlash) {
    emu::DeviceConfig config = NandDevice();
    config.spi_nor = emu::SpiNorConfig{1u << 20, 4096};
    Plug(config);
    const std::vector<uint8_t> content = Pattern(1u << 20, 5);
    // The content goes straight into the emulated flash, so the test does not depend on a download
    // working.
    ASSERT_TRUE(Device().spi_nor()->Write(0, content.data(), content.size()));
    std::wstring back = PathOf(L"spiflash.bin");
    unsigned result = 0;
    Burn(15, [&](unsigned ch) { result = TV_Upload_SpiAlldata(ch, back.data(), 1u << 20); });
    EXPECT_EQ(result, 1u);
    std::vector<uint8_t> file;
    ASSERT_TRUE(ReadFile(back, file));
    EXPECT_TRUE(file == Device().spi_nor()->bytes());
    // 1,048,576 / 65536 = 16 full pieces, with no shorter one at the end.
    EXPECT_EQ(Lengths(Trace(0x36)), std::vector<uint32_t>(16, 65536));
}

// The image has 66536 bytes and needs 130 sectors, or 66560 bytes. The last 24 bytes on the device
// are 0xA5 filling that must be neither compared nor counted.
TEST_F(ReadBack, SdImageComparisonAndSectorReads) {
    Plug();
    const uint32_t first = 100;
    const std::vector<uint8_t> image = Pattern(65536 + 1000, 7);
    std::vector<uint8_t> sectors = image;
    sectors.resize(65536 + 1024, 0xA5);  // the device's last sector goes beyond the image
    ASSERT_TRUE(Device().sd()->Write(first, uint32_t(sectors.size() / 512), sectors.data()));
    std::wstring same = WriteFile(L"same.img", image);
    std::vector<uint8_t> changed = image;
    // Changes the last byte of the image, the one directly before the filling, so a comparison
    // that ended early would not see it.
    changed[65536 + 999] ^= 1;
    std::wstring other = WriteFile(L"other.img", changed);
    T_UPLOAD_BIN same_request = UploadRequest("", same), other_request = UploadRequest("", other);
    unsigned equal = 0, differs = 9, page = 0, bytes = 0;
    uint32_t progress_after_equal = 0;
    std::vector<uint8_t> read(3 * 512);
    std::vector<emu::CommandTrace> trace;
    Burn(15, [&](unsigned ch) {
        ASSERT_EQ(TV_SetMode(ch, T_MODE_CONTROL{2, 1}), 1u);
        Device().ClearTrace();
        equal = TV_UploadImgForComp(ch, &same_request, first);
        // Copied before the second comparison and the sector read add their own commands to the
        // trace.
        trace = Trace(0x34);
        progress_after_equal = ProgressOfLastBurn();
        differs = TV_UploadImgForComp(ch, &other_request, first);
        // Starts at the last sector of the first 128-sector piece and crosses into the second,
        // ending exactly with the last written sector.
        page = TV_UploadSDPage(ch, first + 127, read.data(), 3, &bytes);
    });
    EXPECT_EQ(equal, 1u);
    EXPECT_EQ(progress_after_equal, image.size());
    // Each piece takes two commands: one names the start sector and the sector count and has
    // length 0, the next carries the data. So there are two pairs, for 128 and for 2 sectors.
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ((std::vector<uint32_t>{trace[0].p1, trace[0].p2, trace[0].length}),
              (std::vector<uint32_t>{first, 128, 0}));
    EXPECT_EQ((std::vector<uint32_t>{trace[1].p1, trace[1].p2, trace[1].length}),
              (std::vector<uint32_t>{0, 0, 65536}));
    EXPECT_EQ((std::vector<uint32_t>{trace[2].p1, trace[2].p2, trace[3].length}),
              (std::vector<uint32_t>{first + 128, 2, 1024}));
    EXPECT_EQ(differs, 0u);
    EXPECT_EQ(page, 1u);
    EXPECT_EQ(bytes, 3u * 512);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), sectors.begin() + 127 * 512));
}

// A piece whose command fails fails the read-back, yet the remaining pieces are still asked for, so the
// producer is led through the whole read-back it was told to serve.
TEST_F(ReadBack, AFailedPieceStillAsksForTheRest) {
    Plug();
    const std::vector<uint8_t> bytes = Pattern(2 * 65536 + 100, 11);
    std::wstring source = WriteFile(L"app.bin", bytes);
    std::wstring back = PathOf(L"back.bin");
    struct Outcome {
        // Starts at a value the exports are not expected to return, so a call that was skipped
        // cannot pass as a failed one.
        unsigned result = 9;
        std::vector<uint32_t> pieces;
    };
    Outcome to_file, compared;
    Burn(15, [&](unsigned ch) {
        ASSERT_EQ(DownloadBin(ch, "APP", source), 1u);
        T_UPLOAD_BIN upload = UploadRequest("APP", back), compare = UploadRequest("APP", source);
        // Upload and comparison run through the same steps; each tuple holds the request, the
        // place for the outcome and the export to call.
        for (auto [request, out, export_] :
             {std::tuple{&upload, &to_file, &TV_UploadBin}, std::tuple{&compare, &compared, &TV_UploadBinForComp}}) {
            // The trace is cleared and the fault added anew in each round, so that both exports
            // meet the failure on their first piece and are judged by their own requests.
            Device().ClearTrace();
            Device().AddFault(emu::FaultRule{0x1D});  // the first piece fails
            out->result = export_(ch, request);
            out->pieces = Lengths(Trace(0x1D));
        }
    });
    // The failed first piece is listed as well, since the trace records the request and not its
    // success.
    const std::vector<uint32_t> all = {65536, 65536, 100};
    EXPECT_EQ(to_file.result, 0u);
    EXPECT_EQ(to_file.pieces, all);
    EXPECT_FALSE(Exists(back));
    EXPECT_EQ(compared.result, 0u);
    EXPECT_EQ(compared.pieces, all);
}

}  // namespace
}  // namespace readback_test
