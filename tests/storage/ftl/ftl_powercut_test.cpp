// Power cuts at every NAND operation of a workload: the workload runs once with the chip's journal
// on; then, for every prefix of the journal, the chip as it was at that moment (and with the next
// program or erase torn) is started again and every acknowledged page is checked: it holds its
// last acknowledged data, or old or new data where the call in flight touched it (or where a write
// came back short), or old or erased data where it was released. Some cut points are cut a second
// time during the recovery. No start-up may program a page twice between erases, nor (without
// injected failures) leave a block bad. The same sweep
// runs with program failures injected while the workload runs, until the zone has no spare block
// left and refuses writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "nand_adapter.h"

using namespace ftltest;

namespace {

constexpr uint32_t kBlocks = 40, kPpb = 32, kPage = 2048;
constexpr uint16_t kReserve = 10;
constexpr uint32_t kSpan = 300;   // pages the workload uses

struct Call {
    enum Kind { Write, Release, Flush } kind;
    uint32_t first, count, version;
    size_t journalStart, journalEnd;
    uint32_t acked;   // pages the write acknowledged
};

struct SweepConfig {
    uint32_t journalOps = 2500;       // NAND changes the workload runs for (at least)
    uint32_t programFailPpm = 0;      // program failures while the workload runs
    bool untilWritesRefused = false;  // ... and the workload runs on until the zone refuses writes
};

struct Medium {
    T_MEDIUM* ftl = nullptr;
    T_MEDIUM* part = nullptr;
    bool Open(NandAdapter* a)
    {
        std::vector<uint16_t> r = Reserve(kBlocks, kReserve);
        ftl = Nand_CreateMedium(&a->Driver, 0, kBlocks, r.data());
        part = ftl == nullptr ? nullptr : Medium_CreatePartition(ftl, 0, ftl->Capacity, kPage, 1);
        return part != nullptr;
    }
    void Close()
    {
        DestroyAll(ftl, {part});
        ftl = part = nullptr;
    }
};

bool WritesRefused(Medium& m)
{
    NftlZoneInfo info{};
    return Nand_ZoneInfo(m.ftl, 0, &info) && info.WritesRefused;
}

// Every page against what may be there after a cut: {acknowledged, in-flight new, old if released,
// a short write's new}.
std::string Check(Medium& m, const std::vector<int64_t>& acked, const std::vector<int64_t>& alsoOk,
                  const std::vector<std::vector<int64_t>>& tried)
{
    std::vector<uint8_t> buf(kPage);
    for (uint32_t p = 0; p < kSpan; ++p) {
        if (m.part->Read(m.part, buf.data(), p, 1) != 1) return "page " + std::to_string(p) + " unreadable";
        int64_t v = PayloadVersion(buf.data(), kPage, p);
        if (v != acked[p] && v != alsoOk[p] && std::find(tried[p].begin(), tried[p].end(), v) == tried[p].end()) {
            return "page " + std::to_string(p) + " holds " + std::to_string(v) + ", acknowledged " +
                   std::to_string(acked[p]) + (alsoOk[p] != acked[p] ? " or " + std::to_string(alsoOk[p]) : "");
        }
    }
    return "";
}

void Sweep(const SweepConfig& cfg)
{
    InitLibrary();
    emu::NandMedium nand(Geometry(kBlocks, kPpb, kPage));
    NandAdapter adapter;
    AttachNand(&adapter, &nand);
    ASSERT_EQ(NandMtd_Format(&adapter.Driver, 0, kBlocks), 0);
    Medium m;
    ASSERT_TRUE(m.Open(&adapter));
    ASSERT_EQ(m.part->Flush(m.part), 1u);
    nand.StartJournal();
    const emu::NandMedium base = nand.Materialise(0, emu::Torn::None);
    if (cfg.programFailPpm != 0) {
        emu::NandRandomFaults faults;
        faults.seed = std::getenv("FTL_SWEEP_FAULT_SEED") ? (uint32_t)std::strtoul(std::getenv("FTL_SWEEP_FAULT_SEED"), nullptr, 10) : 20261218;
        faults.program_fail_ppm = cfg.programFailPpm;
        faults.program_effect = emu::NandProgramEffect::Partial;
        nand.SetRandomFaults(faults);
    }

    // The workload, recorded with where each call starts and ends in the journal.
    std::mt19937 rng(20261218);
    std::vector<Call> calls;
    uint32_t version = 0;
    const size_t target = std::getenv("FTL_SWEEP_OPS") ? std::strtoul(std::getenv("FTL_SWEEP_OPS"), nullptr, 10) : cfg.journalOps;
    uint32_t refusedCalls = 0;
    while (cfg.untilWritesRefused ? refusedCalls < 20 && nand.journal().size() < 20 * target : nand.journal().size() < target) {
        Call c{Call::Write, 0, 0, 0, nand.journal().size(), 0, 0};
        uint32_t r = rng() % 100;
        c.first = rng() % 4 == 0 ? rng() % kSpan : rng() % 64;
        c.count = 1 + rng() % (rng() % 5 == 0 ? 40 : 4);
        if (c.first + c.count > kSpan) c.count = kSpan - c.first;
        if (r < 85) {
            c.version = ++version;
            std::vector<uint8_t> data((size_t)c.count * kPage);
            for (uint32_t i = 0; i < c.count; ++i) {
                auto d = Payload(kPage, c.first + i, version);
                std::memcpy(data.data() + (size_t)i * kPage, d.data(), kPage);
            }
            c.acked = m.part->Write(m.part, data.data(), c.first, c.count);
            if (cfg.programFailPpm == 0) {
                ASSERT_EQ(c.acked, c.count);
            }
            if (WritesRefused(m) && c.acked == 0) ++refusedCalls;
        } else if (r < 93) {
            c.kind = Call::Release;
            m.part->Release(m.part, c.first, c.count);
        } else {
            c.kind = Call::Flush;
            uint32_t flushed = m.part->Flush(m.part);
            if (!WritesRefused(m)) {
                ASSERT_EQ(flushed, 1u);
            }
        }
        c.journalEnd = nand.journal().size();
        calls.push_back(c);
    }
    ASSERT_TRUE(nand.violations().empty());
    if (cfg.untilWritesRefused) {
        ASSERT_TRUE(WritesRefused(m)) << "the zone never ran out of spare blocks";
    }
    nand.SetRandomFaults(emu::NandRandomFaults{});
    const std::vector<emu::NandOperation> journal = nand.journal();
    m.Close();

    // Walk the cut points in order, keeping the acknowledged state and the chip as it was.
    std::vector<int64_t> acked(kSpan, -1);
    // Per page, what else it may hold since its last acknowledged write: the versions of short writes
    // that did not acknowledge it, and the old data a release may have left.
    std::vector<std::vector<int64_t>> tried(kSpan);
    emu::NandMedium running = base;
    size_t next = 0;
    uint32_t checked = 0;
    auto restart = [&](emu::NandMedium chip, const std::vector<int64_t>& ok2, const char* what, size_t k,
                       int secondCut) -> bool {
        emu::NandMedium* live = &chip;
        NandAdapter a;
        AttachNand(&a, live);
        Medium r;
        if (secondCut >= 0) {
            chip.CutPowerAfter(secondCut, true);
            r.Open(&a);
            r.Close();
            chip.CutPowerAfter(-1, false);
            // The chip keeps what the interrupted recovery wrote.
        }
        if (!r.Open(&a)) {
            ADD_FAILURE() << what << " at cut point " << k << ": start-up failed";
            r.Close();
            return false;
        }
        std::string err = Check(r, acked, ok2, tried);
        bool clean = chip.violations().empty();
        // Without injected failures no block ever goes bad: a cut costs no block.
        uint32_t bad = 0;
        for (uint32_t b = 0; b < kBlocks; ++b) bad += chip.IsBad(b) ? 1 : 0;
        chip.CutPowerAfter(0, false);   // the medium is dropped without touching the chip
        r.Close();
        if (!err.empty()) {
            ADD_FAILURE() << what << " at cut point " << k << " (" << journal.size() << " operations): " << err;
            return false;
        }
        if (!clean) {
            ADD_FAILURE() << what << " at cut point " << k << ": recovery programmed a page out of order or over data";
            return false;
        }
        if (cfg.programFailPpm == 0 && bad != 0) {
            ADD_FAILURE() << what << " at cut point " << k << ": " << bad << " blocks bad after the restart";
            return false;
        }
        ++checked;
        return true;
    };
    std::mt19937 cutRng(7);
    for (size_t k = 0; k <= journal.size(); ++k) {
        while (next < calls.size() && calls[next].journalEnd <= k) {
            const Call& c = calls[next];
            for (uint32_t i = 0; i < c.count; ++i) {
                const uint32_t p = c.first + i;
                if (c.kind == Call::Write && i < c.acked) {
                    acked[p] = c.version;
                    tried[p].clear();
                } else if (c.kind == Call::Write) {
                    tried[p].push_back(c.version);
                } else if (c.kind == Call::Release) {
                    // A release is not answered: under program failures (a failed index page, a
                    // zone that takes no more writes) it may leave the old data.
                    if (cfg.programFailPpm != 0) tried[p].push_back(acked[p]);
                    else tried[p].clear();
                    acked[p] = -1;
                }
            }
            ++next;
        }
        // The call in flight at this cut point may have left old or new data.
        std::vector<int64_t> ok2 = acked;
        if (next < calls.size() && calls[next].journalStart <= k) {
            const Call& c = calls[next];
            for (uint32_t i = 0; i < c.count; ++i) ok2[c.first + i] = c.kind == Call::Write ? (int64_t)c.version : -1;
        }
        if (!restart(running, ok2, "cut", k, -1)) break;
        if (k % 25 == 0 && !restart(running, ok2, "second cut during recovery", k, (int)(cutRng() % 30))) break;
        if (k == journal.size()) break;
        const emu::NandOperation& op = journal[k];
        if (op.kind == emu::NandOperation::Program || op.kind == emu::NandOperation::Erase) {
            emu::NandMedium torn = running;
            torn.CutPowerAfter(0, true);
            if (op.kind == emu::NandOperation::Program) {
                torn.Program(op.block, op.page, op.data.data(), op.spare.data(), op.spare.size());
            } else {
                torn.Erase(op.block);
            }
            torn.CutPowerAfter(-1, false);
            if (!restart(torn, ok2, op.kind == emu::NandOperation::Program ? "torn program" : "torn erase", k, -1)) break;
        }
        if (op.kind == emu::NandOperation::Program) {
            // A program that failed part-way is replayed torn (it reads as failed, as it did).
            running.CutPowerAfter(op.torn ? 0 : -1, op.torn);
            running.Program(op.block, op.page, op.data.data(), op.spare.data(), op.spare.size());
            running.CutPowerAfter(-1, false);
        } else if (op.kind == emu::NandOperation::Erase) {
            running.Erase(op.block);
        } else {
            running.MarkBad(op.block);
        }
    }
    std::printf("power-cut sweep: %zu NAND operations, %u cut points checked\n", journal.size(), checked);
}

TEST(FtlPowerCut, EveryCutPointKeepsAcknowledgedPages) { Sweep(SweepConfig{}); }

TEST(FtlPowerCut, EveryCutPointUnderProgramFailuresUntilTheSparesAreGone)
{
    SweepConfig cfg;
    cfg.journalOps = 600;
    cfg.programFailPpm = 20000;   // 2 %
    cfg.untilWritesRefused = true;
    Sweep(cfg);
}

}  // namespace
