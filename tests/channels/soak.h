// A soak of device attachment over the emulated libraries. Each round plugs fresh boards into up to 8
// ports, and every channel runs what the program's burn does around re-attachment: producer start, bins,
// and a read-back compare of every bin. Meanwhile boards are pulled and others plugged into their ports,
// commands fail, stall or unplug the board, and producers come back late; in attach mode 1 (chip type 15
// without a RAM table) or 2 (after the RAM set-up). Everything a round does is drawn from the seed and the
// round number, so a seed gives the same round as far as the threads allow.
//
// After a round the boards' own stores (read from the emulated devices, not through dunvex) are compared
// with what the channels reported: a channel that reported success has its bins on its own board, no
// board holds another channel's bins, and a channel whose board was unplugged for good failed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "burn_host.h"

namespace burn_host {

struct SoakOptions {
    unsigned boards = kDevices;  // boards, and so channels, in a round (ports 1..boards)
    bool trouble = true;         // pulls, replugs, faults and late producers; false: a clean round
    unsigned bins = 2;
    uint32_t bin_size = 40000;
    // Even boards carry a serial number: the port locator pauses for every such device it examines
    // (1000 ms at full clock), on the notice thread. False: no board has one.
    bool serials = true;
    // How long a channel waits for its producer to come back. Short, so that late producers cost little;
    // the product's own wait is 30 s.
    uint32_t wait_seconds = 1;
};

struct ChannelOutcome {
    unsigned board = 0;        // the port (device number) of the channel's board
    bool success = false;      // the burn reported success
    double producer_ms = 0;    // in the producer start: download, lock waits, run and re-attach
    double burn_ms = 0;
};

struct RoundReport {
    unsigned started = 0;                          // what TV_Start returned
    std::map<unsigned, ChannelOutcome> channels;   // by channel
    std::vector<std::string> violations;           // what the boards show against the reports
    std::string plan;                              // what the round did to the boards
    double round_ms = 0;                           // from TV_Start until every burn returned
    uint64_t bytes = 0;                            // bin bytes of the channels that reported success
};

class Soak {
public:
    Soak(BurnHost& host, uint32_t seed) : host_(host), seed_(seed) {}
    RoundReport Round(unsigned round, int attach_mode, const SoakOptions& options = {});

private:
    BurnHost& host_;
    uint32_t seed_;
};

}  // namespace burn_host
