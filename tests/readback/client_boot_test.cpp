// The client boot through the emulated libraries: the second-stage loader goes twice, as it is, each copy
// announced with its size and the caller's value; afterwards boot downloads send no header either.
#include "readback_fixture.h"

namespace readback_test {
namespace {

using ClientBoot = ReadbackHost;

TEST_F(ClientBoot, LoaderGoesTwiceUnchangedAndLaterBootsWithoutHeader) {
    Plug();
    const std::vector<uint8_t> loader = Pattern(70000, 11);
    std::wstring path = WriteFile(L"client.bin", loader);
    unsigned client = 0, boot = 0;
    uint32_t progress = 0;
    Burn(9, [&](unsigned ch) {
        ASSERT_EQ(TV_SetMode(ch, T_MODE_CONTROL{0, 1}), 1u);
        T_NAND_PHY_INFO nand = NandDescription(2048);
        ASSERT_EQ(TV_SetNandParam(ch, &nand), 1u);
        client = TV_DownloadClientBoot(ch, path.data(), 0x1234, 9);
        progress = ProgressOfLastBurn();
        boot = TV_DownloadBoot(ch, path.data(), 9);
    });
    EXPECT_EQ(client, 1u);
    const emu::DeviceContent content = Device().Content();
    for (const emu::ClientBootCopy& copy : content.client_boot) {
        EXPECT_TRUE(copy.complete);
        EXPECT_EQ(copy.size, loader.size());
        EXPECT_EQ(copy.value, 0x1234u);
        EXPECT_EQ(copy.bytes, loader);
    }
    // The first chunk of each copy is not counted.
    EXPECT_EQ(progress, 2 * (70000u - 65536u));
    EXPECT_EQ(boot, 1u);
    EXPECT_EQ(Device().Boot().bytes, loader);
    EXPECT_TRUE(NotOpen(path));
}

}  // namespace
}  // namespace readback_test
