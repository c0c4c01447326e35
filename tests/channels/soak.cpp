/*
 * Plays one round of burns on several emulated boards at once and then compares what each board
 * holds with what its channel reported. Seed, round and attach mode decide each board's delays,
 * faults and pulls by hand. The boards are plugged and bound to channels first, then the files are
 * written and the burns started, and pulls and replugs are carried out here while the burns run.
 * Boards and outcomes are read after the burns have ended, and whatever breaks a rule becomes a
 * line in the report's violations.
 */
#include "soak.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace burn_host {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A small generator of its own, so a seed draws the same round with every standard library.
class Draw {
public:
    explicit Draw(uint64_t seed) : state_(seed) {}
    uint32_t Below(uint32_t limit) { return uint32_t(Next() % limit); }
    // Both ends are included: Between(200, 5000) picks one of 4801 values. The full 32-bit range
    // would make the limit wrap to 0 and divide by zero.
    uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }

private:
    // The state moves on by a constant and the mixing works on a copy, so the sequence depends on
    // the seed alone; unsigned overflow wraps and is part of the method.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

// What a round does to one board.
struct BoardPlan {
    uint32_t comeback_ms = 200;  // nominal absence of the producer's re-enumeration
    bool faulty = false;
    emu::FaultRule fault;
    // Here and below -1 means never, because 0 is a delay that can be drawn.
    int pull_at_ms = -1;         // pulled by hand this long (real) after the start
    int replug_after_ms = -1;    // then another board is plugged into its port
    std::string text;
};

// All boards of a round draw from one sequence, so adding, dropping or moving a draw changes the
// plans of the boards that follow and a known seed no longer repeats its round. Without trouble
// nothing is drawn and the defaults stand.
BoardPlan DrawPlan(Draw& draw, bool trouble) {
    BoardPlan plan;
    if (!trouble) return plan;
    // 0 to 6 give a short absence, 7 and 8 a long one and 9 a late one, that is 70, 20 and 10
    // percent.
    const uint32_t delay = draw.Below(10);
    plan.comeback_ms = delay < 7 ? draw.Between(200, 5000) : delay < 9 ? draw.Between(10000, 60000)
                                                                      : draw.Between(150000, 250000);  // late
    plan.text = "comeback " + std::to_string(plan.comeback_ms) + " ms";
    static const int kCodes[] = {CMD_DOWNLOAD_DATA, CMD_TEST_CONNECTION, CMD_BIN_START, CMD_BIN_DATA,
                                 CMD_UPLOAD_BIN_LENGTH, CMD_UPLOAD_DATA};
    // Below 8, two times in five, the board gets no fault. Of the other twelve values 8 to 10
    // fail, 11 and 12 stall, 13 and 14 give a wrong status, 15 and 16 unplug, and 17 to 19 cut a
    // transfer short.
    const uint32_t fault = draw.Below(20);
    if (fault >= 8) {
        plan.faulty = true;
        plan.fault.code = kCodes[draw.Below(std::size(kCodes))];
        plan.fault.skip = draw.Below(3);
        plan.fault.kind = fault < 11   ? emu::FaultKind::Fail
                          : fault < 13 ? emu::FaultKind::Stall
                          : fault < 15 ? emu::FaultKind::WrongStatus
                          : fault < 17 ? emu::FaultKind::Unplug
                                       : emu::FaultKind::ShortTransfer;
        // The code drawn above is overwritten rather than left undrawn, so every fault uses up the
        // same number of draws.
        if (plan.fault.kind == emu::FaultKind::ShortTransfer) plan.fault.code = CMD_UPLOAD_DATA;
        // Indexed by the value of the fault kind, so the order here has to follow that
        // enumeration.
        static const char* const kKinds[] = {"fail", "short transfer", "stall", "wrong status", "short status",
                                             "unplug"};
        char text[96];
        std::snprintf(text, sizeof text, ", %s at 0x%02X after %u", kKinds[int(plan.fault.kind)], plan.fault.code,
                      unsigned(plan.fault.skip));
        plan.text += text;
    }
    if (draw.Below(7) == 0) {
        plan.pull_at_ms = int(draw.Below(400));
        plan.text += ", pulled at " + std::to_string(plan.pull_at_ms) + " ms";
        if (draw.Below(2) == 0) {
            plan.replug_after_ms = int(draw.Below(300));
            plan.text += ", another board after " + std::to_string(plan.replug_after_ms) + " ms";
        }
    }
    return plan;
}

std::string BinName(unsigned b) { return "BIN" + std::to_string(b); }

T_DOWNLOAD_BIN BinRequest(const std::wstring& path, const std::string& name) {
    // Zeroed first, and each copy stops one element short, so both strings stay terminated however
    // long the source is.
    T_DOWNLOAD_BIN request = {};
    std::wmemcpy(request.pc_path, path.c_str(), std::min<size_t>(path.size(), std::size(request.pc_path) - 1));
    std::memcpy(request.file_name, name.c_str(), std::min<size_t>(name.size(), sizeof request.file_name - 1));
    return request;
}

