/*
 * Plays a list of operations against a medium on an emulated NAND chip and checks what it reads
 * against a model holding versions for each sector. The chip and the model live through restarts,
 * while the medium and its 512-byte partition are closed and built again. A clean restart must
 * give back the newest version. A power cut leaves several versions acceptable, and the check
 * after it narrows the model to what was read. A failing operation is reported as text starting
 * with "op N", and shrinking relies on that number to cut the list.
 */
#include "ftl_workload.h"

#include <cstring>
#include <random>
#include <sstream>

#include "ftl_invariants.h"
#include "nand_adapter.h"

namespace ftltest {

namespace {

constexpr uint32_t kSector = 512;

// After a power cut a sector may hold latest, durable, a version above durable up to maxSince, or
// nothing if erasable. With durable 3 and later writes 5 and 8, finding 3, 5 or 8 passes, but 2
// fails.
struct SectorModel {
    int64_t latest = -1;    // -1 erased
    int64_t durable = -1;
    int64_t maxSince = -1;
    bool erasable = true;   // may read erased after a power cut
};

// The adapter is attached to the address of the nand member, so a crash assigns new contents into
// that member instead of replacing the object.
struct Harness {
    WorkConfig cfg;
    emu::NandMedium nand;
    NandAdapter adapter;
    T_MEDIUM* ftl = nullptr;
    T_MEDIUM* part = nullptr;
    std::vector<SectorModel> model;
    uint32_t sectors = 0;
    uint32_t spp = 0;
    int64_t version = 0;

    explicit Harness(const WorkConfig& c)
        : cfg(c), nand(Geometry(c.blocks, c.pagesPerBlock, c.pageBytes))
    {
        InitLibrary();
        AttachNand(&adapter, &nand);
        spp = c.pageBytes / kSector;
    }
    // Runs before the members are destroyed, so the medium closes while its chip and adapter still
    // exist.
    ~Harness() { Close(); }

    bool Open(std::string* err)
    {
        std::vector<uint16_t> r = Reserve(cfg.blocks, cfg.reserve);
        ftl = Nand_CreateMedium(&adapter.Driver, 0, cfg.blocks, r.data());
        if (ftl == nullptr) {
            *err = "medium creation failed";
            return false;
        }
        part = Medium_CreatePartition(ftl, 0, ftl->Capacity, kSector, 1);
        if (part == nullptr) {
            *err = "partition creation failed";
            return false;
        }
        sectors = part->Capacity;
        // Sized at the first open only; later opens are checked against what was written before
        // them.
        if (model.empty()) model.resize(sectors);
        return true;
    }
    void Close()
    {
        DestroyAll(ftl, {part});
        ftl = part = nullptr;
    }
    // Drops the FTL's memory; the chip keeps only what it held at the moment of the copy.
    void Abandon(const emu::NandMedium& chip)
    {
        // Closing may still program the chip, so it comes first and the assignment then discards
        // those changes. The argument must be a separate copy, not nand itself.
        Close();
        nand = chip;
    }

    std::string ReadCheck(uint32_t first, uint32_t count, bool afterCut)
    {
        std::vector<uint8_t> buf((size_t)count * kSector);
        uint32_t got = part->Read(part, buf.data(), first, count);
        if (got != count) {
            return "read of " + std::to_string(count) + " at " + std::to_string(first) + " returned " + std::to_string(got);
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t s = first + i;
            int64_t v = PayloadVersion(buf.data() + (size_t)i * kSector, kSector, s);
            SectorModel& m = model[s];
            bool ok;
            if (!afterCut) {
                ok = v == m.latest;
            } else {
                ok = v == m.latest || v == m.durable || (v > m.durable && v <= m.maxSince) || (v == -1 && m.erasable);
            }
            if (!ok) {
                std::ostringstream o;
                o << "sector " << s << " holds version " << v << ", model latest " << m.latest << " durable "
                  << m.durable << " newest since " << m.maxSince << (m.erasable ? " (may be erased)" : "");
                return o.str();
            }
            // What survived the cut becomes the only accepted state, so a later read that finds a
            // different version fails.
            if (afterCut) {
                m.latest = m.durable = m.maxSince = v;
                m.erasable = v == -1;
            }
        }
        return "";
    }

    // For use after a flush or clean close: older versions stop being acceptable, and only sectors
    // whose latest state is erased may read erased after a cut.
    void MarkDurable()
    {
        for (SectorModel& m : model) {
            m.durable = m.maxSince = m.latest;
            m.erasable = m.latest == -1;
        }
    }

