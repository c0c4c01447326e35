// Throughput of the re-attach soak's clean rounds for 1 and for 8 channels, in attach modes 1 and 2.
// Producer starts are serialised: in attach mode 1 by the re-enumeration mutex (held from the download
// until the producer is back), on LINUX by the producer semaphore (from the run until the re-attach wait
// ends). The time an 8-channel round's producer starts take beyond a lone channel's is what they wait on
// those locks. Prints figures, asserts nothing.
//
// Usage: reattach_soak_bench [rounds=3] [clock percent=100] (the emulated producer comes back 200 ms
// after its run at 100 %). Channels wait up to the product's 30 s for their producer. A port locate that
// finds a device node changing meanwhile pauses the notice thread for 1000 ms (at 100 %), so an 8-channel
// round now and then takes a second longer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_folder.h"
#include "soak.h"

namespace {

struct Figures {
    double round_ms = 0;
    double producer_ms = 0;  // mean per channel
    double kb_per_s = 0;
    unsigned failures = 0;   // channels that failed and violations, over the measured rounds
    std::string first;       // the first of them
};

Figures Measure(burn_host::Soak& soak, int mode, unsigned boards, unsigned rounds, unsigned& round) {
    burn_host::SoakOptions options;
    options.boards = boards;
    options.trouble = false;
    options.bin_size = 256 * 1024;
    options.serials = false;  // no locator pauses on the notice thread
    options.wait_seconds = 30;
    Figures figures;
    double bytes = 0, producers = 0;
    unsigned starts = 0;
    soak.Round(++round, mode, options);  // warm-up
    for (unsigned r = 0; r < rounds; ++r) {
        const burn_host::RoundReport report = soak.Round(++round, mode, options);
        figures.round_ms += report.round_ms;
        bytes += double(report.bytes);
        figures.failures += unsigned(report.violations.size());
        if (figures.first.empty() && !report.violations.empty()) figures.first = report.violations.front();
        for (const auto& [channel, outcome] : report.channels) {
            producers += outcome.producer_ms;
            ++starts;
            if (outcome.success) continue;
            ++figures.failures;
            if (figures.first.empty()) figures.first = "channel " + std::to_string(channel) + " failed";
        }
    }
    figures.kb_per_s = figures.round_ms > 0 ? bytes / 1024.0 / (figures.round_ms / 1000.0) : 0;
    figures.round_ms /= rounds;
    figures.producer_ms = starts ? producers / starts : 0;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::EnterOwnFolder()) return 1;
    const unsigned rounds = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 0)) : 3;
    const unsigned percent = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 0)) : 100;
    burn_host::BurnHost host;
    host.world.clock().SetScalePercent(percent);
    burn_host::Soak soak(host, 1);
    std::printf("re-attach soak, clean rounds: clock at %u %%, 2 bins of 256 KB per channel, %u rounds each\n",
                percent, rounds);
    unsigned round = 0;
    for (int mode : {1, 2}) {
        const Figures one = Measure(soak, mode, 1, rounds, round);
        const Figures eight = Measure(soak, mode, 8, rounds, round);
        for (const Figures* f : {&one, &eight})
            if (f->failures) std::printf("  %u failures in clean rounds, the first: %s\n", f->failures, f->first.c_str());
        const double waiting = eight.producer_ms - one.producer_ms;
        std::printf("attach mode %d, 1 channel : round %7.1f ms, %8.1f KB/s, producer start %6.1f ms\n", mode,
                    one.round_ms, one.kb_per_s, one.producer_ms);
        std::printf("attach mode %d, 8 channels: round %7.1f ms, %8.1f KB/s (%.2f x 1 channel), producer start "
                    "%6.1f ms per channel,\n    of which %6.1f ms waiting on the %s: %4.1f %% of the round;\n"
                    "    8 producer starts one after another (%.1f ms) fill %4.1f %% of the round\n",
                    mode, eight.round_ms, eight.kb_per_s, one.kb_per_s > 0 ? eight.kb_per_s / one.kb_per_s : 0.0,
                    eight.producer_ms, waiting,
                    mode == 1 ? "re-enumeration mutex and the producer semaphore" : "producer semaphore",
                    eight.round_ms > 0 ? 100.0 * waiting / eight.round_ms : 0.0, 8 * one.producer_ms,
                    eight.round_ms > 0 ? 100.0 * 8 * one.producer_ms / eight.round_ms : 0.0);
    }
    return 0;
}
