// Attach mode 1 through the emulated libraries: while a channel waits for its producer, a board replugged
// on another port arrives, and the waiting channel's own producer comes back only after the next channel
// has started its producer. No channel may write to a device on another channel's port, and the wait that
// the stray board could have ended fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "burn_host.h"

namespace {

using burn_host::BurnHost;

T_DOWNLOAD_BIN BinRequest(const std::wstring& path, const char* name) {
    T_DOWNLOAD_BIN request = {};
    std::wmemcpy(request.pc_path, path.c_str(), path.size());
    std::strcpy(request.file_name, name);
    return request;
}

T_UPLOAD_BIN CompareRequest(const std::wstring& path, const char* name) {
    T_UPLOAD_BIN request = {};
    std::memcpy(request.bin_name, name, std::strlen(name));
    std::wmemcpy(request.pc_path, path.c_str(), path.size());
    return request;
}

// Chip type 15 without a RAM table: attach mode 1 for the producer; LINUX; a re-attach wait of 1 s.
void StartInModeOne(unsigned channel) {
    T_DUNVEX_PARA para{1, PLATFORM_LINUX, XB_ASH};
    TV_SetDunvexParam(&para);
    TV_DownloadDataToRam(channel, burn_host::kChannelIdAddress, nullptr, 0);
}

TEST(ComebackHandover, AStrayArrivalNeverReachesTheWaitingChannelAndALateProducerNeverTheNextOne) {
    BurnHost host;
    // Tie channels to ports, then keep only the two boards that burn: A (waits first) and B.
    for (unsigned n = 1; n <= burn_host::kDevices; ++n)
        ASSERT_NE(host.Plug(n, burn_host::RomDisk("BOARD" + std::to_string(n))), 0u) << n;
    constexpr unsigned kA = 6, kB = 5, kStray = 3;
    for (unsigned n = 1; n <= burn_host::kDevices; ++n)
        if (n != kA && n != kB) host.Unplug(n);
    const unsigned channelA = host.ChannelOf(kA), channelB = host.ChannelOf(kB);
    // The producers come back only when the test lets them.
    host.world.HoldComebacks(host.Id(kA), true);
    host.world.HoldComebacks(host.Id(kB), true);

    const std::wstring producer = host.WriteFile(L"producer.bin", BurnHost::Pattern(6000, 1));
    const std::vector<uint8_t> dataA = BurnHost::Pattern(70000, 10 + kA), dataB = BurnHost::Pattern(70000, 10 + kB);
    const std::wstring fileA = host.WriteFile(L"a.bin", dataA), fileB = host.WriteFile(L"b.bin", dataB);

    std::atomic<bool> aStarted{false};
    unsigned startA = 9, binA = 9, startB = 9;
    bool burnedB = false;
    const size_t mark = host.Handled();
    ASSERT_EQ(host.Start({{channelA,
                           [&](unsigned ch) {
                               StartInModeOne(ch);
                               startA = TV_DownloadProducer(ch, const_cast<wchar_t*>(producer.c_str()), burn_host::kProducerLoad);
                               aStarted = true;
                               if (startA != 1) return;
                               T_DOWNLOAD_BIN bin = BinRequest(fileA, "APP");
                               binA = TV_DownloadBin(ch, &bin);
                           }},
                          {channelB,
                           [&](unsigned ch) {
                               StartInModeOne(ch);
                               while (!aStarted) Sleep(1);  // B starts its producer once A's start has ended
                               startB = TV_DownloadProducer(ch, const_cast<wchar_t*>(producer.c_str()), burn_host::kProducerLoad);
                               if (startB != 1) return;
                               T_DOWNLOAD_BIN bin = BinRequest(fileB, "APP");
                               T_UPLOAD_BIN compare = CompareRequest(fileB, "APP");
                               burnedB = TV_DownloadBin(ch, &bin) == 1 && TV_UploadBinForComp(ch, &compare) == 1;
                           }}}),
              2u);

    // A's producer runs and its board leaves: A now waits, holding the re-enumeration mutex.
    ASSERT_TRUE(host.WaitHandled(emu::NoticeKind::Removal, kA, mark));
    // Another board is replugged on another port and arrives as a boot-ROM disk.
    const size_t strayMark = host.Handled();
    host.Plug(kStray, burn_host::RomDisk("BOARD" + std::to_string(kStray)));
    ASSERT_TRUE(host.WaitHandled(emu::NoticeKind::Arrival, kStray, strayMark));
    // B's producer runs and its board leaves; then A's producer comes back, late; then B's.
    ASSERT_TRUE(host.WaitHandled(emu::NoticeKind::Removal, kB, mark));
    size_t late = host.Handled();
    host.world.HoldComebacks(host.Id(kA), false);
    ASSERT_TRUE(host.WaitHandled(emu::NoticeKind::Arrival, kA, late));
    late = host.Handled();
    host.world.HoldComebacks(host.Id(kB), false);
    ASSERT_TRUE(host.WaitHandled(emu::NoticeKind::Arrival, kB, late));
    ASSERT_TRUE(host.WaitBurnsEnded());

    EXPECT_EQ(startA, 0u) << "A's wait was ended by a board on another port";
    EXPECT_EQ(binA, 9u);
    // Nothing of B reached A's board or the stray board; B's own board holds B's bin.
    auto holds = [&](unsigned n, const std::vector<uint8_t>& data) {
        std::optional<emu::StoredBin> bin = host.Device(n).Bin("APP");
        return bin && bin->bytes == data;
    };
    EXPECT_FALSE(holds(kA, dataB)) << "B wrote its bin to A's board";
    EXPECT_FALSE(holds(kStray, dataA));
    EXPECT_EQ(startB, 1u);
    EXPECT_TRUE(burnedB);
    EXPECT_TRUE(holds(kB, dataB));
}

}  // namespace