T_UPLOAD_BIN CompareRequest(const std::wstring& path, const std::string& name) {
    T_UPLOAD_BIN request = {};
    std::memcpy(request.bin_name, name.c_str(), std::min<size_t>(name.size(), sizeof request.bin_name));
    std::wmemcpy(request.pc_path, path.c_str(), std::min<size_t>(path.size(), std::size(request.pc_path) - 1));
    return request;
}

// One channel's burn, as the program's burn procedure does it around re-attachment.
bool Burn(unsigned channel, int attach_mode, uint32_t wait_seconds, const std::wstring& producer,
          const std::vector<std::wstring>& bins, ChannelOutcome& outcome) {
    // These parameters name no channel. All burns of a round set the same values, so it does not
    // matter which of them sets them last.
    T_DUNVEX_PARA para{wait_seconds, PLATFORM_LINUX, attach_mode == 1 ? XB_ASH : XB_BAY_A};
    TV_SetDunvexParam(&para);
    if (attach_mode == 2) {
        T_RAM_REG table[] = {{0x20000010, 1}, {0x88888888, 0}};
        if (TV_SetRamParam(channel, table, 2) != 1) return false;
    }
    if (TV_DownloadDataToRam(channel, kChannelIdAddress, nullptr, 0) != 1) return false;
    const Clock::time_point start = Clock::now();
    unsigned started = TV_DownloadProducer(channel, const_cast<wchar_t*>(producer.c_str()), kProducerLoad);
    // In mode 2 a successful download is not enough: the result of the wait replaces it, so a
    // board that does not come back fails the burn.
    if (started == 1 && attach_mode == 2) started = TV_WaitUSBAttach(channel);
    outcome.producer_ms = MsSince(start);
    if (started != 1 || TV_TestConnection(channel) != 1) return false;
    // All bins are written before the first is compared, so a download that spoils an earlier bin
    // is noticed.
    for (size_t b = 0; b < bins.size(); ++b) {
        T_DOWNLOAD_BIN request = BinRequest(bins[b], BinName(unsigned(b)));
        if (TV_DownloadBin(channel, &request) != 1) return false;
    }
    for (size_t b = 0; b < bins.size(); ++b) {
        T_UPLOAD_BIN request = CompareRequest(bins[b], BinName(unsigned(b)));
        if (TV_UploadBinForComp(channel, &request) != 1) return false;
    }
    return true;
}

}  // namespace

