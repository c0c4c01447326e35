// The producer's verification: failed memory reads are retried, ten in all per verification; the
// eleventh failure ends the download with 4 and no run command.
#include "channels.h"
#include "emu_fixture.h"

namespace {

using dl_test::EmuBurn;

constexpr uint32_t kLoad = 0x80000000;

TEST_F(EmuBurn, VerificationAllowsTenFailedMemoryReads) {
    struct Case {
        int failures;
        unsigned result;
        size_t reads, runs;
    };
    const Case cases[] = {{10, 1, 12, 1}, {11, 4, 11, 0}};
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        dunvex::testing::ResetChannelsForTest();
        const std::wstring path = WriteFile(L"producer.bin", 2 * 4096 + 100);  // two pieces verified
        const unsigned channel = Plug({}, port++);
        ASSERT_NE(channel, 0u);
        Device(channel).AddFault({0x65, -1, emu::FaultPhase::Any, emu::FaultKind::Fail, 0, c.failures});
        const size_t readsBefore = Commands(CMD_READ_MEMORY).size(), runsBefore = Commands(CMD_RUN).size();
        unsigned result = 0;
        Params(2, 10);  // no producer semaphore
        Run(channel, [&](unsigned ch) { result = TV_DownloadProducer_sub(ch, const_cast<wchar_t*>(path.c_str()), kLoad); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Commands(CMD_READ_MEMORY).size() - readsBefore, c.reads);
        EXPECT_EQ(Commands(CMD_RUN).size() - runsBefore, c.runs);
    }
}

}  // namespace
