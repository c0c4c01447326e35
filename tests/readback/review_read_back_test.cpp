// Read-back pieces whose command fails: the result is a failure, yet the remaining pieces are still asked
// for, so the producer is led through the whole read-back it was told to serve.
#include <cstring>
#include <tuple>

#include "readback_fixture.h"

namespace readback_test {
namespace {

using ReadBackPieces = ReadbackHost;

T_UPLOAD_BIN Request(const char* name, const std::wstring& path) {
    T_UPLOAD_BIN request = {};
    std::copy_n(name, std::min<size_t>(strlen(name), sizeof request.bin_name), request.bin_name);
    std::copy_n(path.c_str(), path.size() + 1, request.pc_path);
    return request;
}

std::vector<uint32_t> Lengths(const std::vector<emu::CommandTrace>& trace) {
    std::vector<uint32_t> lengths;
    for (const emu::CommandTrace& t : trace) lengths.push_back(t.length);
    return lengths;
}

TEST_F(ReadBackPieces, AFailedPieceStillAsksForTheRest) {
    Plug();
    const std::vector<uint8_t> bytes = Pattern(2 * 65536 + 100, 11);
    std::wstring source = WriteFile(L"app.bin", bytes);
    std::wstring back = PathOf(L"back.bin");
    struct Outcome {
        unsigned result = 9;
        std::vector<uint32_t> pieces;
    };
    Outcome to_file, compared;
    Burn(15, [&](unsigned ch) {
        T_DOWNLOAD_BIN bin = {};
        std::copy_n(source.c_str(), source.size() + 1, bin.pc_path);
        std::strcpy(bin.file_name, "APP");
        ASSERT_EQ(TV_DownloadBin(ch, &bin), 1u);
        T_UPLOAD_BIN upload = Request("APP", back), compare = Request("APP", source);
        for (auto [request, out, export_] :
             {std::tuple{&upload, &to_file, &TV_UploadBin}, std::tuple{&compare, &compared, &TV_UploadBinForComp}}) {
            Device().ClearTrace();
            Device().AddFault(emu::FaultRule{0x1D});  // the first piece fails
            out->result = export_(ch, request);
            out->pieces = Lengths(Trace(0x1D));
        }
    });
    const std::vector<uint32_t> all = {65536, 65536, 100};
    EXPECT_EQ(to_file.result, 0u);
    EXPECT_EQ(to_file.pieces, all);
    EXPECT_FALSE(Exists(back));
    EXPECT_EQ(compared.result, 0u);
    EXPECT_EQ(compared.pieces, all);
}

}  // namespace
}  // namespace readback_test