RoundReport Soak::Round(unsigned round, int attach_mode, const SoakOptions& options) {
    RoundReport report;
    Draw draw(uint64_t(seed_) * 1000003u + round * 7919u + unsigned(attach_mode));
    const unsigned boards = std::min(options.boards, kDevices);

    // Fresh boards in every port of the round, each bound to its port's channel.
    for (unsigned n = 1; n <= kDevices; ++n) host_.Unplug(n);
    std::map<unsigned, BoardPlan> plans;
    // Shared ownership keeps a board's model readable after it was pulled or another took its
    // port. The originals are the boards being burned, the others came later.
    std::map<unsigned, std::shared_ptr<emu::EmulatedDevice>> originals, others;
    std::map<unsigned, unsigned> channelOf;  // board -> channel
    for (unsigned n = 1; n <= boards; ++n) {
        BoardPlan& plan = plans[n] = DrawPlan(draw, options.trouble);
        const bool serial = options.serials && n % 2 == 0;
        emu::DeviceConfig config = RomDisk(serial ? "R" + std::to_string(round) + "B" + std::to_string(n) : "");
        config.after_run.delay_ms = plan.comeback_ms;
        unsigned channel = host_.Plug(n, config);
        // The port's channel may still be closing its last device: announce the board again.
        for (int tries = 0; channel == 0 && tries < 200; ++tries) {
            Sleep(10);
            channel = host_.Announce(n);
        }
        if (channel == 0) {
            report.violations.push_back("board " + std::to_string(n) + " was bound to no channel");
            return report;
        }
        if (plan.faulty) host_.Device(n).AddFault(plan.fault);
        originals[n] = host_.Model(n);
        channelOf[n] = channel;
        report.plan += "board " + std::to_string(n) + " (channel " + std::to_string(channel) + "): " +
                       (plan.text.empty() ? "clean" : plan.text) + "\n";
    }

    // The files: one producer, and bins of their own per board and round.
    const std::wstring producer = host_.WriteFile(L"producer.bin", BurnHost::Pattern(6000, 7));
    std::map<unsigned, std::vector<std::vector<uint8_t>>> data;
    std::map<unsigned, std::vector<std::wstring>> files;
    for (unsigned n = 1; n <= boards; ++n) {
        for (unsigned b = 0; b < options.bins; ++b) {
            // With up to 16 bins per board n * 16 + b never repeats within a round: board 1 has 16
            // to 31 and board 2 starts at 32. A bin on the wrong board can therefore be traced by
            // its content.
            data[n].push_back(BurnHost::Pattern(options.bin_size, seed_ * 31u + round * 1024u + n * 16u + b));
            files[n].push_back(host_.WriteFile(
                L"r" + std::to_wstring(round) + L"b" + std::to_wstring(n) + L"_" + std::to_wstring(b) + L".bin",
                data[n].back()));
        }
    }

    // The burns; each channel writes only its own outcome, read after every burn has returned.
    std::map<unsigned, BurnScript> scripts;
    for (unsigned n = 1; n <= boards; ++n) {
        // The entries are made before the start, so no burn inserts into the map, and a std::map
        // keeps references valid while others are added.
        ChannelOutcome& outcome = report.channels[channelOf[n]];
        outcome.board = n;
        const std::vector<std::wstring>& bins = files[n];
        const uint32_t wait = options.wait_seconds;
        scripts[channelOf[n]] = [&outcome, &bins, &producer, attach_mode, wait](unsigned channel) {
            const Clock::time_point start = Clock::now();
            outcome.success = Burn(channel, attach_mode, wait, producer, bins, outcome);
            outcome.burn_ms = MsSince(start);
        };
    }
    const Clock::time_point start = Clock::now();
    report.started = host_.Start(scripts);
    if (report.started != boards)
        report.violations.push_back("TV_Start started " + std::to_string(report.started) + " channels");

    // Boards pulled by hand, and other boards plugged into their ports.
    struct Event {
        int at_ms;
        unsigned board;
        bool replug;
    };
    std::vector<Event> events;
    for (auto& [n, plan] : plans) {
        if (plan.pull_at_ms < 0) continue;
        events.push_back({plan.pull_at_ms, n, false});
        if (plan.replug_after_ms >= 0) events.push_back({plan.pull_at_ms + plan.replug_after_ms, n, true});
    }
    // A replug after 0 ms has the same time as its pull. The stable order keeps the pull, which
    // was added first, in front; otherwise the new board would be the one pulled.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at_ms < b.at_ms; });
    for (const Event& event : events) {
        // Times count from the start, not from the previous event, so an event that is already
        // overdue follows at once.
        const double wait = event.at_ms - MsSince(start);
        if (wait > 0) Sleep(DWORD(wait));
        if (!event.replug) {
            host_.Unplug(event.board);
            continue;
        }
        host_.Plug(event.board, RomDisk(options.serials ? "R" + std::to_string(round) + "X" + std::to_string(event.board) : ""));
        others[event.board] = host_.Model(event.board);
    }
    if (!host_.WaitBurnsEnded()) {
        report.violations.push_back("a burn did not end");
        return report;
    }
    report.round_ms = MsSince(start);

    // What the boards hold, against what the channels reported.
    auto holder = [&](const std::vector<uint8_t>& bytes, unsigned except) -> unsigned {
        // Boards are numbered from 1, which leaves 0 free to mean that no other board owns these
        // bytes.
        for (auto& [k, bins] : data)
            if (k != except && std::find(bins.begin(), bins.end(), bytes) != bins.end()) return k;
        return 0;
    };
    for (unsigned n = 1; n <= boards; ++n) {
        const unsigned channel = channelOf[n];
        const ChannelOutcome& outcome = report.channels[channel];
        const std::string who = "channel " + std::to_string(channel) + " (board " + std::to_string(n) + ")";
        // This check covers failed channels and replacement boards too: whatever a channel
        // reported, its port must not hold another board's data.
        for (auto* models : {&originals, &others}) {
            auto model = models->find(n);
            if (model == models->end()) continue;
            for (unsigned b = 0; b < options.bins; ++b) {
                std::optional<emu::StoredBin> bin = model->second->Bin(BinName(b));
                if (!bin) continue;
                if (unsigned k = holder(bin->bytes, n))
                    report.violations.push_back("the board in port " + std::to_string(n) + " holds board " +
                                                std::to_string(k) + "'s " + BinName(b));
            }
        }
        emu::DeviceInfo info;
        // A board pulled by hand is left out, since its channel may have finished before the pull.
        // The info is read only if Describe succeeded.
        const bool unpluggedForGood = plans[n].pull_at_ms < 0 && host_.world.Describe(host_.Id(n), info) && !info.plugged;
        if (!outcome.success) continue;
        if (unpluggedForGood) report.violations.push_back(who + " reported success but its board died");
        for (unsigned b = 0; b < options.bins; ++b) {
            // The board that was burned is asked, not the one now in the port, and bytes are
            // counted only for bins that match in full.
            std::optional<emu::StoredBin> bin = originals[n]->Bin(BinName(b));
            if (!bin || !bin->complete || bin->bytes != data[n][b])
                report.violations.push_back(who + " reported success but its board lacks its " + BinName(b));
            else
                report.bytes += bin->bytes.size();
        }
    }
    return report;
}

}  // namespace burn_host