    std::string Write(uint32_t first, uint32_t count)
    {
        std::vector<uint8_t> buf((size_t)count * kSector);
        ++version;
        for (uint32_t i = 0; i < count; ++i) {
            auto d = Payload(kSector, first + i, (uint32_t)version);
            std::memcpy(buf.data() + (size_t)i * kSector, d.data(), kSector);
        }
        // Whole pages go straight to the zones: durable once the call returns.
        uint32_t got = part->Write(part, buf.data(), first, count);
        // The whole range takes the new version even when the call comes back short. During a
        // power cut that is intended: the old content still passes through durable, the new
        // through maxSince.
        for (uint32_t i = 0; i < count; ++i) {
            SectorModel& m = model[first + i];
            m.latest = version;
            m.maxSince = version;
        }
        if (got != count) {
            return "write of " + std::to_string(count) + " at " + std::to_string(first) + " returned " + std::to_string(got);
        }
        // Rounds the start up and the end down, so only fully covered pages count as durable. With
        // spp 4, first 3 and count 6 give p0 = 1 and p1 = 2: sectors 4 to 7 are durable, 3 and 8
        // are not yet.
        uint32_t p0 = (first + spp - 1) / spp, p1 = (first + count) / spp;
        for (uint32_t p = p0; p < p1; ++p) {
            for (uint32_t k = 0; k < spp; ++k) {
                SectorModel& m = model[p * spp + k];
                m.durable = m.latest;
                m.erasable = false;
            }
        }
        return "";
    }

