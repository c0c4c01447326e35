// The re-attach soak on 8 channels through the emulated libraries, in attach mode 1 and in mode 2: boards
// hold exactly their own channel's bins whenever the channel reported success, and no board holds another
// channel's. A few rounds by default; HALVANE_SOAK_ROUNDS sets more, HALVANE_SOAK_SEED another seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "soak.h"

namespace {

uint32_t FromEnvironment(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != 0 ? uint32_t(std::strtoul(text, nullptr, 0)) : fallback;
}

TEST(ReattachSoak, BoardsHoldTheirOwnChannelsBinsWheneverTheChannelReportedSuccess) {
    const uint32_t seed = FromEnvironment("HALVANE_SOAK_SEED", 20240517);
    const uint32_t rounds = FromEnvironment("HALVANE_SOAK_ROUNDS", 3);
    SCOPED_TRACE("HALVANE_SOAK_SEED=" + std::to_string(seed));
    burn_host::BurnHost host;
    burn_host::Soak soak(host, seed);
    unsigned succeeded = 0, failed = 0;
    for (int mode : {1, 2}) {
        for (uint32_t round = 1; round <= rounds; ++round) {
            SCOPED_TRACE("attach mode " + std::to_string(mode) + ", round " + std::to_string(round));
            const burn_host::RoundReport report = soak.Round(round, mode);
            std::string violations;
            for (const std::string& v : report.violations) violations += "  " + v + "\n";
            EXPECT_TRUE(report.violations.empty()) << violations << report.plan;
            for (auto& [channel, outcome] : report.channels) outcome.success ? ++succeeded : ++failed;
        }
    }
    // The rounds did burn, and their trouble did make channels fail.
    EXPECT_GT(succeeded, 0u);
    EXPECT_GT(failed, 0u);
}

}  // namespace