    // Only whole pages become erased in the model; sectors at partly covered edges must keep their
    // data. Durable and maxSince stay, because a cut may bring the released data back.
    void Release(uint32_t first, uint32_t count)
    {
        part->Release(part, first, count);
        uint32_t p0 = (first + spp - 1) / spp, p1 = (first + count) / spp;
        for (uint32_t p = p0; p < p1 && p * spp < sectors; ++p) {
            for (uint32_t k = 0; k < spp; ++k) {
                SectorModel& m = model[p * spp + k];
                m.latest = -1;
                m.erasable = true;
            }
        }
    }
};

std::string Describe(const WorkOp& op)
{
    // Indexed by op.kind, so the order must match the values of that enum.
    static const char* names[] = {"write", "read", "release", "flush", "remount", "crash", "cut-inside"};
    std::ostringstream o;
    o << names[op.kind];
    if (op.kind == WorkOp::Write || op.kind == WorkOp::Read || op.kind == WorkOp::Release || op.kind == WorkOp::CutInside) {
        o << "(" << op.first << "," << op.count << ")";
    }
    if (op.kind == WorkOp::CutInside) o << " after " << op.cutAfter << (op.torn ? " torn" : "");
    return o.str();
}

}  // namespace

std::string Describe(const std::vector<WorkOp>& ops)
{
    std::ostringstream o;
    for (size_t i = 0; i < ops.size(); ++i) o << (i ? "; " : "") << Describe(ops[i]);
    return o.str();
}

// Ranges are computed from cfg alone, without a medium. They must fit the capacity of the
// partition, since the model is indexed without a bounds check.
std::vector<WorkOp> MakeWorkload(uint32_t seed, uint32_t count, const WorkConfig& cfg)
{
    std::mt19937 rng(seed);
    const uint32_t spp = cfg.pageBytes / kSector;
    const uint32_t logicalPages = (cfg.blocks - cfg.reserve) * cfg.pagesPerBlock;
    const uint32_t sectors = logicalPages * spp;
    // A hot region receives most writes, so that chains grow and collections run.
    const uint32_t hot = sectors / 8;
    std::vector<WorkOp> ops;
    auto range = [&](WorkOp& op) {
        uint32_t len = 1 + rng() % (rng() % 4 == 0 ? 8 * cfg.pagesPerBlock : 3 * spp);
        uint32_t start = rng() % 3 == 0 ? rng() % sectors : rng() % hot;
        if (rng() % 2 == 0) start -= start % spp;
        // Start is below sectors, so clamping leaves at least one: with 1000 sectors, start 990
        // and length 24 become length 10.
        if (start + len > sectors) len = sectors - start;
        op.first = start;
        op.count = len == 0 ? 1 : len;
    };
    for (uint32_t i = 0; i < count; ++i) {
        WorkOp op;
        uint32_t r = rng() % 100;
        if (r < 50) {
            op.kind = WorkOp::Write;
            range(op);
        } else if (r < 75) {
            op.kind = WorkOp::Read;
            range(op);
        } else if (r < 84) {
            op.kind = WorkOp::Release;
            range(op);
        } else if (r < 90) {
            op.kind = WorkOp::Flush;
        } else if (r < 93) {
            op.kind = WorkOp::Remount;
        } else if (!cfg.crashes || r < 96) {
            // With crashes off, all values from 93 to 99 become reads. A crash gets a range too,
            // but the run ignores it.
            op.kind = cfg.crashes ? WorkOp::Crash : WorkOp::Read;
            range(op);
        } else {
            op.kind = WorkOp::CutInside;
            range(op);
            op.cutAfter = rng() % 40;
            op.torn = rng() % 2 == 0;
        }
        ops.push_back(op);
    }
    return ops;
}

std::string RunWorkload(const std::vector<WorkOp>& ops, const WorkConfig& cfg, uint64_t* nandPrograms)
{
    Harness h(cfg);
    std::string err;
    if (NandMtd_Format(&h.adapter.Driver, 0, cfg.blocks) != 0) return "format found bad blocks";
    if (!h.Open(&err)) return err;
    for (size_t i = 0; i < ops.size(); ++i) {
        const WorkOp& op = ops[i];
        std::string e;
        switch (op.kind) {
        case WorkOp::Write:
            e = h.Write(op.first, op.count);
            break;
        case WorkOp::Read:
            e = h.ReadCheck(op.first, op.count, false);
            break;
        case WorkOp::Release:
            h.Release(op.first, op.count);
            break;
        case WorkOp::Flush:
            if (h.part->Flush(h.part) != 1) e = "flush failed";
            else h.MarkDurable();
            break;
        case WorkOp::Remount: {
            h.Close();
            if (!h.Open(&e)) break;
            if (Nand_StartupState(h.ftl) != 1) e = "clean restart scanned";
            else {
                h.MarkDurable();
                e = h.ReadCheck(0, h.sectors, false);
            }
            break;
        }
        case WorkOp::Crash:
        case WorkOp::CutInside: {
            // Copied before the medium is closed, so nothing written by closing counts as having
            // survived.
            emu::NandMedium chip = h.nand;
            if (op.kind == WorkOp::CutInside) {
                h.nand.CutPowerAfter(op.cutAfter, op.torn);
                h.Write(op.first, op.count);   // its result does not matter: the power went
                // The cut is lifted before the copy is taken, because the medium opened next runs
                // on that copy.
                h.nand.CutPowerAfter(-1, false);
                chip = h.nand;
            }
            h.Abandon(chip);
            if (!h.Open(&e)) break;
            e = h.ReadCheck(0, h.sectors, true);
            break;
        }
        }
        if (e.empty() && !h.nand.violations().empty()) {
            const emu::NandViolation& v = h.nand.violations().front();
            e = std::string("NAND programmed ") + (v.kind == emu::NandViolation::NotErased ? "over data" : "out of order") +
                " at block " + std::to_string(v.block) + " page " + std::to_string(v.page);
        }
        // A checkEvery of 10 checks after operations 0, 10, 20 and so on, and also after each
        // restart, which relies on remount, crash and cut-inside being the last kinds. Zero turns
        // both off.
        if (e.empty() && cfg.checkEvery != 0 && (i % cfg.checkEvery == 0 || op.kind >= WorkOp::Remount)) {
            e = CheckInvariants(h.ftl, h.nand);
        }
        if (!e.empty()) {
            return "op " + std::to_string(i) + " " + Describe(op) + ": " + e;
        }
    }
    // Set only on success, and before the final close, whose programs are not counted.
    if (nandPrograms != nullptr) *nandPrograms = Totals(h.nand).programs;
    return "";
}

std::vector<WorkOp> ShrinkWorkload(std::vector<WorkOp> ops, const WorkConfig& cfg)
{
    // Cut at the first failing operation, then try dropping chunks of decreasing size.
    std::string err = RunWorkload(ops, cfg);
    size_t at = err.find("op ");
    // "op 12 write(5,3): ..." keeps 13 operations. Setup errors lack the prefix and leave the list
    // whole.
    if (at == 0) {
        size_t n = std::stoul(err.substr(3));
        ops.resize(n + 1);
    }
    // A chunk is dropped for good when the rest still fails, with whatever error; start then
    // stays, as the next chunk has moved there. The strict comparison means the last operation is
    // never dropped.
    for (size_t chunk = ops.size() / 2; chunk >= 1; chunk /= 2) {
        for (size_t start = 0; start + chunk < ops.size();) {
            std::vector<WorkOp> trial(ops.begin(), ops.begin() + (long)start);
            trial.insert(trial.end(), ops.begin() + (long)(start + chunk), ops.end());
            if (!RunWorkload(trial, cfg).empty()) {
                ops = trial;
            } else {
                start += chunk;
            }
        }
        if (chunk == 1) break;
    }
    return ops;
}

}  // namespace ftltest
